#include "Core/VScript.h"

#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"

#include <cstring>

namespace Vask {

namespace {

// The fewest bytes each record can take: a node holds two string lengths and
// two counts, an attribute a name length and a count, a value its type word.
constexpr uint32_t MIN_NODE_BYTES = 16;
constexpr uint32_t MIN_ATTRIBUTE_BYTES = 8;
constexpr uint32_t MIN_VALUE_BYTES = 4;

// Nesting deeper than this is taken for a damaged file (real trees are a few
// levels deep); it keeps the recursive reader off the end of the stack.
constexpr int MAX_DEPTH = 1024;

}  // namespace

// Reads the records of one tree, in a counting pass (totals only) or a
// filling pass (into the document's pools). Every read is checked against the
// end of the stream first, so a damaged file is refused without reading past
// its end or writing past a pool.
class VScriptReader {
public:
    VScriptReader(IFileStream* stream, const char* name)
        : m_pStream(stream), m_szName(name ? name : "<stream>")
    {
        m_dwPos = stream->Tell();
        uint32_t size = stream->Size();
        m_dwEnd = size > m_dwPos ? size : m_dwPos;
    }

    uint32_t Position() const { return m_dwPos; }
    // Back to an earlier position for the filling pass (the stream has been
    // moved there already).
    void Restart(uint32_t position)
    {
        m_dwPos = position;
        m_nNodesUsed = m_nAttributesUsed = m_nValuesUsed = 0;
    }
    uint32_t Remaining() const { return m_dwEnd - m_dwPos; }
    const char* Name() const { return m_szName; }

    bool Fail(const char* reason)
    {
        LogMessage("WARNING: Damaged vscript file, %s at byte %u (%s)", reason, m_dwPos, m_szName);
        return false;
    }

    bool ReadBytes(void* buffer, uint32_t count)
    {
        if (count > Remaining())
            return Fail("file ends early");
        if (count && !m_pStream->Read(buffer, count))
            return Fail("read failed");
        m_dwPos += count;
        return true;
    }

    bool ReadU32(uint32_t& out)
    {
        uint8_t bytes[4];
        if (!ReadBytes(bytes, 4))
            return false;
        out = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        return true;
    }

    // A count of records that each take at least recordBytes; a count that
    // cannot fit in what remains of the file is damage.
    bool ReadCount(uint32_t& out, uint32_t recordBytes)
    {
        if (!ReadU32(out))
            return false;
        if (out > Remaining() / recordBytes)
            return Fail("count larger than the rest of the file");
        return true;
    }

    // A string field: the text up to its first zero byte, at most 1023 bytes;
    // the rest of the field is consumed. out is null in the counting pass.
    bool ReadString(String* out)
    {
        uint32_t length;
        if (!ReadU32(length))
            return false;
        if (length > Remaining())
            return Fail("string longer than the rest of the file");
        uint32_t kept = length > uint32_t(VSCRIPT_MAX_STRING) ? uint32_t(VSCRIPT_MAX_STRING) : length;
        if (!ReadBytes(m_szScratch, kept))
            return false;
        m_szScratch[kept] = 0;
        if (kept < length) {
            if (out)
                LogMessage("WARNING: vscript string of %u bytes cut to %d (%s)", length, VSCRIPT_MAX_STRING,
                           m_szName);
            if (!m_pStream->Seek(int64_t(m_dwPos) + (length - kept), 0))
                return Fail("seek failed");
            m_dwPos += length - kept;
        }
        if (out)
            *out = m_szScratch;
        return true;
    }

    bool ReadValuePayload(int32_t type, VScriptValue* out)
    {
        if (type == VSCRIPT_STRING || type == VSCRIPT_TEXT)
            return ReadString(out ? &out->text : nullptr);
        if (type == VSCRIPT_FLOAT || type == VSCRIPT_INT || type == VSCRIPT_BOOL) {
            uint32_t word;
            if (!ReadU32(word))
                return false;
            if (out)
                out->word = word;
        }
        return true;  // any other type is the type word alone
    }

    // Counting pass over one node record and its subtree.
    bool Count(int depth)
    {
        if (depth > MAX_DEPTH)
            return Fail("tree nested too deep");
        uint32_t children, attributes;
        if (!ReadString(nullptr) || !ReadString(nullptr) || !ReadCount(children, MIN_NODE_BYTES) ||
            !ReadCount(attributes, MIN_ATTRIBUTE_BYTES))
            return false;
        m_qwNodes += children;
        m_qwAttributes += attributes;
        for (uint32_t a = 0; a < attributes; ++a) {
            uint32_t values;
            if (!ReadString(nullptr) || !ReadCount(values, MIN_VALUE_BYTES))
                return false;
            m_qwValues += values;
            for (uint32_t v = 0; v < values; ++v) {
                uint32_t type;
                if (!ReadU32(type) || !ReadValuePayload(int32_t(type), nullptr))
                    return false;
            }
        }
        for (uint32_t c = 0; c < children; ++c)
            if (!Count(depth + 1))
                return false;
        return true;
    }

