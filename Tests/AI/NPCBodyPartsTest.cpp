// The fire and head parts of the NPC body on the real AI manager: clear
// shots, aims, tiredness, shooting distances, head turns, pitch, tiredness
// and blending, the head curves, and the parts' saved records.
#include "AI/framework/AITimer.h"
#include "AI/framework/Archive.h"
#include "AI/body/BaseNPC.h"
#include "AI/body/FireControl.h"
#include "AI/body/HeadControl.h"
#include "AI/framework/KeyCurve.h"
#include "AI/body/NPCPolicy.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "NPCBodyTestSupport.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Vask;

namespace {

// The base fixture supplies the manager, the NPC and its character; this one adds a player to look
// at and shoot at. Tests change the character's fields directly and then call the parts, so most
// of them never run a whole body frame.
class BodyParts : public NPCBodyTest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        m_Manager.SetPlayerCharacter(&m_Target);
        m_Character.position = Vec3{0.0f, 0.0f, 0.0f};
        m_Character.yaw = 0.0f;  // facing -z
        // With yaw 0 facing -z, this puts the player 100 straight ahead, and a negative x lies to
        // the NPC's left.
        m_Target.position = Vec3{0.0f, 0.0f, -100.0f};
    }
    void TearDown() override
    {
        // The manager was given the address of a fixture member, so it is cleared before the base
        // teardown runs.
        m_Manager.SetPlayerCharacter(nullptr);
        BodyFixture::TearDown();
    }
    // A raised weapon of the kind in hands, its aim refreshed.
    void Arm(int32_t kind)
    {
        // Slot 0 becomes the weapon in hands, so the kind written to slotKind[0] is the one the
        // fire part works with.
        m_Character.weaponInHands = 0;
        m_Character.slotKind[0] = kind;
        m_Character.raised = true;
        m_Character.loaded = true;
        // Tests that need another policy must set it after Arm, since this call replaces whatever
        // was set before.
        Fire().SetPolicy(FIRE_POLICY_AGGRESIVE);
        // The snapshot comes last so that it is taken with the weapon, position and movement the
        // test has just set.
        m_Npc.UpdateSnapshot(true, true);
    }
    FireControl& Fire() { return m_Npc.GetController().fire; }
    HeadControl& Head() { return m_Npc.GetController().head; }

    ScenarioCharacter m_Target;
};

TEST_F(BodyParts, ClearShotsByWeaponRangeMovementAndDirection)
{
    struct Case {
        const char* name;
        int32_t kind;
        Vec3 target;
        int32_t moveMode;
        bool clear;
    };
    // Rows differ from a clear one in a single respect where possible. At 650 the pistol fails and
    // the sniper rifle passes, so range depends on the kind; walking stops the pistol but not the
    // machine gun. The last target, 100 aside and 10 ahead, is about 84 degrees off the facing.
    const Case cases[] = {
        {"pistol standing, 100 ahead", 1, {0, 0, -100}, NPC_MOVE_STAND, true},
        {"pistol walking", 1, {0, 0, -100}, NPC_MOVE_FORWARD, false},
        {"pistol, 650 ahead", 1, {0, 0, -650}, NPC_MOVE_STAND, false},
        {"sniper rifle, 650 ahead", 6, {0, 0, -650}, NPC_MOVE_STAND, true},
        {"machine gun walking", 3, {0, 0, -100}, NPC_MOVE_FORWARD, true},
        {"target behind", 3, {0, 0, 100}, NPC_MOVE_STAND, false},
        {"target well aside", 3, {100, 0, -10}, NPC_MOVE_STAND, false},
    };
    for (const Case& c : cases) {
        m_Target.position = c.target;
        m_Character.moveMode = c.moveMode;
        Arm(c.kind);
        // A valid aim is required first, so that a refused shot below comes from range, movement
        // or direction and not from a missing aim.
        ASSERT_TRUE(Fire().IsAimValid()) << c.name;
        EXPECT_EQ(Fire().HasClearShot(m_Character, true), c.clear) << c.name;
        // No time is advanced between rows, yet a refused row directly follows a clear one. The
        // remembered answer therefore has to follow the latest check and not linger from the row
        // before.
        EXPECT_EQ(Fire().HadClearShotRecently(), c.clear) << c.name;
        EXPECT_FALSE(Fire().HasClearShot(m_Character, false)) << c.name;  // not asked to check
    }
}

