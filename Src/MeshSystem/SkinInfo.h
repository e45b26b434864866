#pragma once
// Hardware skinning of one mesh: the mesh's groups are split into sub-groups
// whose faces together use no more bones than a vertex shader palette holds;
// each sub-group gets its palette of skeleton bones and every vertex its
// bone indices as palette positions (packed into the skin record's colour
// word). Vertices used by several sub-groups are copied. The mesh's arrays
// are rewritten in place. At draw time one palette's bone matrices go to the
// vertex shader constants, three registers per bone.
#include "Animation/MeshGeometry.h"
#include "Core/Containers.h"
#include "RenderSystem/MeshServices.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class Skeleton;
class SkeletonContext;

constexpr int32_t SKIN_MAX_PALETTES = 32;
constexpr int32_t PALETTE_MAX_BONES = 256;
constexpr int32_t PALETTE_BONE_SLOTS = 1024;

// The working palette of the own split: the bones of a run of faces of one
// group.
struct BonePalette {
    BonePalette(int32_t maxBones, int32_t firstFace);

    // Adds the indices not yet in the palette (the list has no duplicates);
    // nothing and false when they would pass the maximum.
    bool AddBones(const int32_t* indices, int32_t count);
    // The colour word of palette positions of the record's first
    // bonesPerVertex bones (other bytes 0).
    uint32_t PackIndices(const SkinRecord& skin, int32_t bonesPerVertex) const;
    void Dump() const;

    int32_t bones[PALETTE_MAX_BONES];
    int32_t maxBones;
    int32_t boneCount = 0;
    int32_t firstFace;
    int32_t endFace = 0;
    uint8_t inPalette[PALETTE_BONE_SLOTS] = {};
    uint8_t paletteIndex[PALETTE_BONE_SLOTS] = {};
};

class SkinInfo : public RenderSkinInfo {
public:
    struct Palette {
        int32_t boneCount = 0;
        uint16_t* bones = nullptr;  // into the palette storage
    };

    SkinInfo();
    ~SkinInfo() override;
    SkinInfo(const SkinInfo&) = delete;
    SkinInfo& operator=(const SkinInfo&) = delete;

    // The split through the D3DX indexed-blended conversion.
    bool BuildWithD3DX(MeshGeometry* mesh, int32_t maxJoints);
    // The system's own greedy split.
    bool BuildPalettes(MeshGeometry* mesh, int32_t maxJoints);
    // Reorders one group's vertices and faces for the post-transform vertex
    // cache.
    void OptimizeGroup(int32_t group);

    // Uploads palette group's bone matrices from the context (a
    // SkeletonContext) from register start on; identity bones without a
    // context.
    void SetBoneConstants(uint32_t start, int32_t group, IDirect3DDevice9* device,
                          RenderSkeletonContext* context) override;

    int32_t GetPaletteCount() const { return m_iPaletteCount; }
    const Palette& GetPalette(int32_t i) const { return m_aPalettes[i]; }
    int32_t GetMaxJoints() const { return m_iMaxJoints; }

private:
    using PaletteList = std::vector<std::unique_ptr<BonePalette>>;

    bool Begin(MeshGeometry* mesh, int32_t maxJoints, bool ownSplit);
    void CollectPalettes(PaletteList* lists);
    void RebuildMesh(PaletteList* lists);
    void LogSplit(int32_t oldGroups, int32_t oldVertices) const;

    std::unique_ptr<uint16_t[]> m_pPaletteStorage;
    Palette m_aPalettes[SKIN_MAX_PALETTES];
    int32_t m_iPaletteCount = 0;
    MeshGeometry* m_pMesh = nullptr;
    Skeleton* m_pSkeleton = nullptr;
    int32_t m_iMaxJoints = 0;
};

// Appends the record's first bonesPerVertex bone indices that the list does
// not hold yet.
void CollectVertexBones(int32_t bonesPerVertex, GrowArray<int32_t>& list, const SkinRecord& skin);
// Byte offset of the first element of that usage, -1 when none; the list
// ends at the element of type D3DDECLTYPE_UNUSED.
int32_t FindElementOffset(const D3DVERTEXELEMENT9* declaration, int32_t usage);
void DumpLastOffset(const D3DVERTEXELEMENT9* declaration);

// The process-wide scratch block of the uploads (256 bones x 12 floats),
// allocated with its first user and freed with its last.
void AcquireSkinScratch();
void ReleaseSkinScratch();
float* GetSkinScratch();

// Bones per palette for a device with that many vertex shader constants.
int32_t MaxJointsForConstants(int32_t maxVertexShaderConst);

}  // namespace Vask
