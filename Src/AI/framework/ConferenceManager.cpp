/*
 * Turns active brains into conference groups and keeps the fixed array of slots those groups stand
 * in. FormGroups filters the brains into candidates, gives back every slot that is not active,
 * gathers groups, picks a leader for each and has SetUpSlot seat them in a free slot. A new slot
 * is provisional until JoinSlot makes it active; the next pass takes back the slots nobody joined
 * and those LeaveSlot or ForgetActor emptied. The logics sit in a list whose entry 0 is the
 * default, put there by the constructor, which GetLogic relies on. Serialize uses one routine for
 * saving and loading.
 */
#include "AI/framework/ConferenceManager.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIDebugDraw.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/framework/ConferenceLogic.h"
#include "AI/framework/NavigationFlags.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"
#include "Core/RootServer.h"
#include "Core/Stream.h"
#include "Game/entity/BaseEntity.h"
#include "RenderSystem/DebugDraw.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Vask {

namespace {

constexpr const char* DEFAULT_LOGIC_PATH = "scripts:ConfLogic\\default.vaskvs";
constexpr float CENTRE_AHEAD = 15.0f;
constexpr float AT_TARGET = 3.0f;
constexpr float TARGET_FROM_CENTRE = 60.0f;
// Compared with a squared length, so that no root is taken: places 3 apart (9) are crowded, places
// 4 apart (16) are not.
constexpr float MEMBER_SPACING_SQUARED = 10.0f;
constexpr uint32_t AROUND_FLAGS = 0x106080;
constexpr int32_t TAG_CONA = 0x414E4F43;  // "CONA" in file order

// Sizes run from 2 to GROUP_SIZE, so the default case serves the full group of five: 15 units.
float RadiusFor(int32_t members)
{
    switch (members) {
    case 2:
        return 7.0f;
    case 3:
        return 8.0f;
    case 4:
        return 10.0f;
    default:
        return 15.0f;
    }
}

void ResolveLogicPath(const char* name, String* out)
{
    RootServer* root = GetRootServer();
    // Without a root server the name passes through unresolved, so paths can still be compared and
    // opened as given.
    if (root)
        root->ResolvePathTo(name, out);
    else
        *out = name;
}

}  // namespace

// ---- slots --------------------------------------------------------------------

ConferenceMember* ConferenceSlot::FindMember(const AIActor* brain)
{
    // The pointer returned points into the members array, so it holds only until that list is next
    // changed.
    for (int32_t i = 0; i < members.Count(); ++i)
        if (members[i].brain == brain)
            return &members[i];
    return nullptr;
}

// ---- the manager ----------------------------------------------------------------

ConferenceManager::ConferenceManager(AIManager* manager) : m_pManager(manager)
{
    // Room for a full group in every slot, so that seating one allocates
    // nothing in the frame loop.
    for (ConferenceSlot& slot : m_aSlots)
        slot.members.Reserve(GROUP_SIZE);
    m_aGroups.Reserve(8);
    // Every active brain can be a candidate of a grouping pass.
    m_aCandidates.Reserve(AI_MOST_ACTIVE_BRAINS + 1);
    String path;
    ResolveLogicPath(DEFAULT_LOGIC_PATH, &path);
    auto logic = std::make_unique<ConferenceLogic>();
    // The default logic is added even when its file fails, then filled by SetDefault. Index 0
    // therefore holds a logic from here on, which GetLogic and GetLogicAt(0) count on.
    if (!logic->LoadFile(path.c_str())) {
        LogMessage("Warning: Can't load conference logic file: %s", path.c_str());
        logic->SetDefault();
    }
    LogMessage("Loaded conference logic file: %s", path.c_str());
    // Entry 0 carries the plain word and not its path. That is why GetLogic compares the default
    // path separately and starts its search at 1.
    logic->SetName("default");
    m_aLogics.push_back(std::move(logic));
}

ConferenceManager::~ConferenceManager() = default;

