#pragma once
// The shared, read-only resource of one model file: its nodes (mesh and
// helper nodes of every level of detail), skins, bounding box, collision
// material table, collision sets, occluders and plane trees. Models are
// reference counted and cached by resolved file name; everything that
// differs per object lives in a model instance.
#include "Base/Log.h"
#include "Collision/CollisionMesh.h"
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "MeshSystem/Mesh.h"
#include "MeshSystem/Skin.h"
#include "RenderSystem/MeshServices.h"
#include "RenderSystem/RefObject.h"

#include <cstdint>
#include <memory>

namespace Vask {

class AnimationTrack;
class Occluder;
class PlaneTree;
class Skeleton;
struct SurfaceMaterial;
struct VScriptNode;

// Load flags.
constexpr uint32_t MODEL_LOAD_STATIC = 0x1;
constexpr uint32_t MODEL_LOAD_DYNAMIC = 0x2;
constexpr uint32_t MODEL_LOAD_NO_BUFFERS = 0x4;
constexpr uint32_t MODEL_LOAD_BUMP = 0x10;

// Model flags.
constexpr uint32_t MODEL_BUFFERS_BUILT = 0x2;

constexpr int32_t MODEL_COLLISION_SETS = 3;
constexpr int32_t MODEL_CACHE_BUCKETS = 16;

// A collision mesh of a collision set and the node it stands for.
struct ModelCollisionMesh : CollisionMesh {
    int32_t m_iNode = -1;
};

// A collision mesh back to empty: what it owns freed, what it borrowed
// forgotten.
void ClearCollisionMesh(CollisionMesh& mesh);

struct ModelCollisionSet {
    std::unique_ptr<ModelCollisionMesh[]> meshes;
    int32_t count = 0;
};

class Model : public RefObject, public RenderModel {
public:
    Model();
    ~Model() override;

    // The cached model of the name (aliases resolved, any case) with one
    // more holder, else the file read and cached; null (logged) when it
    // cannot be read. Unless flags hold MODEL_LOAD_NO_BUFFERS the render
    // buffers are built with the flags' storage and bump choices.
    static Model* Load(const char* name, uint32_t flags);
    // Lets go of every cached model (program exit).
    static void ReleaseAll();
    // The bucket of a name.
    static int32_t BucketOf(const char* name);

    // Node arrays for n nodes and the given number of levels (each at least
    // 1); any held nodes go first.
    void AllocateNodes(int32_t n, int32_t levels);
    // Parent pointers, node indices and bone links of the level-0 nodes.
    void FinishLoad();
    // The skins of the file's trailing value tree.
    void LoadSkins(const VScriptNode* root);
    // Resolves every skin's effects again when the skin generation moved or
    // the named-effect registry changed since the last refresh.
    void RefreshSkins();
    bool PrepareBuffers(uint32_t flags);
    bool CreateBuffers();
    void ReleaseBuffers();
    int32_t CountSkinnedNodes() const;
    Skeleton* GetSkinnedNodeSkeleton(int32_t n) const;
    void BuildMaterialMaps();
    // The static box, or the box tracks evaluated at time (their key
    // searches starting from hints[0] and hints[1] and written back, when
    // given).
    void GetBoundingBox(float time, BoundingBox& box, int32_t* hints) const;
    // Collision set `set` built from the level-0 nodes' render geometry.
    void InitCollision(int32_t set);
    // First level-0 node of that name (any case), -1 when none.
    int32_t FindNode(const char* name) const;

    // RenderModel
    int32_t GetLodCount() const override { return m_iLevelCount; }
    int32_t GetNodeCount() const override { return m_iNodeCount; }
    RenderMesh* GetMesh(int32_t lod, int32_t node) const override;
    int32_t GetSkinCount() const override { return m_iSkinCount; }
    int32_t GetSkinMaterialCount(int32_t skin) const override;
    RenderMaterial* GetSkinMaterial(int32_t skin, int32_t i) const override;

