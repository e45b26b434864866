/*
 * Computes light matrices for two shadow projections: one warped in light space, one built in the
 * camera's post-perspective space. The setters store their values in a single shared Settings
 * object, so they must run before the computation that reads them. ComputeLispsmMatrices clips the
 * view frustum to the scene box, extends it towards the light and fits a warped projection around
 * the points. ComputePsmMatrices fits a virtual camera to the caster boxes, carries the light
 * through its perspective and aims a second view from there. Both share one scratch point list, so
 * two computations must not overlap.
 */
#include "RenderSystem/ShadowProjection.h"

#include "Core/Containers.h"

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// Points and faces past these limits are dropped silently. A frustum starts with 6 faces and a cut
// adds at most one, so clipping by the six sides of a box stays within 12.
constexpr int32_t MAX_POLYGONS = 16;
constexpr int32_t MAX_POLYGON_POINTS = 16;
constexpr float FAR_DISTANCE = 3.4028235e38f;
// Below this sine the light runs along the view and the perspective warp has
// no direction to work in.
constexpr float MIN_SIN_GAMMA = 0.001f;

struct Polygon {
    D3DXVECTOR3 points[MAX_POLYGON_POINTS];
    int32_t count = 0;
};

struct Body {
    Polygon polygons[MAX_POLYGONS];
    int32_t count = 0;
};

// Setter input that lasts between calls, followed by scratch storage: points and body are
// overwritten by the computations. A box is six floats, the minimum x, y, z and then the maximum
// x, y, z.
struct Settings {
    const float* boxes = nullptr;
    int32_t boxCount = 0;
    float minInfinityZ = 2.0f;
    float virtualNear = 1.0f;
    float virtualFar = 200.0f;
    float virtualAspect = 4.0f / 3.0f;
    bool slideBack = true;
    bool clipToBoxes = true;
    float lispsmNear = 1.5f;
    float sceneBox[6] = {};
    D3DXVECTOR3 lightDirection{0.0f, 0.0f, 0.0f};

    D3DXMATRIX view, projection, viewProjection, inverseViewProjection;
    D3DXVECTOR3 eye{0.0f, 0.0f, 0.0f};
    D3DXVECTOR3 viewDirection{0.0f, 0.0f, 1.0f};
    float lastNear = 1.0f;
    float lastFar = 200.0f;
    GrowArray<D3DXVECTOR3> points{64};
    Body body;
};

Settings& State()
{
    static Settings settings;
    return settings;
}

// Compares per axis with a tolerance of 0.001 up to magnitude 1 and a thousandth of a's coordinate
// above that: at 500 the tolerance is 0.5, so 500 and 500.4 count as equal.
bool NearlyEqual(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const float* p = a;
    const float* q = b;
    for (int i = 0; i < 3; ++i) {
        const float tolerance = std::fmax(0.001f, 0.001f * std::fabs(p[i]));
        if (std::fabs(p[i] - q[i]) > tolerance)
            return false;
    }
    return true;
}

// Two faces share each edge of the body, so a cut finds the same closing point twice; merging them
// keeps repeats from filling the polygon.
void AddUnique(Polygon& polygon, const D3DXVECTOR3& p)
{
    for (int32_t i = 0; i < polygon.count; ++i)
        if (NearlyEqual(polygon.points[i], p))
            return;
    if (polygon.count < MAX_POLYGON_POINTS)
        polygon.points[polygon.count++] = p;
}

