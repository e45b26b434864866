/*
 * Moves the settings between the SetupSettings record and the settings file by way of one table,
 * KEYS, whose rows pair a block and a key name with a pointer to the member that holds the value.
 * Load parses the file into a tree and hands each block it finds to that block's Read method; Save
 * gathers the three blocks in one vector and passes it on to be merged into the file. Both
 * directions filter the same table by block name, so a row added to it is read and written without
 * further code.
 */
#include "Setup/SetupSettings.h"

#include "Core/VScript.h"

#include <cstring>

namespace Vask::Setup {

bool SetupSettings::Load(const char* path)
{
    VScript tree;
    if (!LoadSettingsFile(path, &tree))
        return false;
    // A block the file lacks is skipped: its members keep the values they had before the call, and
    // the result is still true.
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
    // The three calls append to the same vector: 10 video, 5 sound and 7 engine values, 22 in all.
    WriteVideo(&values);
    WriteSound(&values);
    WriteEngine(&values);
    const int count = static_cast<int>(values.size());
    return UpdateSettingsFile(path, values.data(), count, values.data(), count, true);
}

namespace {

// The keys in the order the file holds them, each with its member.
struct Key {
    const char* block;
    const char* name;
    // One of the three pointers is set in each row, and which one it is tells the key's type.
    // ReadBlock and WriteBlock test integer, then boolean, and take real to be set when both are
    // null.
    int32_t SetupSettings::*integer;
    bool SetupSettings::*boolean;
    float SetupSettings::*real;
};

// The three builders keep the rule of one pointer a row. The parameter's type ties the builder to
// the member, so Int with a bool member does not compile.
constexpr Key Int(const char* block, const char* name, int32_t SetupSettings::*member)
{
    return {block, name, member, nullptr, nullptr};
}
constexpr Key Bool(const char* block, const char* name, bool SetupSettings::*member)
{
    return {block, name, nullptr, member, nullptr};
}
constexpr Key Float(const char* block, const char* name, float SetupSettings::*member)
{
    return {block, name, nullptr, nullptr, member};
}

// Within a block the rows stand in the order in which Save emits them, which is not the members'
// order: adapter comes first here and fourth in the record.
const Key KEYS[] = {
    Int(SETTINGS_VIDEO, SETTINGS_ADAPTER, &SetupSettings::adapter),
    Int(SETTINGS_VIDEO, SETTINGS_MODE_WIDTH, &SetupSettings::modeWidth),
    Int(SETTINGS_VIDEO, SETTINGS_MODE_HEIGHT, &SetupSettings::modeHeight),
    Int(SETTINGS_VIDEO, SETTINGS_MODE_BPP, &SetupSettings::modeBpp),
    Int(SETTINGS_VIDEO, SETTINGS_MODE_REFRESH_RATE, &SetupSettings::modeRefreshRate),
    Int(SETTINGS_VIDEO, SETTINGS_ANTIALIASING, &SetupSettings::antialiasing),
    Bool(SETTINGS_VIDEO, SETTINGS_VSYNC, &SetupSettings::vsync),
    Bool(SETTINGS_VIDEO, SETTINGS_TRIPLE_BUFFERING, &SetupSettings::trippleBuffering),
    Bool(SETTINGS_VIDEO, SETTINGS_MODE_WINDOWED, &SetupSettings::modeWindowed),
    Float(SETTINGS_VIDEO, SETTINGS_GAMMA, &SetupSettings::gamma),
    Int(SETTINGS_SOUND, SETTINGS_SND_QUALITY, &SetupSettings::sndQuality),
    Int(SETTINGS_SOUND, SETTINGS_SND_VOLUME, &SetupSettings::sndVolume),
    Int(SETTINGS_SOUND, SETTINGS_MUSIC_VOLUME, &SetupSettings::musicVolume),
    Bool(SETTINGS_SOUND, SETTINGS_MUSIC_ENABLED, &SetupSettings::musicEnabled),
    Int(SETTINGS_SOUND, SETTINGS_SND_TYPE, &SetupSettings::sndType),
    Int(SETTINGS_ENGINE, SETTINGS_TEXTURE_QUALITY, &SetupSettings::textureQuality),
    Int(SETTINGS_ENGINE, SETTINGS_TEXTURE_FILTER, &SetupSettings::textureFilter),
    Int(SETTINGS_ENGINE, SETTINGS_SHADOW_QUALITY, &SetupSettings::shadowQuality),
    Int(SETTINGS_ENGINE, SETTINGS_GRASS_DENSITY, &SetupSettings::grassDensity),
    Int(SETTINGS_ENGINE, SETTINGS_GRASS_VIEW_DIST, &SetupSettings::grassViewDist),
    Bool(SETTINGS_ENGINE, SETTINGS_RECEIVE_SHADOWS, &SetupSettings::recieveShadows),
    Bool(SETTINGS_ENGINE, SETTINGS_SOFT_SHADOWS, &SetupSettings::softShadows),
};

// A key is taken only when it holds exactly one value of its type.
void ReadBlock(SetupSettings* settings, const VScriptNode& node, const char* block)
{
    for (const Key& key : KEYS) {
        // This comparison minds case, which is enough because both sides come from the same
        // SETTINGS_ constants and not from the file.
        if (std::strcmp(key.block, block) != 0)
            continue;
        if (key.integer)
            node.GetInt(key.name, settings->*key.integer);
        else if (key.boolean)
            node.GetBool(key.name, settings->*key.boolean);
        else
            node.GetFloat(key.name, settings->*key.real);
    }
}

// Appends without clearing, so that several blocks can share one vector.
void WriteBlock(const SetupSettings& settings, const char* block, std::vector<SettingsValue>* out)
{
    for (const Key& key : KEYS) {
        if (std::strcmp(key.block, block) != 0)
            continue;
        if (key.integer)
            out->push_back(SettingsValue::Int(block, key.name, settings.*key.integer));
        else if (key.boolean)
            out->push_back(SettingsValue::Bool(block, key.name, settings.*key.boolean));
        else
            out->push_back(SettingsValue::Float(block, key.name, settings.*key.real));
    }
}

}  // namespace

void SetupSettings::ReadVideo(const VScriptNode& block)
{
    // No range check follows: a number that no list offers reaches the pages as it was read.
    ReadBlock(this, block, SETTINGS_VIDEO);
}

void SetupSettings::ReadSound(const VScriptNode& block)
{
    ReadBlock(this, block, SETTINGS_SOUND);
    // Both volumes go through the clamp even when the block lacks their keys, so a value held from
    // before is treated like one just read.
    sndVolume = ClampSettingsVolume(SETTINGS_SND_VOLUME, sndVolume);
    musicVolume = ClampSettingsVolume(SETTINGS_MUSIC_VOLUME, musicVolume);
}

void SetupSettings::ReadEngine(const VScriptNode& block)
{
    ReadBlock(this, block, SETTINGS_ENGINE);
}

void SetupSettings::WriteVideo(std::vector<SettingsValue>* out) const
{
    WriteBlock(*this, SETTINGS_VIDEO, out);
}

void SetupSettings::WriteSound(std::vector<SettingsValue>* out) const
{
    WriteBlock(*this, SETTINGS_SOUND, out);
}

void SetupSettings::WriteEngine(std::vector<SettingsValue>* out) const
{
    WriteBlock(*this, SETTINGS_ENGINE, out);
}

}  // namespace Vask::Setup
