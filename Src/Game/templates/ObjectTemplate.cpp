/*
 * Keeps the loaded template records by family and finds them by name, family name or class id.
 * LoadTemplateFile parses a file, picks the manager its root names and hands it the tree; that
 * manager's Load turns the matching children into one block, and each record fills itself through
 * its own virtual Load. The managers, the list links and the one-entry class-id cache work
 * together: registration order decides who answers first, and a manager must be registered before
 * a file of its family can load.
 */
#include "Game/templates/ObjectTemplate.h"

#include "Core/VScript.h"

#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// The global list of managers and the last answer of FindByClassId. Plain
// pointers, set before any static constructor runs.
ObjectTemplateManager* g_pFirstManager = nullptr;
ObjectTemplateManager* g_pLastManager = nullptr;
ObjectTemplateManager* g_pCachedManager = nullptr;
// Means something only while g_pCachedManager is set.
int32_t g_iCachedClassId = 0;

// Gives null both for a missing attribute and for one without a first value. The text readers
// below do their own lookup because they must tell the two apart.
const VScriptValue* FirstValue(const VScriptNode& node, const char* name)
{
    const VScriptAttribute* attribute = node.FindAttribute(name);
    return attribute ? attribute->GetValue(0) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The managers

ObjectTemplateManager::ObjectTemplateManager(const char* name, int32_t familyId)
    : m_szName(name), m_iFamilyId(familyId)
{
    // Only the name's pointer is kept, so the text must outlive the manager. A manager in a
    // function-local static, as the vehicle one is, joins the list at the first call of its
    // getter.
    Register(this);
}

ObjectTemplateManager::~ObjectTemplateManager()
{
    UnloadAll();
    Unregister();
}

void ObjectTemplateManager::Register(ObjectTemplateManager* manager)
{
    // Adding the last manager again would make it its own next, and every walk of the list would
    // run forever.
    if (!manager || manager->m_bRegistered)
        return;
    manager->m_pPrev = g_pLastManager;
    manager->m_pNext = nullptr;
    if (g_pLastManager)
        g_pLastManager->m_pNext = manager;
    else
        g_pFirstManager = manager;
    g_pLastManager = manager;
    manager->m_bRegistered = true;
}

void ObjectTemplateManager::Unregister()
{
    // The destructor comes here even after an explicit Unregister. Both links are null by then,
    // and the code below would empty the whole list.
    if (!m_bRegistered)
        return;
    if (m_pPrev)
        m_pPrev->m_pNext = m_pNext;
    else
        g_pFirstManager = m_pNext;
    if (m_pNext)
        m_pNext->m_pPrev = m_pPrev;
    else
        g_pLastManager = m_pPrev;
    m_pNext = m_pPrev = nullptr;
    m_bRegistered = false;
    // A manager that left the list is never answered again.
    if (g_pCachedManager == this) {
        g_pCachedManager = nullptr;
        g_iCachedClassId = 0;
    }
}

bool ObjectTemplateManager::IsName(const char* name) const
{
    return name && strcasecmp(m_szName, name) == 0;
}

bool ObjectTemplateManager::Load(uint32_t fileKey, const VScriptNode& root)
{
    // Counted first because a block's size is fixed when it is made; returning here also leaves no
    // empty file entry behind.
    const int32_t n = root.CountChildren(m_szName);
    if (n <= 0)
        return false;
    TemplateFile* file = nullptr;
    for (TemplateFile& entry : m_aFiles)
        if (entry.key == fileKey) {
            file = &entry;
            break;
        }
    // Growing m_aFiles moves the entries but not the records, which the blocks hold through
    // pointers.
    if (!file) {
        m_aFiles.emplace_back();
        file = &m_aFiles.back();
        file->key = fileKey;
    }
    std::unique_ptr<TemplateBlock> block = NewBlock(n);
    VScriptIterator it;
    int32_t k = 0;
    for (const VScriptNode* child = root.FindFirstChild(m_szName, it); child && k < n; child = root.FindNextChild(it)) {
        ObjectTemplate& record = block->At(k++);
        // Named before loading, so that a record's Load can use GetName in its warnings.
        record.SetName(child->value.c_str());
        record.Load(*child);
    }
    // Until this point FindTemplate cannot see the new records. Loading three templates twice
    // under one key gives two blocks and six records, and lookups answer from the first block.
    file->blocks.push_back(std::move(block));
    return true;
}

void ObjectTemplateManager::UnloadFile(uint32_t fileKey)
{
    for (auto it = m_aFiles.begin(); it != m_aFiles.end(); ++it)
        if (it->key == fileKey) {
            // Blocks go last first, as records within a block do.
            while (!it->blocks.empty())
                it->blocks.pop_back();
            // Erasing invalidates the iterator, hence the return; Load keeps one entry per key, so
            // no other can match.
            m_aFiles.erase(it);
            return;
        }
}

void ObjectTemplateManager::UnloadAll()
{
    while (!m_aFiles.empty())
        UnloadFile(m_aFiles.front().key);
}

ObjectTemplate* ObjectTemplateManager::FindTemplate(int32_t familyId, const char* name) const
{
    if (familyId != m_iFamilyId || !name)
        return nullptr;
    for (const TemplateFile& file : m_aFiles)
        for (const auto& block : file.blocks)
            for (int32_t i = 0; i < block->Count(); ++i) {
                ObjectTemplate& record = block->At(i);
                if (record.m_sName.EqualsNoCase(name))
                    return &record;
            }
    return nullptr;
}

ObjectTemplateManager* ObjectTemplateManager::GetFirst()
{
    return g_pFirstManager;
}

ObjectTemplateManager* ObjectTemplateManager::FindByName(const char* name)
{
    for (ObjectTemplateManager* manager = g_pFirstManager; manager; manager = manager->m_pNext)
        if (manager->IsName(name))
            return manager;
    return nullptr;
}

ObjectTemplateManager* ObjectTemplateManager::FindByFamilyName(const char* name, int32_t* outFamilyId)
{
    for (ObjectTemplateManager* manager = g_pFirstManager; manager; manager = manager->m_pNext) {
        const int32_t id = manager->GetFamilyId(name);
        // -1 is the answer for no match, a null name included, so no family may use it as its id.
        if (id != -1) {
            if (outFamilyId)
                *outFamilyId = id;
            return manager;
        }
    }
    if (outFamilyId)
        *outFamilyId = -1;
    return nullptr;
}

ObjectTemplateManager* ObjectTemplateManager::FindByClassId(int32_t id)
{
    // The pointer is tested too, as an id of 0 would otherwise match the empty cache.
    if (g_pCachedManager && id == g_iCachedClassId)
        return g_pCachedManager;
    for (ObjectTemplateManager* manager = g_pFirstManager; manager; manager = manager->m_pNext)
        if (manager->HandlesClassId(id)) {
            g_pCachedManager = manager;
            g_iCachedClassId = id;
            return manager;
        }
    // A miss is not cached and walks the list each time: pistol class id 0x00015750 is not equal
    // to 0x5750 and ends here.
    return nullptr;
}

void ObjectTemplateManager::UnloadFileInAll(uint32_t fileKey)
{
    for (ObjectTemplateManager* manager = g_pFirstManager; manager; manager = manager->m_pNext)
        manager->UnloadFile(fileKey);
}

void ObjectTemplateManager::UnloadAllManagers()
{
    // The managers stay registered and can load again.
    for (ObjectTemplateManager* manager = g_pFirstManager; manager; manager = manager->m_pNext)
        manager->UnloadAll();
}

bool LoadTemplateFile(uint32_t fileKey, const char* path)
{
    VScript script;
    if (!script.Load(path))
        return false;
    const VScriptNode* root = script.GetNode();
    const VScriptValue* family = root ? FirstValue(*root, "templateClass") : nullptr;
    if (!family)
        return false;
    ObjectTemplateManager* manager = ObjectTemplateManager::FindByName(family->text.c_str());
    return manager && manager->Load(fileKey, *root);
}

// ---------------------------------------------------------------------------
// Value readers

bool ReadTemplateVec3(const VScriptNode& node, const char* name, Vec3* out)
{
    const VScriptAttribute* attribute = node.FindAttribute(name);
    if (!attribute)
        return false;
    // Only the values the attribute has: a short list fills what it can.
    float* components[3] = {&out->x, &out->y, &out->z};
    // With two values x and y are set, z keeps its old content and the result is false; values
    // past the third are ignored.
    const int32_t count = attribute->valueCount < 3 ? attribute->valueCount : 3;
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(components[i], &attribute->values[i].word, sizeof(float));
    return count == 3;
}

bool ReadTemplateFloat(const VScriptNode& node, const char* name, float* out)
{
    const VScriptValue* value = FirstValue(node, name);
    if (!value)
        return false;
    // The bits are copied, not converted: a word holding integer 1 reads as about 1.4e-45.
    std::memcpy(out, &value->word, sizeof(float));
    return true;
}

bool ReadTemplateInt(const VScriptNode& node, const char* name, int32_t* out)
{
    const VScriptValue* value = FirstValue(node, name);
    if (!value)
        return false;
    *out = value->GetInt();
    return true;
}

bool ReadTemplateBool(const VScriptNode& node, const char* name, bool* out)
{
    // Tests bits, not the number: float 0.0 is false, but -0.0 has its sign bit set and reads as
    // true.
    const VScriptValue* value = FirstValue(node, name);
    if (!value)
        return false;
    *out = value->word != 0;
    return true;
}

void ReadTemplateString(const VScriptNode& node, const char* name, String* out)
{
    const VScriptAttribute* attribute = node.FindAttribute(name);
    if (!attribute)
        return;
    // An attribute without a value clears the output, whereas a missing one keeps the default.
    const VScriptValue* value = attribute->GetValue(0);
    *out = value ? value->text.c_str() : "";
}

const char* GetTemplateText(const VScriptNode& node, const char* name)
{
    const VScriptAttribute* attribute = node.FindAttribute(name);
    if (!attribute)
        return nullptr;
    const VScriptValue* value = attribute->GetValue(0);
    // The text still belongs to the node's value, so copy it if it must outlive the tree.
    return value ? value->text.c_str() : "";
}

}  // namespace Vask
