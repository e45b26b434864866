// The base actor's save record and the steps that bring a restored actor
// back: its template, model, animation state, ragdoll and references.
// References to other objects are written as save ids and looked up once
// every object of the save exists.
#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Game/actors/ActorSaving.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/LayHelper.h"
#include "Game/entity/ActorRestoreTable.h"
#include "Game/entity/LevelServices.h"
#include "Game/templates/AnimationAttachments.h"
#include "Physics/Ragdoll.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

namespace {

constexpr int8_t ACTOR_SAVE_VERSION = 3;
// The record that follows the actor's: version 2 adds the room (area id) the
// actor's node lies in, version 3 a climb and a change of clothes in
// progress.
constexpr uint32_t ACTOR_FOLLOWING_VERSION = 3;
// The room of a save that does not keep it: the load finds it by the box.
constexpr int32_t ACTOR_ROOM_NOT_SAVED = -2;
constexpr int32_t ACTOR_SAVE_NAME_SIZE = 257;
constexpr int32_t ACTOR_SAVE_CUSTOM_NAME_SIZE = 385;
// A restored ragdoll tells its actor of its collisions above this squared
// speed.
constexpr float RESTORED_RAGDOLL_THRESHOLD = 2500.0f;
// How far a node's heading may stray from the yaw it was turned by.
constexpr float RESTORED_YAW_ROUNDING = 0.001f;
// How far an actor saved while stepping onto the stairs from the top is
// put back, and how high above the stair point otherwise.
constexpr float STAIR_TOP_PUT_BACK = 2.5f;
constexpr float STAIR_POINT_RAISE = 0.5f;
constexpr uint8_t CUSTOM_FLOOR_NONE = 255;
// A custom animation restored without its layers comes in at once.
constexpr float RESTORE_CUSTOM_BLEND = 0.001f;
constexpr uint8_t CUSTOM_FLOOR_BESIDE_STAIRS = 128;
// The Animator settles its blends over this time after a load.
constexpr float RESTORE_SETTLE_TIME = 2.0f;

// Physics flags the record keeps.
constexpr uint32_t ACTOR_PHYSICS_GROUND = 0x8;
constexpr uint32_t ACTOR_PHYSICS_FLAG_20 = 0x20;
constexpr uint32_t ACTOR_PHYSICS_STAIR_CLEAR = 0x1002;
constexpr uint32_t ACTOR_PHYSICS_RESTORED = 0x1000;

// What a load leaves out of the restored flags.
constexpr uint32_t RESTORE_DROPPED_FLAGS2 = 0x1 | 0x2 | 0x4 | 0x80 | 0x800 | 0x2000 | 0x400000 | 0x800000 |
                                            0x4000000 | 0x20000000;
constexpr uint32_t RESTORE_DROPPED_FLAGS = ACTOR_BODY_LOCKED | ACTOR_INPUT_LOCKED | ACTOR_BUSY | ACTOR_RAGDOLL_BLEND |
                                           ACTOR_RAGDOLL_BLEND_IN | ACTOR_APPROACH_BODY | ACTOR_REPORT_EVENT_END |
                                           ACTOR_IN_ACTION | ACTOR_QUICK_DROP | ACTOR_AIRBORNE |
                                           ACTOR_KEEP_IDLE_MODE | ACTOR_JUMP_ANIM;
// The animation-flag bits of turning and idling.
constexpr int32_t ANIM_FLAG_IDLE = 0x1;
constexpr int32_t ANIM_FLAG_TURN = 0x2;

}  // namespace

// ---------------------------------------------------------------------------
// The record

void BaseActor::Serialize(RecordArchive& archive)
{
    SerializeEntityIds(archive);
    const bool writing = archive.IsWriting();
    const bool reading = archive.IsReading();
    // A custom animation that has ended is not kept.
    if (writing && (m_dwStateFlags & ACTOR_CUSTOM_ANIM) && (m_customAnim.m_custom.animation == -1 || !m_customAnim.IsPlaying()))
        m_customAnim.Forget();
    const int8_t version = archive.Computed(ACTOR_SAVE_VERSION);
    if (reading && archive.Ok() && (version < 1 || version > ACTOR_SAVE_VERSION)) {
        LogMessage("WARNING: Invalid store version for BaseActor <%d>", version);
        archive.Fail();
    }
    char templateName[ACTOR_SAVE_NAME_SIZE];
    archive.Text(m_pTemplate ? m_pTemplate->GetName() : "", templateName, sizeof(templateName));
    if (reading && archive.Check(templateName[0] != '\0') && !m_saving.FindRestoredTemplate(templateName))
        archive.Fail();
    archive.Record(m_ModelNode);
    if (reading && archive.Ok() && !InLevel()) {
        LogMessage("WARNING: Actor <%s> restored without a level", GetName());
        archive.Fail();
    }
    if (!archive.Ok())
        return;
    if (reading)
        m_saving.m_restore.entry = Services().GetActorRestoreTable().Add();
    uint32_t skin = writing ? static_cast<uint32_t>(m_ModelNode.m_Model.GetSkin()) : 0;
    int32_t enabledNodes = writing ? static_cast<int32_t>(m_ModelNode.m_Model.GetEnabledNodes()) : 0;
    archive.Value(skin);
    archive.Value(enabledNodes);
    if (reading) {
        m_saving.m_restore.modelSkin = static_cast<int32_t>(skin);
        m_saving.m_restore.modelWord = static_cast<uint32_t>(enabledNodes);
    }
    m_saving.SerializeAnimationState(archive);
    m_saving.SerializeActorFields(archive, version);
}

