#pragma once
// The editable value tree from which ".vaskvs" files are written.
//
// A node owns its attributes (records in a growable array) and its child
// nodes (separate heap objects; deleting a node deletes its subtree). A
// pointer returned by AddAttribute stays valid until the next attribute is
// added to or removed from the same node.
#include "Core/Containers.h"
#include "Core/String.h"
#include "Core/VScript.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace Vask {

class VScriptBuilderAttribute {
public:
    VScriptBuilderAttribute() : m_Values(32) {}
    explicit VScriptBuilderAttribute(const char* name) : m_Name(name), m_Values(32) {}

    const String& GetName() const { return m_Name; }
    void SetName(const char* name) { m_Name = name; }

    void AddString(const char* text) { AddTextValue(VSCRIPT_STRING, text); }
    void AddText(const char* text) { AddTextValue(VSCRIPT_TEXT, text); }
    void AddFloat(float x);
    void AddInt(int32_t n) { AddWordValue(VSCRIPT_INT, static_cast<uint32_t>(n)); }
    void AddBool(bool b) { AddWordValue(VSCRIPT_BOOL, b ? 1u : 0u); }
    // A value as it is (type, text and word), as copied from a loaded tree.
    void AddValue(const VScriptValue& value) { m_Values.Add(value); }

    // Replace the text or the word of value i; its type stays.
    void SetString(int i, const char* text);
    void SetInt(int i, int32_t n);
    void SetFloat(int i, float x);
    void SetBool(int i, bool b);

    int GetValueCount() const { return m_Values.Count(); }
    VScriptValue GetValue(int i) const;
    void RemoveValue(int i);
    void ClearValues() { m_Values.Clear(); }

    // Writes the attribute record; false when a write fails.
    bool Write(FILE* file) const;

private:
    void AddTextValue(int32_t type, const char* text);
    void AddWordValue(int32_t type, uint32_t word);

    String m_Name;
    GrowArray<VScriptValue> m_Values;
};

class VScriptBuilderNode {
public:
    // A root node named "root" with an empty value.
    VScriptBuilderNode();
    ~VScriptBuilderNode();
    VScriptBuilderNode(const VScriptBuilderNode&) = delete;
    VScriptBuilderNode& operator=(const VScriptBuilderNode&) = delete;

    const String& GetName() const { return m_Name; }
    const String& GetValue() const { return m_Value; }
    void SetName(const char* text) { m_Name = text; }
    void SetValue(const char* text) { m_Value = text; }

    VScriptBuilderNode* AddChild(const char* name, const char* value = nullptr);
    VScriptBuilderAttribute* AddAttribute(const char* name);
    // Finds or makes every node named by the parts of path but the last, then
    // appends a new attribute named by the last part (an existing attribute
    // of that name is never reused).
    VScriptBuilderAttribute* CreateAttributeByPath(const char* path);

    int GetChildCount() const { return static_cast<int>(m_Children.size()); }
    int GetAttributeCount() const { return m_Attributes.Count(); }
    VScriptBuilderNode* GetChild(int i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < GetChildCount());
        return m_Children[static_cast<size_t>(i)].get();
    }
    VScriptBuilderAttribute* GetAttribute(int i) { return &m_Attributes[i]; }
    const VScriptBuilderAttribute* GetAttribute(int i) const { return &m_Attributes[i]; }
    // The first child or attribute of that name, any letter case.
    VScriptBuilderNode* FindChild(const char* name) const;
    VScriptBuilderAttribute* FindAttribute(const char* name);

    void RemoveChild(int i);
    void RemoveAttribute(int i);
    bool HasContent() const { return m_Attributes.Count() > 0 || !m_Children.empty(); }
    // Removes all attributes and children; name and value stay.
    void Clear();
    // Clear, then the name becomes "root".
    void Reset();
    // Replaces this node's content with a copy of a loaded node and its subtree.
    void CopyFrom(const VScriptNode& node);

    // Writes "VKVS", the version and the tree below this node to a plain
    // file. False when the file cannot be created or a write fails.
    bool Save(const char* path) const;
    // Writes the version and the tree into an open file (no magic).
    bool Write(FILE* file) const;

private:
    bool WriteRecord(FILE* file) const;

    String m_Name;
    String m_Value;
    GrowArray<VScriptBuilderAttribute> m_Attributes;
    std::vector<std::unique_ptr<VScriptBuilderNode>> m_Children;
};

}  // namespace Vask
