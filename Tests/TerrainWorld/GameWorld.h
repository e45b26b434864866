#pragma once
// A level of the game's scale in a real terrain world, as the game has one:
// its text written to ".swd" by the level writer and read back by the world
// through the file system, its props the models of the built data, bodies
// made from the "Physics" blocks of item templates on model nodes registered
// in the world, and frames that update the world as the game does. The world
// unit is about 10 cm; gravity is -90. The tests, the benchmarks and the
// physics demo share it.
#include "SwdLevelText.h"
#include "SwdWriter.h"
#include "VaskvsText.h"

#include "Collision/Collision.h"
#include "Core/VScript.h"
#include "MeshSystem/Model.h"
#include "Physics/PhysicsObject.h"
#include "Platform/Vfs/Vfs.h"
#include "TerrainWorld/TerrainWorld.h"
#include "World/ModelNode.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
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

// The demo level's text (Data/Levels/Demo/Demo.swd.txt under the source
// folder) with more ground: the rooms have their floors, and the yard gets
// the ground model at twice its size on the open ground west of the house.
inline bool DemoLevelWithFloors(const std::string& sourceFolder, std::string& text, std::string& error)
{
    const std::string path = sourceFolder + "/Data/Levels/Demo/Demo.swd.txt";
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream all;
    all << file.rdbuf();
    text = all.str();
    std::istringstream lines(text);
    std::string line;
    float west = 0.0f;
    float north = 0.0f;
    float south = 0.0f;
    bool first = true;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, name;
        float x0, y0, z0, x1, y1, z1;
        if (!(words >> keyword >> name >> x0 >> y0 >> z0 >> x1 >> y1 >> z1) || keyword != "room")
            continue;
        west = first ? x0 : std::min(west, x0);
        north = first ? z1 : std::max(north, z1);
        south = first ? z0 : std::min(south, z0);
        first = false;
    }
    if (first) {
        error = path + " has no rooms";
        return false;
    }
    std::ostringstream yard;
    yard << "brush Models\\Props\\Ground.smf " << west - 240.0f << " 0 " << 0.5f * (north + south) << " scale 2\n";
    text += "\n" + yard.str();
    return true;
}

class GameWorld {
public:
    struct Body {
        ModelNode* node;
        PhysicsObject* object;
    };

    GameWorld() = default;
    GameWorld(const GameWorld&) = delete;
    GameWorld& operator=(const GameWorld&) = delete;
    ~GameWorld()
    {
        for (auto& node : m_Nodes)
            if (node->m_pWorld)
                world.UnregisterNode(node.get());
        world.Clear();
        Model::ReleaseAll();
        if (m_bStarted) {
            ShutdownSurfaces();
            VFS_Shutdown();
        }
        std::error_code ec;
        if (!m_Folder.empty())
            std::filesystem::remove_all(m_Folder, ec);
    }

    // The file system on the data folder (the build's bin folder) with a
    // scratch folder of this process for the level and template files, and
    // the game's surface materials, which the models' skins name, loaded as
    // the game loads them at its start.
    bool Start(const char* dataFolder, std::string& error)
    {
        static int folders = 0;
        m_Folder = std::filesystem::temp_directory_path() /
                   ("vask-game-" + std::to_string(getpid()) + "-" + std::to_string(++folders));
        std::error_code ec;
        std::filesystem::create_directories(m_Folder, ec);
        const auto previous = std::filesystem::current_path(ec);
        std::filesystem::current_path(dataFolder, ec);
        m_bStarted = VFS_Init();
        std::filesystem::current_path(previous, ec);
        if (!m_bStarted || !VFS_AddUserFolder(m_Folder.c_str())) {
            error = std::string("cannot start the file system on ") + dataFolder;
            return false;
        }
        InitSurfaces();
        if (LoadSurfaceFile("Scripts\\Surfaces.vaskvs") < 0) {
            error = "the game's surface materials do not load";
            return false;
        }
        Collision::Init();
        return true;
    }

    // Writes the level text as ".swd" and loads it into the world.
    bool Load(const char* text, std::string& error)
    {
        std::istringstream in(text);
        Tools::SwdLevel level;
        const std::string path = (m_Folder / "level.swd").string();
        if (!Tools::ParseLevelText(in, level, error) || !Tools::SaveSwd(level, path.c_str(), error))
            return false;
        if (!world.LoadLevelFile(path.c_str(), nullptr)) {
            error = "the world does not load " + path;
            return false;
        }
        return true;
    }

    // The "Physics" block of a template text, read as an item reads it.
    bool Describe(const char* text, PhysicsDesc& out, std::string& error)
    {
        const std::string source = (m_Folder / "physics.txt").string();
        const std::string compiled = (m_Folder / "physics.vaskvs").string();
        std::ofstream(source) << "root {\n" << text << "}\n";
        if (!Tools::CompileValueTreeFile(source.c_str(), compiled.c_str(), error))
            return false;
        VScript tree;
        const VScriptNode* block = tree.Load(compiled.c_str()) ? tree.GetNode("Physics") : nullptr;
        if (!block) {
            error = "no Physics block in " + compiled;
            return false;
        }
        out.Load(*block);
        return true;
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

    // Columns of boxes of the side in a square grid centred on (x, z), the
    // columns the spacing apart, each box a little above the one below.
    std::vector<Body> Pile(const PhysicsDesc& desc, float x, float z, int32_t columns, int32_t height,
                           float spacing)
    {
        std::vector<Body> bodies;
        const float side = desc.box.m_Sides.y;
        int32_t perRow = 1;
        while (perRow * perRow < columns)
            ++perRow;
        const float start = -0.5f * spacing * static_cast<float>(perRow - 1);
        for (int32_t c = 0; c < columns; ++c) {
            const float cx = x + start + spacing * static_cast<float>(c % perRow);
            const float cz = z + start + spacing * static_cast<float>(c / perRow);
            for (int32_t k = 0; k < height; ++k)
                bodies.push_back(AddBox(Vec3{cx, 0.5f * side + (side + 0.05f) * static_cast<float>(k), cz}, desc));
        }
        return bodies;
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

    TerrainWorld world;

private:
    std::filesystem::path m_Folder;
    bool m_bStarted = false;
    float m_fTime = 0.0f;
    std::vector<std::unique_ptr<ModelNode>> m_Nodes;
    std::vector<std::unique_ptr<PhysicsObject>> m_Objects;
    std::vector<std::unique_ptr<CollisionBox>> m_Shapes;
};

}  // namespace GameTest
