/*
 * Turns the "Logic" blocks of a script node into actor property templates, and applies named mode
 * switches to flag words. Loading runs in two passes: the first gives each distinct group name a
 * bit, the second reads every block and turns its lists of names into masks made of those bits.
 * Templates are also used by position, so a short list is filled up with a built-in soldier and
 * civilian. Reset drops templates and groups alike and leaves just those two built-in ones.
 */
#include "AI/framework/ActorProperties.h"

#include "AI/framework/Angle.h"
#include "AI/framework/LogicNames.h"
#include "Base/Log.h"
#include "Core/VScript.h"

#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

constexpr uint32_t ALL_BITS = 0xFFFFFFFFu;
constexpr uint32_t HUD_COLOR_FRIEND = 0xFF80C880u;
constexpr uint32_t HUD_COLOR_NEUTRAL = 0xFF808080u;
// A SynchInfoMask name that is none of the eight.
constexpr uint32_t SYNCH_UNKNOWN = 0x100;

struct FlagKey {
    uint32_t bit;
    const char* key;
    bool byDefault;
};

constexpr FlagKey FLAG_KEYS[] = {
    {AP_DECAMOUFLAGE_PLAYER, "DecamouflagePlayer", true},
    {AP_BODY_AUTOMATIC_VISITED, "BodyAutomaticVisited", false},
    {AP_PLAYER_IS_ENEMY, "PlayerIsEnemy", true},
    {AP_PANIC_AT_IDLE, "PanicAtIdle", false},
    {AP_SOUND_COND_CIVILIAN, "SoundCondCivilian", false},
    {AP_NEAR_SHOOT_DANGER_PLACE, "NearShootDangerPlace", false},
    {AP_DANGER_FOR_PLAYER, "DangerForPlayer", true},
    {AP_ALERT_ON_SEE_BODY, "AlertOnSeeBody", false},
    {AP_DEAD_BODY_ALWAYS_DANGER, "DeadBodyAlwaysDanger", false},
    {AP_IGNORE_MOOD, "IgnoreMood", false},
    {AP_DECAMOUFLAGE_STUPID_ACTION, "DecamouflageStupiedAction", true},
    {AP_DECAMOUFLAGE_STOP_PLAYER, "DecamouflageStopPlayer", true},
    {AP_VOICE_GUARD, "VoiceGuard", false},
    {AP_HUD_CHECK_THREAT, "HudCheckThreat", false},
    {AP_SEE_BODY_ALERT_ALWAYS, "SeeBodyAlertAlways", false},
    {AP_CANT_SETUP_ALARM_ATTENTION, "CantSetupAlarmAttention", false},
    {AP_IGNORE_COMBAT_SOUNDS, "IgnoreCombatSounds", false},
    {AP_ATTENTIVE_MOOD_ON_CALL_ALERT, "AttentiveMoodOnCallAlert", false},
    {AP_NO_STRANGE_SOUND_ATTENTION, "NoStrangeSoundAttention", false},
};

// A name's position is its bit in synchInfoMask, so the order must stay: F_SYNCH_BODIES at index 3
// gives 0x8.
const char* const SYNCH_NAMES[] = {
    "F_SYNCH_ATTENTION", "F_SYNCH_PLAYER_INFO", "F_SYNCH_GRENADE_INFO",  "F_SYNCH_BODIES",
    "F_SYNCH_FORM",      "F_SYNCH_MEMORY",      "F_SYNCH_DANGER_POINTS", "F_SYNCH_SOURCE_STRANGE_BODIES",
};

struct SourceName {
    const char* name;
    int32_t code;
};

constexpr SourceName SOURCE_NAMES[] = {
    {"SOURCE_STRANGE_SOUND", SOURCE_STRANGE_SOUND},
    {"SOURCE_COMBAT_ACTION", SOURCE_COMBAT_ACTION},
    {"SOURCE_ENEMY_INFO", SOURCE_ENEMY_INFO},
    {"SOURCE_DEAD_BODY", SOURCE_DEAD_BODY},
    {"SOURCE_TACTICAL_NETWORK", SOURCE_TACTICAL_NETWORK},
    {"SOURCE_UNKNOWN", SOURCE_UNKNOWN},
    {"SOURCE_REDUCE", SOURCE_REDUCE},
    {"SOURCE_TASK", SOURCE_TASK},
    {"SOURCE_GRENADE_EXPLOSION", SOURCE_GRENADE_EXPLOSION},
    {"SOURCE_DIRTY", SOURCE_DIRTY},
    {"SOURCE_DIRTY_ONCE", SOURCE_DIRTY_ONCE},
    {"SOURCE_STRANGE_OBJECT", SOURCE_STRANGE_OBJECT},
};

