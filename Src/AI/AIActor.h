#pragma once
// The brain of one non-player character as the AI manager drives it. The
// NPC brain derives from it; the manager only ticks brains, chooses which
// of them think, and tells them what leaves the level.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

// Brain state bits the manager's activity selection reads and drives.
constexpr uint32_t BRAIN_ALARMED = 0x2;
constexpr uint32_t BRAIN_STAYS_NEAR = 0x10;          // a sleeping brain still counts as near
constexpr uint32_t BRAIN_ASLEEP = 0x1000000;
constexpr uint32_t BRAIN_GOING_TO_SLEEP = 0x2000000;
constexpr uint32_t BRAIN_SLEEP_DONE = 0x4000000;

class AIActor {
public:
    AIActor() = default;
    AIActor(const AIActor&) = delete;
    AIActor& operator=(const AIActor&) = delete;
    virtual ~AIActor() = default;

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
    // Bytes of the brain's saved state.
    virtual int32_t GetStoreSize() const = 0;
    // What the brain does this frame in one line (its log line, its tasks,
    // its policies), for transcripts of AI runs.
    virtual void DescribeFrame(char* line, int32_t size) const
    {
        if (size > 0)
            line[0] = '\0';
    }

protected:
    uint32_t m_dwBrainFlags = 0;
};

}  // namespace Vask
