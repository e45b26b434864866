#include "Game/vehicles/Vehicle.h"

#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Core/VScript.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"
#include "World/World.h"
#include "World/WorldQuery.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <algorithm>
#include <cmath>

namespace Vask {

ConVar cl_vehicle_camera_radius("cl_vehicle_camera_radius", 2.5f);

namespace {

// The driver's input decays at this rate once nobody holds the keys.
constexpr float VEHICLE_INPUT_DECAY = 5.0f;
// The driver gets out this far beside the vehicle's side.
constexpr float VEHICLE_EXIT_GAP = 6.0f;
// The longest an actor takes to get in: a getting-in animation still
// running then (or broken off) seats it all the same.
constexpr float VEHICLE_BOARDING_SECONDS = 5.0f;
// A driven vehicle tells the AI of its move at most this often, and is
// heard this far, at most once a second.
constexpr float VEHICLE_AI_MOVE_INTERVAL = 2.0f;
constexpr float VEHICLE_NOISE_RADIUS = 300.0f;
constexpr float VEHICLE_NOISE_INTERVAL = 1.0f;
// The horn is heard farther than the engine.
constexpr float VEHICLE_HORN_RADIUS = 600.0f;
// A vehicle this fast strikes the actors in its way down; at the deadly
// speed the blow takes a whole health. One actor is struck at most once in the
// interval (the contacts repeat every physics step).
constexpr float VEHICLE_STRIKE_KMH = 10.0f;
constexpr float VEHICLE_DEADLY_KMH = 25.0f;
constexpr float VEHICLE_STRIKE_INTERVAL = 1.0f;
// The push of the blow on the ragdoll, per km/h.
constexpr float VEHICLE_STRIKE_IMPULSE = 300.0f;

}  // namespace

// VehicleTemplate

bool VehicleTemplate::Load(const VScriptNode& node)
{
    if (const VScriptNode* visual = node.FindChild("Visual"))
        visual->GetString("Model", m_sModel);
    if (const VScriptNode* properties = node.FindChild("Properties"))
        properties->GetBool("Closed", m_bClosed);
    if (const VScriptNode* sounds = node.FindChild("Sounds"))
        sounds->GetString("Horn", m_sHornSound);
    if (const VScriptNode* physics = node.FindChild("Physics")) {
        LoadVehicleTemplatePhysics(m_Physics, *physics, GetName());
        m_bHasPhysics = true;
    } else {
        LogMessage("WARNING: Vehicle template <%s> has no Physics", GetName());
    }
    float size[3] = {VEHICLE_SIZE_LOGIC_DEFAULT, VEHICLE_SIZE_LOGIC_DEFAULT, VEHICLE_SIZE_LOGIC_DEFAULT};
    if (node.GetAttribute("SizeLogicCoeff") &&
        (!node.GetFloatArray("SizeLogicCoeff", size, 3) || !(size[0] > 0.0f && std::isfinite(size[0])))) {
        LogMessage("WARNING: Vehicle template <%s>: SizeLogicCoeff wants three numbers, the first above 0; 1 is used",
                   GetName());
        size[0] = size[1] = size[2] = VEHICLE_SIZE_LOGIC_DEFAULT;
    }
    m_vSizeLogicCoeff = Vec3{size[0], size[1], size[2]};
    return true;
}

ObjectTemplateManager& GetVehicleTemplateManager()
{
    static ObjectTemplateManagerOf<VehicleTemplate> manager("Vehicle", FAMILY_VEHICLE);
    return manager;
}

BaseEntity* CreateVehicleObject(int32_t classId)
{
    return ClassFamily(classId) == FAMILY_VEHICLE ? new Vehicle() : nullptr;
}

// Vehicle

Vehicle::Vehicle() : BaseEntity(CLASS_ID)
{
    SetNode(&m_Node);
}

Vehicle::~Vehicle()
{
    // The driver may be gone already (the level releases its objects in
    // turn): only the HUD is told.
    if (m_bOnHud)
        g_HudLink->SetSpeedometer(nullptr);
    Vehicle::RemoveFromWorld();
}

bool Vehicle::Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate)
{
    BaseEntity::Setup(level, params, objectTemplate);
    World* world = Services().GetWorld();
    if (!world || !objectTemplate || ClassFamily(*objectTemplate->GetClassId()) != FAMILY_VEHICLE)
        return false;
    m_pTemplate = static_cast<VehicleTemplate*>(objectTemplate);
    if (!SetupPhysics())
        return false;
    // The HUD shows the speedometer when the player gets in: its pictures
    // are read now, with the level.
    g_HudLink->PrepareSpeedometer();
    if (m_pTemplate->m_bClosed)
        m_dwFlags |= VEHICLE_CLOSED;
    const CreationParams& p = params ? *params : Services().GetDefaultParams();
    m_Node.m_vPosition = p.position;
    m_Node.m_qRotation.FromAxisAngle(p.yaw, VEC3_UP);
    m_Node.BuildLocalMatrix();
    m_Node.m_dwFlags |= NODE_CHANGED;
    m_Node.Update(3);
    m_Node.m_dwCategoryMask = QUERY_MASK_VEHICLES;
    world->RegisterNode(&m_Node);
    if (!(m_dwFlags & VEHICLE_OUT_OF_WORLD) && m_Node.m_apAttachments[0] != &m_Physics) {
        m_Node.SetAttachment(0, &m_Physics, true);
        m_Physics.Refresh();
    }
    return true;
}

