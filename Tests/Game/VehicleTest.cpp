// Actors at doors and in vehicles, in a real level on the real terrain world
// with its physics: an actor opens a door, a soldier gets into the demo's
// runabout, drives it through the world's vehicle physics (ODE) with the
// movement keys and gets out again beside it.
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/level/ActorControl.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/Door.h"
#include "Game/entity/HudLink.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/vehicles/Vehicle.h"
#include "LevelFolderTest.h"
#include "Platform/Audio/DirectSound.h"
#include "Sound/SoundManager.h"
#include "TestLogCapture.h"
#include "World/World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr float VEHICLE_TEST_FRAME = 1.0f / 30.0f;
constexpr uint32_t VEHICLE_TEST_TEMPLATES = 0x56454854;  // 'VEHT'

// Two rooms with a door between them on a ground 400 units wide, a porter
// by the door; east of them a second ground 800 units long, with the
// runabout at its south end, its nose to the north, a soldier beside it
// and the agent on its other side.
constexpr const char* VEHICLE_TEST_LEVEL =
    "area 1024 1024 -64 256\r\n"
    "room West -100 0 -50 0 40 50\r\n"
    "room East 0 0 -50 100 40 50\r\n"
    "door Doorway West East -10 10 0 22\r\n"
    "brush Models\\Props\\Ground.smf 0 0 -150\r\n"
    "brush Models\\Props\\Ground.smf 300 0 -150\r\n"
    "brush Models\\Props\\Ground.smf 300 0 250\r\n"
    "brush Models\\Props\\DoorLeaf.smf 0 0 -10 door DOR1 Doorway 0 0 -10 90 90\r\n"
    "entity Actor GermanSoldier Porter POR1 -15 0 0 yaw 90\r\n"
    "entity Vehicle runabout Car CAR1 300 6 -300\r\n"
    "entity Actor GermanSoldier Driver DRV1 270 0 -300\r\n"
    "entity Actor Player Agent AGT1 340 0 -300\r\n";

// The speedometer the HUD was given last, how often its pictures were asked
// for ahead, and the value of the one entry of its action list (0: none).
class SpeedometerHud : public HudLink {
public:
    void SetSpeedometer(HudVehicle* vehicle) override
    {
        shown = vehicle;
        ++calls;
    }
    void PrepareSpeedometer() override { ++prepared; }
    void ClearActions() override { action = 0; }
    void AddAction(const char*, intptr_t value) override { action = value; }
    int32_t GetActionCount() override { return action ? 1 : 0; }
    intptr_t GetAction(int32_t) override { return action; }
    int32_t GetSelectedAction() override { return action ? 0 : -1; }
    HudVehicle* shown = nullptr;
    int calls = 0;
    int prepared = 0;
    intptr_t action = 0;
};

class VehicleLevel : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LoadCombatTemplates(VEHICLE_TEST_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(LoadTemplateFile(VEHICLE_TEST_TEMPLATES, "Scripts\\Templates\\Vehicles.vaskvs"));
        g_HudLink.Install(&hud);
        LoadLevelText("vehicles", VEHICLE_TEST_LEVEL);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(level->GetVehicleCount(), 1);
        car = level->GetVehicle(0);
        driver = Actor("Driver");
        ASSERT_NE(driver, nullptr);
    }
    void TearDown() override
    {
        UnloadCombatTemplates(VEHICLE_TEST_TEMPLATES);
        g_HudLink.Install(nullptr);
        LevelFolderTest::TearDown();
    }

    void Run(float seconds) { LevelFolderTest::Run(seconds, VEHICLE_TEST_FRAME); }
    // Runs until the test holds or the seconds are over.
    template <class Test>
    bool RunUntil(Test test, float seconds)
    {
        for (float t = 0.0f; t < seconds; t += VEHICLE_TEST_FRAME) {
            if (test())
                return true;
            Run(VEHICLE_TEST_FRAME);
        }
        return test();
    }

    Vec3 CarAt() { return car->GetModelNode().GetWorldPosition(); }

    SpeedometerHud hud;
    // The agent, the player, standing at the runabout's use point facing
    // north, half a second on.
    BaseCombatActor* AgentAtTheRunabout()
    {
        BaseCombatActor* agent = Actor("Agent");
        if (!agent)
            return nullptr;
        level->SetPlayer(agent);
        const float north = 0.0f;
        agent->SetPosition(car->UsePoint(), &north);
        Run(0.5f);
        return agent;
    }

    Vehicle* car = nullptr;
    BaseCombatActor* driver = nullptr;
};

