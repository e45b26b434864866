/*
 * Tests two oriented boxes on the 15 separating axes and, when they overlap, turns the axis of
 * least penetration into contact points. BoxPairFrame prepares the relative placement once and its
 * ForEachAxis serves both the yes-or-no test and the contact generator. An edge axis leads to a
 * single contact from LineClosestApproach. A face axis leads to clipping the other box's facing
 * side by the reference face, dropping points above that face, and thinning the rest by angle when
 * the caller has too little room. Nothing is kept between calls, and the box axes are taken to be
 * unit length and mutually perpendicular.
 */
#include "Collision/BoxBox.h"

#include <cmath>

namespace Vask {

namespace {

// Edge axes must beat a face axis by this factor to be chosen.
constexpr float EDGE_AXIS_BIAS = 1.05f;
// Room of the clipper's output and of the per-point scratch arrays.
constexpr int32_t MAX_CLIPPED = 8;

// The array is row-major, so an axis is gathered with a stride of three: c = 1 reads elements 1, 4
// and 7.
Vec3 RotationAxis(const float* rotation, int c) { return Vec3{rotation[c], rotation[3 + c], rotation[6 + c]}; }

// The quantities of the separating-axis test of two boxes, in box 1's frame.
struct BoxPairFrame {
    Vec3 d;         // centre 2 - centre 1 (world)
    Vec3 u[3];      // box 1's axes
    Vec3 w[3];      // box 2's axes
    // The edge-axis projections are computed from these components, so those axes never have to be
    // built in world space.
    float pp[3];    // d in box 1's frame
    float r[3][3];  // u_i . w_j
    // Kept beside r because extents add up magnitudes, while projections and edge axes need the
    // signs.
    float q[3][3];  // |r|
    float a[3];     // half sides of box 1
    float b[3];     // half sides of box 2

    BoxPairFrame(const Vec3& centre1, const float* rotation1, const Vec3& sides1, const Vec3& centre2,
                 const float* rotation2, const Vec3& sides2)
    {
        d = centre2 - centre1;
        for (int i = 0; i < 3; ++i) {
            u[i] = RotationAxis(rotation1, i);
            w[i] = RotationAxis(rotation2, i);
        }
        for (int i = 0; i < 3; ++i) {
            pp[i] = u[i].Dot(d);
            for (int j = 0; j < 3; ++j) {
                r[i][j] = u[i].Dot(w[j]);
                q[i][j] = std::fabs(r[i][j]);
            }
        }
        // Sides are full lengths; everything after this point works with half lengths measured
        // from the centre.
        a[0] = sides1.x * 0.5f;
        a[1] = sides1.y * 0.5f;
        a[2] = sides1.z * 0.5f;
        b[0] = sides2.x * 0.5f;
        b[1] = sides2.y * 0.5f;
        b[2] = sides2.z * 0.5f;
    }

