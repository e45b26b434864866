// The level's side of combat: each bullet through the world's ray tests,
// tracers, explosions, the statistics, and the player's damage and death.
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

// How long a bullet's mark stays on what it hit; none at 0 or below.
ConVar g_decaltime("g_decaltime", 15.0f);

namespace {

// Everything a bullet can hit: level geometry, actors, items, and the
// vehicles and obstacles.
constexpr int32_t BULLET_RAY_MASK = 0x3807;
// What the prone player's eyes see along the shot.
constexpr int32_t PRONE_EYE_RAY_MASK = 0x2807;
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

// Beyond the falloff start a bullet is lost by chance; a range of 0 has no
// falloff.
bool BulletLostBeyondFalloff(const WeaponTemplate& weapon, float distance)
{
    if (weapon.m_fFalloffStart <= 0.0f || distance <= weapon.m_fFalloffStart || weapon.m_fRange <= 0.0f)
        return false;
    const float share = distance / weapon.m_fRange;
    return RandomUnit() > std::exp(-2.0f * share * share);
}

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

// One bullet's way through the world: what it has left (power, range, the
// distance it may still go through actors, hits) and where it goes on from,
// with the nodes taken out of its ray tests until it ends.
struct Level::BulletFlight {
    BulletFlight(const BulletShot& shotFired, const BulletType& type, const WeaponTemplate& weaponFired,
                 World& worldHit, WorldQuery& worldQuery)
        : shot(shotFired),
          weapon(weaponFired),
          world(worldHit),
          query(worldQuery),
          power(weaponFired.m_fPenetrationPower * type.powerFactor),
          range(weaponFired.m_fRange),
          passDistance(type.passDistance),
          hitsLeft(weaponFired.m_iMaxHits),
          origin(shotFired.origin),
          rounds(shotFired.weapon ? shotFired.weapon->GetAmmo() : 0)
    {
    }

    bool Flying() const { return hitsLeft >= 1 && range > 0.0f && surfaces < BULLET_SURFACE_LIMIT; }

    // The shooter's own node and the weapon's are out of the ray tests.
    void TakeShooterOutOfRays()
    {
        shooterNode = shot.shooter ? shot.shooter->GetNode() : nullptr;
        weaponNode = shot.weapon ? shot.weapon->GetNode() : nullptr;
        shooterMask = shooterNode ? shooterNode->m_dwCategoryMask : 0;
        weaponMask = weaponNode ? weaponNode->m_dwCategoryMask : 0;
        if (shooterNode)
            shooterNode->SetCollisionMask(0);
        if (weaponNode)
            weaponNode->SetCollisionMask(0);
    }

    // On through the actor just hit when the bullet may still pass actors
    // that far; the actor is out of its later ray tests, since the same ray
    // would meet it again.
    bool PassThroughActor(Node* node, float distance)
    {
        if (passDistance <= 0.0f || passDistance < distance || passed == BULLET_ACTOR_LIMIT)
            return false;
        passedActors[passed] = node;
        passedMasks[passed++] = node->m_dwCategoryMask;
        node->SetCollisionMask(0);
        passDistance *= 0.75f;
        --hitsLeft;
        return true;
    }

    // On from just beyond the surface hit, without using a hit.
    void PassSurface(const Vec3& point, float travelled)
    {
        ++surfaces;
        origin = point + shot.direction * BEYOND_HIT;
        range -= travelled;
    }

    // On through the surface hit, weakened by it.
    void Penetrate(const Vec3& point, float travelled, float powerKept)
    {
        origin = point + shot.direction * BEYOND_HIT;
        range -= travelled;
        power *= powerKept;
        ++surfaces;
        --hitsLeft;
    }

    // The nodes taken out of the ray tests back in them.
    void PutNodesBack()
    {
        while (passed > 0) {
            --passed;
            passedActors[passed]->SetCollisionMask(passedMasks[passed]);
        }
        if (weaponNode)
            weaponNode->SetCollisionMask(weaponMask);
        if (shooterNode)
            shooterNode->SetCollisionMask(shooterMask);
    }

    const BulletShot& shot;
    const WeaponTemplate& weapon;
    World& world;
    WorldQuery& query;
    float power;
    float range;
    float passDistance;
    int32_t hitsLeft;
    Vec3 origin;
    const int32_t rounds;
    int32_t surfaces = 0;
    // Whether the first hit was looked at from the prone player's eyes.
    bool eyeTested = false;
    // False once the player's bullet met a body already dead.
    bool counted = true;

