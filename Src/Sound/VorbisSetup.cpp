/*
 * Walks the bits of a Vorbis setup header without decoding sound and rejects one whose codebooks,
 * floors or residues do not hold together. CheckVorbisSetup uses libogg to find the header packet
 * in a stream and passes it to CheckVorbisSetupPacket, which tests the signature and runs
 * SetupReader over the rest. Fields have no addresses, so even unused ones must be read, in order
 * and at their exact width, to reach the next. The codebooks come first because floors and
 * residues refer to them by number. The first check that fails writes the reason and ends the
 * walk.
 */
#include "Sound/VorbisSetup.h"

#include "Platform/Vfs/Vfs.h"

#include <ogg/ogg.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Vask {

namespace {

// Read with the low bits first, so the packet holds the bytes 0x42, 0x43, 0x56 in that order.
constexpr uint32_t CODEBOOK_SYNC = 0x564342;
constexpr int SETUP_PACKET_TYPE = 5;
constexpr uint32_t MAX_CODEWORD_LENGTH = 32;

// The bits of a packet, least significant bit of each byte first.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_pData(data), m_uBits(uint64_t{size} * 8) {}

    // Up to 32 bits; 0 past the end, which stays failed.
    uint32_t Read(int bits)
    {
        // The subtraction cannot wrap, because the position moves only over bits known to be
        // there. After one failure further reads give 0, so callers can read a group of fields and
        // test Failed once at its end.
        if (m_bFailed || uint64_t(bits) > m_uBits - m_uAt) {
            m_bFailed = true;
            return 0;
        }
        uint32_t value = 0;
        for (int i = 0; i < bits; ++i, ++m_uAt)
            value |= static_cast<uint32_t>((m_pData[m_uAt >> 3] >> (m_uAt & 7)) & 1) << i;
        return value;
    }

    // Whether count fields of bits each could still follow (multiplied out
    // without overflow: both are below 2^32).
    bool Holds(uint64_t count, uint64_t bits) const { return !m_bFailed && count * bits <= m_uBits - m_uAt; }
    // Does no check of its own: Holds must have confirmed these bits first.
    void Skip(uint64_t bits) { m_uAt += bits; }
    bool Failed() const { return m_bFailed; }

private:
    const uint8_t* m_pData;
    uint64_t m_uBits;
    uint64_t m_uAt = 0;
    bool m_bFailed = false;
};

// The number of bits needed to write the value: 0 gives 0, 7 gives 3, 8 gives 4.
int ILog(uint32_t value)
{
    int bits = 0;
    for (; value; value >>= 1)
        ++bits;
    return bits;
}

// The greatest r with r^dimensions <= entries (dimensions above 0).
uint64_t Lookup1Values(uint32_t entries, uint32_t dimensions)
{
    // Stopping as soon as the product passes entries keeps it far from 64-bit overflow.
    auto fits = [&](uint64_t r) {
        uint64_t product = 1;
        for (uint32_t i = 0; i < dimensions; ++i) {
            product *= r;
            if (product > entries)
                return false;
        }
        return true;
    };
    // The floating-point root is only a first guess, corrected by whole-number tests: for 125
    // entries and 3 dimensions it may land just below 5 and give 4, which the second loop raises
    // to 5, since 6 cubed is 216.
    uint64_t r = static_cast<uint64_t>(std::floor(std::pow(static_cast<double>(entries), 1.0 / dimensions)));
    while (r > 0 && !fits(r))
        --r;
    while (fits(r + 1))
        ++r;
    return r;
}

// The share of the code tree the codewords of a book take, in units of a
// codeword of 32 bits. The decoder builds a book's codewords only when they
// fill the tree exactly, or when the book uses a single entry of length 1;
// a book it cannot build stays zeroed, and the next attempt decodes with it
// (dimension 0 included).
struct CodeSpace {
    uint64_t taken = 0;
    uint64_t used = 0;
    uint32_t firstLength = 0;

