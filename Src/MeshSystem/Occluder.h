#pragma once
// A closed convex polyhedron that hides what lies behind a large object
// from the occlusion culler. Occluders come from model files (the "OCLR"
// record) and, in the same layout, from level geometry files.
//
// The payload, little-endian: i32 vertex count V, face count P, edge count
// E, corner count K; V x 3 f32 vertices; E x 4 u16 edges (two vertex
// indices, two more values); K u16 corner vertex indices; K u16 corner edge
// indices; P faces {u16 corner count, i32 first corner, 3 f32 outward
// normal}. A count below 1 leaves the occluder empty (not a failure).
#include "Core/Math.h"

#include <cstdint>
#include <memory>

namespace Vask {

class ByteCursor;
class IFileStream;

struct OccluderEdge {
    uint16_t vertex[2];
    uint16_t extra[2];
};

// A corner pairs a vertex with the edge from it to the face's next corner.
struct OccluderCorner {
    uint16_t vertex;
    uint16_t edge;
};

struct OccluderFace {
    Vec3 normal;
    float d;  // -(normal . the first corner's vertex)
    uint16_t cornerCount;
    OccluderCorner* corners;
};

class Occluder {
public:
    Occluder() = default;
    Occluder(Occluder&&) = default;
    Occluder& operator=(Occluder&&) = default;

    // The model-file reader (payload of size bytes); computes the centre and
    // the box. A record beyond the payload or an index outside its array
    // is refused with a warning and leaves the occluder empty.
    bool ReadMemory(const uint8_t* payload, uint32_t size);
    // The level-file reader: reads from the stream's position, bounded by
    // its size, with the same checks.
    bool Read(IFileStream* stream, bool computeBox, bool computeCentre);
    // Reads the record at the cursor and moves it past what was parsed; the
    // centre and the box are left to the caller.
    bool Read(ByteCursor& in) { return Parse(in); }
    // Empties the occluder.
    void Free() { *this = Occluder(); }

    void ComputeCentre();
    void ComputeBox();
    bool IsEmpty() const { return m_iFaceCount == 0; }

    int32_t m_iVertexCount = 0;
    std::unique_ptr<Vec3[]> m_pVertices;
    int32_t m_iEdgeCount = 0;
    std::unique_ptr<OccluderEdge[]> m_pEdges;
    int32_t m_iCornerCount = 0;
    std::unique_ptr<OccluderCorner[]> m_pCorners;
    int32_t m_iFaceCount = 0;
    std::unique_ptr<OccluderFace[]> m_pFaces;
    Vec3 m_Centre = {0.0f, 0.0f, 0.0f};
    Vec3 m_Min = {0.0f, 0.0f, 0.0f};
    Vec3 m_Max = {0.0f, 0.0f, 0.0f};

private:
    bool Parse(ByteCursor& in);
};

}  // namespace Vask
