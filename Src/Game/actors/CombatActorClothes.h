#pragma once
// The combat actor's clothes: the skin he wears and its meshes, taking a
// body's uniform or putting on clothes lying about, and the clothes he
// leaves behind. A part of the actor, reached with `actor.Clothes()`.
#include "Core/Math.h"
#include "Game/templates/ActorTemplate.h"

#include <cstdint>
#include <vector>

namespace Vask {

class BaseActor;
class BaseCombatActor;
class BaseEntity;
class Equipment;
class ModelInstance;

class CombatClothes {
public:
    explicit CombatClothes(BaseCombatActor& actor) : m_Actor(actor) {}
    CombatClothes(const CombatClothes&) = delete;
    CombatClothes& operator=(const CombatClothes&) = delete;

    // Takes the body's uniform: the first call starts "ClothStart", the
    // second changes the skin to the one named by the body's template,
    // leaves the old clothes lying as a "Wear" item and the body "nude".
    bool TakeClothes(BaseActor* victim);
    // Puts on the clothes lying as a "Wear" item, in the same two calls:
    // the actor's own clothes are left where the item lay, the item goes.
    // False for clothes of no skin of the actor's template.
    bool PutOnClothes(Equipment* wear);
    // The model of a skin (-1: the template's), weapons and backpack carried
    // over; the game clock stands still meanwhile. The skin's meshes are
    // shown as the source model shows them or, without one, by the mask
    // (one bit per model mesh). False when the skin's model cannot be
    // loaded (the template's model is back then).
    bool ChangeSkin(int32_t skinIndex, const ModelInstance* source, uint32_t meshMask, int32_t skinVariant);
    // Over the worn skin's mesh records (a mesh the model lacks is passed
    // over): the backpack's meshes hidden, the meshes a dead wearer does
    // not show hidden, each record's mesh shown as its bit in the mask, or
    // shown as the record's other mesh(es) show in the other model.
    void HideBackPackMeshes();
    void HideSkipOnKilledMeshes();
    void ApplyMeshMask(uint32_t mask);
    void CopyMeshesFrom(const ModelInstance& other);
    // The ACTOR_SKIN_* flags of the skin worn (0 for the template's own
    // model or a skin outside the template's list).
    uint8_t GetModelVariantFlag() const;
    // The skin of the name; false for a name that is none of the template's.
    bool ChangeActorModel(const char* skinName);
    bool IsSkinNude() const;
    // Over the worn skin's mesh records: each record's mesh shows in the
    // first model as its other mesh(es) show in the second; each record's
    // mesh is there and shown exactly when its bit of the mask is set.
    bool SameMeshes(const ModelInstance& a, const ModelInstance& b) const;
    bool MeshesMatchMask(uint32_t mask) const;
    // Whether taking the other actor's clothes (putting on the "Wear"
    // item) would change anything: false for clothes of no skin of this
    // template; for the skin and variant worn now, whether the meshes
    // differ; true for any other skin.
    bool IsWearingOtherClothes(const BaseActor* other) const;
    bool IsWearItemDifferent(const Equipment* wear) const;
    // The end of a change of clothes: the template's "ClothFinish" event,
    // without a lock.
    void PlayClothFinishEvent();
    // The clothes worn now as a "Wear" item at the point; null without the
    // item's template.
    Equipment* DropOwnClothes(const Vec3& point);
    // False while the level script forbids it; else a body can give its
    // uniform.
    bool CanGiveClothes() const;
    // The meshes shown as the clothes were put on, before the backpack's
    // and a dead wearer's were hidden: the clothes left lying show them.
    uint32_t GetSavedMeshMask() const { return m_dwSavedMeshMask; }
    void SetSavedMeshMask(uint32_t mask) { m_dwSavedMeshMask = mask; }

private:
    friend class BaseCombatActor;  // the actor's record holds the mesh mask

    bool RebuildModel(int32_t skinIndex, const ModelInstance* source, uint32_t meshMask, int32_t skinVariant);
    // The mesh records of the skin worn; null for the template's own model.
    const std::vector<MeshToggle>* WornMeshRecords() const;
    // Each worn-mesh record whose mesh the actor's model has, with the mesh's
    // node index; nothing without a loaded model or records.
    template <class Visit>
    void ForEachWornMeshNode(Visit visit);
    // The first call of a change of clothes (or its deferral: prone, armed);
    // started tells the caller the call ends there. False when refused.
    bool StartClothesChange(BaseEntity* source, bool wearItem, bool* started);
    // The controller and the AI told of the change; the meshes of a change
    // kept.
    void FinishClothesChange(BaseEntity* source, bool changed, bool fromDeadBody);

    BaseCombatActor& m_Actor;
    uint32_t m_dwSavedMeshMask = 0xFFFFFFFFu;
};

}  // namespace Vask
