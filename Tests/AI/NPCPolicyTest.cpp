// Policy codes, NPC actions with their paths and archive, the event
// conflict rule and the curve tables.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/body/CurveTable.h"
#include "AI/body/NPCPolicy.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/Route.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "AI/navigation/NavigateService.h"
#include "NavTestSupport.h"
#include "SwdWaypoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// A straight two-point path from the path manager; a registered one is the
// manager's (its first reference goes with the manager).
class NPCActionTest : public ::testing::Test {
protected:
    // Each test starts with a manager that already holds two linked waypoints 60 apart on the x
    // axis. The waypoints are built as text, turned into a payload and read back through the
    // loader, so no data file is needed. A failed ASSERT ends SetUp before the world is set.
    void SetUp() override
    {
        Tools::SwdWaypoints text;
        std::string error;
        text.Add("a", 0, Vec3{0.0f, 0.0f, 0.0f}, 40.0f, 40.0f);
        text.Add("b", 0, Vec3{60.0f, 0.0f, 0.0f}, 40.0f, 40.0f);
        ASSERT_TRUE(text.Link("a", "b", error));
        MemoryStreamReader reader(text.Payload());
        ASSERT_TRUE(m_Manager.LoadWaypoints(reader));
        m_Manager.GetNavigateService()->SetWorld(&m_World);
    }
    // Asks the manager's own path component for a path from the origin to x on the same axis. An
    // unregistered path leaves the caller with a reference to release, as the first test does at
    // its end.
    Path* MakePath(float x, bool registered = false)
    {
        PathManager* paths = m_Manager.GetComponentAs<PathManager>(AI_PATH_MANAGER);
        Path* path = paths->FindPath(Vec3{0.0f, 0.0f, 0.0f}, Vec3{x, 0.0f, 0.0f}, 1);
        EXPECT_NE(path, nullptr);
        if (path && registered)
            paths->RegisterPath(path);
        return path;
    }
    // Declaration order matters: members are destroyed in reverse, so the manager goes first,
    // while the level and world whose addresses it was given still exist.
    NavTest::Level m_Level;
    NavTest::World m_World;
    AIManager m_Manager{&m_Level};
};

TEST_F(NPCActionTest, HoldsOneCountedReferenceOfItsPath)
{
    Path* a = MakePath(30.0f);
    Path* b = MakePath(40.0f);
    // The counts are taken as a baseline, so the checks below measure only what the actions add,
    // whatever the path manager itself holds.
    const int32_t aCount = a->GetRefCount();
    const int32_t bCount = b->GetRefCount();
    {
        NPCAction first;
        first.SetPath(a);
        EXPECT_EQ(a->GetRefCount(), aCount + 1);
        NPCAction copy(first);
        EXPECT_EQ(a->GetRefCount(), aCount + 2);
        // Both assignments replace a path by itself. An add or release without its counterpart
        // would move the count away from the baseline plus 2.
        copy = copy;  // itself
        copy.Assign(first);  // the same path
        EXPECT_EQ(a->GetRefCount(), aCount + 2);
        NPCAction other;
        other.SetPath(b);
        // Copying over a held path swaps references: a drops from plus 2 to plus 1, while b rises
        // to plus 2, one for other and one for copy.
        copy = other;
        EXPECT_EQ(a->GetRefCount(), aCount + 1);
        EXPECT_EQ(b->GetRefCount(), bCount + 2);
        copy = NPCAction();  // without a path: the old one goes
        EXPECT_EQ(b->GetRefCount(), bCount + 1);
        EXPECT_EQ(copy.GetPath(), nullptr);
    }
    // The inner block has ended, so the destructors of first, copy and other must have given back
    // what they still held.
    EXPECT_EQ(a->GetRefCount(), aCount);
    EXPECT_EQ(b->GetRefCount(), bCount);
    // The test's own references go last, because the counts above are read through these pointers
    // and a path may not outlive its last release.
    Path::Release(a);
    Path::Release(b);
}

