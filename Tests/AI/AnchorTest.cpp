// Anchor classes and the anchor manager's sets, on anchor points that stand
// alone (the level's searches are tested with the demo level), and which
// NPCs the anchors of a written level take, by their groups.
#include "AI/level/AIGameLink.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/Anchor.h"
#include "AI/framework/AnchorManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/TaskIdle.h"
#include "AITestSupport.h"
#include "Core/FourCC.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/GameTestSupport.h"
#include "Game/LevelFolderTest.h"
#include "Script/ScriptHost.h"
#include "StubBrain.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

using namespace Vask;

namespace {

constexpr float ANCHOR_TEST_PI = 3.14159265f;

// Stands in for the level that the manager talks to. Queries get fixed answers, the clock stays at
// 1.0 and there is no vis area, so a test's result depends on the points and brains it builds.
// FireActionHandlers is the one call that leaves a trace.
struct AnchorLevel : AILevelHost {
    float GetGameTime() const override { return 1.0f; }
    void NotifyAI(uint32_t, intptr_t, intptr_t) override {}
    void FireActionHandlers(int32_t kind, int32_t group) override { alerts.push_back({kind, group}); }
    bool HasVisArea(int32_t) const override { return false; }
    // Kind first, then group, in call order. The alarm test compares the first entry with the pair
    // of AI_ACTION_RAISE_ALERT and 6.
    std::vector<std::pair<int32_t, int32_t>> alerts;
};

// An NPC at a place, facing a heading, with the animations it knows.
class AnchorBrain : public AITest::StubBrain {
public:
    // The heading is in radians, with 0 facing -z, unlike the degrees that MakeAnchorTestPoint
    // takes. The manager is borrowed and must outlive the brain.
    AnchorBrain(Vec3 position, float heading, AIManager* manager)
        : StubBrain("npc", position), m_fHeading(heading), m_pManager(manager)
    {
    }
    float GetHeading() const override { return m_fHeading; }
    AIManager* GetManager() const override { return m_pManager; }
    void RequestStand() override { ++stands; }
    // Any name but "Wave" gives -1, which is how "Juggle" becomes an animation the actor does not
    // know in the setup test.
    int32_t FindAnimation(const char* name) const override { return std::string(name) == "Wave" ? 3 : -1; }
    // Text and argument are joined with a slash, so "Wave" with 7 is kept as "Wave/7" and one
    // string comparison checks both.
    bool DoCustomAnimationEx(const char* text, int32_t argument) override
    {
        animations.push_back(std::string(text) + "/" + std::to_string(argument));
        return true;
    }
    int32_t PlayVoice(int32_t voice) override
    {
        voices.push_back(voice);
        return -1;
    }
    void StartIdleEvent() override { ++idleEvents; }

    int stands = 0;
    int idleEvents = 0;
    std::vector<std::string> animations;
    std::vector<int32_t> voices;

private:
    float m_fHeading;
    AIManager* m_pManager;
};

// Builds a point turned about the y axis. A quaternion takes half the angle, so 90 degrees gives a
// half of about 0.785 and a rotation of about (0, 0.707, 0, 0.707). The caller owns the point, and
// it enters none of the manager's sets here; a test that needs that binds, marks or registers it
// itself.
std::unique_ptr<AIAnchorPoint> MakeAnchorTestPoint(Vec3 position, float yawDegrees, uint32_t actionId = 0)
{
    auto point = std::make_unique<AIAnchorPoint>();
    const float half = yawDegrees * ANCHOR_TEST_PI / 180.0f * 0.5f;
    point->Place(nullptr, position, Quaternion{0.0f, std::sin(half), 0.0f, std::cos(half)});
    point->m_dwActionId = actionId;
    return point;
}

// Three entries load: the first WAIT, ALRM and ANIM. The rest each fail for one reason: an id of
// three letters, one of five, no id, a repeated id, no class, and a class name that cannot be
// created. The counts in the first test depend on this mix, so an added entry means changing them
// too.
const char* ANCHOR_TEST_CONFIG = R"(anchors {
    Anchor "ABC" { Class = "WaitAnchor"; }
    Anchor "ABCDE" { Class = "WaitAnchor"; }
    Anchor { Class = "WaitAnchor"; }
    Anchor "WAIT" { Class = "WaitAnchor"; "Need turn" = false; "Use time" = 12.0; }
    Anchor "WAIT" { Class = "AlertAnchor"; }
    Anchor "ALRM" { Class = "AlertAnchor"; Execute = true; "Execute time" = 2.0; Name = "alarm"; }
    Anchor "ANIM" { Class = "AnimationAnchor"; "Concrete use time" = false; }
    Anchor "NONE" { }
    Anchor "ODDS" { Class = "BenchAnchor"; }
})";

