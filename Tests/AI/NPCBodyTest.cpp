// The NPC body on the real AI manager: requests and their application,
// action kinds, the event queue, weapon events, the body part's turning and
// pitch, the movement steps and the door check.
#include "AI/body/BaseNPC.h"
#include "AI/body/BodyControl.h"
#include "AI/body/CombatActorCharacter.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/body/NPCPolicy.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "Core/BoundingBox.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "NPCBodyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Vask;
using NPCBodyTest::BodyFixture;

// These tests drive the body through BodyFixture, whose Frame moves the clock by 1/30 s, takes the
// snapshot, updates the body, applies it to the character and then steps the character. Advance
// moves the clock alone, so a wait jumped over with it takes effect only in the next Frame.
class NPCBody : public BodyFixture {
protected:
    // Requests a kind and runs frames until it is applied.
    void Reach(int32_t kind, int maxFrames = 60)
    {
        // The request itself is the caller's, made beforehand; this loop runs frames until the
        // kind shows up as applied. The default limit of 60 frames is two seconds of AI time,
        // enough for the spacing between kinds and the step through NONE.
        for (int i = 0; i < maxFrames && m_Npc.GetAppliedKind() != kind; ++i)
            Frame();
        // A failed ASSERT leaves this helper but not the test that called it, so the test runs on
        // with the failure recorded.
        ASSERT_EQ(m_Npc.GetAppliedKind(), kind);
    }
    // The stand has just been applied when this returns, so the spacing of kind changes starts to
    // count here. Tests that want the next kind without a wait advance the clock first.
    void StandStill()
    {
        m_Npc.Stand();
        Reach(ACTION_KIND_STAND);
    }
    // A MOVE action walking along a straight path to x, z.
    Path* WalkTo(float x, float z, uint32_t move = MOVE_POLICY_WALK)
    {
        Path* path = m_Manager.GetComponentAs<PathManager>(AI_PATH_MANAGER)
                         ->FindPath(m_Character.position, Vec3{x, 0.0f, z}, 1);
        // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns a pointer.
        EXPECT_NE(path, nullptr);
        m_Npc.SetAction(PathMoveAction(path, move, BODY_POLICY_SIMPLE_MOVEMENT));
        // The reference FindPath gave is handed back only after the action has been passed on;
        // released earlier, the path could be gone before the body gets it. The pointer returned
        // below therefore carries no reference for the caller.
        Path::Release(path);
        return path;
    }
};

TEST_F(NPCBody, ChoosesMovePolicyByTheAngleToThePoint)
{
    // One snapshot serves the whole table: no frame runs between the cases, so each point is
    // judged from the same position and heading.
    m_Npc.UpdateSnapshot(true, true);  // facing -z
    struct Case {
        Vec3 point;
        uint32_t move;
    };
    // Seen from the origin with -z ahead, the points lie about 0, 17, 90, 96 and 180 degrees off
    // the heading. The table pins the choice well inside each sector and says nothing about the
    // exact borders.
    const Case cases[] = {
        {{0.0f, 0.0f, -10.0f}, MOVE_POLICY_WALK},
        {{3.0f, 0.0f, -10.0f}, MOVE_POLICY_WALK},
        {{10.0f, 0.0f, 0.0f}, MOVE_POLICY_STRAFE},
        {{-10.0f, 0.0f, 1.0f}, MOVE_POLICY_STRAFE},
        {{0.0f, 0.0f, 10.0f}, MOVE_POLICY_WALK_BACKWARD},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_Npc.ChooseMovePolicy(c.point), c.move) << c.point.x << " " << c.point.z;
}

