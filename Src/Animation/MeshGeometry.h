#pragma once
// The geometry arrays of one mesh node that skinning, bone palettes and
// shadow volumes work on: positions, optional normals, tangents and up to
// four texture channels, 16-bit faces split into material groups, and the
// per-vertex skin records bound to a skeleton. The model's mesh node owns
// them; the bone-palette split rewrites them in place.
#include "Animation/Skeleton.h"
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "Core/String.h"
#include "RenderSystem/MeshServices.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Skeleton;

// The skin record of a vertex (28 bytes): four weights, four skeleton bone
// indices (the first bones-per-vertex are meaningful), and the palette
// positions of the four influences packed as a colour word: red, green, blue
// and alpha hold influences 0, 1, 2 and 3.
struct SkinRecord {
    float weights[4];
    uint16_t bones[4];
    uint32_t palette;
};
static_assert(sizeof(SkinRecord) == 28);

constexpr int32_t MESH_TEXTURE_CHANNELS = 4;

class MeshGeometry {
public:
    MeshGeometry() = default;
    virtual ~MeshGeometry();
    MeshGeometry(const MeshGeometry&) = delete;
    MeshGeometry& operator=(const MeshGeometry&) = delete;

    // Arrays of count vertices (positions, and normals, tangents, channels
    // and skin records that exist), the first vertices kept.
    void ResizeVertices(int32_t count);
    // A group array of count records (zeroed); the old groups are dropped.
    void ResizeGroups(int32_t count);
    // Frees every array; the skeleton reference is released.
    void FreeGeometry();

    // Packs the palette positions of four influences into the colour word.
    static uint32_t PackPalette(uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3)
    {
        return ((i3 * 256 + i0) * 256 + i1) * 256 + i2;
    }

    String m_Name;
    SharedRef<Skeleton> m_pSkeleton;
    int32_t m_iVertexCount = 0;
    std::unique_ptr<Vec3[]> m_pPositions;
    std::unique_ptr<Vec3[]> m_pNormals;
    std::unique_ptr<float[]> m_pTangents;  // 4 floats per vertex
    std::unique_ptr<float[]> m_apChannels[MESH_TEXTURE_CHANNELS];  // 2 floats per vertex
    int32_t m_iChannelCount = 0;
    // Three indices per face, relative to the first vertex of its group.
    std::unique_ptr<uint16_t[]> m_pFaces;
    int32_t m_iFaceCount = 0;
    std::unique_ptr<MeshGroup[]> m_pGroups;
    int32_t m_iGroupCount = 0;
    std::unique_ptr<SkinRecord[]> m_pSkin;
    int32_t m_NumBonesPerVertex = 0;
};

}  // namespace Vask
