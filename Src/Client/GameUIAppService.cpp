#include "Client/GameUIAppService.h"

#include "Client/App.h"
#include "Client/Console.h"
#include "Client/GameOptions.h"
#include "Core/ConVar.h"
#include "Core/RootServer.h"
#include "Game/level/PlayerControlLink.h"
#include "Game/level/LevelLink.h"
#include "GameUI/GameUIAppLink.h"
#include "Platform/Os/Folders.h"
#include "Platform/Os/Window.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/VideoInfo.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace Vask {

namespace {

class GameUIAppService : public GameUIAppLink {
public:
    GameLevel* GetLevel() override { return g_opApp ? g_opApp->GetLevel() : nullptr; }
    bool IsPlayerControlActive() override
    {
        GameLevel* level = GetLevel();
        return level && level->IsPlayerControlActive();
    }
    void OnPlayerControlUiMode() override
    {
        if (GameLevel* level = GetLevel())
            level->EnterPlayerControlUiMode();
    }
    bool IsConsoleOpen() override { return g_opApp && g_opApp->GetConsole() && g_opApp->GetConsole()->IsVisible(); }
    void HideConsole() override
    {
        if (g_opApp)
            g_opApp->HideConsole();
    }
    bool IsWindowed() override { return g_opApp && g_opApp->IsWindowed(); }
    void CentreSystemCursor() override
    {
        SDL_Window* window = g_opApp ? Os::GetSdlWindow(g_opApp->GetWindow()) : nullptr;
        if (!window)
            return;
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        SDL_WarpMouseInWindow(window, width / 2, height / 2);
    }
    int32_t GetDifficulty() override { return Vask::GetDifficulty(); }
    int32_t FindAction(uint32_t code) override
    {
        if (!g_opGameOptions)
            return -1;
        for (int32_t i = 0; i < ACTION_TABLE_SIZE; ++i)
            if (g_opGameOptions->actions[i].code == code)
                return i;
        return -1;
    }
    const char* GetActionKeyName(int32_t index) override
    {
        return g_opGameOptions && index >= 0 ? g_opGameOptions->GetActionKeyName(static_cast<uint32_t>(index)) : "";
    }
    uint16_t GetActionKeyCode(int32_t index) override
    {
        if (!g_opGameOptions || index < 0 || index >= ACTION_TABLE_SIZE)
            return 0;
        const uint16_t* key = g_opGameOptions->actions[index].key;
        return key ? *key : 0;
    }
    const char* GetCurrentProfile() override
    {
        const char* name = Vask::GetCurrentProfile();
        return name ? name : "";
    }
    void ListProfiles(StringArray& out) override { Vask::ListProfiles(out); }
    bool CreateProfile(const char* name) override { return Vask::CreateProfile(name); }
    bool SetCurrentProfile(const char* name) override { return Vask::SetCurrentProfile(name); }
    bool DeleteProfile(const char* name) override { return Vask::DeleteProfile(name); }
    int32_t GetLevelDescCount() override { return GetLevelCount(); }
    const char* GetLevelDescTitle(int32_t index) override { return GetLevelTitle(index); }
    const char* GetLevelDescName(int32_t index) override { return GetLevelName(index); }
    bool IsLevelDescOpened(int32_t index) override { return IsLevelOpened(index); }
    bool LevelDescOffersDifficulty(int32_t index) override { return IsDifficultySelectable(index); }
    void SetDifficulty(int32_t difficulty) override { Vask::SetDifficulty(difficulty); }
    void StartLevel(int32_t index, int32_t difficulty) override { StartLevelByIndex(index, difficulty); }
    void StartLevelByName(const char* name, int32_t difficulty, int32_t mode) override
    {
        Vask::StartLevel(name, difficulty, mode);
    }
    void Quit() override
    {
        if (RootServer* root = GetRootServer())
            root->Quit();
    }
    void ListSaveGames(std::vector<MenuSaveGame>& out) override
    {
        String folder;
        GetSaveFolder(&folder);
        const size_t extension = std::strlen(GetSaveExtension());
        for (const Os::FolderFile& file : Os::ListFiles(folder.c_str(), GetSaveExtension()))
            out.push_back({String(file.name.substr(0, file.name.size() - extension).c_str()), file.lastWrite});
    }
    bool SaveGameAs(const char* name) override { return Vask::SaveGame(name); }
    bool LoadSavedGame(const char* name) override { return Vask::RequestLoadGame(name); }
    bool GetSaveFilePath(const char* name, String* out) override { return GetSaveGamePath(name, out); }
    void SetGamePaused(bool pause) override
    {
        if (g_opApp)
            g_opApp->SetPaused(pause, false, true, 1);
    }
    void RestartLevel() override { Vask::RestartLevel(); }
    void LoadMenuLevel() override
    {
        if (g_opApp)
            g_opApp->LoadMenuLevel();
    }
    int32_t GetKeyBindings(int32_t* textIds, uint16_t* keys, int32_t max) override
    {
        if (!g_opGameOptions)
            return 0;
        g_opGameOptions->BuildKeyList(m_KeyList);
        const int32_t count = std::min(m_KeyList.Count(), max);
        for (int32_t i = 0; i < count; ++i) {
            textIds[i] = m_KeyList[i].item;
            keys[i] = m_KeyList[i].key ? *m_KeyList[i].key : 0;
        }
        return count;
    }
    void GetDefaultKeys(uint16_t* keys, int32_t count) override
    {
        if (!g_opGameOptions)
            return;
        g_opGameOptions->GetDefaultKeys(m_KeyList);
        for (int32_t i = 0; i < count && i < m_KeyList.Count(); ++i)
            keys[i] = static_cast<uint16_t>(m_KeyList[i].code);
    }
    bool CommitKeys(const uint16_t* keys, int32_t count) override
    {
        if (!g_opGameOptions || count != m_KeyList.Count())
            return false;
        for (int32_t i = 0; i < count; ++i)
            m_KeyList[i].code = keys[i];
        return g_opGameOptions->SetKeys(m_KeyList);
    }
    bool SaveProfileSettings() override { return g_opApp && g_opApp->SaveProfileSettings(); }
    MenuSoundValues GetSoundOptions() override
    {
        MenuSoundValues values;
        if (g_opGameOptions) {
            const SoundOptions& sound = g_opGameOptions->sound;
            values = {sound.musicOn != 0, sound.musicVolume, sound.secondVolume, sound.firstVolume,
                      sound.soundLocalisation};
        }
        values.voice = GetConVarInt("cl_sound_loc", values.voice);
        return values;
    }
    void ApplySoundOptions(const MenuSoundValues& values) override
    {
        if (g_opGameOptions)
            g_opGameOptions->ApplySoundOptions(ToSoundOptions(values));
    }
    void StoreSoundOptions(const MenuSoundValues& values) override
    {
        if (g_opGameOptions)
            g_opGameOptions->SetSoundOptions(ToSoundOptions(values));
    }
    MenuRenderValues GetRenderOptions() override
    {
        if (!g_opGameOptions)
            return MenuRenderValues();
        const VideoOptions& video = g_opGameOptions->video;
        return {video.shadowQuality,  video.viewDistance, video.grassViewDistance,
                video.grassDensity,   video.receiveShadows, video.softShadows,
                video.depthOfField,   video.rimLighting,  video.motionBlur};
    }
    void ApplyRenderOptions(const MenuRenderValues& values) override
    {
        if (g_opGameOptions)
            g_opGameOptions->ApplyVideoOptions(ToVideoOptions(values));
    }
    void StoreRenderOptions(const MenuRenderValues& values) override
    {
        if (g_opGameOptions)
            g_opGameOptions->SetVideoOptions(ToVideoOptions(values), true);
    }
    MenuGameplayValues GetGameplayOptions() override
    {
        if (!g_opGameOptions)
            return MenuGameplayValues();
        const GameplayOptions& gameplay = g_opGameOptions->gameplay;
        return {gameplay.crosshairType, gameplay.crosshairScale, gameplay.forceThrow, gameplay.greyMapVision,
                gameplay.cameraDistance};
    }
    void StoreGameplayOptions(const MenuGameplayValues& values) override
    {
        if (g_opGameOptions)
            g_opGameOptions->SetGameplayOptions({values.crosshair, values.crosshairSize, values.forceThrow,
                                                 values.greyMapVision, values.cameraDistance});
    }
    void SetLiveCameraDistance(float distance) override { g_PlayerControlLink->SetPlayerCameraDistance(distance); }
    MenuDisplayValues GetDisplayOptions() override
    {
        if (!g_opGameOptions)
            return MenuDisplayValues();
        const GammaOptions& gamma = g_opGameOptions->gamma;
        return {gamma.gamma, gamma.brightness, gamma.textureFilter};
    }
    void ApplyDisplayOptions(const MenuDisplayValues& values) override
    {
        if (g_opGameOptions)
            g_opGameOptions->ApplyGammaOptions({values.gamma, values.brightness, values.textureFilter});
    }
    void StoreDisplayOptions(const MenuDisplayValues& values) override
    {
        if (g_opGameOptions)
            g_opGameOptions->SetGammaOptions({values.gamma, values.brightness, values.textureFilter}, true);
    }
    int32_t GetDisplayModes(MenuDisplayMode* out, int32_t max) override
    {
        RenderServer* server = g_opApp ? g_opApp->GetRenderServer() : nullptr;
        VideoInfo* info = server ? server->GetAdapterInfo(server->GetSelectedAdapter()) : nullptr;
        if (!info)
            return 0;
        int32_t count = 0;
        for (uint32_t i = 0; i < info->GetModeCount() && count < max; ++i)
            if (const DisplayMode* mode = info->GetMode(static_cast<int32_t>(i)))
                out[count++] = {mode->width, mode->height, mode->bitsPerPixel};
        return count;
    }
    MenuDisplayState GetDisplayState() override
    {
        MenuDisplayState state;
        if (!g_opApp)
            return state;
        state.width = g_opApp->GetDisplayWidth();
        state.height = g_opApp->GetDisplayHeight();
        state.samples = g_opApp->GetAntialiasing();
        RenderServer* server = g_opApp->GetRenderServer();
        state.sixSamples = server && server->CheckMultiSampleType(DISPLAY_MULTISAMPLE_6 | DISPLAY_MULTISAMPLE_QUALITY);
        state.textureQuality = g_opApp->GetTextureQuality();
        g_opApp->GetPresentOptions(state.vsync, state.tripleBuffering);
        return state;
    }
    void SetTextureQuality(int32_t quality) override
    {
        if (g_opApp)
            g_opApp->SetTextureQuality(quality);
    }
    bool SetDisplayMode(int32_t width, int32_t height, int32_t samples, bool vsync, bool tripleBuffering) override
    {
        return g_opApp && g_opApp->ChangeDisplayMode(width, height, samples, vsync, tripleBuffering);
    }
    bool SaveVideoSettings() override { return g_opApp && g_opApp->SaveVideoSettings(); }
    float GetMouseSensitivity() override { return g_opGameOptions ? g_opGameOptions->mouseSensitivity : 1.0f; }
    bool IsMouseInverted() override { return g_opGameOptions && g_opGameOptions->invertMouse; }
    void SetMouse(float sensitivity, bool inverted) override
    {
        if (!g_opGameOptions)
            return;
        g_opGameOptions->invertMouse = inverted;
        g_PlayerControlLink->SetInvertMouse(inverted);
        g_opGameOptions->SetMouseSensitivity(sensitivity, true);
    }

private:
    static VideoOptions ToVideoOptions(const MenuRenderValues& values)
    {
        return {values.shadowQuality, values.viewDistance,   values.grassDetail,
                values.grassDistance, values.receiveShadows, values.softShadows,
                values.depthOfField,  values.rimLighting,    values.postEffects};
    }
    static SoundOptions ToSoundOptions(const MenuSoundValues& values)
    {
        return {values.musicEnabled ? 1 : 0, values.music, values.ambience, values.effects, values.voice};
    }

    // The key configuration's list, made by GetKeyBindings.
    GrowArray<ActionKey> m_KeyList{40};
};

GameUIAppService g_AppService;

}  // namespace

GameUIAppLink* GetAppGameUILink() { return &g_AppService; }

}  // namespace Vask
