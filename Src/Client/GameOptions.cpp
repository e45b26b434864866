/*
 * Keeps the player's settings, stores them in a little-endian binary file and passes them on to
 * console variables and to the sound, render and input servers. Loading only fills the members;
 * the Set and Apply methods make values take effect. Key bindings live in one array of slots, and
 * both the action table and the key lists point into it, so a changed key is seen through all of
 * them. SetDefaultKeys creates those pointers and therefore has to run before actions can be
 * looked up or listed.
 */
#include "Client/GameOptions.h"

#include "Base/Log.h"
#include "Client/App.h"
#include "Core/ConVar.h"
#include "Core/EventListener.h"
#include "Core/FileReplace.h"
#include "Core/FourCC.h"
#include "Game/level/LevelLink.h"
#include "Game/level/PlayerControlLink.h"
#include "GameUI/GameUILink.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/ShaderFX.h"
#include "Sound/SoundManager.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace Vask {

GameOptions* g_opGameOptions = nullptr;

namespace {

// Position in the table and slot are separate numbers: LAYG is entry 5 but uses slot 6, and SNEK
// is entry 6 with slot 5. Each slot from 0 to 37 appears exactly once, so the defaults fill every
// slot in use.
struct ActionEntry {
    const char* code;
    int32_t slot;         // index of its key in keys
    uint16_t defaultKey;  // DirectInput code, or 256 + mouse button
    const char* item;     // key configuration window item, null when none
};

// The actions in table order.
const ActionEntry ACTION_ENTRIES[ACTION_KEY_COUNT] = {
    {"MFRD", 0, 17, "KKMF"},  {"MBRD", 1, 31, "KKMB"},  {"MLEF", 2, 30, "KKML"},  {"MRIT", 3, 32, "KKMR"},
    {"CRCH", 4, 46, "KKCH"},  {"LAYG", 6, 33, "KKLY"},  {"SNEK", 5, 47, "KKSK"},  {"INVT", 7, 23, "KKIV"},
    {"BRIF", 8, 24, "KKBF"},  {"SNIP", 9, 207, nullptr}, {"MAPS", 10, 50, "KKSM"}, {"SWMP", 11, 15, "KKMP"},
    {"LLEF", 12, 44, "KKLL"}, {"LRIT", 13, 45, "KKLR"}, {"WIST", 14, 20, "KKWL"}, {"TGRD", 15, 34, "KKTH"},
    {"SDYN", 16, 37, "KKSD"}, {"BINC", 17, 48, "KKBC"}, {"FOTC", 18, 25, nullptr}, {"HITA", 19, 5, nullptr},
    {"HANB", 20, 16, "KKHB"}, {"PIST", 21, 4, "KKPT"},  {"MGUN", 22, 5, "KKMG"},  {"KNIF", 23, 2, "KKKF"},
    {"FIBR", 24, 3, "KKFB"},  {"HIDE", 28, 11, "KKHD"}, {"RELD", 27, 19, "KKRL"}, {"DROP", 29, 14, "KKDW"},
    {"RUNS", 32, 58, "KKRN"}, {"JUMP", 33, 57, "KKJM"}, {"ACTS", 34, 18, "KKAC"}, {"FIRE", 30, 257, "KKFR"},
    {"TARG", 31, 258, "KKAF"}, {"MEDI", 35, 38, "KKMD"}, {"GRAN", 25, 6, "KKRG"}, {"MINE", 26, 7, "KKRM"},
    {"SAVE", 36, 63, "KKQS"}, {"LOAD", 37, 66, "KKQL"},
};

// The key configuration window's order.
const char* const KEY_LIST_ORDER[KEY_LIST_SIZE] = {
    "KKMF", "KKMB", "KKML", "KKMR", "KKRN", "KKAC", "KKCH", "KKSK", "KKLY", "KKJM", "KKLL", "KKLR",
    "KKIV", "KKBF", "KKMP", "KKSM", "KKWL", "KKTH", "KKSD", "KKHB", "KKFR", "KKAF", "KKPT", "KKMG",
    "KKKF", "KKFB", "KKRG", "KKRM", "KKBC", "KKMD", "KKHD", "KKRL", "KKDW", "KKQS", "KKQL",
};

// The key pointer must point into keys, as its distance from the start is the slot: &keys[6] gives
// 6, which finds LAYG and returns 33. A slot without an action gives 0.
uint16_t DefaultKeyOfSlot(const uint16_t* keys, const uint16_t* key)
{
    const int32_t slot = static_cast<int32_t>(key - keys);
    for (const ActionEntry& entry : ACTION_ENTRIES)
        if (entry.slot == slot)
            return entry.defaultKey;
    return 0;
}

// "settings.scg" as bytes: little-endian, no padding.
class ByteWriter {
public:
    void U8(uint8_t value) { m_Bytes.push_back(value); }
    void U32(uint32_t value)
    {
        // Lowest byte first, whatever the machine's own order: 0x00000110 is stored as 10 01 00
        // 00.
        for (int i = 0; i < 4; ++i)
            m_Bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void F32(float value)
    {
        uint32_t word;
        // Copies the bit pattern; a cast would convert the number and lose its fraction.
        std::memcpy(&word, &value, sizeof word);
        U32(word);
    }
    void U16(uint16_t value)
    {
        U8(static_cast<uint8_t>(value));
        U8(static_cast<uint8_t>(value >> 8));
    }
    // The fields of the layout (TransferValues).
    void Int(int32_t& value) { I32(value); }
    void Float(float& value) { F32(value); }
    void Flag(bool& value) { U8(value ? 1 : 0); }
    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }

private:
    std::vector<uint8_t> m_Bytes;
};

// Reads in step with a moving position and leaves range checks to the caller. Load therefore
// compares the file's length with everything it is going to read before it takes any field.
class ByteReader {
public:
    explicit ByteReader(const uint8_t* data) : m_pData(data) {}
    uint8_t U8() { return m_pData[m_Pos++]; }
    uint32_t U32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(m_pData[m_Pos++]) << (8 * i);
        return value;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32()
    {
        const uint32_t word = U32();
        float value;
        std::memcpy(&value, &word, sizeof value);
        return value;
    }
    // These three share their names and reference parameters with the writer's, which lets
    // TransferValues work in either direction.
    void Int(int32_t& value) { value = I32(); }
    void Float(float& value) { value = F32(); }
    void Flag(bool& value) { value = U8() != 0; }
    const uint8_t* Take(size_t n)
    {
        const uint8_t* at = m_pData + m_Pos;
        m_Pos += n;
        return at;
    }

private:
    const uint8_t* m_pData;
    size_t m_Pos = 0;
};

// Bytes that follow the key block: 63 in version 272, 67 in version 273.
constexpr size_t SETTINGS_TAIL = 63;
// Magic 4, version 4, mouse sensitivity 4, invert flag 1 and key block size 4 make 17 bytes.
constexpr size_t SETTINGS_HEADER = 17;
// The largest file read: anything longer is not a settings file.
constexpr long SETTINGS_MAX_FILE = 1 << 16;

// Finds the size by seeking to the end, then reads from the start. An empty file counts as read
// and gives no bytes; Load rejects it afterwards as shorter than the header.
bool ReadFileBytes(std::FILE* file, std::vector<uint8_t>* out)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file);
    if (size < 0 || size > SETTINGS_MAX_FILE || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    out->resize(static_cast<size_t>(size));
    return size == 0 || std::fread(out->data(), 1, out->size(), file) == out->size();
}

