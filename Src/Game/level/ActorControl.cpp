#include "Game/level/ActorControl.h"

#include "Base/Log.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/Door.h"
#include "Game/entity/HudLink.h"
#include "Game/items/Items.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/level/Level.h"
#include "Game/entity/UsableObject.h"
#include "Game/vehicles/Vehicle.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "World/Node.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Vask {

float PlayerCameraDistance = 45.0f;

const char* const ACTOR_ACTION_CODES[ACTOR_ACTION_COUNT] = {
    "MFRD", "MBRD", "MLEF", "MRIT", "CRCH", "LAYG", "SNEK", "INVT", "BRIF", "SNIP", "MAPS", "SWMP", "LLEF",
    "LRIT", "WIST", "TGRD", "SDYN", "BINC", "FOTC", "HITA", "HANB", "PIST", "MGUN", "KNIF", "FIBR", "HIDE",
    "RELD", "DROP", "RUNS", "JUMP", "ACTS", "FIRE", "TARG", "MEDI", "GRAN", "MINE", "SAVE", "LOAD",
};

const char* const ACTOR_USE_ICONS[ACTOR_USE_COUNT] = {
    nullptr,       "act_open",   "act_close",  "act_lockpick", "act_keyhole",
    "act_vehicle", "act_pickup", "act_search", "act_clothes",  "act_kill",
    "act_pickbody", "act_dropbody", "act_hidebody",
};

namespace {

// The items the world's box query returns for the nearest one within
// reach: every kind an item lying in the world registers with, and room
// for a pile of them.
constexpr int32_t ITEM_CATEGORIES = static_cast<int32_t>(CATEGORY_WEAPON | CATEGORY_MAGAZINE | CATEGORY_CONTAINER |
                                                         CATEGORY_EQUIPMENT | CATEGORY_TE | CATEGORY_OBSTACLE);
constexpr int32_t NEAR_ITEMS_MOST = 128;

// The interface's texts of an item that does not fit: too heavy, no room.
constexpr const char* PICKUP_TOO_HEAVY = "BWWT";
constexpr const char* PICKUP_NO_ROOM = "BWRC";

// The player's blows. They outlive any one control: the actor keeps the
// move it plays, or has queued while it gets up, after the control that
// started it has gone. The push goes the way the actor faced at the last
// blow struck.
Vec3 PlayerBlowDirection{0.0f, 0.0f, -1.0f};

FightMove MakePlayerMove(uint32_t type, float damage, uint8_t kind, uint8_t hits)
{
    FightMove move;
    move.tag = TAG_HEAD;
    move.type = type;
    move.damage = damage;
    move.impulse = PLAYER_BLOW_IMPULSE;
    move.direction = &PlayerBlowDirection;
    move.flags = HIT_BY_PLAYER;
    move.kind = kind;
    move.hitCount = hits;
    return move;
}

const FightMove PLAYER_SINGLE_BLOW = MakePlayerMove(HIT_KNOCK_OUT, 0.0f, FIGHT_MOVE_HIT, 1);
const FightMove PLAYER_FIST_MOVES[2] = {MakePlayerMove(HIT_FIST, PLAYER_FIST_DAMAGE, 1, 2),
                                        MakePlayerMove(HIT_FIST, PLAYER_FIST_DAMAGE, 2, 2)};

constexpr uint64_t ActionBit(int32_t action)
{
    return uint64_t{1} << action;
}

// The ray the camera's clamp is tested with: the level's geometry only.
constexpr int32_t CAMERA_CLAMP_MASK = QUERY_MASK_LEVEL;

// A surface met at a shallower angle than this counts as met at it: the
// ray looks this many wall gaps past the camera's place.
constexpr float CAMERA_CLAMP_LEAST_COSINE = 0.25f;

// How far from the start along the unit direction the camera may go, up to
// the length: it stops where the level's geometry on the way lies the wall
// gap from it, measured square to the surface (a ceiling met at a slant
// stops it farther back than a wall met head on), never behind the start.
float ClampCameraReach(WorldQuery* query, const Vec3& start, const Vec3& direction, float length)
{
    if (!query || length <= 0.0f)
        return length;
    Vec3 normal{0.0f, 0.0f, 0.0f};
    WorldRayHit hit;
    hit.normal = &normal;
    const float look = length + PLAYER_CAMERA_WALL_GAP / CAMERA_CLAMP_LEAST_COSINE;
    if (!query->RayTest(&start, &direction, look, CAMERA_CLAMP_MASK, &hit))
        return length;
    const float slant = std::max(std::fabs(normal.Dot(direction)), CAMERA_CLAMP_LEAST_COSINE);
    return std::clamp(Distance(start, hit.position) - PLAYER_CAMERA_WALL_GAP / slant, 0.0f, length);
}

}  // namespace

void RaiseAIStimulus(Level* level, int32_t kind, int32_t flags, float nearDistance, float farDistance, float factor)
{
    if (AIManagerBase* ai = level ? level->GetAIManager() : nullptr)
        RaiseAIStimulus(*ai, kind, flags, nearDistance, farDistance, factor);
}

void EndAIStimulus(Level* level, int32_t kind)
{
    if (AIManagerBase* ai = level ? level->GetAIManager() : nullptr)
        ai->EndStimulus(kind);
}

InputControl* BindActorControlContext(InputServer* server, const uint16_t* keys)
{
    if (!server || !keys)
        return nullptr;
    InputControl* control = server->FindControl(ACTOR_CONTROL_CONTEXT);
    if (!control)
        control = server->CreateControl(ACTOR_CONTROL_CONTEXT, ACTOR_CONTROL_GROUP);
    while (control->bindings.Count() > 0)
        control->RemoveBindingAt(control->bindings.Count() - 1);
    for (int16_t action = 0; action < ACTOR_ACTION_COUNT; ++action)
        if (keys[action] != 0)
            control->AddBinding(action, static_cast<int16_t>(keys[action]), 0, BINDING_NOTIFY, 0);
    return control;
}

void ResetControllerCamera(Camera& camera)
{
    camera.m_fNear = 1.0f;
    camera.m_fFar = 4000.0f;
    camera.m_fFov = CAMERA_DEFAULT_FOV;
    camera.m_bProjectionDirty = 1;
    camera.m_bViewDirty = 1;
}

