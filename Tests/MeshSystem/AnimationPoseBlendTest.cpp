// The pose blend: running animations mixed by weight into a skeleton's bones
// and a model's nodes, first samples written directly, inactive blenders and
// channels without tracks left alone, the limited pass, and the same pose
// from stored key hints as from fresh searches.
#include "Animation/Skeleton.h"
#include "InstanceFixtures.h"
#include "MeshSystem/AnimationController.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vask;

namespace {

class PoseBlendTest : public MeshTest::ModelFileTest {
protected:
    // A skinned body whose root moves from x 0 (frames 0-10) to x 4 (20-30)
    // and turns, with a tip bone of level 1; a door node whose position
    // track rises to y 8 by frame 20 and which has no scale track.
    void SetUp() override
    {
        ModelFileTest::SetUp();
        Tools::SkeletonSource skeleton;
        Tools::SkeletonBoneSource root;
        root.name = "root";
        root.positionKeys = {{0, 0, 0, 0}, {10, 0, 0, 0}, {20, 4, 0, 0}, {30, 4, 0, 0}};
        const float s = std::sqrt(0.5f);
        root.rotationKeys = {{0, 0, 0, 0, 1}, {30, 0, s, 0, s}};
        Tools::SkeletonBoneSource tip;
        tip.name = "tip";
        tip.parent = 0;
        tip.positionKeys = {{0, 0, 1, 0}, {30, 0, 2, 0}};
        skeleton.bones = {root, tip};
        Tools::NodeSource doorSource = MeshTest::HelperNode("door");
        doorSource.scale = Vec3{2, 2, 2};
        doorSource.positionTrack =
            MeshTest::TrackBytes(MeshTest::PointTrack({{0, 0, 0, 0}, {20, 0, 8, 0}, {30, 0, 8, 0}}));
        doorSource.rotationTrack = MeshTest::TrackBytes(MeshTest::QuatTrack(1, {{0, 0, 0, 0, 1}, {30, 0, 1, 0, 0}}));
        Tools::ModelSource source;
        source.nodes = {MeshTest::SkinnedNode("body", WriteSkeleton("body.skel", skeleton)), doorSource};
        ASSERT_TRUE(instance.Load(WriteModel("rig.smf", source).c_str(), MODEL_LOAD_NO_BUFFERS));
        config.Load(*MeshTest::TreeFromText(R"(root {
            blender "body" { mesh = "door"; skeleton "body" { bone = "root"; bone = "tip"; } }
            blender "off" { skeleton "body" { bone = "nothing"; } }
            animations {
                animation "a" { startFrame = 0.0; endFrame = 10.0; }
                animation "b" { startFrame = 20.0; endFrame = 30.0; }
            }
        })"));
        config.Bind(*instance.GetLoadedModel());
        config.InitController(controller, true);
        skeletonOf = instance.GetContext(0).m_pSkeleton;
        door = instance.GetLoadedModel()->GetNode(0, 1);
    }

    void TearDown() override
    {
        instance.Unload();
        ModelFileTest::TearDown();
    }

    Bone& RootBone() { return skeletonOf->GetBone(0); }
    Bone& TipBone() { return skeletonOf->GetBone(1); }

    void Blend(AnimationController& c)
    {
        instance.ResetAnimation();
        c.ApplyToSkeleton();
    }

