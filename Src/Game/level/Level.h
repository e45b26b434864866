#pragma once
// The level: the world a mission or the menu plays in, the objects placed in
// it, its AI, its controllers and cameras, its script table "Level" and its
// mission state. The application owns the one running level (App::GetLevel)
// and reaches it through the level link.
//
// Level::Load makes the world through the world server, starts the AI, reads
// the level file (the world reads the geometry and hands the object chunks
// back to the level) and runs the level script. Update and Render run once
// per frame; Update's order is fixed: the controller's input, the mission
// timers, the AI (while a player exists), every object, the physics step,
// the controller's post-physics update, then nodes and effects.
#include "Core/BoundingBox.h"
#include "Core/EventListener.h"
#include "Core/SharedRef.h"
#include "Core/String.h"
#include "Game/entity/BaseEntity.h"
#include "Game/entity/LevelServices.h"
#include "Game/templates/CustomParams.h"
#include "Game/fixtures/Door.h"
#include "Game/templates/EquipmentPack.h"
#include "Game/level/LevelBullets.h"
#include "Game/level/LevelCameras.h"
#include "Game/level/LevelCombat.h"
#include "Game/level/LevelDoors.h"
#include "Game/level/LevelHud.h"
#include "Game/level/LevelControl.h"
#include "Game/level/LevelController.h"
#include "Game/level/LevelCustomSounds.h"
#include "Game/level/LevelItems.h"
#include "Game/level/LevelLink.h"
#include "Game/level/LevelMarkers.h"
#include "Game/level/LevelMusic.h"
#include "Game/level/MissionState.h"
#include "Game/level/LevelRestore.h"
#include "Game/level/LevelScreenBlur.h"
#include "Game/level/LevelScriptState.h"
#include "Game/level/LevelView.h"
#include "World/Camera.h"
#include "World/LevelFileListener.h"
#include "World/WorldRenderHooks.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vask {

class AIAnchorPoint;
class BaseActor;
class BaseCombatActor;
class UsableObject;
class AIManagerBase;
class RecordArchive;
class ActorControl;
class KeyholeLookAction;
class RenderTarget;
class BaseTrigger;
class Vehicle;
class BaseCombatWeapon;
class BaseItem;
class CameraDesc;
class CutScene;
class SceneObject;
struct ProjectorLight;
class LevelMap;
class SoundStream;
class WeaponMagazine;
class WeaponTemplate;
class World;
struct BulletType;
struct SurfaceMaterial;
struct WorldRayHit;

// Keys of the AI's notifications to the level.
constexpr uint32_t LEVEL_KEY_INIT_CALL_ALERT = 0xAE000004;
constexpr uint32_t LEVEL_KEY_ALERT_MESSAGE = 0xAE000005;
constexpr uint32_t LEVEL_KEY_STOP_MOVE = 0xAE000006;
constexpr uint32_t LEVEL_KEY_SEE_PLAYER = 0xAE000007;
constexpr uint32_t LEVEL_KEY_BODY_INFO = 0xAE000008;
constexpr uint32_t LEVEL_KEY_DISGUISE_SEEN = 0xAE000009;
constexpr uint32_t LEVEL_KEY_FOLLOW_WAIT = 0xAE000011;
constexpr uint32_t LEVEL_KEY_SEE_CUSTOM_OBJECT = 0xAE000012;
// The world's physics reports.
constexpr uint32_t LEVEL_KEY_PHYSICS_SOUND = 0x50485344;  // 'PHSD' (impact record, 0)
constexpr uint32_t LEVEL_KEY_EXPLOSIVE_HIT = 0x4558434C;  // 'EXCL' (brush, node)
constexpr uint32_t LEVEL_KEY_IMPULSE_NODE = 0x50484950;   // 'PHIP' (node, 0)

