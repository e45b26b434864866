// The "Animation" block of an actor template: the state machine file, the
// attachment set, and the indices of the blenders, states, groups, events,
// notifications and animations that the actor code asks for by its own
// vocabulary. A name that is not found leaves 255 (or -1).
#include "Base/Log.h"
#include "Core/VScript.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/templates/AnimationAttachments.h"

#include <cstdio>
#include <strings.h>

namespace Vask {

namespace {

// Turns the names an actor's script node gives, or built-in names where it gives none, into
// indices of the loaded state machine, and stores them in the ActorTemplate. LoadAnimation loads
// the machine first, since the lookups search it, then fills the blenders, states, groups and
// single events itself. It hands the "Events" child to LoadAnimationEvents, which walks the key
// table and passes a "Weapon" child on to LoadWeaponGroups, and the "Vehicles" child to
// LoadVehicles. Each of them builds its own NameReader, which picks the name and narrows the index
// to a byte. Later steps borrow from earlier results, such as the crouch group from the stand
// group or chloroform ids from wire ids, so their order matters.
enum class Kind { Notification, Event };

// One row ties a slot of m_aAnimationIds to the script key that names it. The slot comes from the
// row's own key and not from its position, so rows may stand in another order than the enum.
struct EventKey {
    ActorAnimationKey key;
    const char* name;
    // Picks the list of the machine that is searched. The same text can serve both kinds:
    // "ThrowGrenade" is the script key of a notification row and of an event row, so one script
    // value is looked up once in each list.
    Kind kind;
    const char* fallback;  // null: the key itself
};

constexpr Kind N = Kind::Notification;
constexpr Kind E = Kind::Event;

// The "Events" block in its reading order.
constexpr EventKey EVENT_KEYS[] = {
    {ANIM_NOTIFY_THROW_WEAPON, "ThrowWeaponNotify", N, "DropWeapon"},
    {ANIM_NOTIFY_SHOW_HIDE_WEAPON, "ShowHideWeaponNotify", N, nullptr},
    {ANIM_NOTIFY_JUMP, "JumpNotify", N, "Jump"},
    {ANIM_NOTIFY_PICKUP_WEAPON, "PickupWeapon", N, nullptr},
    {ANIM_NOTIFY_HIT1, "Hit1_Notify", N, nullptr},
    {ANIM_NOTIFY_PICKUP_BODY, "PickupBodyNotify", N, nullptr},
    {ANIM_NOTIFY_DROP_BODY, "DropBodyNotify", N, nullptr},
    {ANIM_NOTIFY_FIGHT, "FightNotify", N, "Fight"},
    {ANIM_NOTIFY_THROW_KNIFE, "ThrowKnifeNotify", N, "Throw_Knife"},
    {ANIM_NOTIFY_STAIR_TOP, "StairTopNotify", N, "Stair_Top"},
    {ANIM_NOTIFY_LOOK_FREEZE, "LookFreeze", N, "LookFreeze"},
    {ANIM_NOTIFY_CLIMB_START, "ClimbStartNotify", N, "ClimbStart"},
    {ANIM_NOTIFY_CLIMB_END, "ClimbEndNotify", N, "ClimbEnd"},
    {ANIM_NOTIFY_SHOW_GRENADE, "ShowGrenade", N, "Show_Bomb"},
    {ANIM_NOTIFY_THROW_GRENADE, "ThrowGrenade", N, "Throw_Bomb"},
    {ANIM_NOTIFY_SETUP_MINE, "SetupMineNotify", N, "Show_Mine"},
    {ANIM_NOTIFY_HIDE_WEAPON, "HideWeapon", N, "Hide_Weapon"},
    {ANIM_NOTIFY_OPEN_DOOR, "OpenDoorNotify", N, "OpenDoor"},
    {ANIM_NOTIFY_DROP_MAG, "DropMagNotify", N, "DropMagazine"},
    {ANIM_NOTIFY_WIRE_FALL, "WireFallNotify", N, "WireFall"},
    {ANIM_NOTIFY_SHOW_WIRE, "ShowWireNotify", N, "ShowWirecuts"},
    {ANIM_NOTIFY_HIDE_WIRE, "HideWireNotify", N, "HideWirecuts"},
    {ANIM_NOTIFY_PICKUP_HANDS, "PickupHandsNotify", N, "Pickup_HandsItem"},
    {ANIM_NOTIFY_LEAVE_VEHICLE, "LeaveVehicleNotify", N, "LeaveVehicle"},
    {ANIM_NOTIFY_SCRIPT, "ScriptNotify", N, "NotifyScript"},
    {ANIM_EVENT_THROW_WEAPON, "ThrowWeapon", E, nullptr},
    {ANIM_EVENT_FALL, "FallEvent", E, "Fall"},
    {ANIM_EVENT_PICKUP_PISTOL_GROUND, "PickupPistolGround", E, nullptr},
    {ANIM_EVENT_PICKUP_PISTOL_TABLE, "PickupPistolTable", E, nullptr},
    {ANIM_EVENT_PICKUP_MGUN_GROUND, "PickupMgunGround", E, nullptr},
    {ANIM_EVENT_PICKUP_MGUN_TABLE, "PickupMgunTable", E, nullptr},
    {ANIM_EVENT_PICKUP_KNIFE_GROUND, "PickupKnifeGround", E, nullptr},
    {ANIM_EVENT_PICKUP_KNIFE_TABLE, "PickupKnifeTable", E, nullptr},
    {ANIM_EVENT_PICKUP_RIFLE_GROUND, "PickupRifleGround", E, nullptr},
    {ANIM_EVENT_PICKUP_RIFLE_TABLE, "PickupRifleTable", E, nullptr},
    {ANIM_EVENT_PICKUP_ITEM_GROUND, "PickupItemGround", E, "Pickup_Ground"},
    {ANIM_EVENT_PICKUP_ITEM_TABLE, "PickupItemTable", E, "Pickup_Table"},
    {ANIM_EVENT_HIT1, "Hit1_Event", E, nullptr},
    {ANIM_EVENT_FIGHT, "Fight", E, "Fight"},
    {ANIM_EVENT_FIGHT2, "Fight2", E, "Fight_2"},
    {ANIM_EVENT_FIGHT3, "Fight3", E, "Stab_1"},
    {ANIM_EVENT_FIGHT4, "Fight4", E, "Stab_2"},
    {ANIM_EVENT_THROW_STONE, "ThrowStone", E, "Throw_Stone"},
    {ANIM_EVENT_PICKUP_BODY, "PickupBody", E, nullptr},
    {ANIM_EVENT_DROP_BODY, "DropBody", E, nullptr},
    {ANIM_EVENT_DROP_BODY_QUICK, "DropBodyQuick", E, nullptr},
    {ANIM_EVENT_USE_MEDIKIT, "UseMedikit", E, nullptr},
    {ANIM_EVENT_BODY_UP, "BodyUpEvent", E, nullptr},
    {ANIM_EVENT_BODY_DOWN, "BodyDownEvent", E, nullptr},
    {ANIM_EVENT_BODY_DOWN_QUICK, "BodyDownQuickEvent", E, nullptr},
    {ANIM_EVENT_KNIFE_KILL_1, "KnifeKill_1", E, nullptr},
    {ANIM_EVENT_KNIFE_KILL_2, "KnifeKill_2", E, nullptr},
    {ANIM_EVENT_KNIFE_KILL_3, "KnifeKill_3", E, nullptr},
    {ANIM_EVENT_KILLED_KNIFE_1, "KilledKnife_1", E, nullptr},
    {ANIM_EVENT_KILLED_KNIFE_2, "KilledKnife_2", E, nullptr},
    {ANIM_EVENT_KILLED_KNIFE_3, "KilledKnife_3", E, nullptr},
    {ANIM_EVENT_FIBER_WIRE_1, "FiberWire_1", E, "Suffocate"},
    {ANIM_EVENT_FIBER_WIRE_2, "FiberWire_2", E, "Suffocate2"},
    {ANIM_EVENT_KILLED_WIRE_1, "KilledWire_1", E, "Suffocate"},
    {ANIM_EVENT_KILLED_WIRE_2, "KilledWire_2", E, "Suffocate2"},
    {ANIM_EVENT_CHLOROFORM_1, "Chloroform_1", E, "Hlorophorm"},
    {ANIM_EVENT_CHLOROFORM_2, "Chloroform_2", E, "Chloroform2"},
    {ANIM_EVENT_KILLED_CHLOR_1, "KilledChlor_1", E, "Hlorophorm"},
    {ANIM_EVENT_KILLED_CHLOR_2, "KilledChlor_2", E, "Chloroform2"},
    {ANIM_EVENT_KNIFE_THROW, "KnifeThrow", E, "Throw_Knife"},
    {ANIM_EVENT_REMOVE_WEAPON, "RemoveWeapon", E, "RemoveWeapon"},
    {ANIM_EVENT_CLOTH_START, "ClothStart", E, "Dressing_Start"},
    {ANIM_EVENT_CLOTH_FINISH, "ClothFinish", E, "Dressing_End"},
    {ANIM_EVENT_STAIR_BOTTOM, "StairBottom", E, "Stair_Bottom"},
    {ANIM_EVENT_STAIR_TOP, "StairTop", E, "Stair_Top"},
    {ANIM_EVENT_RIFLE_BULLET, "RifleBullet", E, "Reload_Bullet"},
    {ANIM_EVENT_LOOK_RIGHT, "LookRight", E, "Look_Right"},
    {ANIM_EVENT_LOOK_LEFT, "LookLeft", E, "Look_Left"},
    {ANIM_EVENT_CLIMB, "Climb", E, "Climb"},
    {ANIM_EVENT_PANIC, "Panic", E, "Panic"},
    {ANIM_EVENT_THROW_GRENADE, "ThrowGrenade", E, "Throw_Bomb"},
    {ANIM_EVENT_SETUP_MINE, "SetupMine", E, "Setup_Mine"},
    {ANIM_EVENT_SETUP_DYNAMITE, "SetupDynamite", E, "Setup_Mine2"},
    {ANIM_EVENT_OPEN_DOOR, "OpenDoor", E, "OpenDoor"},
    {ANIM_EVENT_WIRECUT, "Wirecut", E, "WireCut"},
    {ANIM_EVENT_SHOW_STOP, "ShowStop", E, "ShowStop"},
    {ANIM_EVENT_SHOW_STOP2, "ShowStop2", E, "ShowStop2"},
    {ANIM_EVENT_HITTED1, "Hitted1", E, "Hit_Reaction"},
    {ANIM_EVENT_HITTED2, "Hitted2", E, "Hit_Reaction2"},
    {ANIM_EVENT_LOOK_AROUND1, "LookAround1", E, "LookAround"},
    {ANIM_EVENT_LOOK_AROUND2, "LookAround2", E, "LookAround2"},
};
// Only the number of rows is compared. Each row must therefore name a key of its own: a repeated
// key would keep the count right while its later row overwrites the earlier one and another slot
// is never written.
static_assert(sizeof(EVENT_KEYS) / sizeof(EVENT_KEYS[0]) == ANIM_KEY_COUNT, "one entry per key");

// Indexed by weapon group number, and joined with an entry name to form script keys such as
// "Pistol.Fire". The order must match the WEAPON_GROUP constants, because LoadWeaponGroups
// compares the same index with them.
const char* const WEAPON_GROUP_NAMES[WEAPON_GROUP_COUNT] = {"Pistol", "Rifle", "MachineGun", "Knife"};
// Indexed by weapon entry number, in step with constants such as WEAPON_RAISE and
// WEAPON_RAISE_COND. Moving a name without its constant would store its index under another entry.
const char* const WEAPON_ENTRY_NAMES[WEAPON_ENTRY_COUNT] = {"Fire",    "StopFire", "Raise", "Hide",
                                                          "Reload",  "Standby",  "Down",  "RaiseCond"};

// Reads one block's keyed names against the template's state machine.
class NameReader {
public:
    // Keeps references and the bare path pointer without copying, so a reader must not outlive its
    // arguments. It is made as a local once the machine has been loaded.
    NameReader(const ActorTemplate& owner, const AnimationStateMachine& machine, const char* path)
        : m_Owner(owner), m_Machine(machine), m_szPath(path)
    {
    }

