#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AnimationConfigurator.h"
#include "AITestSupport.h"
#include "StubBrain.h"
#include "Core/DataTestSupport.h"
#include "TestLogCapture.h"
#include "VaskvsText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace Vask;

namespace {

using TestLevel = AITest::RecordingLevel;

// Player whose position a test moves directly. The fixture holds it as a member, so it outlives
// the managers, which are created inside the test bodies.
struct TestPlayer : AIPlayerModel {
    bool IsReady() const override { return ready; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override { ++updates; }

    bool ready = true;
    Vec3 position = {0.0f, 0.0f, 0.0f};
    int updates = 0;
};

// A brain that records its calls in a journal.
class TestBrain : public AITest::StubBrain {
public:
    // The journal may be null: the brain then notes nothing, but still collects the objects it is
    // told to forget.
    TestBrain(std::string name, Vec3 position, std::vector<std::string>* journal = nullptr)
        : StubBrain(std::move(name), position), m_pJournal(journal)
    {
    }

    void PreUpdate() override { Note("pre"); }
    void Tick() override
    {
        // Noted before the base runs, so the entry precedes whatever the base's tick does.
        Note("tick");
        StubBrain::Tick();
    }
    void BodyUpdate() override { Note("body"); }
    void UpdateGuardStop() override { Note("guard stop"); }
    // Logged as "late" because it belongs at the very end of a tick, after the components' "post"
    // entries.
    void UpdateDecamouflageValue() override { Note("late"); }
    void RestoreAfterLoad() override { Note("restore"); }
    void ForgetObject(void* object, uint32_t) override
    {
        // Only the address is kept and it is never dereferenced, so tests may pass the address of
        // a plain int as an object.
        forgotten.push_back(object);
        Note("forget");
    }

    std::vector<void*> forgotten;

private:
    // Entries have the form name:step, such as "a:tick"; the tests compare or search for these
    // exact strings.
    void Note(const char* what)
    {
        if (m_pJournal)
            m_pJournal->push_back(m_Name + ":" + what);
    }

    std::vector<std::string>* m_pJournal;
};

// A component that writes what it is told into the shared journal.
class JournalComponent : public AIComponent {
public:
    // The journal must not be null here: unlike the brain's Note, this class writes without
    // checking.
    JournalComponent(int32_t id, std::vector<std::string>* journal) : m_iId(id), m_pJournal(journal) {}
    // A fixed size makes the memory total predictable: fourteen such components add 140.
    int32_t GetSize() const override { return 10; }
    void Update() override { Note("update"); }
    void PostUpdate() override { Note("post"); }
    void UpdatePerception() override { Note("perception"); }
    void ForgetActor(void*) override { Note("forget"); }

private:
    // The id comes first, so component 6 being updated reads "6:update".
    void Note(const char* what) { m_pJournal->push_back(std::to_string(m_iId) + ":" + what); }
    int32_t m_iId;
    std::vector<std::string>* m_pJournal;
};

// Every component of the table as a journal component (the configurator
// stays the real one).
class JournalFactory : public AIComponentFactory {
public:
    explicit JournalFactory(std::vector<std::string>* journal) : AIComponentFactory(nullptr), m_pJournal(journal) {}
    AIComponent* CreatePlayerSightField() override { return Make(AI_PLAYER_SIGHT_FIELD); }
    AIComponent* CreateGrenadeAnalyzer() override { return Make(AI_GRENADE_ANALYZER); }
    AIComponent* CreateFiringPositionChecker() override { return Make(AI_FIRING_POSITION_CHECKER); }
    AIComponent* CreateConferenceManager() override { return Make(AI_CONFERENCE_MANAGER); }
    AIComponent* CreateCamouflageAnalyzer() override { return Make(AI_CAMOUFLAGE_ANALYZER); }
    AIComponent* CreateRiskLevelAnalyzer() override { return Make(AI_RISK_LEVEL_ANALYZER); }
    AIComponent* CreateAnchorManager() override { return Make(AI_ANCHOR_MANAGER); }
    AIComponent* CreateRoomAnalyzer() override { return Make(AI_ROOM_ANALYZER); }
    AIComponent* CreateSoundSystem() override { return Make(AI_SOUND_SYSTEM); }
    AIComponent* CreatePathManager() override { return Make(AI_PATH_MANAGER); }
    AIComponent* CreateZoneManager() override { return Make(AI_ZONE_MANAGER); }
    AIComponent* CreateWearFormManager() override { return Make(AI_WEAR_FORM_MANAGER); }
    AIComponent* CreateVisionAnalyzer() override { return Make(AI_VISION_ANALYZER); }
    AIComponent* CreateTacticalService() override { return Make(AI_TACTICAL_SERVICE); }

private:
    // The entry is written at the moment of creation, so the journal shows the order in which the
    // manager calls the factory, whatever the order of the overrides above. The factory keeps no
    // pointer to what it returns.
    AIComponent* Make(int32_t id)
    {
        m_pJournal->push_back("create " + std::to_string(id));
        return new JournalComponent(id, m_pJournal);
    }
    std::vector<std::string>* m_pJournal;
};

class AIManagerTest : public AITest::AIClockTest {
protected:
    // The debug flag is static and would stay set for later tests. Clearing it here works even
    // when a test stops early at a failed ASSERT.
    void TearDown() override
    {
        AIManager::SetDebugFlag(AI_DEBUG_DISABLE_AI, false);
        AITest::AIClockTest::TearDown();
    }

