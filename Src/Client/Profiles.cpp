// Player profiles (a folder each under the profiles folder, with the
// options file "settings.scg" and the opened levels "profile.scg"), the
// level list, the difficulty and mission completion.
#include "Client/App.h"

#include "AI/framework/AILink.h"
#include "Base/Log.h"
#include "Core/FileReplace.h"
#include "Core/FourCC.h"
#include "Core/UserFolders.h"
#include "Game/level/LevelLink.h"
#include "Platform/Os/Folders.h"
#include "Platform/Vfs/Vfs.h"
#include "Script/ScriptHost.h"
#include "UI/Server.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace Vask {

namespace {

constexpr uint32_t PROFILE_LEVELS_MAGIC = 0xDEAD0000u;
// Four bytes of titleCode and two of opened, each with the low byte first.
constexpr size_t PROFILE_LEVEL_RECORD = 6;
// The largest level file read; a real one holds a record per level.
constexpr long PROFILE_LEVELS_MAX_FILE = 1 << 20;

int32_t g_iDifficulty = 1;

// Needs g_opApp to be set. A null file gives the profile's folder itself, without a trailing
// slash.
void ProfilePath(const char* name, const char* file, String* out)
{
    *out = g_opApp->GetProfilesFolder();
    *out += "/";
    *out += name;
    if (file) {
        *out += "/";
        *out += file;
    }
}

// Put together byte by byte, so neither alignment nor the machine's byte order matters: 78 56 34
// 12 gives 0x12345678. PutU32 is its counterpart.
uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The one place where a level index is checked; the getters below turn its null into an empty text
// or false. The pointer leads into the array, so do not keep it while levels are being added.
LevelDescription* DescriptionAt(int32_t index)
{
    if (!g_opApp || index < 0 || index >= g_opApp->GetLevelDescriptions().Count())
        return nullptr;
    return &g_opApp->GetLevelDescriptions()[index];
}

}  // namespace

const char* GetCurrentProfile()
{
    // An empty name means that no profile is chosen, which callers see as null. They rely on this
    // for a missing application too.
    if (!g_opApp || *g_opApp->GetCurrentProfileName() == 0)
        return nullptr;
    return g_opApp->GetCurrentProfileName();
}

void GetProfileFolder(String* out)
{
    *out = g_opApp ? g_opApp->GetProfilesFolder() : String();
    *out += "/";
    if (g_opApp)
        *out += g_opApp->GetCurrentProfileName();
}

bool CreateProfile(const char* name)
{
    if (!g_opApp || !IsPlainFileName(name))
        return false;
    String folder;
    ProfilePath(name, nullptr, &folder);
    if (!Os::CreateDirectory(folder.c_str()))
        return false;
    String options;
    ProfilePath(name, "settings.scg", &options);
    // The new profile starts with the options in force now. No level file is written, so the
    // levels keep their default state until the first SaveProfileLevels.
    return g_opApp->GetOptions().Save(options.c_str());
}

bool SetCurrentProfile(const char* name)
{
    return g_opApp && IsPlainFileName(name) && g_opApp->SetProfile(name);
}

bool App::SetProfile(const char* name)
{
    // Choosing the current profile again, in whatever case, reloads nothing and keeps unsaved
    // options.
    if (!m_sCurrentProfile.IsEmpty() && m_sCurrentProfile.EqualsNoCase(name))
        return true;
    m_sCurrentProfile = name;
    // Back to the defaults first, because LoadProfileLevels changes only levels its file lists;
    // without this, levels opened in the previous profile would stay open in the new one.
    for (LevelDescription& level : m_LevelDescriptions)
        level.opened = level.defaultOpened;
    // Neither result matters: without a readable settings file the options stay as they are, and
    // without a level file the defaults just set remain.
    LoadProfileSettings();
    LoadProfileLevels();
    return true;
}

bool DeleteProfile(const char* name)
{
    if (!g_opApp || !IsPlainFileName(name))
        return false;
    g_opApp->DeleteProfile(name);
    return true;
}

