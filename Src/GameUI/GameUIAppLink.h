#pragma once
// What the game interface uses of the application: the running level, the
// console, the display and the options' action table. The application
// installs its implementation in g_GameUIAppLink; the do-nothing one has no
// level, no console and no actions.
#include "Core/Containers.h"
#include "Core/ServiceSlot.h"

#include <cstdint>
#include <vector>

namespace Vask {

class GameLevel;

// The values of the sound window: the music switch and the music, ambience
// and effects volumes (0..1), and the voice language (0 or 1).
struct MenuSoundValues {
    bool musicEnabled = true;
    float music = 1.0f;
    float ambience = 1.0f;
    float effects = 1.0f;
    int32_t voice = 1;
};

// The values of the game-options window.
struct MenuGameplayValues {
    int32_t crosshair = 0;        // 0..3
    float crosshairSize = 1.0f;   // 1.0..1.5
    bool forceThrow = false;
    bool greyMapVision = false;
    float cameraDistance = 45.0f;  // 30..50
};

// The values of the render window: levels of the shadows (0..3), the view
// distance (0..2), the grass detail (0..3) and the grass distance (0..2),
// and five switches.
struct MenuRenderValues {
    int32_t shadowQuality = 3;
    int32_t viewDistance = 2;
    int32_t grassDetail = 3;
    int32_t grassDistance = 2;
    bool receiveShadows = true;
    bool softShadows = true;
    bool depthOfField = true;
    bool rimLighting = true;
    bool postEffects = true;
};

// The values of the video window the profile keeps: the display's gamma and
// brightness and the texture filter (0 bilinear, 1 trilinear, 2 anisotropic).
struct MenuDisplayValues {
    float gamma = 1.0f;
    float brightness = -0.15f;
    int32_t textureFilter = 1;
};

// A display mode of the selected adapter, in the adapter's order.
struct MenuDisplayMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
};

// The display as the video window finds it: the back buffer's size, the
// samples of its antialiasing (0, 2, 4 or 6), the application's texture
// quality (0..2) and its present flags.
struct MenuDisplayState {
    int32_t width = 0;
    int32_t height = 0;
    int32_t samples = 0;
    bool sixSamples = false;  // the device can antialias with six samples
    int32_t textureQuality = 2;
    bool vsync = true;
    bool tripleBuffering = false;
};

// A save game of the save window's list: its name and when it was written
// (seconds since 1970, UTC).
struct MenuSaveGame {
    String name;
    int64_t lastWrite = 0;
};

class GameUIAppLink {
public:
    virtual ~GameUIAppLink() = default;

    virtual GameLevel* GetLevel() { return nullptr; }
    // Whether the level's active controller is its own player control; its
    // UI-mode hook empties the action list and ends the action in progress.
    virtual bool IsPlayerControlActive() { return false; }
    virtual void OnPlayerControlUiMode() {}
    virtual bool IsConsoleOpen() { return false; }
    virtual void HideConsole() {}
    virtual bool IsWindowed() { return false; }
    // Moves the system pointer to the centre of the window's client area.
    virtual void CentreSystemCursor() {}
    virtual int32_t GetDifficulty() { return 0; }
    // The index of the input action with the code in the options' table of
    // 40 actions, -1 when none; the name of the key bound to an index.
    virtual int32_t FindAction(uint32_t /*code*/) { return -1; }
    virtual const char* GetActionKeyName(int32_t /*index*/) { return ""; }
    // The key bound to an index of that table (0 none).
    virtual uint16_t GetActionKeyCode(int32_t /*index*/) { return 0; }

