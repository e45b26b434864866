#pragma once
// What a ragdoll reads and writes of its actor's model instance: the
// skeleton's skinning context, and for each model node its bone link, its
// local pose (now and animated at a time), its entry of the node-matrix
// output and whether it is visible. The actor hands its model instance to
// the ragdoll through this view (ModelInstanceRagdollModel); nothing else of
// the instance is used.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class ModelInstance;
class SkeletonContext;

// A node's bone link: the low 16 bits 0 mean the node hangs on the skeleton
// bone whose index is in the high 16 bits.
constexpr uint32_t NODE_LINK_KIND_MASK = 0xFFFF;

class RagdollModel {
public:
    virtual ~RagdollModel() = default;
    // The context of the model's skeleton; null when it has none.
    virtual SkeletonContext* GetSkeletonContext() = 0;
    virtual int32_t GetNodeCount() const = 0;
    virtual uint32_t GetNodeBoneLink(int32_t node) const = 0;
    // The node's local pose as the model holds it now.
    virtual void GetNodePose(int32_t node, Vec3& position, Quaternion& rotation, Vec3& scale) const = 0;
    // The node's animated local pose at the time.
    virtual void GetNodePoseAt(int32_t node, float time, Vec3& position, Quaternion& rotation) = 0;
    // The node's entry of the node-matrix output.
    virtual Matrix& NodeMatrix(int32_t node) = 0;
    // Bit i set: node i is visible.
    virtual uint32_t GetVisibleNodes() const = 0;
};

// The view of a model instance: its first skinning context, the level-0
// nodes of its model (their bone links, the poses the animation leaves in
// them and their tracks) and its local node matrices, which the instance
// turns into world matrices under the actor's.
class ModelInstanceRagdollModel : public RagdollModel {
public:
    explicit ModelInstanceRagdollModel(ModelInstance& instance) : m_Instance(instance) {}

    SkeletonContext* GetSkeletonContext() override;
    int32_t GetNodeCount() const override;
    uint32_t GetNodeBoneLink(int32_t node) const override;
    void GetNodePose(int32_t node, Vec3& position, Quaternion& rotation, Vec3& scale) const override;
    void GetNodePoseAt(int32_t node, float time, Vec3& position, Quaternion& rotation) override;
    Matrix& NodeMatrix(int32_t node) override;
    uint32_t GetVisibleNodes() const override;

private:
    ModelInstance& m_Instance;
};

}  // namespace Vask
