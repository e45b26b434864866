#pragma once
// The decal pass: the world's decals from their projection onto the level's
// geometry and skinned models to their draw. It owns the pools the decal
// managers and records come from, the timed decals saved games keep, the
// skinned decals, the textures of loaded decals, the decal shaders and the
// scratch of one projection and of one draw; it reads the world through
// DecalHost.
#include "Core/BlockPool.h"
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "TerrainWorld/Decals.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class Camera;
class IndexBuffer;
class ModelInstance;
class ModelNode;
class Node;
class PixelShader;
struct QuadTreeObject;
class RenderServer;
class SkeletonContext;
class Terrain;
class Texture;
class VertexBuffer;
class VertexShader;
struct DecalDrawVertex;
struct TerrainLeaf;
struct WorldFrame;

extern ConVar r_decalbias;
extern ConVar r_maxdecalskinnedfaces;

// What the decal pass reads of the world: the view being drawn, the
// geometry around a decal and the level's terrain.
class DecalHost {
public:
    virtual const WorldFrame& ViewFrame() = 0;
    // The brushes and model nodes whose boxes touch the box into entries
    // (at most DECAL_MAX_ENTRIES) and the terrain's leaves into leaves (at
    // most DECAL_MAX_LEAVES, their count in leafCount); the entry count.
    virtual int32_t GatherDecalCandidates(const BoundingBox& box, QuadTreeObject** entries, TerrainLeaf** leaves,
                                          int32_t* leafCount) = 0;
    // The node's quad-tree entry; null when it has none.
    virtual QuadTreeObject* NodeEntry(Node* node) = 0;
    virtual Terrain* LevelTerrain() = 0;

protected:
    ~DecalHost() = default;
};

class DecalPass {
public:
    explicit DecalPass(DecalHost* host);
    // Every decal released, the pools, shaders, textures and ranges with them.
    ~DecalPass();
    DecalPass(const DecalPass&) = delete;
    DecalPass& operator=(const DecalPass&) = delete;

    // The render server's ranges the decals keep (logged when refused).
    void MakeDrawRanges(RenderServer* server);

    // Lays the decal onto the geometry around its position (or onto the
    // target model node): the number of decals made, -1 for none.
    int32_t ProjectDecal(const DecalDesc* desc, Node* target);
    // The managers and static decal records of the pools; null when none is
    // left after expiring what may go.
    DecalManager* TakeDecalManager();
    StaticDecal* TakeStaticDecal();
    SkinnedDecal* TakeSkinnedDecal();
    // Removes up to count expired static decals (-1: all); the number
    // removed.
    int32_t ExpireStaticDecals(int32_t count);
    // Releases skinned decals (only expired ones with expiredOnly), oldest
    // first, until their vertices add up to at least vertices (any, for 0);
    // whether that many were released.
    bool ReclaimSkinnedDecals(int32_t vertices, bool expiredOnly);
    // Drops the timed decals past their end time; the budget starts again.
    void ExpireTimedDecals();
    // The skinned decals' shaders and vertex format, loaded on first need;
    // once they are found missing, no skinned decal is made or drawn.
    bool EnsureDecalShaders();
    bool MakeDecalShaders();
    // The skinned path of ProjectDecal: the handle of the skinned decal the
    // faces went to, -1 for none.
    int32_t ProjectSkinnedDecal(const DecalDesc& desc, Node* node, const BoundingBox& box);
    // The faces of the context's mesh, skinned, that touch the box, as
    // decal faces over new vertex numbers in the skinning scratch; the face
    // count, and the new vertex count in vertexCount.
    int32_t GatherSkinnedDecalFaces(const SkeletonContext& context, const Matrix& inverse, const BoundingBox& box,
                                    int32_t* vertexCount);
    // Adds the gathered faces to the instance's skinned decal of the
    // texture (made when missing): its handle, or -1 with nothing kept.
    int32_t AddSkinnedDecal(const DecalDesc& desc, Node* node, ModelInstance& instance, const SkeletonContext& context,
                            const Matrix& world, const Matrix& inverse, int32_t newFaces, int32_t newVertices);
    // The skinned decal of that handle, or null.
    SkinnedDecal* FindSkinnedDecal(uint32_t handle);
    // The release callbacks the pass installs in the managers it hands out.
    static void* ReleaseStaticDecal(Decal* decal, void* pass);
    static void ReleaseDecalManager(DecalManager* manager, void* pass);
    // Every decal back to its pool, the timed list emptied.
    void ReleaseAllDecals();
    // The decal texture of that name (any case), loaded and kept on first
    // use; null when it cannot be loaded.
    Texture* FindDecalTexture(const char* name);
    // The saved ages of the restored skinned decals turned into times.
    void RebaseDecalTimes(float now);

