/*
 * Stands in for the templates, player control, game interface, AI and level code behind the
 * application's links, so a test can run the application and then check what it called and in what
 * order. Installed owns the fakes and connects them; Levels makes a numbered Level whenever the
 * application asks for one. Most operations go through Record into a shared journal, which Calls,
 * Count, Find and IndexOf search. Some setters and queries leave no entry and only use public
 * fields, which tests also set beforehand to choose the answers.
 */
#pragma once
// Recording stand-ins for the subsystems the application reaches through its
// links. Every call they receive goes into one journal, with a note of which
// of the real services existed at that moment.
#include "AI/framework/AILink.h"
#include "Collision/Collision.h"
#include "Core/Stream.h"
#include "EffectSystem/EffectSystem.h"
#include "Game/entity/HudLink.h"
#include "Game/level/LevelLink.h"
#include "Game/level/PlayerControlLink.h"
#include "Game/templates/TemplatesLink.h"
#include "GameUI/GameUILink.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "Script/ScriptHost.h"
#include "Sound/SoundManager.h"
#include "UI/Server.h"
#include "World/Camera.h"
#include "World/Node.h"
#include "World/WorldServer.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace FakeLinks {

// The call text is the subsystem, a dot, the operation and then its arguments after spaces, such
// as "ui.ShowInventory 1". The searches below compare this text, so changing its form breaks the
// tests that quote it.
struct Entry {
    std::string call;
    std::string services;  // the real services that existed
};

// A static inside an inline function gives one journal to all source files that include this
// header. It outlives the fakes, so a level deleted after Installed is gone can still record its
// end.
inline std::vector<Entry>& Journal()
{
    static std::vector<Entry> journal;
    return journal;
}

// The names come in the fixed order below, whatever order the services started in: with only sound
// and render alive the result is "render sound". With none alive it is empty.
inline std::string RealServices()
{
    std::string out;
    auto add = [&](bool present, const char* name) {
        if (present)
            out += out.empty() ? name : std::string(" ") + name;
    };
    add(Vask::GetRenderServer() != nullptr, "render");
    add(Vask::GetInputServer() != nullptr, "input");
    add(Vask::SoundManager::Get() != nullptr, "sound");
    add(Vask::g_opScriptHost != nullptr, "script");
    add(Vask::GetEffectSystem() != nullptr, "effects");
    add(Vask::GetUIServer() != nullptr, "ui");
    add(Vask::GetDefaultSurfaceMaterial() != nullptr, "surfaces");
    add(Vask::g_opWorldServer != nullptr, "world");
    return out;
}

// The services are looked up at the moment of the call, so the entry still shows them after they
// have been destroyed.
inline void Record(const std::string& call)
{
    Journal().push_back({call, RealServices()});
}

// The calls recorded, in order; with a prefix only those that start with it.
inline std::vector<std::string> Calls(const std::string& prefix = "")
{
    std::vector<std::string> out;
    // An entry shorter than the prefix does not match, and an empty prefix matches everything.
    // Include the dot when asking for one level: "level1" also finds "level10.New", "level1." does
    // not.
    for (const Entry& entry : Journal())
        if (entry.call.compare(0, prefix.size(), prefix) == 0)
            out.push_back(entry.call);
    return out;
}