    // The key's text, else the fallback (the key itself for null).
    static const char* NameOf(const VScriptNode& node, const char* key, const char* fallback)
    {
        const char* text = GetTemplateText(node, key);
        // With a non-null key the result is never null, so lookups can use it directly. A missing
        // "BlenderTorso" gives "Tors", while a missing "Walk", which has no fallback, gives "Walk"
        // itself.
        return text ? text : (fallback ? fallback : key);
    }

    // An index kept in a byte: 255 when not found, and when the machine has
    // more entries than a byte holds (logged).
    uint8_t Byte(int32_t index, const char* name, const char* what) const
    {
        // A name that is not found passes without a log line here, since many of the names are
        // optional. A caller that wants a warning writes its own, as Blender does.
        if (index < 0)
            return ACTOR_INDEX_NONE;
        // 255 itself is refused too, because it already means "none"; 254 is the highest index
        // that can be stored. Without this test the cast below would turn index 300 into 44 and
        // silently select an unrelated entry.
        if (index >= ACTOR_INDEX_NONE) {
            LogMessage("WARNING: Actor <%s>: %s <%s> has index %d, beyond the template's %d; it is not used",
                       m_Owner.GetName(), what, name, index, ACTOR_INDEX_NONE - 1);
            return ACTOR_INDEX_NONE;
        }
        return static_cast<uint8_t>(index);
    }

