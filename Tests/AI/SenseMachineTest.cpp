// The sense machine's own state: the script's volumes, the see-body ring,
// sight lines past block-vision boxes, faders, forgetting and its save
// section. Hearing and sight on a real level are in the demo level's tests.
#include "AI/framework/AIManager.h"
#include "AI/perception/SenseMachine.h"
#include "AITestSupport.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "Core/Stream.h"
#include "Game/entity/BaseEntity.h"
#include "StubBrain.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vask;

namespace {

// The tests drive a sense machine directly: they add and remove volumes, queue bodies, ask for
// sight lines and read the resulting lists back. The fixture takes the machine from an AI manager
// on a recording level, and clears the save ids and registered pointers around each test. Sight
// past probability boxes is random, so it is judged by the share of blocked lines over seeded
// draws. The save test loads its section into a second machine on the same manager and compares
// the bytes both write.
class AttentiveBrain : public AITest::StubBrain {
public:
    using StubBrain::StubBrain;
    int32_t GetAttentionState() const override { return attention; }
    int32_t attention = 0;
};

// The height is fixed at -10 to 40, which holds the heights of 0, 5 and 10 used below, so only x
// and z decide what lies inside.
BoundingBox SenseBox(float x0, float z0, float x1, float z1)
{
    return BoundingBox{{x0, -10.0f, z0}, {x1, 40.0f, z1}};
}

class SenseTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the clearing runs inside its
        // lifetime. Ids and pointers live outside the fixture and would otherwise carry over
        // between tests.
        AIClockTest::SetUp();
        ClearSaveIds();
        ClearPointerRegistries();
    }
    void TearDown() override
    {
        ClearPointerRegistries();
        ClearSaveIds();
        AIClockTest::TearDown();
    }

    AITest::RecordingLevel level;
    AIManager manager{&level};
    // Members are built in the order they are declared: the level must precede the manager that
    // takes its address, and the manager this reference.
    SenseMachine& senses = *manager.GetSenseMachine();
};

TEST_F(SenseTest, NamedVolumesReplaceTheirNameAndUnnamedOnesStay)
{
    senses.AddBlockVisionBox(0x42554348, SenseBox(0, 0, 10, 10), 1.0f, 1.0f);
    senses.AddBlockVisionBox(0, SenseBox(0, 0, 10, 10), 0.99f, 0.99f);
    senses.AddBlockVisionBox(0, SenseBox(0, 0, 10, 10), 0.98f, 1.0f);
    // The named box is removed and added anew at the end, so the two unnamed ones move up to
    // places 0 and 1.
    senses.AddBlockVisionBox(0x42554348, SenseBox(5, 5, 10, 10), 0.5f, 0.2f);
    ASSERT_EQ(senses.GetBlockVisionBoxes().Count(), 3);
    // At 0.99 a box is solid; below it blocks by chance, only outdoors.
    EXPECT_EQ(senses.GetBlockVisionBoxes()[0].flags, 0u);
    // One probability below 0.99 is enough: this box has 0.98 and 1.0.
    EXPECT_EQ(senses.GetBlockVisionBoxes()[1].flags, 7u);
    EXPECT_EQ(senses.GetBlockVisionBoxes()[2].name, 0x42554348);
    // Name 0 removes both unnamed boxes in one call and leaves the named one.
    senses.RemoveBlockVisionBox(0);
    ASSERT_EQ(senses.GetBlockVisionBoxes().Count(), 1);

    senses.AddMirror(0x4D495252, Vec3{1.0f, 0.0f, 0.0f}, Vec3{0.0f, 0.0f, 1.0f});
    senses.AddMirror(0x4D495252, Vec3{2.0f, 0.0f, 0.0f}, Vec3{0.0f, 0.0f, 1.0f});
    ASSERT_EQ(senses.GetMirrors().Count(), 1);
    EXPECT_EQ(senses.GetMirrors()[0].position.x, 2.0f);
    senses.RemoveMirror(0x4D495252);
    EXPECT_EQ(senses.GetMirrors().Count(), 0);

    senses.AddSoundFader(0x46414431, Vec3{0.0f, 0.0f, 0.0f}, 50.0f, 10.0f, 0xFFFF);
    senses.AddSoundFader(0x46414431, Vec3{5.0f, 0.0f, 0.0f}, 60.0f, 20.0f, 0xFFFF);
    ASSERT_EQ(senses.GetSoundFaders().Count(), 1);
    // The second call's centre and radius count: 5 + 20 = 25.
    EXPECT_EQ(senses.GetSoundFaders()[0].bounds.max.x, 25.0f);

    senses.AddCustomPoint(Vec3{1.0f, 2.0f, 3.0f}, 0x43555354, true);
    senses.AddCustomPoint(Vec3{4.0f, 5.0f, 6.0f}, 0x43555354, false);
    ASSERT_EQ(senses.GetCustomObjects().Count(), 1);
    // The flags come from the last call alone; the true of the first is not kept.
    EXPECT_EQ(senses.GetCustomObjects()[0].flags, 0u);
    senses.RemoveCustomObject(0x43555354);
    EXPECT_EQ(senses.GetCustomObjects().Count(), 0);
}

