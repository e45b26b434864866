// The base actor: construction, set-up from its template and placement
// record, the per-frame update and removal from the world.
#include "Game/actors/BaseActor.h"

#include "Base/Log.h"
#include "Core/Random.h"
#include "Game/actors/LayHelper.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/ActorSerials.h"
#include "Game/entity/LevelServices.h"
#include "Game/templates/AnimationAttachments.h"
#include "Game/templates/CustomParams.h"
#include "MeshSystem/Model.h"
#include "Physics/Ragdoll.h"
#include "Platform/Vfs/Vfs.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Builds a character from its template and placement record, advances it once per frame and takes
// it out of the world again. Setup copies the record, then runs SetupModel, SetupAnimator and
// SetupPhysics in that order, since the animator needs the chosen skin and the physics needs a
// node already in a world. Update clears the physics requests, lets the movement, carrying and
// stairs parts act as the two shared flag words allow, and marks the node changed. The pose itself
// is made later, when the node is updated.
constexpr uint32_t MODEL_LOAD_FLAGS = MODEL_LOAD_BUMP;
constexpr int32_t ACTOR_COLLISION_MASK = 0x803;
constexpr int32_t PLAYER_COLLISION_MASK = 0x2803;
constexpr int32_t ACTOR_LISTENER_VALUE = 2;
constexpr uint32_t KEPT_PARAMS_TAG = 0x00645450;  // "PTd"
constexpr uint32_t KEPT_NAME_SIZE = 257;

// Moves value toward target by at most step.
}  // namespace

void ActorModelNode::Update(int32_t flags)
{
    // The pose must come before the base update, which then works on the new pose. A node without
    // NODE_CHANGED keeps its last pose, and RemoveFromWorld stops posing by clearing m_bEnabled.
    if (m_pPoseLink && m_pPoseLink->m_bEnabled && m_pPoseLink->m_pOwner && (m_dwFlags & NODE_CHANGED))
        m_pPoseLink->m_pOwner->UpdatePose(-1.0f);
    ModelNode::Update(flags);
}

BaseActor::BaseActor() : BaseEntity(0)
{
    m_CollisionShape.m_Axis = 1;
    m_PoseLink.m_pOwner = this;
    m_ModelNode.m_pPoseLink = &m_PoseLink;
    m_pNode = &m_ModelNode;
}

BaseActor::~BaseActor()
{
    // The props hang on the node and the sounds ask this actor for their
    // place: both go first.
    m_customAnim.ReleaseAttachHandle();
    m_customAnim.DropHeldProps();
    ReleaseLayHelper(this);
    // The world was given a raw pointer to this member node in Setup, so it has to let go before
    // the node is destroyed.
    if (m_ModelNode.GetWorld())
        m_ModelNode.GetWorld()->UnregisterNode(&m_ModelNode);
    // The node is declared before the physics, pose link and skeleton collider, so it is destroyed
    // after them. Emptying the slots keeps it from holding pointers to dead members.
    for (int32_t slot = 0; slot < NODE_ATTACHMENT_SLOTS; ++slot)
        m_ModelNode.m_apAttachments[slot] = nullptr;
    m_ModelNode.m_pShape = nullptr;
    m_ModelNode.m_pShapeOffset = nullptr;
    // The ragdoll may have been sitting in slot 0, so it is freed only once the slots are empty.
    m_pRagdoll.reset();
}

bool BaseActor::IsPlayer() const
{
    return Services().GetPlayer() == this;
}

void BaseActor::TellController(uint32_t code, intptr_t other)
{
    if (m_pController)
        m_pController->OnEvent(code, reinterpret_cast<intptr_t>(this), other);
}

void BaseActor::SetStateFlags(uint32_t bits, bool on)
{
    if (on)
        m_dwStateFlags |= bits;
    else
        m_dwStateFlags &= ~bits;
}

void BaseActor::SetStateFlags2(uint32_t bits, bool on)
{
    if (on)
        m_dwStateFlags2 |= bits;
    else
        m_dwStateFlags2 &= ~bits;
}

// ---------------------------------------------------------------------------
// Set-up

