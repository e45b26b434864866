#pragma once
// The world's decals: the records it hands to the decal managers of its
// geometry (terrain leaves, brushes, model nodes), the pools they come from,
// the list of timed decals that saved games keep, the skinned decals laid on
// animated models, and the projection frame and clipper that cut the
// geometry's triangles to the decal square.
//
// Every record comes from a pool and goes back through the release callbacks
// the world installs in the managers, so that projecting a decal allocates
// nothing once the pools and the scratch have grown.
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "MeshSystem/DecalManager.h"
#include "World/DecalDesc.h"

#include <cstdint>
#include <memory>

namespace Vask {

class MeshGeometry;
class Node;
struct CollisionMesh;

// Pool sizes and budgets.
constexpr int32_t DECAL_MANAGER_RECORDS = 2048;
constexpr int32_t DECAL_BLOCK_RECORDS = 128;
constexpr int32_t DECAL_MAX_BLOCKS = 8;
constexpr int32_t DECAL_TIMED_BUDGET = 128;
constexpr int32_t SKINNED_DECAL_POOL_BLOCK = 72;
constexpr int32_t SKINNED_DECAL_MAX_WORLD_VERTICES = 16384;
constexpr int32_t SKINNED_DECAL_MAX_VERTICES = 4096;
constexpr int32_t SKINNED_DECAL_MAX_FACES = 4096;
constexpr int32_t SKINNED_DECAL_MAX_BONES = 72;
constexpr uint16_t SKINNED_DECAL_TAG = 0x534B;  // 'SK'
constexpr int8_t SKINNED_DECAL_SAVE_VERSION = 100;

// Limits of one projection.
constexpr int32_t DECAL_MAX_AREAS = 8;
constexpr int32_t DECAL_MAX_LEAVES = 8;
constexpr int32_t DECAL_MAX_ENTRIES = 96;
constexpr int32_t DECAL_GROUP_TRIANGLES = 32;
constexpr int32_t DECAL_CLIP_BUFFER = 48;
constexpr int32_t DECAL_CLIP_MAX = 32;
constexpr int32_t DECAL_GROUP_VERTICES = 128;
constexpr int32_t DECAL_GROUP_INDICES = 768;

// Kinds of a triangle group (and of its manager's owner).
constexpr uint16_t DECAL_GROUP_TERRAIN = 1;
constexpr uint16_t DECAL_GROUP_BRUSH = 2;
constexpr uint16_t DECAL_GROUP_NODE = 4;

// A vertex while a triangle is cut to the decal square: position, decal
// texture coordinate and two attributes carried along.
struct DecalClipVertex {
    float x, y, z;
    float u, v;
    float a0, a1;
};
static_assert(sizeof(DecalClipVertex) == sizeof(DecalVertex));

// The planar projection of the decal square and the clipper. The two clip
// buffers are used alternately by the four clip stages.
class DecalProjector {
public:
    // U and V span the square (scaled by su and sv), n is its normal.
    void SetProjection(const Vec3& n, float su, float sv);
    // The decal centre maps to (0.5, 0.5).
    void SetOrigin(const Vec3& p);
    // The triangle cut to the unit square in (u, v); attributes: two floats
    // per vertex (six), or null for none. The vertex count (0 when nothing
    // is left) and the vertices in out.
    int32_t ClipTriangle(const Vec3& a, const Vec3& b, const Vec3& c, const float* attributes,
                         const DecalClipVertex** out);

    Vec3 m_vU{1.0f, 0.0f, 0.0f};
    Vec3 m_vV{0.0f, 0.0f, 1.0f};
    Vec3 m_vNormal{0.0f, 1.0f, 0.0f};
    float m_fOffsetU = 0.0f;
    float m_fOffsetV = 0.0f;

private:
    DecalClipVertex m_aaClip[2][DECAL_CLIP_BUFFER];
};

// The triangles of one collision mesh or terrain leaf that a projection
// uses, with where they lie.
struct DecalTriangleGroup {
    int32_t triangles[DECAL_GROUP_TRIANGLES];  // -1: dropped
    int32_t count = 0;
    CollisionMesh* mesh = nullptr;
    uint16_t kind = 0;
    uint16_t node = 0;
    void* owner = nullptr;             // TerrainLeaf, Brush or Node
    DecalManagerList* managers = nullptr;
    const Matrix* world = nullptr;     // null: world space
    const Matrix* inverse = nullptr;
    bool ownsInverse = false;          // the instance keeps none: ownInverse
    bool scaled = false;               // a brush of non-unit scale
    Vec3 scale{1.0f, 1.0f, 1.0f};
    Matrix ownInverse;

