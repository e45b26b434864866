#pragma once
// Actor property templates: the behaviour switches and group masks of one
// kind of NPC (soldier, civilian, officer ...), read once per level from the
// "Logic" block of the AI configuration. Every NPC brain points at one
// template for its whole life; templates never change after loading.
//
// The "Mask" names of all templates form the vocabulary of groups: the
// first distinct name gets bit 0, the next bit 1, and so on (modulo 32), and
// every group mask is a set of such bits.
#include "Core/Containers.h"
#include "Core/String.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vask {

struct VScriptNode;

// Template flags; the quoted keys name them in the files.
constexpr uint32_t AP_DECAMOUFLAGE_PLAYER = 0x1;            // "DecamouflagePlayer" (on)
constexpr uint32_t AP_BODY_AUTOMATIC_VISITED = 0x2;         // "BodyAutomaticVisited"
constexpr uint32_t AP_PLAYER_IS_ENEMY = 0x4;                // "PlayerIsEnemy" (on)
constexpr uint32_t AP_PANIC_AT_IDLE = 0x8;                  // "PanicAtIdle"
constexpr uint32_t AP_SOUND_COND_CIVILIAN = 0x10;           // "SoundCondCivilian"
constexpr uint32_t AP_NEAR_SHOOT_DANGER_PLACE = 0x20;       // "NearShootDangerPlace"
constexpr uint32_t AP_DANGER_FOR_PLAYER = 0x40;             // "DangerForPlayer" (on)
constexpr uint32_t AP_ALERT_ON_SEE_BODY = 0x80;             // "AlertOnSeeBody": kept, changes nothing
constexpr uint32_t AP_DEAD_BODY_ALWAYS_DANGER = 0x100;      // "DeadBodyAlwaysDanger"
constexpr uint32_t AP_IGNORE_MOOD = 0x200;                  // "IgnoreMood"
constexpr uint32_t AP_DECAMOUFLAGE_STUPID_ACTION = 0x400;   // "DecamouflageStupiedAction" (on)
constexpr uint32_t AP_DECAMOUFLAGE_STOP_PLAYER = 0x800;     // "DecamouflageStopPlayer" (on)
constexpr uint32_t AP_VOICE_GUARD = 0x1000;                 // "VoiceGuard"
constexpr uint32_t AP_HUD_CHECK_THREAT = 0x2000;            // "HudCheckThreat"
constexpr uint32_t AP_SEE_BODY_ALERT_ALWAYS = 0x4000;       // "SeeBodyAlertAlways"
constexpr uint32_t AP_CANT_SETUP_ALARM_ATTENTION = 0x8000;  // "CantSetupAlarmAttention"
constexpr uint32_t AP_IGNORE_COMBAT_SOUNDS = 0x10000;       // "IgnoreCombatSounds"
constexpr uint32_t AP_ATTENTIVE_MOOD_ON_CALL_ALERT = 0x20000;  // "AttentiveMoodOnCallAlert": kept, changes nothing
constexpr uint32_t AP_NO_STRANGE_SOUND_ATTENTION = 0x40000;    // "NoStrangeSoundAttention"
// The flags of a block that names none of them.
constexpr uint32_t AP_DEFAULT_FLAGS = 0xC45;

// Kinds of information NPCs exchange (SynchInfoMask).
constexpr uint32_t F_SYNCH_ATTENTION = 0x1;
constexpr uint32_t F_SYNCH_PLAYER_INFO = 0x2;
constexpr uint32_t F_SYNCH_GRENADE_INFO = 0x4;
constexpr uint32_t F_SYNCH_BODIES = 0x8;
constexpr uint32_t F_SYNCH_FORM = 0x10;
constexpr uint32_t F_SYNCH_MEMORY = 0x20;
constexpr uint32_t F_SYNCH_DANGER_POINTS = 0x40;
constexpr uint32_t F_SYNCH_SOURCE_STRANGE_BODIES = 0x80;