    // The view's decals: the static ones of the managers in the frame's
    // list, faded and streamed through the draw scratch, and the skinned
    // ones admitted to it.
    void RenderDecals(float time, Camera* camera);
    // Fades, streams and draws one static manager's decals (releasing the
    // manager when none is left or it is too large to draw); the faces
    // drawn.
    int32_t DrawDecalManager(RenderServer* server, float time, DecalManager* manager);
    // The view's skinned decals, bent by their models' bones, with the
    // decal pass's projection.
    void DrawSkinnedDecals(Camera* camera, const Matrix& projection);
    // A skinned decal's manager on a visible model node: into the view's
    // list, faded by the node's distance, when near enough and the list has
    // room; released when out of reach and past its lifetime since last
    // seen. The node's squared distance (times the LOD factor) is worked
    // out once and kept in the two in/out values for the node's other
    // managers.
    void AdmitSkinnedDecalManager(GrowArray<DecalManager*>& list, DecalManager* manager, bool* distanceKnown,
                                  float* distanceSq, ModelNode* node, float time, const Vec3& eye, float lodFactor);

    DecalHost* m_pHost;
    // The render server's ranges kept for decals.
    VertexBuffer* m_opDecalVertices = nullptr;  // 4096 vertices of 32 bytes
    IndexBuffer* m_opDecalIndices = nullptr;    // 12288 indices
    // The pools, the timed decals saved games keep, the skinned decals.
    DecalManagerPool m_decalRecords;
    std::vector<std::unique_ptr<DecalBlock>> m_aDecalBlocks;
    GrowArray<TimedDecal> m_aTimedDecals{128};
    int32_t m_iDecalBudget = DECAL_TIMED_BUDGET;
    BlockPool<SkinnedDecal> m_skinnedDecalPool{SKINNED_DECAL_POOL_BLOCK};
    SkinnedDecalChain m_lSkinnedDecals;
    int32_t m_nSkinnedDecalVertices = 0;
    // The skinned decals' shaders; missing: they could not be had.
    PixelShader* m_opDecalPixelShader = nullptr;
    VertexShader* m_opDecalVertexShader = nullptr;
    bool m_bDecalShadersReady = false;
    bool m_bDecalShadersMissing = false;
    // The bone rows of the skinned decal being drawn.
    float m_afDecalPalette[12 * SKINNED_DECAL_MAX_BONES] = {};
    GrowArray<Texture*> m_aDecalTextures{8};  // one reference each
    // One projection's scratch.
    GrowArray<DecalTriangleGroup> m_aDecalGroups{16};
    int32_t m_nDecalGroups = 0;
    DecalClipVertex m_aDecalVertices[DECAL_GROUP_VERTICES];
    uint16_t m_awDecalIndices[DECAL_GROUP_INDICES];
    DecalProjector m_decalProjector;
    std::vector<Vec3> m_aSkinScratch;     // skinned positions
    std::vector<uint16_t> m_awSkinRemap;  // mesh vertex to decal vertex
    std::vector<uint16_t> m_awSkinFaces;  // gathered faces
    // One draw's scratch, made on the first draw.
    std::unique_ptr<DecalDrawVertex[]> m_pDrawVertices;
    std::unique_ptr<uint16_t[]> m_pDrawIndices;

private:
    DecalTriangleGroup* NewDecalGroup();
    void FilterDecalGroup(DecalTriangleGroup& group, const DecalDesc& desc, DecalNormalState& state);
    void CollectModelDecalTriangles(ModelInstance& instance, const Matrix* inverses, void* owner, uint16_t kind,
                                    const BoundingBox& box, const DecalDesc& desc, DecalNormalState& state);
    int32_t EmitDecalGroups(const DecalDesc& desc, const Vec3& normal, float now);
};

}  // namespace Vask