    // Visits the 15 axes in code order. The visitor gets the projection of d
    // on the axis, the projected half extents of both boxes, the axis in box
    // 1's frame (not normalised) and the code; it returns false to stop.
    // Returns false when the visitor stopped.
    template <typename Visitor>
    bool ForEachAxis(Visitor&& visit) const
    {
        for (int i = 0; i < 3; ++i) {
            // Box 1 reaches exactly its half side along its own axis; box 2 reaches the sum of its
            // half sides weighted by the absolute cosines. With half sides of 1 and a 45 degree
            // turn about another axis, box 2 contributes about 0.707 + 0.707 = 1.414.
            const float extent = a[i] + b[0] * q[i][0] + b[1] * q[i][1] + b[2] * q[i][2];
            Vec3 axis{0.0f, 0.0f, 0.0f};
            axis[i] = 1.0f;
            if (!visit(pp[i], extent, axis, 1 + i)) {
                return false;
            }
        }
        for (int j = 0; j < 3; ++j) {
            const float extent = a[0] * q[0][j] + a[1] * q[1][j] + a[2] * q[2][j] + b[j];
            // Column j of r is box 2's axis j expressed in box 1's frame, the frame the visitor
            // expects.
            const Vec3 axis{r[0][j], r[1][j], r[2][j]};
            if (!visit(w[j].Dot(d), extent, axis, 4 + j)) {
                return false;
            }
        }
        // u_i x w_j in box 1's frame; (i1, i2) and (j1, j2) are the other two
        // axes of i and of j in increasing order.
        for (int i = 0; i < 3; ++i) {
            const int i1 = i == 0 ? 1 : 0;
            const int i2 = i == 2 ? 1 : 2;
            for (int j = 0; j < 3; ++j) {
                const int j1 = j == 0 ? 1 : 0;
                const int j2 = j == 2 ? 1 : 2;
                Vec3 axis;
                float projection;
                if (i == 0) {
                    axis = Vec3{0.0f, -r[2][j], r[1][j]};
                    projection = pp[2] * r[1][j] - pp[1] * r[2][j];
                } else if (i == 1) {
                    axis = Vec3{r[2][j], 0.0f, -r[0][j]};
                    projection = pp[0] * r[2][j] - pp[2] * r[0][j];
                } else {
                    axis = Vec3{-r[1][j], r[0][j], 0.0f};
                    projection = pp[1] * r[0][j] - pp[0] * r[1][j];
                }
                // The axis is perpendicular to u_i and w_j, so the half sides along those two add
                // nothing and only the other two of each box appear. Projection and extent both
                // carry the length of the unnormalised axis: their comparison still decides
                // separation, but a depth must first be divided by that length.
                const float extent = a[i1] * q[i2][j] + a[i2] * q[i1][j] + b[j1] * q[i][j2] + b[j2] * q[i][j1];
                // Codes run from 7 to 15 here. BoxBoxContacts recovers i and j from them by
                // division and remainder, so the numbering must change in both places together.
                if (!visit(projection, extent, axis, 7 + 3 * i + j)) {
                    return false;
                }
            }
        }
        return true;
    }
};

// Box rotation whose columns are the columns (column axes) of the placement's
// 3x3 part.
void RotationFromColumns(const Matrix& m, float* rotation)
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotation[3 * r + c] = m.m[4 * r + c];
        }
    }
}

}  // namespace

void LineClosestApproach(const Vec3& pa, const Vec3& ua, const Vec3& pb, const Vec3& ub, float& alpha, float& beta)
{
    // Solves for the two parameters at which the connecting segment is perpendicular to both
    // lines. With pa at the origin, ua along x, pb = (2, 3, 1) and ub along y, u is 0, q1 is 2 and
    // q2 is -3, so alpha = 2 and beta = -3, giving the points (2, 0, 0) and (2, 0, 1).
    const Vec3 p = pb - pa;
    const float u = ua.Dot(ub);
    const float q1 = ua.Dot(p);
    const float q2 = -ub.Dot(p);
    const float d = 1.0f - u * u;
    // d is the squared sine of the angle between the lines. For parallel lines it is zero, or
    // slightly below through rounding, and no single pair is closest, so both points stay at pa
    // and pb instead of dividing by zero.
    if (d <= 0.0f) {
        alpha = 0.0f;
        beta = 0.0f;
        return;
    }
    alpha = (q1 + u * q2) / d;
    beta = (u * q1 + q2) / d;
}

int32_t ClipQuadByRectangle(float h0, float h1, const float* quad, float* output)
{
    const float h[2] = {h0, h1};
    // Each pass reads the polygon left by the previous one and writes to the other buffer, so
    // input is never overwritten while it is still being read.
    float buffers[2][2 * MAX_CLIPPED];
    const float* polygon = quad;
    int32_t count = 4;
    bool full = false;
    // Four lines in turn: x = -h0, x = +h0, y = -h1, y = +h1.
    for (int line = 0; line < 4 && !full; ++line) {
        const int dir = line / 2;
        const int other = 1 - dir;
        const float sign = (line & 1) ? 1.0f : -1.0f;
        const float limit = sign * h[dir];
        float* out = buffers[line & 1];
        int32_t produced = 0;
        for (int32_t i = 0; i < count && !full; ++i) {
            const float* point = polygon + 2 * i;
            const float* next = polygon + 2 * ((i + 1) % count);
            // The sign folds the lower and upper limit into one comparison. A point exactly on the
            // line counts as outside, yet it survives as the crossing of an edge that joins it to
            // an inside point.
            const bool inside = sign * point[dir] < h[dir];
            if (inside) {
                out[2 * produced] = point[0];
                out[2 * produced + 1] = point[1];
                // Reaching eight points ends the whole clip, including the lines not yet applied,
                // because the output has no room for more.
                full = ++produced == MAX_CLIPPED;
                if (full) {
                    break;
                }
            }
            // An edge with one end inside and one outside adds its crossing. The ends then differ
            // in this coordinate, so the division cannot be by zero. From (0, 0) to (2, 1) against
            // x = 1 the new point is (1, 0.5).
            if (inside != (sign * next[dir] < h[dir])) {
                out[2 * produced + other] =
                    point[other] + (next[other] - point[other]) / (next[dir] - point[dir]) * (limit - point[dir]);
                // The limit is stored directly rather than interpolated, so the crossing lies
                // exactly on the line.
                out[2 * produced + dir] = limit;
                full = ++produced == MAX_CLIPPED;
            }
        }
        polygon = out;
        count = produced;
    }
    for (int32_t i = 0; i < 2 * count; ++i) {
        output[i] = polygon[i];
    }
    return count;
}