    // n brains along +x from the distance on, one unit apart.
    std::vector<TestBrain*> AddBrains(AIManager& manager, int n, float from, const char* prefix = "npc")
    {
        // Index i in the result is the brain at x = from + i, so with a start of 1000 brains[3]
        // stands at 1003. The tests do not delete the brains after AddBrain.
        std::vector<TestBrain*> brains;
        for (int i = 0; i < n; ++i) {
            auto* brain = new TestBrain(prefix + std::to_string(i), {from + static_cast<float>(i), 0.0f, 0.0f});
            manager.AddBrain(brain);
            brains.push_back(brain);
        }
        return brains;
    }

    // Asks about each listed brain separately, which checks membership rather than the manager's
    // own counter.
    int CountActive(const AIManager& manager, const std::vector<TestBrain*>& brains)
    {
        return static_cast<int>(std::count_if(brains.begin(), brains.end(), [&](TestBrain* b) { return manager.IsActive(b); }));
    }

    TestLevel m_Level;
    TestPlayer m_Player;
};

// With 55 brains nobody is put to sleep, though they stand 1000 or more units away. The one
// disabled brain is left out, which gives 54.
TEST_F(AIManagerTest, FewBrainsAreAllActive)
{
    AIManager manager(&m_Level);
    manager.SetPlayerModel(&m_Player);
    auto brains = AddBrains(manager, 55, 1000.0f);
    brains[3]->disabled = true;
    manager.Update(0.1f);
    EXPECT_EQ(manager.GetActiveCount(), 54);
    EXPECT_FALSE(manager.IsActive(brains[3]));
    EXPECT_EQ(brains[3]->ticks, 0);
    EXPECT_EQ(brains[0]->ticks, 1);
    EXPECT_EQ(m_Player.updates, 1);
}

// The player stands at the origin and the weights multiply the distance: brain 0 counts as 1000 *
// 10 = 10000 and falls behind brain 59 at 1059. Of 60 brains 55 may think, so brains 0 and 56 to
// 59 drop out.
TEST_F(AIManagerTest, FarBrainsBeyondTheLimitSleepByDistanceTimesWeight)
{
    AIManager manager(&m_Level);
    manager.SetPlayerModel(&m_Player);
    auto brains = AddBrains(manager, 60, 1000.0f);
    // The nearest brain weighs so much that it ranks last of all.
    brains[0]->weight = 10.0f;
    manager.Update(0.1f);

    // 55 think; the 5 that rank last are sent to sleep and stay active
    // until their Disable task has run.
    EXPECT_EQ(CountActive(manager, brains), 60);
    // Gathered in index order, so the result can be compared directly with a sorted list.
    std::vector<int> sent;
    for (int i = 0; i < 60; ++i) {
        if (brains[i]->disableRequests)
            sent.push_back(i);
    }
    EXPECT_EQ(sent, (std::vector<int>{0, 56, 57, 58, 59}));

    // Going to sleep takes two updates: the first sends the request, this later one finds it
    // carried out. The request count must stay at 1, as a sleeper is not asked again.
    m_Level.time = 1.1f;
    manager.Update(0.1f);
    EXPECT_EQ(manager.GetActiveCount(), 55);
    for (int i : sent) {
        EXPECT_TRUE(brains[i]->IsAsleep()) << i;
        EXPECT_FALSE(manager.IsActive(brains[i])) << i;
        EXPECT_EQ(brains[i]->disableRequests, 1) << i;
    }

    // The player walks to the far end: the sleepers there wake.
    m_Player.position = {1059.0f, 0.0f, 0.0f};
    // Only 0.1 after the last update: waking does not wait for another second to pass. Brain 59 is
    // now at distance 0 and ranks first.
    m_Level.time = 1.2f;
    manager.Update(0.1f);
    EXPECT_TRUE(manager.IsActive(brains[59]));
    EXPECT_EQ(brains[59]->wakes, 1);
}

// Brain 0 is the nearest and earns its place, which keeps its team mates 58 and 59 awake as well.
// The limit is exceeded rather than the team split: 55 + 2 = 57, and only brains 55 to 57 sleep.
TEST_F(AIManagerTest, TeamsThinkAsAWholeBeyondTheLimit)
{
    AIManager manager(&m_Level);
    manager.SetPlayerModel(&m_Player);
    auto brains = AddBrains(manager, 60, 1000.0f);
    brains[0]->team = 7;
    brains[59]->team = 7;
    brains[58]->team = 7;
    manager.Update(0.1f);
    m_Level.time = 1.1f;
    manager.Update(0.1f);
    EXPECT_EQ(manager.GetActiveCount(), 57);
    EXPECT_TRUE(manager.IsActive(brains[59]));
    EXPECT_TRUE(manager.IsActive(brains[58]));
    // The team mate was never asked to sleep, not even in the first update.
    EXPECT_EQ(brains[59]->disableRequests, 0);
}

// A brain whose address is below that of every one made before it: each
// takes the next slot down in a block of its own, so that the order of the
// addresses is the reverse of the order the brains were made in (a heap's
// addresses follow no order at all, and differ from run to run).
class FallingBrain : public TestBrain {
public:
    using TestBrain::TestBrain;
    // At most 64 brains can be made between two resets of the counter. The slot size must stay a
    // multiple of the strictest alignment, since each slot start is derived from it.
    static constexpr size_t SLOT = 512;
    static constexpr int SLOTS = 64;
    // Hands out slots from the top: after a reset the first brain gets slot 63 at offset 32256,
    // the fortieth slot 24 at offset 12288. An object too large for a slot, or a used-up block,
    // throws instead of overlapping a neighbour.
    static void* operator new(size_t size)
    {
        if (size > SLOT || next == 0)
            throw std::bad_alloc();
        return block + SLOT * static_cast<size_t>(--next);
    }
    // Does nothing, because the memory is static and must not reach the heap. Slots come back only
    // when the counter is reset, which must not happen while such brains are alive.
    static void operator delete(void*) {}
    alignas(std::max_align_t) static unsigned char block[SLOT * SLOTS];
    static int next;
};
alignas(std::max_align_t) unsigned char FallingBrain::block[FallingBrain::SLOT * FallingBrain::SLOTS];
int FallingBrain::next = FallingBrain::SLOTS;
// If the brain classes grow past a slot the build stops here, rather than each allocation throwing
// at run time.
static_assert(sizeof(FallingBrain) <= FallingBrain::SLOT);

// The brains think and are promoted in the order they were made, whatever
// their addresses: the same level ticks its NPCs, and they draw their
// random numbers, in the same order each run.
TEST_F(AIManagerTest, FewFarBrainsArePromotedInTheOrderTheyWereMade)
{
    // The near brains get no journal, so only far brains appear in it.
    std::vector<std::string> journal;
    AIManager manager(&m_Level);
    manager.SetPlayerModel(&m_Player);
    // These 30 take their places first, leaving 55 - 30 = 25 for the 40 far brains.
    auto nearBrains = AddBrains(manager, 30, 10.0f, "near");
    for (TestBrain* brain : nearBrains)
        brain->drawn = true;
    // Start again at the top slot, so there is room for 40 brains whatever was made before.
    FallingBrain::next = FallingBrain::SLOTS;
    std::vector<TestBrain*> farBrains;
    for (int i = 0; i < 40; ++i) {
        farBrains.push_back(new FallingBrain("far" + std::to_string(i), {1000.0f + static_cast<float>(i), 0.0f, 0.0f}, &journal));
        manager.AddBrain(farBrains.back());
    }
    // The test proves something only if the addresses really fall: sorting by address would then
    // put far39 first.
    ASSERT_GT(farBrains[0], farBrains[39]);
    // The near brains hold indices 0 to 29, so the far ones follow from 30.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(manager.GetBrain(30 + i), farBrains[i]) << i;
    // The nearest of the far brains gains nothing by its distance.
    manager.Update(0.1f);
    m_Level.time = 1.1f;
    // Keep only what the second update writes.
    journal.clear();
    manager.Update(0.1f);
    EXPECT_EQ(manager.GetActiveCount(), 55);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(manager.IsActive(farBrains[i]), i < 25) << i;
    std::vector<std::string> ticks;
    // The length check comes first, because size() - 5 would wrap around for a shorter line. It
    // also demands a name before ":tick".
    for (const std::string& line : journal)
        if (line.size() > 5 && line.compare(line.size() - 5, 5, ":tick") == 0)
            ticks.push_back(line);
    // An ASSERT, since the loop below indexes 25 entries.
    ASSERT_EQ(ticks.size(), 25u);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(ticks[static_cast<size_t>(i)], "far" + std::to_string(i) + ":tick");
}

// Setting the flag does not empty the active list at once: the test allows one update for the
// sleep requests and another for them to be carried out.
TEST_F(AIManagerTest, DisabledAISendsEveryBrainToSleep)
{
    AIManager manager(&m_Level);
    manager.SetPlayerModel(&m_Player);
    auto brains = AddBrains(manager, 5, 10.0f);
    manager.Update(0.1f);
    EXPECT_EQ(manager.GetActiveCount(), 5);
    AIManager::SetDebugFlag(AI_DEBUG_DISABLE_AI, true);
    m_Level.time = 1.1f;
    manager.Update(0.1f);
    m_Level.time = 1.2f;
    manager.Update(0.1f);
    EXPECT_EQ(manager.GetActiveCount(), 0);
    for (TestBrain* brain : brains)
        EXPECT_TRUE(brain->IsAsleep());
}

TEST_F(AIManagerTest, TickRunsItsStepsInOrder)
{
    std::vector<std::string> journal;
    AIManager manager(&m_Level, new JournalFactory(&journal));
    manager.SetPlayerModel(&m_Player);
    // The factory's order of creation.
    EXPECT_EQ(journal, (std::vector<std::string>{"create 1", "create 8", "create 6", "create 7", "create 2",
                                                 "create 5", "create 4", "create 3", "create 9", "create 10",
                                                 "create 11", "create 12", "create 13", "create 0"}));
    journal.clear();
    auto* a = new TestBrain("a", {0.0f, 0.0f, 0.0f}, &journal);
    // A brain without tasks makes the manager log the warning about a default job that is checked
    // below.
    a->hasTasks = false;
    manager.AddBrain(a);
    VaskTest::LogCapture log;
    manager.Update(0.1f);
    // Perception is told to eight components before the brain's first step. Three components
    // update between the brain's "pre" and its "tick", and component 0 gets its "post" between
    // "body" and "late".
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "0:perception", "4:perception", "1:perception", "6:perception", "8:perception",
                           "5:perception", "2:perception", "7:perception", "a:pre", "6:update", "10:update",
                           "4:update", "a:tick", "a:body", "0:post", "a:late"}));
    EXPECT_TRUE(log.Contains("Warning: actor a have no job. Assign default"));

    // Nothing changed: the components are not told again.
    journal.clear();
    m_Level.time = 1.1f;
    manager.Update(0.1f);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "0:perception"), 0);
    // The capture still holds the warning from the first update, so one occurrence is fine and a
    // second would fail.
    EXPECT_FALSE(log.Contains("have no job") && log.Count("have no job") > 1);

    // An object leaving: the components in id order, then the brains.
    journal.clear();
    // Only the address of this int matters; it stands in for an object that leaves the level.
    int body = 0;
    manager.ForgetObject(&body, 0x30002);
    EXPECT_EQ(journal, (std::vector<std::string>{"0:forget", "1:forget", "2:forget", "3:forget", "4:forget",
                                                 "5:forget", "6:forget", "7:forget", "8:forget", "9:forget",
                                                 "10:forget", "11:forget", "12:forget", "13:forget", "a:forget"}));
    EXPECT_EQ(a->forgotten, std::vector<void*>{&body});
    // A fixed 100, ten for each of the fourteen journal components, and the real configurator's
    // own size.
    EXPECT_EQ(manager.GetMemorySize(), 100 + 14 * 10 + manager.GetComponent(AI_ANIMATION_CONFIGURATOR)->GetSize());
}