    Node* shooterNode = nullptr;
    Node* weaponNode = nullptr;
    uint32_t shooterMask = 0;
    uint32_t weaponMask = 0;
    Node* passedActors[BULLET_ACTOR_LIMIT];
    uint32_t passedMasks[BULLET_ACTOR_LIMIT];
    int32_t passed = 0;
};

void Level::FireBullet(const BulletShot& shot, const BulletType& type, const WeaponTemplate& weapon)
{
    World* world = m_pWorld.get();
    WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
    if (!query)
        return;
    BulletFlight flight(shot, type, weapon, *world, *query);
    MakeShotHeard(shot, weapon);
    flight.TakeShooterOutOfRays();
    while (flight.Flying()) {
        Vec3 normal{0.0f, 1.0f, 0.0f};
        WorldRayHit hit;
        hit.normal = &normal;
        if (!CastBulletRay(flight, hit))
            break;
        AddShotTracer(flight, hit.position);
        const bool goesOn = hit.node ? BulletHitsObject(flight, hit) : BulletHitsSurface(flight, hit);
        if (!goesOn)
            break;
    }
    EndBulletFlight(flight);
}

// A shot by anyone but the player is heard where it starts.
void Level::MakeShotHeard(const BulletShot& shot, const WeaponTemplate& weapon)
{
    if (shot.playerShot || !m_pAIManager || weapon.m_fLoudnessRadius < 0.000001f)
        return;
    const TypedNoiseOptions options{7, 5.0f};
    m_pAIManager->AddTypedSound(shot.origin, weapon.m_fLoudnessRadius, SOUND_TYPE_SHOOTING, &options);
    g_HudLink->AddMapMarker(shot.origin, MAP_NOISE_COLOUR, weapon.m_fLoudnessRadius, MAP_NOISE_LIFETIME);
}

// The ray along the bullet's way. The prone player's first hit is looked at
// again from his eyes, which lie lower than his aim: what they meet on the
// way to it is hit instead, and a shot they do not see ends.
bool Level::CastBulletRay(BulletFlight& flight, WorldRayHit& hit)
{
    if (!flight.query.RayTest(&flight.origin, &flight.shot.direction, flight.range, BULLET_RAY_MASK, &hit))
        return false;
    if (flight.eyeTested || !flight.shot.playerShot)
        return true;
    flight.eyeTested = true;
    Vec3 eye;
    if (!g_ActorCombatLink->GetProneEye(flight.shot.shooter, &eye))
        return true;
    const Vec3 toHit = hit.position - eye;
    const float distance = toHit.Length();
    if (distance <= BEYOND_HIT)
        return true;
    const Vec3 direction = toHit * (1.0f / distance);
    WorldRayHit seen;
    seen.normal = hit.normal;
    if (!flight.query.RayTest(&eye, &direction, distance + BEYOND_HIT, PRONE_EYE_RAY_MASK, &seen))
        return false;
    hit = seen;
    return true;
}

// Every n-th round leaves a tracer, unless it starts close to the player;
// an interval of 0 none.
void Level::AddShotTracer(const BulletFlight& flight, const Vec3& to)
{
    const WeaponTemplate& weapon = flight.weapon;
    if (!weapon.m_bTracer || weapon.m_iTracerInterval <= 0 || flight.rounds % weapon.m_iTracerInterval != 0)
        return;
    const Node* playerNode = m_pPlayer ? m_pPlayer->GetNode() : nullptr;
    if (!playerNode || (flight.shot.muzzle - playerNode->GetWorldPosition()).Length() > TRACER_NEAR_PLAYER)
        AddTracer(flight.shot.muzzle, to, 0x40FFFFFF);
}

bool Level::BulletHitsObject(BulletFlight& flight, const WorldRayHit& hit)
{
    BaseEntity* object = FindEntityByNode(hit.node);
    const float distance = (hit.position - flight.shot.origin).Length();
    if (BulletLostBeyondFalloff(flight.weapon, distance) || !object)
        return false;
    if (!IsActor(object)) {
        BulletHitsItem(flight, object, hit);
        return false;
    }
    BulletHitsActor(flight, object, hit);
    return flight.PassThroughActor(hit.node, distance);
}

// A mine goes off, another weapon is pushed, a vehicle takes nothing and
// any other item takes the bullet as it does.
void Level::BulletHitsItem(const BulletFlight& flight, BaseEntity* object, const WorldRayHit& hit)
{
    const BulletShot& shot = flight.shot;
    if (shot.playerShot && m_pAIManager)
        m_pAIManager->OnBulletImpact(hit.position);
    m_aImpacts.push_back(BulletImpact{IMPACT_ITEM, hit.position, 0, object});
    auto* weaponHit =
        ClassFamily(object->GetClassId()) == FAMILY_WEAPON ? static_cast<BaseCombatWeapon*>(object) : nullptr;
    if (weaponHit && weaponHit->GetWeaponClass() == WEAPON_MINE && weaponHit->IsArmed()) {
        weaponHit->Detonate();
    } else if (weaponHit) {
        weaponHit->WakeBody();
        weaponHit->GetPhysics().m_Body.AddForceAtPos(shot.direction * WEAPON_PUSH, hit.position);
    } else if (ClassFamily(object->GetClassId()) != FAMILY_VEHICLE) {
        BulletHitInfo info;
        info.point = hit.position;
        info.direction = shot.direction;
        info.shooter = shot.shooter;
        info.weaponTemplate = &flight.weapon;
        static_cast<BaseItem*>(object)->OnBulletHit(info);
    }
}

// An actor of the shooter's own side takes nothing; any other the hit, and
// the player's hits, head hits and kills are counted.
void Level::BulletHitsActor(BulletFlight& flight, BaseEntity* object, const WorldRayHit& hit)
{
    const BulletShot& shot = flight.shot;
    const WeaponTemplate& weapon = flight.weapon;
    ActorCombatLink& actors = g_ActorCombatLink.Get();
    if (actors.IsFriend(shot.shooter, object))
        return;
    const bool wasDead = actors.IsDead(object);
    ActorHit actorHit;
    actorHit.shooter = shot.shooter;
    actorHit.bodyPart = actors.GetBodyPart(object, hit.position);
    actorHit.kind = HIT_KIND_BULLET;
    actorHit.damage = weapon.m_fDamage;
    actorHit.force = shot.playerShot && !wasDead ? PLAYER_HIT_FORCE : HIT_FORCE;
    actorHit.direction = shot.direction;
    actorHit.point = hit.position;
    const bool sniper = weapon.m_iWeaponClass == WEAPON_SNIPER_RIFLE;
    actorHit.flags = (sniper ? HIT_FLAG_SNIPER : 0) | (shot.playerShot ? HIT_FLAG_PLAYER : 0);
    const bool killed = actors.ReceiveHit(object, actorHit);
    m_aImpacts.push_back(BulletImpact{IMPACT_ACTOR, hit.position, 0, object});
    if (!shot.playerShot)
        return;
    if (wasDead) {
        flight.counted = false;
        return;
    }
    ++m_Statistics.hits;
    if (actorHit.bodyPart == BODY_PART_HEAD)
        ++m_Statistics.headHits;
    if (killed) {
        const int32_t kind = sniper                                     ? KILL_SNIPER
                             : weapon.m_fLoudnessRadius < 0.000001f ? KILL_SILENT
                                                                     : KILL_LOUD;
        ++m_Statistics.kills[kind];
        ++(IsPlayerInOwnForm() ? m_Statistics.killsInForm : m_Statistics.killsOutOfForm);
    }
}

// Level geometry: the bullet passes a surface that lets bullets through,
// else the script hears of the player's hit, a brush takes it, its mark
// shows, and the bullet either stops or goes on through, weakened.
bool Level::BulletHitsSurface(BulletFlight& flight, const WorldRayHit& hit)
{
    const BulletShot& shot = flight.shot;
    SurfaceMaterial* surface = hit.surface ? hit.surface : GetDefaultSurfaceMaterial();
    const float travelled = (hit.position - flight.origin).Length() + BEYOND_HIT;
    if (surface && (surface->flags & SURFACE_SHOOT_THROUGH)) {
        flight.PassSurface(hit.position, travelled);
        return true;
    }
    if (shot.playerShot && hit.brush && surface && (surface->flags & SURFACE_SCRIPT))
        TellScriptOfSurfaceHit(flight.world, hit, *surface);
    const bool penetrates = flight.hitsLeft >= 2 && surface && surface->penetrationPower < flight.power &&
                            (hit.position - shot.origin).Length() < surface->penetrationDistance;
    switch (BulletHitsBrush(flight, hit)) {
    case BrushTake::STOPS:
        return false;
    case BrushTake::LETS_THROUGH:
        flight.PassSurface(hit.position, travelled);
        return true;
    case BrushTake::TAKES_IT:
        break;
    }
    ShowBulletImpact(flight, hit, surface);
    if (!penetrates) {
        if (shot.playerShot && m_pAIManager)
            m_pAIManager->OnBulletImpact(hit.position);
        return false;
    }
    flight.Penetrate(hit.position, travelled, surface->penetrationScale);
    return true;
}

void Level::TellScriptOfSurfaceHit(World& world, const WorldRayHit& hit, const SurfaceMaterial& surface)
{
    char tag[5];
    FourCCToString(static_cast<uint32_t>(world.GetBrushTag(hit.brush)), tag);
    const ScriptCallValue args[] = {
        ScriptCallValue::Pointer(hit.brush),        ScriptCallValue::String(tag),
        ScriptCallValue::Integer(surface.surfaceType), ScriptCallValue::Float(hit.position.x),
        ScriptCallValue::Float(hit.position.y),     ScriptCallValue::Float(hit.position.z)};
    CallLevelFunction("OnHitSurfaceBullet", args, 6, nullptr);
}

// A damaged brush answers: a car explodes and stops the bullet, one that
// skips bullets lets it through, any other answer but 0 stops it without
// a mark. A physics brush is pushed.
Level::BrushTake Level::BulletHitsBrush(const BulletFlight& flight, const WorldRayHit& hit)
{
    if (!hit.brush)
        return BrushTake::TAKES_IT;
    const WeaponTemplate& weapon = flight.weapon;
    Vec3 push = flight.shot.direction;
    if (!(hit.brushFlags & HIT_DYNAMIC_BRUSH)) {
        // The world pushes only a brush whose physics takes bullets.
        flight.world.PushBrush(hit.brush, &hit.position, &push, weapon.m_fImpactValue * PHYSICS_BRUSH_PUSH);
        return BrushTake::TAKES_IT;
    }
    const int32_t answer = flight.world.DamageBrush(hit.brush, static_cast<int32_t>(weapon.m_fImpactValue), &push);
    if (answer == BRUSH_ANSWER_CARS) {
        Explode(hit.position, CAR_EXPLOSION, 0.0f, 0.0f, 0.0f, 0.0f, flight.shot.playerShot);
        return BrushTake::STOPS;
    }
    if (answer == BRUSH_ANSWER_SKIP)
        return BrushTake::LETS_THROUGH;
    return answer != 0 ? BrushTake::STOPS : BrushTake::TAKES_IT;
}

// The impact, its effect and its decal, unless a stranger's shot lands far
// from the listener.
void Level::ShowBulletImpact(const BulletFlight& flight, const WorldRayHit& hit, SurfaceMaterial* surface)
{
    const Camera* camera = GetControllerCamera();
    const bool near = flight.shot.playerShot || !camera ||
                      (hit.position - camera->m_vPosition).LengthSquared() <= IMPACT_EFFECT_REACH_SQ;
    if (!near)
        return;
    m_aImpacts.push_back(BulletImpact{IMPACT_SURFACE, hit.position, surface ? surface->surfaceType : 0, nullptr});
    if (surface && surface->bulletHitEffect) {
        Matrix at;
        at.SetIdentity();
        at.m[12] = hit.position.x;
        at.m[13] = hit.position.y;
        at.m[14] = hit.position.z;
        PlayWorldEffect(&flight.world, surface->bulletHitEffect, at);
    }
    Texture* texture = surface ? surface->GetDecalTexture(0) : nullptr;
    const float lifetime = g_decaltime.GetFloat();
    if (texture && lifetime > 0.0f) {
        DecalDesc decal;
        decal.position = hit.position;
        decal.direction = *hit.normal;
        decal.threshold = DECAL_THRESHOLD;
        decal.flags = DECAL_FLAGS;
        decal.lifetime = lifetime;
        decal.width = surface->bulletHitDecalSize;
        decal.height = surface->bulletHitDecalSize;
        decal.texture = texture;
        flight.world.ProjectDecal(&decal, nullptr);
    }
}

// The nodes back in the ray tests, the player's shot counted unless it
// met a body already dead, and the newest impacts kept.
void Level::EndBulletFlight(BulletFlight& flight)
{
    flight.PutNodesBack();
    if (flight.shot.playerShot && flight.counted)
        ++m_Statistics.shotsFired;
    if (m_aImpacts.size() > KEPT_IMPACTS)
        m_aImpacts.erase(m_aImpacts.begin(), m_aImpacts.end() - static_cast<std::ptrdiff_t>(KEPT_IMPACTS));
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