TEST_F(BodyParts, AimsNearTheTargetWithTheSeededSpread)
{
    m_Target.position = Vec3{0.0f, 0.0f, -200.0f};
    m_Character.weaponValues.effectiveFireDist = 450.0f;
    Arm(2);
    SeedRandom(7);
    // The smallest cosine seen is kept, so one wide shot among the twenty is enough to fail the
    // bound below.
    float worst = 1.0f;
    for (int i = 0; i < 20; ++i) {
        Fire().Aim(m_Character, &m_Target);
        // For a unit vector the dot product with the true direction is the cosine of the error.
        // The limit 0.999 is about 2.6 degrees, or some 9 units aside at 200.
        worst = std::min(worst, m_Character.aimDirection.Dot(Vec3{0.0f, 0.0f, -1.0f}));
        // The cosine reading above holds only for a direction of length 1, so the length is
        // checked on every shot.
        EXPECT_NEAR(m_Character.aimDirection.Length(), 1.0f, 1e-5f);
    }
    // A rifle at 200 within its effective range scatters by a few units.
    EXPECT_GT(worst, 0.999f);
    // The same seed gives the same shot.
    SeedRandom(7);
    // The twenty shots have used up random numbers, so the generator is seeded again before each
    // of the two shots compared.
    Fire().Aim(m_Character, &m_Target);
    // A copy is needed because the next Aim writes over the character's direction.
    const Vec3 first = m_Character.aimDirection;
    SeedRandom(7);
    Fire().Aim(m_Character, &m_Target);
    // Exact equality is intended: the same seed and the same inputs must repeat the same
    // arithmetic.
    EXPECT_EQ(first.x, m_Character.aimDirection.x);
    EXPECT_EQ(first.y, m_Character.aimDirection.y);
}

TEST_F(BodyParts, ATiredRiflemanLowersAndRecovers)
{
    Arm(2);
    // This must follow Arm, which sets the aggressive policy.
    Fire().SetPolicy(FIRE_POLICY_READY_TO_FIRE);
    m_Character.weaponValues.tirednessValue = 1.0f;
    int32_t event = FIRE_NO_EVENT;
    // The weapon is already up, so the step succeeds and has no event to ask for.
    EXPECT_TRUE(Fire().Step(m_Character, true, true, event));
    EXPECT_EQ(event, FIRE_NO_EVENT);
    // Raised and standing: (1 + 0.2) / 6 a second; tired after 5 s.
    for (int i = 0; i < 152; ++i) {
        // The clock moves before Update, so each pass adds one frame of tiredness. At 0.2 a second
        // the value 1 takes 150 frames of a thirtieth of a second; 152 leaves two to spare for
        // rounding.
        Advance(NPCBodyTest::FRAME);
        Fire().Update(m_Character);
    }
    EXPECT_TRUE(Fire().GetState().m_bTired);
    // Tiredness turns the same call from success into a request to lower the weapon, reported
    // through the event argument.
    EXPECT_FALSE(Fire().Step(m_Character, true, true, event));
    EXPECT_EQ(event, EVENT_CANCEL_READY_TO_FIRE);
    // Lowered it recovers at 2.5 / 6 a second, and may raise again.
    m_Character.raised = false;
    // 75 frames are 2.5 s, and 2.5 x 2.5 / 6 is about 1.04, enough to work off a full tiredness of
    // 1.
    for (int i = 0; i < 75; ++i) {
        Advance(NPCBodyTest::FRAME);
        Fire().Update(m_Character);
    }
    EXPECT_FALSE(Fire().GetState().m_bTired);
    // The variable still holds the cancel event, so it is cleared before the next steps.
    event = FIRE_NO_EVENT;
    Fire().Step(m_Character, true, true, event);  // the rifle is held a second first
    Advance(1.1f);
    Fire().Step(m_Character, true, true, event);
    EXPECT_EQ(event, EVENT_READY_TO_FIRE);
}

