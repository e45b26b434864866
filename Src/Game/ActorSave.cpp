// The base actor's save record and the steps that bring a restored actor
// back: its template, model, animation state, ragdoll and references.
// References to other objects are written as save ids and looked up once
// every object of the save exists.
#include "Base/Log.h"
#include "Core/Stream.h"
#include "Game/AnimationAttachments.h"
#include "Game/BaseActor.h"
#include "Game/LayHelper.h"
#include "Game/Level.h"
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
// Store

bool BaseActor::Store(StreamWriter* writer)
{
    if (!StoreEntityIds(writer))
        return false;
    // A custom animation that has ended is not kept.
    if ((m_dwStateFlags & ACTOR_CUSTOM_ANIM) && (m_iCustomAnim == -1 || !IsCustomAnimPlaying()))
        ForgetCustomAnim();
    if (!writer->WriteInt8(ACTOR_SAVE_VERSION) || !writer->WriteString(m_pTemplate ? m_pTemplate->GetName() : ""))
        return false;
    if (!m_ModelNode.Save(writer))
        return false;
    const ModelInstance& instance = m_ModelNode.m_Model;
    bool ok = writer->WriteUInt32(static_cast<uint32_t>(instance.GetSkin()));
    ok &= writer->WriteInt32(static_cast<int32_t>(instance.GetEnabledNodes()));

    const AnimationStateMachine* machine = m_Animator.GetDefinition();
    const char* condition = machine ? machine->GetConditionName(GetStoredCondition()) : nullptr;
    ok &= writer->WriteString(condition ? condition : "default");
    const int32_t group = m_Animator.GetStateGroupIndex() < 0 ? 0 : m_Animator.GetStateGroupIndex();
    const StateGroup* groupRecord = machine ? machine->GetStateGroup(group) : nullptr;
    ok &= writer->WriteString(groupRecord ? groupRecord->name : "");
    const int32_t state = m_Animator.GetStateIndex() < 0 && m_pTemplate ? m_pTemplate->m_iIdleState
                                                                          : m_Animator.GetStateIndex();
    const char* stateName = machine ? machine->GetStateName(state) : nullptr;
    ok &= writer->WriteString(stateName ? stateName : "");
    if (!ok)
        return false;

    if (m_pRagdoll) {
        if (!writer->WriteInt8(1) || !writer->WriteInt32(m_pRagdoll->IsSimulated() ? 1 : 0) ||
            !m_pRagdoll->Save(writer))
            return false;
    } else {
        ok = writer->WriteInt8(0) && writer->WriteBool(m_bAnimatorPaused);
        const int32_t blenders = m_Animator.GetBlenderCount();
        ok &= writer->WriteInt8(static_cast<int8_t>(blenders));
        const AnimationConfig* config = m_Animator.GetConfig();
        for (int32_t b = 0; b < blenders && ok; ++b) {
            const int32_t animation = m_Animator.GetCurrentAnimation(b);
            const AnimationDef* def = animation >= 0 ? m_Animator.GetAnimation(animation) : nullptr;
            ok &= writer->WriteString(config ? config->GetBlender(b).GetName() : "");
            ok &= writer->WriteString(def ? def->name : "");
            ok &= writer->WriteFloat(def ? m_Animator.GetAnimationFrame(b) : 0.0f);
        }
        if (!ok)
            return false;
    }

    const BaseActor* carried = (m_dwStateFlags2 & ACTOR2_CLOSE_ACTION) ? nullptr : m_pCarriedActor;
    ok = writer->WriteUInt32(SaveIdOf(carried));
    ok &= WriteStreamVec3(writer, m_vApproachStart);
    ok &= writer->WriteFloat(m_fApproachTurn);
    ok &= writer->WriteInt32(m_iPosture);
    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_iIdleIndex));
    ok &= writer->WriteInt32(m_iAnimFlags);
    ok &= writer->WriteFloat(m_fBodyYawOffset);
    ok &= writer->WriteFloat(m_fBodyYawOffsetTarget);
    const int32_t lock = m_Animator.GetEventLock();
    const bool stairMarker = (m_dwStateFlags & (ACTOR_ON_STAIRS | ACTOR_LEFT_STAIRS_TOP)) && m_pTemplate && lock >= 0 &&
                             (lock == m_pTemplate->GetAnimationId(ANIM_EVENT_STAIR_BOTTOM) ||
                              lock == m_pTemplate->GetAnimationId(ANIM_EVENT_STAIR_TOP));
    ok &= writer->WriteBool(stairMarker);
    uint32_t flags = m_dwStateFlags & ~ACTOR_MOVING_TO;
    if (stairMarker)
        flags &= ~ACTOR_ON_STAIRS;
    ok &= writer->WriteInt32(static_cast<int32_t>(flags));
    uint32_t flags2 = m_dwStateFlags2;
    if (m_ModelNode.GetWorld())
        flags2 &= ~ACTOR2_OUT_OF_WORLD;
    else
        flags2 |= ACTOR2_OUT_OF_WORLD;
    ok &= writer->WriteInt32(static_cast<int32_t>(flags2));
    ok &= writer->WriteInt8(m_bTorsoTwistOn ? 1 : 0);
    ok &= writer->WriteFloat(m_fTorsoTwistBlend);
    ok &= writer->WriteFloat(m_fYaw);
    ok &= writer->WriteFloat(m_fAppliedYaw);
    ok &= writer->WriteFloat(m_fAimPitch);
    ok &= writer->WriteFloat(m_PoseLink.m_fHeadLookBlend);
    ok &= writer->WriteUInt32(SaveIdOf(GetSavedBackPack()));
    ok &= writer->WriteUInt32(static_cast<uint32_t>(m_iSkinIndex));
    ok &= WriteStreamVec3(writer, m_vStairStart);
    ok &= writer->WriteUInt32(m_dwStairCounter);
    ok &= WriteStreamVec3(writer, m_vStairPoint);
    ok &= WriteStreamVec3(writer, m_vStairDirection);
    ok &= writer->WriteInt32(m_iActorKind);
    ok &= writer->Write(&m_qHeadLook.x, 16);
    ok &= writer->WriteFloat(m_fHeadYaw);
    ok &= writer->WriteInt16(m_iSerial);
    ok &= writer->WriteInt8(static_cast<int8_t>(m_byHealth));
    ok &= writer->WriteInt32(m_iSavedCondition);
    ok &= writer->WriteFloat(m_fFallStartHeight);
    if (m_dwStateFlags & ACTOR_CUSTOM_ANIM) {
        const char* custom = m_Animator.GetAnimationName(m_iCustomAnim);
        ok &= writer->WriteString(custom ? custom : "");
    }
    ok &= writer->WriteFloat(m_fLayRoll);
    ok &= writer->WriteFloat(m_fLayPitch);
    ok &= WriteStreamVec3(writer, m_vTorsoDirection);
    ok &= writer->WriteBool((m_ActorPhysics.m_dwFlags & ACTOR_PHYSICS_GROUND) != 0);
    ok &= writer->WriteBool((m_ActorPhysics.m_dwFlags & ACTOR_PHYSICS_FLAG_20) != 0);
    ok &= writer->WriteInt32(m_iMoveMode);
    ok &= writer->WriteInt32(m_iCustomAttachArg);
    ok &= writer->WriteUInt32(SaveIdOf(m_pHandsItem));
    ok &= writer->WriteInt8(static_cast<int8_t>(m_byStepSoundKind));
    return ok;
}