TEST_F(VehicleLevel, TheLevelFilesVehicleStandsInTheWorld)
{
    EXPECT_STREQ(car->GetName(), "Car");
    EXPECT_EQ(car->GetUniqueId(), MakeFourCC("CAR1"));
    EXPECT_EQ(car->GetClassId(), FAMILY_VEHICLE);
    EXPECT_EQ(car->GetModelNode().m_dwCategoryMask, static_cast<uint32_t>(QUERY_MASK_VEHICLES));
    EXPECT_NE(car->GetModelNode().GetWorld(), nullptr);
    EXPECT_EQ(level->FindEntityByNode(&car->GetModelNode()), car);
    EXPECT_FALSE(car->IsEngineRunning());
    EXPECT_FALSE(car->HasDriver());
    EXPECT_GT(car->GetCameraDistance(), 20.0f);
    // Nobody drives: the keys do nothing.
    car->SetDriveInput(1);
    EXPECT_EQ(car->GetGearbox().m_dwInputFlags, 0u);
}

// The speedometer's pictures are read as a level with a vehicle loads, not
// in the frame the player gets in; a level without one reads none.
TEST_F(VehicleLevel, ALevelWithAVehicleHasTheSpeedometerReadAsItLoads)
{
    EXPECT_EQ(hud.prepared, 1);
    EXPECT_EQ(hud.calls, 0);
    car = nullptr;
    hud.prepared = 0;
    std::string text = VEHICLE_TEST_LEVEL;
    const size_t line = text.find("entity Vehicle");
    ASSERT_NE(line, std::string::npos);
    text.erase(line, text.find('\n', line) + 1 - line);
    LoadLevelText("walkers", text);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(level->GetVehicleCount(), 0);
    EXPECT_EQ(hud.prepared, 0);
}

