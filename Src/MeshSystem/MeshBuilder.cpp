/*
 * Edits a triangle mesh held as two growing arrays, vertices with a mask of the attributes they
 * carry and faces with three vertex indices and a group number. A table of offsets, sizes and
 * tolerances lets comparing, splitting and copying treat the attributes alike, by bit number. Weld
 * merges equal vertices and can report which old ones went into each new one; SmoothTangents uses
 * that report to average on a welded copy and carry the result back. ComputeFaceFrames has to run
 * before SmoothTangents, which reads the face tangents as stored. The methods that deal in runs of
 * faces see one run per group only after SortFacesByGroup.
 */
#include "MeshSystem/MeshBuilder.h"

#include "MeshSystem/Mesh.h"
#include "MeshSystem/Plane.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace Vask {

namespace {

// Where each attribute lives in a vertex, its size and its weld tolerance.
struct AttributeInfo {
    // In bytes from the start of the vertex.
    size_t offset;
    int32_t floats;
    float tolerance;
    // Turns the sign of the comparison round for this attribute.
    bool smallerFirst;
};

// The position in this table is the attribute's bit number in the vertex mask and also its rank in
// a comparison, so entries cannot be moved on their own. The bone tolerance of 0.5 separates whole
// numbers: 3 and 4 differ, 3 and 3 match.
const AttributeInfo ATTRIBUTES[BUILDER_ATTRIBUTES] = {
    {offsetof(MeshBuilderVertex, position), 3, 0.001f, false},
    {offsetof(MeshBuilderVertex, normal), 3, 0.001f, false},
    {offsetof(MeshBuilderVertex, tangent), 3, 0.001f, false},
    {offsetof(MeshBuilderVertex, binormal), 3, 0.001f, false},
    {offsetof(MeshBuilderVertex, color), 4, 0.001f, false},
    {offsetof(MeshBuilderVertex, uv[0]), 2, 0.000001f, true},
    {offsetof(MeshBuilderVertex, uv[1]), 2, 0.000001f, true},
    {offsetof(MeshBuilderVertex, uv[2]), 2, 0.000001f, true},
    {offsetof(MeshBuilderVertex, uv[3]), 2, 0.000001f, true},
    {offsetof(MeshBuilderVertex, weights), 4, 0.00001f, false},
    {offsetof(MeshBuilderVertex, bones), 4, 0.5f, false},
};

float* AttributeOf(MeshBuilderVertex& v, int32_t bit)
{
    return reinterpret_cast<float*>(reinterpret_cast<char*>(&v) + ATTRIBUTES[bit].offset);
}

const float* AttributeOf(const MeshBuilderVertex& v, int32_t bit)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(&v) + ATTRIBUTES[bit].offset);
}

// Normalises in place; vectors of length up to 0.000001 stay as they are.
void Normalise(float* v)
{
    Vec3 vector{v[0], v[1], v[2]};
    vector.Normalize();
    v[0] = vector.x;
    v[1] = vector.y;
    v[2] = vector.z;
}

Vec3 PositionOf(const MeshBuilderVertex& v)
{
    return Vec3{v.position[0], v.position[1], v.position[2]};
}

}  // namespace

int32_t CompareBuilderVertices(const MeshBuilderVertex& a, const MeshBuilderVertex& b)
{
    // Attributes that only one vertex carries are ignored, so two vertices with nothing in common
    // compare equal.
    const uint32_t common = a.mask & b.mask;
    for (int32_t bit = 0; bit < BUILDER_ATTRIBUTES; ++bit) {
        if (!(common & (1u << bit)))
            continue;
        const AttributeInfo& info = ATTRIBUTES[bit];
        const float* x = AttributeOf(a, bit);
        const float* y = AttributeOf(b, bit);
        int32_t order = 0;
        if (info.floats == 3)
            order = CompareVec3(x, y, info.tolerance);
        else if (info.floats == 4)
            order = CompareVec4(x, y, info.tolerance);
        else
            for (int32_t i = 0; i < 2 && order == 0; ++i)
                if (std::fabs(y[i] - x[i]) > info.tolerance)
                    order = y[i] > x[i] ? 1 : -1;
        // The first attribute that differs decides. Position x of 1 in a and 2 in b gives 1, while
        // texture coordinates of 0.2 and 0.5 give 1 and are then flipped to -1.
        if (order != 0)
            return info.smallerFirst ? -order : order;
    }
    return 0;
}

