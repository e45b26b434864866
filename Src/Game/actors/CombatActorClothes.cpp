// The combat actor's clothes: taking a body's uniform in two calls (the
// "ClothStart" event, then the change), its own clothes left lying as a
// "Wear" item, and the one model change that keeps weapons, backpack,
// animation and collision together.
#include "Base/Log.h"
#include "Core/Clock.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"
#include "MeshSystem/Model.h"
#include "World/World.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Vask {

namespace {

// Controller events of a change of clothes.
constexpr uint32_t CONTROLLER_CLOTHES_STARTED = 0x1000;
constexpr uint32_t CONTROLLER_CLOTHES_CHANGED = 0x1001;
// The old clothes are left this far to the side.
constexpr float CLOTHES_DROP_SIDE = 5.0f;
constexpr const char* NUDE_SKIN = "nude";
// The template of clothes lying about: "Wear" and the skin's name.
constexpr const char* WEAR_PREFIX = "Wear";
// A kept skin index this high means the skin is found by the item's name.
constexpr int32_t WEAR_SKIN_BY_NAME = 65535;

// A body lying as its fall left it keeps that pose over a change of its
// model: its Animator's group and state, and each blender's animation at its
// frame, by name (a skin may bring its own state machine).
constexpr int32_t KEPT_POSE_BLENDERS = 8;
struct KeptPose {
    std::string group;
    int32_t state = -1;
    int32_t layers = 0;
    std::string animations[KEPT_POSE_BLENDERS];
    float frames[KEPT_POSE_BLENDERS] = {};
};

KeptPose KeepPose(const Animator& animator)
{
    KeptPose kept;
    const AnimationStateMachine* machine = animator.GetDefinition();
    const StateGroup* group = machine ? machine->GetStateGroup(animator.GetStateGroupIndex()) : nullptr;
    kept.group = group ? group->name : "";
    kept.state = animator.GetStateIndex();
    kept.layers = std::min(animator.GetBlenderCount(), KEPT_POSE_BLENDERS);
    for (int32_t b = 0; b < kept.layers; ++b) {
        const char* name = animator.GetAnimationName(animator.GetCurrentAnimation(b));
        kept.animations[b] = name ? name : "";
        kept.frames[b] = name ? animator.GetAnimationFrame(b) : 0.0f;
    }
    return kept;
}

void ReturnToPose(Animator& animator, const KeptPose& kept)
{
    const AnimationStateMachine* machine = animator.GetDefinition();
    const int32_t group = machine && !kept.group.empty() ? machine->FindStateGroup(kept.group.c_str()) : -1;
    if (group >= 0)
        animator.SetStateGroup(group, kept.state);
    animator.StopAll();
    for (int32_t b = 0; b < kept.layers && b < animator.GetBlenderCount(); ++b) {
        const int32_t animation = kept.animations[b].empty() ? -1 : animator.FindAnimation(kept.animations[b].c_str());
        if (animation < 0)
            continue;
        animator.Play(b, animation, 0.0f, 0, 1.0f);
        animator.SetAnimationTime(b, animation, kept.frames[b]);
    }
}

}  // namespace

uint8_t CombatClothes::GetModelVariantFlag() const
{
    if (!m_Actor.m_pTemplate || m_Actor.m_iSkinIndex < 0 || m_Actor.m_iSkinIndex >= m_Actor.m_pTemplate->GetSkinCount())
        return 0;
    return m_Actor.m_pTemplate->GetSkin(m_Actor.m_iSkinIndex).flags;
}

bool CombatClothes::ChangeSkin(int32_t skinIndex, const ModelInstance* source, uint32_t meshMask,
                                 int32_t skinVariant)
{
    // The clock stands still over the change and goes on afterwards, on
    // every way out, unless it was stopped before.
    const bool paused = !IsTimePaused();
    if (paused)
        PauseTime();
    // A body down without a ragdoll lies as its animation left it; the new
    // model stands up as a new actor would, so it is laid down again, out of
    // physics as before.
    const bool lying = (m_Actor.m_dwStateFlags & ACTOR_DOWN) && !m_Actor.m_pRagdoll;
    KeptPose kept;
    if (lying)
        kept = KeepPose(m_Actor.m_Animator);
    const bool changed = RebuildModel(skinIndex, source, meshMask, skinVariant);
    if (lying) {
        ReturnToPose(m_Actor.m_Animator, kept);
        m_Actor.m_ModelNode.m_pShape = nullptr;
        m_Actor.m_ModelNode.m_pShapeOffset = nullptr;
    }
    if (paused)
        ResumeTime();
    return changed;
}

