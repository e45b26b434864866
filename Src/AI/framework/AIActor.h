#pragma once
// The brain of one non-player character as the AI manager drives it. The
// NPC brain derives from it; the manager only ticks brains, chooses which
// of them think, and tells them what leaves the level.
#include "Core/Math.h"

#include <cmath>
#include <cstdint>

namespace Vask {

class ActorCamouflage;
class AIManager;
class Archive;
class AIMemory;
class AITimer;
class BaseEntity;
class ConferenceJob;
class ConferenceLogic;
class NPCCharacter;
class NPCEye;
struct FiringPosition;
struct AIActorProperties;
struct DisguiseObserver;
class CustomParams;
struct PerceptionEvent;

// Where a brain believes the player is: the point it last placed him at,
// his way then, and the timer of its knowing.
struct BelievedPlayer {
    Vec3 position;
    Vec3 velocity;
    const AITimer* known = nullptr;
};

// Brain state bits the manager's activity selection reads and drives.
constexpr uint32_t BRAIN_ALARMED = 0x2;              // the brain may call the alarm itself (IsAlarmed: whether it is)
constexpr uint32_t BRAIN_STAYS_NEAR = 0x10;          // a sleeping brain still counts as near
constexpr uint32_t BRAIN_GUARD_ROOM = 0x1000;        // the brain guards a room
constexpr uint32_t BRAIN_ASLEEP = 0x1000000;
constexpr uint32_t BRAIN_GOING_TO_SLEEP = 0x2000000;
constexpr uint32_t BRAIN_SLEEP_DONE = 0x4000000;

// Tests of AIActor::IsBodyDangerous: the room-watch test of the player's
// room is BODY_DANGER_ROOM_WATCH with 20 seconds.
constexpr uint32_t BODY_DANGER_CORPSE = 0x1;    // the corpse's own danger and the player's nearness decide
constexpr uint32_t BODY_DANGER_RECENT = 0x2;    // only a body dead no longer than the maximum age
constexpr uint32_t BODY_DANGER_NEAR = 0x4;      // only for an observer near the body
constexpr uint32_t BODY_DANGER_NO_CORPSE = 0x8; // the answer when the corpse has no danger of its own
constexpr uint32_t BODY_DANGER_ROOM_WATCH = BODY_DANGER_CORPSE | BODY_DANGER_RECENT | BODY_DANGER_NO_CORPSE;
constexpr float BODY_DANGER_ROOM_WATCH_AGE = 20.0f;

// What the manager queues to a brain (the type travels beside it): a
// position (AI_NO_POSITION_VALUE on every axis for none), a value and four
// words.
constexpr float AI_NO_POSITION_VALUE = -1.0e30f;
struct AIMessage {
    Vec3 position{AI_NO_POSITION_VALUE, AI_NO_POSITION_VALUE, AI_NO_POSITION_VALUE};
    int32_t value = -1;
    int32_t word1 = 0;
    void* word2 = nullptr;
    int32_t word3 = 0;
    intptr_t word4 = 0;
};

// Types of the messages the manager queues.
enum AIMessageType : int32_t {
    AI_MESSAGE_STRUCK_BY_WEAPON = 2,  // value 0x50000, word 1: the weapon's save id
    AI_MESSAGE_HIT = 4,               // position: the hit direction, word 4: the body part
    AI_MESSAGE_BULLET = 5,            // position: the bullet point
    AI_MESSAGE_ALERT = 6,             // value 1 on, 0 off
    AI_MESSAGE_ANCHOR_NEAR = 7,       // word 2: the anchor point
    AI_MESSAGE_ANCHOR_GONE = 8,       // value 0, word 2: the anchor point
    AI_MESSAGE_AREA_NOTICE = 9,       // value: the area (room) the notice is about
    AI_MESSAGE_STRUCK_BY_ITEM = 10,   // value 10, word 2: the item
    AI_MESSAGE_BLOW = 13,             // value: 1 when the blow landed
};

class AIActor {
public:
    AIActor() = default;
    AIActor(const AIActor&) = delete;
    AIActor& operator=(const AIActor&) = delete;
    // A script's handle of the brain resolves to nothing from now on.
    virtual ~AIActor();

    // The brain's place in the manager's lists: brains are kept in the
    // order they were made, which a level's load gives the same each run
    // (their addresses are not the same each run, and the order of the
    // brains' ticks is the order of their draws of random numbers).
    uint64_t GetSerial() const { return m_uSerial; }