    // The player's profiles: the current one ("" none), the names of all,
    // and creating, choosing and deleting one (false when refused or when
    // the folder could not be made or removed).
    virtual const char* GetCurrentProfile() { return ""; }
    virtual void ListProfiles(StringArray& /*out*/) {}
    virtual bool CreateProfile(const char* /*name*/) { return false; }
    virtual bool SetCurrentProfile(const char* /*name*/) { return false; }
    virtual bool DeleteProfile(const char* /*name*/) { return false; }
    // The missions of the level list.
    virtual int32_t GetLevelDescCount() { return 0; }
    virtual const char* GetLevelDescTitle(int32_t /*index*/) { return ""; }
    virtual const char* GetLevelDescName(int32_t /*index*/) { return ""; }
    virtual bool IsLevelDescOpened(int32_t /*index*/) { return false; }
    virtual bool LevelDescOffersDifficulty(int32_t /*index*/) { return false; }
    virtual void SetDifficulty(int32_t /*difficulty*/) {}
    // Starts the mission of the level list at the index, or the level by
    // its name.
    virtual void StartLevel(int32_t /*index*/, int32_t /*difficulty*/) {}
    virtual void StartLevelByName(const char* /*name*/, int32_t /*difficulty*/, int32_t /*mode*/) {}
    // Ends the program after the current frame.
    virtual void Quit() {}
    // The save games (names without their extension, newest or not), and
    // saving, loading (after this frame) and the file of a named save.
    virtual void ListSaveGames(std::vector<MenuSaveGame>& /*out*/) {}
    virtual bool SaveGameAs(const char* /*name*/) { return false; }
    virtual bool LoadSavedGame(const char* /*name*/) { return false; }
    virtual bool GetSaveFilePath(const char* /*name*/, String* /*out*/) { return false; }
    // The game menu's pause of a running mission, and its ways out.
    virtual void SetGamePaused(bool /*pause*/) {}
    virtual void RestartLevel() {}
    virtual void LoadMenuLevel() {}

    // The actions of the key configuration in their list order: the UI
    // text id naming each and its key (0 none; mouse buttons from 257);
    // the number of actions (at most max).
    virtual int32_t GetKeyBindings(int32_t* /*textIds*/, uint16_t* /*keys*/, int32_t /*max*/) { return 0; }
    // The default keys of the same actions.
    virtual void GetDefaultKeys(uint16_t* /*keys*/, int32_t /*count*/) {}
    // Stores the keys of the actions; true when any changed.
    virtual bool CommitKeys(const uint16_t* /*keys*/, int32_t /*count*/) { return false; }
    // The mouse: sensitivity 0.25 to 4.5 and the inverted vertical look; the
    // sensitivity set goes to the input server at once.
    virtual float GetMouseSensitivity() { return 1.0f; }
    virtual bool IsMouseInverted() { return false; }
    virtual void SetMouse(float /*sensitivity*/, bool /*inverted*/) {}
    // The stored sound values; applying values to the sound system without
    // storing them (a preview); storing and applying them.
    virtual MenuSoundValues GetSoundOptions() { return MenuSoundValues(); }
    virtual void ApplySoundOptions(const MenuSoundValues& /*values*/) {}
    virtual void StoreSoundOptions(const MenuSoundValues& /*values*/) {}
    // The stored render values; applying values to the renderer without
    // storing them (a preview); storing and applying them.
    virtual MenuRenderValues GetRenderOptions() { return MenuRenderValues(); }
    virtual void ApplyRenderOptions(const MenuRenderValues& /*values*/) {}
    virtual void StoreRenderOptions(const MenuRenderValues& /*values*/) {}
    // The stored gameplay values, storing (and applying) them, and the
    // player camera's distance while the window is open.
    virtual MenuGameplayValues GetGameplayOptions() { return MenuGameplayValues(); }
    virtual void StoreGameplayOptions(const MenuGameplayValues& /*values*/) {}
    virtual void SetLiveCameraDistance(float /*distance*/) {}
    // Writes the current profile's settings file.
    virtual bool SaveProfileSettings() { return false; }

    // The video window: the stored display values, applying them (the
    // display's gamma and brightness at once), storing them (applied).
    virtual MenuDisplayValues GetDisplayOptions() { return MenuDisplayValues(); }
    virtual void ApplyDisplayOptions(const MenuDisplayValues& /*values*/) {}
    virtual void StoreDisplayOptions(const MenuDisplayValues& /*values*/) {}
    // The selected adapter's modes (at most max of them); their count.
    virtual int32_t GetDisplayModes(MenuDisplayMode* /*out*/, int32_t /*max*/) { return 0; }
    virtual MenuDisplayState GetDisplayState() { return MenuDisplayState(); }
    // Sets the texture quality; the current level is loaded again.
    virtual void SetTextureQuality(int32_t /*quality*/) {}
    // Asks for a new display mode; false when it is refused.
    virtual bool SetDisplayMode(int32_t /*width*/, int32_t /*height*/, int32_t /*samples*/, bool /*vsync*/,
                                bool /*tripleBuffering*/)
    {
        return false;
    }
    // Writes the display's settings file.
    virtual bool SaveVideoSettings() { return false; }
};

inline constinit ServiceSlot<GameUIAppLink> g_GameUIAppLink;

}  // namespace Vask