bool BaseActor::Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate)
{
    // The cast gives null both for a template of another kind and for no template, so one test
    // covers both.
    auto* actorTemplate = dynamic_cast<ActorTemplate*>(objectTemplate);
    if (!actorTemplate || !params) {
        LogMessage("WARNING: Actor <%s> has no actor template", GetName());
        return false;
    }
    SetLevel(level);
    m_pTemplate = actorTemplate;
    m_dwUniqueId = params->uniqueId;
    // Both yaws start equal and the body offset is zero, so the first Update finds no difference
    // and requests no turn.
    m_fYaw = m_fAppliedYaw = WrapTwoPi(params->yaw);
    m_fBodyYawOffset = m_fBodyYawOffsetTarget = 0.0f;
    m_movement.SetLayAngles(0.0f, 0.0f);
    m_iAnimFlags = 0;
    m_iActorKind = actorTemplate->m_Properties.typeNation;
    m_movement.m_steps.kind = static_cast<uint8_t>(actorTemplate->m_Sounds.stepSoundSet);
    m_byHealth = 255;
    m_iSerial = ActorSerials::Take();
    // A kind without idles has no idle to remember.
    const int32_t idles = actorTemplate->m_iIdleEventCount;
    m_iIdleIndex = idles > 0 ? Random() % idles : -1;

    // These flags must be set before SetupModel, which reads them to decide on the shadow and near
    // tracking.
    if (params->flags & CREATE_NO_SHADOW)
        m_dwStateFlags2 |= ACTOR2_NO_SHADOW;
    if (params->flags & CREATE_NO_NEAR_TRACKING)
        m_dwStateFlags2 |= ACTOR2_NO_NEAR_TRACKING;
    if (params->flags & CREATE_QUIET_ACTOR)
        m_dwStateFlags2 |= ACTOR2_NO_RUN_NO_SHADOW;

    // A failure returns before the node is registered, so the world never sees an actor without a
    // model.
    if (!SetupModel(params->skin))
        return false;

    m_ModelNode.m_vPosition = params->position;
    m_ModelNode.m_vScale = Vec3{1.0f, 1.0f, 1.0f};
    m_ModelNode.m_qRotation = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    if (m_fYaw != 0.0f)
        m_ModelNode.m_qRotation.FromAxisAngle(m_fYaw, 0.0f, 1.0f, 0.0f);
    // The node gets its place before the world learns of it. SetupModel has already enabled the
    // pose link, so this update also calls UpdatePose, ahead of SetupAnimator.
    m_ModelNode.BuildLocalMatrix();
    m_ModelNode.m_dwFlags |= NODE_CHANGED;
    m_ModelNode.Update(3);
    if (World* world = Services().GetWorld())
        world->RegisterNode(&m_ModelNode);

    SetupAnimator();
    m_iPosture = -1;
    if (!m_pCarriedActor && !(m_dwStateFlags & (ACTOR_BODY_LOCKED | ACTOR_ON_STAIRS)))
        m_movement.ApplyStand();
    m_Animator.SetState(actorTemplate->m_iIdleState);
    if (actorTemplate->m_pAttachments)
        actorTemplate->m_pAttachments->AddUser();

    SetupPhysics();
    if ((params->flags & CREATE_AI_PROPERTIES) && Services().HasAI())
        // The brain reads the actor's custom parameters unless it is given
        // properties of its own.
        Services().AI().AddActor(this, params->aiProperties ? params->aiProperties : params->customParams);
    return true;
}

bool BaseActor::SetModelSkin(int32_t variant)
{
    const Model* loaded = m_ModelNode.m_Model.GetLoadedModel();
    if (!loaded || variant < 0 || variant >= loaded->GetSkinCount())
        return false;
    m_iModelSkin = variant;
    m_ModelNode.m_Model.SetSkin(variant, 1);
    return true;
}