void PlaceControllerCamera(Camera& camera, const Vec3& position, const Vec3& forward)
{
    const Vec3 right = Normalized(VEC3_UP.Cross(forward));
    camera.ResetOrientation();
    camera.m_vPosition = position;
    camera.m_vDirection = forward;
    camera.m_vTarget = position + forward;
    camera.m_fTargetDistance = 1.0f;
    camera.m_vRight = right;
    camera.m_vUp = forward.Cross(right);
    camera.m_bViewDirty = 1;
}

ActorControl::ActorControl(Level* level, BaseCombatActor* actor) : m_pLevel(level), m_pActor(actor)
{
    ResetControllerCamera(m_Camera);
    if (m_pActor)
        m_pActor->SetController(this);
    // A loaded game's change of clothes goes on where the saved one was.
    int32_t stage = CLOTHES_NONE;
    BaseEntity* body = nullptr;
    if (m_pActor && m_pActor->TakeRestoredClothesStage(&stage, &body) && stage > CLOTHES_NONE &&
        stage <= CLOTHES_HALF_DONE && body) {
        m_eClothesStage = static_cast<ClothesStage>(stage);
        m_pClothesFrom = body;
    }
    if (InputServer* input = GetInputServer())
        if (InputControl* context = input->FindControl(ACTOR_CONTROL_CONTEXT)) {
            context->callback = OnContextChange;
            context->user = this;
        }
    m_fCameraDistance = PlayerCameraDistance;
    // The HUD starts afresh on the level (a loaded game brings its saved
    // state back afterwards), its list of charges with the level's armed
    // dynamite.
    g_HudLink->ResetHud();
    g_HudLink->ResetDynamiteTimer();
    RegisterArmedCharges();
}

void ActorControl::RegisterArmedCharges()
{
    if (!m_pLevel)
        return;
    for (BaseCombatWeapon* charge : m_pLevel->Items().GetArmedCharges())
        if (charge->GetWeaponClass() == WEAPON_EXPLOSIVE && charge->m_bPlacedByPlayer)
            g_HudLink->AddDynamiteCharge(charge);
}

ActorControl::~ActorControl()
{
    if (InputServer* input = GetInputServer())
        if (InputControl* context = input->FindControl(ACTOR_CONTROL_CONTEXT); context && context->user == this) {
            context->callback = nullptr;
            context->user = nullptr;
        }
    if (m_pActor && m_pActor->GetController() == this)
        m_pActor->SetController(nullptr);
}

void ActorControl::OnContextChange(InputControl*, InputBinding* binding, void* user)
{
    static_cast<ActorControl*>(user)->OnAction(binding->action, binding->state != 0);
}

void ActorControl::OnAction(int32_t action, bool down)
{
    if (action < 0 || action >= ACTOR_ACTION_COUNT)
        return;
    // While the player looks through a key hole the action key ends the
    // look and does nothing else.
    if (action == ACTOR_ACTION_ACTS && m_pLevel && m_pLevel->Control().GetController()->GetKind() == CONTROLLER_KEYHOLE) {
        if (down)
            m_pLevel->Control().StopKeyholeLook();
        return;
    }
    const uint64_t bit = ActionBit(action);
    if (down) {
        m_uHeld |= bit;
        m_uPressed |= bit;
    } else {
        m_uHeld &= ~bit;
        m_uReleased |= bit;
    }
}

void ActorControl::SetScripted(bool on)
{
    m_bScripted = on;
    if (on)
        LowerPhotoCamera();
    // What was held is let go; the keys count again from their next press.
    m_uHeld = m_uPressed = m_uReleased = 0;
    m_bTriggerWanted = false;
    // A change of clothes begun by the keys is the script's to finish.
    m_pClothesFrom = nullptr;
    m_eClothesStage = CLOTHES_NONE;
    m_pHideIn = nullptr;
}

bool ActorControl::IsHeld(int32_t action) const
{
    return action >= 0 && action < ACTOR_ACTION_COUNT && (m_uHeld & ActionBit(action)) != 0;
}

void ActorControl::AddLook(float dx, float dy)
{
    m_fLookX += dx;
    m_fLookY += dy;
}

// ---------------------------------------------------------------------------
// The frame

void ActorControl::UpdateInput(float)
{
    if (InputServer* input = GetInputServer()) {
        const InputControl* context = input->FindControl(ACTOR_CONTROL_CONTEXT);
        if (context && context->enabled) {
            AddLook(input->mouseDeltaX, input->mouseDeltaY);
            if (input->wheel != 0)
                SelectOfferedUse(input->wheel);
        }
    }
    uint64_t pressed = m_uPressed;
    const uint64_t released = m_uReleased;
    m_uPressed = 0;
    m_uReleased = 0;
    if (!m_pActor || m_bScripted || (m_pActor->GetStateFlags() & (ACTOR_KILLED | ACTOR_DOWN))) {
        m_fLookX = m_fLookY = 0.0f;
        if (g_HudLink->GetActionCount() > 0)
            g_HudLink->ClearActions();
        return;
    }
    if (m_bPhotoRaised && (GetDrivenObject() ||
                           !m_pActor->Inventory().CarriesItemOfClass(MakeClassId(FAMILY_EQUIPMENT, EQUIPMENT_CLASS_FT))))
        LowerPhotoCamera();
    if (m_eClothesStage != CLOTHES_NONE)
        UpdateTakingClothes();
    for (int32_t action = 0; action < ACTOR_ACTION_COUNT; ++action) {
        if (!(pressed & ActionBit(action)))
            continue;
        // A key that strikes a blow does nothing else: the blow and the
        // shoulder weapon share one by default.
        if (action == ACTOR_ACTION_HITA) {
            if (StrikeBlow())
                pressed &= ~ActionBit(ACTOR_ACTION_MGUN);
            continue;
        }
        RunPressedAction(action);
    }
    if (released & ActionBit(ACTOR_ACTION_FIRE))
        m_pActor->EndFiring();
    if ((released & ActionBit(ACTOR_ACTION_TARG)) && !IsHeld(ACTOR_ACTION_FIRE))
        m_pActor->SetWeaponRaised(false);
    ApplyLook();
    ApplyMovement();
    UpdateFiring();
    UpdateActionList();
}

