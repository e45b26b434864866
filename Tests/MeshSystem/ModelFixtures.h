#pragma once
// Hand-made model and animation files, laid down field by field, and the
// file system, root server and surface look-up the loaders need.
#include "ByteFixture.h"
#include "Core/DataTestSupport.h"
#include "Core/RootServer.h"
#include "MeshSystem/Model.h"
#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace MeshTest {

using VaskTest::Bytes;

// A track payload of quaternion keys {time, x, y, z, w} (angle and axis 0).
inline Bytes QuatTrack(int interpolation, const std::vector<std::vector<float>>& keys)
{
    Bytes b;
    b.U8(static_cast<uint32_t>(interpolation)).U8(3).U16(static_cast<uint32_t>(keys.size()));
    for (const auto& key : keys) {
        b.F32(key[0]).Floats({0, 0, 0, 0}).Floats({key[1], key[2], key[3], key[4]});
        if (interpolation == 3)
            b.Floats({0, 0, 0, 1});
    }
    return b;
}

// A linear track payload of 3-vector keys {time, x, y, z}.
inline Bytes PointTrack(const std::vector<std::vector<float>>& keys)
{
    Bytes b;
    b.U8(1).U8(2).U16(static_cast<uint32_t>(keys.size()));
    for (const auto& key : keys)
        b.Floats({key[0], key[1], key[2], key[3]});
    return b;
}

// The fields of a node record before its sub-chunks.
struct NodeHeader {
    std::string name = "tri";
    int32_t parent = -1;
    std::string link;
    float transform[10] = {1, 2, 3, 1, 1, 1, 0, 0, 0, 1};
    int32_t vertices = 3;
    int32_t faces = 1;
    int32_t channels = 1;
    uint32_t flags = 1;
};

inline Bytes NodeRecord(const char* type, const NodeHeader& h, const Bytes& subChunks)
{
    Bytes b;
    b.Tag(type).Text(h.name.c_str()).I32(h.parent);
    if (h.link.empty())
        b.U32(0);
    else
        b.U32(static_cast<uint32_t>(h.link.size() + 1)).Text(h.link.c_str());
    for (float f : h.transform)
        b.F32(f);
    if (std::string(type) == "MESH")
        b.I32(h.vertices).I32(h.faces).I32(h.channels).U32(h.flags);
    return Bytes::Chunk("NODE", b.Append(subChunks));
}

// The sub-chunks of a one-triangle mesh: positions, normals, texture
// coordinates, the face and one group of material 2 (with its centre in
// version 202).
inline Bytes TriangleChunks(uint32_t version)
{
    Bytes b;
    b.Append(Bytes::Chunk("VRTS", Bytes().Floats({0, 0, 0, 1, 0, 0, 0, 1, 0})));
    b.Append(Bytes::Chunk("NRML", Bytes().Floats({0, 0, -1, 0, 0, -1, 0, 0, -1})));
    b.Append(Bytes::Chunk("TCNL", Bytes().U32(0).Floats({0, 0, 1, 0, 0, 1})));
    b.Append(Bytes::Chunk("FACE", Bytes().U16(0).U16(2).U16(1)));
    Bytes group = Bytes().U32(1).U16(2).I32(3).I32(1);
    if (version == 202)
        group.Floats({0.25f, 0.5f, 0.0f});
    b.Append(Bytes::Chunk("MGRP", group));
    return b;
}

// A model payload: header, then the chunks.
inline Bytes ModelPayload(uint32_t version, int32_t nodes, int32_t extra, const Bytes& chunks)
{
    return Bytes().U32(version).U32(0).I32(nodes).I32(extra).Append(chunks);
}

// The one-triangle model of a version, with a box.
inline Bytes TriangleModel(uint32_t version)
{
    Bytes chunks = Bytes::Chunk("BLOD", NodeRecord("MESH", NodeHeader(), TriangleChunks(version)));
    chunks.Append(Bytes::Chunk("BBOX", Bytes().Floats({-1, -2, -3, 4, 5, 6})));
    return ModelPayload(version, 1, 0, chunks);
}

// The whole file around a payload, with an optional trailer after it.
inline Bytes SmfFile(const Bytes& payload, const Bytes& trailer = Bytes())
{
    return Bytes::Chunk("SMF1", payload).Append(trailer);
}

// A one-triangle model whose node sub-chunks are replaced.
inline Bytes TriangleWith(const Bytes& subChunks, const NodeHeader& header = NodeHeader())
{
    return SmfFile(ModelPayload(202, 1, 0, Bytes::Chunk("BLOD", NodeRecord("MESH", header, subChunks))));
}

struct ModelRelease {
    void operator()(Vask::Model* model) const { model->Release(); }
};
using ModelPtr = std::unique_ptr<Vask::Model, ModelRelease>;

// A folder in the file system as "data:", with a root server; the built demo
// data is reachable by its absolute names.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.IsReady());
        root.SetPathAlias("data", folder.Path("").c_str());
        Vask::VFS_AddUserFolder(VASK_TEST_BIN_DIR);
    }

    // Writes a file into the folder; returns its absolute name.
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = folder.Path(name);
        VaskTest::WriteBytes(path, bytes.Str());
        return path;
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        Bytes b;
        b.data = bytes;
        return Write(name, b);
    }

    VaskTest::VfsFolder folder;
    Vask::RootServer root;
};

}  // namespace MeshTest
