/*
 * Computes what a caster's projected sun shadow needs: a square slot in a shared atlas, an
 * orthographic camera looking along the sun, a fade and grey, and storage for receiver triangle
 * indices. The atlas must be made before slots are taken from it. ShadowBaseLevel turns a size
 * into a level and ShadowLevelAt lowers it with distance, both staying within the levels that have
 * slots. The arithmetic functions keep no state between calls, while the index pools own their
 * memory and lend it out.
 */
#include "TerrainWorld/ProjectedShadows.h"

#include "Base/Log.h"
#include "Platform/Graphics/D3D9.h"
#include "RenderSystem/TextureAtlas.h"
#include "World/Camera.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// The atlas's slots: level, the top-left corners of its squares.
struct ShadowSlotRow {
    int32_t level;
    int32_t y;       // the row's top
    int32_t x0;      // the first square's left
    int32_t count;   // squares along the row
};
// Level 9: one 512 square; 8: two rows of four 256 squares, listed left
// pair, left pair below, right pair, right pair below; 7 to 4: rows of
// smaller squares down the atlas's left half.
constexpr ShadowSlotRow SHADOW_SLOT_ROWS[] = {
    {7, 512, 0, 4}, {7, 640, 0, 4},  {6, 768, 0, 8},  {6, 832, 0, 8},
    {5, 896, 0, 16}, {5, 928, 0, 16}, {4, 960, 0, 32},
};
constexpr int32_t LEVEL_8_CORNERS[8][2] = {{0, 0},   {256, 0},   {0, 256},   {256, 256},
                                           {512, 0}, {768, 0}, {512, 256}, {768, 256}};
// The shadow camera's distance behind the reference point and its depth.
constexpr float SHADOW_CAMERA_BACK = 24000.0f;
// The reference point lands at depth 24000 / 25600 = 0.9375 whatever the width, which leaves 1600
// units beyond it along the sun before depth 1.
constexpr float SHADOW_CAMERA_DEPTH = 25600.0f;
constexpr float SHADOW_FADE_SPAN = 100.0f;
constexpr float SHADOW_LEVEL_DISTANCE = 200.0f;

// Each list is a render state, its value and a closing 0. None sets the alpha bit, so silhouettes
// leave the target's alpha alone.
constexpr uint32_t SHADOW_WRITE_RED[] = {D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED, 0};
constexpr uint32_t SHADOW_WRITE_GREEN[] = {D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN, 0};
constexpr uint32_t SHADOW_WRITE_BLUE[] = {D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_BLUE, 0};
constexpr uint32_t SHADOW_WRITE_RGB[] = {
    D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE, 0};

float AxisComponent(const Vec3& v, int32_t axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

}  // namespace

// Level 8 fills the atlas's top half, level 9 the lower right quarter, and levels 7 to 4 the lower
// left quarter down to y = 976. Squares changed in the tables must stay clear of each other.
bool MakeShadowAtlas(TextureAtlas& atlas)
{
    if (!atlas.Create(SHADOW_ATLAS_SIZE, true, D3DFMT_A8R8G8B8)) {
        LogMessage("WARNING: Failed to create shadow texture");
        return false;
    }
    atlas.SetLevelCount(SHADOW_ATLAS_LEVELS);
    atlas.SetLevelCells(9, 1);
    atlas.SetCell(9, 0, 512, 512, 1024, 1024, SHADOW_SLOT_VALUE);
    atlas.SetLevelCells(8, 8);
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t x = LEVEL_8_CORNERS[i][0];
        const int32_t y = LEVEL_8_CORNERS[i][1];
        atlas.SetCell(8, i, x, y, x + 256, y + 256, SHADOW_SLOT_VALUE);
    }
    for (int32_t level = 7; level >= SHADOW_LOWEST_LEVEL; --level) {
        int32_t cells = 0;
        for (const ShadowSlotRow& row : SHADOW_SLOT_ROWS)
            cells += row.level == level ? row.count : 0;
        atlas.SetLevelCells(level, cells);
        // Two rows of a level are listed in pairs by x: a square, then the
        // one below it.
        const int32_t side = 1 << level;
        // Every level in this loop needs one or two table rows of equal count: there is room for
        // two, and rows[0] is read unchecked.
        const ShadowSlotRow* rows[2] = {};
        int32_t rowCount = 0;
        for (const ShadowSlotRow& row : SHADOW_SLOT_ROWS)
            if (row.level == level)
                rows[rowCount++] = &row;
        // Level 7 gets cell 0 at (0, 512), cell 1 at (0, 640) and cell 2 at (128, 512).
        int32_t index = 0;
        for (int32_t i = 0; i < rows[0]->count; ++i)
            for (int32_t r = 0; r < rowCount; ++r, ++index) {
                const int32_t x = rows[r]->x0 + i * side;
                atlas.SetCell(level, index, x, rows[r]->y, x + side, rows[r]->y + side, SHADOW_SLOT_VALUE);
            }
    }
    return true;
}

