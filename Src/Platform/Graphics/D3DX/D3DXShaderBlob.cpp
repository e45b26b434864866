/*
 * Packs a compiled shader into one block of little-endian words, reads such blocks back, and maps
 * vertex semantics to usages and locations. The writer gathers GLSL text, records and pooled
 * names, and Finish then works out every offset before it fills a buffer of the final size. The
 * reader keeps only a pointer into the caller's block: Open checks sizes and offsets, and the
 * getters lean on those checks, giving zeros or empty strings until it has succeeded. Both sides
 * share the record structs, so their field order is part of the format.
 */
#include "Platform/Graphics/D3DX/D3DXShaderBlob.h"

#include <cctype>
#include <cstring>

namespace Vask::D3DX {

namespace {

struct SemanticNameEntry {
    const char* name;
    uint32_t usage;
};

// ParseSemantic takes the first entry that is a prefix of its input, so POSITIONT must stay ahead
// of POSITION. The other way round, "POSITIONT" would match POSITION and then fail on the
// left-over "T".
const SemanticNameEntry SEMANTIC_NAMES[] = {
    {"POSITIONT", USAGE_POSITIONT}, {"POSITION", USAGE_POSITION},
    {"BLENDWEIGHT", USAGE_BLENDWEIGHT}, {"BLENDINDICES", USAGE_BLENDINDICES},
    {"NORMAL", USAGE_NORMAL}, {"PSIZE", USAGE_PSIZE}, {"TEXCOORD", USAGE_TEXCOORD},
    {"TANGENT", USAGE_TANGENT}, {"BINORMAL", USAGE_BINORMAL},
    {"TESSFACTOR", USAGE_TESSFACTOR}, {"COLOR", USAGE_COLOR}, {"FOG", USAGE_FOG},
    {"DEPTH", USAGE_DEPTH}, {"SAMPLE", USAGE_SAMPLE},
};

// Stops at the first difference, so a string shorter than n is not read past its NUL as long as
// the other one has a different character there. With n one more than the length of b, the NUL is
// compared too and the match is for the whole string.
bool EqualNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Writes the low byte first whatever the host's byte order. The vector must already hold at + 4
// bytes, as nothing grows here.
void PutWord(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
    out[at + 2] = static_cast<uint8_t>(v >> 16);
    out[at + 3] = static_cast<uint8_t>(v >> 24);
}

// Copies records word by word and moves at past them, so consecutive calls lay tables end to end.
// This works because the record structs consist of uint32_t fields alone; a field of another size
// would break the word view.
template <typename Record>
void PutRecords(std::vector<uint8_t>& out, size_t& at, const std::vector<Record>& records)
{
    static_assert(sizeof(Record) % 4 == 0);
    for (const Record& r : records) {
        const uint32_t* words = reinterpret_cast<const uint32_t*>(&r);
        for (size_t i = 0; i < sizeof(Record) / 4; ++i) {
            PutWord(out, at, words[i]);
            at += 4;
        }
    }
}

}  // namespace

// The results fill locations 0 to 15 without overlap: COLOR1 gives 5 + 1 = 6 and TEXCOORD7 gives 8
// + 7 = 15. POSITION and POSITIONT share location 0, so one shader cannot use both as separate
// inputs.
int ShaderBlobAttributeLocation(uint32_t usage, uint32_t usageIndex)
{
    switch (usage) {
    case USAGE_POSITION:
    case USAGE_POSITIONT:
        return usageIndex == 0 ? 0 : -1;
    case USAGE_BLENDWEIGHT:
        return usageIndex == 0 ? 1 : -1;
    case USAGE_BLENDINDICES:
        return usageIndex == 0 ? 2 : -1;
    case USAGE_NORMAL:
        return usageIndex == 0 ? 3 : -1;
    case USAGE_PSIZE:
        return usageIndex == 0 ? 4 : -1;
    case USAGE_COLOR:
        return usageIndex < 2 ? 5 + static_cast<int>(usageIndex) : -1;
    case USAGE_TANGENT:
        return usageIndex == 0 ? 7 : -1;
    case USAGE_TEXCOORD:
        return usageIndex < 8 ? 8 + static_cast<int>(usageIndex) : -1;
    default:
        return -1;
    }
}

// TEXCOORD is split in two ranges because 10 to 13 belong to fog, normal, tangent and binormal:
// TEXCOORD7 gives 2 + 7 = 9, while TEXCOORD8 gives 14 + 8 - 8 = 14.
int ShaderBlobVaryingLocation(uint32_t usage, uint32_t usageIndex)
{
    switch (usage) {
    case USAGE_COLOR:
        return usageIndex < 2 ? static_cast<int>(usageIndex) : -1;
    case USAGE_TEXCOORD:
        return usageIndex < 8    ? 2 + static_cast<int>(usageIndex)
               : usageIndex < 10 ? 14 + static_cast<int>(usageIndex) - 8
                                 : -1;
    case USAGE_FOG:
        return usageIndex == 0 ? 10 : -1;
    case USAGE_NORMAL:
        return usageIndex == 0 ? 11 : -1;
    case USAGE_TANGENT:
        return usageIndex == 0 ? 12 : -1;
    case USAGE_BINORMAL:
        return usageIndex == 0 ? 13 : -1;
    default:
        return -1;
    }
}

// Use the outputs only after a true return: the SV_TARGET branch sets them before it has checked
// the digits.
bool ParseSemantic(const char* semantic, uint32_t& usage, uint32_t& usageIndex)
{
    if (semantic == nullptr) {
        return false;
    }
    if (EqualNoCase(semantic, "SV_", 3) && std::strlen(semantic) > 3) {
        // Nine characters take in the NUL after "POSITION", so just the bare name matches and an
        // index after it is not accepted. DEPTH with 6 works the same way.
        if (EqualNoCase(semantic + 3, "POSITION", 9)) {
            usage = USAGE_POSITION;
            usageIndex = 0;
            return true;
        }
        if (EqualNoCase(semantic + 3, "DEPTH", 6)) {
            usage = USAGE_DEPTH;
            usageIndex = 0;
            return true;
        }
        // Six characters leave out the NUL here, so digits may follow: "SV_Target2" becomes colour
        // 2 and "SV_Target" colour 0.
        if (EqualNoCase(semantic + 3, "TARGET", 6)) {
            semantic += 3;
            const char* digits = semantic + 6;
            usage = USAGE_COLOR;
            usageIndex = 0;
            for (; *digits; ++digits) {
                if (!std::isdigit(static_cast<unsigned char>(*digits))) {
                    return false;
                }
                usageIndex = usageIndex * 10 + static_cast<uint32_t>(*digits - '0');
            }
            return true;
        }
    }
    for (const SemanticNameEntry& e : SEMANTIC_NAMES) {
        const size_t n = std::strlen(e.name);
        if (!EqualNoCase(semantic, e.name, n)) {
            continue;
        }
        const char* digits = semantic + n;
        uint32_t index = 0;
        int count = 0;
        for (; *digits; ++digits, ++count) {
            // At most three digits are read, which keeps the index at 999 or below. "TEXCOORD3"
            // leaves "3" after its 8-letter name and gives index 3; "COLOR" leaves nothing and
            // gives 0.
            if (!std::isdigit(static_cast<unsigned char>(*digits)) || count >= 3) {
                return false;
            }
            index = index * 10 + static_cast<uint32_t>(*digits - '0');
        }
        usage = e.usage;
        usageIndex = index;
        return true;
    }
    return false;
}

// The index is written even when it is 0, as in "COLOR0". A usage outside the table still gets a
// distinct name: usage 20 with index 1 gives "USAGE20_1".
std::string SemanticName(uint32_t usage, uint32_t usageIndex)
{
    for (const SemanticNameEntry& e : SEMANTIC_NAMES) {
        if (e.usage == usage) {
            return std::string(e.name) + std::to_string(usageIndex);
        }
    }
    return "USAGE" + std::to_string(usage) + "_" + std::to_string(usageIndex);
}

// --- writer -------------------------------------------------------------------

ShaderBlobWriter::ShaderBlobWriter(uint32_t versionToken, uint32_t sourceKind)
    : m_dwVersion(versionToken), m_dwSourceKind(sourceKind)
{
    m_pool.push_back('\0');  // offset 0 is the empty name
}

// Equal texts are not merged, each call appends its own copy. The first name lands at offset 1,
// after the empty name; if it is "abc", the next one lands at 5.
uint32_t ShaderBlobWriter::AddString(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    const uint32_t offset = static_cast<uint32_t>(m_pool.size());
    m_pool.append(text);
    m_pool.push_back('\0');
    return offset;
}

// Leaves the writer unchanged, so it can be called again after more records or names were added.
// Name offsets in the records must come from AddString of this same writer.
std::vector<uint8_t> ShaderBlobWriter::Finish() const
{
    // Rounds up to a multiple of 4: 43 becomes 46 and loses its low two bits, giving 44. So a text
    // of 10 characters takes 11 bytes with its NUL, the section starts at 44 and the constants at
    // 44 + 52 = 96.
    auto align4 = [](size_t n) { return (n + 3) & ~static_cast<size_t>(3); };

    const size_t textBytes = m_glsl.size() + 1;
    const size_t sectionAt = align4(SHADER_CODE_HEADER_BYTES + textBytes);
    const size_t constantsAt = sectionAt + SHADER_D3DX_WORDS * 4;
    const size_t samplersAt = constantsAt + constants.size() * sizeof(ShaderBlobConstant);
    const size_t inputsAt = samplersAt + samplers.size() * sizeof(ShaderBlobSampler);
    const size_t outputsAt = inputsAt + inputs.size() * sizeof(ShaderBlobSignature);
    const size_t poolAt = outputsAt + outputs.size() * sizeof(ShaderBlobSignature);
    const size_t total = align4(poolAt + m_pool.size());

    // The zero fill supplies the NUL after the text and the padding behind the text and the pool,
    // which the copies below do not write.
    std::vector<uint8_t> out(total, 0);
    const uint32_t header[8] = {
        SHADER_CODE_MAGIC,
        SHADER_CODE_HEADER_VERSION,
        m_dwVersion,
        static_cast<uint32_t>(total),
        static_cast<uint32_t>(textBytes),
        m_dwFloatRegisters,
        m_dwRenderTargets,
        m_dwFlags,
    };
    for (uint32_t i = 0; i < 8; ++i) {
        PutWord(out, i * 4, header[i]);
    }
    std::memcpy(out.data() + SHADER_CODE_HEADER_BYTES, m_glsl.data(), m_glsl.size());
    const uint32_t section[SHADER_D3DX_WORDS] = {
        SHADER_D3DX_MAGIC,
        SHADER_D3DX_VERSION,
        m_dwSourceKind,
        static_cast<uint32_t>(constantsAt),
        static_cast<uint32_t>(constants.size()),
        static_cast<uint32_t>(samplersAt),
        static_cast<uint32_t>(samplers.size()),
        static_cast<uint32_t>(inputsAt),
        static_cast<uint32_t>(inputs.size()),
        static_cast<uint32_t>(outputsAt),
        static_cast<uint32_t>(outputs.size()),
        static_cast<uint32_t>(poolAt),
        static_cast<uint32_t>(m_pool.size()),
    };
    for (uint32_t i = 0; i < SHADER_D3DX_WORDS; ++i) {
        PutWord(out, sectionAt + i * 4, section[i]);
    }
    // The four tables must be written in the order in which their offsets were computed above,
    // because at simply runs on from one to the next.
    size_t at = constantsAt;
    PutRecords(out, at, constants);
    PutRecords(out, at, samplers);
    PutRecords(out, at, inputs);
    PutRecords(out, at, outputs);
    std::memcpy(out.data() + poolAt, m_pool.data(), m_pool.size());
    return out;
}

// --- reader -------------------------------------------------------------------

namespace {

// Assembles the word from single bytes, so p needs no alignment and the host's byte order does not
// matter.
uint32_t ReadWord(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// Opens the block without an outer limit, so the size stated in its header is the bound for every
// check.
uint32_t ShaderBlobReader::GetSize(const void* code)
{
    ShaderBlobReader reader;
    return reader.Open(code) ? reader.GetSize() : 0;
}

bool ShaderBlobReader::Open(const void* code, size_t maxBytes)
{
    // Cleared first, so a failed Open on a reader used before leaves it closed instead of pointing
    // at the old block.
    m_pData = nullptr;
    m_dwSize = 0;
    m_dwSection = 0;
    // The whole header must be within maxBytes before any of its words is read.
    if (code == nullptr || maxBytes < SHADER_CODE_HEADER_BYTES) {
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(code);
    if (ReadWord(p) != SHADER_CODE_MAGIC || ReadWord(p + 4) != SHADER_CODE_HEADER_VERSION) {
        return false;
    }
    const uint32_t size = ReadWord(p + 12);
    const uint32_t textBytes = ReadWord(p + 16);
    // The order of the tests matters: size is known to be at least the header before it is
    // subtracted from, and textBytes is known to be nonzero and inside the block before the last
    // text byte is looked up.
    if (size < SHADER_CODE_HEADER_BYTES || size % 4 != 0 || size > maxBytes || textBytes == 0 ||
        textBytes > size - SHADER_CODE_HEADER_BYTES || p[SHADER_CODE_HEADER_BYTES + textBytes - 1] != 0) {
        return false;
    }
    // Compares against the space left after offset instead of adding the two, so large values
    // cannot wrap round and pass.
    auto fits = [size](uint64_t offset, uint64_t bytes) {
        return offset <= size && bytes <= size - offset;
    };
    // Must match the alignment in Finish. The sum cannot overflow: header and text fit in size, a
    // multiple of 4, so adding 3 stays within 32 bits.
    const uint32_t sectionAt = (SHADER_CODE_HEADER_BYTES + textBytes + 3) & ~3u;
    if (fits(sectionAt, SHADER_D3DX_WORDS * 4) && ReadWord(p + sectionAt) == SHADER_D3DX_MAGIC &&
        ReadWord(p + sectionAt + 4) == SHADER_D3DX_VERSION) {
        const uint8_t* s = p + sectionAt;
        struct Table {
            uint32_t word;
            uint32_t recordBytes;
        };
        // Each entry names the section word with a table's offset; its count is in the word after.
        const Table tables[] = {
            {3, sizeof(ShaderBlobConstant)}, {5, sizeof(ShaderBlobSampler)},
            {7, sizeof(ShaderBlobSignature)}, {9, sizeof(ShaderBlobSignature)},
        };
        for (const Table& t : tables) {
            const uint32_t offset = ReadWord(s + t.word * 4);
            const uint32_t count = ReadWord(s + t.word * 4 + 4);
            // The product needs 64 bits: a count of 0x10000000 with 16-byte records would wrap to
            // 0 in 32 bits and seem to fit.
            if (offset % 4 != 0 || !fits(offset, static_cast<uint64_t>(count) * t.recordBytes)) {
                return false;
            }
        }
        const uint32_t poolAt = ReadWord(s + 11 * 4);
        const uint32_t poolSize = ReadWord(s + 12 * 4);
        // With a NUL as the pool's last byte, a string that starts anywhere in the pool ends
        // inside it, so GetString needs to check the offset alone.
        if (poolSize == 0 || !fits(poolAt, poolSize) || p[poolAt + poolSize - 1] != 0) {
            return false;
        }
        // Set only once all tables and the pool have passed. A block whose section is absent or
        // has another magic or version still opens, with this left at 0.
        m_dwSection = sectionAt;
    }
    m_pData = p;
    m_dwSize = size;
    return true;
}

// The index is not checked, so callers must stay within the eight header words.
uint32_t ShaderBlobReader::Word(uint32_t index) const
{
    return m_pData ? ReadWord(m_pData + index * 4) : 0;
}

uint32_t ShaderBlobReader::Section(uint32_t index) const
{
    return m_pData && m_dwSection ? ReadWord(m_pData + m_dwSection + index * 4) : 0;
}

const char* ShaderBlobReader::GetGlsl() const
{
    return m_pData ? reinterpret_cast<const char*>(m_pData + SHADER_CODE_HEADER_BYTES) : "";
}

const char* ShaderBlobReader::GetString(uint32_t offset) const
{
    if (m_dwSection == 0 || offset >= Section(12)) {
        return "";
    }
    return reinterpret_cast<const char*>(m_pData + Section(11) + offset);
}

// tableWord is the section word of the table's offset, and words the record size, which must agree
// with the size Open used for that table. An index past the count gives a zeroed record, whose
// name offset 0 is the empty name in blocks from ShaderBlobWriter.
void ShaderBlobReader::ReadRecord(uint32_t tableWord, uint32_t index, uint32_t words, uint32_t* out) const
{
    if (m_dwSection == 0 || index >= Section(tableWord + 1)) {
        std::memset(out, 0, words * 4);
        return;
    }
    const uint32_t at = Section(tableWord) + index * words * 4;
    for (uint32_t i = 0; i < words; ++i) {
        out[i] = ReadWord(m_pData + at + i * 4);
    }
}

ShaderBlobConstant ShaderBlobReader::GetConstant(uint32_t i) const
{
    ShaderBlobConstant c;
    ReadRecord(3, i, sizeof(c) / 4, reinterpret_cast<uint32_t*>(&c));
    return c;
}

ShaderBlobSampler ShaderBlobReader::GetSampler(uint32_t i) const
{
    ShaderBlobSampler s;
    ReadRecord(5, i, sizeof(s) / 4, reinterpret_cast<uint32_t*>(&s));
    return s;
}

ShaderBlobSignature ShaderBlobReader::GetInput(uint32_t i) const
{
    ShaderBlobSignature s;
    ReadRecord(7, i, sizeof(s) / 4, reinterpret_cast<uint32_t*>(&s));
    return s;
}

ShaderBlobSignature ShaderBlobReader::GetOutput(uint32_t i) const
{
    ShaderBlobSignature s;
    ReadRecord(9, i, sizeof(s) / 4, reinterpret_cast<uint32_t*>(&s));
    return s;
}

}  // namespace Vask::D3DX