class AnchorConfig : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        manager = std::make_unique<AIManager>(&level);
        tree = AITest::TreeFromText(ANCHOR_TEST_CONFIG);
        // The capture has to begin before LoadConfig, because the first test reads the warnings
        // written during loading. LoadConfig still returns true with bad entries in the file; they
        // are skipped and logged.
        log = std::make_unique<VaskTest::LogCapture>();
        ASSERT_TRUE(manager->GetAnchorManager()->LoadConfig(tree.get()));
    }
    AnchorManager& Anchors() { return *manager->GetAnchorManager(); }

    // Declared before the manager, which is given its address: members are destroyed in reverse
    // order, so the level outlives the manager.
    AnchorLevel level;
    std::unique_ptr<AIManager> manager;
    std::unique_ptr<VScript> tree;
    std::unique_ptr<VaskTest::LogCapture> log;
};

TEST_F(AnchorConfig, BadEntriesAreLoggedAndTheFirstOfAnIdStays)
{
    EXPECT_EQ(Anchors().GetClassCount(), 3);
    for (const char* line : {"Warning: Anchor with id WAIT already loaded",
                             "Warning: Can't load class name for anchor NONE",
                             "Warning: Can't create anchor with class name BenchAnchor"}) {
        EXPECT_TRUE(log->Contains(line)) << line;
    }
    // One error for each of "ABC", "ABCDE" and the entry without an id.
    EXPECT_EQ(log->Count("Error: Bad anchor id"), 3);
    Anchor* wait = Anchors().FindAnchorClass(MakeFourCC("WAIT"));
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->GetType(), ANCHOR_TYPE_WAIT);
    // The entry turns off "Need turn" and says nothing of concrete use time, so what remains is
    // the flag that is on by default.
    EXPECT_EQ(wait->GetFlags(), ANCHOR_CONCRETE_USE_TIME);
    // No entry sets a use distance, so 5.0 is the default.
    EXPECT_FLOAT_EQ(wait->GetUseDistance(), 5.0f);
    // 12.0 comes from the first WAIT entry. Together with the type above it shows that the later
    // AlertAnchor entry replaced nothing.
    EXPECT_FLOAT_EQ(wait->GetUseTime(), 12.0f);
    Anchor* alarm = Anchors().FindAnchorClass(MakeFourCC("ALRM"));
    ASSERT_NE(alarm, nullptr);
    EXPECT_STREQ(alarm->GetName(), "alarm");
    // Execute is added by the entry; the other two flags are the defaults it leaves alone.
    EXPECT_EQ(alarm->GetFlags(), ANCHOR_NEED_TURN | ANCHOR_EXECUTE | ANCHOR_CONCRETE_USE_TIME);
    EXPECT_FLOAT_EQ(alarm->GetExecuteTime(), 2.0f);
    // Without "Use time" an anchor's use time is the default.
    EXPECT_FLOAT_EQ(alarm->GetUseTime(), ANCHOR_DEFAULT_USE_TIME);
    // The mirror of WAIT: "Concrete use time" is switched off here, and the turn flag stays.
    EXPECT_EQ(Anchors().FindAnchorClass(MakeFourCC("ANIM"))->GetFlags(), ANCHOR_NEED_TURN);
}