const std::vector<MeshToggle>* CombatClothes::WornMeshRecords() const
{
    if (!m_Actor.m_pTemplate || m_Actor.m_iSkinIndex < 0 || m_Actor.m_iSkinIndex >= m_Actor.m_pTemplate->GetSkinCount())
        return nullptr;
    return &m_Actor.m_pTemplate->GetSkin(m_Actor.m_iSkinIndex).meshToggles;
}

namespace {

// A mesh of the model counts as shown when it is, and when the model has
// none of that name.
bool ShownOrAbsent(const ModelInstance& model, const char* name)
{
    const Model* loaded = model.GetLoadedModel();
    const int32_t index = loaded ? loaded->FindNode(name) : -1;
    return index < 0 || model.IsNodeEnabled(index);
}

}  // namespace

void CombatClothes::HideBackPackMeshes()
{
    if (const std::vector<MeshToggle>* records = WornMeshRecords())
        for (const MeshToggle& r : *records)
            if (r.checkBackPack)
                m_Actor.m_ModelNode.m_Model.EnableNodeByName(r.mesh.c_str(), false);
}

void CombatClothes::HideSkipOnKilledMeshes()
{
    if (const std::vector<MeshToggle>* records = WornMeshRecords())
        for (const MeshToggle& r : *records)
            if (r.skipOnKilled)
                m_Actor.m_ModelNode.m_Model.EnableNodeByName(r.mesh.c_str(), false);
}

template <class Visit>
void CombatClothes::ForEachWornMeshNode(Visit visit)
{
    const Model* loaded = m_Actor.m_ModelNode.m_Model.GetLoadedModel();
    const std::vector<MeshToggle>* records = WornMeshRecords();
    if (!loaded || !records)
        return;
    for (const MeshToggle& r : *records) {
        const int32_t index = loaded->FindNode(r.mesh.c_str());
        if (index >= 0)
            visit(r, index);
    }
}

void CombatClothes::ApplyMeshMask(uint32_t mask)
{
    ModelInstance& model = m_Actor.m_ModelNode.m_Model;
    ForEachWornMeshNode([&](const MeshToggle&, int32_t index) {
        if (index < 32)
            model.EnableNode(index, (mask & (1u << index)) != 0);
    });
}

void CombatClothes::CopyMeshesFrom(const ModelInstance& other)
{
    ModelInstance& model = m_Actor.m_ModelNode.m_Model;
    ForEachWornMeshNode([&](const MeshToggle& r, int32_t index) {
        // With a list, one of its meshes shown (or missing) there is enough;
        // hidden is when every one of them is there and hidden.
        bool on = false;
        if (r.enabledList.empty())
            on = ShownOrAbsent(other, r.enabled.c_str());
        else
            for (const String& name : r.enabledList)
                if ((on = ShownOrAbsent(other, name.c_str())))
                    break;
        model.EnableNode(index, on);
    });
}

bool CombatClothes::SameMeshes(const ModelInstance& a, const ModelInstance& b) const
{
    const std::vector<MeshToggle>* records = WornMeshRecords();
    if (!records)
        return true;
    const Model* loadedB = b.GetLoadedModel();
    for (const MeshToggle& r : *records) {
        const bool shown = ShownOrAbsent(a, r.mesh.c_str());
        if (r.enabledList.empty()) {
            if (shown != ShownOrAbsent(b, r.enabled.c_str()))
                return false;
            continue;
        }
        // Each listed mesh up to the first one the other model lacks.
        for (const String& name : r.enabledList) {
            const int32_t index = loadedB ? loadedB->FindNode(name.c_str()) : -1;
            if (index < 0)
                break;
            if (shown != b.IsNodeEnabled(index))
                return false;
        }
    }
    return true;
}

