#pragma once
// Writes model files ("SMF1", versions 201 and 202) from a description of
// their nodes and records, and reads the model text form that the demo
// models are authored in. Geometry of the text form (inline vertices and
// faces, procedural boxes, quads and turned shapes) is assembled in the engine's mesh
// builder, welded, and grouped by material; collision meshes, occluders,
// plane trees and shadow volumes are written with the engine's own writers.
#include "Core/BoundingBox.h"
#include "Core/Math.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Vask::Tools {

struct NodeGroupSource {
    uint16_t material = 0;
    int32_t vertexCount = 0;
    int32_t faceCount = 0;
    float centre[3] = {};
};

struct NodeSource {
    std::string name;
    bool helper = false;
    int32_t parent = -1;
    std::string link;  // "<skinned node>:<bone>"
    Vec3 position = {0.0f, 0.0f, 0.0f};
    Vec3 scale = {1.0f, 1.0f, 1.0f};
    Quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    bool modelSpace = false;
    bool fileFlag = false;
    // Geometry (mesh nodes): faces count from their group's first vertex.
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<std::array<float, 4>> tangents;
    std::vector<std::vector<float>> channels;  // 2 floats per vertex each
    std::vector<uint16_t> faces;
    std::vector<NodeGroupSource> groups;
    // Skin: the skeleton's data name and, per vertex, bonesPerVertex pairs.
    std::string skeleton;
    int32_t bonesPerVertex = 0;
    std::vector<uint16_t> bones;
    std::vector<float> weights;
    // Track payloads ("ATRK" layout) and a linked animation file.
    std::vector<uint8_t> rotationTrack;
    std::vector<uint8_t> positionTrack;
    std::vector<uint8_t> scaleTrack;
    std::string animationFile;
};

struct CollisionShapeSource {
    std::string node;
    std::vector<uint8_t> record;  // a collision-mesh record
};

struct SkeletonCollisionSource {
    struct Part {
        int32_t id = 0;
        std::string bone;
        std::vector<uint8_t> record;
    };
    std::string node;
    std::vector<Part> parts;
};

struct IndexedRecord {
    uint32_t node = 0;
    std::vector<uint8_t> payload;
};

struct ModelSource {
    uint32_t version = 202;
    int32_t extraLevels = 0;
    // Level-major: (extraLevels + 1) x node count records.
    std::vector<NodeSource> nodes;
    bool hasBox = false;
    BoundingBox box = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    std::vector<std::string> collisionMaterials;
    // One set is written as "COLS", several as "CSET".
    std::vector<std::vector<CollisionShapeSource>> collisionSets;
    std::vector<SkeletonCollisionSource> skeletonCollisions;
    std::vector<std::vector<uint8_t>> occluders;
    std::vector<IndexedRecord> planeTrees;
    std::vector<IndexedRecord> shadowVolumes;
    // The trailing value tree from its version word on; empty for none.
    std::vector<uint8_t> skins;
};

// The whole file. False with the reason for what the reader would refuse.
bool WriteModelFile(const ModelSource& model, std::vector<uint8_t>& out, std::string& error);

// The model text form, one statement per line ("#" starts a comment; file
// names are relative to folder):
//   version 201|202
//   node <name> [helper]            a new node; what follows belongs to it
//   parent <node>
//   position <x> <y> <z> | scale <x> <y> <z> | rotation <qx> <qy> <qz> <qw>
//   turn <degrees> <ax> <ay> <az>   rotation about an axis
//   modelspace | fileflag | link <node>:<bone>
//   material <index>                the material of the geometry that follows
//   uv <u0> <v0> <u1> <v1>          the part of the texture that the shapes
//                                   after it are mapped onto (at first all
//                                   of it)
//   box <sx> <sy> <sz> [<cx> <cy> <cz>]        a box, normals out, one texture
//                                   square per side
//   quad <sx> <sz> [<cx> <cy> <cz>]            a quad facing +y
//   taper x|y|z <sx> <sy> <sz> <f1> <f2> [<cx> <cy> <cz>]
//                                   a box whose side at the axis' far end
//                                   is scaled by f1 and f2 along the two
//                                   other axes (in the order x, y, z)
//   tube x|y|z <r0> <r1> <length> <sides> [<cx> <cy> <cz>]
//                                   a closed tube along the axis, radius r0
//                                   at its near end and r1 at its far end
//   lathe x|y|z <sides> <cx> <cy> <cz> <r> <h> [<r> <h> ...]
//                                   a profile turned round the axis through
//                                   the centre, radius r at h along it; an
//                                   end off the axis is closed flat
//   sphere <rx> <ry> <rz> <sides> [<cx> <cy> <cz>]
//                                   an ellipsoid; its texture wraps round y
//                                   with the middle facing -z
//   card <sx> <sy> <yaw> <pitch> [<cx> <cy> <cz>]
//                                   a quad seen from both sides, upright,
//                                   tipped about its width and turned about
//                                   y (degrees)
//   vertex <x> <y> <z> [<nx> <ny> <nz> [<u> <v>]]  an inline vertex
//   face <a> <b> <c>                a triangle of inline vertices (from 0)
//   skeleton <data name> <skeleton text>       the node is skinned
//   bind <bone> [<weight> <bone2>]  weights of the geometry that follows
//   track rotation|position|scale <track text>
//   animation <data name>           a linked animation file
//   collision [<set>]               a collision shape over the node's faces
//   hitbox <id> <bone> <sx> <sy> <sz> <cx> <cy> <cz>  a skeleton collision part; the id
//                                   a number or a body-part code of four letters (HEAD)
//   shadowvolume                    the node's shadow volume
//   planetree <x0> <y0> <z0> <x1> <y1> <z1>    the plane tree of a box
//   occluder <x0> <y0> <z0> <x1> <y1> <z1>     a box occluder of the model
//   surface <name>                  a collision material of the model
//   bbox <x0> <y0> <z0> <x1> <y1> <z1>
//   skins <value tree text>         the skins and their materials
//   include <model text>            the statements of another text, read
//                                   where the include stands
bool ParseModelText(const std::string& text, const std::string& folder, ModelSource& model, std::string& error);

}  // namespace Vask::Tools