void ActorControl::RunPressedAction(int32_t action)
{
    BaseCombatActor& actor = *m_pActor;
    HudLink& hud = g_HudLink.Get();
    switch (action) {
    case ACTOR_ACTION_CRCH:
        TogglePosture(POSTURE_CROUCH);
        break;
    case ACTOR_ACTION_SNEK:
        TogglePosture(POSTURE_SNEAK);
        break;
    case ACTOR_ACTION_LAYG:
        TogglePosture(POSTURE_PRONE);
        break;
    case ACTOR_ACTION_RUNS:
        m_bRunning = !m_bRunning;
        actor.Movement().SetRun(m_bRunning);
        break;
    case ACTOR_ACTION_JUMP:
        actor.Movement().StartJump(false);
        break;
    case ACTOR_ACTION_FIRE:
        if (m_bPhotoRaised)
            TakePicture();
        else if (!StartCloseKill())
            m_bTriggerWanted = true;
        break;
    case ACTOR_ACTION_FOTC:
        TogglePhotoCamera();
        break;
    case ACTOR_ACTION_WIST:
        // At the wheel the key sounds the vehicle's horn.
        if (UsableObject* driven = GetDrivenObject())
            driven->SoundHorn();
        break;
    case ACTOR_ACTION_TARG:
        actor.SetWeaponRaised(true);
        break;
    case ACTOR_ACTION_RELD:
        actor.ReloadFromPouch(true);
        break;
    case ACTOR_ACTION_PIST:
        actor.SelectWeapon(WEAPON_SLOT_PISTOL, 0);
        break;
    case ACTOR_ACTION_MGUN:
        actor.SelectWeapon(WEAPON_SLOT_SHOULDER, 0);
        break;
    case ACTOR_ACTION_KNIF:
        actor.SelectWeapon(WEAPON_SLOT_KNIFE, 0);
        break;
    case ACTOR_ACTION_FIBR:
        actor.SelectWeapon(WEAPON_SLOT_FIBERWIRE, WEAPON_FIBER_WIRE);
        break;
    case ACTOR_ACTION_HIDE:
        actor.HolsterWeapon();
        break;
    case ACTOR_ACTION_DROP:
        actor.BeginDropWeapon();
        break;
    case ACTOR_ACTION_GRAN:
        if (const int32_t slot = actor.Inventory().FindGrenadeSlot(); slot >= 0 && actor.HandWork().ThrowFromSlot(slot, 1.0f))
            RaiseAIStimulus(m_pLevel, AI_STIMULUS_GRENADE, 1, 200.0f, 210.0f, 1.0f);
        break;
    case ACTOR_ACTION_INVT:
        hud.ToggleInventory();
        break;
    case ACTOR_ACTION_BRIF:
        hud.ToggleGameBriefing();
        break;
    case ACTOR_ACTION_MAPS:
        hud.ToggleMap();
        break;
    case ACTOR_ACTION_SWMP:
        hud.SwitchMapView();
        break;
    case ACTOR_ACTION_ACTS:
        UseNearest();
        break;
    case ACTOR_ACTION_MINE:
        actor.HandWork().SetupMine(nullptr);
        break;
    case ACTOR_ACTION_SDYN:
        AskDynamiteTimer();
        break;
    case ACTOR_ACTION_MEDI:
        actor.HandWork().UseMedikit();
        break;
    default:
        break;
    }
}

void ActorControl::TogglePhotoCamera()
{
    if (m_bPhotoRaised) {
        LowerPhotoCamera();
        return;
    }
    if (GetDrivenObject() || !m_pActor->Inventory().CarriesItemOfClass(MakeClassId(FAMILY_EQUIPMENT, EQUIPMENT_CLASS_FT)))
        return;
    m_bPhotoRaised = true;
    m_bTriggerWanted = false;
    m_pActor->EndFiring();
    RaiseAIStimulus(m_pLevel, AI_STIMULUS_LOOK, 0, 100.0f, 150.0f, 1.0f);
    g_HudLink->SetHudCounter(m_iPicturesLeft);
}

void ActorControl::LowerPhotoCamera()
{
    if (!m_bPhotoRaised)
        return;
    m_bPhotoRaised = false;
    EndAIStimulus(m_pLevel, AI_STIMULUS_LOOK);
    g_HudLink->SetHudCounter(-1);
}

void ActorControl::TakePicture()
{
    const float now = m_pLevel ? m_pLevel->GetLevelTime() : 0.0f;
    if (m_iPicturesLeft <= 0 || now - m_fLastPicture < PHOTO_PICTURE_INTERVAL)
        return;
    m_fLastPicture = now;
    --m_iPicturesLeft;
    RaiseAIStimulus(m_pLevel, AI_STIMULUS_LOOK, 1, 30.0f, 60.0f, 2.0f);
    HudLink& hud = g_HudLink.Get();
    hud.StartBlink();
    hud.SetHudCounter(m_iPicturesLeft);
}

int32_t ActorControl::FindDynamite() const
{
    const BaseItemContainer* backpack = m_pActor->GetBackPack();
    for (int32_t i = 0; backpack && i < backpack->GetItemCount(); ++i) {
        BaseItem* item = backpack->GetItem(i);
        if (item && ClassFamily(item->GetClassId()) == FAMILY_WEAPON &&
            static_cast<BaseCombatWeapon*>(item)->GetWeaponClass() == WEAPON_EXPLOSIVE)
            return i;
    }
    return -1;
}

void ActorControl::AskDynamiteTimer()
{
    // The level script may forbid it; the timer window answers with the
    // seconds (OnEvent).
    if (FindDynamite() < 0)
        return;
    int32_t allowed = 1;
    if (m_pLevel && m_pLevel->CallLevelFunction("OnSetupDynamite", nullptr, 0, &allowed) && !allowed)
        return;
    g_HudLink.Get().ShowDynamiteTimer(this);
}

void ActorControl::TogglePosture(int32_t posture)
{
    m_pActor->SetStandType(m_pActor->GetPosture() == posture ? POSTURE_STAND : posture);
}

void ActorControl::ApplyLook()
{
    const float dx = m_fLookX;
    const float dy = m_fLookY;
    m_fLookX = m_fLookY = 0.0f;
    if (dx == 0.0f && dy == 0.0f)
        return;
    // The mouse to the right turns right (the heading grows); down looks
    // down unless inverted. In a vehicle it turns the camera round it.
    if (GetDrivenObject())
        m_fOrbitYaw = WrapTwoPi(m_fOrbitYaw + dx * PLAYER_LOOK_SCALE);
    else
        m_pActor->SetYaw(WrapTwoPi(m_pActor->GetYaw() + dx * PLAYER_LOOK_SCALE));
    const float pitch = m_fPitch + (PlayerInvertMouse ? dy : -dy) * PLAYER_LOOK_SCALE;
    m_fPitch = std::clamp(pitch, -PLAYER_CAMERA_PITCH_LIMIT, PLAYER_CAMERA_PITCH_LIMIT);
}