// The animation's condition, state group and state by name, then the
// ragdoll's record or the layers of the animator by the blenders' and the
// animations' names and their times. A reader keeps them in the actor's
// entry of the level's restore table.
void ActorSaving::SerializeAnimationState(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    const AnimationStateMachine* machine =
        writing ? m_actor.m_Animator.GetDefinition() : &m_actor.m_pTemplate->m_StateMachine;
    char name[ACTOR_SAVE_NAME_SIZE];
    const char* condition = writing && machine ? machine->GetConditionName(m_actor.GetStoredCondition()) : nullptr;
    archive.Text(condition ? condition : "default", name, sizeof(name));
    if (!writing && archive.Ok()) {
        m_restore.condition = machine->FindCondition(name);
        if (m_restore.condition < 0) {
            LogMessage("WARNING: Animation condition <%s> not found for actor <%s>", name, m_actor.GetName());
            m_restore.condition = 0;
        }
    }
    ActorRestoreEntry entry;
    const int32_t group = m_actor.m_Animator.GetStateGroupIndex() < 0 ? 0 : m_actor.m_Animator.GetStateGroupIndex();
    const StateGroup* groupRecord = writing && machine ? machine->GetStateGroup(group) : nullptr;
    archive.Text(groupRecord ? groupRecord->name : "", name, sizeof(name));
    if (!writing && archive.Ok()) {
        entry.stateGroup = machine->FindStateGroup(name);
        if (entry.stateGroup < 0)
            LogMessage("WARNING: Animation stategroup <%s> not found for actor <%s>", name, m_actor.GetName());
    }
    const int32_t state = m_actor.m_Animator.GetStateIndex() < 0 && m_actor.m_pTemplate
                              ? m_actor.m_pTemplate->m_iIdleState
                              : m_actor.m_Animator.GetStateIndex();
    const char* stateName = writing && machine ? machine->GetStateName(state) : nullptr;
    archive.Text(stateName ? stateName : "", name, sizeof(name));
    if (!writing && archive.Ok()) {
        entry.state = machine->FindState(name);
        if (entry.state < 0) {
            LogMessage("WARNING: Animation state<%s> not found for actor <%s>", name, m_actor.GetName());
            entry.state = m_actor.m_pTemplate->m_iIdleState;
        }
    }

    const int8_t hasRagdoll = archive.Computed<int8_t>(m_actor.m_pRagdoll ? 1 : 0);
    if (!writing && archive.Ok())
        m_actor.ReleaseRagdoll();
    if (hasRagdoll == 1) {
        const int32_t kind = archive.Computed<int32_t>(writing && m_actor.m_pRagdoll->IsSimulated() ? 1 : 0);
        RagdollBase* ragdoll = m_actor.m_pRagdoll.get();
        if (!writing && archive.Ok()) {
            ragdoll = Vask::CreateRagdoll(kind);
            if (!archive.Step(ragdoll != nullptr))
                return;
            m_actor.AdoptRestoredRagdoll(std::unique_ptr<RagdollBase>(ragdoll));
            entry.paused = 1;
        }
        if (archive.Ok())
            archive.Record(*ragdoll);
    } else {
        bool paused = m_actor.m_bAnimatorPaused;
        archive.Value(paused);
        entry.paused = paused ? 1 : 0;
        const int8_t layers = archive.Computed(static_cast<int8_t>(m_actor.m_Animator.GetBlenderCount()));
        const AnimationConfig* config = writing ? m_actor.m_Animator.GetConfig() : &machine->GetConfig();
        for (int32_t i = 0; i < layers && archive.Ok(); ++i) {
            const int32_t animation = writing ? m_actor.m_Animator.GetCurrentAnimation(i) : -1;
            const AnimationDef* def = animation >= 0 ? m_actor.m_Animator.GetAnimation(animation) : nullptr;
            char blenderName[ACTOR_SAVE_NAME_SIZE];
            char animationName[ACTOR_SAVE_NAME_SIZE];
            float time = def ? m_actor.m_Animator.GetAnimationFrame(i) : 0.0f;
            archive.Text(writing && config ? config->GetBlender(i).GetName() : "", blenderName, sizeof(blenderName));
            archive.Text(def ? def->name : "", animationName, sizeof(animationName));
            archive.Value(time);
            if (writing || !archive.Ok() || entry.layerCount >= ACTOR_RESTORE_LAYERS)
                continue;
            ActorRestoreLayer& layer = entry.layers[entry.layerCount];
            layer.blender = config->FindBlender(blenderName);
            layer.animation = animationName[0] ? config->FindAnimation(animationName) : -1;
            layer.time = time;
            if (layer.blender >= 0)
                ++entry.layerCount;
        }
    }
    if (!writing && archive.Ok())
        *m_actor.Services().GetActorRestoreTable().Get(m_restore.entry) = entry;
}