TEST_F(NPCBody, ChoosesRunningOrBackingAwayNearThePlayer)
{
    m_Npc.UpdateSnapshot(true, true);
    struct Case {
        Vec3 player;
        Vec3 point;
        uint32_t move;
    };
    // The point is the same straight-ahead one in the first four cases, so the different answers
    // come from the player's place alone. A player 20 behind makes the NPC back away, while one
    // 200 behind is too far to matter.
    const Case cases[] = {
        {{0.0f, 0.0f, 200.0f}, {0.0f, 0.0f, -10.0f}, MOVE_POLICY_RUN},             // far away
        {{0.0f, 0.0f, 20.0f}, {0.0f, 0.0f, -10.0f}, MOVE_POLICY_WALK_BACKWARD},    // behind the way
        {{0.0f, 0.0f, -20.0f}, {0.0f, 0.0f, -10.0f}, MOVE_POLICY_RUN},             // ahead
        {{20.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -10.0f}, MOVE_POLICY_RUN},              // beside
        // The player on the NPC and the point on the NPC: no direction to
        // compare, no NaN, the first candidate.
        {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, MOVE_POLICY_RUN},
    };
    for (const Case& c : cases) {
        // The player is moved without a new snapshot, yet the answers change with him: the choice
        // reads his position at the moment of the call.
        m_Player.position = c.player;
        uint32_t move = 0;
        ASSERT_TRUE(m_Npc.ChooseMovePolicyNearPlayer(c.point, move));
        EXPECT_EQ(move, c.move) << c.player.x << " " << c.player.z;
    }
    // With no player ready the call gives false instead of a policy, so a caller has to test the
    // result before it uses move.
    m_Player.ready = false;
    uint32_t move = 0;
    EXPECT_FALSE(m_Npc.ChooseMovePolicyNearPlayer(Vec3{0.0f, 0.0f, -10.0f}, move));
}

// A change of kind goes STAND, NONE, MOVE. Two things delay it: the half second since the last
// kind began, and the frame or more spent in NONE while the change is pending.
TEST_F(NPCBody, KindChangesPassThroughNoneAndAreSpaced)
{
    StandStill();
    // The MOVE is requested one frame after the stand was applied, so at the check only 1/30 s of
    // the half second has passed.
    WalkTo(0.0f, -100.0f);
    Frame();
    EXPECT_EQ(m_Npc.GetAppliedKind(), ACTION_KIND_STAND);  // 0.5 s since the stand began
    // With the two frames this makes 0.5 + 2/30, about 0.57 s since the stand began: the spacing
    // is over, and the next frame takes the first half of the change.
    Advance(0.5f);
    Frame();
    EXPECT_EQ(m_Npc.GetAppliedKind(), ACTION_KIND_NONE);
    EXPECT_TRUE(m_Npc.IsKindChangePending());
    Reach(ACTION_KIND_MOVE);
    EXPECT_EQ(m_Npc.GetApplied(POLICY_KIND_MOVE), MOVE_POLICY_WALK);
    EXPECT_EQ(m_Character.requestedMoveMode, NPC_MOVE_FORWARD);
}

// A stand asked for within half a second of the move's start waits for the
// kind's spacing; the body stops at once all the same. A move asked for
// again before the stand came takes its gait up again; one left standing
// ends the move.
TEST_F(NPCBody, AStandAskedForOnAMoveStopsTheBodyAtOnce)
{
    // Both rounds use the same body. The first leaves it walking, so the second begins with a real
    // change from MOVE back to STAND.
    for (const bool walkAgain : {true, false}) {
        SCOPED_TRACE(walkAgain ? "asked to walk again" : "left standing");
        StandStill();
        // Lets the stand's own spacing run out, so that the MOVE is not held back and its start
        // time is fresh when the stand is asked for below.
        Advance(1.0f);
        WalkTo(0.0f, -100.0f);
        Reach(ACTION_KIND_MOVE);
        Frame();
        ASSERT_EQ(m_Character.requestedMoveMode, NPC_MOVE_FORWARD);
        // Only about two frames, some 0.07 s, have passed since the MOVE was applied, far less
        // than the half second. The applied kind has to stay MOVE while the requested mode already
        // drops to STAND.
        m_Npc.SetActionKind(ACTION_KIND_STAND);
        Frame();
        EXPECT_EQ(m_Npc.GetAppliedKind(), ACTION_KIND_MOVE) << "the spacing holds the change";
        EXPECT_EQ(m_Character.requestedMoveMode, NPC_MOVE_STAND);
        if (walkAgain) {
            // Only the kind is asked for again, with no new action or path. FORWARD coming back
            // shows that the interrupted walk was kept and not thrown away by the stand request.
            m_Npc.SetActionKind(ACTION_KIND_MOVE);
            Frame();
            EXPECT_EQ(m_Npc.GetAppliedKind(), ACTION_KIND_MOVE);
            EXPECT_EQ(m_Character.requestedMoveMode, NPC_MOVE_FORWARD);
        } else {
            // Carries the clock past the rest of the spacing, after which the waiting stand may
            // replace the MOVE.
            Advance(0.5f);
            Reach(ACTION_KIND_STAND);
            EXPECT_EQ(m_Character.requestedMoveMode, NPC_MOVE_STAND);
        }
    }
}