TEST_F(SenseTest, AFaderDampsByDistanceAndOneWithoutRadiusDampsNothing)
{
    SoundFader fader;
    fader.centre = Vec3{0.0f, 0.0f, 0.0f};
    fader.intensity = 40.0f;
    fader.radius = 10.0f;
    EXPECT_FLOAT_EQ(fader.GetFade(Vec3{0.0f, 0.0f, 0.0f}), 40.0f);
    // The fade falls linearly to the edge: 40 * (1 - 5 / 10) = 20. At 15 the same sum would give
    // -20, but the result stops at 0.
    EXPECT_FLOAT_EQ(fader.GetFade(Vec3{5.0f, 0.0f, 0.0f}), 20.0f);
    EXPECT_FLOAT_EQ(fader.GetFade(Vec3{15.0f, 0.0f, 0.0f}), 0.0f);
    // A radius of 0 must not reach a division by it: at the centre that would be 0 / 0.
    fader.radius = 0.0f;
    EXPECT_FLOAT_EQ(fader.GetFade(Vec3{0.0f, 0.0f, 0.0f}), 0.0f);
    EXPECT_FLOAT_EQ(fader.GetFade(Vec3{1.0f, 0.0f, 0.0f}), 0.0f);
}

TEST_F(SenseTest, TheSeeBodyRingHoldsAThousandPairsAndTakesSeventyFiveAPass)
{
    // One body more than the ring holds, to have one that does not fit. The vector never grows
    // afterwards, so the addresses put in the ring stay valid.
    std::vector<BaseEntity> bodies(SEE_BODY_RING + 1);
    AITest::StubBrain observer;
    for (int32_t i = 0; i < SEE_BODY_RING; ++i)
        ASSERT_TRUE(senses.QueueSeeBody(&observer, &bodies[static_cast<size_t>(i)]));
    // Full, the ring refuses even a pair it holds.
    EXPECT_FALSE(senses.QueueSeeBody(&observer, &bodies[0]));
    EXPECT_FALSE(senses.QueueSeeBody(&observer, &bodies[SEE_BODY_RING]));
    senses.ProcessSeeBodyQueue();
    EXPECT_EQ(senses.GetSeeBodyCount(), SEE_BODY_RING - 75);
    // The pass takes from the front, so the oldest pair left is the one of body 75.
    EXPECT_EQ(senses.GetSeeBody(0).body, &bodies[75]);
    EXPECT_TRUE(senses.QueueSeeBody(&observer, &bodies[SEE_BODY_RING]));
    EXPECT_TRUE(senses.QueueSeeBody(&observer, &bodies[SEE_BODY_RING]));  // queued already
    // A body that leaves stays in the ring as an empty pair.
    senses.ForgetActor(&bodies[80]);
    // With body 75 at the front, body 80 stands at 80 - 75 = 5.
    EXPECT_EQ(senses.GetSeeBody(5).body, nullptr);
    // 75 pairs went and one came, hence 74 fewer. The repeated pair returned true without taking a
    // place, and the emptied one still counts.
    EXPECT_EQ(senses.GetSeeBodyCount(), SEE_BODY_RING - 74);
}