TEST_F(AIManagerTest, RemovedBrainIsForgottenByTheOthers)
{
    AIManager manager(&m_Level);
    manager.SetPlayerModel(&m_Player);
    auto brains = AddBrains(manager, 3, 10.0f);
    manager.Update(0.1f);
    int actor = 0;
    manager.RemoveBrain(brains[1], &actor);
    EXPECT_EQ(manager.GetBrainCount(), 2);
    EXPECT_EQ(manager.GetActiveCount(), 2);
    // The others forget its actor and the brain itself.
    const std::vector<void*> gone{&actor, static_cast<AIActor*>(brains[1])};
    EXPECT_EQ(brains[0]->forgotten, gone);
    EXPECT_EQ(brains[2]->forgotten, gone);
}

// The manager takes over the level's time and the step unchanged, hence the exact comparisons.
// When time runs backwards, from 5 to 4, it logs this once and still adopts the earlier time.
TEST_F(AIManagerTest, ClockAndTimeChecks)
{
    AIManager manager(&m_Level);
    manager.SetPlayerModel(&m_Player);
    m_Level.time = 5.0f;
    manager.Update(0.1f);
    EXPECT_EQ(g_fAITime, 5.0f);
    EXPECT_EQ(g_fAIStep, 0.1f);
    VaskTest::LogCapture log;
    m_Level.time = 4.0f;
    manager.Update(0.1f);
    EXPECT_EQ(log.Count("Crashed time continuum"), 1);
    EXPECT_EQ(g_fAITime, 4.0f);
}

