// Ragdolls in the physics step: a dropped ragdoll stays in one piece and
// comes to rest on the floor, poses go back into the ragdolls' nodes, and
// vehicles carry bones as moving ground unless a wheel rolls over them.
#include "PhysicsLevel.h"

#include "Physics/RagdollTestSupport.h"

#include <cmath>

namespace {

using namespace PhysicsTest;
using RagdollTest::Figure;

class RagdollWorldTest : public PhysicsLevel {
protected:
    struct Doll {
        Node* node;
        Ragdoll* ragdoll;
    };
    // A ragdoll on a figure standing at the position, registered and
    // started in the world.
    Doll Drop(const Vec3& at)
    {
        figures.push_back(std::make_unique<Figure>());
        auto node = std::make_unique<Node>();
        auto ragdoll = std::make_unique<Ragdoll>();
        node->m_iKind = NODE_KIND_MODEL;
        node->m_vPosition = at;
        node->BuildLocalMatrix();
        RegisterNode(node.get());
        EXPECT_TRUE(ragdoll->Setup(node.get(), figures.back().get(), &figures.back()->info));
        ragdoll->m_iWorldMask = 0x2000;
        ragdoll->m_iVehicleMask = 0x800;
        node->SetAttachment(0, ragdoll.get(), true);
        Doll doll{node.get(), ragdoll.get()};
        nodes.push_back(std::move(node));
        ragdolls.push_back(std::move(ragdoll));
        return doll;
    }

