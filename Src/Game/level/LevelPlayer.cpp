// The level's player: its control, its respawn, and the script's say over
// where an NPC stops.
#include "Base/Log.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/level/ActorControl.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/BaseTrigger.h"
#include "Game/items/Items.h"
#include "Game/level/KeyholeLookAction.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Script/ScriptHost.h"

namespace Vask {

namespace {

// A respawned player appears this far above where the old one was.
constexpr float PLAYER_RESPAWN_LIFT = 5.0f;

}  // namespace

void SetActorTriggerMask(BaseEntity* actor, uint32_t mask)
{
    // Another class may answer the actors' family (a stand-in): only a
    // real actor has actor physics.
    auto* real = dynamic_cast<BaseActor*>(actor);
    if (!real)
        return;
    ActorPhysics& physics = real->GetActorPhysics();
    physics.m_dwTriggerMask = mask;
    // The triggers it stands in are found on the next step even when it
    // does not move.
    physics.m_dwFlags |= ACTOR_TRIGGER_UPDATE;
}

void Level::SetPlayer(BaseEntity* player)
{
    m_pPlayer = player;
    if (auto* actor = dynamic_cast<BaseActor*>(player))
        m_iWearFormId = actor->GetSerial();
}

// A stand-in that is no actor has no health of its own: it counts as alive.
uint8_t Level::GetPlayerHealth()
{
    if (!m_pPlayer)
        return 0;
    const auto* actor = dynamic_cast<const BaseActor*>(m_pPlayer);
    return actor ? actor->GetHealth() : 100;
}

LevelServices::ClothesChange Level::GetControlClothesChange() const
{
    ClothesChange change;
    if (const ActorControl* control = m_control.GetActorControl()) {
        change.actor = control->GetActor();
        change.source = control->GetClothesSource();
        change.stage = control->GetClothesStage();
    }
    return change;
}

// A new player of the "Player" template 5 above the old one, turned as it
// was, takes over its weapons, pouches and backpack; the old one goes.
void Level::RespawnPlayer()
{
    auto* old = dynamic_cast<BaseCombatActor*>(m_pPlayer);
    if (!old) {
        LogMessage("WARNING: No player to respawn in level %s", m_sName.c_str());
        return;
    }
    ActorTemplate* playerTemplate = GetActorTemplateManager().Find(PLAYER_TEMPLATE);
    const int32_t classId = playerTemplate ? *playerTemplate->GetClassId() : ACTOR_CLASS_COMBAT;
    BaseEntity* made = ObjectClassFactory::CreateObject(&classId);
    auto* fresh = dynamic_cast<BaseCombatActor*>(made);
    if (!fresh) {
        if (made)
            made->Release();
        LogMessage("WARNING: Failed to create player <%s>", PLAYER_TEMPLATE);
        return;
    }
    CreationParams params;
    params.position = old->GetNode()->GetWorldPosition() + Vec3{0.0f, PLAYER_RESPAWN_LIFT, 0.0f};
    params.yaw = old->GetYaw();
    params.uniqueId = PLAYER_UNIQUE_ID;
    fresh->SetName(PLAYER_TEMPLATE);
    m_control.StopPlayerControl();
    m_pPlayer = fresh;
    if (!fresh->Setup(this, &params, playerTemplate)) {
        m_pPlayer = old;
        fresh->Release();
        m_control.StartPlayerControl();
        return;
    }
    AddObject(fresh);

    old->StowWeaponNow();
    for (int32_t slot = 0; slot < WEAPON_SLOTS; ++slot)
        if (BaseCombatWeapon* weapon = old->TakeWeaponFromSlot(slot))
            fresh->PutWeaponIntoSlot(slot, weapon);
    for (int32_t pouch = 0; pouch < INVENTORY_SLOTS; ++pouch)
        if (BaseItem* item = old->Inventory().GetInventoryItem(pouch)) {
            old->Inventory().SetItemSlot(pouch, nullptr);
            item->SetOwner(fresh);
            fresh->Inventory().SetItemSlot(pouch, item);
        }
    if (BaseItemContainer* backpack = old->GetBackPack()) {
        backpack->GetModelNode().Detach();
        backpack->SetOwner(nullptr);
        fresh->PutBackPack(backpack);
    }
    RemoveObject(old);
    old->Release();
    m_control.StartPlayerControl();
    if (m_pAIManager)
        m_pAIManager->InitPlayer();
}

bool Level::CallCheckNeedStop(BaseEntity* actor)
{
    ScriptHost* host = g_opScriptHost;
    if (!actor || !host)
        return true;
    const char* previous = host->GetTable();
    host->SetTable("Level");
    bool stop = true;
    if (host->HasFunction("CheckNeedStop")) {
        // The answer is the script's truth: nil and false say no.
        const ScriptCallValue argument = ScriptCallValue::Pointer(actor);
        ScriptCallValue answer = ScriptCallValue::Boolean(true);
        if (host->CallFunction("CheckNeedStop", &argument, 1, &answer, 1))
            stop = answer.value.b;
    }
    host->SetTable(previous);
    return stop;
}

}  // namespace Vask