// Keeps the part of the body where dot(normal, p) <= offset; the cut is
// closed by a new face.
void ClipBody(Body& body, const D3DXVECTOR3& normal, float offset)
{
    // The new body is collected in result because the loop still reads the old faces from body.
    Polygon closing;
    Body result;
    for (int32_t k = 0; k < body.count; ++k) {
        const Polygon& in = body.polygons[k];
        Polygon out;
        for (int32_t i = 0; i < in.count; ++i) {
            const D3DXVECTOR3& a = in.points[i];
            const D3DXVECTOR3& b = in.points[(i + 1) % in.count];
            const float da = D3DXVec3Dot(&normal, &a) - offset;
            const float db = D3DXVec3Dot(&normal, &b) - offset;
            if (da <= 0.0f && out.count < MAX_POLYGON_POINTS)
                out.points[out.count++] = a;
            // Only a strict change of side makes a cut. An end lying exactly on the plane is
            // already kept by the test above and joins the closing face below, so it is not
            // produced twice.
            if ((da < 0.0f && db > 0.0f) || (da > 0.0f && db < 0.0f)) {
                // With normal (1, 0, 0), offset 5 and an edge from x = 3 to x = 9, da is -2 and db
                // is 4, so the cut lies at -2 / -6 = 1/3 of the edge, x = 5.
                const D3DXVECTOR3 cut = a + (b - a) * (da / (da - db));
                if (out.count < MAX_POLYGON_POINTS)
                    out.points[out.count++] = cut;
                AddUnique(closing, cut);
            } else if (da == 0.0f) {
                AddUnique(closing, a);
            }
        }
        if (out.count >= 3 && result.count < MAX_POLYGONS)
            result.polygons[result.count++] = out;
    }
    if (closing.count >= 3 && result.count < MAX_POLYGONS) {
        // Order the closing points around their centre in the plane.
        D3DXVECTOR3 centre(0.0f, 0.0f, 0.0f);
        for (int32_t i = 0; i < closing.count; ++i)
            centre += closing.points[i];
        centre *= 1.0f / static_cast<float>(closing.count);
        // The closing points arrive in face order, not outline order. u and v span the cutting
        // plane, and sorting by angle around the centre gives the outline, which is convex. Later
        // cuts treat neighbouring points as edges, so an unsorted face would be clipped along
        // lines that are not its edges.
        D3DXVECTOR3 u = closing.points[0] - centre;
        D3DXVec3Normalize(&u, &u);
        D3DXVECTOR3 v;
        D3DXVec3Cross(&v, &normal, &u);
        float angles[MAX_POLYGON_POINTS];
        for (int32_t i = 0; i < closing.count; ++i) {
            const D3DXVECTOR3 d = closing.points[i] - centre;
            angles[i] = std::atan2(D3DXVec3Dot(&d, &v), D3DXVec3Dot(&d, &u));
        }
        for (int32_t i = 1; i < closing.count; ++i)
            for (int32_t j = i; j > 0 && angles[j - 1] > angles[j]; --j) {
                std::swap(angles[j - 1], angles[j]);
                std::swap(closing.points[j - 1], closing.points[j]);
            }
        result.polygons[result.count++] = closing;
    }
    body = result;
}

// Where the ray from p along dir leaves the box (slab test).
bool RayExit(const D3DXVECTOR3& p, const D3DXVECTOR3& dir, const float* box, D3DXVECTOR3& out)
{
    // Starting t0 at zero ignores the part of the line behind p, so a box lying wholly behind
    // gives false. With p.x = 2, dir.x = 1 and a box from 0 to 10, the slab gives -2 and 8, and
    // the exit is at x = 10. dir need not have unit length.
    float t0 = 0.0f;
    float t1 = FAR_DISTANCE;
    const float* o = p;
    const float* d = dir;
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to this pair of sides never crosses them, so it only has to start between
        // them; this also avoids a division by zero.
        if (d[i] == 0.0f) {
            if (o[i] < box[i] || o[i] > box[i + 3])
                return false;
            continue;
        }
        float a = (box[i] - o[i]) / d[i];
        float b = (box[i + 3] - o[i]) / d[i];
        if (a > b)
            std::swap(a, b);
        t0 = std::fmax(t0, a);
        t1 = std::fmin(t1, b);
        if (t0 > t1)
            return false;
    }
    out = p + dir * t1;
    return true;
}

void BoundsOf(const GrowArray<D3DXVECTOR3>& points, const D3DXMATRIX& m, D3DXVECTOR3& lo, D3DXVECTOR3& hi)
{
    // The inverted start lets the first point set both ends; an empty list leaves lo above hi.
    // TransformCoord divides by w, so m may be a perspective matrix.
    lo = D3DXVECTOR3(FAR_DISTANCE, FAR_DISTANCE, FAR_DISTANCE);
    hi = -lo;
    for (int32_t i = 0; i < points.Count(); ++i) {
        D3DXVECTOR3 q;
        D3DXVec3TransformCoord(&q, &points[i], &m);
        lo = D3DXVECTOR3(std::fmin(lo.x, q.x), std::fmin(lo.y, q.y), std::fmin(lo.z, q.z));
        hi = D3DXVECTOR3(std::fmax(hi.x, q.x), std::fmax(hi.y, q.y), std::fmax(hi.z, q.z));
    }
}

