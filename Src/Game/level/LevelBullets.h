#pragma once
// The level's bullets and explosions. A bullet goes through the world's ray
// tests in steps: heard where it starts, cast along its way, a tracer, then
// what it meets (an item, an actor it may pass through, a surface it may
// pierce or a brush that answers), its impact shown, and its end, where the
// nodes it passed are put back and the player's shot is counted. The
// tracers, impacts and explosions it leaves are kept for the frame's
// drawing and for whoever asks.
#include "Core/Math.h"
#include "Game/level/LevelCombat.h"

#include <cstdint>
#include <vector>

namespace Vask {

class BaseEntity;
class Level;
class World;
class WeaponTemplate;
struct BulletShot;
struct BulletType;
struct SurfaceMaterial;
struct WorldRayHit;

class LevelBullets {
public:
    // The statistics are the level's; the bullets count the player's
    // shots, hits and kills, and the explosions, into them.
    LevelBullets(Level& level, LevelStatistics& statistics) : m_level(level), m_statistics(statistics) {}
    LevelBullets(const LevelBullets&) = delete;
    LevelBullets& operator=(const LevelBullets&) = delete;

    // One bullet through the world's ray tests.
    void FireBullet(const BulletShot& shot, const BulletType& type, const WeaponTemplate& weapon);
    // An explosion of the weapon template; values below 0.001 are the
    // template's (radius, damage, impulse, brush damage).
    void Explode(const Vec3& point, const char* weaponTemplate, float radius, float damage, float impulse,
                 float brushDamage, bool byPlayer);
    void AddTracer(const Vec3& from, const Vec3& to, uint32_t colour);
    // The tracers age by the frame's time and go at the end of their life.
    void UpdateTracers(float dt);
    const std::vector<Tracer>& GetTracers() const { return m_aTracers; }
    const std::vector<BulletImpact>& GetImpacts() const { return m_aImpacts; }
    const std::vector<Explosion>& GetExplosions() const { return m_aExplosions; }

private:
    // FireBullet's steps.
    struct BulletFlight;
    enum class BrushTake { TAKES_IT, LETS_THROUGH, STOPS };
    void MakeShotHeard(const BulletShot& shot, const WeaponTemplate& weapon);
    bool CastBulletRay(BulletFlight& flight, WorldRayHit& hit);
    void AddShotTracer(const BulletFlight& flight, const Vec3& to);
    bool BulletHitsObject(BulletFlight& flight, const WorldRayHit& hit);
    void BulletHitsItem(const BulletFlight& flight, BaseEntity* object, const WorldRayHit& hit);
    void BulletHitsActor(BulletFlight& flight, BaseEntity* object, const WorldRayHit& hit);
    bool BulletHitsSurface(BulletFlight& flight, const WorldRayHit& hit);
    void TellScriptOfSurfaceHit(World& world, const WorldRayHit& hit, const SurfaceMaterial& surface);
    BrushTake BulletHitsBrush(const BulletFlight& flight, const WorldRayHit& hit);
    void ShowBulletImpact(const BulletFlight& flight, const WorldRayHit& hit, SurfaceMaterial* surface);
    void EndBulletFlight(BulletFlight& flight);

    Level& m_level;
    LevelStatistics& m_statistics;
    std::vector<Tracer> m_aTracers;
    std::vector<BulletImpact> m_aImpacts;
    std::vector<Explosion> m_aExplosions;
};

}  // namespace Vask
