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
class Camera;
class EquipmentPack;
class HudLink;
class Level;
class Node;
class WeaponMagazine;
class WeaponTemplate;
class World;
class ActorRestoreTable;
struct BulletShot;
struct BulletType;
struct CreationParams;

// The events of the level's action handlers (the script's functions told
// of what befalls the actors).
constexpr int32_t AH_ACTOR_KILLED = 0;
constexpr int32_t AH_ACTOR_HITTED = 1;
constexpr int32_t AH_ALERT = 2;
constexpr int32_t AH_FINISH_ALERT = 3;
constexpr int32_t AH_SEE_PLAYER = 4;
constexpr int32_t AH_ACTOR_BODY_INFO = 5;
constexpr int32_t AH_FOLLOW_WAIT_THINK = 6;
constexpr int32_t AH_PLAYER_INVENTORY = 11;
constexpr int32_t AH_EVENT_COUNT = 12;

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

    // The level itself, for the level's own code and the layers above that
    // hold its objects; null for none.
    virtual Level* GetLevel() = 0;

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
    virtual bool HasLevelFunction(const char* function) const = 0;
    // The level's action handlers: whether one listens to the event (AH_*),
    // and the event told to those that do.
    virtual bool HasActionHandler(int32_t event) const = 0;
    virtual void FireActionHandlers(int32_t event, intptr_t a, intptr_t b) = 0;

    // --- the objects ---
    virtual BaseEntity* GetPlayer() const = 0;
    // The object whose node it is; null for none.
    virtual BaseEntity* FindEntityByNode(const Node* node) const = 0;
    virtual const CreationParams& GetDefaultParams() const = 0;
    // A new item of the template and family; null when it cannot be made.
    virtual BaseItem* CreateItem(const char* templateName, const char* familyName, const CreationParams* params) = 0;
    // The equipment pack of that name; null for none.
    virtual EquipmentPack* FindEquipmentPack(const char* name) const = 0;
    // Takes the item off every list and out of the world; it is deleted at
    // the end of the update.
    virtual void DestroyItem(BaseItem* item) = 0;
    // A dropped magazine lies a while, then goes.
    virtual void AddDroppedMagazine(WeaponMagazine* magazine) = 0;
    // A dropped magazine picked up again stays.
    virtual void ForgetDroppedMagazine(WeaponMagazine* magazine) = 0;
    // An armed charge burns its fuse, until it is disarmed.
    virtual void AddArmedCharge(BaseCombatWeapon* charge) = 0;
    virtual void DisarmCharge(BaseCombatWeapon* charge) = 0;
    // A thrown item flies until it comes to rest.
    virtual void AddFlyingItem(BaseItem* item) = 0;
    // The table of the actors' animation states while a save is loaded.
    virtual ActorRestoreTable& GetActorRestoreTable() = 0;

    // --- the fighting ---
    // One bullet through the world's ray tests.
    virtual void FireBullet(const BulletShot& shot, const BulletType& type, const WeaponTemplate& weapon) = 0;
    // An explosion of the weapon template; values below 0.001 are the
    // template's (radius, damage, impulse, brush damage).
    virtual void Explode(const Vec3& point, const char* weaponTemplate, float radius, float damage, float impulse,
                         float brushDamage, bool byPlayer) = 0;
    // The mission's count of the player's quiet kills, blows and knives
    // thrown.
    virtual void CountCloseKill() = 0;
    virtual void CountMeleeHit() = 0;
    virtual void CountKnifeThrow() = 0;
    // What the player's actor loses of a hit by the level's damage rule.
    virtual float ComputePlayerDamage(uint32_t tag, int32_t type, float damage, const Vec3& direction,
                                      const Vec3& position) = 0;
    // The player's actor was killed: the mission is lost.
    virtual void OnPlayerKilled() = 0;

    // --- the player's view ---
    // The camera of the level's controller; null for none.
    virtual Camera* GetControllerCamera() = 0;
    // Where a body the player puts down goes; null: where he stands.
    virtual const Vec3* GetBodyDropPoint() const = 0;
    // The change into a body's clothes the player's control has begun, for
    // the actor's save: the actor it controls, the body (null while none)
    // and how far the change is (1 the hands being freed, 2 the first half
    // running, 3 the first half over).
    struct ClothesChange {
        const BaseEntity* actor = nullptr;
        BaseEntity* source = nullptr;
        int32_t stage = 0;
    };
    virtual ClothesChange GetControlClothesChange() const = 0;
};

// The services of no level: no world, the do-nothing AI, time standing at
// zero, no player, no object, no script, no camera; the operations do
// nothing.
class NoLevelServices final : public LevelServices {
public:
    static NoLevelServices& Get();

    Level* GetLevel() override { return nullptr; }

    World* GetWorld() const override { return nullptr; }
    AIManagerBase& AI() const override;
    bool HasAI() const override { return false; }
    float GetLevelTime() const override { return 0.0f; }
    bool IsRestoring() const override { return false; }
    bool CallLevelFunction(const char*, const void*, int32_t, int32_t*) override { return false; }
    bool HasLevelFunction(const char*) const override { return false; }
    bool HasActionHandler(int32_t) const override { return false; }
    void FireActionHandlers(int32_t, intptr_t, intptr_t) override {}
    BaseEntity* GetPlayer() const override { return nullptr; }
    BaseEntity* FindEntityByNode(const Node*) const override { return nullptr; }
    const CreationParams& GetDefaultParams() const override;
    BaseItem* CreateItem(const char*, const char*, const CreationParams*) override { return nullptr; }
    EquipmentPack* FindEquipmentPack(const char*) const override { return nullptr; }
    void DestroyItem(BaseItem*) override {}
    void AddDroppedMagazine(WeaponMagazine*) override {}
    void ForgetDroppedMagazine(WeaponMagazine*) override {}
    void AddArmedCharge(BaseCombatWeapon*) override {}
    void DisarmCharge(BaseCombatWeapon*) override {}
    void AddFlyingItem(BaseItem*) override {}
    // Empty: an actor is restored only into a level, so nothing is added.
    ActorRestoreTable& GetActorRestoreTable() override;
    void FireBullet(const BulletShot&, const BulletType&, const WeaponTemplate&) override {}
    void Explode(const Vec3&, const char*, float, float, float, float, bool) override {}
    void CountCloseKill() override {}
    void CountMeleeHit() override {}
    void CountKnifeThrow() override {}
    float ComputePlayerDamage(uint32_t, int32_t, float, const Vec3&, const Vec3&) override { return 0.0f; }
    void OnPlayerKilled() override {}
    Camera* GetControllerCamera() override { return nullptr; }
    const Vec3* GetBodyDropPoint() const override { return nullptr; }
    ClothesChange GetControlClothesChange() const override { return {}; }
};

// The AI manager of a level that runs without AI: it does nothing.
AIManagerBase& NoAIManager();

}  // namespace Vask