// Level-file object chunks.
constexpr uint32_t LEVEL_CHUNK_AIAN = 0x4149414E;
constexpr uint32_t LEVEL_CHUNK_ENTY = 0x454E5459;
constexpr uint32_t LEVEL_CHUNK_EQMP = 0x45514D50;
constexpr uint32_t LEVEL_CHUNK_ENT1 = 0x454E5431;
constexpr uint32_t LEVEL_CHUNK_FLAR = 0x464C4152;
constexpr uint32_t LEVEL_CHUNK_MISS = 0x4D495353;
constexpr uint32_t LEVEL_CHUNK_PATH = 0x50415448;
constexpr uint32_t LEVEL_CHUNK_PTCL = 0x5054434C;
constexpr uint32_t LEVEL_CHUNK_SNDS = 0x534E4453;
constexpr uint32_t LEVEL_CHUNK_TAGP = 0x54414750;
constexpr uint32_t LEVEL_CHUNK_TRGR = 0x54524752;
constexpr uint32_t LEVEL_CHUNK_WAYP = 0x57415950;
// Brush sub-chunks.
constexpr uint32_t LEVEL_CHUNK_DOOR = 0x444F4F52;
constexpr uint32_t LEVEL_CHUNK_WIRE = 0x57495245;

// The player's template, its name and the level's pack it carries when the
// game gives it none; its unique id ('PLYR').
constexpr const char* PLAYER_TEMPLATE = "Player";
constexpr uint32_t PLAYER_UNIQUE_ID = 0x504C5952;

// The chunks of the level's part of a save game.
constexpr uint32_t SAVE_CHUNK_LEVEL = 0x4C45564C;          // 'LEVL'
constexpr uint32_t SAVE_CHUNK_HEADER = 0x4C484452;         // 'LHDR'
constexpr uint32_t SAVE_CHUNK_WORLD = 0x57524C44;          // 'WRLD'
constexpr uint32_t SAVE_CHUNK_OBJECTS = 0x4F424A53;        // 'OBJS'
constexpr uint32_t SAVE_CHUNK_OBJECT = 0x4F424A31;         // 'OBJ1'
constexpr uint32_t SAVE_CHUNK_ACTOR_FOLLOWING = 0x41435846; // 'ACXF'
constexpr uint32_t SAVE_CHUNK_ACTOR_MELEE = 0x4143464D;     // 'ACFM'
constexpr uint32_t SAVE_CHUNK_ACTOR_WEAPON = 0x41435750;    // 'ACWP'
constexpr uint32_t SAVE_CHUNK_VEHICLE_PASSENGERS = 0x56485053; // 'VHPS'
constexpr uint32_t SAVE_CHUNK_WEAPON_STATE = 0x57505354;    // 'WPST'
constexpr uint32_t SAVE_CHUNK_MAGAZINE_STATE = 0x4D475354;  // 'MGST'
constexpr uint32_t SAVE_CHUNK_CONTAINER_CONTENTS = 0x43544954;  // 'CTIT'
constexpr uint32_t SAVE_CHUNK_LEVEL_OBJECTS = 0x4C4F424A;  // 'LOBJ'
constexpr uint32_t SAVE_CHUNK_LEVEL_STATE = 0x4C565354;    // 'LVST'
constexpr uint32_t SAVE_CHUNK_SCRIPT = 0x53435250;         // 'SCRP'
constexpr uint32_t SAVE_CHUNK_AI = 0x41494D52;             // 'AIMR'
constexpr uint32_t SAVE_CHUNK_RANDOM = 0x524E4453;         // 'RNDS'

// Tag point flag: the default start of the player.
constexpr uint32_t TAG_POINT_PLAYER_START = 0x1;
// The tag point the menu level's free camera stands on.
constexpr const char* MENU_CAMERA_POINT = "MenuCamera";
// Level sound flags.
constexpr uint32_t LEVEL_SOUND_ACTIVE = 0x1;
constexpr uint32_t LEVEL_SOUND_LOOPED = 0x2;

// A named point of the level file ('TAGP'), made through the family-16
// factory.
class TagPoint : public BaseEntity {
public:
    static constexpr int32_t CLASS_ID = FAMILY_TAG_POINT;
    TagPoint() : BaseEntity(CLASS_ID) {}