// The actor's own fields; object references by save id, resolved in
// PostLoad.
void ActorSaving::SerializeActorFields(RecordArchive& archive, int32_t version)
{
    const bool writing = archive.IsWriting();
    const BaseActor* carried = (m_actor.m_dwStateFlags2 & ACTOR2_CLOSE_ACTION) ? nullptr : m_actor.m_pCarriedActor;
    archive.SaveId(carried, m_restore.carriedId);
    archive.Value(m_actor.m_carry.m_vApproachStart);
    archive.Value(m_actor.m_carry.m_fApproachTurn);
    archive.Value(m_actor.m_iPosture);
    archive.ValueAs<uint32_t>(m_actor.m_iIdleIndex);
    archive.Value(m_actor.m_iAnimFlags);
    archive.Value(m_actor.m_fBodyYawOffset);
    archive.Value(m_actor.m_fBodyYawOffsetTarget);
    // An actor saved stepping onto the stairs is put beside them.
    const int32_t lock = m_actor.m_Animator.GetEventLock();
    const bool besideStairs = archive.Computed(
        writing && (m_actor.m_dwStateFlags & (ACTOR_ON_STAIRS | ACTOR_LEFT_STAIRS_TOP)) && m_actor.m_pTemplate &&
        lock >= 0 &&
        (lock == m_actor.m_pTemplate->GetAnimationId(ANIM_EVENT_STAIR_BOTTOM) ||
         lock == m_actor.m_pTemplate->GetAnimationId(ANIM_EVENT_STAIR_TOP)));
    if (!writing)
        m_restore.putBesideStairs = besideStairs;
    uint32_t flags = m_actor.m_dwStateFlags & ~ACTOR_MOVING_TO;
    if (writing && besideStairs)
        flags &= ~ACTOR_ON_STAIRS;
    uint32_t flags2 = m_actor.m_dwStateFlags2;
    if (m_actor.m_ModelNode.GetWorld())
        flags2 &= ~ACTOR2_OUT_OF_WORLD;
    else
        flags2 |= ACTOR2_OUT_OF_WORLD;
    archive.ValueAs<int32_t>(flags);
    archive.ValueAs<int32_t>(flags2);
    archive.ValueAs<int8_t>(m_actor.m_bTorsoTwistOn);
    archive.Value(m_actor.m_fTorsoTwistBlend);
    archive.Value(m_actor.m_fYaw);
    archive.Value(m_actor.m_fAppliedYaw);
    archive.Value(m_actor.m_fAimPitch);
    archive.Value(m_actor.m_PoseLink.m_fHeadLookBlend);
    archive.SaveId(m_actor.GetSavedBackPack(), m_restore.backPackId);
    archive.ValueAs<uint32_t>(m_actor.m_iSkinIndex);
    archive.Value(m_actor.m_stairs.m_vStart);
    archive.Value(m_actor.m_stairs.m_dwCounter);
    archive.Value(m_actor.m_vStairPoint);
    archive.Value(m_actor.m_vStairDirection);
    archive.Value(m_actor.m_iActorKind);
    archive.Values(&m_actor.m_qHeadLook.x, 4);
    archive.Value(m_actor.m_fHeadYaw);
    archive.Value(m_actor.m_iSerial);
    archive.ValueAs<int8_t>(m_actor.m_byHealth);
    archive.Value(m_actor.m_iSavedCondition);
    archive.Value(m_actor.m_fFallStartHeight);
    if (!archive.Ok())
        return;
    if (!writing) {
        m_actor.m_dwStateFlags = flags;
        m_actor.m_dwStateFlags2 = flags2;
    }
    if (flags & ACTOR_CUSTOM_ANIM) {
        char custom[ACTOR_SAVE_CUSTOM_NAME_SIZE];
        const int32_t playing = m_actor.m_customAnim.m_custom.animation;
        archive.Text(writing ? m_actor.m_Animator.GetAnimationName(playing) : nullptr, custom, sizeof(custom));
        if (!writing && archive.Ok()) {
            const AnimationConfig& config = m_actor.m_pTemplate->m_StateMachine.GetConfig();
            m_actor.m_customAnim.m_custom.animation = config.FindAnimation(custom);
            if (m_actor.m_customAnim.m_custom.animation < 0) {
                LogMessage("WARNING: Failed to find custom animation <%s> for loadstate", custom);
                m_actor.m_dwStateFlags &= ~ACTOR_CUSTOM_ANIM;
            }
        }
    } else if (!writing) {
        m_actor.m_customAnim.m_custom.animation = -1;
    }
    archive.Value(m_actor.m_movement.m_fLayRoll);
    archive.Value(m_actor.m_movement.m_fLayPitch);
    archive.Value(m_actor.m_vTorsoDirection);
    bool ground = (m_actor.m_ActorPhysics.m_dwFlags & ACTOR_PHYSICS_GROUND) != 0;
    bool flag20 = (m_actor.m_ActorPhysics.m_dwFlags & ACTOR_PHYSICS_FLAG_20) != 0;
    archive.Value(ground);
    archive.Value(flag20);
    // The mode the actor moved in is the one it asks for after the load.
    archive.Value(writing ? m_actor.m_iMoveMode : m_actor.m_iRequestedMoveMode);
    archive.Value(m_actor.m_customAnim.m_custom.attachArg);
    if (!writing && archive.Ok()) {
        m_actor.m_ActorPhysics.m_dwFlags = ground ? (m_actor.m_ActorPhysics.m_dwFlags | ACTOR_PHYSICS_GROUND)
                                          : (m_actor.m_ActorPhysics.m_dwFlags & ~ACTOR_PHYSICS_GROUND);
        m_actor.m_ActorPhysics.m_dwFlags = flag20 ? (m_actor.m_ActorPhysics.m_dwFlags | ACTOR_PHYSICS_FLAG_20)
                                          : (m_actor.m_ActorPhysics.m_dwFlags & ~ACTOR_PHYSICS_FLAG_20);
        m_restore.handsItemId = 0;
    }
    if (version >= 2)
        archive.SaveId(m_actor.m_pHandsItem, m_restore.handsItemId);
    if (version >= 3)
        archive.ValueAs<int8_t>(m_actor.m_movement.m_steps.kind);
    if (!writing && archive.Ok())
        PlaceRestoredActor();
}

