// Ragdolls: the "Ragdoll" block, creation by kind, set-up on a skeleton,
// bodies, masses and joints in a world, moving the whole ragdoll, the save
// record and its damaged forms, the rest test, water, the listener's
// events, and the pose written back into the skeleton and blended.
#include "Physics/Ragdoll.h"

#include "Core/DebugOverlay.h"
#include "Core/EventListener.h"
#include "Physics/PhysicsLibrary.h"
#include "Physics/PhysicsObject.h"
#include "PhysicsTestSupport.h"
#include "RagdollTestSupport.h"
#include "TestLogCapture.h"

#include <cstring>

namespace {

using namespace Vask;
using namespace RagdollTest;

// Checks the components one by one, so a failure names the one that is off. A tolerance of 0 asks
// for equal values, and a NaN fails at any tolerance.
void ExpectNear(const Vec3& a, const Vec3& b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Adds the index to the message, because the failing expression a.m[i] alone does not tell which
// of the 16 elements differs.
void ExpectNear(const Matrix& a, const Matrix& b, float tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], tolerance) << i;
}

// Each test gets a new figure, node and world. Tests hold their ragdolls as locals, so those are
// destroyed before the fixture's world, node and figure on which they were set up.
class RagdollTest : public ::testing::Test {
protected:
    RagdollTest()
    {
        node.m_vPosition = Vec3{0.0f, 5.0f, 0.0f};
        // Brings the local matrix in line with the position just set. The heights the tests
        // expect, such as 19 for the torso, include these 5 units.
        node.BuildLocalMatrix();
    }
    // A ragdoll set up on the figure at the node, started in the world.
    void Begin(Ragdoll& r)
    {
        // A failed ASSERT leaves only this helper: Start is skipped, but the calling test goes on
        // with a ragdoll that is not in the world.
        ASSERT_TRUE(r.Setup(&node, &figure, &figure.info));
        r.Start(&world);
    }

    Figure figure;
    Node node;
    PhysicsWorld world;
    VaskTest::TreeFolder files;
};

// Kind 0 gives a ragdoll that does not simulate and kind 1 one that does. The next value, 2, gives
// null instead of falling back to either.
TEST_F(RagdollTest, CreatedByKind)
{
    std::unique_ptr<RagdollBase> base(CreateRagdoll(0));
    std::unique_ptr<RagdollBase> full(CreateRagdoll(1));
    ASSERT_TRUE(base && full);
    EXPECT_EQ(base->m_iKind, ATTACHMENT_RAGDOLL);
    EXPECT_FALSE(base->IsSimulated());
    EXPECT_TRUE(full->IsSimulated());
    EXPECT_EQ(CreateRagdoll(2), nullptr);
}

// Runs a table of small blocks through RagdollInfo::Load. Whatever a block leaves out keeps a
// default or is derived from other values, so the checks cover both what was read and what
// followed from it.
TEST_F(RagdollTest, RagdollBlock)
{
    struct Case {
        const char* name;
        const char* block;
        std::function<void(const RagdollInfo&)> check;
    };
    // The block text is the inside of a Ragdoll block; the loop below adds the braces around it.
    // In the mass case, 60 in the block must become 6 in the info, a tenth.
    const Case cases[] = {
        {"only rest time", "AutoDisable { time = 30.0; }",
         [](const RagdollInfo& i) {
             EXPECT_EQ(i.restTime, 30.0f);
             // A rest block without a step count gives 5, while no rest block at all gives 10, as
             // the next case shows. The two defaults must stay apart.
             EXPECT_EQ(i.restSteps, 5);
         }},
        {"no rest block", "", [](const RagdollInfo& i) { EXPECT_EQ(i.restSteps, 10); }},
        {"torso mass", "Mass { Torso = 60.0; }", [](const RagdollInfo& i) { EXPECT_FLOAT_EQ(i.torso.mass, 6.0f); }},
        {"torso sides move the joints", "Shapes { Torso { sides = 4.0, 8.0, 2.0; } }",
         [](const RagdollInfo& i) {
             // The neck sits on top of the torso, at half its height: 8 / 2 = 4.
             ExpectNear(i.neck, Vec3{0.0f, 4.0f, 0.0f}, 0.0f);
             // The left shoulder is at half the width, 4 / 2 = 2, and half a unit below the top, 4
             // - 0.5 = 3.5.
             ExpectNear(i.shoulderLeft, Vec3{2.0f, 3.5f, 0.0f}, 0.0f);
         }},
        {"joints read after the shapes",
         "Shapes { Torso { sides = 4.0, 8.0, 2.0; } } Constaints { Neck { offset = 0.0, 1.0, 0.0; } }",
         [](const RagdollInfo& i) {
             // The joint's own offset must win over the one derived from the sides. With the
             // joints read first, the torso would put y back to 4.
             ExpectNear(i.neck, Vec3{0.0f, 1.0f, 0.0f}, 0.0f);
             // No joint entry names the shoulder, so it keeps the position derived from the torso.
             ExpectNear(i.shoulderLeft, Vec3{2.0f, 3.5f, 0.0f}, 0.0f);
         }},
        {"limbs, box and base frame",
         "Shapes { CalfLeft { length = 7.0; radius = 1.0; axis = 1; offset = 0.0, -1.0, 0.0; } } "
         "AABB { min = -1.0, -2.0, -3.0; max = 1.0, 2.0, 3.0; } BaseFrame = 1.5;",
         [](const RagdollInfo& i) {
             EXPECT_EQ(i.calfLeft.length, 7.0f);
             EXPECT_EQ(i.calfLeft.axis, 1);
             ExpectNear(i.calfLeft.offset, Vec3{0.0f, -1.0f, 0.0f}, 0.0f);
             ExpectNear(i.bounds.min, Vec3{-1.0f, -2.0f, -3.0f}, 0.0f);
             EXPECT_EQ(i.baseFrame, 1.5f);
         }},
        // Damaged values keep the shapes and masses usable.
        {"sizes and masses have a lower bound",
         "Mass { Head = 0.0; } Shapes { Head { radius = -2.0; } HipLeft { axis = 7; length = 0.0; } }",
         [](const RagdollInfo& i) {
             // The block gives a mass of 0, a radius of -2 and a length of 0. Only the sign of the
             // results is checked, so the exact lower bounds may change without breaking this
             // case.
             EXPECT_GT(i.head.mass, 0.0f);
             EXPECT_GT(i.head.radius, 0.0f);
             EXPECT_GT(i.hipLeft.length, 0.0f);
             // Axis 7 does not exist and falls back to 0; it is not clamped to the highest axis.
             EXPECT_EQ(i.hipLeft.axis, 0);
         }},
    };
    // The ASSERTs in this loop end the whole test, so a block that does not parse also stops the
    // cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = files.Load(std::string("root { Ragdoll { ") + c.block + " } }");
        ASSERT_TRUE(tree);
        const VScriptNode* block = tree->GetNode("Ragdoll");
        ASSERT_NE(block, nullptr);
        VaskTest::LogCapture log;
        // A new info for each case, so that no value from an earlier block can pass for a default.
        RagdollInfo info;
        info.Load(*block);
        c.check(info);
    }
}

