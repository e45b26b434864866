#pragma once
// One NPC body on the real AI manager with the scenario runner's character,
// a player the test places, and the body's notifications recorded.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AITimer.h"
#include "AI/body/BaseNPC.h"
#include "AI/navigation/NavigateService.h"
#include "Core/EventListener.h"
#include "Core/MemoryStreamReader.h"
#include "NavTestSupport.h"
#include "ScenarioCharacter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace NPCBodyTest {

struct Notification {
    uint32_t key;
    intptr_t a;
    intptr_t b;
};

class Listener : public Vask::EventListener {
public:
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override { received.push_back({key, a, b}); }
    int Count(uint32_t key) const
    {
        int n = 0;
        for (const Notification& note : received)
            n += note.key == key ? 1 : 0;
        return n;
    }
    std::vector<Notification> received;
};

class Player : public Vask::AIPlayerModel {
public:
    bool IsReady() const override { return ready; }
    bool IsDisabled() const override { return false; }
    Vask::Vec3 GetPosition() const override { return position; }
    void Update() override {}
    bool ready = true;
    Vask::Vec3 position{0.0f, 0.0f, -1000.0f};
};

constexpr float FRAME = 1.0f / 30.0f;

// Waypoints every 40 units along -z from the origin, each area holding its
// neighbours' edges, linked in a row: "w0" to "w4"; the navigation asks the
// world for actors and obstacles.
inline void LoadWaypointCorridor(Vask::AIManager& manager, NavTest::World& world)
{
    Vask::Tools::SwdWaypoints text;
    std::string error;
    for (int i = 0; i < 5; ++i)
        text.Add("w" + std::to_string(i), 0, Vask::Vec3{0.0f, 0.0f, -40.0f * static_cast<float>(i)}, 15.0f, 25.0f);
    for (int i = 0; i + 1 < 5; ++i)
        ASSERT_TRUE(text.Link("w" + std::to_string(i), "w" + std::to_string(i + 1), error)) << error;
    Vask::MemoryStreamReader reader(text.Payload());
    ASSERT_TRUE(manager.LoadWaypoints(reader));
    manager.GetNavigateService()->SetWorld(&world);
}

class BodyFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vask::g_fAITime = 100.0f;
        Vask::g_fAIStep = FRAME;
        m_Manager.SetPlayerModel(&m_Player);
        LoadCorridor();
        ASSERT_TRUE(m_Npc.Init(&m_Manager, &m_Character));
        m_Npc.SetMovementListener(&m_Listener);
    }
    void TearDown() override { m_Manager.SetPlayerModel(nullptr); }

    void LoadCorridor() { LoadWaypointCorridor(m_Manager, m_World); }

    // One frame as the brain runs it, then the character moves.
    void Frame()
    {
        Vask::g_fAITime += FRAME;
        m_Npc.UpdateSnapshot(true, true);
        m_Npc.Update(true, true, true);
        m_Npc.ApplyBodyToCharacter();
        m_Character.Step(FRAME);
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i)
            Frame();
    }
    void Advance(float seconds) { Vask::g_fAITime += seconds; }

    NavTest::Level m_Level;
    NavTest::World m_World;
    Vask::AIManager m_Manager{&m_Level};
    Player m_Player;
    Vask::ScenarioCharacter m_Character;
    Vask::BaseNPC m_Npc;
    Listener m_Listener;
};

}  // namespace NPCBodyTest