TEST_F(BodyParts, ARiflemanRaisesOnlyAfterStandingASecond)
{
    // Arm is not used here because it would raise the weapon, and the raising is what is being
    // timed.
    m_Character.weaponInHands = 0;
    m_Character.slotKind[0] = 2;
    Fire().SetPolicy(FIRE_POLICY_READY_TO_FIRE);
    int32_t event = FIRE_NO_EVENT;
    // The first step starts the wait. The later ones come at 0.9 s and 1.1 s, on either side of
    // the one second needed.
    EXPECT_FALSE(Fire().Step(m_Character, true, true, event));
    EXPECT_EQ(event, FIRE_NO_EVENT);
    Advance(0.9f);
    Fire().Step(m_Character, true, true, event);
    EXPECT_EQ(event, FIRE_NO_EVENT);
    Advance(0.2f);
    Fire().Step(m_Character, true, true, event);
    EXPECT_EQ(event, EVENT_READY_TO_FIRE);
    // Without a weapon in hands it draws; with an empty one it reloads
    // unless told to hold the reload.
    m_Character.weaponInHands = -1;
    m_Character.slotWeapon[0] = true;
    // Clearing the event before each step proves that the code read afterwards came from that
    // step.
    event = FIRE_NO_EVENT;
    Fire().Step(m_Character, true, true, event);
    EXPECT_EQ(event, EVENT_RAISE_WEAPON);
    m_Character.weaponInHands = 0;
    m_Character.loaded = false;
    event = FIRE_NO_EVENT;
    Fire().Step(m_Character, true, true, event);
    EXPECT_EQ(event, EVENT_RELOAD_WEAPON);
    m_Npc.SetFlags(F_HOLD_RELOAD, true);
    event = FIRE_NO_EVENT;
    Fire().Step(m_Character, true, true, event);
    EXPECT_EQ(event, FIRE_NO_EVENT);
}

TEST_F(BodyParts, ShootingDistancesByRoomsTaskAndHeight)
{
    struct Case {
        const char* name;
        int32_t npcRoom, playerRoom;
        bool smartFight, extended;
        float playerHeight;
        float shoot, destructive;
    };
    // Indoors the base pair is 200 and 60, outdoors 350 and 150, and one of the two being in a
    // room is enough. A smart fight adds 60 to both outdoors; the extended row, in room 3, has 200
    // + 120 and 60 + 120. A player 30 above adds 20, one 20 above adds nothing.
    const Case cases[] = {
        {"outdoors", -1, -1, false, false, 0.0f, 350.0f, 150.0f},
        {"room 0 counts as outdoors", 0, -1, false, false, 0.0f, 350.0f, 150.0f},
        {"the player indoors", -1, 4, false, false, 0.0f, 200.0f, 60.0f},
        {"smart fight", -1, -1, true, false, 0.0f, 410.0f, 210.0f},
        {"smart fight, extended", 3, -1, true, true, 0.0f, 320.0f, 180.0f},
        {"player 30 above outdoors", -1, -1, false, false, 30.0f, 370.0f, 170.0f},
        {"player 20 above", -1, -1, false, false, 20.0f, 350.0f, 150.0f},
    };
    for (const Case& c : cases) {
        // A new object for each row keeps one row's distances out of the next.
        FiringRange range;
        FiringRange::Inputs in;
        in.npc = &m_Character;
        in.npcRoom = c.npcRoom;
        in.playerRoom = c.playerRoom;
        in.smartFight = c.smartFight;
        in.extendedRange = c.extended;
        in.playerPosition = Vec3{0.0f, c.playerHeight, -100.0f};
        in.lastKnownPosition = in.playerPosition;
        range.Update(in);
        EXPECT_FLOAT_EQ(range.shootDistance, c.shoot) << c.name;
        EXPECT_FLOAT_EQ(range.destructiveDistance, c.destructive) << c.name;
    }
    // Within range, but the player last known behind the NPC.
    FiringRange range;
    FiringRange::Inputs in;
    in.npc = &m_Character;
    in.playerPosition = Vec3{0.0f, 0.0f, -100.0f};
    in.lastKnownPosition = in.playerPosition;
    range.Update(in);
    EXPECT_TRUE(range.onShootDistance);
    // Only the last known position moves; the player still stands 100 ahead. The direction is thus
    // judged by where the NPC believes the player to be.
    in.lastKnownPosition = Vec3{0.0f, 0.0f, 100.0f};
    // The same object is updated again, which shows that the flag is worked out afresh and can
    // fall back to false.
    range.Update(in);
    EXPECT_FALSE(range.onShootDistance);
}