bool WriteFileBytes(const char* path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the expression so the file is closed even after a short write. Its
    // result counts too, since buffered data may fail to reach the disk only then.
    return (std::fclose(file) == 0) && written;
}

// The values after the key block, in file order, read or written by io.
template <typename Io>
void TransferValues(GameOptions& options, Io& io, bool withLocalisation)
{
    // This order is the file format. The 14 four-byte values and 7 one-byte flags make the 63
    // bytes of SETTINGS_TAIL, and the optional last value brings it to 67; a field added here must
    // be added to the length check in Load as well.
    io.Int(options.sound.musicOn);
    io.Float(options.sound.musicVolume);
    io.Float(options.sound.secondVolume);
    io.Float(options.sound.firstVolume);
    io.Int(options.video.shadowQuality);
    io.Int(options.video.viewDistance);
    io.Int(options.video.grassViewDistance);
    io.Int(options.video.grassDensity);
    io.Flag(options.video.receiveShadows);
    io.Flag(options.video.softShadows);
    io.Flag(options.video.motionBlur);
    io.Flag(options.video.depthOfField);
    io.Flag(options.video.rimLighting);
    io.Float(options.gamma.gamma);
    io.Float(options.gamma.brightness);
    io.Int(options.gamma.textureFilter);
    io.Float(options.gameplay.cameraDistance);
    io.Flag(options.gameplay.forceThrow);
    io.Flag(options.gameplay.greyMapVision);
    io.Int(options.gameplay.crosshairType);
    io.Float(options.gameplay.crosshairScale);
    if (withLocalisation)
        io.Int(options.sound.soundLocalisation);
}

}  // namespace