    uint32_t GetBrainFlags() const { return m_dwBrainFlags; }
    void SetBrainFlags(uint32_t flags) { m_dwBrainFlags = flags; }
    bool IsAsleep() const { return (m_dwBrainFlags & BRAIN_ASLEEP) != 0; }

    virtual const char* GetName() const = 0;
    virtual bool IsDisabled() const = 0;
    virtual Vec3 GetPosition() const = 0;
    // The actor's model was drawn in the world view this frame.
    virtual bool WasDrawnThisFrame() const = 0;
    // Once per activity selection, before anything else: stamps the drawn
    // timer and turns a finished sleep into asleep.
    virtual void NoteActivationPass() = 0;
    // Whether the brain may go to sleep, and the factor its distance to the
    // player is ranked by.
    virtual bool CanBeDisabled() const = 0;
    virtual float GetDisableWeight() const = 0;
    // Pushes the Disable task (unless it runs already) and marks going to
    // sleep; with force, asleep at once.
    virtual void Disable(bool force) = 0;
    // Back from asleep or going to sleep.
    virtual void Wake() = 0;
    // 0 for none: a team thinks as a whole.
    virtual int32_t GetTeamId() const = 0;

    // The frame: prepare, think, move the body, and the late pass.
    virtual void PreUpdate() = 0;
    virtual void Tick() = 0;
    virtual void BodyUpdate() = 0;
    virtual void UpdateDecamouflageValue() = 0;
    // Once after a load, before the first tick.
    virtual void RestoreAfterLoad() = 0;

    virtual bool HasTasks() const = 0;
    virtual void AssignDefaultJob() = 0;
    virtual bool IsCallingAlert() const = 0;
    // 0 to 254; 255 and more belong to no group.
    virtual int32_t GetAlertGroup() const = 0;
    // The higher of the brain's mood and its alarm mood.
    virtual int32_t GetMood() const = 0;

    // The form the brain wears now and its default one (-1 for none), and
    // its actor's wear-form id (0xFFFF for none).
    virtual int32_t GetCurrentForm() const { return -1; }
    virtual int32_t GetDefaultForm() const { return -1; }
    virtual int32_t GetWearFormId() const { return 0xFFFF; }

    // What the brain's parts ask of it: whether the NPC knows the player,
    // its per-NPC switch word, and whether its actor can still think.
    virtual bool KnowsPlayer() const { return false; }
    virtual uint32_t GetModeFlags() const { return 0; }
    virtual bool IsValid() const { return true; }

    // An object (actor, item, body) leaves the level.
    virtual void ForgetObject(void* object, uint32_t code) = 0;