// ---------------------------------------------------------------------------
// The following record
//
// Version 1: per blender whose animation hands over to a next one when it
// ends (a custom animation played once), the blender's and the next
// animation's names, the next one's flags and the transition's seconds.

bool BaseActor::StoreFollowing(StreamWriter* writer)
{
    bool ok = writer->WriteUInt32(ACTOR_FOLLOWING_VERSION);
    const AnimationConfig* config = m_Animator.GetConfig();
    const int32_t blenders = m_pRagdoll || !config ? 0 : m_Animator.GetBlenderCount();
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
    ok &= writer->WriteInt8(static_cast<int8_t>(handovers));
    for (int32_t b = 0; b < blenders && b < ACTOR_RESTORE_LAYERS && ok; ++b) {
        if (!newest[b])
            continue;
        const Blender& blender = m_Animator.GetBlender(b);
        const char* next = m_Animator.GetAnimationName(blender.nextAnimation);
        ok &= writer->WriteString(config->GetBlender(b).GetName());
        ok &= writer->WriteString(next ? next : "");
        ok &= writer->WriteInt32(blender.nextFlags);
        ok &= writer->WriteFloat(newest[b]->transitionSeconds);
    }
    // Version 2: the room is kept, not looked up again on load: a body lying
    // over a room's wall (in a doorway behind its shut door) stays in the
    // room its movement left it in, where the box's centre alone would give
    // the neighbour.
    World* world = m_pLevel ? m_pLevel->GetWorld() : nullptr;
    const int32_t room =
        world && m_ModelNode.GetWorld() ? world->GetVisAreaId(world->GetNodeVisArea(&m_ModelNode)) : -1;
    // Version 3: the work in progress.
    return ok && writer->WriteInt32(room) && StoreClimbProgress(writer) && StoreChangeProgress(writer);
}