void ActorControl::SetView(float pitch, float orbitYaw)
{
    m_fPitch = std::clamp(pitch, -PLAYER_CAMERA_PITCH_LIMIT, PLAYER_CAMERA_PITCH_LIMIT);
    m_fOrbitYaw = WrapTwoPi(orbitYaw);
}

void ActorControl::ApplyMovement()
{
    uint32_t bits = 0;
    if (IsHeld(ACTOR_ACTION_MFRD))
        bits |= DRIVE_FORWARD;
    if (IsHeld(ACTOR_ACTION_MBRD))
        bits |= DRIVE_BACK;
    if (IsHeld(ACTOR_ACTION_MLEF))
        bits |= DRIVE_LEFT;
    if (IsHeld(ACTOR_ACTION_MRIT))
        bits |= DRIVE_RIGHT;
    m_dwMoveBits = bits;
    if (UsableObject* driven = GetDrivenObject()) {
        driven->SetDriveInput(bits);
        m_pActor->SetRequestedMoveMode(MOVE_IDLE);
        return;
    }
    int32_t mode = MOVE_IDLE;
    if ((bits & DRIVE_FORWARD) && !(bits & DRIVE_BACK))
        mode |= MOVE_FORWARD;
    else if ((bits & DRIVE_BACK) && !(bits & DRIVE_FORWARD))
        mode |= MOVE_BACKWARD;
    if ((bits & DRIVE_LEFT) && !(bits & DRIVE_RIGHT))
        mode |= MOVE_STRAFE_LEFT;
    else if ((bits & DRIVE_RIGHT) && !(bits & DRIVE_LEFT))
        mode |= MOVE_STRAFE_RIGHT;
    if (mode != MOVE_IDLE)
        mode &= ~MOVE_IDLE;
    m_pActor->SetRequestedMoveMode(mode);
}

void ActorControl::UpdateFiring()
{
    const Vec3 aim = m_Camera.m_vDirection;
    if (aim.x != 0.0f || aim.y != 0.0f || aim.z != 0.0f)
        m_pActor->SetAimDirection(aim);
    if (!m_bTriggerWanted)
        return;
    if (!m_pActor->GetWeaponInHands()) {
        m_bTriggerWanted = false;
        return;
    }
    if (m_pActor->IsFiring())
        return;
    // A press pulls the trigger once, raising the weapon first; a press
    // let go before the shot still fires it.
    if (!m_pActor->IsReadyToFire()) {
        m_pActor->SetWeaponRaised(true);
        return;
    }
    if (m_pActor->StartFiring() != 255)
        return;
    m_bTriggerWanted = false;
    if (m_pActor->GetWeaponInHands()->GetWeaponClass() == WEAPON_KNIFE)
        RaiseAIStimulus(m_pLevel, AI_STIMULUS_KNIFE, 1, 150.0f, 160.0f, 1.0f);
    if (!IsHeld(ACTOR_ACTION_FIRE))
        m_pActor->EndFiring();
}

bool ActorControl::StartCloseKill()
{
    const BaseCombatWeapon* weapon = m_pActor->GetWeaponInHands();
    if (!weapon || GetDrivenObject() ||
        (weapon->GetWeaponClass() != WEAPON_KNIFE && weapon->GetWeaponClass() != WEAPON_FIBER_WIRE))
        return false;
    BaseCombatActor* victim = FindCloseKillVictim();
    return victim && m_pActor->CloseKill(victim);
}

BaseCombatActor* ActorControl::FindCloseKillVictim() const
{
    const Node* node = m_pActor ? m_pActor->GetNode() : nullptr;
    if (!node || !m_pLevel)
        return nullptr;
    const Vec3 from = node->GetWorldPosition();
    BaseCombatActor* nearest = nullptr;
    float best = CLOSE_KILL_REACH;
    for (BaseCombatActor* victim : m_pLevel->GetCombatActors()) {
        if (victim == m_pActor || !victim->GetNode() || victim->GetHealth() == 0 ||
            (victim->GetStateFlags() & (ACTOR_DOWN | ACTOR_KILLED)))
            continue;
        const Vec3 at = victim->GetNode()->GetWorldPosition();
        Vec3 toActor{from.x - at.x, 0.0f, from.z - at.z};
        const float distance = toActor.Length();
        if (std::fabs(from.y - at.y) > CLOSE_KILL_HEIGHT || distance > best || distance <= 0.0f)
            continue;
        // The third row of the victim's world matrix points out of its back.
        const float* w = victim->GetModelNode().GetWorldMatrix().m;
        Vec3 back{w[8], 0.0f, w[10]};
        back.Normalize();
        if (back.Dot(toActor * (1.0f / distance)) < CLOSE_KILL_BEHIND)
            continue;
        best = distance;
        nearest = victim;
    }
    return nearest;
}

BaseCombatActor* ActorControl::FindBlowTarget() const
{
    const Node* node = m_pActor ? m_pActor->GetNode() : nullptr;
    if (!node || !m_pLevel)
        return nullptr;
    const Vec3 from = node->GetWorldPosition();
    const float* w = m_pActor->GetModelNode().GetWorldMatrix().m;
    const Vec3 forward{-w[8], 0.0f, -w[10]};
    BaseCombatActor* nearest = nullptr;
    float best = 0.0f;
    for (BaseCombatActor* target : m_pLevel->GetCombatActors()) {
        if (target == m_pActor || !target->GetNode() || target->GetHealth() == 0 ||
            (target->GetStateFlags() & (ACTOR_DOWN | ACTOR_KILLED)) || !m_pActor->Fighting().IsTargetInReach(target))
            continue;
        const Vec3 at = target->GetNode()->GetWorldPosition();
        const Vec3 toTarget{at.x - from.x, 0.0f, at.z - from.z};
        const float distance = toTarget.Length();
        if (forward.Dot(toTarget) <= 0.0f || (nearest && distance >= best))
            continue;
        best = distance;
        nearest = target;
    }
    return nearest;
}

