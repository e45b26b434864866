// The model text form: nodes, their geometry assembled in the mesh builder,
// and the records built with the engine's writers.
#include "AnimationFileWriter.h"
#include "CollisionMeshWriter.h"
#include "MeshRecordWriters.h"
#include "ModelShapes.h"
#include "ModelWriter.h"

#include "Animation/AnimationTrack.h"
#include "Animation/MeshGeometry.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/VScriptBuilder.h"
#include "MeshSystem/MeshBuilder.h"
#include "VaskvsText.h"

#include "../Common/Statements.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace Vask::Tools {

namespace {

// One hitbox statement, held until FinishNode makes a collision part of it. The bone stays a name
// and is passed on as such.
struct Hitbox {
    int32_t id;
    std::string bone;
    Vec3 size;
    Vec3 centre;
};

// A node while its statements are read.
struct NodeState {
    // The node as the model will hold it. Statements about place, links and tracks set it
    // directly; geometry waits in builder until FinishNode fills the arrays here.
    NodeSource source;
    // Turned into an index by FinishNode, once all nodes are known, so a child may stand before
    // its parent in the text.
    std::string parentName;
    MeshBuilder builder;
    // Holds for the geometry statements after it, until the next material statement; those before
    // keep the index they were added with.
    int32_t material = 0;
    float uvRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};  // u0 v0 u1 v1
    int32_t inlineBase = -1;  // builder index of inline vertex 0
    std::vector<std::string> boneNames;
    // Indices into boneNames which AddVertex puts on each new vertex; -1 means no bone in that
    // slot.
    int32_t bind[2] = {-1, -1};
    // The first bone's share; the second bone gets 1 - bindWeight.
    float bindWeight = 1.0f;
    std::vector<int32_t> collisionSets;
    bool shadowVolume = false;
    std::vector<BoundingBox> planeTrees;
    std::vector<Hitbox> hitboxes;
};