// ---- the head ---------------------------------------------------------------

TEST_F(BodyParts, TheHeadTurnsAtItsAttentionSpeed)
{
    // This is a reference to the live state: writing s.yaw moves the head, and reading it after
    // Update gives the new value.
    HeadState& s = Head().GetState();
    Head().SetPolicy(HEAD_POLICY_FROM_TARGET, &m_Character);
    EXPECT_TRUE(m_Character.headFullControl);
    Head().Begin(m_Character, 0.0f, 0.0f);
    // A point at the largest angle to the left: the alarmed head crosses
    // from -1 to 1 in one second.
    const Vec3 left = DirectionOfHeading(HEAD_MAX_ANGLE);
    // The point is laid out from the head's own position, not the character's, so that the angle
    // measured is exactly the one intended.
    Head().SetTargetPoint(Head().GetHeadPosition() + left * 50.0f);
    s.yaw = -1.0f;
    // Crossing 2 in 30 frames is 1/15 a frame. After 29 frames the yaw is -1 + 29/15, about 0.93,
    // and the thirtieth brings it to 1.
    for (int i = 0; i < 29; ++i) {
        Advance(NPCBodyTest::FRAME);
        Head().Update(m_Character, true, 0.0f, 2);
    }
    EXPECT_LT(s.yaw, 1.0f);
    Advance(NPCBodyTest::FRAME);
    Head().Update(m_Character, true, 0.0f, 2);
    EXPECT_NEAR(s.yaw, 1.0f, 1e-4f);
    // Yaw is a share of the largest angle, so a yaw of 1 reads back as HEAD_MAX_ANGLE itself.
    EXPECT_NEAR(Head().GetHeadAngle().m_fAngle, HEAD_MAX_ANGLE, 1e-4f);
    // Relaxed, 0.4 a second.
    s.yaw = 0.0f;
    // The clock is not advanced here; a single Update still turns the head by one frame's worth.
    Head().Update(m_Character, true, 0.0f, 0);
    EXPECT_NEAR(s.yaw, 0.4f * NPCBodyTest::FRAME, 1e-5f);
}