// The text of a value; empty for values that are not strings.
const char* ValueText(const VScriptValue& value)
{
    return value.IsText() ? value.text.c_str() : "";
}

// A list key: absent gives byDefault; present starts at 0 and every value
// adds what bitOf makes of it.
template <typename BitOf>
uint32_t ReadList(const VScriptNode& block, const char* key, uint32_t byDefault, BitOf bitOf)
{
    // An absent key and an empty list differ: the first yields byDefault, which the callers here
    // set to all bits, the second yields 0 and so matches nothing.
    const VScriptAttribute* attribute = block.GetAttribute(key);
    if (!attribute)
        return byDefault;
    uint32_t bits = 0;
    for (int32_t i = 0; i < attribute->valueCount; ++i)
        bits |= bitOf(attribute->values[i]);
    return bits;
}

uint32_t ReadGroupList(const VScriptNode& block, const char* key, const ActorPropertiesList& list)
{
    // Empty or non-text values add no bits. A group name that was never registered adds all 32,
    // because GetGroupBits answers so for unknown names; one such name therefore opens the whole
    // mask.
    return ReadList(block, key, ALL_BITS, [&list](const VScriptValue& value) -> uint32_t {
        const char* text = ValueText(value);
        return *text ? list.GetGroupBits(text) : 0u;
    });
}

// enableSets tells which way the bit works. Where it is false the bit means "turned off", so
// enabling the switch clears it. brainFlag picks the word that holds the bit.
struct ModeSwitch {
    const char* name;
    const char* alternative;  // the same switch written with underscores
    uint32_t bit;
    bool enableSets;
    bool brainFlag;
};

constexpr ModeSwitch MODE_SWITCHES[] = {
    {"body alert", "body_alert", 0x8, false, false},
    {"stone reaction", "stone_reaction", 0x4000, false, false},
    {"can see custom object", "can_see_custom_object", 0x20, false, false},
    {"sleeping", nullptr, F_IS_SLEEPING, true, true},
    {"surrender", nullptr, 0x2000, false, false},
    {"part see change attention", "part_see_change_attention", 0x80, false, false},
    {"stone change attention", "stone_change_attention", 0x100, false, false},
    {"notify attention change", "notify_attention_change", 0x200, true, false},
    {"npc_fire", nullptr, 0x400, false, false},
    {"simple_fight", nullptr, 0x800, true, false},
    {"threat_as_know_player", nullptr, MODE_THREAT_AS_KNOW_PLAYER, true, false},
};

}  // namespace

// The comparison is exact, letter case included. The result -1 stands for a null or unlisted name,
// and callers must test for it before using the code.
int32_t ParseAttentionSource(const char* name)
{
    if (name)
        for (const SourceName& source : SOURCE_NAMES)
            if (std::strcmp(source.name, name) == 0)
                return source.code;
    return -1;
}

// The masks 1 and 2 in the built-in sets are the bits that RegisterGroups gives to the first and
// second distinct group names of a file; 3 covers both.
void AIActorProperties::SetSoldierDefaults()
{
    flags = AP_DEFAULT_FLAGS;
    conditionsMask = ALL_BITS;
    synchronizeMask = 1;
    synchInfoMask = ALL_BITS;
    tacticalGroupMask = 3;
    decamouflageMask = ALL_BITS;
    attentionSourceMask = ALL_BITS;
    conferenceMask = 1;
    seeBodyMask = ALL_BITS;
    deadBodyAttentionMask = 1;
    decamouflagePickBodyMask = 1;
    deadBodyCallAlertMask = 1;
    hudColor = HUD_COLOR_FRIEND;
    mask = 1;
    defaultScriptTaskFile.Clear();
    logicFSM.Clear();
    name = "DefaultSoldier";
}

