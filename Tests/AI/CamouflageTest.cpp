/*
 * Tests how soldiers see through the player's disguise, from the settings up to the risk level
 * shown for it. The first tests load settings from text and from the game's files; the next call
 * the single numeric steps with hand-made input. The rest run an AI manager with stub brains and a
 * stub player: a test sets the player's facts, a tick moves the level clock and updates the
 * manager, and the analyzer's timers, results and masks are then checked. The last tests save and
 * load that state and feed its total into the risk level.
 */
#include "AI/framework/AIManager.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/disguise/RiskLevelAnalyzer.h"
#include "AITestSupport.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/DataTestSupport.h"
#include "Core/VScript.h"
#include "Platform/Vfs/Vfs.h"
#include "StubBrain.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Vask;

namespace {

// A settings set loaded from the text of its block.
std::unique_ptr<CamouflageSettings> LoadedSettings(const std::string& block)
{
    // The set starts with its defaults, and loading changes only what the block names.
    auto set = std::make_unique<CamouflageSettings>();
    auto tree = AITest::TreeFromText("ai { camouflage { " + block + " } }");
    const VScriptNode* node = tree->FindChild("camouflage");
    EXPECT_NE(node, nullptr);
    // The EXPECT above only reports, so a null node still gets here; it must not be dereferenced.
    if (node)
        set->Load(*node);
    return set;
}

// ---- settings --------------------------------------------------------------

TEST(CamouflageSettingsTest, AnEmptyBlockGivesEveryDefault)
{
    auto s = LoadedSettings("");
    // No method has a group, and the count is still 1: without groups it does not drop to 0.
    EXPECT_EQ(s->ThreatGroupCount, 1);
    EXPECT_EQ(s->methods[0].IconId, CAMOUFLAGE_ICON_DEFAULT);
    // Starts at 1, since slot 0 stands for no method; only its icon is checked, above.
    for (int32_t m = 1; m < DECAMOUFLAGE_SLOTS; ++m) {
        const ThreatDefinition& d = s->methods[m];
        SCOPED_TRACE(DECAMOUFLAGE_METHOD_NAMES[m]);
        EXPECT_EQ(d.MethodId, m);
        EXPECT_EQ(d.IconId, CAMOUFLAGE_ICON_DEFAULT);
        EXPECT_STREQ(d.Icon.c_str(), "Default");
        EXPECT_EQ(d.CriticRadius, 0.0f);
        // Without a radius in the block the method has no outer limit. The distance step has to
        // cope with this infinity, which has its own check further down.
        EXPECT_TRUE(std::isinf(d.PotentialRadius));
        EXPECT_EQ(d.ReactionTime, 15.0f);
        EXPECT_TRUE(d.ChangeIconAlways && d.Enable && d.DangerRadius);
        EXPECT_FALSE(d.NeedStopPlayer || d.ClosedVehicleDisable);
        EXPECT_EQ(d.NeedStopThreatLevel, 0.5f);
        EXPECT_EQ(d.ClientMessageId, -1);
        EXPECT_EQ(d.ThreatGroup, -1);
        EXPECT_EQ(d.ThGrReacCoeff, 1.0f);
    }
    EXPECT_EQ(s->DeadBodyTime, 10.0f);
    EXPECT_EQ(s->RankCoeff[1], 0.6f);
    EXPECT_EQ(s->StandActionTable[3], 0.8f);
    EXPECT_EQ(s->RunActionTable[0], 0.4f);
}

// Loads one value of each sort from a block and checks what becomes of odd ones: names in mixed
// case, an unknown and an empty icon, and a group number far too large.
TEST(CamouflageSettingsTest, KeysIconsGroupsAndFlagsLoad)
{
    VaskTest::LogCapture log;
    auto s = LoadedSettings(
        "Method { MoveWithKnife { Icon = \"cOmBaT\"; ThreatGroup = 3; CriticRadius = 12.5; DangerRadius = 0; }"
        "         Firing { Icon = \"Weapon\"; ThreatGroup = 5; DangerRadius = 7; ClientMessageId = 4; }"
        "         Running { Icon = \"Rubbish\"; ThreatGroup = 2000000000; }"
        "         SmallRadius { Icon = \"\"; Enable = false; ReactionTime = 2.0; }"
        "         StupiedAction { MoveActionTable { Crouched = 0.25; } RankCoeff { Major = 0.1; } } }"
        "DeadBodyTime = 4.0;");
    // Icon names are matched without regard to case, so \"cOmBaT\" finds the combat icon.
    EXPECT_EQ(s->methods[DM_MOVE_WITH_KNIFE].IconId, CAMOUFLAGE_ICON_COMBAT);
    EXPECT_EQ(s->methods[DM_MOVE_WITH_KNIFE].CriticRadius, 12.5f);
    // DangerRadius is a yes or no even though it is written as a number: 0 clears it and 7, like
    // any default, leaves it set.
    EXPECT_FALSE(s->methods[DM_MOVE_WITH_KNIFE].DangerRadius);
    EXPECT_EQ(s->methods[DM_FIRING].IconId, CAMOUFLAGE_ICON_WEAPON);
    EXPECT_TRUE(s->methods[DM_FIRING].DangerRadius);
    EXPECT_EQ(s->methods[DM_FIRING].ClientMessageId, 4);
    EXPECT_EQ(s->methods[DM_RUNNING].IconId, CAMOUFLAGE_ICON_DEFAULT);
    EXPECT_EQ(s->methods[DM_SMALL_RADIUS].IconId, CAMOUFLAGE_ICON_DEFAULT);
    EXPECT_FALSE(s->methods[DM_SMALL_RADIUS].Enable);
    EXPECT_EQ(s->methods[DM_SMALL_RADIUS].ReactionTime, 2.0f);
    // The action and rank tables are written inside the StupiedAction method's block but belong to
    // the whole set: Crouched is place 2 and Major is place 3.
    EXPECT_EQ(s->MoveActionTable[2], 0.25f);
    EXPECT_EQ(s->RankCoeff[3], 0.1f);
    EXPECT_EQ(s->DeadBodyTime, 4.0f);
    // A group far outside the methods is no group, said once, and does not
    // make the evaluation walk two billion groups.
    EXPECT_EQ(s->methods[DM_RUNNING].ThreatGroup, -1);
    // The count is the highest group plus one, here 5 + 1, even though only the groups 3 and 5 are
    // used.
    EXPECT_EQ(s->ThreatGroupCount, 6);
    EXPECT_NE(log.Text().find("Method/Running/ThreatGroup 2000000000"), std::string::npos) << log.Text();

    const struct {
        const char* name;
        int32_t id;
    } icons[] = {{"None", 0}, {"officer", 1}, {"SIGHT", 2}, {"Knife", 3}, {"Weapon", 4},
                 {"Alert", 5}, {"Default", 6}, {"", 6},      {"Combat", 7}};
    for (const auto& icon : icons)
        EXPECT_EQ(CamouflageIconId(icon.name), icon.id) << icon.name;
}

// The game's four difficulty files fill every method; the harder the
// difficulty, the sooner the soldiers react to a weapon of the other side.
TEST(CamouflageSettingsTest, TheDifficultyFilesFillTheMethods)
{
    // The scripts are read through the virtual file system, so it has to be up before the first
    // Load; it is shut down again at the end of the test.
    ASSERT_TRUE(VaskTest::StartBinVfs());
    // Starts at infinity so that the first file passes for any finite time; after that each file
    // must be strictly below the one before. The list of files therefore has to stay in order from
    // easy to hard.
    float previous = std::numeric_limits<float>::infinity();
    for (int32_t difficulty = 0; difficulty < 4; ++difficulty) {
        VaskTest::LogCapture log;
        AISettings settings;
        const char* const files[] = {"Scripts\\AI\\ai_easy.vaskvs", "Scripts\\AI\\ai_normal.vaskvs",
                                     "Scripts\\AI\\ai_hard.vaskvs", "Scripts\\AI\\ai_diversant.vaskvs"};
        ASSERT_TRUE(settings.Load(files[difficulty], AI_SETTINGS_DIFFICULTY_MASK));
        const CamouflageSettings* s = settings.GetCamouflage();
        ASSERT_NE(s, nullptr);
        // Loading a game file must not log anything, so a key or icon the loader complains about
        // fails here.
        EXPECT_TRUE(log.lines.empty()) << log.Text();
        for (int32_t m = 1; m < DECAMOUFLAGE_SLOTS; ++m) {
            const ThreatDefinition& d = s->methods[m];
            SCOPED_TRACE(DECAMOUFLAGE_METHOD_NAMES[m]);
            EXPECT_FALSE(d.Description.IsEmpty());
            // A radius left out of the file would still be infinite, so a finite one shows that
            // the file sets it.
            EXPECT_TRUE(std::isfinite(d.PotentialRadius));
            EXPECT_GT(d.PotentialRadius, d.CriticRadius);
            EXPECT_GT(d.ReactionTime, 0.0f);
            // Messages are kept as bits of a 32-bit mask, so an id of 32 or more would name no
            // message.
            EXPECT_LT(d.ClientMessageId, 32);
        }
        const ThreatDefinition& weapon = s->methods[DM_MOVE_WITH_OPPOSITE_WEAPON];
        EXPECT_EQ(weapon.IconId, CAMOUFLAGE_ICON_WEAPON);
        EXPECT_LT(weapon.ReactionTime, previous);
        previous = weapon.ReactionTime;
        EXPECT_EQ(s->ThreatGroupCount, 2);
    }
    VFS_Shutdown();
}

// ---- the numeric steps -------------------------------------------------------

class CamouflageStepTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        settings.methods[DM_MOVE_NEAR_OFFICER].ReactionTime = 10.0f;
        settings.methods[DM_MOVE_NEAR_OFFICER].CriticRadius = 20.0f;
        settings.methods[DM_MOVE_NEAR_OFFICER].PotentialRadius = 60.0f;
        // Late enough for timers to be stamped in the past: the longest run in the tables, 30 s,
        // puts the stamp at 70.
        g_fAITime = 100.0f;
    }
    CamouflageSettings settings;
};

