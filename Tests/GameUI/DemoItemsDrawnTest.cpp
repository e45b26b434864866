// The pickups the demo level lays on its floors and its runabout, drawn by
// the level's own world: from a camera above each, the frame differs where
// it lies from the frame with its node hidden.
#include "Collision/Collision.h"
#include "Core/ConVar.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/items/BaseItem.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/level/Level.h"
#include "Game/vehicles/Vehicle.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/templates/ObjectTemplate.h"
#include "DemoLevelDrawn.h"
#include "MeshSystem/Model.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "World/Camera.h"
#include "World/ModelNode.h"
#include "World/World.h"
#include "World/WorldServer.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using GameUITest::SCREEN_H;
using GameUITest::SCREEN_W;

class DemoItemsDrawn : public GameUITest::DemoLevelDrawn {};

// Each item, and the runabout, lies in the middle of a view that looks down
// at it from above; its pixels there are those of its model, not of what
// lies under it. Without shadows, only the model itself can tell the frame
// apart from the frame with its node hidden.
TEST_F(DemoItemsDrawn, ThePickupsOnTheFloorsAndTheRunaboutAreSeenWhereTheyStand)
{
    Vask::SetConVarInt("r_shadows", 0);
    const struct {
        const char* name;
        float height;  // of the camera above the node
    } cases[] = {{"StoreF1a", 8.0f}, {"StoreF1b", 8.0f}, {"StudyPick", 8.0f}, {"HallPistol", 8.0f}, {"Runabout", 40.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vask::ModelNode* node = NodeOf(c.name);
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->GetWorld(), nullptr) << "in the world";
        const Vask::Vec3 at = node->GetWorldPosition();
        Vask::Camera camera;
        camera.m_vPosition = Vask::Vec3{at.x, at.y + c.height, at.z - c.height * 3.0f / 8.0f};
        camera.m_fNear = 1.0f;
        camera.m_fFar = 100000.0f;
        camera.m_fAspect = static_cast<float>(SCREEN_H) / SCREEN_W;
        camera.m_fFov = 1.2f;
        camera.m_bProjectionDirty = 1;
        Vask::Vec3 forward{0.0f, -8.0f, 3.0f};
        forward.Normalize();
        // The view's up at right angles to the look (north is up on screen).
        Vask::Vec3 up{0.0f, 3.0f, 8.0f};
        up.Normalize();
        camera.SetViewAxes(forward, up);

        // The world's first frames settle; the last one is compared.
        std::vector<uint32_t> with;
        for (int frame = 0; frame < 3; ++frame)
            with = DrawWorld(camera);
        node->SetHidden(true);
        std::vector<uint32_t> without;
        for (int frame = 0; frame < 3; ++frame)
            without = DrawWorld(camera);
        node->SetHidden(false);
        ASSERT_EQ(with.size(), without.size());
        ASSERT_FALSE(with.empty());

        // The middle fifth of the view, where the item lies.
        const auto distance = [](uint32_t a, uint32_t b) {
            int sum = 0;
            for (int shift = 0; shift < 24; shift += 8)
                sum += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
            return sum;
        };
        int differing = 0;
        for (int y = SCREEN_H * 2 / 5; y < SCREEN_H * 3 / 5; ++y)
            for (int x = SCREEN_W * 2 / 5; x < SCREEN_W * 3 / 5; ++x) {
                const size_t i = static_cast<size_t>(y) * SCREEN_W + x;
                differing += distance(with[i], without[i]) > 24;
            }
        EXPECT_GT(differing, 200) << "the model's own pixels in the middle of the view";
    }
}

}  // namespace
