#include "Animation/MeshGeometry.h"

#include "Animation/Skeleton.h"

#include <algorithm>
#include <cstring>

namespace Vask {

namespace {

// A new array of count elements holding the first of the old one (the rest
// zeroed); null stays null.
template <class T>
void Resize(T*& array, int32_t oldCount, int32_t count, int32_t perVertex = 1)
{
    if (!array)
        return;
    T* fresh = count > 0 ? new T[static_cast<size_t>(count) * perVertex] : nullptr;
    if (fresh) {
        std::memset(static_cast<void*>(fresh), 0, sizeof(T) * static_cast<size_t>(count) * perVertex);
        const int32_t keep = std::min(oldCount, count);
        if (keep > 0)
            std::memcpy(static_cast<void*>(fresh), array, sizeof(T) * static_cast<size_t>(keep) * perVertex);
    }
    delete[] array;
    array = fresh;
}

}  // namespace

MeshGeometry::~MeshGeometry()
{
    FreeGeometry();
}

void MeshGeometry::ResizeVertices(int32_t count)
{
    const int32_t old = m_iVertexCount;
    Resize(m_pPositions, old, count);
    Resize(m_pNormals, old, count);
    Resize(m_pTangents, old, count, 4);
    for (float*& channel : m_apChannels)
        Resize(channel, old, count, 2);
    Resize(m_pSkin, old, count);
    m_iVertexCount = count;
}

void MeshGeometry::ResizeGroups(int32_t count)
{
    delete[] m_pGroups;
    m_pGroups = count > 0 ? new MeshGroup[count]() : nullptr;
    m_iGroupCount = count > 0 ? count : 0;
}

void MeshGeometry::FreeGeometry()
{
    delete[] m_pPositions;
    delete[] m_pNormals;
    delete[] m_pTangents;
    for (float*& channel : m_apChannels) {
        delete[] channel;
        channel = nullptr;
    }
    delete[] m_pFaces;
    delete[] m_pGroups;
    delete[] m_pSkin;
    m_pPositions = nullptr;
    m_pNormals = nullptr;
    m_pTangents = nullptr;
    m_pFaces = nullptr;
    m_pGroups = nullptr;
    m_pSkin = nullptr;
    m_iVertexCount = 0;
    m_iFaceCount = 0;
    m_iGroupCount = 0;
    m_iChannelCount = 0;
    if (m_pSkeleton) {
        m_pSkeleton->Release();
        m_pSkeleton = nullptr;
    }
}

}  // namespace Vask