GameOptions::GameOptions()
{
    g_opGameOptions = this;
}

GameOptions::~GameOptions()
{
    // Another object made later may have taken over the global pointer, which then has to stay.
    if (g_opGameOptions == this)
        g_opGameOptions = nullptr;
    m_Listeners.Clear();
}

// Rebinds every slot and rebuilds the action table around the slots. Entry 5, for example, puts 33
// into keys[6] and makes actions[5] point there.
void GameOptions::SetDefaultKeys()
{
    for (int i = 0; i < ACTION_KEY_COUNT; ++i) {
        const ActionEntry& entry = ACTION_ENTRIES[i];
        keys[entry.slot] = entry.defaultKey;
        // -1 equals none of the window's item codes, so BuildKeyList passes over actions without
        // an item.
        actions[i].item = entry.item ? static_cast<int32_t>(MakeFourCC(entry.item)) : -1;
        actions[i].key = &keys[entry.slot];
        actions[i].code = MakeFourCC(entry.code);
    }
    for (int i = ACTION_KEY_COUNT; i < ACTION_TABLE_SIZE; ++i)
        actions[i] = ActionKey();
}

bool GameOptions::Load(const char* path)
{
    LogMessage("Load settings: %s", path);
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return false;
    std::vector<uint8_t> bytes;
    const bool read = ReadFileBytes(file, &bytes);
    std::fclose(file);

    // Everything is checked before anything is stored: the header, and the
    // length the key block and the version's fields need.
    bool whole = read && bytes.size() >= SETTINGS_HEADER;
    uint32_t version = 0;
    uint32_t blockSize = 0;
    if (whole) {
        ByteReader header(bytes.data());
        const uint32_t magic = header.U32();
        version = header.U32();
        // Skips mouse sensitivity and the invert flag, which are read once the file is known to be
        // valid.
        header.Take(5);
        blockSize = header.U32();
        const uint64_t tail = SETTINGS_TAIL + (version > SETTINGS_VERSION_OLD ? 4 : 0);
        // The sum is made in 64 bits because a block size of 0xFFFFFFFF plus 67 would wrap to 66
        // in 32 bits and pass. The subtraction cannot go below zero, as whole already requires a
        // full header.
        whole = magic == SETTINGS_MAGIC && (version == SETTINGS_VERSION || version == SETTINGS_VERSION_OLD) &&
                bytes.size() - SETTINGS_HEADER >= uint64_t(blockSize) + tail;
    }
    if (!whole) {
        LogMessage("WARNING: Invalid configuration file <%s>", path);
        return false;
    }

    // Starts again behind the magic and version, 8 bytes in.
    ByteReader field(bytes.data() + 8);
    mouseSensitivity = field.F32();
    invertMouse = field.U8() != 0;
    field.U32();
    // At most the keys there are are taken; a longer block is stepped over.
    const uint8_t* block = field.Take(blockSize);
    // With a shorter block the remaining keys keep the values they had before loading.
    const uint32_t taken = blockSize < SETTINGS_KEY_BLOCK ? blockSize : SETTINGS_KEY_BLOCK;
    for (uint32_t i = 0; i < taken; ++i) {
        uint16_t& key = keys[i / 2];
        // Even bytes replace the low half of a key and odd bytes the high half: 01 01 becomes
        // 0x0101, or 257. Keeping the other half means that a block of odd length changes only the
        // low byte of its last key.
        key = (i & 1) ? static_cast<uint16_t>((key & 0x00FF) | (block[i] << 8))
                      : static_cast<uint16_t>((key & 0xFF00) | block[i]);
    }
    // A file of the older version leaves soundLocalisation as it was.
    TransferValues(*this, field, version > SETTINGS_VERSION_OLD);
    return true;
}