TEST_F(NPCBody, MoveCodesDuringStandAreCopiedWithoutEffect)
{
    StandStill();
    // The move code goes through the request slots and is applied like any other, but the running
    // flag and the mode belong to the MOVE kind. Reading the applied code alone therefore does not
    // tell whether the body moves.
    m_Npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN);
    Frame();
    EXPECT_EQ(m_Npc.GetApplied(POLICY_KIND_MOVE), MOVE_POLICY_RUN);
    EXPECT_EQ(m_Character.flags & NPC_CHAR_RUNNING, 0u);
    EXPECT_EQ(m_Character.requestedMoveMode, NPC_MOVE_STAND);
}

TEST_F(NPCBody, PolicyChangesWaitForTheirSpacing)
{
    StandStill();
    // Clears the spacing left from the stand, so that the first body policy is applied in one
    // frame and starts the wait measured next.
    Advance(1.0f);
    m_Npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
    Frame();
    EXPECT_EQ(m_Npc.GetApplied(POLICY_KIND_BODY), BODY_POLICY_SIMPLE_MOVEMENT);
    // With its frame this is about 0.23 s after the change, too early for the next one. The 0.3 s
    // below and another frame bring it to about 0.57 s, and the request, still waiting, is applied
    // without being made again.
    Advance(0.2f);
    m_Npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_NOTHING);
    Frame();
    EXPECT_EQ(m_Npc.GetApplied(POLICY_KIND_BODY), BODY_POLICY_SIMPLE_MOVEMENT);
    Advance(0.3f);
    Frame();
    EXPECT_EQ(m_Npc.GetApplied(POLICY_KIND_BODY), BODY_POLICY_NOTHING);

    // WALK to RUN waits 0.35 s after the last move change; WALK to STRAFE
    // does not wait.
    WalkTo(0.0f, -150.0f);
    Reach(ACTION_KIND_MOVE);
    Advance(1.0f);
    m_Npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_STRAFE);
    Frame();
    EXPECT_EQ(m_Npc.GetApplied(POLICY_KIND_MOVE), MOVE_POLICY_STRAFE);
    m_Npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK);
    // The WALK is requested before the clock moves and is applied in the frame after it, so the
    // wait for RUN counts from that frame.
    Advance(1.0f);
    Frame();
    ASSERT_EQ(m_Npc.GetApplied(POLICY_KIND_MOVE), MOVE_POLICY_WALK);
    // 0.2 s and a frame make about 0.23 s, below the 0.35 s. The 0.15 s and the frame further down
    // bring it to about 0.42 s, where RUN is let through.
    Advance(0.2f);
    m_Npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN);
    Frame();
    EXPECT_EQ(m_Npc.GetApplied(POLICY_KIND_MOVE), MOVE_POLICY_WALK);
    Advance(0.15f);
    Frame();
    EXPECT_EQ(m_Npc.GetApplied(POLICY_KIND_MOVE), MOVE_POLICY_RUN);
}

// Two frames of reference matter here: the request for RUN stays open while the queue works, and
// the applied gait remains WALK until the hands are free.
TEST_F(NPCBody, RunningWithEquipmentInHandDropsItFirst)
{
    WalkTo(0.0f, -150.0f);
    Reach(ACTION_KIND_MOVE);
    m_Character.heldItem = true;
    m_Character.heldEquipment = true;
    // With a second gone the spacing of move changes is over, so the equipment in the hands is the
    // one thing left that can hold back the run.
    Advance(1.0f);
    m_Npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN);
    Frame();
    EXPECT_EQ(m_Npc.GetApplied(POLICY_KIND_MOVE), MOVE_POLICY_WALK);
    ASSERT_EQ(m_Npc.GetEventCount(), 1);
    EXPECT_EQ(m_Npc.GetEvent(0), EVENT_DROP_ITEM);
    // The first frame only queued the drop. These three give the event time to run and the waiting
    // RUN time to be applied, without a second request.
    Frames(3);
    EXPECT_FALSE(m_Character.heldItem);
    EXPECT_EQ(m_Npc.GetApplied(POLICY_KIND_MOVE), MOVE_POLICY_RUN);
}

TEST_F(NPCBody, DefaultActionKeepsTheBodyPolicyAndIdlesThePitch)
{
    m_Npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_FIRING);
    m_Npc.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_WATCH_PLAYER);
    Frame();
    // No frame follows, so the checks see what SetAction wrote into the requests: the body slot is
    // left as it was, while the pitch slot is reset although the action named neither.
    m_Npc.SetAction(NPCAction());
    EXPECT_EQ(m_Npc.GetRequested(POLICY_KIND_BODY), BODY_POLICY_SIMPLE_FIRING);
    EXPECT_EQ(m_Npc.GetRequested(POLICY_KIND_BODY_PITCH), BODY_PITCH_POLICY_IDLE);
}