void LookAlong(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& direction, const D3DXVECTOR3& up)
{
    const D3DXVECTOR3 at = eye + direction;
    D3DXMatrixLookAtLH(out, &eye, &at, &up);
}

// A matrix mapping the box lo..hi onto [-1, 1] on all three axes.
void FitToUnitCube(D3DXMATRIX* out, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi)
{
    D3DXMatrixIdentity(out);
    const float* l = lo;
    const float* h = hi;
    for (int i = 0; i < 3; ++i) {
        float extent = h[i] - l[i];
        // Flat, inverted or NaN extents are replaced by a tiny one, which keeps the divisions
        // below finite for flat input.
        if (!(extent > 1e-6f))
            extent = 1e-6f;
        // For 2..6 the scale is 0.5 and the offset -2, so 2 goes to -1 and 6 to 1. The offset sits
        // in the translation row and is multiplied by w, so the fit also holds after a perspective
        // warp.
        out->m[i][i] = 2.0f / extent;
        out->m[3][i] = -(l[i] + h[i]) / extent;
    }
}

// Result of BoundingCone, with depths measured along the cone's own view axis. zNear can be zero
// or negative when a corner lies beside or behind the apex, so users clamp it before building a
// projection.
struct Cone {
    D3DXMATRIX view;
    float halfX = 0.0f;  // tangents of the half-angles
    float halfY = 0.0f;
    float zNear = 1e32f;
    float zFar = 0.0f;
};

// The cone from apex around the 8 corners of every box taken through m; a
// null axis is free (towards a bounding sphere of the corners).
void BoundingCone(Cone& cone, const D3DXVECTOR3& apex, const D3DXVECTOR3* axis, const D3DXMATRIX& m,
                  const float* boxes, int32_t count)
{
    Settings& s = State();
    s.points.Clear();
    for (int32_t b = 0; b < count; ++b) {
        const float* box = boxes + 6 * b;
        for (int c = 0; c < 8; ++c) {
            // The bits of c pick minimum or maximum for x, y and z: c = 5 takes maximum x, minimum
            // y and maximum z.
            const D3DXVECTOR3 corner(box[(c & 1) ? 3 : 0], box[(c & 2) ? 4 : 1], box[(c & 4) ? 5 : 2]);
            D3DXVECTOR3 q;
            D3DXVec3TransformCoord(&q, &corner, &m);
            s.points.Add(q);
        }
    }
    cone = Cone();
    if (axis) {
        ShadowLookMatrix(&cone.view, apex, *axis);
    } else if (s.points.Count() == 0) {
        D3DXMatrixIdentity(&cone.view);
        return;
    } else {
        D3DXVECTOR3 centre = s.points[0];
        float radius = 0.0f;
        for (int32_t i = 1; i < s.points.Count(); ++i) {
            D3DXVECTOR3 d = s.points[i] - centre;
            const float distance = D3DXVec3Length(&d);
            if (distance > radius) {
                // Grows the sphere just enough to reach the new point while still holding the old
                // sphere. With radius 2 and a point at distance 6, the radius becomes 4 and the
                // centre moves 2 towards the point.
                const float grown = 0.5f * (radius + distance);
                centre += d * ((grown - radius) / distance);
                radius = grown;
            }
        }
        D3DXVECTOR3 direction = centre - apex;
        if (D3DXVec3Length(&direction) < 1e-6f)
            direction = D3DXVECTOR3(0.0f, 0.0f, 1.0f);
        D3DXVec3Normalize(&direction, &direction);
        ShadowLookMatrix(&cone.view, apex, direction);
    }
    float maxX = 0.0f;
    float maxY = 0.0f;
    for (int32_t i = 0; i < s.points.Count(); ++i) {
        D3DXVECTOR3 q;
        D3DXVec3TransformCoord(&q, &s.points[i], &cone.view);
        // A corner level with or behind the apex is treated as barely in front of it, which keeps
        // the divisions defined.
        const float z = std::fmax(q.z, 1e-6f);
        maxX = std::fmax(maxX, std::fabs(q.x / z));
        maxY = std::fmax(maxY, std::fabs(q.y / z));
        cone.zNear = std::fmin(cone.zNear, q.z);
        cone.zFar = std::fmax(cone.zFar, q.z);
    }
    cone.halfX = maxX;
    cone.halfY = maxY;
}

