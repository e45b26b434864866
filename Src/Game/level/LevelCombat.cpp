// The level's side of combat: the statistics, and the player's damage and
// death. The bullets and explosions are the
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
    m_items.AddFlyingItem(item);
}

}  // namespace Vask