bool CombatClothes::MeshesMatchMask(uint32_t mask) const
{
    const std::vector<MeshToggle>* records = WornMeshRecords();
    const ModelInstance& model = m_Actor.m_ModelNode.m_Model;
    const Model* loaded = model.GetLoadedModel();
    if (!records)
        return true;
    for (const MeshToggle& r : *records) {
        const int32_t index = loaded ? loaded->FindNode(r.mesh.c_str()) : -1;
        if (index < 0)
            continue;
        if (index >= 32 || model.IsNodeEnabled(index) != ((mask & (1u << index)) != 0))
            return false;
    }
    return true;
}

bool CombatClothes::IsWearingOtherClothes(const BaseActor* other) const
{
    const ActorTemplate* uniform = other ? other->GetActorTemplate() : nullptr;
    const int32_t skin = uniform && m_Actor.m_pTemplate ? m_Actor.m_pTemplate->FindSkinIndex(uniform->GetName()) : -1;
    if (skin < 0)
        return false;
    const ModelInstance& theirs = const_cast<BaseActor*>(other)->GetModelNode().m_Model;
    if (skin == m_Actor.m_iSkinIndex && theirs.GetSkin() == m_Actor.m_ModelNode.m_Model.GetSkin())
        return !SameMeshes(m_Actor.m_ModelNode.m_Model, theirs);
    return true;
}

bool CombatClothes::IsWearItemDifferent(const Equipment* wear) const
{
    if (!wear || !wear->GetTemplate() || !m_Actor.m_pTemplate)
        return false;
    // The item's skin as putting it on would find it; the template's own
    // name is the template's model.
    int32_t skin = wear->m_iWearSkin;
    if (skin < 0 || skin >= WEAR_SKIN_BY_NAME) {
        const char* itemName = wear->GetTemplate()->GetName();
        const char* name = std::strncmp(itemName, WEAR_PREFIX, std::strlen(WEAR_PREFIX)) == 0
                               ? itemName + std::strlen(WEAR_PREFIX)
                               : itemName;
        skin = m_Actor.m_pTemplate->FindSkinIndex(name);
        if (skin < 0 && !String(name).EqualsNoCase(m_Actor.m_pTemplate->GetName()))
            return false;
    } else if (skin >= m_Actor.m_pTemplate->GetSkinCount()) {
        return false;
    }
    // Clothes left lying keep the first variant of their skin.
    if (skin == m_Actor.m_iSkinIndex && m_Actor.m_ModelNode.m_Model.GetSkin() == 0)
        return !MeshesMatchMask(wear->m_dwWearMeshMask);
    return true;
}

void CombatClothes::PlayClothFinishEvent()
{
    const uint8_t event = m_Actor.m_pTemplate ? m_Actor.m_pTemplate->GetAnimationId(ANIM_EVENT_CLOTH_FINISH) : ACTOR_INDEX_NONE;
    if (event != ACTOR_INDEX_NONE)
        m_Actor.m_Animator.SendEvent(event, false, true, 0, true);
}

// The worn skin's meshes after a change: as the source model shows them, or
// by the mask.
static void ShowChangedMeshes(CombatClothes& clothes, const ModelInstance* source, uint32_t meshMask)
{
    if (source)
        clothes.CopyMeshesFrom(*source);
    else
        clothes.ApplyMeshMask(meshMask);
}

