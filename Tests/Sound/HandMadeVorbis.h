#pragma once
// A hand-made Ogg Vorbis file, laid down bit by bit apart from any encoder:
// one channel at 8000 Hz, blocks of 256 samples, a floor of type 1 without
// partitions and one residue of type 0 whose single classification decodes
// with one stage book. Every audio packet raises the floor and then reads
// the residue's stage book, so a stage book of dimension 0 reaches the
// decoder's division by that dimension on the first packet. The last page's
// granule position, the stream's length in samples, can be set to anything.
#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace VaskTest {

struct HandMadeVorbis {
    uint32_t stageBookDimensions = 1;  // 0: a damaged setup
    // The second codeword length of the unused first book: with 2 the
    // lengths 1 and 2 do not fill the code tree (a damaged setup whose
    // books the decoder cannot build).
    uint32_t unusedBookSecondLength = 1;
    uint32_t audioPackets = 8;
    int64_t lastGranule = -1;  // -1: what the packets hold
    int serial = 0x4B56;
};

// Bits least significant first, as the Vorbis bitstream packs them; past
// 32 bits a field is zeros.
class VorbisBits {
public:
    VorbisBits& Put(uint32_t value, int bits)
    {
        for (int i = 0; i < bits; ++i, ++m_bit) {
            if (m_bit % 8 == 0)
                bytes.push_back(0);
            const uint32_t bit = i < 32 ? (value >> i) & 1 : 0;
            bytes.back() |= static_cast<uint8_t>(bit << (m_bit % 8));
        }
        return *this;
    }
    VorbisBits& Header(int type)
    {
        Put(static_cast<uint32_t>(type), 8);
        for (const char* c = "vorbis"; *c; ++c)
            Put(static_cast<uint8_t>(*c), 8);
        return *this;
    }
    // A codebook of two entries, of length 1 and 1 unless said; with lookup
    // type 2 its vectors hold one value per dimension.
    VorbisBits& Codebook(uint32_t dimensions, bool vectors, uint32_t secondLength = 1)
    {
        Put(0x564342, 24).Put(dimensions, 16).Put(2, 24);
        Put(0, 1).Put(0, 1).Put(0, 5).Put(secondLength - 1, 5);  // not ordered, not sparse, the lengths
        Put(vectors ? 2 : 0, 4);
        if (vectors) {
            Put(0, 32).Put(788u << 21 | 1, 32);  // minimum 0, delta 1 x 2^(788 - 788)
            Put(0, 4).Put(0, 1);                 // one bit per value, no sequence
            for (uint32_t i = 0; i < 2 * dimensions; ++i)
                Put(0, 1);
        }
        return *this;
    }

    std::vector<uint8_t> bytes;

private:
    size_t m_bit = 0;
};

inline std::vector<uint8_t> MakeHandMadeVorbis(const HandMadeVorbis& options = HandMadeVorbis())
{
    VorbisBits identification;
    identification.Header(1).Put(0, 32).Put(1, 8).Put(8000, 32);
    identification.Put(0, 32).Put(16000, 32).Put(0, 32);  // bit rates
    identification.Put(8, 4).Put(8, 4).Put(1, 1);         // blocks of 256 samples, framing
    VorbisBits comment;
    comment.Header(3).Put(4, 32);
    for (const char* c = "test"; *c; ++c)
        comment.Put(static_cast<uint8_t>(*c), 8);
    comment.Put(0, 32).Put(1, 1);

    VorbisBits setup;
    setup.Header(5).Put(2, 8);  // three codebooks
    setup.Codebook(1, false, options.unusedBookSecondLength);  // 0: unused
    setup.Codebook(1, true);    // 1: the residue's classification book
    setup.Codebook(options.stageBookDimensions, true);  // 2: its stage book
    setup.Put(0, 6).Put(0, 16);                          // one time transform, 0
    setup.Put(0, 6).Put(1, 16).Put(0, 5).Put(0, 2).Put(7, 4);  // floor 1: no partitions, x up to 128
    setup.Put(0, 6).Put(0, 16);                                 // one residue, type 0
    setup.Put(0, 24).Put(128, 24).Put(7, 24).Put(0, 6).Put(1, 8);  // 0..128 in parts of 8, classbook 1
    setup.Put(1, 3).Put(0, 1).Put(2, 8);                           // stage 0 of class 0: book 2
    setup.Put(0, 6).Put(0, 16).Put(0, 1).Put(0, 1).Put(0, 2);      // one mapping: one submap, no coupling
    setup.Put(0, 8).Put(0, 8).Put(0, 8);                           // submap 0: floor 0, residue 0
    setup.Put(0, 6).Put(0, 1).Put(0, 16).Put(0, 16).Put(0, 8);     // one mode: short blocks, mapping 0
    setup.Put(1, 1);                                               // framing

    ogg_stream_state stream;
    ogg_stream_init(&stream, options.serial);
    std::vector<uint8_t> file;
    auto drain = [&](bool flush) {
        ogg_page page;
        while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
            file.insert(file.end(), page.header, page.header + page.header_len);
            file.insert(file.end(), page.body, page.body + page.body_len);
        }
    };
    auto put = [&](std::vector<uint8_t>& bytes, int64_t number, int64_t granule, bool last) {
        ogg_packet packet{};
        packet.packet = bytes.data();
        packet.bytes = static_cast<long>(bytes.size());
        packet.b_o_s = number == 0;
        packet.e_o_s = last;
        packet.granulepos = granule;
        packet.packetno = number;
        ogg_stream_packetin(&stream, &packet);
    };
    put(identification.bytes, 0, 0, false);
    drain(true);
    put(comment.bytes, 1, 0, false);
    put(setup.bytes, 2, 0, false);
    drain(true);
    for (uint32_t i = 0; i < options.audioPackets; ++i) {
        // Audio, mode 0; the floor is used (two posts of 8 bits), then each
        // of the sixteen partitions of eight samples takes a classification
        // word and eight stage-0 words, all entry 0.
        VorbisBits audio;
        audio.Put(0, 1).Put(1, 1).Put(100, 8).Put(100, 8);
        audio.Put(0, 16 * 9);
        const bool last = i + 1 == options.audioPackets;
        const int64_t samples = int64_t{128} * i;
        put(audio.bytes, 3 + i, last && options.lastGranule >= 0 ? options.lastGranule : samples, last);
        drain(true);  // a page per packet: the first pages tell where the stream starts
    }
    ogg_stream_clear(&stream);
    return file;
}

}  // namespace VaskTest
