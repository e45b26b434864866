#pragma once
// The projected sun shadows' arithmetic: the shared shadow atlas and its
// slots, how far a caster's shadow reaches and how it fades, the slot size
// it earns, the width of its silhouette along the sun and its camera, the
// order of the casters, the colour channels a silhouette is written to,
// and the pools of the receivers' triangle index arrays.
#include "Core/BoundingBox.h"
#include "Core/Math.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class Brush;
class Camera;
struct CollisionMesh;
class Model;
class TextureAtlas;
struct TextureAtlasCell;

constexpr int32_t SHADOW_ATLAS_SIZE = 1024;
constexpr int32_t SHADOW_ATLAS_LEVELS = 10;
constexpr int32_t SHADOW_LOWEST_LEVEL = 4;   // 16-pixel slots
constexpr int32_t SHADOW_HIGHEST_LEVEL = 9;  // the one 512-pixel slot
constexpr uint8_t SHADOW_SLOT_VALUE = 128;
// The casters' order is kept in 16-bit indices.
constexpr int32_t SHADOW_MAX_CASTERS = 65535;

// Makes the atlas's target (1024 x 1024, A8R8G8B8, three channels) and its
// slots of levels 9 down to 4. False, with "WARNING: Failed to create shadow
// texture", when the target cannot be made: the atlas has no target and no
// slots then.
bool MakeShadowAtlas(TextureAtlas& atlas);
// A slot of the level, else of the next lower level with one free, down to
// level 1; null when none is left.
TextureAtlasCell* TakeShadowSlot(TextureAtlas& atlas, int32_t level);

// How far projected shadows reach: they end at maxDist and fade out over the
// last 100 units before it, as dark as darkness at full strength.
struct ShadowReach {
    float maxDist = 0.0f;
    float fadeStart = 0.0f;
    float darkness = 0.0f;
};
// From r_shadowdist, r_lodfactor (one when not above 0), the sun's shadow
// value and r_shadowbrightness.
ShadowReach ComputeShadowReach(float shadowDist, float lodFactor, float sunShadow, float brightness);
// A shadow's strength at the squared distance: 1 up to start, falling with
// the squared distance to 0 at end (and beyond).
float ShadowFadeOver(float distanceSq, float start, float end);
// A caster's own reach: its factor times maxDist, faded over the last 100
// units (from 0 when it is shorter).
float ShadowOwnFade(float distanceSq, float factor, float maxDist);
// The grey of a silhouette of the fade (at most 1) and darkness, in all four
// bytes.
uint32_t ShadowColour(float fade, float darkness);

// The slot level a caster's size earns: the smallest L with 2^L at least 16
// times its largest extent, within 4 to 9; and the level at a distance, one
// lower for every 200 units.
int32_t ShadowBaseLevel(float largestExtent);
int32_t ShadowLevelAt(int32_t baseLevel, float distance);

// The index of the largest absolute component, and the two others in turn.
void DominantAxis(const Vec3& v, int32_t& a, int32_t& b, int32_t& c);
// The width of a box (unit axes, edge lengths size) seen along the unit
// direction d: the larger of its whole spans along two directions across d,
// one of them the box axis least along d.
float ShadowProjectedWidth(const Vec3 axes[3], const Vec3& d, const Vec3& size);

// A caster's view of the sun: looking along d at the reference point from
// far behind it, an orthographic square of side width; its texture matrix
// takes world points into the slot's (u, v).
struct ShadowCamera {
    Vec3 side{1.0f, 0.0f, 0.0f};
    Vec3 up{0.0f, 1.0f, 0.0f};
    Matrix view = MATRIX_IDENTITY;
    Matrix projection = MATRIX_IDENTITY;
    Matrix viewProjection = MATRIX_IDENTITY;
    Matrix texture = MATRIX_IDENTITY;
};
void ComputeShadowCamera(const Vec3& d, const Vec3& reference, float width, ShadowCamera& out);
// Whether the box of the shadow (the camera's side and up, d; centred at
// centre, halfWidth across and halfLength along d) may be in view.
bool IsShadowBoxVisible(const ShadowCamera& frame, const Vec3& d, const Vec3& centre, Camera* camera,
                        float halfWidth, float halfLength);

// A caster's receiving triangles of one mesh part (a brush's node, or a
// terrain leaf without owner): indices into the part's collision mesh,
// whose positions they are drawn with, from the pool of their size class.
struct ShadowReceiverItem {
    ShadowReceiverItem* next = nullptr;
    Brush* owner = nullptr;
    const Model* model = nullptr;  // the owner's model when collected
    const CollisionMesh* mesh = nullptr;
    int32_t node = -1;
    uint16_t* indices = nullptr;
    int32_t triangles = 0;
    int32_t sizeClass = 0;
    // The box round those triangles, in the mesh's own space.
    BoundingBox bounds;
};