// A full level costs sharpness before it costs the shadow: with the one level 9 slot out, 8 is
// tried, then 7. Larger slots than asked for are not tried.
TextureAtlasCell* TakeShadowSlot(TextureAtlas& atlas, int32_t level)
{
    for (int32_t l = std::min(level, atlas.GetLevelCount() - 1); l >= 1; --l)
        if (TextureAtlasCell* cell = atlas.Take(l))
            return cell;
    return nullptr;
}

// With shadowDist 100 and lodFactor 2, maxDist is 500 and fadeStart 400. A reach under 100 units
// fades from distance 0.
ShadowReach ComputeShadowReach(float shadowDist, float lodFactor, float sunShadow, float brightness)
{
    const float lod = lodFactor > 0.0f ? lodFactor : 1.0f;
    ShadowReach reach;
    reach.maxDist = shadowDist * 10.0f / lod;
    reach.fadeStart = std::max((shadowDist / lod - 10.0f) * 10.0f, 0.0f);
    reach.darkness = sunShadow * brightness;
    return reach;
}

float ShadowFadeOver(float distanceSq, float start, float end)
{
    const float endSq = end * end;
    // Written as negated comparisons so that a NaN distance or end also gives 0.
    if (!(end > 0.0f) || !(distanceSq < endSq))
        return 0.0f;
    const float startSq = start * start;
    // Returning here also guards the division: when start is not below end, each distance that got
    // this far leaves with 1. From 400 to 500, distance 450 gives 47500 / 90000, about 0.53.
    if (distanceSq <= startSq)
        return 1.0f;
    return (endSq - distanceSq) / (endSq - startSq);
}

float ShadowOwnFade(float distanceSq, float factor, float maxDist)
{
    const float reach = factor * maxDist;
    return ShadowFadeOver(distanceSq, std::max(reach - SHADOW_FADE_SPAN, 0.0f), reach);
}

// Fade 0.5 and darkness 0.6 give strength 76.5, cut to 76, so grey 179 and colour 0xB3B3B3B3. No
// fade gives white.
uint32_t ShadowColour(float fade, float darkness)
{
    const float strength = std::min(fade, 1.0f) * darkness * 255.0f;
    const float grey = std::clamp(255.0f - std::trunc(strength), 0.0f, 255.0f);
    return static_cast<uint32_t>(grey) * 0x01010101u;
}

// An extent of 10 gives 160 and so level 8 (256). The fraction is dropped first, so 128.5 still
// earns level 7. Zero, negative and NaN extents end at the lowest level.
int32_t ShadowBaseLevel(float largestExtent)
{
    const float scaled = 16.0f * largestExtent;
    const float n = scaled > 0.0f ? std::trunc(std::min(scaled, 512.0f)) : 0.0f;
    int32_t level = 0;
    while (level < SHADOW_HIGHEST_LEVEL && static_cast<float>(1 << level) < n)
        ++level;
    return std::clamp(level, SHADOW_LOWEST_LEVEL, SHADOW_HIGHEST_LEVEL);
}

int32_t ShadowLevelAt(int32_t baseLevel, float distance)
{
    const float steps = distance / SHADOW_LEVEL_DISTANCE;
    // The cap of 32 keeps the cast in range for huge distances and is still more than the levels
    // span. At distance 450 the drop is 2, taking level 8 to 6.
    const int32_t drop = steps > 0.0f ? static_cast<int32_t>(std::min(steps, 32.0f)) : 0;
    return std::clamp(baseLevel - drop, SHADOW_LOWEST_LEVEL, SHADOW_HIGHEST_LEVEL);
}

// Ties go to the lower index, so the result is the same for equal components. b and c follow a
// cyclically: a = 2 gives 0 and 1.
void DominantAxis(const Vec3& v, int32_t& a, int32_t& b, int32_t& c)
{
    const float ax = std::fabs(v.x);
    const float ay = std::fabs(v.y);
    const float az = std::fabs(v.z);
    a = ax >= ay ? (ax >= az ? 0 : 2) : (ay >= az ? 1 : 2);
    b = (a + 1) % 3;
    c = (a + 2) % 3;
}