    Vec3 position{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
    uint32_t flags = 0;
};

// The stream the level script's "OnSave" writes to or "OnRestore" reads from
// while that call runs (null otherwise), and whether a "Stream" call on it
// failed. The level holds it; the "Stream" functions get it as their upvalue.
struct ScriptSaveStream {
    StreamWriter* writer = nullptr;
    StreamReader* reader = nullptr;
    bool failed = false;
};

// The progress of the level's load, in percent: each chunk of the level
// file has its share, which the reader's reports of it fill; the listener
// hears every step.
class LevelLoadMeter {
public:
    void SetListener(LevelLoadProgress* listener) { m_pListener = listener; }
    float Get() const { return m_fProgress; }
    void Reset() { m_fProgress = 0.0f; }
    void BeginChunk(float start, float span)
    {
        m_fChunkStart = start;
        m_fChunkSpan = span;
        Report(start);
    }
    // The fraction of the current chunk read (1 at its end); never past 100.
    void Advance(float fraction)
    {
        const float progress = m_fChunkStart + m_fChunkSpan * fraction;
        Report(progress < 100.0f ? progress : 100.0f);
    }

private:
    void Report(float progress)
    {
        m_fProgress = progress;
        if (m_pListener)
            m_pListener->OnLoadProgress(m_fProgress);
    }

    float m_fProgress = 0.0f;
    LevelLoadProgress* m_pListener = nullptr;
    float m_fChunkStart = 0.0f;
    float m_fChunkSpan = 0.0f;
};

// The level's side of the sound frame: whether the sound manager was
// pointed at the level's world, and where the listener stood last frame.
struct LevelSoundListener {
    // The listener's velocity on its way to the position (none at its
    // first place or without a time step).
    Vec3 MoveTo(const Vec3& position, float dt)
    {
        const Vec3 velocity = placed && dt > 0.0f ? (position - last) * (1.0f / dt) : Vec3{0.0f, 0.0f, 0.0f};
        last = position;
        placed = true;
        return velocity;
    }