    void Add(uint32_t length, uint32_t count)
    {
        // Taken again while nothing is used, so an ordered run of 0 entries does not fix the first
        // length.
        if (used == 0)
            firstLength = length;
        used += count;
        // Lengths must be 1 to 32. Lengths 1, 2 and 2 take 2^31 + 2^30 + 2^30 = 2^32, a full tree.
        taken += uint64_t{count} << (MAX_CODEWORD_LENGTH - length);
    }
    bool Complete() const
    {
        // A single codeword of length 1 fills only half the tree, so it needs its own case; a book
        // with no used entries passes too.
        return used == 0 || taken == uint64_t{1} << MAX_CODEWORD_LENGTH || (used == 1 && firstLength == 1);
    }
};

class SetupReader {
public:
    SetupReader(const uint8_t* data, size_t size, std::string* reason) : m_bits(data, size), m_pReason(reason) {}

    bool Read()
    {
        // Counts are stored less one, so 8 bits stand for 1 to 256 books.
        const uint32_t books = m_bits.Read(8) + 1;
        for (uint32_t i = 0; i < books; ++i)
            if (!Codebook(i))
                return false;
        const uint32_t times = m_bits.Read(6) + 1;
        for (uint32_t i = 0; i < times; ++i)
            if (m_bits.Read(16) != 0)
                return Fail("time domain transform %u is not 0", i);
        const uint32_t floors = m_bits.Read(6) + 1;
        for (uint32_t i = 0; i < floors; ++i)
            if (!Floor(i))
                return false;
        const uint32_t residues = m_bits.Read(6) + 1;
        for (uint32_t i = 0; i < residues; ++i)
            if (!Residue(i))
                return false;
        // Reading stops here; what follows the residues is not examined.
        return !m_bits.Failed() || Fail("setup header cut short before its mappings");
    }

private:
    // Always returns false, so a check can return its call directly. Text beyond 159 characters is
    // cut off. The format attribute counts the hidden this pointer as argument 1.
    __attribute__((format(printf, 2, 3))) bool Fail(const char* format, ...)
    {
        if (m_pReason) {
            char text[160];
            va_list args;
            va_start(args, format);
            std::vsnprintf(text, sizeof(text), format, args);
            va_end(args);
            *m_pReason = text;
        }
        return false;
    }

    bool Codebook(uint32_t index)
    {
        if (m_bits.Read(24) != CODEBOOK_SYNC)
            return Fail("codebook %u has no sync pattern", index);
        const uint32_t dimensions = m_bits.Read(16);
        const uint32_t entries = m_bits.Read(24);
        CodeSpace space;
        if (m_bits.Read(1)) {
            // Ordered: runs of entries of one length, the lengths rising.
            uint32_t entry = 0;
            for (uint32_t length = m_bits.Read(5) + 1; entry < entries && !m_bits.Failed(); ++length) {
                // The width of a run shrinks with the entries left: 8 left take 4 bits, and after
                // a run of 4 the next takes 3.
                const uint32_t run = m_bits.Read(ILog(entries - entry));
                // Tested before Add and the sum below: a length above 32 would make the shift
                // negative, and too long a run would wrap entries - entry.
                if (length > MAX_CODEWORD_LENGTH || run > entries - entry)
                    return Fail("codebook %u has damaged lengths", index);
                space.Add(length, run);
                entry += run;
            }
        } else {
            // Each entry takes five bits, or one when the book is sparse.
            const bool sparse = m_bits.Read(1) != 0;
            // Either form needs at least one bit an entry, so an impossible count is refused
            // before the loop.
            if (!m_bits.Holds(entries, 1))
                return Fail("codebook %u is longer than its packet", index);
            for (uint32_t e = 0; e < entries && !m_bits.Failed(); ++e)
                if (!sparse || m_bits.Read(1))
                    space.Add(m_bits.Read(5) + 1, 1);
        }
        // After a failed read the lengths are incomplete, so the tree is not judged and the book
        // is reported as cut short below.
        if (!m_bits.Failed() && !space.Complete())
            return Fail("codebook %u has codeword lengths that fill no code tree", index);
        const uint32_t lookup = m_bits.Read(4);
        if (lookup > 2)
            return Fail("codebook %u has lookup type %u", index, lookup);
        if (lookup != 0) {
            m_bits.Read(32);
            m_bits.Read(32);
            const uint32_t valueBits = m_bits.Read(4) + 1;
            m_bits.Read(1);
            if (lookup == 1 && dimensions == 0)
                return Fail("codebook %u has a lattice of dimension 0", index);
            // Type 1 stores one list of values shared by all dimensions, type 2 one value for each
            // dimension of each entry: 81 entries of 4 dimensions make 3 or 324 values. At most
            // 2^40 values of 16 bits keep the products within 64 bits.
            const uint64_t values =
                lookup == 1 ? Lookup1Values(entries, dimensions) : uint64_t{entries} * dimensions;
            if (!m_bits.Holds(values, valueBits))
                return Fail("codebook %u is longer than its packet", index);
            m_bits.Skip(values * valueBits);
        }
        if (m_bits.Failed())
            return Fail("codebook %u is cut short", index);
        // Added once for each accepted book, in order, so the index here is the book's number.
        m_aDimensions.push_back(dimensions);
        return true;
    }

