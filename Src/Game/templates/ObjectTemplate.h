#pragma once
// Object templates: the named records of settings from which every placed
// game object (actor, weapon, equipment, container, vehicle, magazine) is
// made. Templates are grouped by family; each family has one manager that
// owns the family's records and answers lookups. The managers form one
// global list, filled at start-up from the template files of
// "Scripts\Templates" and emptied at shutdown.
//
// A template file is a value tree whose root names its family in the string
// attribute "templateClass"; the root's children named after the family are
// the templates (the child's value is the template's name, its attributes and
// sub-nodes the settings). One file load makes one block of records; records
// never move while they are loaded, so objects keep plain pointers to them.
//
// All name comparisons ignore ASCII letter case; the first match wins, in the
// order file, then load, then position in the file.
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

struct VScriptNode;

// The file key of the templates loaded at start-up.
constexpr uint32_t TEMPLATE_FILE_BASE = 0x42415345u;  // 'BASE'

// Family ids: a two-letter code in the low 16 bits. An object's class id
// carries its family in the low half and a class number in the high half.
constexpr int32_t FAMILY_ACTOR = 0x4143;            // 'AC'
constexpr int32_t FAMILY_WEAPON = 0x5750;           // 'WP'
constexpr int32_t FAMILY_EQUIPMENT = 0x4551;        // 'EQ'
constexpr int32_t FAMILY_CONTAINER = 0x4354;        // 'CT'
constexpr int32_t FAMILY_VEHICLE = 0x5648;          // 'VH'
constexpr int32_t FAMILY_WEAPON_MAGAZINE = 0x4D47;  // 'MG'

constexpr int32_t MakeClassId(int32_t family, int32_t classNumber)
{
    return static_cast<int32_t>(static_cast<uint32_t>(classNumber) << 16 | static_cast<uint32_t>(family & 0xFFFF));
}

// A combat actor: family 'AC', class 1.
constexpr int32_t ACTOR_CLASS_COMBAT = MakeClassId(FAMILY_ACTOR, 1);

// The base of every family's template record.
class ObjectTemplate {
public:
    ObjectTemplate() = default;
    virtual ~ObjectTemplate() = default;
    ObjectTemplate(const ObjectTemplate&) = delete;
    ObjectTemplate& operator=(const ObjectTemplate&) = delete;

    // Reads the record's settings from its node; what is missing keeps its
    // default. The managers do not look at the result.
    virtual bool Load(const VScriptNode& node) = 0;
    virtual const char* GetFamilyName() const = 0;
    // The class id the object factory makes objects of this template by.
    virtual const int32_t* GetClassId() const = 0;

    // Null leaves the name empty.
    void SetName(const char* text) { m_sName = text ? text : ""; }
    const char* GetName() const { return m_sName.c_str(); }

    String m_sName;
};

// The records of one file load.
class TemplateBlock {
public:
    virtual ~TemplateBlock() = default;
    virtual int32_t Count() const = 0;
    virtual ObjectTemplate& At(int32_t i) = 0;
};

// A block of one family's records, in one allocation. Destroying it destroys
// the records, last first.
template <class Record>
class TemplateBlockOf final : public TemplateBlock {
public:
    explicit TemplateBlockOf(int32_t count) : m_pRecords(new Record[static_cast<size_t>(count)]), m_iCount(count) {}
    int32_t Count() const override { return m_iCount; }
    ObjectTemplate& At(int32_t i) override { return m_pRecords[i]; }

private:
    std::unique_ptr<Record[]> m_pRecords;
    int32_t m_iCount;
};

// The blocks loaded under one file key.
struct TemplateFile {
    uint32_t key = 0;
    std::vector<std::unique_ptr<TemplateBlock>> blocks;
};

// The manager of one family: a static object, registered on the global list
// from its construction to its destruction.
class ObjectTemplateManager {
public:
    ObjectTemplateManager(const char* name, int32_t familyId);
    // Unloads everything and leaves the list.
    virtual ~ObjectTemplateManager();
    ObjectTemplateManager(const ObjectTemplateManager&) = delete;
    ObjectTemplateManager& operator=(const ObjectTemplateManager&) = delete;