void CullContactPoints(int32_t n, const float* points, int32_t m, int32_t first, int32_t* outIndices)
{
    // The scratch arrays hold 8 points; larger requests are clipped to what
    // exists.
    if (n > MAX_CLIPPED) {
        n = MAX_CLIPPED;
    }
    if (m > n) {
        m = n;
    }
    // Returns without writing any index; callers have to pass a valid first and positive counts to
    // get a result.
    if (n <= 0 || m <= 0 || first < 0 || first >= n) {
        return;
    }

    float cx;
    float cy;
    // One or two points enclose no area, so the polygon formula below would divide by zero; the
    // point itself or the midpoint serves as centre.
    if (n == 1) {
        cx = points[0];
        cy = points[1];
    } else if (n == 2) {
        cx = 0.5f * (points[0] + points[2]);
        cy = 0.5f * (points[1] + points[3]);
    } else {
        // Sums the cross products of neighbouring points, which give twice the signed area. The
        // centroid divisor of six areas therefore becomes three times this sum, and either winding
        // direction works because the sign cancels.
        float area = 0.0f;
        cx = 0.0f;
        cy = 0.0f;
        for (int32_t i = 0; i < n - 1; ++i) {
            const float* p = points + 2 * i;
            const float q = p[0] * p[3] - p[2] * p[1];
            area += q;
            cx += q * (p[0] + p[2]);
            cy += q * (p[1] + p[3]);
        }
        const float* last = points + 2 * (n - 1);
        // The edge from the last point back to the first closes the polygon and is added outside
        // the loop.
        const float q = last[0] * points[1] - points[0] * last[1];
        const float scale = 1.0f / (3.0f * (area + q));
        cx = scale * (cx + q * (last[0] + points[0]));
        cy = scale * (cy + q * (last[1] + points[1]));
    }

    float angle[MAX_CLIPPED];
    bool available[MAX_CLIPPED];
    for (int32_t i = 0; i < n; ++i) {
        angle[i] = std::atan2(points[2 * i + 1] - cy, points[2 * i] - cx);
        available[i] = true;
    }
    available[first] = false;
    outIndices[0] = first;
    for (int32_t j = 1; j < m; ++j) {
        // Ideal directions are spaced evenly from the first point's angle. For m = 4 and a first
        // angle of 135 degrees, j = 1 aims at 225 degrees, which wraps to -135 to match the range
        // of atan2. One subtraction is enough, as the sum stays below three pi.
        float target = static_cast<float>(j) * (MATH_TWO_PI / static_cast<float>(m)) + angle[first];
        if (target > MATH_PI) {
            target -= MATH_TWO_PI;
        }
        float best = 1e9f;
        int32_t chosen = -1;
        for (int32_t i = 0; i < n; ++i) {
            if (!available[i]) {
                continue;
            }
            float diff = std::fabs(angle[i] - target);
            // Measures the shorter way round: 170 and -170 degrees are 20 apart, not 340.
            if (diff > MATH_PI) {
                diff = MATH_TWO_PI - diff;
            }
            if (diff < best) {
                best = diff;
                chosen = i;
            }
        }
        if (chosen < 0) {
            // No comparable angle (a degenerate polygon): the first point not
            // yet chosen, so no point is taken twice.
            for (int32_t i = 0; i < n && chosen < 0; ++i) {
                // Because m was limited to n, at least one point is still free here, so chosen
                // ends up a valid index.
                if (available[i]) {
                    chosen = i;
                }
            }
        }
        available[chosen] = false;
        outIndices[j] = chosen;
    }
}