void ConferenceManager::Update()
{
    m_dwFrameCounter = 0;
    // The cast drops the fraction, so 12.1 and 12.9 share second 12 and the per-second counter
    // restarts only when the whole number changes.
    const uint32_t second = static_cast<uint32_t>(g_fAITime);
    if (second != m_dwSecondStamp) {
        m_dwSecondCounter = 0;
        m_dwSecondStamp = second;
    }
}

void ConferenceManager::ForgetActor(void* object)
{
    // A brain that leaves the level leaves every slot it is listed in.
    for (ConferenceSlot& slot : m_aSlots) {
        // Compares addresses and reads nothing through the pointer passed in; it must be the same
        // AIActor address the slots store.
        for (int32_t i = 0; i < slot.members.Count(); ++i) {
            if (static_cast<void*>(slot.members[i].brain) != object)
                continue;
            // Only a member that had arrived was counted in references, so only such a member
            // lowers the count. The last one to go ends the conference, and the next formation
            // pass can reuse the slot.
            if (slot.members[i].present && slot.references > 0 && --slot.references == 0)
                slot.active = 0;
            slot.members.RemoveAt(i);
            break;
        }
    }
}

// The coarse filter of a pass: a job with a logic, permission to speak and no attention on
// anything. Whether the brain already belongs to a slot is left to IsFree, because slots are given
// back only after the candidates are collected.
bool ConferenceManager::IsCandidate(const AIActor* brain) const
{
    const ConferenceJob* idle = brain->GetConferenceJob();
    return idle && idle->GetConferenceLogic() && (idle->GetJobFlags() & IDLE_CAN_SPEAK) &&
           brain->GetAttentionState() == 0;
}

// Stricter than IsCandidate about conferences, as it also wants a conversation logic and no slot
// listing the brain, but it does not look at the attention state. FormGroups applies both.
bool ConferenceManager::IsFree(const AIActor* brain) const
{
    const ConferenceJob* idle = brain->GetConferenceJob();
    return brain->GetConversationLogic() && idle && !IsInConference(brain) && idle->GetConferenceLogic() &&
           (idle->GetJobFlags() & IDLE_CAN_SPEAK);
}

bool ConferenceManager::IsAtTarget(const AIActor* brain)
{
    const ConferenceJob* idle = brain->GetConferenceJob();
    // A job without the default speak point flag has no target to be at, so the answer is no
    // wherever the NPC stands.
    if (!idle || !(idle->GetJobFlags() & IDLE_DEFAULT_SPEAK_POINT))
        return false;
    return LevelDistance(brain->GetPosition(), idle->GetSpawnPosition()) < AT_TARGET;
}

// Decides who may lead a group, not who may belong to one: FormGroups lets an unready brain in but
// gives it no chance of leading.
bool ConferenceManager::IsReady(const AIActor* brain)
{
    const ConferenceJob* idle = brain->GetConferenceJob();
    if (!idle || idle->IsConferring())
        return false;
    return (idle->GetJobFlags() & IDLE_DYNAMIC_SPEAK_POINT) || IsAtTarget(brain);
}

bool ConferenceManager::CheckPoint(const Vec3& point) const
{
    // With no manager there is no navigation to ask, and the point passes. IsSimpleWay answers the
    // same way.
    return !m_pManager || m_pManager->TestGroundPoint(point, NAV_GROUND_WALK);
}

bool ConferenceManager::IsSimpleWay(const Vec3& a, const Vec3& b) const
{
    return !m_pManager || m_pManager->TestGroundWay(a, b, NAV_GROUND_WALK);
}

bool ConferenceManager::CanReach(const Vec3& a, const Vec3& b) const
{
    // The distance is tested first, so the way across the ground is queried only for points less
    // than 70 units apart.
    return LevelDistance(a, b) < GROUP_REACH && IsSimpleWay(a, b);
}