// Each row gives a distance x between the radii lo and hi, and a timer. The time needed grows
// along that stretch: at 40 between 20 and 60 it is (40 - 20) / 40 = 0.5 of the 10 s, so 5 s. A
// timer at 2.5 s gives the threat 0.5, and one at 5 s unmasks.
TEST_F(CamouflageStepTest, TheReactionStepFollowsItsTable)
{
    // The two awareness bits that watching and unmasking need together. With 0x2 alone the threat
    // still comes out as 1, but nobody watches or unmasks; with neither bit the threat comes from
    // the vision or sound facts.
    constexpr uint32_t SEES = 0x2 | 0x8;
    const struct Case {
        const char* what;
        uint32_t aw;
        float x, lo, hi, reaction, elapsed;  // elapsed < 0: the timer is stopped
        float vision, sound;
        float threat;
        bool watching, unmasks;
    } cases[] = {
        {"inside lo at once", SEES, 10, 20, 60, 10, -1, 0, 0, 1.0f, true, true},
        {"at lo at once", SEES, 20, 20, 60, 10, -1, 0, 0, 1.0f, true, true},
        {"half way, timer half run", SEES, 40, 20, 60, 10, 2.5f, 0, 0, 0.5f, true, false},
        {"half way, timer run out", SEES, 40, 20, 60, 10, 5.0f, 0, 0, 1.0f, true, true},
        {"half way, timer stopped", SEES, 40, 20, 60, 10, -1, 0, 0, 0.0f, true, false},
        {"reaction time 0", SEES, 40, 20, 60, 0, -1, 0, 0, 1.0f, true, true},
        {"beyond hi never unmasks", SEES, 80, 20, 60, 10, 30.0f, 0, 0, 1.0f, false, false},
        {"seen but not in view", 0x2, 10, 20, 60, 10, -1, 0, 0, 1.0f, false, false},
        {"negative reaction time", SEES, 10, 20, 60, -1, 5.0f, 0, 0, 0.0f, false, false},
        {"unseen inside lo: vision threat", 0, 10, 20, 60, 10, -1, 0.4f, 0.7f, 0.4f, false, false},
        {"unseen inside lo: sound threat", 0, 10, 20, 60, 10, -1, 0.0f, 0.7f, 0.7f, false, false},
        {"unseen half way: progress", 0, 40, 20, 60, 10, 1.0f, 0.4f, 0, 0.2f, false, false},
        {"unseen, no threat", 0, 10, 20, 60, 10, -1, 0, 0, 0.0f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.methods[DM_MOVE_NEAR_OFFICER].ReactionTime = c.reaction;
        DisguiseJudge judge;
        judge.awareness = c.aw;
        judge.facts.visionThreat = c.vision;
        judge.facts.soundThreat = c.sound;
        AIIntervalTimer timer;
        if (c.elapsed >= 0.0f) {
            // Builds a running timer by hand. A timer meant to have run 2.5 s is stamped 97.5
            // against the clock's 100, so no time has to pass in the test. Rows with a negative
            // elapsed value leave the timer stopped.
            timer.SetStamp(g_fAITime - c.elapsed);
            timer.SetFlags(TIMER_RUNNING);
        }
        MethodResult result;
        // A value no row expects, so a step that returned without setting the threat would fail
        // the row. Even the negative reaction time, which switches the method off, has to write 0.
        result.threat = -5.0f;
        const bool unmasks = EvaluateReaction(settings, judge, DM_MOVE_NEAR_OFFICER, c.x, c.lo, c.hi, result, timer);
        EXPECT_EQ(unmasks, c.unmasks);
        EXPECT_FLOAT_EQ(result.threat, c.threat);
        EXPECT_EQ(result.watching != 0, c.watching);
    }
}

// The total falls from 1 at the critic radius to 0 at the potential one, as (hi - d) / (hi - lo):
// at 50 between 20 and 60 it is 10 / 40 = 0.25. The flags choose the parts of the step: 0x2 alone
// gives the total without the reaction, and 0x4 lets a total count, in the quiet colour, for one
// who does not see.
TEST_F(CamouflageStepTest, TheDistanceStepScalesByTheVisionFactorUpToTwo)
{
    const struct Case {
        const char* what;
        float factor, d;
        int32_t flags;
        uint32_t aw;
        float total, criticRadius;
        bool unmasks;
        uint32_t colour;
    } cases[] = {
        {"at lo", 1.0f, 20, 0xF, 0xA, 1.0f, 20, true, CAMOUFLAGE_RED},
        {"at hi", 1.0f, 60, 0xF, 0xA, 0.0f, 20, false, CAMOUFLAGE_RED},
        {"between", 1.0f, 50, 0xB, 0xA, 0.25f, 20, false, CAMOUFLAGE_RED},
        {"factor 3.5 counts as 2", 3.5f, 100, 0xF, 0xA, 0.25f, 40, false, CAMOUFLAGE_RED},
        {"not seen, quiet but measured", 1.0f, 50, 0xF, 0x2, 0.25f, 20, false, CAMOUFLAGE_QUIET},
        {"not seen, no total", 1.0f, 10, 0xB, 0x2, 0.0f, 20, false, CAMOUFLAGE_RED},
        {"total only", 1.0f, 10, 0x2, 0xA, 1.0f, 20, false, CAMOUFLAGE_RED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DisguiseJudge judge;
        judge.awareness = c.aw;
        // The limit of 2 is applied here, before the call. A factor of 3.5 reaches the step as 2,
        // which turns the radii 20 and 60 into 40 and 120, so at 100 the total is (120 - 100) / 80
        // = 0.25.
        judge.f = std::min(c.factor, 2.0f);
        MethodResult result;
        // Marks for the row that runs without the reaction: both must still be there afterwards.
        // The other rows may overwrite them.
        result.threat = 0.125f;
        result.watching = 1;
        AIIntervalTimer timer;
        EvaluateByDistance(settings, judge, DM_MOVE_NEAR_OFFICER, c.d, result, timer, c.flags);
        EXPECT_FLOAT_EQ(result.total, c.total);
        EXPECT_FLOAT_EQ(result.criticRadius, c.criticRadius);
        EXPECT_EQ(result.decamouflaged != 0, c.unmasks);
        EXPECT_EQ(result.colour, c.colour);
        if (c.flags == 0x2) {
            // Without the reaction the step leaves threat and watching.
            EXPECT_EQ(result.threat, 0.125f);
            EXPECT_EQ(result.watching, 1);
        }
    }
    // An infinite potential radius: the ramp is 0 everywhere (the reaction
    // comes at once) and the middle total is not a number.
    settings.methods[DM_MOVE_NEAR_OFFICER].PotentialRadius = std::numeric_limits<float>::infinity();
    DisguiseJudge judge;
    judge.awareness = 0xA;
    MethodResult result;
    AIIntervalTimer timer;
    // The ramp is 480 divided by infinity, which is 0, so no waiting time remains. The total is
    // infinity divided by infinity, which has no value, and this is why it is checked with isnan
    // and not compared.
    EvaluateByDistance(settings, judge, DM_MOVE_NEAR_OFFICER, 500.0f, result, timer, 0xF);
    EXPECT_TRUE(std::isnan(result.total));
    EXPECT_TRUE(result.decamouflaged);
}

// The first three distances are the NPC's own with its lo and hi, 0 and 100; the next three are
// the player's distance from the body with 30 and 60.
TEST_F(CamouflageStepTest, TheDeadBodyCombinesBothDistances)
{
    // Takes the waiting out of the test, so that the result depends on the distances alone.
    settings.methods[DM_DEAD_BODY].ReactionTime = 0.0f;
    DisguiseJudge judge;
    judge.awareness = 0xA;
    MethodResult result;
    AIIntervalTimer timer;
    // NPC half way to hi, player at the body: q = 0.5, the reaction time 0.
    EXPECT_TRUE(EvaluateDeadBody(settings, judge, 50, 0, 100, 0, 30, 60, result, timer));
    EXPECT_FLOAT_EQ(result.total, 0.5f);
    EXPECT_EQ(result.colour, CAMOUFLAGE_RED);
    // The player beyond the body's hi: nothing counts.
    ResetMethodResult(result);
    EXPECT_TRUE(EvaluateDeadBody(settings, judge, 50, 0, 100, 90, 30, 60, result, timer) == false ||
                result.total == 0.0f);
    EXPECT_FLOAT_EQ(result.total, 0.0f);
}

// ---- the analyzer on the AI manager ------------------------------------------

// A brain that judges the disguise, standing where the test puts it.
class DisguiseBrain : public AITest::StubBrain {
public:
    // The state gets its owner here, before the brain is added to a manager. The default property
    // flags let the brain judge the player; a test that wants one that cannot clears
    // AP_DECAMOUFLAGE_PLAYER.
    DisguiseBrain(std::string name, Vec3 at) : StubBrain(std::move(name), at)
    {
        camouflage.SetOwner(this);
        properties.flags = AP_DEFAULT_FLAGS;
    }
    ActorCamouflage* GetCamouflage() override { return &camouflage; }
    // Hands out a copy of the public facts at each call, so a test can change them between two
    // ticks and the next update sees the change.
    void GetDisguiseFacts(DisguiseObserver& out) const override { out = facts; }
    const AIActorProperties* GetProperties() const override { return &properties; }
    bool KnowsPlayer() const override { return knows; }
    uint32_t GetKnowledgeFlags() const override { return awareness; }

    ActorCamouflage camouflage;
    DisguiseObserver facts;
    AIActorProperties properties;
    bool knows = false;
    // The bits 0x2 and 0x8 together, so by default the brain sees the player well enough to watch
    // and unmask him.
    uint32_t awareness = 0xA;
};

// One object plays both roles, the manager's player model and the analyzer's source of disguise
// facts, so a test changes the player in a single place.
struct DisguisedModel : AIPlayerModel, DisguisePlayerSource {
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override {}
    bool IsCamouflaged() const override { return camouflaged; }
    bool Read(DisguisePlayer& out) override
    {
        // Copies everything, so a test that assigns a fresh set of facts also loses the uniform
        // code and has to set it again.
        out = facts;
        return true;
    }
    Vec3 position{0.0f, 0.0f, 0.0f};
    bool camouflaged = true;
    DisguisePlayer facts;
};

// Runs the real manager and analyzer on a small settings file. The weapon and raised-weapon
// methods share group 0, so one can hurry the other, and the message ids 31 and 40 lie on both
// sides of the 32-bit limit.
class CamouflageAnalyzerTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        // The settings are reached through this global pointer, so it is set before the manager
        // and its components are made.
        g_opAISettings = &settings;
        ASSERT_TRUE(folder.IsReady());
        VScriptBuilderNode root;
        std::string error;
        const std::string text =
            "ai { camouflage { Method {"
            " MoveNearOfficer { CriticRadius = 20.0; PotentialRadius = 60.0; ReactionTime = 8.0; Icon = \"Officer\"; }"
            " MoveWithOppositeWeapon { CriticRadius = 30.0; PotentialRadius = 150.0; ReactionTime = 3.0;"
            "   Icon = \"Weapon\"; ClientMessageId = 1; ThreatGroup = 0; }"
            " ReadyToFire { CriticRadius = 30.0; PotentialRadius = 150.0; ReactionTime = 10.0; ThreatGroup = 0;"
            "   ClientMessageId = 40; }"
            " Silencer { ClientMessageId = 31; PotentialRadius = 100.0; }"
            " BodyDrive { ClosedVehicleDisable = true; }"
            " } } }";
        ASSERT_TRUE(Tools::ParseValueTreeText(text.data(), text.size(), root, error)) << error;
        // Load takes a file, so the text is parsed into a tree and saved to a temporary folder
        // first.
        ASSERT_TRUE(root.Save(folder.Path("camouflage.vaskvs").c_str()));
        // The second argument has one bit per settings section; here only the camouflage section
        // is asked for.
        ASSERT_TRUE(settings.Load(folder.Path("camouflage.vaskvs").c_str(), 1 << AI_SETTINGS_CAMOUFLAGE));
        ASSERT_NE(settings.GetCamouflage(), nullptr);
        manager = std::make_unique<AIManager>(&level);
        manager->SetPlayerModel(&player);
        analyzer = manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER);
        ASSERT_NE(analyzer, nullptr);
        analyzer->SetPlayerSource(&player);
        // The upper half of a code is the nation and the lower half the form within it: 0x20002 is
        // nation 2, the same as the soldiers' 0x20001.
        player.facts.formCode = 0x20002;
    }
    void TearDown() override
    {
        // Undone in reverse order: the manager goes first, while the settings pointer is still
        // set, and the clock fixture last.
        manager.reset();
        g_opAISettings = nullptr;
        AITest::AIClockTest::TearDown();
    }
    // The brain is created here and handed to the manager; the tests do not delete it. The pointer
    // returned is for changing its facts, and it must not be used once the brain has been removed.
    DisguiseBrain* AddBrain(const char* name, Vec3 at, uint32_t uniform = 0x20001)
    {
        auto* brain = new DisguiseBrain(name, at);
        brain->facts.formCode = uniform;
        brain->facts.canDecamouflage = true;
        manager->AddBrain(brain);
        return brain;
    }
    void Tick(float seconds = 1.0f / 30.0f)
    {
        // The clock moves before the update, so the analyzer works with the new time in the same
        // tick.
        level.time += seconds;
        manager->Update(seconds);
    }

    VaskTest::VfsFolder folder;
    AISettings settings;
    AITest::RecordingLevel level;
    DisguisedModel player;
    std::unique_ptr<AIManager> manager;
    CamouflageAnalyzer* analyzer = nullptr;
};

