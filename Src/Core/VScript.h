#pragma once
// Value trees: the loaded, read-only document of a ".vaskvs" file.
//
// A value tree is a tree of named nodes; each node has a name, a value text,
// named attributes and child nodes, and each attribute holds a list of typed
// values. A document keeps every node, attribute and value of its tree in
// three pools allocated once per load; the nodes reach their children and
// attributes through a pointer and a count.
//
// Names are compared without regard to ASCII letter case. Paths are names
// separated by "/": every part but the last names a child node, the last
// names the node, attribute or set of children looked for.
#include "Core/String.h"

#include <cstdint>
#include <memory>

namespace Vask {

class IFileStream;

// Type codes of values (the letter is the one used by signatures).
enum VScriptValueType : int32_t {
    VSCRIPT_STRING = 0,  // s
    VSCRIPT_FLOAT = 1,   // f
    VSCRIPT_TEXT = 2,    // t, a second string kind
    VSCRIPT_INT = 3,     // i
    VSCRIPT_BOOL = 4,    // b
};

// The four bytes "VKVS" read as a little-endian word.
constexpr uint32_t VSCRIPT_MAGIC = 0x53564B56u;
constexpr uint32_t VSCRIPT_VERSION = 0x100;         // the version written
constexpr uint32_t VSCRIPT_VERSION_COUNTED = 0x101;  // carries the totals up front
// The longest string the reader keeps; longer ones are cut.
constexpr int VSCRIPT_MAX_STRING = 1023;

struct VScriptValue {
    int32_t type = VSCRIPT_STRING;
    String text;        // types 0 and 2; empty otherwise
    uint32_t word = 0;  // types 1, 3 and 4: the float's bits, the integer or the boolean

    float GetFloat() const;
    int32_t GetInt() const { return static_cast<int32_t>(word); }
    bool GetBool() const { return word != 0; }
    bool IsText() const { return type == VSCRIPT_STRING || type == VSCRIPT_TEXT; }
    bool HasWord() const { return type == VSCRIPT_FLOAT || type == VSCRIPT_INT || type == VSCRIPT_BOOL; }
};

struct VScriptAttribute {
    String name;
    int32_t valueCount = 0;
    VScriptValue* values = nullptr;  // null when valueCount is 0

    const VScriptValue* GetValue(int i) const { return (i >= 0 && i < valueCount) ? &values[i] : nullptr; }
    // One letter per value ("s", "f", "t", "i", "b"; other types add none),
    // compared exactly with the signature: "fff" is three floats.
    bool MatchesSignature(const char* signature) const;
};

struct VScriptNode;

// Walks the equally named children or attributes of one node.
struct VScriptIterator {
    const VScriptNode* node = nullptr;
    const void* current = nullptr;  // the current child or attribute
    int32_t index = -1;
};

struct VScriptNode {
    String name;
    String value;
    int32_t attributeCount = 0;
    int32_t childCount = 0;
    VScriptNode* children = nullptr;        // first child in the document's node pool
    VScriptAttribute* attributes = nullptr;  // first attribute in the attribute pool

    const VScriptNode* ChildAt(int i) const { return (i >= 0 && i < childCount) ? &children[i] : nullptr; }
    const VScriptAttribute* AttributeAt(int i) const
    {
        return (i >= 0 && i < attributeCount) ? &attributes[i] : nullptr;
    }

    // Lookups; all give null, 0 or false when a part of the path is missing.
    const VScriptNode* FindChild(const char* name) const;
    const VScriptAttribute* GetAttribute(const char* name) const;
    // The first attribute of that name holding exactly one value of that type.
    const VScriptAttribute* FindTypedAttribute(const char* name, int32_t type) const;
    const VScriptNode* FindNodeByPath(const char* path) const;
    const VScriptAttribute* FindAttribute(const char* path) const;
    const VScriptAttribute* GetAttributeByPath(const char* path) const;
    int CountChildren(const char* path) const;
    int CountAttributes(const char* path) const;
    const VScriptNode* FindFirstChild(const char* path, VScriptIterator& it) const;
    const VScriptNode* FindNextChild(VScriptIterator& it) const;
    const VScriptAttribute* FindFirstAttribute(const char* path, VScriptIterator& it) const;
    const VScriptAttribute* FindNextAttribute(VScriptIterator& it) const;

    // Typed getters: a plain attribute name holding exactly one value of the
    // type; on success the output is written and true returned, otherwise
    // the output is left as it was.
    bool GetString(const char* name, String& out) const;
    const char* GetText(const char* name) const;
    bool GetBool(const char* name, bool& out) const;
    bool GetFloat(const char* name, float& out) const;
    bool GetInt(const char* name, int32_t& out) const;
    bool GetUInt(const char* name, uint32_t& out) const;
    // The 32-bit words of the first n values, bit for bit as floats; false
    // (out untouched) when there is no such attribute or it holds fewer values.
    bool GetFloatArray(const char* name, float* out, int n) const;
};

// The document: the root node followed by the three pools.
class VScript : public VScriptNode {
public:
    VScript() = default;
    ~VScript();
    VScript(const VScript&) = delete;
    VScript& operator=(const VScript&) = delete;

    // Opens the file through the virtual file system, checks the magic and
    // reads the tree. A missing file gives false without a message.
    bool Load(const char* path);
    // Reads a tree from a stream positioned at the version word. name is
    // only used in messages (the stream's file name).
    bool Read(IFileStream* stream, const char* name = nullptr);
    void Free();
    // The root for a null path, else the node at the path.
    const VScriptNode* GetNode(const char* path = nullptr) const;

    int GetNodePoolSize() const { return m_nNodePool; }
    int GetAttributePoolSize() const { return m_nAttributePool; }
    int GetValuePoolSize() const { return m_nValuePool; }

private:
    friend class VScriptReader;
    void FreePools();

    std::unique_ptr<VScriptNode[]> m_pNodePool;
    std::unique_ptr<VScriptAttribute[]> m_pAttributePool;
    std::unique_ptr<VScriptValue[]> m_pValuePool;
    int32_t m_nNodePool = 0;
    int32_t m_nAttributePool = 0;
    int32_t m_nValuePool = 0;
};

}  // namespace Vask