// Calls Setup without Start: the bodies must already stand on their bones before any world is
// involved.
TEST_F(RagdollTest, SetupPlacesTheBodiesOnTheBones)
{
    Ragdoll r;
    // Must come before Setup, which takes the jaw key's starting rotation from the pose the
    // skeleton has at that moment.
    figure.OpenJaw();
    ASSERT_TRUE(r.Setup(&node, &figure, &figure.info));
    EXPECT_TRUE(r.m_bActive);
    EXPECT_EQ(r.m_nShapes, RAGDOLL_BODY_COUNT);
    EXPECT_EQ(r.m_afShapeFriction[RAGDOLL_TORSO], 1500.0f);
    EXPECT_EQ(r.m_afShapeFriction[RAGDOLL_UPPER_RIGHT_ARM], 80.0f);
    EXPECT_EQ(r.m_afShapeFriction[RAGDOLL_CALF_LEFT], 40.0f);
    // The node stands at y = 5.
    const struct {
        int32_t body;
        Vec3 at;
        Vec3 xAxis;
    } bodies[] = {
        {RAGDOLL_TORSO, {0.0f, 19.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {RAGDOLL_HEAD, {0.0f, 23.9f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {RAGDOLL_FORE_LEFT_ARM, {8.75f, 22.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {RAGDOLL_FORE_RIGHT_ARM, {-8.75f, 22.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}},
        {RAGDOLL_CALF_RIGHT, {-1.75f, 7.0f, 0.0f}, {0.0f, -1.0f, 0.0f}},
    };
    for (const auto& b : bodies) {
        SCOPED_TRACE(b.body);
        ExpectNear(r.GetBody(b.body).GetPosition(), b.at, 1e-4f);
        ExpectNear(r.GetBodyMatrix(b.body).GetRow(0), b.xAxis, 1e-5f);
    }
    ExpectNear(r.m_vRootPosition, Vec3{0.0f, 19.0f, 0.0f}, 1e-4f);
    // Setup moves the node itself from y = 5 to the torso's 19. A test that needs the node's first
    // placement has to store it before the call.
    ExpectNear(node.m_vPosition, r.m_vRootPosition, 0.0f);
    EXPECT_TRUE(node.m_dwFlags & NODE_CHANGED);
    // One key for the jaw starting from its open pose; one for the node on
    // the hand.
    ASSERT_EQ(r.m_nKeys, 1);
    // The jaw is opened by 0.5 rad about x, and a quaternion holds the sine of half the angle.
    EXPECT_NEAR(r.m_aKeys[0].startRotation.x, std::sin(0.25f), 1e-6f);
    ASSERT_EQ(r.m_nNodeKeys, 1);
    EXPECT_EQ(r.m_aNodeKeys[0].node, 1);
    EXPECT_EQ(r.m_aNodeKeys[0].bone, L_HAND);
    // The array holds one matrix more than there are bones, 13 + 1 = 14. The size of the save
    // record depends on this count too.
    EXPECT_EQ(r.GetBoneMatrixCount(), FIGURE_BONES + 1);
    // Without a skeleton there is no ragdoll.
    Ragdoll none;
    // Taken away only for this check and put back below, before the figure's destructor frees the
    // context. The EXPECT between them lets the test reach that line even when the check fails.
    figure.context.m_pSkeleton = nullptr;
    VaskTest::LogCapture log;
    EXPECT_FALSE(none.Setup(&node, &figure, &figure.info));
    figure.context.m_pSkeleton = &figure.skeleton;
}

// Records the positions after Setup and compares them after Start, so giving the bodies their
// masses and joints must not shift them.
TEST_F(RagdollTest, StartBuildsBodiesMassesAndJointsInThePoseItBeganIn)
{
    Ragdoll r;
    ASSERT_TRUE(r.Setup(&node, &figure, &figure.info));
    Vec3 before[RAGDOLL_BODY_COUNT];
    for (int32_t b = 0; b < RAGDOLL_BODY_COUNT; ++b)
        before[b] = r.GetBody(b).GetPosition();
    r.Start(&world);
    EXPECT_EQ(world.GetBodyCount(), RAGDOLL_BODY_COUNT);
    EXPECT_EQ(world.GetJointCount(), Ragdoll::JOINT_COUNT);
    for (int32_t b = 0; b < RAGDOLL_BODY_COUNT; ++b)
        ExpectNear(r.GetBody(b).GetPosition(), before[b], 1e-4f);
    EXPECT_FLOAT_EQ(r.GetBody(RAGDOLL_TORSO).GetMass().mass, 5.0f);
    EXPECT_FLOAT_EQ(r.GetBody(RAGDOLL_CALF_RIGHT).GetMass().mass, 1.2f);
    // The forearms are mirror images and must get the same mass data bit for bit, hence memcmp and
    // no tolerance.
    EXPECT_EQ(std::memcmp(&r.GetBody(RAGDOLL_FORE_LEFT_ARM).GetMass(), &r.GetBody(RAGDOLL_FORE_RIGHT_ARM).GetMass(),
                          sizeof(PhysicsMass)),
              0);
    // The mass offsets of the upper arms mirror each other in x: 0.9 * 4.5 = 4.05 on the left,
    // -4.05 on the right.
    EXPECT_NEAR(r.GetBody(RAGDOLL_UPPER_LEFT_ARM).GetMassOffset().x, 0.9f * 4.5f, 1e-4f);
    EXPECT_NEAR(r.GetBody(RAGDOLL_UPPER_RIGHT_ARM).GetMassOffset().x, -0.9f * 4.5f, 1e-4f);
    EXPECT_EQ(r.GetBody(RAGDOLL_TORSO).m_iAutoDisableSteps, 10);
    EXPECT_EQ(r.GetBody(RAGDOLL_HEAD).m_iAutoDisableSteps, 15);
    // Every joint holds its two bodies together where the ragdoll began.
    for (int32_t j = 0; j < Ragdoll::JOINT_COUNT; ++j) {
        SCOPED_TRACE(j);
        // The anchor getters depend on the joint type, so the type is asked first, and a joint
        // that is not a hinge is read as a universal one. Both getters of a pair must give the
        // same point; a gap between them would pull the bodies together at the first step.
        PhysicsJoint& joint = r.GetJoint(j);
        if (joint.GetType() == PhysicsJoint::HINGE)
            ExpectNear(joint.GetHingeAnchor(), joint.GetHingeAnchor2(), 1e-3f);
        else
            ExpectNear(joint.GetUniversalAnchor(), joint.GetUniversalAnchor2(), 1e-3f);
    }
    // The torso's centre at 19 plus half its height, 3.5, gives 22.5.
    ExpectNear(r.GetJoint(Ragdoll::JOINT_NECK).GetUniversalAnchor(), Vec3{0.0f, 22.5f, 0.0f}, 1e-3f);
    // The knee lies between the thigh's centre at y = 12.75 and the calf's at y = 7.
    ExpectNear(r.GetJoint(Ragdoll::JOINT_KNEE_LEFT).GetHingeAnchor(), Vec3{1.75f, 10.0f, 0.0f}, 1e-3f);
    // The jaw's key leads to its reference pose.
    EXPECT_EQ(r.m_aKeys[0].endRotation.w, 1.0f);
    // The end comes from the model's GetNodePoseAt, 0.2, while the start came from GetNodePose,
    // 0.5.
    ExpectNear(r.m_aNodeKeys[0].endPosition, Vec3{0.2f, 0.0f, 0.0f}, 0.0f);

    // Stop must take the bodies and joints out of the world while the ragdoll object lives on;
    // both counts fall to 0 because nothing else was added.
    r.Stop(&world);
    EXPECT_FALSE(r.m_bActive);
    EXPECT_EQ(world.GetBodyCount(), 0);
    EXPECT_EQ(world.GetJointCount(), 0);
}

TEST_F(RagdollTest, SetTransformMovesTheWholeRagdoll)
{
    Ragdoll r;
    Begin(r);
    Vec3 before[RAGDOLL_BODY_COUNT];
    for (int32_t b = 0; b < RAGDOLL_BODY_COUNT; ++b)
        before[b] = r.GetBody(b).GetPosition();
    // Moving the ragdoll to where its torso already is must change nothing. This catches a
    // transform applied on top of the old one.
    r.SetTransform(r.GetBodyMatrix(RAGDOLL_TORSO));
    for (int32_t b = 0; b < RAGDOLL_BODY_COUNT; ++b)
        ExpectNear(r.GetBody(b).GetPosition(), before[b], 1e-4f);
    // The torso starts at (0, 19, 0), so the move is (10, 0, -3), and all the bodies must shift by
    // that same amount.
    r.SetPosition(Vec3{10.0f, 19.0f, -3.0f});
    for (int32_t b = 0; b < RAGDOLL_BODY_COUNT; ++b)
        ExpectNear(r.GetBody(b).GetPosition(), before[b] + Vec3{10.0f, 0.0f, -3.0f}, 1e-4f);
    ExpectNear(r.m_vRootPosition, Vec3{10.0f, 19.0f, -3.0f}, 1e-4f);
}

// Saves a ragdoll in motion, loads it into a new object, saves that again and compares the bytes,
// then starts the copy and checks that pose, motion and key progress carry on from the record.
TEST_F(RagdollTest, RecordRoundTrip)
{
    Ragdoll r;
    figure.OpenJaw();
    Begin(r);
    // This and the next two lines give the record values that a newly started ragdoll would not
    // have, so a field lost on the way shows up.
    r.m_iWorldMask = 0x2000;
    r.GetBody(RAGDOLL_HEAD).SetLinearVel(Vec3{1.0f, 2.0f, 3.0f});
    r.GetBody(RAGDOLL_CALF_LEFT).SetDisabled(true);
    // Moves the jaw key on by 0.1 s at speed 2, to the progress of 0.2 that is checked at the end.
    r.UpdateAfterStep(0.1f);
    const std::string saved = VaskTest::SavedBytes([&](StreamWriter& w) { ASSERT_TRUE(r.Save(&w)); });
    // Adds up to 2910 bytes: 129 of base data, a version byte, the key counts with one bone key of
    // 60 and one node key of 64, 14 matrices, and the fixed blocks at the end. A new field in Save
    // changes this sum and the offsets in DamagedRecordsAreRefused.
    const size_t expected = 64 + 16 + 12 + 4 + 1 + 4 + 4 + 24 + 1 + 4 + 60 + 4 + 4 + 64 + 4 + 4 +
                            (FIGURE_BONES + 1) * 64 + 10 * 64 + 10 * 78 + 5 * 64;
    EXPECT_EQ(saved.size(), expected);

    Ragdoll copy;
    ASSERT_TRUE(VaskTest::LoadFromBytes(saved, [&](StreamReader& s) { return copy.Load(&s); }));
    EXPECT_TRUE(copy.m_bLoaded);
    EXPECT_EQ(copy.m_iWorldMask, 0x2000);
    // The copy has not been set up yet, so all it writes must come from the loaded record alone.
    EXPECT_EQ(VaskTest::SavedBytes([&](StreamWriter& w) { copy.Save(&w); }), saved);
    // Set up and started again, it keeps its saved pose and motion.
    PhysicsWorld other;
    // On a loaded ragdoll, Setup and Start must keep the saved state and not take the pose from
    // the bones. Start then clears m_bLoaded, so the record counts only once.
    ASSERT_TRUE(copy.Setup(&node, &figure, &figure.info));
    // Goes into a world of its own, because r still has its bodies in the fixture's world.
    copy.Start(&other);
    EXPECT_FALSE(copy.m_bLoaded);
    for (int32_t b = 0; b < RAGDOLL_BODY_COUNT; ++b)
        ExpectNear(copy.GetBody(b).GetPosition(), r.GetBody(b).GetPosition(), 1e-4f);
    ExpectNear(copy.GetBody(RAGDOLL_HEAD).GetLinearVel(), Vec3{1.0f, 2.0f, 3.0f}, 1e-5f);
    EXPECT_TRUE(copy.GetBody(RAGDOLL_CALF_LEFT).IsDisabled());
    EXPECT_NEAR(copy.m_aKeys[0].progress, 0.2f, 1e-6f);

    // Without a bone matrix array the count is 0.
    Ragdoll bare;
    const std::string empty = VaskTest::SavedBytes([&](StreamWriter& w) { bare.Save(&w); });
    // The blocks for bodies and joints are written in full even when nothing was set up. Only the
    // two keys and the 14 matrices drop out: 2910 - 60 - 64 - 896 = 1890.
    EXPECT_EQ(empty.size(), 64 + 16 + 12 + 4 + 1 + 4 + 4 + 24 + 1 + 4 + 4 + 4 + 4 + 4 + 10 * 64 + 10 * 78 + 5 * 64);
}

// Changes one value of a good record at a time and expects Load to refuse it.
TEST_F(RagdollTest, DamagedRecordsAreRefused)
{
    Ragdoll r;
    Begin(r);
    const std::string saved = VaskTest::SavedBytes([&](StreamWriter& w) { r.Save(&w); });
    const size_t base = 64 + 16 + 12 + 4 + 1 + 4 + 4 + 24;
    // The offsets hold only for this figure's record with one bone key of 60 bytes and one node
    // key of 64: the counts lie at 130, 198 and 270. A second key on the figure would move the
    // later ones.
    const size_t keyCount = base + 1;
    const size_t nodeKeyCount = keyCount + 4 + 60 + 4;
    const size_t matrixCount = nodeKeyCount + 4 + 64 + 4;
    // Writes four bytes over a copy, leaving the good record as it is for the next case.
    auto patched = [&](size_t at, uint32_t value) {
        std::string bytes = saved;
        std::memcpy(&bytes[at], &value, 4);
        return bytes;
    };
    // Apart from the version and the shortened record, the cases damage counts. A count must be
    // checked before it is used to fill an array or to reserve memory: 0x7FFFFFFF matrices of 64
    // bytes would be far more than the record holds.
    struct Case {
        const char* name;
        std::string bytes;
    } const cases[] = {
        {"version", [&] {
             std::string bytes = saved;
             bytes[base] = 99;
             return bytes;
         }()},
        {"13 bone keys", patched(keyCount, 13)},
        {"17 node keys", patched(nodeKeyCount, 17)},
        {"more finished keys than keys", patched(keyCount + 4 + 60, 5)},
        {"a huge matrix count", patched(matrixCount, 0x7FFFFFFF)},
        {"cut short", saved.substr(0, saved.size() - 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VaskTest::LogCapture log;
        Ragdoll copy;
        EXPECT_FALSE(VaskTest::LoadFromBytes(c.bytes, [&](StreamReader& s) { return copy.Load(&s); }));
        // Even after a refused load the counts must stay within their arrays, since other methods
        // may use them as loop limits.
        EXPECT_LE(copy.m_nKeys, RAGDOLL_MAX_INTERPOLATED);
        EXPECT_LE(copy.m_nNodeKeys, RAGDOLL_MAX_NODE_KEYS);
    }
    // A record of another skeleton does not set up.
    Ragdoll copy;
    ASSERT_TRUE(VaskTest::LoadFromBytes(saved, [&](StreamReader& s) { return copy.Load(&s); }));
    RagdollInfo fewer = figure.info;
    // The record itself is good and loads. Setup then finds one bone key in it where this
    // description has none, and must refuse.
    fewer.interpolatedCount = 0;
    VaskTest::LogCapture log;
    EXPECT_FALSE(copy.Setup(&node, &figure, &fewer));
}

// Nothing in this test registers the listener again before the load, so its pointer cannot be
// found. That must cost only a warning: the load succeeds, the pointer stays null and the
// threshold is kept.
TEST_F(RagdollTest, ListenerThatIsNotRestoredStaysEmpty)
{
    Ragdoll r;
    Begin(r);
    VaskTest::LogCapture log;
    struct Quiet : EventListener {
        void OnEvent(uint32_t, intptr_t, intptr_t) override {}
    } listener;
    r.SetCollisionListener(&listener, 4.0f);
    const std::string saved = VaskTest::SavedBytes([&](StreamWriter& w) { r.Save(&w); });
    Ragdoll copy;
    ASSERT_TRUE(VaskTest::LoadFromBytes(saved, [&](StreamReader& s) { return copy.Load(&s); }));
    EXPECT_EQ(copy.m_pListener, nullptr);
    EXPECT_EQ(copy.m_fListenerThreshold, 4.0f);
    EXPECT_TRUE(log.Contains("WARNING: Failed to find ragdoll collision listener pointer"));
}

// Three ways through UpdateRest, which returns true once the ragdoll is at rest: lying still,
// moving a little all the time, and running out of time.
TEST_F(RagdollTest, RestTest)
{
    // Marks the torso and both forearms as touching something, which is what the rest test takes
    // for lying.
    auto lying = [](Ragdoll& r) {
        for (int32_t b : {RAGDOLL_TORSO, RAGDOLL_FORE_LEFT_ARM, RAGDOLL_FORE_RIGHT_ARM})
            r.m_aShapeContacts[b] = 1;
    };
    {
        SCOPED_TRACE("lying still");
        Ragdoll r;
        Begin(r);
        lying(r);
        int steps = 0;
        // Counts the calls that returned false, so 19 means that the 20th returned true. The limit
        // of 100 keeps a broken rest test from looping for good.
        while (!r.UpdateRest(0.01f) && steps < 100)
            ++steps;
        // Still from the second call; the end bodies' rest test needs 20
        // samples.
        EXPECT_EQ(steps, 19);
        EXPECT_FALSE(r.m_bActive);
        for (int32_t b = 0; b < RAGDOLL_BODY_COUNT; ++b)
            EXPECT_TRUE(r.GetBody(b).IsDisabled());
        // Once at rest, a further call reports it at once and must not start the test again. Wake
        // then brings back both the ragdoll's active flag and its bodies.
        EXPECT_TRUE(r.UpdateRest(0.01f));  // asleep
        r.Wake();
        EXPECT_TRUE(r.m_bActive);
        EXPECT_FALSE(r.GetBody(RAGDOLL_HEAD).IsDisabled());
    }
    {
        SCOPED_TRACE("creeping 0.02 a step");
        Ragdoll r;
        Begin(r);
        lying(r);
        for (int i = 0; i < 50; ++i) {
            // The torso jumps between x = 0 and x = 0.02, so it has moved at each call after the
            // first. The 50 calls are well over the 20 that were enough above, yet the still count
            // must remain 0.
            r.GetBody(RAGDOLL_TORSO).SetPosition(Vec3{(i & 1) ? 0.02f : 0.0f, 19.0f, 0.0f});
            ASSERT_FALSE(r.UpdateRest(0.01f)) << i;
        }
        EXPECT_EQ(r.m_nStillSteps, 0);
    }
    {
        SCOPED_TRACE("never lying");
        Ragdoll r;
        Begin(r);
        int steps = 0;
        // Without contacts only the timer can end it. After 60 calls of 1 s the time equals the
        // limit but does not pass it, so the 61st call is the first to return true.
        while (!r.UpdateRest(1.0f) && steps < 100)
            ++steps;
        EXPECT_EQ(steps, 60);  // the rest timer passes 60 s at the 61st call
    }
}

TEST_F(RagdollTest, WaterLiftsFadesAndEnds)
{
    Ragdoll r;
    Begin(r);
    const Vec3 g{0.0f, -90.0f, 0.0f};
    r.SetInWater(true);
    const Vec3 entry = r.m_vWaterEntry;
    // Raises the torso before the repeated call, so that an entry point taken anew would differ
    // from the first.
    r.GetBody(RAGDOLL_TORSO).SetPosition(entry + Vec3{0.0f, 1.0f, 0.0f});
    r.SetInWater(true);  // no new entry
    EXPECT_EQ(r.m_fWetTime, 0.0f);
    ExpectNear(r.m_vWaterEntry, entry, 0.0f);
    r.GetBody(RAGDOLL_TORSO).SetPosition(entry);

    // Half the torso below the entry plane: half the buoyancy at wet time 0+.
    auto torsoLift = [&](float dt) {
        // Cleared before each call, so the force read back is what this one call added and not a
        // running sum.
        r.GetBody(RAGDOLL_TORSO).SetForce(Vec3{0.0f, 0.0f, 0.0f});
        r.ApplyWater(g, dt);
        return r.GetBody(RAGDOLL_TORSO).GetForce().y;
    };
    // The torso's box, 58.8 cubic units. Half of it under water gives 0.5 * 58.8 * 0.08 * 90 =
    // 211.68 at first. After 10 of the 20 s the lift has faded to half of that, 105.84; the wet
    // time is therefore advanced before the force is worked out.
    const float volume = 3.5f * 7.0f * 2.4f;
    EXPECT_NEAR(torsoLift(0.0f), 0.5f * volume * 0.08f * 90.0f, 1e-2f);
    EXPECT_NEAR(torsoLift(10.0f), 0.5f * 0.5f * volume * 0.08f * 90.0f, 1e-2f);
    EXPECT_NEAR(torsoLift(10.0f), 0.0f, 1e-4f);       // at 20 s no buoyancy is left
    // The head is given a spin so that any drag left in the water would show up as a torque. The
    // wet time is then 30.1 s, past the end at 30 s.
    r.GetBody(RAGDOLL_HEAD).SetAngularVel(Vec3{0.0f, 5.0f, 0.0f});
    r.GetBody(RAGDOLL_HEAD).SetTorque(Vec3{0.0f, 0.0f, 0.0f});
    r.ApplyWater(g, 10.1f);                           // past 1.5 x 20 s: nothing at all
    EXPECT_EQ(r.GetBody(RAGDOLL_HEAD).GetTorque().y, 0.0f);
    // Above the water plane, no buoyancy.
    Ragdoll dry;
    Begin(dry);
    dry.SetInWater(true);
    // Placed relative to its own entry point, so it does not matter that the first Begin has moved
    // the node. At 20 units up, the torso, 3.5 to each side of its centre, is clear of the plane.
    dry.GetBody(RAGDOLL_TORSO).SetPosition(dry.m_vWaterEntry + Vec3{0.0f, 20.0f, 0.0f});
    dry.GetBody(RAGDOLL_TORSO).SetForce(Vec3{0.0f, 0.0f, 0.0f});
    dry.ApplyWater(g, 0.0f);
    EXPECT_EQ(dry.GetBody(RAGDOLL_TORSO).GetForce().y, 0.0f);
}

// Calls NotifyListener twice: first with a vehicle touch and a ground speed that is too low, then
// with a high enough speed and no vehicle.
TEST_F(RagdollTest, ListenerHearsGroundAndVehicleTouches)
{
    Ragdoll r;
    Begin(r);
    struct Log : EventListener {
        void OnEvent(uint32_t key, intptr_t a, intptr_t b) override
        {
            keys.push_back(key);
            // For this event both arguments carry addresses, so the values are copied out during
            // the call. For other events only the key is kept.
            if (key == EVENT_RAGDOLL_GROUND) {
                speed = *reinterpret_cast<const float*>(a);
                at = *reinterpret_cast<const Vec3*>(b);
            }
        }
        std::vector<uint32_t> keys;
        float speed = 0.0f;
        Vec3 at{};
    } log;
    r.SetCollisionListener(&log, 25.0f);
    // The torso touched the world this step (its own limbs' contacts,
    // added after, would not count).
    r.m_aShapeContacts[RAGDOLL_TORSO] = 1;
    // Has to follow the line that sets the contact, because contacts added from here on count as
    // the ragdoll's own.
    r.SelfCollide(nullptr);
    r.GetBody(RAGDOLL_TORSO).SetLinearVel(Vec3{0.0f, -4.0f, 0.0f});  // 16, not above 25
    r.m_dwEventFlags = RAGDOLL_VEHICLE_TOUCH;
    r.NotifyListener();
    EXPECT_EQ(log.keys, std::vector<uint32_t>{EVENT_RAGDOLL_VEHICLE});
    r.GetBody(RAGDOLL_TORSO).SetLinearVel(Vec3{0.0f, -6.0f, 0.0f});
    // Cleared by hand so that the second call can add only the ground event.
    r.m_dwEventFlags = 0;
    r.NotifyListener();
    ASSERT_EQ(log.keys.size(), 2u);
    EXPECT_EQ(log.keys[1], EVENT_RAGDOLL_GROUND);
    // The listener gets the squared speed, 6 * 6 = 36, and the threshold of 25 is compared with
    // the square as well.
    EXPECT_FLOAT_EQ(log.speed, 36.0f);
    ExpectNear(log.at, r.GetBody(RAGDOLL_TORSO).GetPosition(), 0.0f);
}

TEST_F(RagdollTest, PoseGoesBackIntoTheSkeleton)
{
    Ragdoll r;
    figure.OpenJaw();
    Matrix current[FIGURE_BONES];
    for (int32_t b = 0; b < FIGURE_BONES; ++b)
        current[b] = figure.skeleton.GetBone(b).m_Current;
    // Stored before Begin, because Setup moves the node onto the torso.
    const Matrix began = node.GetWorldMatrix();
    Begin(r);
    // Unchanged bodies give back the pose the ragdoll began in, now relative
    // to the root (the torso); the jaw's key has not moved yet.
    r.WriteBones();
    for (int32_t b = 0; b < FIGURE_BONES; ++b) {
        SCOPED_TRACE(b);
        Matrix now, then;
        // Bone matrices are relative to a root, and that root has changed from the node's first
        // placement to the torso. Only the products with their own roots can be compared.
        Matrix::MultiplyAffine(now, figure.skeleton.GetBone(b).m_Current, r.m_RootMatrix);
        Matrix::MultiplyAffine(then, current[b], began);
        ExpectNear(now, then, 1e-4f);
        Matrix skin;
        // The matrix for drawing must be rebuilt with the bone: inverse bind first, then the
        // current pose.
        Matrix::MultiplyAffine(skin, figure.skeleton.GetBone(b).m_InverseBind, figure.skeleton.GetBone(b).m_Current);
        ExpectNear(figure.context.m_pBoneMatrices[b], skin, 1e-5f);
    }
    // The node on the hand: its key's pose under the hand bone.
    Matrix expected = BoneLocalTransform(Vec3{0.5f, 0.0f, 0.0f}, Quaternion{0.0f, 0.0f, 0.0f, 1.0f});
    expected.MultiplyAffineBy(figure.skeleton.GetBone(L_HAND).m_Current);
    ExpectNear(figure.nodeMatrices[1], expected, 1e-4f);

    // The keys run to their end in half a second (speed 2) and stop there.
    r.UpdateAfterStep(0.3f);
    r.WriteBones();
    EXPECT_NEAR(r.m_aKeys[0].progress, 0.6f, 1e-6f);
    r.UpdateAfterStep(0.3f);
    r.WriteBones();
    // The second step takes the progress from 0.6 to 1.2, past the end. The key is then marked
    // with -1 and counted as finished.
    EXPECT_EQ(r.m_aKeys[0].progress, -1.0f);
    EXPECT_EQ(r.m_nFinishedKeys, 1);
    // The jaw's reference offset under the head without rotation; the opening of 0.5 rad has gone.
    Matrix jaw = BoneLocalTransform(Vec3{0.0f, -0.5f, 0.8f}, Quaternion{0.0f, 0.0f, 0.0f, 1.0f});
    jaw.MultiplyAffineBy(figure.skeleton.GetBone(HEAD).m_Current);
    ExpectNear(figure.skeleton.GetBone(JAW).m_Current, jaw, 1e-4f);

    Vec3 position;
    Quaternion rotation;
    // The node's key (speed 1) is 0.6 of its way from 0.5 to 0.2.
    ASSERT_TRUE(r.GetNodeKeyPose(1, position, rotation));
    ExpectNear(position, Vec3{0.32f, 0.0f, 0.0f}, 1e-6f);
    // Node 0 hangs on no bone and has no key, so the call returns false.
    EXPECT_FALSE(r.GetNodeKeyPose(0, position, rotation));

    // The array must have room for all the ragdoll's bone keys, here one.
    RagdollKey keys[1];
    int32_t finished = 0;
    r.ExportKeys(keys, &finished);
    EXPECT_EQ(finished, 1);
    keys[0].progress = 0.5f;
    // ImportKeys takes the finished count as given. It is 0 here because the key handed back is
    // under way again at 0.5.
    r.ImportKeys(keys, 0);
    EXPECT_EQ(r.m_aKeys[0].progress, 0.5f);
    EXPECT_EQ(r.m_nFinishedKeys, 0);
}

// BlendBones is checked at both ends: weight 0 must leave the animated matrices and weight 1 must
// give those the ragdoll wrote.
TEST_F(RagdollTest, BlendGoesFromTheAnimatedPoseToTheRagdoll)
{
    Ragdoll r;
    Begin(r);
    // The ragdoll's pose: the left forearm turned up.
    Matrix turned;
    turned.SetRotationZ(1.0f);
    Matrix arm = r.GetBodyMatrix(RAGDOLL_FORE_LEFT_ARM);
    const Vec3 at = arm.GetTranslation();
    // The position is taken out before the turn and put back after it, so the forearm turns about
    // its own centre and does not swing round the world's origin.
    arm.m[12] = arm.m[13] = arm.m[14] = 0.0f;
    arm.MultiplyAffineBy(turned);
    arm.m[12] = at.x;
    arm.m[13] = at.y;
    arm.m[14] = at.z;
    r.GetBody(RAGDOLL_FORE_LEFT_ARM).SetFromMatrix(arm);
    // A step of zero time lets the ragdoll take over the changed body without moving its keys.
    r.UpdateAfterStep(0.0f);
    r.WriteBones();
    // Copied now, because UpdatePose and BlendBones below write over the context's matrices.
    Matrix ragdollSkins[FIGURE_BONES];
    for (int32_t b = 0; b < FIGURE_BONES; ++b)
        ragdollSkins[b] = figure.context.m_pBoneMatrices[b];

    // The animated pose: the bind pose, drawn where the node stands.
    const Matrix drawn = node.GetWorldMatrix();
    Matrix inverseDrawn;
    drawn.GetInverseAffine(inverseDrawn);
    Matrix inverseRoot;
    r.m_RootMatrix.GetInverseAffine(inverseRoot);
    figure.context.UpdatePose();
    Matrix animatedSkins[FIGURE_BONES];
    for (int32_t b = 0; b < FIGURE_BONES; ++b)
        animatedSkins[b] = figure.context.m_pBoneMatrices[b];

    // The inverse matrix decides what the result is relative to. The animated matrices belong to
    // the drawn node, so its inverse is passed here; the ragdoll's belong to its root, hence
    // inverseRoot in the second call.
    r.BlendBones(nullptr, drawn, inverseDrawn, 0.0f);
    for (int32_t b = 0; b < FIGURE_BONES; ++b) {
        SCOPED_TRACE(b);
        ExpectNear(figure.context.m_pBoneMatrices[b], animatedSkins[b], 2e-4f);
    }
    // Puts the animated pose back, since the first blend has written into the same matrices.
    figure.context.UpdatePose();
    r.BlendBones(nullptr, drawn, inverseRoot, 1.0f);
    for (int32_t b = 0; b < FIGURE_BONES; ++b) {
        SCOPED_TRACE(b);
        ExpectNear(figure.context.m_pBoneMatrices[b], ragdollSkins[b], 2e-4f);
    }
}

TEST_F(RagdollTest, InfoLineTellsTheNodesBounds)
{
    Ragdoll r;
    Begin(r);
    // Set after Begin, so Setup and Start cannot replace the bounds. The text is compared whole,
    // including the six decimals of each number.
    node.m_Bounds = BoundingBox{{-1.0f, 0.0f, -2.0f}, {1.0f, 18.5f, 2.0f}};
    DebugOverlay overlay;
    r.DrawInfo(overlay);
    ASSERT_EQ(overlay.GetLines().size(), 1u);
    EXPECT_EQ(overlay.GetLines()[0].group, "Ragdoll info");
    EXPECT_EQ(overlay.GetLines()[0].text, "aabb: [-1.000000 0.000000 -2.000000] - [1.000000 18.500000 2.000000]");
    EXPECT_EQ(overlay.GetLines()[0].colour, 0xFF000000u);
}

}  // namespace
