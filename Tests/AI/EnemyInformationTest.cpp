// What an NPC knows of the player: the mark, recognition through forms,
// ageing and forgetting, the exchange between two NPCs, and its record.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/Archive.h"
#include "AI/brain/EnemyInformation.h"
#include "AITestSupport.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "StubBrain.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vask;

namespace {

// A player the tests steer by hand: the empty Update leaves position, camouflaged and form as last
// assigned, so a changed result comes from the test's own step. The waypoint is fixed at 9, the
// number the record and ageing tests look for.
class KnowledgePlayer : public AIPlayerModel {
public:
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override {}
    bool IsCamouflaged() const override { return camouflaged; }
    Vec3 GetVelocity() const override { return Vec3{1.0f, 0.0f, 0.0f}; }
    uint32_t GetFormId() const override { return form; }
    int32_t GetRoomWaypoint() const override { return 9; }

    Vec3 position{0.0f, 0.0f, -50.0f};
    // While false, the player is recognised without any known form. Once true, an NPC must hold
    // the current form in its list to know him.
    bool camouflaged = false;
    uint32_t form = 3;
};

// Stands in for an NPC as the owner of an EnemyInformation. It supplies the enemy flags, exchange
// mask, room and position, and collects the voices it is asked to speak instead of playing them.
class KnowledgeBrain : public AITest::StubBrain {
public:
    KnowledgeBrain(AIManager* manager, Vec3 position) : StubBrain("npc", position), m_pManager(manager)
    {
        properties.flags = AP_PLAYER_IS_ENEMY;
        // Both kinds of exchange start allowed; the form-sharing test later drops F_SYNCH_FORM to
        // close that one.
        properties.synchInfoMask = F_SYNCH_PLAYER_INFO | F_SYNCH_FORM;
    }
    AIManager* GetManager() const override { return m_pManager; }
    const AIActorProperties* GetProperties() const override { return &properties; }
    int32_t GetRoomId() const override { return room; }
    int32_t PlayVoice(int32_t voice) override
    {
        voices.push_back(voice);
        return 0;
    }
    void MoveTo(const Vec3& p) { m_Position = p; }

    AIActorProperties properties;
    // -1 means outdoors, as the cases of the speed test use it.
    int32_t room = -1;
    std::vector<int32_t> voices;

private:
    AIManager* m_pManager;
};

// Two NPCs 50 apart, with one EnemyInformation each, share a manager and a player. The members are
// declared in order of dependence: the manager takes the level, the brains take the manager.
class Knowledge : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AIClockTest::SetUp();
        g_fAITime = 100.0f;
        manager.SetPlayerModel(&player);
        a.SetOwner(&brainA);
        b.SetOwner(&brainB);
    }
    void TearDown() override
    {
        // The player is declared after the manager and so is destroyed before it; clearing the
        // pointer keeps the manager from holding a dead player.
        manager.SetPlayerModel(nullptr);
        AIClockTest::TearDown();
    }

    AITest::RecordingLevel level;
    AIManager manager{&level};
    KnowledgePlayer player;
    KnowledgeBrain brainA{&manager, {0.0f, 0.0f, 0.0f}};
    KnowledgeBrain brainB{&manager, {50.0f, 0.0f, 0.0f}};
    EnemyInformation a;
    EnemyInformation b;
};

TEST_F(Knowledge, MarksAndRecognition)
{
    a.SetSee();
    EXPECT_TRUE(a.KnowPlayer());
    EXPECT_EQ(a.GetMark(), 11);
    EXPECT_EQ(a.GetAlarmLevel(), 2);
    EXPECT_TRUE(a.GetMarkTimer().IsRunning());
    // An NPC that lost sight of a player in a form it has not seen through.
    player.camouflaged = true;
    b.SetMissed(false);
    EXPECT_FALSE(b.KnowPlayer());
    EXPECT_EQ(b.GetMark(), 2);
    EXPECT_EQ(b.GetAlarmLevel(), 0);
    b.AddKnownForm(3);
    EXPECT_TRUE(b.KnowPlayer());
    EXPECT_EQ(b.GetMark(), 8);
    EXPECT_EQ(b.GetAlarmLevel(), 1);
    // Form 5 is in neither entry of the list {3, 7}, so knowing other forms does not help.
    player.form = 5;  // another form
    b.AddKnownForm(7);
    EXPECT_FALSE(b.KnowPlayer());
    // The code of {3, 7}: 3 + 7 + 7.
    EXPECT_EQ(b.GetFormCode(), 17u);
    b.RemoveKnownForm(5, true);  // the current form: kept as it is
    b.RemoveKnownForm(3, true);
    EXPECT_EQ(b.GetKnownFormCount(), 1);
    EXPECT_EQ(b.GetFormCode(), 7u);
    // Without the enemy flags nobody is known.
    brainA.properties.flags = 0;
    EXPECT_FALSE(a.KnowPlayer());
    EXPECT_EQ(a.GetMark(), 5);
}