// Alert groups come from data: a brain of group 255 or -1 must not write
// outside the 255 group bytes.
TEST_F(AIManagerTest, AlertGroupsOutsideTheTableAreIgnored)
{
    AIManager manager(&m_Level);
    manager.SetPlayerModel(&m_Player);
    auto brains = AddBrains(manager, 3, 10.0f);
    // One past the table, one before it, and the last valid index. Since all three brains call an
    // alert, only the group number decides the outcome.
    const int32_t groups[] = {255, -1, 254};
    for (int i = 0; i < 3; ++i) {
        brains[i]->group = groups[i];
        brains[i]->callingAlert = true;
    }
    manager.Update(0.1f);
    EXPECT_TRUE(manager.IsGroupCallingAlert(254));
    EXPECT_FALSE(manager.IsGroupCallingAlert(255));
    EXPECT_FALSE(manager.IsGroupCallingAlert(-1));
    EXPECT_EQ(manager.GetGroupAlertTimer(255), nullptr);
    manager.SetLocalAlert(300, true, 5.0f);
    EXPECT_FALSE(manager.IsLocalAlert(300));
}

// The script's "CheckNeedStop" reaches the brains that think and guard a
// room, and no other.
TEST_F(AIManagerTest, CheckNeedStopAsksTheRoomGuardsThatThink)
{
    AIManager manager(&m_Level);
    manager.SetPlayerModel(&m_Player);
    std::vector<std::string> journal;
    struct Case {
        const char* name;
        bool guardsRoom;
        bool disabled;
    };
    // The third case is a guard by its flag but disabled, so it shows that the flag alone is not
    // enough.
    const Case cases[] = {{"guard", true, false}, {"walker", false, false}, {"dead guard", true, true}};
    for (const Case& c : cases) {
        auto* brain = new TestBrain(c.name, {10.0f, 0.0f, 0.0f}, &journal);
        // Adds the guard bit to the flags the brain already has instead of replacing them.
        brain->SetBrainFlags(brain->GetBrainFlags() | (c.guardsRoom ? BRAIN_GUARD_ROOM : 0u));
        brain->disabled = c.disabled;
        manager.AddBrain(brain);
    }
    journal.clear();
    // No Update has run yet, so the request must reach brains that were only just added.
    manager.CheckNeedStop();
    EXPECT_EQ(journal, std::vector<std::string>{"guard:guard stop"});
}