bool Vehicle::SetupPhysics()
{
    if (!m_pTemplate->m_bHasPhysics || !m_Physics.Setup(m_pTemplate->m_Physics.desc)) {
        LogMessage("WARNING: Vehicle <%s> has no physics", m_pTemplate->GetName());
        return false;
    }
    if (m_pTemplate->m_sModel.IsEmpty() || !m_Node.SetModel(m_pTemplate->m_sModel.c_str(), 0)) {
        LogMessage("WARNING: Can't load vehicle model <%s>", m_pTemplate->m_sModel.c_str());
        return false;
    }
    // A freshly loaded model has no skin chosen and would draw nothing.
    m_Node.m_Model.RefreshSkins();
    m_Node.m_Model.SetSkin(0, SKIN_APPLY_TEXTURES);
    const VehicleTemplatePhysics& physics = m_pTemplate->m_Physics;
    m_Gearbox.Configure(physics.gearbox);
    m_Suspension.Configure(physics.suspension);
    m_Suspension.SetVehicle(&m_Physics);
    m_Driver.Configure(physics, &m_Physics);
    m_Driver.SetInputDecay(true, VEHICLE_INPUT_DECAY);
    m_Physics.SetPostStepListener(&m_Suspension);
    m_Physics.SetDriveListener(&m_Gearbox);
    m_Physics.SetDriver(&m_Driver);
    m_Physics.SetCallbacks(this);
    m_Physics.SetActorContactMask(VEHICLE_ACTOR_MASK);
    return true;
}

void Vehicle::Serialize(RecordArchive& archive)
{
    SerializeEntityIds(archive);
    String name(m_pTemplate ? m_pTemplate->GetName() : "");
    archive.Value(name);
    if (archive.IsReading() && archive.Ok()) {
        ObjectTemplateManager& manager = GetVehicleTemplateManager();
        m_pTemplate = static_cast<VehicleTemplate*>(manager.FindTemplate(manager.GetFamilyId(), name.c_str()));
        if (!m_pTemplate) {
            LogMessage("WARNING: Unknown item template <%s,%s>", "Vehicle", name.c_str());
            archive.Fail();
        }
    }
    archive.Record(m_Node);
    uint32_t flags = m_dwFlags;
    archive.Value(flags);
    archive.Value(m_fOdometer);
    archive.Value(m_bEngine);
    archive.SaveId(m_pDriver, m_dwSavedDriver);
    // Set up out of the world: the body record fills the model as it is.
    if (archive.IsReading() && archive.Ok()) {
        m_dwFlags = flags | VEHICLE_OUT_OF_WORLD;
        archive.Step(SetupPhysics());
    }
    m_Physics.Serialize(archive);
    archive.Record(m_Gearbox);
    archive.Record(m_Suspension);
    archive.Record(m_Driver);
    if (archive.IsReading() && archive.Ok()) {
        m_dwFlags = flags;
        m_adwSavedPassengers.clear();
    }
}