// A code is requested under the kind of its high half: one whose kind has
// no slot is left out instead of being written past the ten slots.
TEST_F(NPCBody, ActionCodesOfKindsWithoutASlotAreLeftOut)
{
    StandStill();
    const int32_t gait = m_Npc.GetGait();
    // A copy of the requested slots from before the bad codes, against which each slot is compared
    // afterwards.
    uint32_t before[POLICY_KINDS];
    for (int32_t k = 0; k < POLICY_KINDS; ++k)
        before[k] = m_Npc.GetRequested(k);
    NPCAction action;
    // Bit 6 marks entry 6 as set, as 1 << 6 is 0x40. The code placed there, 0xC0001, has the high
    // half 0xC, so its kind is 12 and lies beyond the slots although the entry's own index is
    // valid.
    action.m_dwSetMask = 0x40;
    action.m_aPolicies[1] = STAND_POLICY_NORMAL;
    action.m_aPolicies[6] = 0xC0001;
    m_Npc.SetAction(action);
    // The same code straight through SetPolicy: the bound has to hold on this way in as well as
    // through an action.
    m_Npc.SetPolicy(12, 0xC0001);
    for (int32_t k = 0; k < POLICY_KINDS; ++k)
        EXPECT_EQ(m_Npc.GetRequested(k), before[k]) << k;
    EXPECT_EQ(m_Npc.GetGait(), gait);
    EXPECT_EQ(m_Npc.GetAppliedKind(), ACTION_KIND_STAND);
}

TEST_F(NPCBody, RememberedMoveFollowsTheRequests)
{
    WalkTo(0.0f, -150.0f);
    Reach(ACTION_KIND_MOVE);
    NPCController& c = m_Npc.GetController();
    // A marker value, so that the checks can tell a call that leaves the memory alone from one
    // that writes it.
    c.rememberedMove = MOVE_POLICY_IDLE;
    m_Npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN, true);
    EXPECT_EQ(c.rememberedMove, MOVE_POLICY_IDLE);
    // No frame has run since the RUN request, so WALK is still the applied move, and it is WALK
    // that is remembered here, not the RUN asked for just before.
    m_Npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WAIT, false);
    EXPECT_EQ(c.rememberedMove, MOVE_POLICY_WALK);
    // The call that left the memory alone above now writes RUN. The difference is the request
    // before it: this time the body was asked to WAIT.
    m_Npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN, true);
    EXPECT_EQ(c.rememberedMove, MOVE_POLICY_RUN);
    m_Npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WAIT, true);
    EXPECT_EQ(c.rememberedMove, MOVE_POLICY_RUN);
}

TEST_F(NPCBody, EventQueueOrder)
{
    // Raising and hiding exclude each other, so the later request takes the place of the earlier
    // one instead of joining it.
    m_Npc.StartEvent(EVENT_RAISE_WEAPON);
    m_Npc.StartEvent(EVENT_HIDE_WEAPON);
    ASSERT_EQ(m_Npc.GetEventCount(), 1);
    EXPECT_EQ(m_Npc.GetEvent(0), EVENT_HIDE_WEAPON);
    m_Npc.StartEvent(EVENT_IDLE_ANIMATION);
    // Asking again moves the entry to the end: the queue goes from hide, idle to idle, hide. The
    // highest index is the newest.
    m_Npc.StartEvent(EVENT_HIDE_WEAPON);  // again: one entry, newest
    ASSERT_EQ(m_Npc.GetEventCount(), 2);
    EXPECT_EQ(m_Npc.GetEvent(1), EVENT_HIDE_WEAPON);
    // This event goes in at index 0, against the usual order, and so waits until the entries above
    // it are done.
    m_Npc.StartEvent(EVENT_SHOW_STOP_MOVE);  // behind both
    ASSERT_EQ(m_Npc.GetEventCount(), 3);
    EXPECT_EQ(m_Npc.GetEvent(0), EVENT_SHOW_STOP_MOVE);
    // Filters: nothing to end, nothing to stop.
    m_Npc.StartEvent(EVENT_SMOKE_END);
    // Both are turned away on entry, since no smoke and no custom animation is going on. The count
    // of 3 proves that they were not queued.
    m_Npc.StartEvent(EVENT_STOP_CUSTOM_ANIMATION);
    EXPECT_EQ(m_Npc.GetEventCount(), 3);
}