// The skin picks the template's entry and modelSkin the variant within the loaded model. The
// one-argument overload passes the same raw request for both, so each is limited by its own count.
bool BaseActor::SetupModel(int32_t skin, int32_t modelSkin)
{
    ActorTemplate& t = *m_pTemplate;
    // With three skins a request of 5 gives 2. A request of -1, or a template without skins, gives
    // -1, which selects the template's own model below.
    m_iSkinIndex = std::min(skin, t.GetSkinCount() - 1);
    ModelInstance& instance = m_ModelNode.m_Model;
    if (m_iSkinIndex >= 0) {
        ActorSkin& entry = t.GetSkin(m_iSkinIndex);
        const String& model = entry.model.IsEmpty() ? t.m_sModel : entry.model;
        if (!m_ModelNode.SetModel(model.c_str(), MODEL_LOAD_FLAGS)) {
            LogMessage("WARNING: Failed to set model <%s> of actor <%s>", model.c_str(), GetName());
            return false;
        }
        // Bound at every set-up: the model bound before may have been
        // freed with the last level, another loaded in its place.
        if (const Model* loaded = instance.GetLoadedModel())
            entry.stateMachine.BindModel(*loaded);
        t.BindSkin(m_iSkinIndex, instance, entry.stateMachine.GetConfig());
        if (!t.m_bBound)
            t.BindModel(instance);
    } else {
        if (t.m_sModel.IsEmpty() || !m_ModelNode.SetModel(t.m_sModel.c_str(), MODEL_LOAD_FLAGS)) {
            LogMessage("WARNING: Failed to set model <%s> of actor <%s>", t.m_sModel.c_str(), GetName());
            return false;
        }
        t.BindModel(instance);
    }
    t.ResolveBones(instance);
    m_ModelNode.SetBounds(&ACTOR_DEFAULT_BOUNDS);

    // A negative request chooses a skin of the model at random; a model
    // without skins keeps skin 0.
    const Model* loaded = instance.GetLoadedModel();
    const int32_t skins = loaded ? loaded->GetSkinCount() : 0;
    // With four skins, -1 draws one of 0 to 3 and 9 becomes 3. The inner max keeps the upper bound
    // at 0 for a model without skins, as clamp needs bounds in order.
    if (modelSkin < 0)
        m_iModelSkin = skins > 0 ? Random() % skins : 0;
    else
        m_iModelSkin = std::clamp(modelSkin, 0, std::max(skins - 1, 0));
    if (!(m_dwStateFlags2 & (ACTOR2_NO_SHADOW | ACTOR2_NO_RUN_NO_SHADOW)))
        m_ModelNode.SetShadowMode(1);
    instance.RefreshSkins();
    instance.SetSkin(m_iModelSkin, 1);

    m_ModelNode.m_dwShadowValue = 0;
    m_ModelNode.m_fShadowLength = 20.0f;
    m_ModelNode.m_bUpdateModelMatrices = false;
    m_ModelNode.SetViewDistance(2000.0f);
    m_ModelNode.SetFarDistance(300.0f);
    if (!(m_dwStateFlags2 & ACTOR2_NO_NEAR_TRACKING)) {
        m_ModelNode.SetStateFlag40(true);
        m_ModelNode.SetNearTracking(true);
    }
    m_PoseLink.m_pOwner = this;
    m_PoseLink.m_bEnabled = true;
    m_ModelNode.SetAttachment(1, &m_PoseLink, false);
    // A failed bind is only logged: the actor is still set up, but without the skeleton collider
    // in slot 2.
    if (m_SkeletonCollider.Bind(&instance, 0))
        m_ModelNode.SetAttachment(2, &m_SkeletonCollider, false);
    else
        LogMessage("WARNING: Failed to initialize skeleton collision for actor <%s>", GetName());
    return true;
}

void BaseActor::SetupAnimator()
{
    // A skin has a state machine of its own, so m_iSkinIndex must be settled by SetupModel first.
    const AnimationStateMachine& machine =
        m_iSkinIndex >= 0 ? m_pTemplate->GetSkin(m_iSkinIndex).stateMachine : m_pTemplate->m_StateMachine;
    machine.InitAnimator(m_Animator, true);
    m_Animator.SetFinishedCallback(OnAnimatorFinished, this);
    m_Animator.SetEventCallback(OnAnimationNotify, this);
}

void BaseActor::OnAnimatorFinished(Animator*, int32_t, void* user)
{
    auto* actor = static_cast<BaseActor*>(user);
    // The end of an animation also drops the idle and turn bits, so GetAnimFlags stops reporting
    // them.
    actor->m_dwStateFlags &= ~ACTOR_HEAD_HIT;
    actor->m_iAnimFlags = 0;
}