bool CombatClothes::RebuildModel(int32_t skinIndex, const ModelInstance* source, uint32_t meshMask,
                                   int32_t skinVariant)
{
    ActorTemplate& t = *m_Actor.m_pTemplate;
    if (skinIndex >= t.GetSkinCount())
        return false;
    if (skinIndex >= 0 && t.GetSkin(skinIndex).stepSoundSet != ACTOR_INDEX_NONE)
        m_Actor.Movement().SetStepSoundKind(t.GetSkin(skinIndex).stepSoundSet);
    if (skinIndex == m_Actor.m_iSkinIndex) {
        m_Actor.m_ModelNode.m_Model.SetSkin(std::max(skinVariant, 0), 1);
        ShowChangedMeshes(*this, source, meshMask);
        m_Actor.m_Animator.Reset(t.m_byStandGroup, t.m_iIdleState, true);
        m_Actor.m_iPosture = -1;
        m_Actor.Movement().ApplyStand();
        return true;
    }
    // Everything riding on the model leaves it while it is rebuilt.
    for (BaseCombatWeapon* weapon : m_Actor.m_apWeaponSlots)
        if (weapon)
            weapon->GetModelNode().Detach();
    if (m_Actor.m_pBackPack)
        m_Actor.m_pBackPack->GetModelNode().Detach();
    const bool changed = m_Actor.SetupModel(skinIndex);
    if (!changed && !m_Actor.SetupModel(-1))
        LogMessage("WARNING: Failed to restore actor model");
    if (changed)
        ShowChangedMeshes(*this, source, meshMask);
    m_Actor.SetupAnimator();
    m_Actor.m_Animator.SetUnlockCallback(BaseCombatActor::OnUnlock, &m_Actor);
    for (int32_t slot = WEAPON_SLOT_SHOULDER; slot <= WEAPON_SLOT_KNIFE; ++slot)
        if (m_Actor.m_apWeaponSlots[slot])
            m_Actor.AttachToSlot(slot, m_Actor.m_apWeaponSlots[slot]);
    // The weapon in hands goes back into the new model's hand.
    const int32_t hand = m_Actor.GetHandsAttachPoint();
    if (m_Actor.m_pWeaponInHands && hand >= 0)
        m_Actor.m_ModelNode.Attach(hand, &m_Actor.m_pWeaponInHands->GetModelNode());
    if (m_Actor.m_pBackPack) {
        const int32_t point = m_Actor.GetBackPackAttachPoint();
        if (point >= 0)
            m_Actor.m_ModelNode.Attach(point, &m_Actor.m_pBackPack->GetModelNode());
    }
    m_Actor.m_ModelNode.m_dwFlags |= NODE_CHANGED;
    m_Actor.m_ModelNode.Update(3);
    // Standing, then idle, as a new actor: the stand's group comes with no
    // state, and without one the Animator starts no event.
    m_Actor.m_iPosture = -1;
    m_Actor.Movement().ApplyStand();
    m_Actor.m_Animator.SetState(t.m_iIdleState);
    return changed;
}

bool CombatClothes::ChangeActorModel(const char* skinName)
{
    const int32_t skin = m_Actor.m_pTemplate ? m_Actor.m_pTemplate->FindSkinIndex(skinName) : -1;
    if (skin < 0)
        return false;
    if (!ChangeSkin(skin, nullptr, ~0u, m_Actor.m_iModelSkin > 7 ? 0 : m_Actor.m_iModelSkin)) {
        LogMessage("WARNING: Failed to ChangeActorModel(%s)", skinName);
        return false;
    }
    return true;
}

bool CombatClothes::CanGiveClothes() const
{
    return !(m_Actor.m_dwActionFlags & ACTION_FLAG_NO_CLOTHES);
}

bool CombatClothes::IsSkinNude() const
{
    return m_Actor.m_pTemplate && m_Actor.m_iSkinIndex >= 0 && m_Actor.m_iSkinIndex < m_Actor.m_pTemplate->GetSkinCount() &&
           m_Actor.m_pTemplate->GetSkin(m_Actor.m_iSkinIndex).nude;
}

Equipment* CombatClothes::DropOwnClothes(const Vec3& point)
{
    if (!m_Actor.m_pTemplate || m_Actor.m_iSkinIndex >= m_Actor.m_pTemplate->GetSkinCount())
        return nullptr;
    const char* name = m_Actor.m_iSkinIndex >= 0 ? m_Actor.m_pTemplate->GetSkin(m_Actor.m_iSkinIndex).name.c_str() : m_Actor.m_pTemplate->GetName();
    const std::string wear = std::string(WEAR_PREFIX) + name;
    LevelServices& level = m_Actor.Services();
    CreationParams params = level.GetDefaultParams();
    params.position = point;
    BaseItem* item = level.CreateItem(wear.c_str(), "Equipment", &params);
    if (!item || ClassFamily(item->GetClassId()) != FAMILY_EQUIPMENT)
        return nullptr;
    auto* clothes = static_cast<Equipment*>(item);
    clothes->m_dwWearMeshMask = m_dwSavedMeshMask;
    clothes->m_iWearSkin = m_Actor.m_iSkinIndex;
    clothes->m_iWearKind = m_Actor.m_iActorKind;
    clothes->m_iWearerForm = m_Actor.m_iSerial;
    return clothes;
}