    // Makes one record per child of the root named after the family, in file
    // order, each named by the child's value and loaded from it, as one more
    // block under the file key. False, changing nothing, when the root has
    // no such child.
    bool Load(uint32_t fileKey, const VScriptNode& root);
    bool IsName(const char* name) const;
    // All 32 bits compared: a class id with a class number never matches.
    bool HandlesClassId(int32_t id) const { return id == m_iFamilyId; }
    // The family id when familyName is this family's name, else -1.
    int32_t GetFamilyId(const char* familyName) const { return IsName(familyName) ? m_iFamilyId : -1; }
    // Drops every record loaded under the key; nothing when none was.
    void UnloadFile(uint32_t fileKey);
    void UnloadAll();
    // Null when familyId is not this family's or no record has the name.
    ObjectTemplate* FindTemplate(int32_t familyId, const char* name) const;
    // Leaves the global list (head, tail or middle); the class-id lookup
    // forgets this manager.
    void Unregister();

    const char* GetName() const { return m_szName; }
    int32_t GetFamilyId() const { return m_iFamilyId; }
    int32_t GetFileCount() const { return static_cast<int32_t>(m_aFiles.size()); }
    // Every loaded record in lookup order.
    template <class Visit>
    void ForEachTemplate(Visit&& visit) const
    {
        for (const TemplateFile& file : m_aFiles)
            for (const auto& block : file.blocks)
                for (int32_t i = 0; i < block->Count(); ++i)
                    visit(block->At(i));
    }

    // The global list.
    static void Register(ObjectTemplateManager* manager);
    static ObjectTemplateManager* GetFirst();
    ObjectTemplateManager* GetNext() const { return m_pNext; }
    static ObjectTemplateManager* FindByName(const char* name);
    // The first manager that knows the family name, with its id in
    // *outFamilyId; null and -1 when none does.
    static ObjectTemplateManager* FindByFamilyName(const char* name, int32_t* outFamilyId);
    // The first manager that handles the id; the last answer is cached.
    static ObjectTemplateManager* FindByClassId(int32_t id);
    static void UnloadFileInAll(uint32_t fileKey);
    static void UnloadAllManagers();

protected:
    // An array of n records of the family with their defaults.
    virtual std::unique_ptr<TemplateBlock> NewBlock(int32_t n) const = 0;

private:
    ObjectTemplateManager* m_pNext = nullptr;
    ObjectTemplateManager* m_pPrev = nullptr;
    const char* m_szName;
    int32_t m_iFamilyId;
    bool m_bRegistered = false;
    std::vector<TemplateFile> m_aFiles;
};

// The manager of a family whose records are of type Record.
template <class Record>
class ObjectTemplateManagerOf : public ObjectTemplateManager {
public:
    using ObjectTemplateManager::ObjectTemplateManager;

    Record* Find(const char* name) const { return static_cast<Record*>(FindTemplate(GetFamilyId(), name)); }

protected:
    std::unique_ptr<TemplateBlock> NewBlock(int32_t n) const override
    {
        return std::make_unique<TemplateBlockOf<Record>>(n);
    }
};

// Loads a template file into the manager its "templateClass" names. False
// when the file cannot be read, names no family or no known family, or holds
// no template of its family.
bool LoadTemplateFile(uint32_t fileKey, const char* path);

// Value readers shared by the template parsers of every family. name is an
// attribute name or a path of node names ending in one ("Tags/Torso"). The
// 32-bit word of a value is taken as it is, whatever its type; an attribute
// that is missing leaves the output as it was.
//
// Three values into x, y and z; an attribute of fewer values gives what it
// has and false.
bool ReadTemplateVec3(const VScriptNode& node, const char* name, Vec3* out);
bool ReadTemplateFloat(const VScriptNode& node, const char* name, float* out);
bool ReadTemplateInt(const VScriptNode& node, const char* name, int32_t* out);
// True when the word is not 0.
bool ReadTemplateBool(const VScriptNode& node, const char* name, bool* out);
// The first value's text (empty when it has none).
void ReadTemplateString(const VScriptNode& node, const char* name, String* out);
// The first value's text, null when the attribute is missing.
const char* GetTemplateText(const VScriptNode& node, const char* name);

}  // namespace Vask