// Field of view and aspect that hold the cone; a cone of no width gets the
// start values.
void ConeLens(const Cone& cone, float& fov, float& aspect)
{
    if (cone.halfY <= 0.0f || cone.halfX <= 0.0f) {
        fov = 3.14159265f / 4.0f;
        aspect = 4.0f / 3.0f;
        return;
    }
    // halfY = 1 and halfX = 2 give a 90 degree vertical field of view and an aspect of 2.
    fov = 2.0f * std::atan(cone.halfY);
    aspect = cone.halfX / cone.halfY;
}

}  // namespace

// A look-at matrix breaks down when up is parallel to the direction. Within about 8 degrees of
// vertical (cosine above 0.99) the z axis therefore takes over as up.
void ShadowLookMatrix(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& direction)
{
    D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    D3DXVECTOR3 d;
    D3DXVec3Normalize(&d, &direction);
    if (std::fabs(D3DXVec3Dot(&d, &up)) > 0.99f)
        up = D3DXVECTOR3(0.0f, 0.0f, 1.0f);
    LookAlong(out, eye, d, up);
}

// Keeps the pointer, not a copy: the array must stay alive and current until the last
// ComputePsmMatrices call that uses it. The boxes are read in camera space, since that function
// never applies cameraView to them. Null counts as no boxes.
void SetShadowCasterBoxes(const float* boxes, int32_t count)
{
    State().boxes = boxes;
    State().boxCount = boxes ? count : 0;
}

// Lower limit for the depth at which infinitely far points land after the virtual camera's
// perspective, zFar / (zFar - zNear). ComputePsmMatrices slides the camera back to reach it.
void SetMinInfinityZ(float z) { State().minInfinityZ = z; }

void SetVirtualCamera(float zNear, float zFar, float aspect)
{
    State().virtualNear = zNear;
    State().virtualFar = zFar;
    State().virtualAspect = aspect;
}

void SetLispsmNearDistance(float distance) { State().lispsmNear = distance; }

void SetLispsmSceneBox(const float* box) { std::memcpy(State().sceneBox, box, sizeof(State().sceneBox)); }

// Direction in which the light travels; its negative is used to go from the view towards the
// light.
void SetLispsmLightDirection(const float* direction)
{
    State().lightDirection = D3DXVECTOR3(direction[0], direction[1], direction[2]);
}

// Copies everything and inverts view times projection here, so it must be called again whenever
// the camera changes.
void SetLispsmCamera(const D3DXMATRIX* view, const D3DXMATRIX* projection, const D3DXVECTOR3* eye,
                     const D3DXVECTOR3* viewDirection)
{
    Settings& s = State();
    s.view = *view;
    s.projection = *projection;
    s.eye = *eye;
    s.viewDirection = *viewDirection;
    D3DXMatrixMultiply(&s.viewProjection, view, projection);
    D3DXMatrixInverse(&s.inverseViewProjection, nullptr, &s.viewProjection);
}

// Gives the depth range of the last ComputePsmMatrices call, before any slide back is added; 1 and
// 200 until the first call.
void GetPsmDepthRange(float* zNear, float* zFar)
{
    *zNear = State().lastNear;
    *zFar = State().lastFar;
}