void AIActorProperties::SetCivilianDefaults()
{
    // Whatever is not assigned below keeps its soldier value, for example tacticalGroupMask and
    // seeBodyMask. The flags are replaced, not added to.
    SetSoldierDefaults();
    flags = AP_BODY_AUTOMATIC_VISITED | AP_PANIC_AT_IDLE | AP_SOUND_COND_CIVILIAN | AP_NEAR_SHOOT_DANGER_PLACE |
            AP_IGNORE_MOOD;
    conditionsMask = 0x4E37;
    synchronizeMask = 2;
    decamouflageMask = 0;
    attentionSourceMask = 0xFA;
    conferenceMask = 2;
    deadBodyAttentionMask = 3;
    decamouflagePickBodyMask = 3;
    mask = 2;
    name = "DefaultCivilian";
}

bool AIActorProperties::Read(const VScriptNode& block, const ActorPropertiesList& list)
{
    logicFSM.Clear();
    block.GetString("LogicFSM", logicFSM);
    String maskName;
    // A block without "Mask" falls into the group with bit 1, the first one registered.
    mask = block.GetString("Mask", maskName) ? list.GetGroupBits(maskName.c_str()) : 1u;
    block.GetString("DefaultScriptTaskFile", defaultScriptTaskFile);
    hudColor = HUD_COLOR_FRIEND;
    if (const char* color = block.GetText("HudColor"); color && strcasecmp(color, "neutral") == 0)
        hudColor = HUD_COLOR_NEUTRAL;

    // These reads replace the soldier defaults even when the key is absent: synchronizeMask goes
    // from 1 to all bits, not back to 1.
    synchronizeMask = ReadGroupList(block, "SynchronizeMask", list);
    deadBodyAttentionMask = ReadGroupList(block, "DeadBodyAttentionMask", list);
    deadBodyCallAlertMask = ReadGroupList(block, "DeadBodyCallAlertMask", list);
    decamouflagePickBodyMask = ReadGroupList(block, "DecamouflagePickBodyMask", list);
    seeBodyMask = ReadGroupList(block, "SeeBodyMask", list);

    // Starting from 0 drops the flags of the soldier defaults, so the result rests on the block
    // and the defaults in FLAG_KEYS alone.
    flags = 0;
    for (const FlagKey& flag : FLAG_KEYS)
        ReadConfigFlag(&block, flags, flag.key, flag.bit, flag.byDefault);

    synchInfoMask = ReadList(block, "SynchInfoMask", ALL_BITS, [](const VScriptValue& value) -> uint32_t {
        const char* text = ValueText(value);
        for (uint32_t i = 0; i < 8; ++i)
            if (std::strcmp(SYNCH_NAMES[i], text) == 0)
                return 1u << i;
        // An unknown name sets a bit above the eight real ones. A list of nothing but unknown
        // names is then non-zero, yet selects none of the eight.
        return SYNCH_UNKNOWN;
    });
    tacticalGroupMask = ReadGroupList(block, "TacticalGroupMask", list);
    conditionsMask = ReadList(block, "ConditionsMask", ALL_BITS,
                              [](const VScriptValue& value) { return ActorConditionBit(ValueText(value)); });
    // A method number keeps its low five bits: a negative one names a method
    // as a positive one does, never a shift by a negative count.
    decamouflageMask = ReadList(block, "DecamouflageMask", ALL_BITS, [](const VScriptValue& value) -> uint32_t {
        int32_t n = 0;
        // A float is cut towards zero before it becomes a shift count: 3.7 names method 3 and
        // gives 0x8.
        if (value.type == VSCRIPT_FLOAT)
            n = static_cast<int32_t>(value.GetFloat());
        else if (value.HasWord())
            n = value.GetInt();
        else
            return 0;
        return 1u << (static_cast<uint32_t>(n) & 31u);
    });
    attentionSourceMask = ReadList(block, "AttentionSourceMask", ALL_BITS, [](const VScriptValue& value) -> uint32_t {
        const int32_t source = ParseAttentionSource(ValueText(value));
        // The low 16 bits of a source code are its bit number: 0x20000 has 0 there and gives mask
        // bit 0x1. Unknown names share the top bit.
        return source < 0 ? 0x80000000u : 1u << (source & 0xFFFF);
    });
    conferenceMask = ReadGroupList(block, "ConferenceMask", list);
    return true;
}

ActorPropertiesList::~ActorPropertiesList()
{
    Clear();
}