bool ConferenceManager::IsInConference(const AIActor* brain) const
{
    for (const ConferenceSlot& slot : m_aSlots) {
        // Members of a slot that is not in use are leftovers of an earlier conference; clearing
        // inUse is enough to free its brains without emptying the list.
        if (!slot.inUse)
            continue;
        for (int32_t i = 0; i < slot.members.Count(); ++i)
            if (slot.members[i].brain == brain)
                return true;
    }
    return false;
}

// A null brain matches every slot in use. The pointers handed out lead into the manager's own
// array, and a later pass may give such a slot to another group.
int32_t ConferenceManager::CollectSlots(const AIActor* brain, ConferenceSlot** out, int32_t max)
{
    int32_t count = 0;
    for (ConferenceSlot& slot : m_aSlots) {
        if (count >= max)
            break;
        if (slot.inUse && (!brain || slot.HasMember(brain)))
            out[count++] = &slot;
    }
    return count;
}

int32_t ConferenceManager::GetSlotIndex(const ConferenceSlot* slot) const
{
    // Matches by address, so a slot object from elsewhere, or null, gives -1. JoinSlot and
    // LeaveSlot use this to refuse foreign slots.
    for (int32_t i = 0; i < SLOT_COUNT; ++i)
        if (&m_aSlots[i] == slot)
            return i;
    return -1;
}

void ConferenceManager::JoinSlot(AIActor* brain, ConferenceSlot* slot)
{
    // Only a member of one of the manager's own slots is written.
    if (GetSlotIndex(slot) < 0)
        return;
    ConferenceMember* member = slot->FindMember(brain);
    if (!member)
        return;
    // The first arrival makes the slot active, which protects it from being given back at the
    // start of the next pass.
    ++slot->references;
    slot->active = 1;
    member->present = 1;
}

void ConferenceManager::LeaveSlot(AIActor* brain, ConferenceSlot* slot)
{
    // While loading, departures are ignored and leave the counts untouched. A slot that is not
    // active has no arrivals to take back.
    if (IsLoading() || GetSlotIndex(slot) < 0 || !slot->active)
        return;
    ConferenceMember* member = slot->FindMember(brain);
    if (!member)
        return;
    // The last departure clears active but not inUse: the members stay listed, and so count as
    // being in a conference, until the next pass frees the slot.
    if (--slot->references <= 0) {
        slot->references = 0;
        slot->active = 0;
    }
    member->present = 0;
}

// Sees only groups already stored in m_aGroups. The group being gathered is still a local of
// FormGroups, which has to check that one itself.
bool ConferenceManager::InGroup(const AIActor* brain) const
{
    for (int32_t g = 0; g < m_aGroups.Count(); ++g)
        for (int32_t i = 0; i < m_aGroups[g].count; ++i)
            if (m_aGroups[g].members[i] == brain)
                return true;
    return false;
}