    ModelInstance instance;
    AnimationConfig config;
    AnimationController controller;
    Skeleton* skeletonOf = nullptr;
    Mesh* door = nullptr;
};

TEST_F(PoseBlendTest, SamplesMixByWeightAndTheFirstIsWrittenDirectly)
{
    struct Case {
        float a;  // weight of animation a (x 0), negative: not played
        float b;  // weight of animation b (x 4)
        float x;
        float weight;
    };
    for (const Case& c : {Case{0.25f, 0.75f, 3.0f, 1.0f}, Case{-1.0f, 0.3f, 4.0f, 0.3f},
                          Case{0.0f, 0.5f, 4.0f, 0.5f}, Case{0.5f, 0.0f, 0.0f, 0.5f}}) {
        controller.StopAll();
        if (c.a >= 0.0f)
            controller.Play(0, 0, 0.0f, 0, c.a);
        controller.Play(0, 1, 0.0f, 0, c.b);
        // The inactive blender's slot counts for nothing.
        controller.Play(1, 0, 0.0f, 0, 1.0f);
        Blend(controller);
        EXPECT_EQ(RootBone().m_Position.x, c.x) << c.a << ", " << c.b;
        EXPECT_EQ(RootBone().m_fBlendWeight, c.weight) << c.a << ", " << c.b;
        EXPECT_EQ(door->m_fBlendWeight, c.weight) << c.a << ", " << c.b;
        if (c.a < 0.0f || c.a == 0.0f) {
            EXPECT_EQ(door->m_Position.y, 8.0f);
        }
    }
    // Rotations follow the chain of slerps: a quarter of the way from the
    // rest rotation (frame 0) to a 90-degree turn (frame 20 of b).
    controller.StopAll();
    controller.Play(0, 0, 0.0f, 0, 0.75f);
    controller.Play(0, 1, 0.0f, 0, 0.25f);
    Blend(controller);
    Quaternion expected;
    const float turn = 3.14159265f / 2.0f * (20.0f / 30.0f);
    expected.FromAxisAngle(turn * 0.25f, 0.0f, 1.0f, 0.0f);
    EXPECT_NEAR(RootBone().m_Rotation.y, expected.y, 1e-5f);
    EXPECT_NEAR(RootBone().m_Rotation.w, expected.w, 1e-5f);
    // The door has no scale track: its scale stays as loaded.
    EXPECT_EQ(door->m_Scale.x, 2.0f);
    EXPECT_NEAR(door->m_Position.y, 2.0f, 1e-5f);
}

TEST_F(PoseBlendTest, LimitedPassSkipsHigherBonesAndPacksTheHintsOfTheOthers)
{
    controller.Play(0, 1, 0.0f, 0, 1.0f);
    controller.SetAnimationTime(0, 1, 5.0f);  // frame 25
    const AnimationSlot* slot = controller.GetBlender(0).running.Tail();
    TipBone().m_byLevel = 1;
    TipBone().m_Position = Vec3{9, 9, 9};
    instance.ResetAnimation();
    controller.ApplyToSkeletonLimited(0);
    EXPECT_EQ(TipBone().m_fBlendWeight, 0.0f);
    EXPECT_EQ(TipBone().m_Position.x, 9.0f);
    EXPECT_EQ(RootBone().m_Position.x, 4.0f);
    // Root position and rotation, then the door's position and rotation.
    EXPECT_EQ(slot->hints[0], 2);
    EXPECT_EQ(slot->hints[1], 0);
    EXPECT_EQ(slot->hints[2], 1);
    EXPECT_EQ(slot->hints[3], 0);
    EXPECT_EQ(slot->hintsValid, 1);

    Blend(controller);
    EXPECT_EQ(TipBone().m_fBlendWeight, 1.0f);
    EXPECT_NEAR(TipBone().m_Position.y, 25.0f / 30.0f + 1.0f, 1e-5f);
    EXPECT_EQ(slot->hints[4], 1);  // the door's position, past the tip's two
    EXPECT_EQ(TipBone().m_iPositionHint, 0);
    EXPECT_EQ(door->m_iPositionHint, 1);
    TipBone().m_byLevel = 0;
}

// A controller that keeps key hints poses exactly as one that searches from
// the frame number and from scratch, over fades and loops.
TEST_F(PoseBlendTest, HintedAndUnhintedControllersPoseAlike)
{
    AnimationController plain;
    config.InitController(plain, false);
    EXPECT_FALSE(plain.HasHints());
    for (AnimationController* c : {&controller, &plain}) {
        c->Play(0, 0, 0.0f, 0, 1.0f);
        c->Play(0, 1, 0.3f, 0, 1.0f);
    }
    for (int step = 0; step < 12; ++step) {
        Vec3 positions[2];
        Quaternion rotations[2];
        Vec3 doors[2];
        int k = 0;
        for (AnimationController* c : {&controller, &plain}) {
            c->Update(0.037f);
            Blend(*c);
            positions[k] = TipBone().m_Position;
            rotations[k] = RootBone().m_Rotation;
            doors[k] = door->m_Position;
            ++k;
        }
        EXPECT_EQ(std::memcmp(&positions[0], &positions[1], sizeof(Vec3)), 0) << step;
        EXPECT_EQ(std::memcmp(&rotations[0], &rotations[1], sizeof(Quaternion)), 0) << step;
        EXPECT_EQ(std::memcmp(&doors[0], &doors[1], sizeof(Vec3)), 0) << step;
    }
}

}  // namespace