// Writes the current version with the full key block, whichever version was loaded. The stated
// block size has to match the two bytes per key written by the loop, or Load would look for the
// values behind it in the wrong place.
bool GameOptions::Save(const char* path)
{
    LogMessage("Save settings : %s", path);
    ByteWriter out;
    out.U32(SETTINGS_MAGIC);
    out.U32(SETTINGS_VERSION);
    out.F32(mouseSensitivity);
    out.U8(invertMouse ? 1 : 0);
    out.U32(SETTINGS_KEY_BLOCK);
    for (uint16_t key : keys)
        out.U16(key);
    TransferValues(*this, out, true);
    // The bytes go to the path that ReplaceFile hands to the callback, not straight to the
    // settings file, and a failed write is reported back through the callback's result.
    return ReplaceFile(path, [&](const char* temporary) { return WriteFileBytes(temporary, out.Bytes()); });
}

// The index is a position in the action table, not a slot. An index out of range, an entry without
// a key and an unbound key all give "?".
const char* GameOptions::GetActionKeyName(uint32_t index)
{
    if (index >= static_cast<uint32_t>(ACTION_TABLE_SIZE) || !actions[index].key || *actions[index].key == 0)
        return "?";
    const uint16_t key = *actions[index].key;
    // Only the last name is kept, and the caller gets the shared buffer: asking for a different
    // key overwrites the text returned earlier.
    if (key != keyNameKey) {
        keyName[0] = 0;
        if (InputServer* input = GetInputServer())
            input->GetKeyName(key, keyName, sizeof keyName);
        keyNameKey = key;
    }
    return keyName;
}

// The result is 0 both for an unknown code and for an action whose key is unbound.
uint16_t GameOptions::GetActionKey(uint32_t code) const
{
    for (const ActionKey& action : actions)
        if (action.key && action.code == code)
            return *action.key;
    return 0;
}

// Works on a list from BuildKeyList, where code holds a key rather than an action code. The
// bindings themselves stay as they are until the list goes to SetKeys.
void GameOptions::GetDefaultKeys(GrowArray<ActionKey>& list) const
{
    for (ActionKey& entry : list)
        if (entry.key)
            entry.code = DefaultKeyOfSlot(keys, entry.key);
}

// Makes one entry per window item, 35 of the 38 actions, as SNIP, FOTC and HITA have no item.
// Entries point at the live bindings, but their code starts at 0, so the caller must fill it in
// before SetKeys, which would otherwise store 0 for every key.
void GameOptions::BuildKeyList(GrowArray<ActionKey>& list)
{
    list.Clear();
    list.Reserve(ACTION_TABLE_SIZE);
    for (const char* item : KEY_LIST_ORDER) {
        const int32_t code = static_cast<int32_t>(MakeFourCC(item));
        for (const ActionKey& action : actions) {
            if (action.item == code) {
                ActionKey entry;
                entry.item = code;
                entry.key = action.key;
                entry.code = 0;
                list.Add(entry);
                break;
            }
        }
    }
}

// Writes each code through the entry's pointer into the bindings. Listeners are told once, after
// the whole list is stored, so they never see half of a change; a list equal to the present keys
// tells nobody.
bool GameOptions::SetKeys(const GrowArray<ActionKey>& list)
{
    bool changed = false;
    for (const ActionKey& entry : list) {
        const uint16_t key = static_cast<uint16_t>(entry.code);
        if (entry.key && *entry.key != key) {
            *entry.key = key;
            changed = true;
        }
    }
    if (changed)
        NotifyChanged(CONFIG_KEYS_CHANGED);
    return changed;
}

// Without apply, or while there is no input server, the value is only stored and the mouse keeps
// its present speed.
void GameOptions::SetMouseSensitivity(float value, bool apply)
{
    mouseSensitivity = value;
    if (apply)
        if (InputServer* input = GetInputServer())
            input->sensitivity = value;
}

void GameOptions::SetSoundOptions(const SoundOptions& values)
{
    sound = values;
    ApplySoundOptions(sound);
}

void GameOptions::SetVideoOptions(const VideoOptions& values, bool apply)
{
    video = values;
    if (apply)
        ApplyVideoOptions(video);
}