TEST_F(AnchorConfig, AnNPCIsInPositionByDistanceAndHeading)
{
    Anchor* alarm = Anchors().FindAnchorClass(MakeFourCC("ALRM"));
    // Facing -z (heading 0): the point at the origin, yaw 0.
    auto point = MakeAnchorTestPoint({0.0f, 0.0f, 0.0f}, 0.0f);
    struct Case {
        const char* name;
        Vec3 at;
        float heading;
        bool inPosition;
        uint32_t reason;
    };
    // Pairs on either side of a limit: 3.4 passes and 3.6 fails on the ground, a heading off by
    // 0.04 passes and one off by 0.5 fails. Height counts only once it is large: at 3 across and
    // 29 up the full distance is about 29.2, yet the NPC is in position, while 31 straight up
    // fails with no ground distance at all. The last case shows that both reasons are reported
    // together, not just the first one found.
    const Case cases[] = {
        {"3.4 away, level", {3.4f, 0.0f, 0.0f}, 0.0f, true, 0},
        {"3.6 away, level", {3.6f, 0.0f, 0.0f}, 0.0f, false, ANCHOR_REASON_DISTANCE},
        {"29 above: only the ground distance", {3.0f, 29.0f, 0.0f}, 0.0f, true, 0},
        {"31 above: the full distance", {0.0f, 31.0f, 0.0f}, 0.0f, false, ANCHOR_REASON_DISTANCE},
        {"turned away", {1.0f, 0.0f, 0.0f}, 0.5f, false, ANCHOR_REASON_TURN},
        {"within the turn tolerance", {1.0f, 0.0f, 0.0f}, 0.04f, true, 0},
        {"far and turned", {9.0f, 0.0f, 0.0f}, 1.0f, false, ANCHOR_REASON_DISTANCE | ANCHOR_REASON_TURN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnchorBrain npc(c.at, c.heading, manager.get());
        uint32_t reason = 0;
        EXPECT_EQ(alarm->IsInPosition(point.get(), &npc, manager.get(), &reason), c.inPosition);
        EXPECT_EQ(reason, c.reason);
        // The reason pointer may be left out, and the answer must be the same without it.
        EXPECT_EQ(alarm->IsInPosition(point.get(), &npc, manager.get()), c.inPosition);
    }
    // A point turned by 90 degrees faces -x: heading pi / 2.
    auto turned = MakeAnchorTestPoint({0.0f, 0.0f, 0.0f}, 90.0f);
    // Same distance as the passing cases, so the heading decides: pi / 2 fits this point, though
    // it would be far outside the tolerance at the unturned one.
    AnchorBrain facing({1.0f, 0.0f, 0.0f}, ANCHOR_TEST_PI / 2.0f, manager.get());
    EXPECT_TRUE(alarm->IsInPosition(turned.get(), &facing, manager.get()));
    // Without "Need turn" any heading passes.
    AnchorBrain away({1.0f, 0.0f, 0.0f}, 2.0f, manager.get());
    EXPECT_TRUE(Anchors().FindAnchorClass(MakeFourCC("WAIT"))->IsInPosition(point.get(), &away, manager.get()));
}

TEST_F(AnchorConfig, SetupsPlayTheirAnimationsAndTheAlarmRaisesTheAlert)
{
    Anchor* alarm = Anchors().FindAnchorClass(MakeFourCC("ALRM"));
    Anchor* wait = Anchors().FindAnchorClass(MakeFourCC("WAIT"));
    Anchor* animation = Anchors().FindAnchorClass(MakeFourCC("ANIM"));
    auto point = MakeAnchorTestPoint({0.0f, 0.0f, 0.0f}, 0.0f);
    point->m_dwFlags = ANCHOR_POINT_ANIMATION | ANCHOR_POINT_IDLE_EVENT;
    point->m_asTexts[0] = "Wave";
    point->m_aiInts[1] = 7;
    point->m_dwId = MakeFourCC("ALR1");
    AnchorBrain npc({1.0f, 0.0f, 0.0f}, 0.0f, manager.get());
    // Execute passes this group on with the alert, which is where the 6 in the recorded pair comes
    // from.
    npc.group = 6;
    EXPECT_TRUE(alarm->Setup(point.get(), &npc));
    EXPECT_TRUE(wait->Setup(point.get(), &npc));
    EXPECT_TRUE(animation->Setup(point.get(), &npc));
    // Each of the three setups asks the NPC to stand, but the idle event fires once and two
    // animations play, one with argument 0 and one with 7, the point's second integer. The brain's
    // lists keep adding up over the calls, so the numbers are totals for all three.
    EXPECT_EQ(npc.stands, 3);
    EXPECT_EQ(npc.idleEvents, 1);
    EXPECT_EQ(npc.animations, (std::vector<std::string>{"Wave/0", "Wave/7"}));
    EXPECT_EQ(npc.voices, (std::vector<int32_t>{41}));
    EXPECT_TRUE(alarm->Execute(point.get(), &npc));
    // The three setups and this Execute together raise exactly one alert.
    ASSERT_EQ(level.alerts.size(), 1u);
    EXPECT_EQ(level.alerts[0], std::make_pair(AI_ACTION_RAISE_ALERT, 6));

    // An animation the actor does not know is logged; the setup goes on.
    point->m_asTexts[0] = "Juggle";
    // A capture of its own around the second setup. The message names the point by its id, ALR1,
    // and the actor by the brain's name.
    VaskTest::LogCapture capture;
    EXPECT_TRUE(animation->Setup(point.get(), &npc));
    EXPECT_TRUE(capture.Contains("Incorrect custom animation name [Juggle]. anchor: ALR1, actor: npc"));
    // Out of position there is no setup.
    AnchorBrain far({20.0f, 0.0f, 0.0f}, 0.0f, manager.get());
    EXPECT_FALSE(alarm->Setup(point.get(), &far));
}

TEST_F(AnchorConfig, MarkingBindingAndTheLoadingFlag)
{
    auto a = MakeAnchorTestPoint({0.0f, 0.0f, 0.0f}, 0.0f);
    auto b = MakeAnchorTestPoint({5.0f, 0.0f, 0.0f}, 0.0f);
    AnchorManager& anchors = Anchors();
    anchors.BindAnchor(a.get(), true);
    anchors.BindAnchor(a.get(), true);
    // Binding twice keeps one entry, so the bound points act as a set.
    EXPECT_EQ(anchors.GetBoundCount(), 1);
    // Marking a bound point unbinds it; marking again changes nothing.
    anchors.MarkAnchor(a.get(), true);
    EXPECT_FALSE(anchors.IsAnchorBound(a.get()));
    EXPECT_TRUE(anchors.IsAnchorMarked(a.get()));
    anchors.MarkAnchor(a.get(), true);
    EXPECT_EQ(anchors.GetMarkedCount(), 1);
    // While the AI loads, marking and binding change nothing.
    anchors.SetLoading(true);
    // Three attempts under the flag: marking b, binding b and unmarking a. Each would show
    // afterwards, as b is in neither set and a is marked.
    anchors.MarkAnchor(b.get(), true);
    anchors.BindAnchor(b.get(), true);
    anchors.MarkAnchor(a.get(), false);
    anchors.SetLoading(false);
    EXPECT_FALSE(anchors.IsAnchorMarked(b.get()));
    EXPECT_FALSE(anchors.IsAnchorBound(b.get()));
    EXPECT_TRUE(anchors.IsAnchorMarked(a.get()));
    anchors.EnableRandomIdleAnchor(b.get(), false);
    anchors.EnableRandomIdleAnchor(b.get(), false);
    EXPECT_EQ(anchors.GetRandomIdleDisabledCount(), 1);
    // A point the level disables leaves every set.
    anchors.RegisterPoint(a.get());
    anchors.BindAnchor(b.get(), true);
    // By now a is marked and registered, and b is bound and has random idle disabled, so each of
    // the four sets holds one point. Counts cannot be negative, so a sum of zero proves all four
    // empty.
    anchors.ForgetAnchorPoint(a.get());
    anchors.ForgetAnchorPoint(b.get());
    EXPECT_EQ(anchors.GetMarkedCount() + anchors.GetRegisteredCount() + anchors.GetBoundCount() +
                  anchors.GetRandomIdleDisabledCount(),
              0);
    // This point was never given an id, so it is described by its position instead.
    EXPECT_EQ(AnchorManager::DescribeAnchorPoint(b.get()), "pos: (5.000000 0.000000 0.000000)");
}

// Script anchors: each file runs once per program run, its "Anchor" table
// kept under a number of its own.
TEST(AnchorScripts, FilesRunOnceAndTheirCallbacksAnswer)
{
    GameTest::DataFolder data;
    data.PutBytes("bench.lua", "Anchor = { Setup = function(self, point, npc) return true end,\n"
                               "           Execute = function(self, point, npc) end }\n");
    data.PutBytes("other.lua", "Anchor = { }\n");
    ScriptHost host;
    AnchorScriptManager scripts;
    // The anchor made by CreateAnchor below is handed no manager, so the script manager is
    // published through this global. It points at a local and is set back to null at the end of
    // the test.
    g_opAnchorScriptManager = &scripts;
    const std::string bench = data.Path("bench.lua");
    const char* table = scripts.GetScript(bench.c_str());
    ASSERT_NE(table, nullptr);
    // Names are numbered from 0 in the order files are first asked for. Asking for bench.lua again
    // gives the same name and uses up no number, so other.lua gets 1.
    EXPECT_STREQ(table, "ScriptAnchor0");
    EXPECT_STREQ(scripts.GetScript(bench.c_str()), "ScriptAnchor0");
    EXPECT_STREQ(scripts.GetScript(data.Path("other.lua").c_str()), "ScriptAnchor1");
    // The global "Anchor" is gone once a file's table has been stored under its own name, so one
    // file's table cannot be taken for the next one's.
    EXPECT_FALSE(host.HasName("Anchor"));
    {
        VaskTest::LogCapture capture;
        EXPECT_EQ(scripts.GetScript(data.Path("missing.lua").c_str()), nullptr);
        EXPECT_TRUE(capture.Contains("WARNING: Failed to load anchor file"));
    }

    std::unique_ptr<Anchor> anchor = CreateAnchor("ScriptAnchor");
    ASSERT_NE(anchor, nullptr);
    // Class names are matched with their case.
    EXPECT_EQ(CreateAnchor("scriptanchor"), nullptr);
    AIAnchorPoint point;
    // A script anchor finds its file through the point's first text.
    point.m_asTexts[0] = bench.c_str();
    AITest::StubBrain npc;
    EXPECT_TRUE(anchor->Setup(&point, &npc));
    // A callback that gives nothing refuses; one the table lacks counts as
    // done.
    EXPECT_FALSE(anchor->Execute(&point, &npc));
    EXPECT_TRUE(anchor->Stop(&point, &npc));
    // Clear removes the stored tables from the script host, so the host must still exist at this
    // point.
    scripts.Clear();
    EXPECT_FALSE(host.HasName("ScriptAnchor0"));
    g_opAnchorScriptManager = nullptr;
}

// SetUp loads the combat templates under this id and TearDown unloads them by it, so both must use
// the same value.
constexpr uint32_t ANCHOR_GROUP_TEMPLATES = 0x414E4752;  // 'ANGR'

// Three guards of the anchor groups 0, 2 and 3; look-outs (animation
// anchors) of the groups 0 and 2, and a bench and an alarm post of group 2.
// Each guard's record names his job in the jobs file, an idle job whose
// anchor queue names the look-out of group 2: the level gives it at its
// load, once its anchor points have their anchors.
constexpr const char* ANCHOR_GROUP_LEVEL =
    "area 1024 1024 -64 256\r\n"
    "room Shed 300 0 300 340 40 340\r\n"
    "brush Models\\Props\\Ground.smf 0 0 0\r\n"
    "entity Actor GermanSoldier Reserved GRP0 -60 0 0 ai job post param AI_IdleAnchorGroup 0\r\n"
    "entity Actor GermanSoldier Second GRP2 0 0 0 ai job post param AI_IdleAnchorGroup 2\r\n"
    "entity Actor GermanSoldier Third GRP3 60 0 0 ai job post param AI_IdleAnchorGroup 3\r\n"
    "entity Actor Villager Farmer FARM 0 0 -150\r\n"
    "anchor LOK0 LOK0 LOOK -60 0 60 text 1 Look_Around\r\n"
    "anchor LOK2 LOK2 LOOK 0 0 60 int 1 2 text 1 Look_Around\r\n"
    "anchor BNC2 BNC2 BNCH 60 0 60 int 1 2\r\n"
    "anchor ALR2 ALR2 ALRM 60 0 -60 int 1 2\r\n";

// The actor names match the guards' records in the level text, and "post" is the job each of them
// is given there. All three queue LOK2 on purpose: the entries are alike, so a different outcome
// can come only from the guards' groups.
constexpr const char* ANCHOR_GROUP_JOBS = R"(jobs {
    Actor "GRP0" { Job "post" { $JobName = "AI_JOB_IDLE"; "Can use anchors" = 1; AnchorQueue0 = "LOK2"; } }
    Actor "GRP2" { Job "post" { $JobName = "AI_JOB_IDLE"; "Can use anchors" = 1; AnchorQueue0 = "LOK2"; } }
    Actor "GRP3" { Job "post" { $JobName = "AI_JOB_IDLE"; "Can use anchors" = 1; AnchorQueue0 = "LOK2"; } }
})";