TEST_F(BodyParts, TargetPointsOutOfReachAndPitch)
{
    HeadState& s = Head().GetState();
    Head().SetPolicy(HEAD_POLICY_FROM_TARGET, &m_Character);
    Head().Begin(m_Character, 0.0f, 0.0f);
    const Vec3 head = Head().GetHeadPosition();
    struct Case {
        const char* name;
        float share;       // of the largest angle, to the left
        float elevation;   // degrees
        float yaw;         // the head's yaw before
        float targetYaw;
        float targetPitch;
    };
    // A value that is neither 0 nor 1 tells a kept yaw apart from a centred or a limited one.
    const float keep = 0.3f;
    // The expected pitches fit an elevation less 10 degrees, then limited: 20 gives 10, 40 gives
    // 30 cut to 25 with the head at yaw 0.5, and 60 down gives 50 cut to 30. An elevation of 5
    // stays within the 10 and gives none.
    const Case cases[] = {
        {"1.2 of the largest angle", 1.2f, 0.0f, keep, 1.0f, 0.0f},
        {"1.4 of it keeps the yaw", 1.4f, 0.0f, keep, keep, 0.0f},
        {"5 degrees down: no pitch", 0.0f, -5.0f, 0.0f, 0.0f, 0.0f},
        {"40 degrees up, yaw 0.5: at most 25", 0.0f, 40.0f, 0.5f, 0.0f, 25.0f},
        {"20 degrees up", 0.0f, 20.0f, 0.0f, 0.0f, 10.0f},
        {"60 degrees down, at most 30", 0.0f, -60.0f, 0.0f, 0.0f, -30.0f},
    };
    for (const Case& c : cases) {
        const float heading = c.share * HEAD_MAX_ANGLE;
        const float up = c.elevation * MATH_PI / 180.0f;
        const Vec3 direction = DirectionOfHeading(heading);
        // The horizontal part shrinks by the cosine as the sine lifts the point, so it stays 50
        // from the head. At 60 degrees down it lies about 43 below and 25 out.
        Head().SetTargetPoint(head + Vec3{direction.x * std::cos(up), std::sin(up), direction.z * std::cos(up)} * 50.0f);
        // Update turns and can tire the head, so these fields are set again for each row.
        s.yaw = c.yaw;
        s.tiredness = 0.0f;
        s.critical = false;
        Head().Update(m_Character, true, 0.0f, 0);
        // The targets are compared, not the yaw itself, which one Update moves by no more than a
        // frame's step.
        EXPECT_NEAR(s.targetYaw, c.targetYaw, 1e-3f) << c.name;
        EXPECT_NEAR(s.targetPitch * 180.0f / MATH_PI, c.targetPitch, 1e-2f) << c.name;
    }
    // A point at the head itself gives no pitch.
    Head().SetTargetPoint(head);
    Head().Update(m_Character, true, 0.0f, 0);
    // The row before left a target of -30 degrees, so this zero is newly set and not a leftover.
    EXPECT_EQ(s.targetPitch, 0.0f);
}

TEST_F(BodyParts, AHeadHeldTurnedTiresAndTheFarPlayerIsNotFollowed)
{
    HeadState& s = Head().GetState();
    Head().SetPolicy(HEAD_POLICY_FROM_SCRIPT, &m_Character);
    m_Character.moveMode = NPC_MOVE_FORWARD;  // walking
    s.yaw = 1.0f;
    Head().Update(m_Character, true, 0.0f, 0);
    // (1 - 0.7) x 2 x 0.25 = 0.15 a second.
    EXPECT_NEAR(s.tiredness, 0.15f * NPCBodyTest::FRAME, 1e-5f);
    // One more frame adds 0.15 / 30 = 0.005, which carries 0.999 past 1 and makes the head
    // critical.
    s.tiredness = 0.999f;
    s.yaw = 1.0f;
    Head().Update(m_Character, true, 0.0f, 0);
    EXPECT_TRUE(s.critical);
    // A critical head is sent back to straight ahead, whatever the policy would have it look at.
    EXPECT_EQ(s.targetYaw, 0.0f);

    // The player 500 away and to the left: followed only with a rifle.
    Head().SetPolicy(HEAD_POLICY_FROM_PLAYER, &m_Character);
    // The offsets 300 and 400 make a distance of exactly 500, about 37 degrees to the left.
    m_Target.position = Vec3{-300.0f, 0.0f, -400.0f};
    for (const int32_t kind : {1, 2, 6, 3}) {
        // A critical head also has a target yaw of 0, which would pass for a player not followed,
        // so it is cleared for each kind.
        s.critical = false;
        s.tiredness = 0.0f;
        m_Character.weaponInHands = 0;
        m_Character.slotKind[0] = kind;
        Head().Update(m_Character, true, 0.0f, 0);
        const bool rifle = kind == 2 || kind == 6;
        EXPECT_EQ(s.targetYaw != 0.0f, rifle) << kind;
    }
    // Not allowed to look: straight ahead.
    Head().Update(m_Character, false, 0.0f, 0);
    EXPECT_EQ(s.targetYaw, 0.0f);
}