    // The sound manager hears this level's world (RestoreWorld).
    bool worldSet = false;
    Vec3 last{0.0f, 0.0f, 0.0f};
    bool placed = false;
};

class Level final : public GameLevel,
                    public LevelFileListener,
                    public EventListener,
                    public WorldRenderHooks,
                    public LevelServices {
public:
    Level();
    ~Level() override;
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

    // ---- GameLevel -------------------------------------------------------
    bool Load(const char* name, bool newMission) override;
    bool SaveState(StreamWriter* writer) override;
    bool LoadState(StreamReader* reader) override;
    void AfterLoad() override;
    void ReapplyScreenEffects() override;
    void RestartTimers(float now) override;
    void RestoreWorld() override;
    void RegisterScriptAPI() override;
    void UnregisterScriptAPI() override;
    void Update(float now, float dt) override;
    void Render(float now, float dt) override;
    void ResetCamera() override;
    void SetPaused(bool paused) override;
    void ClearPaused() override { SetPaused(false); }
    void PauseMusic(bool pause, bool reason) override;
    void SetScreenBlur(float strength, int32_t mode) override;
    bool HasMusic() override { return !m_music.GetTracks().empty(); }
    void StartMusic() override;
    void StopMusic(bool free) override;
    void CreatePlayer(const char* startPoint, EquipmentPack* pack) override;
    void RespawnPlayer() override;
    bool CreateItem(const char* templateName, const char* familyName, const ItemPlacement& placement) override;
    void SetPostEffect(int32_t kind, const void* value) override;
    const char* GetName() override { return m_sName.c_str(); }
    bool IsCutSceneMode() override { return m_control.IsCutSceneMode(); }
    bool IsMissionFailed() override { return m_mission.failed; }
    bool IsSavingEnabled() override { return m_bSavingEnabled; }
    float GetMissionTime() override { return m_mission.time; }
    void SetMissionTime(float seconds) override { m_mission.time = seconds; }
    EquipmentPack* GetEquipmentPack() override { return m_pEquipmentPack; }
    bool HasAIManager() override { return m_pAIManager != nullptr; }
    void DrawAIDebugPage(DebugOverlay& overlay, int32_t page) override;
    DebugOverlay* GetWorldDebugText() override;
    bool IsCutSceneController() override;
    void FinishCutScene() override;
    bool IsPlayerControlActive() override;
    void EnterPlayerControlUiMode() override;
    Camera* GetControllerCamera() override;
    Camera* GetFreeCamera() override { return &m_view.FreeCamera(); }
    Node* GetPlayerNode() override { return m_pPlayer ? m_pPlayer->GetNode() : nullptr; }
    bool HasPlayer() override { return m_pPlayer != nullptr; }
    uint8_t GetPlayerHealth() override;
    uint32_t GetPlayerStateFlags() override { return 0; }
    void SetPlayerReceiveShadows(bool on) override;
    void PreparePlayerModel(bool receiveShadows) override;

    // ---- LevelFileListener ----------------------------------------------
    bool OnObjectChunk(IFileStream* stream, uint32_t tag, uint32_t size) override;
    bool OnWorldObject(IFileStream* stream, Brush* brush, uint32_t tag) override;
    void OnChunkBegin(uint32_t tag) override;
    void OnChunkProgress(float fraction) override;
    void OnChunkEnd() override;

    // ---- EventListener: the world's and the AI's events -------------------
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override;

    // The level's side of the HUD (LevelHud.cpp).
    LevelHud& Hud() { return m_hud; }

    // The free camera, the view's aspect and the interiors' hiding
    // (LevelView.cpp).
    LevelView& View() { return m_view; }
    const LevelView& View() const { return m_view; }

    // ---- controllers -------------------------------------------------------
    // The active controller, the player's control, the key-hole look and
    // the free camera's controller (LevelControl.cpp).
    LevelControl& Control() { return m_control; }
    const LevelControl& Control() const { return m_control; }
    ActorControl* GetActorControl() const { return m_control.GetActorControl(); }
    ClothesChange GetControlClothesChange() const override;
    // Calls "CheckNeedStop" of the "Level" table with the actor; true for
    // no actor and when the script has no such function, else its answer.
    bool CallCheckNeedStop(BaseEntity* actor);

    // ---- objects -----------------------------------------------------------
    // The level owns the object and updates it every frame.
    void AddObject(BaseEntity* object);
    // Takes the object out of the level's lists (it is not deleted).
    void RemoveObject(BaseEntity* object);
    int32_t GetObjectCount() const { return static_cast<int32_t>(m_aObjects.size()); }
    const std::vector<BaseEntity*>& GetObjects() const { return m_aObjects; }
    BaseEntity* GetObject(int32_t i) const { return m_aObjects[static_cast<size_t>(i)]; }
    BaseEntity* GetPlayer() const override { return m_pPlayer; }
    // The player given here is wearing his own clothes: the level keeps his
    // wear form to tell kills in them from kills in disguise.
    void SetPlayer(BaseEntity* player);
    BaseEntity* FindActorByUID(uint32_t uniqueId) const;
    // The object whose node it is; null for none.
    BaseEntity* FindEntityByNode(const Node* node) const override;
    // The level's people, alive or not, and what can be used (doors,
    // vehicles): kept as objects come and go, for the queries asked every
    // frame.
    const std::vector<BaseCombatActor*>& GetCombatActors() const { return m_aCombatActors; }
    const std::vector<UsableObject*>& GetUsables() const { return m_aUsables; }
    // The tag points, anchor points and triggers of the level file
    // (LevelMarkers.cpp).
    LevelMarkers& Markers() { return m_markers; }
    const LevelMarkers& Markers() const { return m_markers; }

    // ---- items and combat (LevelItems.cpp, LevelCombat.cpp) --------------
    // An item of the family's template, set up with the placement (the
    // level's defaults when null) and on the level's lists; null, logged,
    // when the template is unknown or the item cannot be made or set up.
    BaseItem* CreateItem(const char* templateName, const char* familyName, const CreationParams* params) override;
    // An actor of the "Actor" template through the actors' factory, named
    // (when a name is given) before it is set up, and added; null, logged,
    // when it cannot be made or set up.
    BaseEntity* CreateActor(const char* templateName, const CreationParams* params, const char* name = nullptr);
    // Takes the item off every list and out of the world; it is deleted at
    // the end of the update (or with the level).
    void DestroyItem(BaseItem* item) override;
    // The weapons and items, the magazines dropped, the charges armed, the
    // things put down and the things in flight (LevelItems.cpp).
    LevelItems& Items() { return m_items; }
    const LevelItems& Items() const { return m_items; }
    void AddDroppedMagazine(WeaponMagazine* magazine) override;
    void ForgetDroppedMagazine(WeaponMagazine* magazine) override { m_items.ForgetDroppedMagazine(magazine); }
    void AddArmedCharge(BaseCombatWeapon* charge) override;
    void DisarmCharge(BaseCombatWeapon* charge) override;
    void AddFlyingItem(BaseItem* item) override;
    // The bullets and explosions, handed to the level's bullets part.
    void FireBullet(const BulletShot& shot, const BulletType& type, const WeaponTemplate& weapon) override;
    void Explode(const Vec3& point, const char* weaponTemplate, float radius, float damage, float impulse,
                 float brushDamage, bool byPlayer) override;
    // The bullets, with the tracers, impacts and explosions they leave.
    LevelBullets& Bullets() { return m_bullets; }
    const LevelBullets& Bullets() const { return m_bullets; }
    const LevelStatistics& GetStatistics() const { return m_Statistics; }
    // A close kill by the player, counted by the form he wears.
    void CountCloseKill() override;
    // A melee blow of the player that landed, counted by the form he wears.
    void CountMeleeHit() override;
    // Whether the player wears the form the level compares his with (his own).
    bool IsPlayerInOwnForm() const;
    void CountKnifeThrow() override { ++m_Statistics.knifeThrows; }
    // The wear form the level compares the player's with (0: none): the
    // player's own, recorded when he is made.
    int32_t GetWearFormId() const { return m_iWearFormId; }
    void SetWearFormId(int32_t id) { m_iWearFormId = id; }
    // Where the player puts a carried body down with care; null when the
    // level has no such place.
    const Vec3* GetBodyDropPoint() const override { return m_bHasBodyDropPoint ? &m_vBodyDropPoint : nullptr; }
    void SetBodyDropPoint(const Vec3* point);
    // The player's damage rule: the damage as it comes.
    float ComputePlayerDamage(uint32_t tag, int32_t type, float damage, const Vec3& direction,
                              const Vec3& position) override;
    // The mission fails; the AI hears of it (OnPlayerDown) and the game menu
    // opens 3 s later.
    void OnPlayerKilled() override;
    // The level time at which the game menu opens; below 0 when none is due.
    float GetGameMenuTime() const { return m_fGameMenuAt; }
    EquipmentPack* FindEquipmentPack(const char* name) const override;
    int32_t GetEquipmentPackCount() const { return static_cast<int32_t>(m_aEquipmentPacks.size()); }
    const CreationParams& GetDefaultParams() const override { return m_DefaultParams; }

    // ---- script and events -------------------------------------------------
    // "Level" table functions registered for an event.
    void SetActionHandler(int32_t event, const char* function);
    bool HasActionHandler(int32_t event) const override;
    // Events 2 and 3 always call "OnAlert" and "OnFinishAlert"; the others
    // call their handler; events 0 and 1 for an actor other than the player
    // also go to the AI (OnActorDown).
    void FireActionHandlers(int32_t event, intptr_t a, intptr_t b) override;
    // Sets a switch of "Level.Enable": "saving" or "gamemenu"; false for
    // another name.
    bool Enable(const char* what, bool on);
    bool IsGameMenuEnabled() override { return m_bGameMenuEnabled; }
    void StartTimer(const char* name, float seconds, const char* function);
    void StopTimer(const char* name);
    int32_t GetTimerCount() const { return static_cast<int32_t>(m_mission.timers.size()); }

    // ---- state -------------------------------------------------------------
    World* GetWorld() const override { return m_pWorld.get(); }
    Level* GetLevel() override { return this; }
    AIManagerBase* GetAIManager() const { return m_pAIManager.get(); }
    AIManagerBase& AI() const override { return m_pAIManager ? *m_pAIManager : NoAIManager(); }
    bool HasAI() const override { return m_pAIManager != nullptr; }
    // The time the AI's updates took since the level started, in seconds of
    // the steady clock (not the game's): the AI's share of the frame.
    double GetAIUpdateSeconds() const { return m_dAIUpdateSeconds; }
    // The same updates in seconds of the game thread's CPU time.
    double GetAICpuSeconds() const { return m_dAICpuSeconds; }
    float GetLevelTime() const override { return m_fLevelTime; }
    // The level time of the update before this one (after a restart of the
    // timers, the restart's).
    float GetPreviousLevelTime() const { return m_fPreviousLevelTime; }
    bool IsPaused() const { return m_bPaused; }
    float GetScreenBlur() const { return m_screenBlur.GetStrength(); }
    int32_t GetScreenBlurMode() const { return m_screenBlur.GetMode(); }
    float GetLoadProgress() const { return m_loadProgress.Get(); }
    void SetLoadProgress(LevelLoadProgress* listener) override { m_loadProgress.SetListener(listener); }
    bool IsMusicPlaying() const { return m_music.IsPlaying(); }
    const std::vector<MusicTrack>& GetMusic() const { return m_music.GetTracks(); }
    const std::vector<MissionTask>& GetTasks() const { return m_mission.tasks; }

    // ---- doors and wires (LevelDoors.cpp) --------------------------------------
    LevelDoors& Doors() { return m_doors; }
    const LevelDoors& Doors() const { return m_doors; }

    // ---- vehicles (LevelVehicles.cpp) -------------------------------------------
    // A vehicle of the "Vehicle" template, named, set up at the placement
    // and added; null, logged, when the template is unknown or the vehicle
    // cannot be set up.
    Vehicle* CreateVehicle(const char* templateName, const CreationParams* params, const char* name = nullptr);
    int32_t GetVehicleCount() const { return static_cast<int32_t>(m_aVehicles.size()); }
    Vehicle* GetVehicle(int32_t i) const { return m_aVehicles[static_cast<size_t>(i)]; }

    // ---- the frame render ----------------------------------------------------
    // The tracers, drawn after the sky of the main view.
    void DrawEffects(float dt, RenderServer* server, Camera* camera) override;
    // The screen blur over the frame drawn so far, while its strength is
    // above 0 (the paused game behind the game menu).
    void DrawPostEffects(float dt, RenderServer* server, Camera* camera) override;
    // Whether the last frame was the paused level's fully blurred frame drawn
    // again from the blur's small target, the world not drawn under it.
    bool DrewKeptBlurFrame() const { return m_screenBlur.DrewKeptFrame(); }
    // The actors' entries while this level loads a save (its own, so that a
    // failed load leaves the running level's untouched).
    ActorRestoreTable& GetActorRestoreTable() override { return m_restore.actors; }

    // ---- save games (LevelSave.cpp) -------------------------------------
    // The objects a save holds, in their order: actors, weapons, the other
    // items, vehicles.
    std::vector<BaseEntity*> SavedObjects() const;
    // True while LoadState builds the level from a save.
    bool IsRestoring() const override { return m_restore.restoring; }

    // The level's map ("map.vaskvs" of its folder); null without one.
    LevelMap* GetLevelMap() const { return m_pMap; }

    // ---- cameras (LevelCameras.cpp) ---------------------------------------
    // The registered camera objects, the named cameras and the cut-scene.
    LevelCameras& Cameras() { return m_cameras; }

    // ---- mission (LevelMission.cpp) ----------------------------------------
    // Adds a task (listed); a task of that code already there is listed
    // again. Closes the in-game briefing.
    void AddTask(const char* name, uint32_t code, bool secondary, const char* page, int32_t floor);
    // False when the level has no task of that code.
    bool CompleteTask(uint32_t code);
    bool IsTaskCompleted(uint32_t code) const;
    bool HaveTasksChanged() const { return m_mission.tasksChanged; }
    void ClearTasksChanged() { m_mission.tasksChanged = false; }
    void FailMission();
    // The mission is complete: "OnCompleteMission" of the level script.
    void CompleteMission();
    bool IsMissionCompleted() const { return m_mission.completed; }
    // Music: the track of the level's list from the time given.
    void StartMusicAt(int32_t track, float seconds);
    float GetMusicTime() const;
    int32_t GetMusicTrack() const { return m_music.GetTrack(); }
    // The level file's named sounds and the custom sounds that are on
    // (LevelCustomSounds.cpp).
    LevelCustomSounds& CustomSounds() { return m_customSounds; }
    const LevelCustomSounds& CustomSounds() const { return m_customSounds; }

    // ---- the script's tools (LevelScriptTools.cpp) ---------------------------
    // The script's tables of custom parameters, particle clip boxes and
    // projector videos.
    LevelScriptState& ScriptState() { return m_scriptState; }
    // The world's rain or snow around the player; null, logged, without a
    // player or for another kind.
    SceneObject* CreateWeather(uint32_t kind);

    // Calls the "Level" table's function; false when there is none.
    bool CallLevelFunction(const char* function, const void* args, int32_t count, int32_t* result) override;
    bool HasLevelFunction(const char* function) const override;

private:
    bool ReadTagPoints(IFileStream* stream, uint32_t size);
    bool ReadSounds(IFileStream* stream, uint32_t size);
    bool ReadMission(IFileStream* stream, uint32_t size);
    bool ReadAnchorPoints(IFileStream* stream, uint32_t size);
    bool ReadTriggers(IFileStream* stream, uint32_t size);
    // The flares: sprites of the world, each at its light.
    bool ReadFlares(IFileStream* stream, uint32_t size);
    bool ReadParticles(IFileStream* stream, uint32_t size);
    bool RefuseDamagedChunk(uint32_t tag, uint32_t size);
    void StartAI();
    // The step sounds the level's actors can make, on every surface, read
    // as the level loads and kept while it lasts.
    void KeepStepSounds();
    // The clothes a change of clothes leaves lying are made in a frame in
    // play: room for one for each actor who can give his, in the items'
    // blocks and in the level's and the entities' lists.
    void KeepClothesRoom();
    void UpdateTimers();
    // The game menu opens when its time has come.
    void UpdateGameMenuTime();
    // The sound listener follows the active camera; the sound manager hears
    // this level's world.
    void UpdateSoundListener(float dt);
    void ReleaseObjects();
    bool ReadEntities(IFileStream* stream, uint32_t size);
    bool ReadEntity(IFileStream* stream, uint32_t size);
    bool ReadEquipmentPacks(IFileStream* stream, uint32_t size);
    // The world's reports of physics impacts ('PHSD', 'EXCL', 'PHIP').
    void OnPhysicsSound(const void* record);
    void OnExplosiveHit(Brush* brush, Node* node);
    void OnImpulseNode(Node* node);
    // Save games: the records of the level's save, each listed once for the
    // save and the load (LevelSave.cpp).
    bool ReadSaveState(StreamReader* reader);
    bool ExpectSaveChunk(StreamReader* reader, uint32_t tag);
    void TakeBackContainedItems();
    void SerializeMissionPack(RecordArchive& archive);
    void SerializeSaveHeader(RecordArchive& archive);
    void SerializeObjects(RecordArchive& archive);
    void SerializeObject(RecordArchive& archive, BaseEntity* object);
    bool SetUpRestoredObject(BaseEntity* object, const char* templateName);
    void SerializeLevelFileObjects(RecordArchive& archive);
    void SerializeLevelState(RecordArchive& archive);
    void SerializeArmedCharges(RecordArchive& archive);
    void SerializeDroppedMagazines(RecordArchive& archive);
    void SerializeLevelStateExtras(RecordArchive& archive);
    void SerializeLevelStateAdditions(RecordArchive& archive);
    void SerializeRandomState(RecordArchive& archive);
    bool RestoreAI(StreamReader* reader);
    // "OnSave" and "OnRestore" of the level script with the "Stream" table
    // on the writer or reader.
    bool RunScriptSave(StreamWriter* writer);
    bool RunScriptRestore(StreamReader* reader);

    String m_sName;
    // The tasks, timers and end of the mission the level plays.
    MissionState m_mission;
    float m_fLevelTime = 0.0f;
    float m_fPreviousLevelTime = 0.0f;
    bool m_bSavingEnabled = true;
    bool m_bGameMenuEnabled = true;
    bool m_bPaused = false;
    // The paused game's blur behind the game menu.
    LevelScreenBlur m_screenBlur;
    // The tracks of the level file and the one playing.
    LevelMusic m_music;
    bool m_bScriptRegistered = false;
    ScriptSaveStream m_ScriptStream;
    bool m_bFileFailed = false;

    std::unique_ptr<World> m_pWorld;
    std::unique_ptr<AIManagerBase> m_pAIManager;
    BaseEntity* m_pPlayer = nullptr;
    EquipmentPack* m_pEquipmentPack = nullptr;
    // The pack a loaded game's save kept, when the level plays with it.
    std::unique_ptr<EquipmentPack> m_pLoadedPack;
    LevelView m_view{*this};
    LevelControl m_control{*this, m_view.FreeCamera()};
    LevelHud m_hud;

    std::vector<BaseEntity*> m_aObjects;
    // Every object by its node (sorted by node), and the lists of the
    // frame's queries.
    std::vector<std::pair<const Node*, BaseEntity*>> m_mObjectsByNode;
    // Where the node's entry is in m_mObjectsByNode, or where it would go.
    size_t ObjectsByNodeIndex(const Node* node) const;
    std::vector<BaseCombatActor*> m_aCombatActors;
    std::vector<UsableObject*> m_aUsables;
    LevelMarkers m_markers{*this};
    LevelDoors m_doors{*this};
    std::vector<Vehicle*> m_aVehicles;
    String m_asActionHandlers[AH_EVENT_COUNT];

    LevelItems m_items{*this};
    std::vector<std::unique_ptr<EquipmentPack>> m_aEquipmentPacks;
    LevelStatistics m_Statistics;
    LevelBullets m_bullets{*this, m_Statistics};
    CreationParams m_DefaultParams;
    float m_fGameMenuAt = -1.0f;

    // A save game being loaded.
    LevelRestore m_restore;
    // The AI's share of the frame.
    double m_dAIUpdateSeconds = 0.0;
    double m_dAICpuSeconds = 0.0;
    LevelSoundListener m_soundListener;
    LevelCustomSounds m_customSounds{*this};
    LevelMap* m_pMap = nullptr;
    LevelCameras m_cameras{*this};
    LevelScriptState m_scriptState{*this};
    int32_t m_iWearFormId = 0;
    bool m_bHasBodyDropPoint = false;
    Vec3 m_vBodyDropPoint{};

    // The load's progress through the level file's chunks.
    LevelLoadMeter m_loadProgress;
};

// The aspect (height / width) of the level's view of a back buffer of that
// size: 0.75 for the screens from 4:3 to 16:13 (ratios 0.75 to 0.81).
float ViewAspect(int32_t width, int32_t height);

// The level link over the game's Level.
LevelLink* GetGameLevelLink();

}  // namespace Vask