MeshBuilder::MeshBuilder()
{
    m_Vertices.Reserve(GROW_STEP);
    m_Faces.Reserve(GROW_STEP);
}

int32_t MeshBuilder::AddVertex()
{
    MeshBuilderVertex vertex;
    // A zeroed vertex has an empty mask and no removed mark; the caller fills in values and mask
    // through the returned index.
    std::memset(&vertex, 0, sizeof(vertex));
    m_Vertices.Add(vertex);
    return m_Vertices.Count() - 1;
}

int32_t MeshBuilder::AddFace(int32_t a, int32_t b, int32_t c, int32_t group)
{
    MeshBuilderFace face;
    // Clears the flags too, so the new face counts as having no normal, tangent or binormal yet.
    // The indices are stored unchecked.
    std::memset(&face, 0, sizeof(face));
    face.v[0] = a;
    face.v[1] = b;
    face.v[2] = c;
    face.group = group;
    m_Faces.Add(face);
    return m_Faces.Count() - 1;
}

void MeshBuilder::SetAttributeMask(uint32_t mask)
{
    if (m_Vertices.Count() == 0)
        return;
    // The first vertex stands for all of them: a bit it already has in the wanted state is left
    // alone on the others, so the masks should be uniform.
    const uint32_t first = m_Vertices[0].mask;
    for (int32_t bit = 0; bit < BUILDER_ATTRIBUTES; ++bit) {
        const uint32_t flag = 1u << bit;
        if ((first & flag) && !(mask & flag)) {
            // Only the bit goes; the stored values stay but are no longer looked at by the methods
            // that test the mask.
            for (MeshBuilderVertex& v : m_Vertices)
                v.mask &= ~flag;
        } else if ((mask & flag) && !(first & flag)) {
            for (MeshBuilderVertex& v : m_Vertices) {
                v.mask |= flag;
                // Values left from an earlier use of the attribute must not show up again, so it
                // starts at zero.
                std::memset(AttributeOf(v, bit), 0, sizeof(float) * ATTRIBUTES[bit].floats);
            }
        }
    }
}

