// The idle task's conversations: finding and joining a group, taking turns
// at speaking lines of the conversation logic, answering and leaving.
#include "AI/framework/AISettings.h"
#include "AI/framework/NPCCharacter.h"
#include "Base/Log.h"
#include "AI/framework/ConferenceLogic.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/ReactionTasks.h"
#include "AI/tasks/TaskIdle.h"
#include "Core/Random.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// Caps the local slots array in FindConversation, which is passed to CollectSlots as its limit.
constexpr int32_t SLOTS_SEARCHED = 10;
constexpr float SEARCH_PACE = 1.0f;
// Wait in seconds before listeners are prompted, used when a line's pauseTime is not positive.
constexpr float DEFAULT_WAIT = 5.0f;
// Seconds a line is held past its duration when its randomMsgTime is not positive.
constexpr float DEFAULT_EXTRA = 1.0f;
// A marker, not an animation to look up: PlayLine answers it with EVENT_IDLE_ANIMATION and skips
// FindAnimation.
constexpr const char* IDLE_GESTURE = "@idle_anim";
// Seconds in the talk before the first line.
constexpr float LINE_SETTLE_TIME = 3.0f;

// Types outside CONF_TALK to CONF_JOKE give 0, which UpdateConversation takes as a line that
// nobody is asked to answer.
int32_t AnswerKindOf(const ConferenceNode& node)
{
    return node.type >= CONF_TALK && node.type <= CONF_JOKE ? node.type : 0;
}

TaskIdle* IdleOf(const AIActor* brain)
{
    return TaskIdle::OnTopOf(brain);
}

}  // namespace

// An invitation counts before the state changes, so a task that has just joined is already a
// partner to the others and cannot be invited again.
bool TaskIdle::InConversation() const
{
    return (m_dwRuntimeFlags & IDLE_RT_INVITED) || m_iState == STATE_PREPARE_CONFERENCE || m_iState == STATE_CONFERENCE;
}

// The slot argument is ignored; the answer rests on this task's own state. Holding a slot or being
// in a conversation already rules it out, so a task belongs to one talk at a time.
bool TaskIdle::CanJoinConversation(const ConferenceSlot*) const
{
    if (m_ConferenceCooldown.IsRunning() || !Relaxed() || m_iState == STATE_SMOKING)
        return false;
    // An idle animation blocks joining only during its first second: at 0.4 s the answer is no, at
    // 1.2 s this test passes.
    if (m_iState == STATE_IDLE_ANIMATION && m_StateTimer.IsRunning() && !m_StateTimer.HasRunLongerThan(1.0f))
        return false;
    return !WeaponInHands() && !m_pConferenceSlot && !InConversation();
}

// Also called on other tasks by the one that found the conversation, so it must rely on nothing
// but this task and the slot. Flags left from an earlier talk are cleared before the invitation is
// set.
void TaskIdle::JoinConversation(ConferenceSlot* slot)
{
    m_pConferenceSlot = slot;
    m_dwRuntimeFlags &= ~(IDLE_RT_LONG_TALK | IDLE_RT_LEAVING);
    m_dwRuntimeFlags |= IDLE_RT_INVITED;
    // The speak point keeps its old value if the slot has no entry for this brain.
    if (const ConferenceMember* member = slot->FindMember(m_pBrain))
        m_vSpeakPoint = member->place;
    if (ConferenceManager* conferences = Conferences())
        conferences->JoinSlot(m_pBrain, slot);
}

void TaskIdle::LeaveConversation(ConferenceSlot* slot)
{
    // A slot other than the one held is ignored, so a late or repeated call cannot drop the
    // current conversation.
    if (!slot || slot != m_pConferenceSlot)
        return;
    if (ConferenceManager* conferences = Conferences())
        conferences->LeaveSlot(m_pBrain, slot);
    m_dwRuntimeFlags &= ~(IDLE_RT_LONG_TALK | IDLE_RT_LEAVING);
    m_pConferenceSlot = nullptr;
}