int32_t BoxBoxContacts(const Vec3& centre1, const float* rotation1, const Vec3& sides1, const Vec3& centre2,
                       const float* rotation2, const Vec3& sides2, Vec3& outNormal, float& outDepth,
                       int32_t& outCode, int32_t maxContacts, CollisionContact* contacts)
{
    const BoxPairFrame f(centre1, rotation1, sides1, centre2, rotation2, sides2);

    // Holds the largest signed gap so far. Gaps of overlapping boxes are zero or negative, so the
    // largest one is the shallowest penetration.
    float s = -INFINITY;
    int32_t code = 0;
    bool invert = false;
    Vec3 edgeNormal{0.0f, 0.0f, 0.0f};  // box 1's frame, unit
    const bool overlap = f.ForEachAxis([&](float projection, float extent, const Vec3& axis, int32_t axisCode) {
        float s2 = std::fabs(projection) - extent;
        // A positive gap proves the boxes apart and ends the search; boxes that just touch have a
        // gap of zero and go on as overlapping.
        if (s2 > 0.0f) {
            return false;
        }
        if (axisCode <= 6) {
            // Strictly greater, so on a tie the earlier axis stays. For two aligned cubes of side
            // 2 with centres 1.5 apart along x, code 1 gives 1.5 - 2 = -0.5, and the equal value
            // of code 4 does not replace it.
            if (s2 > s) {
                s = s2;
                code = axisCode;
                invert = projection < 0.0f;
            }
            return true;
        }
        const float l = axis.Length();
        // Parallel edges give a zero cross product; that axis is passed over, since the face axes
        // already cover the case.
        if (l > 0.0f) {
            s2 /= l;
            // Gaps are negative, so the factor makes an edge look deeper than it is. Against a
            // face gap of -1, an edge gap of -0.96 becomes -1.008 and loses, while -0.95 becomes
            // -0.9975 and wins. The unscaled gap is stored, so the reported depth is true.
            if (s2 * EDGE_AXIS_BIAS > s) {
                s = s2;
                code = axisCode;
                invert = projection < 0.0f;
                edgeNormal = Vec3{axis.x / l, axis.y / l, axis.z / l};
            }
        }
        return true;
    });
    // The out values are left unwritten on this return. The code stays 0 when no comparison
    // succeeded, as happens with NaN input.
    if (!overlap || code == 0) {
        return 0;
    }

    Vec3 normal;
    if (code <= 3) {
        normal = f.u[code - 1];
    } else if (code <= 6) {
        normal = f.w[code - 4];
    } else {
        // The edge normal was found in box 1's frame and is rotated back to world space here; face
        // normals are already world vectors.
        normal = Vec3{f.u[0].x * edgeNormal.x + f.u[1].x * edgeNormal.y + f.u[2].x * edgeNormal.z,
                      f.u[0].y * edgeNormal.x + f.u[1].y * edgeNormal.y + f.u[2].y * edgeNormal.z,
                      f.u[0].z * edgeNormal.x + f.u[1].z * edgeNormal.y + f.u[2].z * edgeNormal.z};
    }
    // Negative means box 2's centre lies on the negative side of the axis, so flipping makes the
    // normal point from box 1 towards box 2.
    if (invert) {
        normal = -normal;
    }
    const float depth = -s;
    outNormal = normal;
    outDepth = depth;
    outCode = code;
    // A caller without room gets the axis but no contact.
    if (maxContacts < 1) {
        return 0;
    }

    if (code > 6) {
        // Edge against edge: one contact between the two edges.
        Vec3 pa = centre1;
        // Moves from the centre to the corner farthest along the normal, which lies on the
        // touching edge. The sign along the edge's own direction does not matter, because the
        // closest approach slides along that line anyway.
        for (int j = 0; j < 3; ++j) {
            const float sign = normal.Dot(f.u[j]) > 0.0f ? 1.0f : -1.0f;
            pa = pa + f.u[j] * (sign * f.a[j]);
        }
        Vec3 pb = centre2;
        for (int j = 0; j < 3; ++j) {
            // Signs are reversed for box 2, whose touching edge is the one farthest against the
            // normal.
            const float sign = normal.Dot(f.w[j]) > 0.0f ? -1.0f : 1.0f;
            pb = pb + f.w[j] * (sign * f.b[j]);
        }
        // Undoes the code numbering: code 12 gives 5 / 3 = 1 and 5 % 3 = 2, the edges along u[1]
        // and w[2].
        const Vec3& ua = f.u[(code - 7) / 3];
        const Vec3& ub = f.w[(code - 7) % 3];
        float alpha;
        float beta;
        LineClosestApproach(pa, ua, pb, ub, alpha, beta);
        pa = pa + ua * alpha;
        pb = pb + ub * beta;
        contacts[0].position = (pa + pb) * 0.5f;
        contacts[0].depth = depth;
        return 1;
    }

    // Face against something: the reference face belongs to box 1 for codes
    // 1 to 3, else to box 2.
    const bool firstIsReference = code <= 3;
    const Vec3* ra = firstIsReference ? f.u : f.w;
    const Vec3* rb = firstIsReference ? f.w : f.u;
    const float* sa = firstIsReference ? f.a : f.b;
    const float* sb = firstIsReference ? f.b : f.a;
    const Vec3& pa = firstIsReference ? centre1 : centre2;
    const Vec3& pb = firstIsReference ? centre2 : centre1;
    // Always points out of the reference box towards the incident one, whichever of them is box 1.
    const Vec3 normal2 = firstIsReference ? normal : -normal;
    // The normal's axis index, followed by the two axes that span the reference face: code 5 gives
    // codeN 1, code1 0 and code2 2.
    const int codeN = firstIsReference ? code - 1 : code - 4;
    const int code1 = codeN == 0 ? 1 : 0;
    const int code2 = codeN == 2 ? 1 : 2;

    // The incident face: the incident box's axis most parallel to the normal.
    float nr[3];
    float anr[3];
    for (int i = 0; i < 3; ++i) {
        nr[i] = rb[i].Dot(normal2);
        anr[i] = std::fabs(nr[i]);
    }
    int incident;
    int a1;
    int a2;
    if (anr[1] > anr[0]) {
        if (anr[1] > anr[2]) {
            incident = 1;
            a1 = 0;
            a2 = 2;
        } else {
            incident = 2;
            a1 = 0;
            a2 = 1;
        }
    } else if (anr[0] > anr[2]) {
        incident = 0;
        a1 = 1;
        a2 = 2;
    } else {
        incident = 2;
        a1 = 0;
        a2 = 1;
    }
    Vec3 centre = pb - pa;
    // Picks the one of the two opposite faces that looks back at the reference box. The resulting
    // centre is relative to the reference box's centre, as are all points until pa is added at the
    // end.
    if (nr[incident] < 0.0f) {
        centre = centre + rb[incident] * sb[incident];
    } else {
        centre = centre + rb[incident] * -sb[incident];
    }

    // The incident face's corners projected on the reference face's axes.
    const float c1 = centre.Dot(ra[code1]);
    const float c2 = centre.Dot(ra[code2]);
    float m11 = ra[code1].Dot(rb[a1]);
    float m12 = ra[code1].Dot(rb[a2]);
    float m21 = ra[code2].Dot(rb[a1]);
    float m22 = ra[code2].Dot(rb[a2]);
    {
        const float k1 = m11 * sb[a1];
        const float k2 = m21 * sb[a1];
        const float k3 = m12 * sb[a2];
        const float k4 = m22 * sb[a2];
        // Corners follow the outline of the face, since the clipper joins consecutive points as
        // edges; a crosswise order would clip a self-crossing shape.
        const float quad[8] = {c1 - k1 - k3, c2 - k2 - k4, c1 - k1 + k3, c2 - k2 + k4,
                               c1 + k1 + k3, c2 + k2 + k4, c1 + k1 - k3, c2 + k2 - k4};
        float clipped[2 * MAX_CLIPPED];
        const int32_t n = ClipQuadByRectangle(sa[code1], sa[code2], quad, clipped);
        if (n < 1) {
            return 0;
        }

        // Back to 3-D through the inverse of the 2x2 projection; keep the
        // points below the reference face.
        const float inv = 1.0f / (m11 * m22 - m12 * m21);
        m11 *= inv;
        m12 *= inv;
        m21 *= inv;
        m22 *= inv;
        Vec3 point[MAX_CLIPPED];
        float pointDepth[MAX_CLIPPED];
        int32_t kept = 0;
        for (int32_t j = 0; j < n; ++j) {
            const float x = clipped[2 * j] - c1;
            const float y = clipped[2 * j + 1] - c2;
            const float t1 = m22 * x - m12 * y;
            const float t2 = -m21 * x + m11 * y;
            const Vec3 p{centre.x + t1 * rb[a1].x + t2 * rb[a2].x, centre.y + t1 * rb[a1].y + t2 * rb[a2].y,
                         centre.z + t1 * rb[a1].z + t2 * rb[a2].z};
            // Depth below the reference face, measured from its box's centre: with a half side of
            // 1, a point 0.9 along the normal has depth 0.1. Points exactly on the face are kept.
            const float pd = sa[codeN] - normal2.Dot(p);
            if (pd >= 0.0f) {
                point[kept] = p;
                pointDepth[kept] = pd;
                // The 2-D points are compacted together with the 3-D ones, so the indices
                // CullContactPoints returns fit point and pointDepth. Since kept never exceeds j,
                // no unread entry is overwritten.
                clipped[2 * kept] = clipped[2 * j];
                clipped[2 * kept + 1] = clipped[2 * j + 1];
                ++kept;
            }
        }
        if (kept < 1) {
            return 0;
        }

        const int32_t maxc = maxContacts < kept ? maxContacts : kept;
        if (kept <= maxc) {
            for (int32_t j = 0; j < kept; ++j) {
                contacts[j].position = point[j] + pa;
                contacts[j].depth = pointDepth[j];
            }
            return kept;
        }
        // The deepest point is handed over as the first choice, so thinning can never drop it.
        int32_t deepest = 0;
        for (int32_t j = 1; j < kept; ++j) {
            if (pointDepth[j] > pointDepth[deepest]) {
                deepest = j;
            }
        }
        int32_t chosen[MAX_CLIPPED];
        CullContactPoints(kept, clipped, maxc, deepest, chosen);
        for (int32_t j = 0; j < maxc; ++j) {
            contacts[j].position = point[chosen[j]] + pa;
            contacts[j].depth = pointDepth[chosen[j]];
        }
        return maxc;
    }
}