bool ActorSaving::FindRestoredTemplate(const char* templateName)
{
    ObjectTemplateManager* manager = ObjectTemplateManager::FindByClassId(FAMILY_ACTOR);
    if (!manager) {
        LogMessage("WARNING: Failed to find template manager for classID(0x%X)", FAMILY_ACTOR);
        return false;
    }
    auto* actorTemplate = dynamic_cast<ActorTemplate*>(manager->FindTemplate(FAMILY_ACTOR, templateName));
    if (!actorTemplate) {
        LogMessage("WARNING: Failed to find template for object class <%s>", templateName);
        return false;
    }
    m_actor.m_pTemplate = actorTemplate;
    return true;
}

// ---------------------------------------------------------------------------
// The following record
//
// Version 1: per blender whose animation hands over to a next one when it
// ends (a custom animation played once), the blender's and the next
// animation's names, the next one's flags and the transition's seconds.

void BaseActor::SerializeFollowing(RecordArchive& archive)
{
    uint32_t version = 0;
    // A newer save's record: the actor loads without it.
    if (!archive.Version(ACTOR_FOLLOWING_VERSION, "Following", "actor", GetName(), version))
        return;
    const bool writing = archive.IsWriting();
    const AnimationConfig* config = writing ? m_Animator.GetConfig()
                                            : m_pTemplate ? &m_pTemplate->m_StateMachine.GetConfig() : nullptr;
    const int32_t blenders = !writing || m_pRagdoll || !config ? 0 : m_Animator.GetBlenderCount();
    int32_t handovers = 0;
    const AnimationSlot* newest[ACTOR_RESTORE_LAYERS] = {};
    for (int32_t b = 0; b < blenders && b < ACTOR_RESTORE_LAYERS; ++b) {
        const Blender& blender = m_Animator.GetBlender(b);
        for (const AnimationSlot* slot = blender.running.Tail(); slot; slot = slot->prev)
            if (!slot->IsFadingOutOrStopped()) {
                if (slot->transitionMark && blender.nextAnimation >= 0)
                    newest[b] = slot;
                break;
            }
        handovers += newest[b] ? 1 : 0;
    }
    const int8_t count = archive.Computed(static_cast<int8_t>(handovers));
    ActorRestoreEntry* entry =
        !writing ? Services().GetActorRestoreTable().Get(m_saving.m_restore.entry) : nullptr;
    for (int32_t i = 0, b = -1; i < count && archive.Ok(); ++i) {
        const char* blenderWritten = "";
        const char* nextWritten = "";
        int32_t flags = 0;
        float seconds = 0.0f;
        if (writing) {
            while (!newest[++b]) {
            }
            const Blender& blender = m_Animator.GetBlender(b);
            const char* next = m_Animator.GetAnimationName(blender.nextAnimation);
            blenderWritten = config->GetBlender(b).GetName();
            nextWritten = next ? next : "";
            flags = blender.nextFlags;
            seconds = newest[b]->transitionSeconds;
        }
        char blenderName[ACTOR_SAVE_NAME_SIZE];
        char nextName[ACTOR_SAVE_NAME_SIZE];
        archive.Text(blenderWritten, blenderName, sizeof(blenderName));
        archive.Text(nextWritten, nextName, sizeof(nextName));
        archive.Value(flags);
        archive.Value(seconds);
        if (writing || !archive.Ok())
            continue;
        const int32_t blender = config ? config->FindBlender(blenderName) : -1;
        const int32_t next = config && nextName[0] ? config->FindAnimation(nextName) : -1;
        if (!entry || blender < 0 || next < 0 || !(seconds >= 0.0f)) {
            LogMessage("WARNING: Animation hand-over <%s> to <%s> of actor <%s> not restored", blenderName, nextName,
                       GetName());
            continue;
        }
        for (int32_t l = 0; l < entry->layerCount; ++l)
            if (entry->layers[l].blender == blender) {
                entry->layers[l].nextAnimation = next;
                entry->layers[l].nextFlags = flags;
                entry->layers[l].transitionSeconds = seconds;
            }
    }
    // Version 2: the room is kept, not looked up again on load: a body lying
    // over a room's wall (in a doorway behind its shut door) stays in the
    // room its movement left it in, where the box's centre alone would give
    // the neighbour.
    if (version >= 2) {
        int32_t room = m_saving.m_restore.room;
        if (writing) {
            World* world = Services().GetWorld();
            room = world && m_ModelNode.GetWorld() ? world->GetVisAreaId(world->GetNodeVisArea(&m_ModelNode)) : -1;
        }
        archive.Value(room);
        if (!writing && archive.Ok())
            m_saving.m_restore.room = room;
    }
    // Version 3: the work in progress.
    if (version >= 3) {
        m_stairs.SerializeClimb(archive);
        SerializeChangeProgress(archive);
    }
}