void ComputeLispsmMatrices(D3DXMATRIX* lightView, D3DXMATRIX* lightProjection)
{
    Settings& s = State();

    // The view frustum as a body of six quads, clipped by the scene box.
    D3DXVECTOR3 corners[8];
    for (int c = 0; c < 8; ++c) {
        const D3DXVECTOR3 ndc((c & 1) ? 1.0f : -1.0f, (c & 2) ? 1.0f : -1.0f, (c & 4) ? 1.0f : -1.0f);
        D3DXVec3TransformCoord(&corners[c], &ndc, &s.inverseViewProjection);
    }
    // Corner numbers carry x, y and z in bits 0, 1 and 2. Each row walks round its face along the
    // edges, as ClipBody requires; swapping two entries could turn a side into a diagonal.
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    Body& body = s.body;
    body.count = 6;
    for (int f = 0; f < 6; ++f) {
        body.polygons[f].count = 4;
        for (int k = 0; k < 4; ++k)
            body.polygons[f].points[k] = corners[faces[f][k]];
    }
    for (int axis = 0; axis < 3; ++axis) {
        D3DXVECTOR3 normal(0.0f, 0.0f, 0.0f);
        float* n = normal;
        n[axis] = 1.0f;
        ClipBody(body, normal, s.sceneBox[axis + 3]);
        // The minimum side uses the negated axis: -x <= -min keeps x >= min.
        n[axis] = -1.0f;
        ClipBody(body, normal, -s.sceneBox[axis]);
    }
    s.points.Clear();
    for (int32_t k = 0; k < body.count; ++k)
        for (int32_t i = 0; i < body.polygons[k].count; ++i)
            s.points.Add(body.polygons[k].points[i]);
    const D3DXVECTOR3 towardsLight = -s.lightDirection;
    // The count is fixed before the loop so that added exit points are not extended again. These
    // points bring in the space between the visible body and the light, where casters outside the
    // view can still shadow it.
    const int32_t bodyPoints = s.points.Count();
    for (int32_t i = 0; i < bodyPoints; ++i) {
        D3DXVECTOR3 exit;
        if (RayExit(s.points[i], towardsLight, s.sceneBox, exit))
            s.points.Add(exit);
    }

    D3DXVECTOR3 light;
    D3DXVec3Normalize(&light, &s.lightDirection);
    D3DXVECTOR3 viewDir;
    D3DXVec3Normalize(&viewDir, &s.viewDirection);
    const float cosGamma = D3DXVec3Dot(&viewDir, &light);
    // Rounding can push the squared cosine slightly above 1; the clamp keeps the square root real.
    const float sinGamma = std::sqrt(std::fmax(0.0f, 1.0f - cosGamma * cosGamma));

    D3DXMATRIX warp;
    D3DXMatrixIdentity(&warp);
    if (sinGamma < MIN_SIN_GAMMA) {
        // Light along the view: no warp, an orthographic fit.
        ShadowLookMatrix(lightView, s.eye, light);
    } else {
        D3DXVECTOR3 left;
        D3DXVECTOR3 up;
        // The two cross products leave the part of the view direction perpendicular to the light.
        // It becomes the light view's y axis, along which the warp works; its length is sinGamma,
        // hence the normalisation.
        D3DXVec3Cross(&left, &light, &viewDir);
        D3DXVec3Cross(&up, &left, &light);
        D3DXVec3Normalize(&up, &up);
        LookAlong(lightView, s.eye, light, up);

        D3DXVECTOR3 lo;
        D3DXVECTOR3 hi;
        BoundsOf(s.points, *lightView, lo, hi);
        const float d = std::fabs(hi.z - lo.z);
        // With lispsmNear = 1.5, sinGamma = 1 and d = 22.5, zn is 1.5, zf is 24, the root of their
        // product is 6, n is 7.5 and f is 30. A smaller sinGamma raises n and so weakens the warp.
        const float zn = s.lispsmNear / sinGamma;
        const float zf = zn + d * sinGamma;
        const float n = (zn + std::sqrt(zn * zf)) / sinGamma;
        const float f = n + d;

        // Moves the eye back along up so that a point lispsmNear ahead of the camera on that axis
        // lies at y = n. In the example above the step is 6, and 1.5 + 6 = 7.5.
        LookAlong(lightView, s.eye - up * (n - s.lispsmNear), light, up);
        if (f - n > 1e-6f) {
            // A perspective along y: w becomes y, and n..f maps to -1..1. For 7.5 and 30 the terms
            // are 5/3 and -20, giving (12.5 - 20) / 7.5 = -1 and (50 - 20) / 30 = 1.
            warp._22 = (f + n) / (f - n);
            warp._24 = 1.0f;
            warp._42 = -2.0f * f * n / (f - n);
            warp._44 = 0.0f;
        }
    }

    D3DXMATRIX viewWarp;
    D3DXMatrixMultiply(&viewWarp, lightView, &warp);
    D3DXVECTOR3 lo;
    D3DXVECTOR3 hi;
    // The bounds are taken after the warp, because its division by y changes the extents on all
    // axes.
    BoundsOf(s.points, viewWarp, lo, hi);
    D3DXMATRIX fit;
    FitToUnitCube(&fit, lo, hi);
    D3DXMATRIX flip;
    D3DXMatrixIdentity(&flip);
    // Reverses depth after the fit: the lowest value ends at 1 and the highest at -1.
    flip._33 = -1.0f;
    D3DXMatrixMultiply(lightProjection, &warp, &fit);
    D3DXMatrixMultiply(lightProjection, lightProjection, &flip);
}