TEST_F(NPCBody, LookingAtTheGroundWithAnItemDropsItFirst)
{
    StandStill();
    m_Character.heldItem = true;
    m_Npc.StartEvent(EVENT_LOOK_GROUND);
    // The newest entry runs first. Looking down cannot start with an item in hand, so it puts a
    // drop above itself and stays at index 0 for a later frame.
    Frame();
    ASSERT_EQ(m_Npc.GetEventCount(), 2);
    EXPECT_EQ(m_Npc.GetEvent(1), EVENT_DROP_ITEM);
    // Now the drop runs and leaves the queue; the look, next in line, needs one more frame.
    Frame();
    EXPECT_FALSE(m_Character.heldItem);
    ASSERT_EQ(m_Npc.GetEventCount(), 1);
    Frame();
    EXPECT_EQ(m_Npc.GetEventCount(), 0);
}

TEST_F(NPCBody, RaisingTakesTheLongWeaponAndHolsteringPutsItBack)
{
    // With weapons in both slots the raise has a choice to make, and slot 0 has to win.
    m_Character.slotWeapon[0] = true;
    m_Character.slotWeapon[1] = true;
    StandStill();
    m_Npc.StartEvent(EVENT_RAISE_WEAPON);
    Frame();
    EXPECT_EQ(m_Character.weaponInHands, 0);
    EXPECT_EQ(m_Npc.GetEventCount(), 0);
    m_Npc.StartEvent(EVENT_HIDE_WEAPON);
    Frame();
    EXPECT_EQ(m_Character.weaponInHands, -1);
    EXPECT_TRUE(m_Character.slotWeapon[0]);
    EXPECT_EQ(m_Npc.GetEventCount(), 0);
    // The holster started the draw timer: a raise waits 2 s.
    m_Npc.StartEvent(EVENT_RAISE_WEAPON);
    // The raise is not lost while the draw timer runs: it stays queued and is tried again each
    // frame until the two seconds are over.
    Frame();
    EXPECT_EQ(m_Npc.GetEventCount(), 1);
    Advance(2.0f);
    Frame();
    EXPECT_EQ(m_Character.weaponInHands, 0);
    EXPECT_EQ(m_Npc.GetEventCount(), 0);
}

// Run is called directly here, without the queue. It answers true when the event is finished and
// may be removed, and false when it has to be tried again.
TEST_F(NPCBody, WeaponEventsWithoutWeaponsAndWhileRunning)
{
    WeaponActions actions;
    // With no weapon in any slot there is nothing to raise. The event counts as finished, or it
    // would stay in the queue for good.
    EXPECT_TRUE(actions.Run(m_Character, EVENT_RAISE_WEAPON, false));
    m_Character.slotWeapon[0] = true;
    m_Character.weaponInHands = 0;
    m_Character.slotWeapon[0] = false;
    m_Character.loaded = false;
    m_Character.flags = NPC_CHAR_RUNNING;
    m_Character.moveMode = NPC_MOVE_FORWARD;
    // A reload is not done on the run: this call only takes the running flag away and asks to be
    // repeated. The magazine goes in once the character stands.
    EXPECT_FALSE(actions.Run(m_Character, EVENT_RELOAD_WEAPON, false));
    EXPECT_EQ(m_Character.flags & NPC_CHAR_RUNNING, 0u);
    EXPECT_FALSE(m_Character.loaded);
    m_Character.moveMode = NPC_MOVE_STAND;
    EXPECT_TRUE(actions.Run(m_Character, EVENT_RELOAD_WEAPON, false));
    EXPECT_TRUE(m_Character.loaded);
    EXPECT_FALSE(actions.Run(m_Character, EVENT_READY_TO_FIRE, true));  // lunge
}

// An empty gun with no magazine left: the reload is not queued, and one
// queued before the last magazine went ends at once; neither stops the run.
TEST_F(NPCBody, AReloadWithNoMagazineLeftIsNotQueuedAndStopsNoRun)
{
    m_Character.weaponInHands = 0;
    m_Character.loaded = false;
    m_Character.magazines = false;
    m_Character.flags = NPC_CHAR_RUNNING;
    m_Character.moveMode = NPC_MOVE_FORWARD;
    m_Npc.StartEvent(EVENT_RELOAD_WEAPON);
    EXPECT_EQ(m_Npc.GetEventCount(), 0);
    // The queue refuses this reload, so Run is called directly to play one that was queued while
    // there still was a magazine. True ends it with the gun still empty.
    WeaponActions actions;
    EXPECT_TRUE(actions.Run(m_Character, EVENT_RELOAD_WEAPON, false));
    EXPECT_EQ(m_Character.flags & NPC_CHAR_RUNNING, NPC_CHAR_RUNNING);
    EXPECT_EQ(m_Character.moveMode, NPC_MOVE_FORWARD);
    EXPECT_FALSE(m_Character.loaded);
    // With a magazine the reload is queued as ever.
    m_Character.magazines = true;
    m_Npc.StartEvent(EVENT_RELOAD_WEAPON);
    EXPECT_EQ(m_Npc.GetEventCount(), 1);
}

