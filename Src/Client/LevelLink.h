#pragma once
// What the application uses of the level and mission subsystem: the running
// level (GameLevel) and the registries around it. That subsystem puts its
// implementation into g_opLevelLink when it is part of the program; without
// one no level can be loaded ("WARNING: Failed to load level %s") and the
// program runs with no level, as after a level that failed to load.
#include <cstdint>

namespace Vask {

class EquipmentPack;
class StreamReader;
class StreamWriter;

// The level's operations and the fields the application reads.
class GameLevel {
public:
    virtual ~GameLevel() = default;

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
    // One post-effect value of the level's world (kind 15: the fog factor).
    virtual void SetPostEffect(int32_t kind, const void* value) = 0;

    // Fields.
    virtual const char* GetName() = 0;
    virtual bool IsCutSceneMode() = 0;
    virtual bool IsMissionFailed() = 0;
    virtual bool IsSavingEnabled() = 0;
    virtual float GetMissionTime() = 0;
    virtual void SetMissionTime(float seconds) = 0;
    virtual EquipmentPack* GetEquipmentPack() = 0;
    virtual bool HasAIManager() = 0;

    // The current controller is a cut-scene; finishing it raises its end
    // (CutScene::RaiseFinished with 1).
    virtual bool IsCutSceneController() = 0;
    virtual void FinishCutScene() = 0;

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

    virtual GameLevel* CreateLevel() = 0;
    // The object class factories' registry (shutdown).
    virtual void DestroyObjectClassRegistry() = 0;
    // The pointer-identifier and object registries used while loading.
    virtual void ClearPointerRegistries() = 0;
};

inline LevelLink* g_opLevelLink = nullptr;

}  // namespace Vask