void App::DeleteProfile(const char* name)
{
    String folder;
    ProfilePath(name, nullptr, &folder);
    VFS_RemoveDirectory(folder.c_str());
    if (!m_sCurrentProfile.EqualsNoCase(name))
        return;
    // Listed after the removal, so the deleted profile is normally absent. The first name left
    // becomes current, and with none left there is no current profile.
    StringArray left(8);
    ListProfiles(left);
    if (left.Count() > 0)
        SetProfile(left[0].c_str());
    else
        m_sCurrentProfile.Clear();
}

void ListProfiles(StringArray& out)
{
    if (!g_opApp)
        return;
    std::vector<std::string> names;
    std::error_code error;
    // The error code keeps a missing profiles folder from throwing; the list is then empty.
    for (const auto& entry : std::filesystem::directory_iterator(g_opApp->GetProfilesFolder().c_str(), error)) {
        std::error_code kind;
        if (entry.is_directory(kind))
            names.push_back(entry.path().filename().string());
    }
    // The directory comes in no fixed order. This sorts by byte value, so "Zoe" stands before
    // "adam".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        out.Add(String(name.c_str()));
}

bool LoadProfileSettings()
{
    const char* profile = GetCurrentProfile();
    if (!profile)
        return false;
    String path;
    ProfilePath(profile, "settings.scg", &path);
    GameOptions& options = g_opApp->GetOptions();
    if (!options.Load(path.c_str()))
        return false;
    // Loading only fills in the options; these calls put the values into effect.
    options.ApplySoundOptions(options.sound);
    options.ApplyGammaOptions(options.gamma);
    options.ApplyVideoOptions(options.video);
    options.SetMouseSensitivity(options.mouseSensitivity, true);
    options.NotifyChanged(CONFIG_KEYS_CHANGED);
    return true;
}

bool App::SaveProfileSettings()
{
    const char* profile = GetCurrentProfile();
    if (!profile)
        return false;
    String path;
    ProfilePath(profile, "settings.scg", &path);
    return m_Options.Save(path.c_str());
}

bool LoadProfileLevels()
{
    const char* profile = GetCurrentProfile();
    if (!profile)
        return false;
    String path;
    ProfilePath(profile, "profile.scg", &path);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::vector<uint8_t> bytes;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    if (size >= 0 && size <= PROFILE_LEVELS_MAX_FILE && std::fseek(file, 0, SEEK_SET) == 0) {
        bytes.resize(static_cast<size_t>(size));
        // A short read empties the buffer, so the check of the first four bytes refuses the file.
        if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
            bytes.clear();
    }
    std::fclose(file);
    if (bytes.size() < 4 || ReadU32(bytes.data()) != PROFILE_LEVELS_MAGIC)
        return false;
    // The records the count announces must all be there.
    const uint64_t count = bytes.size() >= 8 ? ReadU32(bytes.data() + 4) : 0;
    if (bytes.size() < 8 || bytes.size() - 8 < count * PROFILE_LEVEL_RECORD) {
        LogMessage("WARNING: Damaged level file <%s>", path.c_str());
        return false;
    }
    GrowArray<LevelDescription>& levels = g_opApp->GetLevelDescriptions();
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* record = bytes.data() + 8 + i * PROFILE_LEVEL_RECORD;
        const uint32_t code = ReadU32(record);
        const int16_t opened = static_cast<int16_t>(record[4] | record[5] << 8);
        // Matched by title code and not by position, so the level list may be reordered. Codes no
        // level has are passed over, and levels absent from the file keep their state.
        for (LevelDescription& level : levels) {
            if (level.titleCode == code) {
                level.opened = opened;
                break;
            }
        }
    }
    return true;
}

