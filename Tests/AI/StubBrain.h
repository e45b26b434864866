#pragma once
// A brain for the AI manager's tests and benchmarks: it stands at a place,
// thinks nothing, and goes to sleep the way the Disable task makes a brain
// sleep (going to sleep when asked, done on its next tick, asleep at the
// next activity selection). Tests override what they watch.
#include "AI/framework/AIActor.h"

#include <string>
#include <utility>

namespace AITest {

class StubBrain : public Vask::AIActor {
public:
    explicit StubBrain(std::string name = "stub", Vask::Vec3 position = {0.0f, 0.0f, 0.0f})
        : m_Name(std::move(name)), m_Position(position)
    {
    }

    const char* GetName() const override { return m_Name.c_str(); }
    bool IsDisabled() const override { return disabled; }
    Vask::Vec3 GetPosition() const override { return m_Position; }
    bool WasDrawnThisFrame() const override { return drawn; }
    void NoteActivationPass() override
    {
        if (m_dwBrainFlags & Vask::BRAIN_SLEEP_DONE)
            m_dwBrainFlags = (m_dwBrainFlags & ~Vask::BRAIN_SLEEP_DONE) | Vask::BRAIN_ASLEEP;
    }
    bool CanBeDisabled() const override { return true; }
    float GetDisableWeight() const override { return weight; }
    void Disable(bool force) override
    {
        ++disableRequests;
        m_dwBrainFlags |= force ? Vask::BRAIN_ASLEEP : Vask::BRAIN_GOING_TO_SLEEP;
    }
    void Wake() override
    {
        ++wakes;
        m_dwBrainFlags &= ~(Vask::BRAIN_ASLEEP | Vask::BRAIN_GOING_TO_SLEEP);
    }
    int32_t GetTeamId() const override { return team; }
    void PreUpdate() override {}
    void Tick() override
    {
        ++ticks;
        if (m_dwBrainFlags & Vask::BRAIN_GOING_TO_SLEEP)
            m_dwBrainFlags = (m_dwBrainFlags & ~Vask::BRAIN_GOING_TO_SLEEP) | Vask::BRAIN_SLEEP_DONE;
    }
    void BodyUpdate() override {}
    void UpdateDecamouflageValue() override {}
    void RestoreAfterLoad() override {}
    bool HasTasks() const override { return hasTasks; }
    void AssignDefaultJob() override { hasTasks = true; }
    bool IsCallingAlert() const override { return callingAlert; }
    int32_t GetAlertGroup() const override { return group; }
    int32_t GetMood() const override { return mood; }
    void ForgetObject(void*, uint32_t) override {}
    int32_t GetStoreSize() const override { return 100; }

    bool disabled = false;
    bool drawn = false;
    bool hasTasks = true;
    bool callingAlert = false;
    float weight = 1.0f;
    int32_t team = 0;
    int32_t group = 0;
    int32_t mood = 0;
    int ticks = 0;
    int disableRequests = 0;
    int wakes = 0;

protected:
    std::string m_Name;
    Vask::Vec3 m_Position;
};

}  // namespace AITest