TEST_F(CamouflageAnalyzerTest, AWeaponOfTheOtherSideUnmasksAfterItsReactionTime)
{
    DisguiseBrain* soldier = AddBrain("soldier", {0.0f, 0.0f, 90.0f});
    Tick();
    EXPECT_EQ(analyzer->GetPotentialCount(), 1);
    // At 90 units the officer method, which ends at 60, does not reach the soldier, and the player
    // carries nothing yet.
    EXPECT_FALSE(analyzer->IsDecamouflagedBy(soldier, nullptr, nullptr));
    // A British rifle in hand, 90 units away: half way between 30 and 150,
    // so half of the 3 s.
    player.facts.hand = DisguiseWeapon{true, WEAPON_RIFLE, 0x30001, false};
    Tick();
    EXPECT_NE(analyzer->GetApplicableMethods() & (1u << DM_MOVE_WITH_OPPOSITE_WEAPON), 0u);
    float unmaskedAt = -1.0f;
    // At most 90 ticks of 1/30 s, which is 3 s, twice the time expected. The loop ends as soon as
    // a running timer gives the moment of unmasking.
    for (int i = 0; i < 90 && unmaskedAt < 0.0f; ++i) {
        Tick();
        if (analyzer->IsDecamouflagedBy(soldier, nullptr, nullptr))
            unmaskedAt = soldier->camouflage.reactionTimers[DM_MOVE_WITH_OPPOSITE_WEAPON].IsRunning()
                             ? ReactionElapsed(soldier->camouflage.reactionTimers[DM_MOVE_WITH_OPPOSITE_WEAPON])
                             : -2.0f;
    }
    // (90 - 30) / (150 - 30) = 0.5, times 3 s is 1.5 s. The margin of 0.05 s is a little more than
    // one tick of 0.033 s, since unmasking can only be noticed on a tick.
    EXPECT_NEAR(unmaskedAt, 1.5f, 0.05f);
    float time = 0.0f;
    EXPECT_EQ(analyzer->GetActiveMethod(soldier, &time), DM_MOVE_WITH_OPPOSITE_WEAPON);
    // The watched weapon hurried the other method of its group: 10 s x the
    // threat x 0.95.
    EXPECT_GT(ReactionElapsed(soldier->camouflage.reactionTimers[DM_READY_TO_FIRE]), 0.0f);
    int32_t icon = 0;
    // The global total comes from the distance alone, (150 - 90) / 120 = 0.5, and not from how far
    // the timer has run.
    EXPECT_FLOAT_EQ(analyzer->GetGlobalState(&icon, nullptr), (150.0f - 90.0f) / 120.0f);
    EXPECT_EQ(icon, CAMOUFLAGE_ICON_WEAPON);

    // A German rifle is no weapon of the other side for a German soldier.
    soldier->camouflage.ClearResults();
    // The upper half is now 2, the soldier's own nation, so the same kind of rifle no longer
    // exposes the player.
    player.facts.hand.code = 0x20001;
    Tick();
    EXPECT_EQ(analyzer->GetApplicableMethods() & (1u << DM_MOVE_WITH_OPPOSITE_WEAPON), 0u);
}