bool ActorControl::StrikeBlow()
{
    if (GetDrivenObject() || m_bPhotoRaised || m_pActor->GetCarriedActor())
        return false;
    BaseCombatActor* target = FindBlowTarget();
    if (!target)
        return false;
    const float* w = m_pActor->GetModelNode().GetWorldMatrix().m;
    PlayerBlowDirection = Vec3{-w[8], 0.0f, -w[10]};
    if (PlayerBlowDirection.LengthSquared() > 0.0f)
        PlayerBlowDirection.Normalize();
    // With a weapon or a tool in hands, one blow with it; bare-handed, the
    // fist-fight swings in turn.
    if (m_pActor->GetWeaponInHands() || m_pActor->GetHandsItem()) {
        m_pActor->Fight(target, &PLAYER_SINGLE_BLOW);
    } else if (m_pActor->Fight(target, &PLAYER_FIST_MOVES[m_iNextFistMove])) {
        m_iNextFistMove = (m_iNextFistMove + 1) % 2;
    }
    // The key was meant for the blow even when the move cannot start now.
    return true;
}

bool ActorControl::CanTakeClothesOf(const BaseCombatActor& body) const
{
    const ActorTemplate* own = m_pActor ? m_pActor->GetActorTemplate() : nullptr;
    const ActorTemplate* uniform = body.GetActorTemplate();
    return own && uniform && body.GetClassId() == m_pActor->GetClassId() && body.Clothes().CanGiveClothes() &&
           !body.Clothes().IsSkinNude() && own->FindSkinIndex(uniform->GetName()) >= 0 && m_pActor->Clothes().IsWearingOtherClothes(&body);
}

void ActorControl::StartTakingClothes(BaseCombatActor& body)
{
    m_pClothesFrom = &body;
    // The hands are freed first: the weapon put away, then the change.
    m_eClothesStage = m_pActor->GetWeaponInHands() ? CLOTHES_FREEING_HANDS : CLOTHES_FIRST_HALF;
    if (m_eClothesStage == CLOTHES_FREEING_HANDS)
        m_pActor->HolsterWeapon();
    else if (!m_pActor->Clothes().TakeClothes(&body))
        m_eClothesStage = CLOTHES_NONE;
}

