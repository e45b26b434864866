#pragma once
// The player's own settings: the keys of the 38 player actions, the mouse,
// and the video, sound, gamma and gameplay values. They live per profile in
// "settings.scg". "Apply" pushes values into console variables, the render
// server, the sound system and the running level; listeners are told 'CFGK'
// when keys or options change.
#include "Core/Containers.h"

#include <cstdint>

namespace Vask {

class EventListener;

constexpr int32_t ACTION_KEY_COUNT = 38;
constexpr int32_t ACTION_TABLE_SIZE = 40;
constexpr int32_t KEY_LIST_SIZE = 35;

// The file "settings.scg".
constexpr uint32_t SETTINGS_MAGIC = 0x53434647u;  // bytes "GFCS"
constexpr uint32_t SETTINGS_VERSION = 273;
constexpr uint32_t SETTINGS_VERSION_OLD = 272;
constexpr uint32_t SETTINGS_KEY_BLOCK = ACTION_KEY_COUNT * 2;

// An action of the table, or an entry of a key list of the key
// configuration window ({window item code, key pointer, new key}).
struct ActionKey {
    int32_t item = -1;
    uint16_t* key = nullptr;
    uint32_t code = static_cast<uint32_t>(-1);
};

struct VideoOptions {
    int32_t shadowQuality = 3;
    int32_t viewDistance = 2;  // 0 near, 1 middle, 2 far
    int32_t grassViewDistance = 3;
    int32_t grassDensity = 2;
    bool receiveShadows = true;
    bool softShadows = true;
    bool depthOfField = true;
    bool rimLighting = true;
    bool motionBlur = true;
};

struct SoundOptions {
    int32_t musicOn = 1;
    float musicVolume = 1.0f;
    float secondVolume = 1.0f;  // the sound manager's second volume group
    float firstVolume = 1.0f;   // its first group, the one "SndVolume" sets
    int32_t soundLocalisation = 1;
};

struct GammaOptions {
    float gamma = 1.0f;
    float brightness = -0.15f;
    int32_t textureFilter = 1;
};

struct GameplayOptions {
    int32_t crosshairType = 0;     // 0..3
    float crosshairScale = 1.0f;   // 1.0..1.5
    bool forceThrow = false;
    bool greyMapVision = false;
    float cameraDistance = 45.0f;
};

class GameOptions {
public:
    // The defaults; becomes the global options object.
    GameOptions();
    ~GameOptions();
    GameOptions(const GameOptions&) = delete;
    GameOptions& operator=(const GameOptions&) = delete;

    void SetDefaultKeys();
    // Nothing is stored from a file that is not whole: a wrong magic or
    // version, or a file shorter than its version's layout, is refused with
    // "WARNING: Invalid configuration file <%s>" and false.
    bool Load(const char* path);
    // The file is replaced only once it is written completely.
    bool Save(const char* path);

    const char* GetActionKeyName(uint32_t index);
    // The key of the action with this code (0 when none).
    uint16_t GetActionKey(uint32_t code) const;
    void GetDefaultKeys(GrowArray<ActionKey>& list) const;
    void BuildKeyList(GrowArray<ActionKey>& list);
    bool SetKeys(const GrowArray<ActionKey>& list);

    void SetMouseSensitivity(float value, bool apply);
    void SetSoundOptions(const SoundOptions& values);
    void SetVideoOptions(const VideoOptions& values, bool apply);
    void SetGammaOptions(const GammaOptions& values, bool apply);
    void SetGameplayOptions(const GameplayOptions& values);
    void ApplySoundOptions(const SoundOptions& values);
    void ApplyVideoOptions(const VideoOptions& values);
    void ApplyGammaOptions(const GammaOptions& values);
    void ApplyPostEffectOptions();

    void AddListener(EventListener* listener);
    void RemoveListener(EventListener* listener);
    void NotifyChanged(uint32_t key);
    int32_t GetListenerCount() const { return m_Listeners.Count(); }

    uint16_t keys[ACTION_KEY_COUNT] = {};
    ActionKey actions[ACTION_TABLE_SIZE];
    char keyName[128] = {};
    int32_t keyNameKey = 0;
    float mouseSensitivity = 2.5f;
    bool invertMouse = false;
    VideoOptions video;
    SoundOptions sound;
    GammaOptions gamma;
    GameplayOptions gameplay;

private:
    GrowArray<EventListener*> m_Listeners{8};
};

extern GameOptions* g_opGameOptions;

GameplayOptions GetDefaultGameplayOptions();
float GetDefaultBrightness();

// The settings behind the video options.
void SetGrassDensity(int32_t density);
void SetGrassViewDistance(int32_t distance);
void SetShadowQuality(int32_t quality);
void SetReceiveShadows(bool on);
void SetViewDistance(int32_t distance);

}  // namespace Vask