TEST_F(Knowledge, APositionAgesAndALostPlayerIsForgotten)
{
    // The false argument asks for an exact position; true gives the vague one used in the exchange
    // test below.
    a.SetKnowPosition(false);
    a.Update();
    EXPECT_FLOAT_EQ(a.GetLastPosition().z, -50.0f);
    EXPECT_EQ(a.GetLastWaypoint(), 9);
    EXPECT_FLOAT_EQ(a.GetDistance(), 50.0f);
    EXPECT_NEAR(a.GetHeading(), 0.0f, 1e-5f);  // straight along -z
    // The update that finds the knowledge expired after 3.1 s still takes the position, so -80 is
    // stored. Only the following update, with the player at -120, leaves it alone.
    player.position = Vec3{0.0f, 0.0f, -80.0f};
    g_fAITime += 3.1f;
    a.Update();
    // Known no longer; the last position stays where it was last known.
    EXPECT_FALSE(a.GetFlags() & EI_KNOW_POSITION);
    player.position = Vec3{0.0f, 0.0f, -120.0f};
    a.Update();
    EXPECT_FLOAT_EQ(a.GetLastPosition().z, -80.0f);
    // A loss is dropped within 46 s, and the last position is then reset to zero along with the
    // flag.
    a.SetMissed(false);
    g_fAITime += 46.0f;
    a.Update();
    EXPECT_FALSE(a.GetFlags() & EI_MISSED);
    EXPECT_FLOAT_EQ(a.GetLastPosition().z, 0.0f);
}

TEST_F(Knowledge, EqualKnowledgeIsNotExchanged)
{
    a.SetSee();
    b.SetSee();
    EXPECT_FALSE(a.Synchronize(b));
    player.camouflaged = true;  // both see a player they do not recognise
    EXPECT_EQ(a.GetMark(), 5);
    EXPECT_EQ(b.GetMark(), 5);
    EXPECT_FALSE(a.Synchronize(b));
}

TEST_F(Knowledge, FreshKnowledgeTravelsAtItsSpeed)
{
    struct Case {
        const char* name;
        float age;
        float distance;
        int32_t roomA, roomB;
        bool passes;
    };
    // The pairs bracket the speed of news. At 2 s old, 290 passes and 310 fails outdoors, so it
    // travels between 145 and 155 units a second; indoors 140 and 160 put it between 70 and 80. At
    // 11 s old the distance no longer counts, since 5000 is far beyond 11 times 155.
    const Case cases[] = {
        {"2 s old, outdoors, 290 away", 2.0f, 290.0f, -1, -1, true},
        {"2 s old, outdoors, 310 away", 2.0f, 310.0f, -1, -1, false},
        {"2 s old, indoors, 140 away", 2.0f, 140.0f, 4, 5, true},
        {"2 s old, indoors, 160 away", 2.0f, 160.0f, 4, 5, false},
        {"11 s old, far away", 11.0f, 5000.0f, -1, -1, true},
        {"same room, 90 apart, at once", 0.0f, 90.0f, 4, 4, true},
    };
    for (const Case& c : cases) {
        // Both sides are made anew for each case, or a position received in one would still be
        // known in the next.
        EnemyInformation informer;
        EnemyInformation receiver;
        informer.SetOwner(&brainA);
        receiver.SetOwner(&brainB);
        brainA.room = c.roomA;
        brainB.room = c.roomB;
        brainB.MoveTo(Vec3{c.distance, 0.0f, 0.0f});
        informer.SetKnowPosition(false);
        // The clock moves after the position is learned, which gives the knowledge its age.
        g_fAITime += c.age;
        EXPECT_EQ(informer.Synchronize(receiver), c.passes) << c.name;
        EXPECT_EQ((receiver.GetFlags() & EI_KNOW_POSITION) != 0, c.passes) << c.name;
    }
}

TEST_F(Knowledge, ToldLossIsNotPassedOnAndVoicesAreSpoken)
{
    a.SetMissed(false);
    // Eleven seconds is past the age at which distance matters, so a refusal further down has
    // another cause than freshness.
    g_fAITime += 11.0f;
    ASSERT_TRUE(a.Synchronize(b));
    EXPECT_TRUE(b.GetFlags() & EI_MISSED);
    EXPECT_TRUE(b.GetFlags() & EI_MISSED_TOLD);
    EXPECT_EQ(brainA.voices, (std::vector<int32_t>{EI_VOICE_MISSED}));
    // b only heard of it: a third NPC learns nothing of the loss from b.
    KnowledgeBrain brainC{&manager, {20.0f, 0.0f, 0.0f}};
    EnemyInformation c;
    c.SetOwner(&brainC);
    g_fAITime += 11.0f;
    b.Synchronize(c);
    EXPECT_FALSE(c.GetFlags() & EI_MISSED);
    // A vague position is not passed to an NPC that knows none.
    EnemyInformation d;
    d.SetOwner(&brainC);
    a.SetKnowPosition(true);
    g_fAITime += 11.0f;
    a.Synchronize(d);
    EXPECT_FALSE(d.GetFlags() & EI_KNOW_POSITION);
}

