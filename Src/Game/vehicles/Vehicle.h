#pragma once
// A drivable vehicle of the level: its model node, the vehicle physics with
// the gearbox, the suspension emulator and the driver, and the actor at the
// wheel. An actor gets in with the action key (its node leaves the world and
// rides along), drives with the movement keys (forward, back, left, right
// become the gearbox's input flags) and gets out beside the vehicle. While
// the level's player drives, the HUD's speedometer shows the vehicle.
//
// The 'VH' family's templates carry the vehicle's model ("Visual" "Model"),
// its physics ("Physics", with its "GearBox" and "Suspension") and the
// sound effect of its horn ("Sounds" "Horn").
#include "Core/ConVar.h"
#include "Game/entity/BaseEntity.h"
#include "Game/entity/HudLink.h"
#include "Game/templates/ObjectTemplate.h"
#include "Game/entity/UsableObject.h"
#include "Physics/VehicleControllers.h"
#include "Physics/VehiclePhysics.h"
#include "Physics/VehicleSuspension.h"
#include "World/ModelNode.h"

#include <cstdint>
#include <vector>

namespace Vask {

class BaseActor;

// Vehicle flags: closed (its roof and doors shut; it starts as its
// template says), kept out of the world (a vehicle being restored).
constexpr uint32_t VEHICLE_CLOSED = 0x1;
constexpr uint32_t VEHICLE_OUT_OF_WORLD = 0x100;

// The most bodies a vehicle hides.
constexpr int32_t VEHICLE_PASSENGERS = 8;

// The size coefficient of a vehicle template that gives none.
constexpr float VEHICLE_SIZE_LOGIC_DEFAULT = 1.0f;

// The orbit of the camera of a driven vehicle, in the vehicle's bounding
// radius.
extern ConVar cl_vehicle_camera_radius;

// A template of the "Vehicle" family.
class VehicleTemplate : public ObjectTemplate {
public:
    bool Load(const VScriptNode& node) override;
    const char* GetFamilyName() const override { return "Vehicle"; }
    const int32_t* GetClassId() const override { return &m_iClassId; }

    int32_t m_iClassId = FAMILY_VEHICLE;
    String m_sModel;
    String m_sHornSound;
    VehicleTemplatePhysics m_Physics;
    bool m_bHasPhysics = false;
    // "Properties" "Closed": the vehicle has a roof and doors, so that
    // what rides in it is not seen from outside.
    bool m_bClosed = false;
    // "SizeLogicCoeff": how the AI sizes the lane the moving vehicle
    // sweeps (the first component; a larger one gives a shorter, narrower
    // lane). 1 when the template has none; a first component that is not
    // above 0 is refused (logged) and 1 is used.
    Vec3 m_vSizeLogicCoeff{VEHICLE_SIZE_LOGIC_DEFAULT, VEHICLE_SIZE_LOGIC_DEFAULT, VEHICLE_SIZE_LOGIC_DEFAULT};
};

// The manager of the "Vehicle" family ('VH').
ObjectTemplateManager& GetVehicleTemplateManager();

class Vehicle final : public BaseEntity, public UsableObject, public VehicleCallbacks, public HudVehicle {
public:
    static constexpr int32_t CLASS_ID = FAMILY_VEHICLE;

    Vehicle();
    ~Vehicle() override;

    // The model, the physics from the template and the node at the
    // placement; refused (logged) without a vehicle template, its physics
    // or its model.
    bool Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate) override;
    void RemoveFromWorld() override;
    ObjectTemplate* GetTemplate() const override { return m_pTemplate; }
    void Update(float dt) override;
    // The base ids, the template's name, the node, the vehicle's own fields
    // (flags, odometer, engine, the driver's save id), the vehicle body
    // record, then the gearbox's, the suspension's and the driver's
    // records. Restore sets the physics up out of the world first, so that
    // the body record fills a set-up model; PostLoad puts it back into the
    // level's world and finds the driver and the passengers.
    void Serialize(RecordArchive& archive) override;
    void PostLoad() override;
    // A save's record of the passengers, apart from the vehicle's own
    // record and after it (saves from before vehicles hid bodies have
    // none): the count, then the passengers' save ids. A damaged record is
    // refused.
    void SerializePassengers(RecordArchive& archive);
    // A vehicle restored from a save without that record: nothing rides
    // in it, and it is closed when its kind is.
    void RestoreWithoutPassengers();

    // ---- the driver -------------------------------------------------------------
    // A new driver wakes the physics, the driver leaving sends it to sleep.
    void SetDriver(BaseActor* driver);
    BaseActor* GetDriver() const { return m_pDriver; }
    // The actor gets in: it stows the weapon in its hands, lets a carried
    // body fall, plays its kind's getting-in animation for the vehicle (the
    // driver from its start: the engine runs, the AI and the HUD know) and,
    // once that is over (at once without one), takes the seat: its node
    // leaves the world to ride along, and the drive input counts. False
    // when someone drives already or the actor sits in a vehicle.
    bool Enter(BaseActor* actor);
    // The actor playing its getting-in animation; null for none.
    BaseActor* GetBoarding() const { return m_pBoarding; }
    // The driver gets out on the vehicle's left (one still getting in
    // stands there at once); false without one.
    bool Leave();