TEST_F(BodyParts, TheDefaultPolicyBlendsTheHeadBack)
{
    HeadState& s = Head().GetState();
    Head().SetPolicy(HEAD_POLICY_FROM_PLAYER, &m_Character);
    s.yaw = 0.5f;
    s.pitch = 0.2f;
    // Apply stores the yaw it hands to the character, and the way back starts from that stored
    // value.
    Head().Apply(m_Character);
    EXPECT_TRUE(m_Character.headFullControl);
    EXPECT_FLOAT_EQ(s.blendYaw, 0.5f);
    Head().SetPolicy(HEAD_POLICY_DEFAULT, &m_Character);
    // Going back to the default policy does not release the head at once: full control stays until
    // the blend has ended.
    EXPECT_TRUE(s.blending);
    // No Update runs in this test, so the blend speed is set by hand.
    s.speed = 0.4f;
    int frames = 0;
    // The limit of 200 keeps a blend that never ends from hanging the test.
    while (s.blending && frames < 200) {
        Head().Apply(m_Character);
        ++frames;
    }
    EXPECT_FALSE(m_Character.headFullControl);
    // 0.5 at 0.4 a second, to below 0.01.
    EXPECT_EQ(frames, static_cast<int>(std::ceil((0.5f - 0.01f) / (0.4f * NPCBodyTest::FRAME))));
}

TEST(HeadCurves, AOneKeyCurveAnswersItsValueAndAnEmptyOneNothing)
{
    // A single key spans no time, so there is nothing to interpolate or wrap over, and times
    // before and after the key get the same value.
    KeyCurve one;
    one.AddKey(2.0f, 0.25f);
    one.Sort();
    HeadCurveTable table;
    ASSERT_TRUE(table.Build(one));
    for (const float t : {0.0f, 2.0f, 7.5f})
        EXPECT_FLOAT_EQ(table.Lookup(t), 0.25f) << t;
    KeyCurve ramp;
    for (int i = 0; i <= 4; ++i)
        ramp.AddKey(static_cast<float>(i), static_cast<float>(i));
    ramp.Sort();
    // Building into the table already in use replaces the one-key curve.
    ASSERT_TRUE(table.Build(ramp));
    // The samples follow the curve, and wrap over its span of 4.
    for (const float t : {0.0f, 2.0f, 3.0f, 4.0f})
        EXPECT_NEAR(table.Lookup(t), ramp.Evaluate(t), 1e-2f) << t;
    // 6.5 less the span of 4 is 2.5. The end itself is not wrapped: above, time 4 still answers 4
    // and not 0.
    EXPECT_NEAR(table.Lookup(6.5f), table.Lookup(2.5f), 1e-5f);
    KeyCurve none;
    // A failed build also clears the table, which held the ramp until now.
    EXPECT_FALSE(table.Build(none));
    EXPECT_TRUE(table.IsEmpty());
}

TEST_F(BodyParts, AnUnseenPatrolWithoutItsCurveKeepsTheAnimatedHead)
{
    m_Character.drawn = false;
    m_Character.flags = NPC_CHAR_PATROL_WALK;
    m_Character.slotWeapon[0] = true;
    m_Character.animatedHeadYaw = 0.3f;
    // No head-curve files in this test's data (the tables are read again
    // here, whatever a test before read): the animation's own value.
    LoadHeadCurves();
    // The test means nothing if a curve was found, so the empty table is made a condition.
    ASSERT_TRUE(GetPatrolHeadCurve().IsEmpty());
    EXPECT_FLOAT_EQ(Head().CurveYaw(m_Character), 0.3f);
    // The mode comes from the character's patrol flag and weapon and is set even though the curve
    // it selects is empty.
    EXPECT_EQ(Head().GetState().curves.mode, HEAD_CURVE_PATROL | HEAD_CURVE_LONG_WEAPON);
}

// ---- grenades, items and custom animations ---------------------------------------