    std::vector<std::unique_ptr<Figure>> figures;
    std::vector<std::unique_ptr<Ragdoll>> ragdolls;
};

// How far a joint's angle lies outside its limits (radians).
float Outside(float angle, float lo, float hi)
{
    const float d = 3.14159265f / 180.0f;
    return std::max({0.0f, lo * d - angle, angle - hi * d});
}

// How far apart the ragdoll's joints are: the largest distance between the
// two bodies' views of an anchor, and the largest angle outside a limit.
struct JointError {
    float gap = 0.0f;
    float angle = 0.0f;
};

JointError Measure(Ragdoll& r)
{
    JointError e;
    for (int32_t j = 0; j < Ragdoll::JOINT_COUNT; ++j) {
        PhysicsJoint& joint = r.GetJoint(j);
        const bool hinge = joint.GetType() == PhysicsJoint::HINGE;
        const Vec3 gap = hinge ? joint.GetHingeAnchor() - joint.GetHingeAnchor2()
                               : joint.GetUniversalAnchor() - joint.GetUniversalAnchor2();
        e.gap = std::max(e.gap, gap.Length());
    }
    const struct {
        int32_t joint;
        float lo, hi;
    } hinges[] = {{Ragdoll::JOINT_ELBOW_LEFT, 10, 80},
                  {Ragdoll::JOINT_ELBOW_RIGHT, 10, 80},
                  {Ragdoll::JOINT_KNEE_LEFT, -80, 5},
                  {Ragdoll::JOINT_KNEE_RIGHT, -80, 5}};
    for (const auto& h : hinges)
        e.angle = std::max(e.angle, Outside(r.GetJoint(h.joint).GetHingeAngle(), h.lo, h.hi));
    const struct {
        int32_t joint;
        float lo1, hi1, lo2, hi2;
    } universals[] = {{Ragdoll::JOINT_NECK, -10, 45, -30, 30},
                      {Ragdoll::JOINT_SHOULDER_LEFT, -15, 120, -85, 45},
                      {Ragdoll::JOINT_SHOULDER_RIGHT, -15, 120, -45, 85},
                      {Ragdoll::JOINT_HIP_LEFT, -25, 85, -2.5f, 45},
                      {Ragdoll::JOINT_HIP_RIGHT, -25, 85, -2.5f, 45}};
    for (const auto& u : universals) {
        PhysicsJoint& joint = r.GetJoint(u.joint);
        e.angle = std::max(e.angle, Outside(joint.GetUniversalAngle1(), u.lo1, u.hi1));
        e.angle = std::max(e.angle, Outside(joint.GetUniversalAngle2(), u.lo2, u.hi2));
    }
    return e;
}

TEST_F(RagdollWorldTest, DroppedRagdollStaysConnectedAndComesToRest)
{
    AddFloor(0.0f, -200.0f, -200.0f, 200.0f, 200.0f);
    struct Case {
        const char* name;
        Vec3 at;
        float tilt;  // about z, radians
    } const cases[] = {
        {"upright from 15 units", {0.0f, 15.0f, 0.0f}, 0.0f},
        {"tipped over, off to one side", {60.0f, 20.0f, 10.0f}, 1.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Doll doll = Drop(c.at);
        Ragdoll& r = *doll.ragdoll;
        if (c.tilt != 0.0f) {
            Matrix tipped;
            tipped.SetRotationZ(c.tilt);
            tipped.m[12] = r.m_RootMatrix.m[12];
            tipped.m[13] = r.m_RootMatrix.m[13];
            tipped.m[14] = r.m_RootMatrix.m[14];
            r.SetTransform(tipped);
        }
        JointError worst;
        int frames = 0;
        for (; frames < 60 * 40 && r.m_bActive; ++frames) {
            Frame(1.0f / 60.0f);
            const JointError e = Measure(r);
            worst.gap = std::max(worst.gap, e.gap);
            // The elbows start straight, outside their limits.
            if (frames >= 60)
                worst.angle = std::max(worst.angle, e.angle);
        }
        // A hard landing strains the joints a little (limbs are 4.5 to 6
        // long), never apart; at rest they hold.
        EXPECT_LT(worst.gap, 1.0f);
        EXPECT_LT(worst.angle, 0.3f);
        const JointError rest = Measure(r);
        EXPECT_LT(rest.gap, 0.05f);
        EXPECT_LT(rest.angle, 0.05f);
        // At rest by lying still, well before its rest time runs out.
        EXPECT_FALSE(r.m_bActive);
        EXPECT_LT(frames, 60 * 30);
        for (int32_t b = 0; b < RAGDOLL_BODY_COUNT; ++b) {
            EXPECT_TRUE(r.GetBody(b).IsDisabled());
            // Down on the floor and in it nowhere (the thinnest part is 0.5
            // thick).
            EXPECT_GT(r.GetBody(b).GetPosition().y, 0.4f) << b;
            EXPECT_LT(r.GetBody(b).GetPosition().y, 10.0f) << b;
        }
        EXPECT_EQ(doll.node->m_vPosition.y, r.m_vRootPosition.y);
    }
}

TEST_F(RagdollWorldTest, OnlySimulatedRagdollsUpdateTheirNodes)
{
    const Doll a = Drop(Vec3{0.0f, 15.0f, 0.0f});
    const Doll b = Drop(Vec3{50.0f, 15.0f, 0.0f});
    const Doll c = Drop(Vec3{-50.0f, 15.0f, 0.0f});
    c.ragdoll->Sleep();
    const Vec3 resting = c.node->m_vPosition;
    records[b.node].newArea = true;
    a.ragdoll->GetBody(RAGDOLL_TORSO).SetPosition(Vec3{0.0f, 30.0f, 0.0f});
    EXPECT_EQ(physics.UpdateRagdollNodes(0.02f), 2);
    EXPECT_EQ(a.node->m_vPosition.y, 30.0f);
    EXPECT_TRUE(a.node->m_dwFlags & NODE_CHANGED);
    EXPECT_EQ(relocations, 1);
    EXPECT_FALSE(records[b.node].newArea);
    EXPECT_EQ(c.node->m_vPosition.x, resting.x);
    EXPECT_EQ(c.node->m_vPosition.y, resting.y);
}

TEST_F(RagdollWorldTest, GatheringThatFindsASleepingRagdollWakesIt)
{
    const Doll doll = Drop(Vec3{0.0f, 15.0f, 0.0f});
    doll.node->m_dwCategoryMask = 0x2000;
    records[doll.node].entry.m_dwCategoryMask = 0x2000;
    doll.ragdoll->Sleep();
    ASSERT_TRUE(doll.ragdoll->GetBody(RAGDOLL_TORSO).IsDisabled());
    physics.GatherCandidatesInBox(BoundingBox{{-20.0f, 0.0f, -20.0f}, {20.0f, 40.0f, 20.0f}}, 0x2000, false);
    physics.WakeCandidates(0);
    EXPECT_TRUE(doll.ragdoll->m_bActive);
    for (int32_t b = 0; b < RAGDOLL_BODY_COUNT; ++b)
        EXPECT_FALSE(doll.ragdoll->GetBody(b).IsDisabled()) << b;
}

TEST_F(RagdollWorldTest, VehiclesCarryBonesAsMovingGround)
{
    // A deck whose top is at y = 0, under the figure's feet.
    VehiclePhysics& vehicle = AddVehicleDeck(Vec3{0.0f, -1.0f, 0.0f}, Vec3{40.0f, 2.0f, 40.0f}, 0x800);
    // One wheel of the mean radius 3.6 (0.6 x 3.6 = 2.16).
    vehicle.m_nWheels = 1;
    vehicle.m_fMeanWheelRadius = 3.6f;
    const Doll doll = Drop(Vec3{0.0f, 0.9f, 0.0f});
    Ragdoll& r = *doll.ragdoll;

    struct Case {
        const char* name;
        float speed;        // of the chassis along x
        float wheelHeight;  // of a wheel's centre
        bool awake;
        int32_t perBone;    // ph_rdollsc
        bool joints;
        float friction;
    } const cases[] = {
        {"standing still", 0.0f, 0.0f, true, 8, true, 101.0f},
        {"fast", 300.0f, 0.0f, true, 8, true, 1.0f},
        {"half speed", 150.0f, 0.0f, true, 8, true, 51.0f},
        {"wheel on a bone", 0.0f, 2.5f, true, 8, false, 0.0f},
        {"wheel beside it", 0.0f, 2.0f, true, 8, true, 101.0f},
        {"asleep with a wheel on it", 0.0f, 2.5f, false, 8, true, 101.0f},
        {"no contacts wanted", 0.0f, 0.0f, true, 0, false, 0.0f},
        {"a count below 0 wants none", 0.0f, 0.0f, true, -5, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vehicle.m_ChassisBody.SetLinearVel(Vec3{c.speed, 0.0f, 0.0f});
        vehicle.m_aWheels[0].body.SetPosition(Vec3{0.0f, c.wheelHeight, 0.0f});
        if (c.awake)
            vehicle.m_dwStateFlags |= VEHICLE_AWAKE;
        else
            vehicle.m_dwStateFlags &= ~VEHICLE_AWAKE;
        ph_rdollsc.SetInt(c.perBone);
        physics.m_opRagdollWorld->ResetContactJoints();
        physics.CollideRagdolls(0.02f);
        const int32_t count = physics.m_opRagdollWorld->GetContactJointCount();
        EXPECT_EQ(count > 0, c.joints);
        EXPECT_EQ((r.m_dwEventFlags & RAGDOLL_VEHICLE_TOUCH) != 0, c.wheelHeight > 2.16f && c.awake);
        for (int32_t i = 0; i < count; ++i) {
            const ContactJoint& joint = physics.m_opRagdollWorld->GetContactJoint(i);
            EXPECT_NEAR(joint.mu, c.friction, 1e-3f);
            EXPECT_NEAR(joint.motion1, -c.speed, 1e-3f);
            EXPECT_EQ(joint.mode, CONTACT_BOUNCE | CONTACT_SOFT_ERP | CONTACT_MOTION1 | CONTACT_MOTION2);
        }
        if (c.joints) {
            EXPECT_GT(r.m_aShapeContacts[RAGDOLL_CALF_LEFT], 0);
        }
    }
    ph_rdollsc.SetInt(8);
}

}  // namespace