// ---------------------------------------------------------------------------
// Restore

// The restored actor's place: one saved stepping onto the stairs stands
// beside them.
void ActorSaving::PlaceRestoredActor()
{
    m_restore.room = ACTOR_ROOM_NOT_SAVED;

    m_actor.m_byCustomFloor = CUSTOM_FLOOR_NONE;
    if (m_restore.putBesideStairs) {
        if (m_actor.m_dwStateFlags & ACTOR_STAIR_FROM_TOP) {
            const float* local = m_actor.m_ModelNode.m_LocalMatrix.m;
            m_actor.m_ModelNode.m_vPosition.x += local[8] * STAIR_TOP_PUT_BACK;
            m_actor.m_ModelNode.m_vPosition.z += local[10] * STAIR_TOP_PUT_BACK;
        } else {
            m_actor.m_ModelNode.m_vPosition = m_actor.m_vStairPoint + Vec3{0.0f, STAIR_POINT_RAISE, 0.0f};
        }
        m_actor.m_ModelNode.BuildLocalMatrix();
        m_actor.m_dwStateFlags &= ~ACTOR_LEFT_STAIRS_TOP;
        m_actor.m_byCustomFloor = CUSTOM_FLOOR_BESIDE_STAIRS;
    }
}

// ---------------------------------------------------------------------------
// After every object exists

void ActorSaving::RestoreSavedRoom(World* world)
{
    const int32_t id = m_restore.room;
    m_restore.room = ACTOR_ROOM_NOT_SAVED;
    if (id == ACTOR_ROOM_NOT_SAVED || world->GetVisAreaId(world->GetNodeVisArea(&m_actor.m_ModelNode)) == id)
        return;
    if (id < 0) {
        world->MoveNodeToVisArea(nullptr, &m_actor.m_ModelNode);
        return;
    }
    VisArea* room = world->FindVisAreaById(id);
    if (world->GetVisAreaId(room) != id) {
        LogMessage("WARNING: Saved room %d of actor <%s> not found: placed by its position", id, m_actor.GetName());
        return;
    }
    world->MoveNodeToVisArea(room, &m_actor.m_ModelNode);
}

void ActorSaving::SkipToldNotifications()
{
    for (int32_t b = 0; b < m_actor.m_Animator.GetBlenderCount(); ++b)
        m_actor.m_Animator.SkipPassedEvents(b);
}