TEST_F(BodyParts, GrenadeThrowsByTemplateAndDistance)
{
    struct Case {
        const char* name;
        const char* grenade;
        bool made;  // the game makes the grenade
        Vec3 start;
        int tries;  // calls into the game
        const char* warning;
    };
    // The last two columns separate giving up from failing. A missing template warns without
    // calling the game, a grenade that is not made warns after one call, and a start 20 away from
    // the character ends quietly with no call.
    const Case cases[] = {
        {"no grenade in the template", "", true, {0, 10, 0}, 0, "WARNING: Can't throw grenade npc"},
        {"thrown", "F1", true, {0, 10, 0}, 1, nullptr},
        {"not made", "Missing", false, {0, 10, 0}, 1, "WARNING: Can't create grenade Missing"},
        {"planned 20 away: given up", "F1", true, {20, 10, 0}, 0, nullptr},
    };
    for (const Case& c : cases) {
        // A capture for each row lets the warnings be counted without those of earlier rows.
        VaskTest::LogCapture log;
        m_Character.throws = 0;
        m_Character.grenadeTemplate = c.grenade;
        m_Character.grenadeMade = c.made;
        m_Npc.SetGrenadeThrow(c.start, Vec3{0.0f, 5.0f, -20.0f}, Vec3{0.0f, 0.0f, -80.0f});
        m_Npc.StartEvent(EVENT_THROW_GRENADE);
        Frames(3);
        // The event has to leave the queue in every row, failed throws included, or it would hold
        // up the events after it.
        EXPECT_EQ(m_Npc.GetEventCount(), 0) << c.name;
        EXPECT_EQ(m_Character.throws, c.tries) << c.name;
        EXPECT_EQ(log.Count("WARNING"), c.warning ? 1 : 0) << c.name;
        if (c.warning) {
            EXPECT_TRUE(log.Contains(c.warning)) << c.name;
        }
        // One call is not yet a throw: the row with the missing grenade makes its call and gets
        // nothing, so it must not start the pause.
        const bool thrown = c.tries == 1 && c.made;
        EXPECT_EQ(m_Npc.GetController().movementPause.IsRunning(), thrown) << c.name;
        if (thrown) {
            EXPECT_FLOAT_EQ(m_Character.lastThrow[1].z, -20.0f);
            EXPECT_FLOAT_EQ(m_Character.lastThrow[2].z, -80.0f);
            EXPECT_FLOAT_EQ(m_Npc.GetController().movementPause.m_fDuration, 2.0f);
        }
        // 3 s outlast the pause of 2 s, so the next row does not find it still running.
        Advance(3.0f);
        Frames(1);
    }
}

TEST_F(BodyParts, PickUpsAndCustomAnimations)
{
    // Only the address matters here; the int stands for an item of the level.
    int item = 0;
    // Another's item: refused, nothing queued.
    m_Character.itemHolder = NPC_ITEM_TAKEN;
    m_Npc.StartPickUp(&item);
    EXPECT_EQ(m_Npc.GetEventCount(), 0);
    // A free one is taken into the hand.
    m_Character.itemHolder = NPC_ITEM_FREE;
    m_Npc.StartPickUp(&item);
    EXPECT_EQ(m_Npc.GetEventCount(), 1);
    Frames(2);
    EXPECT_EQ(m_Character.GetHeldItem(), &item);
    EXPECT_EQ(m_Npc.GetEventCount(), 0);
    // An item that leaves the level before its pick-up: the event ends
    // without touching it.
    m_Character.DropHeldItem(true);
    m_Npc.StartPickUp(&item);
    m_Npc.ForgetEntity(&item);
    // Forgetting the item clears the pointer at once, while the queued event stays until the next
    // frames end it.
    EXPECT_EQ(m_Npc.GetPickUpItem(), nullptr);
    Frames(2);
    EXPECT_EQ(m_Npc.GetEventCount(), 0);
    EXPECT_EQ(m_Character.GetHeldItem(), nullptr);

    // Custom animations play during a "STAND" action.
    m_Npc.Stand();
    // The action takes effect only after some frames, so the loop waits for it, but for no more
    // than 60.
    for (int i = 0; i < 60 && m_Npc.GetAppliedKind() != ACTION_KIND_STAND; ++i)
        Frame();
    // Three answers are told apart: 0 for an empty name, -1 for a name the actor does not have,
    // and 1 for a started animation. Only the last queues an event.
    EXPECT_EQ(m_Npc.StartCustomAnimation("", 0), 0);
    EXPECT_EQ(m_Npc.StartCustomAnimation("Dance", 0), -1);
    EXPECT_EQ(m_Npc.GetEventCount(), 0);
    EXPECT_EQ(m_Npc.StartCustomAnimation("Wave", -1), 1);
    EXPECT_EQ(m_Npc.GetEventCount(), 1);
    // The animation counts as active while its event is still waiting, before the character plays
    // it. Index 3 is that of "Wave".
    EXPECT_TRUE(m_Npc.IsCustomAnimationActive(3));
    EXPECT_FALSE(m_Npc.IsCustomAnimationActive(4));
    for (int i = 0; i < 30 && m_Character.customAnimation == -1; ++i)
        Frame();
    EXPECT_EQ(m_Character.customAnimation, 3);
    EXPECT_TRUE(m_Npc.IsCustomAnimationActive(3));
}