// Returns the state to go to: STATE_PREPARE_CONFERENCE if this task joined a talk, otherwise the
// current state unchanged. Joining also pulls in every willing member of the slot, so their tasks
// change too.
int32_t TaskIdle::FindConversation()
{
    // While the timer runs no search is made. The call that finds the pace exceeded only stops the
    // timer; the search itself waits for the next call.
    if (m_ConferenceSearchTimer.IsRunning()) {
        if (m_ConferenceSearchTimer.HasRunLongerThan(SEARCH_PACE))
            m_ConferenceSearchTimer.Stop();
        return m_iState;
    }
    if (!Relaxed() || (m_dwRuntimeFlags & IDLE_RT_INVITED) || m_iState == STATE_PREPARE_CONFERENCE ||
        m_iState == STATE_CONFERENCE)
        return m_iState;
    ConferenceManager* conferences = Conferences();
    if (!conferences)
        return m_iState;
    conferences->FormGroups(m_pBrain);
    m_ConferenceSearchTimer.Start();
    ConferenceSlot* slots[SLOTS_SEARCHED];
    int32_t found = conferences->CollectSlots(m_pBrain, slots, SLOTS_SEARCHED);
    ConferenceSlot* slot = nullptr;
    for (int32_t i = 0; i < found && !slot; ++i)
        if (slots[i]->active || slots[i]->potential)
            slot = slots[i];
    if (!slot || !CanJoinConversation(slot))
        return m_iState;
    // Members are collected first and joined only after the whole slot has been checked, so an
    // early return leaves nobody half joined.
    TaskIdle* marked[ConferenceManager::GROUP_SIZE * 2] = {};
    int32_t markedCount = 0;
    int32_t counted = 0;
    for (int32_t i = 0; i < slot->members.Count(); ++i) {
        AIActor* brain = slot->members[i].brain;
        if (brain == m_pBrain) {
            if (markedCount < ConferenceManager::GROUP_SIZE * 2)
                marked[markedCount++] = this;
            ++counted;
            continue;
        }
        TaskIdle* other = brain ? IdleOf(brain) : nullptr;
        // One member without an idle task calls off the whole attempt, even if the others are
        // willing.
        if (!other)
            return m_iState;
        // A task that can join is by definition not in a conversation, so this test and the next
        // never count the same member twice.
        if (other->CanJoinConversation(slot)) {
            if (markedCount < ConferenceManager::GROUP_SIZE * 2)
                marked[markedCount++] = other;
            ++counted;
        }
        if (other->InConversation())
            ++counted;
    }
    // A talk needs two. This task with one partner who is smoking counts 1 and gives up; with a
    // partner already in conversation it counts 2 and goes on.
    if (counted < 2)
        return m_iState;
    bool joined = false;
    for (int32_t i = 0; i < markedCount; ++i) {
        marked[i]->JoinConversation(slot);
        joined = joined || marked[i] == this;
    }
    return joined ? STATE_PREPARE_CONFERENCE : m_iState;
}

// The speaker is not stored in the slot but found by the flag on the members' tasks. Null means
// that no present member holds the turn.
TaskIdle* TaskIdle::FindSpeaker() const
{
    if (!m_pConferenceSlot)
        return nullptr;
    for (int32_t i = 0; i < m_pConferenceSlot->members.Count(); ++i) {
        const ConferenceMember& member = m_pConferenceSlot->members[i];
        TaskIdle* task = member.present ? IdleOf(member.brain) : nullptr;
        // The slot is compared as well, so a speaker flag still set on a task that has moved to
        // another slot or left does not count here.
        if (task && task->m_pConferenceSlot == m_pConferenceSlot && (task->m_dwRuntimeFlags & IDLE_RT_SPEAKER))
            return task;
    }
    return nullptr;
}

namespace {

// Men are every NPC but the women of the civilians and of the enemy: the
// class of the actor's template ("CivWoman" 2, "EnemyWoman" 3) tells, not
// the actor's type, which says nothing of it.
bool IsWoman(const NPCBrain* brain)
{
    // A missing brain, entity or template falls through to class 0, which counts as not a woman.
    const auto* actor = brain ? dynamic_cast<const BaseActor*>(brain->GetGameEntity()) : nullptr;
    const ActorTemplate* actorTemplate = actor ? actor->GetActorTemplate() : nullptr;
    const int32_t npcClass = actorTemplate ? actorTemplate->m_Properties.npcClass : 0;
    return npcClass == 2 || npcClass == 3;
}

}  // namespace