void GameOptions::SetGammaOptions(const GammaOptions& values, bool apply)
{
    gamma = values;
    if (apply)
        ApplyGammaOptions(gamma);
}

// Type and scale are limited in the stored copy first, so what is saved later matches what is
// published: a scale of 2.0 becomes 1.5 and a type of 5 becomes 3. The camera distance passes
// through unchanged.
void GameOptions::SetGameplayOptions(const GameplayOptions& values)
{
    gameplay = values;
    if (gameplay.crosshairScale < 1.0f)
        gameplay.crosshairScale = 1.0f;
    if (gameplay.crosshairScale > 1.5f)
        gameplay.crosshairScale = 1.5f;
    if (gameplay.crosshairType < 0)
        gameplay.crosshairType = 0;
    if (gameplay.crosshairType > 3)
        gameplay.crosshairType = 3;
    SetConVarBool("cl_useforcethrow", gameplay.forceThrow);
    SetConVarBool("hud_mapgreyvision", gameplay.greyMapVision);
    g_GameUILink->SetCrosshairScale(gameplay.crosshairScale);
    SetConVarInt("hud_pricel", gameplay.crosshairType);
    g_PlayerControlLink->SetPlayerCameraDistance(gameplay.cameraDistance);
}

// The values may differ from the stored options, so sound can be tried out without being kept.
// With no application or sound manager, only the console variable at the end is set.
void GameOptions::ApplySoundOptions(const SoundOptions& values)
{
    App* app = GetApp();
    if (SoundManager* manager = app ? app->GetSoundManager() : nullptr) {
        SoundServer* server = manager->GetServer();
        if (!server)
            return;
        if (server->GetStreamVolume() != values.musicVolume)
            server->SetStreamVolume(values.musicVolume);
        // The manager leaves a volume group alone when its value is unchanged.
        manager->SetMasterVolume(values.firstVolume);
        manager->SetAmbienceVolume(values.secondVolume);
        if (GameLevel* level = app->GetLevel()) {
            // The level reads the options' music switch while it starts or
            // stops its music.
            const int32_t kept = sound.musicOn;
            sound.musicOn = values.musicOn;
            if (values.musicOn) {
                // Music that is already playing is left alone, so a mere volume change does not
                // start it again.
                if (!level->HasMusic())
                    level->StartMusic();
            } else if (level->HasMusic()) {
                level->StopMusic(true);
            }
            // Puts the stored switch back after the level has read the temporary one. When values
            // is the stored struct itself, as in SetSoundOptions, the exchange changes nothing.
            sound.musicOn = kept;
        }
    }
    SetConVarInt("cl_sound_loc", sound.soundLocalisation);
}

void GameOptions::ApplyVideoOptions(const VideoOptions& values)
{
    SetGrassDensity(values.grassDensity);
    SetGrassViewDistance(values.grassViewDistance);
    SetShadowQuality(values.shadowQuality);
    SetReceiveShadows(values.receiveShadows);
    SetViewDistance(values.viewDistance);
    SetConVarBool("r_dof", values.depthOfField);
    SetConVarBool("r_rimlighting", values.rimLighting);
    SetConVarBool("r_motionblurenabled", values.motionBlur);
    // Shaders are recompiled only when the switch really changes, so applying the other video
    // options again does not cause it.
    if (GetShaderSwitch("ShadowBlurEnabled") != values.softShadows) {
        SetShaderSwitch("ShadowBlurEnabled", values.softShadows ? 1 : 0);
        LogMessage("Recompile shaders..");
        if (RenderServer* server = GetRenderServer())
            server->RecompileShaderFX();
    }
}

// Sets just the three effect variables from the stored options, leaving grass, shadows, view
// distance and shaders untouched.
void GameOptions::ApplyPostEffectOptions()
{
    SetConVarBool("r_motionblurenabled", video.motionBlur);
    SetConVarBool("r_dof", video.depthOfField);
    SetConVarBool("r_rimlighting", video.rimLighting);
}

