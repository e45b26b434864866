#include "Setup/SetupSettings.h"

#include "Core/VScript.h"

namespace Vask::Setup {

void SetupSettings::SetDefaults()
{
    modeWidth = 1024;
    modeHeight = 768;
    modeBpp = 32;
    adapter = 0;
    modeRefreshRate = 0;
    vsync = false;
    trippleBuffering = false;
    antialiasing = 4;
    gamma = 1.0f;
    modeWindowed = false;
    sndVolume = 100;
    musicVolume = 70;
    musicEnabled = true;
    sndQuality = 2;
    sndType = 255;
    textureQuality = 2;
    textureFilter = 1;
    shadowQuality = 2;
    recieveShadows = true;
    softShadows = true;
    grassDensity = 2;
    grassViewDist = 4;
}

bool SetupSettings::Load(const char* path)
{
    VScript tree;
    if (!LoadSettingsFile(path, &tree))
        return false;
    if (const VScriptNode* video = tree.FindChild(SETTINGS_VIDEO))
        ReadVideo(*video);
    if (const VScriptNode* sound = tree.FindChild(SETTINGS_SOUND))
        ReadSound(*sound);
    if (const VScriptNode* engine = tree.FindChild(SETTINGS_ENGINE))
        ReadEngine(*engine);
    return true;
}

bool SetupSettings::Save(const char* path) const
{
    std::vector<SettingsValue> values;
    WriteVideo(&values);
    WriteSound(&values);
    WriteEngine(&values);
    const int count = static_cast<int>(values.size());
    return UpdateSettingsFile(path, values.data(), count, values.data(), count, true);
}

void SetupSettings::ReadVideo(const VScriptNode& block)
{
    block.GetInt(SETTINGS_MODE_WIDTH, modeWidth);
    block.GetInt(SETTINGS_MODE_HEIGHT, modeHeight);
    block.GetInt(SETTINGS_MODE_BPP, modeBpp);
    block.GetInt(SETTINGS_ADAPTER, adapter);
    block.GetInt(SETTINGS_MODE_REFRESH_RATE, modeRefreshRate);
    block.GetBool(SETTINGS_VSYNC, vsync);
    block.GetBool(SETTINGS_TRIPLE_BUFFERING, trippleBuffering);
    block.GetInt(SETTINGS_ANTIALIASING, antialiasing);
    block.GetFloat(SETTINGS_GAMMA, gamma);
    block.GetBool(SETTINGS_MODE_WINDOWED, modeWindowed);
}

void SetupSettings::ReadSound(const VScriptNode& block)
{
    block.GetInt(SETTINGS_SND_VOLUME, sndVolume);
    block.GetInt(SETTINGS_MUSIC_VOLUME, musicVolume);
    block.GetBool(SETTINGS_MUSIC_ENABLED, musicEnabled);
    block.GetInt(SETTINGS_SND_QUALITY, sndQuality);
    block.GetInt(SETTINGS_SND_TYPE, sndType);
}

void SetupSettings::ReadEngine(const VScriptNode& block)
{
    block.GetInt(SETTINGS_TEXTURE_QUALITY, textureQuality);
    block.GetInt(SETTINGS_TEXTURE_FILTER, textureFilter);
    block.GetInt(SETTINGS_SHADOW_QUALITY, shadowQuality);
    block.GetBool(SETTINGS_RECEIVE_SHADOWS, recieveShadows);
    block.GetBool(SETTINGS_SOFT_SHADOWS, softShadows);
    block.GetInt(SETTINGS_GRASS_DENSITY, grassDensity);
    block.GetInt(SETTINGS_GRASS_VIEW_DIST, grassViewDist);
}

void SetupSettings::WriteVideo(std::vector<SettingsValue>* out) const
{
    const char* block = SETTINGS_VIDEO;
    out->push_back(SettingsValue::Int(block, SETTINGS_ADAPTER, adapter));
    out->push_back(SettingsValue::Int(block, SETTINGS_MODE_WIDTH, modeWidth));
    out->push_back(SettingsValue::Int(block, SETTINGS_MODE_HEIGHT, modeHeight));
    out->push_back(SettingsValue::Int(block, SETTINGS_MODE_BPP, modeBpp));
    out->push_back(SettingsValue::Int(block, SETTINGS_MODE_REFRESH_RATE, modeRefreshRate));
    out->push_back(SettingsValue::Int(block, SETTINGS_ANTIALIASING, antialiasing));
    out->push_back(SettingsValue::Bool(block, SETTINGS_VSYNC, vsync));
    out->push_back(SettingsValue::Bool(block, SETTINGS_TRIPLE_BUFFERING, trippleBuffering));
    out->push_back(SettingsValue::Bool(block, SETTINGS_MODE_WINDOWED, modeWindowed));
    out->push_back(SettingsValue::Float(block, SETTINGS_GAMMA, gamma));
}

void SetupSettings::WriteSound(std::vector<SettingsValue>* out) const
{
    const char* block = SETTINGS_SOUND;
    out->push_back(SettingsValue::Int(block, SETTINGS_SND_QUALITY, sndQuality));
    out->push_back(SettingsValue::Int(block, SETTINGS_SND_VOLUME, sndVolume));
    out->push_back(SettingsValue::Int(block, SETTINGS_MUSIC_VOLUME, musicVolume));
    out->push_back(SettingsValue::Bool(block, SETTINGS_MUSIC_ENABLED, musicEnabled));
    out->push_back(SettingsValue::Int(block, SETTINGS_SND_TYPE, sndType));
}

void SetupSettings::WriteEngine(std::vector<SettingsValue>* out) const
{
    const char* block = SETTINGS_ENGINE;
    out->push_back(SettingsValue::Int(block, SETTINGS_TEXTURE_QUALITY, textureQuality));
    out->push_back(SettingsValue::Int(block, SETTINGS_TEXTURE_FILTER, textureFilter));
    out->push_back(SettingsValue::Int(block, SETTINGS_SHADOW_QUALITY, shadowQuality));
    out->push_back(SettingsValue::Int(block, SETTINGS_GRASS_DENSITY, grassDensity));
    out->push_back(SettingsValue::Int(block, SETTINGS_GRASS_VIEW_DIST, grassViewDist));
    out->push_back(SettingsValue::Bool(block, SETTINGS_RECEIVE_SHADOWS, recieveShadows));
    out->push_back(SettingsValue::Bool(block, SETTINGS_SOFT_SHADOWS, softShadows));
}

}  // namespace Vask::Setup