// Attention sources: (priority << 16) | index; the index is the bit of
// AttentionSourceMask.
constexpr int32_t SOURCE_STRANGE_SOUND = 0x20000;
constexpr int32_t SOURCE_COMBAT_ACTION = 0x30001;
constexpr int32_t SOURCE_ENEMY_INFO = 0x30002;
constexpr int32_t SOURCE_DEAD_BODY = 0x20003;
constexpr int32_t SOURCE_TACTICAL_NETWORK = 0x10004;
constexpr int32_t SOURCE_UNKNOWN = 0x5;
constexpr int32_t SOURCE_REDUCE = 0x10006;
constexpr int32_t SOURCE_TASK = 0x7;
constexpr int32_t SOURCE_GRENADE_EXPLOSION = 0x30008;
constexpr int32_t SOURCE_DIRTY = 0x9;
constexpr int32_t SOURCE_DIRTY_ONCE = 0x3000A;
constexpr int32_t SOURCE_STRANGE_OBJECT = 0x2000B;

// The code of a SOURCE_ name (exactly, with case); -1 for none.
int32_t ParseAttentionSource(const char* name);

class ActorPropertiesList;

// One template (the actor template of the game's objects has a property
// record of its own, ActorProperties).
struct AIActorProperties {
    uint32_t flags = AP_DEFAULT_FLAGS;
    uint32_t conditionsMask = 0xFFFFFFFFu;
    uint32_t synchronizeMask = 1;
    uint32_t synchInfoMask = 0xFFFFFFFFu;
    uint32_t tacticalGroupMask = 3;
    uint32_t decamouflageMask = 0xFFFFFFFFu;
    uint32_t attentionSourceMask = 0xFFFFFFFFu;
    uint32_t conferenceMask = 1;
    uint32_t seeBodyMask = 0xFFFFFFFFu;
    uint32_t deadBodyAttentionMask = 1;
    uint32_t decamouflagePickBodyMask = 1;
    uint32_t deadBodyCallAlertMask = 1;
    uint32_t hudColor = 0xFF80C880u;
    uint32_t mask = 1;
    String defaultScriptTaskFile;
    String logicFSM;
    String name;

    bool Has(uint32_t flag) const { return (flags & flag) != 0; }

    void SetSoldierDefaults();
    void SetCivilianDefaults();
    // The keys of one "Logic" block; groups are named through the list.
    bool Read(const VScriptNode& block, const ActorPropertiesList& list);
};

class ActorPropertiesList {
public:
    // A level's AI hands the first template to soldiers and the second to
    // civilians.
    static constexpr int32_t REQUIRED_TEMPLATES = 2;

    ActorPropertiesList() = default;
    ~ActorPropertiesList();
    ActorPropertiesList(const ActorPropertiesList&) = delete;
    ActorPropertiesList& operator=(const ActorPropertiesList&) = delete;

    // The groups, then one template per child block "Logic" in file order.
    // A file with fewer than two blocks gets the built-in soldier and
    // civilian templates for the missing ones, with a warning.
    bool Load(const VScriptNode& logic);
    void RegisterGroups(const VScriptNode& logic);
    // The bit of a group name (with case); all bits for a name that is none.
    uint32_t GetGroupBits(const char* name) const;
    // Empty, then the built-in soldier and civilian templates.
    void Reset();
    void Clear();

    int32_t Count() const { return static_cast<int32_t>(m_aTemplates.size()); }
    // Null outside the list.
    const AIActorProperties* Get(int32_t index) const
    {
        return index >= 0 && index < Count() ? m_aTemplates[static_cast<size_t>(index)].get() : nullptr;
    }
    const AIActorProperties* Find(const char* name) const;
    const std::map<std::string, uint32_t>& GetGroups() const { return m_mGroups; }

private:
    void Append(std::unique_ptr<AIActorProperties> properties) { m_aTemplates.push_back(std::move(properties)); }

    std::vector<std::unique_ptr<AIActorProperties>> m_aTemplates;
    std::map<std::string, uint32_t> m_mGroups;
};

// The per-NPC switches of the "AI" table's "Enable" and "Disable" by name
// (without regard to case): changes modeFlags or, for "sleeping",
// brainFlags. False for a name that is none.
bool ApplyModeSwitch(const char* name, bool enable, uint32_t& modeFlags, uint32_t& brainFlags);

// Brain flag of the no-disturb state that "sleeping" switches.
constexpr uint32_t F_IS_SLEEPING = 0x8000000;
// The mode flag that lets the vision and sound threats count without
// knowing the player ("threat_as_know_player").
constexpr uint32_t MODE_THREAT_AS_KNOW_PLAYER = 0x8000;

}  // namespace Vask