TEST_F(AIManagerTest, LocalAlertEndsWhenNoBrainOfItsGroupIsAlarmed)
{
    AIManager manager(&m_Level);
    manager.SetPlayerModel(&m_Player);
    auto brains = AddBrains(manager, 2, 10.0f);
    brains[0]->group = 4;
    brains[0]->SetBrainFlags(BRAIN_ALARMED);
    m_Level.time = 1.0f;
    // No Update has run to carry the level's time into the AI clock, so it is set by hand. The
    // alert of 2 seconds then ends at 3, before the update at time 4.
    g_fAITime = 1.0f;
    manager.SetLocalAlert(4, true, 2.0f);
    manager.Update(0.1f);
    m_Level.time = 4.0f;
    manager.Update(0.1f);
    EXPECT_TRUE(m_Level.handlers.empty());  // still alarmed

    brains[0]->SetBrainFlags(0);
    m_Level.time = 5.0f;
    manager.Update(0.1f);
    // The timer had already run out at time 4; the handler is called only now that the last
    // alarmed brain has calmed down, and just once.
    ASSERT_EQ(m_Level.handlers.size(), 1u);
    EXPECT_EQ(m_Level.handlers[0], std::make_pair(AI_ACTION_FINISH_ALERT, 4));
    EXPECT_FALSE(manager.GetGroupAlertTimer(4)->IsRunning());
    EXPECT_TRUE(manager.IsLocalAlert(4));  // the byte stays; the script ends it
}

