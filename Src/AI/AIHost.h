#pragma once
// What the AI of a level needs of the game: the level that owns it and the
// AI's model of the player. The level and the perception side implement
// these; the AI manager reaches the game through nothing else.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

// Keys of the AI's notifications to its level.
constexpr uint32_t AI_NOTIFY_ALERT_CALL = 0xAE000004;

// Kinds of the level's action handlers the AI fires.
constexpr int32_t AI_ACTION_RAISE_ALERT = 2;
constexpr int32_t AI_ACTION_FINISH_ALERT = 3;

class AILevelHost {
public:
    // Seconds of game time; the AI clock follows it.
    virtual float GetGameTime() const = 0;
    // A keyed AI event to the level's event listener.
    virtual void NotifyAI(uint32_t key, intptr_t a, intptr_t b) = 0;
    // The level script's action handlers of a kind for an alert group.
    virtual void FireActionHandlers(int32_t kind, int32_t group) = 0;
    // The level's world has a vis area of that id.
    virtual bool HasVisArea(int32_t id) const = 0;

protected:
    ~AILevelHost() = default;
};

// The AI's model of the player as the manager's tick uses it.
class AIPlayerModel {
public:
    // The player is known to the AI (placed and updated once).
    virtual bool IsReady() const = 0;
    virtual bool IsDisabled() const = 0;
    virtual Vec3 GetPosition() const = 0;
    virtual void Update() = 0;

protected:
    ~AIPlayerModel() = default;
};

}  // namespace Vask