    // Filling pass: reads one node record into node, handing out pool ranges
    // as the records are met.
    bool Fill(VScript& doc, VScriptNode& node, int depth)
    {
        if (depth > MAX_DEPTH)
            return Fail("tree nested too deep");
        uint32_t children, attributes;
        if (!ReadString(&node.name) || !ReadString(&node.value) || !ReadCount(children, MIN_NODE_BYTES) ||
            !ReadCount(attributes, MIN_ATTRIBUTE_BYTES))
            return false;
        if (attributes) {
            if (attributes > uint32_t(doc.m_nAttributePool - m_nAttributesUsed))
                return Fail("more attributes than the header counts");
            node.attributes = doc.m_pAttributePool.get() + m_nAttributesUsed;
            node.attributeCount = int32_t(attributes);
            m_nAttributesUsed += int32_t(attributes);
            for (uint32_t a = 0; a < attributes; ++a)
                if (!FillAttribute(doc, node.attributes[a]))
                    return false;
        }
        if (children) {
            if (children > uint32_t(doc.m_nNodePool - m_nNodesUsed))
                return Fail("more nodes than the header counts");
            node.children = doc.m_pNodePool.get() + m_nNodesUsed;
            node.childCount = int32_t(children);
            m_nNodesUsed += int32_t(children);
            for (uint32_t c = 0; c < children; ++c)
                if (!Fill(doc, node.children[c], depth + 1))
                    return false;
        }
        return true;
    }

    bool FillAttribute(VScript& doc, VScriptAttribute& attribute)
    {
        uint32_t values;
        if (!ReadString(&attribute.name) || !ReadCount(values, MIN_VALUE_BYTES))
            return false;
        if (!values)
            return true;
        if (values > uint32_t(doc.m_nValuePool - m_nValuesUsed))
            return Fail("more values than the header counts");
        attribute.values = doc.m_pValuePool.get() + m_nValuesUsed;
        attribute.valueCount = int32_t(values);
        m_nValuesUsed += int32_t(values);
        for (uint32_t v = 0; v < values; ++v) {
            uint32_t type;
            if (!ReadU32(type))
                return false;
            attribute.values[v].type = int32_t(type);
            if (!ReadValuePayload(int32_t(type), &attribute.values[v]))
                return false;
        }
        return true;
    }

    uint64_t m_qwNodes = 0, m_qwAttributes = 0, m_qwValues = 0;

private:
    IFileStream* m_pStream;
    const char* m_szName;
    uint32_t m_dwPos = 0;
    uint32_t m_dwEnd = 0;
    int32_t m_nNodesUsed = 0, m_nAttributesUsed = 0, m_nValuesUsed = 0;
    char m_szScratch[VSCRIPT_MAX_STRING + 1];
};

float VScriptValue::GetFloat() const
{
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

VScript::~VScript()
{
    FreePools();
}

void VScript::FreePools()
{
    m_pNodePool.reset();
    m_pAttributePool.reset();
    m_pValuePool.reset();
    m_nNodePool = m_nAttributePool = m_nValuePool = 0;
    children = nullptr;
    attributes = nullptr;
    childCount = 0;
    attributeCount = 0;
}

void VScript::Free()
{
    FreePools();
    name.Clear();
    value.Clear();
}

const VScriptNode* VScript::GetNode(const char* path) const
{
    return path ? FindNodeByPath(path) : this;
}

bool VScript::Read(IFileStream* stream, const char* streamName)
{
    VScriptReader reader(stream, streamName);
    uint32_t version;
    if (!reader.ReadU32(version))
        return false;
    if (version != VSCRIPT_VERSION && version != VSCRIPT_VERSION_COUNTED) {
        LogMessage("WARNING: Unsupported vscript version 0x%X (%s)", version, reader.Name());
        return false;
    }
    FreePools();

    if (version == VSCRIPT_VERSION_COUNTED) {
        uint32_t totals[3];
        for (uint32_t& total : totals)
            if (!reader.ReadU32(total))
                return false;
        reader.m_qwNodes = totals[0];
        reader.m_qwAttributes = totals[1];
        reader.m_qwValues = totals[2];
        // Every record takes some bytes: totals that the rest of the file
        // cannot hold are damage, not a reason for a huge allocation.
        if (reader.m_qwNodes * MIN_NODE_BYTES + reader.m_qwAttributes * MIN_ATTRIBUTE_BYTES +
                reader.m_qwValues * MIN_VALUE_BYTES >
            reader.Remaining())
            return reader.Fail("totals larger than the rest of the file");
    }
    uint32_t start = reader.Position();
    if (version == VSCRIPT_VERSION && !reader.Count(0))
        return false;

    if (reader.m_qwNodes == 0 && reader.m_qwAttributes == 0)
        return true;  // no attributes and no children: the root record is not read

    m_nNodePool = int32_t(reader.m_qwNodes);
    m_nAttributePool = int32_t(reader.m_qwAttributes);
    m_nValuePool = int32_t(reader.m_qwValues);
    if (m_nNodePool)
        m_pNodePool = std::make_unique<VScriptNode[]>(m_nNodePool);
    if (m_nAttributePool)
        m_pAttributePool = std::make_unique<VScriptAttribute[]>(m_nAttributePool);
    if (m_nValuePool)
        m_pValuePool = std::make_unique<VScriptValue[]>(m_nValuePool);

    if (version == VSCRIPT_VERSION) {
        if (!stream->Seek(start, 0))
            return false;
        reader.Restart(start);
    }
    if (!reader.Fill(*this, *this, 0)) {
        Free();
        return false;
    }
    return true;
}

}  // namespace Vask