void Vehicle::SerializePassengers(RecordArchive& archive)
{
    if (archive.IsReading())
        m_adwSavedPassengers.clear();
    uint32_t count = static_cast<uint32_t>(m_aPassengers.size());
    archive.Value(count);
    if (archive.IsReading() && archive.Ok() && count > static_cast<uint32_t>(VEHICLE_PASSENGERS)) {
        LogMessage("WARNING: Vehicle <%s> has a damaged list of passengers", GetName());
        archive.Fail();
    }
    for (uint32_t i = 0; i < count && archive.Ok(); ++i) {
        const uint32_t id = archive.SaveId(archive.IsWriting() ? m_aPassengers[i] : nullptr);
        if (archive.IsReading() && archive.Ok())
            m_adwSavedPassengers.push_back(id);
    }
}

void Vehicle::RestoreWithoutPassengers()
{
    m_adwSavedPassengers.clear();
    if (IsTemplateClosed())
        m_dwFlags |= VEHICLE_CLOSED;
}

void Vehicle::PostLoad()
{
    World* world = Services().GetWorld();
    if (world && !m_Node.GetWorld()) {
        m_Node.m_dwFlags |= NODE_CHANGED;
        m_Node.Update(3);
        m_Node.m_dwCategoryMask = QUERY_MASK_VEHICLES;
        world->RegisterNode(&m_Node);
    }
    if (world && !(m_dwFlags & VEHICLE_OUT_OF_WORLD) && m_Node.m_apAttachments[0] != &m_Physics)
        m_Node.SetAttachment(0, &m_Physics, true);
    m_pDriver = nullptr;
    if (m_dwSavedDriver != 0) {
        BaseEntity* driver = FindByPointerID(m_dwSavedDriver);
        if (driver && ClassFamily(driver->GetClassId()) == FAMILY_ACTOR)
            m_pDriver = static_cast<BaseActor*>(driver);
        else
            LogMessage("WARNING: Vehicle <%s> lost its driver (0x%X)", GetName(), m_dwSavedDriver);
        m_dwSavedDriver = 0;
    }
    // The hidden bodies leave the world again (their own restore put them
    // back).
    m_aPassengers.clear();
    for (uint32_t id : m_adwSavedPassengers) {
        BaseEntity* found = FindByPointerID(id);
        if (!found || ClassFamily(found->GetClassId()) != FAMILY_ACTOR || !HideBody(static_cast<BaseActor*>(found)))
            LogMessage("WARNING: Vehicle <%s> lost a passenger (0x%X)", GetName(), id);
    }
    m_adwSavedPassengers.clear();
    // Saved while getting in: the actor takes the seat at the next update.
    m_pBoarding = nullptr;
    if (m_pDriver && !m_pDriver->IsInVehicle()) {
        m_pBoarding = m_pDriver;
        m_fBoarding = VEHICLE_BOARDING_SECONDS;
    }
    m_Driver.SetInputDecay(m_pDriver == nullptr, VEHICLE_INPUT_DECAY);
}

void Vehicle::RemoveFromWorld()
{
    // The horn follows the node: it ends with the vehicle.
    StopHorn();
    if (m_Node.m_apAttachments[0] == &m_Physics)
        m_Node.SetAttachment(0, nullptr, true);
    BaseEntity::RemoveFromWorld();
}

bool Vehicle::IsPlayer(const BaseActor* actor) const
{
    return actor && Services().GetPlayer() == actor;
}

void Vehicle::TellAIOfMove()
{
    m_fSinceAIMove = 0.0f;
    Services().AI().OnObjectMoved(this);
}

void Vehicle::SetDriver(BaseActor* driver)
{
    if (driver == m_pDriver)
        return;
    // The AI's model of the player follows the player into the vehicle and
    // out of it.
    AIManagerBase& ai = Services().AI();
    if (IsPlayer(m_pDriver))
        ai.OnVehicleLeft(this);
    if (IsPlayer(driver))
        ai.OnVehicleEntered(this);
    m_pDriver = driver;
    m_bEngine = driver != nullptr;
    m_Gearbox.m_dwInputFlags = 0;
    m_Driver.SetInputDecay(driver == nullptr, VEHICLE_INPUT_DECAY);
    if (driver)
        m_Physics.Wake(VEHICLE_CHECK);
    else
        m_Physics.Sleep(VEHICLE_CHECK);
    if (m_bOnHud) {
        g_HudLink->SetSpeedometer(nullptr);
        m_bOnHud = false;
    }
    if (IsPlayer(driver)) {
        g_HudLink->SetSpeedometer(this);
        m_bOnHud = true;
    }
    TellAIOfMove();
}

