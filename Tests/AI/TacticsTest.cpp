// The tactical service on an AI manager without a world: the grenade's
// launch velocity and flight, the cost field's shapes and terms, the shared
// state slots and events, the neighbour record, the searches' edge cases,
// and the firing position's shot test against a wall of the test's level.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "AI/perception/FiringPositionChecker.h"
#include "AI/perception/GrenadeAnalyzer.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "AI/perception/RoomAnalyzer.h"
#include "AI/tactics/TacticalService.h"
#include "AITestSupport.h"
#include "Core/ConVar.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "NavTestSupport.h"
#include "StubBrain.h"
#include "SwdWaypoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vask;

namespace {

// A level whose rays stop at one wall on the ground plane (x = wallX from
// z wallZ0 to wallZ1), up to a height.
struct WalledLevel : AITest::RecordingLevel {
    // Both ends on the same side of the plane give a positive product and a free ray. An end
    // exactly on the plane counts as crossing, and the test for equal x keeps the division below
    // from a zero divisor. From (0,0,0) to (60,0,22) with the wall at x = 10, t is 1/6 and the ray
    // meets the plane at z = 3.67, which a wall from z -5 to 5 stops.
    bool BlocksRayWithoutWorld(const Vec3& from, const Vec3& to) const override
    {
        ++rays;
        if ((from.x - wallX) * (to.x - wallX) > 0.0f || from.x == to.x)
            return false;
        const float t = (wallX - from.x) / (to.x - from.x);
        const float z = from.z + t * (to.z - from.z);
        const float y = from.y + t * (to.y - from.y);
        return z >= wallZ0 && z <= wallZ1 && y <= wallTop;
    }
    // At this distance rays between ordinary test coordinates have both ends on the near side, so
    // there is no wall until a test moves it closer.
    float wallX = 1e9f;
    float wallZ0 = 0.0f, wallZ1 = 0.0f;
    float wallTop = 1e9f;
    // Mutable because the const ray query above counts into it.
    mutable int rays = 0;
};

// A player who is ready at once and stands wherever a test writes his position; the tactical terms
// read it through the manager's player model.
class TacticsPlayer final : public AIPlayerModel {
public:
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override {}
    Vec3 position{0.0f, 0.0f, 0.0f};
};

// The manager is built on the address of the level, so the level is declared before it and
// outlives it. The player is declared last and dies first, which is why TearDown takes him out of
// the manager while all three still exist.
class TacticsTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AIClockTest::SetUp();
        manager.SetPlayerModel(&player);
    }
    void TearDown() override
    {
        manager.SetPlayerModel(nullptr);
        AIClockTest::TearDown();
    }
    // Dereferences the component unchecked, so it needs a manager that has registered a tactical
    // service.
    TacticalService& Tactics() { return *manager.GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE); }

    WalledLevel level;
    AIManager manager{&level};
    TacticsPlayer player;
};

// The height of the launch's parabola over the flat distance x.
float ArcHeight(const Vec3& v, float g, float x)
{
    // The time to reach x is x / vx, put into the usual fall formula; g is negative for a downward
    // pull. The distance has no sign, so throws toward negative x work too, but a velocity without
    // a horizontal part would divide by zero.
    const float vx = std::sqrt(v.x * v.x + v.z * v.z);
    return v.y / vx * x + g * x * x / (2.0f * vx * vx);
}

