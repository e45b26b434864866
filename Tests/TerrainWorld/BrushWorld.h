#pragma once
// A terrain world of brushes on real models for the brush-body and damage
// tests: a wide floor with a collision mesh, and movable or breakable brushes
// on models written for the test. Also an effect that only records what the
// world and the brush bodies do with it.
#include "Collision/Collision.h"
#include "MeshSystem/InstanceFixtures.h"
#include "MeshSystem/Model.h"
#include "ModelWriter.h"
#include "WorldBuilder.h"

#include "EffectSystem/SceneObject.h"

#include <gtest/gtest.h>

#include <string>

namespace BrushWorldTest {

using namespace Vask;

constexpr float FRAME = 1.0f / 60.0f;

// An effect that records its transforms and its end.
class TestEffect : public SceneObject {
public:
    void Release() override { released = true; }
    Effect* GetEffect() override { return nullptr; }
    void SetTransform(const Matrix* m) override
    {
        SceneObject::SetTransform(m);
        ++moves;
    }
    void Stop() override
    {
        SceneObject::Stop();
        stopped = true;
    }

    int moves = 0;
    bool stopped = false;
    bool released = false;
};

class BrushWorld : public MeshTest::ModelFileTest {
protected:
    void SetUp() override
    {
        MeshTest::ModelFileTest::SetUp();
        Collision::Init();
    }

    void TearDown() override
    {
        // The brushes go with the world before their models do.
        world.Clear();
        MeshTest::ModelFileTest::TearDown();
    }

    std::string TextModel(const std::string& name, const std::string& text)
    {
        Tools::ModelSource source;
        std::string error;
        EXPECT_TRUE(Tools::ParseModelText(text, folder.Path(""), source, error)) << error;
        return WriteModel(name, source);
    }

    // A box model of the sides with its box centred at centre.
    std::string BoxModel(const std::string& name, const Vec3& sides, const Vec3& centre)
    {
        auto f = [](float v) { return std::to_string(v); };
        const Vec3 lo = centre - sides * 0.5f;
        const Vec3 hi = centre + sides * 0.5f;
        return TextModel(name, "node body\nbox " + f(sides.x) + " " + f(sides.y) + " " + f(sides.z) + " " +
                                   f(centre.x) + " " + f(centre.y) + " " + f(centre.z) + "\nbbox " + f(lo.x) + " " + f(lo.y) + " " +
                                   f(lo.z) + " " + f(hi.x) + " " + f(hi.y) + " " + f(hi.z) + "\n");
    }

    // count brushes in a world of no rooms: brush 0 is the floor (its top
    // at y = 0), the others get their models later (Ready).
    void Build(int32_t count)
    {
        TerrainTest::WorldBuilder builder;
        for (int32_t i = 0; i < count; ++i)
            builder.AddBrush(TerrainTest::Box(-1, -1, -1, 1, 1, 1));
        builder.Build(world);
        // The floor's collision faces wind counter-clockwise seen from above.
        const std::string floor = TextModel("floor.smf", "node floor\n"
                                                         "vertex -200 0 -200 0 1 0\nvertex -200 0 200 0 1 0\n"
                                                         "vertex 200 0 200 0 1 0\nvertex 200 0 -200 0 1 0\n"
                                                         "face 0 1 2\nface 0 2 3\ncollision\n"
                                                         "bbox -200 -1 -200 200 0 200\n");
        Ready(world.m_aBrushes[0], floor, Vec3{0, 0, 0});
    }

    // Loads the model and places the brush at the position.
    void Ready(Brush& brush, const std::string& model, const Vec3& at)
    {
        ASSERT_TRUE(brush.Load(model.c_str(), BRUSH_MODEL_LOAD_FLAGS));
        brush.SetTransform(at, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
        brush.BindCollisionShapes();
        world.PlaceBrush(&brush, false);
    }

    // Makes the brush dynamic with the test's material and template.
    void MakeDynamic(Brush& brush, uint8_t shapeKind, uint32_t templateBits = PHYSICS_TEMPLATE_BULLET_DYNAMICS |
                                                                            PHYSICS_TEMPLATE_EXPLOSION_DYNAMICS)
    {
        templateWord = templateBits;
        brush.m_StaticRef.material = &material;
        brush.m_StaticRef.physicsTemplate = &templateWord;
        brush.m_StaticRef.shapeKind = shapeKind;
        brush.m_wFlags2 |= BRUSH2_STATIC_PHYSICS;
        brush.m_fDensity = 1.0f;
    }

    void Run(float seconds)
    {
        for (float t = 0.0f; t < seconds; t += FRAME)
            world.Update(t, FRAME, WORLD_UPDATE_PHYSICS);
    }

    TerrainWorld world;
    PhysicsMaterial material;
    PhysicsTemplate templateWord = 0;
};

}  // namespace BrushWorldTest