// Loads the written level with the AI running, so that anchors, jobs and brains are joined the way
// a level load does it. The order in SetUp matters: templates, path aliases and the jobs file have
// to be in place before the level text is loaded.
class AnchorGroups : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        // A fatal assertion in a called function returns from that function only, so SetUp checks
        // for failure after each such step and stops there.
        ASSERT_FALSE(HasFatalFailure());
        LoadCombatTemplates(ANCHOR_GROUP_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        MarkPlayerTemplates();
        g_ActorCombatLink.Install(GetCombatActorLink());
        data.root.SetPathAlias("scripts", "Scripts\\");
        data.root.SetPathAlias("game", data.Path("").c_str());  // the level's jobs file
        std::filesystem::create_directories(data.Path("Levels/groups"));
        data.Put("Levels/groups/jobs.vaskvs", ANCHOR_GROUP_JOBS);
        // Begins before the level loads, because the warnings about refused anchors are read from
        // this log by the tests.
        log = std::make_unique<VaskTest::LogCapture>();
        GetGameAILink()->StartupAI();
        LoadLevelText("groups", ANCHOR_GROUP_LEVEL);
        ASSERT_FALSE(HasFatalFailure());
        // Borrowed from the level: the pointer is of no use once TearDown has reset it.
        manager = dynamic_cast<AIManager*>(level->GetAIManager());
        ASSERT_NE(manager, nullptr);
        level->SetPlayer(Actor("Farmer"));
        manager->InitPlayer();
        Run(0.5f, 1.0f / 30.0f);
    }
    void TearDown() override
    {
        // The level goes first, while the AI and the templates its actors were made from still
        // exist; then these are taken down in the reverse order of their setup.
        level.reset();
        GetGameAILink()->ShutdownAI();
        UnloadCombatTemplates(ANCHOR_GROUP_TEMPLATES);
        LevelFolderTest::TearDown();
        // The AI clock is a global, so it is put back to zero for the next test.
        g_fAITime = 0.0f;
    }
    // Finds a brain by its actor's name in the level text. Gives null when no brain has the name,
    // or when the one found is not an NPCBrain, so callers assert on the result.
    NPCBrain* Brain(const char* name) const
    {
        for (int32_t i = 0; i < manager->GetBrainCount(); ++i)
            if (std::string(manager->GetBrain(i)->GetName()) == name)
                return dynamic_cast<NPCBrain*>(manager->GetBrain(i));
        return nullptr;
    }
    AIAnchorPoint* Point(const char* id) const { return manager->GetAnchorManager()->FindAnchor(MakeFourCC(id)); }

    std::unique_ptr<VaskTest::LogCapture> log;
    AIManager* manager = nullptr;
};