    // ---- what rides along -----------------------------------------------------------
    // Closed: the vehicle's own flag, which it takes from its kind (the
    // template's flag) when it is made.
    bool IsClosed() const { return (m_dwFlags & VEHICLE_CLOSED) != 0; }
    bool IsTemplateClosed() const { return m_pTemplate && m_pTemplate->m_bClosed; }
    // A body (an actor down) hidden in the vehicle: out of the world, it
    // rides along as a passenger. False for an actor that is not down,
    // one inside already, or a full vehicle.
    bool HideBody(BaseActor* body);
    int32_t GetPassengerCount() const { return static_cast<int32_t>(m_aPassengers.size()); }
    BaseActor* GetPassenger(int32_t index) const
    {
        return index >= 0 && index < GetPassengerCount() ? m_aPassengers[static_cast<size_t>(index)] : nullptr;
    }
    // The passengers that are bodies.
    int32_t GetHiddenBodyCount() const;

    // ---- what the actor uses ------------------------------------------------------
    // Only an actor gets in.
    bool CanUse(ObjectUser& user) const override;
    // Gets the actor in, or the driver out (one getting in too).
    void Use(ObjectUser& user) override;
    Vec3 UsePoint() const override;
    bool IsDrivenBy(const ObjectUser& user) const override;
    // Forward 1, back 2, left 4, right 8 as the gearbox's input; ignored
    // without a driver in the seat.
    void SetDriveInput(uint32_t moveBits) override;
    // The driver sounds the horn: its sound effect plays at the vehicle,
    // and the AI hears a horn (sound type 12) round it. False without a
    // driver.
    bool SoundHorn() override;
    // The sound effect of the last horn, -1 for none.
    int32_t GetHornSound() const { return m_iHornSound; }

    // ---- gauges -------------------------------------------------------------------
    float GetSpeedKmh() override { return m_Physics.GetSpeed() * 3.6f; }
    bool IsEngineRunning() override { return m_bEngine; }
    float GetOdometer() override { return m_fOdometer; }
    // |speed| over the top gear's speed, at most 1.
    float GetGauge() override;
    // How far the camera of the driven vehicle orbits it.
    float GetCameraDistance() const;
    // The driver's camera orbits the vehicle's middle at its distance.
    bool GetCameraOrbit(Vec3* centre, float* distance) const override;

    VehiclePhysics& GetPhysics() { return m_Physics; }
    GearboxDriver& GetGearbox() { return m_Gearbox; }
    ModelNode& GetModelNode() { return m_Node; }
    int32_t GetWheelsOnGround() const;

    // ---- VehicleCallbacks ---------------------------------------------------------
    bool Accept(Node* node) override;
    void UpdateNode(float dt) override;
    bool QuerySurface(SurfaceMaterial* surface, VehicleSurfaceInfo& out) override;
    bool HasDriver() override { return m_pDriver != nullptr; }
    // An actor in the way of a vehicle moving at VEHICLE_STRIKE_KMH or more
    // is struck (a vehicle hit) instead of being pushed aside.
    bool TestActorContact(Node* node) override;
    void OnActorContact(Node* node, const CollisionContact* contacts, int32_t count) override;

private:
    // The physics of the template: the body set up, the controllers
    // configured and installed; false (logged) without physics.
    bool SetupPhysics();
    // Where the driver gets out: beside the left door, on the vehicle's
    // ground.
    Vec3 ExitPoint() const;
    void MoveDriverAlong();
    void StopHorn();
    // The actor takes the seat: out of the world, the driver.
    void Seat(BaseActor* actor);
    // The weapon in the hands of an actor getting in: stowed, or, when it
    // cannot be (a shot or an event running), taken out of the hands and
    // hung in its slot again.
    void TakeWeaponFrom(BaseActor* actor);
    // The actor getting in takes the seat once its animation is over.
    void UpdateBoarding(float dt);
    bool IsPlayer(const BaseActor* actor) const;
    // The blow of a moving vehicle on the actor of the node: it hurts him
    // the more the faster it goes, and knocks him down when it does not
    // kill him; the AI hears of it (OnVehicleHitActor). False
    // when nothing was struck (too slow, no actor, the driver, down
    // already, struck a moment ago).
    bool StrikeActor(Node* node, const Vec3* point);
    // The AI hears of the vehicle (OnObjectMoved: paths about it are checked).
    void TellAIOfMove();

    ModelNode m_Node;
    VehicleTemplate* m_pTemplate = nullptr;
    VehiclePhysics m_Physics;
    GearboxDriver m_Gearbox;
    SuspensionEmulator m_Suspension;
    VehicleDriver m_Driver;
    BaseActor* m_pDriver = nullptr;
    // The actor getting in, and for how long.
    BaseActor* m_pBoarding = nullptr;
    float m_fBoarding = 0.0f;
    uint32_t m_dwSavedDriver = 0;
    std::vector<BaseActor*> m_aPassengers;
    std::vector<uint32_t> m_adwSavedPassengers;
    uint32_t m_dwFlags = 0;
    float m_fOdometer = 0.0f;
    bool m_bEngine = false;
    int32_t m_iHornSound = -1;  // the horn's sound while it may play, -1 for none
    // The HUD's speedometer shows this vehicle (its driver is the player).
    bool m_bOnHud = false;
    // Seconds of driving since the AI last heard of the vehicle's move.
    float m_fSinceAIMove = 0.0f;
    // The vehicle's own clock, and the actor it struck last and when.
    float m_fClock = 0.0f;
    const BaseActor* m_pStruck = nullptr;
    float m_fStruckAt = 0.0f;
};

}  // namespace Vask