TEST(GrenadeLaunch, TheVelocityPassesThroughTheMiddlePointAndTheTarget)
{
    struct Case {
        const char* name;
        Vec3 m, t;
    };
    // For level ground the parabola through (50, 25) and (100, 0) is y = x - 0.01 x². With g = -90
    // that means 90 / (2 vx²) = 0.01, so vx and the upward speed are both about 67.1.
    const Case cases[] = {{"level ground", {50.0f, 25.0f, 0.0f}, {100.0f, 0.0f, 0.0f}},
                          {"up onto a roof", {30.0f, 40.0f, 30.0f}, {60.0f, 30.0f, 60.0f}},
                          {"down into a pit", {-40.0f, 10.0f, 0.0f}, {-120.0f, -50.0f, 0.0f}},
                          {"through a doorway low on the way", {20.0f, 11.0f, 0.0f}, {60.0f, 0.0f, 0.0f}}};
    const Vec3 p{0.0f, 0.0f, 0.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 v;
        ASSERT_TRUE(GrenadeAnalyzer::SolveLaunchVelocity(p, c.m, c.t, -90.0f, &v));
        const float h = std::hypot(c.m.x, c.m.z), l = std::hypot(c.t.x, c.t.z);
        EXPECT_NEAR(ArcHeight(v, -90.0f, h), c.m.y, 1e-2f);
        EXPECT_NEAR(ArcHeight(v, -90.0f, l), c.t.y, 1e-2f);
        // Horizontally toward the target.
        EXPECT_NEAR(v.x * c.t.z - v.z * c.t.x, 0.0f, 1e-3f);
    }
}

