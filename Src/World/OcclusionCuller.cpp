/*
 * Keeps the frame's occluders as volume records whose planes lie back to back in one shared array,
 * and tests shapes against those planes. AddOccluder fills a record, Build sorts the records
 * through an index array and lets BuildVolume append planes for those that stay visible, and the
 * tests walk the result through AnyVolume. Shapes are carried into occluder space by toLocal until
 * BakeTransforms moves the planes to world space and clears the transform pointers. Records hold
 * the caller's pointers, so occluders, boxes and matrices must outlive Build, and transforms must
 * also outlive BakeTransforms. Before Build the new records have no planes and hide nothing.
 */
#include "World/OcclusionCuller.h"

#include "MeshSystem/Occluder.h"
#include "World/Camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

namespace {

constexpr int32_t SCRATCH_START = 64;
constexpr int32_t PLANE_START = 128;
constexpr int32_t SCRATCH_SPARE = 32;

// Grows an array to at least need entries (need + spare), keeping the first
// keep entries.
template <class T>
void Grow(std::unique_ptr<T[]>& array, int32_t& capacity, int32_t need, int32_t spare, int32_t keep)
{
    if (need <= capacity)
        return;
    // make_unique value-initialises the entries, so a grown edge mark array starts at zero, as
    // BuildVolume needs. With need 65 and spare 32 the new capacity is 97.
    auto grown = std::make_unique<T[]>(static_cast<size_t>(need + spare));
    // The entries are copied as raw bytes, so T must be trivially copyable.
    if (array && keep > 0)
        std::memcpy(static_cast<void*>(grown.get()), array.get(), sizeof(T) * static_cast<size_t>(keep));
    array = std::move(grown);
    capacity = need + spare;
}

// The box in the space of m: its first corner transformed, then each of the
// nine products of extent and matrix element added to the maximum when
// positive, to the minimum when negative.
BoundingBox TransformBox(const BoundingBox& box, const Matrix& m)
{
    const Vec3 start = m.TransformPoint(box.min);
    BoundingBox out{start, start};
    const float extent[3] = {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Row i of m is the image of box axis i. For x from 1 to 3 and m[0] = -1, the start is
            // -1 and the product -2, so the result spans -3 to -1.
            const float product = extent[i] * m.m[4 * i + j];
            if (product > 0.0f)
                out.max[j] += product;
            else
                out.min[j] += product;
        }
    return out;
}

// The projected height of y on screen: y / w of the point by the
// view-projection (a w of 0 divides by 1).
float ProjectedY(const Vec3& p, const Matrix& m)
{
    // Points are row vectors, so y comes from column 1 of the matrix and w from column 3.
    const float y = p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13];
    float w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
    if (w == 0.0f)
        w = 1.0f;
    return y / w;
}

}  // namespace

OcclusionCuller::OcclusionCuller()
{
    m_iVolumeCapacity = OCCLUSION_VOLUME_GROW;
    m_pVolumes = std::make_unique<OcclusionVolume[]>(static_cast<size_t>(m_iVolumeCapacity));
    m_iOrderCapacity = OCCLUSION_VOLUME_GROW;
    m_pOrder = std::make_unique<uint16_t[]>(static_cast<size_t>(m_iOrderCapacity));
    m_iFacingCapacity = SCRATCH_START;
    m_pFacing = std::make_unique<int32_t[]>(static_cast<size_t>(m_iFacingCapacity));
    m_iEdgeMarkCapacity = SCRATCH_START;
    m_pEdgeMarks = std::make_unique<uint8_t[]>(static_cast<size_t>(m_iEdgeMarkCapacity));
    m_iPlaneCapacity = PLANE_START;
    m_pPlanes = std::make_unique<Plane[]>(static_cast<size_t>(m_iPlaneCapacity));
    m_ViewProjection.SetIdentity();
}

OcclusionCuller::~OcclusionCuller() = default;

void OcclusionCuller::BeginFrame(Camera* camera)
{
    m_iVolumeCount = 0;
    m_iPlaneCount = 0;
    m_pCamera = camera;
    // Without a camera the view-projection keeps its last value, and BuildVolume takes the world
    // origin as the eye.
    if (!camera)
        return;
    if (camera->m_bProjectionDirty)
        camera->UpdateProjection();
    if (camera->m_bViewDirty)
        camera->Update();
    // Row vectors go through the view first and then the projection, and both must be current
    // before they are multiplied.
    camera->m_View.Multiply(m_ViewProjection, camera->m_Projection);
}

