/*
 * Rates how visible a point is by reading light and grass separately and returning the smaller
 * value. Light comes from a script zone if one holds the point, otherwise from a weighted average
 * of nearby waypoints; grass is interpolated from the first layer covering the point and then
 * either smoothed around it or sampled toward a viewer. Where data is missing the answer is 1, so
 * a level without waypoints or layers hides nobody. Serialize carries the zones alone, while the
 * grass layers come in through SetGrassLayers.
 */
#include "AI/perception/VisionAnalyzer.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/Archive.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/WaypointNetwork.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

constexpr uint16_t VISION_ANALYZER_VERSION = 0x1001;
constexpr int32_t LIGHT_CANDIDATES = 128;
constexpr int32_t LIGHT_NEAREST = 6;
constexpr float LIGHT_RADIUS = 60.0f;
constexpr float LIGHT_OTHER_ROOM_WEIGHT = 0.25f;
constexpr float ROOM_PROBE_HEIGHT = 3.0f;
// A layer's area narrower than this in x or z has no cells to sample.
constexpr float GRASS_AREA_EPSILON = 1.0e-6f;

float VisionClampUnit(float x)
{
    return std::clamp(x, 0.0f, 1.0f);
}

// A level lowered only by the share f of what its cause takes away.
float ScaleVisionCause(float level, float f)
{
    // With level 0.2 and share 0.5 the loss of 0.8 is halved, giving 0.6; share 0 always gives 1.
    return VisionClampUnit(1.0f - (1.0f - level) * f);
}

}  // namespace

int32_t VisionAnalyzer::GetSize() const
{
    // A fixed part plus one byte per cell, so a single 100 by 100 layer gives 10044. The sum is
    // kept in 64 bits and capped, because width times height could overflow 32 bits.
    int64_t size = 44;
    for (const GrassVisionLayer& layer : m_aLayers)
        size += static_cast<int64_t>(layer.width) * layer.height;
    return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

VisArea* VisionAnalyzer::VisAreaAt(const Vec3& point) const
{
    return m_pManager ? m_pManager->GetVisAreaAt(point) : NoVisArea();
}

float VisionAnalyzer::GetVisionLevel(const Vec3& point, int32_t kinds, const VisionFactors* factors) const
{
    // A kind that was not asked for stays at 1 and so can never be the minimum.
    float light = 1.0f;
    if (kinds & VISION_LIGHT) {
        light = GetLightLevel(point);
        if (factors)
            light = ScaleVisionCause(light, factors->light);
    }
    float grass = 1.0f;
    if (kinds & VISION_GRASS) {
        grass = factors && factors->viewer ? GetGrassFromViewer(point, *factors->viewer) : GetSmoothedGrass(point);
        if (factors)
            grass = ScaleVisionCause(grass, factors->grass);
    }
    return std::min(light, grass);
}

bool VisionAnalyzer::FindZoneValue(const Vec3& point, float* level) const
{
    // Zones are tried in array order and the first match wins. On false the caller's level is left
    // unwritten.
    for (const CustomVisionZone& zone : m_aZones) {
        if (zone.kind == 1 && BoxContains(zone.box, point)) {
            *level = zone.level;
            return true;
        }
    }
    return false;
}

float VisionAnalyzer::GetLightLevel(const Vec3& point) const
{
    float zoneLevel = 1.0f;
    // A zone replaces the waypoint light outright, even where it is brighter, and its level is
    // returned unclamped.
    if (FindZoneValue(point, &zoneLevel))
        return zoneLevel;
    const NavigateService* navigation = m_pManager ? m_pManager->GetNavigateService() : nullptr;
    if (!navigation)
        return 1.0f;
    BoundingBox box;
    box.min = Vec3{point.x - LIGHT_RADIUS, point.y - 30.0f, point.z - LIGHT_RADIUS};
    box.max = Vec3{point.x + LIGHT_RADIUS, point.y + 30.0f, point.z + LIGHT_RADIUS};
    Waypoint* found[LIGHT_CANDIDATES];
    int32_t n = navigation->QueryWaypoints(box, found, LIGHT_CANDIDATES, 2, false, false);
    if (n <= 0)
        return 1.0f;
    // Brings the six nearest to the front without sorting the rest. With six or fewer, all are
    // used and their order does not matter.
    if (n > LIGHT_NEAREST) {
        std::partial_sort(found, found + LIGHT_NEAREST, found + n, [&point](const Waypoint* a, const Waypoint* b) {
            return DistanceSq(a->position, point) < DistanceSq(b->position, point);
        });
        n = LIGHT_NEAREST;
    }
    // Point and waypoints are probed at the same raise, so that points on a floor are compared by
    // the room above it.
    VisArea* room = VisAreaAt(point + Vec3{0.0f, ROOM_PROBE_HEIGHT, 0.0f});
    float sum = 0.0f;
    float total = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const Waypoint* waypoint = found[i];
        const float a = VisionClampUnit(LevelDistance(point, waypoint->position) / LIGHT_RADIUS);
        const float b = std::sqrt(a);
        const float c = std::pow(a, 0.25f);
        const float d = std::pow(a, 0.005f);
        // The weight is 1 at distance 0 and 0 at 60 or beyond, dropping steeply at first: at 3.75
        // units a is 0.0625 and the weight is already about 0.38.
        float weight = 1.0f - (d * b + c * (1.0f - b));
        if (VisAreaAt(waypoint->position + Vec3{0.0f, ROOM_PROBE_HEIGHT, 0.0f}) != room)
            weight *= LIGHT_OTHER_ROOM_WEIGHT;
        if (weight >= 0.000001f) {
            sum += weight * static_cast<float>(waypoint->visibility) / 255.0f;
            total += weight;
        }
    }
    // When no waypoint carried weight there is nothing to divide by, and the point counts as fully
    // lit.
    return total < 0.000001f ? 1.0f : VisionClampUnit(sum / total);
}