bool Vehicle::CanUse(ObjectUser& user) const
{
    BaseActor* actor = dynamic_cast<BaseActor*>(&user);
    if (!actor)
        return false;
    return m_pDriver ? m_pDriver == actor : !actor->IsInVehicle();
}

bool Vehicle::IsDrivenBy(const ObjectUser& user) const
{
    return m_pDriver && static_cast<const ObjectUser*>(m_pDriver) == &user;
}

void Vehicle::Use(ObjectUser& user)
{
    BaseActor* actor = dynamic_cast<BaseActor*>(&user);
    if (!actor) {
        LogMessage("WARNING: Vehicle <%s> is used by what is no actor", GetName());
        return;
    }
    // No one else may get in while one does.
    if (m_pBoarding && m_pBoarding != actor)
        return;
    if (m_pDriver == actor)
        Leave();
    else
        Enter(actor);
}

bool Vehicle::Enter(BaseActor* actor)
{
    if (!actor || m_pDriver || m_pBoarding || actor->IsInVehicle())
        return false;
    // A body carried in is hidden in the vehicle (dropped beside it when
    // the vehicle is full).
    if (BaseActor* body = actor->GetCarriedActor()) {
        actor->Carrying().DropAsRagdoll();
        HideBody(body);
    }
    TakeWeaponFrom(actor);
    // The getting-in animation when the actor's kind has one for the
    // vehicle: the actor is the driver from its start (the engine starts)
    // and takes the seat when it is over. Without one the actor gets in at
    // once.
    if (actor->PlayVehicleEvent(m_pTemplate ? m_pTemplate->GetName() : "", true, 0)) {
        SetDriver(actor);
        m_pBoarding = actor;
        m_fBoarding = 0.0f;
        return true;
    }
    Seat(actor);
    return true;
}

void Vehicle::TakeWeaponFrom(BaseActor* actor)
{
    if (actor->GetClassId() != ACTOR_CLASS_COMBAT)
        return;
    auto* combat = static_cast<BaseCombatActor*>(actor);
    combat->StowWeaponNow();
    BaseCombatWeapon* weapon = combat->GetWeaponInHands();
    if (!weapon)
        return;
    const int32_t slot = BaseCombatActor::SlotOfWeaponClass(weapon->GetWeaponClass());
    if (combat->RemoveWeaponInHands() == weapon && !combat->PutWeaponIntoSlot(slot, weapon)) {
        // A weapon of no slot stays with the vehicle's driver in a pouch,
        // else lies beside the vehicle.
        const int32_t pouch = combat->Inventory().FindFreeItemSlot();
        if (pouch >= 0) {
            weapon->SetOwner(combat);
            combat->Inventory().SetItemSlot(pouch, weapon);
        } else {
            weapon->PlaceInWorld(ExitPoint(), nullptr, nullptr, 0);
        }
    }
}

bool Vehicle::HideBody(BaseActor* body)
{
    if (!body || !(body->GetStateFlags() & ACTOR_DOWN) || body == m_pDriver ||
        GetPassengerCount() >= VEHICLE_PASSENGERS ||
        std::find(m_aPassengers.begin(), m_aPassengers.end(), body) != m_aPassengers.end())
        return false;
    body->DoorsVehicles().TakeNodeOutOfPhysics();
    m_aPassengers.push_back(body);
    return true;
}

int32_t Vehicle::GetHiddenBodyCount() const
{
    int32_t count = 0;
    for (const BaseActor* passenger : m_aPassengers)
        count += (passenger->GetStateFlags() & ACTOR_DOWN) ? 1 : 0;
    return count;
}

void Vehicle::Seat(BaseActor* actor)
{
    m_pBoarding = nullptr;
    actor->SetInVehicle(true);
    actor->DoorsVehicles().TakeNodeOutOfPhysics();
    SetDriver(actor);
    MoveDriverAlong();
}

void Vehicle::UpdateBoarding(float dt)
{
    BaseActor* actor = m_pBoarding;
    if (!actor)
        return;
    // Knocked down on the way in, the actor stays out.
    if (actor->GetStateFlags() & ACTOR_DOWN) {
        m_pBoarding = nullptr;
        SetDriver(nullptr);
        return;
    }
    // The animation holds the actor's event lock to its end; one that was
    // broken off or hangs seats the actor all the same.
    m_fBoarding += dt;
    if (actor->GetAnimator().GetEventLock() != -1 && m_fBoarding < VEHICLE_BOARDING_SECONDS)
        return;
    Seat(actor);
}

