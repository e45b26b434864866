#pragma once
// Hides objects that lie wholly behind large occluders. Each frame the world
// hands the culler its camera and the occluders in view (closed convex
// polyhedra of models and of the level); for each one that is large enough on
// screen and not itself hidden behind a larger one the culler builds an
// occlusion volume: the planes through the eye and the occluder's silhouette
// edges, and the occluder's faces that face the eye. A shape on the inner
// side (the occluder centre's side, distance 0 included) of every plane of
// one volume is occluded.
//
// Per frame: BeginFrame, the minimum size from "r_occl_reject", AddOccluder
// for each occluder, Build, BakeTransforms when "r_occl_planes" is on, then
// the tests.
#include "Base/Log.h"
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "MeshSystem/Plane.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Camera;
class Occluder;

constexpr float OCCLUSION_DEFAULT_MIN_SIZE = 0.15f;
constexpr int32_t OCCLUSION_VOLUME_GROW = 64;
// Volumes are ordered by 16-bit indices and count their planes in 16 bits.
constexpr int32_t OCCLUSION_MAX_VOLUMES = 0xFFFF;

struct OcclusionVolume {
    const Occluder* occluder = nullptr;
    const Matrix* transform = nullptr;  // null: the planes are in world space
    const BoundingBox* box = nullptr;   // world space
    const Matrix* inverse = nullptr;    // world to occluder, when the caller has it
    Matrix toLocal;
    Vec3 eye = {0.0f, 0.0f, 0.0f};  // in occluder space
    float size = 0.0f;              // projected height on screen
    int32_t firstPlane = 0;
    int32_t id = 0;
    uint16_t planeCount = 0;  // 0: no volume
    uint16_t hidden = 0;      // hidden behind a larger volume
};

class OcclusionCuller {
public:
    OcclusionCuller();
    ~OcclusionCuller();
    OcclusionCuller(const OcclusionCuller&) = delete;
    OcclusionCuller& operator=(const OcclusionCuller&) = delete;

    // Empties the volumes and takes the camera's matrices (brought up to
    // date first).
    void BeginFrame(Camera* camera);
    // The volume index, or -1 when the occluder is too small on screen.
    // transform (rigid) places the occluder; null for one in world space.
    int32_t AddOccluder(const Occluder* occluder, const Matrix* transform, const BoundingBox* box,
                        const Matrix* inverse, int32_t id);
    // Builds the volumes, largest first, dropping those hidden behind the
    // larger ones; the volume count.
    int32_t Build();
    // Moves every transformed volume's planes into world space.
    void BakeTransforms();

    bool IsBoxOccluded(const BoundingBox& box) const;
    bool IsSphereOccluded(const Vec3& centre, float radius, const BoundingBox& box, bool skip) const;
    bool ArePointsOccluded(const Vec3* points) const;
    bool IsSphereInside(const Vec3& centre, float radius) const;
    int32_t CountActiveVolumes() const;
    void DebugDraw() const {}

    int32_t GetVolumeCount() const { return m_iVolumeCount; }
    const OcclusionVolume& GetVolume(int32_t i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iVolumeCapacity);
        return m_pVolumes[i];
    }
    int32_t GetPlaneCount() const { return m_iPlaneCount; }
    const Plane& GetPlane(int32_t i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iPlaneCapacity);
        return m_pPlanes[i];
    }
    const Matrix& GetViewProjection() const { return m_ViewProjection; }

    // Occluders smaller on screen are not taken (the world copies
    // "r_occl_reject" here every frame).
    float m_fMinSize = OCCLUSION_DEFAULT_MIN_SIZE;
    // Volumes of this occluder id are skipped by every test (an object does
    // not hide behind its own occluder).
    int32_t m_iIgnoredId = -1;

private:
    void BuildVolume(OcclusionVolume& volume);
    // True when inside answers true for one of the volumes that take part
    // in tests (those with planes, not ignored), largest first; inside gets
    // the volume and its planes.
    template <class Inside>
    bool AnyVolume(Inside inside) const;
    bool IsBoxInVolume(const OcclusionVolume& volume, const BoundingBox& box) const;

    int32_t m_iVolumeCount = 0;
    int32_t m_iVolumeCapacity = 0;
    std::unique_ptr<uint16_t[]> m_pOrder;
    int32_t m_iOrderCapacity = 0;
    Camera* m_pCamera = nullptr;
    int32_t m_iFacingCount = 0;
    std::unique_ptr<int32_t[]> m_pFacing;
    int32_t m_iFacingCapacity = 0;
    std::unique_ptr<uint8_t[]> m_pEdgeMarks;
    int32_t m_iEdgeMarkCapacity = 0;
    std::unique_ptr<Plane[]> m_pPlanes;
    int32_t m_iPlaneCount = 0;
    int32_t m_iPlaneCapacity = 0;
    std::unique_ptr<OcclusionVolume[]> m_pVolumes;
    Matrix m_ViewProjection;
};

}  // namespace Vask