void BaseActor::OnAnimationNotify(AnimationController*, int32_t id, int32_t, float, void* user)
{
    static_cast<BaseActor*>(user)->OnAnimNotify(id);
}

void BaseActor::SetupPhysics()
{
    const ActorTemplate& t = *m_pTemplate;
    ActorPhysics& physics = m_ActorPhysics;
    physics.m_fFallFactor = t.m_fGravity;
    physics.m_fLandingFallFactor = t.m_fGravity;
    physics.m_fStepHeight = t.m_fStepness;
    physics.m_fFallAcceleration = t.m_fGravityAcceleration;
    physics.m_fFallFactorLimit = t.m_fGravityMax;
    physics.m_fWallLimit = 0.8f;
    // The mask depends on who the level's player is at this moment; Update does not choose it
    // again.
    physics.m_iCollisionMask = IsPlayer() ? PLAYER_COLLISION_MASK : ACTOR_COLLISION_MASK;
    physics.m_pListener = this;
    physics.m_iListenerValue = ACTOR_LISTENER_VALUE;
    physics.m_dwFlags |= ACTOR_ACTIVE;
    physics.m_vMoveRequest = Vec3{0.0f, 0.0f, 0.0f};
    physics.m_vTurnRequest = Vec3{0.0f, 0.0f, 0.0f};
    physics.m_vImpulse = Vec3{0.0f, 0.0f, 0.0f};
    // Slot 0 is shared with the ragdoll. Nothing is attached outside a world, which is why Setup
    // registers the node first.
    if (m_ModelNode.GetWorld() && m_ModelNode.m_apAttachments[0] != &physics)
        m_ModelNode.SetAttachment(0, &physics, true);
}

bool BaseActor::WasDrawnThisFrame() const
{
    const World* world = m_ModelNode.GetWorld();
    return world && world->WasNodeDrawnInMainView(&m_ModelNode);
}

void BaseActor::RemoveFromWorld()
{
    if (World* world = m_ModelNode.GetWorld())
        world->UnregisterNode(&m_ModelNode);
    // Gives back the use Setup took. The enabled flag, cleared just below, keeps a second call
    // from giving it back twice.
    if (m_pTemplate && m_pTemplate->m_pAttachments && m_PoseLink.m_bEnabled)
        m_pTemplate->m_pAttachments->RemoveUser();
    m_PoseLink.m_bEnabled = false;
    ReleaseLayHelper(this);
}

void BaseActor::Reset()
{
    SetLevel(nullptr);
    m_pNode = nullptr;
    m_dwUniqueId = 0;
    m_pController = nullptr;
    m_szName[0] = '\0';
}

void BaseActor::ReleaseRagdoll()
{
    // The slot must be emptied before the ragdoll is freed. The second test matters when both
    // pointers are null: they compare equal, yet there is nothing to detach.
    if (m_ModelNode.m_apAttachments[0] == m_pRagdoll.get() && m_pRagdoll)
        m_ModelNode.SetAttachment(0, nullptr, true);
    m_pRagdoll.reset();
}

void BaseActor::AdoptRestoredRagdoll(std::unique_ptr<RagdollBase> ragdoll)
{
    m_pRagdoll = std::move(ragdoll);
}

// ---------------------------------------------------------------------------
// Kept custom parameters

namespace {

std::vector<std::unique_ptr<KeptCustomParams>>& KeptList()
{
    // One list serves all actors. Its entries name their actor by a raw pointer and do not keep it
    // alive.
    static std::vector<std::unique_ptr<KeptCustomParams>> list;
    return list;
}

}  // namespace

bool BaseActor::LoadCustomParams(IFileStream* stream)
{
    char name[KEPT_NAME_SIZE];
    if (!ReadCountedString(stream, name, sizeof(name)))
        return false;
    uint32_t tag = 0;
    if (!stream->Read(&tag, 4))
        return false;
    // A record without the tag is still a success, with the name and four bytes consumed; false is
    // kept for failed reads.
    if (tag != KEPT_PARAMS_TAG)
        return true;
    // This second word is read only to step past it; its value is not used.
    if (!stream->Read(&tag, 4))
        return false;
    auto kept = std::make_unique<KeptCustomParams>();
    kept->name = name;
    kept->actor = this;
    if (!kept->params.Load(stream))
        return false;
    // Added only after the whole block has loaded, so a broken record leaves no entry.
    KeptList().push_back(std::move(kept));
    return true;
}

