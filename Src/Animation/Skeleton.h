#pragma once
// The shared, read-only bone hierarchy of skinned meshes: names, parents, the
// bind pose and the key tracks a skeleton file stores with each bone. Loaded
// from a "SKEL" file and kept in a process-wide cache by resolved path.
//
// The bones also hold the working pose (local position and rotation, current
// model-space matrix, blend weight, key hints) that an animation update
// writes: one skeleton is posed for one object at a time and the result is
// copied into that object's SkeletonContext.
//
// The "SKEL" file, little-endian: the bytes "SKEL", u32 payload size, then
// the payload: i32 bone count, u8 hierarchical flag, and per bone a
// NUL-terminated name, bind position (3 f32), bind rotation (4 f32, x y z w),
// i32 parent (-1 for none), i32 position key count P and P x {time, x, y, z},
// i32 rotation key count R and R x {time, x, y, z, w}.
#include "Animation/AnimationTrack.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "RenderSystem/RefObject.h"

#include <cstdint>
#include <memory>

namespace Vask {

class MemoryChunk;
class SkeletonContext;

// The bytes "SKEL" as a little-endian word.
constexpr uint32_t SKELETON_FILE_TAG = 0x4C454B53;
constexpr int32_t BONE_NAME_SIZE = 32;

struct Bone {
    Bone* m_pParent = nullptr;
    int32_t m_iParent = -1;  // as stored; -1 for none
    char m_szName[BONE_NAME_SIZE] = {};
    float m_fBlendWeight = 0.0f;
    int32_t m_iPositionHint = -1;
    int32_t m_iRotationHint = -1;
    BoneKeyTrack* m_pPositionTrack = nullptr;
    BoneKeyTrack* m_pRotationTrack = nullptr;
    // The local transform that animation writes.
    Vec3 m_Position = {0.0f, 0.0f, 0.0f};
    Quaternion m_Rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    // Model-space transform of the current pose.
    Matrix m_Current;
    Vec3 m_BindPosition = {0.0f, 0.0f, 0.0f};
    Quaternion m_BindRotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Matrix m_InverseBind;
    // Model-space bind transform.
    Matrix m_Bind;
    // 0: the selective pose update leaves the bone alone (ragdolls).
    int32_t m_iAnimated = 1;
    // From the bone settings file; blend passes limited to a level skip
    // bones above it.
    uint8_t m_byLevel = 0;

    Bone()
    {
        m_Current.SetIdentity();
        m_InverseBind.SetIdentity();
        m_Bind.SetIdentity();
    }
};

// A bone's local transform from a pose: the rotation as skeletons compose it
// (the column-vector matrix, transposed into rows) with the position as the
// translation row.
Matrix BoneLocalTransform(const Vec3& position, const Quaternion& rotation);

class Skeleton : public RefObject {
public:
    Skeleton() = default;
    ~Skeleton() override;

    // The cached skeleton of the path (aliases resolved, letter case
    // ignored) with one more holder, else a newly loaded one; null with a
    // warning when it cannot be loaded.
    static Skeleton* Load(const char* name);
    // Drops one holder; the last one removes it from the cache and destroys
    // it (-1).
    int32_t Release() override;

    // Reads a "SKEL" file. A missing file fails without a message.
    bool ReadFile(const char* path);
    // Parses a payload (bone count onwards) at the chunk's cursor, bounded by
    // the chunk. A damaged payload (counts or indices that do not fit it)
    // is refused with a warning and leaves the skeleton empty.
    bool ReadBones(MemoryChunk& chunk);

    void AllocateBones(int32_t n);
    // Fills bone index (an earlier bone may be its parent) and computes its
    // bind matrices.
    void SetBone(int32_t index, const char* name, int32_t parent, const Vec3& position, const Quaternion& rotation);
    // The next unused key track record; null when all are taken.
    BoneKeyTrack* NextKeyTrack();
    void Clear();
    void SetName(const char* text) { m_Name = text ? text : ""; }
    // First bone of that name (letter case ignored), -1 when none.
    int32_t FindBone(const char* name) const;
    // Per-bone levels from a value tree: with no path the skeleton's own
    // name with the extension ".vaskvs". True when the file loaded.
    bool LoadBoneSettings(const char* path = nullptr);
    // Binds the context to this skeleton with identity bone matrices.
    void InitContext(SkeletonContext& context);
    // Debug lines from each bone to its parent, posed by the context.
    void DrawBones(const SkeletonContext& context, const Matrix& world) const;

    const char* GetName() const { return m_Name.c_str(); }
    int32_t GetBoneCount() const { return m_iBoneCount; }
    Bone* GetBones() { return m_pBones.get(); }
    const Bone* GetBones() const { return m_pBones.get(); }
    Bone& GetBone(int32_t i) { return m_pBones[i]; }
    const Bone& GetBone(int32_t i) const { return m_pBones[i]; }
    bool IsHierarchical() const { return m_bHierarchical; }
    void SetHierarchical(bool on) { m_bHierarchical = on; }
    bool AreSettingsLoaded() const { return m_bSettingsLoaded; }
    int32_t GetTracksUsed() const { return m_iTracksUsed; }

    // The loaded skeletons, in load order.
    static int32_t GetCacheCount();

private:
    // Key track records: two per bone, handed out in order.
    void AllocateTracks(int32_t n);

    String m_Name;
    int32_t m_iBoneCount = 0;
    std::unique_ptr<Bone[]> m_pBones;
    std::unique_ptr<BoneKeyTrack[]> m_pTracks;
    int32_t m_iTrackCapacity = 0;
    int32_t m_iTracksUsed = 0;
    bool m_bHierarchical = false;
    bool m_bSettingsLoaded = false;
};

}  // namespace Vask