float ShadowProjectedWidth(const Vec3 axes[3], const Vec3& d, const Vec3& size)
{
    // Across d: the second most upright box axis with its part along d
    // taken out, and the direction across both.
    const Vec3 local{d.Dot(axes[0]), d.Dot(axes[1]), d.Dot(axes[2])};
    int32_t a = 0, b = 0, c = 0;
    DominantAxis(local, a, b, c);
    // With orthogonal unit axes this is the axis least along d, so taking out its part along d
    // leaves a vector well away from zero to normalize.
    const int32_t across = std::fabs(AxisComponent(local, b)) <= std::fabs(AxisComponent(local, c)) ? b : c;
    const Vec3 q = Normalized(axes[across] - d * axes[across].Dot(d));
    const Vec3 r = Normalized(d.Cross(q));
    // The box's whole span along each: every edge counts.
    float alongQ = 0.0f;
    float alongR = 0.0f;
    // A 4 x 2 x 6 box on the world axes seen straight down spans 6 along q and 4 along r, so its
    // width is 6.
    for (int32_t k = 0; k < 3; ++k) {
        const float edge = AxisComponent(size, k);
        alongQ += edge * std::fabs(axes[k].Dot(q));
        alongR += edge * std::fabs(axes[k].Dot(r));
    }
    return std::max(alongQ, alongR);
}

void ComputeShadowCamera(const Vec3& d, const Vec3& reference, float width, ShadowCamera& out)
{
    // Near vertical, the y axis is almost parallel to d and the cross product would shrink towards
    // zero, so the z axis takes its place.
    const Vec3 up = std::fabs(d.y) >= 0.99f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{0.0f, 1.0f, 0.0f};
    out.side = Normalized(up.Cross(d));
    out.up = d.Cross(out.side);
    // The width is added here and taken off again in the projection's depth offset, so the depth
    // range starts width units in front of the eye.
    const Vec3 eye = reference - d * (width + SHADOW_CAMERA_BACK);
    Matrix& v = out.view;
    v = MATRIX_IDENTITY;
    v.m[0] = out.side.x;
    v.m[1] = out.up.x;
    v.m[2] = d.x;
    v.m[4] = out.side.y;
    v.m[5] = out.up.y;
    v.m[6] = d.y;
    v.m[8] = out.side.z;
    v.m[9] = out.up.z;
    v.m[10] = d.z;
    // The translation sits in the last row because points are row vectors, multiplied from the
    // left. Hence the view comes first in the products below.
    v.m[12] = -out.side.Dot(eye);
    v.m[13] = -out.up.Dot(eye);
    v.m[14] = -d.Dot(eye);
    Matrix& p = out.projection;
    p = Matrix{};
    // Half the width to either side of the reference reaches -1 and 1, so width must be above 0.
    p.m[0] = p.m[5] = 2.0f / width;
    p.m[10] = 1.0f / SHADOW_CAMERA_DEPTH;
    p.m[14] = -width / SHADOW_CAMERA_DEPTH;
    p.m[15] = 1.0f;
    v.Multiply(out.viewProjection, p);
    Matrix bias{};
    // Maps x and y from -1..1 to 0..1, with y flipped because texture rows run downwards; depth
    // passes unchanged. The slot's place in the atlas is not included.
    bias.m[0] = 0.5f;
    bias.m[5] = -0.5f;
    bias.m[10] = 1.0f;
    bias.m[12] = 0.5f;
    bias.m[13] = 0.5f;
    bias.m[15] = 1.0f;
    out.viewProjection.Multiply(out.texture, bias);
}

// Bits 0, 1 and 2 of the corner number choose the sign along side, up and d. The camera is used
// unchecked and must not be null.
bool IsShadowBoxVisible(const ShadowCamera& frame, const Vec3& d, const Vec3& centre, Camera* camera,
                        float halfWidth, float halfLength)
{
    Vec3 corners[8];
    for (int32_t i = 0; i < 8; ++i)
        corners[i] = centre + frame.side * ((i & 1) ? halfWidth : -halfWidth) +
                     frame.up * ((i & 2) ? halfWidth : -halfWidth) + d * ((i & 4) ? halfLength : -halfLength);
    return camera->ArePointsVisible(corners, 8, nullptr);
}

void SortByKey(const float* keys, uint16_t* indices, int32_t count)
{
    count = std::min(count, SHADOW_MAX_CASTERS);
    if (count < 2)
        return;
    // A key that is no number goes last.
    const auto key = [keys](uint16_t i) { return std::isnan(keys[i]) ? INFINITY : keys[i]; };
    // Falling back to the index makes the order total, so equal keys cannot swap places from one
    // frame to the next. A NaN compared directly would break the ordering std::sort requires.
    std::sort(indices, indices + count, [&key](uint16_t a, uint16_t b) {
        const float ka = key(a);
        const float kb = key(b);
        return ka < kb || (ka == kb && a < b);
    });
}