    // ---- what the manager's events, jobs and queries ask of a brain ------
    // The game's actor the brain thinks for; null for none.
    virtual BaseEntity* GetGameEntity() const { return nullptr; }
    // A message for the brain's next tick.
    virtual void QueueAIMessage(int32_t /*type*/, const AIMessage& /*message*/) {}
    // A perception of the senses (a heard noise) for the brain's next tick.
    virtual void AddPerception(const PerceptionEvent& /*event*/) {}
    // Killed or knocked out: asleep at once, then the death step.
    virtual void OnDeath(int32_t /*kind*/) {}
    // An object became known: the brain looks at it again (a body).
    virtual void UpdateVisionLevel(bool /*force*/) {}
    // Whether the brain steps aside for the other one, and its doing so.
    virtual bool CanGoAside(AIActor* /*other*/) const { return false; }
    virtual void RunGoAsideTask(AIActor* /*other*/) {}
    // Whether the NPC's eye sees the point within the range.
    virtual bool CanSeePoint(const Vec3& /*point*/, float /*range*/) const { return false; }
    // The brain reports itself alarmed (the NPC brain: it has a reason to
    // hold the level alarmed).
    virtual bool IsAlarmed() const { return (m_dwBrainFlags & BRAIN_ALARMED) != 0; }
    // The player's form changed.
    virtual void OnPlayerFormChanged() {}
    // The jobs of the level; false when the brain cannot take the job.
    virtual bool RunIdleTask(CustomParams* /*params*/) { return false; }
    virtual bool RunGuardPointTask(CustomParams* /*params*/) { return false; }
    virtual bool RunPatrolTask(const char* /*path*/, AIActor* /*leader*/, bool /*levelLocation*/, int32_t /*pathId*/,
                               CustomParams* /*params*/)
    {
        return false;
    }
    // The job file as a script task; params (null: none) are its custom
    // parameters.
    virtual bool RunScriptTask(const char* /*file*/, int32_t /*logicTemplate*/, const CustomParams* /*params*/)
    {
        return false;
    }
    // The type of the current task; -1 without one.
    virtual int32_t GetCurrentTaskType() const { return -1; }
    // The destination the manager moves the NPC to (copied); null for none.
    virtual void SetClaim(const Vec3* /*point*/) {}
    // The brain's mask word of its property template (what "Mask" names),
    // its property flags, and its actor's kind (the low half of the kind
    // word).
    virtual uint32_t GetMaskWord() const { return 0; }
    virtual uint32_t GetPropertyFlags() const { return 0; }
    virtual int32_t GetActorKind() const { return 0; }
    // The brain's perception flags of this tick (0x8: the player is in its
    // field of vision), its first threat channel and its knowledge flags.
    virtual uint32_t GetPerceptionFlags() const { return 0; }
    virtual float GetFirstThreat() const { return 0.0f; }
    virtual uint32_t GetKnowledgeFlags() const { return 0; }
    // Seconds since the NPC died (its body's age); -1 for none.
    virtual float GetBodySeconds() const { return -1.0f; }
    // The heading of the NPC's body in radians.
    virtual float GetHeading() const { return 0.0f; }
    // Where the NPC's eye looks from, and the room it stands in (-1
    // outdoors).
    virtual Vec3 GetEyePosition() const { return GetPosition(); }
    virtual int32_t GetRoomId() const { return -1; }
    // The room the NPC is heading for: the room of its movement target
    // while it moves (-1 outdoors, and when it stands).
    virtual int32_t GetTargetRoom() const { return -1; }
    // The field of view the level map shows: the near range, the range and
    // the whole angle (radians); false for a brain without eyes.
    virtual bool GetVisionSector(float& /*nearRange*/, float& /*range*/, float& /*angle*/) const { return false; }
    // The brain's property template (null for none), and whether it has
    // surrendered.
    virtual const AIActorProperties* GetProperties() const { return nullptr; }
    virtual bool HasSurrendered() const { return false; }
    // What an anchor asks of the NPC: to stand, the index of an animation
    // of its actor (-1 none), a custom animation ("name" or "name:voice")
    // with its argument, a voice, the idle animation event, and the anchor
    // group it belongs to (compared with an anchor point's first number; 0
    // is the reserved group).
    virtual void RequestStand() {}
    virtual int32_t FindAnimation(const char* /*name*/) const { return -1; }
    virtual bool DoCustomAnimationEx(const char* /*text*/, int32_t /*argument*/) { return false; }
    virtual int32_t PlayVoice(int32_t /*voice*/) { return -1; }
    virtual void StartIdleEvent() {}
    virtual uint32_t GetCurrentAnchorId() const { return 0; }
    // What the conferences ask: the NPC's idle job while it is on top of
    // its stack (null: none), the conversation logic it talks by (null:
    // none), and a place on the circle of the radius around the centre
    // that its tactics advise by the flags (false: no advice).
    virtual const ConferenceJob* GetConferenceJob() const { return nullptr; }
    virtual ConferenceLogic* GetConversationLogic() const { return nullptr; }
    virtual bool GetAroundAdvice(Vec3* /*out*/, const Vec3& /*centre*/, float /*radius*/, uint32_t /*flags*/)
    {
        return false;
    }
    // The manager of the brain's level; null before the brain is added.
    virtual AIManager* GetManager() const { return nullptr; }
    // The number this NPC speaks with (0 to 255): it chooses among variants.
    virtual int32_t GetVoiceNumber() const { return 0; }
    // ---- what the senses ask of a brain ----------------------------------
    // Its eye (null: the NPC sees nothing), its memory
    // (null: none), its property template (null: none), its second state
    // word (0x20: no sight of custom objects) and how visible it is (0 to 1).
    virtual NPCEye* GetEye() { return nullptr; }
    virtual AIMemory* GetMemory() { return nullptr; }
    virtual const AIActorProperties* GetActorProperties() const { return nullptr; }
    virtual uint32_t GetSecondStateFlags() const { return 0; }
    virtual float GetVisionLevel() const { return 1.0f; }
    // Whether the NPC already knows the object (a noticeable object it has
    // seen), and the body its investigate-body task is about (null: none).
    virtual bool KnowsObject(const void* /*object*/) const { return false; }
    // Asks the level's script again whether the NPC, which guards a room,
    // is to stop whoever comes by, and keeps the answer.
    virtual void UpdateGuardStop() {}
    // Asked of a dead NPC's brain: whether its body counts as a danger for
    // the observer (null: anyone), by the BODY_DANGER_* flags; maxAge, when
    // given, replaces the seconds after death it stays one.
    virtual bool IsBodyDangerous(const AIActor* /*observer*/, uint32_t /*flags*/, const float* /*maxAge*/) const
    {
        return false;
    }
    virtual BaseEntity* GetInvestigatedBody() const { return nullptr; }