bool CombatClothes::StartClothesChange(BaseEntity* source, bool wearItem, bool* started)
{
    *started = false;
    if (m_Actor.m_pCarriedActor || (m_Actor.m_Animator.GetEventLock() != -1 && !(m_Actor.m_dwStateFlags & ACTOR_BODY_LOCKED)) ||
        ((m_Actor.m_dwStateFlags & ACTOR_BUSY) && !(m_Actor.m_dwActionFlags & ACTION_FLAG_CLOTHES_STARTED)) ||
        (m_Actor.m_dwStateFlags & (ACTOR_AIRBORNE | ACTOR_DOWN)) ||
        m_Actor.m_pTemplate->GetAnimationId(ANIM_EVENT_CLOTH_START) == ACTOR_INDEX_NONE)
        return false;
    const intptr_t a = reinterpret_cast<intptr_t>(source);
    const intptr_t b = wearItem ? 1 : 0;
    *started = true;
    if (m_Actor.DeferBehindPosture(ACTION_CLOTHES, a, b, false))
        return true;
    if (m_Actor.m_pWeaponInHands) {
        m_Actor.m_dwStateFlags |= ACTOR_IN_ACTION | ACTOR_INPUT_LOCKED;
        m_Actor.HolsterWeapon();
        // Put away at once, the change goes on now; a weapon still in
        // hands (its hide did not start) leaves the change waiting.
        if (!m_Actor.QueueAction(ACTION_CLOTHES, a, b))
            m_Actor.m_dwStateFlags &= ~ACTOR_IN_ACTION;
        else if (m_Actor.m_Animator.GetEventLock() == -1 && !m_Actor.m_pWeaponInHands)
            m_Actor.RunActionQueue(-1);
        return true;
    }
    if (!(m_Actor.m_dwActionFlags & ACTION_FLAG_CLOTHES_STARTED)) {
        m_Actor.PlayNearCamera(m_Actor.m_pTemplate->m_Sounds.changeCloth, m_Actor.m_ModelNode.GetWorldPosition() + Vec3{0.0f, 13.0f, 0.0f});
        if (!m_Actor.m_Animator.SendEvent(m_Actor.m_pTemplate->GetAnimationId(ANIM_EVENT_CLOTH_START), true, false, 0, true) ||
            !m_Actor.QueueAction(ACTION_CONTROLLER_EVENT, a, 0)) {
            *started = false;
            return false;
        }
        m_Actor.TellController(CONTROLLER_CLOTHES_STARTED, a);
        m_Actor.Services().AI().OnClothesChangeBegin();
        m_Actor.m_dwActionFlags |= ACTION_FLAG_CLOTHES_STARTED;
        m_Actor.m_dwStateFlags |= ACTOR_IN_ACTION | ACTOR_BUSY | ACTOR_INPUT_LOCKED | ACTOR_NO_RUN;
        return true;
    }
    // The change itself follows.
    *started = false;
    m_Actor.m_dwActionFlags &= ~ACTION_FLAG_CLOTHES_STARTED;
    m_Actor.m_dwStateFlags &= ~(ACTOR_IN_ACTION | ACTOR_BUSY | ACTOR_INPUT_LOCKED | ACTOR_NO_RUN);
    return true;
}

