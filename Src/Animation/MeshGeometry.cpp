/*
 * Reallocates and frees the parallel arrays of a mesh. Vertex arrays share one resize helper,
 * which keeps the common leading part and skips attributes the mesh does not have, so the existing
 * arrays stay in step with the vertex count. Groups are replaced instead of kept.
 */
#include "Animation/MeshGeometry.h"

#include "Animation/Skeleton.h"

#include <algorithm>
#include <cstring>

namespace Vask {

namespace {

// A new array of count elements holding the first of the old one (the rest
// zeroed); null stays null.
template <class T>
void Resize(std::unique_ptr<T[]>& array, int32_t oldCount, int32_t count, int32_t perVertex = 1)
{
    // Null marks an absent attribute, so resizing never creates one; whoever adds an attribute
    // allocates its array first.
    if (!array)
        return;
    std::unique_ptr<T[]> fresh;
    if (count > 0) {
        fresh = std::make_unique_for_overwrite<T[]>(static_cast<size_t>(count) * perVertex);
        std::memset(static_cast<void*>(fresh.get()), 0, sizeof(T) * static_cast<size_t>(count) * perVertex);
        // Growing 100 vertices to 150 with perVertex 4 copies 400 elements and leaves the last 200
        // zero.
        const int32_t keep = std::min(oldCount, count);
        if (keep > 0)
            std::memcpy(static_cast<void*>(fresh.get()), array.get(), sizeof(T) * static_cast<size_t>(keep) * perVertex);
    }
    array = std::move(fresh);
}

}  // namespace

MeshGeometry::~MeshGeometry() = default;

void MeshGeometry::ResizeVertices(int32_t count)
{
    // The old count bounds every copy below, so the member changes only after the last array is
    // resized.
    const int32_t old = m_iVertexCount;
    Resize(m_pPositions, old, count);
    Resize(m_pNormals, old, count);
    Resize(m_pTangents, old, count, 4);
    for (std::unique_ptr<float[]>& channel : m_apChannels)
        Resize(channel, old, count, 2);
    Resize(m_pSkin, old, count);
    m_iVertexCount = count;
}

void MeshGeometry::ResizeGroups(int32_t count)
{
    m_pGroups = count > 0 ? std::make_unique<MeshGroup[]>(count) : nullptr;
    m_iGroupCount = count > 0 ? count : 0;
}

void MeshGeometry::FreeGeometry()
{
    m_pPositions.reset();
    m_pNormals.reset();
    m_pTangents.reset();
    for (std::unique_ptr<float[]>& channel : m_apChannels)
        channel.reset();
    m_pFaces.reset();
    m_pGroups.reset();
    m_pSkin.reset();
    m_iVertexCount = 0;
    m_iFaceCount = 0;
    m_iGroupCount = 0;
    m_iChannelCount = 0;
    m_pSkeleton.Reset();
}

}  // namespace Vask