// The server is called only for a value that differs from its own; the texture filter is set even
// without a render server.
void GameOptions::ApplyGammaOptions(const GammaOptions& values)
{
    if (RenderServer* server = GetRenderServer()) {
        if (server->GetGamma() != values.gamma)
            server->SetGamma(values.gamma);
        if (server->GetBrightness() != values.brightness)
            server->SetBrightness(values.brightness);
    }
    SetConVarInt("r_tex_filter", values.textureFilter);
}

// A listener already in the list is not added again, so it gets each event once.
void GameOptions::AddListener(EventListener* listener)
{
    for (EventListener* present : m_Listeners)
        if (present == listener)
            return;
    m_Listeners.Add(listener);
}

void GameOptions::RemoveListener(EventListener* listener)
{
    for (int32_t i = 0; i < m_Listeners.Count(); ++i) {
        if (m_Listeners[i] == listener) {
            // The last listener fills the gap, so removal does not keep the order of calls.
            m_Listeners[i] = m_Listeners[m_Listeners.Count() - 1];
            m_Listeners.RemoveAt(m_Listeners.Count() - 1);
            return;
        }
    }
}

void GameOptions::NotifyChanged(uint32_t key)
{
    for (int32_t i = 0; i < m_Listeners.Count(); ++i)
        m_Listeners[i]->OnEvent(key, reinterpret_cast<intptr_t>(this), 0);
}

GameplayOptions GetDefaultGameplayOptions()
{
    return GameplayOptions();
}

float GetDefaultBrightness()
{
    return -0.15f;
}

void SetGrassDensity(int32_t density)
{
    // The scale runs backwards: density 0 gives detail 3, 1 gives 2 and anything else gives 1.
    SetConVarInt("r_grassdetail", density == 0 ? 3 : density == 1 ? 2 : 1);
}

// 1, 2 and 3 select 300, 600 and 800, and larger numbers count as 3. Zero or less switches grass
// off and leaves the stored distance variable alone.
void SetGrassViewDistance(int32_t distance)
{
    if (distance > 3)
        distance = 3;
    if (distance <= 0) {
        SetConVarBool("r_grass", false);
        return;
    }
    const float distances[3] = {300.0f, 600.0f, 800.0f};
    SetConVarBool("r_grass", true);
    SetConVarFloat("r_grassdist", distances[distance - 1]);
}

// 0 and 1 go straight into r_shadows with volumes and detail shadows off. Any other value turns
// both on, with a map size of 512 for 2 and 1024 otherwise.
void SetShadowQuality(int32_t quality)
{
    if (quality <= 1 && quality >= 0) {
        SetConVarInt("r_shadows", quality);
        SetConVarInt("r_shadowmapsize", 1);
        SetConVarBool("r_shadowvolumes", false);
        SetConVarBool("r_detshadow", false);
        return;
    }
    SetConVarInt("r_shadows", 1);
    SetConVarBool("r_detshadow", true);
    SetConVarBool("r_shadowvolumes", true);
    SetConVarInt("r_shadowmapsize", quality == 2 ? 512 : 1024);
}

// The application gets the setting even while no level or player exists; a player that is present
// is changed at once.
void SetReceiveShadows(bool on)
{
    App* app = GetApp();
    if (!app)
        return;
    app->SetReceiveShadows(on);
    if (GameLevel* level = app->GetLevel(); level && level->HasPlayer())
        level->SetPlayerReceiveShadows(on);
}

// 0 is the shortest view: with a base of 4000 and cl_viewdist at 1000, the far clip is 3000 for 0,
// 3500 for 1 and 4000 for anything else.
void SetViewDistance(int32_t distance)
{
    const float factor = distance == 0 ? 1.0f : distance == 1 ? 0.5f : 0.0f;
    const float farClipBase = GetApp() ? GetApp()->GetFarClipBase() : 4000.0f;
    SetConVarFloat("r_farclip", farClipBase - GetConVarFloat("cl_viewdist", 0.0f) * factor);
    if (GameLevel* level = GetApp() ? GetApp()->GetLevel() : nullptr) {
        const float fog = GetConVarFloat("cl_fogfactor", 0.0f);
        // Fog follows the shorter view: a cl_fogfactor of 0.2 gives 0.29 for distance 0, 0.2 for 1
        // and none beyond.
        const float value = distance == 0 ? fog * 1.45f : distance == 1 ? fog : 0.0f;
        level->SetPostEffect(15, &value);
    }
}

}  // namespace Vask
