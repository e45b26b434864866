// The level's bullets and explosions: each bullet through the world's ray
// tests, step by step, the tracers and impacts it leaves, and each blast.
#include "Game/level/LevelBullets.h"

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
// The explosion's blast on an actor: between these shares of its damage.
constexpr float BLAST_LEAST = 0.3f;
constexpr float BLAST_MOST = 1.0f;
constexpr float DEFAULT_VALUE_BELOW = 0.001f;
constexpr size_t KEPT_IMPACTS = 64;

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

void LevelBullets::AddTracer(const Vec3& from, const Vec3& to, uint32_t colour)
{
    m_aTracers.push_back(Tracer{from, to, colour, 0.0f});
}

void LevelBullets::UpdateTracers(float dt)
{
    for (Tracer& tracer : m_aTracers)
        tracer.age += dt;
    std::erase_if(m_aTracers, [](const Tracer& tracer) { return tracer.age > TRACER_LIFETIME; });
}

// One bullet's way through the world: what it has left (power, range, the
// distance it may still go through actors, hits) and where it goes on from,
// with the nodes taken out of its ray tests until it ends.
struct LevelBullets::BulletFlight {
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

void LevelBullets::FireBullet(const BulletShot& shot, const BulletType& type, const WeaponTemplate& weapon)
{
    World* world = m_level.GetWorld();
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
void LevelBullets::MakeShotHeard(const BulletShot& shot, const WeaponTemplate& weapon)
{
    AIManagerBase* ai = m_level.GetAIManager();
    if (shot.playerShot || !ai || weapon.m_fLoudnessRadius < 0.000001f)
        return;
    const TypedNoiseOptions options{7, 5.0f};
    ai->AddTypedSound(shot.origin, weapon.m_fLoudnessRadius, SOUND_TYPE_SHOOTING, &options);
    g_HudLink->AddMapMarker(shot.origin, MAP_NOISE_COLOUR, weapon.m_fLoudnessRadius, MAP_NOISE_LIFETIME);
}

// The ray along the bullet's way. The prone player's first hit is looked at
// again from his eyes, which lie lower than his aim: what they meet on the
// way to it is hit instead, and a shot they do not see ends.
bool LevelBullets::CastBulletRay(BulletFlight& flight, WorldRayHit& hit)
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
void LevelBullets::AddShotTracer(const BulletFlight& flight, const Vec3& to)
{
    const WeaponTemplate& weapon = flight.weapon;
    if (!weapon.m_bTracer || weapon.m_iTracerInterval <= 0 || flight.rounds % weapon.m_iTracerInterval != 0)
        return;
    const BaseEntity* player = m_level.GetPlayer();
    const Node* playerNode = player ? player->GetNode() : nullptr;
    if (!playerNode || (flight.shot.muzzle - playerNode->GetWorldPosition()).Length() > TRACER_NEAR_PLAYER)
        AddTracer(flight.shot.muzzle, to, 0x40FFFFFF);
}

bool LevelBullets::BulletHitsObject(BulletFlight& flight, const WorldRayHit& hit)
{
    BaseEntity* object = m_level.FindEntityByNode(hit.node);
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
void LevelBullets::BulletHitsItem(const BulletFlight& flight, BaseEntity* object, const WorldRayHit& hit)
{
    const BulletShot& shot = flight.shot;
    if (shot.playerShot && m_level.GetAIManager())
        m_level.GetAIManager()->OnBulletImpact(hit.position);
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
void LevelBullets::BulletHitsActor(BulletFlight& flight, BaseEntity* object, const WorldRayHit& hit)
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
    ++m_statistics.hits;
    if (actorHit.bodyPart == BODY_PART_HEAD)
        ++m_statistics.headHits;
    if (killed) {
        const int32_t kind = sniper                                     ? KILL_SNIPER
                             : weapon.m_fLoudnessRadius < 0.000001f ? KILL_SILENT
                                                                     : KILL_LOUD;
        ++m_statistics.kills[kind];
        ++(m_level.IsPlayerInOwnForm() ? m_statistics.killsInForm : m_statistics.killsOutOfForm);
    }
}

// Level geometry: the bullet passes a surface that lets bullets through,
// else the script hears of the player's hit, a brush takes it, its mark
// shows, and the bullet either stops or goes on through, weakened.
bool LevelBullets::BulletHitsSurface(BulletFlight& flight, const WorldRayHit& hit)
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
        if (shot.playerShot && m_level.GetAIManager())
            m_level.GetAIManager()->OnBulletImpact(hit.position);
        return false;
    }
    flight.Penetrate(hit.position, travelled, surface->penetrationScale);
    return true;
}

void LevelBullets::TellScriptOfSurfaceHit(World& world, const WorldRayHit& hit, const SurfaceMaterial& surface)
{
    char tag[5];
    FourCCToString(static_cast<uint32_t>(world.GetBrushTag(hit.brush)), tag);
    const ScriptCallValue args[] = {
        ScriptCallValue::Pointer(hit.brush),        ScriptCallValue::String(tag),
        ScriptCallValue::Integer(surface.surfaceType), ScriptCallValue::Float(hit.position.x),
        ScriptCallValue::Float(hit.position.y),     ScriptCallValue::Float(hit.position.z)};
    m_level.CallLevelFunction("OnHitSurfaceBullet", args, 6, nullptr);
}

// A damaged brush answers: a car explodes and stops the bullet, one that
// skips bullets lets it through, any other answer but 0 stops it without
// a mark. A physics brush is pushed.
LevelBullets::BrushTake LevelBullets::BulletHitsBrush(const BulletFlight& flight, const WorldRayHit& hit)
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
void LevelBullets::ShowBulletImpact(const BulletFlight& flight, const WorldRayHit& hit, SurfaceMaterial* surface)
{
    const Camera* camera = m_level.GetControllerCamera();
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
void LevelBullets::EndBulletFlight(BulletFlight& flight)
{
    flight.PutNodesBack();
    if (flight.shot.playerShot && flight.counted)
        ++m_statistics.shotsFired;
    if (m_aImpacts.size() > KEPT_IMPACTS)
        m_aImpacts.erase(m_aImpacts.begin(), m_aImpacts.end() - static_cast<std::ptrdiff_t>(KEPT_IMPACTS));
}

void LevelBullets::Explode(const Vec3& point, const char* weaponTemplate, float radius, float damage, float impulse,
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
    World* world = m_level.GetWorld();
    if (world) {
        Vec3 centre = point;
        world->Explode(&centre, radius, static_cast<int32_t>(brushDamage));
    }

    // The blast: every actor and loose body in reach, once, by a share of
    // its strength that falls with the distance.
    const std::vector<BaseEntity*>& levelObjects = m_level.GetObjects();
    const std::vector<BaseEntity*> objects = levelObjects;
    for (BaseEntity* object : objects) {
        Node* node = object->GetNode();
        if (!node || !node->GetWorld() || std::find(levelObjects.begin(), levelObjects.end(), object) == levelObjects.end())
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
    PlayWorldEffect(world, weapon->m_sExplosionEffect.c_str(), at);
    if (SoundManager* sounds = SoundManager::Get()) {
        const int32_t id = weapon->m_sExplosionSound.IsEmpty()
                               ? SOUND_NO_ID
                               : sounds->FindSound(weapon->m_sExplosionSound.c_str(), SOUND_CHANNEL_COUNT, -1);
        if (id != SOUND_NO_ID)
            sounds->PlaySound(id, &point);
    }
    if (AIManagerBase* ai = m_level.GetAIManager()) {
        const float heard = weapon->m_fLoudnessRadius > 0.0f ? weapon->m_fLoudnessRadius : radius;
        ai->AddTypedSound(point, heard, SOUND_TYPE_EXPLOSION, nullptr);
    }
    ++m_statistics.explosions;
    m_aExplosions.push_back(explosion);
}

}  // namespace Vask