bool BaseActor::RestoreFollowing(StreamReader* reader)
{
    uint32_t version = 0;
    bool known = false;
    if (!ReadStreamRecordVersion(reader, ACTOR_FOLLOWING_VERSION, "Following", "actor", GetName(), version, known))
        return false;
    if (!known)
        return true;  // a newer save's record: the actor loads without it
    int8_t handovers = 0;
    if (!reader->ReadInt8(handovers))
        return false;
    ActorRestoreEntry* entry = m_pLevel ? m_pLevel->GetActorRestoreTable().Get(m_iRestoreEntry) : nullptr;
    const AnimationConfig* config = m_pTemplate ? &m_pTemplate->m_StateMachine.GetConfig() : nullptr;
    for (int32_t i = 0; i < handovers; ++i) {
        char blenderName[ACTOR_SAVE_NAME_SIZE];
        char nextName[ACTOR_SAVE_NAME_SIZE];
        int32_t flags = 0;
        float seconds = 0.0f;
        if (reader->ReadString(blenderName, sizeof(blenderName)) != 0 ||
            reader->ReadString(nextName, sizeof(nextName)) != 0 || !reader->ReadInt32(flags) ||
            !ReadStreamFinite(reader, seconds))
            return false;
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
    if (version >= 2 && !reader->ReadInt32(m_iSavedRoom))
        return false;
    return version < 3 || (ReadClimbProgress(reader) && ReadChangeProgress(reader));
}

// ---------------------------------------------------------------------------
// Restore

bool BaseActor::Restore(StreamReader* reader)
{
    if (!RestoreEntityIds(reader))
        return false;
    int8_t version = 0;
    if (!reader->ReadInt8(version))
        return false;
    if (version < 1 || version > ACTOR_SAVE_VERSION) {
        LogMessage("WARNING: Invalid store version for BaseActor <%d>", version);
        return false;
    }
    char templateName[ACTOR_SAVE_NAME_SIZE];
    if (reader->ReadString(templateName, sizeof(templateName)) != 0 || templateName[0] == '\0')
        return false;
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
    m_pTemplate = actorTemplate;
    if (!m_ModelNode.Load(reader))
        return false;
    if (!m_pLevel) {
        LogMessage("WARNING: Actor <%s> restored without a level", GetName());
        return false;
    }
    ActorRestoreTable& table = m_pLevel->GetActorRestoreTable();
    m_iRestoreEntry = table.Add();
    uint32_t skin = 0;
    int32_t word = 0;
    if (!reader->ReadUInt32(skin) || !reader->ReadInt32(word))
        return false;
    m_iSavedModelSkin = static_cast<int32_t>(skin);
    m_dwSavedModelWord = static_cast<uint32_t>(word);

    const AnimationStateMachine& machine = actorTemplate->m_StateMachine;
    char name[ACTOR_SAVE_NAME_SIZE];
    if (reader->ReadString(name, sizeof(name)) != 0)
        return false;
    m_iRestoredCondition = machine.FindCondition(name);
    if (m_iRestoredCondition < 0) {
        LogMessage("WARNING: Animation condition <%s> not found for actor <%s>", name, GetName());
        m_iRestoredCondition = 0;
    }
    ActorRestoreEntry entry;
    if (reader->ReadString(name, sizeof(name)) != 0)
        return false;
    entry.stateGroup = machine.FindStateGroup(name);
    if (entry.stateGroup < 0)
        LogMessage("WARNING: Animation stategroup <%s> not found for actor <%s>", name, GetName());
    if (reader->ReadString(name, sizeof(name)) != 0)
        return false;
    entry.state = machine.FindState(name);
    if (entry.state < 0) {
        LogMessage("WARNING: Animation state<%s> not found for actor <%s>", name, GetName());
        entry.state = actorTemplate->m_iIdleState;
    }

    int8_t hasRagdoll = 0;
    if (!reader->ReadInt8(hasRagdoll))
        return false;
    ReleaseRagdoll();
    if (hasRagdoll == 1) {
        int32_t kind = 0;
        if (!reader->ReadInt32(kind))
            return false;
        RagdollBase* ragdoll = Vask::CreateRagdoll(kind);
        if (!ragdoll)
            return false;
        AdoptRestoredRagdoll(ragdoll);
        if (!ragdoll->Load(reader))
            return false;
        entry.paused = 1;
    } else {
        bool paused = false;
        int8_t layers = 0;
        if (!reader->ReadBool(paused) || !reader->ReadInt8(layers))
            return false;
        entry.paused = paused ? 1 : 0;
        const AnimationConfig& config = machine.GetConfig();
        for (int32_t i = 0; i < layers; ++i) {
            char blenderName[ACTOR_SAVE_NAME_SIZE];
            char animationName[ACTOR_SAVE_NAME_SIZE];
            float time = 0.0f;
            if (reader->ReadString(blenderName, sizeof(blenderName)) != 0 ||
                reader->ReadString(animationName, sizeof(animationName)) != 0 || !ReadStreamFinite(reader, time))
                return false;
            if (entry.layerCount >= ACTOR_RESTORE_LAYERS)
                continue;
            ActorRestoreLayer& layer = entry.layers[entry.layerCount];
            layer.blender = config.FindBlender(blenderName);
            layer.animation = animationName[0] ? config.FindAnimation(animationName) : -1;
            layer.time = time;
            if (layer.blender >= 0)
                ++entry.layerCount;
        }
    }
    *table.Get(m_iRestoreEntry) = entry;

    int32_t flags = 0;
    int32_t flags2 = 0;
    int32_t posture = 0;
    uint32_t idle = 0;
    int8_t twist = 0;
    uint32_t skinIndex = 0;
    int16_t serial = 0;
    int8_t health = 0;
    bool ground = false;
    bool flag20 = false;
    bool ok = reader->ReadUInt32(m_dwSavedCarriedId) && ReadStreamVec3(reader, m_vApproachStart) &&
              ReadStreamFinite(reader, m_fApproachTurn) && reader->ReadInt32(posture) && reader->ReadUInt32(idle) &&
              reader->ReadInt32(m_iAnimFlags) && ReadStreamFinite(reader, m_fBodyYawOffset) &&
              ReadStreamFinite(reader, m_fBodyYawOffsetTarget) && reader->ReadBool(m_bPutBesideStairs) &&
              reader->ReadInt32(flags) && reader->ReadInt32(flags2) && reader->ReadInt8(twist) &&
              ReadStreamFinite(reader, m_fTorsoTwistBlend) && ReadStreamFinite(reader, m_fYaw) && ReadStreamFinite(reader, m_fAppliedYaw) &&
              ReadStreamFinite(reader, m_fAimPitch) && ReadStreamFinite(reader, m_PoseLink.m_fHeadLookBlend) &&
              reader->ReadUInt32(m_dwSavedBackPackId) && reader->ReadUInt32(skinIndex) &&
              ReadStreamVec3(reader, m_vStairStart) && reader->ReadUInt32(m_dwStairCounter) &&
              ReadStreamVec3(reader, m_vStairPoint) && ReadStreamVec3(reader, m_vStairDirection) &&
              reader->ReadInt32(m_iActorKind) && ReadStreamFinite(reader, &m_qHeadLook.x, 4) && ReadStreamFinite(reader, m_fHeadYaw) &&
              reader->ReadInt16(serial) && reader->ReadInt8(health) && reader->ReadInt32(m_iSavedCondition) &&
              ReadStreamFinite(reader, m_fFallStartHeight);
    if (!ok)
        return false;
    m_iPosture = posture;
    m_iIdleIndex = static_cast<int32_t>(idle);
    m_dwStateFlags = static_cast<uint32_t>(flags);
    m_dwStateFlags2 = static_cast<uint32_t>(flags2);
    m_bTorsoTwistOn = twist != 0;
    m_iSkinIndex = static_cast<int32_t>(skinIndex);
    m_iSerial = serial;
    m_byHealth = static_cast<uint8_t>(health);
    if (m_dwStateFlags & ACTOR_CUSTOM_ANIM) {
        char custom[ACTOR_SAVE_CUSTOM_NAME_SIZE];
        if (reader->ReadString(custom, sizeof(custom)) != 0)
            return false;
        m_iCustomAnim = actorTemplate->m_StateMachine.GetConfig().FindAnimation(custom);
        if (m_iCustomAnim < 0) {
            LogMessage("WARNING: Failed to find custom animation <%s> for loadstate", custom);
            m_dwStateFlags &= ~ACTOR_CUSTOM_ANIM;
        }
    } else {
        m_iCustomAnim = -1;
    }
    ok = ReadStreamFinite(reader, m_fLayRoll) && ReadStreamFinite(reader, m_fLayPitch) && ReadStreamVec3(reader, m_vTorsoDirection) &&
         reader->ReadBool(ground) && reader->ReadBool(flag20) && reader->ReadInt32(m_iRequestedMoveMode) &&
         reader->ReadInt32(m_iCustomAttachArg);
    if (!ok)
        return false;
    m_ActorPhysics.m_dwFlags = ground ? (m_ActorPhysics.m_dwFlags | ACTOR_PHYSICS_GROUND)
                                      : (m_ActorPhysics.m_dwFlags & ~ACTOR_PHYSICS_GROUND);
    m_ActorPhysics.m_dwFlags = flag20 ? (m_ActorPhysics.m_dwFlags | ACTOR_PHYSICS_FLAG_20)
                                      : (m_ActorPhysics.m_dwFlags & ~ACTOR_PHYSICS_FLAG_20);
    m_dwSavedHandsItemId = 0;
    if (version >= 2 && !reader->ReadUInt32(m_dwSavedHandsItemId))
        return false;
    if (version >= 3) {
        int8_t stepKind = 0;
        if (!reader->ReadInt8(stepKind))
            return false;
        m_byStepSoundKind = static_cast<uint8_t>(stepKind);
    }
    m_iSavedRoom = ACTOR_ROOM_NOT_SAVED;

    m_byCustomFloor = CUSTOM_FLOOR_NONE;
    if (m_bPutBesideStairs) {
        if (m_dwStateFlags & ACTOR_STAIR_FROM_TOP) {
            const float* local = m_ModelNode.m_LocalMatrix.m;
            m_ModelNode.m_vPosition.x += local[8] * STAIR_TOP_PUT_BACK;
            m_ModelNode.m_vPosition.z += local[10] * STAIR_TOP_PUT_BACK;
        } else {
            m_ModelNode.m_vPosition = m_vStairPoint + Vec3{0.0f, STAIR_POINT_RAISE, 0.0f};
        }
        m_ModelNode.BuildLocalMatrix();
        m_dwStateFlags &= ~ACTOR_LEFT_STAIRS_TOP;
        m_byCustomFloor = CUSTOM_FLOOR_BESIDE_STAIRS;
    }
    return true;
}

// ---------------------------------------------------------------------------
// After every object exists

void BaseActor::StartCustomAttachment()
{
    AnimationAttachmentSet* set = m_pTemplate ? m_pTemplate->m_pAttachments : nullptr;
    if (!set || m_iCustomAnim == -1)
        return;
    ReleaseCustomAttachHandle();
    // The sound waits for the level's restart of it.
    m_pCustomAttachHandle =
        set->Play(m_iCustomAnim, &m_ModelNode, -1, CustomAnimSoundPosition, reinterpret_cast<uintptr_t>(this));
    if (set->HasHiddenProps(m_pCustomAttachHandle))
        m_dwStateFlags2 |= ACTOR2_CUSTOM_PROPS_HIDDEN;
    if (m_iCustomAttachArg != -1 && (!m_pCustomAttachHandle || !set->HasSound(m_pCustomAttachHandle, nullptr)))
        m_iCustomAttachArg = -1;
}

void BaseActor::RestoreSavedRoom(World* world)
{
    const int32_t id = m_iSavedRoom;
    m_iSavedRoom = ACTOR_ROOM_NOT_SAVED;
    if (id == ACTOR_ROOM_NOT_SAVED || world->GetVisAreaId(world->GetNodeVisArea(&m_ModelNode)) == id)
        return;
    if (id < 0) {
        world->MoveNodeToVisArea(nullptr, &m_ModelNode);
        return;
    }
    VisArea* room = world->FindVisAreaById(id);
    if (world->GetVisAreaId(room) != id) {
        LogMessage("WARNING: Saved room %d of actor <%s> not found: placed by its position", id, GetName());
        return;
    }
    world->MoveNodeToVisArea(room, &m_ModelNode);
}

void BaseActor::SkipToldNotifications()
{
    for (int32_t b = 0; b < m_Animator.GetBlenderCount(); ++b)
        m_Animator.SkipPassedEvents(b);
}

void BaseActor::PostLoad()
{
    const uint8_t customFloor = m_byCustomFloor;
    m_byCustomFloor = CUSTOM_FLOOR_NONE;
    // The skin the actor wore (a disguise, a body stripped of its uniform)
    // on its own model, showing the model's skin it showed.
    if (!m_pTemplate || !SetupModel(m_iSkinIndex, std::max(m_iSavedModelSkin, 0)))
        return;
    if (m_pTemplate->m_pAttachments)
        m_pTemplate->m_pAttachments->AddUser();

    ActorRestoreEntry entry;
    if (m_pLevel)
        if (const ActorRestoreEntry* saved = m_pLevel->GetActorRestoreTable().Get(m_iRestoreEntry))
            entry = *saved;
    ModelInstance& instance = m_ModelNode.m_Model;
    for (int32_t node = 0; node < 32; ++node)
        instance.EnableNode(node, (m_dwSavedModelWord & (1u << node)) != 0);
    // The node's saved parent (a carried body rides on its carrier).
    m_ModelNode.PostLoad();
    if (m_pRagdoll)
        m_ModelNode.SetBounds(&m_pTemplate->m_Ragdoll.bounds);
    m_ModelNode.m_dwFlags |= NODE_CHANGED;
    m_ModelNode.Update(3);
    World* world = m_pLevel ? m_pLevel->GetWorld() : nullptr;
    if (world && !(m_dwStateFlags2 & ACTOR2_OUT_OF_WORLD) && !m_ModelNode.GetWorld()) {
        world->RegisterNode(&m_ModelNode);
        RestoreSavedRoom(world);
    }

    m_pCarriedActor = nullptr;
    if (m_dwSavedCarriedId != 0) {
        m_pCarriedActor = dynamic_cast<BaseActor*>(FindByPointerID(m_dwSavedCarriedId));
        if (!m_pCarriedActor)
            LogMessage("WARNING: Failed to find pickuped body by pointerID(0x%X)", m_dwSavedCarriedId);
    }
    m_pHandsItem = nullptr;
    if (m_dwSavedHandsItemId != 0) {
        m_pHandsItem = FindByPointerID(m_dwSavedHandsItemId);
        if (!m_pHandsItem)
            LogMessage("WARNING: Failed to find pickuped item by pointerID(0x%X)", m_dwSavedHandsItemId);
    }

    SetupAnimator();
    // The keep-idle mark outlives the close kill or chloroform that set it
    // until the next body is put down; it goes back once the rest is built.
    const uint32_t keepIdle = m_dwStateFlags & ACTOR_KEEP_IDLE_MODE;
    m_dwStateFlags2 &= ~RESTORE_DROPPED_FLAGS2;
    m_dwStateFlags &= ~RESTORE_DROPPED_FLAGS;
    const bool putBack = customFloor == CUSTOM_FLOOR_BESIDE_STAIRS;

    if (m_dwStateFlags & ACTOR_ON_STAIRS) {
        SetPhysicsShape(3);
        m_Animator.SetCondition(m_iRestoredCondition, true);
        m_dwStateFlags &= ~(ACTOR_CUSTOM_ANIM | ACTOR_NO_RUN);
        m_iCustomAnim = -1;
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
        m_Animator.SetCondition(m_iRestoredCondition, true);
        const bool custom = (m_dwStateFlags & ACTOR_CUSTOM_ANIM) != 0;
        if (carried && !custom && m_pTemplate->m_byBodyGroup != ACTOR_INDEX_NONE)
            entry.stateGroup = m_pTemplate->m_byBodyGroup;
        if (custom)
            StartCustomAttachment();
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
        if ((m_dwStateFlags & ACTOR_CUSTOM_ANIM) && m_iCustomAnim != -1) {
            if (!m_Animator.IsAnimationLooping(m_iCustomAnim))
                m_dwStateFlags2 |= ACTOR2_CUSTOM_ANIM_ONCE;
            m_iCustomAnimCondition = std::max(m_Animator.GetCondition(), 0);
            if (m_dwStateFlags2 & ACTOR2_CUSTOM_ANIM_BOUNDS)
                SetAnimationBounds(m_iCustomAnim, true, false);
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
        SkipToldNotifications();
    } else {
        m_bAnimatorPaused = entry.paused != 0;
        // Without its layers a custom animation starts over (its argument
        // kept when it does); a ragdoll plays none.
        if ((m_dwStateFlags & ACTOR_CUSTOM_ANIM) && m_iCustomAnim != -1 && !m_pRagdoll) {
            const int32_t argument = m_iCustomAttachArg;
            const int32_t custom = m_iCustomAnim;
            m_iCustomAnim = -1;
            m_dwStateFlags &= ~ACTOR_CUSTOM_ANIM;
            m_iCustomAttachArg = StartCustomAnim(custom, RESTORE_CUSTOM_BLEND, -1) ? argument : -1;
        } else {
            ReleaseCustomAttachHandle();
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

    if (m_dwSavedBackPackId != 0) {
        BaseEntity* backpack = FindByPointerID(m_dwSavedBackPackId);
        if (!backpack || !AttachSavedBackPack(backpack))
            LogMessage("WARNING: Failed to find backpack by pointerID(0x%X)", m_dwSavedBackPackId);
    }
    // A melee move comes back with its own record, after the restore.
    m_pFightTarget = nullptr;
    m_pFightMove = nullptr;
    m_byFightHitsLeft = 0;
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
        UseBodyGait();
    }
    // The last actor of the load empties the level's table.
    ActorRestoreEntry entry;
    if (m_pLevel) {
        ActorRestoreTable& table = m_pLevel->GetActorRestoreTable();
        if (const ActorRestoreEntry* saved = table.Get(m_iRestoreEntry))
            entry = *saved;
        if (m_iRestoreEntry >= 0 && m_iRestoreEntry == table.Count() - 1)
            table.Clear();
    }
    m_iRestoreEntry = -1;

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
                MoveStep(0.0f);
            // The blends settle with the animations held: the saved layers
            // stay at their times, an animation near its end (a put-down)
            // plays on from where it was, and no notification comes now.
            // A melee move runs on unsettled.
            if (!m_RestoredMelee.on) {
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
                SkipToldNotifications();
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
        LieWhereFallen();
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
        const float heading = NodeHeading();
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
    ApplyRestoredMelee();
}

}  // namespace Vask