const GrassVisionLayer* VisionAnalyzer::FindLayer(const Vec3& point) const
{
    for (const GrassVisionLayer& layer : m_aLayers) {
        // A layer without cells or flat in x or z has nothing to spread its
        // cells over: it is passed over.
        if (layer.width <= 0 || layer.height <= 0 || layer.boxMax.x - layer.boxMin.x <= GRASS_AREA_EPSILON ||
            layer.boxMax.z - layer.boxMin.z <= GRASS_AREA_EPSILON)
            continue;
        if (point.x >= layer.boxMin.x && point.x <= layer.boxMax.x && point.z >= layer.boxMin.z &&
            point.z <= layer.boxMax.z)
            return &layer;
    }
    return nullptr;
}

float VisionAnalyzer::SampleLayer(const GrassVisionLayer& layer, float x, float z)
{
    // Turns the position into cell units: in an area 100 wide with 10 cells, x 25 from the edge
    // gives 2.5, a half-and-half blend of cells 2 and 3.
    const float gx = (x - layer.boxMin.x) / (layer.boxMax.x - layer.boxMin.x) * static_cast<float>(layer.width);
    const float gz = (z - layer.boxMin.z) / (layer.boxMax.z - layer.boxMin.z) * static_cast<float>(layer.height);
    const float fx0 = std::floor(gx);
    const float fz0 = std::floor(gz);
    const float fx = gx - fx0;
    const float fz = gz - fz0;
    auto cell = [&layer](float cx, float cz) {
        // Clamping makes samples beyond the area repeat its edge cells, which GetSmoothedGrass
        // needs when it steps up to 4 units outside. The cells array must hold width times height
        // bytes; its size is not checked here.
        const int32_t ix = static_cast<int32_t>(std::clamp(cx, 0.0f, static_cast<float>(layer.width - 1)));
        const int32_t iz = static_cast<int32_t>(std::clamp(cz, 0.0f, static_cast<float>(layer.height - 1)));
        return static_cast<float>(layer.cells[static_cast<size_t>(iz) * static_cast<size_t>(layer.width) +
                                              static_cast<size_t>(ix)]) /
               255.0f;
    };
    return cell(fx0, fz0) * (1.0f - fx) * (1.0f - fz) + cell(fx0 + 1.0f, fz0) * fx * (1.0f - fz) +
           cell(fx0, fz0 + 1.0f) * (1.0f - fx) * fz + cell(fx0 + 1.0f, fz0 + 1.0f) * fx * fz;
}

float VisionAnalyzer::SampleGrass(const Vec3& point) const
{
    const GrassVisionLayer* layer = FindLayer(point);
    return layer ? SampleLayer(*layer, point.x, point.z) : 1.0f;
}