void BaseActor::PostLoad()
{
    const uint8_t customFloor = m_byCustomFloor;
    m_byCustomFloor = CUSTOM_FLOOR_NONE;
    // The skin the actor wore (a disguise, a body stripped of its uniform)
    // on its own model, showing the model's skin it showed.
    if (!m_pTemplate || !SetupModel(m_iSkinIndex, std::max(m_saving.m_restore.modelSkin, 0)))
        return;
    if (m_pTemplate->m_pAttachments)
        m_pTemplate->m_pAttachments->AddUser();

    ActorRestoreEntry entry;
    if (const ActorRestoreEntry* saved = Services().GetActorRestoreTable().Get(m_saving.m_restore.entry))
        entry = *saved;
    ModelInstance& instance = m_ModelNode.m_Model;
    for (int32_t node = 0; node < 32; ++node)
        instance.EnableNode(node, (m_saving.m_restore.modelWord & (1u << node)) != 0);
    // The node's saved parent (a carried body rides on its carrier).
    m_ModelNode.PostLoad();
    if (m_pRagdoll)
        m_ModelNode.SetBounds(&m_pTemplate->m_Ragdoll.bounds);
    m_ModelNode.m_dwFlags |= NODE_CHANGED;
    m_ModelNode.Update(3);
    World* world = Services().GetWorld();
    if (world && !(m_dwStateFlags2 & ACTOR2_OUT_OF_WORLD) && !m_ModelNode.GetWorld()) {
        world->RegisterNode(&m_ModelNode);
        m_saving.RestoreSavedRoom(world);
    }

    m_pCarriedActor = nullptr;
    if (m_saving.m_restore.carriedId != 0) {
        m_pCarriedActor = dynamic_cast<BaseActor*>(FindByPointerID(m_saving.m_restore.carriedId));
        if (!m_pCarriedActor)
            LogMessage("WARNING: Failed to find pickuped body by pointerID(0x%X)", m_saving.m_restore.carriedId);
    }
    m_pHandsItem = nullptr;
    if (m_saving.m_restore.handsItemId != 0) {
        m_pHandsItem = FindByPointerID(m_saving.m_restore.handsItemId);
        if (!m_pHandsItem)
            LogMessage("WARNING: Failed to find pickuped item by pointerID(0x%X)", m_saving.m_restore.handsItemId);
    }

    SetupAnimator();
    // The keep-idle mark outlives the close kill or chloroform that set it
    // until the next body is put down; it goes back once the rest is built.
    const uint32_t keepIdle = m_dwStateFlags & ACTOR_KEEP_IDLE_MODE;
    m_dwStateFlags2 &= ~RESTORE_DROPPED_FLAGS2;
    m_dwStateFlags &= ~RESTORE_DROPPED_FLAGS;
    const bool putBack = customFloor == CUSTOM_FLOOR_BESIDE_STAIRS;

    if (m_dwStateFlags & ACTOR_ON_STAIRS) {
        m_movement.SetPhysicsShape(3);
        m_Animator.SetCondition(m_saving.m_restore.condition, true);
        m_dwStateFlags &= ~(ACTOR_CUSTOM_ANIM | ACTOR_NO_RUN);
        m_customAnim.m_custom.animation = -1;
    } else {
        // The posture is built again from nothing, then the flags return.
        const uint32_t flags = m_dwStateFlags;
        const uint32_t flags2 = m_dwStateFlags2;
        BaseActor* carried = m_pCarriedActor;
        const int32_t posture = m_iPosture < 0 ? POSTURE_STAND : m_iPosture;
        const int32_t requested = m_iRequestedMoveMode;
        m_dwStateFlags = 0;
        m_pCarriedActor = nullptr;
        m_iPosture = -1;
        SetStandType(posture);
        m_dwStateFlags = (flags & ~ACTOR_NO_RUN) | (m_dwStateFlags & ACTOR_NO_RUN) | (carried ? ACTOR_NO_RUN : 0);
        m_dwStateFlags2 = flags2 | (m_dwStateFlags2 & ACTOR2_POSTURE_CHANGE);
        m_dwStateFlags2 &= ~RESTORE_DROPPED_FLAGS2;
        m_iRequestedMoveMode = requested;
        m_pCarriedActor = carried;
        m_Animator.SetCondition(m_saving.m_restore.condition, true);
        const bool custom = (m_dwStateFlags & ACTOR_CUSTOM_ANIM) != 0;
        if (carried && !custom && m_pTemplate->m_byBodyGroup != ACTOR_INDEX_NONE)
            entry.stateGroup = m_pTemplate->m_byBodyGroup;
        if (custom)
            m_customAnim.StartAttachment();
        const bool useSaved = !custom && ((m_dwStateFlags2 & ACTOR2_IN_VEHICLE) ||
                                          (!(flags & ACTOR_AIRBORNE) && !putBack));
        const int32_t state = useSaved ? entry.state : m_pTemplate->m_iIdleState;
        // The posture may have brought the saved group already: the state
        // is then set in it.
        if (entry.stateGroup >= 0 && entry.stateGroup != m_Animator.GetStateGroupIndex())
            m_Animator.SetStateGroup(entry.stateGroup, state);
        else
            m_Animator.SetState(state);
    }
    // The saved layers at their times.
    if (entry.layerCount > 0) {
        m_Animator.StopAll();
        m_bAnimatorPaused = entry.paused != 0;
        if ((m_dwStateFlags & ACTOR_CUSTOM_ANIM) && m_customAnim.m_custom.animation != -1) {
            if (!m_Animator.IsAnimationLooping(m_customAnim.m_custom.animation))
                m_dwStateFlags2 |= ACTOR2_CUSTOM_ANIM_ONCE;
            m_customAnim.m_custom.condition = std::max(m_Animator.GetCondition(), 0);
            if (m_dwStateFlags2 & ACTOR2_CUSTOM_ANIM_BOUNDS)
                SetAnimationBounds(m_customAnim.m_custom.animation, true, false);
        }
        for (int32_t i = 0; i < entry.layerCount; ++i) {
            const ActorRestoreLayer& layer = entry.layers[i];
            if (layer.animation < 0)
                continue;
            if (layer.nextAnimation >= 0)
                m_Animator.PlayWithNext(layer.blender, layer.animation, 0.0f, 0, layer.nextAnimation,
                                        layer.transitionSeconds, layer.nextFlags);
            else
                m_Animator.Play(layer.blender, layer.animation, 0.0f, 0, 1.0f);
            m_Animator.SetAnimationTime(layer.blender, layer.animation, layer.time);
        }
        // What the animations told before the save is not told again.
        m_saving.SkipToldNotifications();
    } else {
        m_bAnimatorPaused = entry.paused != 0;
        // Without its layers a custom animation starts over (its argument
        // kept when it does); a ragdoll plays none.
        if ((m_dwStateFlags & ACTOR_CUSTOM_ANIM) && m_customAnim.m_custom.animation != -1 && !m_pRagdoll) {
            const int32_t argument = m_customAnim.m_custom.attachArg;
            const int32_t custom = m_customAnim.m_custom.animation;
            m_customAnim.m_custom.animation = -1;
            m_dwStateFlags &= ~ACTOR_CUSTOM_ANIM;
            m_customAnim.m_custom.attachArg = m_customAnim.Start(custom, RESTORE_CUSTOM_BLEND, -1) ? argument : -1;
        } else {
            m_customAnim.ReleaseAttachHandle();
        }
    }

    if (m_pRagdoll) {
        RagdollBase* ragdoll = CreateRagdoll();
        if (ragdoll)
            ragdoll->SetCollisionListener(this, RESTORED_RAGDOLL_THRESHOLD);
        m_ModelNode.m_pShape = nullptr;
        m_ModelNode.m_pShapeOffset = nullptr;
    } else {
        SetupPhysics();
        if (!m_ModelNode.GetWorld()) {
            m_ModelNode.m_pShape = nullptr;
            m_ModelNode.m_pShapeOffset = nullptr;
        }
    }
    if (m_dwStateFlags & ACTOR_ON_STAIRS)
        m_ActorPhysics.m_dwFlags &= ~ACTOR_PHYSICS_STAIR_CLEAR;
    else
        m_ActorPhysics.m_dwFlags |= ACTOR_PHYSICS_RESTORED;

    if (m_saving.m_restore.backPackId != 0) {
        BaseEntity* backpack = FindByPointerID(m_saving.m_restore.backPackId);
        if (!backpack || !AttachSavedBackPack(backpack))
            LogMessage("WARNING: Failed to find backpack by pointerID(0x%X)", m_saving.m_restore.backPackId);
    }
    // A melee move comes back with its own record, after the restore.
    m_fight.ForgetForRestore();
    m_byCustomFloor = customFloor;
    m_dwStateFlags |= keepIdle;
}