TEST_F(NPCActionTest, SaveAndLoadKeepEverythingButTheFollowTarget)
{
    // The path is registered so that the load, given the same manager, can come back to the very
    // same object, which the pointer comparison below relies on.
    Path* path = MakePath(50.0f, true);
    NPCAction saved;
    saved.m_iKind = ACTION_KIND_MOVE;
    saved.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN);
    saved.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_PATH);
    saved.m_vArrivePoint = Vec3{1.0f, 2.0f, 3.0f};
    saved.m_vFollowOffset = Vec3{4.0f, 5.0f, 6.0f};
    saved.m_vBodyDirection = Vec3{1.0f, 0.0f, 0.0f};
    // Written directly, after the SetPolicy calls, which also touch the mask. The value differs
    // from the all-ones default, so a load that skipped the field would be noticed.
    saved.m_dwSetMask = 0x1F4;
    saved.SetPath(path);
    MemoryStreamWriter writer;
    ASSERT_TRUE(saved.Save(writer, &m_Manager));

    NPCAction loaded;
    // Only an address to compare: the test never reads through it. It is set before the load to
    // show that loading leaves the pointer alone.
    NPCCharacter* target = reinterpret_cast<NPCCharacter*>(&writer);
    loaded.m_pFollowTarget = target;
    MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(loaded.Load(reader, &m_Manager));
    EXPECT_EQ(loaded.m_iKind, ACTION_KIND_MOVE);
    for (int32_t k = 0; k < POLICY_KINDS; ++k)
        EXPECT_EQ(loaded.m_aPolicies[k], saved.m_aPolicies[k]) << k;
    EXPECT_EQ(loaded.m_vArrivePoint.z, 3.0f);
    EXPECT_EQ(loaded.m_vFollowOffset.y, 5.0f);
    EXPECT_EQ(loaded.m_vBodyDirection.x, 1.0f);
    EXPECT_EQ(loaded.m_dwSetMask, 0x1F4u);
    EXPECT_EQ(loaded.GetPath(), path);
    EXPECT_EQ(loaded.m_pFollowTarget, target);
}

// A code whose kind has no slot would be requested past the body's ten
// slots: neither an action nor a stored action takes one.
TEST_F(NPCActionTest, CodesOfKindsWithoutASlotAreRefused)
{
    NPCAction action;
    // A new action starts with all mask bits set, which would hide a bit set by mistake, so the
    // mask is cleared first.
    action.m_dwSetMask = 0;
    // 10 and -1 are the nearest kinds on either side of the slots 0 to 9. A refused call must also
    // leave the mask untouched.
    EXPECT_FALSE(action.SetPolicy(10, 0xA0001));
    EXPECT_FALSE(action.SetPolicy(-1, 0x10002));
    EXPECT_EQ(action.m_dwSetMask, 0u);
    EXPECT_TRUE(action.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING));
    // The bit is 1 shifted by the slot number: the body policy sits in slot 4, which gives 0x10.
    EXPECT_EQ(action.m_dwSetMask, 0x10u);

    NPCAction bad;
    // Stored straight into the slot, since SetPolicy is the guarded way in. Saving accepts the
    // code, so it is the load that has to refuse it.
    bad.m_aPolicies[6] = 0xC0001;
    MemoryStreamWriter writer;
    ASSERT_TRUE(bad.Save(writer, &m_Manager));
    NPCAction loaded;
    MemoryStreamReader reader(writer.GetData());
    EXPECT_FALSE(loaded.Load(reader, &m_Manager));
    EXPECT_EQ(loaded.m_aPolicies[6], HEAD_POLICY_DEFAULT);
}

TEST(NPCPolicy, DefaultActionAndSetPolicyMask)
{
    NPCAction action;
    EXPECT_EQ(action.m_iKind, ACTION_KIND_STAND);
    EXPECT_EQ(action.m_aPolicies[4], BODY_PITCH_POLICY_IDLE);
    EXPECT_EQ(action.m_dwSetMask, 0xFFFFFFFFu);
    action.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    EXPECT_EQ(action.m_aPolicies[4], BODY_POLICY_SIMPLE_STANDING);
    // Setting bit 4 changes nothing here, as the default mask already has every bit.
    EXPECT_EQ(action.m_dwSetMask, 0xFFFFFFFFu);
}

TEST(NPCPolicy, NameTableHoldsOneEntryPerCode)
{
    FillPolicyNames();
    const int32_t count = GetPolicyNameCount();
    // Filling a second time must add no duplicates, so the count is compared with the first fill
    // instead of a fixed number.
    FillPolicyNames();
    EXPECT_EQ(GetPolicyNameCount(), count);
    EXPECT_STREQ(GetPolicyName(STAND_POLICY_IDLE), "STAND_POLICY_IDLE");
    EXPECT_STREQ(GetPolicyName(FIRE_POLICY_AGGRESIVE), "FIRE_POLICY_AGGRESIVE");
    EXPECT_STREQ(GetPolicyName(EVENT_LOOK_AROUND), "EVENT_LOOK_AROUND");
    EXPECT_STREQ(GetPolicyName(0x123456), "unknown");
}

