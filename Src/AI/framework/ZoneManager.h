#pragma once
// How the NPCs judge the player's uniform: the level's zones, the forms
// (uniforms and clothes), the reaction types and the table that names the
// reaction of an NPC of one form to a player in another form in a zone.
// The ZoneVisitor is the player's record of the zones the player is in.
#include "AI/framework/AIComponent.h"
#include "AI/framework/AITimer.h"
#include "Core/Containers.h"
#include "Core/String.h"

#include <cstdint>

namespace Vask {

class DebugOverlay;

class Archive;
class StreamReader;
class StreamWriter;

constexpr int32_t MAX_ZONES = 64;
constexpr int32_t MAX_FORMS = 32;
constexpr int32_t MAX_REACTION_TYPES = 64;

constexpr uint32_t ZONE_DISABLED = 1;
constexpr uint32_t ZONE_OLD_STOP_MOVE = 2;
constexpr uint32_t ZONE_LIGHT_ACTOR_COLOR = 4;
constexpr uint32_t ZONE_INDOOR_ONLY = 8;
constexpr uint32_t ZONE_DONT_RAISE_WEAPON = 16;

constexpr uint32_t FORM_DECAMOUFLAGE_AS_CIVILIAN = 1;
constexpr uint32_t FORM_ORDER_SUBORDINATE = 2;
constexpr uint32_t FORM_NOT_FOR_PLAYER = 4;
constexpr uint32_t FORM_SCORE_CIVILIAN = 8;

enum ReactionValue : int32_t {
    REACTION_DEFAULT = 0,
    REACTION_IGNORE = 1,
    REACTION_DECAMOUFLAGE = 2,
    REACTION_STOPMOVE = 3,
    REACTION_STOPMOVE_DYNAMIC = 4,
    REACTION_ALERT = 5,
};

struct ZoneInfo {
    String name;
    uint32_t flags = 0;
    int32_t stopMoveLimit = -1;
    int32_t priority = -1;
    float decamouflageTimeCoeff = 1.0f;
};

struct FormInfo {
    String name;
    uint32_t flags = 0;
    float decamouflageTimeCoeff = 1.0f;
    float visionLightFactor = 1.0f;
    float visionGrassFactor = 0.0f;
    int32_t toolTipId = -1;
};

struct ReactionType {
    int32_t reaction = REACTION_DEFAULT;
    String name;
};

struct ZoneVisit {
    int32_t id = 0;
    int32_t kind = 0;  // ZONE_VISIT_VIS_AREA or ZONE_VISIT_SCRIPT
};

constexpr int32_t ZONE_VISIT_VIS_AREA = 0;
constexpr int32_t ZONE_VISIT_SCRIPT = 1;

constexpr uint32_t VISITOR_SINGLE_ZONE = 1;
constexpr uint32_t VISITOR_NO_ZONE = 2;
constexpr uint32_t VISITOR_INDOOR = 4;

class ZoneManager;

class ZoneVisitor : public SavedRecord<ZoneVisitor> {
public:
    ZoneVisitor() = default;

    void SetZoneManager(ZoneManager* zones) { m_pZones = zones; }
    // -1 for an unknown zone, else a count.
    int32_t Enter(const char* zone, const ZoneVisit& visit, const ZoneManager* zones);
    int32_t Leave(const char* zone, const ZoneVisit& visit, const ZoneManager* zones);
    void SetIndoor();
    void ClearIndoor();
    // Recomputes the current zones; their number.
    int32_t Update();
    // Room for the visits of each of the level's zones (the block a first
    // visit would make) and for all of them current.
    void MakeRoom(int32_t zones);

    uint32_t GetFlags() const { return m_dwFlags; }
    int32_t GetPrimaryZone() const { return m_iPrimaryZone; }
    // The primary and current zones and every slot's visits.
    void DebugDump(DebugOverlay& overlay) const;
    const GrowArray<int32_t>& GetCurrentZones() const { return m_aCurrent; }
    int32_t GetVisitCount(int32_t slot) const { return IsSlot(slot) ? m_aSlots[slot].visits.Count() : 0; }
    const AITimer* GetSlotTimer(int32_t slot) const { return IsSlot(slot) ? &m_aSlots[slot].timer : nullptr; }