// Bit 0x1 is always set, 0x2 means at most two members present, 0x4 that this NPC is not a woman.
// A man among three gets 0x5, a woman in a pair 0x3.
uint32_t TaskIdle::MemberMask() const
{
    uint32_t mask = 0x1;
    int32_t active = 0;
    if (m_pConferenceSlot)
        for (int32_t i = 0; i < m_pConferenceSlot->members.Count(); ++i)
            active += m_pConferenceSlot->members[i].present ? 1 : 0;
    if (active <= 2)
        mask |= 0x2;
    if (!IsWoman(m_pBrain))
        mask |= 0x4;
    return mask;
}

// Joins the used-topic bits of all present members with this task's own, so a topic that one of
// them remembers counts as used for the group.
uint32_t TaskIdle::ConversationHistory() const
{
    uint32_t history = m_dwConferenceHistory;
    if (m_pConferenceSlot)
        for (int32_t i = 0; i < m_pConferenceSlot->members.Count(); ++i) {
            const ConferenceMember& member = m_pConferenceSlot->members[i];
            if (const TaskIdle* task = member.present ? IdleOf(member.brain) : nullptr)
                history |= task->m_dwConferenceHistory;
        }
    return history;
}

// Passes the turn to a random member other than the present speaker. With checkTopics it first
// requires a topic that fits this task's mask. On false the flags are untouched and any old
// speaker keeps the turn.
bool TaskIdle::ChooseSpeaker(bool checkTopics)
{
    if (!m_pConferenceSlot || !m_pConferenceLogic)
        return false;
    if (checkTopics && !m_pConferenceLogic->HasTopic(MemberMask()))
        return false;
    TaskIdle* speaker = FindSpeaker();
    TaskIdle* candidates[32];
    int32_t count = 0;
    for (int32_t i = 0; i < m_pConferenceSlot->members.Count() && count < 32; ++i) {
        const ConferenceMember& member = m_pConferenceSlot->members[i];
        TaskIdle* task = member.present ? IdleOf(member.brain) : nullptr;
        if (task && task->m_iState == STATE_CONFERENCE && task != speaker)
            candidates[count++] = task;
    }
    if (count == 0)
        return false;
    // The factor keeps the product below count, and the min guards the last index. With three
    // candidates a draw of 0.5 gives 1.49, so index 1; a draw of 1.0 gives 2.99, so index 2.
    const int32_t drawn = std::min(count - 1, static_cast<int32_t>(RandomUnit() * static_cast<float>(count) * 0.99999f));
    if (speaker)
        speaker->m_dwRuntimeFlags &= ~IDLE_RT_SPEAKER;
    candidates[drawn]->m_dwRuntimeFlags |= IDLE_RT_SPEAKER;
    return true;
}

// Starts a line on this task and returns whether it was accepted. Node 0 is accepted as silence,
// without starting the timer or changing m_iReplicIndex.
bool TaskIdle::PlayLine(int32_t node)
{
    if (!m_pConferenceLogic || node < 0 || node >= m_pConferenceLogic->GetNodeCount())
        return false;
    // No line before three seconds in the talk, none over another, none
    // while leaving or with a weapon in the hands.
    if (m_iState != STATE_CONFERENCE ||
        (m_StateTimer.IsRunning() && !m_StateTimer.HasRunLongerThan(LINE_SETTLE_TIME)) ||
        m_ReplicTimer.IsRunning() || (m_dwRuntimeFlags & IDLE_RT_LEAVING) || WeaponInHands())
        return false;
    if (!m_StateTimer.IsRunning() && CustomAnimationBusy())
        m_pBrain->StartEvent(EVENT_STOP_CUSTOM_ANIMATION);
    if (node == 0) {
        // Silence.
        m_ReplicTimer.Stop();
        return true;
    }
    const ConferenceNode& line = m_pConferenceLogic->GetNode(node);
    const char* animation = line.animationName.c_str();
    const bool gesture = line.animationName == IDLE_GESTURE;
    const int32_t found = animation[0] && !gesture ? m_pBrain->FindAnimation(animation) : -1;
    // A missing animation is refused here, before the voice and timers are touched, so a failed
    // line changes neither.
    if (found < 0 && animation[0] && !gesture) {
        LogMessage("Can't find animation: %s", animation);
        return false;
    }
    StopTaskVoice();
    m_ReplicTimer.Start();
    m_ReplicWaitTimer.Stop();
    if (found >= 0)
        m_pBrain->DoCustomAnimationEx(animation, -1);
    else
        m_pBrain->StartEvent(gesture ? EVENT_IDLE_ANIMATION : EVENT_STOP_CUSTOM_ANIMATION);
    m_iReplicIndex = node;
    const NPCCharacter* character = m_pBrain->GetCharacter();
    const float played = found >= 0 && character ? character->GetAnimationLength(found) : 0.0f;
    // The line's own length wins, then the animation's. A line of length 0 with a 2.5 s animation
    // lasts 2.5 s; with neither the duration stays at the stored length.
    m_fReplicDuration = line.length > 0.0f ? line.length : played > 0.0f ? played : line.length;
    if (!line.soundName.IsEmpty())
        m_iVoiceHandle = m_pBrain->Voice().Handle(line.soundName.c_str());
    return true;
}

