// The agent's controls in the played game from recorded input
// (Playthrough/controls.play): from a new game on the demo level the agent
// walks, sneaks a shorter way in the same time, opens the kitchen's door
// with the action key and walks through it, draws the pistol and fires,
// gets into the runabout, drives it with the forward key and gets out.
// The script's checkpoints are where this test looks.
#include "Core/FourCC.h"
#include "Game/level/ActorControl.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/Door.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/vehicles/Vehicle.h"
#include "Playthrough.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using PlayedGameTest::PlayedGame;
using PlayedGameTest::PlaythroughPlayer;

TEST(ControlsPlaythrough, TheAgentWalksSneaksOpensADoorFiresAndDrivesTheRunabout)
{
    PlayedGame game;
    game.UseFixedClock();
    game.Start();
    PlaythroughPlayer player(game);

    int checkpoint = 0;
    Vask::Vec3 mark{0.0f, 0.0f, 0.0f};
    float walked = 0.0f;
    int32_t rounds = 0;
    player.atCheckpoint = [&](PlayedGame& played) {
        auto* level = dynamic_cast<Vask::Level*>(played.app->GetLevel());
        ASSERT_NE(level, nullptr);
        auto* agent = dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer());
        Vask::ActorControl* control = level->GetActorControl();
        ASSERT_TRUE(agent && control);
        ASSERT_GT(level->GetVehicleCount(), 0);
        Vask::Vehicle* car = level->GetVehicle(0);
        const Vask::Vec3 at = agent->GetNode()->GetWorldPosition();
        SCOPED_TRACE("checkpoint " + std::to_string(checkpoint + 1));
        switch (++checkpoint) {
        case 1:  // before the walk
            mark = at;
            break;
        case 2:  // walked a second
            walked = at.x - mark.x;
            EXPECT_GT(walked, 5.0f);
            EXPECT_EQ(agent->GetPosture(), Vask::POSTURE_STAND);
            mark = at;
            break;
        case 3:  // sneaked a second
            EXPECT_EQ(agent->GetPosture(), Vask::POSTURE_SNEAK);
            EXPECT_GT(at.x - mark.x, 1.0f);
            EXPECT_LT(at.x - mark.x, walked * 0.8f) << "sneaking is slower than walking";
            break;
        case 4: {  // the action key before the kitchen's door
            Vask::Door* door = level->Doors().FindDoorById(Vask::MakeFourCC("DKIT"));
            ASSERT_NE(door, nullptr);
            EXPECT_TRUE(door->GetState() == Vask::DOOR_OPEN || door->GetState() == Vask::DOOR_OPENING)
                << door->GetState();
            EXPECT_EQ(agent->GetPosture(), Vask::POSTURE_STAND);
            break;
        }
        case 5:  // through the door
            EXPECT_GT(at.x, 5.0f) << "in the kitchen";
            break;
        case 6:  // the pistol drawn
            ASSERT_NE(agent->GetWeaponInHands(), nullptr);
            rounds = agent->GetWeaponInHands()->GetAmmo();
            EXPECT_GT(rounds, 0);
            break;
        case 7:  // fired
            ASSERT_NE(agent->GetWeaponInHands(), nullptr);
            EXPECT_EQ(agent->GetWeaponInHands()->GetAmmo(), rounds - 1);
            break;
        case 8:  // the action key by the runabout
            EXPECT_EQ(control->GetDrivenObject(), static_cast<Vask::UsableObject*>(car));
            EXPECT_TRUE(car->IsDrivenBy(*agent));
            mark = car->GetNode()->GetWorldPosition();
            break;
        case 9: {  // driven with the forward key
            const Vask::Vec3 now = car->GetNode()->GetWorldPosition();
            EXPECT_GT((now - mark).Length(), 10.0f) << now.x << " " << now.z;
            EXPECT_TRUE(car->IsDrivenBy(*agent));
            break;
        }
        case 10:  // out again
            EXPECT_EQ(control->GetDrivenObject(), nullptr);
            EXPECT_FALSE(car->IsDrivenBy(*agent));
            break;
        default:
            ADD_FAILURE() << "a checkpoint too many";
        }
    };
    EXPECT_TRUE(player.Play(PlayedGameTest::ReadPlaythrough(std::string(VASK_SOURCE_DIR) +
                                                            "/Tests/Client/Game/Playthrough/controls.play")));
    EXPECT_EQ(checkpoint, 10);
}

}  // namespace
