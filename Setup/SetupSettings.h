#pragma once
// The settings the configurator edits: one record, filled from the defaults
// and then from "korvex.vaskvs" at start-up, changed by the pages and written
// back when the user leaves the dialog with OK.
#include "Core/SettingsFile.h"

#include <cstdint>
#include <vector>

namespace Vask {
struct VScriptNode;
}

namespace Vask::Setup {

// Members bear the names of their keys.
struct SetupSettings {
    // "Video"
    int32_t modeWidth = 1024;
    int32_t modeHeight = 768;
    int32_t modeBpp = 32;
    int32_t adapter = 0;          // read and written back, never edited
    int32_t modeRefreshRate = 0;  // 0: automatic
    bool vsync = false;
    bool trippleBuffering = false;
    int32_t antialiasing = 4;  // samples: 0, 2, 4 or 6
    float gamma = 1.0f;        // read and written back, never edited
    bool modeWindowed = false;
    // "Sound"
    int32_t sndVolume = 100;   // 0-100
    int32_t musicVolume = 70;  // 0-100
    bool musicEnabled = true;
    int32_t sndQuality = 2;  // 0-2
    int32_t sndType = 255;   // speaker configuration: 0 off, 255 default, 1-7 the speaker layouts
    // "Engine"
    int32_t textureQuality = 2;  // 0-2
    int32_t textureFilter = 1;   // 0-2
    int32_t shadowQuality = 2;   // 0-2
    bool recieveShadows = true;
    bool softShadows = true;
    int32_t grassDensity = 2;   // 0-2
    int32_t grassViewDist = 4;  // 0-4

    // The configurator's defaults (those given above; the game's differ).
    void SetDefaults() { *this = SetupSettings(); }
    bool operator==(const SetupSettings&) const = default;

    // Reads the file at path over the current values, with the game's rules:
    // block and key names match without regard to case, and a key is taken
    // only when it holds exactly one value of its type. A missing, damaged or
    // foreign file changes nothing; false then.
    bool Load(const char* path);

    // Writes the 22 keys into the file at path, keeping everything else the
    // file holds (the game's own keys, other blocks); a new file holds exactly
    // the 22 keys. The old file is replaced only by a completely written new
    // one. False when it could not be written.
    bool Save(const char* path) const;

    void ReadVideo(const VScriptNode& block);
    void ReadSound(const VScriptNode& block);
    void ReadEngine(const VScriptNode& block);

    // One block's keys, in the order the file holds them.
    void WriteVideo(std::vector<SettingsValue>* out) const;
    void WriteSound(std::vector<SettingsValue>* out) const;
    void WriteEngine(std::vector<SettingsValue>* out) const;
};

}  // namespace Vask::Setup