    // Through an archive of its own; the archive's context (the AI
    // manager) resolves the zone and vis-area references.
    bool Serialize(ArchiveStream& stream);

private:
    struct Slot {
        GrowArray<ZoneVisit> visits{32};
        AITimer timer;
    };
    static bool IsSlot(int32_t slot) { return slot >= 0 && slot < MAX_ZONES; }

    Slot m_aSlots[MAX_ZONES];
    int32_t m_iPrimaryZone = -1;
    uint32_t m_dwFlags = VISITOR_NO_ZONE;
    GrowArray<int32_t> m_aCurrent{32};
    ZoneManager* m_pZones = nullptr;
};

class ZoneManager final : public AIComponent {
public:
    explicit ZoneManager(AIManager* manager);

    int32_t GetSize() const override { return static_cast<int32_t>(sizeof(*this)); }
    // Reads the blocks "Zones", "Forms", "ReactionTypes" and "Reactions";
    // false at the first one missing.
    bool LoadConfig(const VScriptNode* root) override;
    bool LoadFile(const char* path);
    bool Serialize(ArchiveStream& stream) override;

    int32_t FindZone(const char* name) const;
    int32_t FindForm(const char* name) const;
    const ReactionType* FindReactionType(const char* name) const;
    const ZoneInfo* GetZone(int32_t index) const { return index >= 0 && index < m_iZoneCount ? &m_aZones[index] : nullptr; }
    const FormInfo* GetForm(int32_t index) const { return index >= 0 && index < m_iFormCount ? &m_aForms[index] : nullptr; }
    int32_t GetZoneCount() const { return m_iZoneCount; }
    int32_t GetFormCount() const { return m_iFormCount; }
    // The counts, the zones' switches and the forms' vision factors.
    void DebugDump(DebugOverlay& overlay) const;
    int32_t GetReactionTypeCount() const { return m_iReactionTypeCount; }

    void EnableZone(int32_t index, bool enable);
    void EnableZone(const char* name, bool enable) { EnableZone(FindZone(name), enable); }
    bool IsZoneEnabled(int32_t index) const;
    bool IsZoneEnabled(const char* name) const { return IsZoneEnabled(FindZone(name)); }

    int32_t GetPrimaryZone(const ZoneVisitor& visitor, int32_t actorForm, int32_t playerForm) const;
    int32_t GetReaction(const ZoneVisitor& visitor, int32_t actorForm, int32_t playerForm) const;
    // A form of -1 stands for an absent one.
    float GetDecamouflageTimeCoeff(const ZoneVisitor& visitor, int32_t actorForm = -1, int32_t playerForm = -1) const;
    bool IsReactionActive(int32_t zone, int32_t actorForm = -1, int32_t playerForm = -1) const;
    static String GetReactionName(int32_t value);
    // The reaction value of a cell; REACTION_DEFAULT outside the table.
    int32_t GetCell(int32_t zone, int32_t actorForm, int32_t playerForm) const;

private:
    bool ReadZones(const VScriptNode* block);
    bool ReadForms(const VScriptNode* block);
    bool ReadReactionTypes(const VScriptNode* block);
    bool ReadReactions(const VScriptNode* block);
    bool IsCellActive(int32_t zone, int32_t actorForm, int32_t playerForm) const;

    AIManager* m_pManager;
    ZoneInfo m_aZones[MAX_ZONES];
    int32_t m_iZoneCount = 0;
    FormInfo m_aForms[MAX_FORMS];
    int32_t m_iFormCount = 0;
    ReactionType m_aReactionTypes[MAX_REACTION_TYPES];
    int32_t m_iReactionTypeCount = 0;
    // Index of the cell's reaction type; -1 for the default reaction.
    int8_t m_aTable[MAX_ZONES][MAX_FORMS][MAX_FORMS];
};

// Archive references of zones and forms: a tag, a presence byte and the
// name; -1 is absent. Custom values of the archive, resolved by the zone
// manager of the archive's context.
bool WriteZoneRef(StreamWriter& writer, const void* zone, AIManager* context);
bool ReadZoneRef(StreamReader& reader, void* zone, AIManager* context);
bool WriteFormRef(StreamWriter& writer, const void* form, AIManager* context);
bool ReadFormRef(StreamReader& reader, void* form, AIManager* context);

}  // namespace Vask
