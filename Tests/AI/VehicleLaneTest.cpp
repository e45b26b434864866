// The lane the player's moving vehicle sweeps, on a written level with a
// ground brush, the real runabout on the real ODE world and the level's real
// AI manager with the game's own brains: how the lane is shaped by the
// vehicle's size coefficient and speed, and a guard standing in the way of
// the car stepping out of it, walking from a honking crawl and running from
// anything faster.
#include "AI/level/AIGameLink.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AITimer.h"
#include "AI/brain/NPCBrain.h"
#include "AI/body/NPCPolicy.h"
#include "AI/tactics/TacticalService.h"
#include "AI/tasks/TaskProtectiveManouver.h"
#include "Core/Math.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/level/ActorControl.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/LevelFolderTest.h"
#include "Game/vehicles/Vehicle.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace Vask;

constexpr uint32_t VEHICLE_LANE_TEMPLATES = 0x564C4E45;  // 'VLNE'
constexpr float VEHICLE_LANE_FRAME = 1.0f / 30.0f;

// Two grounds 400 units a side, one north of the other; the runabout at
// the south end, its nose to the north; a guard north of it on its way and
// the farmer, who will drive, beside it; two waypoints whose areas cover
// the road round the guard. The one room, a shed, stands off
// the grounds: the road is outdoors.
constexpr const char* VEHICLE_LANE_LEVEL = "area 1024 1024 -64 256\r\n"
                                           "room Shed 300 0 300 340 40 340\r\n"
                                           "brush Models\\Props\\Ground.smf 0 0 0\r\n"
                                           "brush Models\\Props\\Ground.smf 0 0 400\r\n"
                                           "pack Guard Rifle Pistol Knife pouch WeaponMagazine:PistolMagazine\r\n"
                                           "entity Vehicle runabout Car CAR1 0 6 -150\r\n"
                                           "entity Actor GermanSoldier Guard GRD1 0 0 100 yaw 180 pack Guard weapon 1 ai\r\n"
                                           "entity Actor Villager Farmer FARM -30 0 -150\r\n"
                                           "waypoint Road 0 0 0 -60 100 100\r\n"
                                           "waypoint Verge 0 0 0 60 100 100\r\n"
                                           "link Road Verge\r\n";

class VehicleLane : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LoadCombatTemplates(VEHICLE_LANE_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(LoadTemplateFile(VEHICLE_LANE_TEMPLATES, "Scripts\\Templates\\Vehicles.vaskvs"));
        MarkPlayerTemplates();
        g_ActorCombatLink.Install(GetCombatActorLink());
        data.root.SetPathAlias("scripts", "Scripts\\");
        log = std::make_unique<VaskTest::LogCapture>();
        GetGameAILink()->StartupAI();
        LoadLevelText("lane", VEHICLE_LANE_LEVEL);
        ASSERT_FALSE(HasFatalFailure());
        manager = dynamic_cast<AIManager*>(level->GetAIManager());
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(level->GetVehicleCount(), 1);
        car = level->GetVehicle(0);
        farmer = Actor("Farmer");
        ASSERT_NE(farmer, nullptr);
        for (int32_t i = 0; i < manager->GetBrainCount(); ++i)
            if (std::string(manager->GetBrain(i)->GetName()) == "Guard")
                guard = dynamic_cast<NPCBrain*>(manager->GetBrain(i));
        ASSERT_NE(guard, nullptr);
        level->SetPlayer(farmer);
        manager->InitPlayer();
        ASSERT_TRUE(car->Enter(farmer));
        Run(1.0f, VEHICLE_LANE_FRAME);  // the car settles on its wheels
        ASSERT_EQ(manager->GetPlayerModel()->GetVehicle(), car);
        tactics = &guard->Tactics();
    }
    void TearDown() override
    {
        level.reset();
        GetGameAILink()->ShutdownAI();
        UnloadCombatTemplates(VEHICLE_LANE_TEMPLATES);
        LevelFolderTest::TearDown();
        g_fAITime = 0.0f;
    }

    // The way the car's nose points (the third row of its node).
    Vec3 Nose() const
    {
        Vec3 nose = car->GetModelNode().GetWorldMatrix().GetRow(2);
        nose.y = 0.0f;
        return Normalized(nose);
    }
    Vec3 CarAt() { return car->GetModelNode().GetWorldPosition(); }
    // The chassis made to move along its nose at that many km/h (a unit is
    // a tenth of a metre).
    void Cruise(float kmh) { car->GetPhysics().m_ChassisBody.SetLinearVel(Nose() * (kmh / 3.6f * 10.0f)); }
    // The lane's cost at the point as the guard's tactics see it now.
    float LaneCost(const Vec3& at)
    {
        tactics->Prepare(guard, TACTIC_VEHICLE | TACTIC_REFRESH);
        return tactics->EvaluatePosition(guard, at, TACTIC_VEHICLE, nullptr);
    }
    BaseCombatActor* GuardBody() const { return static_cast<BaseCombatActor*>(guard->GetGameEntity()); }

    std::unique_ptr<VaskTest::LogCapture> log;
    AIManager* manager = nullptr;
    Vehicle* car = nullptr;
    BaseCombatActor* farmer = nullptr;
    NPCBrain* guard = nullptr;
    TacticalService* tactics = nullptr;
};