// Here the body part is driven on its own, without BaseNPC's update. Kinds, spacing and events
// play no part in the results.
class BodyPart : public BodyFixture {
protected:
    // Plays one step: the snapshot takes over the character's state, then policy, speed and target
    // are set, and Update turns the body. The result is not applied to the character, so the next
    // call starts from the same yaw again.
    void Turn(uint32_t policy, int32_t velocity, float targetYaw)
    {
        BodyControl& body = m_Npc.GetBody();
        body.Snapshot(m_Character, true);
        body.SetBodyPolicy(policy);
        body.SetTurnVelocity(velocity);
        body.SetTargetYaw(targetYaw);
        body.Update(m_Character, false, false, 0);
    }
};

TEST_F(BodyPart, TurnsAtTheSpeedOfItsVelocity)
{
    Turn(BODY_POLICY_SIMPLE_MOVEMENT, BODY_VELOCITY_FAST, 1.5f);
    // 9.424778 is three pi, or 540 degrees a second. One frame of 1/30 s turns by about 0.314,
    // well short of the 1.5 asked for, so the speed and not the target decides the result.
    EXPECT_NEAR(m_Npc.GetBody().GetUpperYaw().m_fAngle, 9.424778f * NPCBodyTest::FRAME, 1e-4f);
    Turn(BODY_POLICY_NOTHING, BODY_VELOCITY_FAST, 1.5f);
    EXPECT_NEAR(m_Npc.GetBody().GetUpperYaw().m_fAngle, 0.0f, 1e-6f);
}

TEST_F(BodyPart, PitchTowardsThePlayer)
{
    BodyControl& body = m_Npc.GetBody();
    struct Case {
        Vec3 player;
        Vec3 head;
        float pitch;
    };
    // Both eyes sit 16 up. In the first case 1.5 of height over 10 gives about 8.5 degrees and no
    // pitch. In the second, 80 over 10 would give about 83 degrees and is cut to 45, which is
    // 0.7853982.
    const Case cases[] = {
        {{0.0f, -1.5f, -10.0f}, {0.0f, 16.0f, 0.0f}, 0.0f},                  // inside the dead zone
        {{0.0f, -80.0f, -10.0f}, {0.0f, 16.0f, 0.0f}, 0.7853982f},           // far below: the most
        {{0.0f, -80.0f, 10.0f}, {0.0f, 16.0f, 0.0f}, 0.0f},                  // behind
        {{0.0f, 0.0f, -10.0f}, {0.0f, 16.0f, -10.0f}, 0.0f},                 // eye on the player's eye
    };
    body.SetPitchPolicy(BODY_PITCH_POLICY_WATCH_PLAYER);
    for (const Case& c : cases) {
        m_Player.position = c.player;
        m_Character.headOffset = c.head;
        body.Snapshot(m_Character, true);
        body.Update(m_Character, true, true, 0);
        // With both eyes at one point height and distance are 0. The pitch must come out as a
        // number, since a NaN would spread into the later angles.
        EXPECT_FALSE(std::isnan(body.GetTargetPitch()));
        EXPECT_NEAR(body.GetTargetPitch(), c.pitch, 1e-5f) << c.player.y << " " << c.player.z;
    }
}

TEST_F(BodyPart, TurnsInPlaceOncePerSecond)
{
    BodyControl& body = m_Npc.GetBody();
    body.Snapshot(m_Character, true);
    body.SetBodyPolicy(BODY_POLICY_SIMPLE_ROTATION);
    body.SetTargetYaw(1.5707964f);
    body.Update(m_Character, false, false, 0);
    EXPECT_EQ(m_Character.turnAnimations, 1);
    EXPECT_GT(body.GetTurnAnimSpeed(), 0.0f);
    // The clock has not moved since the first turn, so the same quarter turn asked for again falls
    // within the second and starts no further animation.
    body.Snapshot(m_Character, true);
    body.SetTargetYaw(1.5707964f);
    body.Update(m_Character, false, false, 0);
    EXPECT_EQ(m_Character.turnAnimations, 1);
}

