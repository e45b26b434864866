// A combat actor cutting a wire fence: a brush of the world found by its id
// or a wire-cut point of the level, the wire falling at the "Wirecut"
// event's notification.
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/LevelServices.h"
#include "Game/fixtures/Door.h"
#include "Game/items/Items.h"
#include "World/World.h"

namespace Vask {

namespace {

constexpr uint32_t WIRE_CUT_CLEARED = ACTOR_JUMP_ANIM | ACTOR_IN_ACTION;
// ACTOR_BUSY is both here and in WIRE_CUT_MARKS, so a cut under way refuses a second one until
// FinishWireCut takes the flag off.
constexpr uint32_t WIRE_CUT_REFUSED = ACTOR_ON_STAIRS | ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_BODY_LOCKED;
constexpr uint32_t WIRE_CUT_MARKS = ACTOR_INPUT_LOCKED | ACTOR_BUSY | ACTOR_IN_ACTION;
constexpr float WIRE_CUT_SOUND_RAISE = 14.0f;

}  // namespace

bool CombatHandWork::UseWirecut(int32_t brushId)
{
    World* world = m_Actor.Services().GetWorld();
    Brush* brush = world ? world->FindBrushById(brushId) : nullptr;
    m_Actor.m_dwStateFlags &= ~WIRE_CUT_CLEARED;
    return brush && StartWireCut(brush, true);
}

bool CombatHandWork::CutWirePoint(WireCutPoint* point)
{
    m_Actor.m_dwStateFlags &= ~WIRE_CUT_CLEARED;
    return point && StartWireCut(point, false);
}

// The target comes untyped and the brush flag alone tells its type, so the two must travel
// together through the queue and the action flags. True means the wire was cut at once, the
// animation started, or the cut waits behind the holstering; false is also the answer when
// DeferBehindPosture returns true.
bool CombatHandWork::StartWireCut(void* target, bool brush)
{
    if ((m_Actor.m_dwStateFlags & WIRE_CUT_REFUSED) || m_Actor.m_Animator.GetEventLock() != -1 ||
        !(m_Actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND))
        return false;
    const uint8_t event = m_Actor.m_pTemplate->GetAnimationId(ANIM_EVENT_WIRECUT);
    // Without the wire-fall notification nothing in the animation would mark the moment of the
    // cut, so if either id is absent the wire is cut at once, with no sound, marks or stored
    // target.
    if (event == ACTOR_INDEX_NONE || m_Actor.m_pTemplate->GetAnimationId(ANIM_NOTIFY_WIRE_FALL) == ACTOR_INDEX_NONE) {
        CutWireNow(target, brush);
        return true;
    }
    const intptr_t a = reinterpret_cast<intptr_t>(target);
    if (m_Actor.DeferBehindPosture(ACTION_WIRE_CUT, a, brush ? 1 : 0, false))
        return false;
    m_Actor.m_iRequestedMoveMode = MOVE_IDLE;
    // With a weapon in hand the same target and flag go into the queue, and the method leaves
    // before the animation, the sound and the stored target.
    if (m_Actor.m_pWeaponInHands) {
        if (!m_Actor.HolsterWeapon() || !m_Actor.QueueAction(ACTION_WIRE_CUT, a, brush ? 1 : 0))
            return false;
        m_Actor.m_dwStateFlags |= WIRE_CUT_CLEARED;
        return true;
    }
    if (!m_Actor.m_Animator.SendEvent(event, true, false, 0, true)) {
        CutWireNow(target, brush);
        return true;
    }
    m_Actor.PlayNearCamera(m_Actor.m_pTemplate->m_Sounds.cutGrid, m_Actor.m_ModelNode.GetWorldPosition() + Vec3{0.0f, WIRE_CUT_SOUND_RAISE, 0.0f});
    m_Actor.m_dwStateFlags |= WIRE_CUT_MARKS;
    // The input lock stays only if its unlock could be queued. FinishWireCut does not clear it.
    if (!m_Actor.QueueActionUnlock(true))
        m_Actor.m_dwStateFlags &= ~ACTOR_INPUT_LOCKED;
    m_Actor.SetActionFlag(ACTION_FLAG_CUT_BRUSH, brush);
    m_pActionTarget = target;
    return true;
}

void CombatHandWork::CutWireNow(void* target, bool brush)
{
    if (!brush) {
        static_cast<WireCutPoint*>(target)->Cut(&m_Actor);
        return;
    }
    World* world = m_Actor.Services().GetWorld();
    if (!world)
        return;
    // The fence falls the way the actor faces.
    const float* w = m_Actor.m_ModelNode.GetWorldMatrix().m;
    // The direction is the negated third row, flattened: an unrotated node gives (0, 0, -1), the
    // same as the fallback. The fallback serves a node whose axis is almost vertical, where
    // normalising would divide by nearly zero.
    Vec3 facing{-w[8], 0.0f, -w[10]};
    facing = facing.LengthSquared() > 1e-12f ? Normalized(facing) : Vec3{0.0f, 0.0f, -1.0f};
    world->BreakBrush(static_cast<Brush*>(target), &facing);
}

void CombatHandWork::AttachWireCutter()
{
    // A tool already in the hand ends the call, so DetachWireCutter must clear m_pHandTool before
    // another can be attached.
    if (m_pHandTool || (m_Actor.m_dwStateFlags & ACTOR_DOWN) || !m_Actor.m_pBackPack)
        return;
    const int32_t hand = m_Actor.GetSlotAttachPoint(WEAPON_SLOT_KNIFE);
    if (hand < 0)
        return;
    for (int32_t i = 0; i < m_Actor.m_pBackPack->GetItemCount(); ++i) {
        BaseItem* tool = m_Actor.m_pBackPack->GetItem(i);
        if (tool->GetClassId() != MakeClassId(FAMILY_EQUIPMENT, EQUIPMENT_CLASS_WC))
            continue;
        if (!tool->GetModelNode().m_Model.GetLoadedModel())
            tool->CreateModel(0);
        tool->GetModelNode().SetHidden(false);
        m_Actor.m_ModelNode.Attach(hand, &tool->GetModelNode());
        m_pHandTool = tool;
        return;
    }
}

void CombatHandWork::DetachWireCutter()
{
    if (!m_pHandTool)
        return;
    m_pHandTool->GetModelNode().Detach();
    m_pHandTool = nullptr;
}

void CombatHandWork::FinishWireCut()
{
    void* target = m_pActionTarget;
    if (!target)
        return;
    // Cleared before the cut, so a further call finds no target and the wire is not cut twice.
    m_pActionTarget = nullptr;
    if (!(m_Actor.m_dwStateFlags & ACTOR_DOWN))
        CutWireNow(target, (m_Actor.m_dwActionFlags & ACTION_FLAG_CUT_BRUSH) != 0);
    else
        DetachWireCutter();  // no notification will take it from a fallen hand
    m_Actor.m_dwStateFlags &= ~(ACTOR_BUSY | ACTOR_IN_ACTION);
}

}  // namespace Vask
