#pragma once
// Attribute sets: named tables of tunable values, each bound to a member
// variable of its owner, that load themselves from a value-tree node and save
// themselves into an editable node. Attribute classes group the sets of one
// kind and keep them in one value-tree file:
//
//   root  attributesClass = "<class name>"
//     <class name> "<set name>"   (one child per set, its parameters as
//       attributes, and as nested nodes where a parameter name holds "/")
//
// A set is made with two names: its class name (the kind of block, e.g.
// "camouflage") and its set name (the block's instance, e.g. "default").
#include "Core/String.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vask {

struct VScriptNode;
class VScriptBuilderNode;
class AttributeSet;

// One bound variable of an attribute set, owned by the set. key is a path
// below the set's block ("DeadBodyTime", "Method/Action/RankCoeff").
class AttributeParam {
public:
    AttributeParam(const char* key, AttributeSet* owner, void* value)
        : m_Key(key ? key : ""), m_pOwner(owner), m_pValue(value)
    {
    }
    virtual ~AttributeParam() = default;
    // 0 for the float, integer, bool and string parameters.
    virtual int32_t GetKind() const { return 0; }
    // Reads the attribute at the key; false (variable unchanged) without one.
    virtual bool Load(const VScriptNode& node) = 0;
    // Appends a new attribute at the key holding the variable's value.
    virtual bool Save(VScriptBuilderNode& node) = 0;
    // One line: the owning set's class name, the key and the value.
    virtual bool Print(FILE* file) = 0;
    virtual bool Backup() = 0;   // saved copy := variable
    virtual bool Restore() = 0;  // variable := saved copy

    const std::string& GetKey() const { return m_Key; }
    AttributeSet* GetOwner() const { return m_pOwner; }
    void* GetValuePointer() const { return m_pValue; }

protected:
    std::string m_Key;
    AttributeSet* m_pOwner;
    void* m_pValue;
};

// The four parameter kinds, one per bound variable type.
template <typename T>
class TypedAttributeParam : public AttributeParam {
public:
    TypedAttributeParam(const char* key, AttributeSet* owner, T* value) : AttributeParam(key, owner, value) {}
    bool Load(const VScriptNode& node) override;
    bool Save(VScriptBuilderNode& node) override;
    bool Print(FILE* file) override;
    bool Backup() override
    {
        m_Saved = Variable();
        return true;
    }
    bool Restore() override
    {
        Variable() = m_Saved;
        return true;
    }

private:
    T& Variable() const { return *static_cast<T*>(m_pValue); }
    T m_Saved{};
};

using FloatParam = TypedAttributeParam<float>;
using IntParam = TypedAttributeParam<int32_t>;
using BoolParam = TypedAttributeParam<bool>;
using StringParam = TypedAttributeParam<String>;

class AttributeSet {
public:
    using ParamMap = std::map<std::string, std::unique_ptr<AttributeParam>>;  // ordered byte by byte

    AttributeSet(const String& className, const String& setName);

    // Runs OnLoaded (for a set that keeps its defaults); true.
    virtual bool Apply();
    // Every parameter's Load in key order, then OnLoaded's result.
    virtual bool Load(const VScriptNode& node);
    // Backup, OnBeforeSave, every parameter's Save, Restore: the variables end
    // as they were; false when any parameter's Save failed.
    virtual bool Save(VScriptBuilderNode& node);
    // The same steps with every parameter's Print.
    virtual bool Print(FILE* file);
    virtual ~AttributeSet();
    virtual bool OnLoaded() { return true; }
    virtual bool OnBeforeSave() { return true; }

    // Bind a variable to a key: the default is copied into the variable (when
    // they are different objects); a key already bound keeps its first
    // parameter.
    void AddFloat(const char* key, float& variable, const float& defaultValue);
    void AddInt(const char* key, int32_t& variable, const int32_t& defaultValue);
    void AddBool(const char* key, bool& variable, const bool& defaultValue);
    void AddString(const char* key, String& variable, const String& defaultValue);
    // Takes ownership of a parameter of any kind; false (and the parameter
    // deleted) when its key is already bound.
    bool AddParameter(std::unique_ptr<AttributeParam> param);

    // The variable of the parameter of that name when its kind is 1.
    void* GetVariable(const char* name) const;

    const String& GetClassName() const { return m_ClassName; }
    const String& GetSetName() const { return m_SetName; }
    const ParamMap& GetParameters() const { return m_Params; }

private:
    template <typename T>
    void Bind(const char* key, T& variable, const T& defaultValue);

    String m_ClassName;
    String m_SetName;
    ParamMap m_Params;
};

// The sets of one kind. Registers itself by name (and by key unless the key is
// -1) while it lives; a name or key registered earlier keeps its class.
class AttributeClass {
public:
    using SetMap = std::map<std::string, AttributeSet*>;

    AttributeClass(const char* className, int32_t key = -1);

    // A set made elsewhere (not owned); false when its set name is taken.
    virtual bool Add(AttributeSet* set);
    // Makes and loads one set per child of the file's root named like the
    // class; false only when the file cannot be loaded.
    virtual bool LoadFile(const char* path);
    // Writes every set to a value-tree file.
    virtual bool Save(const char* path);
    virtual AttributeSet* Find(const char* setName);
    virtual ~AttributeClass();
    virtual std::unique_ptr<AttributeSet> CreateSet(const char* className, const char* setName) = 0;
    virtual int32_t GetKey() const { return m_iKey; }

    std::string GetName() const { return m_ClassName; }
    const SetMap& GetSets() const { return m_Sets; }

private:
    std::vector<std::unique_ptr<AttributeSet>> m_LoadedSets;  // made by LoadFile; those given to Add are not owned
    SetMap m_Sets;
    std::string m_ClassName;
    int32_t m_iKey;
};

AttributeClass* FindAttributeClass(const char* name);
AttributeClass* FindAttributeClassByKey(int32_t key);
// The class named by the root attribute "attributesClass" of a value-tree file.
AttributeClass* FindAttributeClassOfFile(const char* path);
// Saves every class to "Template Save/<class name>.vaskvs", in name order.
void SaveAllAttributeClasses();

}  // namespace Vask
