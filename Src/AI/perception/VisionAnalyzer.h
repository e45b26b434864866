#pragma once
// How visible something is at a point, from 0 (invisible) to 1 (fully
// visible): darkness from the visibility of the waypoints near the point,
// grass from the level's grass vision layers. Level scripts override the
// darkness with custom vision zones.
#include "AI/framework/AIComponent.h"
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>
#include <vector>

namespace Vask {

class AIManager;
class VisArea;

// A layer of the grass the NPCs see through: its area (x and z count) and
// its cells, cell (x, z) at z * width + x; a byte v is visibility v / 255.
struct GrassVisionLayer {
    Vec3 boxMin{0.0f, 0.0f, 0.0f};
    Vec3 boxMax{0.0f, 0.0f, 0.0f};
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> cells;
};

struct CustomVisionZone {
    int32_t kind = 1;
    BoundingBox box{};
    float level = 1.0f;
    int32_t name = 0;
};

// How much each cause may lower a level (0 ignores it, 1 takes it fully),
// and the viewer the grass is looked through from.
struct VisionFactors {
    float light = 1.0f;
    float grass = 1.0f;
    const Vec3* viewer = nullptr;
};

constexpr int32_t VISION_LIGHT = 0x1;
constexpr int32_t VISION_GRASS = 0x2;

class VisionAnalyzer : public AIComponent {
public:
    explicit VisionAnalyzer(AIManager* manager) : m_pManager(manager) {}

    int32_t GetSize() const override;
    bool Serialize(ArchiveStream& stream) override;

    // The smaller of the light and the grass level of the kinds asked.
    float GetVisionLevel(const Vec3& point, int32_t kinds, const VisionFactors* factors) const;
    float GetLightLevel(const Vec3& point) const;
    float SampleGrass(const Vec3& point) const;
    float GetSmoothedGrass(const Vec3& point) const;
    float GetGrassFromViewer(const Vec3& point, const Vec3& viewer) const;
    // A bonus 0 to 1 for a viewer close by or above.
    float GetGrassSeeThrough(const Vec3& point, const Vec3& viewer) const;
    // The level of the first zone that holds the point; false for none.
    bool FindZoneValue(const Vec3& point, float* level) const;

    // A named zone (a code other than 0 and -1) replaces every zone of its
    // code.
    void AddCustomVisionZone(int32_t name, const BoundingBox& box, float level);
    void RemoveCustomVisionZone(int32_t name);
    const GrowArray<CustomVisionZone>& GetZones() const { return m_aZones; }

    // The level's grass vision layers, replaced as a whole.
    void SetGrassLayers(std::vector<GrassVisionLayer> layers);
    const std::vector<GrassVisionLayer>& GetGrassLayers() const { return m_aLayers; }

private:
    // The first layer whose area holds the point in x and z and spans a
    // width in both; null for none.
    const GrassVisionLayer* FindLayer(const Vec3& point) const;
    static float SampleLayer(const GrassVisionLayer& layer, float x, float z);
    VisArea* VisAreaAt(const Vec3& point) const;

    AIManager* m_pManager;
    std::vector<GrassVisionLayer> m_aLayers;
    GrowArray<CustomVisionZone> m_aZones{32};
};

}  // namespace Vask