    uint8_t Event(const char* name) const { return Byte(m_Machine.FindEvent(name), name, "event"); }
    uint8_t Notification(const char* name) const
    {
        return Byte(m_Machine.FindNotification(name), name, "notification");
    }
    uint8_t Group(const char* name) const { return Byte(m_Machine.FindStateGroup(name), name, "state group"); }
    uint8_t State(const char* name) const { return Byte(m_Machine.FindState(name), name, "state"); }
    uint8_t Condition(const char* name) const { return Byte(m_Machine.FindCondition(name), name, "condition"); }
    // The flag covers only the message for a name that is not found. An index too large for a byte
    // is still logged by Byte.
    uint8_t Blender(const char* name, bool warn) const
    {
        const int32_t index = m_Machine.GetConfig().FindBlender(name);
        if (index < 0 && warn)
            LogMessage("WARNING: Blender <%s> not found in animation <%s>, actor <%s>", name, m_szPath,
                       m_Owner.GetName());
        return Byte(index, name, "blender");
    }
    // Stays a full integer with -1 for "none", so the byte limit does not apply. Null is accepted
    // because LoadVehicles passes optional script texts straight in.
    int32_t Animation(const char* name) const { return name ? m_Machine.GetConfig().FindAnimation(name) : -1; }

private:
    const ActorTemplate& m_Owner;
    const AnimationStateMachine& m_Machine;
    // Used only in the text of Blender's warning.
    const char* m_szPath;
};

// The count of usable entries of a numbered run (the last one found), 0
// with a warning when one before it is missing.
uint8_t KillCount(const uint8_t* ids, int32_t n, const char* owner, const char* warning)
{
    // The first pass finds where the run ends, the second looks for holes before that end. Ids {4,
    // 9, 255} give 2, {4, 255, 9} log index 1 and give 0, and three times 255 gives 0 without a
    // warning.
    int32_t last = 0;
    for (int32_t i = 0; i < n; ++i)
        if (ids[i] != ACTOR_INDEX_NONE)
            last = i + 1;
    for (int32_t i = 0; i < last; ++i)
        if (ids[i] == ACTOR_INDEX_NONE) {
            // The caller's text is the format string, so it must take a string and then an
            // integer, in that order. The number printed counts from zero.
            LogMessage(warning, owner, i);
            return 0;
        }
    return static_cast<uint8_t>(last);
}

}  // namespace

void ActorTemplate::LoadAnimation(const VScriptNode& node)
{
    const char* path = GetTemplateText(node, "StateMachine");
    if (!path) {
        LogMessage("WARNING: Animation state machine not defined for actor <%s>", GetName());
        return;
    }
    // Nothing below can be resolved without the machine, so a failure leaves the indices,
    // attachments and vehicles as they were.
    if (!m_StateMachine.Load(path)) {
        LogMessage("WARNING: Failed to load animation state machine <%s>", path);
        return;
    }
    // Without this key the template keeps the attachment set it has.
    if (const char* params = GetTemplateText(node, "AnimationParams")) {
        // The template holds one count on its set and gives it back before the pointer is
        // replaced. If it was the last holder, Release frees the set and takes it out of the
        // cache, so naming the same set again reads it from its file anew.
        if (m_pAttachments)
            m_pAttachments->Release();
        // Null when the set cannot be loaded, so the pointer to the released set does not stay
        // behind.
        m_pAttachments = AnimationAttachmentSet::FindOrLoad(params);
    }
    const NameReader names(*this, m_StateMachine, path);
    m_byTorsoBlender = names.Blender(NameReader::NameOf(node, "BlenderTorso", "Tors"), true);
    m_byLegsBlender = names.Blender(NameReader::NameOf(node, "BlenderLegs", "Legs"), true);

    // These states are stored as full integers straight from FindState, without the byte limit. A
    // name that is not found overwrites the member with the negative result, unlike the lunge
    // states below.
    const struct {
        const char* key;
        int32_t* state;
    } states[] = {{"Walk", &m_iWalkState},       {"Backwalk", &m_iBackwalkState}, {"StrafeLeft", &m_iStrafeLeftState},
                  {"StrafeRight", &m_iStrafeRightState}, {"Idle", &m_iIdleState}, {"Run", &m_iRunState},
                  {"Patrol", &m_iPatrolState}};
    for (const auto& entry : states)
        *entry.state = m_StateMachine.FindState(NameReader::NameOf(node, entry.key, nullptr));
    // A lunge state that is not found leaves the member's earlier value in place.
    for (const auto& [key, state] : {std::pair<const char*, uint8_t*>{"LungeLeft", &m_byLungeLeftState},
                                     {"LungeRight", &m_byLungeRightState}}) {
        const uint8_t found = names.State(NameReader::NameOf(node, key, nullptr));
        if (found != ACTOR_INDEX_NONE)
            *state = found;
    }

    // Found events are packed without gaps: if Idle1 and Idle3 exist but Idle2 does not, they take
    // two neighbouring slots and the count grows by two. The position in the array is therefore
    // not the number in the key.
    for (int32_t i = 1; i <= ACTOR_IDLE_EVENTS; ++i) {
        // Room for "Idle", the longest 32-bit number with its sign (11 characters) and the
        // terminating zero: 4 + 11 + 1 = 16.
        char key[16];
        std::snprintf(key, sizeof(key), "Idle%d", i);
        const uint8_t event = names.Event(NameReader::NameOf(node, key, nullptr));
        if (event != ACTOR_INDEX_NONE)
            m_aIdleEvents[m_iIdleEventCount++] = event;
    }

    // Must be resolved before the groups below, which take the stand group when their own name is
    // not found.
    const uint8_t stand = names.Group(NameReader::NameOf(node, "Stand", nullptr));
    if (stand != ACTOR_INDEX_NONE)
        m_byStandGroup = stand;
    for (const auto& [key, fallback, group] :
         {std::tuple<const char*, const char*, uint8_t*>{"SneakGroup", "Sneak", &m_bySneakGroup},
          {"Crouch", nullptr, &m_byCrouchGroup},
          {"Lay", nullptr, &m_byLayGroup}}) {
        // Always written, so a machine without a "Crouch" group makes the actor use its stand
        // group for crouching. If "Stand" was not found either, this is the value m_byStandGroup
        // already had.
        const uint8_t found = names.Group(NameReader::NameOf(node, key, fallback));
        *group = found != ACTOR_INDEX_NONE ? found : m_byStandGroup;
    }
    // The body group does not borrow the stand group; it keeps its earlier value when the name is
    // not found.
    const uint8_t body = names.Group(NameReader::NameOf(node, "Body", nullptr));
    if (body != ACTOR_INDEX_NONE)
        m_byBodyGroup = body;

    // As with the lunge states, an event that is not found leaves the member unchanged.
    for (const auto& [key, event] : {std::pair<const char*, uint8_t*>{"TurnLeft", &m_byTurnLeftEvent},
                                     {"TurnRight", &m_byTurnRightEvent},
                                     {"Jump", &m_byJumpEvent},
                                     {"Falling", &m_byFallingEvent}}) {
        const uint8_t found = names.Event(NameReader::NameOf(node, key, nullptr));
        if (found != ACTOR_INDEX_NONE)
            *event = found;
    }

    if (const VScriptNode* stair = node.FindChild("Stair")) {
        for (const auto& [key, fallback, animation] :
             {std::tuple<const char*, const char*, int16_t*>{"StairAnim_1", "Stair_Loop", &m_iStairLoopAnimation},
              {"StairAnim_2", "Stair_Loop_Suitcase", &m_iStairLoopSuitcaseAnimation}}) {
            // Looked up in the "Stair" child, not in the animation block itself. The narrowing to
            // 16 bits keeps -1 as -1, so "not found" survives it.
            const int32_t index = names.Animation(NameReader::NameOf(*stair, key, fallback));
            *animation = static_cast<int16_t>(index);
        }
        // These blenders are given as numbers, unlike the engine blenders of a vehicle, which are
        // names. The low byte of each value is stored as it is, without a lookup in the machine.
        if (const VScriptAttribute* blenders = stair->FindAttribute("LoopBlenders")) {
            // Values beyond the array's size are dropped without a message. An attribute without
            // values sets the count to 0, while a missing attribute leaves the count alone.
            const int32_t count = blenders->valueCount < ACTOR_STAIR_BLENDERS ? blenders->valueCount
                                                                               : ACTOR_STAIR_BLENDERS;
            for (int32_t i = 0; i < count; ++i)
                m_aStairLoopBlenders[i] = static_cast<uint8_t>(blenders->values[i].word & 0xFF);
            m_byStairLoopBlenderCount = static_cast<uint8_t>(count);
        }
    }

    if (const VScriptNode* events = node.FindChild("Events")) {
        LoadAnimationEvents(*events, path);
    } else {
        // Without an "Events" block just these eight ids are set to "none"; the other ids keep
        // what they held, and no kill counts are computed.
        for (ActorAnimationKey key : {ANIM_EVENT_FIBER_WIRE_1, ANIM_EVENT_FIBER_WIRE_2, ANIM_EVENT_KILLED_WIRE_1,
                                      ANIM_EVENT_KILLED_WIRE_2, ANIM_EVENT_CHLOROFORM_1, ANIM_EVENT_CHLOROFORM_2,
                                      ANIM_EVENT_KILLED_CHLOR_1, ANIM_EVENT_KILLED_CHLOR_2})
            m_aAnimationIds[key] = ACTOR_INDEX_NONE;
    }
    if (const VScriptNode* vehicles = node.FindChild("Vehicles"))
        LoadVehicles(*vehicles, path);
    ReadTemplateFloat(node, "MedikitSpeed", &m_fMedikitSpeed);
}

// Works in three steps that must stay in this order: resolve the table, fill gaps from related
// ids, then count the kills. The state machine must be loaded before the call.
void ActorTemplate::LoadAnimationEvents(const VScriptNode& events, const char* path)
{
    const NameReader names(*this, m_StateMachine, path);
    for (const EventKey& entry : EVENT_KEYS) {
        const char* name = NameReader::NameOf(events, entry.name, entry.fallback);
        // Written for each row whether or not the name was found, so no id from before the call
        // remains in the slots of the table.
        m_aAnimationIds[entry.key] = entry.kind == Kind::Event ? names.Event(name) : names.Notification(name);
    }
    uint8_t* ids = m_aAnimationIds;
    // The second fight event repeats the first when it is missing; the third and fourth get no
    // such substitute. If the first is missing too, the slot stays 255.
    if (ids[ANIM_EVENT_FIGHT2] == ACTOR_INDEX_NONE)
        ids[ANIM_EVENT_FIGHT2] = ids[ANIM_EVENT_FIGHT];
    // Only the first id is tested, but the pair is replaced as a whole, so a second chloroform
    // event that was found is overwritten as well. This keeps both ids from the same set. The wire
    // ids are final by now, since the loop above has ended.
    if (ids[ANIM_EVENT_CHLOROFORM_1] == ACTOR_INDEX_NONE) {
        ids[ANIM_EVENT_CHLOROFORM_1] = ids[ANIM_EVENT_FIBER_WIRE_1];
        ids[ANIM_EVENT_CHLOROFORM_2] = ids[ANIM_EVENT_FIBER_WIRE_2];
    }
    // Same rule for the killed side, decided on its own: the killing ids may be the actor's own
    // while these are borrowed from the wire, or the other way round.
    if (ids[ANIM_EVENT_KILLED_CHLOR_1] == ACTOR_INDEX_NONE) {
        ids[ANIM_EVENT_KILLED_CHLOR_1] = ids[ANIM_EVENT_KILLED_WIRE_1];
        ids[ANIM_EVENT_KILLED_CHLOR_2] = ids[ANIM_EVENT_KILLED_WIRE_2];
    }
    // Reads three neighbouring ids starting at the first, so the enum must keep the numbered kill
    // events consecutive. The matching killed events are not part of the count.
    m_byKnifeKills = KillCount(ids + ANIM_EVENT_KNIFE_KILL_1, 3, GetName(),
                               "WARNING: Actor <%s> contains invalid knife kill %d eventID");
    m_byFiberWireKills = KillCount(ids + ANIM_EVENT_FIBER_WIRE_1, 2, GetName(),
                                   "WARNING: Actor <%s> contains invalid fiberwire %d eventId");
    // Counted after the wire ids may have been copied in. With no chloroform events but both wire
    // events found, the count is 2 and not 0.
    m_byChloroformKills = KillCount(ids + ANIM_EVENT_CHLOROFORM_1, 2, GetName(),
                                    "WARNING: Actor <%s> contains invalid chloroform %d eventId");
    // Without a "Weapon" child the weapon table is left untouched.
    if (const VScriptNode* weapon = events.FindChild("Weapon"))
        LoadWeaponGroups(*weapon);
}

void ActorTemplate::LoadWeaponGroups(const VScriptNode& weapon)
{
    // The path is empty because no blender is looked up here, and the path appears only in the
    // blender warning.
    const NameReader names(*this, m_StateMachine, "");
    for (int32_t g = 0; g < WEAPON_GROUP_COUNT; ++g)
        for (int32_t e = 0; e < WEAPON_ENTRY_COUNT; ++e) {
            // The longest key, "MachineGun.RaiseCond", has 20 characters, so both buffers hold the
            // names in the tables with room to spare.
            char key[48];
            char fallback[48];
            // The last kind of entry is an index into the machine's conditions, while the other
            // entries are events. The two must not be mixed, since the same number means something
            // else in each list.
            const bool condition = e == WEAPON_RAISE_COND;
            std::snprintf(key, sizeof(key), "%s.%s", WEAPON_GROUP_NAMES[g], WEAPON_ENTRY_NAMES[e]);
            // Script keys join the parts with a dot, the built-in names with an underscore:
            // "Rifle.Reload" falls back to "Rifle_Reload". The condition falls back to the raise
            // name, so "Pistol.RaiseCond" looks for a condition called "Pistol_Raise".
            std::snprintf(fallback, sizeof(fallback), "%s_%s", WEAPON_GROUP_NAMES[g],
                          condition ? "Raise" : WEAPON_ENTRY_NAMES[e]);
            // Replaces the "MachineGun_Raise" just built, for the condition only; the raise event
            // of the machine gun still falls back to "MachineGun_Raise".
            if (condition && g == WEAPON_GROUP_MACHINE_GUN)
                std::snprintf(fallback, sizeof(fallback), "Ppsh_Raise");
            // May point into one of the two buffers above, so it is valid only within this pass of
            // the loop.
            const char* name = NameReader::NameOf(weapon, key, fallback);
            m_aWeaponGroups[g][e] = condition ? names.Condition(name) : names.Event(name);
        }
    // The raise event decides for the whole row. A rifle with its own "Fire" but no "Raise" takes
    // over all the machine gun's entries, the raise condition included, so that the row is not a
    // mix of two weapons.
    if (m_aWeaponGroups[WEAPON_GROUP_RIFLE][WEAPON_RAISE] == ACTOR_INDEX_NONE)
        std::copy(m_aWeaponGroups[WEAPON_GROUP_MACHINE_GUN], m_aWeaponGroups[WEAPON_GROUP_MACHINE_GUN] + WEAPON_ENTRY_COUNT,
                  m_aWeaponGroups[WEAPON_GROUP_RIFLE]);
    // The reverse case, which matters when the rifle has a raise event and the machine gun has
    // none. If both lack it, the rifle row already equals this one and the copy changes nothing.
    // Pistol and knife borrow from no other group.
    if (m_aWeaponGroups[WEAPON_GROUP_MACHINE_GUN][WEAPON_RAISE] == ACTOR_INDEX_NONE)
        std::copy(m_aWeaponGroups[WEAPON_GROUP_RIFLE], m_aWeaponGroups[WEAPON_GROUP_RIFLE] + WEAPON_ENTRY_COUNT,
                  m_aWeaponGroups[WEAPON_GROUP_MACHINE_GUN]);
}

void ActorTemplate::LoadVehicles(const VScriptNode& vehicles, const char* path)
{
    const NameReader names(*this, m_StateMachine, path);
    VScriptIterator it;
    // The iterator carries the position from one call to the next, so it must not be used for
    // another search inside the loop. Vehicles are appended in script order, and two nodes with
    // the same name give two entries.
    for (const VScriptNode* node = vehicles.FindFirstChild("Vehicle", it); node; node = vehicles.FindNextChild(it)) {
        ActorVehicleAnim vehicle;
        vehicle.vehicle = node->value.c_str();
        // There is no built-in name for these events: a missing key keeps the default of
        // ActorVehicleAnim, while a name the machine does not know stores 255.
        if (const char* in = GetTemplateText(*node, "Event_In"))
            vehicle.enterEvent = names.Event(in);
        if (const char* out = GetTemplateText(*node, "Event_Out"))
            vehicle.leaveEvent = names.Event(out);
        ReadTemplateBool(*node, "LeftStart", &vehicle.startsOnLeft);
        // May be null; the lookup then gives -1 and the block below is skipped, so the warning in
        // it has a real name to print.
        const char* driveName = GetTemplateText(*node, "DriveAnim");
        vehicle.driveAnimation = names.Animation(driveName);
        if (vehicle.driveAnimation >= 0) {
            const AnimationDef& drive = m_StateMachine.GetConfig().GetAnimation(vehicle.driveAnimation);
            // The frames are the state machine file's floats: a length no
            // frame count holds (NaN, or beyond the integers) leaves the
            // vehicle without its drive animation.
            const float length = drive.endFrame - drive.startFrame;
            // Both limits are powers of two that a float holds exactly, while 2147483647 would
            // round up to the upper one. Converting a float outside the integer range is undefined
            // in C++, so the test has to come before the cast.
            if (length > -2147483648.0f && length < 2147483648.0f) {
                // The cast cuts off the fraction: frames 10 to 39.5 give 29.5 and are stored as
                // 29.
                vehicle.driveLength = static_cast<int32_t>(length);
            } else {
                LogMessage("WARNING: Actor <%s>: vehicle <%s> drive animation <%s> is %g frames long; it is not used",
                           GetName(), vehicle.vehicle.c_str(), driveName, static_cast<double>(length));
                vehicle.driveAnimation = -1;
            }
        }
        vehicle.startEngineAnimation = names.Animation(GetTemplateText(*node, "StartEngine"));
        if (const VScriptAttribute* blenders = node->FindAttribute("EngineBlenders")) {
            if (blenders->valueCount > ACTOR_ENGINE_BLENDERS)
                LogMessage("WARNING: Actor <%s>: vehicle <%s> names %d engine blenders; the first %d are used",
                           GetName(), vehicle.vehicle.c_str(), blenders->valueCount, ACTOR_ENGINE_BLENDERS);
            // The limit applies to the values read, not to the blenders found, so names past it do
            // not fill in for unknown ones before it.
            for (int32_t i = 0; i < blenders->valueCount && i < ACTOR_ENGINE_BLENDERS; ++i) {
                // Unknown names are skipped without a message and the found ones are packed
                // together, so a slot need not match the position in the script.
                const uint8_t blender = names.Blender(blenders->values[i].text.c_str(), false);
                if (blender != ACTOR_INDEX_NONE)
                    vehicle.engineBlenders[vehicle.engineBlenderCount++] = blender;
            }
        }
        // The engine animation is dropped when no blender was found for it, even if the animation
        // itself exists. This has to follow the blender loop, which makes the count.
        if (vehicle.engineBlenderCount == 0)
            vehicle.startEngineAnimation = -1;
        // The entry is moved into the list, so the local must not be read after this line.
        m_aVehicles.push_back(std::move(vehicle));
    }
}

}  // namespace Vask