void CombatClothes::FinishClothesChange(BaseEntity* source, bool changed, bool fromDeadBody)
{
    // The clothes are kept as they were put on; what a backpack covers and
    // what a dead wearer's uniform does not show are hidden only on the
    // wearer.
    if (changed) {
        m_dwSavedMeshMask = m_Actor.m_ModelNode.m_Model.GetEnabledNodes();
        if (m_Actor.m_pBackPack)
            HideBackPackMeshes();
        if (fromDeadBody)
            HideSkipOnKilledMeshes();
    }
    m_Actor.TellController(CONTROLLER_CLOTHES_CHANGED, reinterpret_cast<intptr_t>(source));
    m_Actor.Services().AI().OnClothesChangeEnd();
}

bool CombatClothes::TakeClothes(BaseActor* victim)
{
    if (!victim || victim == &m_Actor || victim->GetClassId() != m_Actor.GetClassId())
        return false;
    bool started = false;
    if (!StartClothesChange(victim, false, &started) || started)
        return started;

    // The change itself.
    const ActorTemplate* uniform = victim->GetActorTemplate();
    const int32_t skin = uniform ? m_Actor.m_pTemplate->FindSkinIndex(uniform->GetName()) : -1;
    if (skin < 0)
        return false;
    const float* w = m_Actor.m_ModelNode.GetWorldMatrix().m;
    const Vec3 side{w[0], 0.0f, w[2]};
    DropOwnClothes(m_Actor.m_ModelNode.GetWorldPosition() + side * CLOTHES_DROP_SIDE + Vec3{0.0f, 5.0f, 0.0f});
    m_Actor.m_iActorKind = victim->GetActorKind();
    m_Actor.Movement().SetStepSoundKind(victim->Movement().GetStepSoundKind());
    m_Actor.m_iSerial = victim->GetSerial();
    // The uniform looks as it did on the body: its meshes shown as there.
    const bool changed = ChangeSkin(skin, &victim->GetModelNode().m_Model, 0, 0);
    if (changed) {
        auto* body = static_cast<BaseCombatActor*>(victim);
        const bool wasNude = body->Clothes().IsSkinNude();
        if (!body->Clothes().ChangeActorModel(NUDE_SKIN))
            LogMessage("WARNING: Actor <%s> has no <%s> skin", victim->GetName(), NUDE_SKIN);
        else if (!wasNude)
            body->Hits().ProjectKeptWound();  // the new model bears the wound its head kept
    }
    FinishClothesChange(victim, changed, (victim->GetStateFlags() & ACTOR_KILLED) != 0);
    return changed;
}

bool CombatClothes::PutOnClothes(Equipment* wear)
{
    if (!wear || !wear->GetTemplate())
        return false;
    bool started = false;
    if (!StartClothesChange(wear, true, &started) || started)
        return started;

    // The skin: the one the item keeps, else the one its name ("Wear" and
    // the skin's or the template's name) gives; -1 is the template's own.
    const char* itemName = wear->GetTemplate()->GetName();
    const char* name = std::strncmp(itemName, WEAR_PREFIX, std::strlen(WEAR_PREFIX)) == 0
                           ? itemName + std::strlen(WEAR_PREFIX)
                           : itemName;
    int32_t skin = wear->m_iWearSkin;
    if (skin < 0 || skin >= WEAR_SKIN_BY_NAME) {
        skin = m_Actor.m_pTemplate->FindSkinIndex(name);
        if (skin < 0 && !String(name).EqualsNoCase(m_Actor.m_pTemplate->GetName()))
            return false;
    } else if (skin >= m_Actor.m_pTemplate->GetSkinCount()) {
        return false;
    }
    DropOwnClothes(wear->GetModelNode().GetWorldPosition());
    int32_t kind = wear->m_iWearKind;
    if (kind == -1) {
        const ActorTemplate* named = GetActorTemplateManager().Find(name);
        kind = named ? named->m_Properties.typeNation : m_Actor.m_pTemplate->m_Properties.typeNation;
    }
    m_Actor.m_iActorKind = kind;
    m_Actor.m_iSerial = static_cast<int16_t>(wear->m_iWearerForm);
    const bool changed = ChangeSkin(skin, nullptr, wear->m_dwWearMeshMask, 0);
    FinishClothesChange(wear, changed, false);
    wear->Destroy();
    return changed;
}

}  // namespace Vask
