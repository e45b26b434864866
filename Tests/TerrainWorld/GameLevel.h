#pragma once
// A level of the game's scale in a real terrain world, as the game has one:
// its text written to ".swd" by the level writer and read back by the world
// through the file system, its props the models of the built data, bodies
// made from the "Physics" blocks of item templates on model nodes registered
// in the world, and frames that update the world as the game does. The world
// unit is about 10 cm; gravity is -90.
#include "Core/DataTestSupport.h"
#include "SwdLevelText.h"
#include "SwdWriter.h"
#include "TestLogCapture.h"
#include "VaskvsText.h"

#include "Collision/Collision.h"
#include "Core/VScript.h"
#include "MeshSystem/Model.h"
#include "Physics/PhysicsObject.h"
#include "Platform/Vfs/Vfs.h"
#include "TerrainWorld/TerrainWorld.h"
#include "World/ModelNode.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace GameTest {

using namespace Vask;

constexpr float FRAME = 1.0f / 60.0f;

// A hall of 80 x 80 x 60 whose floor is the ground model of the built data
// (400 x 400 at height 0, its collision faces up), lying in the hall.
inline const char* const HALL_LEVEL = "area 512 512 -64 128\n"
                                      "room Hall -40 0 -40 40 60 40\n"
                                      "brush Models\\Props\\Ground.smf 0 0 0\n";

// The "Physics" block of a crate of 4 units a side and 15 kg, as an item
// template has it.
inline const char* const CRATE_PHYSICS = "Physics {\n"
                                         "    collision { class = \"box\"; sides = 4.0, 4.0, 4.0; }\n"
                                         "    weight = 150.0;\n"
                                         "    disableSteps = 15;\n"
                                         "    contactStatic { friction = 80.0; erp = 0.2; bounce = 0.1; "
                                         "bounceVelocity = 1.0; }\n"
                                         "}\n";

class GameLevel : public ::testing::Test {
public:
    struct Body {
        ModelNode* node;
        PhysicsObject* object;
    };

protected:

    void SetUp() override
    {
        m_Folder = std::filesystem::temp_directory_path() /
                   ("vask-game-" + std::to_string(getpid()) + "-" + std::to_string(++s_iFolders));
        std::filesystem::create_directories(m_Folder);
        ASSERT_TRUE(VaskTest::StartBinVfs());
        ASSERT_TRUE(VFS_AddUserFolder(m_Folder.c_str()));
        Collision::Init();
    }
    void TearDown() override
    {
        for (auto& node : m_Nodes)
            if (node->m_pWorld)
                world.UnregisterNode(node.get());
        world.Clear();
        Model::ReleaseAll();
        VFS_Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(m_Folder, ec);
    }

    // Writes the level text as ".swd" and loads it into the world.
    void Load(const char* text)
    {
        std::istringstream in(text);
        Tools::SwdLevel level;
        std::string error;
        ASSERT_TRUE(Tools::ParseLevelText(in, level, error)) << error;
        const std::string path = (m_Folder / "level.swd").string();
        ASSERT_TRUE(Tools::SaveSwd(level, path.c_str(), error)) << error;
        ASSERT_TRUE(world.LoadLevelFile(path.c_str(), nullptr));
    }

    // The "Physics" block of a template text, read as an item reads it.
    PhysicsDesc Describe(const char* text)
    {
        const std::string source = (m_Folder / "physics.txt").string();
        const std::string compiled = (m_Folder / "physics.vaskvs").string();
        std::ofstream(source) << "root {\n" << text << "}\n";
        std::string error;
        EXPECT_TRUE(Tools::CompileValueTreeFile(source.c_str(), compiled.c_str(), error)) << error;
        VScript tree;
        EXPECT_TRUE(tree.Load(compiled.c_str()));
        PhysicsDesc desc;
        if (const VScriptNode* block = tree.GetNode("Physics"))
            desc.Load(*block);
        else
            ADD_FAILURE() << "no Physics block";
        return desc;
    }

    // A container lying at the position: a model node with the box of the
    // description as its shape and bounds, carrying a physics object of the
    // description's body values, registered in the world.
    Body AddBox(const Vec3& at, const PhysicsDesc& desc)
    {
        auto node = std::make_unique<ModelNode>();
        auto object = std::make_unique<PhysicsObject>();
        auto shape = std::make_unique<CollisionBox>(desc.box.m_Sides);
        const Vec3 half = desc.box.m_Sides * 0.5f;
        const BoundingBox local{Vec3{-half.x, -half.y, -half.z}, half};
        node->m_dwCategoryMask = QUERY_MASK_CONTAINERS;
        node->m_vPosition = at;
        node->BuildLocalMatrix();
        node->SetBounds(&local);
        node->m_pShape = shape.get();
        PhysicsBody& body = object->m_Body;
        body.SetMass(desc.mass);
        body.SetPosition(at);
        body.m_iAutoDisableSteps = desc.disableSteps;
        body.m_fLinearThreshold = desc.disableVelocity;
        body.m_fAngularThreshold = desc.disableAngularVelocity;
        object->m_Contact = desc.contact;
        object->m_Sweep = desc.sweep;
        object->m_iCollisionMask = QUERY_MASK_LEVEL | QUERY_MASK_CONTAINERS;
        world.RegisterNode(node.get());
        node->SetAttachment(0, object.get(), true);
        Body made{node.get(), object.get()};
        m_Nodes.push_back(std::move(node));
        m_Objects.push_back(std::move(object));
        m_Shapes.push_back(std::move(shape));
        return made;
    }

    // The game's frames: the world's physics, then its moved nodes.
    void Run(float seconds)
    {
        const int frames = static_cast<int>(seconds / FRAME + 0.5f);
        for (int i = 0; i < frames; ++i) {
            m_fTime += FRAME;
            world.Update(m_fTime, FRAME, WORLD_UPDATE_PHYSICS | WORLD_UPDATE_NODES);
        }
    }

    VaskTest::LogCapture log;
    TerrainWorld world;

private:
    static inline int s_iFolders = 0;
    std::filesystem::path m_Folder;
    float m_fTime = 0.0f;
    std::vector<std::unique_ptr<ModelNode>> m_Nodes;
    std::vector<std::unique_ptr<PhysicsObject>> m_Objects;
    std::vector<std::unique_ptr<CollisionBox>> m_Shapes;
};

}  // namespace GameTest