// ---- saved records -----------------------------------------------------------

template <typename Part>
std::vector<uint8_t> SavePart(const Part& part)
{
    MemoryStreamWriter writer;
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(part.Save(writer, nullptr));
    return writer.GetData();
}

TEST_F(BodyParts, ThePartsSaveLoadAndSaveTheSameBytes)
{
    Arm(3);
    Advance(0.5f);
    // A running timer and the pause flag put values into the record that a new fire part would not
    // have, so equal bytes show that they were really loaded.
    Fire().GetState().burstTimer.Start();
    Fire().GetState().pausing = true;
    Head().SetPolicy(HEAD_POLICY_FROM_SCRIPT, &m_Character);
    // The second curve is chosen because a new head part starts with the first.
    Head().SetScriptCurve(HEAD_SCRIPT_LOOKUP_2);
    Head().Update(m_Character, true, 1.0f, 1);
    const std::vector<uint8_t> fire = SavePart(Fire());
    const std::vector<uint8_t> head = SavePart(Head());

    FireControl fire2;
    MemoryStreamReader fireReader(fire);
    ASSERT_TRUE(fire2.Load(fireReader, nullptr));
    ScenarioCharacter other;
    BaseNPC npc2;
    ASSERT_TRUE(npc2.Init(&m_Manager, &other));
    HeadControl& head2 = npc2.GetController().head;
    MemoryStreamReader headReader(head);
    ASSERT_TRUE(head2.Load(headReader, nullptr));
    // Loaded timers have to be rebased to the current clock before they are used or saved, so this
    // comes after both loads and before the comparison.
    AITimer::RebaseLoadedTimers();
    EXPECT_EQ(SavePart(fire2), fire);
    EXPECT_EQ(SavePart(head2), head);
    EXPECT_EQ(head2.GetState().scriptCurve, HEAD_SCRIPT_LOOKUP_2);
    EXPECT_EQ(head2.GetState().policy, HEAD_POLICY_FROM_SCRIPT);

    // A stored script curve other than the two fails the load and leaves
    // the part as it was.
    Head().GetState().scriptCurve = 7;
    const std::vector<uint8_t> bad = SavePart(Head());
    HeadControl head3;
    MemoryStreamReader badReader(bad);
    EXPECT_FALSE(head3.Load(badReader, nullptr));
    EXPECT_EQ(head3.GetState().scriptCurve, HEAD_SCRIPT_LOOKUP_1);
    // The bad record also held the script policy, so a default policy here shows that nothing was
    // taken over before the load failed.
    EXPECT_EQ(head3.GetState().policy, HEAD_POLICY_DEFAULT);
    // A fire record whose policy is of another kind is refused.
    std::vector<uint8_t> badFire = fire;
    // The offset, 30, follows the record's layout and has to move with it if fields are added
    // before the policy.
    badFire[4 + 24 + 2] = 0x06;  // the policy's kind byte
    FireControl fire3;
    MemoryStreamReader badFireReader(badFire);
    EXPECT_FALSE(fire3.Load(badFireReader, nullptr));
    // The record was saved with the aggressive policy from Arm, so an idle part shows that the
    // refused policy was not applied.
    EXPECT_EQ(fire3.GetPolicy(), FIRE_POLICY_IDLE);
}

}  // namespace