// One brain with mood 1 is enough to set the manager's mood. After it calms down, the update at
// 1.5 still reports 1, and the one at 2.5, a second later, reports 0.
TEST_F(AIManagerTest, MoodIsHeldForASecond)
{
    AIManager manager(&m_Level);
    manager.SetPlayerModel(&m_Player);
    auto brains = AddBrains(manager, 2, 10.0f);
    brains[1]->mood = 1;
    manager.Update(0.1f);
    EXPECT_EQ(manager.GetMood(), 1);
    brains[1]->mood = 0;
    m_Level.time = 1.5f;
    manager.Update(0.1f);
    EXPECT_EQ(manager.GetMood(), 1);
    m_Level.time = 2.5f;
    manager.Update(0.1f);
    EXPECT_EQ(manager.GetMood(), 0);
}

TEST_F(AIManagerTest, ConstructionValues)
{
    // Compared with the count at the start, so other managers that may be alive do not matter.
    const int32_t before = AIManager::GetLiveCount();
    auto manager = CreateAIManager(&m_Level);
    EXPECT_EQ(AIManager::GetLiveCount(), before + 1);
    struct Case {
        int32_t type;
        uint32_t limit;
    };
    // Types 23 to 31 do not exist: they hold 0, not what the memory held.
    for (const Case& c : {Case{0, 100}, Case{3, 8}, Case{7, 8}, Case{22, 100}, Case{23, 0}, Case{31, 0}})
        EXPECT_EQ(manager->GetTaskLimit(c.type), c.limit) << c.type;
    // The components built so far; the others are not there yet.
    for (int32_t id = 0; id < AI_COMPONENT_TABLE; ++id) {
        // Without a journal factory the real components are built. The check goes both ways: a
        // listed id must have a component and any other slot of the table must be null.
        bool built = id == AI_ZONE_MANAGER || id == AI_WEAR_FORM_MANAGER || id == AI_ANIMATION_CONFIGURATOR ||
                     id == AI_PATH_MANAGER || id == AI_ANCHOR_MANAGER || id == AI_SOUND_SYSTEM ||
                     id == AI_PLAYER_SIGHT_FIELD || id == AI_VISION_ANALYZER || id == AI_CAMOUFLAGE_ANALYZER ||
                     id == AI_RISK_LEVEL_ANALYZER || id == AI_CONFERENCE_MANAGER || id == AI_TACTICAL_SERVICE ||
                     id == AI_GRENADE_ANALYZER || id == AI_ROOM_ANALYZER || id == AI_FIRING_POSITION_CHECKER;
        EXPECT_EQ(manager->GetComponent(id) != nullptr, built) << id;
    }
    // Destroyed here rather than at the end of the scope, so the live count can be checked
    // afterwards.
    manager.reset();
    EXPECT_EQ(AIManager::GetLiveCount(), before);
}

