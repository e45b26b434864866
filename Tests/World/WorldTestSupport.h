#pragma once
// A world that keeps nothing but the dirty list, and nodes that record when
// they are recomputed, for the scene tests.
#include "World/World.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace WorldTest {

inline void ExpectVec(const Vask::Vec3& v, float x, float y, float z, float tolerance = 1e-5f)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

// Implements every slot the base leaves open with nothing; records the
// calls the nodes make and the order in which the pass re-places nodes.
class TestWorld : public Vask::World {
public:
    void Clear() override {}
    void Render(Vask::Camera*) override {}
    void Update(float, float, uint32_t parts) override
    {
        if (parts & Vask::WORLD_UPDATE_NODES)
            UpdateDirtyNodes();
    }
    void Reserved10(intptr_t, intptr_t) override {}
    int32_t Reserved11(intptr_t) override { return 0; }
    void Reserved12() override {}
    void SetRenderFlag(int32_t, bool) override {}
    bool GetRenderFlag(int32_t) override { return false; }
    int32_t Reserved15(intptr_t, intptr_t) override { return -1; }
    void Reserved16(intptr_t) override {}
    void SetLightParams(Vask::Light*, const Vask::LightParams*) override {}
    void GetLightParams(Vask::Light*, Vask::LightParams*) override {}
    void SelectLightmap(int32_t, Vask::Brush*) override {}
    Vask::ProjectorLight* CreateProjector(const char*) override { return nullptr; }
    Vask::ProjectorLight* FindProjector(const char*) override { return nullptr; }
    void DeleteProjector(Vask::ProjectorLight*) override {}
    void SetProjectorParams(Vask::ProjectorLight*, const Vask::ProjectorParams*) override {}
    void GetProjectorParams(Vask::ProjectorLight*, Vask::ProjectorParams*) override {}
    bool IsPointInVisArea(Vask::VisArea*, const Vask::Vec3*) override { return false; }
    Vask::WorldQuery* GetWorldQuery() override { return nullptr; }
    bool IsPortalOpen(Vask::Portal*) override { return false; }
    int32_t GetVisAreaPortals(Vask::VisArea*, Vask::Portal**, int32_t, int32_t, int32_t) override { return 0; }
    bool GetPortalGeometry(Vask::Portal*, Vask::PortalGeometry*) override { return false; }

    void RegisterNode(Vask::Node* node) override { node->m_pWorld = this; }
    void UnregisterNode(Vask::Node* node) override
    {
        ClearNodeDirty(node);
        node->m_pWorld = nullptr;
    }
    void UpdateNode(Vask::Node* node, int32_t kind) override
    {
        nodeUpdates.emplace_back(node, kind);
        if (kind == Vask::WORLD_NODE_TRANSFORM_CHANGED)
            UpdateNodeNow(node);
    }
    void RegisterPhysicsController(int32_t slot, Vask::Node* node, Vask::NodeAttachment* attachment) override
    {
        controllers.push_back({slot, node, attachment});
    }

    struct ControllerCall {
        int32_t slot;
        Vask::Node* node;
        Vask::NodeAttachment* attachment;
    };
    std::vector<ControllerCall> controllers;
    std::vector<std::pair<Vask::Node*, int32_t>> nodeUpdates;
    std::vector<Vask::Node*> placed;  // nodes re-placed by the pass, in order

protected:
    void PlaceUpdatedNode(Vask::Node* node) override
    {
        placed.push_back(node);
        World::PlaceUpdatedNode(node);
    }
};

// A node that notes its recomputes by name into a shared log.
class NamedNode : public Vask::Node {
public:
    NamedNode(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
    void Update(int32_t flags) override
    {
        if (log)
            log->push_back(name);
        lastFlags = flags;
    }
    std::string name;
    std::vector<std::string>* log;
    int32_t lastFlags = 0;
};

// Marks a node changed and queues it, as an owner does after a move.
inline void Move(Vask::Node& node, bool moved = true)
{
    node.m_dwFlags |= Vask::NODE_CHANGED;
    node.InvalidateTransform(moved);
}

}  // namespace WorldTest

#include "Core/Stream.h"

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace WorldTest {

// The bytes a save function writes through a file writer.
inline std::string SavedBytes(const std::function<void(Vask::StreamWriter&)>& save)
{
    const std::string path = "/tmp/vask-world-test-" + std::to_string(getpid()) + ".bin";
    {
        Vask::FileStreamWriter writer;
        if (!writer.Open(path.c_str()))
            return {};
        save(writer);
        writer.Close();
    }
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(file)) != EOF)
            bytes.push_back(static_cast<char>(c));
        std::fclose(file);
    }
    std::remove(path.c_str());
    return bytes;
}

// Runs a load function on a file reader over the bytes.
inline bool LoadFromBytes(const std::string& bytes, const std::function<bool(Vask::StreamReader&)>& load)
{
    const std::string path = "/tmp/vask-world-test-" + std::to_string(getpid()) + ".bin";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    Vask::FileStreamReader reader;
    const bool ok = reader.Open(path.c_str()) && load(reader);
    reader.Close();
    std::remove(path.c_str());
    return ok;
}

// Bytes from text of two-digit hex numbers separated by blanks.
inline std::string HexBytes(const char* text)
{
    std::string bytes;
    unsigned value = 0;
    int n = 0;
    while (std::sscanf(text, " %2x%n", &value, &n) == 1) {
        bytes.push_back(static_cast<char>(value));
        text += n;
    }
    return bytes;
}

// A plain node without parent or children, made by hand: version 100,
// position (1, 2, 3), scale 1, no rotation, the local matrix with that
// translation, an identity attached matrix, bounds -1 to 1, world matrix =
// local, user flag, mask 0x104, parent 0, attach point -1 (MakePlainNode).
inline const char* const PLAIN_NODE_RECORD =
    "64"
    " 00 00 80 3F  00 00 00 40  00 00 40 40"
    " 00 00 80 3F  00 00 80 3F  00 00 80 3F"
    " 00 00 00 00  00 00 00 00  00 00 00 00  00 00 80 3F"
    " 00 00 80 3F  00 00 00 00  00 00 00 00  00 00 00 00"
    " 00 00 00 00  00 00 80 3F  00 00 00 00  00 00 00 00"
    " 00 00 00 00  00 00 00 00  00 00 80 3F  00 00 00 00"
    " 00 00 80 3F  00 00 00 40  00 00 40 40  00 00 80 3F"
    " 00 00 80 3F  00 00 00 00  00 00 00 00  00 00 00 00"
    " 00 00 00 00  00 00 80 3F  00 00 00 00  00 00 00 00"
    " 00 00 00 00  00 00 00 00  00 00 80 3F  00 00 00 00"
    " 00 00 00 00  00 00 00 00  00 00 00 00  00 00 80 3F"
    " 00 00 80 BF  00 00 80 BF  00 00 80 BF  00 00 80 3F  00 00 80 3F  00 00 80 3F"
    " 01"
    " 10 00 00 00"
    " 04 01 00 00"
    " 00 00 00 00"
    " FF FF FF FF";

// The node of PLAIN_NODE_RECORD (a model node too: the record is the same).
inline void MakePlainNode(Vask::Node& node)
{
    node.m_vPosition = Vask::Vec3{1.0f, 2.0f, 3.0f};
    node.BuildLocalMatrix();
    node.m_Bounds = Vask::BoundingBox{{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};
    node.SetUserFlag(true);
    node.m_dwCategoryMask = 0x104;
}

}  // namespace WorldTest
