#pragma once
// The pose of one skinned mesh of one object: a Skeleton bound to a mesh,
// and that object's bone matrices (inverse bind times current, one per
// bone) for the vertex shader palettes, processor skinning, debug drawing
// and hit tests. And the skeleton collision: small collision meshes, each
// riding one bone, posed by a context for ray and box queries.
#include "Animation/MeshGeometry.h"
#include "Collision/CollisionMesh.h"
#include "Core/Math.h"
#include "RenderSystem/MeshServices.h"

#include <cstdint>
#include <memory>

namespace Vask {

class RenderableBuffer;
class Skeleton;
struct Bone;

class SkeletonContext : public RenderSkeletonContext {
public:
    SkeletonContext() = default;
    ~SkeletonContext() override { Free(); }
    SkeletonContext(const SkeletonContext&) = delete;
    SkeletonContext& operator=(const SkeletonContext&) = delete;

    // Binds the skeleton (not null): identity bone matrices, one per bone.
    void SetSkeleton(Skeleton* skeleton);
    // Unbinds the skeleton (not released). The bone matrices keep their room
    // for the next skeleton bound, so that an object given another model of
    // no more bones (a change of clothes) allocates nothing.
    void Free();

    // Blend weight 0 on every bone, before an animation update.
    void ResetBlendWeights();
    // Composes each bone's current transform from its local position and
    // rotation and writes every bone matrix.
    void UpdatePose();
    // The same, leaving bones whose animated flag is 0 as they are.
    void UpdateAnimatedPose();
    // Poses the skeleton from its own key tracks at time.
    void EvaluateKeys(float time);
    // The same, starting each track's key search at a caller-kept hint (one
    // per existing track, position before rotation) and writing it back.
    void EvaluateKeysWithHints(float time, uint16_t* hints);

    // Skins one mesh group on the processor into the buffer (vertex format
    // 1: position, normal, texture coordinate).
    void SkinGroup(RenderableBuffer* buffer, int32_t group) override;
    // Skinned positions of every vertex of the mesh into out.
    void SkinPositions(Vec3* out) const;

    // The position of a skin record's vertex under the bone matrices.
    Vec3 SkinPoint(const Vec3& position, const SkinRecord& skin, int32_t bonesPerVertex) const;

    std::unique_ptr<Matrix[]> m_pBoneMatrices;
    int32_t m_iBoneRoom = 0;  // bone matrices m_pBoneMatrices has room for
    Skeleton* m_pSkeleton = nullptr;  // borrowed
    const MeshGeometry* m_pMesh = nullptr;  // borrowed
    int32_t m_iMeshIndex = 0;

private:
    template <bool AnimatedOnly>
    void Pose();
};

struct SkeletonCollisionPart {
    int32_t m_iBone = 0;
    const Bone* m_pBone = nullptr;
    int32_t m_iId = 0;
    // Vertices in the model's bind-pose space; its world matrix points at
    // m_Transform, which each query sets.
    CollisionMesh m_Mesh;
    Matrix m_Transform;
};

// What a ray query reports.
struct SkeletonHit {
    Vec3 point;
    int32_t id;
};

// Ray query flags.
constexpr uint32_t SKELETON_RAY_ANY = 0x1;      // any part hit; no hit record
constexpr uint32_t SKELETON_RAY_NEAREST = 0x2;  // the hit nearest the origin

class SkeletonCollision {
public:
    SkeletonCollision() = default;
    ~SkeletonCollision() { Release(); }
    SkeletonCollision(const SkeletonCollision&) = delete;
    SkeletonCollision& operator=(const SkeletonCollision&) = delete;

    // count parts, each following a bone (none yet); the old ones go.
    void AllocateParts(int32_t count);
    void Release();

    bool RayTest(const Vec3& origin, const Vec3& direction, float maxDist, SkeletonHit* hit, uint32_t flags);
    // The oriented box (half extents and placement as CollideOBBMesh takes
    // them); the first part it touches gives its id.
    bool BoxTest(const Vec3* halfExtents, const Matrix* boxWorld, int32_t* id);
    // Bone of the first part with that id, -1 when none.
    int32_t FindBoneById(int32_t id) const;
    void Draw(const SkeletonContext& context, const Matrix& world, uint32_t colour);

    // The part's transform: its bone matrix times the world matrix.
    void GetPartTransform(const SkeletonContext& context, const Matrix& world, int32_t part, Matrix& out) const;

    Skeleton* m_pSkeleton = nullptr;  // borrowed
    std::unique_ptr<SkeletonCollisionPart[]> m_pParts;
    int32_t m_iPartCount = 0;
    const SkeletonContext* m_pContext = nullptr;
    const Matrix* m_pWorld = nullptr;

private:
    // Sets part i's transform for a query; false when it cannot be placed.
    bool Place(int32_t i);
    Vec3 HitPoint(const SkeletonCollisionPart& part, int32_t face, float u, float v) const;
};

}  // namespace Vask