// A look-out (an animation anchor) and a script anchor take only the NPCs
// whose idle anchor group is their point's first number, the reserved group
// 0 included; a bench and an alarm post take everyone.
TEST_F(AnchorGroups, ScriptAndAnimationAnchorsTakeTheNPCsOfTheirPointsGroup)
{
    // This anchor belongs to no point. It is asked directly about a look-out's point, so the same
    // point and number are tried with both classes.
    std::unique_ptr<Anchor> script = CreateAnchor("ScriptAnchor");
    ASSERT_NE(script, nullptr);
    // LOK2 carries the number 2: Second, of group 2, is taken, while Reserved with 0 and Third
    // with 3 are not. LOK0 names no number in the level and takes group 0 alone, so 0 is compared
    // like any other group and does not mean everyone. BNC2 and ALR2 carry a 2 as well, yet take
    // all three.
    const struct Case {
        const char* point;
        bool byScript;  // the point's place taken by a script anchor
        bool bound[3];  // for the groups 0, 2 and 3
    } cases[] = {
        {"LOK0", false, {true, false, false}}, {"LOK2", false, {false, true, false}},
        {"LOK0", true, {true, false, false}},  {"LOK2", true, {false, true, false}},
        {"BNC2", false, {true, true, true}},   {"ALR2", false, {true, true, true}},
    };
    // In the same order as the bound array of a case, since one index reads both.
    const char* brains[3] = {"Reserved", "Second", "Third"};
    for (const Case& c : cases) {
        AIAnchorPoint* point = Point(c.point);
        ASSERT_NE(point, nullptr) << c.point;
        ASSERT_NE(point->GetAnchor(), nullptr) << c.point;
        Anchor* anchor = c.byScript ? script.get() : point->GetAnchor();
        for (int i = 0; i < 3; ++i) {
            NPCBrain* brain = Brain(brains[i]);
            ASSERT_NE(brain, nullptr) << brains[i];
            EXPECT_EQ(anchor->IsBoundTo(point, brain), c.bound[i])
                << c.point << (c.byScript ? " as a script anchor" : "") << " for " << brains[i];
        }
    }
}