// The rule has a direction: newCode is the arriving event and queued the one it may remove.
// Raising and hiding a weapon remove each other, but dropping an item removes a queued pickup and
// not the reverse. The last two rows show a code outside the named events removing its equal but
// not a weapon event.
TEST(NPCPolicy, ConflictRule)
{
    struct Case {
        int32_t newCode, queued;
        bool removes;
    };
    const Case cases[] = {
        {EVENT_RAISE_WEAPON, EVENT_HIDE_WEAPON, true},
        {EVENT_HIDE_WEAPON, EVENT_RAISE_WEAPON, true},
        {EVENT_RAISE_WEAPON, EVENT_READY_TO_FIRE, false},
        {EVENT_RELOAD_WEAPON, EVENT_LOOK_GROUND, true},
        {EVENT_CANCEL_READY_TO_FIRE, EVENT_READY_TO_FIRE, true},
        {EVENT_READY_TO_FIRE, EVENT_CANCEL_READY_TO_FIRE, true},
        {EVENT_SMOKE_END, EVENT_SMOKE_START, true},
        {EVENT_SMOKE_START, EVENT_SMOKE_END, true},
        {EVENT_DROP_ITEM, EVENT_PICKUP_ITEM, true},
        {EVENT_PICKUP_ITEM, EVENT_DROP_ITEM, false},
        {EVENT_HIT_DEFEND, EVENT_SHOW_STOP_MOVE, true},
        {EVENT_LOOK_AROUND, EVENT_LOOK_GROUND, true},
        {EVENT_LOOK_AROUND, EVENT_HIT_DEFEND, false},
        {EVENT_THROW_GRENADE, EVENT_STOP_CUSTOM_ANIMATION, true},
        {EVENT_THROW_GRENADE, EVENT_CUSTOM_ANIMATION, false},
        {0x1234, 0x1234, true},
        {0x1234, EVENT_RAISE_WEAPON, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventConflicts(c.newCode, c.queued), c.removes) << std::hex << c.newCode << " " << c.queued;
}

TEST(NPCPolicy, MoveChangeDelays)
{
    EXPECT_FLOAT_EQ(MoveChangeDelay(MOVE_POLICY_WALK, MOVE_POLICY_RUN), 0.35f);
    EXPECT_FLOAT_EQ(MoveChangeDelay(MOVE_POLICY_CROUCH, MOVE_POLICY_WALK), 1.0f);
    EXPECT_FLOAT_EQ(MoveChangeDelay(MOVE_POLICY_WAIT, MOVE_POLICY_PATROL), 0.2f);
    // Pairs without a delay of their own give 0, not some general default.
    EXPECT_FLOAT_EQ(MoveChangeDelay(MOVE_POLICY_WALK, MOVE_POLICY_STRAFE), 0.0f);
    EXPECT_FLOAT_EQ(MoveChangeDelay(MOVE_POLICY_RUN, MOVE_POLICY_PATROL), 0.0f);
}

// Whole periods are added or taken away until x lies in the range: -4.5 needs three periods of 2
// to reach 1.5, and 7 loses three to reach 1. With a period of 0 no shift could ever bring 5 into
// the range, so the answer is its start, 1.
TEST(CurveTable, WrapIntoRange)
{
    struct Case {
        float x, from, to, steps, period, expected;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 2.0f, 1.0f, 2.0f, 1.0f},     // inside
        {-0.5f, 0.0f, 2.0f, 1.0f, 2.0f, 1.5f},    // below by less than a period
        {-4.5f, 0.0f, 2.0f, 1.0f, 2.0f, 1.5f},    // below by more
        {2.5f, 0.0f, 2.0f, 1.0f, 2.0f, 0.5f},     // above
        {7.0f, 0.0f, 2.0f, 1.0f, 2.0f, 1.0f},     // above by more
        {5.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f},     // no period: from
    };
    for (const Case& c : cases)
        EXPECT_NEAR(WrapIntoRange(c.x, c.from, c.to, c.steps, c.period), c.expected, 1e-5f) << c.x;
}

TEST(CurveTable, LookupFollowsTheFunctionAndWraps)
{
    const CurveTable& body = GetBodyCurve();
    // The table is compared with the function it was built from; the tolerance leaves room for the
    // difference between a stored table and the exact curve.
    for (float x : {0.0f, 0.7f, 1.5707964f, 3.0f, 5.5f})
        EXPECT_NEAR(body.Lookup(x), CurveBody(x), 2e-3f) << x;
    const float to = body.GetTo();
    // Here the table is compared with itself one full turn further on, so the tolerance can be
    // much tighter.
    EXPECT_NEAR(body.Lookup(to + 6.2831855f), body.Lookup(to), 1e-6f);
    EXPECT_NEAR(GetHeadCurve().Lookup(1.0f), CurveHead(1.0f), 2e-3f);
    // The same wrap from below: 1 minus a full turn is about -5.28 and must answer as 1 does.
    EXPECT_NEAR(GetHeadCurve().Lookup(1.0f - 6.2831855f), CurveHead(1.0f), 2e-3f);
}

// A table over an empty range (a one-key curve) answers its one value
// instead of a NaN from dividing by the range.
TEST(CurveTable, EmptyRangeAnswersItsOneValue)
{
    CurveTable table;
    table.Build(CurveHead, 1.0f, 1.0f);
    // The inputs lie on the single point, below it and above it; all must give the value at 1.
    for (float x : {1.0f, 0.0f, 7.5f, -3.0f}) {
        const float value = table.Lookup(x);
        EXPECT_FALSE(std::isnan(value));
        EXPECT_FLOAT_EQ(value, CurveHead(1.0f));
    }
}

}  // namespace
