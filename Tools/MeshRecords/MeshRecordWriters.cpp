/*
 * Turns skeletons, shadow volumes, convex occluders and plane trees into the bytes of their binary
 * records, and makes simple sources for them from text, boxes and convex solids. Each writer
 * validates its source, fills a local MemoryStreamWriter and appends it to the caller's vector as
 * its last step, so a refused source leaves that vector unchanged and several records can be
 * collected in one. Many indexes are stored in 16 bits, which is where most of the size limits
 * come from. Solids are the shared input: FaceNormal derives the normals for both the occluder and
 * the plane tree from the winding of their faces.
 */
#include "MeshRecordWriters.h"

#include "Animation/Skeleton.h"
#include "Core/MemoryStreamWriter.h"
#include "MeshSystem/ShadowVolume.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace Vask::Tools {

namespace {

void PutVec3(MemoryStreamWriter& out, const Vec3& v)
{
    out.WriteFloat(v.x);
    out.WriteFloat(v.y);
    out.WriteFloat(v.z);
}

// Keeps the low 16 bits without complaint, so 0x1FFFF would be written as 0xFFFF; range checks
// belong before the call. The signed cast changes the type, not the bits.
void PutU16(MemoryStreamWriter& out, uint32_t v)
{
    out.WriteInt16(static_cast<int16_t>(static_cast<uint16_t>(v)));
}

void Append(const MemoryStreamWriter& in, std::vector<uint8_t>& out)
{
    out.insert(out.end(), in.GetData().begin(), in.GetData().end());
}

Vec3 FaceNormal(const ConvexSource& solid, const std::vector<uint16_t>& face)
{
    // Newell's normal: robust for any planar polygon.
    Vec3 n{0.0f, 0.0f, 0.0f};
    // Sums over all edges, the closing one from the last corner to the first included. The result
    // points to the side from which the corners run counter-clockwise. For the -x face of a unit
    // box, with corners (y, z) = (0,0), (0,1), (1,1), (1,0), only the second edge adds to x: (0 -
    // 1) * (1 + 1) = -2, which normalizes to (-1, 0, 0).
    for (size_t i = 0; i < face.size(); ++i) {
        const Vec3& a = solid.vertices[face[i]];
        const Vec3& b = solid.vertices[face[(i + 1) % face.size()]];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    n.Normalize();
    return n;
}

// Guards the 16-bit vertex indexes and the corner lookups that follow: with at most 65535 vertices
// the highest index is 65534. Neither convexity nor winding is tested, so both are up to the
// caller.
bool CheckSolid(const ConvexSource& solid, std::string& error)
{
    if (solid.vertices.empty() || solid.faces.empty() || solid.vertices.size() > 0xFFFF) {
        error = "a solid needs 1 to 65535 vertices and a face";
        return false;
    }
    for (const auto& face : solid.faces) {
        if (face.size() < 3) {
            error = "a face needs three corners";
            return false;
        }
        for (uint16_t v : face) {
            if (v >= solid.vertices.size()) {
                error = "a face corner names no vertex";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// --- Skeletons ---------------------------------------------------------------------

bool WriteSkeletonFile(const SkeletonSource& skeleton, std::vector<uint8_t>& out, std::string& error)
{
    MemoryStreamWriter w;
    w.BeginChunk(SKELETON_FILE_TAG);
    w.WriteInt32(static_cast<int32_t>(skeleton.bones.size()));
    // The flag byte is present only when there are bones, so the record of an empty skeleton ends
    // after its count.
    if (!skeleton.bones.empty())
        w.WriteInt8(skeleton.hierarchical ? 1 : 0);
    for (size_t i = 0; i < skeleton.bones.size(); ++i) {
        const SkeletonBoneSource& bone = skeleton.bones[i];
        // The name and its terminating zero have to fit in BONE_NAME_SIZE bytes.
        if (bone.name.size() >= static_cast<size_t>(BONE_NAME_SIZE)) {
            error = "bone name <" + bone.name + "> is longer than 31 characters";
            return false;
        }
        // Parents come first, so whoever reads the bones in order already has the parent at hand.
        // Bone 0 can therefore only have -1, no parent, and a cycle is impossible.
        if (bone.parent < -1 || bone.parent >= static_cast<int32_t>(i)) {
            error = "bone <" + bone.name + "> has a parent that does not come before it";
            return false;
        }
        // The extra byte is the terminating zero, which marks the end of the name as no length is
        // stored.
        w.Write(bone.name.c_str(), static_cast<int32_t>(bone.name.size() + 1));
        PutVec3(w, bone.position);
        w.WriteFloat(bone.rotation.x);
        w.WriteFloat(bone.rotation.y);
        w.WriteFloat(bone.rotation.z);
        w.WriteFloat(bone.rotation.w);
        w.WriteInt32(bone.parent);
        // Each key list is preceded by its count. A position key is a time and x, y, z; a rotation
        // key is a time and x, y, z, w.
        w.WriteInt32(static_cast<int32_t>(bone.positionKeys.size()));
        for (const auto& key : bone.positionKeys)
            for (float f : key)
                w.WriteFloat(f);
        w.WriteInt32(static_cast<int32_t>(bone.rotationKeys.size()));
        for (const auto& key : bone.rotationKeys)
            for (float f : key)
                w.WriteFloat(f);
    }
    if (!w.EndChunk()) {
        error = "skeleton too large";
        return false;
    }
    Append(w, out);
    return true;
}

// Appends count bones, each the child of the one before. A chain "arm" of 3 with length 2 and
// parent -1 gives arm00 at the origin, then arm01 and arm02, both with position (0, 2, 0): the
// offset is the same for each bone and does not add up along the chain. With a parent, the first
// bone is offset by length as well.
void AddBoneChain(SkeletonSource& skeleton, const std::string& prefix, int32_t count, float length, int32_t parent)
{
    for (int32_t i = 0; i < count; ++i) {
        SkeletonBoneSource bone;
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), "%02d", i);
        bone.name = prefix + suffix;
        // The new bone is not in the list yet, so size - 1 is the bone added in the previous
        // round.
        bone.parent = i == 0 ? parent : static_cast<int32_t>(skeleton.bones.size()) - 1;
        bone.position = Vec3{0.0f, i == 0 && parent < 0 ? 0.0f : length, 0.0f};
        skeleton.bones.push_back(bone);
    }
}

// Reads one statement a line and adds to what the skeleton already holds. It stops at the first
// bad line with its number in error; the statements before that line stay applied.
bool ParseSkeletonText(const std::string& text, SkeletonSource& skeleton, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    // Gives -1 for "-" (no parent) and -2 for an unknown name, which keeps the two cases apart.
    // When names repeat, the first bone with the name is found.
    auto findBone = [&](const std::string& name) -> int32_t {
        if (name == "-")
            return -1;
        for (size_t i = 0; i < skeleton.bones.size(); ++i)
            if (skeleton.bones[i].name == name)
                return static_cast<int32_t>(i);
        return -2;
    };
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++lineNumber;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream in(line);
        std::string word;
        // Lines that are blank or hold just a comment are skipped, but they have been counted, so
        // messages give the true line number.
        if (!(in >> word))
            continue;
        if (word == "hierarchical") {
            int flag = 1;
            if (!(in >> flag))
                return fail("hierarchical needs 0 or 1");
            skeleton.hierarchical = flag != 0;
        } else if (word == "bone") {
            SkeletonBoneSource bone;
            std::string parent;
            if (!(in >> bone.name >> parent >> bone.position.x >> bone.position.y >> bone.position.z))
                return fail("bone needs a name, a parent and a position");
            float q[4];
            // The rotation is optional: unless four numbers follow, the bone keeps its default
            // one.
            if (in >> q[0] >> q[1] >> q[2] >> q[3])
                bone.rotation = Quaternion{q[0], q[1], q[2], q[3]};
            // Looked up before the bone is added, so a bone can name neither itself nor a later
            // one. This gives the parent-first order that WriteSkeletonFile insists on.
            bone.parent = findBone(parent);
            if (bone.parent == -2)
                return fail("unknown parent <" + parent + ">");
            skeleton.bones.push_back(bone);
        } else if (word == "chain") {
            std::string prefix;
            int32_t count = 0;
            float length = 0.0f;
            if (!(in >> prefix >> count >> length) || count < 1)
                return fail("chain needs a prefix, a count and a length");
            // The parent is optional. When the line ends here the extraction fails and leaves the
            // string at "-", so the chain starts a new root.
            std::string parent = "-";
            in >> parent;
            const int32_t parentIndex = findBone(parent);
            if (parentIndex == -2)
                return fail("unknown parent <" + parent + ">");
            AddBoneChain(skeleton, prefix, count, length, parentIndex);
        } else if (word == "poskey" || word == "rotkey") {
            if (skeleton.bones.empty())
                return fail("a key before the first bone");
            // Keys belong to the bone added last; after a chain statement that is the chain's
            // final bone.
            SkeletonBoneSource& bone = skeleton.bones.back();
            if (word == "poskey") {
                std::array<float, 4> key{};
                if (!(in >> key[0] >> key[1] >> key[2] >> key[3]))
                    return fail("poskey needs a time and x, y, z");
                bone.positionKeys.push_back(key);
            } else {
                std::array<float, 5> key{};
                if (!(in >> key[0] >> key[1] >> key[2] >> key[3] >> key[4]))
                    return fail("rotkey needs a time and x, y, z, w");
                bone.rotationKeys.push_back(key);
            }
        } else {
            return fail("unknown statement <" + word + ">");
        }
    }
    return true;
}

// --- Shadow volumes ------------------------------------------------------------------

bool WriteShadowVolumeRecord(const MeshGeometry& mesh, std::vector<uint8_t>& out, std::string& error)
{
    // The record is made from the volume built here, so its vertices and faces are counted and
    // numbered as in the volume, not as in the mesh.
    ShadowVolume volume;
    if (!volume.BuildFromMesh(mesh)) {
        error = "the mesh gives no shadow volume";
        return false;
    }
    // The stored face indices are 16-bit with 0xFFFF for none.
    if (volume.GetFaceCount() >= 0xFFFF) {
        error = "a stored shadow volume holds fewer than 65535 faces";
        return false;
    }
    MemoryStreamWriter w;
    const int32_t V = volume.GetVertexCount();
    const int32_t F = volume.GetFaceCount();
    w.WriteUInt32(static_cast<uint32_t>(V));
    for (int32_t v = 0; v < V; ++v)
        PutVec3(w, volume.GetPositions()[v]);
    w.WriteUInt32(static_cast<uint32_t>(F));
    // Three vertex indexes for each face, in one flat list.
    for (int32_t i = 0; i < 3 * F; ++i)
        PutU16(w, volume.GetFaces()[i]);
    w.WriteUInt32(static_cast<uint32_t>(volume.GetEdgeCount()));
    for (int32_t e = 0; e < volume.GetEdgeCount(); ++e) {
        const ShadowVolumeEdge& edge = volume.GetEdge(e);
        PutU16(w, edge.face[0]);
        // An edge with a face on one side only has SHADOW_NO_FACE as its second face, which is
        // swapped for the stored marker. The limit on faces above keeps real indexes at 65533 or
        // less, so none can be taken for it.
        PutU16(w, edge.face[1] == SHADOW_NO_FACE ? SHADOW_STORED_NO_FACE : edge.face[1]);
        PutU16(w, edge.start);
        PutU16(w, edge.end);
    }
    // The face count is written a second time, as the normals are a list with its own count.
    w.WriteUInt32(static_cast<uint32_t>(F));
    for (int32_t f = 0; f < F; ++f)
        PutVec3(w, volume.GetFaceNormals()[f]);
    // Without a skin the count is 0 and the record ends there. The K > 0 test below also keeps the
    // loop from touching the null skin.
    const int32_t K = volume.GetSkin() ? volume.GetBonesPerVertex() : 0;
    w.WriteUInt32(static_cast<uint32_t>(K));
    for (int32_t v = 0; K > 0 && v < V; ++v) {
        // Bone and weight alternate, 2 + 4 bytes a pair: 3 vertices with K = 2 take 36 bytes.
        for (int32_t k = 0; k < K; ++k) {
            PutU16(w, volume.GetSkin()[v].bones[k]);
            w.WriteFloat(volume.GetSkin()[v].weights[k]);
        }
    }
    Append(w, out);
    return true;
}

// --- Occluders ------------------------------------------------------------------------

bool WriteOccluderRecord(const ConvexSource& solid, std::vector<uint8_t>& out, std::string& error)
{
    if (!CheckSolid(solid, error))
        return false;
    // Maps the two ends of an edge to its index in edges, so that faces sharing an edge refer to
    // one entry.
    std::map<std::pair<uint16_t, uint16_t>, uint16_t> edgeOf;
    std::vector<std::array<uint16_t, 4>> edges;
    std::vector<uint16_t> cornerVertices;
    std::vector<uint16_t> cornerEdges;
    for (const auto& face : solid.faces) {
        for (size_t i = 0; i < face.size(); ++i) {
            const uint16_t a = face[i];
            const uint16_t b = face[(i + 1) % face.size()];
            // Ordering the ends makes the key independent of direction: neighbouring faces run
            // along their common edge in opposite ways, and both 1 to 3 and 3 to 1 give (1, 3).
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = edgeOf.find(key);
            if (it == edgeOf.end()) {
                if (edges.size() >= 0xFFFF) {
                    error = "too many edges";
                    return false;
                }
                // The index is the size before the push below, so the two lines must stay in this
                // order.
                it = edgeOf.emplace(key, static_cast<uint16_t>(edges.size())).first;
                // Stored in the direction of the face that met the edge first; the last two values
                // are written as zeros.
                edges.push_back({a, b, 0, 0});
            }
            // The two lists run in parallel: entry n holds a corner's vertex and the edge that
            // leaves it. A box has 8 vertices, 6 faces, 12 edges and 24 corners.
            cornerVertices.push_back(a);
            cornerEdges.push_back(it->second);
        }
    }
    if (cornerVertices.size() > 0xFFFF) {
        error = "too many corners";
        return false;
    }
    MemoryStreamWriter w;
    w.WriteInt32(static_cast<int32_t>(solid.vertices.size()));
    w.WriteInt32(static_cast<int32_t>(solid.faces.size()));
    w.WriteInt32(static_cast<int32_t>(edges.size()));
    w.WriteInt32(static_cast<int32_t>(cornerVertices.size()));
    for (const Vec3& v : solid.vertices)
        PutVec3(w, v);
    for (const auto& edge : edges)
        for (uint16_t value : edge)
            PutU16(w, value);
    for (uint16_t v : cornerVertices)
        PutU16(w, v);
    for (uint16_t e : cornerEdges)
        PutU16(w, e);
    // Where the face's corners begin in both corner lists; for a box the faces get 0, 4, 8, 12, 16
    // and 20. This holds because the corners were collected in the same face order.
    int32_t first = 0;
    for (const auto& face : solid.faces) {
        PutU16(w, static_cast<uint32_t>(face.size()));
        w.WriteInt32(first);
        PutVec3(w, FaceNormal(solid, face));
        first += static_cast<int32_t>(face.size());
    }
    Append(w, out);
    return true;
}

ConvexSource MakeBoxSolid(const Vec3& min, const Vec3& max)
{
    ConvexSource box;
    // The bits of the index pick the corner: 1 for max x, 2 for max y, 4 for max z. Vertex 5 is
    // thus (max.x, min.y, max.z), and the face lists below depend on this numbering.
    for (int32_t i = 0; i < 8; ++i)
        box.vertices.push_back(Vec3{(i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z});
    // Counter-clockwise seen from outside: -x, +x, -y, +y, -z, +z.
    box.faces = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    return box;
}

// --- Plane trees ---------------------------------------------------------------------

bool WritePlaneTreeRecord(const PlaneTreeSource& tree, std::vector<uint8_t>& out, std::string& error)
{
    const size_t counts[5] = {tree.planes.size(), tree.nodes.size(), tree.cells.size(), tree.polygons.size(),
                              tree.vertices.size()};
    for (size_t c : counts) {
        if (c < 1 || c > 0xFFFF) {
            error = "a plane tree needs 1 to 65535 planes, nodes, cells, polygons and vertices";
            return false;
        }
    }
    // Children have to come after their parent, so a walk down the tree moves forward through the
    // list and must end.
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const PlaneTreeSource::Node& node = tree.nodes[i];
        // front is an index into cells when frontIsLeaf is set and into nodes otherwise. back is a
        // node or 0xFFFF for none, and never a cell.
        const bool front = node.frontIsLeaf ? node.front < tree.cells.size()
                                            : (node.front > i && node.front < tree.nodes.size());
        const bool back = node.back == 0xFFFF || (node.back > i && node.back < tree.nodes.size());
        if (!front || !back || node.plane >= tree.planes.size()) {
            error = "node " + std::to_string(i) + " names a child before it or outside the tree";
            return false;
        }
    }
    // endPolygon is one past the last polygon, so equal values mean a cell without polygons.
    for (const auto& cell : tree.cells) {
        if (cell.firstPolygon > cell.endPolygon || cell.endPolygon > tree.polygons.size()) {
            error = "a cell's polygons lie outside the tree";
            return false;
        }
    }
    for (const auto& polygon : tree.polygons) {
        if (static_cast<size_t>(polygon.firstVertex) + polygon.vertexCount > tree.vertices.size()) {
            error = "a polygon's vertices lie outside the tree";
            return false;
        }
    }
    MemoryStreamWriter w;
    // The counts go in the order planes, nodes, cells, polygons, vertices, but the data below has
    // the vertices before the polygons.
    for (size_t c : counts)
        w.WriteInt32(static_cast<int32_t>(c));
    for (const auto& plane : tree.planes) {
        // A plane is stored as its normal and a point on it, not as a normal and a distance.
        PutVec3(w, plane.normal);
        PutVec3(w, plane.point);
    }
    for (const auto& node : tree.nodes) {
        PutU16(w, node.front);
        PutU16(w, node.back);
        PutU16(w, node.plane);
        w.WriteInt8(node.frontIsLeaf ? 1 : 0);
        w.WriteInt8(node.noBox ? 1 : 0);
        PutVec3(w, node.min);
        PutVec3(w, node.max);
    }
    for (const auto& cell : tree.cells) {
        PutU16(w, cell.firstPolygon);
        PutU16(w, cell.endPolygon);
        PutVec3(w, cell.min);
        PutVec3(w, cell.max);
    }
    for (const Vec3& v : tree.vertices)
        PutVec3(w, v);
    for (const auto& polygon : tree.polygons) {
        PutU16(w, polygon.firstVertex);
        PutU16(w, polygon.vertexCount);
        PutVec3(w, polygon.normal);
    }
    Append(w, out);
    return true;
}

// Chains one node for each face: front leads to the single cell, back to the next face, and the
// last back is 0xFFFF, reached only from behind every plane. A box gives 6 nodes with backs 1, 2,
// 3, 4, 5 and 0xFFFF, one cell, 6 polygons and 24 vertices. The solid is not checked here, so each
// face needs valid corners.
PlaneTreeSource MakeConvexPlaneTree(const ConvexSource& solid)
{
    PlaneTreeSource tree;
    // Starting from inverted bounds lets the first vertex set both corners of the box.
    Vec3 min{1e30f, 1e30f, 1e30f};
    Vec3 max{-1e30f, -1e30f, -1e30f};
    for (const Vec3& v : solid.vertices) {
        min = Vec3{std::min(min.x, v.x), std::min(min.y, v.y), std::min(min.z, v.z)};
        max = Vec3{std::max(max.x, v.x), std::max(max.y, v.y), std::max(max.z, v.z)};
    }
    PlaneTreeSource::Cell outside;
    outside.min = min;
    outside.max = max;
    for (size_t f = 0; f < solid.faces.size(); ++f) {
        const auto& face = solid.faces[f];
        const Vec3 normal = FaceNormal(solid, face);
        tree.planes.push_back({normal, solid.vertices[face[0]]});
        PlaneTreeSource::Node node;
        node.plane = static_cast<uint16_t>(f);
        // Cell 0 is the one added after the loop, once the number of polygons is known.
        node.front = 0;
        node.frontIsLeaf = true;
        node.back = f + 1 < solid.faces.size() ? static_cast<uint16_t>(f + 1) : 0xFFFF;
        // Every node gets the box of the whole solid, not of the part below it.
        node.min = min;
        node.max = max;
        tree.nodes.push_back(node);
        PlaneTreeSource::Polygon polygon;
        // Taken before the corners are pushed, so it names the first of them. Corners are copied
        // for each face rather than shared, which lets a polygon be a plain range of vertices.
        polygon.firstVertex = static_cast<uint16_t>(tree.vertices.size());
        polygon.vertexCount = static_cast<uint16_t>(face.size());
        polygon.normal = normal;
        for (uint16_t v : face)
            tree.vertices.push_back(solid.vertices[v]);
        tree.polygons.push_back(polygon);
    }
    outside.firstPolygon = 0;
    outside.endPolygon = static_cast<uint16_t>(tree.polygons.size());
    tree.cells.push_back(outside);
    return tree;
}

}  // namespace Vask::Tools