// What the player does, and which methods that exposes, among German
// soldiers (the level's nation mask holds the German nation only).
TEST_F(CamouflageAnalyzerTest, ThePlayerConditionsFollowTheirTable)
{
    AddBrain("soldier", {0.0f, 0.0f, 500.0f});
    Tick();
    // The mask has one bit per nation: the soldier's 0x20001 gives 2 in its upper half, hence bit
    // 2. The rows below depend on this mask, so nothing else is worth checking if it is wrong.
    ASSERT_EQ(analyzer->GetNationMask(), 1u << 2);
    const DisguiseWeapon british{true, WEAPON_RIFLE, 0x30001, false};
    const DisguiseWeapon german{true, WEAPON_RIFLE, 0x20001, false};
    const DisguiseWeapon soviet{true, WEAPON_PISTOL, 0x10001, false};
    const DisguiseWeapon knife{true, WEAPON_KNIFE, 0x30001, false};
    const DisguiseWeapon wire{true, WEAPON_FIBER_WIRE, 0x10001, false};
    const DisguiseWeapon silentGerman{true, WEAPON_PISTOL, 0x20001, true};
    // Starts from the default facts and changes only what the row needs, so rows cannot influence
    // each other.
    const auto With = [](auto edit) {
        DisguisePlayer p;
        edit(p);
        return p;
    };
    const struct Case {
        const char* what;
        DisguisePlayer facts;
        bool weaponAlways;
        int32_t method;
        bool applies;
    } cases[] = {
        {"British rifle in hand", With([&](DisguisePlayer& p) { p.hand = british; }), false, DM_MOVE_WITH_OPPOSITE_WEAPON, true},
        {"British rifle on the shoulder", With([&](DisguisePlayer& p) { p.shoulder = british; }), false, DM_MOVE_WITH_OPPOSITE_WEAPON, true},
        {"German rifle in hand", With([&](DisguisePlayer& p) { p.hand = german; }), false, DM_MOVE_WITH_OPPOSITE_WEAPON, false},
        {"German rifle, weapon-always flag", With([&](DisguisePlayer& p) { p.hand = german; }), true, DM_MOVE_WITH_OPPOSITE_WEAPON, true},
        {"Soviet pistol in hand", With([&](DisguisePlayer& p) { p.hand = soviet; }), false, DM_MOVE_WITH_OPPOSITE_WEAPON, true},
        {"a British knife is no opposite weapon", With([&](DisguisePlayer& p) { p.hand = knife; }), false, DM_MOVE_WITH_OPPOSITE_WEAPON, false},
        {"knife in hand", With([&](DisguisePlayer& p) { p.hand = knife; }), false, DM_MOVE_WITH_KNIFE, true},
        {"wire in hand", With([&](DisguisePlayer& p) { p.hand = wire; }), false, DM_MOVE_FIBER_WIRE, true},
        {"silenced pistol in hand", With([&](DisguisePlayer& p) { p.hand = silentGerman; }), false, DM_SILENCER, true},
        {"a loud shoulder weapon hides the silenced one in hand", With([&](DisguisePlayer& p) { p.hand = silentGerman; p.shoulder = german; }), false,
         DM_SILENCER, false},
        {"raised rifle", With([&](DisguisePlayer& p) { p.hand = german; p.weaponRaised = true; }), false, DM_READY_TO_FIRE, true},
        {"raised knife", With([&](DisguisePlayer& p) { p.hand = knife; p.weaponRaised = true; }), false, DM_READY_TO_FIRE, false},
        {"firing", With([&](DisguisePlayer& p) { p.firing = true; }), false, DM_FIRING, true},
        {"using a medkit", With([&](DisguisePlayer& p) { p.stateFlags = 0x2000; }), false, DM_USE_MEDKIT, true},
        {"running forwards", With([&](DisguisePlayer& p) { p.movementFlags = 0x1; p.movementState = 2; }), false, DM_RUNNING, true},
        {"running, but running not allowed", With([&](DisguisePlayer& p) { p.movementFlags = 0x3; p.movementState = 2; }), false, DM_RUNNING, false},
        {"standing with the run key", With([&](DisguisePlayer& p) { p.movementFlags = 0x1; p.movementState = 1; }), false, DM_RUNNING, false},
        {"driving with a passenger", With([&](DisguisePlayer& p) { p.inVehicle = true; p.passengerCount = 1; }), false, DM_BODY_DRIVE, true},
        {"the closed car hides the passenger", With([&](DisguisePlayer& p) { p.inVehicle = true; p.vehicleClosed = true; p.passengerCount = 1; }), false,
         DM_BODY_DRIVE, false},
        {"nothing at all", DisguisePlayer{}, false, DM_MOVE_NEAR_OFFICER, true},
        {"never", DisguisePlayer{}, false, DM_SMALL_RADIUS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player.facts = c.facts;
        // The row's facts replaced the whole set, uniform code included, so the German uniform is
        // put back.
        player.facts.formCode = 0x20002;
        // Set or cleared for every row, because the manager keeps its flags from one row to the
        // next.
        manager->SetFlags(AI_FLAG_DECAMOUFLAGE_WEAPON_ALWAYS, c.weaponAlways);
        // Asks for the conditions directly, without a tick, so all rows are judged against the
        // nation mask collected by the single tick above.
        EXPECT_EQ((analyzer->PlayerConditions() & (1u << c.method)) != 0, c.applies);
    }
}

TEST_F(CamouflageAnalyzerTest, ThreatGroupsHurryTheMethodsNotWatched)
{
    DisguiseBrain* soldier = AddBrain("soldier", {0.0f, 0.0f, 10.0f});
    player.facts.hand = DisguiseWeapon{true, WEAPON_RIFLE, 0x30001, false};
    // Only the two methods of group 0 stay open to this soldier, so no other method can unmask at
    // this short distance and disturb the timers.
    soldier->properties.decamouflageMask = (1u << DM_MOVE_WITH_OPPOSITE_WEAPON) | (1u << DM_READY_TO_FIRE);
    Tick();
    // Inside the critic radius the weapon is watched with threat 1; the
    // raised-weapon method of the group is not applicable, so not watched:
    // its timer reads 10 x 1 x 0.95.
    const AIIntervalTimer& ready = soldier->camouflage.reactionTimers[DM_READY_TO_FIRE];
    ASSERT_TRUE(ready.IsRunning());
    // The timer then turned to run back from 9.5 in the same update.
    EXPECT_NEAR(ReactionElapsed(ready), 9.5f, 1e-4f);
}

TEST_F(CamouflageAnalyzerTest, ADisabledMethodComesBackAfterItsTime)
{
    player.facts.hand = DisguiseWeapon{true, WEAPON_RIFLE, 0x30001, false};
    // Beyond the weapon's potential radius of 150: the method applies to the player, and that is
    // all the test looks at, without any unmasking.
    AddBrain("soldier", {0.0f, 0.0f, 200.0f});
    Tick();
    const uint32_t bit = 1u << DM_MOVE_WITH_OPPOSITE_WEAPON;
    const struct {
        float duration;
        // A positive duration ends by itself, 0 ends at the next tick, and a negative one lasts
        // until EnableMethod is called.
        float off;  // seconds the method stays off; < 0: until enabled
    } cases[] = {{5.0f, 5.0f}, {0.0f, 0.0f}, {-1.0f, -1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        analyzer->DisableMethod(DM_MOVE_WITH_OPPOSITE_WEAPON, c.duration);
        const float from = level.time;
        float back = -1.0f;
        // 300 ticks are 10 s, twice the longest limited time, so a method still off at the end
        // counts as off for good.
        for (int i = 0; i < 300 && back < 0.0f; ++i) {
            Tick();
            if (analyzer->GetApplicableMethods() & bit)
                back = level.time - from;
        }
        if (c.off < 0.0f) {
            EXPECT_LT(back, 0.0f);
            analyzer->EnableMethod(DM_MOVE_WITH_OPPOSITE_WEAPON);
            Tick();
            EXPECT_NE(analyzer->GetApplicableMethods() & bit, 0u);
        } else {
            EXPECT_GT(back, c.off);
            // A time can only run out on a tick, so the method may come back up to one tick, 0.033
            // s, late.
            EXPECT_LT(back, c.off + 0.05f);
        }
    }
    // Numbers outside the methods change nothing.
    const uint32_t before = analyzer->GetDisabledMethods();
    analyzer->DisableMethod(29, 5.0f);
    // The numbers 29 and 31 would still fit into a 32-bit mask and have to be refused all the
    // same; 200 would shift far past its end.
    analyzer->DisableMethod(200, -1.0f);
    analyzer->EnableMethod(31);
    EXPECT_EQ(analyzer->GetDisabledMethods(), before);
}

TEST_F(CamouflageAnalyzerTest, TheCollectionKeepsOnlyNPCsThatCanJudgeAndForgetsOnesThatLeave)
{
    DisguiseBrain* near = AddBrain("near", {0.0f, 0.0f, 40.0f});
    DisguiseBrain* blind = AddBrain("blind", {0.0f, 0.0f, 30.0f});
    // The other two brains are closer than this test's first one, so distance cannot be the reason
    // they are left out.
    blind->properties.flags &= ~AP_DECAMOUFLAGE_PLAYER;
    DisguiseBrain* knowing = AddBrain("knowing", {0.0f, 0.0f, 20.0f});
    knowing->knows = true;
    Tick();
    ASSERT_EQ(analyzer->GetPotentialCount(), 1);
    // The list points at the state inside the brain itself, so an entry would dangle if it stayed
    // after the brain has gone.
    EXPECT_EQ(analyzer->GetPotential(0), &near->camouflage);
    // A brain that knows the player is unmasked by definition; one outside
    // the list is not.
    EXPECT_TRUE(analyzer->IsDecamouflagedBy(knowing, nullptr, nullptr));
    EXPECT_FALSE(analyzer->IsDecamouflagedBy(blind, nullptr, nullptr));
    // Collected twice in a row: its timers run on.
    const AIIntervalTimer& officer = near->camouflage.reactionTimers[DM_MOVE_NEAR_OFFICER];
    // At 40 units, half way between 20 and 60, the officer method needs 4 of its 8 s, so its timer
    // is running and far from done. Collecting the soldier again must not restart it.
    ASSERT_TRUE(officer.IsRunning());
    Tick();
    EXPECT_TRUE(officer.IsRunning());
    // The brain leaves: its state leaves the list at once.
    manager->RemoveBrain(near, nullptr);
    // Checked without another tick: the entry has to go during the removal, not at the next
    // collection.
    EXPECT_EQ(analyzer->GetPotentialCount(), 0);
    EXPECT_FALSE(analyzer->IsDecamouflagedBy(blind, nullptr, nullptr));
}

TEST_F(CamouflageAnalyzerTest, OfficerRadiiComeFromTheScriptTheBrainOrTheSettings)
{
    DisguiseBrain* brain = AddBrain("officer", {0.0f, 0.0f, 40.0f});
    float critic = 0.0f;
    float potential = 0.0f;
    analyzer->GetNearOfficerRadii(brain, &critic, &potential);
    EXPECT_EQ(critic, 20.0f);
    EXPECT_EQ(potential, 60.0f);
    analyzer->SetCustomNearOfficerRadius(10.0f, 10.0f);  // not valid: potential must be greater
    analyzer->GetNearOfficerRadii(brain, &critic, &potential);
    EXPECT_EQ(critic, 20.0f);
    // A valid pair from the script takes the place of the settings. The factor 3.5 counts as 2, so
    // 10 and 30 become 20 and 60.
    analyzer->SetCustomNearOfficerRadius(10.0f, 30.0f);
    brain->facts.visionRangeFactor = 3.5f;
    analyzer->GetNearOfficerRadii(brain, &critic, &potential);
    EXPECT_EQ(critic, 20.0f);
    EXPECT_EQ(potential, 60.0f);
    // The brain's own radii come before the script's, and the factor applies to them too: 5 and 15
    // become 10 and 30.
    brain->facts.ownOfficerRadii = true;
    brain->facts.officerCriticRadius = 5.0f;
    brain->facts.officerPotentialRadius = 15.0f;
    analyzer->GetNearOfficerRadii(brain, &critic, &potential);
    EXPECT_EQ(critic, 10.0f);
    EXPECT_EQ(potential, 30.0f);
}

TEST_F(CamouflageAnalyzerTest, MessagesNameOnlyTheirThirtyTwoBits)
{
    // Nothing with a message applies: no messages.
    uint32_t mask = 0;
    EXPECT_FALSE(analyzer->GetMessageMethods(&mask));
    EXPECT_EQ(analyzer->GetMessageSet(), 0u);
    // A British rifle in hand: message 1; a raised rifle's id 40 names no
    // message instead of a shifted bit; a silenced one gives bit 31.
    player.facts.hand = DisguiseWeapon{true, WEAPON_RIFLE, 0x30001, true};
    player.facts.weaponRaised = true;
    EXPECT_TRUE(analyzer->GetMessageMethods(&mask));
    // Three methods with a message id apply, but only two bits are set, as id 40 has no place in
    // the mask. No NPC has been added up to here, so the set follows from what the player does.
    EXPECT_EQ(analyzer->GetMessageSet(), (1u << 1) | (1u << 31));
    // The form change sends one level event per message.
    AddBrain("soldier", {0.0f, 0.0f, 500.0f});
    // Forgets the notes made while the soldier was added, so that only those of the form change
    // are counted.
    level.notes.clear();
    manager->HandleEvent(AI_EVENT_PLAYER_FORM_CHANGED, 0, 0);
    std::vector<intptr_t> sent;
    for (const auto& note : level.notes)
        if (note.key == AI_NOTIFY_DISGUISE_SEEN)
            sent.push_back(note.a);
    // The messages are sent in rising order of their bits, and 40 is not among them.
    EXPECT_EQ(sent, (std::vector<intptr_t>{1, 31}));
}

TEST_F(CamouflageAnalyzerTest, TheStateSavesAndLoadsToTheSameBytes)
{
    player.facts.hand = DisguiseWeapon{true, WEAPON_RIFLE, 0x30001, false};
    AddBrain("soldier", {0.0f, 0.0f, 90.0f});
    // 12 s are far from over after ten ticks, so the method is still disabled when the state is
    // saved.
    analyzer->DisableMethod(DM_SILENCER, 12.0f);
    analyzer->SetCustomNearOfficerRadius(5.0f, 25.0f);
    for (int i = 0; i < 10; ++i)
        Tick();
    // One NPC's state through its own section.
    ActorCamouflage& state = *manager->GetBrain(0)->GetCamouflage();
    MemoryStreamWriter actorBytes;
    Archive out(manager.get());
    ASSERT_TRUE(out.Open(nullptr, &actorBytes, 0x1000, 0));
    // The NPC's state goes through an archive of its own. The loaded copy has no owner, and the
    // check needs none.
    ASSERT_TRUE(state.Save(out));
    ActorCamouflage loaded;
    MemoryStreamReader actorReader(actorBytes.GetData());
    Archive in(manager.get());
    ASSERT_TRUE(in.Open(&actorReader, nullptr, 0x1000, 0));
    ASSERT_TRUE(loaded.Load(in));
    EXPECT_EQ(loaded.results[DM_MOVE_WITH_OPPOSITE_WEAPON].total, state.results[DM_MOVE_WITH_OPPOSITE_WEAPON].total);
    EXPECT_EQ(loaded.decamouflaged, state.decamouflaged);
    // The analyzer's own section, once the NPC has left (a saved NPC is
    // known by its game actor, which the stand-in brain lacks).
    manager->RemoveBrain(manager->GetBrain(0), nullptr);
    MemoryStreamWriter first;
    ASSERT_TRUE(analyzer->Save(first));
    // Made outside the manager, so loading into it leaves the manager's own analyzer as it was for
    // the comparison.
    CamouflageAnalyzer copy(manager.get());
    MemoryStreamReader reader(first.GetData());
    ASSERT_TRUE(copy.Load(reader));
    // The loaded timers take the clock as the manager's first tick after a
    // load gives it to them.
    AITimer::RebaseLoadedTimers();
    EXPECT_EQ(copy.GetDisabledMethods(), analyzer->GetDisabledMethods());
    float critic = 0.0f;
    float potential = 0.0f;
    EXPECT_TRUE(copy.GetCustomNearOfficerRadius(&critic, &potential));
    EXPECT_EQ(potential, 25.0f);
    MemoryStreamWriter second;
    // No tick runs between the two saves, so the clock is the same and the times left in the
    // timers have to give identical bytes.
    ASSERT_TRUE(copy.Save(second));
    const std::vector<uint8_t>& a = first.GetData();
    const std::vector<uint8_t>& b = second.GetData();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i], b[i]) << "byte " << i << " of " << a.size();
}