// An idle job's anchor queue keeps the look-out of group 2 for the guard of
// that group and refuses it, with a warning, to the guards of the others.
TEST_F(AnchorGroups, AnIdleJobQueuesOnlyTheAnchorsOfItsNPCsGroup)
{
    const struct Case {
        const char* brain;
        bool queued;
    } cases[] = {{"Reserved", false}, {"Second", true}, {"Third", false}};
    // Checked first, because a look-out without its anchor could also leave the queues empty, and
    // the refusals below would then prove nothing about groups.
    EXPECT_FALSE(log->Contains("has no ai object")) << "the look-out had its anchor when the jobs came";
    for (const Case& c : cases) {
        NPCBrain* brain = Brain(c.brain);
        ASSERT_NE(brain, nullptr) << c.brain;
        // The idle job from the jobs file is expected on top of the brain's tasks after the short
        // run in SetUp.
        auto* idle = dynamic_cast<TaskIdle*>(brain->GetTopTask());
        ASSERT_NE(idle, nullptr) << c.brain;
        EXPECT_EQ(idle->GetAnchorCount(), c.queued ? 1 : 0) << c.brain;
        if (c.queued) {
            EXPECT_EQ(idle->GetQueuedAnchor(0), Point("LOK2"));
        }
        // Tested both ways: a refused guard must have the warning under his own name, and Second
        // must have none. An empty queue without a warning therefore fails too.
        EXPECT_EQ(log->Contains("Warning!!! Actor <" + std::string(c.brain) + "> can't use anchor with uid <LOK2>"),
                  !c.queued)
            << c.brain;
    }
}

}  // namespace