int32_t OcclusionCuller::AddOccluder(const Occluder* occluder, const Matrix* transform, const BoundingBox* box,
                                     const Matrix* inverse, int32_t id)
{
    // The volume limit keeps the largest index at 0xFFFE, which fits the 16-bit order entries.
    if (!occluder || !box || m_iVolumeCount >= OCCLUSION_MAX_VOLUMES)
        return -1;
    if (m_iVolumeCount == m_iVolumeCapacity) {
        auto grown = std::make_unique<OcclusionVolume[]>(static_cast<size_t>(m_iVolumeCapacity + OCCLUSION_VOLUME_GROW));
        std::copy(m_pVolumes.get(), m_pVolumes.get() + m_iVolumeCount, grown.get());
        m_pVolumes = std::move(grown);
        m_iVolumeCapacity += OCCLUSION_VOLUME_GROW;
    }
    // The record is filled before the size check. A rejected occluder leaves the count alone, so
    // the next call overwrites this slot.
    OcclusionVolume& volume = m_pVolumes[m_iVolumeCount];
    volume.occluder = occluder;
    volume.transform = transform;
    volume.box = box;
    volume.inverse = inverse;
    volume.id = id;
    volume.planeCount = 0;
    volume.hidden = 0;
    // Only two opposite corners of the world box are projected, and either may be the higher one,
    // hence the absolute value. Heights of 0.3 and -0.1 give 0.4, which passes the default minimum
    // of 0.15.
    volume.size = std::fabs(ProjectedY(box->min, m_ViewProjection) - ProjectedY(box->max, m_ViewProjection));
    // (A box of no number gives no size and is not taken either.)
    if (!(volume.size >= m_fMinSize))
        return -1;
    // The order lists every volume even before a build sorts it.
    Grow(m_pOrder, m_iOrderCapacity, m_iVolumeCount + 1, OCCLUSION_VOLUME_GROW - 1, m_iVolumeCount);
    m_pOrder[m_iVolumeCount] = static_cast<uint16_t>(m_iVolumeCount);
    return m_iVolumeCount++;
}

// Must run before BakeTransforms, since BuildVolume takes a volume with a null transform as one
// already in world space.
int32_t OcclusionCuller::Build()
{
    const int32_t total = m_iVolumeCount;
    if (total == 0)
        return 0;
    for (int32_t i = 0; i < total; ++i)
        m_pOrder[i] = static_cast<uint16_t>(i);
    // Larger volumes come first so that they can hide smaller ones. AddOccluder has refused sizes
    // that are not numbers, which would break the ordering std::sort relies on.
    std::sort(m_pOrder.get(), m_pOrder.get() + total,
              [this](uint16_t a, uint16_t b) { return m_pVolumes[a].size > m_pVolumes[b].size; });
    m_iPlaneCount = 0;
    for (int32_t i = 0; i < total; ++i) {
        // The tests see only the larger volumes built so far.
        m_iVolumeCount = i;
        OcclusionVolume& volume = m_pVolumes[m_pOrder[i]];
        volume.planeCount = 0;
        // With the count set to i, the test covers positions 0 to i - 1 of the order, so a volume
        // is not tested against itself. m_iIgnoredId applies here too: a volume with that id hides
        // no other during the build.
        if (IsBoxOccluded(*volume.box)) {
            volume.hidden = 1;
            continue;
        }
        volume.hidden = 0;
        BuildVolume(volume);
    }
    // The count served as the loop's test limit and must be restored, or the later tests would
    // miss the last volume in the order.
    m_iVolumeCount = total;
    return total;
}

