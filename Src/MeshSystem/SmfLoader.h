#pragma once
// The reader of model files ("SMF1"): the node hierarchy of every level of
// detail, geometry, skin weights, node animation, collision shapes and
// collision materials, skeleton collision, occluders, plane trees, shadow
// volumes, the static or animated bounding box, and the trailing value tree
// of skins and materials.
//
// The file, little-endian: the bytes "SMF1", u32 payload size S, the model
// payload; then optionally "VKVS", a u32 that is not read, and a value tree
// from its version word on. The payload: u32 version (201 or 202), u32 not
// read, i32 node count N, i32 extra level count E, then chunks (four tag
// characters in text order, u32 size, payload) in any order.
//
// Every count and index of the file is checked against what it announces
// and what holds it: a damaged file fails the load with a warning and is
// never read or written out of bounds. A chunk other than "NODE" inside a
// "BLOD" chunk and more than four weights per vertex end the program.
#include "Core/FourCC.h"

#include <cstdint>

namespace Vask {

class MemoryChunk;
class Mesh;
class Model;
class ByteCursor;
struct CollisionMesh;
struct ModelCollisionMesh;

constexpr uint32_t SMF_TAG = FileTag("SMF1");
constexpr uint32_t SMF_VERSION_201 = 201;
constexpr uint32_t SMF_VERSION_202 = 202;
constexpr uint32_t COLLISION_MATERIALS_VERSION = 256;
// Collision shapes of model files are triangle meshes.
constexpr uint32_t COLLISION_SHAPE_MESH = 3;
constexpr uint32_t SMF_MAX_LINKED_ANIMATION_PATH = 384;
constexpr uint32_t SMF_MAX_LINK_TEXT = 256;
constexpr int32_t SMF_MAX_TEXTURE_CHANNELS = 4;
constexpr int32_t SMF_MAX_NODE_NAME = 255;

class SmfLoader {
public:
    // Reads the file into a freshly constructed model. A file that cannot be
    // opened fails without a message.
    static bool Load(const char* path, Model* model);

private:
    SmfLoader(Model* model, const char* file) : m_pModel(model), m_szFile(file ? file : "chunk") {}

    bool ReadModel(MemoryChunk& payload);
    bool ReadBaseLod(MemoryChunk& chunk);
    // index: the node's place within its level of detail; its parent must
    // come before it.
    bool ReadNode(MemoryChunk& chunk, Mesh& node, int32_t index);
    bool ReadNodeHeader(MemoryChunk& chunk, Mesh& node, bool mesh, int32_t index);
    bool ReadMeshChunk(MemoryChunk& chunk, Mesh& node);
    bool ReadGroups(MemoryChunk& chunk, Mesh& node);
    bool ReadSkinWeights(MemoryChunk& chunk, Mesh& node);
    bool ReadNodeAnimation(MemoryChunk& chunk, Mesh& node);
    bool ReadLinkedAnimation(MemoryChunk& chunk, Mesh& node);
    bool CheckFaces(const Mesh& node) const;
    bool ReadBox(MemoryChunk& chunk);
    bool ReadBoxAnimation(MemoryChunk& chunk);
    void ReadCollisionMaterials(MemoryChunk& chunk);
    // Fills collision set `set` from a "COLS" payload; false for a framing
    // error of its sub-chunks.
    bool ReadCollisionShapes(MemoryChunk& chunk, int32_t set);
    bool ReadCollisionShape(MemoryChunk& chunk, ModelCollisionMesh& mesh);
    void ReadCollisionSets(MemoryChunk& chunk);
    void ReadSkeletonCollision(MemoryChunk& chunk);
    void ReadOccluders(MemoryChunk& chunk);
    void ReadPlaneTrees(MemoryChunk& chunk);
    void ReadShadowVolumes(MemoryChunk& chunk);
    // Points a shape at the model's collision materials, its indices held
    // within the table (no table for an empty one).
    void BindCollisionMaterials(CollisionMesh& mesh) const;

    Model* m_pModel;
    const char* m_szFile;
    uint32_t m_dwVersion = SMF_VERSION_202;
};

}  // namespace Vask