// An NPC's state stored with fewer method results than the NPC has (an
// earlier game's) loads them and gives the rest the default; one with more
// than it has is refused.
TEST_F(CamouflageAnalyzerTest, AStateWithFewerMethodResultsTakesTheDefaultForTheRest)
{
    AddBrain("soldier", {0.0f, 0.0f, 90.0f});
    for (int i = 0; i < 10; ++i)
        Tick();
    ActorCamouflage& state = *manager->GetBrain(0)->GetCamouflage();
    state.results[0].total = 0.5f;
    // Distinct values in every used field make the 20 bytes unlikely to occur anywhere else, so
    // the search below can find the last result by its contents.
    const MethodResult last{0x00FF00FFu, 0.75f, 1, 1, {0, 0}, 0.25f, 3.0f};
    state.results[DECAMOUFLAGE_SLOTS - 1] = last;
    MemoryStreamWriter writer;
    Archive out(manager.get());
    ASSERT_TRUE(out.Open(nullptr, &writer, 0x1000, 0));
    ASSERT_TRUE(state.Save(out));
    const std::vector<uint8_t> saved = writer.GetData();
    // The results are stored as they are kept, 20 bytes each after their
    // count.
    const auto* lastBytes = reinterpret_cast<const uint8_t*>(&last);
    const auto lastResult = std::search(saved.begin(), saved.end(), lastBytes, lastBytes + 20);
    ASSERT_NE(lastResult, saved.end());
    // Steps back from the last result over the other DECAMOUFLAGE_SLOTS - 1 results of 20 bytes
    // and over the one-byte count. The check that follows makes sure this byte really holds the
    // count.
    const size_t count = static_cast<size_t>(lastResult - saved.begin()) - 1 - (DECAMOUFLAGE_SLOTS - 1) * 20;
    ASSERT_EQ(saved[count], DECAMOUFLAGE_SLOTS);
    struct Case {
        const char* what;
        int stored;
        bool loads;
    };
    for (const Case& c : {Case{"one result fewer", DECAMOUFLAGE_SLOTS - 1, true},
                          Case{"one result more", DECAMOUFLAGE_SLOTS + 1, false}}) {
        // Takes everything up to the last result, which leaves one result fewer than the NPC has.
        std::vector<uint8_t> bytes(saved.begin(), lastResult);
        bytes[count] = static_cast<uint8_t>(c.stored);
        // Adds results until the changed count is true: none for the shorter case, two copies of
        // the last one for the longer. The data thus agrees with its count, and a refusal can only
        // come from there being too many.
        for (int extra = DECAMOUFLAGE_SLOTS - 1; extra < c.stored; ++extra)
            bytes.insert(bytes.end(), lastResult, lastResult + 20);
        bytes.insert(bytes.end(), lastResult + 20, saved.end());
        ActorCamouflage loaded;
        MemoryStreamReader reader(bytes);
        Archive in(manager.get());
        ASSERT_TRUE(in.Open(&reader, nullptr, 0x1000, 0));
        EXPECT_EQ(loaded.Load(in), c.loads) << c.what;
        if (!c.loads)
            continue;
        EXPECT_EQ(loaded.results[0].total, 0.5f) << c.what;
        // The last place was missing from the data, so it holds the defaults and not the
        // 0x00FF00FF mark.
        const MethodResult& rest = loaded.results[DECAMOUFLAGE_SLOTS - 1];
        EXPECT_EQ(rest.colour, CAMOUFLAGE_QUIET) << c.what;
        EXPECT_EQ(rest.total, 0.0f) << c.what;
        EXPECT_EQ(rest.criticRadius, 0.0f) << c.what;
        EXPECT_EQ(loaded.decamouflaged, state.decamouflaged) << c.what;
    }
}

