/*
 * Steers the gait of an NPC that moves in a fight and keeps it from flickering between gaits.
 * While the template's bit is set, the NPC's frame first runs Start until a gait has been put in
 * force, then Update on the later frames. Update asks the route for its vote and takes it only
 * when MayChange agrees. MayChange judges by the ages in a ring of recent changes, which Record
 * fills, so a change made without a record would escape the limits. Save and load carry the ring,
 * the timers and the flags, so the limits still hold after a load.
 */
#include "AI/body/NPC.h"

#include "AI/framework/Archive.h"
#include "Core/DebugOverlay.h"

#include <cstdio>

namespace Vask {

namespace {

constexpr float GAIT_HOLD = 3.0f;        // a new gait is not taken before
constexpr float GAIT_PAIR_HOLD = 6.0f;   // nor after two changes within
constexpr float WAIT_FORGETS_GAITS = 3.0f;
constexpr uint8_t MOVE_FIGHT_MARKER = 5;

struct GaitPolicies {
    uint32_t move;
    uint32_t strafe;
};
// Indexed by the gait number that GaitOf answers, so the rows must keep the order of its cases.
// The length is HISTORY, which thus serves both as the number of gaits and as the size of the ring
// of changes.
constexpr GaitPolicies GAIT_POLICIES[MoveFightControl::HISTORY] = {
    {MOVE_POLICY_WALK, STRAFE_POLICY_LEFT},          {MOVE_POLICY_RUN, STRAFE_POLICY_LEFT},
    {MOVE_POLICY_WALK_BACKWARD, STRAFE_POLICY_LEFT}, {MOVE_POLICY_STRAFE, STRAFE_POLICY_LEFT},
    {MOVE_POLICY_STRAFE, STRAFE_POLICY_RIGHT},
};

}  // namespace

// The strafe code counts only when the move is a strafe: a walk with the right-hand strafe code is
// still gait 0. A strafe with a code other than right is taken as left. Other moves, the wait
// among them, give -1, which MayChange refuses and Record ignores.
int32_t GaitOf(uint32_t move, uint32_t strafe)
{
    switch (move) {
    case MOVE_POLICY_WALK:
        return 0;
    case MOVE_POLICY_RUN:
        return 1;
    case MOVE_POLICY_WALK_BACKWARD:
        return 2;
    case MOVE_POLICY_STRAFE:
        return strafe == STRAFE_POLICY_RIGHT ? 4 : 3;
    default:
        return -1;
    }
}

// ---- the move-fight template -------------------------------------------------

void MoveFightControl::Start(bool useRoute)
{
    // The gait is picked once and kept until the template goes off. Without the route the default
    // move decides, which is a run (gait 1) unless changed. If the pair has no gait, neither flag
    // is set and the next frame tries again.
    if (!(m_dwFlags & FLAG_GAIT_CHOSEN)) {
        uint32_t move = static_cast<uint32_t>(m_iDefaultMove);
        uint32_t strafe = STRAFE_POLICY_LEFT;
        if (useRoute)
            m_pOwner->ChooseRouteMovePolicy(move, strafe);
        m_iGait = GaitOf(move, strafe);
        if (m_iGait < 0)
            return;
        m_dwFlags |= FLAG_GAIT_CHOSEN;
    }
    // The flag and the gait are loaded as separate values, and a load accepts a gait of -1, so the
    // index is tested again before it reaches the table.
    if (m_iGait < 0 || m_iGait >= HISTORY)
        return;
    m_pOwner->SetPolicy(POLICY_KIND_MOVE, GAIT_POLICIES[m_iGait].move);
    m_pOwner->SetPolicy(POLICY_KIND_STRAFE, GAIT_POLICIES[m_iGait].strafe);
    m_dwFlags |= FLAG_STARTED;
}

bool MoveFightControl::MayChange(uint32_t move, uint32_t strafe) const
{
    if (GaitOf(move, strafe) < 0)
        return false;
    if (m_iCount == 0)
        return true;
    // Update records only once the newest change is older than 3, so its own changes satisfy the
    // pair rule by themselves. That rule bites after ApplyBest, which records without asking. With
    // changes at 0 and 1, at time 4.5 the newest is 3.5 old and passes, but the one before is only
    // 4.5 old, so the gait holds until after 6.
    const GaitChange& newest = GetHistory(m_iCount - 1);
    if (!newest.when.HasRunLongerThan(GAIT_HOLD))
        return false;
    if (m_iCount >= 2 && !GetHistory(m_iCount - 2).when.HasRunLongerThan(GAIT_PAIR_HOLD))
        return false;
    return true;
}

void MoveFightControl::Record(uint32_t move, uint32_t strafe)
{
    const int32_t gait = GaitOf(move, strafe);
    if (gait < 0)
        return;
    // A full ring gives up its oldest entry. With start 0 and count 5, start becomes 1 and count
    // 4, and the new entry goes to (1 + 4) % 5 = 0, the slot just freed.
    if (m_iCount == HISTORY) {
        m_iStart = (m_iStart + 1) % HISTORY;
        --m_iCount;
    }
    GaitChange& entry = m_aHistory[(m_iStart + m_iCount) % HISTORY];
    entry.gait = gait;
    entry.when.Start();
    entry.moveCode = static_cast<int32_t>(move);
    ++m_iCount;
}

void MoveFightControl::ApplyBest()
{
    // Runs when the template is switched on and does not ask MayChange, so the vote takes effect
    // at once. Its record still holds back the changes of the following frames.
    uint32_t move = 0;
    uint32_t strafe = 0;
    m_pOwner->ChooseRouteMovePolicy(move, strafe);
    // The route's vote is taken as it comes, and recorded once.
    bool moved = false;
    if (move != m_pOwner->GetApplied(POLICY_KIND_MOVE)) {
        m_pOwner->SetPolicy(POLICY_KIND_MOVE, move);
        Record(move, strafe);
        moved = true;
    }
    if (move == MOVE_POLICY_STRAFE && strafe != m_pOwner->GetApplied(POLICY_KIND_STRAFE)) {
        m_pOwner->SetPolicy(POLICY_KIND_STRAFE, strafe);
        // A move and a strafe side changed together make one record. Two would fill both places
        // that MayChange looks at with a single change.
        if (!moved)
            Record(move, strafe);
    }
}

void MoveFightControl::Update()
{
    if (m_pOwner->GetAppliedKind() != ACTION_KIND_MOVE)
        return;
    // While the NPC waits, no gait is chosen here. Once the wait has lasted longer than 3 the
    // history is emptied, so the first gait after it need not wait out the holds. Clearing the
    // count is enough, since Record finds its slot from the start and the count.
    if (m_pOwner->GetApplied(POLICY_KIND_MOVE) == MOVE_POLICY_WAIT) {
        if (!m_WaitTimer.IsRunning())
            m_WaitTimer.Start();
        else if (m_WaitTimer.HasRunLongerThan(WAIT_FORGETS_GAITS))
            m_iCount = 0;
        return;
    }
    m_WaitTimer.Stop();
    if (m_pOwner->GetApplied(POLICY_KIND_BODY) != BODY_POLICY_MOVEMENT_FIRING)
        m_pOwner->SetPolicy(POLICY_KIND_BODY, BODY_POLICY_MOVEMENT_FIRING);
    uint32_t move = 0;
    uint32_t strafe = 0;
    m_pOwner->ChooseRouteMovePolicy(move, strafe);
    if (MayChange(move, strafe)) {
        const bool moveDiffers = move != m_pOwner->GetApplied(POLICY_KIND_MOVE);
        if (moveDiffers) {
            m_pOwner->SetPolicy(POLICY_KIND_MOVE, move);
            Record(move, strafe);
        }
        if (move == MOVE_POLICY_STRAFE && strafe != m_pOwner->GetApplied(POLICY_KIND_STRAFE)) {
            m_pOwner->SetPolicy(POLICY_KIND_STRAFE, strafe);
            if (!moveDiffers)
                Record(move, strafe);
        }
    }
    // Started on each frame that gets past the wait, whether or not the gait changed, so it tells
    // the age of the last check and not of the last change.
    m_ChangeTimer.Start();
}

// ---- the layer ---------------------------------------------------------------

NPC::NPC() : m_pMoveFight(std::make_unique<MoveFightControl>(this)) {}

NPC::~NPC() = default;

void NPC::SetTemplate(uint32_t mask)
{
    m_dwTemplates |= mask;
    m_pMoveFight->m_dwMask |= mask;
    if (mask == TEMPLATE_MOVE_FIGHT) {
        SetFlags(F_MOVE_FIGHT_TEMPLATE, true);
        m_pMoveFight->ApplyBest();
    }
}

void NPC::CancelTemplate(uint32_t mask)
{
    // Both tests need the old template bits, so those are cleared last. With the bit gone, the
    // next Update drops the control's flags and a later switch-on chooses its gait afresh.
    if ((m_dwTemplates & TEMPLATE_MOVE_FIGHT) && mask == TEMPLATE_MOVE_FIGHT)
        SetFlags(F_MOVE_FIGHT_TEMPLATE, false);
    if (m_dwTemplates & mask)
        m_pMoveFight->m_dwMask &= ~mask;
    m_dwTemplates &= ~mask;
}

void NPC::ResetTemplates()
{
    if (m_dwTemplates & TEMPLATE_MOVE_FIGHT)
        SetFlags(F_MOVE_FIGHT_TEMPLATE, false);
    // The history and the timers stay, so recent changes still count if the template comes back
    // soon.
    m_dwTemplates = 0;
    m_pMoveFight->m_dwMask = 0;
}

bool NPC::Update(bool a, bool b, bool c)
{
    // The templates run before the body's frame so that the policies they set are already in place
    // when it starts. The route may pick the first gait only when both b and c are true.
    MoveFightControl& control = *m_pMoveFight;
    if (!(m_dwTemplates & TEMPLATE_MOVE_FIGHT))
        control.m_dwFlags &= ~(MoveFightControl::FLAG_STARTED | MoveFightControl::FLAG_GAIT_CHOSEN);
    else if (control.m_dwFlags & MoveFightControl::FLAG_STARTED)
        control.Update();
    else
        control.Start(b && c);
    return BaseNPC::Update(a, b, c);
}

void NPC::Dump(DebugOverlay& overlay) const
{
    if (!(m_dwTemplates & TEMPLATE_MOVE_FIGHT))
        return;
    const MoveFightControl& control = *m_pMoveFight;
    static const char* const GROUP = "NPC info";
    constexpr uint32_t PLAIN = 0xFF000000u;
    char line[160];
    overlay.AddText(GROUP, "TEMPLATE_MOVE_FIGHT is enabled", PLAIN);
    if (GetController().fire.HadClearShotRecently())
        overlay.AddText(GROUP, "can kill player...", PLAIN);
    const float age = control.m_ChangeTimer.IsRunning() ? control.m_ChangeTimer.Elapsed() : 0.0f;
    std::snprintf(line, sizeof(line), "check logic timer: %f", static_cast<double>(age));
    overlay.AddText(GROUP, line, PLAIN);
    std::snprintf(line, sizeof(line), "need check value: %X", control.m_dwMask);
    overlay.AddText(GROUP, line, PLAIN);
    for (int32_t i = 0; i < control.m_iCount; ++i) {
        const GaitChange& entry = control.GetHistory(i);
        std::snprintf(line, sizeof(line), "memory[%d] - index: %d; time: %f", i, entry.gait,
                      static_cast<double>(entry.when.Elapsed()));
        overlay.AddText(GROUP, line, 0xFF00FF00u);
    }
    uint32_t move = 0;
    uint32_t strafe = 0;
    ChooseRouteMovePolicy(move, strafe);
    if (control.MayChange(move, strafe))
        overlay.AddText(GROUP, "can change policy", 0xFFFF0000u);
    const int32_t gait = GaitOf(move, strafe);
    static const char* const MOVE_NAMES[] = {"MOVE_POLICY_WALK", "MOVE_POLICY_RUN", "MOVE_POLICY_WALK_BACKWARD",
                                             "MOVE_POLICY_STRAFE", "MOVE_POLICY_STRAFE"};
    if (gait >= 0) {
        std::snprintf(line, sizeof(line), "best arrive logic: %s", MOVE_NAMES[gait]);
        overlay.AddText(GROUP, line, PLAIN);
        // Gaits 3 and 4 share one move name, so a second line tells the side.
        if (gait >= 3) {
            std::snprintf(line, sizeof(line), "best arrive logic: %s",
                          gait == 4 ? "STRAFE_POLICY_RIGHT" : "STRAFE_POLICY_LEFT");
            overlay.AddText(GROUP, line, PLAIN);
        }
    }
}

bool NPC::Serialize(ArchiveStream& stream)
{
    if (!BaseNPC::Serialize(stream))
        return false;
    MoveFightControl& control = *m_pMoveFight;
    const bool writing = stream.IsWriting();
    const bool done = stream.Section(SAVE_VERSION, [&](Archive& a) {
        // A fixed byte written between groups of values. On a load a different byte fails the
        // archive, which shows that the reading has lost its place.
        const auto marker = [&a] {
            uint8_t byte = MOVE_FIGHT_MARKER;
            a.Value(byte);
            a.Check(byte == MOVE_FIGHT_MARKER);
        };
        a.ValueAs<int32_t>(m_dwTemplates);
        marker();
        uint32_t count = static_cast<uint32_t>(control.m_iCount);
        a.Value(count);
        // More than the ring holds: the newest five are kept.
        if (!writing) {
            control.m_iStart = 0;
            control.m_iCount = 0;
        }
        // The count comes from the stream, so the loop also ends as soon as the archive fails and
        // a damaged count does not keep it running. Entries are written oldest first, and a load
        // appends them in that order.
        for (uint32_t i = 0; i < count && !a.IsFailed(); ++i) {
            GaitChange read;
            GaitChange& entry =
                writing ? control.m_aHistory[(control.m_iStart + static_cast<int32_t>(i)) % MoveFightControl::HISTORY] : read;
            uint32_t gait = static_cast<uint32_t>(entry.gait);
            a.Value(gait);
            a.Value(entry.when);
            a.Value(entry.moveCode);
            if (writing)
                continue;
            // The test is made on the unsigned value, so a stored -1 fails it as well.
            a.Check(gait < static_cast<uint32_t>(MoveFightControl::HISTORY));
            entry.gait = static_cast<int32_t>(gait);
            // With seven entries in the stream, the first two are pushed out again and the last
            // five remain.
            if (control.m_iCount == MoveFightControl::HISTORY) {
                control.m_iStart = (control.m_iStart + 1) % MoveFightControl::HISTORY;
                --control.m_iCount;
            }
            control.m_aHistory[(control.m_iStart + control.m_iCount) % MoveFightControl::HISTORY] = entry;
            ++control.m_iCount;
        }
        a.Value(control.m_ChangeTimer);
        a.Value(control.m_WaitTimer);
        marker();
        a.ValueAs<int32_t>(control.m_dwFlags);
        a.Value(control.m_iDefaultMove);
        a.ValueAs<int32_t>(control.m_dwMask);
        a.Value(control.m_iGait);
        // Here -1 is allowed, unlike in the ring: it means that no gait has been chosen yet.
        a.Check(control.m_iGait >= -1 && control.m_iGait < MoveFightControl::HISTORY);
        a.CheckByteCount();
    });
    return done;
}

}  // namespace Vask