float VisionAnalyzer::GetSmoothedGrass(const Vec3& point) const
{
    const GrassVisionLayer* layer = FindLayer(point);
    if (!layer)
        return 1.0f;
    const float x = point.x;
    const float z = point.z;
    const float s0 = SampleLayer(*layer, x, z);
    const float s2 = SampleLayer(*layer, x + 2.0f, z) + SampleLayer(*layer, x - 2.0f, z) +
                     SampleLayer(*layer, x, z + 2.0f) + SampleLayer(*layer, x, z - 2.0f);
    const float s4 = SampleLayer(*layer, x + 4.0f, z) + SampleLayer(*layer, x - 4.0f, z) +
                     SampleLayer(*layer, x, z + 4.0f) + SampleLayer(*layer, x, z - 4.0f);
    // The weights 8, four times 2 and four times 1 add up to 20, so even grass keeps its value. A
    // centre of 0 amid 1s gives 0.6.
    return (8.0f * s0 + 2.0f * s2 + s4) / 20.0f;
}

float VisionAnalyzer::GetGrassSeeThrough(const Vec3& point, const Vec3& viewer) const
{
    const Vec3 flat{viewer.x - point.x, 0.0f, viewer.z - point.z};
    const float length = flat.Length();
    if (length < 5.0f)
        return 1.0f;
    float elevation = 0.0f;
    if (viewer.y > point.y) {
        const Vec3 slant{viewer.x - point.x, viewer.y - point.y + 3.0f, viewer.z - point.z};
        // The product of two unit vectors can round past 1: acos takes it
        // held within its domain.
        const float cosine = std::clamp(Normalized(flat).Dot(Normalized(slant)), -1.0f, 1.0f);
        const float angle = std::acos(cosine);
        // The root lifts small angles: a slope of 22.5 degrees, a quarter of the way to vertical,
        // already gives 0.5.
        elevation = std::sqrt(VisionClampUnit(angle / (MATH_PI / 2.0f)));
    }
    // Fades evenly with distance: 0.5 at 25 units and nothing from 50 on.
    const float nearBonus = 1.0f - VisionClampUnit(length / 50.0f);
    return VisionClampUnit(nearBonus + elevation);
}

float VisionAnalyzer::GetGrassFromViewer(const Vec3& point, const Vec3& viewer) const
{
    Vec3 toward{viewer.x - point.x, 0.0f, viewer.z - point.z};
    toward = NormalizedOr(toward, Vec3{0.0f, 0.0f, 0.0f});
    const float bonus = GetGrassSeeThrough(point, viewer);
    // The bonus is worked out once at the point and added to all four samples. Each sample looks
    // up its layer anew, so steps that leave the grass read 1.
    auto s = [&](float k) { return VisionClampUnit(bonus + SampleGrass(point + toward * k)); };
    return VisionClampUnit((4.0f * s(0.0f) + 2.0f * s(20.0f) + s(30.0f) + 0.5f * s(40.0f)) / 7.5f);
}

void VisionAnalyzer::AddCustomVisionZone(int32_t name, const BoundingBox& box, float level)
{
    if (name != 0 && name != -1)
        RemoveCustomVisionZone(name);
    CustomVisionZone zone;
    zone.kind = 1;
    zone.box = box;
    zone.level = level;
    zone.name = name;
    m_aZones.Add(zone);
}

void VisionAnalyzer::RemoveCustomVisionZone(int32_t name)
{
    // Walks backwards so that removing an entry does not make the loop skip the one that moves
    // into its place.
    for (int32_t i = m_aZones.Count() - 1; i >= 0; --i)
        if (m_aZones[i].name == name)
            m_aZones.RemoveAt(i);
}

void VisionAnalyzer::SetGrassLayers(std::vector<GrassVisionLayer> layers)
{
    m_aLayers = std::move(layers);
}

bool VisionAnalyzer::Serialize(ArchiveStream& stream)
{
    return stream.With(m_pManager).Section(VISION_ANALYZER_VERSION, [&](Archive& a) {
        a.SetFieldVersion(VISION_ANALYZER_VERSION);
        // Zones are added as they are read.
        a.Records(m_aZones, [&a](CustomVisionZone& zone) {
            // The order of these four values is the stored layout; changing it would misread
            // existing data.
            a.Value(zone.kind);
            a.Value(zone.box);
            a.Value(zone.level);
            a.Value(zone.name);
        });
    });
}

}  // namespace Vask