// The whole text must match, arguments included, so "ui.EnableHud 1" and "ui.EnableHud 0" are
// counted apart.
inline int Count(const std::string& call)
{
    const std::vector<std::string> calls = Calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Gives the first match, or null. The pointer leads into the journal's vector, so it must not be
// kept across another recorded call, which may move the entries.
inline const Entry* Find(const std::string& call)
{
    for (const Entry& entry : Journal())
        if (entry.call == call)
            return &entry;
    return nullptr;
}

// The position of the first match in the whole journal. Two positions can be compared to prove an
// order, but rule out -1 first: a call that never came would seem to precede the others.
inline int IndexOf(const std::string& call)
{
    const std::vector<std::string> calls = Calls();
    auto it = std::find(calls.begin(), calls.end(), call);
    return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
}

class Templates : public Vask::TemplatesLink {
public:
    // Reports success without opening the file; the journal entry is the only effect.
    bool LoadTemplateFile(uint32_t, const char* path) override
    {
        Record(std::string("templates.Load ") + path);
        return true;
    }
    // Hands the caller the names in variants, in their order, as if they had been read from the
    // file. The list may be null, and then only the entry is made.
    bool SetActorPlayerMark(const char* file, const char* name, Vask::StringArray* out) override
    {
        Record(std::string("templates.PlayerMark ") + file + " " + name);
        if (out)
            for (const std::string& variant : variants)
                out->Add(Vask::String(variant.c_str()));
        return true;
    }
    void UnloadAllTemplates() override { Record("templates.UnloadAll"); }
    // Empty unless a test fills it, so by default no name is added.
    std::vector<std::string> variants;
};

class PlayerControl : public Vask::PlayerControlLink {
public:
    bool HasEscapeHandler() override { return escapeHandler; }
    void CallEscapeHandler() override { Record("player.EscapeHandler"); }
    // Dropping the flag makes HasEscapeHandler answer false from here on. CallEscapeHandler leaves
    // the flag alone, so the two entries show whether the application did both.
    void ClearEscapeHandler() override
    {
        Record("player.ClearEscapeHandler");
        escapeHandler = false;
    }
    Vask::EquipmentPack* GetCurrentEquipmentPack() override { return pack; }
    void SetCurrentEquipmentPack(Vask::EquipmentPack* p) override { pack = p; }
    // Returns the same pack, not a copy, so nothing is allocated and changes made through the
    // clone show in the original.
    Vask::EquipmentPack* CloneEquipmentPack(Vask::EquipmentPack* p) override { return p; }
    void SetPlayerCameraDistance(float d) override { cameraDistance = d; }
    // Flags are written as 1 or 0, here and in the other entries: true with code 5 gives
    // "player.SetLockKeyState 1 5".
    void SetLockKeyState(bool on, int32_t code) override
    {
        Record("player.SetLockKeyState " + std::to_string(on) + " " + std::to_string(code));
    }
    bool escapeHandler = false;
    Vask::EquipmentPack* pack = nullptr;
    float cameraDistance = 0.0f;
};

// The game interface as the application reaches it: its own link and the
// HUD's operations, recorded alike.
class GameUI : public Vask::GameUILink, public Vask::HudLink {
public:
    using Vask::HudLink::OpenGameMenu;
    using Vask::HudLink::ShowDynamiteTimer;
    using Vask::HudLink::ShowLockPick;

    // A test sets initializes to false beforehand to play an interface that fails to start; the
    // call is recorded either way.
    bool Initialize(const char* path) override
    {
        Record(std::string("ui.Initialize ") + path);
        return initializes;
    }
    void Shutdown() override { Record("ui.Shutdown"); }
    // The time step is kept in hudSteps and left out of the entry, so that all frames read alike
    // and can be counted with one text.
    void DrawHud(float dt) override
    {
        hudSteps.push_back(dt);
        Record("ui.DrawHud");
    }
    void StopHudSounds() override { Record("ui.StopHudSounds"); }
    // Writes a single 32-bit word, and LoadHudState must read exactly as much or whatever follows
    // in the stream would be misread. The word comes back in loadedHudWord, a separate field, so a
    // test can tell a real load from the value it started with.
    void SaveHudState(Vask::StreamWriter* writer) override
    {
        Record("ui.SaveHudState");
        writer->WriteUInt32(hudWord);
    }
    void LoadHudState(Vask::StreamReader* reader) override
    {
        Record("ui.LoadHudState");
        loadedHudWord = reader->ReadUInt32();
    }
    void ShowGameBriefing(bool show) override { Record("ui.ShowGameBriefing " + std::to_string(show)); }
    // A null page is recorded as "none", and the answer is false for any page.
    bool ShowHelp(const char* page) override
    {
        Record(std::string("ui.ShowHelp ") + (page ? page : "none"));
        return false;
    }
    void ShowInventory(bool show) override { Record("ui.ShowInventory " + std::to_string(show)); }
    void ShowLockPick(bool show) override { Record("ui.ShowLockPick " + std::to_string(show)); }
    void ShowDynamiteTimer(bool show) override { Record("ui.ShowDynamiteTimer " + std::to_string(show)); }
    void ShowGameMenu(bool show) override { Record("ui.ShowGameMenu " + std::to_string(show)); }
    void OpenGameMenu(int32_t mode) override { Record("ui.OpenGameMenu " + std::to_string(mode)); }
    void ResetDynamiteTimer() override { Record("ui.ResetDynamiteTimer"); }
    bool SetBackgroundPicture(const char*) override
    {
        Record("ui.SetBackgroundPicture");
        return false;
    }
    void ClearScreenEffects() override { Record("ui.ClearScreenEffects"); }
    // A null second argument is recorded as "0".
    void SetOverlay(int32_t a, const char* b) override
    {
        Record("ui.SetOverlay " + std::to_string(a) + " " + (b ? b : "0"));
    }
    // The time is cut to a whole number, so 1.5 is recorded as 1.
    void StartFadeIn(float s) override { Record("ui.StartFadeIn " + std::to_string(static_cast<int>(s))); }
    void ResetFade() override { Record("ui.ResetFade"); }
    void EnableWindowAnimation(bool on) override { Record("ui.EnableWindowAnimation " + std::to_string(on)); }
    void EnableHud(bool on) override { Record("ui.EnableHud " + std::to_string(on)); }
    void SetLargeFontMode(bool on) override { Record("ui.SetLargeFontMode " + std::to_string(on)); }
    // Both flags are recorded, but only the first decides what IsUiMode answers afterwards.
    void SetUiMode(bool on, bool flag) override
    {
        Record("ui.SetUiMode " + std::to_string(on) + " " + std::to_string(flag));
        uiMode = on;
    }
    bool IsUiMode() override { return uiMode; }
    void AddSmallMessage(const char* text, uint32_t, float) override { Record(std::string("ui.AddSmallMessage ") + text); }
    void SetCrosshairScale(float scale) override { crosshairScale = scale; }
    void ShowMissionScore(Vask::GameLevel*, int32_t a, int32_t b) override
    {
        Record("ui.ShowMissionScore " + std::to_string(a) + " " + std::to_string(b));
    }

    bool initializes = true;
    bool uiMode = false;
    uint32_t hudWord = 0x1234;
    uint32_t loadedHudWord = 0;
    float crosshairScale = 0.0f;
    std::vector<float> hudSteps;
};

class AI : public Vask::AILink {
public:
    void StartupAI() override { Record("ai.Startup"); }
    void ShutdownAI() override { Record("ai.Shutdown"); }
    void SetupAIDifficulty(int32_t d) override { Record("ai.SetupDifficulty " + std::to_string(d)); }
    // The text chooses the operation: null toggles the flag, an empty string clears it and any
    // other text sets it, even "0". Starting from 0, flag 4 with null gives 4, and with null again
    // 0. No entry is made; read cheatFlags instead.
    void SetCheatFlag(uint32_t flag, const char* text) override
    {
        if (!text)
            cheatFlags ^= flag;
        else if (!*text)
            cheatFlags &= ~flag;
        else
            cheatFlags |= flag;
    }
    uint32_t GetCheatFlags() override { return cheatFlags; }
    // The error stack is reported as empty, so GetErrorStackEntry has nothing to give and leaves
    // its outputs untouched.
    int32_t GetErrorStackCount() override { return 0; }
    void GetErrorStackEntry(int32_t, const char**, int32_t*) override {}
    uint32_t cheatFlags = 0;
};

// A level that records its calls. Its save state is one chunk 'LEVL' with its
// name and mission time; a level made with failSaveAfterBytes writes part of
// it and reports failure.
class Level : public Vask::GameLevel {
public:
    static constexpr uint32_t CHUNK = 0x4C45564Cu;  // 'LEVL'

    // Recorded before Levels::configure sees the level, so "level1.New" comes ahead of anything
    // configure causes. The matching Delete entry shows when the application let the level go.
    explicit Level(int serial) : serial(serial) { Record("level" + std::to_string(serial) + ".New"); }
    ~Level() override { Record("level" + std::to_string(serial) + ".Delete"); }

    // Calls with arguments pass a trailing space in the name: Name("Load ") on the second level
    // gives "level2.Load ", to which the argument is added.
    std::string Name(const char* call) const { return "level" + std::to_string(serial) + "." + call; }

    bool Load(const char* levelName, bool newMission) override
    {
        Record(Name("Load ") + levelName + (newMission ? " mission" : ""));
        // Notes the collision setting in force during the load, which the application may change
        // again before a test can look.
        collisionTreesWhileLoading = Vask::Collision::IsLevelCollisionEnabled();
        name = levelName;
        return loads;
    }
    // The whole chunk is written even when saves is false, so a refused save still leaves its
    // bytes in the writer. The name goes before the time, and LoadState reads them in that order.
    bool SaveState(Vask::StreamWriter* writer) override
    {
        Record(Name("SaveState"));
        writer->BeginChunk(CHUNK);
        writer->WriteString(name.c_str());
        writer->WriteFloat(missionTime);
        writer->EndChunk();
        return saves;
    }
    bool LoadState(Vask::StreamReader* reader) override
    {
        Record(Name("LoadState"));
        // Taken before anything is read, so the note is valid even if the load then fails. Without
        // a sound manager it is false.
        const Vask::SoundManager* sound = Vask::SoundManager::Get();
        soundPausedWhileLoading = sound && sound->IsPaused();
        // A missing chunk or one with another tag fails the load before the name or the time is
        // touched.
        if (!reader->BeginChunk() || reader->ChunkTag() != CHUNK)
            return false;
        Vask::String text;
        if (!reader->ReadString(text) || !reader->ReadFloat(missionTime))
            return false;
        // The name changes only after both reads have succeeded, while the time is read straight
        // into its field.
        name = text.c_str();
        return reader->EndChunk();
    }
    void AfterLoad() override { Record(Name("AfterLoad")); }
    void ReapplyScreenEffects() override { Record(Name("ReapplyScreenEffects")); }
    void RestartTimers(float) override { Record(Name("RestartTimers")); }
    void RestoreWorld() override { Record(Name("RestoreWorld")); }
    void RegisterScriptAPI() override { Record(Name("RegisterScriptAPI")); }
    void UnregisterScriptAPI() override { Record(Name("UnregisterScriptAPI")); }
    // Frames go into updates and not into the journal. The hook runs after the pair is stored, so
    // a test can act in the middle of a frame, for instance by asking the application for
    // something while the level is updating.
    void Update(float now, float dt) override
    {
        updates.push_back({now, dt});
        if (onUpdate)
            onUpdate();
    }
    void Render(float, float) override {}
    void ResetCamera() override { Record(Name("ResetCamera")); }
    void SetPaused(bool) override { Record(Name("SetPaused")); }
    void ClearPaused() override { Record(Name("ClearPaused")); }
    void PauseMusic(bool pause, bool) override { Record(Name("PauseMusic ") + std::to_string(pause)); }
    void SetScreenBlur(float strength, int32_t) override
    {
        Record(Name("SetScreenBlur ") + std::to_string(static_cast<int>(strength)));
    }
    // Follows StartMusic and StopMusic only; PauseMusic is recorded but does not change the
    // answer.
    bool HasMusic() override { return music; }
    void StartMusic() override
    {
        Record(Name("StartMusic"));
        music = true;
    }
    void StopMusic(bool) override
    {
        Record(Name("StopMusic"));
        music = false;
    }
    // From here on HasPlayer answers true and GetPlayerNode gives a node instead of null. A null
    // start is recorded as "default", and the equipment pack is ignored.
    void CreatePlayer(const char* start, Vask::EquipmentPack*) override
    {
        Record(Name("CreatePlayer ") + (start ? start : "default"));
        player = true;
    }
    void RespawnPlayer() override { Record(Name("RespawnPlayer")); }
    // The entry puts the family before the template, the reverse of the parameters. The template
    // name "missing" is the one that fails, and its placement is kept all the same.
    bool CreateItem(const char* templateName, const char* family, const Vask::ItemPlacement& placement) override
    {
        Record(Name("CreateItem ") + family + " " + templateName + " " + std::to_string(placement.code));
        lastPlacement = placement;
        return std::string(templateName) != "missing";
    }
    // Null until a test sets controller, whereas the free camera is there from the start.
    Vask::Camera* GetControllerCamera() override { return controller ? &controllerCamera : nullptr; }
    Vask::Camera* GetFreeCamera() override { return &freeCamera; }
    Vask::Node* GetPlayerNode() override { return player ? &playerNode : nullptr; }
    void SetPostEffect(int32_t kind, const void* value) override
    {
        postEffectKind = kind;
        // The value is read as one float whatever the kind, so callers must pass a pointer to a
        // float and never null.
        postEffect = *static_cast<const float*>(value);
    }
    const char* GetName() override { return name.c_str(); }
    bool IsCutSceneMode() override { return cutScene; }
    bool IsMissionFailed() override { return missionFailed; }
    bool IsSavingEnabled() override { return savingEnabled; }
    float GetMissionTime() override { return missionTime; }
    void SetMissionTime(float seconds) override { missionTime = seconds; }
    Vask::EquipmentPack* GetEquipmentPack() override { return nullptr; }
    bool HasAIManager() override { return aiManager; }
    bool IsCutSceneController() override { return cutSceneController; }
    void FinishCutScene() override { Record(Name("FinishCutScene")); }
    bool IsPlayerControlActive() override { return playerControl; }
    void EnterPlayerControlUiMode() override { Record(Name("EnterPlayerControlUiMode")); }
    bool HasPlayer() override { return player; }
    uint8_t GetPlayerHealth() override { return playerHealth; }
    uint32_t GetPlayerStateFlags() override { return playerFlags; }
    void SetPlayerReceiveShadows(bool on) override { Record(Name("SetPlayerReceiveShadows ") + std::to_string(on)); }
    void PreparePlayerModel(bool shadows) override { Record(Name("PreparePlayerModel ") + std::to_string(shadows)); }

    int serial;
    std::string name;
    // The answers from here on are best set in Levels::configure, which runs before the
    // application can call the level.
    bool loads = true;
    bool saves = true;
    bool cutScene = false;
    bool cutSceneController = false;
    bool missionFailed = false;
    bool savingEnabled = true;
    bool music = false;
    bool player = false;
    uint8_t playerHealth = 100;
    uint32_t playerFlags = 0;
    float missionTime = 0.0f;
    // Starts true, so false proves that Load ran with level collision off. The next field starts
    // false, so true proves that LoadState ran with the sound paused.
    bool collisionTreesWhileLoading = true;
    bool soundPausedWhileLoading = false;
    // Stays -1 until SetPostEffect is first called.
    int32_t postEffectKind = -1;
    float postEffect = 0.0f;
    bool aiManager = false;
    bool controller = false;
    bool playerControl = false;
    Vask::Camera controllerCamera;
    Vask::Camera freeCamera;
    Vask::Node playerNode;
    Vask::ItemPlacement lastPlacement;
    std::vector<std::pair<float, float>> updates;
    std::function<void()> onUpdate;
};

class Levels : public Vask::LevelLink {
public:
    // Serials start at 1 and go up with each level. The application receives the level only after
    // configure has run, so loads = false set there already applies to the first Load. Whoever
    // asked for the level owns it and deletes it.
    Vask::GameLevel* CreateLevel() override
    {
        Level* level = new Level(++made);
        if (configure)
            configure(*level);
        last = level;
        return level;
    }
    void DestroyObjectClassRegistry() override { Record("levels.DestroyObjectClassRegistry"); }
    void ClearPointerRegistries() override { Record("levels.ClearPointerRegistries"); }

    int made = 0;
    // Not reset when that level is deleted, so use it only while the level is known to be alive.
    Level* last = nullptr;
    std::function<void(Level&)> configure;
};

// Every link installed for the life of the object, and the journal emptied.
struct Installed {
    Templates templates;
    PlayerControl player;
    GameUI ui;
    AI ai;
    Levels levels;

    Installed()
    {
        // Emptied before the links are set, so entries left by an earlier test are not counted in
        // this one.
        Journal().clear();
        Vask::g_TemplatesLink.Install(&templates);
        Vask::g_PlayerControlLink.Install(&player);
        // The same object serves this link and the HUD link, so calls through either share its
        // fields and appear as "ui." entries.
        Vask::g_GameUILink.Install(&ui);
        Vask::g_HudLink.Install(&ui);
        Vask::g_AILink.Install(&ai);
        Vask::g_LevelLink.Install(&levels);
    }
    ~Installed()
    {
        // The destructor's body runs before the members are destroyed, so no link is left pointing
        // at a dead fake.
        Vask::g_TemplatesLink.Install(nullptr);
        Vask::g_PlayerControlLink.Install(nullptr);
        Vask::g_GameUILink.Install(nullptr);
        Vask::g_HudLink.Install(nullptr);
        Vask::g_AILink.Install(nullptr);
        Vask::g_LevelLink.Install(nullptr);
    }
};

}  // namespace FakeLinks