void ActorPropertiesList::Clear()
{
    m_aTemplates.clear();
    m_mGroups.clear();
}

void ActorPropertiesList::RegisterGroups(const VScriptNode& logic)
{
    for (int32_t i = 0; i < logic.childCount; ++i) {
        const VScriptNode& block = logic.children[i];
        String name;
        if (strcasecmp(block.name.c_str(), "Logic") != 0 || !block.GetString("Mask", name))
            continue;
        const std::string key(name.c_str());
        // Bits follow the order of first appearance, and a repeated name keeps its bit. The third
        // distinct name gets 1 << 2, or 0x4. After 32 names the count wraps, so the 33rd shares
        // 0x1 with the first.
        if (m_mGroups.find(key) == m_mGroups.end())
            m_mGroups.emplace(key, 1u << (m_mGroups.size() % 32));
    }
}

uint32_t ActorPropertiesList::GetGroupBits(const char* name) const
{
    auto found = m_mGroups.find(name ? name : "");
    return found == m_mGroups.end() ? ALL_BITS : found->second;
}

bool ActorPropertiesList::Load(const VScriptNode& logic)
{
    // All groups must be registered before any block is read, since a block's lists may name a
    // group whose own block comes later in the file.
    RegisterGroups(logic);
    for (int32_t i = 0; i < logic.childCount; ++i) {
        const VScriptNode& block = logic.children[i];
        if (strcasecmp(block.name.c_str(), "Logic") != 0)
            continue;
        auto properties = std::make_unique<AIActorProperties>();
        // Read leaves the name alone and does not clear defaultScriptTaskFile, so a new template
        // needs these starting values first.
        properties->SetSoldierDefaults();
        properties->name = block.value;
        if (!properties->Read(block, *this)) {
            LogMessage("Can't load actor properties: %s... Assign soldier properties...", block.value.c_str());
            properties->SetSoldierDefaults();
        }
        Append(std::move(properties));
    }
    // The level's AI hands out the first two templates by position: a file
    // with fewer gets the built-in ones in their place.
    if (Count() < REQUIRED_TEMPLATES) {
        LogMessage("WARNING: Only %d actor properties in the Logic block. Assign default properties...", Count());
        while (Count() < REQUIRED_TEMPLATES) {
            auto properties = std::make_unique<AIActorProperties>();
            // The kind depends on the place being filled: an empty list gets a soldier and then a
            // civilian, while a list with one loaded template gets only the civilian.
            if (Count() == 0)
                properties->SetSoldierDefaults();
            else
                properties->SetCivilianDefaults();
            Append(std::move(properties));
        }
    }
    return true;
}

void ActorPropertiesList::Reset()
{
    // The groups go too, so until the next registration every name looked up in GetGroupBits
    // yields all bits.
    Clear();
    auto soldier = std::make_unique<AIActorProperties>();
    soldier->SetSoldierDefaults();
    Append(std::move(soldier));
    auto civilian = std::make_unique<AIActorProperties>();
    civilian->SetCivilianDefaults();
    Append(std::move(civilian));
}

const AIActorProperties* ActorPropertiesList::Find(const char* name) const
{
    // When several templates share a name the first in file order is returned; the later ones can
    // be reached only by position.
    for (int32_t i = 0; i < Count(); ++i)
        if (Get(i)->name == name)
            return Get(i);
    return nullptr;
}

// Returns false for a null or unknown name and then leaves both words untouched. The first
// matching table entry decides, by either spelling and in any letter case.
bool ApplyModeSwitch(const char* name, bool enable, uint32_t& modeFlags, uint32_t& brainFlags)
{
    if (!name)
        return false;
    for (const ModeSwitch& entry : MODE_SWITCHES) {
        if (strcasecmp(entry.name, name) != 0 && !(entry.alternative && strcasecmp(entry.alternative, name) == 0))
            continue;
        uint32_t& word = entry.brainFlag ? brainFlags : modeFlags;
        // Comparing the two booleans covers both directions. Enabling "simple_fight" sets 0x800,
        // as its enableSets is true; enabling "npc_fire" clears 0x400, and disabling it sets that
        // bit.
        if (enable == entry.enableSets)
            word |= entry.bit;
        else
            word &= ~entry.bit;
        return true;
    }
    return false;
}

}  // namespace Vask