TEST_F(Knowledge, FormsAreSharedBothWays)
{
    player.camouflaged = true;
    a.AddKnownForm(3);
    b.AddKnownForm(9);
    g_fAITime += 11.0f;
    EXPECT_TRUE(a.Synchronize(b));
    // b held 9 before it was told 3, yet 3 comes first on both sides: the list is ordered by id,
    // not by arrival.
    for (const EnemyInformation* side : {&a, &b}) {
        ASSERT_EQ(side->GetKnownFormCount(), 2);
        EXPECT_EQ(side->GetKnownForm(0).formId, 3u);
        EXPECT_EQ(side->GetKnownForm(1).formId, 9u);
    }
    // b learned to recognise the player: it says so, and the level counts it.
    EXPECT_EQ(brainB.voices, (std::vector<int32_t>{EI_VOICE_FORM_TOLD}));
    EXPECT_EQ(manager.GetLevelInfo().statistics[AI_STAT_SEND_PLAYER_FORM], 1);
    // A brain that may not give forms keeps its list to itself.
    brainA.properties.synchInfoMask = F_SYNCH_PLAYER_INFO;
    a.AddKnownForm(12);
    g_fAITime += 11.0f;
    a.Synchronize(b);
    EXPECT_FALSE(b.IsFormKnown(12));
}

TEST_F(Knowledge, TheRecordLoadsAsItWasSavedAndRefusesHugeCounts)
{
    a.SetSee();
    a.AddKnownForm(3);
    a.AddKnownForm(7);
    a.SetGuardTerritory(true);
    a.Update();
    MemoryStreamWriter writer;
    Archive out;
    // The stream that is given sets the direction: a writer here, a reader for the loads below.
    ASSERT_TRUE(out.Open(nullptr, &writer, 0x1000, 0));
    ASSERT_TRUE(a.Save(out));
    const std::vector<uint8_t> bytes = writer.GetData();

    EnemyInformation loaded;
    loaded.SetOwner(&brainB);
    MemoryStreamReader reader(bytes);
    Archive in;
    ASSERT_TRUE(in.Open(&reader, nullptr, 0x1000, 0));
    ASSERT_TRUE(loaded.Load(in));
    AITimer::RebaseLoadedTimers();
    EXPECT_EQ(loaded.GetFlags(), a.GetFlags());
    EXPECT_EQ(loaded.GetFormCode(), 17u);
    EXPECT_EQ(loaded.GetKnownFormCount(), 2);
    EXPECT_EQ(loaded.GetLastWaypoint(), 9);
    MemoryStreamWriter again;
    Archive out2;
    ASSERT_TRUE(out2.Open(nullptr, &again, 0x1000, 0));
    ASSERT_TRUE(loaded.Save(out2));
    // Comparing the bytes also covers saved fields that the getters above do not reach.
    EXPECT_EQ(again.GetData(), bytes);

    // A form count beyond any list is refused before anything is read.
    std::vector<uint8_t> huge = bytes;
    // The stored count 2 is followed by the first form id, 3.
    size_t at = 0;
    for (size_t i = 0; i + 4 <= huge.size(); ++i) {
        // The loop bound covers only four bytes, so the fifth needs its own check before it is
        // read.
        if (huge[i] == 2 && huge[i + 1] == 0 && huge[i + 2] == 0 && huge[i + 3] == 0 && i + 4 < huge.size() &&
            huge[i + 4] == 3) {
            at = i;
            break;
        }
    }
    // 0 doubles as "not found", so the search must succeed before the count is damaged.
    ASSERT_NE(at, 0u);
    // The count is little-endian: the second byte adds 0x10 * 256 = 4096 to the 2 already there.
    huge[at + 1] = 0x10;  // 4098 forms
    EnemyInformation refused;
    MemoryStreamReader hugeReader(huge);
    Archive in2;
    ASSERT_TRUE(in2.Open(&hugeReader, nullptr, 0x1000, 0));
    EXPECT_FALSE(refused.Load(in2));
    EXPECT_EQ(refused.GetKnownFormCount(), 0);
}

}  // namespace