// Works in occluder space: it brings the eye there, picks the faces toward it, then appends
// silhouette planes followed by face planes. If no face looks at the eye, planeCount keeps the 0
// set by Build and the volume takes no part in tests.
void OcclusionCuller::BuildVolume(OcclusionVolume& volume)
{
    const Occluder& occluder = *volume.occluder;
    Grow(m_pFacing, m_iFacingCapacity, occluder.m_iFaceCount, SCRATCH_SPARE, 0);
    // The marks are all zero between calls because the edge loop below clears each one it finds
    // set, so nothing has to be kept when the array grows.
    if (occluder.m_iEdgeCount > m_iEdgeMarkCapacity)
        Grow(m_pEdgeMarks, m_iEdgeMarkCapacity, occluder.m_iEdgeCount, SCRATCH_SPARE, 0);

    const Vec3 camera = m_pCamera ? m_pCamera->m_vPosition : Vec3{0.0f, 0.0f, 0.0f};
    if (volume.transform) {
        if (volume.inverse)
            volume.toLocal = *volume.inverse;
        else
            volume.transform->GetInverseRigid(volume.toLocal);
        volume.eye = volume.toLocal.TransformPoint(camera);
    } else {
        volume.toLocal.SetIdentity();
        volume.eye = camera;
    }
    const Vec3 eye = volume.eye;

    // The faces toward the eye; an edge shared by two of them is toggled
    // twice, so the marked edges are the silhouette.
    m_iFacingCount = 0;
    for (int32_t f = 0; f < occluder.m_iFaceCount; ++f) {
        const OccluderFace& face = occluder.m_pFaces[f];
        if (face.cornerCount == 0)
            continue;
        const Vec3& first = occluder.m_pVertices[face.corners[0].vertex];
        const Vec3 toFace{first.x - eye.x, first.y - eye.y, first.z - eye.z};
        // A face looks at the eye when its normal points against the direction from eye to face.
        // With normal (0, 0, 1), a vertex at z = 1 and the eye at z = 5, the dot product is -4 and
        // the face is taken.
        if (face.normal.Dot(toFace) >= 0.0f)
            continue;
        m_pFacing[m_iFacingCount++] = f;
        for (int32_t c = 0; c < face.cornerCount; ++c)
            m_pEdgeMarks[face.corners[c].edge] ^= 1;
    }
    if (m_iFacingCount == 0)
        return;

    // An upper bound, as if each edge were on the silhouette, so the appends below need no check.
    // Growing must keep the planes of earlier volumes, which refer to them by index and so survive
    // the move.
    const int32_t need = m_iPlaneCount + m_iFacingCount + occluder.m_iEdgeCount;
    if (need > m_iPlaneCapacity)
        Grow(m_pPlanes, m_iPlaneCapacity, need, SCRATCH_SPARE, m_iPlaneCount);
    const int32_t first = m_iPlaneCount;
    for (int32_t e = 0; e < occluder.m_iEdgeCount; ++e) {
        if (!m_pEdgeMarks[e])
            continue;
        m_pEdgeMarks[e] = 0;
        const Vec3& a = occluder.m_pVertices[occluder.m_pEdges[e].vertex[0]];
        const Vec3& b = occluder.m_pVertices[occluder.m_pEdges[e].vertex[1]];
        const Vec3 toA{a.x - eye.x, a.y - eye.y, a.z - eye.z};
        const Vec3 toB{b.x - eye.x, b.y - eye.y, b.z - eye.z};
        Plane plane;
        plane.normal = toA.Cross(toB);
        float length;
        plane.normal.NormalizeWithLength(length);
        // Seen exactly edge-on the edge spans no plane; a zero normal would
        // put every point on it.
        if (!(length > 0.000001f))
            continue;
        // This d puts the eye on the plane, which therefore contains the eye and both ends of the
        // edge.
        plane.d = -plane.normal.Dot(eye);
        // The winding of the edge says nothing about the side, so the occluder's centre decides:
        // it must end up at a distance of 0 or less.
        if (plane.Distance(occluder.m_Centre) > 0.0f) {
            plane.normal = Vec3{-plane.normal.x, -plane.normal.y, -plane.normal.z};
            plane.d = -plane.d;
        }
        m_pPlanes[m_iPlaneCount++] = plane;
    }
    for (int32_t i = 0; i < m_iFacingCount; ++i) {
        const OccluderFace& face = occluder.m_pFaces[m_pFacing[i]];
        Plane& plane = m_pPlanes[m_iPlaneCount++];
        plane.normal = face.normal;
        plane.d = face.d;
    }
    const int32_t count = m_iPlaneCount - first;
    if (count > 0xFFFF) {
        // More planes than a volume counts: no volume rather than a wrapped one.
        m_iPlaneCount = first;
        return;
    }
    volume.firstPlane = first;
    volume.planeCount = static_cast<uint16_t>(count);
}