// A turn animation without length gives no speed to turn at: no animation.
TEST_F(BodyPart, TurnAnimationWithoutLengthIsNotPlayed)
{
    // The turning speed comes from an angle over this length: a quarter turn over 0 would be
    // infinite. The body has to drop the animation before such a speed is kept.
    m_Character.turnAnimDuration = 0.0f;
    BodyControl& body = m_Npc.GetBody();
    body.Snapshot(m_Character, true);
    body.SetBodyPolicy(BODY_POLICY_SIMPLE_ROTATION);
    body.SetTargetYaw(1.5707964f);
    body.Update(m_Character, false, false, 0);
    EXPECT_EQ(m_Character.turnAnimations, 0);
    EXPECT_FALSE(std::isinf(body.GetTurnAnimSpeed()));
    EXPECT_FALSE(std::isnan(body.GetTurnAnimSpeed()));
}

TEST_F(BodyPart, TorsoStaysInsideItsLimitsWhileMoving)
{
    BodyControl& body = m_Npc.GetBody();
    // The player stands at a right angle to the heading, while the target yaw stays 0. The torso
    // thus keeps being pulled away from the legs, which is what puts its limit to work.
    m_Player.position = Vec3{100.0f, 0.0f, 0.0f};
    for (int i = 0; i < 90; ++i) {
        body.Snapshot(m_Character, true);
        body.SetBodyPolicy(BODY_POLICY_MOVEMENT_FIRING);
        body.SetTargetYaw(0.0f);
        body.Update(m_Character, true, false, 0);
        // Needed in each round: without it the next snapshot would read the old angles and the
        // torso would never get near its limit.
        body.ApplyToCharacter(m_Character);
        EXPECT_LT(std::fabs(body.GetTorso()), 1.0f);
    }
    // The other half of the check: a torso that did not turn at all would also stay below 1.
    EXPECT_GT(std::fabs(body.GetTorso()), 0.5f);
}

class Doors : public NPCDoorQuery {
public:
    int32_t DoorsInBox(const BoundingBox& box, const NPCCharacter*, NPCDoor* out, int32_t max) override
    {
        // A caller without room gets no door, and the array is not touched. Otherwise the one door
        // is copied out when the boxes touch.
        if (max < 1 || !BoxesTouch(box, door.box))
            return 0;
        out[0] = door;
        return 1;
    }
    NPCDoor door;
};

TEST_F(NPCBody, StopsAtAClosedDoor)
{
    Doors doors;
    // Only the address of this int is used: it is the door's identity and has to come back in the
    // notification.
    int doorObject = 0;
    doors.door.door = &doorObject;
    doors.door.state = NPC_DOOR_CLOSED;
    doors.door.centre = Vec3{0.0f, 5.0f, -4.0f};
    // The door leaf is 8 wide and 1 thick and lies across the corridor at z = -4, on the straight
    // line from the origin to the point at -100.
    doors.door.box = BoundingBox{{-4.0f, 0.0f, -4.5f}, {4.0f, 20.0f, -3.5f}};
    doors.door.planeNormal = Vec3{0.0f, 0.0f, 1.0f};
    m_Npc.SetDoorQuery(&doors);
    struct Case {
        uint32_t flags;
        uint32_t key;
    };
    for (const Case& c : {Case{F_CANT_OPEN_DOOR, NPC_NOTIFY_DOOR_NOT_TO_OPEN}, Case{0, NPC_NOTIFY_DOOR_TO_OPEN}}) {
        m_Listener.received.clear();
        m_Npc.SetFlags(F_CANT_OPEN_DOOR, c.flags != 0);
        // The round before left a pause running and the character in front of the door. Pause,
        // position and recorded notifications are reset, so that the second round is measured by
        // itself.
        m_Npc.GetController().movementPause.Stop();
        m_Character.position = Vec3{0.0f, 0.0f, 0.0f};
        WalkTo(0.0f, -100.0f);
        Reach(ACTION_KIND_MOVE);
        Advance(4.0f);
        Frame();
        ASSERT_GE(m_Listener.Count(c.key), 1) << c.key;
        if (c.key == NPC_NOTIFY_DOOR_TO_OPEN) {
            // The notification may come more than once, and each one has to carry the door that
            // was found.
            for (const NPCBodyTest::Notification& note : m_Listener.received) {
                if (note.key == c.key) {
                    EXPECT_EQ(note.a, reinterpret_cast<intptr_t>(&doorObject));
                }
            }
        }
        EXPECT_FLOAT_EQ(m_Npc.GetController().movementPause.m_fDuration, 1.25f);
        m_Npc.Stand();
        Reach(ACTION_KIND_STAND);
    }
}