// Here lightDirection points to the light, in world space, unlike the direction given to
// SetLispsmLightDirection. The result is built in the virtual camera's post-perspective space and
// then joined with the camera's matrices, so the outputs apply to world positions.
void ComputePsmMatrices(const D3DXVECTOR3* lightDirection, const D3DXMATRIX* cameraView, D3DXMATRIX* lightView,
                        D3DXMATRIX* lightProjection, D3DXMATRIX* combined)
{
    Settings& s = State();
    const float pi = 3.14159265f;

    float zNear = s.virtualNear;
    float zFar = s.virtualFar;
    if (s.boxCount > 0) {
        float lo = 1e32f;
        float hi = 0.0f;
        for (int32_t b = 0; b < s.boxCount; ++b) {
            lo = std::fmin(lo, s.boxes[6 * b + 2]);
            hi = std::fmax(hi, s.boxes[6 * b + 5]);
        }
        // The boxes can only narrow the virtual camera's range: depths 10..50 within 1..200 give
        // 10..50.
        zNear = std::fmax(lo, s.virtualNear);
        zFar = std::fmin(hi, s.virtualFar);
    }
    // Boxes entirely in front of or behind the range leave no depth.
    if (!(zFar - zNear > 0.001f))
        zFar = zNear + 0.001f;
    s.lastNear = zNear;
    s.lastFar = zFar;

    D3DXMATRIX virtualCamera;
    D3DXMatrixIdentity(&virtualCamera);
    float fov = pi / 4.0f;
    float aspect = s.virtualAspect;
    if (s.slideBack) {
        float slide = 0.0f;
        if (s.minInfinityZ >= zFar / (zFar - zNear)) {
            // Sliding keeps the depth span and lowers the ratio of zFar to it. For 1..200 infinity
            // lands at 200 / 199; with a limit of 2 the slide is about 198, giving 199..398 and
            // 398 / 199 = 2. Translating the virtual camera by the same amount keeps the boxes
            // inside the range.
            slide = s.minInfinityZ * (zFar - zNear) - zFar + 0.0001f;
            zNear += slide;
            zFar += slide;
            virtualCamera._43 = slide;
        }
        const D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f);
        const D3DXVECTOR3 axis(0.0f, 0.0f, 1.0f);
        Cone cone;
        BoundingCone(cone, origin, &axis, virtualCamera, s.boxes, s.boxCount);
        ConeLens(cone, fov, aspect);
    }

    D3DXMATRIX perspective;
    D3DXMatrixPerspectiveFovLH(&perspective, fov, aspect, zNear, zFar);
    D3DXVECTOR3 inView;
    D3DXVec3TransformNormal(&inView, lightDirection, cameraView);
    const D3DXVECTOR4 direction(inView.x, inView.y, inView.z, 0.0f);
    D3DXVECTOR4 post;
    // The perspective copies view-space z into w, so post.w tells whether the light direction runs
    // along the view, against it or, near zero, across it.
    D3DXVec4Transform(&post, &direction, &perspective);

    D3DXMATRIX cameraToPost;
    D3DXMatrixMultiply(&cameraToPost, &virtualCamera, &perspective);
    const D3DXVECTOR3 centre(0.0f, 0.0f, 0.5f);
    static const float unitBox[6] = {-1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f};

    // Dividing by such a small w would throw the light point out towards infinity, so the light
    // stays directional and gets an orthographic projection around the unit box.
    if (std::fabs(post.w) <= 0.0001f) {
        D3DXVECTOR3 dir(post.x, post.y, post.z);
        if (D3DXVec3Length(&dir) < 1e-12f)
            dir = D3DXVECTOR3(0.0f, 0.0f, 1.0f);
        D3DXVec3Normalize(&dir, &dir);
        // t becomes the distance from the box centre to its surface along dir; doubling it puts
        // the eye outside. For dir (1, 0, 0), t is 1 and the eye sits at x = 2.
        float t = FAR_DISTANCE;
        const float* c = centre;
        const float* d = dir;
        for (int i = 0; i < 3; ++i) {
            if (d[i] > 0.0f)
                t = std::fmin(t, (unitBox[i + 3] - c[i]) / d[i]);
            else if (d[i] < 0.0f)
                t = std::fmin(t, (unitBox[i] - c[i]) / d[i]);
        }
        if (t == FAR_DISTANCE)
            t = 0.01f;
        const D3DXVECTOR3 position = centre + dir * (2.0f * t);
        ShadowLookMatrix(lightView, position, centre - position);
        D3DXVECTOR3 lo(FAR_DISTANCE, FAR_DISTANCE, FAR_DISTANCE);
        D3DXVECTOR3 hi = -lo;
        for (int k = 0; k < 8; ++k) {
            const D3DXVECTOR3 corner(unitBox[(k & 1) ? 3 : 0], unitBox[(k & 2) ? 4 : 1], unitBox[(k & 4) ? 5 : 2]);
            D3DXVECTOR3 q;
            D3DXVec3TransformCoord(&q, &corner, lightView);
            lo = D3DXVECTOR3(std::fmin(lo.x, q.x), std::fmin(lo.y, q.y), std::fmin(lo.z, q.z));
            hi = D3DXVECTOR3(std::fmax(hi.x, q.x), std::fmax(hi.y, q.y), std::fmax(hi.z, q.z));
        }
        D3DXMatrixOrthoOffCenterLH(lightProjection, lo.x, hi.x, lo.y, hi.y, lo.z, hi.z);
    } else {
        // The perspective turns the infinitely distant light into a finite point, which serves as
        // the apex of the cone.
        const D3DXVECTOR3 point(post.x / post.w, post.y / post.w, post.z / post.w);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        const bool clip = s.clipToBoxes && s.boxCount > 0;
        Cone cone;
        if (clip)
            BoundingCone(cone, point, nullptr, cameraToPost, s.boxes, s.boxCount);
        else if (post.w < 0.0f)
            BoundingCone(cone, point, nullptr, identity, unitBox, 1);
        float coneFov;
        float coneAspect;
        if (post.w < 0.0f) {
            *lightView = cone.view;
            ConeLens(cone, coneFov, coneAspect);
            // Planes at -n and n make depth run through infinity: 1 at z = n, 0.5 at infinity, 0
            // at z = -n. Points behind the light point thus still get ordered depths, which this
            // case needs.
            const float n = std::fmax(0.3f * cone.zNear, 0.001f);
            D3DXMatrixPerspectiveFovLH(lightProjection, coneFov, coneAspect, -n, n);
        } else if (clip) {
            *lightView = cone.view;
            ConeLens(cone, coneFov, coneAspect);
            const float n = std::fmax(0.6f * cone.zNear, 0.001f);
            D3DXMatrixPerspectiveFovLH(lightProjection, coneFov, coneAspect, n, std::fmax(cone.zFar, n + 0.001f));
        } else {
            D3DXVECTOR3 toCentre = centre - point;
            const float r = D3DXVec3Length(&toCentre);
            ShadowLookMatrix(lightView, point, toCentre);
            // The unit box has a half diagonal of 1.5, the root of 1 + 1 + 0.25, so the lens is
            // sized for a radius of 1.5 at the centre. The clamp matters when the light point is
            // closer than 3.
            D3DXMatrixPerspectiveFovLH(lightProjection, 2.0f * std::atan(1.5f / r), 1.0f, std::fmax(r - 3.0f, 0.001f),
                                       r + 3.0f);
        }
    }

    D3DXMATRIX m;
    D3DXMatrixMultiply(&m, cameraView, &cameraToPost);
    // Until here lightView starts from post-perspective space. It must be used in this product
    // before the last step overwrites it with a matrix that starts from world space, such that
    // lightView times lightProjection equals combined.
    D3DXMatrixMultiply(&m, &m, lightView);
    D3DXMatrixMultiply(combined, &m, lightProjection);
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, lightProjection);
    D3DXMatrixMultiply(lightView, combined, &inverse);
}

}  // namespace Vask