void ConferenceManager::FormGroups(AIActor* around)
{
    if (!m_pManager)
        return;
    // The candidates: the NPC's neighbours (every active brain but itself,
    // in the manager's order, until the tactics keep neighbour lists), or
    // every active brain.
    // The pass's lists are the manager's own, emptied and kept, so that a
    // pass allocates nothing once they have grown.
    GrowArray<AIActor*>& candidates = m_aCandidates;
    candidates.Reset();
    // The NPC goes in first, so it is also the first starter and picks its partners before its
    // neighbours do. If it is no candidate itself, the neighbours can still group among
    // themselves.
    if (around && IsCandidate(around))
        candidates.Add(around);
    for (int32_t i = 0; i < m_pManager->GetActiveCount(); ++i) {
        AIActor* brain = m_pManager->GetActiveBrain(i);
        if (!brain || brain == around || !IsCandidate(brain))
            continue;
        if (around && LevelDistance(brain->GetPosition(), around->GetPosition()) >= GROUP_REACH)
            continue;
        candidates.Add(brain);
    }
    // This has to come before the IsFree tests below: IsFree reads inUse through IsInConference,
    // so members of an abandoned slot become available again only once it is cleared.
    for (ConferenceSlot& slot : m_aSlots)
        if (!slot.active)
            slot.inUse = 0;

    m_aGroups.Reset();
    for (int32_t c = 0; c < candidates.Count(); ++c) {
        AIActor* starter = candidates[c];
        // Grouping is greedy in candidate order: a starter takes the first partners that fit, not
        // the nearest, and a brain once grouped is skipped by later starters.
        if (InGroup(starter) || !IsFree(starter))
            continue;
        Group group;
        group.members[group.count++] = starter;
        const AIActorProperties* mine = starter->GetActorProperties();
        // The match runs one way, the starter's conferenceMask against the other's mask. A brain
        // without properties counts as bit 0 on either side.
        const uint32_t partners = mine ? mine->conferenceMask : 1u;
        const ConferenceLogic* logic = starter->GetConferenceJob()->GetConferenceLogic();
        for (int32_t n = 0; n < candidates.Count() && group.count < GROUP_SIZE; ++n) {
            AIActor* other = candidates[n];
            if (other == starter)
                continue;
            const AIActorProperties* theirs = other->GetActorProperties();
            const uint32_t kind = theirs ? theirs->mask : 1u;
            // Both must share the very same logic object, which works because GetLogic hands out
            // one object per resolved path.
            if (!(kind & partners) || other->GetConferenceJob()->GetConferenceLogic() != logic)
                continue;
            bool taken = InGroup(other);
            for (int32_t k = 0; k < group.count; ++k)
                taken = taken || group.members[k] == other;
            // Distance is measured from the starter alone, so two partners on opposite sides of it
            // may be almost 140 units apart.
            if (taken || !IsFree(other) || LevelDistance(other->GetPosition(), starter->GetPosition()) >= GROUP_REACH)
                continue;
            group.members[group.count++] = other;
        }
        // A starter left alone is not stored and therefore remains free for a later starter to
        // pick.
        if (group.count >= 2)
            m_aGroups.Add(group);
    }

    for (int32_t g = 0; g < m_aGroups.Count(); ++g) {
        Group& group = m_aGroups[g];
        float best = std::numeric_limits<float>::infinity();
        for (int32_t i = 0; i < group.count; ++i) {
            group.ready[i] = IsReady(group.members[i]);
            group.sums[i] = std::numeric_limits<float>::infinity();
            if (!group.ready[i])
                continue;
            float sum = 0.0f;
            // The sum covers unready members too. For three ready brains in a line at 0, 10 and 30
            // the sums are 40, 30 and 50, so the middle one leads.
            for (int32_t k = 0; k < group.count; ++k)
                if (k != i)
                    sum += LevelDistance(group.members[i]->GetPosition(), group.members[k]->GetPosition());
            group.sums[i] = sum;
        }
        for (int32_t i = 0; i < group.count; ++i) {
            // Unready members keep an infinite sum and cannot pass this test; on a tie the earlier
            // member keeps the lead.
            if (group.sums[i] < best) {
                best = group.sums[i];
                group.leader = i;
            }
        }
        if (group.leader < 0 && group.count > 0 && group.ready[0])
            group.leader = 0;
    }

    for (int32_t g = 0; g < m_aGroups.Count(); ++g) {
        // A group in which nobody is ready gets no slot; its brains stay free for the next pass.
        if (m_aGroups[g].leader < 0)
            continue;
        bool freeSlot = false;
        // Looked up afresh for each group, since SetUpSlot may leave its slot free when the group
        // cannot be placed.
        for (const ConferenceSlot& slot : m_aSlots)
            freeSlot = freeSlot || !slot.inUse;
        if (!freeSlot)
            break;
        SetUpSlot(m_aGroups[g]);
    }
    m_aGroups.Reset();
}