// ok tells a file that cannot be opened from an empty one, as both give an empty text.
std::string ReadFile(const std::string& path, bool& ok)
{
    std::ifstream file(path, std::ios::binary);
    ok = static_cast<bool>(file);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

Vec3 Cross(const Vec3& a, const Vec3& b)
{
    Vec3 out;
    return a.Cross(out, b);
}

// Works in two passes. Statements gathers the text into the model and one NodeState per node;
// Finish then resolves names and builds what needs whole nodes. A method that fails sets m_error
// and returns false, which ends the reading at the first mistake.
class Parser {
public:
    Parser(const std::string& folder, ModelSource& model, std::string& error)
        : m_folder(folder), m_model(model), m_error(error)
    {
    }

    bool Run(const std::string& text);

private:
    bool Statements(const std::string& text);
    bool Include(std::istringstream& words);
    bool Statement(const std::string& keyword, std::istringstream& words);
    bool NodeStatement(const std::string& keyword, std::istringstream& words, NodeState& node);
    bool Fail(const std::string& what)
    {
        m_error = (m_file.empty() ? "" : m_file + ": ") + "line " + std::to_string(m_line) + ": " + what;
        return false;
    }
    // True only if every value was read. A failure leaves the stream failed, so a caller that
    // treats the values as optional must clear it.
    template <class... T>
    bool Read(std::istringstream& words, T&... values)
    {
        return static_cast<bool>((words >> ... >> values));
    }
    int32_t AddVertex(NodeState& node, const Vec3& p, const Vec3* n, float u, float v);
    void AddBox(NodeState& node, const Vec3& size, const Vec3& centre, bool quad);
    bool ShapeStatement(const std::string& keyword, std::istringstream& words, NodeState& node);
    void AddShape(NodeState& node, const ShapeMesh& shape);
    bool Finish();
    bool FinishNode(NodeState& node, int32_t index);
    bool LoadTrack(const std::string& file, std::vector<uint8_t>& payload);

    std::string m_folder;
    ModelSource& m_model;
    std::string& m_error;
    int m_line = 0;
    std::string m_file;  // the included text being read; empty for the model's own
    int m_depth = 0;     // of includes
    // In the order of the text: a node's place here is its index in the model, which parents and
    // records refer to.
    std::vector<std::unique_ptr<NodeState>> m_nodes;
};

bool Parser::Run(const std::string& text)
{
    // Finish must come after the whole text: a parent may be defined below its child, and a node's
    // geometry can be welded only when it is complete.
    return Statements(text) && Finish();
}

bool Parser::Statements(const std::string& text)
{
    std::istringstream lines(text);
    return ForEachStatement(lines, [this](const std::string& keyword, std::istringstream& words, int line) {
        m_line = line;
        if (!(keyword == "include" ? Include(words) : Statement(keyword, words)))
            return false;
        // A statement must use up its words: "box 1 1 1 0 0 0 5" is refused for the 5. This check
        // sees nothing on a failed stream, so statements with optional values clear the stream
        // after reading them.
        std::string extra;
        return !(words >> extra) || Fail("unexpected <" + extra + "> after " + keyword);
    });
}

// The statements of another text, read where the include stands: what it
// opens (a node, a material, a binding) goes on after it.
bool Parser::Include(std::istringstream& words)
{
    // Ends a text that includes itself. m_depth counts the includes now open, so eight may nest
    // and a ninth is refused.
    constexpr int MAX_INCLUDE_DEPTH = 8;
    std::string file;
    if (!Read(words, file))
        return Fail("include needs a model text");
    if (m_depth >= MAX_INCLUDE_DEPTH)
        return Fail("include <" + file + ">: included texts nest deeper than " + std::to_string(MAX_INCLUDE_DEPTH));
    bool ok = false;
    // File names in an included text are also taken from the model's folder, not from the folder
    // of the text that names them.
    const std::string text = ReadFile(m_folder + "/" + file, ok);
    if (!ok)
        return Fail("include <" + file + ">: cannot read");
    // Fail builds its message from m_file and m_line. They are put back after the inner text, so
    // that later mistakes are reported at the right place; the message of an inner mistake has
    // been built by then.
    const std::string outerFile = m_file;
    const int outerLine = m_line;
    m_file = file;
    ++m_depth;
    const bool read = Statements(text);
    --m_depth;
    m_file = outerFile;
    m_line = outerLine;
    return read;
}

// Handles the statements of the whole model and passes the others to the node opened last. An
// occluder or a surface between two statements of a node does not close that node.
bool Parser::Statement(const std::string& keyword, std::istringstream& words)
{
    if (keyword == "version")
        return Read(words, m_model.version) || Fail("version needs a number");
    if (keyword == "node") {
        auto node = std::make_unique<NodeState>();
        if (!Read(words, node->source.name))
            return Fail("node needs a name");
        // A mesh node is written without a kind; helper is the one word taken here.
        std::string kind;
        if (words >> kind) {
            if (kind != "helper")
                return Fail("a node is a mesh or a helper");
            node->source.helper = true;
        }
        m_nodes.push_back(std::move(node));
        return true;
    }
    if (keyword == "occluder" || keyword == "bbox") {
        BoundingBox box;
        if (!Read(words, box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z))
            return Fail(keyword + " needs two corners");
        // A second bbox replaces the first, whereas each occluder adds a record.
        if (keyword == "bbox") {
            m_model.hasBox = true;
            m_model.box = box;
            return true;
        }
        std::vector<uint8_t> record;
        // The writer leaves its reason in m_error, and Fail puts the place before it. Passing
        // m_error to Fail works because the new text is complete before it is assigned.
        if (!WriteOccluderRecord(MakeBoxSolid(box.min, box.max), record, m_error))
            return Fail(m_error);
        m_model.occluders.push_back(std::move(record));
        return true;
    }
    if (keyword == "surface") {
        std::string name;
        if (!Read(words, name))
            return Fail("surface needs a name");
        m_model.collisionMaterials.push_back(name);
        return true;
    }
    if (keyword == "skins") {
        std::string file;
        bool ok = false;
        if (!Read(words, file))
            return Fail("skins needs a value tree text");
        const std::string text = ReadFile(m_folder + "/" + file, ok);
        VScriptBuilderNode root;
        std::string error;
        if (!ok || !ParseValueTreeText(text.data(), text.size(), root, error))
            return Fail("skins <" + file + ">: " + (ok ? error : "cannot read"));
        // The value tree writes to a FILE, so its bytes take a detour through a temporary one: the
        // position after writing gives their number, and after the rewind they are read into
        // skins. Closing the file also deletes it.
        FILE* file_ = std::tmpfile();
        if (!file_ || !root.Write(file_)) {
            if (file_)
                std::fclose(file_);
            return Fail("cannot store the skins");
        }
        m_model.skins.resize(static_cast<size_t>(std::ftell(file_)));
        std::rewind(file_);
        const bool read = std::fread(m_model.skins.data(), 1, m_model.skins.size(), file_) == m_model.skins.size();
        std::fclose(file_);
        return read || Fail("cannot store the skins");
    }
    // Unknown keywords before the first node end here as well, with this message.
    if (m_nodes.empty())
        return Fail("<" + keyword + "> outside a node");
    return NodeStatement(keyword, words, *m_nodes.back());
}

bool Parser::NodeStatement(const std::string& keyword, std::istringstream& words, NodeState& node)
{
    NodeSource& source = node.source;
    if (keyword == "parent")
        return Read(words, node.parentName) || Fail("parent needs a node");
    if (keyword == "position")
        return Read(words, source.position.x, source.position.y, source.position.z) || Fail("position needs x y z");
    if (keyword == "scale")
        return Read(words, source.scale.x, source.scale.y, source.scale.z) || Fail("scale needs x y z");
    if (keyword == "rotation")
        return Read(words, source.rotation.x, source.rotation.y, source.rotation.z, source.rotation.w) ||
               Fail("rotation needs a quaternion");
    // Sets the same field as rotation, so the later of the two statements holds. The axis may have
    // another length than 1, as 0 2 0 becomes 0 1 0, and degrees become radians: 90 gives about
    // 1.5708.
    if (keyword == "turn") {
        float degrees = 0.0f;
        Vec3 axis{0, 0, 0};
        if (!Read(words, degrees, axis.x, axis.y, axis.z))
            return Fail("turn needs degrees and an axis");
        axis.Normalize();
        source.rotation.FromAxisAngle(degrees * 3.14159265f / 180.0f, axis);
        return true;
    }
    if (keyword == "modelspace") {
        source.modelSpace = true;
        return true;
    }
    if (keyword == "fileflag") {
        source.fileFlag = true;
        return true;
    }
    if (keyword == "link")
        return Read(words, source.link) || Fail("link needs <node>:<bone>");
    if (keyword == "animation")
        return Read(words, source.animationFile) || Fail("animation needs a data name");
    if (keyword == "track") {
        std::string kind;
        std::string file;
        if (!Read(words, kind, file))
            return Fail("track needs a kind and a track text");
        // Points into the node itself. LoadTrack replaces the whole payload, so a second track of
        // one kind takes the place of the first.
        std::vector<uint8_t>* payload = kind == "rotation"   ? &source.rotationTrack
                                        : kind == "position" ? &source.positionTrack
                                        : kind == "scale"    ? &source.scaleTrack
                                                             : nullptr;
        if (!payload)
            return Fail("a track is a rotation, position or scale");
        return LoadTrack(file, *payload);
    }
    // Statements above this line suit every node. Those below give geometry, skin or records,
    // which FinishNode does not build for a helper; a misspelt keyword on a helper gets this
    // message too.
    if (source.helper)
        return Fail("<" + keyword + "> on a helper node");
    if (keyword == "material")
        return Read(words, node.material) || Fail("material needs an index");
    if (keyword == "box" || keyword == "quad") {
        Vec3 size{0, 0, 0};
        Vec3 centre{0, 0, 0};
        // A quad gives only its x and z sizes. Its y size stays 0, which puts the top side that
        // AddBox makes into the plane of the centre.
        const bool quad = keyword == "quad";
        if (!(quad ? Read(words, size.x, size.z) : Read(words, size.x, size.y, size.z)))
            return Fail(keyword + " needs its size");
        // The centre is optional and stays 0 0 0 without one. The clear() drops the failure a
        // missing centre leaves, so that the check in Statements can still find surplus words.
        words >> centre.x >> centre.y >> centre.z;
        words.clear();
        AddBox(node, size, centre, quad);
        return true;
    }
    // The rectangle holds for the boxes, quads and shapes that follow. Inline vertices give their
    // own coordinates and are not moved into it.
    if (keyword == "uv") {
        float r[4];
        if (!Read(words, r[0], r[1], r[2], r[3]))
            return Fail("uv needs u0 v0 u1 v1");
        std::copy(r, r + 4, node.uvRect);
        return true;
    }
    if (keyword == "taper" || keyword == "tube" || keyword == "lathe" || keyword == "sphere" || keyword == "card")
        return ShapeStatement(keyword, words, node);
    if (keyword == "vertex") {
        Vec3 p{0, 0, 0};
        Vec3 n{0, 0, 0};
        float u = 0.0f;
        float v = 0.0f;
        if (!Read(words, p.x, p.y, p.z))
            return Fail("vertex needs x y z");
        // The normal is optional, and texture coordinates are looked for only after a complete
        // normal. One vertex without a normal makes FinishNode leave out the normals of the whole
        // node.
        const bool normal = static_cast<bool>(words >> n.x >> n.y >> n.z);
        if (normal)
            words >> u >> v;
        words.clear();
        const int32_t index = AddVertex(node, p, normal ? &n : nullptr, u, v);
        // Only the node's first vertex statement sets the base. After one box, which adds 24
        // vertices, the base is 24 and "face 0 1 2" means builder vertices 24, 25 and 26. A box or
        // shape between two vertex statements takes up numbers as well.
        if (node.inlineBase < 0)
            node.inlineBase = index;
        return true;
    }
    if (keyword == "face") {
        int32_t c[3];
        if (!Read(words, c[0], c[1], c[2]))
            return Fail("face needs three vertices");
        // Each number is checked before it is moved by the base, so a face can use only vertices
        // that stand above it in the text.
        for (int32_t& i : c) {
            if (node.inlineBase < 0 || i < 0 || node.inlineBase + i >= node.builder.GetVertexCount())
                return Fail("face of a vertex not given");
            i += node.inlineBase;
        }
        node.builder.AddFace(c[0], c[1], c[2], node.material);
        return true;
    }
    // Must stand before the node's bind statements and geometry: bind looks names up in this list,
    // and AddVertex gives bones and weights only once the skeleton is set. The text is read here
    // for its bone names alone; the node keeps the data name.
    if (keyword == "skeleton") {
        std::string file;
        if (!Read(words, source.skeleton, file))
            return Fail("skeleton needs its data name and its text");
        bool ok = false;
        const std::string text = ReadFile(m_folder + "/" + file, ok);
        SkeletonSource skeleton;
        std::string error;
        if (!ok || !ParseSkeletonText(text, skeleton, error))
            return Fail("skeleton <" + file + ">: " + (ok ? error : "cannot read"));
        for (const SkeletonBoneSource& bone : skeleton.bones)
            node.boneNames.push_back(bone.name);
        source.bonesPerVertex = 4;
        return true;
    }
    // "bind arm 0.7 hand" gives arm 0.7 and hand the remaining 0.3 on the vertices that follow.
    // Without a second bone the weight goes back to 1, so "bind arm" binds wholly to arm. Vertices
    // added earlier keep their binding.
    if (keyword == "bind") {
        std::string bones[2];
        node.bindWeight = 1.0f;
        if (!Read(words, bones[0]))
            return Fail("bind needs a bone");
        if (words >> node.bindWeight >> bones[1]) {
        } else {
            words.clear();
            node.bindWeight = 1.0f;
        }
        for (int k = 0; k < 2; ++k) {
            // The slot is emptied first, so that a bind with one bone does not keep the second
            // bone of the bind before it.
            node.bind[k] = -1;
            for (size_t b = 0; b < node.boneNames.size() && !bones[k].empty(); ++b)
                if (node.boneNames[b] == bones[k])
                    node.bind[k] = static_cast<int32_t>(b);
            if (!bones[k].empty() && node.bind[k] < 0)
                return Fail("no bone <" + bones[k] + "> in the node's skeleton");
        }
        return true;
    }
    if (keyword == "collision") {
        // The number is optional: without one, set stays 0. A word that is no number is left in
        // the stream for the check in Statements.
        int32_t set = 0;
        words >> set;
        words.clear();
        if (set < 0 || set > 2)
            return Fail("collision sets are 0 to 2");
        node.collisionSets.push_back(set);
        return true;
    }
    if (keyword == "shadowvolume") {
        node.shadowVolume = true;
        return true;
    }
    if (keyword == "planetree") {
        BoundingBox box;
        if (!Read(words, box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z))
            return Fail("planetree needs two corners");
        node.planeTrees.push_back(box);
        return true;
    }
    if (keyword == "hitbox") {
        Hitbox box;
        // Read as a word, since both forms are allowed. The digits are tested first, so 1234 is a
        // number and not a four-letter code.
        std::string id;
        if (!Read(words, id, box.bone, box.size.x, box.size.y, box.size.z, box.centre.x, box.centre.y,
                  box.centre.z))
            return Fail("hitbox needs an id, a bone, a size and a centre");
        // A number, or the four letters of a body-part code ("HEAD").
        if (id.find_first_not_of("0123456789-") == std::string::npos)
            box.id = std::atoi(id.c_str());
        else if (id.size() == 4)
            box.id = static_cast<int32_t>(MakeFourCC(id.c_str()));
        else
            return Fail("a hitbox id is a number or four letters");
        node.hitboxes.push_back(box);
        return true;
    }
    return Fail("unknown statement <" + keyword + ">");
}

// All geometry statements add their vertices through here, which is how the current binding
// reaches each of them. The mask records which parts of the vertex are set; n may be null, and the
// normal bit then stays off.
int32_t Parser::AddVertex(NodeState& node, const Vec3& p, const Vec3* n, float u, float v)
{
    const int32_t index = node.builder.AddVertex();
    MeshBuilderVertex& vertex = node.builder.GetVertex(index);
    vertex.mask = BUILDER_POSITION | BUILDER_UV0;
    vertex.position[0] = p.x;
    vertex.position[1] = p.y;
    vertex.position[2] = p.z;
    if (n) {
        vertex.mask |= BUILDER_NORMAL;
        vertex.normal[0] = n->x;
        vertex.normal[1] = n->y;
        vertex.normal[2] = n->z;
    }
    vertex.uv[0][0] = u;
    vertex.uv[0][1] = v;
    if (!node.source.skeleton.empty()) {
        vertex.mask |= BUILDER_WEIGHTS | BUILDER_BONES;
        for (int k = 0; k < 2; ++k) {
            // An empty slot is left as the builder made it. With a bindWeight of 0.7, slot 0 gets
            // 0.7 and slot 1 gets 0.3. The builder holds bone indices as floats; FinishNode turns
            // them back into integers.
            if (node.bind[k] < 0)
                continue;
            vertex.bones[k] = static_cast<float>(node.bind[k]);
            vertex.weights[k] = k == 0 ? node.bindWeight : 1.0f - node.bindWeight;
        }
    }
    return index;
}

// A box (or, with quad, its top side alone): four vertices per side with
// the side's normal and the node's texture rectangle, triangles clockwise
// seen from outside.
void Parser::AddBox(NodeState& node, const Vec3& size, const Vec3& centre, bool quad)
{
    // The top side comes first because a quad takes only the first entry.
    const Vec3 normals[6] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
    const int32_t sides = quad ? 1 : 6;
    for (int32_t s = 0; s < sides; ++s) {
        const Vec3& n = normals[s];
        // The top and bottom cannot use +y as their up, since its cross product with their normal
        // would be zero; they use z instead. For the top, up is +z and right is +x.
        const Vec3 up = n.y != 0.0f ? Vec3{0, 0, n.y} : Vec3{0, 1, 0};
        const Vec3 right = Cross(up, Vec3{-n.x, -n.y, -n.z});
        auto scaled = [&size](const Vec3& v) {
            return Vec3{v.x * size.x * 0.5f, v.y * size.y * 0.5f, v.z * size.z * 0.5f};
        };
        const Vec3 face = scaled(n);
        const Vec3 r = scaled(right);
        const Vec3 u = scaled(up);
        // Each row holds the steps along right and up, then the shares of the texture rectangle,
        // going top left, top right, bottom right, bottom left. The top of a box of size 2 1 4
        // round the origin starts at (-1, 0.5, 2) and goes on to (1, 0.5, 2), (1, 0.5, -2) and
        // (-1, 0.5, -2).
        const float corners[4][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {1, -1, 1, 1}, {-1, -1, 0, 1}};
        int32_t index[4];
        for (int32_t k = 0; k < 4; ++k) {
            const float a = corners[k][0];
            const float b = corners[k][1];
            const Vec3 p{centre.x + face.x + r.x * a + u.x * b, centre.y + face.y + r.y * a + u.y * b,
                         centre.z + face.z + r.z * a + u.z * b};
            const float* rect = node.uvRect;
            index[k] = AddVertex(node, p, &n, rect[0] + corners[k][2] * (rect[2] - rect[0]),
                                 rect[1] + corners[k][3] * (rect[3] - rect[1]));
        }
        // Both triangles share the diagonal from corner 0 to corner 2 and keep the corners' order,
        // and so their turning direction.
        node.builder.AddFace(index[0], index[1], index[2], node.material);
        node.builder.AddFace(index[0], index[2], index[3], node.material);
    }
}

// Reads the words of one shape and checks their ranges before the shape is made; the mesh then
// goes to the builder through AddShape. Only the taper, tube and lathe start with an axis.
bool Parser::ShapeStatement(const std::string& keyword, std::istringstream& words, NodeState& node)
{
    constexpr int32_t MAX_SIDES = 64;
    std::string axisName;
    int32_t axis = 1;
    if ((keyword == "taper" || keyword == "tube" || keyword == "lathe") &&
        !(Read(words, axisName) && ShapeAxisByName(axisName, axis)))
        return Fail(keyword + " needs an axis: x, y or z");
    Vec3 centre{0, 0, 0};
    // The trailing centre is optional, as for a box, and the stream is cleared for the same
    // reason.
    const auto readCentre = [&]() {
        words >> centre.x >> centre.y >> centre.z;
        words.clear();
    };
    ShapeMesh shape;
    if (keyword == "taper") {
        Vec3 size{0, 0, 0};
        float f1 = 1.0f, f2 = 1.0f;
        if (!Read(words, size.x, size.y, size.z, f1, f2))
            return Fail("taper needs an axis, a size and the far end's two scales");
        readCentre();
        shape = MakeTaperedBox(axis, size, f1, f2, centre);
    } else if (keyword == "tube") {
        float r0 = 0.0f, r1 = 0.0f, length = 0.0f;
        int32_t sides = 0;
        if (!Read(words, r0, r1, length, sides))
            return Fail("tube needs an axis, two radii, a length and a number of sides");
        if (sides < 3 || sides > MAX_SIDES || r0 < 0.0f || r1 < 0.0f || length <= 0.0f)
            return Fail("a tube has 3 to 64 sides, radii of 0 or more and a length");
        readCentre();
        // A tube is a lathe with a profile of two points: a length of 2 puts r0 at height -1 and
        // r1 at height 1 along the axis. A radius of 0 makes that end a point, which MakeLathe
        // leaves without a cap.
        shape = MakeLathe(axis, sides, centre, {r0, r1}, {-0.5f * length, 0.5f * length});
    } else if (keyword == "lathe") {
        int32_t sides = 0;
        // The centre is required here, because the profile after it has no fixed length and its
        // numbers could not be told from an optional centre.
        if (!Read(words, sides, centre.x, centre.y, centre.z))
            return Fail("lathe needs an axis, a number of sides, a centre and its profile");
        std::vector<float> radii, heights;
        float r = 0.0f, h = 0.0f;
        // Takes pairs of radius and height until a read fails. That failure is the normal end of
        // the profile, so it is cleared below.
        while (words >> r >> h) {
            radii.push_back(r);
            heights.push_back(h);
        }
        words.clear();
        if (sides < 3 || sides > MAX_SIDES || radii.size() < 2)
            return Fail("a lathe has 3 to 64 sides and a profile of two points or more");
        for (float radius : radii)
            if (radius < 0.0f)
                return Fail("a lathe's radii are 0 or more");
        shape = MakeLathe(axis, sides, centre, radii, heights);
    } else if (keyword == "sphere") {
        Vec3 radii{0, 0, 0};
        int32_t sides = 0;
        if (!Read(words, radii.x, radii.y, radii.z, sides))
            return Fail("sphere needs three radii and a number of sides");
        // Radii of 0 are refused here, though a tube may have them, because MakeEllipsoid divides
        // by each radius to get its normals.
        if (sides < 3 || sides > MAX_SIDES || radii.x <= 0.0f || radii.y <= 0.0f || radii.z <= 0.0f)
            return Fail("a sphere has 3 to 64 sides and radii above 0");
        readCentre();
        shape = MakeEllipsoid(radii, sides, centre);
    } else {
        float sx = 0.0f, sy = 0.0f, yaw = 0.0f, pitch = 0.0f;
        if (!Read(words, sx, sy, yaw, pitch))
            return Fail("card needs a width, a height and two turns in degrees");
        readCentre();
        shape = MakeCard(sx, sy, yaw, pitch, centre);
    }
    AddShape(node, shape);
    return true;
}

// A shape's vertices, their texture coordinates moved into the node's
// texture rectangle, and its triangles.
void Parser::AddShape(NodeState& node, const ShapeMesh& shape)
{
    // The rectangle is u0 v0 u1 v1: with u0 = 0.5 and u1 = 1, a shape's u of 0.5 becomes 0.75.
    const float* r = node.uvRect;
    // Shape vertices count from 0, while the builder may already hold others. After one box, shape
    // vertex 0 becomes builder vertex 24, and the triangles are translated through this list.
    std::vector<int32_t> index;
    index.reserve(shape.vertices.size());
    for (const ShapeVertex& v : shape.vertices)
        index.push_back(AddVertex(node, v.position, &v.normal, r[0] + v.u * (r[2] - r[0]), r[1] + v.v * (r[3] - r[1])));
    for (const auto& t : shape.triangles)
        node.builder.AddFace(index[static_cast<size_t>(t[0])], index[static_cast<size_t>(t[1])],
                             index[static_cast<size_t>(t[2])], node.material);
}

// The track object lives only while the text is turned into bytes. It is released before ok is
// looked at, so a failure frees it too, and payload changes only on success.
bool Parser::LoadTrack(const std::string& file, std::vector<uint8_t>& payload)
{
    AnimationTrack* track = new AnimationTrack();
    const std::string path = ResolveSource(m_folder, file);
    MemoryStreamWriter writer;
    const bool ok = track->LoadTextFile(path.c_str()) && track->Write(writer);
    track->Release();
    if (!ok)
        return Fail("cannot read the track <" + file + ">");
    payload = writer.GetData();
    return true;
}

// Resolves the parent, turns the builder's mesh into the node's arrays, one material group after
// another, and then builds the collision, shadow, plane tree and hitbox records. The arrays must
// come first, since the collision and shadow records are made from them. index is the node's place
// in the model, which the indexed records carry.
bool Parser::FinishNode(NodeState& node, int32_t index)
{
    NodeSource& source = node.source;
    if (!node.parentName.empty()) {
        source.parent = -1;
        // The search does not stop at the first match, so of several nodes with one name the last
        // is the parent.
        for (size_t i = 0; i < m_nodes.size(); ++i)
            if (m_nodes[i]->source.name == node.parentName)
                source.parent = static_cast<int32_t>(i);
        if (source.parent < 0)
            return Fail("node <" + source.name + ">: no parent <" + node.parentName + ">");
    }
    if (source.helper)
        return true;

    MeshBuilder& builder = node.builder;
    // A run is a first face and a count, so the faces of a material must stand together before the
    // runs are built.
    builder.Weld();
    builder.SortFacesByGroup();
    GrowArray<FaceGroupRun> runs(8);
    builder.BuildGroupRuns(runs);
    // Normals are kept for all vertices or for none, because the array must run parallel to the
    // positions.
    bool normals = builder.GetVertexCount() > 0;
    for (int32_t v = 0; v < builder.GetVertexCount(); ++v)
        normals = normals && (builder.GetVertex(v).mask & BUILDER_NORMAL);
    const bool skinned = !source.skeleton.empty();
    // One texture channel, or none for a node without vertices; channels[0] is touched only when a
    // face has a vertex to add.
    source.channels.assign(builder.GetVertexCount() > 0 ? 1 : 0, {});
    for (const FaceGroupRun& run : runs) {
        // The index was read as a signed 32-bit number but is stored in 16 bits, so a negative or
        // too large one is stopped here.
        if (run.group < 0 || run.group > 0xFFFF)
            return Fail("node <" + source.name + ">: material index outside 0 to 65535");
        NodeGroupSource group;
        group.material = static_cast<uint16_t>(run.group);
        group.faceCount = run.faceCount;
        const BoundingBox bounds = builder.GroupBounds(run.group);
        group.centre[0] = (bounds.min.x + bounds.max.x) * 0.5f;
        group.centre[1] = (bounds.min.y + bounds.max.y) * 0.5f;
        group.centre[2] = (bounds.min.z + bounds.max.z) * 0.5f;
        // The group's vertices, numbered from 0 in the order its faces use them.
        std::vector<int32_t> local(static_cast<size_t>(builder.GetVertexCount()), -1);
        for (int32_t f = run.firstFace; f < run.firstFace + run.faceCount; ++f) {
            for (int32_t corner : builder.GetFace(f).v) {
                // Faces with the builder corners 7 9 8 and 7 8 4 become 0 1 2 and 0 2 3, and four
                // vertices are stored. The list starts afresh for each group, so a vertex used by
                // two materials is stored once in each; one that no face uses is left out.
                if (local[corner] < 0) {
                    // Tested before the count goes up: vertex number 65535, the 65536th, still
                    // fits the 16-bit faces, and the next one is refused.
                    if (group.vertexCount > 0xFFFF)
                        return Fail("node <" + source.name + ">: a material group of more than 65536 vertices");
                    local[corner] = group.vertexCount++;
                    const MeshBuilderVertex& v = builder.GetVertex(corner);
                    source.positions.push_back(Vec3{v.position[0], v.position[1], v.position[2]});
                    if (normals)
                        source.normals.push_back(Vec3{v.normal[0], v.normal[1], v.normal[2]});
                    source.channels[0].push_back(v.uv[0][0]);
                    source.channels[0].push_back(v.uv[0][1]);
                    // Each vertex of a skinned node gets four bones and four weights, so those of
                    // vertex v start at 4 * v in both arrays. The shadow volume below relies on
                    // this.
                    for (int32_t k = 0; skinned && k < 4; ++k) {
                        source.bones.push_back(static_cast<uint16_t>(v.bones[k]));
                        source.weights.push_back(v.weights[k]);
                    }
                }
                source.faces.push_back(static_cast<uint16_t>(local[corner]));
            }
        }
        source.groups.push_back(group);
    }

    // The node's arrays as the engine will hold them, for the records built
    // from them.
    if (node.collisionSets.empty() && !node.shadowVolume && node.planeTrees.empty() && node.hitboxes.empty())
        return true;
    std::vector<float> vertices;
    for (const Vec3& p : source.positions)
        vertices.insert(vertices.end(), {p.x, p.y, p.z});
    // source.faces counts from 0 in each group, but the records need numbers that hold for the
    // whole node. The offset is the number of vertices in the groups before: after a group of 4,
    // the local corner 0 becomes 4.
    std::vector<uint16_t> absolute;
    int32_t offset = 0;
    size_t face = 0;
    for (const NodeGroupSource& group : source.groups) {
        for (int32_t i = 0; i < 3 * group.faceCount; ++i)
            absolute.push_back(static_cast<uint16_t>(offset + source.faces[face++]));
        offset += group.vertexCount;
    }
    for (int32_t set : node.collisionSets) {
        // This record leaves out vertices and indices. The hitbox records below use the default
        // options, as their boxes are not among the node's arrays.
        CollisionMeshRecordOptions options;
        options.writeVertices = false;
        options.writeIndices = false;
        CollisionShapeSource shape;
        shape.node = source.name;
        std::string error;
        if (!BuildCollisionMeshRecord(vertices, absolute, false, false, 0, options, shape.record, error))
            return Fail("node <" + source.name + ">: collision: " + error);
        // The list grows as far as the set needs: if set 2 is the first one used, sets 0 and 1 are
        // there but empty.
        if (m_model.collisionSets.size() <= static_cast<size_t>(set))
            m_model.collisionSets.resize(static_cast<size_t>(set) + 1);
        m_model.collisionSets[set].push_back(std::move(shape));
    }
    if (node.shadowVolume) {
        // The volume's corners welded where the drawn vertices differ only
        // in their normals or texture: each closed piece of the node is then
        // closed for the volume too, which extrudes only its outline.
        const bool weights = skinned && source.bones.size() == 4 * source.positions.size();
        std::vector<Vec3> corners;
        std::vector<std::array<float, 8>> cornerSkins;
        // The key is the position followed by four pairs of bone and weight, the weights included
        // so that corners which move differently stay apart. The three sides that meet at a corner
        // of a box differ only in normal and texture, so its 24 drawn vertices give 8 corners.
        std::map<std::array<float, 11>, uint16_t> cornerIndex;
        std::vector<uint16_t> cornerOf(source.positions.size());
        for (size_t v = 0; v < source.positions.size(); ++v) {
            const Vec3& p = source.positions[v];
            std::array<float, 11> key{p.x, p.y, p.z};
            for (size_t k = 0; weights && k < 4; ++k) {
                key[3 + 2 * k] = static_cast<float>(source.bones[4 * v + k]);
                key[4 + 2 * k] = source.weights[4 * v + k];
            }
            // The number offered is used only if the key is new; otherwise the entry keeps the
            // number of the first vertex with that key. Either way at->second is this vertex's
            // corner.
            const auto [at, added] = cornerIndex.emplace(key, static_cast<uint16_t>(corners.size()));
            if (added) {
                corners.push_back(p);
                std::array<float, 8> skin{};
                std::copy(key.begin() + 3, key.end(), skin.begin());
                cornerSkins.push_back(skin);
            }
            cornerOf[v] = at->second;
        }
        MeshGeometry geometry;
        geometry.m_Name = source.name.c_str();
        geometry.m_iVertexCount = static_cast<int32_t>(corners.size());
        // Left unset by the allocation, as the copy fills every element; the same goes for the
        // faces below.
        geometry.m_pPositions = std::make_unique_for_overwrite<Vec3[]>(corners.size());
        std::copy(corners.begin(), corners.end(), geometry.m_pPositions.get());
        geometry.m_iFaceCount = static_cast<int32_t>(absolute.size() / 3);
        geometry.m_pFaces = std::make_unique_for_overwrite<uint16_t[]>(absolute.size());
        for (size_t i = 0; i < absolute.size(); ++i)
            geometry.m_pFaces[i] = cornerOf[absolute[i]];
        // A skinned node's volume keeps the weights, so that it follows the
        // pose the way the body does.
        if (weights) {
            // cornerSkins holds bone and weight by turns, copied from the key behind the position:
            // bone k is at 2 * k and its weight at 2 * k + 1.
            geometry.m_pSkin = std::make_unique<SkinRecord[]>(corners.size());
            geometry.m_NumBonesPerVertex = 4;
            for (size_t v = 0; v < corners.size(); ++v)
                for (size_t k = 0; k < 4; ++k) {
                    geometry.m_pSkin[v].bones[k] = static_cast<uint16_t>(cornerSkins[v][2 * k]);
                    geometry.m_pSkin[v].weights[k] = cornerSkins[v][2 * k + 1];
                }
        }
        IndexedRecord record;
        record.node = static_cast<uint32_t>(index);
        std::string error;
        if (!WriteShadowVolumeRecord(geometry, record.payload, error))
            return Fail("node <" + source.name + ">: shadow volume: " + error);
        m_model.shadowVolumes.push_back(std::move(record));
    }
    // Each planetree statement gives a record of its own, so several records may carry the same
    // node index.
    for (const BoundingBox& box : node.planeTrees) {
        IndexedRecord record;
        record.node = static_cast<uint32_t>(index);
        std::string error;
        if (!WritePlaneTreeRecord(MakeConvexPlaneTree(MakeBoxSolid(box.min, box.max)), record.payload, error))
            return Fail("node <" + source.name + ">: plane tree: " + error);
        m_model.planeTrees.push_back(std::move(record));
    }
    if (!node.hitboxes.empty()) {
        // All hitboxes of a node go into one entry, with one part for each box.
        SkeletonCollisionSource collision;
        collision.node = source.name;
        for (const Hitbox& box : node.hitboxes) {
            // The box's corners and its twelve triangles, clockwise outside.
            const ConvexSource solid =
                MakeBoxSolid(Vec3{box.centre.x - box.size.x * 0.5f, box.centre.y - box.size.y * 0.5f,
                                  box.centre.z - box.size.z * 0.5f},
                             Vec3{box.centre.x + box.size.x * 0.5f, box.centre.y + box.size.y * 0.5f,
                                  box.centre.z + box.size.z * 0.5f});
            std::vector<float> corners;
            for (const Vec3& p : solid.vertices)
                corners.insert(corners.end(), {p.x, p.y, p.z});
            std::vector<uint16_t> triangles;
            // Cuts each side into a fan from its first corner: the corners 0 1 2 3 give the
            // triangles 0 1 2 and 0 2 3, which turn the same way as the side.
            for (const auto& side : solid.faces)
                for (size_t k = 1; k + 1 < side.size(); ++k)
                    triangles.insert(triangles.end(), {side[0], side[k], side[k + 1]});
            SkeletonCollisionSource::Part part;
            part.id = box.id;
            part.bone = box.bone;
            std::string error;
            if (!BuildCollisionMeshRecord(corners, triangles, false, false, 0, CollisionMeshRecordOptions(),
                                          part.record, error))
                return Fail("node <" + source.name + ">: hitbox: " + error);
            collision.parts.push_back(std::move(part));
        }
        m_model.skeletonCollisions.push_back(std::move(collision));
    }
    return true;
}

// Finishes the nodes in the order of the text, as their place is the index their records carry.
// The first failure ends it, with the records of earlier nodes already in the model.
bool Parser::Finish()
{
    if (m_nodes.empty())
        return Fail("a model needs a node");
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (!FinishNode(*m_nodes[i], static_cast<int32_t>(i)))
            return false;
    // Copied only after every node is finished, because FinishNode writes the parent index and the
    // arrays into node->source.
    m_model.nodes.clear();
    for (const auto& node : m_nodes)
        m_model.nodes.push_back(node->source);
    return true;
}

}  // namespace

bool ParseModelText(const std::string& text, const std::string& folder, ModelSource& model, std::string& error)
{
    // Starts from an empty model, so nothing of an earlier parse stays. After a false return the
    // model may be partly filled, and only error is of use.
    model = ModelSource();
    Parser parser(folder, model, error);
    return parser.Run(text);
}

}  // namespace Vask::Tools
