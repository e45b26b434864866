#pragma once
// What the objects of a level reach of it: its services (the world, the AI
// manager, the sound, the HUD) and the few operations of the level that its
// objects call. The level implements it; an object outside any level (made
// from its template alone, or by a test) reaches the do-nothing services of
// NoLevelServices, so an object calls without asking for its level first.
#include "Core/Math.h"
#include "Sound/SoundManager.h"

#include <cstdint>

namespace Vask {

class AIManagerBase;
class BaseCombatWeapon;
class BaseEntity;
class BaseItem;
class HudLink;
class Level;
class Node;
class WeaponMagazine;
class WeaponTemplate;
class World;
struct BulletShot;
struct BulletType;
struct CreationParams;

// The sounds the objects play, through the program's sound manager while
// there is one; without it a sound is never found and nothing plays.
class ObjectSounds {
public:
    int32_t FindSound(const char* name, int32_t channel, int32_t bank) const;
    SoundHandle PlaySound(int32_t id, const Vec3* position);
    SoundHandle PlaySoundAtNode(int32_t id, Node* node, const float* startPosition);
    void SetNextPlayOptions(bool ambient, float volumeScale);
    void StopSound(SoundHandle effect);
};

class LevelServices {
public:
    virtual ~LevelServices() = default;

    // --- the services ---
    // The level's world; null while it has none. (No stand-in world: a node
    // registered in one would think itself in a world.)
    virtual World* GetWorld() const = 0;
    // The level's AI manager; the do-nothing one where the level runs
    // without AI.
    virtual AIManagerBase& AI() const = 0;
    // Whether the level runs an AI manager of its own.
    virtual bool HasAI() const = 0;
    // The program's, the same for every level and for none (an object on its
    // way out reaches them without its level).
    static ObjectSounds& Sound();
    static HudLink& Hud();

    // --- the clock and the script ---
    virtual float GetLevelTime() const = 0;
    // True while the level is built from a save.
    virtual bool IsRestoring() const = 0;
    // Calls the "Level" table's function; false when there is none.
    virtual bool CallLevelFunction(const char* function, const void* args, int32_t count, int32_t* result) = 0;

    // --- the objects ---
    virtual BaseEntity* GetPlayer() const = 0;
    // The object whose node it is; null for none.
    virtual BaseEntity* FindEntityByNode(const Node* node) const = 0;
    virtual const CreationParams& GetDefaultParams() const = 0;
    // Takes the item off every list and out of the world; it is deleted at
    // the end of the update.
    virtual void DestroyItem(BaseItem* item) = 0;
    // A dropped magazine lies a while, then goes.
    virtual void AddDroppedMagazine(WeaponMagazine* magazine) = 0;
    // An armed charge burns its fuse.
    virtual void AddArmedCharge(BaseCombatWeapon* charge) = 0;

    // --- the fighting ---
    // One bullet through the world's ray tests.
    virtual void FireBullet(const BulletShot& shot, const BulletType& type, const WeaponTemplate& weapon) = 0;
    // An explosion of the weapon template; values below 0.001 are the
    // template's (radius, damage, impulse, brush damage).
    virtual void Explode(const Vec3& point, const char* weaponTemplate, float radius, float damage, float impulse,
                         float brushDamage, bool byPlayer) = 0;
};

// The services of no level: no world, the do-nothing AI, time standing at
// zero, no player, no object, no script; the operations do nothing.
class NoLevelServices final : public LevelServices {
public:
    static NoLevelServices& Get();

    World* GetWorld() const override { return nullptr; }
    AIManagerBase& AI() const override;
    bool HasAI() const override { return false; }
    float GetLevelTime() const override { return 0.0f; }
    bool IsRestoring() const override { return false; }
    bool CallLevelFunction(const char*, const void*, int32_t, int32_t*) override { return false; }
    BaseEntity* GetPlayer() const override { return nullptr; }
    BaseEntity* FindEntityByNode(const Node*) const override { return nullptr; }
    const CreationParams& GetDefaultParams() const override;
    void DestroyItem(BaseItem*) override {}
    void AddDroppedMagazine(WeaponMagazine*) override {}
    void AddArmedCharge(BaseCombatWeapon*) override {}
    void FireBullet(const BulletShot&, const BulletType&, const WeaponTemplate&) override {}
    void Explode(const Vec3&, const char*, float, float, float, float, bool) override {}
};

// The AI manager of a level that runs without AI: it does nothing.
AIManagerBase& NoAIManager();

// The services of the level given: the level itself; those of no level for
// null. Defined with the level, the one place that knows a level to be its
// services.
LevelServices& ServicesOf(Level* level);

}  // namespace Vask
