/*
 * Binds named parameters to variables, moves their values between those variables and value-tree
 * files, and keeps a registry of the attribute classes that group the sets. A class's LoadFile
 * makes one set per matching child node, and each set passes the node to its parameters, which
 * write into the bound variables. Saving runs the other way, through a builder tree written out at
 * the end. The two global registries are shared by the constructors, destructors and lookup
 * functions, and a null registry pointer means that nothing is registered.
 */
#include "Core/AttributeSet.h"

#include "Core/ValueTraits.h"
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"

#include <algorithm>
#include <type_traits>

namespace Vask {

// ---------------------------------------------------------------------------
// Parameters

namespace {

// The value as the print format expects it.
template <typename T>
auto Printable(const T& value)
{
    // The result goes through fprintf's variable arguments, which cannot portably carry a class
    // object, so a String is passed as its character pointer. The pointer stays valid because
    // value refers to the bound variable and not to a copy.
    if constexpr (std::is_same_v<T, String>)
        return value.c_str();
    else if constexpr (std::is_same_v<T, bool>)
        return value ? 1 : 0;
    else if constexpr (std::is_same_v<T, float>)
        return double(value);
    else
        return value;
}

}  // namespace

template <typename T>
bool TypedAttributeParam<T>::Load(const VScriptNode& node)
{
    const VScriptAttribute* attribute = node.GetAttributeByPath(m_Key.c_str());
    return attribute && ValueTraits<T>::Get(*attribute, Variable());
}

template <typename T>
bool TypedAttributeParam<T>::Save(VScriptBuilderNode& node)
{
    VScriptBuilderAttribute* attribute = node.CreateAttributeByPath(m_Key.c_str());
    // When no attribute can be made by path, the whole key serves as a plain attribute name.
    if (!attribute)
        attribute = node.AddAttribute(m_Key.c_str());
    return ValueTraits<T>::Put(*attribute, Variable());
}

template <typename T>
bool TypedAttributeParam<T>::Print(FILE* file)
{
    std::fprintf(file, ValueTraits<T>::PRINT_FORMAT, m_pOwner->GetClassName().c_str(), m_Key.c_str(),
                 Printable(Variable()));
    return true;
}

// The template's members are defined in this source file, so other files can link only against the
// types instantiated here. A new parameter type needs a line here as well as its ValueTraits.
template class TypedAttributeParam<float>;
template class TypedAttributeParam<int32_t>;
template class TypedAttributeParam<bool>;
template class TypedAttributeParam<String>;

// ---------------------------------------------------------------------------
// Sets

AttributeSet::AttributeSet(const String& className, const String& setName)
    : m_ClassName(className), m_SetName(setName)
{
}

AttributeSet::~AttributeSet() = default;

bool AttributeSet::Apply()
{
    OnLoaded();
    return true;
}

bool AttributeSet::Load(const VScriptNode& node)
{
    // A parameter's failure is ignored: a key absent from the node leaves its variable at the
    // default given when it was bound, and does not make the load fail.
    for (auto& [key, param] : m_Params)
        param->Load(node);
    return OnLoaded();
}

bool AttributeSet::Save(VScriptBuilderNode& node)
{
    // All backups are taken before OnBeforeSave, because an override may rewrite the variables
    // into the form to be stored. The loop after saving undoes such changes, even when a parameter
    // failed.
    for (auto& [key, param] : m_Params)
        param->Backup();
    OnBeforeSave();
    bool ok = true;
    for (auto& [key, param] : m_Params)
        if (!param->Save(node))
            ok = false;
    for (auto& [key, param] : m_Params)
        param->Restore();
    return ok;
}

bool AttributeSet::Print(FILE* file)
{
    for (auto& [key, param] : m_Params)
        param->Backup();
    OnBeforeSave();
    bool ok = true;
    for (auto& [key, param] : m_Params)
        if (!param->Print(file))
            ok = false;
    for (auto& [key, param] : m_Params)
        param->Restore();
    return ok;
}

bool AttributeSet::AddParameter(std::unique_ptr<AttributeParam> param)
{
    std::string key(param->GetKey());
    // With a taken key try_emplace leaves param unmoved, so the rejected parameter is deleted when
    // this function returns.
    return m_Params.try_emplace(std::move(key), std::move(param)).second;
}

template <typename T>
void AttributeSet::Bind(const char* key, T& variable, const T& defaultValue)
{
    // A caller may pass the variable as its own default to keep its present value. The parameter
    // stores only the variable's address, so the variable must outlive every use of the set.
    if (&variable != &defaultValue)
        variable = defaultValue;
    AddParameter(std::make_unique<TypedAttributeParam<T>>(key, this, &variable));
}

void AttributeSet::AddFloat(const char* key, float& variable, const float& defaultValue)
{
    Bind(key, variable, defaultValue);
}

void AttributeSet::AddInt(const char* key, int32_t& variable, const int32_t& defaultValue)
{
    Bind(key, variable, defaultValue);
}

void AttributeSet::AddBool(const char* key, bool& variable, const bool& defaultValue)
{
    Bind(key, variable, defaultValue);
}

void AttributeSet::AddString(const char* key, String& variable, const String& defaultValue)
{
    Bind(key, variable, defaultValue);
}

void* AttributeSet::GetVariable(const char* name) const
{
    auto it = m_Params.find(name ? name : "");
    // The typed parameters here report kind 0, so they yield null just as an unknown name does.
    if (it == m_Params.end() || it->second->GetKind() != 1)
        return nullptr;
    return it->second->GetValuePointer();
}

// ---------------------------------------------------------------------------
// Classes and their registries

namespace {

using NameRegistry = std::map<std::string, AttributeClass*>;
using KeyRegistry = std::map<int32_t, AttributeClass*>;

// Each registry exists while it holds an entry: classes register from
// constructors that may run before this file's globals exist, so they are
// made and freed by hand.
NameRegistry* g_pClassesByName = nullptr;
KeyRegistry* g_pClassesByKey = nullptr;

}  // namespace

AttributeClass::AttributeClass(const char* className, int32_t key) : m_ClassName(className ? className : ""), m_iKey(key)
{
    if (!g_pClassesByName)
        g_pClassesByName = new NameRegistry;
    // emplace does not replace an entry, so the first class under a name keeps it; a later one
    // still works but is not found by that name.
    g_pClassesByName->emplace(m_ClassName, this);
    if (key != -1) {
        if (!g_pClassesByKey)
            g_pClassesByKey = new KeyRegistry;
        g_pClassesByKey->emplace(key, this);
    }
}

AttributeClass::~AttributeClass()
{
    // The map holds bare pointers into the loaded sets, so it is emptied before they are
    // destroyed.
    m_Sets.clear();
    m_LoadedSets.clear();
    // Only this class's own entries: a class registered earlier under the
    // same name or key stays registered.
    if (g_pClassesByName) {
        auto it = g_pClassesByName->find(m_ClassName);
        if (it != g_pClassesByName->end() && it->second == this)
            g_pClassesByName->erase(it);
        // The last class to leave frees the map and nulls the pointer, so a class constructed
        // afterwards starts a new one.
        if (g_pClassesByName->empty()) {
            delete g_pClassesByName;
            g_pClassesByName = nullptr;
        }
    }
    if (g_pClassesByKey && m_iKey != -1) {
        auto it = g_pClassesByKey->find(m_iKey);
        if (it != g_pClassesByKey->end() && it->second == this)
            g_pClassesByKey->erase(it);
        if (g_pClassesByKey->empty()) {
            delete g_pClassesByKey;
            g_pClassesByKey = nullptr;
        }
    }
}

bool AttributeClass::Add(AttributeSet* set)
{
    return set && m_Sets.emplace(set->GetSetName().c_str(), set).second;
}

AttributeSet* AttributeClass::Find(const char* setName)
{
    auto it = m_Sets.find(setName ? setName : "");
    return it == m_Sets.end() ? nullptr : it->second;
}

bool AttributeClass::LoadFile(const char* path)
{
    VScript doc;
    if (!doc.Load(path))
        return false;
    VScriptIterator it;
    for (const VScriptNode* child = doc.FindFirstChild(m_ClassName.c_str(), it); child;
         child = doc.FindNextChild(it)) {
        std::unique_ptr<AttributeSet> set = CreateSet(m_ClassName.c_str(), child->value.c_str());
        if (!set)
            continue;
        // The result is not checked, so a set whose OnLoaded returns false is still kept.
        set->Load(*child);
        // A set name met twice keeps its first set; the later one is dropped.
        if (m_Sets.emplace(set->GetSetName().c_str(), set.get()).second)
            m_LoadedSets.push_back(std::move(set));
    }
    return true;
}

bool AttributeClass::Save(const char* path)
{
    VScriptBuilderNode root;
    for (auto& [name, set] : m_Sets) {
        VScriptBuilderNode* child = root.AddChild(m_ClassName.c_str(), name.c_str());
        // The first failing set ends the save before root.Save is reached, so no partial tree is
        // written: if the second of three sets fails, the third is not tried.
        if (!set->Save(*child))
            return false;
    }
    // This root attribute is what FindAttributeClassOfFile reads to pick the class for a file.
    root.AddAttribute("attributesClass")->AddString(m_ClassName.c_str());
    return root.Save(path);
}

AttributeClass* FindAttributeClass(const char* name)
{
    if (!g_pClassesByName || !name)
        return nullptr;
    auto it = g_pClassesByName->find(name);
    return it == g_pClassesByName->end() ? nullptr : it->second;
}

AttributeClass* FindAttributeClassByKey(int32_t key)
{
    if (!g_pClassesByKey)
        return nullptr;
    auto it = g_pClassesByKey->find(key);
    return it == g_pClassesByKey->end() ? nullptr : it->second;
}

AttributeClass* FindAttributeClassOfFile(const char* path)
{
    VScript doc;
    if (!doc.Load(path))
        return nullptr;
    const VScriptAttribute* attribute = doc.GetAttribute("attributesClass");
    if (!attribute || attribute->valueCount < 1)
        return nullptr;
    // The class must already be registered; a file naming an unregistered class gives null.
    return FindAttributeClass(attribute->values[0].text.c_str());
}

void SaveAllAttributeClasses()
{
    if (!g_pClassesByName)
        return;
    // A class's Save may not register or unregister classes; walk a copy
    // anyway so that the loop never runs over a changed map.
    std::vector<AttributeClass*> classes;
    for (auto& [name, cls] : *g_pClassesByName)
        classes.push_back(cls);
    for (AttributeClass* cls : classes) {
        std::string path = "Template Save/" + cls->GetName() + ".vaskvs";
        // The result is ignored, so one class failing to save does not keep the rest from being
        // saved. A class named "camouflage" goes to "Template Save/camouflage.vaskvs".
        cls->Save(path.c_str());
    }
}

}  // namespace Vask
