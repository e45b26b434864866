#pragma once
// Writers of the mesh system's stored records, from descriptions or built
// with the engine's own code: "SKEL" skeleton files (from bone lists or
// procedural chains), and the "SVOL", "OCLR" and "BSPT" payloads that model
// files embed. Each returns false with a message for what its reader would
// refuse.
#include "Animation/MeshGeometry.h"
#include "Core/Math.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Vask::Tools {

// --- Skeletons -------------------------------------------------------------------

struct SkeletonBoneSource {
    std::string name;  // at most 31 characters
    int32_t parent = -1;  // -1, or an earlier bone
    Vec3 position = {0.0f, 0.0f, 0.0f};
    Quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    std::vector<std::array<float, 4>> positionKeys;  // time, x, y, z
    std::vector<std::array<float, 5>> rotationKeys;  // time, x, y, z, w
};

struct SkeletonSource {
    bool hierarchical = true;
    std::vector<SkeletonBoneSource> bones;
};

// The whole "SKEL" file: magic, size, payload.
bool WriteSkeletonFile(const SkeletonSource& skeleton, std::vector<uint8_t>& out, std::string& error);

// Appends a chain of count bones named prefix00, prefix01, ..., each length
// further along the y axis from the one before (the first hangs from parent).
void AddBoneChain(SkeletonSource& skeleton, const std::string& prefix, int32_t count, float length,
                  int32_t parent = -1);

// The skeleton text form, one statement per line ("#" starts a comment):
//   hierarchical 0|1
//   bone <name> <parent name or -> <x> <y> <z> [<qx> <qy> <qz> <qw>]
//   chain <prefix> <count> <length> [<parent name>]
//   poskey <time> <x> <y> <z>          (a key of the last bone)
//   rotkey <time> <qx> <qy> <qz> <qw>
bool ParseSkeletonText(const std::string& text, SkeletonSource& skeleton, std::string& error);

// --- Shadow volumes ----------------------------------------------------------------

// Builds the mesh's volume with the engine's builder and writes its "SVOL"
// payload (without the model record's mesh index).
bool WriteShadowVolumeRecord(const MeshGeometry& mesh, std::vector<uint8_t>& out, std::string& error);

// --- Occluders -----------------------------------------------------------------------

// A closed convex polyhedron: faces as vertex indices, counter-clockwise
// seen from outside.
struct ConvexSource {
    std::vector<Vec3> vertices;
    std::vector<std::vector<uint16_t>> faces;
};

// The "OCLR" payload: edges and corners derived from the faces, outward
// face normals computed.
bool WriteOccluderRecord(const ConvexSource& solid, std::vector<uint8_t>& out, std::string& error);

// An axis-aligned box as a convex solid.
ConvexSource MakeBoxSolid(const Vec3& min, const Vec3& max);

// --- Plane trees -------------------------------------------------------------------------

struct PlaneTreeSource {
    struct Plane {
        Vec3 normal;
        Vec3 point;
    };
    struct Node {
        uint16_t front = 0;
        uint16_t back = 0xFFFF;
        uint16_t plane = 0;
        bool frontIsLeaf = true;
        bool noBox = false;
        Vec3 min = {0.0f, 0.0f, 0.0f};
        Vec3 max = {0.0f, 0.0f, 0.0f};
    };
    struct Cell {
        uint16_t firstPolygon = 0;
        uint16_t endPolygon = 0;
        Vec3 min = {0.0f, 0.0f, 0.0f};
        Vec3 max = {0.0f, 0.0f, 0.0f};
    };
    struct Polygon {
        uint16_t firstVertex = 0;
        uint16_t vertexCount = 0;
        Vec3 normal = {0.0f, 0.0f, 0.0f};
    };
    std::vector<Plane> planes;
    std::vector<Node> nodes;
    std::vector<Cell> cells;
    std::vector<Vec3> vertices;
    std::vector<Polygon> polygons;
};

// The "BSPT" payload (without the model record's node index).
bool WritePlaneTreeRecord(const PlaneTreeSource& tree, std::vector<uint8_t>& out, std::string& error);

// The tree of a convex solid: one node per face plane, front of each an
// outside cell, back the next node, behind the last one solid space.
PlaneTreeSource MakeConvexPlaneTree(const ConvexSource& solid);

}  // namespace Vask::Tools