    // A book number of a floor or residue: one of the codebooks; with a
    // vector to decode, one of dimension 1 or more.
    bool Book(uint32_t book, bool vector, const char* owner, uint32_t index)
    {
        // A read past the end arrives here as book 0; the Failed test closing Floor and Residue
        // catches it.
        if (book >= m_aDimensions.size())
            return Fail("%s %u names codebook %u, which does not exist", owner, index, book);
        if (vector && m_aDimensions[book] == 0)
            return Fail("%s %u decodes vectors with codebook %u of dimension 0", owner, index, book);
        return true;
    }

    bool Floor(uint32_t index)
    {
        const uint32_t type = m_bits.Read(16);
        if (type == 0) {
            m_bits.Read(8);
            m_bits.Read(16);
            m_bits.Read(16);
            m_bits.Read(6);
            m_bits.Read(8);
            const uint32_t books = m_bits.Read(4) + 1;
            for (uint32_t i = 0; i < books; ++i)
                if (!Book(m_bits.Read(8), true, "floor", index))
                    return false;
        } else if (type == 1) {
            // Five bits give at most 31 partitions and four bits a class of at most 15, so both
            // arrays are large enough.
            const uint32_t partitions = m_bits.Read(5);
            uint32_t classOf[32];
            uint32_t classes = 0;
            for (uint32_t i = 0; i < partitions; ++i) {
                classOf[i] = m_bits.Read(4);
                classes = classOf[i] + 1 > classes ? classOf[i] + 1 : classes;
            }
            uint32_t dimensions[16];
            for (uint32_t c = 0; c < classes; ++c) {
                dimensions[c] = m_bits.Read(3) + 1;
                const uint32_t subclasses = m_bits.Read(2);
                if (subclasses && !Book(m_bits.Read(8), false, "floor", index))
                    return false;
                for (uint32_t s = 0; s < (1u << subclasses); ++s) {
                    // Stored plus one: 0 means no book, and 5 names codebook 4.
                    const uint32_t book = m_bits.Read(8);
                    if (book != 0 && !Book(book - 1, false, "floor", index))
                        return false;
                }
            }
            m_bits.Read(2);
            // One position follows for each dimension of each partition's class: classes 0, 0 and
            // 1 with 2 and 3 dimensions make 2 + 2 + 3 = 7 reads of this width.
            const int rangeBits = static_cast<int>(m_bits.Read(4));
            for (uint32_t i = 0; i < partitions; ++i)
                for (uint32_t d = 0; d < dimensions[classOf[i]]; ++d)
                    m_bits.Read(rangeBits);
        } else {
            return Fail("floor %u has type %u", index, type);
        }
        return !m_bits.Failed() || Fail("floor %u is cut short", index);
    }