bool Vehicle::Leave()
{
    BaseActor* actor = m_pDriver;
    if (!actor)
        return false;
    // One still getting in stands beside the vehicle at once (its
    // getting-in animation plays out there).
    m_pBoarding = nullptr;
    SetDriver(nullptr);
    const Matrix& m = m_Node.GetWorldMatrix();
    const Vec3 ahead = m.TransformVector(Vec3{0.0f, 0.0f, 1.0f});
    actor->DoorsVehicles().PutNodeBackInWorld(ExitPoint(), std::atan2(-ahead.x, -ahead.z));
    actor->SetInVehicle(false);
    actor->PlayVehicleEvent(m_pTemplate ? m_pTemplate->GetName() : "", false, 0);
    return true;
}

Vec3 Vehicle::ExitPoint() const
{
    const float side = m_pTemplate ? -m_pTemplate->m_Physics.desc.box[0] : 0.0f;
    const Vec3 local{-(side + VEHICLE_EXIT_GAP), 0.0f, 0.0f};
    Vec3 at = m_Node.GetWorldMatrix().TransformPoint(local);
    at.y = m_Node.GetWorldMatrix().GetTranslation().y;
    return at;
}

Vec3 Vehicle::UsePoint() const
{
    return ExitPoint();
}

void Vehicle::SetDriveInput(uint32_t moveBits)
{
    // Not before the driver is seated.
    if (!m_pDriver || m_pBoarding)
        return;
    uint32_t flags = 0;
    if (moveBits & 1)
        flags |= VEHICLE_INPUT_FORWARD;
    if (moveBits & 2)
        flags |= VEHICLE_INPUT_BACKWARD;
    if (moveBits & 4)
        flags |= VEHICLE_INPUT_STEER_UP;
    if (moveBits & 8)
        flags |= VEHICLE_INPUT_STEER_DOWN;
    m_Gearbox.m_dwInputFlags = (m_Gearbox.m_dwInputFlags & VEHICLE_INPUT_STOP) | flags;
}

void Vehicle::StopHorn()
{
    const int32_t sound = m_iHornSound;
    m_iHornSound = SOUND_NO_EFFECT;
    if (sound == SOUND_NO_EFFECT)
        return;
    LevelServices::Sound().StopSound(sound);
}

bool Vehicle::SoundHorn()
{
    if (!m_pDriver)
        return false;
    LevelServices& level = Services();
    if (m_pTemplate && !m_pTemplate->m_sHornSound.IsEmpty()) {
        ObjectSounds& sounds = level.Sound();
        const int32_t id = sounds.FindSound(m_pTemplate->m_sHornSound.c_str(), SOUND_CHANNEL_ANY, -1);
        StopHorn();
        if (id != SOUND_NO_ID)
            m_iHornSound = sounds.PlaySoundAtNode(id, &m_Node, nullptr);
    }
    level.AI().AddTypedSound(m_Node.GetWorldPosition(), VEHICLE_HORN_RADIUS, SOUND_TYPE_HORN, nullptr);
    return true;
}

void Vehicle::Update(float dt)
{
    m_fClock += dt;
    UpdateBoarding(dt);
    if (!m_pDriver)
        return;
    m_fOdometer += std::fabs(m_Physics.GetSpeed()) * dt;
    m_fSinceAIMove += dt;
    if (m_fSinceAIMove >= VEHICLE_AI_MOVE_INTERVAL)
        TellAIOfMove();
    // The running engine is heard.
    TypedNoiseOptions options;
    options.flags = 2;
    options.minimumInterval = VEHICLE_NOISE_INTERVAL;
    Services().AI().AddTypedSound(m_Node.GetWorldPosition(), VEHICLE_NOISE_RADIUS, SOUND_TYPE_VEHICLE, &options);
}

float Vehicle::GetGauge()
{
    if (!m_pTemplate)
        return 0.0f;
    const GearboxSettings& gears = m_pTemplate->m_Physics.gearbox;
    const int32_t top = std::min(gears.gears, GEARBOX_MAX_GEARS);
    const float topSpeed = top > 0 ? gears.speeds[top] : 0.0f;
    if (!(topSpeed > 0.0f))
        return 0.0f;
    return std::min(std::fabs(GetSpeedKmh()) / topSpeed, 1.0f);
}