// ---- the risk level ------------------------------------------------------------

TEST_F(CamouflageAnalyzerTest, TheRiskLevelRisesAndFallsAtItsRates)
{
    auto* risk = manager->GetComponentAs<RiskLevelAnalyzer>(AI_RISK_LEVEL_ANALYZER);
    ASSERT_NE(risk, nullptr);
    // Apply moves the level by rate times step. Five steps of 0.1 s raise it by 0.5, a rate of 1
    // per second, and five more lower it by 0.3, a rate of 0.6 per second.
    g_fAIStep = 0.1f;
    RiskReading high;
    high.level = 1.0f;
    high.icon = RISK_ICON_COMBAT;
    for (int i = 0; i < 5; ++i)
        risk->Apply(high);
    EXPECT_NEAR(risk->GetLevel(), 0.5f, 1e-5f);
    EXPECT_EQ(risk->GetIcon(), RISK_ICON_COMBAT);
    RiskReading low;
    low.icon = RISK_ICON_ALERT;
    for (int i = 0; i < 5; ++i)
        risk->Apply(low);
    EXPECT_NEAR(risk->GetLevel(), 0.2f, 1e-5f);
    // While the level falls the icon changes at most every 0.5 s.
    EXPECT_EQ(risk->GetIcon(), RISK_ICON_COMBAT);
    level.time += 0.6f;
    // No tick runs in this test, so the AI clock is set by hand after the level's. The 0.6 s are
    // more than the 0.5 s the icon has to wait.
    g_fAITime = level.time;
    risk->Apply(low);
    EXPECT_EQ(risk->GetIcon(), RISK_ICON_ALERT);
    // A yellow reading: green rises towards it, red stays.
    RiskReading yellow;
    yellow.colour = 0xFFFFFF00u;
    yellow.level = 0.1f;
    risk->Apply(yellow);
    // One step brings green to 9 of 255, while red already stands at the 255 that yellow asks for.
    EXPECT_EQ(risk->GetColour(), 0xFFFF0900u);

    // Saved and loaded; a 21-byte block fails the load and changes nothing.
    MemoryStreamWriter bytes;
    ASSERT_TRUE(risk->Save(bytes));
    RiskLevelAnalyzer copy(manager.get());
    MemoryStreamReader reader(bytes.GetData());
    ASSERT_TRUE(copy.Load(reader));
    EXPECT_EQ(copy.GetLevel(), risk->GetLevel());
    EXPECT_EQ(copy.GetColour(), risk->GetColour());
    std::vector<uint8_t> damaged = bytes.GetData();
    // The block's length follows the archive header and the float.
    for (size_t i = 0; i + 4 <= damaged.size(); ++i) {
        // Finds the block's length, the number 20 stored with its low byte first.
        if (damaged[i] == 20 && damaged[i + 1] == 0 && damaged[i + 2] == 0 && damaged[i + 3] == 0) {
            damaged[i] = 21;
            // One byte is added behind the block's 20, so the data really holds the 21 it
            // announces. The load then fails over the size and not because the data ends early.
            damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(i) + 4 + 20, 0);
            break;
        }
    }
    RiskLevelAnalyzer broken(manager.get());
    MemoryStreamReader brokenReader(damaged);
    EXPECT_FALSE(broken.Load(brokenReader));
    // Still the level of a new analyzer: the stored level comes before the block in the data, yet
    // it must not be taken over when the block fails.
    EXPECT_EQ(broken.GetLevel(), 0.0f);
}