void SaveProfileLevels()
{
    const char* profile = GetCurrentProfile();
    if (!profile)
        return;
    String path;
    ProfilePath(profile, "profile.scg", &path);
    const GrowArray<LevelDescription>& levels = g_opApp->GetLevelDescriptions();
    std::vector<uint8_t> bytes;
    PutU32(bytes, PROFILE_LEVELS_MAGIC);
    PutU32(bytes, static_cast<uint32_t>(levels.Count()));
    for (const LevelDescription& level : levels) {
        PutU32(bytes, level.titleCode);
        bytes.push_back(static_cast<uint8_t>(level.opened));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(level.opened) >> 8));
    }
    ReplaceFile(path.c_str(), [&](const char* temporary) {
        std::FILE* file = std::fopen(temporary, "wb");
        if (!file)
            return false;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // Closing stands first so that it happens even after a failed write. It also flushes the
        // buffer, so its result decides whether the old file may be replaced.
        return std::fclose(file) == 0 && written;
    });
}

int32_t GetLevelCount()
{
    return g_opApp ? g_opApp->GetLevelDescriptions().Count() : 0;
}

const char* GetLevelName(int32_t index)
{
    const LevelDescription* level = DescriptionAt(index);
    return level ? level->levelName.c_str() : "";
}

const char* GetLevelTitle(int32_t index)
{
    const LevelDescription* level = DescriptionAt(index);
    return level ? level->title.c_str() : "";
}

bool IsLevelOpened(int32_t index)
{
    const LevelDescription* level = DescriptionAt(index);
    return level && level->opened != 0;
}

bool IsDifficultySelectable(int32_t index)
{
    const LevelDescription* level = DescriptionAt(index);
    return level && level->chooseDifficulty != 0;
}

void App::AddLevelDescription(const char* levelName, const char* code, bool chooseDifficulty, bool opened)
{
    LevelDescription level;
    level.levelName = levelName;
    level.titleCode = MakeFourCC(code);
    // Looked up once, here. If the UI server does not exist yet, the title stays empty.
    level.title = GetLocalString(level.titleCode);
    level.opened = opened ? 1 : 0;
    // Kept for SetProfile, which returns to it whenever the profile changes.
    level.defaultOpened = level.opened;
    level.chooseDifficulty = chooseDifficulty ? 1 : 0;
    m_LevelDescriptions.Add(level);
}

void App::CompleteMission(bool callScript)
{
    if (!m_pLevel || m_pLevel->IsCutSceneMode())
        return;
    const char* name = m_pLevel->GetName();
    for (int32_t i = 0; i < m_LevelDescriptions.Count(); ++i) {
        if (!m_LevelDescriptions[i].levelName.EqualsNoCase(name ? name : ""))
            continue;
        // Finishing the level at index 2 opens index 3 and saves at once. After the last level
        // there is nothing to open, so nothing is written.
        if (i + 1 < m_LevelDescriptions.Count()) {
            m_LevelDescriptions[i + 1].opened = 1;
            SaveProfileLevels();
        }
        break;
    }
    if (callScript && g_opScriptHost) {
        g_opScriptHost->SetTable("Level");
        g_opScriptHost->CallFunction("OnCompleteMission", nullptr, 0, nullptr, 0);
        g_opScriptHost->SetTable(nullptr);
    }
}

void CompleteMission()
{
    // Passes false, so the level's OnCompleteMission is not called on this way.
    if (g_opApp)
        g_opApp->CompleteMission(false);
}

// Hands the value to the AI on each call, even an unchanged one. The range is not checked here;
// LoadGame checks what it reads before calling.
void SetDifficulty(int32_t difficulty)
{
    g_iDifficulty = difficulty;
    g_AILink->SetupAIDifficulty(difficulty);
}

int32_t GetDifficulty()
{
    return g_iDifficulty;
}

// Never returns null, so callers can use the result as text directly; an unknown code or a missing
// UI server gives an empty one.
const char* GetLocalString(uint32_t code)
{
    const Server* ui = GetUIServer();
    const char* text = ui ? ui->GetLocalString(static_cast<int32_t>(code)) : nullptr;
    return text ? text : "";
}

}  // namespace Vask