    bool Residue(uint32_t index)
    {
        const uint32_t type = m_bits.Read(16);
        if (type > 2)
            return Fail("residue %u has type %u", index, type);
        m_bits.Read(24);
        m_bits.Read(24);
        m_bits.Read(24);
        const uint32_t classifications = m_bits.Read(6) + 1;
        if (!Book(m_bits.Read(8), true, "residue", index))
            return false;
        // Six bits plus one give at most 64 classifications.
        uint32_t cascade[64];
        for (uint32_t i = 0; i < classifications; ++i) {
            const uint32_t low = m_bits.Read(3);
            const uint32_t high = m_bits.Read(1) ? m_bits.Read(5) : 0;
            // An eight-bit mask of the stages that have a book: low 5 and high 2 give 21, which is
            // stages 0, 2 and 4.
            cascade[i] = high * 8 + low;
        }
        // A second loop, because the packet holds all the masks before the first book number.
        for (uint32_t i = 0; i < classifications; ++i)
            for (int stage = 0; stage < 8; ++stage)
                if ((cascade[i] >> stage & 1) && !Book(m_bits.Read(8), true, "residue", index))
                    return false;
        return !m_bits.Failed() || Fail("residue %u is cut short", index);
    }

    BitReader m_bits;
    std::string* m_pReason;
    std::vector<uint32_t> m_aDimensions;
};

}  // namespace

bool CheckVorbisSetupPacket(const uint8_t* packet, size_t size, std::string* reason)
{
    static const uint8_t HEADER[7] = {SETUP_PACKET_TYPE, 'v', 'o', 'r', 'b', 'i', 's'};
    // The size is tested before the compare, which reads seven bytes.
    if (!packet || size < sizeof(HEADER) || std::memcmp(packet, HEADER, sizeof(HEADER)) != 0) {
        if (reason)
            *reason = "no setup header";
        return false;
    }
    return SetupReader(packet + sizeof(HEADER), size - sizeof(HEADER), reason).Read();
}

// Reads from offset to the stream's end if need be, and moves the stream's position. Packets of
// the logical stream with this serial are counted; the others are passed over.
bool CheckVorbisSetup(IFileStream* stream, uint64_t offset, int serial, std::string* reason)
{
    if (!stream || offset > stream->Size() || !stream->Seek(static_cast<int64_t>(offset), 0)) {
        if (reason)
            *reason = "no stream at its offset";
        return false;
    }
    constexpr uint32_t CHUNK = 4096;
    ogg_sync_state sync;
    ogg_stream_state logical;
    ogg_sync_init(&sync);
    ogg_stream_init(&logical, serial);
    int packets = 0;
    bool checked = false;
    bool ok = false;
    while (!checked) {
        const uint32_t left = stream->Size() - stream->Tell();
        const uint32_t n = left < CHUNK ? left : CHUNK;
        char* buffer = ogg_sync_buffer(&sync, CHUNK);
        if (n == 0 || !buffer || !stream->Read(buffer, n))
            break;
        // Tells libogg how much of the buffer was filled; the last piece is usually shorter than
        // CHUNK.
        ogg_sync_wrote(&sync, n);
        ogg_page page;
        while (!checked && ogg_sync_pageout(&sync, &page) == 1) {
            if (ogg_page_serialno(&page) != serial || ogg_stream_pagein(&logical, &page) != 0)
                continue;
            ogg_packet packet;
            int got;
            while (!checked && (got = ogg_stream_packetout(&logical, &packet)) != 0) {
                // Vorbis puts its identification and comment headers first, so the setup header is
                // the third packet. A gap, reported as a negative value, is not counted.
                if (got < 0 || ++packets < 3)
                    continue;
                // The packet's memory belongs to the ogg stream state, so it is checked before the
                // state is cleared.
                ok = CheckVorbisSetupPacket(packet.packet, static_cast<size_t>(packet.bytes), reason);
                checked = true;
            }
        }
    }
    ogg_stream_clear(&logical);
    ogg_sync_clear(&sync);
    // Once a packet was checked, its own reason stands; this one is for a stream that ended before
    // the third packet.
    if (!checked && reason)
        *reason = "no setup header";
    return ok;
}

}  // namespace Vask
