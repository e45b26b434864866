#pragma once
// "korvex.vaskvs": the display, sound and engine settings that the game reads
// at start-up and its settings program edits. Both programs read the file
// with LoadSettingsFile and write it with UpdateSettingsFile, which keeps
// whatever the file holds besides the values written (other blocks, other
// keys, the keys only the other program knows).
#include "Core/VScript.h"

#include <cstdint>

namespace Vask {

constexpr const char* SETTINGS_FILE_NAME = "korvex.vaskvs";

// Blocks and keys, spelled as the file has them (names are matched without
// regard to case).
constexpr const char* SETTINGS_VIDEO = "Video";
constexpr const char* SETTINGS_SOUND = "Sound";
constexpr const char* SETTINGS_ENGINE = "Engine";

constexpr const char* SETTINGS_ADAPTER = "Adapter";
constexpr const char* SETTINGS_MODE_WIDTH = "ModeWidth";
constexpr const char* SETTINGS_MODE_HEIGHT = "ModeHeight";
constexpr const char* SETTINGS_MODE_BPP = "ModeBpp";
constexpr const char* SETTINGS_MODE_REFRESH_RATE = "ModeRefreshRate";
constexpr const char* SETTINGS_ANTIALIASING = "Antialiasing";
constexpr const char* SETTINGS_VSYNC = "VSync";
constexpr const char* SETTINGS_TRIPLE_BUFFERING = "TrippleBuffering";
constexpr const char* SETTINGS_MODE_WINDOWED = "ModeWindowed";
constexpr const char* SETTINGS_GAMMA = "Gamma";
constexpr const char* SETTINGS_BRIGHTNESS = "Brightness";

constexpr const char* SETTINGS_SND_QUALITY = "SndQuality";
constexpr const char* SETTINGS_SND_VOLUME = "SndVolume";
constexpr const char* SETTINGS_MUSIC_VOLUME = "MusicVolume";
constexpr const char* SETTINGS_MUSIC_ENABLED = "MusicEnabled";
constexpr const char* SETTINGS_SND_TYPE = "SndType";

constexpr const char* SETTINGS_TEXTURE_QUALITY = "TextureQuality";
constexpr const char* SETTINGS_TEXTURE_FILTER = "TextureFilter";
constexpr const char* SETTINGS_SHADOW_QUALITY = "ShadowQuality";
constexpr const char* SETTINGS_GRASS_DENSITY = "GrassDensity";
constexpr const char* SETTINGS_GRASS_VIEW_DIST = "GrassViewDist";
constexpr const char* SETTINGS_RECEIVE_SHADOWS = "RecieveShadows";
constexpr const char* SETTINGS_SOFT_SHADOWS = "SoftShadows";

// "SndVolume" and "MusicVolume" are percentages, which both programs keep in
// 8 bits. A volume outside 0..100 is logged and taken as the nearest end of
// the range; key names it in the line.
constexpr int32_t SETTINGS_VOLUME_MAX = 100;
int32_t ClampSettingsVolume(const char* key, int32_t volume);

// One value to write: its block, its key and a typed value.
struct SettingsValue {
    const char* block;
    const char* key;
    int32_t type;   // VSCRIPT_INT, VSCRIPT_BOOL or VSCRIPT_FLOAT
    uint32_t word;  // the integer, the boolean or the float's bits

    static SettingsValue Int(const char* block, const char* key, int32_t value);
    static SettingsValue Bool(const char* block, const char* key, bool value);
    static SettingsValue Float(const char* block, const char* key, float value);
};

// Reads the plain file at path into tree. False, with a warning for a
// damaged file and silently for a missing one, when it cannot be read; the
// tree is then empty.
bool LoadSettingsFile(const char* path, VScript* tree);

// Writes values into the file at path. A file that loads keeps its whole
// tree, and each value replaces the first value of the first attribute of its
// key in its block, or is appended to the block when the key is missing; a
// missing block is made only with addMissingBlocks (at the end of the root).
// A missing or unreadable file is replaced by a new tree "root" that holds
// newFileValues (blocks made in the order they first appear), into which the
// values are then written. The file is replaced only once the new content is
// written completely. False when it could not be written.
bool UpdateSettingsFile(const char* path, const SettingsValue* values, int count,
                        const SettingsValue* newFileValues, int newFileCount, bool addMissingBlocks);

}  // namespace Vask