float DistanceToSegment(const Vec3& p, const Vec3& a, const Vec3& b)
{
    const Vec3 ab = b - a;
    const float lengthSq = ab.Dot(ab);
    // Clamping keeps the nearest point between the ends. A segment of no length uses t = 0, which
    // gives the distance to a.
    const float t = lengthSq > 0.0f ? std::clamp((p - a).Dot(ab) / lengthSq, 0.0f, 1.0f) : 0.0f;
    return Distance(p, a + ab * t);
}

bool ShadowRegionHolds(const ProjectedShadowState& state, const Vec3& reference, const Vec3& d, float width,
                       float length)
{
    if (!state.regionValid || state.regionRadius < width)
        return false;
    // With radius 50 and width 20, both ends must lie within 30 of the region's segment. Points
    // that near a segment form a convex shape, so everything between the ends is covered too.
    const float slack = state.regionRadius - width;
    const Vec3 end = reference + d * length;
    return DistanceToSegment(reference, state.regionStart, state.regionEnd) <= slack &&
           DistanceToSegment(end, state.regionStart, state.regionEnd) <= slack;
}

// The lists are constants, so the returned pointer stays valid. The numbering must match
// ShadowChannelWeights, or receivers would read a channel their silhouette was not written to.
const uint32_t* ShadowChannelWrites(int32_t channel)
{
    switch (channel) {
    case 1:
        return SHADOW_WRITE_RED;
    case 2:
        return SHADOW_WRITE_GREEN;
    case 3:
        return SHADOW_WRITE_BLUE;
    default:
        return SHADOW_WRITE_RGB;
    }
}

void ShadowChannelWeights(int32_t channel, float weights[4])
{
    // Channel 2 gives (0, 1, 0, 0); a value outside 1 to 3 gives (1, 1, 1, 0). Alpha never counts.
    for (int32_t i = 0; i < 4; ++i)
        weights[i] = channel >= 1 && channel <= 3 ? (i == channel - 1 ? 1.0f : 0.0f) : (i < 3 ? 1.0f : 0.0f);
}

void TriangleIndexPool::AddBlock()
{
    const size_t arraySize = static_cast<size_t>(m_iTriangles) * 3;
    m_aBlocks.push_back(std::make_unique<uint16_t[]>(arraySize * ARRAYS_PER_BLOCK));
    // Room for every array free at once: a give never grows the list.
    m_aFree.reserve(m_aBlocks.size() * ARRAYS_PER_BLOCK);
    uint16_t* block = m_aBlocks.back().get();
    // Pushed in reverse because Take works from the back, so a new block is handed out from its
    // start.
    for (int32_t i = ARRAYS_PER_BLOCK - 1; i >= 0; --i)
        m_aFree.push_back(block + arraySize * static_cast<size_t>(i));
}

// Counts blocks made, not arrays free, so calling it again adds nothing even while arrays are out.
void TriangleIndexPool::MakeRoom()
{
    while (m_aBlocks.size() < static_cast<size_t>(ROOM_BLOCKS))
        AddBlock();
}

// The array given back last goes out first, with its old contents still in it.
uint16_t* TriangleIndexPool::Take()
{
    if (m_aFree.empty())
        AddBlock();
    uint16_t* array = m_aFree.back();
    m_aFree.pop_back();
    return array;
}

// The array must come from this pool and be given back once only, since neither is checked. Null
// is ignored.
void TriangleIndexPool::Give(uint16_t* array)
{
    if (array)
        m_aFree.push_back(array);
}

// Assigning new vectors releases their storage as well. Arrays still out are freed with their
// blocks, so nobody may use or give them back afterwards.
void TriangleIndexPool::Clear()
{
    m_aFree = std::vector<uint16_t*>();
    m_aBlocks = std::vector<std::unique_ptr<uint16_t[]>>();
}

// 256 gives class 0 and 257 class 1. Anything above 1024 gives class 3, so touched must not exceed
// MAX_TRIANGLES.
int32_t ShadowIndexPools::ClassFor(int32_t touched)
{
    return touched <= 256 ? 0 : (touched <= 512 ? 1 : (touched <= 1024 ? 2 : 3));
}

// Two blocks in each class come to 368640 indices, or 720 KB.
void ShadowIndexPools::MakeRoom()
{
    for (TriangleIndexPool& pool : m_aPools)
        pool.MakeRoom();
}

void ShadowIndexPools::Clear()
{
    for (TriangleIndexPool& pool : m_aPools)
        pool.Clear();
}

}  // namespace Vask