float Vehicle::GetCameraDistance() const
{
    const BoundingBox& box = m_Node.m_Bounds;
    return cl_vehicle_camera_radius.GetFloat() * Distance(box.min, box.max) * 0.5f;
}

bool Vehicle::GetCameraOrbit(Vec3* centre, float* distance) const
{
    *centre = m_Node.GetWorldPosition();
    *distance = GetCameraDistance();
    return true;
}

int32_t Vehicle::GetWheelsOnGround() const
{
    int32_t n = 0;
    for (int32_t i = 0; i < m_Physics.m_nWheels; ++i)
        n += (m_Physics.m_aWheels[i].flags & WHEEL_ON_GROUND) ? 1 : 0;
    return n;
}

void Vehicle::MoveDriverAlong()
{
    // One getting in stands where it is.
    if (!m_pDriver || m_pBoarding)
        return;
    ModelNode& node = m_pDriver->GetModelNode();
    node.m_vPosition = m_Node.m_vPosition;
    node.m_qRotation = m_Node.m_qRotation;
    node.BuildLocalMatrix();
}

// VehicleCallbacks

bool Vehicle::Accept(Node* node)
{
    return node != &m_Node && !(m_pDriver && node == &m_pDriver->GetModelNode());
}

void Vehicle::UpdateNode(float /*dt*/)
{
    m_Node.m_LocalMatrix = m_Physics.m_NodeMatrix;
    m_Node.m_vPosition = m_Physics.m_vNodePosition;
    m_Node.m_qRotation = m_Physics.m_qNodeRotation;
    m_Node.m_dwFlags |= NODE_CHANGED;
    m_Node.InvalidateTransform(true);
    MoveDriverAlong();
}

bool Vehicle::QuerySurface(SurfaceMaterial* surface, VehicleSurfaceInfo& out)
{
    if (!surface)
        return false;
    out.friction = surface->physicsFriction;
    out.slip = surface->physicsSlip;
    out.noise = surface->physicsNoise;
    out.skip = (surface->flags & SURFACE_VEHICLE_SKIP) != 0;
    return true;
}

bool Vehicle::TestActorContact(Node* node)
{
    if (m_pDriver && node == &m_pDriver->GetModelNode())
        return false;
    return !StrikeActor(node, nullptr);
}

void Vehicle::OnActorContact(Node* node, const CollisionContact* contacts, int32_t count)
{
    StrikeActor(node, contacts && count > 0 ? &contacts[0].position : nullptr);
}

bool Vehicle::StrikeActor(Node* node, const Vec3* point)
{
    const float kmh = std::fabs(GetSpeedKmh());
    if (!(kmh >= VEHICLE_STRIKE_KMH))
        return false;
    auto* actor = dynamic_cast<BaseActor*>(Services().FindEntityByNode(node));
    if (!actor || actor == m_pDriver || actor->IsInVehicle() ||
        (actor->GetStateFlags() & (ACTOR_DOWN | ACTOR_KILLED | ACTOR_KNOCKED_OUT)))
        return false;
    if (actor == m_pStruck && m_fClock - m_fStruckAt < VEHICLE_STRIKE_INTERVAL)
        return true;  // struck a moment ago: not pushed aside either
    m_pStruck = actor;
    m_fStruckAt = m_fClock;
    Vec3 direction = m_Physics.GetLinearVelocity();
    direction.y = 0.0f;
    if (direction.LengthSquared() > 0.0f)
        direction.Normalize();
    const Vec3 at = point ? *point : node->GetWorldPosition();
    const uint32_t flags = IsPlayer(m_pDriver) ? HIT_BY_PLAYER : 0;
    actor->ReceiveHit(TAG_TORSO, HIT_VEHICLE, kmh / VEHICLE_DEADLY_KMH, kmh * VEHICLE_STRIKE_IMPULSE, &direction, &at,
                      flags);
    // A blow that leaves him alive knocks him down all the same.
    if (!(actor->GetStateFlags() & ACTOR_DOWN))
        actor->ReceiveHit(TAG_TORSO, HIT_KNOCK_OUT, 0.0f, kmh * VEHICLE_STRIKE_IMPULSE, &direction, &at, flags);
    if (actor->GetStateFlags() & ACTOR_DOWN)
        Services().AI().OnVehicleHitActor(this, actor);
    return true;
}

}  // namespace Vask