TEST_F(AIManagerTest, CombatSoundSuppressionRunsOut)
{
    AIManager manager(&m_Level);
    manager.SetPlayerModel(&m_Player);
    // Suppression for 2 seconds from time 1 ends at 3, so the update at 3.5 must clear the flag.
    g_fAITime = 1.0f;
    manager.SuppressCombatSounds(2.0f);
    manager.Update(0.1f);
    EXPECT_TRUE(manager.GetFlags() & AI_FLAG_COMBAT_SOUNDS_SUPPRESSED);
    m_Level.time = 3.5f;
    manager.Update(0.1f);
    EXPECT_FALSE(manager.GetFlags() & AI_FLAG_COMBAT_SOUNDS_SUPPRESSED);

    manager.AddDangerBody();
    m_Level.time = 4.5f;
    manager.Update(1.0f);
    EXPECT_FLOAT_EQ(manager.GetDangerBodyCoefficient(), 0.5f);
    // The level's time stays at 4.5, so the further fall comes from the step passed in. The
    // coefficient ends at 0 and not below it.
    manager.Update(3.0f);
    EXPECT_FLOAT_EQ(manager.GetDangerBodyCoefficient(), 0.0f);
}

// The configuration file of the AI, as "scripts\ai.vaskvs" holds it.
class AIConfigTest : public AIManagerTest {
protected:
    // Writes the text, compiles it and returns the path of the compiled file. Each call overwrites
    // the previous pair of files, so a path is good only until the next call.
    std::string Put(const std::string& text)
    {
        const std::string source = m_Folder.Path("ai.vaskvs.txt");
        const std::string path = m_Folder.Path("ai.vaskvs");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the compiler opens it.
        std::ofstream(source) << text;
        std::string error;
        // An ASSERT cannot be used in a function that returns a value. After a failed compile the
        // path is still returned, and the test carries on with it.
        EXPECT_TRUE(Tools::CompileValueTreeFile(source.c_str(), path.c_str(), error)) << error;
        return path;
    }
    VaskTest::VfsFolder m_Folder;
};

