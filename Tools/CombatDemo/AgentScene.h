#pragma once
// The agent's scene on the demo level, step by step: the agent, armed with
// the guards' pack, shoots at the yard's crate, reloads its pistol from a
// pouch, kills the yard's guard from behind with its knife, shoulders the
// body, carries it and puts it down, throws a grenade westward and takes
// the dead guard's uniform. Each step writes one line and the
// scene stops at the first step that does not happen.
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace Vask::Tools {

constexpr float AGENT_SCENE_FRAME = 1.0f / 30.0f;

inline bool RunAgentScene(Level& level, float& now, const std::function<void(const std::string&)>& say)
{
    BaseCombatActor* agent = nullptr;
    const auto run = [&](float seconds) {
        for (float t = 0.0f; t < seconds; t += AGENT_SCENE_FRAME) {
            now += AGENT_SCENE_FRAME;
            level.Update(now, AGENT_SCENE_FRAME);
        }
    };
    const auto step = [&](bool done, const std::string& what) {
        say(std::string(done ? "" : "FAILED: ") + what);
        return done;
    };
    char line[256];

    BaseCombatActor* guard = nullptr;
    for (int32_t i = 0; i < level.GetObjectCount(); ++i) {
        BaseEntity* object = level.GetObject(i);
        if (object->GetClassId() == ACTOR_CLASS_COMBAT && std::string(object->GetName()) == "Guard1")
            guard = static_cast<BaseCombatActor*>(object);
    }
    const EquipmentPack* pack = level.FindEquipmentPack("Guard");
    CreationParams at;
    at.position = Vec3{-150.0f, 0.0f, -30.0f};
    at.skin = -1;
    agent = static_cast<BaseCombatActor*>(level.CreateActor("Player", &at, "Agent"));
    if (!step(agent && guard && pack, "the agent stands in the yard with the guards' pack"))
        return false;
    level.SetPlayer(agent);
    agent->ApplyEquipmentPack(*pack);
    BaseItem* grenade = level.CreateItem("F1", "Weapon", &level.GetDefaultParams());
    agent->Inventory().SetItemSlot(agent->Inventory().FindFreeItemSlot(), grenade);
    run(0.5f);

    // A shot at the crate.
    const size_t impacts = level.Bullets().GetImpacts().size();
    const Vec3 eye = agent->GetModelNode().GetWorldPosition() + Vec3{0.0f, 16.0f, 0.0f};
    const Vec3 crate{-120.0f, 5.0f, 0.0f};
    agent->SelectWeapon(WEAPON_SLOT_PISTOL, 0);
    run(0.5f);  // the pistol comes up
    agent->SetWeaponRaised(true);
    agent->SetAimPoint(&eye);
    agent->SetAimDirection(crate - eye);
    const bool fired = agent->StartFiring() == 255;
    run(0.5f);
    BaseCombatWeapon* pistol = agent->GetSlotWeapon(WEAPON_SLOT_PISTOL);
    std::snprintf(line, sizeof(line), "the agent shoots at the yard's crate: %d impacts, %d shots, %d rounds left",
                  static_cast<int32_t>(level.Bullets().GetImpacts().size() - impacts), level.GetStatistics().shotsFired,
                  pistol ? pistol->GetAmmo() : 0);
    if (!step(fired && level.Bullets().GetImpacts().size() > impacts, line))
        return false;

    // A reload from the pouch.
    const int32_t reloaded = agent->ReloadFromPouch(false);
    std::snprintf(line, sizeof(line), "the agent reloads its pistol from a pouch: %d rounds",
                  pistol ? pistol->GetAmmo() : 0);
    if (!step(reloaded == 255 && pistol && pistol->GetAmmo() == 8, line))
        return false;
    run(0.5f);

    // The knife from behind.
    agent->SetWeaponRaised(false);
    run(0.3f);
    agent->SelectWeapon(WEAPON_SLOT_KNIFE, 0);
    run(0.8f);  // the pistol put away, the knife drawn
    // It steals up behind the guard.
    const Matrix& back = guard->GetModelNode().GetWorldMatrix();
    Vec3 behind{back.m[8], 0.0f, back.m[10]};
    behind.Normalize();
    const float yaw = guard->GetYaw();
    agent->SetPosition(guard->GetModelNode().GetWorldPosition() + behind * 8.0f, &yaw);
    run(0.3f);
    const bool killed = agent->CloseKill(guard);
    run(1.5f);
    std::snprintf(line, sizeof(line), "the agent kills Guard1 with its knife: health %d, %d close kills",
                  guard->GetHealth(), level.GetStatistics().CloseKills());
    if (!step(killed && (guard->GetStateFlags() & ACTOR_KILLED), line))
        return false;

    // The body over the shoulder, a few steps and down again.
    const bool lifted = agent->PickupBody(guard);
    run(1.5f);
    const bool carried = lifted && agent->GetCarriedActor() == guard && !guard->GetModelNode().GetWorld();
    agent->SetRequestedMoveMode(MOVE_FORWARD);
    run(1.0f);
    agent->SetRequestedMoveMode(MOVE_IDLE);
    run(0.3f);
    const bool dropping = agent->DropActor(false);
    run(3.0f);
    const Vec3 body = guard->GetModelNode().GetWorldPosition();
    std::snprintf(line, sizeof(line), "the agent carries the body and puts it down at %.1f %.1f %.1f", body.x,
                  body.y, body.z);
    if (!step(carried && dropping && !agent->GetCarriedActor() && guard->GetRagdollObject(), line))
        return false;

    // A grenade westward, away from the house.
    const Vec3 from = agent->GetModelNode().GetWorldPosition() + Vec3{0.0f, 16.0f, 0.0f};
    agent->SetAimPoint(&from);
    agent->SetAimDirection(Vec3{-1.0f, 0.3f, 0.0f});
    const size_t explosions = level.Bullets().GetExplosions().size();
    const bool thrown = agent->HandWork().ThrowFromSlot(agent->Inventory().FindGrenadeSlot(), 0.5f);
    run(6.0f);
    // A grenade that went off is gone: only the level's explosions tell.
    const bool wentOff = level.Bullets().GetExplosions().size() > explosions &&
                         std::string(level.Bullets().GetExplosions().back().weapon.c_str()) == "F1";
    Vec3 blast{0.0f, 0.0f, 0.0f};
    if (wentOff)
        blast = level.Bullets().GetExplosions().back().point;
    std::snprintf(line, sizeof(line),
                  "the agent throws a grenade: it %s at %.1f %.1f %.1f, the agent's health %d",
                  wentOff ? "went off" : "did not go off", blast.x, blast.y, blast.z, agent->GetHealth());
    if (!step(thrown && wentOff, line))
        return false;

    // The uniform.
    const bool started = agent->Clothes().TakeClothes(guard);
    run(1.2f);
    const bool dressed = started && agent->Clothes().TakeClothes(guard);
    run(0.3f);
    std::snprintf(line, sizeof(line), "the agent takes the dead guard's uniform: skin %d, the guard %s",
                  agent->GetSkinIndex(), guard->Clothes().IsSkinNude() ? "nude" : "dressed");
    return step(dressed && guard->Clothes().IsSkinNude(), line);
}

}  // namespace Vask::Tools