int32_t CollideBoxBox(CollisionShape* boxA, CollisionShape* boxB, int32_t maxContacts, CollisionContact* contacts)
{
    // The casts are unchecked: both shapes must really be boxes, with m_World set.
    const CollisionBox* a = static_cast<const CollisionBox*>(boxA);
    const CollisionBox* b = static_cast<const CollisionBox*>(boxB);
    float rotationA[9];
    float rotationB[9];
    RotationFromRows(*a->m_World, rotationA);
    RotationFromRows(*b->m_World, rotationB);
    Vec3 normal;
    float depth;
    int32_t code;
    const int32_t count =
        BoxBoxContacts(a->m_World->GetTranslation(), rotationA, a->m_Sides, b->m_World->GetTranslation(), rotationB,
                       b->m_Sides, normal, depth, code, maxContacts, contacts);
    for (int32_t i = 0; i < count; ++i) {
        // The generator's normal points from box A to box B; contacts carry the opposite
        // direction, from B towards A. With a count of 0 the unset normal is not read.
        contacts[i].normal = -normal;
        contacts[i].shapeA = boxA;
        contacts[i].shapeB = boxB;
    }
    return count;
}

bool TestBoxBox(CollisionShape* boxA, CollisionShape* boxB)
{
    const CollisionBox* a = static_cast<const CollisionBox*>(boxA);
    const CollisionBox* b = static_cast<const CollisionBox*>(boxB);
    float rotationA[9];
    float rotationB[9];
    RotationFromColumns(*a->m_World, rotationA);
    RotationFromColumns(*b->m_World, rotationB);
    const BoxPairFrame f(a->m_World->GetTranslation(), rotationA, a->m_Sides, b->m_World->GetTranslation(), rotationB,
                         b->m_Sides);
    // Only the sign of the gap matters here, so edge axes need no normalising, and touching boxes
    // count as overlapping.
    return f.ForEachAxis(
        [](float projection, float extent, const Vec3&, int32_t) { return !(std::fabs(projection) - extent > 0.0f); });
}

float BoxPointDepth(const CollisionShape* box, const Vec3& point)
{
    const CollisionBox* b = static_cast<const CollisionBox*>(box);
    const Matrix& m = *b->m_World;
    const Vec3 d = point - m.GetTranslation();
    const float h[3] = {b->m_Sides.x * 0.5f, b->m_Sides.y * 0.5f, b->m_Sides.z * 0.5f};
    // Takes the smallest of the three per-axis depths. With half sides 1, 2, 3 and a local point
    // (0.5, 1.9, 0) these are 0.5, 0.1 and 3, so the result is 0.1. Outside, the result is the
    // largest overshoot along one axis, not the straight-line distance to a corner.
    float depth = h[0] - std::fabs(d.Dot(m.GetColumn(0)));
    for (int i = 1; i < 3; ++i) {
        const float faceDepth = h[i] - std::fabs(d.Dot(m.GetColumn(i)));
        if (faceDepth < depth) {
            depth = faceDepth;
        }
    }
    return depth;
}

float* CopyRotation3x3(float* destination, const float* source)
{
    for (int i = 0; i < 9; ++i) {
        destination[i] = source[i];
    }
    return destination;
}

}  // namespace Vask
