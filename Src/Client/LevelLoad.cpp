// Loading levels by name, writing save games around the level's own state,
// and replacing the running level with a save game.
#include "Client/App.h"

#include "AI/framework/AILink.h"
#include "Base/Log.h"
#include "Collision/Collision.h"
#include "Core/Clock.h"
#include "Core/ConVar.h"
#include "Core/FileReplace.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "Core/UserFolders.h"
#include "EffectSystem/EffectSystem.h"
#include "Game/entity/HudLink.h"
#include "Game/level/LevelLink.h"
#include "Game/level/PlayerControlLink.h"
#include "GameUI/GameUILink.h"
#include "RenderSystem/ShaderGlobals.h"
#include "Script/ScriptHost.h"
#include "Sound/SoundManager.h"
#include "World/WorldServer.h"

namespace Vask {

namespace {

// Already carries its extension, so it goes through SaveFilePath as it stands and not through
// NamedSavePath, which would append a second one.
const char* const QUICK_SAVE_FILE = "quicksave.demossv";

// The options' key of a player action's code.
uint16_t PlayerActionKey(uint32_t code, void* options)
{
    // The void pointer is the address of m_Options that App::BindPlayerKeys passes along with this
    // function; the cast holds for nothing else.
    return static_cast<const GameOptions*>(options)->GetActionKey(code);
}

// A file of the current profile's folder; the name alone (beside the
// working directory) without a profile. Names come from the console,
// scripts and menus: one that would leave the folder is refused.
bool SaveFilePath(const char* fileName, String* out)
{
    if (!IsPlainFileName(fileName)) {
        LogMessage("WARNING: Invalid save name <%s>", fileName ? fileName : "");
        return false;
    }
    if (GetCurrentProfile()) {
        GetProfileFolder(out);
        *out += "/";
        *out += fileName;
    } else {
        *out = fileName;
    }
    return true;
}

// A named save: the name with the save extension.
bool NamedSavePath(const char* name, String* out)
{
    if (!IsPlainFileName(name))
        return SaveFilePath(name, out);
    String fileName(name);
    fileName += SAVE_EXTENSION;
    return SaveFilePath(fileName.c_str(), out);
}

}  // namespace

const char* GetSaveExtension()
{
    return SAVE_EXTENSION;
}

// Has no trailing slash, unlike the prefix SaveFilePath builds. Without a profile the answer is
// the working directory, which is where a bare file name from SaveFilePath ends up too.
void GetSaveFolder(String* out)
{
    if (GetCurrentProfile())
        GetProfileFolder(out);
    else
        *out = ".";
}

bool GetSaveGamePath(const char* name, String* out) { return NamedSavePath(name, out); }

// Destroys the opened reader only. m_sPendingRequest keeps its text, so both callers in this file
// overwrite it straight afterwards.
void App::DropPendingLoad()
{
    m_pPendingLoad.reset();
}

void App::CloseGameWindows()
{
    g_GameUILink->ShowGameBriefing(false);
    g_HudLink->ShowHelp(nullptr);
    g_GameUILink->ShowInventory(false);
    g_GameUILink->ShowLockPick(false);
}

void App::LoadLevel(const char* name, int32_t mode)
{
    // While m_bInFrame is set the request is only noted, because loading on the spot would destroy
    // the level in the middle of the frame.
    if (m_bInFrame) {
        // One request slot: the level replaces a waiting video or save game.
        DropPendingLoad();
        m_sPendingRequest = name;
        m_iPendingLevelMode = mode;
        return;
    }

    m_bLoading = true;
    m_bClockStarted = false;
    HideConsole();

    GameUILink& ui = g_GameUILink.Get();
    HudLink& hud = g_HudLink.Get();
    // The old level is destroyed before the new one is created, so a failed load leaves the
    // application without a level. LoadGame works the other way round and keeps the old level
    // until the save has been read.
    if (m_pLevel) {
        m_pLevel->UnregisterScriptAPI();
        ui.ShowLockPick(false);
        if (g_opScriptHost)
            g_opScriptHost->ClearLoadedFiles();
        ui.EnableWindowAnimation(false);
        CloseGameWindows();
        hud.ResetDynamiteTimer();
        hud.SetOverlay(0, nullptr);
        hud.SetBackgroundPicture(nullptr);
        ui.ClearScreenEffects();
        m_pLevel.reset();
        if (m_pEffectSystem)
            m_pEffectSystem->RemoveParticleClips(-1);
        ui.EnableWindowAnimation(true);
    }
    if (m_pSoundManager)
        m_pSoundManager->StopAllSounds();

    // Set before Load, so whatever the level changes in these variables while it loads stays in
    // force.
    SetConVarFloat("cl_viewdist", 1000.0f);
    SetConVarFloat("r_farclip", 4000.0f);
    SetConVarFloat("cl_fogfactor", 0.0f);
    SetConVarFloat("r_nearclip", 1.0f);
    SetConVarFloat("r_hudcsf", 0.15f);
    SetConVarFloat("hud_mapzoom", 1.0f);

    ui.SetUiMode(false, false);
    hud.SetLargeFontMode(false);
    ui.StopHudSounds();
    ui.EnableHud(true);
    g_PlayerControlLink->ClearEscapeHandler();

    // The local pointer owns the new level until it moves into m_pLevel. The failure returns
    // therefore destroy it, and m_pLevel is null during the whole of Load.
    std::unique_ptr<GameLevel> created(g_LevelLink->CreateLevel());
    GameLevel* level = created.get();
    if (!level) {
        LogMessage("WARNING: Failed to load level %s", name);
        m_bLoading = false;
        return;
    }
    level->ResetCamera();
    level->RegisterScriptAPI();
    // Level collision stays off during the load for modes above 0. The failure path and the
    // success path each turn it on again, and any return added between them has to do the same.
    if (mode > 0)
        Collision::SetLevelCollisionEnabled(false);
    // LoadingScreen::Begin joins folder and level name without a separator, so the folder must end
    // in one, as the fallback does.
    const ConVar* levelsFolder = FindConVar("g_levelsdir");
    m_LoadingScreen.Begin(levelsFolder ? levelsFolder->GetString() : "Levels\\", name);
    // The level holds the progress pointer only during Load, so nothing reports to the loading
    // screen once End has run.
    level->SetLoadProgress(&m_LoadingScreen);
    const bool loaded = level->Load(name, mode == LEVEL_MODE_MISSION);
    level->SetLoadProgress(nullptr);
    m_LoadingScreen.End();
    if (!loaded) {
        LogMessage("WARNING: Failed to load level %s", name);
        created.reset();
        if (mode > 0)
            Collision::SetLevelCollisionEnabled(true);
        m_bLoading = false;
        return;
    }
    if (mode > 0)
        Collision::SetLevelCollisionEnabled(true);
    m_pLevel = std::move(created);
    // The level's clock stood at 0 while it loaded: what its script timed
    // meanwhile, and what is timed from here on (the player, "OnLoaded",
    // its music), runs on the game's clock.
    level->RestartTimers(GetTime());

    if (mode == LEVEL_MODE_MISSION) {
        // The player's keys and look as the options have them now.
        BindPlayerKeys();
        g_PlayerControlLink->SetInvertMouse(m_Options.invertMouse);
        // The current pack is taken out and handed to the new player. RestartLevel relies on this:
        // it makes a clone the current pack, and the player created here receives it. Clearing the
        // current pack first keeps the same pack from being given to a later level again.
        EquipmentPack* pack = g_PlayerControlLink->GetCurrentEquipmentPack();
        g_PlayerControlLink->SetCurrentEquipmentPack(nullptr);
        level->CreatePlayer(m_sPlayerStartPoint.IsEmpty() ? nullptr : m_sPlayerStartPoint.c_str(), pack);
        if (level->HasPlayer())
            level->PreparePlayerModel(m_bReceiveShadows);
    }
    hud.StartFadeIn(3.0f);

    if (g_opScriptHost) {
        g_opScriptHost->SetTable("Level");
        if (g_opScriptHost->HasFunction("OnLoaded")) {
            // The script learns from this argument in which mode the level was started.
            const ScriptCallValue argument = ScriptCallValue::Integer(mode);
            g_opScriptHost->CallFunction("OnLoaded", &argument, 1, nullptr, 0);
            // Removed once called; otherwise a following level that defines no OnLoaded of its own
            // would find and run this one.
            g_opScriptHost->ClearName("OnLoaded");
        }
        g_opScriptHost->SetTable(nullptr);
    }

    // The load may have moved r_farclip away from the 4000 set above. Its value now becomes the
    // base, and it has to be read before SetViewDistance applies the player's view distance.
    m_fFarClipBase = GetConVarFloat("r_farclip", m_fFarClipBase);
    SetViewDistance(m_Options.video.viewDistance);
    level->StartMusic();
    m_Options.SetGameplayOptions(m_Options.gameplay);
    m_Options.ApplyPostEffectOptions();

    // Compares the pointers, not the text. SetTextureQuality passes the buffer of
    // m_sCurrentLevelName itself, and assigning the string from its own buffer has to be avoided.
    // The mode can stay in that case, since that caller passes m_iCurrentLevelMode as well.
    if (name != m_sCurrentLevelName.c_str()) {
        m_sCurrentLevelName = name;
        m_iCurrentLevelMode = mode;
    }
    // Set by SetTextureQuality when the reload began in UI mode, which the SetUiMode call further
    // up switched off. It serves for one load only.
    if (m_bRestoreUiMode) {
        ui.SetUiMode(true, true);
        m_bRestoreUiMode = false;
    }
    m_bLoading = false;
    ClearGlobalTextureSlots();
}

void App::BindPlayerKeys()
{
    g_PlayerControlLink->BindPlayerKeys(PlayerActionKey, &m_Options);
}

void StartLevel(const char* name, int32_t difficulty, int32_t mode)
{
    if (!g_opApp)
        return;
    g_HudLink->SetOverlay(0, nullptr);
    g_HudLink->StartFadeIn(1.0f);
    ResetLevelConVars();
    // A negative difficulty means the present one: with difficulty 2 set, passing -1 calls
    // SetDifficulty(2), which still sets up the AI again.
    SetDifficulty(difficulty <= -1 ? GetDifficulty() : difficulty);
    g_opApp->LoadLevel(name, mode);
}

void StartLevelByIndex(int32_t index, int32_t difficulty)
{
    // An index outside the level list does nothing, so the empty name GetLevelName returns for it
    // never reaches StartLevel.
    if (index >= 0 && index < GetLevelCount())
        StartLevel(GetLevelName(index), difficulty, LEVEL_MODE_MISSION);
}

// Sets only the glow variables, because LoadLevel itself resets view distance, clipping, fog and
// the HUD values.
void App::LoadMenuLevel()
{
    g_HudLink->SetOverlay(0, nullptr);
    g_HudLink->StartFadeIn(1.0f);
    SetConVarFloat("r_glow_r", 8.0f);
    SetConVarBool("r_glow", false);
    SetConVarFloat("r_glow_g", 1.1f);
    SetConVarInt("r_glow_b", 255);
    LoadLevel("gamemenu", LEVEL_MODE_MENU);
}

void RestartLevel()
{
    App* app = g_opApp;
    if (!app || app->GetCurrentLevelName().IsEmpty())
        return;
    g_HudLink->SetOverlay(0, nullptr);
    g_HudLink->StartFadeIn(1.0f);
    ResetLevelConVars();
    // The pack is cloned while the level still exists, since LoadLevel destroys that level before
    // it creates the new player. The clone waits as the current pack until LoadLevel picks it up.
    if (GameLevel* level = app->GetLevel()) {
        if (EquipmentPack* pack = level->GetEquipmentPack())
            g_PlayerControlLink->SetCurrentEquipmentPack(g_PlayerControlLink->CloneEquipmentPack(pack));
    }
    app->LoadLevel(app->GetCurrentLevelName().c_str(), app->GetCurrentLevelMode());
}

// With a level known, the new quality takes effect by loading that level again from its name and
// mode. It starts afresh, as the state of the running level is not carried over.
void App::SetTextureQuality(int32_t quality)
{
    m_iTextureQuality = quality;
    ApplyTextureQuality(quality);
    if (m_sCurrentLevelName.IsEmpty())
        return;
    m_bRestoreUiMode = g_GameUILink->IsUiMode();
    LoadLevel(m_sCurrentLevelName.c_str(), m_iCurrentLevelMode);
}

void SetTextureQuality(int32_t quality)
{
    if (g_opApp)
        g_opApp->SetTextureQuality(quality);
}

// Has to run before a level loads, or it would wipe out the values the level sets. LoadGame takes
// a snapshot of the variables first, so that it can undo this when the save cannot be read.
void ResetLevelConVars()
{
    SetConVarFloat("r_glow_r", 8.0f);
    SetConVarFloat("r_glow_g", 1.1f);
    SetConVarFloat("cl_viewdist", 1000.0f);
    SetConVarFloat("cl_fogfactor", 0.0f);
    SetConVarFloat("r_hudcsf", 0.15f);
    SetConVarFloat("hud_mapzoom", 1.0f);
    SetConVarBool("r_glow", false);
    SetConVarInt("r_glow_b", 255);
    SetConVarInt("g_maxblood", 4);
    SetConVarInt("r_wfloor2", 0);
    SetConVarBool("cl_tracecombat", true);
    SetConVarFloat("cl_vehicle_camera_radius", 2.0f);
    if (g_opWorldServer)
        g_opWorldServer->ResetGlobals();
}

// Writes the level's state, then one chunk with the HUD state followed by the difficulty. LoadGame
// reads in exactly this order, so a change here needs the same change there and breaks existing
// saves.
bool App::CreateState(const char* path)
{
    if (!m_pLevel)
        return false;
    // The save goes to a new file that replaces the old one only when the
    // level, the HUD and the difficulty were all written.
    const bool saved = ReplaceFile(path, [&](const char* temporary) {
        FileStreamWriter writer;
        if (!writer.Open(temporary))
            return false;
        // A failure here does not stop the writing, but it makes the function return false at the
        // end, so the previous save stays.
        const bool level = m_pLevel->SaveState(&writer);
        writer.BeginChunk(SAVE_HUD_CHUNK);
        g_GameUILink->SaveHudState(&writer);
        writer.WriteUInt32(static_cast<uint32_t>(GetDifficulty()));
        writer.EndChunk();
        // Closing can still fail when the last data goes to disk, so its result counts as much as
        // that of the level.
        const bool closed = writer.Close();
        if (!level)
            LogMessage("WARNING: Failed to save level state <%s>", path);
        return level && closed;
    });
    if (!saved)
        LogMessage("WARNING: Failed to create state <%s>", path);
    return saved;
}

// Takes a name without extension and leaves the question whether saving is allowed to the caller;
// SaveGameToFile takes a complete file name and asks IsSavingAllowed itself.
bool SaveGame(const char* name)
{
    String path;
    if (!g_opApp || !NamedSavePath(name, &path))
        return false;
    LogMessage("Save game: %s", path.c_str());
    return g_opApp->CreateState(path.c_str());
}

// A pause forbids saving unless the menu caused it, since a save can be made from the menu. Health
// counts only when there is a player, so a level without one can still be saved.
bool App::IsSavingAllowed()
{
    if (!m_pLevel || m_pLevel->IsCutSceneMode() || m_pLevel->IsMissionFailed() || !m_pLevel->IsSavingEnabled())
        return false;
    if (m_pLevel->HasPlayer() && m_pLevel->GetPlayerHealth() == 0)
        return false;
    return !m_bPaused || m_bPausedByMenu;
}

void App::SaveGameToFile(const char* fileName, bool showMessage)
{
    String path;
    if (!IsSavingAllowed() || !SaveFilePath(fileName, &path))
        return;
    LogMessage("Save game: %s", path.c_str());
    if (CreateState(path.c_str()) && showMessage)
        g_HudLink->AddSmallMessage(GetLocalString(MakeFourCC("SAVG")), 0xFFFFFFFFu, 5.0f);
}

void App::QuickSave()
{
    if (!m_pLevel || !m_pLevel->IsSavingEnabled() || m_pLevel->IsCutSceneMode())
        return;
    SaveGameToFile(QUICK_SAVE_FILE, true);
}

// Opens the file at once, so a missing save is reported to the caller, while the loading itself
// waits. An earlier request is dropped only after the new file has opened; if that fails, the
// earlier one remains.
bool App::RequestLoadGame(const char* path)
{
    std::unique_ptr<StreamReader> reader = CreateStreamReader(STREAM_KIND_FILE, path);
    if (!reader) {
        LogMessage("WARNING: Failed top open state <%s>", path);
        return false;
    }
    // One request slot: a save game opened earlier and not loaded yet is
    // closed, never reused.
    DropPendingLoad();
    m_pPendingLoad = std::move(reader);
    m_sPendingRequest = path;
    return true;
}

bool RequestLoadGame(const char* name)
{
    String path;
    return g_opApp && NamedSavePath(name, &path) && g_opApp->RequestLoadGame(path.c_str());
}

void App::LoadSaveGame(const char* fileName, bool reopenMenu, bool immediate)
{
    if ((m_bPaused && !m_bPausedByMenu) || (m_pLevel && m_pLevel->IsCutSceneMode()))
        return;
    String path;
    if (!SaveFilePath(fileName, &path))
        return;
    // Remembered for LoadGame, which opens the menu again if it fails and clears the flag on every
    // way out. A deferred load needs it to last until the request is served.
    m_bReopenMenu = reopenMenu;
    if (immediate) {
        if (!LoadGame(path.c_str(), nullptr))
            LogMessage("WARNING: Failed to load save game <%s>", path.c_str());
        return;
    }
    // When the file does not open, no request is made and LoadGame will not run for it, so the
    // menu has to be opened again here.
    if (!RequestLoadGame(path.c_str()) && m_bReopenMenu) {
        g_GameUILink->OpenGameMenu(1);
        m_bReopenMenu = false;
    }
}

void App::QuickLoad()
{
    if (m_bPaused && !m_bPausedByMenu)
        return;
    if (m_pLevel && (!m_pLevel->IsSavingEnabled() || m_pLevel->IsCutSceneMode()))
        return;
    LoadSaveGame(QUICK_SAVE_FILE, false, true);
}

// Loads a save beside the running level and swaps the two only when the level state has been read
// and the HUD chunk found. Up to that point each failure leaves the old level in m_pLevel and
// undoes the changes made around it. The function owns the reader: RequestLoadGame's opened one
// can be passed in, or null to have the path opened here.
bool App::LoadGame(const char* path, std::unique_ptr<StreamReader> reader)
{
    GameUILink& ui = g_GameUILink.Get();
    HudLink& hud = g_HudLink.Get();
    if (!reader)
        reader = CreateStreamReader(STREAM_KIND_FILE, path);
    if (!reader) {
        LogMessage("WARNING: Failed to open state <%s>", path);
        if (m_bReopenMenu)
            ui.OpenGameMenu(1);
        m_bReopenMenu = false;
        return false;
    }

    LogMessage("Load game: %s", path);
    m_bClockStarted = false;
    HideConsole();
    ClearLoadedPointers();

    std::unique_ptr<GameLevel> created(g_LevelLink->CreateLevel());
    GameLevel* level = created.get();
    if (!level) {
        LogMessage("WARNING: Failed to load level state");
        if (m_bReopenMenu)
            ui.OpenGameMenu(1);
        m_bReopenMenu = false;
        return false;
    }
    level->ResetCamera();
    // The snapshot must come before the reset. From here on each way out either restores it, on
    // failure, or discards it, on success.
    SaveConVars();
    ResetLevelConVars();
    SetConVarFloat("r_farclip", 4000.0f);
    SetConVarFloat("r_nearclip", 1.0f);

    GameLevel* old = m_pLevel.get();
    // Only one level has its script API registered at a time: the old one steps back before the
    // new one registers, and the failure path swaps them back in the same manner.
    if (old) {
        old->UnregisterScriptAPI();
        old->StopMusic(false);
    }
    m_bLoading = true;
    // Paused, not stopped as in LoadLevel, so that the sounds can go on if the old level stays.
    if (m_pSoundManager)
        m_pSoundManager->PauseAll();
    level->RegisterScriptAPI();

    ui.EnableWindowAnimation(false);
    ui.ShowDynamiteTimer(false);
    CloseGameWindows();
    ui.ShowGameMenu(false);
    ui.ShowLockPick(false);
    ui.EnableWindowAnimation(true);
    ui.StopHudSounds();
    g_PlayerControlLink->ClearEscapeHandler();
    if (g_opScriptHost)
        g_opScriptHost->ClearLoadedFiles();
    const bool uiMode = ui.IsUiMode();
    ui.SetUiMode(false, false);

    const bool stateLoaded = level->LoadState(reader.get());
    // The chunk is opened only if the level state was read. On success it stays open until
    // EndChunk below, since the HUD state and the difficulty are read from it.
    const bool hudFollows = stateLoaded && reader->BeginChunk() && reader->ChunkTag() == SAVE_HUD_CHUNK;
    if (!hudFollows) {
        LogMessage(stateLoaded ? "WARNING: Failed to load hud state" : "WARNING: Failed to load level state");
        level->UnregisterScriptAPI();
        if (old)
            old->RegisterScriptAPI();
        created.reset();
        RestoreConVars();
        g_LevelLink->ClearPointerRegistries();
        ClearLoadedPointers();
        ui.SetUiMode(uiMode, uiMode);
        if (m_pSoundManager)
            m_pSoundManager->ResumeAll();
        // Comes after the new level has been destroyed, so nothing its destructor does can disturb
        // what is restored here.
        if (old)
            old->RestoreWorld();
        m_bLoading = false;
        if (m_bReopenMenu)
            ui.OpenGameMenu(1);
        m_bReopenMenu = false;
        return false;
    }

    if (old) {
        const char* oldName = old->GetName();
        // Within the same level the mission time never runs backwards: with 600 on the old level
        // and 400 in the save, the new level gets 600, while a saved 700 stays. The names are
        // compared without regard to case, and the old level must still exist for this.
        const char* newName = level->GetName();
        if (String(oldName ? oldName : "").EqualsNoCase(newName ? newName : "") &&
            old->GetMissionTime() > level->GetMissionTime())
            level->SetMissionTime(old->GetMissionTime());
        m_pLevel.reset();
    }
    if (m_pSoundManager)
        m_pSoundManager->ResumeAll();
    hud.SetOverlay(0, nullptr);
    hud.SetBackgroundPicture(nullptr);
    ui.ResetFade();
    // From here m_pLevel is the new level, so code reached from AfterLoad and LoadHudState finds
    // it there. The raw pointer stays valid, as the move only changes the owner.
    m_pLevel = std::move(created);
    level->AfterLoad();
    ui.LoadHudState(reader.get());
    bool ok = false;
    // Follows the HUD state in the same chunk. Only 0 to 3 are accepted; a stored -1 reads as
    // 4294967295 and is refused. The load goes on even so, with the difficulty that was set
    // before.
    const uint32_t difficulty = reader->ReadUInt32(&ok);
    if (ok && difficulty <= 3)
        SetDifficulty(static_cast<int32_t>(difficulty));
    else
        LogMessage("WARNING: Invalid difficulty in save game <%s>", path);
    reader->EndChunk();

    // Emptied only after AfterLoad and LoadHudState, the last steps that restore saved data.
    g_LevelLink->ClearPointerRegistries();
    ClearLoadedPointers();
    reader.reset();
    DiscardConVarSnapshot();

    if (!level->IsCutSceneMode())
        hud.SetLargeFontMode(false);
    m_Options.SetGameplayOptions(m_Options.gameplay);
    m_Options.ApplyPostEffectOptions();
    level->ReapplyScreenEffects();
    level->RestartTimers(GetTime());

    const char* name = level->GetName();
    m_sCurrentLevelName = name ? name : "";
    // A loaded game always counts as a mission, so RestartLevel afterwards starts its level in
    // mission mode.
    m_iCurrentLevelMode = LEVEL_MODE_MISSION;
    m_bLoading = false;
    m_bReopenMenu = false;
    ClearGlobalTextureSlots();
    return true;
}

}  // namespace Vask
