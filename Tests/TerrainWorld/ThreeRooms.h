#pragma once
// The small level most terrain world tests share.
#include "WorldBuilder.h"

#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace TerrainTest {

// Three rooms in a row along x (y 0 to 100, z 0 to 100): A (0..100) and B
// (100..200) joined by a portal at x = 100, z 40..60; C (200..300) keeps no
// object lists and joins B at x = 200. B has an exit to the open ground at
// z = 100, x 140..160; everything with z above 100 is open ground.
class ThreeRooms : public ::testing::Test {
protected:
    static constexpr int32_t A = 0, B = 1, C = 2;
    static constexpr int32_t PORTAL_AB = 0, PORTAL_BC = 1, EXIT_B = 2;

    void SetUp() override
    {
        builder.AddRoom(Box(0, 0, 0, 100, 100, 100));
        builder.AddRoom(Box(100, 0, 0, 200, 100, 100));
        builder.AddRoom(Box(200, 0, 0, 300, 100, 100));
        builder.rooms[C].keepsObjects = false;
        builder.AddPortal(A, B, Box(99, 0, 40, 101, 80, 60));
        builder.AddPortal(B, C, Box(199, 0, 40, 201, 80, 60));
        builder.AddPortal(B, -1, Box(140, 0, 99, 160, 80, 101));
    }
    void TearDown() override
    {
        for (auto& node : nodes)
            if (node->m_pWorld)
                world.UnregisterNode(node.get());
    }

    void Build() { builder.Build(world); }
    VisArea* Room(int32_t i) { return &world.m_aVisAreas[i]; }
    Portal* Door(int32_t i) { return &world.m_aPortals[i]; }

    TestNode* Add(int32_t kind, const Vec3& at, uint32_t mask = 0x2, int32_t shadow = 0)
    {
        nodes.push_back(MakeNode(kind, at, mask, shadow));
        world.RegisterNode(nodes.back().get());
        return nodes.back().get();
    }

    // How often the node's record is linked in the rooms' node chains.
    int32_t ChainCount(Node* node)
    {
        int32_t count = 0;
        for (int32_t i = 0; i < world.m_nVisAreas; ++i)
            for (AreaLink* link = Room(i)->m_lNodes.Head(); link; link = link->m_pNext)
                count += link->m_pObject == node->m_pWorldData;
        return count;
    }
    int32_t ShadowChainCount(ShadowData* record)
    {
        int32_t count = 0;
        for (int32_t i = 0; i < world.m_nVisAreas; ++i)
            for (AreaLink* link = Room(i)->m_lShadows.Head(); link; link = link->m_pNext)
                count += link->m_pObject == record;
        return count;
    }

    VaskTest::LogCapture log;
    TestShadowReader shadows;
    WorldBuilder builder;
    TerrainWorld world;
    std::vector<std::unique_ptr<TestNode>> nodes;
};

// The rooms whose projector chains hold the projector: its own room first,
// then the others in the level's order.
inline std::vector<VisArea*> ProjectorRooms(TerrainWorld& world, ProjectorPlacement* projector)
{
    std::vector<VisArea*> rooms;
    for (int32_t i = 0; i < world.m_nVisAreas; ++i)
        for (AreaLink* link = world.m_aVisAreas[i].m_lProjectors.Head(); link; link = link->m_pNext)
            if (link->m_pObject == projector)
                rooms.push_back(link->m_pArea);
    std::stable_partition(rooms.begin(), rooms.end(), [&](VisArea* room) { return room == projector->GetArea(); });
    return rooms;
}

}  // namespace TerrainTest