// Seats the leader where it stands and fits the others around a centre near it. Needs a valid
// group.leader, which FormGroups checks first. Members that cannot be placed are left out, and
// with fewer than two seated the slot is given back.
void ConferenceManager::SetUpSlot(Group& group)
{
    ConferenceSlot* slot = nullptr;
    for (ConferenceSlot& s : m_aSlots) {
        if (!s.inUse) {
            slot = &s;
            break;
        }
    }
    if (!slot)
        return;
    AIActor* leader = group.members[group.leader];
    const ConferenceJob* leaderTask = leader->GetConferenceJob();
    const Vec3 position = leader->GetPosition();
    const Vec3 facing = DirectionOfHeading(leader->GetHeading());
    Vec3 centre = position + facing * CENTRE_AHEAD;
    bool behind = false;
    // The centre is tried 15 units along the heading's direction, then 15 units the opposite way
    // if that point fails the ground test.
    if (!CheckPoint(centre)) {
        centre = position - facing * CENTRE_AHEAD;
        behind = true;
    }
    // The second point is tested only for a leader with a dynamic speak point. For a leader at its
    // default speak point it is accepted untested. Returning here leaves the slot as it was.
    if ((leaderTask->GetJobFlags() & IDLE_DYNAMIC_SPEAK_POINT) && !CheckPoint(centre))
        return;

    slot->centre = centre;
    slot->references = 0;
    slot->members.Reset();
    // Taken from the size of the gathered group, so members dropped below do not shrink the
    // circle.
    slot->radius = RadiusFor(group.count);
    slot->inUse = 1;
    slot->potential = 1;
    slot->active = 0;

    ConferenceMember first;
    first.brain = leader;
    first.place = position;
    if (leaderTask->GetJobFlags() & IDLE_DONT_CHANGE_SPEAK_DIRECTION)
        first.direction = leaderTask->GetSpawnDirection();
    else
        first.direction = behind ? facing : facing * -1.0f;
    first.direction = NormalizedDivOr(first.direction, first.direction, 1e-6f);
    slot->members.Add(first);

    for (int32_t i = 0; i < group.count; ++i) {
        if (i == group.leader)
            continue;
        AIActor* w = group.members[i];
        const ConferenceJob* task = w->GetConferenceJob();
        const Vec3 at = w->GetPosition();
        ConferenceMember member;
        member.brain = w;
        // Dynamic members are given a place on the circle; the others can only talk at their own
        // spawn position and must already be there.
        if (task->GetJobFlags() & IDLE_DYNAMIC_SPEAK_POINT) {
            if (!CanReach(centre, at) || !IsSimpleWay(centre, at))
                continue;
            Vec3 place = at;
            // A member standing at its target keeps its position. Otherwise, in a group of three,
            // one standing 20 units from the centre is sent to the point 8 units from it on the
            // same line.
            if (!IsAtTarget(w)) {
                // Without an advice of the tactics (none ranks places around
                // a point yet) the member takes the place on the circle
                // towards where it stands.
                if (!w->GetAroundAdvice(&place, centre, slot->radius, AROUND_FLAGS)) {
                    const Vec3 flat = Horizontal(at - centre);
                    const Vec3 toward = NormalizedDivOr(flat, flat, 1e-6f);
                    place = centre + toward * slot->radius;
                }
            }
            bool crowded = false;
            // The leader was added first, so its place is kept clear too, and earlier members win
            // over later ones.
            for (int32_t k = 0; k < slot->members.Count(); ++k) {
                const Vec3 d = slot->members[k].place - place;
                crowded = crowded || d.LengthSquared() < MEMBER_SPACING_SQUARED;
            }
            if (crowded || !IsSimpleWay(place, at))
                continue;
            member.place = place;
            member.direction = centre - place;
        } else {
            // The spawn position may lie up to 60 units from the centre, as this member does not
            // move onto the circle.
            if (!IsAtTarget(w) || LevelDistance(task->GetSpawnPosition(), centre) > TARGET_FROM_CENTRE)
                continue;
            member.place = task->GetSpawnPosition();
            member.direction = (task->GetJobFlags() & IDLE_DONT_CHANGE_SPEAK_DIRECTION) ? task->GetSpawnDirection()
                                                                                       : centre - member.place;
        }
        member.direction = NormalizedDivOr(member.direction, member.direction, 1e-6f);
        slot->members.Add(member);
    }
    if (slot->members.Count() <= 1)
        slot->inUse = 0;
}