TEST_F(SenseTest, BodiesInHideBoxesAreHiddenFromEyesOutsideThem)
{
    senses.AddHideBodyBox(0, SenseBox(0, 0, 10, 10));
    senses.AddHideBodyBox(0, SenseBox(0, 0, 30, 30));
    const Vec3 body{5.0f, 0.0f, 5.0f};
    // The eye at 6, 6 is inside both boxes with the body, so neither hides it.
    EXPECT_FALSE(senses.IsBodyHidden(body, Vec3{6.0f, 5.0f, 6.0f}));
    // The second box also holds the eye, the first still hides the body.
    EXPECT_TRUE(senses.IsBodyHidden(body, Vec3{20.0f, 5.0f, 20.0f}));
    EXPECT_TRUE(senses.IsBodyHidden(body, Vec3{50.0f, 5.0f, 50.0f}));
    EXPECT_FALSE(senses.IsBodyHidden(Vec3{50.0f, 0.0f, 50.0f}, Vec3{60.0f, 5.0f, 60.0f}));
}

// The chance that a box blocks a line: solid boxes always, probability
// boxes by distance, their probability, the length the line crosses and
// whether the target is the player; over many seeded draws.
TEST_F(SenseTest, SightLinesPastBlockVisionBoxes)
{
    AttentiveBrain calm;
    struct Case {
        const char* what;
        float calm;
        float alert;
        BoundingBox box;
        Vec3 target;
        bool player;
        float blockedLow, blockedHigh;
    };
    const Vec3 eye{0.0f, 10.0f, 0.0f};
    // The lines run along x at z = 0 and height 10. A box from z -5 to 5 is crossed, the one from
    // z 20 to 30 is missed. Limits of 1 and 1 demand that each draw is blocked, 0 and 0 that none
    // is.
    const Case cases[] = {
        {"a solid box", 1.0f, 1.0f, SenseBox(40, -5, 60, 5), {80.0f, 10.0f, 0.0f}, false, 1.0f, 1.0f},
        {"a box beside the line", 0.0f, 0.0f, SenseBox(40, 20, 60, 30), {80.0f, 10.0f, 0.0f}, false, 0.0f, 0.0f},
        {"near and without probability", 0.0f, 0.0f, SenseBox(40, -5, 60, 5), {90.0f, 10.0f, 0.0f}, false, 0.0f, 0.0f},
        {"500 away, calm, no probability", 0.0f, 0.0f, SenseBox(40, -5, 60, 5), {500.0f, 10.0f, 0.0f}, false, 0.8f, 0.9f},
        {"a flat box", 0.5f, 0.5f, BoundingBox{{50.0f, -10.0f, -5.0f}, {50.0f, 40.0f, 5.0f}}, {80.0f, 10.0f, 0.0f}, true, 0.45f, 0.55f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Unnamed boxes do not replace each other, so the last case's box has to go first; the
        // solid one would block the later lines too.
        senses.RemoveBlockVisionBox(0);
        senses.AddBlockVisionBox(0, c.box, c.calm, c.alert);
        // Seeding anew for each case keeps its draws independent of how many the cases before it
        // used.
        SeedRandom(7);
        int blocked = 0;
        constexpr int DRAWS = 2000;
        for (int i = 0; i < DRAWS; ++i)
            blocked += senses.IsSightLineFree(&calm, eye, c.target, c.player) ? 0 : 1;
        // For a chance of 0.5, 2000 draws spread by about 0.011, so limits 0.05 away leave over
        // four times that.
        const float share = static_cast<float>(blocked) / DRAWS;
        EXPECT_GE(share, c.blockedLow);
        EXPECT_LE(share, c.blockedHigh);
    }
}

TEST_F(SenseTest, AForgottenBoundObjectStaysAsAPointAndTheWatchActorGoes)
{
    BaseEntity lamp;
    senses.AddCustomActor(&lamp, 0x4C414D50, false);
    senses.SetWatchActor(&lamp);
    // The call goes to the manager, which must pass it on to the senses. Afterwards no pointer to
    // the lamp may remain, though its entry does.
    manager.ForgetObject(&lamp, 0);
    ASSERT_EQ(senses.GetCustomObjects().Count(), 1);
    EXPECT_EQ(senses.GetCustomObjects()[0].object, nullptr);
    EXPECT_EQ(senses.GetCustomObjects()[0].flags & CUSTOM_BOUND_TO_OBJECT, 0u);
    EXPECT_EQ(senses.GetWatchActor(), nullptr);
}

TEST_F(SenseTest, TheSectionSavesAndLoadsToTheSameBytes)
{
    BaseEntity body;
    AITest::StubBrain observer;
    g_fAITime = 3.0f;
    senses.Update();  // starts the three timers
    senses.QueueSeeBody(&observer, &body);
    senses.AddHideBodyBox(0x48494445, SenseBox(0, 0, 10, 10));
    senses.AddBlockVisionBox(0x42554348, SenseBox(20, 0, 30, 10), 0.4f, 0.6f);
    senses.AddBlockVisionBox(0, SenseBox(40, 0, 50, 10), 1.0f, 1.0f);
    senses.AddSoundFader(0x46414431, Vec3{1.0f, 2.0f, 3.0f}, 50.0f, 10.0f, 0x1234);
    senses.AddMirror(0x4D495252, Vec3{1.0f, 0.0f, 0.0f}, Vec3{0.0f, 0.0f, 1.0f});
    senses.AddCustomPoint(Vec3{4.0f, 5.0f, 6.0f}, 0x43555354, true);
    MemoryStreamWriter first;
    ASSERT_TRUE(senses.Save(first));
    // The saved pair names its body by save id, so the load can only find the body once it is
    // registered under that id.
    RegisterPointerID(SaveIdOf(&body), &body);

    SenseMachine loaded(&manager);
    MemoryStreamReader reader(first.GetData());
    ASSERT_TRUE(loaded.Load(reader));
    // Loaded timers are rebased before the second save, whose bytes must equal the first.
    AITimer::RebaseLoadedTimers();
    ASSERT_EQ(loaded.GetSeeBodyCount(), 1);
    EXPECT_EQ(loaded.GetSeeBody(0).body, &body);
    ASSERT_EQ(loaded.GetBlockVisionBoxes().Count(), 2);
    EXPECT_EQ(loaded.GetBlockVisionBoxes()[0].flags, 7u);
    EXPECT_FLOAT_EQ(loaded.GetBlockVisionBoxes()[0].alertProbability, 0.6f);
    EXPECT_EQ(loaded.GetSoundFaders()[0].mask, 0x1234);
    EXPECT_EQ(loaded.GetMirrors().Count(), 1);
    EXPECT_EQ(loaded.GetCustomObjects()[0].name, 0x43555354);
    EXPECT_EQ(loaded.GetHideBodyBoxes()[0].name, 0x48494445);
    // The observer had no actor to be found by: the pair stays, empty.
    MemoryStreamWriter again;
    ASSERT_TRUE(loaded.Save(again));
    // Equal bytes also cover saved fields that the checks above do not read one by one.
    EXPECT_EQ(again.GetData(), first.GetData());
}

}  // namespace