void ActorControl::UpdateTakingClothes()
{
    auto* body = m_pClothesFrom && IsLiveEntity(m_pClothesFrom) ? dynamic_cast<BaseActor*>(m_pClothesFrom) : nullptr;
    // Given up when the body is gone or out of reach while the hands are
    // freed, or when the actor's first half stopped without its end.
    const bool lost =
        !body || !body->GetNode() || !m_pActor->GetNode() ||
        (m_eClothesStage == CLOTHES_FREEING_HANDS &&
         Distance(m_pActor->GetNode()->GetWorldPosition(), body->GetNode()->GetWorldPosition()) > ACTOR_USE_REACH) ||
        (m_eClothesStage == CLOTHES_FIRST_HALF && !(m_pActor->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED));
    if (lost) {
        m_pClothesFrom = nullptr;
        m_eClothesStage = CLOTHES_NONE;
        return;
    }
    switch (m_eClothesStage) {
    case CLOTHES_FREEING_HANDS:
        // Lowered first, then put away: asked again until the hands are
        // empty and the actor's events are over.
        if (m_pActor->GetWeaponInHands()) {
            m_pActor->HolsterWeapon();
        } else if (m_pActor->GetAnimator().GetEventLock() == -1 && !(m_pActor->GetStateFlags() & ACTOR_BUSY)) {
            m_eClothesStage = CLOTHES_FIRST_HALF;
            if (!m_pActor->Clothes().TakeClothes(body))
                m_eClothesStage = CLOTHES_NONE;
        }
        break;
    case CLOTHES_HALF_DONE:
        m_eClothesStage = CLOTHES_NONE;
        m_pClothesFrom = nullptr;
        if (m_pActor->Clothes().TakeClothes(body))
            m_pActor->Clothes().PlayClothFinishEvent();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Using what lies within reach

UsableObject* ActorControl::GetDrivenObject() const
{
    if (!m_pDriven || !IsLiveEntity(m_pDriven))
        return nullptr;
    auto* usable = dynamic_cast<UsableObject*>(m_pDriven);
    return usable && usable->IsDrivenBy(*m_pActor) ? usable : nullptr;
}

UsableObject* ActorControl::FindNearestUsable(BaseEntity** owner, float* distance) const
{
    const Node* node = m_pActor ? m_pActor->GetNode() : nullptr;
    if (!node || !m_pLevel)
        return nullptr;
    const Vec3 from = node->GetWorldPosition();
    UsableObject* nearest = nullptr;
    float best = ACTOR_USE_REACH;
    for (UsableObject* usable : m_pLevel->GetUsables()) {
        if (!usable->CanUse(*m_pActor))
            continue;
        const float distance = Distance(from, usable->UsePoint());
        if (distance <= best) {
            best = distance;
            nearest = usable;
        }
    }
    if (owner && nearest)
        *owner = dynamic_cast<BaseEntity*>(nearest);
    if (distance)
        *distance = best;
    return nearest;
}

BaseItem* ActorControl::FindNearestItem(float reach) const
{
    const Node* node = m_pActor ? m_pActor->GetNode() : nullptr;
    if (!node || !m_pLevel)
        return nullptr;
    const Vec3 from = node->GetWorldPosition();
    BaseItem* nearest = nullptr;
    float best = reach;
    const auto consider = [&](BaseItem* item) {
        if (!item || !item->IsInWorld())
            return;
        // A grenade set as a trap goes off when its door or body is used;
        // it is no pickup.
        if (ClassFamily(item->GetClassId()) == FAMILY_WEAPON && static_cast<BaseCombatWeapon*>(item)->m_bTrap)
            return;
        const float distance = Distance(from, item->GetModelNode().GetWorldPosition());
        if (distance < best) {
            best = distance;
            nearest = item;
        }
    };
    World* world = m_pLevel->GetWorld();
    WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
    if (!query)
        return nullptr;
    // The world finds the rooms a box reaches from the box's centre, and it
    // puts a node in the room where its bounds' centre is. The actor's feet
    // stand on the floor, which is no room's inside: the box is centred on
    // the actor's body, and reaches the whole reach round his feet.
    const BoundingBox& body = node->m_Bounds;
    const bool hasBody = body.min.x <= body.max.x && body.min.y <= body.max.y && body.min.z <= body.max.z;
    const Vec3 centre = hasBody ? (body.min + body.max) * 0.5f : from;
    const Vec3 off = centre - from;
    const Vec3 half{std::fabs(off.x) + reach, std::fabs(off.y) + reach, std::fabs(off.z) + reach};
    const BoundingBox box{centre - half, centre + half};
    Node* nodes[NEAR_ITEMS_MOST];
    const int32_t count = query->ObjectsInBox(&box, nodes, NEAR_ITEMS_MOST, ITEM_CATEGORIES, nullptr, false);
    for (int32_t i = 0; i < count; ++i)
        consider(dynamic_cast<BaseItem*>(m_pLevel->FindEntityByNode(nodes[i])));
    return nearest;
}

Door* ActorControl::FindNearestShutDoor() const
{
    const Node* node = m_pActor ? m_pActor->GetNode() : nullptr;
    if (!node || !m_pLevel)
        return nullptr;
    const Vec3 from = node->GetWorldPosition();
    Door* nearest = nullptr;
    float best = ACTOR_USE_REACH;
    for (int32_t i = 0; i < m_pLevel->Doors().GetDoorCount(); ++i) {
        Door* door = m_pLevel->Doors().GetDoor(i);
        const Vec3 centre = door->GetCentre();
        const float distance = Distance(Vec3{from.x, centre.y, from.z}, centre);
        if (door->GetState() == DOOR_CLOSED && distance <= best) {
            best = distance;
            nearest = door;
        }
    }
    return nearest;
}

BaseCombatActor* ActorControl::FindNearestBody() const
{
    const Node* node = m_pActor ? m_pActor->GetNode() : nullptr;
    if (!node || !m_pLevel)
        return nullptr;
    const Vec3 from = node->GetWorldPosition();
    BaseCombatActor* nearest = nullptr;
    float best = ACTOR_USE_REACH;
    for (BaseCombatActor* body : m_pLevel->GetCombatActors()) {
        if (body == m_pActor || body == m_pActor->GetCarriedActor() || !body->GetNode() ||
            !(body->GetStateFlags() & (ACTOR_DOWN | ACTOR_KILLED)))
            continue;
        const float distance = Distance(from, body->GetNode()->GetWorldPosition());
        if (distance <= best) {
            best = distance;
            nearest = body;
        }
    }
    return nearest;
}

void ActorControl::StartKeyholeLook(Door* door)
{
    // The look goes through the door from the actor's side to the other.
    const Vec3& normal = door->GetPlaneNormal();
    const Vec3 side = m_pActor->GetNode()->GetWorldPosition() - door->GetCentre();
    m_pLevel->Control().StartKeyholeLook(door->GetCentre(), side.Dot(normal) > 0.0f ? -normal : normal);
}

bool ActorControl::StartLockPick(Door* door)
{
    // The actor begins to pick and the lock-picking window opens.
    if (!m_pActor->HandWork().StartLockPick())
        return false;
    if (!g_HudLink->ShowLockPick(door, m_pActor)) {
        m_pActor->HandWork().StopLockPick();
        return false;
    }
    return true;
}

ActorControl::UseChoice ActorControl::ChooseUse(bool pickLock) const
{
    UseChoice choice;
    if (!m_pActor || !m_pActor->GetNode() || !m_pLevel)
        return choice;
    const bool crouched = m_pActor->GetPosture() == POSTURE_CROUCH;
    BaseCombatActor* body = FindNearestBody();
    // Crouched by a body still in a uniform the actor can wear, the actor
    // takes it (the change ends in two halves); standing, it searches the
    // body.
    if (crouched && body && CanTakeClothesOf(*body)) {
        choice.use = ACTOR_USE_TAKE_CLOTHES;
        choice.body = body;
        return choice;
    }
    // Crouched at a shut door, locked or not, the player looks through its
    // key hole; at a locked one, carrying a lock pick, he picks the lock.
    if (Door* shut = FindNearestShutDoor()) {
        choice.door = shut;
        if (crouched) {
            choice.use = ACTOR_USE_KEYHOLE;
            return choice;
        }
        if (pickLock && shut->IsLocked() && !(shut->GetFlags() & DOOR_BEING_PICKED) &&
            m_pActor->Inventory().CarriesItemOfClass(MakeClassId(FAMILY_EQUIPMENT, EQUIPMENT_CLASS_LK))) {
            choice.use = ACTOR_USE_PICK_LOCK;
            return choice;
        }
        choice.door = nullptr;
    }
    // The nearest within reach is used: a door or a vehicle is worked, an
    // item lying there picked up, a body searched (its inventory beside the
    // player's).
    BaseEntity* owner = nullptr;
    float reach = ACTOR_USE_REACH;
    UsableObject* usable = FindNearestUsable(&owner, &reach);
    if (body) {
        const float distance = Distance(m_pActor->GetNode()->GetWorldPosition(), body->GetNode()->GetWorldPosition());
        if (!usable || distance < reach) {
            reach = distance;
            usable = nullptr;
        } else {
            body = nullptr;
        }
    }
    if (BaseItem* item = FindNearestItem(reach)) {
        choice.use = ACTOR_USE_PICK_UP;
        choice.item = item;
    } else if (body) {
        choice.use = ACTOR_USE_SEARCH_BODY;
        choice.body = body;
    } else if (usable) {
        choice.usable = usable;
        choice.owner = owner;
        // A door opens or shuts as Door::Use decides; the other usable
        // objects are vehicles, which the actor gets into.
        if (const auto* door = dynamic_cast<const Door*>(usable))
            choice.use = door->GetState() == DOOR_CLOSED || door->GetState() == DOOR_CLOSING ? ACTOR_USE_OPEN_DOOR
                                                                                             : ACTOR_USE_CLOSE_DOOR;
        else
            choice.use = ACTOR_USE_ENTER_VEHICLE;
    }
    return choice;
}

bool ActorControl::CanCarry(const BaseCombatActor& body) const
{
    const ActorTemplate* carrier = m_pActor->GetActorTemplate();
    const ActorTemplate* carried = body.GetActorTemplate();
    return carrier && carried && !m_pActor->GetCarriedActor() && body.GetNode() && body.GetNode()->GetWorld() &&
           !(body.GetStateFlags2() & ACTOR2_NO_BODY_PICKUP) &&
           carrier->GetAnimationId(ANIM_EVENT_PICKUP_BODY) != ACTOR_INDEX_NONE &&
           carried->GetAnimationId(ANIM_EVENT_BODY_UP) != ACTOR_INDEX_NONE;
}

int32_t ActorControl::ChooseUses(bool pickLock, UseChoice* choices) const
{
    int32_t count = 0;
    if (!m_pActor || !m_pActor->GetNode() || !m_pLevel)
        return 0;
    if (const BaseActor* carried = m_pActor->GetCarriedActor()) {
        // With a body on the shoulder (none while it is lifted): into a
        // vehicle within reach, or down where he stands; a door at hand
        // still opens.
        if (carried->GetRagdoll())
            return 0;
        BaseEntity* owner = nullptr;
        UsableObject* usable = FindNearestUsable(&owner, nullptr);
        if (usable && dynamic_cast<Vehicle*>(owner)) {
            choices[count].use = ACTOR_USE_HIDE_BODY;
            choices[count].usable = usable;
            choices[count++].owner = owner;
        }
        choices[count++].use = ACTOR_USE_PUT_DOWN_BODY;
        const UseChoice other = ChooseUse(pickLock);
        if (other.use == ACTOR_USE_OPEN_DOOR || other.use == ACTOR_USE_CLOSE_DOOR)
            choices[count++] = other;
        return count;
    }
    const UseChoice first = ChooseUse(pickLock);
    if (first.use == ACTOR_USE_NONE)
        return 0;
    choices[count++] = first;
    // A body searched or undressed may be carried off as well.
    if ((first.use == ACTOR_USE_SEARCH_BODY || first.use == ACTOR_USE_TAKE_CLOTHES) && CanCarry(*first.body)) {
        choices[count].use = ACTOR_USE_PICK_UP_BODY;
        choices[count++].body = first.body;
    }
    return count;
}

void ActorControl::RunUse(UseChoice& choice)
{
    switch (choice.use) {
    case ACTOR_USE_TAKE_CLOTHES:
        if (m_eClothesStage == CLOTHES_NONE)
            StartTakingClothes(*choice.body);
        break;
    case ACTOR_USE_KEYHOLE:
        StartKeyholeLook(choice.door);
        break;
    case ACTOR_USE_PICK_UP:
        // What does not fit stays where it lies, and the HUD says why.
        if (!m_pActor->Inventory().CanPickupItem(choice.item)) {
            if (m_pLevel)
                m_pLevel->Hud().ShowUiText(m_pActor->Inventory().IsTooHeavy(choice.item) ? PICKUP_TOO_HEAVY : PICKUP_NO_ROOM);
            break;
        }
        m_pActor->PickupItem(choice.item, false);
        break;
    case ACTOR_USE_SEARCH_BODY:
        g_HudLink->SearchBody(m_pActor, choice.body);
        break;
    case ACTOR_USE_PICK_UP_BODY:
        m_pActor->PickupBody(choice.body);
        break;
    case ACTOR_USE_PUT_DOWN_BODY:
        m_pActor->DropActor(false);
        break;
    case ACTOR_USE_HIDE_BODY:
        // He puts the body down by the vehicle, which takes it in as it
        // lies (he stays outside).
        m_pHideIn = m_pActor->DropActor(false) ? choice.owner : nullptr;
        break;
    case ACTOR_USE_OPEN_DOOR:
    case ACTOR_USE_CLOSE_DOOR:
    case ACTOR_USE_ENTER_VEHICLE:
        choice.usable->Use(*m_pActor);
        m_pDriven = choice.usable->IsDrivenBy(*m_pActor) ? choice.owner : nullptr;
        // The orbit starts behind the actor as it got in.
        m_fOrbitYaw = m_pActor->GetYaw();
        break;
    default:
        break;
    }
}

void ActorControl::UseNearest()
{
    if (UsableObject* driven = GetDrivenObject()) {
        driven->Use(*m_pActor);
        if (!driven->IsDrivenBy(*m_pActor))
            m_pDriven = nullptr;
        return;
    }
    UseChoice choices[ACTOR_USES_AT_HAND];
    int32_t count = ChooseUses(true, choices);
    if (count == 0)
        return;
    const int32_t selected = std::clamp(m_iSelectedUse, 0, count - 1);
    UseChoice choice = choices[selected];
    if (choice.use == ACTOR_USE_PICK_LOCK && !StartLockPick(choice.door)) {
        count = ChooseUses(false, choices);
        if (count == 0)
            return;
        choice = choices[std::clamp(selected, 0, count - 1)];
    }
    RunUse(choice);
}

int32_t ActorControl::GetOfferedUses(ActorUse* uses) const
{
    if (!m_pActor || GetDrivenObject() || m_eClothesStage != CLOTHES_NONE)
        return 0;
    UseChoice choices[ACTOR_USES_AT_HAND];
    const int32_t count = ChooseUses(true, choices);
    for (int32_t i = 0; i < count; ++i)
        uses[i] = choices[i].use;
    if (count > 0)
        return count;
    const BaseCombatWeapon* weapon = m_pActor->GetWeaponInHands();
    if (!m_bPhotoRaised && weapon &&
        (weapon->GetWeaponClass() == WEAPON_KNIFE || weapon->GetWeaponClass() == WEAPON_FIBER_WIRE) &&
        FindCloseKillVictim()) {
        uses[0] = ACTOR_USE_CLOSE_KILL;
        return 1;
    }
    return 0;
}

ActorUse ActorControl::GetOfferedUse() const
{
    ActorUse uses[ACTOR_USES_AT_HAND];
    const int32_t count = GetOfferedUses(uses);
    return count > 0 ? uses[std::clamp(m_iSelectedUse, 0, count - 1)] : ACTOR_USE_NONE;
}

void ActorControl::SelectOfferedUse(int32_t notches)
{
    ActorUse uses[ACTOR_USES_AT_HAND];
    const int32_t count = GetOfferedUses(uses);
    m_iSelectedUse = count > 0 ? std::clamp(m_iSelectedUse - notches, 0, count - 1) : 0;
}

void ActorControl::UpdateActionList()
{
    // In UI mode (the context switched off, perhaps by this frame's key)
    // the list stays as the mode left it, empty.
    if (InputServer* input = GetInputServer())
        if (const InputControl* context = input->FindControl(ACTOR_CONTROL_CONTEXT); context && !context->enabled)
            return;
    HudLink& hud = g_HudLink.Get();
    // Nothing is at hand while another controller has the view (the
    // key-hole look this frame's key started).
    ActorUse uses[ACTOR_USES_AT_HAND];
    const int32_t count = m_pLevel && m_pLevel->Control().GetController() != this ? 0 : GetOfferedUses(uses);
    if (count == 0) {
        m_iSelectedUse = 0;
        if (hud.GetActionCount() > 0)
            hud.ClearActions();
        return;
    }
    // A new list starts at its first entry, the action key's own choice.
    bool same = hud.GetActionCount() == count;
    for (int32_t i = 0; same && i < count; ++i)
        same = hud.GetAction(i) == uses[i];
    m_iSelectedUse = same ? std::clamp(m_iSelectedUse, 0, count - 1) : 0;
    if (same && hud.GetSelectedAction() == m_iSelectedUse)
        return;
    if (!same) {
        hud.ClearActions();
        for (int32_t i = 0; i < count; ++i)
            hud.AddAction(ACTOR_USE_ICONS[uses[i]], uses[i]);
    }
    if (hud.GetActionCount() > 0)
        hud.SetSelectedAction(m_iSelectedUse);
}

// ---------------------------------------------------------------------------
// The camera

void ActorControl::PostPhysicsUpdate(float)
{
    const Node* node = m_pActor ? m_pActor->GetNode() : nullptr;
    if (!node)
        return;
    // Behind the actor at the player's distance, or round the vehicle it
    // drives at the vehicle's.
    float yaw = m_pActor->GetYaw();
    Vec3 pivot = node->GetWorldPosition() + Vec3{0.0f, PLAYER_CAMERA_PIVOT_HEIGHT, 0.0f};
    float distance = std::max(PlayerCameraDistance, PLAYER_CAMERA_MIN_DISTANCE);
    if (const UsableObject* driven = GetDrivenObject()) {
        Vec3 centre;
        float orbit = 0.0f;
        if (driven->GetCameraOrbit(&centre, &orbit)) {
            yaw = m_fOrbitYaw;
            pivot = centre;
            distance = std::max(orbit, PLAYER_CAMERA_MIN_DISTANCE);
        }
    }
    const float flat = std::cos(m_fPitch);
    // The heading: yaw 0 looks along -z, a quarter turn along -x.
    const Vec3 forward{-std::sin(yaw) * flat, std::sin(m_fPitch), -std::cos(yaw) * flat};
    World* world = m_pLevel ? m_pLevel->GetWorld() : nullptr;
    WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
    // The photo camera at the eye looks from the pivot itself.
    if (m_bPhotoRaised) {
        m_fCameraDistance = 0.0f;
        PlaceControllerCamera(m_Camera, pivot, forward);
        return;
    }
    const Vec3 head = pivot;
    // On foot the view passes over the right shoulder, the shoulder point
    // drawn in before a wall at the actor's right; when that wall leaves
    // less room there than at the left, over the left one.
    if (!GetDrivenObject()) {
        const Vec3 right{-std::cos(yaw), 0.0f, std::sin(yaw)};
        pivot = pivot + Vec3{0.0f, PLAYER_CAMERA_SHOULDER_RAISE, 0.0f};
        const float rightReach = ClampCameraReach(query, pivot, right, PLAYER_CAMERA_SHOULDER_RIGHT);
        float side = rightReach;
        if (rightReach < PLAYER_CAMERA_SHOULDER_RIGHT) {
            const float leftReach = ClampCameraReach(query, pivot, -right, PLAYER_CAMERA_SHOULDER_RIGHT);
            if (leftReach > rightReach)
                side = -leftReach;
        }
        pivot = pivot + right * side;
    }
    // The camera stands behind the pivot along the view, drawn in before
    // the level's geometry between them (the wall gap short of it).
    const float reach = ClampCameraReach(query, pivot, -forward, distance);
    if (reach < distance)
        distance = reach;
    // What stands between the actor and the camera (a tree, a corner of
    // the house) draws the camera in before it too: the actor stays in view.
    Vec3 toCamera = pivot - forward * distance - head;
    const float length = toCamera.Length();
    if (length > 0.0f) {
        toCamera = toCamera * (1.0f / length);
        const float clear = ClampCameraReach(query, head, toCamera, length);
        if (clear < length)
            distance *= clear / length;
    }
    m_fCameraDistance = distance;
    PlaceControllerCamera(m_Camera, pivot - forward * distance, forward);
}

void ActorControl::OnEnterUiMode()
{
    HudLink& hud = g_HudLink.Get();
    if (hud.GetActionCount() > 0)
        hud.ClearActions();
    hud.SetActionProgress(false, 1.0f);
    // What was held is let go: the game does not see the keys' release.
    m_uHeld = 0;
    if (m_pActor) {
        m_pActor->EndFiring();
        m_pActor->SetRequestedMoveMode(MOVE_IDLE);
    }
}

// ---------------------------------------------------------------------------
// The actor's reports

void ActorControl::OnEvent(uint32_t code, intptr_t a, intptr_t b)
{
    m_dwLastCode = code;
    switch (code) {
    case CONTROLLER_POSITION_SET:
        // The actor was put somewhere else, turned as it was put: the view
        // looks ahead again.
        m_fPitch = 0.0f;
        break;
    case CONTROLLER_DYNAMITE_PLACED:
        // The actor's charge is down (the actor's report names it second):
        // the HUD counts it down.
        if (b)
            g_HudLink->AddDynamiteCharge(reinterpret_cast<BaseCombatWeapon*>(b));
        break;
    case CONTROLLER_AI_MESSAGE:
        // The first half of a change into a body's clothes has ended: the
        // next update makes the change.
        if (m_eClothesStage == CLOTHES_FIRST_HALF && b == reinterpret_cast<intptr_t>(m_pClothesFrom))
            m_eClothesStage = CLOTHES_HALF_DONE;
        break;
    case CONTROLLER_BODY_DROPPED:
        // A body put down to be hidden goes into its vehicle.
        if (BaseEntity* hideIn = std::exchange(m_pHideIn, nullptr); hideIn && IsLiveEntity(hideIn) && b) {
            auto* vehicle = dynamic_cast<Vehicle*>(hideIn);
            if (vehicle && !vehicle->HideBody(reinterpret_cast<BaseActor*>(b)))
                LogMessage("WARNING: No room for the body in vehicle <%s>", vehicle->GetName());
        }
        break;
    case DYNAMITE_TIMER_SECONDS:
        if (const int32_t index = FindDynamite(); index >= 0 && a > 0)
            m_pActor->HandWork().SetupDynamite(index, static_cast<float>(a));
        break;
    default:
        break;
    }
}

}  // namespace Vask