// ---- logics ---------------------------------------------------------------------

ConferenceLogic* ConferenceManager::GetLogic(const char* name)
{
    // Every idle task asks as it is made: the default's answer takes no
    // path to be built.
    if (!name || !name[0] || std::strcmp(name, "default") == 0)
        return GetLogicAt(0);
    String defaultPath;
    ResolveLogicPath(DEFAULT_LOGIC_PATH, &defaultPath);
    String path;
    ResolveLogicPath(name, &path);
    if (path == defaultPath)
        return GetLogicAt(0);
    // Entry 0 is skipped because it is named "default" and its path was compared above.
    for (size_t i = 1; i < m_aLogics.size(); ++i) {
        if (path == m_aLogics[i]->GetName())
            return m_aLogics[i].get();
    }
    auto logic = std::make_unique<ConferenceLogic>();
    // A failed load is not remembered, so asking for the same name again tries the file again.
    if (!logic->LoadFile(path.c_str())) {
        LogMessage("Warning: Can't load conference logic file: %s", path.c_str());
        return nullptr;
    }
    LogMessage("Loaded conference logic file: %s", path.c_str());
    logic->SetName(path.c_str());
    m_aLogics.push_back(std::move(logic));
    // The list owns the logic through a unique_ptr, so this pointer stays good when the vector
    // later grows.
    return m_aLogics.back().get();
}

int32_t ConferenceManager::FindLogicIndex(const ConferenceLogic* logic) const
{
    for (int32_t i = 0; i < GetLogicCount(); ++i)
        if (m_aLogics[static_cast<size_t>(i)].get() == logic)
            return i;
    return -1;
}

// ---- saving -----------------------------------------------------------------------

