#pragma once
// What the application uses of the level and mission subsystem: the running
// level (GameLevel) and the registries around it. That subsystem's
// implementation is installed in g_LevelLink when it is part of the program;
// the do-nothing one makes no level, so no level can be loaded ("WARNING:
// Failed to load level %s") and the program runs with no level, as after a
// level that failed to load.
#include "Core/Math.h"
#include "Core/ServiceSlot.h"

#include <cstdint>

namespace Vask {

class Camera;
class DebugOverlay;
class EquipmentPack;
class Node;
class StreamReader;
class StreamWriter;

// Creation flag of an item made from the console.
constexpr uint32_t ITEM_PLACEMENT_CONSOLE = 0x2000000u;

// What the application gives for a new item: the flags, the position and the
// code; the level takes every other field of the creation record from its
// defaults.
struct ItemPlacement {
    uint32_t flags = 0;
    Vec3 position{0.0f, 0.0f, 0.0f};
    uint32_t code = 0;
};

// Told how far a level's load has come (percent, 0 to 100).
class LevelLoadProgress {
public:
    virtual ~LevelLoadProgress() = default;
    virtual void OnLoadProgress(float percent) = 0;
};

// The level's operations and the fields the application reads.
class GameLevel {
public:
    virtual ~GameLevel() = default;

    // Who hears of the load's progress; null: nobody.
    virtual void SetLoadProgress(LevelLoadProgress* /*listener*/) {}
    // newMission: a mission started from the level list.
    virtual bool Load(const char* name, bool newMission) = 0;
    // The level's part of a save game; the application adds its own chunk.
    virtual bool SaveState(StreamWriter* writer) = 0;
    // Builds this (new) level from a save game; the reader then stands
    // before the application's chunk.
    virtual bool LoadState(StreamReader* reader) = 0;
    // After a save game was loaded, in this order.
    virtual void AfterLoad() = 0;
    virtual void ReapplyScreenEffects() = 0;
    virtual void RestartTimers(float now) = 0;
    // After a failed save-game load: this level's world becomes the current
    // one again and goes to the sound manager.
    virtual void RestoreWorld() = 0;

    // The "Level" script table.
    virtual void RegisterScriptAPI() = 0;
    virtual void UnregisterScriptAPI() = 0;

    virtual void Update(float now, float dt) = 0;
    virtual void Render(float now, float dt) = 0;
    // The level's camera: near plane 1.0, far plane 4000, field of view pi/4.
    virtual void ResetCamera() = 0;

    virtual void SetPaused(bool paused) = 0;
    virtual void ClearPaused() = 0;
    virtual void PauseMusic(bool pause, bool reason) = 0;
    virtual void SetScreenBlur(float strength, int32_t mode) = 0;
    virtual bool HasMusic() = 0;
    virtual void StartMusic() = 0;
    virtual void StopMusic(bool free) = 0;

    // Creates the player actor 'PLYR' at the start point (null: the level's
    // default) with the equipment pack.
    virtual void CreatePlayer(const char* startPoint, EquipmentPack* pack) = 0;
    // The player actor 'PLYR' made again from the template "Player" 5 units
    // above the old one, with the old actor's items, weapons and carried
    // objects.
    virtual void RespawnPlayer() = 0;
    // An item of the template in the family (the template file's name) at
    // the placement; false when the template is unknown or the item fails to
    // set itself up.
    virtual bool CreateItem(const char* templateName, const char* familyName, const ItemPlacement& placement) = 0;
    // One post-effect value of the level's world (kind 15: the fog factor).
    virtual void SetPostEffect(int32_t kind, const void* value) = 0;

    // Fields.
    virtual const char* GetName() = 0;
    virtual bool IsCutSceneMode() = 0;
    virtual bool IsMissionFailed() = 0;
    virtual bool IsSavingEnabled() = 0;
    // Whether the level's script lets the game menu open ("Level.Enable").
    virtual bool IsGameMenuEnabled() { return true; }
    virtual float GetMissionTime() = 0;
    virtual void SetMissionTime(float seconds) = 0;
    virtual EquipmentPack* GetEquipmentPack() = 0;
    virtual bool HasAIManager() = 0;
    // The AI's debug page of that number (the console's "d_ai") as lines of
    // the overlay; nothing without an AI.
    virtual void DrawAIDebugPage(DebugOverlay& /*overlay*/, int32_t /*page*/) {}
    // The lines the world's debug views wrote over its last frame; null
    // without a world.
    virtual DebugOverlay* GetWorldDebugText() { return nullptr; }

    // The current controller is a cut-scene; finishing it raises its end
    // (CutScene::RaiseFinished with 1).
    virtual bool IsCutSceneController() = 0;
    virtual void FinishCutScene() = 0;
    // The current controller is the level's own player control; entering
    // the UI mode tells it, so that it lets go of what the player held.
    virtual bool IsPlayerControlActive() { return false; }
    virtual void EnterPlayerControlUiMode() {}

    // The camera of the current controller; null without a controller.
    virtual Camera* GetControllerCamera() = 0;
    // The level's free camera.
    virtual Camera* GetFreeCamera() = 0;
    // The player actor's node; null without a player actor.
    virtual Node* GetPlayerNode() = 0;

    // The player actor: whether there is one, its health (0 dead) and state
    // flags (bit 1 the run state, 0x20000 ready for a respawn), and its
    // model node's flags.
    virtual bool HasPlayer() = 0;
    virtual uint8_t GetPlayerHealth() = 0;
    virtual uint32_t GetPlayerStateFlags() = 0;
    virtual void SetPlayerReceiveShadows(bool on) = 0;
    // A new mission's player: receive shadows as given, flag 0x40 set, near
    // camera on, near tracking off.
    virtual void PreparePlayerModel(bool receiveShadows) = 0;
};

class LevelLink {
public:
    virtual ~LevelLink() = default;

    // A new level, null when none can be made.
    virtual GameLevel* CreateLevel() { return nullptr; }
    // The object class factories' registry (shutdown).
    virtual void DestroyObjectClassRegistry() {}
    // The pointer-identifier and object registries used while loading.
    virtual void ClearPointerRegistries() {}
};

inline constinit ServiceSlot<LevelLink> g_LevelLink;

// What the level asks of the application, which installs its implementation
// in g_LevelAppLink; the do-nothing one opens nothing.
class LevelAppLink {
public:
    virtual ~LevelAppLink() = default;
    // The running mission is finished: the profile's next level opens.
    virtual void CompleteMission() {}
};

inline constinit ServiceSlot<LevelAppLink> g_LevelAppLink;

}  // namespace Vask