// What a caster's projected shadow keeps between frames: its camera, its
// slot of this frame and where in the atlas it lies, its grey, and the
// receivers collected for the region around it.
struct ProjectedShadowState {
    ShadowCamera camera;
    int32_t baseLevel = -1;
    int32_t level = SHADOW_LOWEST_LEVEL;
    float rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};     // width, height, x, y over the atlas side
    float weights[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // of the channels red, green, blue, alpha
    uint32_t colour = 0;                          // 0: no silhouette this frame
    float intensity = -1.0f;                      // below 0 until its first frame
    bool hidden = false;
    Vec3 reference{0.0f, 0.0f, 0.0f};
    Vec3 direction{0.0f, -1.0f, 0.0f};
    // The shadow's box of this frame: its width across and its length
    // along the direction from the reference.
    float width = 0.0f;
    float length = 0.0f;
    // The cached receiver region: a segment along the sun and a radius.
    Vec3 regionStart{0.0f, 0.0f, 0.0f};
    Vec3 regionEnd{0.0f, 0.0f, 0.0f};
    float regionRadius = 0.0f;
    bool regionValid = false;
    bool receiversDirty = true;
    ShadowReceiverItem* receivers = nullptr;
};

// Whether the cached region still holds the shadow of a caster of that
// width from reference along d over length: both ends within the region's
// radius less the width of its axis.
bool ShadowRegionHolds(const ProjectedShadowState& state, const Vec3& reference, const Vec3& d, float width,
                       float length);
// The distance from p to the segment a-b.
float DistanceToSegment(const Vec3& p, const Vec3& a, const Vec3& b);

// The first count indices (at most SHADOW_MAX_CASTERS; the rest keep their
// places) ordered by ascending key, equal keys by index.
void SortByKey(const float* keys, uint16_t* indices, int32_t count);

// What a silhouette in a channel writes: the render-state list handed to
// the render manager with its items (red, green, blue; 0 for all three) and
// the receivers' weights of the channels.
const uint32_t* ShadowChannelWrites(int32_t channel);
void ShadowChannelWeights(int32_t channel, float weights[4]);

// Arrays of 16-bit triangle indices (three a triangle) of one size, taken
// and given back; blocks of 16 arrays are made when none is free and freed
// together.
class TriangleIndexPool {
public:
    static constexpr int32_t ARRAYS_PER_BLOCK = 16;
    // The blocks a pool is given ahead: the demo level's casters hold up to
    // 32 small arrays at once.
    static constexpr int32_t ROOM_BLOCKS = 2;
    explicit TriangleIndexPool(int32_t triangles) : m_iTriangles(triangles) {}
    uint16_t* Take();
    void Give(uint16_t* array);
    // The blocks given ahead made now, those the pool lacks.
    void MakeRoom();
    void Clear();
    int32_t GetTriangles() const { return m_iTriangles; }
    int32_t GetBlockCount() const { return static_cast<int32_t>(m_aBlocks.size()); }
    int32_t GetFreeCount() const { return static_cast<int32_t>(m_aFree.size()); }

private:
    void AddBlock();

    int32_t m_iTriangles;
    std::vector<std::unique_ptr<uint16_t[]>> m_aBlocks;
    std::vector<uint16_t*> m_aFree;
};

// The four pools of the receivers, by size class: up to 256, 512, 1024 and
// 2048 triangles. An array goes back to the class it was taken from.
class ShadowIndexPools {
public:
    static constexpr int32_t CLASS_COUNT = 4;
    static constexpr int32_t MAX_TRIANGLES = 2048;
    // The class that holds touched triangles.
    static int32_t ClassFor(int32_t touched);
    uint16_t* Take(int32_t sizeClass) { return m_aPools[sizeClass].Take(); }
    void Give(uint16_t* array, int32_t sizeClass) { m_aPools[sizeClass].Give(array); }
    // Blocks ahead in every class, so that the receivers of a level's
    // casters take no memory as they come into view.
    void MakeRoom();
    void Clear();
    const TriangleIndexPool& Pool(int32_t sizeClass) const { return m_aPools[sizeClass]; }

private:
    TriangleIndexPool m_aPools[CLASS_COUNT] = {TriangleIndexPool(256), TriangleIndexPool(512),
                                               TriangleIndexPool(1024), TriangleIndexPool(2048)};
};

}  // namespace Vask