    const Matrix* Inverse() const { return ownsInverse ? &ownInverse : inverse; }
};

// The facing state of one projection: the current normal (bent by the
// filter), the reference normal, and whether a normal is established.
struct DecalNormalState {
    Vec3 current{0.0f, 0.0f, 0.0f};
    Vec3 reference{0.0f, 0.0f, 0.0f};
    bool established = false;
};

// Whether a triangle of world normal n takes the decal; bends the state's
// normal round corners.
bool FilterDecalFacing(const Vec3& n, const DecalDesc& desc, DecalNormalState& state);

struct DecalBlock;

// A decal on static geometry, as its manager draws it.
struct StaticDecal : Decal {
    DecalBlock* block = nullptr;
    uint32_t flags = 0;
    float lifetime = 0.0f;
    float start = 0.0f;
    int32_t trailing = -1;
    bool inUse = false;
    DecalBuffer buffer;
};

// A fixed set of N records, made on first use, with a stack of the free
// ones: the world's managers and each block of static decals.
template <typename T, int32_t N>
struct RecordStack {
    RecordStack() = default;
    RecordStack(const RecordStack&) = delete;
    RecordStack& operator=(const RecordStack&) = delete;

    bool Owns(const T* p) const { return items && p >= items.get() && p < items.get() + N; }
    // Makes the records, all free, on first use.
    void Make()
    {
        if (items)
            return;
        items = std::make_unique<T[]>(N);
        for (int32_t i = N - 1; i >= 0; --i)
            free[freeCount++] = &items[i];
    }
    T* Pop() { return freeCount > 0 ? free[--freeCount] : nullptr; }
    void Push(T* p) { free[freeCount++] = p; }

    std::unique_ptr<T[]> items;
    T* free[N] = {};
    int32_t freeCount = 0;
};

using DecalManagerPool = RecordStack<DecalManager, DECAL_MANAGER_RECORDS>;

// 128 static decal records.
struct DecalBlock : RecordStack<StaticDecal, DECAL_BLOCK_RECORDS> {};

// A decal description kept for saved games, with its end time.
struct TimedDecal {
    DecalDesc desc;
    float endTime = 0.0f;
};

// A vertex of a skinned decal: the mesh's own position, the decal texture
// coordinate, shade and two palette entries, and two bone weights.
struct SkinnedDecalVertex {
    float x, y, z;
    float u, v;
    uint32_t packed;  // shade << 24 | first bone << 16 | second bone << 8
    float weights[2];
};
static_assert(sizeof(SkinnedDecalVertex) == 32);

// A decal on a skinned model: its own manager in the node's list, the
// faces and vertices it owns and the bones it uses.
struct SkinnedDecal {
    SkinnedDecal() = default;
    ~SkinnedDecal() { FreeArrays(); }
    SkinnedDecal(const SkinnedDecal&) = delete;
    SkinnedDecal& operator=(const SkinnedDecal&) = delete;

    // Back to the state of a pooled record (arrays kept for reuse).
    void Reset();
    void FreeArrays();
    // Grow the arrays by n (contents kept); the start of the new space, or
    // null when it cannot be had.
    uint16_t* AddFaces(int32_t n);
    SkinnedDecalVertex* AddVertices(int32_t n);
    bool IsExpired(float now) const { return (flags & DECAL_TIMED) && start + lifetime < now; }

    DecalManager manager;  // tag 'SK'
    SkinnedDecal* m_pNext = nullptr;
    SkinnedDecal* m_pPrev = nullptr;
    uint32_t handle = 0;          // serial, never 0
    int32_t check = -1;           // of the mesh it was made on
    Node* node = nullptr;
    uint32_t savedNode = 0;       // the node's saved identifier until PostLoad
    uint16_t meshIndex = 0;
    uint16_t* faces = nullptr;    // 3 per face
    int32_t faceCount = 0;
    int32_t faceCapacity = 0;
    SkinnedDecalVertex* vertices = nullptr;
    int32_t vertexCount = 0;
    int32_t vertexCapacity = 0;
    uint8_t bones[SKINNED_DECAL_MAX_BONES] = {};  // the palette
    int32_t boneCount = 0;
    int32_t value = 0;
    float start = 0.0f;
    float lifetime = 0.0f;
    float lastSeen = 0.0f;        // when a view last drew it
    float alpha = 1.0f;           // its fade by the model's distance
    uint32_t flags = 0;
    bool linked = false;          // in the world's chain
    bool counted = false;         // its vertices in the world's total
    bool aged = false;            // start holds the saved age
};

// The value a skinned decal keeps of the mesh it was made on; -1 for no
// mesh, never -1 otherwise.
int32_t SkinnedDecalCheck(const MeshGeometry* mesh, int32_t meshIndex);

// The skinned decal whose manager this is (the manager's tag says so).
inline SkinnedDecal* SkinnedDecalOf(DecalManager* manager)
{
    return reinterpret_cast<SkinnedDecal*>(reinterpret_cast<char*>(manager) - offsetof(SkinnedDecal, manager));
}

using SkinnedDecalChain = IntrusiveChain<SkinnedDecal, &SkinnedDecal::m_pNext, &SkinnedDecal::m_pPrev>;

}  // namespace Vask