// The size coefficient of the lane the AI keeps clear ahead of a moving
// vehicle: the demo's runabout gives 1; a template without one takes 1;
// one whose first number is not above 0, or that gives too few numbers, is
// refused with a warning and takes 1.
TEST_F(VehicleLevel, TheTemplatesSizeCoefficientIsReadOrRefused)
{
    auto* runabout = dynamic_cast<VehicleTemplate*>(car->GetTemplate());
    ASSERT_NE(runabout, nullptr);
    EXPECT_FLOAT_EQ(runabout->m_vSizeLogicCoeff.x, 1.0f);
    VaskTest::LogCapture log;
    const std::string path =
        data.Put("lanes.vaskvs", "root { templateClass = \"Vehicle\";\n"
                                 "Vehicle \"truck\" { SizeLogicCoeff = 0.5, 1.0, 2.0; }\n"
                                 "Vehicle \"plain\" { }\n"
                                 "Vehicle \"flat\" { SizeLogicCoeff = 0.0, 1.0, 1.0; }\n"
                                 "Vehicle \"short\" { SizeLogicCoeff = 2.0; } }");
    ASSERT_TRUE(LoadTemplateFile(VEHICLE_TEST_TEMPLATES, path.c_str()));
    const struct Case {
        const char* name;
        Vec3 size;
        bool warned;
    } cases[] = {
        {"truck", {0.5f, 1.0f, 2.0f}, false},
        {"plain", {1.0f, 1.0f, 1.0f}, false},
        {"flat", {1.0f, 1.0f, 1.0f}, true},
        {"short", {1.0f, 1.0f, 1.0f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* made = static_cast<VehicleTemplate*>(GetVehicleTemplateManager().FindTemplate(FAMILY_VEHICLE, c.name));
        ASSERT_NE(made, nullptr);
        EXPECT_FLOAT_EQ(made->m_vSizeLogicCoeff.x, c.size.x);
        EXPECT_FLOAT_EQ(made->m_vSizeLogicCoeff.y, c.size.y);
        EXPECT_FLOAT_EQ(made->m_vSizeLogicCoeff.z, c.size.z);
        EXPECT_EQ(log.Contains(std::string("<") + c.name + ">: SizeLogicCoeff"), c.warned);
    }
}

TEST_F(VehicleLevel, ASoldierGetsInDrivesAndGetsOut)
{
    level->SetPlayer(driver);
    const Vec3 start = CarAt();
    ASSERT_TRUE(car->CanUse(*driver));
    car->Use(*driver);
    ASSERT_TRUE(car->IsDrivenBy(*driver));
    EXPECT_TRUE(driver->IsInVehicle());
    EXPECT_EQ(driver->GetModelNode().GetWorld(), nullptr);
    EXPECT_TRUE(car->IsEngineRunning());
    EXPECT_EQ(hud.shown, car);
    // A second actor may not get in while it is driven.
    BaseCombatActor* porter = Actor("Porter");
    ASSERT_NE(porter, nullptr);
    EXPECT_FALSE(car->CanUse(*porter));
    car->Use(*porter);
    EXPECT_TRUE(car->IsDrivenBy(*driver));

    Run(1.0f);
    EXPECT_EQ(car->GetWheelsOnGround(), 4);
    car->SetDriveInput(1);
    EXPECT_EQ(car->GetGearbox().m_dwInputFlags, VEHICLE_INPUT_FORWARD);
    Run(4.0f);
    EXPECT_GT(car->GetSpeedKmh(), 15.0f);
    const Vec3 ahead = CarAt();
    EXPECT_GT(ahead.z - start.z, 50.0f) << "it drove ahead";
    EXPECT_NEAR(ahead.x, start.x, 10.0f);
    // Metres.
    EXPECT_GT(car->GetOdometer(), 5.0f);
    EXPECT_GT(car->GetGauge(), 0.0f);
    EXPECT_LE(car->GetGauge(), 1.0f);
    // The driver rides along.
    EXPECT_LT(Distance(driver->GetModelNode().m_vPosition, ahead), 1.0f);

    // Steering one way and the other turns it opposite ways: the heading's
    // change over the last half second of each.
    const auto heading = [&]() {
        const Vec3 nose = car->GetModelNode().GetWorldMatrix().TransformVector(Vec3{0.0f, 0.0f, 1.0f});
        return std::atan2(nose.x, nose.z);
    };
    const auto turning = [&](uint32_t keys) {
        car->SetDriveInput(keys);
        Run(1.0f);
        const float before = heading();
        Run(0.5f);
        return heading() - before;
    };
    const float left = turning(1 | 4);
    const float right = turning(1 | 8);
    EXPECT_GT(std::fabs(left), 0.02f);
    EXPECT_GT(std::fabs(right), 0.02f);
    EXPECT_LT(left * right, 0.0f);
    // Left turns the nose from +z towards -x, the left of a driver who
    // looks along +z (x to the right, y up).
    EXPECT_LT(left, 0.0f);

    car->SetDriveInput(0);
    car->Use(*driver);
    EXPECT_FALSE(car->HasDriver());
    EXPECT_FALSE(driver->IsInVehicle());
    EXPECT_FALSE(car->IsEngineRunning());
    EXPECT_EQ(hud.shown, nullptr);
    EXPECT_EQ(driver->GetModelNode().GetWorld(), level->GetWorld());
    // Out beside it, on its left.
    const Vec3 at = CarAt();
    const float away = Distance(Vec3{driver->GetModelNode().m_vPosition.x, 0.0f, driver->GetModelNode().m_vPosition.z},
                                Vec3{at.x, 0.0f, at.z});
    EXPECT_GT(away, 10.0f);
    EXPECT_LT(away, 16.0f);
    const float odometer = car->GetOdometer();
    Run(1.0f);
    EXPECT_FLOAT_EQ(car->GetOdometer(), odometer);
    // The soldier stands on the ground again.
    Run(1.0f);
    EXPECT_NEAR(driver->GetModelNode().m_vPosition.y, 0.0f, 1.0f);
}

// The soldiers' kind has no animations for the runabout: the actor's
// vehicle event is refused, without a record to read.
// A user of the level's objects that is no actor: a door would take it, a
// vehicle has no seat for it.
struct NoActorUser final : ObjectUser {
    bool OpenDoor(Door*) override { return false; }
    bool CloseDoor(Door*) override { return false; }
    const Matrix& GetUserMatrix() override { return matrix; }
    Matrix matrix{};
};

TEST_F(VehicleLevel, OnlyAnActorGetsIn)
{
    NoActorUser user;
    VaskTest::LogCapture log;
    EXPECT_FALSE(car->CanUse(user));
    car->Use(user);
    EXPECT_TRUE(log.Contains("is used by what is no actor"));
    EXPECT_EQ(car->GetDriver(), nullptr);
    EXPECT_FALSE(car->IsEngineRunning());
}

TEST_F(VehicleLevel, AnActorWithoutARecordForTheVehiclePlaysNoEvent)
{
    Run(0.2f);
    EXPECT_EQ(driver->GetActorTemplate()->FindVehicle("runabout"), -1);
    EXPECT_FALSE(driver->PlayVehicleEvent("runabout", true, 0));
    EXPECT_FALSE(driver->PlayVehicleEvent(nullptr, false, 0));
    EXPECT_FALSE(driver->IsInVehicle());
}

// The agent's kind has its animations for the runabout. Getting in, he is
// the driver at once (the engine runs; no one else may get in) but sits
// down where he stands, out of the seat and the drive input waiting, until
// the animation is over; then he takes the seat, out of the world. Getting
// out, he stands beside the vehicle and gets up, the animation played to
// its notification and end, and stands idle on the ground there.
TEST_F(VehicleLevel, TheAgentSitsDownIntoTheRunaboutAndGetsUpBesideIt)
{
    BaseCombatActor* agent = AgentAtTheRunabout();
    ASSERT_NE(agent, nullptr);
    ASSERT_GE(agent->GetActorTemplate()->FindVehicle("runabout"), 0);
    const Animator& animator = agent->GetAnimator();
    const int32_t in = animator.FindAnimation("Vehicle_In");
    const int32_t out = animator.FindAnimation("Vehicle_Out");
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    const Vec3 stood = agent->GetModelNode().m_vPosition;

    ASSERT_TRUE(car->CanUse(*agent));
    car->Use(*agent);
    EXPECT_EQ(car->GetBoarding(), agent);
    // The driver from the start: the engine runs, the HUD shows it.
    EXPECT_TRUE(car->IsDrivenBy(*agent));
    EXPECT_TRUE(car->IsEngineRunning());
    EXPECT_EQ(hud.shown, car);
    EXPECT_FALSE(car->CanUse(*driver));
    car->Use(*driver);
    EXPECT_EQ(car->GetBoarding(), agent);
    // The drive input waits for the seat.
    car->SetDriveInput(1);
    EXPECT_EQ(car->GetGearbox().m_dwInputFlags, 0u);
    float took = 0.0f;
    bool sat = false;
    for (; took < 3.0f && !agent->IsInVehicle(); took += VEHICLE_TEST_FRAME) {
        Run(VEHICLE_TEST_FRAME);
        if (!agent->IsInVehicle()) {
            sat = sat || animator.IsPlaying(0, in);
            EXPECT_EQ(agent->GetModelNode().GetWorld(), level->GetWorld());
            EXPECT_LT(Distance(agent->GetModelNode().m_vPosition, stood), 1.0f);
        }
    }
    EXPECT_TRUE(sat) << "the getting-in animation played";
    // 10 frames at 25 a second.
    EXPECT_NEAR(took, 0.4f, 0.15f);
    ASSERT_TRUE(agent->IsInVehicle());
    EXPECT_EQ(car->GetDriver(), agent);
    EXPECT_EQ(car->GetBoarding(), nullptr);
    EXPECT_EQ(agent->GetModelNode().GetWorld(), nullptr);
    EXPECT_LT(Distance(agent->GetModelNode().m_vPosition, CarAt()), 1.0f) << "in the seat";

    car->SetDriveInput(1);
    Run(2.0f);
    car->SetDriveInput(0);
    Run(1.0f);
    car->Use(*agent);
    EXPECT_FALSE(car->HasDriver());
    EXPECT_FALSE(agent->IsInVehicle());
    EXPECT_EQ(agent->GetModelNode().GetWorld(), level->GetWorld());
    EXPECT_TRUE(agent->GetStateFlags2() & ACTOR2_LEAVING_VEHICLE);
    // Beside the vehicle as it stood when he got out, on its left, where
    // he stays while he gets up (the vehicle may roll on).
    const Vec3 left = CarAt();
    const Vec3 gotOut = agent->GetModelNode().m_vPosition;
    const float away = Distance(Vec3{gotOut.x, 0.0f, gotOut.z}, Vec3{left.x, 0.0f, left.z});
    EXPECT_GT(away, 10.0f);
    EXPECT_LT(away, 16.0f);
    Run(0.2f);
    EXPECT_TRUE(animator.IsPlaying(0, out)) << animator.GetCurrentAnimation(0) << " " << animator.GetCurrentAnimation(1) << " lock " << animator.GetEventLock();
    ASSERT_TRUE(RunUntil([&] { return animator.GetEventLock() == -1; }, 3.0f));
    EXPECT_FALSE(agent->GetStateFlags2() & ACTOR2_LEAVING_VEHICLE) << "told at the notification";
    Run(0.5f);
    EXPECT_EQ(animator.GetStateGroupIndex(), agent->GetActorTemplate()->m_byStandGroup);
    EXPECT_EQ(animator.GetStateIndex(), agent->GetActorTemplate()->m_iIdleState);
    // On the ground, where he got out.
    const Vec3 now = agent->GetModelNode().m_vPosition;
    EXPECT_LT(Distance(Vec3{now.x, 0.0f, now.z}, Vec3{gotOut.x, 0.0f, gotOut.z}), 0.5f);
    EXPECT_NEAR(now.y, 0.0f, 1.0f);

    // The action key again while he sits down: he stands beside the
    // vehicle at once and never takes the seat.
    ASSERT_TRUE(RunUntil([&] { return car->GetSpeedKmh() < 0.5f; }, 10.0f));
    const float north = 0.0f;
    agent->SetPosition(car->UsePoint() + Vec3{-3.0f, 0.0f, 2.0f}, &north);
    Run(0.5f);
    car->Use(*agent);
    ASSERT_EQ(car->GetBoarding(), agent);
    Run(0.1f);
    car->Use(*agent);
    EXPECT_EQ(car->GetBoarding(), nullptr);
    EXPECT_FALSE(car->HasDriver());
    EXPECT_FALSE(car->IsEngineRunning());
    EXPECT_LT(Distance(agent->GetModelNode().m_vPosition, car->UsePoint()), 1.0f);
    Run(1.0f);
    EXPECT_FALSE(agent->IsInVehicle());
    EXPECT_EQ(agent->GetModelNode().GetWorld(), level->GetWorld());
}

// Saved while the agent sits down, the game loads with him still the
// driver and out of the seat; the first update seats him, out of the world,
// and the vehicle drives.
TEST_F(VehicleLevel, TheAgentSavedWhileGettingInTakesTheSeatAfterTheLoad)
{
    BaseCombatActor* agent = AgentAtTheRunabout();
    ASSERT_NE(agent, nullptr);
    car->Use(*agent);
    Run(0.1f);
    ASSERT_EQ(car->GetBoarding(), agent);
    MemoryStreamWriter writer;
    ASSERT_TRUE(level->SaveState(&writer));
    const std::vector<uint8_t> saved = writer.GetData();
    level.reset();
    ClearPointerRegistries();

    level = std::make_unique<Level>();
    MemoryStreamReader reader(saved);
    ASSERT_TRUE(level->LoadState(&reader));
    level->AfterLoad();
    ASSERT_EQ(level->GetVehicleCount(), 1);
    car = level->GetVehicle(0);
    agent = Actor("Agent");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(car->GetDriver(), agent);
    EXPECT_EQ(car->GetBoarding(), agent);
    EXPECT_FALSE(agent->IsInVehicle());
    Run(VEHICLE_TEST_FRAME);
    EXPECT_EQ(car->GetBoarding(), nullptr);
    EXPECT_TRUE(agent->IsInVehicle());
    EXPECT_EQ(agent->GetModelNode().GetWorld(), nullptr);
    car->SetDriveInput(1);
    EXPECT_EQ(car->GetGearbox().m_dwInputFlags, VEHICLE_INPUT_FORWARD);
    car->SetDriveInput(0);
}

// The door waits for the hand: it turns at the "OpenDoor" animation's
// notification, the actor busy until then (a second opening refused); it
// is shut at once.
TEST_F(VehicleLevel, AnActorOpensADoorWithItsAnimationAndShutsItAtOnce)
{
    Run(0.2f);
    BaseCombatActor* porter = Actor("Porter");
    ASSERT_NE(porter, nullptr);
    Door* door = level->Doors().FindDoorById(MakeFourCC("DOR1"));
    ASSERT_NE(door, nullptr);
    EXPECT_FALSE(porter->OpenDoor(nullptr));
    ASSERT_TRUE(porter->OpenDoor(door));
    EXPECT_EQ(door->GetState(), DOOR_CLOSED);
    EXPECT_EQ(porter->DoorsVehicles().GetPendingDoor(), door);
    EXPECT_FALSE(porter->OpenDoor(door)) << "busy";
    Run(0.6f);
    EXPECT_EQ(door->GetState(), DOOR_OPENING);
    EXPECT_EQ(porter->DoorsVehicles().GetPendingDoor(), nullptr);
    EXPECT_FALSE(porter->GetStateFlags() & ACTOR_BUSY);
    Run(1.5f);
    EXPECT_EQ(door->GetState(), DOOR_OPEN);
    // The porter stands clear of the doorway: the door shuts.
    ASSERT_TRUE(porter->CloseDoor(door));
    Run(1.5f);
    EXPECT_EQ(door->GetState(), DOOR_CLOSED);
    EXPECT_FALSE(porter->CloseDoor(door));
}

// The horn is the driver's: it plays its effect at the vehicle, a second
// press starts it again, and it ends with the vehicle.
TEST_F(VehicleLevel, TheHornPlaysAtTheVehicleAndEndsWithIt)
{
    ASSERT_TRUE(UseLoopbackAudio(22050));
    auto sound = std::make_unique<SoundManager>();
    ASSERT_TRUE(sound->Initialize(nullptr, 0, 255));
    ASSERT_EQ(sound->LoadBank("Sounds\\basesoundsfx.vaskvs"), 0);
    const int32_t horn = sound->FindSound("vehicle_horn", SOUND_CHANNEL_ANY, -1);
    ASSERT_NE(horn, SOUND_NO_ID);
    EXPECT_FALSE(car->SoundHorn()) << "nobody at the wheel";
    EXPECT_EQ(car->GetHornSound(), SOUND_NO_EFFECT);
    ASSERT_TRUE(car->Enter(driver));
    ASSERT_TRUE(car->SoundHorn());
    const SoundHandle first = car->GetHornSound();
    ASSERT_NE(first, SOUND_NO_EFFECT);
    EXPECT_TRUE(sound->IsEffectPlaying(first, horn));
    ASSERT_TRUE(car->SoundHorn());
    const SoundHandle second = car->GetHornSound();
    EXPECT_TRUE(sound->IsEffectPlaying(second, horn));
    EXPECT_TRUE(first == second || !sound->IsEffectPlaying(first, horn));
    level.reset();
    EXPECT_FALSE(sound->IsEffectPlaying(second, horn));
}

// What the AI hears of the vehicles: "moved", "entered", "left" with the
// vehicle's name, "struck <vehicle> <actor>" and "noise <type> <radius>
// <interval>".
class VehicleRecordingAI : public AIManagerBase {
public:
    explicit VehicleRecordingAI(std::vector<std::string>& lines) : m_Lines(lines) {}
    void OnObjectMoved(BaseEntity* object) override { m_Lines.push_back(std::string("moved ") + object->GetName()); }
    void OnVehicleEntered(BaseEntity* vehicle) override
    {
        m_Lines.push_back(std::string("entered ") + vehicle->GetName());
    }
    void OnVehicleLeft(BaseEntity* vehicle) override { m_Lines.push_back(std::string("left ") + vehicle->GetName()); }
    void OnVehicleHitActor(BaseEntity* vehicle, BaseEntity* actor) override
    {
        m_Lines.push_back(std::string("struck ") + vehicle->GetName() + " " + actor->GetName());
    }
    void AddTypedSound(const Vec3&, float radius, int32_t type, const TypedNoiseOptions* options) override
    {
        m_Lines.push_back("noise " + std::to_string(type) + " " + std::to_string(static_cast<int>(radius)) + " " +
                          std::to_string(options ? static_cast<int>(options->minimumInterval) : -1));
    }

private:
    std::vector<std::string>& m_Lines;
};

class VehicleRecordingAILink : public AIManagerLink {
public:
    AIManagerBase* CreateAIManager(Level*) override { return new VehicleRecordingAI(lines); }
    std::vector<std::string> lines;
};

class VehicleLevelWithAI : public VehicleLevel {
protected:
    void SetUp() override
    {
        g_AIManagerLink.Install(&ai);
        VehicleLevel::SetUp();
    }
    void TearDown() override
    {
        VehicleLevel::TearDown();
        g_AIManagerLink.Install(nullptr);
    }
    int Count(const std::string& line) const { return static_cast<int>(std::count(ai.lines.begin(), ai.lines.end(), line)); }

    VehicleRecordingAILink ai;
};

// The player gets in with the action key: the AI's model of the player
// takes the vehicle, the vehicle's moves are told every 2 s of driving and
// its engine is heard (type 7, 300 round, at most once a second); the
// camera orbits the vehicle at its distance and the mouse turns it round
// the vehicle, not the vehicle. Out again, the AI hears of that too. The
// HUD's action list offers the vehicle beside it, nothing inside.
TEST_F(VehicleLevelWithAI, ThePlayerDrivesWithTheCameraRoundTheVehicleAndTheAIHearsOfIt)
{
    level->SetPlayer(driver);
    ActorControl control(level.get(), driver);
    level->Control().SetController(&control);
    const float north = 0.0f;
    driver->SetPosition(car->UsePoint(), &north);
    Run(0.3f);
    EXPECT_EQ(hud.action, ACTOR_USE_ENTER_VEHICLE);
    ai.lines.clear();
    // On foot the horn key sounds nothing.
    control.OnAction(ACTOR_ACTION_WIST, true);
    control.OnAction(ACTOR_ACTION_WIST, false);
    Run(VEHICLE_TEST_FRAME);
    EXPECT_TRUE(ai.lines.empty());
    control.OnAction(ACTOR_ACTION_ACTS, true);
    control.OnAction(ACTOR_ACTION_ACTS, false);
    Run(VEHICLE_TEST_FRAME);
    ASSERT_TRUE(car->IsDrivenBy(*driver));
    EXPECT_EQ(hud.action, ACTOR_USE_NONE);
    EXPECT_EQ(Count("entered Car"), 1);
    EXPECT_EQ(Count("moved Car"), 1);
    EXPECT_GT(Count("noise 7 300 1"), 0);
    // At the wheel it sounds the runabout's horn, heard as a horn 600
    // round, once a press.
    EXPECT_STREQ(dynamic_cast<VehicleTemplate*>(car->GetTemplate())->m_sHornSound.c_str(), "vehicle_horn");
    control.OnAction(ACTOR_ACTION_WIST, true);
    Run(VEHICLE_TEST_FRAME);
    control.OnAction(ACTOR_ACTION_WIST, false);
    Run(VEHICLE_TEST_FRAME);
    EXPECT_EQ(Count("noise 12 600 -1"), 1);

    control.OnAction(ACTOR_ACTION_MFRD, true);
    Run(4.5f);
    EXPECT_EQ(Count("moved Car"), 3);
    const Camera& camera = *control.GetCamera();
    EXPECT_NEAR(Distance(camera.m_vPosition, CarAt()), car->GetCameraDistance(), 0.5f);
    EXPECT_NEAR(control.GetCameraDistance(), car->GetCameraDistance(), 0.01f);
    // A half turn of the mouse: the camera looks at the vehicle from its
    // other side.
    const Vec3 before = camera.m_vPosition - CarAt();
    const float yaw = driver->GetYaw();
    control.AddLook(MATH_PI / PLAYER_LOOK_SCALE, 0.0f);
    Run(VEHICLE_TEST_FRAME);
    const Vec3 after = camera.m_vPosition - CarAt();
    EXPECT_LT(Vec3(before.x, 0.0f, before.z).Dot(Vec3(after.x, 0.0f, after.z)), 0.0f);
    EXPECT_FLOAT_EQ(driver->GetYaw(), yaw);
    control.OnAction(ACTOR_ACTION_MFRD, false);

    control.OnAction(ACTOR_ACTION_ACTS, true);
    control.OnAction(ACTOR_ACTION_ACTS, false);
    Run(VEHICLE_TEST_FRAME);
    EXPECT_FALSE(car->HasDriver());
    EXPECT_EQ(Count("left Car"), 1);
    EXPECT_EQ(hud.action, ACTOR_USE_ENTER_VEHICLE);
    level->Control().SetController(nullptr);
}

// Driven into the porter standing in its way, the vehicle strikes him down
// (he does not step aside): the AI hears of it once, with the vehicle and
// the porter.
TEST_F(VehicleLevelWithAI, TheDrivenVehicleStrikesDownTheSoldierInItsWay)
{
    BaseCombatActor* porter = Actor("Porter");
    ASSERT_NE(porter, nullptr);
    porter->SetPosition(CarAt() + Vec3{0.0f, -6.0f, 110.0f}, nullptr);
    level->SetPlayer(driver);
    ASSERT_TRUE(car->Enter(driver));
    Run(1.0f);
    ai.lines.clear();
    car->SetDriveInput(1);
    ASSERT_TRUE(RunUntil([&] { return (porter->GetStateFlags() & ACTOR_DOWN) != 0; }, 8.0f))
        << "car at " << CarAt().z << ", porter at " << porter->GetModelNode().m_vPosition.z;
    EXPECT_TRUE(porter->GetStateFlags() & (ACTOR_KILLED | ACTOR_KNOCKED_OUT));
    EXPECT_LT(porter->GetHealth(), 100) << "hurt";
    EXPECT_GE(car->GetSpeedKmh(), 10.0f);
    Run(1.0f);
    EXPECT_EQ(Count("struck Car Porter"), 1);
    car->SetDriveInput(0);
}

// A vehicle that was driven is stored, restored into a new vehicle (set up
// out of the world, then put into it in place of the first) and stored
// again; a record cut short is refused.
TEST_F(VehicleLevel, AVehicleIsStoredAndRestoredToTheSameRecord)
{
    car->Use(*driver);
    car->SetDriveInput(1);
    Run(2.0f);
    car->SetDriveInput(0);
    car->Use(*driver);
    const float odometer = car->GetOdometer();
    ASSERT_GT(odometer, 0.0f);
    MemoryStreamWriter first;
    ASSERT_TRUE(car->Store(&first));

    // Into the same level, where the stored one leaves the world.
    car->RemoveFromWorld();
    EXPECT_EQ(car->GetModelNode().GetWorld(), nullptr);
    Vehicle copy;
    copy.SetLevel(level.get());
    MemoryStreamReader reader(first.GetData());
    ASSERT_TRUE(copy.Restore(&reader));
    EXPECT_EQ(reader.BytesLeft(), 0);
    EXPECT_EQ(copy.GetModelNode().GetWorld(), nullptr);
    copy.PostLoad();
    EXPECT_EQ(copy.GetModelNode().GetWorld(), level->GetWorld());
    EXPECT_STREQ(copy.GetName(), "Car");
    EXPECT_FLOAT_EQ(copy.GetOdometer(), odometer);
    EXPECT_FALSE(copy.HasDriver());
    // The chassis where it stood; its body record round trips through the
    // physics library's double precision, so only to the last bits.
    EXPECT_LT(Distance(copy.GetModelNode().m_vPosition, car->GetModelNode().m_vPosition), 1e-3f);
    EXPECT_LT(Distance(copy.GetPhysics().m_ChassisBody.GetPosition(), car->GetPhysics().m_ChassisBody.GetPosition()),
              1e-3f);
    MemoryStreamWriter second;
    ASSERT_TRUE(copy.Store(&second));
    EXPECT_EQ(second.GetData().size(), first.GetData().size());

    for (size_t cut : {size_t{8}, first.GetData().size() / 2, first.GetData().size() - 1}) {
        Vehicle broken;
        broken.SetLevel(level.get());
        MemoryStreamReader shortReader(first.GetData().data(), cut);
        EXPECT_FALSE(broken.Restore(&shortReader)) << cut;
    }
}

// The level ends while the player sits at the wheel: the HUD lets go of the
// vehicle, and nothing reaches the actors that went before it.
TEST_F(VehicleLevel, ALevelEndsWithThePlayerAtTheWheel)
{
    level->SetPlayer(driver);
    car->Use(*driver);
    ASSERT_EQ(hud.shown, car);
    Run(0.5f);
    level.reset();
    EXPECT_EQ(hud.shown, nullptr);
}

}  // namespace