bool ConferenceManager::Serialize(ArchiveStream& stream)
{
    // The logic count is one byte: a level with more logics than that
    // cannot be saved faithfully, and is refused rather than cut short.
    if (stream.IsWriting() && GetLogicCount() > 255) {
        LogMessage("ERROR: %d conference logics cannot be saved", GetLogicCount());
        return false;
    }
    return stream.With(m_pManager).Section(SAVE_VERSION, [&](Archive& a) {
        a.ExpectInt(TAG_CONA);
        // The logics by name; a loaded name makes its logic again.
        uint8_t logics = static_cast<uint8_t>(GetLogicCount());
        a.Value(logics);
        for (int32_t i = 0; i < logics && !a.IsFailed(); ++i) {
            String name(a.IsWriting() ? GetLogicAt(i)->GetName() : "");
            a.Value(name);
            // Asking for the name is enough: "default" leads to entry 0 and a path already loaded
            // is found, so loading adds no duplicates.
            if (a.IsReading() && !a.IsFailed())
                GetLogic(name.c_str());
        }
        a.CheckPoint(103);
        a.ExpectChar(static_cast<char>(SLOT_COUNT));
        // The slots in use, each with its number.
        if (a.IsReading()) {
            for (ConferenceSlot& slot : m_aSlots) {
                slot.references = 0;
                slot.inUse = 0;
            }
        }
        // The same test counts the slots and later picks them, so the skipping loop finds exactly
        // as many as were counted and does not run past the array.
        auto inUse = [](const ConferenceSlot& slot) {
            return slot.potential || slot.active || slot.inUse || slot.references > 0;
        };
        uint32_t used = 0;
        for (const ConferenceSlot& slot : m_aSlots)
            used += inUse(slot) ? 1 : 0;
        a.Value(used);
        a.Check(used <= static_cast<uint32_t>(SLOT_COUNT));
        int32_t next = 0;
        for (uint32_t n = 0; n < used && !a.IsFailed(); ++n) {
            while (a.IsWriting() && !inUse(m_aSlots[next]))
                ++next;
            // With slots 0 and 3 in use the numbers written are 0 and 3. On loading, the value set
            // here is replaced by the one read.
            uint8_t index = static_cast<uint8_t>(next++);
            a.Value(index);
            // A byte can hold up to 255 but there are 70 slots, so the number is checked before it
            // indexes the array.
            a.Check(index < SLOT_COUNT);
            if (a.IsFailed())
                break;
            ConferenceSlot& slot = m_aSlots[index];
            a.CheckPoint(99);
            a.Value(slot.centre);
            auto memberFields = [&](ConferenceMember& m) {
                SerializeRef<AIActor>(a, m.brain, WriteBrainRef, ReadBrainRef);
                a.Value(m.place);
                a.Value(m.direction);
                a.Value(m.present);
            };
            int32_t members = slot.members.Count();
            a.Count(members, 29);
            if (a.IsWriting()) {
                for (ConferenceMember& m : slot.members)
                    memberFields(m);
            } else {
                slot.members.Reset();
                for (int32_t i = 0; i < members && !a.IsFailed(); ++i) {
                    ConferenceMember m;
                    memberFields(m);
                    // A member whose NPC is gone is dropped.
                    if (!a.IsFailed() && m.brain)
                        slot.members.Add(m);
                }
                // A list that broke off halfway is emptied, so no partly read group remains.
                if (a.IsFailed())
                    slot.members.Reset();
            }
            a.Value(slot.radius);
            a.Value(slot.active);
            a.Value(slot.potential);
            uint32_t references = static_cast<uint32_t>(slot.references);
            a.Value(references);
            // A count above 1000 is taken as damage and becomes 0, which also catches a negative
            // number stored as unsigned.
            if (a.IsReading())
                slot.references = static_cast<int32_t>(references > 1000u ? 0u : references);
            a.Value(slot.inUse);
        }
        a.CheckPoint(102);
        a.Value(m_dwFrameCounter);
        a.Value(m_dwSecondCounter);
        a.Value(m_dwSecondStamp);
        a.CheckByteCount();
    });
}

}  // namespace Vask

namespace Vask {

void ConferenceManager::DebugDump(DebugOverlay& overlay)
{
    constexpr uint32_t RED = 0xFFFF0000u;
    constexpr uint32_t GREEN = 0xFF00FF00u;
    constexpr uint32_t BLUE = 0xFF0000FFu;
    constexpr uint32_t BLACK = 0xFF000000u;
    constexpr float MARKER = 4.0f;
    const Vec3 raise{0.0f, 3.0f, 0.0f};
    // The dump is not a passive view: it runs a full pass, so slots that are not active are given
    // back and formed anew before drawing.
    FormGroups(nullptr);
    char line[160];
    for (ConferenceSlot& slot : m_aSlots) {
        if (!slot.inUse)
            continue;
        // Active takes precedence, since a slot keeps its potential mark after members arrive.
        DebugDrawSphere(slot.centre, slot.active ? RED : slot.potential ? GREEN : BLACK, MARKER);
        std::snprintf(line, sizeof(line), "%s %s refs: %d members: %d, radius: %f", slot.active ? "active" : "",
                      slot.potential ? "potential" : "", slot.references, slot.members.Count(),
                      static_cast<double>(slot.radius));
        overlay.AddText("Conferention info:", line, BLACK);
        for (int32_t i = 0; i < slot.members.Count(); ++i) {
            const ConferenceMember& member = slot.members[i];
            DebugDrawSphere(member.place, member.present ? GREEN : RED, MARKER);
            DebugDrawLine(member.place, slot.centre, BLUE);
            if (member.brain)
                DebugDrawLine(member.place + raise, member.brain->GetPosition() + raise, BLUE);
            DrawAIDebugDirection(member.place + raise, member.direction, GREEN);
        }
    }
}

}  // namespace Vask