void OcclusionCuller::BakeTransforms()
{
    for (int32_t v = 0; v < m_iVolumeCount; ++v) {
        OcclusionVolume& volume = m_pVolumes[v];
        if (!volume.transform)
            continue;
        const Matrix& r = *volume.transform;
        const Vec3 t = r.GetTranslation();
        for (int32_t p = 0; p < volume.planeCount; ++p) {
            Plane& plane = m_pPlanes[volume.firstPlane + p];
            const Vec3 n = plane.normal;
            // The normal is turned by the rotation rows alone, which is right only for a rigid
            // transform. The translation then shifts d: the plane x = 2 (d = -2) moved by 10 along
            // x gets d = -12, which is x = 12.
            plane.normal = Vec3{n.x * r.m[0] + n.y * r.m[4] + n.z * r.m[8], n.x * r.m[1] + n.y * r.m[5] + n.z * r.m[9],
                                n.x * r.m[2] + n.y * r.m[6] + n.z * r.m[10]};
            plane.d -= plane.normal.Dot(t);
        }
        // A null transform makes the tests use world coordinates directly and makes a second call
        // skip this volume.
        volume.transform = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Tests

template <class Inside>
bool OcclusionCuller::AnyVolume(Inside inside) const
{
    for (int32_t i = 0; i < m_iVolumeCount; ++i) {
        const OcclusionVolume& volume = m_pVolumes[m_pOrder[i]];
        // Volumes without planes must be skipped here, because a test that loops over zero planes
        // would answer true.
        if (volume.planeCount > 0 && volume.id != m_iIgnoredId && inside(volume, m_pPlanes.get() + volume.firstPlane))
            return true;
    }
    return false;
}

bool OcclusionCuller::IsBoxInVolume(const OcclusionVolume& volume, const BoundingBox& box) const
{
    // The transformed box encloses the turned original and can be larger, so a box near the edge
    // of the volume may count as visible though it is hidden.
    const BoundingBox local = volume.transform ? TransformBox(box, volume.toLocal) : box;
    const Plane* planes = m_pPlanes.get() + volume.firstPlane;
    for (int32_t p = 0; p < volume.planeCount; ++p) {
        const Plane& plane = planes[p];
        for (int corner = 0; corner < 8; ++corner) {
            const Vec3 point{(corner & 1) ? local.max.x : local.min.x, (corner & 2) ? local.max.y : local.min.y,
                             (corner & 4) ? local.max.z : local.min.z};
            if (plane.Distance(point) > 0.0f)
                return false;
        }
    }
    return true;
}

bool OcclusionCuller::IsBoxOccluded(const BoundingBox& box) const
{
    return AnyVolume([&](const OcclusionVolume& volume, const Plane*) { return IsBoxInVolume(volume, box); });
}

bool OcclusionCuller::IsSphereOccluded(const Vec3& centre, float radius, const BoundingBox& box, bool skip) const
{
    if (skip)
        return false;
    return AnyVolume([&](const OcclusionVolume& volume, const Plane* planes) {
        const Vec3 local = volume.transform ? volume.toLocal.TransformPoint(centre) : centre;
        for (int32_t p = 0; p < volume.planeCount; ++p) {
            const float s = planes[p].Distance(local);
            // With radius 2, a distance of 3 ends the test for this volume, -1 hands over to the
            // box, and -5 goes on to the next plane. The box test checks all planes again, so
            // stopping at the first crossing skips none.
            if (s >= radius)
                return false;
            // Crossing this plane: the sphere's box decides.
            if (s >= -radius)
                return IsBoxInVolume(volume, box);
        }
        return true;
    });
}

// Reads exactly eight points, and all of them must lie within the same volume.
bool OcclusionCuller::ArePointsOccluded(const Vec3* points) const
{
    return AnyVolume([&](const OcclusionVolume& volume, const Plane* planes) {
        for (int32_t k = 0; k < 8; ++k) {
            const Vec3 local = volume.transform ? volume.toLocal.TransformPoint(points[k]) : points[k];
            for (int32_t p = 0; p < volume.planeCount; ++p)
                if (planes[p].Distance(local) > 0.0f)
                    return false;
        }
        return true;
    });
}

bool OcclusionCuller::IsSphereInside(const Vec3& centre, float radius) const
{
    return AnyVolume([&](const OcclusionVolume& volume, const Plane* planes) {
        const Vec3 local = volume.transform ? volume.toLocal.TransformPoint(centre) : centre;
        // Each plane must be cleared by more than the radius, with no box to settle a crossing.
        // The negated comparison also turns down a distance that is not a number.
        for (int32_t p = 0; p < volume.planeCount; ++p)
            if (!(planes[p].Distance(local) < -radius))
                return false;
        return true;
    });
}

int32_t OcclusionCuller::CountActiveVolumes() const
{
    int32_t count = 0;
    // Ignores m_iIgnoredId, so the result can exceed the number of volumes a test looks at.
    for (int32_t i = 0; i < m_iVolumeCount; ++i)
        count += m_pVolumes[i].planeCount > 0 ? 1 : 0;
    return count;
}

}  // namespace Vask