// Returns whether a line was running. m_iReplicIndex is kept, so the finished line can still be
// looked up afterwards.
bool TaskIdle::EndLine()
{
    const bool had = m_ReplicTimer.IsRunning();
    m_ReplicTimer.Stop();
    m_ReplicWaitTimer.Stop();
    if (m_pConferenceLogic && m_iReplicIndex > 0 && m_iReplicIndex < m_pConferenceLogic->GetNodeCount()) {
        const String& animation = m_pConferenceLogic->GetNode(m_iReplicIndex).animationName;
        if (!animation.IsEmpty() && animation != IDLE_GESTURE && CustomAnimationBusy())
            m_pBrain->StartEvent(EVENT_STOP_CUSTOM_ANIMATION);
    }
    return had;
}

// Runs on the task that is to answer, so the conditions describe the answerer, not the one who
// spoke. Returns the node started, or 0 if the graph offers none, picks silence, or PlayLine
// refuses.
int32_t TaskIdle::AnswerLine(int32_t node, bool waiting)
{
    if (!m_pConferenceLogic)
        return 0;
    uint32_t conditions = 0;
    if (m_dwRuntimeFlags & IDLE_RT_SPEAKER)
        conditions |= COND_IS_SPEAKER;
    if (m_ReplicTimer.IsRunning())
        conditions |= COND_IS_SPEAKING;
    if (MemberMask() & 0x2)
        conditions |= COND_SMALL_GROUP;
    if (waiting)
        conditions |= COND_RANDOM_MSG;
    bool found = false;
    const int32_t answer = m_pConferenceLogic->GetGraph().Choose(node, conditions, found);
    if (!found || answer <= 0)
        return 0;
    return PlayLine(answer) ? answer : 0;
}

// Members already speaking are skipped, and so is this task. A chance of 1 or more asks everyone
// else without a random draw.
void TaskIdle::AskListeners(int32_t node, float chance, bool waiting)
{
    if (!m_pConferenceSlot)
        return;
    for (int32_t i = 0; i < m_pConferenceSlot->members.Count(); ++i) {
        const ConferenceMember& member = m_pConferenceSlot->members[i];
        TaskIdle* task = member.present ? IdleOf(member.brain) : nullptr;
        if (!task || task == this || task->m_iState != STATE_CONFERENCE || task->m_ReplicTimer.IsRunning())
            continue;
        if (chance >= 1.0f || RandomChance(chance))
            task->AnswerLine(node, waiting);
    }
}

