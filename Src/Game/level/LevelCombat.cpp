// The level's side of combat: each bullet through the world's ray tests,
// tracers, explosions, the statistics, and the player's damage and death.
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/SceneObject.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/entity/HudLink.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Script/ScriptHost.h"
#include "World/DecalDesc.h"
#include "World/World.h"
#include "World/WorldQuery.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <algorithm>
#include <cmath>

namespace Vask {

// How long a bullet's mark stays on what it hit; none at 0 or below.
ConVar g_decaltime("g_decaltime", 15.0f);

namespace {

// Everything a bullet can hit: level geometry, actors, items, and the
// vehicles and obstacles.
constexpr int32_t BULLET_RAY_MASK = 0x3807;
constexpr float BEYOND_HIT = 0.01f;
// A bullet that passes surface after surface stops after this many.
constexpr int32_t BULLET_SURFACE_LIMIT = 64;
// A bullet passes through at most this many actors.
constexpr int32_t BULLET_ACTOR_LIMIT = 16;
constexpr float TRACER_NEAR_PLAYER = 100.0f;
constexpr float IMPACT_EFFECT_REACH_SQ = 90000.0f;
constexpr float PLAYER_HIT_FORCE = 7000.0f;
constexpr float HIT_FORCE = 6000.0f;
constexpr float WEAPON_PUSH = 1000.0f;
constexpr float PHYSICS_BRUSH_PUSH = 25000.0f;
constexpr float TRACER_LIFETIME = 0.1f;
constexpr uint32_t DECAL_FLAGS = 0x90001;
constexpr float DECAL_THRESHOLD = 0.05f;
constexpr float GAME_MENU_DELAY = 3.0f;
// The line that tells the player why the game menu comes: the interface's
// "misfailed" text, across the top of the screen until the menu is up.
constexpr int32_t HUD_TEXT_MISSION_FAILED = 20;
constexpr uint32_t MISSION_FAILED_COLOUR = 0xFF3C32;
constexpr float MISSION_FAILED_SECONDS = 5.0f;
// The explosion's blast on an actor: between these shares of its damage.
constexpr float BLAST_LEAST = 0.3f;
constexpr float BLAST_MOST = 1.0f;
constexpr float DEFAULT_VALUE_BELOW = 0.001f;
constexpr size_t KEPT_IMPACTS = 64;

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

// Hit brush flags of a ray test.
constexpr uint32_t HIT_DYNAMIC_BRUSH = 0x1;

// Answers of the world's brush damage.
constexpr int32_t BRUSH_ANSWER_CARS = 0x43415253;  // 'CARS'
constexpr int32_t BRUSH_ANSWER_SKIP = 0x534B4950;  // 'SKIP'

// The weapon template whose explosion a car brush makes.
constexpr const char* CAR_EXPLOSION = "F1";

bool IsActor(const BaseEntity* entity)
{
    return entity && entity->GetClassId() == ACTOR_CLASS_COMBAT;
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

void Level::AddTracer(const Vec3& from, const Vec3& to, uint32_t colour)
{
    m_aTracers.push_back(Tracer{from, to, colour, 0.0f});
}

void Level::FireBullet(const BulletShot& shot, const BulletType& type, const WeaponTemplate& weapon)
{
    World* world = m_pWorld.get();
    WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
    if (!query)
        return;
    float power = weapon.m_fPenetrationPower * type.powerFactor;
    float range = weapon.m_fRange;
    float passDistance = type.passDistance;
    int32_t hitsLeft = weapon.m_iMaxHits;
    Vec3 origin = shot.origin;
    const Vec3& direction = shot.direction;
    const int32_t rounds = shot.weapon ? shot.weapon->GetAmmo() : 0;

    // A shot by anyone but the player is heard where it starts.
    if (!shot.playerShot && m_pAIManager && weapon.m_fLoudnessRadius >= 0.000001f) {
        const TypedNoiseOptions options{7, 5.0f};
        m_pAIManager->AddTypedSound(shot.origin, weapon.m_fLoudnessRadius, SOUND_TYPE_SHOOTING, &options);
        g_HudLink->AddMapMarker(shot.origin, MAP_NOISE_COLOUR, weapon.m_fLoudnessRadius, MAP_NOISE_LIFETIME);
    }

    // The shooter's own node and the weapon's are out of the ray tests.
    Node* shooterNode = shot.shooter ? shot.shooter->GetNode() : nullptr;
    Node* weaponNode = shot.weapon ? shot.weapon->GetNode() : nullptr;
    const uint32_t shooterMask = shooterNode ? shooterNode->m_dwCategoryMask : 0;
    const uint32_t weaponMask = weaponNode ? weaponNode->m_dwCategoryMask : 0;
    if (shooterNode)
        shooterNode->SetCollisionMask(0);
    if (weaponNode)
        weaponNode->SetCollisionMask(0);

    // An actor a bullet went through is out of its later ray tests: the
    // same ray would meet it again.
    Node* passedActors[BULLET_ACTOR_LIMIT];
    uint32_t passedMasks[BULLET_ACTOR_LIMIT];
    int32_t passed = 0;

    bool counted = true;
    int32_t surfaces = 0;
    while (hitsLeft >= 1 && range > 0.0f && surfaces < BULLET_SURFACE_LIMIT) {
        Vec3 normal{0.0f, 1.0f, 0.0f};
        WorldRayHit hit;
        hit.normal = &normal;
        if (!query->RayTest(&origin, &direction, range, BULLET_RAY_MASK, &hit))
            break;
        // Every n-th round leaves a tracer; an interval of 0 none.
        if (weapon.m_bTracer && weapon.m_iTracerInterval > 0 && rounds % weapon.m_iTracerInterval == 0) {
            const Node* playerNode = m_pPlayer ? m_pPlayer->GetNode() : nullptr;
            if (!playerNode || (shot.muzzle - playerNode->GetWorldPosition()).Length() > TRACER_NEAR_PLAYER)
                AddTracer(shot.muzzle, hit.position, 0x40FFFFFF);
        }

        if (hit.node) {
            BaseEntity* object = FindEntityByNode(hit.node);
            const float d = (hit.position - shot.origin).Length();
            // Beyond the falloff start a bullet is lost by chance; a range of
            // 0 has no falloff.
            if (weapon.m_fFalloffStart > 0.0f && d > weapon.m_fFalloffStart && weapon.m_fRange > 0.0f) {
                const float share = d / weapon.m_fRange;
                if (RandomUnit() > std::exp(-2.0f * share * share))
                    break;
            }
            if (!object)
                break;
            if (!IsActor(object)) {
                if (shot.playerShot && m_pAIManager)
                    m_pAIManager->OnBulletImpact(hit.position);
                m_aImpacts.push_back(BulletImpact{IMPACT_ITEM, hit.position, 0, object});
                auto* weaponHit = ClassFamily(object->GetClassId()) == FAMILY_WEAPON
                                      ? static_cast<BaseCombatWeapon*>(object)
                                      : nullptr;
                if (weaponHit && weaponHit->GetWeaponClass() == WEAPON_MINE && weaponHit->IsArmed()) {
                    weaponHit->Detonate();
                } else if (weaponHit) {
                    weaponHit->WakeBody();
                    weaponHit->GetPhysics().m_Body.AddForceAtPos(direction * WEAPON_PUSH, hit.position);
                } else if (ClassFamily(object->GetClassId()) != FAMILY_VEHICLE) {
                    BulletHitInfo info;
                    info.point = hit.position;
                    info.direction = direction;
                    info.shooter = shot.shooter;
                    info.weaponTemplate = &weapon;
                    static_cast<BaseItem*>(object)->OnBulletHit(info);
                }
                break;
            }
            ActorCombatLink& actors = g_ActorCombatLink.Get();
            if (!actors.IsFriend(shot.shooter, object)) {
                const bool wasDead = actors.IsDead(object);
                ActorHit actorHit;
                actorHit.shooter = shot.shooter;
                actorHit.bodyPart = actors.GetBodyPart(object, hit.position);
                actorHit.kind = HIT_KIND_BULLET;
                actorHit.damage = weapon.m_fDamage;
                actorHit.force = shot.playerShot && !wasDead ? PLAYER_HIT_FORCE : HIT_FORCE;
                actorHit.direction = direction;
                actorHit.point = hit.position;
                const bool sniper = weapon.m_iWeaponClass == WEAPON_SNIPER_RIFLE;
                actorHit.flags = (sniper ? HIT_FLAG_SNIPER : 0) | (shot.playerShot ? HIT_FLAG_PLAYER : 0);
                const bool killed = actors.ReceiveHit(object, actorHit);
                m_aImpacts.push_back(BulletImpact{IMPACT_ACTOR, hit.position, 0, object});
                if (shot.playerShot) {
                    if (wasDead) {
                        counted = false;
                    } else {
                        ++m_Statistics.hits;
                        if (actorHit.bodyPart == BODY_PART_HEAD)
                            ++m_Statistics.headHits;
                        if (killed) {
                            const int32_t kind = sniper ? KILL_SNIPER
                                                 : weapon.m_fLoudnessRadius < 0.000001f ? KILL_SILENT
                                                                                        : KILL_LOUD;
                            ++m_Statistics.kills[kind];
                            ++(IsPlayerInOwnForm() ? m_Statistics.killsInForm : m_Statistics.killsOutOfForm);
                        }
                    }
                }
            }
            if (passDistance <= 0.0f || passDistance < d || passed == BULLET_ACTOR_LIMIT)
                break;
            passedActors[passed] = hit.node;
            passedMasks[passed++] = hit.node->m_dwCategoryMask;
            hit.node->SetCollisionMask(0);
            passDistance *= 0.75f;
            --hitsLeft;
            continue;
        }

        // Level geometry.
        SurfaceMaterial* surface = hit.surface ? hit.surface : GetDefaultSurfaceMaterial();
        const float travelled = (hit.position - origin).Length() + BEYOND_HIT;
        if (surface && (surface->flags & SURFACE_SHOOT_THROUGH)) {
            ++surfaces;
            origin = hit.position + direction * BEYOND_HIT;
            range -= travelled;
            continue;
        }
        if (shot.playerShot && hit.brush && surface && (surface->flags & SURFACE_SCRIPT)) {
            char tag[5];
            FourCCToString(static_cast<uint32_t>(world->GetBrushTag(hit.brush)), tag);
            const ScriptCallValue args[] = {
                ScriptCallValue::Pointer(hit.brush), ScriptCallValue::String(tag),
                ScriptCallValue::Integer(surface->surfaceType), ScriptCallValue::Float(hit.position.x),
                ScriptCallValue::Float(hit.position.y), ScriptCallValue::Float(hit.position.z)};
            CallLevelFunction("OnHitSurfaceBullet", args, 6, nullptr);
        }
        const bool penetrates = hitsLeft >= 2 && surface && surface->penetrationPower < power &&
                                (hit.position - shot.origin).Length() < surface->penetrationDistance;
        if (hit.brush && (hit.brushFlags & HIT_DYNAMIC_BRUSH)) {
            Vec3 push = direction;
            const int32_t answer =
                world->DamageBrush(hit.brush, static_cast<int32_t>(weapon.m_fImpactValue), &push);
            if (answer == BRUSH_ANSWER_CARS) {
                Explode(hit.position, CAR_EXPLOSION, 0.0f, 0.0f, 0.0f, 0.0f, shot.playerShot);
                break;
            }
            if (answer == BRUSH_ANSWER_SKIP) {
                ++surfaces;
                origin = hit.position + direction * BEYOND_HIT;
                range -= travelled;
                continue;
            }
            if (answer != 0)
                break;
        } else if (hit.brush) {
            // The world pushes only a brush whose physics takes bullets.
            Vec3 push = direction;
            world->PushBrush(hit.brush, &hit.position, &push, weapon.m_fImpactValue * PHYSICS_BRUSH_PUSH);
        }
        // The impact: its decal, unless a stranger's shot lands far from the
        // listener.
        const Camera* camera = GetControllerCamera();
        const bool near = shot.playerShot || !camera ||
                          (hit.position - camera->m_vPosition).LengthSquared() <= IMPACT_EFFECT_REACH_SQ;
        if (near) {
            m_aImpacts.push_back(BulletImpact{IMPACT_SURFACE, hit.position, surface ? surface->surfaceType : 0,
                                              nullptr});
            if (surface && surface->bulletHitEffect) {
                Matrix at;
                at.SetIdentity();
                at.m[12] = hit.position.x;
                at.m[13] = hit.position.y;
                at.m[14] = hit.position.z;
                PlayWorldEffect(world, surface->bulletHitEffect, at);
            }
            Texture* texture = surface ? surface->GetDecalTexture(0) : nullptr;
            const float lifetime = g_decaltime.GetFloat();
            if (texture && lifetime > 0.0f) {
                DecalDesc decal;
                decal.position = hit.position;
                decal.direction = normal;
                decal.threshold = DECAL_THRESHOLD;
                decal.flags = DECAL_FLAGS;
                decal.lifetime = lifetime;
                decal.width = surface->bulletHitDecalSize;
                decal.height = surface->bulletHitDecalSize;
                decal.texture = texture;
                world->ProjectDecal(&decal, nullptr);
            }
        }
        if (!penetrates) {
            if (shot.playerShot && m_pAIManager)
                m_pAIManager->OnBulletImpact(hit.position);
            break;
        }
        origin = hit.position + direction * BEYOND_HIT;
        range -= travelled;
        power *= surface->penetrationScale;
        ++surfaces;
        --hitsLeft;
    }

    while (passed > 0) {
        --passed;
        passedActors[passed]->SetCollisionMask(passedMasks[passed]);
    }
    if (weaponNode)
        weaponNode->SetCollisionMask(weaponMask);
    if (shooterNode)
        shooterNode->SetCollisionMask(shooterMask);
    if (shot.playerShot && counted)
        ++m_Statistics.shotsFired;
    if (m_aImpacts.size() > KEPT_IMPACTS)
        m_aImpacts.erase(m_aImpacts.begin(), m_aImpacts.end() - static_cast<std::ptrdiff_t>(KEPT_IMPACTS));
}

void PlayWorldEffect(World* world, Effect* effect, const Matrix& placement)
{
    if (!world || !effect)
        return;
    if (SceneObject* instance = effect->CreateInstance(&placement, nullptr))
        world->RegisterEffect(instance, EFFECT_MODE_ALWAYS);
}

void PlayWorldEffect(World* world, const char* name, const Matrix& placement)
{
    EffectSystem* effects = GetEffectSystem();
    if (!world || !effects || !name || !*name)
        return;
    const uint32_t code = MakeFourCC(name);
    Effect* effect = effects->FindEffect(code);
    if (!effect) {
        // Each missing name is reported once, not at every shot.
        static uint32_t reported[16] = {};
        static size_t reportedCount = 0;
        if (std::find(reported, reported + reportedCount, code) == reported + reportedCount) {
            if (reportedCount < std::size(reported))
                reported[reportedCount++] = code;
            LogMessage("WARNING: Effect <%s> not found", name);
        }
        return;
    }
    PlayWorldEffect(world, effect, placement);
}

void Level::Explode(const Vec3& point, const char* weaponTemplate, float radius, float damage, float impulse,
                    float brushDamage, bool byPlayer)
{
    const WeaponTemplate* weapon = GetWeaponTemplateManager().Find(weaponTemplate ? weaponTemplate : "");
    if (!weapon) {
        LogMessage("WARNING: Unknown explosion template <%s>", weaponTemplate ? weaponTemplate : "");
        return;
    }
    if (radius < DEFAULT_VALUE_BELOW)
        radius = weapon->m_fExplosionRadius;
    if (damage < DEFAULT_VALUE_BELOW)
        damage = weapon->m_fExplosionDamage;
    if (impulse < DEFAULT_VALUE_BELOW)
        impulse = weapon->m_fExplosionImpulse;
    if (brushDamage < DEFAULT_VALUE_BELOW)
        brushDamage = weapon->m_fExplosionBrushDamage;

    Explosion explosion;
    explosion.point = point;
    explosion.weapon = weapon->GetName();
    explosion.radius = radius;
    if (m_pWorld) {
        Vec3 centre = point;
        m_pWorld->Explode(&centre, radius, static_cast<int32_t>(brushDamage));
    }

    // The blast: every actor and loose body in reach, once, by a share of
    // its strength that falls with the distance.
    const std::vector<BaseEntity*> objects = m_aObjects;
    for (BaseEntity* object : objects) {
        Node* node = object->GetNode();
        if (!node || !node->GetWorld() || std::find(m_aObjects.begin(), m_aObjects.end(), object) == m_aObjects.end())
            continue;
        const Vec3 offset = node->GetWorldPosition() - point;
        const float distance = offset.Length();
        if (distance > radius)
            continue;
        const float share = std::clamp(radius > 0.0f ? 1.0f - distance / radius : 1.0f, BLAST_LEAST, BLAST_MOST);
        const Vec3 direction = distance > 0.0f ? offset * (1.0f / distance) : Vec3{0.0f, 1.0f, 0.0f};
        if (IsActor(object)) {
            ActorHit hit;
            hit.kind = HIT_KIND_EXPLOSION;
            hit.damage = damage * share;
            hit.force = impulse * share;
            hit.direction = direction;
            hit.point = point;
            hit.flags = byPlayer ? HIT_FLAG_PLAYER : 0;
            g_ActorCombatLink->ReceiveHit(object, hit);
            ++explosion.actorsHit;
        } else if (ClassFamily(object->GetClassId()) != FAMILY_TAG_POINT) {
            auto* item = static_cast<BaseItem*>(object);
            if (item->HasPhysics()) {
                item->WakeBody();
                item->GetPhysics().m_Body.AddForce(direction * (impulse * share));
            }
        }
    }

    Matrix at;
    at.SetIdentity();
    at.m[12] = point.x;
    at.m[13] = point.y;
    at.m[14] = point.z;
    PlayWorldEffect(m_pWorld.get(), weapon->m_sExplosionEffect.c_str(), at);
    if (SoundManager* sounds = SoundManager::Get()) {
        const int32_t id = weapon->m_sExplosionSound.IsEmpty()
                               ? SOUND_NO_ID
                               : sounds->FindSound(weapon->m_sExplosionSound.c_str(), SOUND_CHANNEL_COUNT, -1);
        if (id != SOUND_NO_ID)
            sounds->PlaySound(id, &point);
    }
    if (m_pAIManager) {
        const float heard = weapon->m_fLoudnessRadius > 0.0f ? weapon->m_fLoudnessRadius : radius;
        m_pAIManager->AddTypedSound(point, heard, SOUND_TYPE_EXPLOSION, nullptr);
    }
    ++m_Statistics.explosions;
    m_aExplosions.push_back(explosion);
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

void Level::UpdateCombat(float dt)
{
    for (Tracer& tracer : m_aTracers)
        tracer.age += dt;
    std::erase_if(m_aTracers, [](const Tracer& tracer) { return tracer.age > TRACER_LIFETIME; });
}

}  // namespace Vask