const std::vector<std::unique_ptr<KeptCustomParams>>& GetKeptCustomParams()
{
    return KeptList();
}

void ClearKeptCustomParams()
{
    KeptList().clear();
}

// ---------------------------------------------------------------------------
// The frame

void BaseActor::Update(float dt)
{
    if (m_dwStateFlags2 & ACTOR2_SUSPENDED)
        return;
    // A body that is fully a ragdoll skips the rest; during a blend its animation must keep
    // running too.
    if (m_pRagdoll && !(m_dwStateFlags & ACTOR_RAGDOLL_BLEND))
        return;
    if (m_dwStateFlags2 & ACTOR2_POSTURE_CHANGE) {
        m_fPostureTimer -= dt;
        // With 0.05 left and frames of 0.02 the timer goes 0.03, 0.01, -0.01, so input returns on
        // the third frame. The flags are cleared first so that the resumed actions find the input
        // unlocked.
        if (m_fPostureTimer < 0.0f) {
            m_dwStateFlags &= ~ACTOR_INPUT_LOCKED;
            m_dwStateFlags2 &= ~ACTOR2_POSTURE_CHANGE;
            ResumeQueuedActions();
        }
    }
    // The steps below fill these anew; without the reset last frame's move and turn would be
    // requested again.
    m_ActorPhysics.m_vMoveRequest = Vec3{0.0f, 0.0f, 0.0f};
    m_ActorPhysics.m_vTurnRequest = Vec3{0.0f, 0.0f, 0.0f};

    if (m_pLayHelper) {
        if (!(m_dwStateFlags2 & ACTOR2_GETTING_UP))
            AlignLayHelper(this, dt);
        else
            LevelLayHelper(this, dt);
    }

    m_movement.Step(dt);

    if (m_dwStateFlags & ACTOR_AIRBORNE) {
        if (m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND)
            m_movement.Land();
        // Discards the move that Step has just requested, also in the frame of landing.
        m_ActorPhysics.m_vMoveRequest = Vec3{0.0f, 0.0f, 0.0f};
    }
    // The body offset turns at up to half a circle per second, or three full circles for an actor
    // with an AI: in 0.02 seconds about 0.06 or 0.38 radians.
    const float k = m_pAIActor ? 6.0f : 1.0f;
    m_fBodyYawOffset = Approach(m_fBodyYawOffset, m_fBodyYawOffsetTarget, dt * MATH_PI * k);
    if (m_dwStateFlags2 & ACTOR2_HIT_LEAN) {
        m_fHitLean = Approach(m_fHitLean, 0.0f, dt * MATH_PI);
        if (m_fHitLean == 0.0f)
            m_dwStateFlags2 &= ~ACTOR2_HIT_LEAN;
    }
    const float heading = m_fYaw + m_fBodyYawOffset;
    if (heading != m_fAppliedYaw) {
        // The request is the change since the last applied heading: yaw 1.0 with offset 0.2, after
        // an applied 1.0, asks for 0.2 once and nothing in the next frame.
        m_ActorPhysics.m_vTurnRequest.y = heading - m_fAppliedYaw;
        m_fAppliedYaw = heading;
    }
    if (m_dwStateFlags & ACTOR_MOVING_TO)
        m_movement.UpdateMoveTo(dt);
    if (m_dwStateFlags & ACTOR_APPROACH_BODY)
        m_carry.UpdateApproach(dt);

    // Tested again because a step above may have given the actor a ragdoll since the check at the
    // top.
    if (!m_pRagdoll || (m_dwStateFlags & ACTOR_RAGDOLL_BLEND)) {
        m_customAnim.Check();
        // A pause stops only the animator's clock; the node is still marked changed, so the pose
        // continues to be made.
        if (!m_bAnimatorPaused)
            m_Animator.Update(dt);
        // The pose follows the animation every frame: the world updates a
        // changed node.
        m_fPoseDt = dt;
        m_ModelNode.m_dwFlags |= NODE_CHANGED;
        m_ModelNode.InvalidateTransform(false);
    }
    // Runs last, after this frame's movement and heading have been worked out.
    m_stairs.UpdateEntry();
}

}  // namespace Vask