// One step of the talk. False means it is over for this task: no slot or logic, no partners left,
// or someone leaving while this task has no line running. True means it goes on, even if nothing
// was said.
bool TaskIdle::UpdateConversation()
{
    ConferenceSlot* slot = m_pConferenceSlot;
    if (!slot || !m_pConferenceLogic)
        return false;
    NPCBrain& npc = *m_pBrain;
    const Vec3 position = npc.BaseNPC::GetPosition();

    // 1. Partners.
    int32_t partners = 0;
    TaskIdle* speaker = FindSpeaker();
    Vec3 look = slot->centre;
    float weight = 1.0f;
    bool otherLeaving = false;
    for (int32_t i = 0; i < slot->members.Count(); ++i) {
        const ConferenceMember& member = slot->members[i];
        if (!member.present || member.brain == m_pBrain)
            continue;
        TaskIdle* task = IdleOf(member.brain);
        if (!task || !task->InConversation())
            continue;
        // Invited members still on their way count as partners and keep the talk alive, but only
        // those in STATE_CONFERENCE draw the gaze.
        ++partners;
        if (task->m_iState == STATE_CONFERENCE) {
            look = look + member.brain->GetPosition();
            weight += 1.0f;
            otherLeaving = otherLeaving || (task->m_dwRuntimeFlags & IDLE_RT_LEAVING);
        }
    }
    if (partners == 0)
        return false;

    // 2. Facing.
    if (speaker && speaker != this) {
        look = look + speaker->GetBrain()->BaseNPC::GetPosition() * 3.0f;
        weight += 3.0f;
    }
    // A weighted mean: the centre and each talker weigh 1, the speaker 3 more. With two talking
    // partners, one of them the speaker, the total is 6 and the speaker carries 4 of it.
    look = look * (1.0f / weight);
    if (!(m_dwJobFlags & IDLE_DONT_CHANGE_SPEAK_DIRECTION)) {
        Vec3 direction = look - position;
        // If the mean falls on the NPC's own position there is no direction in it, so the slot's
        // centre is tried, then the present facing.
        if (direction.LengthSquared() <= 1e-6f)
            direction = slot->centre - position;
        if (direction.LengthSquared() <= 1e-6f)
            direction = Facing();
        direction.y = 0.0f;
        direction = NormalizedOr(direction, direction);
        if (npc.GetRequested(POLICY_KIND_BODY) != BODY_POLICY_SIMPLE_ROTATION)
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
        npc.SetBodyDirection(direction);
    } else if (m_dwJobFlags & IDLE_RESTORE_SPAWN_DIRECTION) {
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
        npc.SetBodyDirection(m_vSpawnDirection);
    }

    // 3. Head.
    if (!(m_dwJobFlags & IDLE_DONT_ROTATE_SPEAK_HEAD) && !(npc.GetEnemyInformation().GetFlags() & EI_SEE)) {
        bool atSpeaker = false;
        if (speaker && speaker != this && !m_ReplicTimer.IsRunning()) {
            const Vec3 toSpeaker = speaker->GetBrain()->BaseNPC::GetPosition() - position;
            const Vec3 facing = Facing();
            // A positive dot product means the speaker is in the half space ahead; the head does
            // not turn to one beside or behind.
            atSpeaker = toSpeaker.x * facing.x + toSpeaker.y * facing.y + toSpeaker.z * facing.z > 0.0f;
        }
        if (atSpeaker) {
            npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_ENTITY);
            npc.SetLookPoint(speaker->GetBrain()->GetEyePosition());
        } else {
            npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
        }
    }

    // 4. A speaker.
    if (!speaker)
        ChooseSpeaker(true);

    // 5. Leaving.
    if (!m_ReplicTimer.IsRunning() && ((m_dwRuntimeFlags & IDLE_RT_LEAVING) || otherLeaving))
        return false;

    // 6. The speaker opens a topic.
    const bool isSpeaker = (m_dwRuntimeFlags & IDLE_RT_SPEAKER) != 0;
    // A long talk ends at the speaker's next free turn: the flag is swapped for IDLE_RT_LEAVING,
    // and step 5 ends the talk on the next update.
    if (isSpeaker && !m_ReplicTimer.IsRunning()) {
        if (m_dwRuntimeFlags & IDLE_RT_LONG_TALK) {
            m_dwRuntimeFlags &= ~IDLE_RT_LONG_TALK;
            m_dwRuntimeFlags |= IDLE_RT_LEAVING;
            return true;
        }
        const uint32_t mask = MemberMask();
        uint32_t history = ConversationHistory();
        // Once every usable topic is used, the histories of the whole group are cleared together.
        // Clearing only this task's would not help, as ConversationHistory merges them all again.
        if (m_pConferenceLogic->AllUsableUsed(mask, history)) {
            for (int32_t i = 0; i < slot->members.Count(); ++i)
                if (TaskIdle* task = slot->members[i].present ? IdleOf(slot->members[i].brain) : nullptr)
                    task->m_dwConferenceHistory = 0;
            m_dwConferenceHistory = 0;
            history = 0;
        }
        const int32_t node = m_pConferenceLogic->ChooseTopic(mask, history);
        // Without a topic for this speaker the talk still goes on, with a one in ten chance per
        // update of trying to pass the turn to someone else.
        if (node <= 0) {
            if (RandomChance(0.1f))
                ChooseSpeaker(true);
            return true;
        }
        PlayLine(node);
        m_dwRuntimeFlags |= IDLE_RT_ANSWER_PENDING;
    }

    // 7. Waiting for an answer.
    const ConferenceNode* line = m_iReplicIndex > 0 && m_iReplicIndex < m_pConferenceLogic->GetNodeCount()
                                     ? &m_pConferenceLogic->GetNode(m_iReplicIndex)
                                     : nullptr;
    if ((m_dwRuntimeFlags & IDLE_RT_SPEAKER) && m_ReplicTimer.IsRunning() && line && (line->flags & 0x1)) {
        if (!m_ReplicWaitTimer.IsRunning())
            m_ReplicWaitTimer.Start();
        float wait = line->pauseTime > 0.0f ? line->pauseTime : DEFAULT_WAIT;
        // The first prompt takes the full wait, later ones half of it. With no pauseTime that is 5
        // s, then 2.5 s between prompts while the line lasts.
        if (!(m_dwRuntimeFlags & IDLE_RT_ANSWER_PENDING))
            wait *= 0.5f;
        if (m_ReplicWaitTimer.HasRunLongerThan(wait)) {
            AskListeners(m_iReplicIndex, line->randomMsgProbability, true);
            m_dwRuntimeFlags &= ~IDLE_RT_ANSWER_PENDING;
            m_ReplicWaitTimer.Start();
        }
    } else if (!(m_dwRuntimeFlags & IDLE_RT_SPEAKER)) {
        m_ReplicWaitTimer.Stop();
    }

    // 8. The end of a line.
    const float extra = line && line->randomMsgTime > 0.0f ? line->randomMsgTime : DEFAULT_EXTRA;
    // A line of 4 s without a randomMsgTime ends once 5 s have passed.
    if (line && m_ReplicTimer.HasRunLongerThan(m_fReplicDuration + extra)) {
        // Copied because an answer started below overwrites m_iReplicIndex. The line pointer still
        // refers to the finished node, so its flags remain the right ones.
        const int32_t node = m_iReplicIndex;
        // Must come before the answers: PlayLine refuses while m_ReplicTimer runs, so this task
        // could not follow up its own line.
        EndLine();
        const int32_t rank = m_pConferenceLogic->GetIdleRank(node);
        // Marks the topic as used in this task's history; a negative rank has no bit. Rank 5 sets
        // bit 5, rank 33 sets bit 1.
        if (rank >= 0)
            m_dwConferenceHistory |= 1u << (rank % 32);
        const int32_t answerKind = AnswerKindOf(*line);
        if (answerKind != 0) {
            AskListeners(node, 1.0f, false);
            AnswerLine(node, false);
        }
        if (line->flags & CONF_STOP_SPEAK_ON_FINISH)
            m_dwRuntimeFlags |= IDLE_RT_LEAVING;
        // Tested first, so it wins over CONF_FORCE_CHANGE_SPEAKER if a line carries both.
        if (line->flags & CONF_FORCE_OLD_SPEAKER)
            return true;
        if (line->flags & CONF_FORCE_CHANGE_SPEAKER) {
            ChooseSpeaker(false);
        } else if (m_dwRuntimeFlags & IDLE_RT_SPEAKER) {
            // After kind 1 the turn is offered on in about 80% of cases, after kinds 2 and 3 in
            // about 40% (0.8 times 0.5).
            if ((answerKind == 1 && RandomChance(0.8f)) ||
                ((answerKind == 2 || answerKind == 3) && RandomChance(0.8f) && RandomChance(0.5f)))
                ChooseSpeaker(false);
        }
    }
    return true;
}

}  // namespace Vask
