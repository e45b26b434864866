// The detection meter and the risk icon as a disguised player's AI drives
// them: the level's AI manager with its camouflage and risk analyzers, one
// soldier who sees a weapon of the other side, the HUD drawn headless and
// read back.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/disguise/RiskLevelAnalyzer.h"
#include "AI/StubBrain.h"
#include "Game/entity/HudLink.h"
#include "GameUI/Hud.h"
#include "GameUI/HudState.h"
#include "GameUITestSupport.h"

#include <gtest/gtest.h>

namespace {

using GameUITest::GameUIFixture;
using GameUITest::SCREEN_H;
using GameUITest::SCREEN_W;
using namespace Vask;

class Soldier : public AITest::StubBrain {
public:
    Soldier() : StubBrain("soldier", Vec3{0.0f, 0.0f, 90.0f})
    {
        camouflage.SetOwner(this);
        facts.formCode = 0x20001;
        // A soldier cannot see through an officer's uniform by rank.
        facts.canDecamouflage = false;
    }
    ActorCamouflage* GetCamouflage() override { return &camouflage; }
    // Its decamouflage threat channel follows its camouflage threat, which
    // makes its mixed threat.
    void GetDisguiseFacts(DisguiseObserver& out) const override
    {
        out = facts;
        out.mixThreat = camouflage.maxThreat;
    }
    const AIActorProperties* GetProperties() const override { return &properties; }
    uint32_t GetKnowledgeFlags() const override { return 0xA; }

    ActorCamouflage camouflage;
    DisguiseObserver facts;
    AIActorProperties properties;
};

struct Player : AIPlayerModel, DisguisePlayerSource {
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return Vec3{0.0f, 0.0f, 0.0f}; }
    void Update() override {}
    bool IsCamouflaged() const override { return true; }
    bool Read(DisguisePlayer& out) override
    {
        out = facts;
        return true;
    }
    DisguisePlayer facts;
};

struct Clock : AILevelHost {
    float GetGameTime() const override { return time; }
    void NotifyAI(uint32_t, intptr_t, intptr_t) override {}
    void FireActionHandlers(int32_t, int32_t) override {}
    bool HasVisArea(int32_t) const override { return false; }
    float time = 1.0f;
};

class HudRiskTest : public GameUIFixture {};

// Counts the pixels of the row that show the meter's dark red over the
// frame's grey background (red clearly above green and blue).
int DarkRedPixels(const std::vector<uint32_t>& frame, int x0, int x1, int y)
{
    int n = 0;
    for (int x = x0; x < x1; ++x) {
        const uint32_t c = frame[static_cast<size_t>(y * SCREEN_W + x)];
        const int red = static_cast<int>((c >> 16) & 0xFF);
        const int green = static_cast<int>((c >> 8) & 0xFF);
        n += red > green + 0x10 && red < 0x80;
    }
    return n;
}

TEST_F(HudRiskTest, TheMeterAndTheIconFollowTheDisguise)
{
    InitializeProjectInterface();
    g_HudLink.Install(&GameUI::GetHud());
    AISettings settings;
    ASSERT_TRUE(settings.Load(WriteTree("camouflage.vaskvs",
                                        "ai { camouflage { Method { MoveWithOppositeWeapon {"
                                        " CriticRadius = 30.0; PotentialRadius = 150.0; ReactionTime = 3.0;"
                                        " Icon = \"Weapon\"; } } } }")
                                  .c_str(),
                              1 << AI_SETTINGS_CAMOUFLAGE));
    g_opAISettings = &settings;
    Clock clock;
    Player player;
    player.facts.formCode = 0x20002;
    {
        AIManager manager(&clock);
        manager.SetPlayerModel(&player);
        manager.GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER)->SetPlayerSource(&player);
        auto* risk = manager.GetComponentAs<RiskLevelAnalyzer>(AI_RISK_LEVEL_ANALYZER);
        manager.AddBrain(new Soldier);
        const auto tick = [&](int frames) {
            for (int i = 0; i < frames; ++i) {
                clock.time += 1.0f / 30.0f;
                manager.Update(1.0f / 30.0f);
            }
        };
        tick(30);
        const std::vector<uint32_t> calm = DrawHudFrame(0.01f);
        EXPECT_EQ(risk->GetLevel(), 0.0f);

        // A British rifle in hand in front of the soldier: the camouflage
        // total ((150 - 90) / 120 = 0.5 at 90 units) becomes the risk
        // level, which rises at 1 per second; half a second later the meter
        // is at half its length and the weapon's icon shows.
        player.facts.hand = DisguiseWeapon{true, WEAPON_RIFLE, 0x30001, false};
        tick(15);
        EXPECT_NEAR(risk->GetLevel(), 0.5f, 0.05f);
        EXPECT_EQ(risk->GetIcon(), CAMOUFLAGE_ICON_WEAPON);
        const std::vector<uint32_t> seen = DrawHudFrame(0.01f);
        const int bx = static_cast<int>(0.3f * SCREEN_W);
        const int bw = static_cast<int>(0.7f * SCREEN_W) - bx;
        const int by = static_cast<int>(0.08f * SCREEN_H);
        // The meter shows the soldier's threat, smoothed at 0.65 a second.
        const float shown = g_fRiskValue;
        EXPECT_NEAR(shown, risk->GetMixThreat(), 1e-6f);
        EXPECT_GT(shown, 0.2f);
        const int filled = DarkRedPixels(seen, bx, bx + bw, by + 1);
        EXPECT_NEAR(filled, static_cast<int>(bw * shown), 3);
        EXPECT_EQ(DarkRedPixels(calm, bx, bx + bw, by + 1), 0);
        // The icon: the interface shows the weapon method's icon (kinds 3
        // and 4 share the blinking warning sign); the row under the meter
        // now differs from the calm frame.
        const HudState* hud = GameUI::GetHudState();
        ASSERT_NE(hud, nullptr);
        EXPECT_EQ(hud->GetAlertIcon(), 6);
        int changed = 0;
        for (int y = by + 8; y < by + 40; ++y)
            for (int x = SCREEN_W / 2 - 30; x < SCREEN_W / 2 + 30; ++x)
                changed += calm[static_cast<size_t>(y * SCREEN_W + x)] != seen[static_cast<size_t>(y * SCREEN_W + x)];
        EXPECT_GT(changed, 20);

        // The rifle goes back on the shoulder: the level falls at 0.6 per
        // second.
        player.facts.shoulder = player.facts.hand;
        player.facts.hand = DisguiseWeapon{};
        player.facts.shoulder.code = 0x20001;
        const float before = risk->GetLevel();
        tick(15);
        EXPECT_NEAR(risk->GetLevel(), std::max(0.0f, before - 0.3f), 0.05f);
        manager.SetPlayerModel(nullptr);
    }
    g_opAISettings = nullptr;
    g_HudLink.Install(nullptr);
}

}  // namespace
