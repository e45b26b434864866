/*
 * Builds a small standing figure in code, so the ragdoll tests need no model files. The
 * constructor fills a skeleton, computes its pose and then enters the bone numbers in the ragdoll
 * description. A ragdoll is set up with the figure as its model and figure.info as its
 * description, and later writes its pose back into the same skeleton context and node matrices.
 * Tests that want an open jaw call OpenJaw before that set-up.
 */
#pragma once
// A figure for the ragdoll tests: a skeleton standing in world units with a
// bone at the centre of each ragdoll part (limbs along their bones' x axes),
// the ragdoll description that names them, and a model of two nodes, the
// second hanging on the left hand.
#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Physics/Ragdoll.h"
#include "Physics/RagdollModel.h"

#include <cmath>

namespace RagdollTest {

using namespace Vask;

// Bones of the figure.
enum FigureBone : int32_t {
    // The numbers are the skeleton's bone indices, with parents placed before their children.
    PELVIS,
    SPINE,
    HEAD,
    L_UPPERARM,
    L_FOREARM,
    // Has no body of its own; it carries node 1.
    L_HAND,
    R_UPPERARM,
    R_FOREARM,
    L_THIGH,
    L_CALF,
    R_THIGH,
    R_CALF,
    // Moved by an interpolation key and not by a body.
    JAW,
    FIGURE_BONES,
};

class Figure : public RagdollModel {
public:
    Figure()
    {
        const Quaternion none{0.0f, 0.0f, 0.0f, 1.0f};
        const Quaternion backward{0.0f, 1.0f, 0.0f, 0.0f};                        // x along -x
        // A quarter turn about z. The children's offsets along x then lead downwards, so the left
        // calf's 5.75 lowers it from y = 7.75 to 2.
        const Quaternion down{0.0f, 0.0f, std::sqrt(0.5f), std::sqrt(0.5f)};      // x along -y
        skeleton.SetHierarchical(true);
        skeleton.AllocateBones(FIGURE_BONES);
        skeleton.SetBone(PELVIS, "pelvis", -1, Vec3{0.0f, 10.5f, 0.0f}, none);
        skeleton.SetBone(SPINE, "spine", PELVIS, Vec3{0.0f, 3.5f, 0.0f}, none);
        skeleton.SetBone(HEAD, "head", SPINE, Vec3{0.0f, 4.9f, 0.0f}, none);
        skeleton.SetBone(L_UPPERARM, "l_upperarm", SPINE, Vec3{4.0f, 3.0f, 0.0f}, none);
        skeleton.SetBone(L_FOREARM, "l_forearm", L_UPPERARM, Vec3{4.75f, 0.0f, 0.0f}, none);
        skeleton.SetBone(L_HAND, "l_hand", L_FOREARM, Vec3{3.0f, 0.0f, 0.0f}, none);
        // The half turn makes the forearm's offset of +4.75 count towards -x: -4 - 4.75 = -8.75.
        skeleton.SetBone(R_UPPERARM, "r_upperarm", SPINE, Vec3{-4.0f, 3.0f, 0.0f}, backward);
        skeleton.SetBone(R_FOREARM, "r_forearm", R_UPPERARM, Vec3{4.75f, 0.0f, 0.0f}, none);
        skeleton.SetBone(L_THIGH, "l_thigh", PELVIS, Vec3{1.75f, -2.75f, 0.0f}, down);
        skeleton.SetBone(L_CALF, "l_calf", L_THIGH, Vec3{5.75f, 0.0f, 0.0f}, none);
        skeleton.SetBone(R_THIGH, "r_thigh", PELVIS, Vec3{-1.75f, -2.75f, 0.0f}, down);
        skeleton.SetBone(R_CALF, "r_calf", R_THIGH, Vec3{5.75f, 0.0f, 0.0f}, none);
        skeleton.SetBone(JAW, "jaw", HEAD, Vec3{0.0f, -0.5f, 0.8f}, none);
        for (int32_t b = 0; b < FIGURE_BONES; ++b) {
            Bone& bone = skeleton.GetBone(b);
            // The pose is computed from the current values, so these must first be given the bind
            // values.
            bone.m_Position = bone.m_BindPosition;
            bone.m_Rotation = bone.m_BindRotation;
        }
        skeleton.InitContext(context);
        context.UpdatePose();

        info.torso.bone = SPINE;
        info.head.bone = HEAD;
        info.upperLeftArm.bone = L_UPPERARM;
        info.foreLeftArm.bone = L_FOREARM;
        info.upperRightArm.bone = R_UPPERARM;
        info.foreRightArm.bone = R_FOREARM;
        info.hipLeft.bone = L_THIGH;
        info.calfLeft.bone = L_CALF;
        info.hipRight.bone = R_THIGH;
        info.calfRight.bone = R_CALF;
        info.pelvisLink = PELVIS;
        info.leftHandLink = L_HAND;
        // At speed 2 the jaw's key takes half a second.
        info.interpolated[0] = RagdollInfo::Interpolated{JAW, 2.0f};
        info.interpolatedCount = 1;

        nodeMatrices[0].SetIdentity();
        nodeMatrices[1].SetIdentity();
    }
    ~Figure() override { context.Free(); }

    // Opens the jaw: the pose the ragdoll starts from differs from the
    // reference pose there.
    void OpenJaw()
    {
        // Changes only the current rotation. The bind rotation stays, so start and end of the
        // jaw's key differ by 0.5 rad.
        Bone& jaw = skeleton.GetBone(JAW);
        jaw.m_Rotation = Quaternion{std::sin(0.25f), 0.0f, 0.0f, std::cos(0.25f)};
        context.UpdatePose();
    }

    SkeletonContext* GetSkeletonContext() override { return &context; }
    int32_t GetNodeCount() const override { return 2; }
    uint32_t GetNodeBoneLink(int32_t node) const override
    {
        // The bone is in the upper 16 bits: L_HAND is 5, giving 0x50000.
        return node == 1 ? static_cast<uint32_t>(L_HAND) << 16 : 0x1;
    }
    void GetNodePose(int32_t node, Vec3& position, Quaternion& rotation, Vec3& scale) const override
    {
        position = node == 1 ? Vec3{0.5f, 0.0f, 0.0f} : Vec3{0.0f, 0.0f, 0.0f};
        rotation = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
        scale = Vec3{1.0f, 1.0f, 1.0f};
    }
    void GetNodePoseAt(int32_t node, float, Vec3& position, Quaternion& rotation) override
    {
        // Differs from the 0.5 of GetNodePose, so the node's key has a way to go. The time is
        // ignored.
        position = node == 1 ? Vec3{0.2f, 0.0f, 0.0f} : Vec3{0.0f, 0.0f, 0.0f};
        rotation = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    }
    Matrix& NodeMatrix(int32_t node) override { return nodeMatrices[node]; }
    // One bit for each of the two nodes.
    uint32_t GetVisibleNodes() const override { return 0x3; }

    Skeleton skeleton;
    SkeletonContext context;
    RagdollInfo info;
    Matrix nodeMatrices[2];
};

}  // namespace RagdollTest