    const char* GetName() const { return m_Name.c_str(); }
    Mesh* GetNode(int32_t level, int32_t node) const
    {
        VASK_DEBUG_ASSERT(level >= 0 && level < m_iLevelCount && node >= 0 && node < m_iNodeCount);
        return &m_pNodes[level * m_iNodeCount + node];
    }
    // The node record of index i of the level-major array.
    Mesh* GetRecord(int32_t i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iNodeCount * m_iLevelCount);
        return &m_pNodes[i];
    }
    int32_t GetRecordCount() const { return m_iNodeCount * m_iLevelCount; }
    Skin* GetSkin(int32_t i) const { return i >= 0 && i < m_iSkinCount ? &m_pSkins[i] : nullptr; }
    uint32_t GetFlags() const { return m_dwFlags; }
    const ModelCollisionSet& GetCollisionSet(int32_t i) const { return m_aCollisionSets[i]; }
    int32_t GetCollisionSetCount() const { return m_iCollisionSetCount; }
    int32_t GetCollisionMaterialCount() const { return m_iCollisionMaterialCount; }
    SurfaceMaterial* const* GetCollisionMaterials() const { return m_ppCollisionMaterials.get(); }
    int32_t GetOccluderCount() const { return m_iOccluderCount; }
    Occluder* GetOccluders() const { return m_pOccluders.get(); }
    int32_t GetPlaneTreeCount() const { return m_iPlaneTreeCount; }
    PlaneTree* GetPlaneTrees() const { return m_pPlaneTrees.get(); }
    uintptr_t GetSkinGenerationSeen() const { return m_SkinGeneration; }
    int32_t GetCacheBucket() const { return m_iBucket; }

    // Filled by the model file reader.
    BoundingBox m_Box = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    SharedRef<AnimationTrack> m_pBoxMinTrack;
    SharedRef<AnimationTrack> m_pBoxMaxTrack;

private:
    friend class SmfLoader;

    // Replaces collision set `set` by count empty meshes.
    ModelCollisionMesh* AllocateCollisionSet(int32_t set, int32_t count);
    void FreeCollisionSet(int32_t set);
    void SetCollisionMaterials(std::unique_ptr<SurfaceMaterial*[]> table, int32_t count);
    void SetOccluders(std::unique_ptr<Occluder[]> occluders, int32_t count);
    void SetPlaneTrees(std::unique_ptr<PlaneTree[]> trees, int32_t count);
    void UseBuiltInSkin();
    void Unlink();

    String m_Name;
    std::unique_ptr<Mesh[]> m_pNodes;
    int32_t m_iNodeCount = 0;
    Skin m_BuiltInSkin;
    int32_t m_iSkinCount = 0;
    Skin* m_pSkins = nullptr;  // the built-in skin when the count is 1, else m_pOwnedSkins
    std::unique_ptr<Skin[]> m_pOwnedSkins;
    int32_t m_iLevelCount = 1;
    uint32_t m_dwFlags = 0;
    uintptr_t m_SkinGeneration = 0;
    uint32_t m_NamedEffectsRevision = 0;  // of the named-effect registry at the last refresh
    bool m_bSkinsRefreshed = false;
    std::unique_ptr<SurfaceMaterial*[]> m_ppCollisionMaterials;
    int32_t m_iCollisionMaterialCount = 0;
    ModelCollisionSet m_aCollisionSets[MODEL_COLLISION_SETS];
    int32_t m_iCollisionSetCount = 0;
    std::unique_ptr<Occluder[]> m_pOccluders;
    int32_t m_iOccluderCount = 0;
    std::unique_ptr<PlaneTree[]> m_pPlaneTrees;
    int32_t m_iPlaneTreeCount = 0;
    int32_t m_iBucket = -1;
    Model* m_pNext = nullptr;
    Model* m_pPrevious = nullptr;
};

}  // namespace Vask
