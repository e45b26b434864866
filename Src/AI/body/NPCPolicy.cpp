/*
 * Holds the rules for changing what a body does: which queued events a new event pushes out, how
 * long a change of movement waits, and what each code is called in debug output. The rules sit in
 * constant tables that the lookup functions scan, while the names are copied into a map that stays
 * empty until it is filled. The rest implements the action record, which holds its path by a
 * counted reference and sends each change of that reference through one helper. Saving and loading
 * share one routine, so the order of its steps is also the stored format.
 */
#include "AI/body/NPCPolicy.h"

#include "AI/framework/Archive.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/Path.h"

#include <algorithm>
#include <map>

namespace Vask {

namespace {

constexpr uint16_t NPC_ACTION_ARCHIVE_VERSION = 0x1000;
constexpr int32_t NPC_ACTION_CHECK_POINT = 10;

// The conflict table: a new event's row lists the queued events it removes.
struct EventConflictRow {
    int32_t newCode;
    // Places without a value are filled with zero, so zero ends a row and can't stand for a
    // removable event. The longest rows name nine codes, which leaves one zero at the end.
    int32_t removes[10];  // ends at 0
};

// A row works one way only. A new EVENT_RAISE_WEAPON removes a queued 0x600, but a new
// EVENT_SHOW_STOP_MOVE (0x600) leaves a queued 0x100 in place. A conflict that should hold in both
// orders needs an entry in both rows.
constexpr EventConflictRow EVENT_CONFLICT_ROWS[] = {
    {EVENT_RAISE_WEAPON, {0x103, 0x201, 0x400, 0x600, 0x700, 0x800, 0x900}},
    {EVENT_READY_TO_FIRE, {0x103, 0x104, 0x201, 0x400, 0x700, 0x701, 0x800, 0x900}},
    {EVENT_RELOAD_WEAPON, {0x101, 0x103, 0x201, 0x300, 0x400, 0x700, 0x701, 0x800, 0x900}},
    {EVENT_CANCEL_READY_TO_FIRE, {0x101, 0x103, 0x201, 0x300, 0x400, 0x700, 0x701, 0x800, 0x900}},
    {EVENT_HIDE_WEAPON, {0x100, 0x101, 0x104, 0x600, 0x701, 0x800, 0x900}},
    {EVENT_IDLE_ANIMATION, {0x201, 0x300, 0x400}},
    {EVENT_SMOKE_START, {0x200, 0x202, 0x300, 0x400, 0x700, 0x900}},
    {EVENT_SMOKE_END, {0x201}},
    {EVENT_LOOK_GROUND, {0x200, 0x201, 0x400, 0x700, 0x800, 0x900}},
    {EVENT_CUSTOM_ANIMATION, {0x200, 0x201, 0x300, 0x401, 0x700, 0x900}},
    {EVENT_STOP_CUSTOM_ANIMATION, {0x400}},
    {EVENT_THROW_GRENADE, {0x300, 0x401, 0x700, 0x800, 0x900}},
    {EVENT_SHOW_STOP_MOVE, {0x300, 0x401, 0x700, 0x900}},
    {EVENT_PICKUP_ITEM, {0x300}},
    {EVENT_DROP_ITEM, {0x700}},
    {EVENT_HIT_DEFEND, {0x300, 0x600}},
    {EVENT_LOOK_AROUND, {0x300, 0x600}},
};

struct MoveDelay {
    uint32_t from;
    uint32_t to;
    float seconds;
};

constexpr MoveDelay MOVE_CHANGE_DELAYS[] = {
    {MOVE_POLICY_WALK, MOVE_POLICY_RUN, 0.35f},
    {MOVE_POLICY_RUN, MOVE_POLICY_WALK, 0.35f},
    {MOVE_POLICY_WALK, MOVE_POLICY_CROUCH, 1.0f},
    {MOVE_POLICY_RUN, MOVE_POLICY_CROUCH, 1.0f},
    {MOVE_POLICY_CROUCH, MOVE_POLICY_WALK, 1.0f},
    {MOVE_POLICY_CROUCH, MOVE_POLICY_RUN, 1.0f},
    {MOVE_POLICY_WALK, MOVE_POLICY_WALK_BACKWARD, 1.0f},
    {MOVE_POLICY_RUN, MOVE_POLICY_WALK_BACKWARD, 1.0f},
    {MOVE_POLICY_WALK_BACKWARD, MOVE_POLICY_WALK, 1.0f},
    {MOVE_POLICY_WALK_BACKWARD, MOVE_POLICY_RUN, 1.0f},
    {MOVE_POLICY_PATROL, MOVE_POLICY_RUN, 0.2f},
    {MOVE_POLICY_WAIT, MOVE_POLICY_RUN, 0.2f},
    {MOVE_POLICY_WAIT, MOVE_POLICY_PATROL, 0.2f},
};

struct CodeName {
    uint32_t code;
    const char* name;
};

// All groups share one key space. Body velocities take 0 to 2, events start at 0x100 and policies
// at 0x10001, so no two entries collide. A new code must keep clear of the others, or its name is
// dropped when the map is filled.
constexpr CodeName POLICY_NAMES[] = {
    {STAND_POLICY_IDLE, "STAND_POLICY_IDLE"},
    {STAND_POLICY_NORMAL, "STAND_POLICY_NORMAL"},
    {STAND_POLICY_CROUCH, "STAND_POLICY_CROUCH"},
    {STAND_POLICY_KNEEL, "STAND_POLICY_KNEEL"},
    {STAND_POLICY_PANIC, "STAND_POLICY_PANIC"},
    {STAND_POLICY_LUNGE, "STAND_POLICY_LUNGE"},
    {MOVE_POLICY_IDLE, "MOVE_POLICY_IDLE"},
    {MOVE_POLICY_WALK, "MOVE_POLICY_WALK"},
    {MOVE_POLICY_RUN, "MOVE_POLICY_RUN"},
    {MOVE_POLICY_CROUCH, "MOVE_POLICY_CROUCH"},
    {MOVE_POLICY_WALK_BACKWARD, "MOVE_POLICY_WALK_BACKWARD"},
    {MOVE_POLICY_STRAFE, "MOVE_POLICY_STRAFE"},
    {MOVE_POLICY_PATROL, "MOVE_POLICY_PATROL"},
    {MOVE_POLICY_WAIT, "MOVE_POLICY_WAIT"},
    {STRAFE_POLICY_IDLE, "STRAFE_POLICY_IDLE"},
    {STRAFE_POLICY_LEFT, "STRAFE_POLICY_LEFT"},
    {STRAFE_POLICY_RIGHT, "STRAFE_POLICY_RIGHT"},
    {BODY_POLICY_NOTHING, "BODY_POLICY_NOTHING"},
    {BODY_POLICY_SIMPLE_MOVEMENT, "BODY_POLICY_SIMPLE_MOVEMENT"},
    {BODY_POLICY_SIMPLE_FIRING, "BODY_POLICY_SIMPLE_FIRING"},
    {BODY_POLICY_MOVEMENT_FIRING, "BODY_POLICY_MOVEMENT_FIRING"},
    {BODY_POLICY_SIMPLE_STANDING, "BODY_POLICY_SIMPLE_STANDING"},
    {BODY_POLICY_SET_DEFAULT, "BODY_POLICY_SET_DEFAULT"},
    {BODY_POLICY_POSITION_FIRING, "BODY_POLICY_POSITION_FIRING"},
    {BODY_POLICY_SIMPLE_ROTATION, "BODY_POLICY_SIMPLE_ROTATION"},
    {BODY_POLICY_SCRIPT_MOVE, "BODY_POLICY_SCRIPT_MOVE"},
    {BODY_POLICY_SCRIPT_STAND, "BODY_POLICY_SCRIPT_STAND"},
    {BODY_POLICY_TORSO_PLAYER_LOCKED, "BODY_POLICY_TORSO_PLAYER_LOCKED"},
    {BODY_PITCH_POLICY_IDLE, "BODY_PITCH_POLICY_IDLE"},
    {BODY_PITCH_POLICY_WATCH_PLAYER, "BODY_PITCH_POLICY_WATCH_PLAYER"},
    {BODY_PITCH_POLICY_IGNORE_PLAYER, "BODY_PITCH_POLICY_IGNORE_PLAYER"},
    {HEAD_POLICY_DEFAULT, "HEAD_POLICY_DEFAULT"},
    {HEAD_POLICY_FROM_BODY, "HEAD_POLICY_FROM_BODY"},
    {HEAD_POLICY_FROM_TARGET, "HEAD_POLICY_FROM_TARGET"},
    {HEAD_POLICY_FROM_PLAYER, "HEAD_POLICY_FROM_PLAYER"},
    {HEAD_POLICY_FROM_SCRIPT, "HEAD_POLICY_FROM_SCRIPT"},
    {HEAD_POLICY_FROM_PLAYER_ALWAYS, "HEAD_POLICY_FROM_PLAYER_ALWAYS"},
    {HEAD_POLICY_FROM_ENTITY, "HEAD_POLICY_FROM_ENTITY"},
    {MOVETYPE_POLICY_IDLE, "MOVETYPE_POLICY_IDLE"},
    {MOVETYPE_POLICY_PATH, "MOVETYPE_POLICY_PATH"},
    {MOVETYPE_POLICY_FOLLOW, "MOVETYPE_POLICY_FOLLOW"},
    {MOVETYPE_POLICY_ARRIVE, "MOVETYPE_POLICY_ARRIVE"},
    {FIRE_POLICY_IDLE, "FIRE_POLICY_IDLE"},
    {FIRE_POLICY_NEUTRAL, "FIRE_POLICY_NEUTRAL"},
    {FIRE_POLICY_AGGRESIVE, "FIRE_POLICY_AGGRESIVE"},
    {FIRE_POLICY_WAIT, "FIRE_POLICY_WAIT"},
    {FIRE_POLICY_READY_TO_FIRE, "FIRE_POLICY_READY_TO_FIRE"},
    {FIRE_POLICY_ATTENTIVE, "FIRE_POLICY_ATTENTIVE"},
    {BODY_VELOCITY_SLOW, "BODY_VELOCITY_SLOW"},
    {BODY_VELOCITY_NORMAL, "BODY_VELOCITY_NORMAL"},
    {BODY_VELOCITY_FAST, "BODY_VELOCITY_FAST"},
    {EVENT_RAISE_WEAPON, "EVENT_RAISE_WEAPON"},
    {EVENT_READY_TO_FIRE, "EVENT_READY_TO_FIRE"},
    {EVENT_RELOAD_WEAPON, "EVENT_RELOAD_WEAPON"},
    {EVENT_HIDE_WEAPON, "EVENT_HIDE_WEAPON"},
    {EVENT_CANCEL_READY_TO_FIRE, "EVENT_CANCEL_READY_TO_FIRE"},
    {EVENT_IDLE_ANIMATION, "EVENT_IDLE_ANIMATION"},
    {EVENT_SMOKE_START, "EVENT_SMOKE_START"},
    {EVENT_SMOKE_END, "EVENT_SMOKE_END"},
    {EVENT_LOOK_GROUND, "EVENT_LOOK_GROUND"},
    {EVENT_CUSTOM_ANIMATION, "EVENT_CUSTOM_ANIMATION"},
    {EVENT_STOP_CUSTOM_ANIMATION, "EVENT_STOP_CUSTOM_ANIMATION"},
    {EVENT_THROW_GRENADE, "EVENT_THROW_GRENADE"},
    {EVENT_SHOW_STOP_MOVE, "EVENT_SHOW_STOP_MOVE"},
    {EVENT_PICKUP_ITEM, "EVENT_PICKUP_ITEM"},
    {EVENT_DROP_ITEM, "EVENT_DROP_ITEM"},
    {EVENT_HIT_DEFEND, "EVENT_HIT_DEFEND"},
    {EVENT_LOOK_AROUND, "EVENT_LOOK_AROUND"},
};

// The map is a local static, so it is built on the first call, even if that call comes from the
// static initialiser of another file.
std::map<uint32_t, const char*>& PolicyNameTable()
{
    static std::map<uint32_t, const char*> table;
    return table;
}

}  // namespace

bool EventConflicts(int32_t newCode, int32_t queuedCode)
{
    // Equal codes conflict before the table is asked, so this also holds for codes that have no
    // row.
    if (newCode == queuedCode)
        return true;
    for (const EventConflictRow& row : EVENT_CONFLICT_ROWS) {
        if (row.newCode != newCode)
            continue;
        for (int32_t code : row.removes) {
            if (code == 0)
                break;
            if (code == queuedCode)
                return true;
        }
        // Each code has a single row, so the search can end here; a second row for the same code
        // would never be read.
        return false;
    }
    return false;
}

// Both arguments must be full codes with the kind in the high half, as the table holds them. Bare
// values such as 2 and 3 match no pair and give 0.
float MoveChangeDelay(uint32_t from, uint32_t to)
{
    for (const MoveDelay& delay : MOVE_CHANGE_DELAYS) {
        if (delay.from == from && delay.to == to)
            return delay.seconds;
    }
    return 0.0f;
}

void FillPolicyNames()
{
    std::map<uint32_t, const char*>& table = PolicyNameTable();
    // emplace leaves an existing key alone, which is why a second fill changes nothing.
    for (const CodeName& entry : POLICY_NAMES)
        table.emplace(entry.code, entry.name);
}

// Uses find and not the index operator, so asking for an unknown code adds no entry and the count
// stays right. The result points at a string literal, so the caller has nothing to free.
const char* GetPolicyName(uint32_t code)
{
    const std::map<uint32_t, const char*>& table = PolicyNameTable();
    const auto found = table.find(code);
    return found == table.end() ? "unknown" : found->second;
}

// Zero means that FillPolicyNames hasn't run yet.
int32_t GetPolicyNameCount() { return static_cast<int32_t>(PolicyNameTable().size()); }

// Slots 0 and 9 get no code here and keep the zero of the member initialiser. The set mask starts
// with all bits on, so an unchanged action marks each slot for applying.
NPCAction::NPCAction()
{
    m_aPolicies[1] = STAND_POLICY_NORMAL;
    m_aPolicies[2] = MOVE_POLICY_IDLE;
    m_aPolicies[3] = STRAFE_POLICY_IDLE;
    // Slot 4 holds the body pitch code, not a body code: a default action
    // leaves the body policy alone and sets the pitch to idle.
    m_aPolicies[4] = BODY_PITCH_POLICY_IDLE;
    m_aPolicies[5] = BODY_PITCH_POLICY_IDLE;
    m_aPolicies[6] = HEAD_POLICY_DEFAULT;
    m_aPolicies[7] = MOVETYPE_POLICY_IDLE;
    m_aPolicies[8] = FIRE_POLICY_ATTENTIVE;
}

// The member initialisers run first, so the path is null when Assign replaces it and no stray
// pointer is released.
NPCAction::NPCAction(const NPCAction& other) { Assign(other); }

// Gives back the action's reference on its path, if it holds one.
NPCAction::~NPCAction() { SetPath(nullptr); }

// The path object is shared and not cloned: each action holds a reference of its own. The follow
// target is copied as a bare pointer, so both actions then depend on the character staying alive.
// Assigning an action to itself leaves the count alone, since SetPath ignores the path it already
// holds.
void NPCAction::Assign(const NPCAction& other)
{
    m_pFollowTarget = other.m_pFollowTarget;
    m_vArrivePoint = other.m_vArrivePoint;
    m_vFollowOffset = other.m_vFollowOffset;
    m_vBodyDirection = other.m_vBodyDirection;
    m_dwSetMask = other.m_dwSetMask;
    m_iKind = other.m_iKind;
    for (int32_t k = 0; k < POLICY_KINDS; ++k)
        m_aPolicies[k] = other.m_aPolicies[k];
    SetPath(other.m_pPath);
}

// Null is allowed on either side: a null path only empties place, and an empty place has nothing
// to release. If place already holds path, the added count and the release cancel out.
void HoldPath(Path*& place, Path* path)
{
    if (path)
        path->AddRef();
    if (place)
        Path::Release(place);
    place = path;
}

void NPCAction::SetPath(Path* path)
{
    if (path != m_pPath)
        HoldPath(m_pPath, path);
}

// The slot and the mask bit both come from kind; the high half of code isn't compared with it.
// SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN) writes slot 2 and turns on bit 0x4. As the mask
// starts full, the bit makes a difference only after the caller has cleared the mask.
bool NPCAction::SetPolicy(int32_t kind, uint32_t code)
{
    if (!IsPolicyKind(kind))
        return false;
    m_aPolicies[kind] = code;
    m_dwSetMask |= 1u << kind;
    return true;
}

// The stored order is kind, check point, ten codes, three vectors, path reference, mask. Moving a
// step or changing the width of a field breaks records that are already stored.
bool NPCAction::Serialize(ArchiveStream& stream)
{
    Archive archive(stream.context);
    if (!stream.OpenSection(archive, NPC_ACTION_ARCHIVE_VERSION))
        return false;
    // A load reads into copies: a damaged record leaves the action as it was.
    uint8_t kind = static_cast<uint8_t>(m_iKind);
    // The kind is stored as one byte, so action kinds must stay within 0 to 255.
    archive.Value(kind);
    archive.CheckPoint(NPC_ACTION_CHECK_POINT);
    // A save sends the action's codes out through this copy; a load overwrites it. The check below
    // tests the kind in each code against the slot range, not against the slot it sits in: 0xA0001
    // has kind 10 and is refused, zero has kind 0 and passes, and so does the pitch code in slot
    // 4.
    uint32_t codes[POLICY_KINDS] = {};
    std::copy(m_aPolicies, m_aPolicies + POLICY_KINDS, codes);
    for (uint32_t& code : codes)
        archive.Value(code);
    // A code is requested under the kind of its high half: one whose kind
    // has no slot would be written past the body's arrays.
    for (uint32_t code : codes)
        archive.Check(IsPolicyKind(PolicyKindOf(code)), "Incorrect policy kind");
    Vec3 arrive = m_vArrivePoint, offset = m_vFollowOffset, direction = m_vBodyDirection;
    archive.Value(arrive);
    archive.Value(offset);
    archive.Value(direction);
    // The directions part here because a path that is read needs the reference counting below.
    // Both branches must keep the path ahead of the mask.
    if (archive.IsWriting()) {
        WritePathRef(archive, m_pPath);
        archive.Value(m_dwSetMask);
        return !archive.IsFailed();
    }
    // The reference read takes no count of its own: the record takes one.
    Path* path = nullptr;
    ReadPathRef(archive, &path);
    if (path)
        path->AddRef();
    uint32_t mask = 0;
    archive.Value(mask);
    // Everything has been read by now, so this one test decides whether the load is dropped or
    // taken over. The path may have arrived before the failure, so its temporary reference has to
    // go back.
    if (archive.IsFailed()) {
        if (path)
            Path::Release(path);
        return false;
    }
    // HoldPath adds the action's own reference and drops the old path's, then the release removes
    // the temporary one. A new path thus ends one count above what ReadPathRef left. The follow
    // target isn't in the record, so the action keeps the pointer it had.
    HoldPath(m_pPath, path);
    if (path)
        Path::Release(path);
    m_vArrivePoint = arrive;
    m_vFollowOffset = offset;
    m_vBodyDirection = direction;
    m_dwSetMask = mask;
    m_iKind = kind;
    std::copy(codes, codes + POLICY_KINDS, m_aPolicies);
    return true;
}

void SerializeNPCActionIn(Archive& outer, NPCAction& action)
{
    // An archive that has already failed is left as it is, and the action is neither written nor
    // changed.
    if (outer.IsFailed())
        return;
    ArchiveStream stream = ArchiveStream::Of(outer);
    if (!action.Serialize(stream))
        outer.SetErrorIfNone(outer.IsWriting() ? "Can't save npc action" : "Can't load npc action");
}

}  // namespace Vask