void BaseActor::AfterRestore()
{
    if (BaseActor* body = m_pCarriedActor) {
        const uint8_t bodyGroup = body->m_pTemplate ? body->m_pTemplate->m_byBodyGroup : ACTOR_INDEX_NONE;
        if (bodyGroup != ACTOR_INDEX_NONE)
            body->m_Animator.SetStateGroup(bodyGroup, -1);
        if (World* world = body->m_ModelNode.GetWorld())
            world->UnregisterNode(&body->m_ModelNode);
        if (body->m_ModelNode.GetParent())
            body->m_ModelNode.Detach();
        body->m_ModelNode.SetAttachment(0, nullptr, false);
        m_ModelNode.Attach(MODEL_ATTACH_WHOLE_NODE, &body->m_ModelNode);
        m_ModelNode.UpdateNodeMatrices();
        if (body->m_pRagdoll)
            body->DestroyRagdoll();
        body->m_ModelNode.m_pShape = nullptr;
        body->m_ModelNode.m_pShapeOffset = nullptr;
        m_carry.UseBodyGait();
    }
    // The last actor of the load empties the level's table.
    ActorRestoreEntry entry;
    ActorRestoreTable& table = Services().GetActorRestoreTable();
    if (const ActorRestoreEntry* saved = table.Get(m_saving.m_restore.entry))
        entry = *saved;
    if (m_saving.m_restore.entry >= 0 && m_saving.m_restore.entry == table.Count() - 1)
        table.Clear();
    m_saving.m_restore.entry = -1;

    const bool inWorld = m_ModelNode.GetWorld() != nullptr;
    if (!m_pRagdoll && inWorld) {
        const int32_t savedMode = m_iRequestedMoveMode;
        const bool keepMode = savedMode != MOVE_IDLE && !(m_dwStateFlags & ACTOR_ON_STAIRS);
        if ((m_dwStateFlags & ACTOR_CUSTOM_ANIM) || (m_dwStateFlags2 & ACTOR2_IN_VEHICLE) || HasRestoredProgress()) {
            m_iMoveMode = m_iRequestedMoveMode = MOVE_IDLE;
        } else {
            // One saved on the move goes on in his step: his movement's
            // state and its animations at their times are the saved ones (a
            // stop to idle here would start his walk over with the next
            // frame, its animation and speed from their beginnings). One
            // saved without a mode stays without one, as he would have.
            m_iRequestedMoveMode = keepMode ? savedMode : MOVE_IDLE;
            if (keepMode)
                m_iMoveMode = savedMode;
            else
                m_movement.Step(0.0f);
            // The blends settle with the animations held: the saved layers
            // stay at their times, an animation near its end (a put-down)
            // plays on from where it was, and no notification comes now.
            // A melee move runs on unsettled.
            if (!m_fight.IsRestoring()) {
                m_Animator.SetEventCallback(nullptr, nullptr);
                for (int32_t b = 0; b < m_Animator.GetBlenderCount(); ++b)
                    m_Animator.PauseBlender(b, true);
                m_Animator.Update(RESTORE_SETTLE_TIME);
                for (int32_t b = 0; b < m_Animator.GetBlenderCount(); ++b)
                    m_Animator.PauseBlender(b, false);
                m_Animator.SetEventCallback(OnAnimationNotify, this);
                for (int32_t i = 0; i < entry.layerCount; ++i)
                    if (entry.layers[i].animation >= 0)
                        m_Animator.SetAnimationTime(entry.layers[i].blender, entry.layers[i].animation,
                                                    entry.layers[i].time);
                m_saving.SkipToldNotifications();
            }
        }
    }
    m_iAnimFlags &= ~ANIM_FLAG_TURN;
    if (m_dwStateFlags & ACTOR_CUSTOM_ANIM) {
        m_iAnimFlags |= ANIM_FLAG_IDLE;
    } else {
        m_iAnimFlags &= ~ANIM_FLAG_IDLE;
        if (inWorld) {
            // A carried body keeps the pose it was saved with until the
            // first frame poses it with its carrier.
            BaseActor* carried = m_pCarriedActor;
            m_pCarriedActor = nullptr;
            UpdatePose(RESTORE_SETTLE_TIME);
            m_pCarriedActor = carried;
        }
    }
    // A body saved lying without a ragdoll (killed quietly, it lies as its
    // fall left it, held in its lying pose; one of a kind that has none lies
    // as a hit left it) lies on where it lay, out of the physics as it was:
    // made a ragdoll now, from its pose against a wall or the floor, it
    // would be thrown aside. A body that fell as a ragdoll comes back with it.
    if ((m_dwStateFlags & ACTOR_DOWN) && !m_pRagdoll && inWorld) {
        m_dwStateFlags |= ACTOR_BODY_LOCKED;
        m_hits.LieWhereFallen();
        CancelPendingThrow();
    }
    const bool player = IsPlayer();
    bool offsetChanged = false;
    if (m_fBodyYawOffset == m_fBodyYawOffsetTarget) {
        if (!player)
            m_fBodyYawOffset = m_fBodyYawOffsetTarget = 0.0f;
    } else {
        m_fBodyYawOffset = m_fBodyYawOffsetTarget;
        offsetChanged = true;
    }
    m_fAimPitch = 0.0f;
    m_fHitLean = 0.0f;
    m_fHeadYaw = 0.0f;
    m_qHeadLook = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    if (!player || offsetChanged) {
        // The node's heading, read back from its matrix, has lost the last
        // bits of the yaw it was turned by: a yaw it agrees with stays as it
        // was saved, or a turn by half a circle after the load could go the
        // other way round than in the game that went on.
        const float heading = m_movement.NodeHeading();
        const auto agrees = [heading](float yaw) {
            const float apart = std::fabs(yaw - heading);
            return std::min(apart, std::fabs(apart - MATH_TWO_PI)) < RESTORED_YAW_ROUNDING;
        };
        if (!agrees(m_fYaw) || !agrees(m_fAppliedYaw))
            m_fYaw = m_fAppliedYaw = heading;
    }
    m_dwStateFlags2 &= ~ACTOR2_OUT_OF_WORLD;
    if (m_pLayHelper)
        m_pLayHelper->m_fSettleDelay = 0.0f;
    ApplyRestoredProgress();
    m_fight.ApplyRestored();
}

}  // namespace Vask
