/*
 * Turns a ModelSource held in memory into the bytes of a chunked model file. WriteModelFile checks
 * the version, the level layout, the nodes and the node indexes first, so a rejected model returns
 * false with a message and leaves the output untouched. It then drives one Writer through nested
 * chunks, and the helpers append to that same stream, so the order of calls is the order of the
 * file. Each Begin needs its matching End, and the writing helpers rely on the sizes that
 * CheckNode has compared.
 */
#include "ModelWriter.h"

#include "Core/FourCC.h"
#include "Core/MemoryStreamWriter.h"
#include "MeshSystem/SmfLoader.h"

#include <cstring>

namespace Vask::Tools {

namespace {

class Writer {
public:
    // The array reference accepts a four-letter literal plus its terminator, so a tag of another
    // length does not compile.
    void Begin(const char (&tag)[5]) { m_out.BeginChunk(FileTag(tag)); }
    void End() { m_out.EndChunk(); }
    void U32(uint32_t v) { m_out.WriteUInt32(v); }
    void I32(int32_t v) { m_out.WriteInt32(v); }
    // Copies the two bytes as they lie in memory, so the file gets the byte order of the machine.
    void U16(uint16_t v) { m_out.Write(&v, 2); }
    void F32(float v) { m_out.WriteFloat(v); }
    // Four bytes without a terminator and without opening a chunk, used for a kind marker inside a
    // chunk body.
    void Tag4(const char* tag) { m_out.Write(tag, 4); }
    void Bytes(const void* data, size_t n)
    {
        // An empty vector may give a null data pointer, so a zero size never reaches the stream.
        if (n > 0)
            m_out.Write(data, static_cast<int32_t>(n));
    }
    void Bytes(const std::vector<uint8_t>& data) { Bytes(data.data(), data.size()); }
    // The terminator is written too, which is why the length fields put before texts are size() +
    // 1: "ab" has length 3.
    void Text(const std::string& text) { Bytes(text.c_str(), text.size() + 1); }
    std::vector<uint8_t>& Data() { return m_out.GetData(); }

private:
    MemoryStreamWriter m_out;
};

// Returns false in every case, so a check can set the message and leave in one statement.
bool Fail(std::string& error, const std::string& what)
{
    error = what;
    return false;
}

// index: the node's place within its level of detail.
bool CheckNode(const NodeSource& node, int32_t index, int32_t nodeCount, std::string& error)
{
    const std::string at = "node <" + node.name + ">: ";
    if (node.name.size() > static_cast<size_t>(SMF_MAX_NODE_NAME))
        return Fail(error, at + "name longer than 255 characters");
    if (node.parent < -1 || node.parent >= nodeCount)
        return Fail(error, at + "parent outside the model");
    // Parents must come first within a level, which also rules out cycles and a node being its own
    // parent. Node 2 may name 0, 1 or -1, where -1 means no parent.
    if (node.parent >= index)
        return Fail(error, at + "parent is not an earlier node");
    // This limit counts the terminator, as does the one for the animation file, while the name
    // limit above does not.
    if (node.link.size() + 1 > SMF_MAX_LINK_TEXT)
        return Fail(error, at + "link text longer than 255 characters");
    if (node.animationFile.size() + 1 > SMF_MAX_LINKED_ANIMATION_PATH)
        return Fail(error, at + "animation file name longer than 383 characters");
    // A helper is written without geometry, so its mesh arrays are not looked at.
    if (node.helper)
        return true;
    const size_t V = node.positions.size();
    if ((!node.normals.empty() && node.normals.size() != V) || (!node.tangents.empty() && node.tangents.size() != V))
        return Fail(error, at + "normals or tangents do not match the vertices");
    if (node.channels.size() > static_cast<size_t>(SMF_MAX_TEXTURE_CHANNELS))
        return Fail(error, at + "more than 4 texture channels");
    // Two floats per vertex: 10 vertices need 20 values in every channel.
    for (const auto& channel : node.channels)
        if (channel.size() != 2 * V)
            return Fail(error, at + "a texture channel does not match the vertices");
    if (node.faces.size() % 3 != 0)
        return Fail(error, at + "faces are not triangles");
    size_t vertices = 0;
    size_t faces = 0;
    for (const NodeGroupSource& group : node.groups) {
        // Face indices count from the start of their own group, not of the node. With groups of 4
        // vertices and 2 faces, then 3 vertices and 1 face, entries 0 to 5 must be below 4 and
        // entries 6 to 8 below 3. The second bound keeps the loop inside the array when a group
        // claims too many faces; the totals below then reject it.
        for (size_t f = 3 * faces; f < 3 * (faces + group.faceCount) && f < node.faces.size(); ++f)
            if (node.faces[f] >= group.vertexCount)
                return Fail(error, at + "a face index outside its material group");
        vertices += static_cast<size_t>(group.vertexCount);
        faces += static_cast<size_t>(group.faceCount);
    }
    if (vertices > V || 3 * faces > node.faces.size())
        return Fail(error, at + "material groups beyond the vertices or faces");
    if (!node.skeleton.empty()) {
        // A negative count turns into a huge size_t here and fails the B > 4 test.
        const size_t B = static_cast<size_t>(node.bonesPerVertex);
        if (B < 1 || B > 4 || node.bones.size() != V * B || node.weights.size() != V * B)
            return Fail(error, at + "skin weights do not match the vertices");
    }
    return true;
}

void WriteHeader(Writer& out, const NodeSource& node)
{
    std::string name = node.name;
    out.Text(name);
    out.I32(node.parent);
    // A missing link is a zero length with no text after it, not even a terminator.
    if (node.link.empty()) {
        out.U32(0);
    } else {
        out.U32(static_cast<uint32_t>(node.link.size() + 1));
        out.Text(node.link);
    }
    // Ten floats in a fixed order: position, scale, then rotation with w last.
    for (float v : {node.position.x, node.position.y, node.position.z, node.scale.x, node.scale.y, node.scale.z,
                    node.rotation.x, node.rotation.y, node.rotation.z, node.rotation.w})
        out.F32(v);
}

void WriteAnimation(Writer& out, const NodeSource& node)
{
    // The outer chunk is opened when at least one track has data, and the lambda leaves out the
    // empty ones, so no empty track chunk is written.
    if (!node.rotationTrack.empty() || !node.positionTrack.empty() || !node.scaleTrack.empty()) {
        out.Begin("ANIM");
        auto track = [&out](const char(&tag)[5], const std::vector<uint8_t>& payload) {
            if (payload.empty())
                return;
            out.Begin(tag);
            out.Bytes(payload);
            out.End();
        };
        track("AROT", node.rotationTrack);
        track("APOS", node.positionTrack);
        track("ASCL", node.scaleTrack);
        out.End();
    }
    if (!node.animationFile.empty()) {
        out.Begin("LANM");
        out.U32(static_cast<uint32_t>(node.animationFile.size() + 1));
        out.Text(node.animationFile);
        out.End();
    }
}

void WriteNode(Writer& out, const NodeSource& node, uint32_t version)
{
    out.Begin("NODE");
    out.Tag4(node.helper ? "HLPR" : "MESH");
    WriteHeader(out, node);
    // A helper ends after its header and animation; the counts and flags below belong to meshes
    // alone.
    if (node.helper) {
        WriteAnimation(out, node);
        out.End();
        return;
    }
    const auto V = static_cast<int32_t>(node.positions.size());
    out.I32(V);
    out.I32(static_cast<int32_t>(node.faces.size() / 3));
    out.I32(static_cast<int32_t>(node.channels.size()));
    // Bit 0 is modelSpace and bit 1 is fileFlag, so both together give 3.
    out.U32((node.modelSpace ? 0x1u : 0u) | (node.fileFlag ? 0x2u : 0u));
    if (V > 0) {
        out.Begin("VRTS");
        // The vectors go out as raw memory, so changing the layout of Vec3 changes the file.
        out.Bytes(node.positions.data(), node.positions.size() * sizeof(Vec3));
        out.End();
    }
    if (!node.normals.empty()) {
        out.Begin("NRML");
        out.Bytes(node.normals.data(), node.normals.size() * sizeof(Vec3));
        out.End();
    }
    if (!node.tangents.empty()) {
        out.Begin("TANG");
        out.Bytes(node.tangents.data(), node.tangents.size() * sizeof(float) * 4);
        out.End();
    }
    for (size_t c = 0; c < node.channels.size(); ++c) {
        out.Begin("TCNL");
        out.U32(static_cast<uint32_t>(c));
        out.Bytes(node.channels[c].data(), node.channels[c].size() * sizeof(float));
        out.End();
    }
    // Unlike the optional chunks around it, this one is written even when there are no faces, with
    // an empty body.
    out.Begin("FACE");
    out.Bytes(node.faces.data(), node.faces.size() * sizeof(uint16_t));
    out.End();
    if (!node.groups.empty()) {
        out.Begin("MGRP");
        out.U32(static_cast<uint32_t>(node.groups.size()));
        for (const NodeGroupSource& group : node.groups) {
            out.U16(group.material);
            out.I32(group.vertexCount);
            out.I32(group.faceCount);
            // Version 202 appends the centre to each group; in 201 a group record is just 2 + 4 +
            // 4 = 10 bytes.
            if (version == SMF_VERSION_202)
                for (float c : group.centre)
                    out.F32(c);
        }
        out.End();
    }
    if (!node.skeleton.empty()) {
        out.Begin("VSKN");
        out.Text(node.skeleton);
        out.U32(static_cast<uint32_t>(node.bonesPerVertex));
        // Bone and weight alternate, 6 bytes a pair. CheckNode made both arrays V * B long, so one
        // index serves both: 100 vertices with 2 bones give 200 pairs.
        for (size_t i = 0; i < node.bones.size(); ++i) {
            out.U16(node.bones[i]);
            out.F32(node.weights[i]);
        }
        out.End();
    }
    WriteAnimation(out, node);
    out.End();
}

void WriteShapes(Writer& out, const std::vector<CollisionShapeSource>& shapes)
{
    // An empty set still gets its chunk with a count of 0, so the number of sets stated in CSET
    // stays true.
    out.Begin("COLS");
    out.U32(static_cast<uint32_t>(shapes.size()));
    for (const CollisionShapeSource& shape : shapes) {
        out.Begin("CSHP");
        out.U32(static_cast<uint32_t>(shape.node.size() + 1));
        out.Text(shape.node);
        out.U32(COLLISION_SHAPE_MESH);
        out.Bytes(shape.record);
        out.End();
    }
    out.End();
}

// Writes a counted list in which each record starts with its node index; an empty list leaves no
// chunk at all.
void WriteIndexed(Writer& out, const char (&list)[5], const char (&tag)[5], const std::vector<IndexedRecord>& records)
{
    if (records.empty())
        return;
    out.Begin(list);
    out.U32(static_cast<uint32_t>(records.size()));
    for (const IndexedRecord& record : records) {
        out.Begin(tag);
        out.U32(record.node);
        out.Bytes(record.payload);
        out.End();
    }
    out.End();
}

}  // namespace

bool WriteModelFile(const ModelSource& model, std::vector<uint8_t>& out, std::string& error)
{
    if (model.version != SMF_VERSION_201 && model.version != SMF_VERSION_202)
        return Fail(error, "version must be 201 or 202");
    // With extraLevels at -1 this becomes 0, so the sign test below must stay ahead of the modulo,
    // or it would divide by zero.
    const auto levels = static_cast<size_t>(model.extraLevels) + 1;
    if (model.extraLevels < 0 || model.nodes.empty() || model.nodes.size() % levels != 0)
        return Fail(error, "the nodes do not fill the levels of detail");
    // Nodes per level: 6 nodes with 2 extra levels make 3 levels of 2.
    const auto nodeCount = static_cast<int32_t>(model.nodes.size() / levels);
    // The modulo restarts the index at each level, so parents are relative to their level: with 2
    // nodes per level, node 3 is checked as index 1.
    for (size_t i = 0; i < model.nodes.size(); ++i)
        if (!CheckNode(model.nodes[i], static_cast<int32_t>(i) % nodeCount, nodeCount, error))
            return false;
    // These indexes run over the nodes of all levels together, unlike parent indexes.
    for (const IndexedRecord& record : model.planeTrees)
        if (record.node >= model.nodes.size())
            return Fail(error, "a plane tree of a node outside the model");
    for (const IndexedRecord& record : model.shadowVolumes)
        if (record.node >= model.nodes.size())
            return Fail(error, "a shadow volume of a node outside the model");

    Writer w;
    w.Begin("SMF1");
    w.U32(model.version);
    w.U32(0);
    // The count is per level, so BLOD holds nodeCount * (extraLevels + 1) nodes.
    w.I32(nodeCount);
    w.I32(model.extraLevels);
    // Collision materials first: the shapes clamp against the table read so
    // far.
    if (!model.collisionMaterials.empty()) {
        w.Begin("CLMS");
        w.U32(COLLISION_MATERIALS_VERSION);
        w.U32(static_cast<uint32_t>(model.collisionMaterials.size()));
        for (const std::string& name : model.collisionMaterials) {
            w.Begin("CMAT");
            // This length takes 16 bits, where the other text lengths take 32.
            w.U16(static_cast<uint16_t>(name.size() + 1));
            w.Text(name);
            w.End();
        }
        w.End();
    }
    w.Begin("BLOD");
    for (const NodeSource& node : model.nodes)
        WriteNode(w, node, model.version);
    w.End();
    if (model.hasBox) {
        w.Begin("BBOX");
        for (float v :
             {model.box.min.x, model.box.min.y, model.box.min.z, model.box.max.x, model.box.max.y, model.box.max.z})
            w.F32(v);
        w.End();
    }
    // Shapes and skeleton collision after the nodes they name.
    if (model.collisionSets.size() == 1) {
        WriteShapes(w, model.collisionSets[0]);
    } else if (!model.collisionSets.empty()) {
        w.Begin("CSET");
        w.U32(static_cast<uint32_t>(model.collisionSets.size()));
        for (const auto& set : model.collisionSets)
            WriteShapes(w, set);
        w.End();
    }
    for (const SkeletonCollisionSource& collision : model.skeletonCollisions) {
        w.Begin("CLSK");
        w.U32(static_cast<uint32_t>(collision.node.size() + 1));
        w.Text(collision.node);
        w.U32(static_cast<uint32_t>(collision.parts.size()));
        for (const auto& part : collision.parts) {
            // Same tag as in WriteShapes but another body: an id comes first and the text names a
            // bone, so the enclosing chunk decides how it is read.
            w.Begin("CSHP");
            w.I32(part.id);
            w.U32(static_cast<uint32_t>(part.bone.size() + 1));
            w.Text(part.bone);
            w.U32(COLLISION_SHAPE_MESH);
            w.Bytes(part.record);
            w.End();
        }
        w.End();
    }
    if (!model.occluders.empty()) {
        w.Begin("OCLS");
        w.U32(static_cast<uint32_t>(model.occluders.size()));
        for (const auto& occluder : model.occluders) {
            w.Begin("OCLR");
            w.Bytes(occluder);
            w.End();
        }
        w.End();
    }
    WriteIndexed(w, "BSPS", "BSPT", model.planeTrees);
    WriteIndexed(w, "SVLS", "SVOL", model.shadowVolumes);
    w.End();
    // The skins follow the closed SMF1 chunk at top level, with their tag and a zero word written
    // by hand instead of through Begin.
    if (!model.skins.empty()) {
        w.U32(FileTag("VKVS"));
        w.U32(0);
        w.Bytes(model.skins);
    }
    // Reached only on success, and replaces whatever the caller's vector held.
    out = w.Data();
    return true;
}

}  // namespace Vask::Tools
