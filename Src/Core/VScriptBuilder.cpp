/*
 * Builds a value tree in memory and writes it as a binary ".vaskvs" file. Nodes are filled by
 * adding children and attributes, by path or by copying a loaded tree, and values are kept in the
 * same record type the loaded tree uses. Save opens the file and writes the magic, Write adds the
 * version, and WriteRecord then descends through the tree, with each attribute writing its own
 * values. Every write reports failure upwards, so the first one that fails ends the whole descent.
 */
#include "Core/VScriptBuilder.h"

#include "Base/Log.h"

#include <cstring>
#include <string>

namespace Vask {

namespace {

bool WriteU32(FILE* file, uint32_t n)
{
    // The bytes are taken out by shifting, so the file is little-endian on any machine: 0x100 is
    // written as 00 01 00 00.
    const uint8_t bytes[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    return std::fwrite(bytes, 1, 4, file) == 4;
}

// Length and characters, no terminator.
bool WriteString(FILE* file, const String& text)
{
    uint32_t length = uint32_t(text.Length());
    // An empty string is just its zero length. With an element size of 1, fwrite returns the bytes
    // written, so a partial write is noticed.
    return WriteU32(file, length) && (length == 0 || std::fwrite(text.c_str(), 1, length, file) == length);
}

}  // namespace

// ---------------------------------------------------------------------------
// Attributes

void VScriptBuilderAttribute::AddTextValue(int32_t type, const char* text)
{
    VScriptValue value;
    value.type = type;
    value.text = text;  // null leaves it empty
    m_Values.Add(value);
}

void VScriptBuilderAttribute::AddWordValue(int32_t type, uint32_t word)
{
    VScriptValue value;
    value.type = type;
    value.word = word;
    m_Values.Add(value);
}

void VScriptBuilderAttribute::AddFloat(float x)
{
    uint32_t word;
    // Copies the bits instead of converting the number: 1.0f is stored as 0x3F800000.
    std::memcpy(&word, &x, sizeof word);
    AddWordValue(VSCRIPT_FLOAT, word);
}

void VScriptBuilderAttribute::SetString(int i, const char* text)
{
    VASK_ASSERT(i >= 0 && i < m_Values.Count());
    // Only the text changes, and Write puts it in the file only if the value's type is a text
    // type.
    m_Values[i].text = text;
}

void VScriptBuilderAttribute::SetInt(int i, int32_t n)
{
    VASK_ASSERT(i >= 0 && i < m_Values.Count());
    m_Values[i].word = static_cast<uint32_t>(n);
}

void VScriptBuilderAttribute::SetFloat(int i, float x)
{
    VASK_ASSERT(i >= 0 && i < m_Values.Count());
    std::memcpy(&m_Values[i].word, &x, sizeof x);
}

void VScriptBuilderAttribute::SetBool(int i, bool b)
{
    VASK_ASSERT(i >= 0 && i < m_Values.Count());
    m_Values[i].word = b ? 1u : 0u;
}

VScriptValue VScriptBuilderAttribute::GetValue(int i) const
{
    VASK_ASSERT(i >= 0 && i < m_Values.Count());
    return m_Values[i];
}

void VScriptBuilderAttribute::RemoveValue(int i)
{
    m_Values.RemoveAt(i);  // nothing for an index out of range
}

bool VScriptBuilderAttribute::Write(FILE* file) const
{
    if (!WriteString(file, m_Name) || !WriteU32(file, uint32_t(m_Values.Count())))
        return false;
    for (const VScriptValue& value : m_Values) {
        if (!WriteU32(file, uint32_t(value.type)))
            return false;
        // The type code decides what follows it: a string, one word, or nothing at all for a type
        // that is neither.
        if (value.IsText()) {
            if (!WriteString(file, value.text))
                return false;
        } else if (value.HasWord()) {
            if (!WriteU32(file, value.word))
                return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Nodes

VScriptBuilderNode::VScriptBuilderNode() : m_Name("root"), m_Attributes(16) {}

VScriptBuilderNode::~VScriptBuilderNode()
{
    Clear();
}

VScriptBuilderNode* VScriptBuilderNode::AddChild(const char* name, const char* value)
{
    // Each child is its own heap object, so the returned pointer stays good when the vector grows
    // and ends only when the child is removed.
    VScriptBuilderNode* child = m_Children.emplace_back(std::make_unique<VScriptBuilderNode>()).get();
    child->m_Name = name;
    if (value)
        child->m_Value = value;
    return child;
}

VScriptBuilderAttribute* VScriptBuilderNode::AddAttribute(const char* name)
{
    m_Attributes.Add(VScriptBuilderAttribute(name));
    // The address is taken after adding because growing the array may move its elements.
    return &m_Attributes[m_Attributes.Count() - 1];
}

VScriptBuilderAttribute* VScriptBuilderNode::CreateAttributeByPath(const char* path)
{
    if (!path)
        return nullptr;
    VScriptBuilderNode* node = this;
    const char* part = path;
    // For "a/b/c" the loop finds or makes "a" and then "b", and leaves part at "c" for the new
    // attribute. Each part is copied because the lookup needs a terminated name.
    for (const char* slash; (slash = std::strchr(part, '/')) != nullptr; part = slash + 1) {
        std::string name(part, size_t(slash - part));
        VScriptBuilderNode* child = node->FindChild(name.c_str());
        node = child ? child : node->AddChild(name.c_str(), "");
    }
    return node->AddAttribute(part);
}

VScriptBuilderNode* VScriptBuilderNode::FindChild(const char* name) const
{
    for (const std::unique_ptr<VScriptBuilderNode>& child : m_Children)
        if (child->m_Name.EqualsNoCase(name))
            return child.get();
    return nullptr;
}

VScriptBuilderAttribute* VScriptBuilderNode::FindAttribute(const char* name)
{
    for (VScriptBuilderAttribute& attribute : m_Attributes)
        if (attribute.GetName().EqualsNoCase(name))
            return &attribute;
    return nullptr;
}

void VScriptBuilderNode::RemoveChild(int i)
{
    VASK_ASSERT(i >= 0 && i < GetChildCount());
    // Destroys the child with its whole subtree and moves later children down one index, so a loop
    // that removes children should run from the end.
    m_Children.erase(m_Children.begin() + i);
}

void VScriptBuilderNode::RemoveAttribute(int i)
{
    VASK_ASSERT(i >= 0 && i < m_Attributes.Count());
    m_Attributes.RemoveAt(i);
}

void VScriptBuilderNode::Clear()
{
    m_Children.clear();
    m_Attributes.Clear();
}

void VScriptBuilderNode::Reset()
{
    Clear();
    m_Name = "root";
}

void VScriptBuilderNode::CopyFrom(const VScriptNode& node)
{
    Clear();
    m_Name = node.name;
    m_Value = node.value;
    // The empty name is a placeholder; the recursive CopyFrom replaces it along with the value.
    for (int i = 0; i < node.childCount; ++i)
        AddChild("")->CopyFrom(node.children[i]);
    for (int i = 0; i < node.attributeCount; ++i) {
        const VScriptAttribute& source = node.attributes[i];
        VScriptBuilderAttribute* attribute = AddAttribute(source.name);
        for (int v = 0; v < source.valueCount; ++v)
            attribute->AddValue(source.values[v]);
    }
}

bool VScriptBuilderNode::WriteRecord(FILE* file) const
{
    // Both counts are written ahead of the records because nothing in the file marks where a
    // node's attributes or children end.
    if (!WriteString(file, m_Name) || !WriteString(file, m_Value) ||
        !WriteU32(file, uint32_t(m_Children.size())) || !WriteU32(file, uint32_t(m_Attributes.Count())))
        return false;
    // Attributes always come before the children, whatever the order of adding.
    for (const VScriptBuilderAttribute& attribute : m_Attributes)
        if (!attribute.Write(file))
            return false;
    for (const std::unique_ptr<VScriptBuilderNode>& child : m_Children)
        if (!child->WriteRecord(file))
            return false;
    return true;
}

bool VScriptBuilderNode::Write(FILE* file) const
{
    // The version comes first because VScript::Read expects a stream positioned at that word.
    return file && WriteU32(file, VSCRIPT_VERSION) && WriteRecord(file);
}

bool VScriptBuilderNode::Save(const char* path) const
{
    // A null path or a file that cannot be opened gives false without a message; only failed
    // writes are logged.
    FILE* file = path ? std::fopen(path, "wb") : nullptr;
    if (!file)
        return false;
    bool written = std::fwrite("VKVS", 1, 4, file) == 4 && Write(file);
    // A full disk shows itself when the buffered bytes are flushed.
    if (std::fclose(file) != 0)
        written = false;
    if (!written)
        LogMessage("WARNING: Failed to write vscript file <%s>", path);
    return written;
}

}  // namespace Vask
