/*
 * Clips polygons to planes, tests boxes, spheres and point sets against plane sets, and builds
 * planes through an eye and a polygon's edges. The positive side of a plane is the inside.
 * ClipPolygonToPlanes works in two buffers shared by the whole program, so its result may be
 * overwritten by the next call and calls must not overlap between threads. PlaneStack stores the
 * sets made by BuildEyePlanes and keeps outgrown arrays alive until Reset, so pointers from Push
 * hold until then.
 */
#include "World/PlaneClip.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Vask {

// Written only when IsBoxInsidePlanes rejects a box; after a pass it still holds the earlier
// index.
int32_t g_iRejectingPlane = 0;

namespace {

Vec3 g_aClipBuffers[2][CLIP_BUFFER_VERTICES];

bool SignBitSet(float v)
{
    // Unlike a comparison with 0, this also reports a distance of -0.0 as behind.
    return std::signbit(v);
}

}  // namespace

// Walks the edges from p to q, keeping p when it is inside and adding a point where the edge
// crosses. out must not overlap polygon, whose first vertex is read again for the last edge.
// Returns -1 when more than max vertices would be needed.
int32_t ClipPolygonToPlane(Vec3* out, int32_t max, const Plane& plane, const Vec3* polygon, int32_t n)
{
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const Vec3& p = polygon[i];
        const Vec3& q = polygon[i + 1 < n ? i + 1 : 0];
        const float a = plane.Distance(p);
        const float b = plane.Distance(q);
        if (a >= 0.0f) {
            if (count == max)
                return -1;
            out[count++] = p;
        }
        // A vertex exactly on the plane makes the product 0, so it is written once as p and not
        // again as a crossing.
        if (a * b < 0.0f) {
            if (count == max)
                return -1;
            // For a = 3 and b = -1, s is 0.25 and t is 0.75, so the point lies three quarters of
            // the way to q.
            const float s = b / (b - a);
            const float t = -a / (b - a);
            out[count++] = Vec3{p.x * s + q.x * t, p.y * s + q.y * t, p.z * s + q.z * t};
        }
    }
    return count;
}

const Vec3* ClipPolygonToPlanes(int32_t n, const Vec3* polygon, const Plane* planes, int32_t* count, int32_t k)
{
    const Vec3* current = polygon;
    int32_t size = n;
    int32_t target = 0;
    for (int32_t i = 0; i < k && size > 0; ++i) {
        const int32_t clipped = ClipPolygonToPlane(g_aClipBuffers[target], CLIP_BUFFER_VERTICES, planes[i], current,
                                                   size);
        // On overflow the polygon as cut by the earlier planes is returned. It is intact because
        // target is the other buffer.
        if (clipped < 0)
            break;
        current = g_aClipBuffers[target];
        size = clipped;
        target ^= 1;
    }
    *count = size;
    return current;
}

// Rejects only when all eight corners are behind one plane, so a box outside near a corner of the
// set can still pass.
bool IsBoxInsidePlanes(const Plane* planes, const BoundingBox& box, int32_t k)
{
    for (int32_t i = 0; i < k; ++i) {
        const Plane& plane = planes[i];
        bool behind = true;
        for (int32_t c = 0; c < 8 && behind; ++c) {
            const Vec3 corner{(c & 1) ? box.max.x : box.min.x, (c & 2) ? box.max.y : box.min.y,
                              (c & 4) ? box.max.z : box.min.z};
            behind = SignBitSet(plane.Distance(corner));
        }
        if (behind) {
            g_iRejectingPlane = i;
            return false;
        }
    }
    return true;
}

bool IsSphereInsidePlanes(const Vec3& centre, const Plane* planes, int32_t k, float radius)
{
    for (int32_t i = 0; i < k; ++i)
        if (planes[i].Distance(centre) < -radius)
            return false;
    return true;
}

// With no points, the first plane already rejects; with no planes, the answer is true.
bool ArePointsInsidePlanes(const Plane* planes, int32_t k, const Vec3* points, int32_t n)
{
    for (int32_t i = 0; i < k; ++i) {
        bool behind = true;
        for (int32_t j = 0; j < n && behind; ++j)
            behind = planes[i].Distance(points[j]) < 0.0f;
        if (behind)
            return false;
    }
    return true;
}

void BuildEyePlanes(Plane* out, const Vec3* polygon, int32_t n, const Vec3& eye, bool front)
{
    for (int32_t i = 0; i < n; ++i) {
        const Vec3 a = polygon[i] - eye;
        const Vec3 b = polygon[i + 1 < n ? i + 1 : 0] - eye;
        Vec3 normal = front ? b.Cross(a) : a.Cross(b);
        const float length = normal.Length();
        // An edge in line with the eye keeps a zero normal, giving distance 0 everywhere, so
        // clipping to it removes nothing. Its slot is still filled, keeping n planes per polygon.
        if (length > 0.0f)
            normal = Vec3{normal.x / length, normal.y / length, normal.z / length};
        out[i].normal = normal;
        out[i].d = -normal.Dot(eye);
    }
}

// ---------------------------------------------------------------------------
// PlaneStack

PlaneStack::PlaneStack(int32_t capacity)
{
    m_pPlanes = std::make_unique<Plane[]>(capacity > 0 ? capacity : 1);
    m_iCapacity = capacity > 0 ? capacity : 1;
}

PlaneStack::~PlaneStack() = default;

void PlaneStack::Reset()
{
    // Frees the outgrown arrays but keeps the current one at its capacity for reuse.
    m_aRetired.clear();
    m_iCount = 0;
}

const Plane* PlaneStack::Push(const Vec3* polygon, int32_t n, const Vec3& eye, bool front)
{
    if (n < 0)
        n = 0;
    if (m_iCount + n > m_iCapacity) {
        // With capacity 10, 8 planes in use and 4 more wanted, the new array holds 18 and the set
        // starts at index 0. Earlier sets are not copied; they stay in the retired array.
        const int32_t capacity = m_iCapacity + 2 * n;
        std::unique_ptr<Plane[]> planes(new (std::nothrow) Plane[capacity]);
        if (!planes) {
            LogMessage("WARNING: Failed to allocate planes stack of %d size", capacity);
            return m_pPlanes.get();
        }
        m_aRetired.push_back(std::move(m_pPlanes));
        m_pPlanes = std::move(planes);
        m_iCapacity = capacity;
        m_iCount = 0;
    }
    Plane* set = m_pPlanes.get() + m_iCount;
    BuildEyePlanes(set, polygon, n, eye, front);
    m_iCount += n;
    return set;
}

}  // namespace Vask