TEST_F(AIConfigTest, InitializeReadsTheBlocksItNeeds)
{
    struct Case {
        const char* text;
        bool result;
        const char* line;
    };
    // Only the Logic block is required. A missing anchors or animations block is logged as an
    // error, yet Initialize still succeeds.
    const Case cases[] = {
        {"ai { anchors { } animations { } }", false, "Error: Can't load Logic block"},
        {"ai { Logic { } animations { } }", true, "Error: Can't load anchors block"},
        {"ai { Logic { } anchors { } }", true, "Error: Can't load animations block"},
    };
    for (const Case& c : cases) {
        // A new manager for each case, so a flag set by an earlier success cannot carry over.
        AIManager manager(&m_Level);
        VaskTest::LogCapture log;
        EXPECT_EQ(manager.Initialize(Put(c.text).c_str()), c.result) << c.text;
        EXPECT_TRUE(log.Contains(c.line)) << c.text;
        // The flag must be set exactly when Initialize succeeds.
        EXPECT_EQ((manager.GetFlags() & AI_FLAG_SUBORDINATE) != 0, c.result);
    }
    AIManager manager(&m_Level);
    VaskTest::LogCapture log;
    // A name that Put never writes, because ai.vaskvs still exists from the cases above.
    EXPECT_FALSE(manager.Initialize(m_Folder.Path("missing.vaskvs").c_str()));
    EXPECT_TRUE(log.Contains("Can't load ai configuration"));
}

TEST_F(AIConfigTest, AnimationFlagsReachTheConfigurator)
{
    AIManager manager(&m_Level);
    // A value other than 0, so the check after Initialize shows that the clock was really reset.
    g_fAITime = 9.0f;
    ASSERT_TRUE(manager.Initialize(Put(R"(ai {
        Logic { }
        anchors { }
        animations {
            Animation "smoke" { SmallVisionRadius = true; }
            Animation "look_table" { ManualHead = true; SmallVisionRadius = true; }
            Animation "bare" { }
        }
    })").c_str()));
    EXPECT_EQ(g_fAITime, 0.0f);
    auto* animations = manager.GetComponentAs<AnimationConfigurator>(AI_ANIMATION_CONFIGURATOR);
    ASSERT_NE(animations, nullptr);
    struct Case {
        const char* name;
        int32_t index;
        bool manualHead, smallVision;
    };
    // Indices follow the sorted names, not the file: "smoke" is written first but gets 2. The
    // lookup is case sensitive, so "Smoke" gives -1.
    const Case cases[] = {
        {"bare", 0, false, false},
        {"look_table", 1, true, true},
        {"smoke", 2, false, true},
        {"Smoke", -1, false, false},
    };
    for (const Case& c : cases) {
        int32_t index = animations->FindAnimation(c.name);
        EXPECT_EQ(index, c.index) << c.name;
        // For the unknown name this passes -1, which must answer false rather than read outside
        // the table.
        EXPECT_EQ(animations->IsManualHead(index), c.manualHead) << c.name;
        EXPECT_EQ(animations->IsSmallVisionRadius(index), c.smallVision) << c.name;
    }
    EXPECT_STREQ(animations->GetAnimationName(1), "look_table");

    // Saved as the bare archive header: the configuration comes with the level.
    MemoryStreamWriter writer;
    ASSERT_TRUE(animations->Save(writer));
    // Three animations are loaded, yet only four bytes are written: neither names nor flags are
    // saved.
    EXPECT_EQ(writer.GetData(), (AITest::Bytes{0x00, 0x10, 0x00, 0x00}));
    MemoryStreamReader reader(writer.GetData());
    // Loading must accept those four bytes alone, with no animation data after them.
    EXPECT_TRUE(animations->Load(reader));
}

}  // namespace