TEST(GrenadeLaunch, DegenerateOrImpossibleArcsHaveNoSolution)
{
    struct Case {
        const char* name;
        Vec3 m, t;
    };
    // Each case breaks the parabola in its own way. A middle point at 10 of 20 on half the way
    // leaves no curvature, which would take infinite speed. A middle point over the target asks
    // for two heights at one distance. One below the line needs a curve that opens upward against
    // gravity. A target straight above has no horizontal distance at all.
    const Case cases[] = {{"middle point on the straight line", {50.0f, 10.0f, 0.0f}, {100.0f, 20.0f, 0.0f}},
                          {"middle point above the target", {100.0f, 30.0f, 0.0f}, {100.0f, 0.0f, 0.0f}},
                          {"middle point below the straight line", {50.0f, -20.0f, 0.0f}, {100.0f, 0.0f, 0.0f}},
                          {"target straight above", {0.0f, 30.0f, 0.0f}, {0.0f, 60.0f, 0.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 v{1.0f, 2.0f, 3.0f};
        EXPECT_FALSE(GrenadeAnalyzer::SolveLaunchVelocity({0.0f, 0.0f, 0.0f}, c.m, c.t, -90.0f, &v));
    }
}

TEST_F(TacticsTest, AFlightEndsWithinItsStepsAndARateOfZeroGivesNoNumberless)
{
    auto* grenades = manager.GetComponentAs<GrenadeAnalyzer>(AI_GRENADE_ANALYZER);
    ASSERT_NE(grenades, nullptr);
    Vec3 end;
    std::vector<Vec3> points;
    // Too slow to fly: it lands where it starts.
    grenades->SimulateFlight({1.0f, 2.0f, 3.0f}, {3.0f, 0.0f, 1.0f}, &end, &points, nullptr);
    EXPECT_EQ(end.x, 1.0f);
    // The single point is the start itself, so a list of n points describes n - 1 steps.
    EXPECT_EQ(points.size(), 1u);
    // Nothing to hit: at most 100 steps and 4 s.
    points.clear();
    grenades->SimulateFlight({0.0f, 200.0f, 0.0f}, {30.0f, 0.0f, 0.0f}, &end, &points, nullptr);
    // 100 steps and the starting point.
    EXPECT_LE(points.size(), 101u);
    // Ten physics ticks make one step here. The bound allows one step beyond the 4 s: at a rate of
    // 100 a step is 0.1 s, so up to 41 steps, or 42 points, pass.
    const float step = 10.0f / GrenadePhysicsFps();
    EXPECT_LE(static_cast<float>(points.size() - 1) * step, 4.0f + step);
    // A physics rate of 0 would make every step infinite.
    ConVar* fps = FindConVar("ph_fps");
    if (fps) {
        // The variable is shared by the whole process, so its value is kept and put back before
        // the checks; the last expectation of the test then reads the usual rate again.
        const float kept = fps->GetFloat();
        fps->SetFloat(0.0f);
        grenades->SimulateFlight({0.0f, 200.0f, 0.0f}, {30.0f, 0.0f, 0.0f}, &end, nullptr, nullptr);
        fps->SetFloat(kept);
        EXPECT_TRUE(std::isfinite(end.x) && std::isfinite(end.y));
    }
    EXPECT_EQ(GrenadePhysicsFps() > 0.0f, true);
}

TEST(TacticalShapes, CapsAxesAndBlobs)
{
    // e to the 13.6 is about 806000, so the cap shows; at 1 the plain exponential comes through
    // unchanged.
    EXPECT_FLOAT_EQ(CapExp(13.6f), 100000.0f);
    EXPECT_FLOAT_EQ(CapExp(1.0f), std::exp(1.0f));
    // The across value starts at -1 so that the expected 0 has to be written by the call.
    float c = -1.0f, t = 0.0f;
    // On the axis line itself: across 0, along the scaled projection.
    TacticalAxisOf({30.0f, 5.0f, 0.0f}, {10.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 0.5f, &c, &t);
    EXPECT_EQ(c, 0.0f);
    // (30 - 10) * 0.5 = 10; the point's height of 5 adds nothing to either value. In the next call
    // the offset of 4 lies across the axis, giving 4 * 0.5 = 2 and nothing along it.
    EXPECT_FLOAT_EQ(t, 10.0f);
    TacticalAxisOf({10.0f, 0.0f, 4.0f}, {10.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 0.5f, &c, &t);
    EXPECT_FLOAT_EQ(c, 2.0f);
    EXPECT_FLOAT_EQ(t, 0.0f);
    EXPECT_FLOAT_EQ(Blob3({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1.0f), 1.0f);
    TacticalGrenade g;
    g.origin = Vec3{0.0f, 0.0f, 0.0f};
    g.scale = 1.0f;
    g.direction = Vec3{0.0f, 0.0f, 1.0f};
    EXPECT_GT(GrenadeShape(g, {0.0f, 0.0f, 0.0f}), 0.9f);
    // Exactly 0, not merely small: the shape is cut off along the throw's direction instead of
    // fading forever.
    EXPECT_EQ(GrenadeShape(g, {0.0f, 0.0f, 5.1f}), 0.0f);
}

TEST_F(TacticsTest, TheCostFieldsTermsAtTheirTellingPoints)
{
    TacticalService& tactics = Tactics();
    player.position = Vec3{0.0f, 0.0f, 0.0f};
    // The ring around the player is cheapest at its radius, 70 without an NPC.
    tactics.Prepare(nullptr, TACTIC_PLAYER_RING);
    const float at = tactics.EvaluatePosition(nullptr, {0.0f, 0.0f, 0.0f}, TACTIC_PLAYER_RING, nullptr);
    const float ring = tactics.EvaluatePosition(nullptr, {70.0f, 0.0f, 0.0f}, TACTIC_PLAYER_RING, nullptr);
    const float far = tactics.EvaluatePosition(nullptr, {210.0f, 0.0f, 0.0f}, TACTIC_PLAYER_RING, nullptr);
    // A lower cost is better. Standing on the player costs 0.53, the ring -0.5 and three radii
    // away 1.07, so the term pushes outward from close by and pulls inward from afar.
    EXPECT_NEAR(at, 0.53f, 0.01f);
    EXPECT_NEAR(ring, -0.5f, 0.05f);
    EXPECT_NEAR(far, 1.07f, 0.05f);
    // A well whose scale is no number: the sum is not a number either.
    tactics.SetTarget({0.0f, 0.0f, 0.0f}, std::numeric_limits<float>::quiet_NaN(), 1.0f);
    tactics.Prepare(nullptr, TACTIC_TARGET | TACTIC_REFRESH);
    // A NaN compares false with everything and would upset a search for the cheapest point, so the
    // evaluation answers with a fixed bad cost that can be compared.
    EXPECT_EQ(tactics.EvaluatePosition(nullptr, {1.0f, 0.0f, 1.0f}, TACTIC_TARGET, nullptr), TACTIC_BAD_COST);
    // Seeing and hiding: the wall at x = 50 hides what lies behind it.
    level.wallX = 50.0f;
    level.wallZ0 = -100.0f;
    level.wallZ1 = 100.0f;
    // The line between the player and x = 80 crosses the wall's plane at z = 0, inside its span,
    // so the point is hidden and costs nothing.
    EXPECT_EQ(tactics.EvaluatePosition(nullptr, {80.0f, 0.0f, 0.0f}, TACTIC_HIDE_FROM_PLAYER, nullptr), 0.0f);
    // The 20 is a fixed penalty and not the distance, though the point also stands at x = 20: the
    // hidden point at x = 80 pays the same 20 below when it is asked to see the player.
    EXPECT_EQ(tactics.EvaluatePosition(nullptr, {20.0f, 0.0f, 0.0f}, TACTIC_HIDE_FROM_PLAYER, nullptr), 20.0f);
    EXPECT_EQ(tactics.EvaluatePosition(nullptr, {80.0f, 0.0f, 0.0f}, TACTIC_SEE_PLAYER, nullptr), 20.0f);
}

TEST_F(TacticsTest, AFeatureBuiltInATickServesEveryCallerUntilTheNextTick)
{
    TacticalService& tactics = Tactics();
    tactics.SetTarget({0.0f, 0.0f, 0.0f}, 0.1f, 1.0f);
    tactics.Prepare(nullptr, TACTIC_TARGET);
    EXPECT_TRUE(tactics.GetComputedFeatures() & TACTIC_TARGET);
    const float before = tactics.EvaluatePosition(nullptr, {0.0f, 0.0f, 0.0f}, TACTIC_TARGET, nullptr);
    // The target moves after its feature was built. The second Prepare in the same tick leaves the
    // built one alone, so the cost must match to the last bit.
    tactics.SetTarget({100.0f, 0.0f, 0.0f}, 0.1f, 1.0f);
    tactics.Prepare(nullptr, TACTIC_TARGET);
    EXPECT_EQ(tactics.EvaluatePosition(nullptr, {0.0f, 0.0f, 0.0f}, TACTIC_TARGET, nullptr), before);
    // Clears the set of computed features, so that the next Prepare picks up the moved target. The
    // origin is then 100 away from it and costs more.
    tactics.PeriodicUpdate();
    EXPECT_EQ(tactics.GetComputedFeatures(), 0u);
    tactics.Prepare(nullptr, TACTIC_TARGET);
    EXPECT_GT(tactics.EvaluatePosition(nullptr, {0.0f, 0.0f, 0.0f}, TACTIC_TARGET, nullptr), before);
}

TEST_F(TacticsTest, AStateSlotHoldsTheGroupJobForItsDurationAndScriptsCannotReachOutside)
{
    TacticalService& tactics = Tactics();
    AITest::StubBrain brain("one");
    g_fAITime = 10.0f;
    // Taken at 10 for 7 seconds, the slot is held up to and including 17 and free just after, as
    // the checks at 17 and 17.1 show.
    tactics.SetState(4, 7.0f);
    EXPECT_FALSE(tactics.CanTakeSharedTask(&brain, 4));
    g_fAITime = 17.0f;
    EXPECT_FALSE(tactics.CanTakeSharedTask(&brain, 4));
    g_fAITime = 17.1f;
    EXPECT_TRUE(tactics.CanTakeSharedTask(&brain, 4));
    EXPECT_FALSE(tactics.GetState(4)->timer.IsRunning());
    tactics.SetState(4, 7.0f);
    // A duration of 0 frees the slot at once, even while an earlier hold is still running.
    tactics.SetState(4, 0.0f);
    EXPECT_TRUE(tactics.CanTakeSharedTask(&brain, 4));
    // A script's index outside the 32 slots changes nothing.
    tactics.SetState(32, 7.0f);
    tactics.SetState(-1, 7.0f);
    // An index outside the slots is answered as not available, so a script with a wrong number
    // gets no job, and GetState gives null, which callers have to expect.
    EXPECT_FALSE(tactics.CanTakeSharedTask(&brain, 32));
    EXPECT_EQ(tactics.GetState(32), nullptr);
}

TEST_F(TacticsTest, ABrainThatLeavesTakesItsQueuedEventsAndItsPlaceInEveryListWithIt)
{
    auto* a = new AITest::StubBrain("a", {0.0f, 0.0f, 0.0f});
    auto* b = new AITest::StubBrain("b", {5.0f, 0.0f, 0.0f});
    manager.AddBrain(a);
    manager.AddBrain(b);
    TacticalService& tactics = Tactics();
    tactics.TacticsOf(a).AddGroup(3);
    tactics.TacticsOf(b).AddGroup(3);
    tactics.UpdateNeighbours(true);
    // Makes sure b really got into a's list; without this the zero counts after the removal would
    // prove nothing.
    ASSERT_EQ(tactics.FindTactics(a)->GetStatic().Count(), 1);
    // b's event is queued ahead of a's, so the removal has to take an entry from the front of the
    // queue and leave the later one in place.
    tactics.QueueActorEvent(b, TACTICAL_EVENT_TICK);
    tactics.QueueActorEvent(a, TACTICAL_EVENT_TICK);
    manager.RemoveBrain(b, nullptr);
    EXPECT_EQ(tactics.FindTactics(b), nullptr);
    EXPECT_EQ(tactics.FindTactics(a)->GetStatic().Count(), 0);
    EXPECT_EQ(tactics.FindTactics(a)->GetNeighbours().Count(), 0);
    // What remains is a's event.
    EXPECT_EQ(tactics.GetQueuedEventCount(), 1);
    tactics.ProcessEvents();
    EXPECT_EQ(tactics.GetQueuedEventCount(), 0);
    manager.RemoveBrain(a, nullptr);
}

TEST(ActorTacticsRecord, AThirdGroupAndAStoredCountAboveTwoAreKeptToTwo)
{
    ActorTactics part;
    // Group -1 is ignored and takes no place, so 1 and 2 fill the record and 7 finds it full. The
    // mask has one bit for each group: 1 << 1 and 1 << 2 make 0x6.
    part.AddGroup(1);
    part.AddGroup(-1);
    part.AddGroup(2);
    part.AddGroup(7);
    EXPECT_EQ(part.GetGroupCount(), 2);
    EXPECT_EQ(part.GetGroupMask(), 0x6u);

    // A record that claims five groups.
    std::vector<uint8_t> bytes;
    {
        // The record is written by hand, field by field, in the order ActorTactics::Load reads it.
        // If the saved layout changes, this sequence has to change with it.
        MemoryStreamWriter writer;
        Archive a;
        ASSERT_TRUE(a.Open(nullptr, &writer, 0x1001, 0));
        a.SetFieldVersion(0x1001);
        const float radius = 120.0f;
        // Only the count is false: the mask agrees with the two groups. The record holds two group
        // numbers, so a count of 5 taken at its word would stand for three that are not there.
        const uint32_t mask = 0x6, g0 = 1, g1 = 2, count = 5;
        const int32_t none = 0;
        const char valid = 0;
        const bool flags = true;
        a.WriteFloat(&radius);
        a.WriteUInt(&mask);
        a.CheckPoint(2);
        a.WriteUInt(&g0);
        a.WriteUInt(&g1);
        a.WriteUInt(&count);
        // The three lists of the record, all empty.
        a.WriteCount(&none);
        a.WriteCount(&none);
        a.WriteCount(&none);
        a.WriteChar(&valid);
        a.CheckByteCount();
        a.WriteBool(&flags);
        ASSERT_FALSE(a.IsFailed());
        bytes = writer.GetData();
    }
    MemoryStreamReader reader(bytes);
    ActorTactics loaded;
    // The load succeeds: an excessive count is cut to two and does not reject the record.
    ASSERT_TRUE(loaded.Load(reader, nullptr));
    EXPECT_EQ(loaded.GetGroupCount(), 2);
    EXPECT_FLOAT_EQ(loaded.GetRadius(), 120.0f);
    EXPECT_EQ(loaded.GetFlags(), 1);

    // And the part's own record comes back as it went.
    std::vector<uint8_t> again;
    {
        MemoryStreamWriter writer;
        ASSERT_TRUE(part.Save(writer, nullptr));
        again = writer.GetData();
    }
    MemoryStreamReader back(again);
    ActorTactics copy;
    ASSERT_TRUE(copy.Load(back, nullptr));
    EXPECT_EQ(copy.GetGroupMask(), 0x6u);
    EXPECT_TRUE(copy.SharesGroup(part));
}

TEST_F(TacticsTest, TheServiceSavesItsSlotsAndSearchParameters)
{
    TacticalService& tactics = Tactics();
    g_fAITime = 3.0f;
    // Held from 3 for 9 seconds, so until 12. The clock still stands at 3 during the load, and the
    // check at 11 therefore finds the slot taken, while slot 3, never set, is free.
    tactics.SetState(2, 9.0f);
    tactics.SetTarget({1.0f, 2.0f, 3.0f}, 0.5f, 2.0f);
    const Vec3 avoid[2] = {{4.0f, 0.0f, 4.0f}, {5.0f, 0.0f, 5.0f}};
    tactics.SetAvoidPoints(avoid, 2, 0.25f, 3.0f);
    std::vector<uint8_t> bytes;
    {
        MemoryStreamWriter writer;
        ASSERT_TRUE(tactics.Save(writer));
        bytes = writer.GetData();
    }
    TacticalService copy(&manager);
    MemoryStreamReader reader(bytes);
    ASSERT_TRUE(copy.Load(reader));
    // Loaded timers count from the time of the load.
    AITimer::RebaseLoadedTimers();
    AITest::StubBrain brain;
    g_fAITime = 11.0f;
    EXPECT_FALSE(copy.CanTakeSharedTask(&brain, 2));
    EXPECT_TRUE(copy.CanTakeSharedTask(&brain, 3));
    // A cut record fails.
    bytes.resize(bytes.size() / 2);
    MemoryStreamReader cut(bytes);
    // A fresh service, so that nothing loaded before can help the cut record.
    TacticalService other(&manager);
    EXPECT_FALSE(other.Load(cut));
}

TEST_F(TacticsTest, TheSearchesEdgeCases)
{
    TacticalService& tactics = Tactics();
    AITest::StubBrain brain("n", {0.0f, 0.0f, 0.0f});
    // No point on a circle of radius 0 or less: the centre.
    Vec3 out{9.0f, 9.0f, 9.0f};
    // The call reports failure but still writes the centre to out, so a caller that ignores the
    // result has a usable point.
    EXPECT_FALSE(tactics.GetAroundAdvice(&out, &brain, {3.0f, 0.0f, 4.0f}, 0.0f, TACTIC_DISTANCE, 0));
    EXPECT_EQ(out.x, 3.0f);
    EXPECT_FALSE(tactics.GetAroundAdvice(&out, &brain, {3.0f, 0.0f, 4.0f}, -5.0f, TACTIC_DISTANCE, 0));
    EXPECT_EQ(out.z, 4.0f);
    // Nothing cheaper than where the NPC stands: no step, distance 0.
    float distance = 0.0f;
    Vec3 point;
    // A value the search would hardly produce by itself: finding it unchanged shows that policy is
    // not written when no step is chosen.
    int32_t policy = 77;
    const Vec3 none = tactics.ChooseStepDirection(&brain, &distance, &point, &policy, TACTIC_DISTANCE, 0, 0);
    EXPECT_EQ(none.Length(), 0.0f);
    EXPECT_EQ(distance, 0.0f);
    EXPECT_EQ(policy, 77);
    // No waypoints at all: the searches answer the point they were given.
    const Vec3 p{10.0f, 0.0f, 20.0f};
    EXPECT_EQ(tactics.FindPosition(p, &brain, TACTIC_DISTANCE, 0.0f, 50.0f, 0.0f, 50.0f, true).x, 10.0f);
    EXPECT_EQ(tactics.RandomWalk(p, &brain, TACTIC_DISTANCE, 0.0f, 50.0f, 0.0f, 50.0f).z, 20.0f);
}

TEST_F(TacticsTest, RoomsWithoutAWorld)
{
    auto* rooms = manager.GetComponentAs<RoomAnalyzer>(AI_ROOM_ANALYZER);
    ASSERT_NE(rooms, nullptr);
    // Room -1 stands for outdoors. It is answered without an entry in the cache, as the count of 1
    // after asking for room 5 shows.
    EXPECT_EQ(rooms->GetRoomCapacity(-1), ROOM_CAPACITY_OUTDOORS);
    EXPECT_TRUE(rooms->HasRoomFor(-1));
    // A room the world does not know has no waypoint data: capacity 0,
    // asked once.
    EXPECT_EQ(rooms->GetRoomCapacity(5), 0);
    EXPECT_EQ(rooms->GetCachedCount(), 1);
    EXPECT_EQ(rooms->GetRoomCapacity(5), 0);
    EXPECT_EQ(rooms->GetCachedCount(), 1);
}

// A firing position at the origin looking along +x behind a wall at x = 10
// from z -5 to 5: it must step out sideways to shoot.
TEST_F(TacticsTest, TheShotFromAFiringPosition)
{
    auto* checker = manager.GetComponentAs<FiringPositionChecker>(AI_FIRING_POSITION_CHECKER);
    ASSERT_NE(checker, nullptr);
    level.wallX = 10.0f;
    level.wallZ0 = -5.0f;
    level.wallZ1 = 5.0f;
    struct Case {
        const char* name;
        Vec3 target;
        int32_t flags;
        bool shot;
    };
    // The range ends at 250. At (249, 29.9) the flat distance of 249 counts, but at a height of 30
    // the full distance is about 250.8. The direction (65, 76) has a cosine of 65 / 100.005, just
    // under 0.65. Toward (60, 60) the ray passes x = 10 at z = 10, beyond the wall's end, so the
    // position is not in cover; toward (60, 22) it passes at 3.67 and is.
    const Case cases[] = {
        {"too near", {19.0f, 0.0f, 0.0f}, FIRE_FROM_SIDE, false},
        {"at 20 straight ahead: steps out", {20.0f, 0.0f, 0.0f}, FIRE_FROM_SIDE, true},
        {"29.9 higher at 249 is measured flat", {249.0f, 29.9f, 0.0f}, FIRE_FROM_SIDE, true},
        {"30 higher at 249 is measured in three dimensions", {249.0f, 30.0f, 0.0f}, FIRE_FROM_SIDE, false},
        {"cosine just below 0.65", {65.0f, 0.0f, 76.0f}, FIRE_FROM_SIDE, false},
        {"not in cover at the side's height", {60.0f, 0.0f, 60.0f}, FIRE_FROM_SIDE, false},
        {"covered only never shoots by rays", {60.0f, 0.0f, 0.0f}, FIRE_COVERED, false},
        {"past the wall's end: steps out to that side", {60.0f, 0.0f, 22.0f}, FIRE_FROM_SIDE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FiringPosition record;
        record.direction = Vec3{1.0f, 0.0f, 0.0f};
        record.firingFlags = c.flags;
        EXPECT_EQ(checker->TestPosition(record, &c.target, nullptr), c.shot);
    }
    FiringPosition record;
    record.direction = Vec3{1.0f, 0.0f, 0.0f};
    record.firingFlags = FIRE_FROM_SIDE;
    // CheckShot leaves the side it stepped to and the angle in the record, which the checks below
    // read.
    ASSERT_TRUE(checker->CheckShot(record, 250.0f, {60.0f, 0.0f, 22.0f}));
    // The step goes toward +z, the side on which the target lies.
    EXPECT_GT(record.side.z, 0.5f);
    // The looking direction is +x, so the cosine is the target's x over its distance, about 0.939.
    // The stored angle is measured from the sideways axis: a quarter turn less 0.351 leaves about
    // 1.219.
    const float cosine = 60.0f / std::hypot(60.0f, 22.0f);
    EXPECT_NEAR(record.angle, 1.5707963f - std::acos(cosine), 1e-4f);
}

// Two waypoint areas that meet only at a corner square, in two networks
// that no connector joins: no waypoint route leads from the one to the
// other, and the straight way between the two points leaves the areas. The
// precise search walks around the corner with the tactical advice.
TEST_F(TacticsTest, ThePreciseSearchWalksAroundACornerWithTheTacticalAdvice)
{
    Tools::SwdWaypoints text;
    // The sizes are half extents: A spans -20 to 20 and B 10 to 50 on both axes, so they share the
    // square from 10 to 20. The straight way rises 1 in z for 2 in x, leaves A at (-5, 20) and
    // enters B only at (10, 27.5).
    text.Add("A", 0, {0.0f, 0.0f, 0.0f}, 20.0f, 20.0f);
    text.Add("B", 1, {30.0f, 0.0f, 30.0f}, 20.0f, 20.0f);
    MemoryStreamReader reader(text.Payload());
    ASSERT_TRUE(manager.LoadWaypoints(reader));
    NavTest::World world;
    NavigateService& nav = *manager.GetNavigateService();
    nav.SetWorld(&world);
    const Vec3 from{-15.0f, 0.0f, 15.0f};
    const Vec3 to{45.0f, 0.0f, 45.0f};
    // The premise of the test: if the straight way were walkable, the search would have no corner
    // to go around.
    ASSERT_FALSE(nav.IsSimpleWay(from, to, 61, nullptr));
    auto* paths = manager.GetComponentAs<PathManager>(AI_PATH_MANAGER);
    Path* path = paths->PrecisePath(from, to);
    ASSERT_NE(path, nullptr);
    const Route* route = path->GetRoute();
    // Start, at least one turning point and goal; two points would be the straight way already
    // ruled out.
    ASSERT_GE(route->Count(), 3);
    EXPECT_EQ(route->At(0)->position.x, from.x);
    EXPECT_EQ(route->At(route->Count() - 1)->position.z, to.z);
    // Every leg has to be walkable by itself, otherwise the route would cut the corner outside the
    // areas.
    for (int32_t i = 1; i < route->Count(); ++i)
        EXPECT_TRUE(nav.IsSimpleWay(route->At(i - 1)->position, route->At(i)->position, 61, nullptr)) << i;
    // The caller gives the path back. The route was obtained from it, so it is not used after
    // this.
    Path::Release(path);
    // A goal without any way to it: none.
    EXPECT_EQ(paths->PrecisePath(from, Vec3{300.0f, 0.0f, 300.0f}), nullptr);
    // The world is local to this test and dies before the fixture's manager, so the service must
    // let go of it first.
    nav.SetWorld(nullptr);
}

}  // namespace