TEST_F(CamouflageAnalyzerTest, TheRiskScanTakesTheCamouflageTotalWhileNobodyFollows)
{
    auto* risk = manager->GetComponentAs<RiskLevelAnalyzer>(AI_RISK_LEVEL_ANALYZER);
    player.facts.hand = DisguiseWeapon{true, WEAPON_RIFLE, 0x30001, false};
    AddBrain("soldier", {0.0f, 0.0f, 90.0f});
    Tick();
    RiskReading r;
    ASSERT_TRUE(risk->Scan(r));
    int32_t icon = 0;
    // At 90 units the weapon's total is (150 - 90) / 120 = 0.5. The scan has to pass on this
    // number unchanged, hence the exact comparison.
    const float total = analyzer->GetGlobalState(&icon, nullptr);
    EXPECT_GT(total, 0.0f);
    EXPECT_EQ(r.level, total);
    EXPECT_EQ(r.icon, CAMOUFLAGE_ICON_WEAPON);
    // Without a disguise there is nothing to see through. The same reading is used again, so the
    // scan has to overwrite the earlier level and icon and not just leave them.
    player.camouflaged = false;
    ASSERT_TRUE(risk->Scan(r));
    EXPECT_EQ(r.level, 0.0f);
    EXPECT_EQ(r.icon, RISK_ICON_NONE);
}

}  // namespace
