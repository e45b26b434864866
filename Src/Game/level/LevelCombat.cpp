// The level's side of combat: the statistics, the thrown things in flight,
// and the player's damage and death. The bullets and explosions are the
// bullets part's (LevelBullets.cpp).
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/entity/HudLink.h"
#include "Game/items/Items.h"
#include "Game/items/WorldEffect.h"
#include "Game/level/Level.h"
#include "Script/ScriptHost.h"
#include "World/DecalDesc.h"
#include "World/World.h"
#include "World/WorldQuery.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

constexpr float GAME_MENU_DELAY = 3.0f;
// The line that tells the player why the game menu comes: the interface's
// "misfailed" text, across the top of the screen until the menu is up.
constexpr int32_t HUD_TEXT_MISSION_FAILED = 20;
constexpr uint32_t MISSION_FAILED_COLOUR = 0xFF3C32;
constexpr float MISSION_FAILED_SECONDS = 5.0f;

// A thrown thing is in flight while it moves this fast; a step shorter
// than the least is not looked along.
constexpr float FLYING_LEAST_SPEED = 10.0f;
constexpr float FLYING_LEAST_STEP = 0.001f;

// Where a thing in flight is: its body's place (its node follows only
// after the frame's physics).
Vec3 FlyingPosition(BaseItem* item)
{
    return item->HasPhysics() ? item->GetPhysics().m_Body.GetPosition() : item->GetModelNode().GetWorldPosition();
}

}  // namespace

bool Level::IsPlayerInOwnForm() const
{
    const auto* player = dynamic_cast<const BaseActor*>(m_pPlayer);
    return player && player->GetSerial() == m_iWearFormId;
}

void Level::CountCloseKill()
{
    ++(IsPlayerInOwnForm() ? m_Statistics.closeKillsInForm : m_Statistics.closeKillsOutOfForm);
}

void Level::CountMeleeHit()
{
    ++(IsPlayerInOwnForm() ? m_Statistics.meleeHitsInForm : m_Statistics.meleeHitsOutOfForm);
}

void Level::FireBullet(const BulletShot& shot, const BulletType& type, const WeaponTemplate& weapon)
{
    m_bullets.FireBullet(shot, type, weapon);
}

void Level::Explode(const Vec3& point, const char* weaponTemplate, float radius, float damage, float impulse,
                    float brushDamage, bool byPlayer)
{
    m_bullets.Explode(point, weaponTemplate, radius, damage, impulse, brushDamage, byPlayer);
}

float Level::ComputePlayerDamage(uint32_t, int32_t, float damage, const Vec3&, const Vec3&)
{
    return damage;
}

void Level::OnPlayerKilled()
{
    if (m_pAIManager)
        m_pAIManager->OnPlayerDown();
    // A mission already won stays won: the score screen is up, and a shot
    // that lands behind it neither fails it nor opens the game menu.
    if (m_mission.completed)
        return;
    m_mission.failed = true;
    m_fGameMenuAt = m_fLevelTime + GAME_MENU_DELAY;
    HudLink& hud = g_HudLink.Get();
    hud.SetLargeMessage(hud.GetHudText(HUD_TEXT_MISSION_FAILED), MISSION_FAILED_COLOUR, MISSION_FAILED_SECONDS);
}

void Level::AddFlyingItem(BaseItem* item)
{
    if (!item || !item->IsInWorld())
        return;
    const Vec3 at = FlyingPosition(item);
    for (FlyingItem& flying : m_aFlyingItems)
        if (flying.item == item) {
            flying.last = at;
            return;
        }
    m_aFlyingItems.push_back(FlyingItem{item, at});
}

void Level::UpdateFlyingItems()
{
    WorldQuery* query = m_pWorld ? m_pWorld->GetWorldQuery() : nullptr;
    for (size_t i = 0; i < m_aFlyingItems.size();) {
        FlyingItem& flying = m_aFlyingItems[i];
        BaseItem* item = flying.item;
        const bool inFlight = item->IsInWorld() && !item->GetOwner() && query;
        const Vec3 at = inFlight ? FlyingPosition(item) : flying.last;
        Vec3 way = at - flying.last;
        const float length = way.Length();
        BaseActor* struck = nullptr;
        Vec3 point = at;
        if (inFlight && length > FLYING_LEAST_STEP) {
            way = way * (1.0f / length);
            // The thrower is out of the test: the thing leaves his hand.
            Node* thrower = item->GetFilterNode();
            const uint32_t throwerMask = thrower ? thrower->m_dwCategoryMask : 0;
            if (thrower)
                thrower->SetCollisionMask(0);
            Vec3 normal{0.0f, 1.0f, 0.0f};
            WorldRayHit hit;
            hit.normal = &normal;
            if (query->RayTest(&flying.last, &way, length, QUERY_MASK_ACTORS, &hit) && hit.node) {
                struck = dynamic_cast<BaseActor*>(FindEntityByNode(hit.node));
                point = hit.position;
            }
            if (thrower)
                thrower->SetCollisionMask(throwerMask);
        }
        flying.last = at;
        const bool slowed = item->GetPhysicsVelocity().Length() < FLYING_LEAST_SPEED;
        if (struck || !inFlight || slowed) {
            // One strike a throw: the thing's flight ends here.
            m_aFlyingItems.erase(m_aFlyingItems.begin() + static_cast<std::ptrdiff_t>(i));
            if (struck)
                StrikeWithFlyingItem(item, struck, point, way);
            continue;
        }
        ++i;
    }
}

void Level::StrikeWithFlyingItem(BaseItem* item, BaseActor* actor, const Vec3& point, const Vec3& direction)
{
    const uint32_t part = g_ActorCombatLink->GetBodyPart(actor, point);
    const int32_t family = ClassFamily(item->GetClassId());
    if (family == FAMILY_WEAPON) {
        auto* weapon = static_cast<BaseCombatWeapon*>(item);
        // A knife wounds where it goes in, and falls.
        if (weapon->GetWeaponClass() == WEAPON_KNIFE) {
            actor->ReceiveHit(part, HIT_THROWN_KNIFE, 0.0f, 0.0f, &direction, &point,
                              weapon->m_bThrownByPlayer ? HIT_BY_PLAYER : 0);
            const Vec3 still{0.0f, 0.0f, 0.0f};
            weapon->GetPhysics().m_Body.SetLinearVel(still);
        }
        if (m_pAIManager)
            m_pAIManager->OnStruckByWeapon(actor, weapon);
        return;
    }
    if (family != FAMILY_EQUIPMENT || (actor->GetStateFlags() & ACTOR_DOWN))
        return;
    // A thing thrown at the head knocks him out; anywhere else he only
    // feels it.
    if (part == TAG_HEAD) {
        actor->ReceiveHit(part, HIT_KNOCK_OUT, 0.0f, 0.0f, &direction, &point,
                          static_cast<Equipment*>(item)->m_bThrownByPlayer ? HIT_BY_PLAYER : 0);
        if (actor->GetStateFlags() & ACTOR_DOWN)
            return;
    }
    if (m_pAIManager)
        m_pAIManager->OnStruckByItem(actor, item);
}

}  // namespace Vask
