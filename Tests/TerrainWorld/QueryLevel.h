#pragma once
// The three-room level with what the world's ray and sweep queries meet: a
// hand-made terrain of one-triangle leaves in world space (a floor over the
// open ground and a small triangle under it), and model nodes with a sphere
// as their collision shape in the rooms and outdoors.
#include "ThreeRooms.h"
#include "TriangleTerrain.h"

#include "Collision/Collision.h"
#include "World/ModelNode.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace TerrainTest {

inline const Vec3 DOWN{0, -1, 0};
inline const Vec3 EAST{1, 0, 0};
inline const Vec3 NORTH{0, 0, 1};

class QueryLevel : public ThreeRooms {
protected:
    void SetUp() override
    {
        ThreeRooms::SetUp();
        Collision::Init();
        builder.AddBrush(Box(79, 0, 20, 81, 50, 80));
        Build();
        // The brush is a wall across room A at x = 80 (z 20 to 80, y 0 to
        // 50), facing -x, as its one collision shape; it has no model, so
        // the ray tests pass it by.
        ASSERT_TRUE(wallMesh.Build(2, WALL_INDICES, 4, WALL_VERTS, false, false, 0));
        identity.SetIdentity();
        wall = &world.m_aBrushes[0];
        wall->m_aShapes[0] = BrushShape{&wallMesh, &identity, &identity};
        wall->m_nShapes = 1;
        // The floor of the open ground (y 0, facing up) and a small
        // triangle 30 below it around (300, -30, 300).
        terrain = new TriangleTerrain;
        world.m_opTerrain = terrain;
        ASSERT_TRUE(terrain->AddTriangle({0, 0, 100}, {0, 0, 700}, {600, 0, 100}));
        ASSERT_TRUE(terrain->AddTriangle({280, -30, 280}, {280, -30, 330}, {330, -30, 280}));
        query = static_cast<TerrainWorldQuery*>(world.GetWorldQuery());

        inA = Ball({50, 50, 50}, QUERY_MASK_ACTORS);
        inB = Ball({150, 50, 50}, QUERY_MASK_ACTORS);
        outdoors = Ball({150, 50, 130}, QUERY_MASK_ACTORS);
        vehicle = Ball({400, 20, 250}, QUERY_MASK_VEHICLES);
    }
    void TearDown() override
    {
        for (auto& ball : balls)
            world.UnregisterNode(ball.get());
        ThreeRooms::TearDown();
        delete world.m_opTerrain;
        world.m_opTerrain = nullptr;
    }

    // A registered model node with a sphere of radius 5 as its shape; its
    // box is the sphere's unless another (around the node) is given.
    ModelNode* Ball(const Vec3& at, uint32_t mask, const BoundingBox& local = Box(-5, -5, -5, 5, 5, 5))
    {
        auto node = std::make_unique<ModelNode>();
        node->m_dwCategoryMask = mask;
        node->m_vPosition = at;
        node->BuildLocalMatrix();
        node->SetBounds(&local);
        spheres.push_back(std::make_unique<CollisionSphere>(5.0f));
        node->m_pShape = spheres.back().get();
        world.RegisterNode(node.get());
        balls.push_back(std::move(node));
        return balls.back().get();
    }

    static constexpr float WALL_VERTS[12] = {80, 0, 20, 80, 0, 80, 80, 50, 80, 80, 50, 20};
    static constexpr uint16_t WALL_INDICES[6] = {0, 1, 2, 0, 2, 3};
    CollisionMesh wallMesh;
    Matrix identity;
    Brush* wall = nullptr;
    TerrainWorldQuery* query = nullptr;
    TriangleTerrain* terrain = nullptr;  // the world's
    std::vector<std::unique_ptr<CollisionSphere>> spheres;
    std::vector<std::unique_ptr<ModelNode>> balls;
    ModelNode* inA = nullptr;
    ModelNode* inB = nullptr;
    ModelNode* outdoors = nullptr;
    ModelNode* vehicle = nullptr;
};

}  // namespace TerrainTest
