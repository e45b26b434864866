/*
 * Runs the demo level inside the interface fixture, so that derived tests can change its objects
 * and compare rendered frames as pixel arrays. SetUp builds from the bottom up: path aliases,
 * class registry, collision, surfaces, world creator, world server, templates, and only then the
 * level that draws on them; TearDown drops the level first. A test finds a node with NodeOf and
 * gets pixels from DrawWorld. Both share the level, and the clock is shared with derived fixtures
 * that update the level themselves, so time must only be moved on through that one member.
 */
#pragma once
// The demo level loaded with the game's templates and surfaces on the real
// terrain world, drawn by its own world over the interface tests' device.
#include "Collision/Collision.h"
#include "Core/ConVar.h"
#include "Game/items/BaseItem.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/templates/ObjectTemplate.h"
#include "Game/vehicles/Vehicle.h"
#include "GameUITestSupport.h"
#include "MeshSystem/Model.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "World/Camera.h"
#include "World/ModelNode.h"
#include "World/World.h"
#include "World/WorldServer.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace GameUITest {

class DemoLevelDrawn : public GameUIFixture {
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        // Only the first entry spells out std::pair: the list's element type is deduced from it,
        // and the bare braces after it convert to that type.
        for (const auto& [alias, folder] : {std::pair{"shaders", "Shaders\\"}, {"vs", "Shaders\\VS\\"},
                                            {"ps", "Shaders\\PS\\"}, {"vshaders", "Shaders\\VS\\"},
                                            {"pshaders", "Shaders\\PS\\"}, {"scripts", "Scripts\\"},
                                            {"textures", "Textures\\"}})
            root->SetPathAlias(alias, folder);
        Vask::RestoreObjectClassRegistry();
        Vask::Collision::Init();
        Vask::InitSurfaces();
        ASSERT_GE(Vask::LoadSurfaceFile("Scripts\\Surfaces.vaskvs"), 0);
        Vask::InstallTerrainWorldCreator();
        worldServer = std::make_unique<Vask::WorldServer>();
        Vask::RegisterTemplateFamilies();
        for (const char* file : {"Actors", "Weapons", "Magazines", "Equipment", "Containers", "Vehicles"})
            ASSERT_TRUE(Vask::LoadTemplateFile(Vask::TEMPLATE_FILE_BASE,
                                               (std::string("Scripts\\Templates\\") + file + ".vaskvs").c_str()))
                << file;
        Vask::MarkPlayerTemplates();
        level = std::make_unique<Vask::Level>();
        ASSERT_TRUE(level->Load("Demo", true));
        ASSERT_NE(level->GetWorld(), nullptr);
    }
    // Runs even when an ASSERT in SetUp stopped halfway, so level and worldServer may still be
    // null here; resetting a null pointer does nothing.
    void TearDown() override
    {
        // The variable outlives the fixture, and tests switch shadows off; without this line the
        // next test would inherit their setting.
        Vask::SetConVarInt("r_shadows", 1);
        level.reset();
        Vask::ObjectTemplateManager::UnloadAllManagers();
        Vask::UnregisterItemTemplateFamilies();
        Vask::Model::ReleaseAll();
        worldServer.reset();
        Vask::g_WorldCreatorSource.Install(nullptr);
        Vask::ShutdownSurfaces();
        GameUIFixture::TearDown();
    }

    // The model node of the level's item or vehicle of that name, or null.
    Vask::ModelNode* NodeOf(const char* name) const
    {
        // Items are searched first, then weapons, then vehicles, and the first match wins. The
        // pointer leads into the level's own object, so it must not be used after the level is
        // reset.
        for (int32_t i = 0; i < level->Items().GetItemCount(); ++i)
            if (std::string(level->Items().GetItem(i)->GetName()) == name)
                return &level->Items().GetItem(i)->GetModelNode();
        for (int32_t i = 0; i < level->Items().GetWeaponCount(); ++i)
            if (std::string(level->Items().GetWeapon(i)->GetName()) == name)
                return &level->Items().GetWeapon(i)->GetModelNode();
        for (int32_t i = 0; i < level->GetVehicleCount(); ++i)
            if (std::string(level->GetVehicle(i)->GetName()) == name)
                return &level->GetVehicle(i)->GetModelNode();
        return nullptr;
    }

    // One frame of the level's world from the camera, read back; the
    // world's node update (no physics) places the nodes in their rooms.
    std::vector<uint32_t> DrawWorld(Vask::Camera& camera)
    {
        clock += 1.0f / 30.0f;
        level->GetWorld()->Update(clock, 1.0f / 30.0f, Vask::WORLD_UPDATE_NODES | Vask::WORLD_UPDATE_EFFECTS);
        // Colour and depth are both wiped, so two frames differ only by what was drawn in each.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        server->BeginScene();
        level->GetWorld()->Render(&camera);
        server->EndScene();
        // Read before Present, after which the back buffer's content need not survive.
        std::vector<uint32_t> pixels = ReadScreen();
        server->Present(nullptr);
        return pixels;
    }

    std::unique_ptr<Vask::WorldServer> worldServer;
    // Declared after worldServer, so that it is destroyed first even without TearDown.
    std::unique_ptr<Vask::Level> level;
    float clock = 0.0f;
};

}  // namespace GameUITest
