#pragma once
// The geometry of the visibility walks: clipping a convex polygon by planes,
// testing boxes, spheres and point sets against a set of planes, and the
// stack of planes built from the eye through the edges of portal polygons.
//
// A point p is in front of a plane when normal . p + d is 0 or more; a set
// of planes keeps what lies in front of all of them.
#include "Base/Log.h"
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "MeshSystem/Plane.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

// Room in each of the two clip buffers.
constexpr int32_t CLIP_BUFFER_VERTICES = 48;

// The plane of the last set that rejected a box in IsBoxInsidePlanes.
extern int32_t g_iRejectingPlane;

// Keeps the part of the polygon in front of the plane, writing at most max
// vertices to out; -1 when the result would not fit (out is then partly
// written and must not be used).
int32_t ClipPolygonToPlane(Vec3* out, int32_t max, const Plane& plane, const Vec3* polygon, int32_t n);

// Clips by every plane in turn, alternating between the two clip buffers;
// the result lies in the buffer written last (or is the polygon itself when
// k is 0). A result that would outgrow a buffer stops the clipping at the
// last polygon that fitted, which still holds the whole true result.
const Vec3* ClipPolygonToPlanes(int32_t n, const Vec3* polygon, const Plane* planes, int32_t* count, int32_t k);

// False when all eight corners lie behind one plane (a distance with its
// sign bit set counts as behind, so -0.0 is behind and +0.0 is not); that
// plane's index goes to g_iRejectingPlane. True for k = 0.
bool IsBoxInsidePlanes(const Plane* planes, const BoundingBox& box, int32_t k);
// False when the centre lies farther than radius behind one plane.
bool IsSphereInsidePlanes(const Vec3& centre, const Plane* planes, int32_t k, float radius);
// False when every point lies behind one plane.
bool ArePointsInsidePlanes(const Plane* planes, int32_t k, const Vec3* points, int32_t n);

// One plane per edge (p, q) of the polygon with a = p - eye, b = q - eye:
// the normal is b x a from the front (the walk leaves the portal's front
// room), a x b from the back, normalised; d = -(normal . eye). The opening
// lies in front of every plane.
void BuildEyePlanes(Plane* out, const Vec3* polygon, int32_t n, const Vec3& eye, bool front);

// The planes through the eye and the edges of portal polygons, handed out
// as sets that stay valid until Reset: a full buffer is retired, not moved.
class PlaneStack {
public:
    explicit PlaneStack(int32_t capacity = 256);
    ~PlaneStack();
    PlaneStack(const PlaneStack&) = delete;
    PlaneStack& operator=(const PlaneStack&) = delete;

    // n planes of BuildEyePlanes on top of the stack, handed out as one set.
    const Plane* PushFromFront(const Vec3* polygon, int32_t n, const Vec3& eye) { return Push(polygon, n, eye, true); }
    const Plane* PushFromBack(const Vec3* polygon, int32_t n, const Vec3& eye) { return Push(polygon, n, eye, false); }

    int32_t GetCount() const { return m_iCount; }
    void SetCount(int32_t count) { m_iCount = count; }
    int32_t GetCapacity() const { return m_iCapacity; }
    // Empties the stack and frees the retired buffers (the sets handed out
    // so far become invalid).
    void Reset();

private:
    const Plane* Push(const Vec3* polygon, int32_t n, const Vec3& eye, bool front);

    std::unique_ptr<Plane[]> m_pPlanes;
    int32_t m_iCapacity = 0;
    int32_t m_iCount = 0;
    // Full buffers whose sets were handed out; kept until Reset.
    std::vector<std::unique_ptr<Plane[]>> m_aRetired;
};

}  // namespace Vask