// The lane runs from the car's middle along its travel; it is 15 units to
// each side at a crawl for the runabout's coefficient of 1, and widens and
// lengthens with the speed (by k/40 + 1 at k km/h); a vehicle of twice the
// coefficient sweeps a lane of half the size. Nothing lies behind the car
// or beyond the lane's sides, and a car standing still sweeps none.
TEST_F(VehicleLane, TheLaneGrowsWithTheSpeedAndShrinksWithTheSizeCoefficient)
{
    auto* made = dynamic_cast<VehicleTemplate*>(car->GetTemplate());
    ASSERT_NE(made, nullptr);
    EXPECT_FLOAT_EQ(made->m_vSizeLogicCoeff.x, 1.0f) << "the runabout's data";
    const struct Case {
        const char* name;
        float kmh;
        float size;
    } cases[] = {
        {"a crawl", 3.0f, 1.0f},
        {"40 km/h", 40.0f, 1.0f},
        {"80 km/h", 80.0f, 1.0f},
        {"40 km/h, coefficient 2", 40.0f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        made->m_vSizeLogicCoeff.x = c.size;
        Cruise(c.kmh);
        ASSERT_NEAR(car->GetSpeedKmh(), c.kmh, 0.01f);
        // One over the lane's scale: the unit of its along and across.
        const float unit = 60.0f * (c.kmh / 40.0f + 1.0f) / c.size;
        const Vec3 o = CarAt();
        const Vec3 nose = Nose();
        const Vec3 side{nose.z, 0.0f, -nose.x};
        EXPECT_NEAR(LaneCost(o + nose * 0.01f), 10.0f, 0.01f) << "in front of the middle";
        EXPECT_NEAR(LaneCost(o + nose * unit), 10.0f * std::exp(-0.8f), 0.02f) << "a unit ahead";
        EXPECT_NEAR(LaneCost(o + nose * unit + side * (0.24f * unit)), 10.0f * std::exp(-0.8f), 0.05f)
            << "at its side, the band barely falls";
        EXPECT_EQ(LaneCost(o + nose * unit + side * (0.26f * unit)), 0.0f) << "beside it";
        EXPECT_EQ(LaneCost(o + nose * unit - side * (0.26f * unit)), 0.0f) << "beside it, left";
        EXPECT_EQ(LaneCost(o - nose * 30.0f), 0.0f) << "behind";
        EXPECT_LT(LaneCost(o + nose * (3.0f * unit)), 0.01f) << "far ahead";
    }
    made->m_vSizeLogicCoeff.x = 1.0f;
    Cruise(0.0f);
    EXPECT_EQ(LaneCost(CarAt() + Nose() * 20.0f), 0.0f) << "standing still";
    // The farmer out of the car: no lane.
    Cruise(40.0f);
    ASSERT_TRUE(car->Leave());
    Run(VEHICLE_LANE_FRAME, VEHICLE_LANE_FRAME);
    Cruise(40.0f);
    EXPECT_EQ(LaneCost(CarAt() + Nose() * 40.0f), 0.0f) << "no one at the wheel";
}

// A car driven at a guard standing in its way: the guard takes the
// protective manoeuvre and steps out of the lane, walking aside from a
// honking car slower than 5 km/h, running from anything faster and from a
// crawl that does not honk; a car standing still sends no one aside.
struct VehicleLaneDriveCase {
    const char* name;
    float kmh;
    bool horn;
    float ahead;  // where the guard stands, from the car's middle
    uint32_t move;  // 0: no manoeuvre
};

void PrintTo(const VehicleLaneDriveCase& c, std::ostream* os) { *os << c.name; }

class VehicleLaneDrive : public VehicleLane, public ::testing::WithParamInterface<VehicleLaneDriveCase> {};

TEST_P(VehicleLaneDrive, TheGuardInTheWayStepsOutOfTheLane)
{
    const VehicleLaneDriveCase& c = GetParam();
    // The car gets up to its speed while the guard stands off the road;
    // then he stands in its way, facing away from it, and it honks.
    GuardBody()->SetPosition(Vec3{150.0f, 0.0f, 0.0f}, nullptr);
    for (float t = 0.0f; t < 0.5f; t += VEHICLE_LANE_FRAME) {
        Cruise(c.kmh);
        Run(VEHICLE_LANE_FRAME, VEHICLE_LANE_FRAME);
    }
    ASSERT_EQ(dynamic_cast<TaskProtectiveManouver*>(guard->GetTopTask()), nullptr) << "off the road";
    Vec3 stood = CarAt() + Nose() * c.ahead;
    stood.y = 0.0f;
    GuardBody()->SetPosition(stood, nullptr);
    if (c.horn)
        manager->AddTypedSound(CarAt(), 300.0f, SOUND_TYPE_HORN, nullptr);
    TaskProtectiveManouver* task = nullptr;
    float lane = 0.0f;
    for (float t = 0.0f; t < 3.0f && !task; t += VEHICLE_LANE_FRAME) {
        Cruise(c.kmh);
        Run(VEHICLE_LANE_FRAME, VEHICLE_LANE_FRAME);
        auto* top = dynamic_cast<TaskProtectiveManouver*>(guard->GetTopTask());
        if (top && guard->GetRequestedKind() == ACTION_KIND_MOVE) {
            task = top;
            lane = LaneCost(stood);
        }
    }
    if (c.move == 0) {
        EXPECT_EQ(task, nullptr);
        return;
    }
    ASSERT_NE(task, nullptr) << "no manoeuvre";
    EXPECT_TRUE(task->GetDangerInfo() & PROTECT_PLAYER_IN_VEHICLE);
    EXPECT_EQ((task->GetDangerInfo() & PROTECT_HORN) != 0, c.horn);
    EXPECT_EQ(guard->GetRequested(POLICY_KIND_MOVE), c.move);
    EXPECT_GT(lane, 0.0f) << "he stood in the lane";
    EXPECT_EQ(LaneCost(task->GetEscapePoint()), 0.0f) << "and goes out of it";
    EXPECT_NEAR(Distance(task->GetEscapePoint(), stood), 40.0f, 0.5f) << "one step of 40";
    Cruise(0.0f);
}

// The same honking crawl, the horn sounded by the player's key at the
// wheel: the guard in the way hears a horn and walks aside.
TEST_F(VehicleLane, TheHornKeyAtTheWheelSendsTheGuardInTheWayWalkingAside)
{
    // The farmer gets in again with the action key, as the player does.
    ActorControl control(level.get(), farmer);
    level->Control().SetController(&control);
    ASSERT_TRUE(car->Leave());
    const float north = 0.0f;
    farmer->SetPosition(car->UsePoint(), &north);
    control.OnAction(ACTOR_ACTION_ACTS, true);
    control.OnAction(ACTOR_ACTION_ACTS, false);
    Run(VEHICLE_LANE_FRAME, VEHICLE_LANE_FRAME);
    ASSERT_TRUE(car->IsDrivenBy(*farmer));
    GuardBody()->SetPosition(Vec3{150.0f, 0.0f, 0.0f}, nullptr);
    for (float t = 0.0f; t < 0.5f; t += VEHICLE_LANE_FRAME) {
        Cruise(3.0f);
        Run(VEHICLE_LANE_FRAME, VEHICLE_LANE_FRAME);
    }
    Vec3 stood = CarAt() + Nose() * 60.0f;
    stood.y = 0.0f;
    GuardBody()->SetPosition(stood, nullptr);
    control.OnAction(ACTOR_ACTION_WIST, true);
    control.OnAction(ACTOR_ACTION_WIST, false);
    TaskProtectiveManouver* task = nullptr;
    for (float t = 0.0f; t < 3.0f && !task; t += VEHICLE_LANE_FRAME) {
        Cruise(3.0f);
        Run(VEHICLE_LANE_FRAME, VEHICLE_LANE_FRAME);
        auto* top = dynamic_cast<TaskProtectiveManouver*>(guard->GetTopTask());
        if (top && guard->GetRequestedKind() == ACTION_KIND_MOVE)
            task = top;
    }
    ASSERT_NE(task, nullptr) << "no manoeuvre";
    EXPECT_TRUE(task->GetDangerInfo() & PROTECT_HORN);
    EXPECT_EQ(guard->GetRequested(POLICY_KIND_MOVE), MOVE_POLICY_WALK);
    Cruise(0.0f);
    level->Control().SetController(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    BySpeed, VehicleLaneDrive,
    ::testing::Values(VehicleLaneDriveCase{"HonkingCrawl", 3.0f, true, 60.0f, MOVE_POLICY_WALK},
                      VehicleLaneDriveCase{"Crawl", 3.0f, false, 45.0f, MOVE_POLICY_RUN},
                      VehicleLaneDriveCase{"Honking30", 30.0f, true, 150.0f, MOVE_POLICY_RUN},
                      VehicleLaneDriveCase{"Fast30", 30.0f, false, 150.0f, MOVE_POLICY_RUN},
                      VehicleLaneDriveCase{"Still", 0.0f, false, 45.0f, 0u}),
    [](const ::testing::TestParamInfo<VehicleLaneDriveCase>& info) { return std::string(info.param.name); });

}  // namespace
