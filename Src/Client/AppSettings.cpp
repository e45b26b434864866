// The engine configuration "engine.vaskvs", the main settings file
// "korvex.vaskvs", the resource packs' search tables and the template and
// effect files loaded at start-up.
#include "Client/App.h"

#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/SettingsFile.h"
#include "Core/UserFolders.h"
#include "Core/VScript.h"
#include "EffectSystem/EffectSystem.h"
#include "Game/templates/TemplatesLink.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"

#include <strings.h>

#include <string>
#include <vector>

namespace Vask {

namespace {

// What the game writes into a new settings file.
const SettingsValue NEW_SETTINGS_FILE[] = {
    SettingsValue::Int(SETTINGS_VIDEO, SETTINGS_ADAPTER, 0),
    SettingsValue::Int(SETTINGS_VIDEO, SETTINGS_MODE_WIDTH, 800),
    SettingsValue::Int(SETTINGS_VIDEO, SETTINGS_MODE_HEIGHT, 600),
    SettingsValue::Int(SETTINGS_VIDEO, SETTINGS_MODE_BPP, 32),
    SettingsValue::Int(SETTINGS_VIDEO, SETTINGS_MODE_REFRESH_RATE, 0),
    SettingsValue::Int(SETTINGS_VIDEO, SETTINGS_ANTIALIASING, 4),
    SettingsValue::Bool(SETTINGS_VIDEO, SETTINGS_VSYNC, false),
    SettingsValue::Bool(SETTINGS_VIDEO, SETTINGS_TRIPLE_BUFFERING, false),
    SettingsValue::Bool(SETTINGS_VIDEO, SETTINGS_MODE_WINDOWED, false),
    SettingsValue::Float(SETTINGS_VIDEO, SETTINGS_GAMMA, 1.0f),
    SettingsValue::Int(SETTINGS_SOUND, SETTINGS_SND_QUALITY, 0),
    SettingsValue::Int(SETTINGS_SOUND, SETTINGS_SND_VOLUME, 100),
    SettingsValue::Int(SETTINGS_SOUND, SETTINGS_MUSIC_VOLUME, 100),
    SettingsValue::Bool(SETTINGS_SOUND, SETTINGS_MUSIC_ENABLED, true),
    SettingsValue::Int(SETTINGS_ENGINE, SETTINGS_TEXTURE_QUALITY, 2),
    SettingsValue::Int(SETTINGS_ENGINE, SETTINGS_TEXTURE_FILTER, 1),
    SettingsValue::Int(SETTINGS_ENGINE, SETTINGS_SHADOW_QUALITY, 2),
    SettingsValue::Int(SETTINGS_ENGINE, SETTINGS_GRASS_DENSITY, 2),
    SettingsValue::Int(SETTINGS_ENGINE, SETTINGS_GRASS_VIEW_DIST, 4),
    SettingsValue::Bool(SETTINGS_ENGINE, SETTINGS_RECEIVE_SHADOWS, true),
    SettingsValue::Bool(SETTINGS_ENGINE, SETTINGS_SOFT_SHADOWS, true),
};

// The value of an attribute that holds exactly one value of the type (an
// integer or a boolean).
template <typename T>
void Take(const VScriptNode* node, const char* name, int32_t type, T* out)
{
    // A missing attribute, or one of another type, leaves *out untouched, so callers put the
    // fallback there first. Booleans also come through GetInt, and the cast turns any non-zero
    // number into true.
    if (const VScriptAttribute* attribute = node->FindTypedAttribute(name, type))
        *out = static_cast<T>(attribute->values[0].GetInt());
}

// Changes the one bit and keeps the rest, so settings that share the flag word do not disturb each
// other.
void SetFlag(uint32_t* flags, uint32_t bit, bool on)
{
    *flags = on ? (*flags | bit) : (*flags & ~bit);
}

bool HasExtension(const char* path, const char* extension)
{
    // The extension is passed without its dot and compared without case: "a.b.VASKVS" matches
    // "vaskvs", while a name with no dot never matches.
    const char* dot = std::strrchr(path, '.');
    return dot && strcasecmp(dot + 1, extension) == 0;
}

// The data names of the files of a folder with the extension: from the pack
// "scripts.vfs" when it is loaded, else from the loose folder.
void ScanFolder(const char* folder, const char* extension, std::vector<std::string>* out)
{
    // The lambdas capture nothing, so they can be passed as plain callbacks, and what they need
    // travels through the user pointer. The structure lives on the stack and is valid only while
    // ScanFolder runs.
    struct Context {
        const char* folder;
        const char* extension;
        std::vector<std::string>* out;
    } context{folder, extension, out};
    if (IResourceFile* pack = VFS_GetResourceFile("scripts.vfs")) {
        pack->ScanDir(
            folder,
            [](const void*, const char* path, void* user) {
                auto* found = static_cast<Context*>(user);
                if (HasExtension(path, found->extension))
                    found->out->emplace_back(path);
            },
            &context);
        // With the pack loaded the loose folder is not read at all, even when the pack yields no
        // match.
        return;
    }
    VFS_ScanDirectory(
        folder,
        [](const VfsFindData* data, void* user) {
            auto* found = static_cast<Context*>(user);
            if (data->isDirectory || !HasExtension(data->fileName, found->extension))
                return;
            // The loose scan gives bare file names, so the folder is put in front. The pack's
            // callback path is taken as it comes.
            found->out->push_back(std::string(found->folder) + "\\" + data->fileName);
        },
        0, &context);
}

}  // namespace

// A file that does not load leaves aliases, strings file and packs as they were, without a
// message.
void App::ReadEngineConfig(const char* path)
{
    VScript tree;
    if (!tree.Load(path))
        return;

    if (const VScriptNode* locations = tree.FindChild("locations")) {
        VScriptIterator it;
        for (const VScriptAttribute* location = locations->FindFirstAttribute("location", it); location;
             location = locations->FindNextAttribute(it)) {
            // An entry counts only when it holds exactly two strings, the alias and then its path;
            // others are passed over.
            if (location->MatchesSignature("ss"))
                m_pRootServer->SetPathAlias(location->values[0].text.c_str(), location->values[1].text.c_str());
        }
    }

    String localStrings;
    if (tree.GetString("LocalStrings", localStrings))
        m_sLocalStringsFile = localStrings;

    if (const VScriptNode* resources = tree.FindChild("Resources")) {
        // The presence of the section alone turns resource-first search on; "firstSearch" can then
        // turn it off with a zero. This is settled before the first pack is added.
        VFS_SetResourceFirstSearch(true);
        if (const VScriptAttribute* first = resources->GetAttribute("firstSearch"); first && first->valueCount > 0)
            VFS_SetResourceFirstSearch(first->values[0].word != 0);
        VScriptIterator it;
        for (const VScriptAttribute* pack = resources->FindFirstAttribute("resource", it); pack;
             pack = resources->FindNextAttribute(it)) {
            if (pack->valueCount < 1)
                continue;
            const char* file = pack->values[0].text.c_str();
            // The second value is optional: a pack listed with only its file name is added with
            // code 0.
            const uint32_t code = pack->valueCount > 1 ? MakeFourCC(pack->values[1].text.c_str()) : 0;
            // A result of 0 means failure. It is logged and the loop goes on, so one missing pack
            // does not keep out those listed after it.
            if (VFS_AddResourceFile(file, 1, code) == 0)
                LogMessage("WARNING: Failed to load resource file <%s>", file);
        }
        VFS_SetResourceFastSearch(1);
    }
}

// Returns false, with no member changed, only when the file cannot be loaded. A missing section or
// video attribute keeps the value the members had, so defaults must be in place before the call.
// Some sound values fall back to fixed numbers instead.
bool App::ReadMainSettings(const char* path)
{
    VScript tree;
    if (!LoadSettingsFile(path, &tree))
        return false;

    if (const VScriptNode* video = tree.FindChild("video")) {
        Take(video, SETTINGS_ADAPTER, VSCRIPT_INT, &m_iAdapter);
        Take(video, SETTINGS_MODE_WIDTH, VSCRIPT_INT, &m_iDisplayWidth);
        Take(video, SETTINGS_MODE_HEIGHT, VSCRIPT_INT, &m_iDisplayHeight);
        Take(video, SETTINGS_MODE_BPP, VSCRIPT_INT, &m_iBitsPerPixel);
        Take(video, SETTINGS_MODE_REFRESH_RATE, VSCRIPT_INT, &m_iRefreshRate);
        Take(video, SETTINGS_ANTIALIASING, VSCRIPT_INT, &m_iAntialiasing);
        // The flag is stored the other way round from the setting. The current state is read as
        // "on", replaced if the file has a value, and inverted again on the way back: vsync false
        // in the file sets DISPLAY_VSYNC_OFF.
        bool vsync = (m_dwDisplayFlags & DISPLAY_VSYNC_OFF) == 0;
        Take(video, SETTINGS_VSYNC, VSCRIPT_BOOL, &vsync);
        SetFlag(&m_dwDisplayFlags, DISPLAY_VSYNC_OFF, !vsync);
        bool triple = (m_dwDisplayFlags & DISPLAY_TRIPLE_BUFFER) != 0;
        Take(video, SETTINGS_TRIPLE_BUFFERING, VSCRIPT_BOOL, &triple);
        SetFlag(&m_dwDisplayFlags, DISPLAY_TRIPLE_BUFFER, triple);
        Take(video, SETTINGS_MODE_WINDOWED, VSCRIPT_BOOL, &m_bWindowed);
        video->GetFloat(SETTINGS_GAMMA, m_fGamma);
        video->GetFloat(SETTINGS_BRIGHTNESS, m_fBrightness);
    }

    if (const VScriptNode* sound = tree.FindChild(SETTINGS_SOUND)) {
        // These fallbacks are fixed: a sound section without volumes gives music 70 and sound 100,
        // whatever the members held. Only the sound type starts from its member.
        int32_t quality = 0;
        int32_t musicVolume = 70;
        int32_t soundVolume = 100;
        int32_t type = static_cast<int32_t>(m_dwSoundType);
        sound->GetInt(SETTINGS_SND_QUALITY, quality);
        // 0 and -1 pass unchanged and other values move up by one, so 1 in the file becomes 2 and
        // 2 becomes 3. No value in the file leads to quality 1.
        if (quality != 0 && quality != -1)
            quality += 1;
        sound->GetInt(SETTINGS_MUSIC_VOLUME, musicVolume);
        sound->GetInt(SETTINGS_SND_VOLUME, soundVolume);
        sound->GetInt(SETTINGS_SND_TYPE, type);
        m_dwSoundType = static_cast<uint32_t>(type);
        // The clamp must come before the narrowing to a byte, which alone would turn 300 into 44.
        m_byMusicVolume = static_cast<uint8_t>(ClampSettingsVolume(SETTINGS_MUSIC_VOLUME, musicVolume));
        m_bySoundVolume = static_cast<uint8_t>(ClampSettingsVolume(SETTINGS_SND_VOLUME, soundVolume));
        sound->GetBool(SETTINGS_MUSIC_ENABLED, m_bMusicEnabled);
        // Music that is switched off is held as volume 0, so the volume read from the file is not
        // kept in the member.
        if (!m_bMusicEnabled)
            m_byMusicVolume = 0;
        // Sound type 0 forces quality -1, even when the file asks for another quality.
        m_iSoundQuality = (quality == -1 || m_dwSoundType == 0) ? -1 : quality;
    }

    // Starts from the console variable, with the present option as fallback, so that the gamma
    // options below get a sensible filter even when the file has no engine section or no such
    // attribute.
    int32_t textureFilter = GetConVarInt("r_tex_filter", m_Options.gamma.textureFilter);
    if (const VScriptNode* engine = tree.FindChild(SETTINGS_ENGINE)) {
        // The changes gather in a copy and go back in one SetVideoOptions call; options the file
        // does not mention keep their present values.
        VideoOptions video = m_Options.video;
        if (engine->GetBool(SETTINGS_RECEIVE_SHADOWS, m_bReceiveShadows))
            video.receiveShadows = m_bReceiveShadows;
        if (engine->GetBool(SETTINGS_SOFT_SHADOWS, m_bSoftShadows))
            video.softShadows = m_bSoftShadows;
        // One variable serves several settings. It is used only after its getter has returned
        // true, so a number from the setting before cannot slip into the next.
        int32_t value = 0;
        if (engine->GetInt(SETTINGS_GRASS_DENSITY, value)) {
            SetGrassDensity(value);
            video.grassDensity = value;
        }
        if (engine->GetInt(SETTINGS_GRASS_VIEW_DIST, value)) {
            SetGrassViewDistance(value);
            video.grassViewDistance = value;
        }
        // The file counts shadow quality one lower than the engine: the 2 of a new settings file
        // becomes 3 here.
        if (engine->GetInt(SETTINGS_SHADOW_QUALITY, value)) {
            SetShadowQuality(value + 1);
            video.shadowQuality = value + 1;
        }
        if (engine->GetInt(SETTINGS_TEXTURE_FILTER, textureFilter))
            SetConVarInt("r_tex_filter", textureFilter);
        // The level is only stored here; ApplyTextureQuality is what passes it to the render
        // server.
        engine->GetInt(SETTINGS_TEXTURE_QUALITY, m_iTextureQuality);
        m_Options.SetVideoOptions(video, false);
    }

    // Runs even without a video section, so the gamma options end up matching the members in
    // either case.
    GammaOptions gamma = m_Options.gamma;
    gamma.gamma = m_fGamma;
    gamma.brightness = m_fBrightness;
    gamma.textureFilter = textureFilter;
    m_Options.SetGammaOptions(gamma, false);
    return true;
}

// Changes six settings and leaves the others to UpdateSettingsFile, which also gets the table for
// a new file. A failure is logged and returned, and the members are not touched.
bool App::WriteMainSettings(const char* path, int32_t width, int32_t height, int32_t antialiasing, bool vsync,
                            bool tripleBuffering, int32_t textureQuality)
{
    const SettingsValue values[] = {
        SettingsValue::Int(SETTINGS_VIDEO, SETTINGS_MODE_WIDTH, width),
        SettingsValue::Int(SETTINGS_VIDEO, SETTINGS_MODE_HEIGHT, height),
        SettingsValue::Int(SETTINGS_VIDEO, SETTINGS_ANTIALIASING, antialiasing),
        SettingsValue::Bool(SETTINGS_VIDEO, SETTINGS_VSYNC, vsync),
        SettingsValue::Bool(SETTINGS_VIDEO, SETTINGS_TRIPLE_BUFFERING, tripleBuffering),
        SettingsValue::Int(SETTINGS_ENGINE, SETTINGS_TEXTURE_QUALITY, textureQuality),
    };
    const int newCount = static_cast<int>(sizeof NEW_SETTINGS_FILE / sizeof NEW_SETTINGS_FILE[0]);
    // The 6 is the number of entries in values and must change with that array, while the count of
    // the new file's table follows by itself.
    if (UpdateSettingsFile(path, values, 6, NEW_SETTINGS_FILE, newCount, false))
        return true;
    LogMessage("WARNING: Failed to save settings <%s>", path);
    return false;
}

// The counterpart of ReadMainSettings: turns the display flags back into plain on and off values,
// so vsync is written as true when DISPLAY_VSYNC_OFF is clear.
bool App::SaveVideoSettings()
{
    String path;
    return WriteMainSettings(GetMainSettingsPath(&path), m_iDisplayWidth, m_iDisplayHeight, m_iAntialiasing,
                             (m_dwDisplayFlags & DISPLAY_VSYNC_OFF) == 0, (m_dwDisplayFlags & DISPLAY_TRIPLE_BUFFER) != 0,
                             m_iTextureQuality);
}

// For callers without an App at hand; returns false while no application object exists.
bool SaveVideoSettings()
{
    return g_opApp && g_opApp->SaveVideoSettings();
}

void App::GetPresentOptions(bool& vsync, bool& tripleBuffering) const
{
    vsync = (m_dwDisplayFlags & DISPLAY_VSYNC_OFF) == 0;
    tripleBuffering = (m_dwDisplayFlags & DISPLAY_TRIPLE_BUFFER) != 0;
}

// Has no effect until the render server exists, and the level is not remembered here, so an early
// call must be repeated.
void App::ApplyTextureQuality(int32_t quality)
{
    if (!m_pRenderServer)
        return;
    // Quality 0 gives 256 for option 4 and 512 for option 5, quality 1 gives 512 and 0, and any
    // other level gives 0 for both.
    m_pRenderServer->SetTextureOption(4, quality == 0 ? 256 : quality == 1 ? 512 : 0);
    m_pRenderServer->SetTextureOption(5, quality == 0 ? 512 : 0);
}

// Covers just the packs loaded at the time of the call, so it belongs after ReadEngineConfig has
// added them. Indexes that yield no pack are skipped.
void BuildResourceSearchTables()
{
    const int count = VFS_GetNumResourceFiles();
    for (int i = 0; i < count; ++i) {
        if (IResourceFile* pack = VFS_GetResourceFile(i))
            pack->BuildBinarySearchTable();
    }
}

void App::LoadTemplates()
{
    std::vector<std::string> files;
    ScanFolder("Scripts\\Templates", "vaskvs", &files);
    // A file that fails is logged and the rest still load. The player marks come after this loop,
    // when the files have had their turn.
    for (const std::string& file : files)
        if (!g_TemplatesLink->LoadTemplateFile(TEMPLATE_FAMILY_BASE, file.c_str()))
            LogMessage("WARNING: Failed to load templates <%s>", file.c_str());

    // The player's template and its variants carry the player mark.
    StringArray variants(8);
    if (!g_TemplatesLink->SetActorPlayerMark("Actor", "Player", &variants))
        return;
    // The null argument asks for no further list, so variants of a variant are not followed.
    for (const String& variant : variants)
        g_TemplatesLink->SetActorPlayerMark("Actor", variant.c_str(), nullptr);
}

void App::LoadEffects()
{
    // A file that fails to load is logged and skipped.
    m_pEffectSystem = std::make_unique<EffectSystem>();
    m_pEffectSystem->LoadEffectFolder("Scripts\\Effects");
}

}  // namespace Vask