TEST_F(NPCBody, PredictsTheRouteAhead)
{
    NPCAction action;
    action.m_iKind = ACTION_KIND_MOVE;
    action.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK);
    action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_ARRIVE);
    action.m_vArrivePoint = Vec3{0.0f, 0.0f, -30.0f};
    Vec3 points[9];
    // The action has not been set yet and no MOVE is applied, so there is no route and no point is
    // written.
    EXPECT_EQ(m_Npc.PredictRoute(points, 9, 50.0f), 0);  // no MOVE yet
    m_Npc.SetAction(action);
    Reach(ACTION_KIND_MOVE);
    // Samples every 50 / 9 units from the NPC; those past the point are left out.
    const Vec3 from = m_Npc.GetPosition();
    const int32_t n = m_Npc.PredictRoute(points, 9, 50.0f);
    // From a full 30 units: 30 / 5.56 is 5.4, floored to 5, and one more for the sample at the NPC
    // itself makes 6. The seventh would lie 33.3 away, past the arrival point.
    const int32_t expected = static_cast<int32_t>(std::floor(Distance(from, action.m_vArrivePoint) / (50.0f / 9.0f))) + 1;
    ASSERT_EQ(n, expected);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_NEAR(Distance(points[i], from), 50.0f / 9.0f * static_cast<float>(i), 1e-3f) << i;
    // No room to write to: nothing written, whatever the count says.
    for (int32_t count : {0, -3})
        EXPECT_EQ(m_Npc.PredictRoute(points, count, 50.0f), 0) << count;
}

TEST_F(NPCBody, ForgettingTheFollowedCharacterClearsTheTarget)
{
    ScenarioCharacter leader;
    leader.position = Vec3{0.0f, 0.0f, -50.0f};
    NPCAction action;
    action.m_iKind = ACTION_KIND_MOVE;
    action.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK);
    action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_FOLLOW);
    action.m_pFollowTarget = &leader;
    m_Npc.SetAction(action);
    Reach(ACTION_KIND_MOVE);
    Vec3 target;
    ASSERT_TRUE(m_Npc.GetMoveTargetPoint(target));
    EXPECT_FLOAT_EQ(target.z, -50.0f);
    // After this the body must hold no pointer to the leader. The target query turns false instead
    // of answering with the last known place.
    m_Npc.ForgetEntity(&leader);
    EXPECT_FALSE(m_Npc.GetMoveTargetPoint(target));
    Frames(3);  // no step reads the forgotten character
}

}  // namespace

namespace {

using namespace Vask;
using NPCBodyTest::BodyFixture;

// The body through the game's own combat actor: the requests reach the
// actor and its heading turns towards the point it is sent to.
TEST_F(BodyFixture, DrivesACombatActorOfTheGame)
{
    // A second body on the fixture's manager, this time with a real actor behind the adapter. The
    // fixture's own NPC is left idle.
    BaseCombatActor actor;
    CombatActorCharacter character(&actor);
    BaseNPC npc;
    ASSERT_TRUE(npc.Init(&m_Manager, &character));
    NPCAction action;
    action.m_iKind = ACTION_KIND_MOVE;
    action.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK);
    action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_ARRIVE);
    action.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
    action.m_vArrivePoint = Vec3{-100.0f, 0.0f, 0.0f};
    npc.SetAction(action);
    // The order of the fixture's Frame, written out for this body. The character is not stepped,
    // so the actor stays where it is and the heading to the point does not change while it turns.
    for (int i = 0; i < 30; ++i) {
        Advance(NPCBodyTest::FRAME);
        npc.UpdateSnapshot(true, true);
        npc.Update(true, true, true);
        npc.ApplyBodyToCharacter();
    }
    EXPECT_EQ(npc.GetAppliedKind(), ACTION_KIND_MOVE);
    EXPECT_EQ(actor.GetRequestedMoveMode(), MOVE_FORWARD);
    // Yaw 0 looks along -z and grows towards -x, so the point at x = -100 lies at a quarter turn,
    // 1.5707964.
    EXPECT_NEAR(actor.GetYaw(), 1.5707964f, 1e-3f);  // facing -x
}

}  // namespace