void MeshBuilder::Transform(const Matrix& matrix)
{
    const float* m = matrix.m;
    float rows[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            rows[r][c] = m[4 * r + c];
        // Directions use rows of unit length, so a uniform scale in the matrix does not stretch
        // normals: with rows of length 2, a unit normal still comes out at length 1.
        Normalise(rows[r]);
    }
    for (MeshBuilderVertex& v : m_Vertices) {
        if (v.mask & BUILDER_POSITION) {
            // The old coordinates are saved because the loop overwrites them while they are still
            // needed. Points are row vectors, with the translation in m[12] to m[14].
            const float x = v.position[0], y = v.position[1], z = v.position[2];
            for (int c = 0; c < 3; ++c)
                v.position[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
        }
        // Bits 1 to 3 are normal, tangent and binormal, which turn with the matrix but take no
        // translation.
        for (int32_t bit : {1, 2, 3}) {
            if (!(v.mask & (1u << bit)))
                continue;
            float* a = AttributeOf(v, bit);
            const float x = a[0], y = a[1], z = a[2];
            for (int c = 0; c < 3; ++c)
                a[c] = x * rows[0][c] + y * rows[1][c] + z * rows[2][c];
        }
    }
}

void MeshBuilder::ComputeFaceFrames()
{
    for (MeshBuilderFace& face : m_Faces) {
        const MeshBuilderVertex& v0 = m_Vertices[face.v[0]];
        const MeshBuilderVertex& v1 = m_Vertices[face.v[1]];
        const MeshBuilderVertex& v2 = m_Vertices[face.v[2]];
        float e1[3], e2[3];
        for (int c = 0; c < 3; ++c) {
            e1[c] = v1.position[c] - v0.position[c];
            e2[c] = v2.position[c] - v0.position[c];
        }
        const float du1 = v1.uv[0][0] - v0.uv[0][0], dv1 = v1.uv[0][1] - v0.uv[0][1];
        const float du2 = v2.uv[0][0] - v0.uv[0][0], dv2 = v2.uv[0][1] - v0.uv[0][1];
        // The cross product of the two edges: e1 = (1, 0, 0) and e2 = (0, 1, 0) give (0, 0, 1), so
        // the corner order sets the side the normal points to.
        face.normal[0] = e1[1] * e2[2] - e1[2] * e2[1];
        face.normal[1] = e1[2] * e2[0] - e1[0] * e2[2];
        face.normal[2] = e1[0] * e2[1] - e1[1] * e2[0];
        for (int c = 0; c < 3; ++c) {
            // Solves the edges for the directions of the first texture channel without dividing by
            // the determinant, since the lengths are normalised below. With corners at uv (0,0),
            // (1,0) and (0,1) the tangent is e1 and the binormal is -e2, against growing v.
            face.tangent[c] = dv2 * e1[c] - dv1 * e2[c];
            face.binormal[c] = du2 * e1[c] - du1 * e2[c];
        }
        // A face without area, in space or in texture coordinates, keeps a vector close to zero
        // here, yet its flags are set all the same.
        Normalise(face.normal);
        Normalise(face.tangent);
        Normalise(face.binormal);
        face.flags |= BUILDER_FACE_NORMAL | BUILDER_FACE_TANGENT | BUILDER_FACE_BINORMAL;
    }
}

// The weld sorts the vertex indices by one exact key (the position's x,
// then the index: a strict ordering) and compares each kept vertex with the
// later ones whose key lies within the position tolerance; every vertex
// that compares equal to it within every tolerance is welded into it. When
// some vertex has no position the key cannot bound the search, and every
// pair is compared.
void MeshBuilder::Weld(GrowArray<GrowArray<int32_t>>* lists)
{
    const int32_t count = m_Vertices.Count();
    if (count == 0)
        return;
    bool positions = true;
    for (const MeshBuilderVertex& v : m_Vertices)
        positions = positions && (v.mask & BUILDER_POSITION);
    std::vector<int32_t> order(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        order[i] = i;
    if (positions) {
        // Here y is the x coordinate of b. The index breaks ties, so of equal vertices at the same
        // x the one with the lowest index is kept.
        std::sort(order.begin(), order.end(), [this](int32_t a, int32_t b) {
            const float x = m_Vertices[a].position[0];
            const float y = m_Vertices[b].position[0];
            return x < y || (!(y < x) && a < b);
        });
    }
    const float window = ATTRIBUTES[0].tolerance;
    std::vector<int32_t> map(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        map[i] = i;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t keep = order[k];
        if (m_Vertices[keep].state & BUILDER_VERTEX_REMOVED)
            continue;
        const MeshBuilderVertex& first = m_Vertices[keep];
        for (int32_t j = k + 1; j < count; ++j) {
            const int32_t other = order[j];
            MeshBuilderVertex& candidate = m_Vertices[other];
            // Keys only grow from here on, so no later vertex can match. With the kept x at 1.0, a
            // candidate at 1.0005 is compared and one at 1.002 ends the loop.
            if (positions && candidate.position[0] - first.position[0] > window)
                break;
            // Candidates are compared with the kept vertex, not with those already welded into it,
            // so a chain of small steps cannot pull in a vertex beyond the tolerance.
            if ((candidate.state & BUILDER_VERTEX_REMOVED) || CompareBuilderVertices(first, candidate) != 0)
                continue;
            candidate.state |= BUILDER_VERTEX_REMOVED;
            // One step always reaches the survivor: keep is not removed itself, and later rounds
            // mark only vertices further on in the order.
            map[other] = keep;
        }
    }
    // Removed vertices up to and including each index.
    std::vector<int32_t> removed(static_cast<size_t>(count));
    int32_t running = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (m_Vertices[i].state & BUILDER_VERTEX_REMOVED)
            ++running;
        removed[i] = running;
    }
    // A survivor moves down by the number of removed vertices before it. If vertex 1 of four is
    // welded into 0, the counts are 0, 1, 1, 1: index 1 becomes 0 and index 3 becomes 2. Faces
    // whose corners fall together are kept.
    for (MeshBuilderFace& face : m_Faces)
        for (int32_t& v : face.v)
            v = map[v] - removed[map[v]];
    if (lists) {
        lists->Clear();
        const int32_t kept = count - running;
        lists->Reserve(kept);
        for (int32_t i = 0; i < kept; ++i)
            lists->Add(GrowArray<int32_t>(4));
        // List n collects the old indices behind new vertex n, the survivor included, in rising
        // order. The example above gives {0, 1}, {2} and {3}.
        for (int32_t i = 0; i < count; ++i)
            (*lists)[map[i] - removed[map[i]]].Add(i);
    }
    GrowArray<MeshBuilderVertex> rebuilt(GROW_STEP);
    rebuilt.Reserve(std::max(count - running, GROW_STEP));
    // The survivors keep their old order, which the index arithmetic above depends on.
    for (const MeshBuilderVertex& v : m_Vertices)
        if (!(v.state & BUILDER_VERTEX_REMOVED))
            rebuilt.Add(v);
    m_Vertices = rebuilt;
}

void MeshBuilder::SmoothTangents()
{
    MeshBuilder copy;
    copy.Assign(*this);
    // Without texture coordinates in the mask, vertices split along a texture seam weld together
    // and share one tangent, while those with different normals stay apart. The copy keeps this
    // mesh's own vertices and faces from being welded.
    copy.SetAttributeMask(BUILDER_POSITION | BUILDER_NORMAL);
    GrowArray<GrowArray<int32_t>> welded(64);
    copy.Weld(&welded);
    GrowArray<GrowArray<int32_t>> faces(64);
    // Has to follow the weld, so that the lists use the new vertex indices.
    copy.BuildVertexFaces(faces);
    for (int32_t v = 0; v < copy.GetVertexCount(); ++v) {
        MeshBuilderVertex& vertex = copy.m_Vertices[v];
        float tangent[3] = {};
        float binormal[3] = {};
        for (int32_t f : faces[v]) {
            for (int c = 0; c < 3; ++c) {
                // Face vectors that were normalised beforehand weigh the same whatever the size of
                // their face. Opposite ones cancel, and the near-zero sum is left as it is.
                tangent[c] += copy.m_Faces[f].tangent[c];
                binormal[c] += copy.m_Faces[f].binormal[c];
            }
        }
        Normalise(tangent);
        Normalise(binormal);
        std::memcpy(vertex.tangent, tangent, sizeof(tangent));
        std::memcpy(vertex.binormal, binormal, sizeof(binormal));
        vertex.mask |= BUILDER_TANGENT | BUILDER_BINORMAL;
    }
    // Each averaged pair goes back to every original vertex that was welded into that copy vertex.
    CopyAttributes(copy, welded, BUILDER_TANGENT | BUILDER_BINORMAL);
}

void MeshBuilder::SplitByPlane(const Plane& plane, int32_t group, int32_t frontGroup, int32_t backGroup)
{
    // A vertex exactly on the plane counts as in front.
    auto inFront = [&](int32_t v) { return plane.normal.Dot(PositionOf(m_Vertices[v])) + plane.d >= 0.0f; };
    // Fixed before the loop because pieces are appended: they must not be split again, even when a
    // target group equals the source group.
    const int32_t faceCount = m_Faces.Count();
    for (int32_t f = 0; f < faceCount; ++f) {
        if (m_Faces[f].group != group)
            continue;
        // A copy, since the slot is overwritten by the first piece and adding faces may move the
        // array.
        const MeshBuilderFace source = m_Faces[f];
        const bool sides[3] = {inFront(source.v[0]), inFront(source.v[1]), inFront(source.v[2])};
        if (sides[0] == sides[1] && sides[1] == sides[2]) {
            m_Faces[f].group = sides[0] ? frontGroup : backGroup;
            m_Faces[f].flags |= BUILDER_FACE_GROUPED;
            continue;
        }
        // Four is the most one side can get: two corners and two cuts.
        int32_t front[4], back[4];
        int32_t fronts = 0, backs = 0;
        for (int32_t i = 0; i < 3; ++i) {
            const int32_t a = source.v[i];
            const int32_t b = source.v[(i + 1) % 3];
            if (sides[i])
                front[fronts++] = a;
            else
                back[backs++] = a;
            float t = 0.0f;
            if (sides[i] == sides[(i + 1) % 3] ||
                !plane.IntersectSegment(PositionOf(m_Vertices[a]), PositionOf(m_Vertices[b]), t))
                continue;
            // The references below are taken after this call because adding a vertex may move the
            // array. Each face makes its own cut vertices, so neighbours sharing an edge get
            // duplicates that only a weld would join.
            const int32_t cut = AddVertex();
            MeshBuilderVertex& out = m_Vertices[cut];
            const MeshBuilderVertex& va = m_Vertices[a];
            const MeshBuilderVertex& vb = m_Vertices[b];
            out.mask = va.mask;
            for (int32_t bit = 0; bit < BUILDER_ATTRIBUTES; ++bit) {
                if (!(va.mask & (1u << bit)))
                    continue;
                float* o = AttributeOf(out, bit);
                const float* x = AttributeOf(va, bit);
                const float* y = AttributeOf(vb, bit);
                for (int32_t c = 0; c < ATTRIBUTES[bit].floats; ++c)
                    o[c] = x[c] + (y[c] - x[c]) * t;
            }
            // The cut belongs to both polygons. With only corner 0 in front, the front gets corner
            // 0 and two cuts, the back gets cut, corner 1, corner 2, cut: one triangle and two.
            front[fronts++] = cut;
            back[backs++] = cut;
        }
        bool replaced = false;
        auto emit = [&](const int32_t* polygon, int32_t n, int32_t target) {
            // A fan from the first corner, which keeps the source's winding. Fewer than three
            // corners give no piece.
            for (int32_t k = 1; k + 1 < n; ++k) {
                MeshBuilderFace piece = source;
                piece.v[0] = polygon[0];
                piece.v[1] = polygon[k];
                piece.v[2] = polygon[k + 1];
                piece.group = target;
                piece.flags |= BUILDER_FACE_SPLIT | BUILDER_FACE_GROUPED;
                if (!replaced) {
                    // The first piece takes the place of the source face, so nothing has to be
                    // deleted and the indices of other faces hold.
                    m_Faces[f] = piece;
                    replaced = true;
                } else {
                    m_Faces.Add(piece);
                }
            }
        };
        emit(front, fronts, frontGroup);
        emit(back, backs, backGroup);
    }
}

void MeshBuilder::SortFacesByGroup()
{
    // The check also avoids taking the address of element 0 in an empty array. The sort is not
    // stable, so faces within a group may change places.
    if (m_Faces.Count() > 1)
        std::sort(&m_Faces[0], &m_Faces[0] + m_Faces.Count(),
                  [](const MeshBuilderFace& a, const MeshBuilderFace& b) { return a.group < b.group; });
}

void MeshBuilder::BuildGroupRuns(GrowArray<FaceGroupRun>& runs) const
{
    runs.Clear();
    for (int32_t f = 0; f < m_Faces.Count();) {
        // The run holds at least face f itself, so the loop always moves on. Groups 0, 0, 2, 1, 1
        // give runs of 2, 1 and 2 faces; in unsorted faces a group can appear in several runs.
        FaceGroupRun run{m_Faces[f].group, f, CountGroupFaces(m_Faces[f].group, f)};
        runs.Add(run);
        f += run.faceCount;
    }
}

int32_t MeshBuilder::CountGroupRuns() const
{
    int32_t runs = 0;
    // A run starts at the first face and wherever the group differs from the face before, so the
    // total matches what BuildGroupRuns would list.
    for (int32_t f = 0; f < m_Faces.Count(); ++f)
        if (f == 0 || m_Faces[f].group != m_Faces[f - 1].group)
            ++runs;
    return runs;
}

void MeshBuilder::ApplyGroupRuns(const GrowArray<FaceGroupRun>& runs)
{
    for (const FaceGroupRun& run : runs) {
        // A run reaching past the last face is cut short. Faces outside the runs keep their group,
        // and a later run overrides an earlier one.
        for (int32_t f = run.firstFace; f < run.firstFace + run.faceCount && f < m_Faces.Count(); ++f) {
            m_Faces[f].group = run.group;
            m_Faces[f].flags |= BUILDER_FACE_GROUPED;
        }
    }
}

int32_t MeshBuilder::CountGroupFaces(int32_t group, int32_t firstFace) const
{
    int32_t count = 0;
    // Counts one unbroken stretch from firstFace, not the whole group; a start outside the array
    // gives 0.
    for (int32_t f = firstFace; f >= 0 && f < m_Faces.Count() && m_Faces[f].group == group; ++f)
        ++count;
    return count;
}

int32_t MeshBuilder::FindGroupFace(int32_t group) const
{
    for (int32_t f = 0; f < m_Faces.Count(); ++f)
        if (m_Faces[f].group == group)
            return f;
    return -1;
}

bool MeshBuilder::GroupVertexRange(int32_t group, int32_t& lowest, int32_t& highest) const
{
    // Starting at the vertex count, which lies above every valid index, lets the first corner
    // found set the lower bound.
    lowest = m_Vertices.Count();
    highest = 0;
    bool found = false;
    for (const MeshBuilderFace& face : m_Faces) {
        if (face.group != group)
            continue;
        found = true;
        for (int32_t v : face.v) {
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    }
    if (!found)
        lowest = highest = 0;
    return found;
}

BoundingBox MeshBuilder::GroupBounds(int32_t group) const
{
    BoundingBox box = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    const int32_t first = FindGroupFace(group);
    if (first < 0)
        return box;
    // Starting from a real corner keeps the origin out of the box unless the group reaches it.
    box.min = box.max = PositionOf(m_Vertices[m_Faces[first].v[0]]);
    // Runs to the end of the array because the faces may not be sorted by group.
    for (int32_t f = first; f < m_Faces.Count(); ++f) {
        if (m_Faces[f].group != group)
            continue;
        for (int32_t v : m_Faces[f].v) {
            BoxTakeIn(box, PositionOf(m_Vertices[v]));
        }
    }
    return box;
}

int32_t MeshBuilder::CountVerticesInBox(const BoundingBox& box) const
{
    int32_t count = 0;
    for (const MeshBuilderVertex& v : m_Vertices) {
        if (BoxContains(box, PositionOf(v)))
            ++count;
    }
    return count;
}

void MeshBuilder::BuildVertexFaces(GrowArray<GrowArray<int32_t>>& lists) const
{
    lists.Clear();
    lists.Reserve(m_Vertices.Count());
    // Every vertex gets a list, even an unused one, so that the list index equals the vertex
    // index.
    for (int32_t v = 0; v < m_Vertices.Count(); ++v)
        lists.Add(GrowArray<int32_t>(4));
    for (int32_t f = 0; f < m_Faces.Count(); ++f)
        for (int32_t v : m_Faces[f].v)
            lists[v].Add(f);
}

void MeshBuilder::CopyAttributes(const MeshBuilder& source, const GrowArray<GrowArray<int32_t>>& targets, uint32_t mask)
{
    // List s names the vertices of this builder that take their values from source vertex s, the
    // layout Weld reports.
    for (int32_t s = 0; s < source.GetVertexCount() && s < targets.Count(); ++s) {
        const MeshBuilderVertex& from = source.m_Vertices[s];
        for (int32_t t : targets[s]) {
            MeshBuilderVertex& to = m_Vertices[t];
            for (int32_t bit = 0; bit < BUILDER_ATTRIBUTES; ++bit) {
                if (!(mask & (1u << bit)))
                    continue;
                std::memcpy(AttributeOf(to, bit), AttributeOf(from, bit), sizeof(float) * ATTRIBUTES[bit].floats);
                // The bit is set on the target whether or not the source vertex carries the
                // attribute.
                to.mask |= 1u << bit;
            }
        }
    }
}

void MeshBuilder::Append(const MeshBuilder& other)
{
    // Both offsets are taken before anything is added. The group offset is the number of runs, so
    // it avoids clashes when this mesh's faces are sorted and its groups numbered from 0: with
    // groups 0 and 1 here, group 0 of the other becomes 2.
    const int32_t vertexOffset = m_Vertices.Count();
    const int32_t groupOffset = CountGroupRuns();
    for (const MeshBuilderVertex& v : other.m_Vertices)
        m_Vertices.Add(v);
    // Each face is taken by value so that the shifts do not touch the other mesh.
    for (MeshBuilderFace face : other.m_Faces) {
        for (int32_t& v : face.v)
            v += vertexOffset;
        face.group += groupOffset;
        m_Faces.Add(face);
    }
}

void MeshBuilder::Assign(const MeshBuilder& other)
{
    if (&other == this)
        return;
    m_Vertices = other.m_Vertices;
    m_Faces = other.m_Faces;
}

}  // namespace Vask
