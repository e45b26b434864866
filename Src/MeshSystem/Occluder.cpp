/*
 * Reads an occluder's vertices, edges, corners and faces from memory or a stream and derives each
 * face's plane distance, the centre and the bounding box. Both readers go through Parse, which
 * checks sizes and indices before linking faces to their corners and frees everything when a check
 * fails. Centre and box are computed afterwards from the finished vertices.
 */
#include "MeshSystem/Occluder.h"

#include "Core/ByteCursor.h"
#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"

#include <algorithm>
#include <vector>

namespace Vask {

namespace {

bool OccluderDamaged(const char* what)
{
    LogMessage("WARNING: Damaged occluder: %s", what);
    return false;
}

}  // namespace

bool Occluder::Parse(ByteCursor& in)
{
    Free();
    int32_t counts[4] = {};  // vertices, faces, edges, corners
    if (!in.Read(counts, sizeof(counts)))
        return OccluderDamaged("header cut short");
    // A count below one gives an empty occluder and still succeeds, with nothing read past the
    // 16-byte header.
    for (int32_t c : counts)
        if (c < 1)
            return true;
    const int32_t V = counts[0];
    const int32_t P = counts[1];
    const int32_t E = counts[2];
    const int32_t K = counts[3];
    // The sizes are summed in 64 bits before anything is allocated, so large counts cannot wrap or
    // cause huge allocations. With 3 vertices, 3 edges, 3 corners and 1 face, the payload must
    // hold 36 + 24 + 12 + 18 = 90 bytes.
    if (!in.Fits(static_cast<uint64_t>(V), 12) ||
        12ull * V + 8ull * E + 4ull * K + 18ull * P > in.Left())
        return OccluderDamaged("records beyond the payload");
    m_pVertices = std::make_unique<Vec3[]>(V);
    in.Read(m_pVertices.get(), 12ull * V);
    m_pEdges = std::make_unique<OccluderEdge[]>(E);
    in.Read(m_pEdges.get(), 8ull * E);
    std::vector<uint16_t> cornerVertices(static_cast<size_t>(K));
    std::vector<uint16_t> cornerEdges(static_cast<size_t>(K));
    in.Read(cornerVertices.data(), 2ull * K);
    in.Read(cornerEdges.data(), 2ull * K);
    m_pCorners = std::make_unique<OccluderCorner[]>(K);
    m_pFaces = std::make_unique<OccluderFace[]>(P);
    m_iVertexCount = V;
    m_iEdgeCount = E;
    m_iCornerCount = K;
    m_iFaceCount = P;
    for (int32_t e = 0; e < E; ++e) {
        if (m_pEdges[e].vertex[0] >= V || m_pEdges[e].vertex[1] >= V) {
            Free();
            return OccluderDamaged("edge vertex outside the occluder");
        }
    }
    for (int32_t k = 0; k < K; ++k) {
        if (cornerVertices[k] >= V || cornerEdges[k] >= E) {
            Free();
            return OccluderDamaged("corner outside the occluder");
        }
        m_pCorners[k] = OccluderCorner{cornerVertices[k], cornerEdges[k]};
    }
    for (int32_t p = 0; p < P; ++p) {
        uint16_t cornerCount = 0;
        int32_t first = 0;
        Vec3 normal;
        in.Get(cornerCount);
        in.Get(first);
        in.Get(normal);
        // The sum is widened because a large first corner plus the count could overflow 32 bits.
        // Requiring at least one corner makes the use of corners[0] below valid.
        if (cornerCount < 1 || first < 0 || static_cast<int64_t>(first) + cornerCount > K) {
            Free();
            return OccluderDamaged("face corners outside the occluder");
        }
        OccluderFace& face = m_pFaces[p];
        face.normal = normal;
        face.cornerCount = cornerCount;
        face.corners = m_pCorners.get() + first;
        // Chosen so that normal.Dot(p) + d is zero on the face: normal (0, 1, 0) and vertex (2, 5,
        // 0) give d = -5.
        face.d = -normal.Dot(m_pVertices[face.corners[0].vertex]);
    }
    return true;
}

bool Occluder::ReadMemory(const uint8_t* payload, uint32_t size)
{
    ByteCursor in(payload, size);
    if (!Parse(in))
        return false;
    if (!IsEmpty()) {
        ComputeCentre();
        ComputeBox();
    }
    return true;
}

bool Occluder::Read(IFileStream* stream, bool computeBox, bool computeCentre)
{
    if (!stream)
        return false;
    // The record is read through the stream's whole content, from its
    // position to its end; the stream moves past what was parsed.
    const uint8_t* content = stream->GetContent();
    const uint32_t position = stream->Tell();
    if (!content || position > stream->Size())
        return OccluderDamaged("stream cannot be read");
    ByteCursor in(content + position, stream->Size() - position);
    const bool ok = Parse(in);
    // The stream moves even when parsing fails, to wherever the cursor stopped.
    stream->Seek(static_cast<int64_t>(in.Position() - content), 0);
    if (ok && !IsEmpty()) {
        if (computeBox)
            ComputeBox();
        if (computeCentre)
            ComputeCentre();
    }
    return ok;
}

void Occluder::ComputeCentre()
{
    if (m_iVertexCount == 0)
        return;
    Vec3 sum{0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < m_iVertexCount; ++i)
        sum += m_pVertices[i];
    m_Centre = sum.MulScalar(1.0f / static_cast<float>(m_iVertexCount));
}

void Occluder::ComputeBox()
{
    // The box starts inside out so that the first vertex sets both ends, given coordinates within
    // ten million of zero.
    m_Min = Vec3{10000000.0f, 10000000.0f, 10000000.0f};
    m_Max = Vec3{-10000000.0f, -10000000.0f, -10000000.0f};
    for (int32_t i = 0; i < m_iVertexCount; ++i) {
        const Vec3& v = m_pVertices[i];
        m_Min = Vec3{std::min(m_Min.x, v.x), std::min(m_Min.y, v.y), std::min(m_Min.z, v.z)};
        m_Max = Vec3{std::max(m_Max.x, v.x), std::max(m_Max.y, v.y), std::max(m_Max.z, v.z)};
    }
}

}  // namespace Vask