    // ---- what the camouflage analyzer asks of a brain --------------------
    // Its camouflage state (null: the NPC never judges the disguise), and
    // the facts the decamouflage methods read of it.
    virtual ActorCamouflage* GetCamouflage() { return nullptr; }
    virtual void GetDisguiseFacts(DisguiseObserver& /*out*/) const {}

    // ---- what the body, the analyzers and the tactics ask of a brain -----
    // The body's view of its game actor (null: none).
    virtual NPCCharacter* GetNPCCharacter() const { return nullptr; }
    // The way the NPC's body faces, on the ground plane.
    virtual Vec3 GetFacingDirection() const
    {
        const float h = GetHeading();
        return Vec3{std::sin(h), 0.0f, std::cos(h)};
    }
    // Where it is going: its top task's watch point (null: none).
    virtual const Vec3* GetGoalWatchPoint() const { return nullptr; }
    // The danger it last met as a line while it lasts (where it stood, the
    // way the danger went, where it came from); false without one.
    virtual bool GetDangerLine(Vec3* /*origin*/, Vec3* /*direction*/, Vec3* /*source*/) const { return false; }
    // Where it believes the player is; false for a brain that keeps no
    // knowledge of him.
    virtual bool GetBelievedPlayer(BelievedPlayer& /*out*/) const { return false; }
    // Whether a task of the type is on top (its flags holding flag, when
    // not 0), or with anywhere queued or on the stack.
    virtual bool HasTaskOfType(int32_t /*type*/, uint32_t /*flag*/, bool /*anywhere*/) const { return false; }
    // Whether its top task holds the firing position (with none: fires
    // from one).
    virtual bool HoldsFiringPosition(const FiringPosition* /*position*/) const { return false; }
    // The points its top task, a search for the player, has looked at
    // (null and 0: none).
    virtual const Vec3* GetSearchedPoints(int32_t* count) const
    {
        *count = 0;
        return nullptr;
    }
    // The character its top task, a follow task, follows (null: none).
    virtual const NPCCharacter* GetFollowedCharacter() const { return nullptr; }
    // Two neighbours pass what they know; false when either brain keeps no
    // such knowledge (their memories pass it then).
    virtual bool ExchangeKnowledgeWith(AIActor& /*other*/) { return false; }

    // The brain's own part of the AI's save, inside the manager's archive:
    // written by a writing archive, read by a reading one.
    virtual bool SerializeState(Archive& /*archive*/) { return true; }
    // Bytes of the brain's saved state.
    virtual int32_t GetStoreSize() const = 0;
    // What the brain does this frame in one line (its log line, its tasks,
    // its policies), for transcripts of AI runs.
    virtual void DescribeFrame(char* line, int32_t size) const
    {
        if (size > 0)
            line[0] = '\0';
    }

    // The brain's voice: the sound it speaks with (-1 none) and its tag (0
    // a sound of the level, -1 none).
    int32_t GetVoiceHandle() const { return m_iVoiceHandle; }
    int32_t GetVoiceTag() const { return m_iVoiceTag; }
    void SetVoice(int32_t handle, int32_t tag)
    {
        m_iVoiceHandle = handle;
        m_iVoiceTag = tag;
    }
    // What the voices ask of the brain: its attention (0 relaxed, 2 alarm),
    // what it knows and sees of the player, its weapon, and the other
    // members of its tactical group.
    virtual int32_t GetAttentionState() const { return 0; }
    virtual bool KnowsPlayerPosition() const { return false; }
    virtual bool SeesPlayer() const { return false; }
    virtual bool MissedPlayer() const { return false; }
    virtual bool HasWeapon() const { return false; }
    virtual bool IsVoiceGuard() const { return false; }
    virtual int32_t GetTacticalMates(AIActor** /*out*/, int32_t /*max*/) const { return 0; }

protected:
    uint32_t m_dwBrainFlags = 0;
    int32_t m_iVoiceHandle = -1;
    int32_t m_iVoiceTag = -1;

private:
    static uint64_t s_uMade;
    const uint64_t m_uSerial = ++s_uMade;
};

// Brains in the order they were made: the order of the manager's lists of
// brains.
inline bool BrainBefore(const void* a, const void* b)
{
    return static_cast<const AIActor*>(a)->GetSerial() < static_cast<const AIActor*>(b)->GetSerial();
}

}  // namespace Vask
