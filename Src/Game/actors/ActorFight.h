#pragma once
// The melee of an actor: the move it plays at a target, the blows that land
// at the animation's notifications when the target is within reach, heard
// by the AI and shown on the level map as noise, and the move's record in a
// save.
#include "Core/Math.h"
#include "Game/actors/ActorConstants.h"

#include <cstdint>

namespace Vask {

class BaseActor;
class RecordArchive;

// Kinds of melee moves: a single blow, and the fight moves of the template's
// "Fight", "Fight2", "Fight3" and "Fight4" events.
constexpr uint8_t FIGHT_MOVE_HIT = 0;
constexpr uint8_t FIGHT_MOVE_LAST = 4;

// A melee move: the hit it deals (as ReceiveHit takes it), its sounds, how
// many blows it has and where they reach. The caller keeps the move (and
// the vectors it points to) alive while the move plays.
struct FightMove {
    uint32_t tag = TAG_HEAD;
    uint32_t type = HIT_KNOCK_OUT;
    float impulse = 0.0f;
    float damage = 0.0f;
    const Vec3* direction = nullptr;
    const Vec3* position = nullptr;
    int32_t flags = 0;
    // The template's "Fight_%d" swing and "FightHit_%d" impact sounds
    // (0-6; others play nothing).
    uint8_t sound = 0;
    uint8_t kind = FIGHT_MOVE_HIT;
    // Blows of the move; after the first, each lands only when a draw
    // modulo the divisor is 0 (a divisor of 0 or 1: every blow lands).
    uint8_t hitCount = 1;
    uint8_t chanceDivisor = 1;
    // x: the reach squared, y: the strike point's height, z: how far ahead
    // it lies. Null: the plain reach of IsTargetInReach.
    const Vec3* reach = nullptr;
    // The noise of a blow that lands, as a share of 150.
    float noiseFactor = 1.0f;
};

// The melee move an actor plays: its target, the move and its blows to
// come.
struct ActorMelee {
    // A move read from a save; once restored, the move played is this copy
    // (its vectors kept here too).
    struct Restored {
        bool on = false;
        uint32_t targetId = 0;
        FightMove move;
        Vec3 direction{0.0f, 0.0f, 0.0f};
        Vec3 position{0.0f, 0.0f, 0.0f};
        Vec3 reach{0.0f, 0.0f, 0.0f};
        uint8_t hitsLeft = 0;
        uint32_t stateFlags = 0;
        SavedEventLock lock;
    };

    void Start(BaseActor* on, const FightMove* played, uint8_t blows)
    {
        target = on;
        move = played;
        hitsLeft = blows;
    }
    void Clear() { Start(nullptr, nullptr, 0); }

    BaseActor* target = nullptr;
    const FightMove* move = nullptr;
    uint8_t hitsLeft = 0;
    Restored restored;
    // The last swing or impact sound played.
    int32_t lastSound = -1;
};

class ActorFight {
public:
    explicit ActorFight(BaseActor& actor) : m_actor(actor) {}
    ActorFight(const ActorFight&) = delete;
    ActorFight& operator=(const ActorFight&) = delete;

    // Plays the move at the target: a single blow (kind 0, "Hit1_Event") or
    // a fight move (kinds 1-4, "Fight" to "Fight4", which need the
    // "FightNotify"). The blow lands at the animation's "Hit1_Notify" (at
    // once when the template lacks it), the fight moves' blows at each
    // "FightNotify". False when refused: an event lock, body-locked, a kind
    // outside 0-4 or an event the template lacks. The actor's Fight, which
    // a subclass may override, comes here.
    bool Play(BaseActor* target, const FightMove* move);
    // Heights within 7 of each other and at most 16 apart across.
    bool IsTargetInReach(const BaseActor* target) const;
    // A blow of the fight move being played (its "FightNotify").
    void Strike();
    // The melee notifications ("Hit1_Notify", "FightNotify") while a target
    // is set; false for other notifications.
    bool OnNotify(int32_t notify);
    // The move ends: the actor is no longer busy with it and strikes no
    // more.
    void Clear();
    BaseActor* GetTarget() const { return m_melee.target; }
    const FightMove* GetMove() const { return m_melee.move; }
    uint8_t GetHitsLeft() const { return m_melee.hitsLeft; }
    // The last melee sound played (swing, blow or impact); -1 before the
    // first.
    int32_t GetLastSound() const { return m_melee.lastSound; }

    // The record of a move in progress (its target, the move, the blows to
    // come and its animation's lock), brought back at the end of the
    // restore (ActorProgressSave.cpp).
    void Serialize(RecordArchive& archive);
    void ApplyRestored();
    bool IsRestoring() const { return m_melee.restored.on; }
    // A load starts without a move: it comes back with its own record.
    void ForgetForRestore() { m_melee.Clear(); }

private:
    void OnHit1Notify();
    // The blow of the move lands on the target: its hit, the player's count.
    void LandBlow(BaseActor* target, const FightMove& move);
    // The noise of a blow at the point for the AI and on the level map.
    void Noise(const Vec3& at, float radius, bool landed);
    // The AI hears whether the blow at the target landed.
    void TellAIOfBlow(BaseActor* target, bool landed);
    void PlaySound(int32_t sound, const Vec3& at);

    BaseActor& m_actor;
    ActorMelee m_melee;
};

}  // namespace Vask
