// The application's start-up and shutdown.
#include "Client/App.h"

#include "AI/framework/AILink.h"
#include "Base/Log.h"
#include "Client/BuiltinCommands.h"
#include "Client/Console.h"
#include "Collision/Collision.h"
#include "Core/CommandArgs.h"
#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Core/ExceptionTranslator.h"
#include "Core/FourCC.h"
#include "Core/SettingsFile.h"
#include "Core/Stream.h"
#include "Core/UserFolders.h"
#include "EffectSystem/EffectSystem.h"
#include "Game/level/LevelLink.h"
#include "Game/templates/TemplatesLink.h"
#include "GameUI/GameUILink.h"
#include "Input/InputServer.h"
#include "Landscape/LandscapeCreators.h"
#include "MeshSystem/SkinInfo.h"
#include "Platform/Graphics/Graphics.h"
#include "Platform/Os/Process.h"
#include "Platform/Os/Window.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/VideoPlayer.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"
#include "Sound/SoundManager.h"
#include "Sound/SoundSystem.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "UI/Server.h"
#include "World/WorldServer.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <cstdio>
#include <cstring>

#include <strings.h>

namespace Vask {

App* g_opApp = nullptr;

// The application's own console variables.
ConVar cl_dcamoff("cl_dcamoff", false);
ConVar d_fps("d_fps", false);
// The AI's debug page drawn over the game: 0 none, 1 the NPC nearest the
// player, 2 the AI manager's state.
ConVar d_ai("d_ai", 0);
ConVar d_wf("d_wf", false);
ConVar cl_viewdist("cl_viewdist", 0.0f);
ConVar cl_fogfactor("cl_fogfactor", 0.0f);
ConVar cl_subtitles("cl_subtitles", false);
ConVar cl_sound_loc("cl_sound_loc", 0);
ConVar cl_pause("cl_pause", false);

namespace {

const char* const ENGINE_CONFIG = "engine.vaskvs";
const char* const STARTUP_COMMANDS = "scripts\\startup.vask";
const char* const SURFACES_FILE = "Scripts\\Surfaces.vaskvs";
const char* const TEXTURE_SURFACES_FILE = "Scripts\\TextureSurfaces.vask";
const char* const HUD_FILE = "ui\\ui.vaskvs";

// What the program prints when it crashes: the AI's error stack.
class ErrorStackPrinter : public CrashCallback {
public:
    // Entries are logged in the order the AI link numbers them. A null text is replaced because
    // "%s" must not be given a null pointer.
    void OnCrash() override
    {
        const int32_t count = g_AILink->GetErrorStackCount();
        for (int32_t i = 0; i < count; ++i) {
            const char* text = "";
            int32_t number = 0;
            g_AILink->GetErrorStackEntry(i, &text, &number);
            LogMessage("Error stack info: %s : %d", text ? text : "", number);
        }
    }
};

// Static, because the crash callback keeps a pointer to it from Init until Shutdown.
ErrorStackPrinter s_ErrorStackPrinter;

// Whether a line of the command file starts with the command `name` (in any
// case); the file's other lines and the files it runs are not looked into.
bool CommandFileRuns(const char* path, const char* name)
{
    // A missing or empty file counts as not running the command. The content is scanned by size,
    // without relying on a terminator.
    IFileStream* file = VFS_OpenFile(path, VFS_MODE_READ);
    if (!file)
        return false;
    const size_t size = static_cast<size_t>(file->Size());
    const char* content = size ? reinterpret_cast<const char*>(file->GetContent()) : nullptr;
    const size_t length = std::strlen(name);
    bool found = false;
    for (size_t position = 0; content && position < size && !found;) {
        while (position < size && (content[position] == ' ' || content[position] == '\t'))
            ++position;
        // The name must be followed by a space or tab, so for PlayAVI the line "playavi intro"
        // matches, while "PlayAVIX 1" and a bare "PlayAVI" do not. The length test comes first,
        // which keeps the character after the name inside the file.
        found = size - position > length && strncasecmp(content + position, name, length) == 0 &&
                (content[position + length] == ' ' || content[position + length] == '\t');
        // Skips the rest of the line and then all line ends in a row, so Windows line ends and
        // empty lines need no case of their own.
        while (position < size && content[position] != '\r' && content[position] != '\n')
            ++position;
        while (position < size && (content[position] == '\r' || content[position] == '\n'))
            ++position;
    }
    // Closed only after the scan, since content points into the open file.
    VFS_CloseFile(file);
    return found;
}

// Tests by opening for reading, so a file that exists but cannot be read counts as missing.
bool FileExists(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file)
        std::fclose(file);
    return file != nullptr;
}

}  // namespace

App::App() = default;

// Shutdown does both steps as well; after it the video player is already gone and the reset does
// nothing.
App::~App()
{
    DropPendingLoad();
    m_pVideoPlayer.reset();
}

// Brings the subsystems up in order of need: files and settings, then renderer and window, input,
// sound, scripts, UI and game data, and at last worlds, AI and commands. A failed window, video
// mode or HUD ends the program, while missing sound banks or surface files only log a warning.
void App::Init()
{
    // The working directory becomes the program's folder. This comes before
    // the root server because the file system takes the working directory as
    // the root of loose data files when it starts.
    const char* programPath = Os::GetArgument(0);
    String programFolder;
    // If no folder can be taken from the program path, the working directory stays as it was.
    if (programPath && std::strlen(programPath) >= 3 && GetFolderOfPath(programPath, &programFolder))
        Os::SetCurrentDirectory(programFolder.c_str());

    // The root server starts the file system and the global clock.
    m_pRootServer = std::make_unique<RootServer>();
    // Installed before the signal handlers, so the first fault they catch already finds the
    // printer.
    g_CrashCallback.Install(&s_ErrorStackPrinter);
    // Faults are reported (and the crash callback called) from here on.
    InstallCrashSignalHandlers();

    // The options are read early but applied where their subsystem starts: the log once the game
    // folder is known, the window mode after the settings are read.
    const bool withLog = HasCommandLineOption("-log");
    HasCommandLineOption("-logvfs");  // asked, and changes nothing
    const bool windowedOption = HasCommandLineOption("-windowed");
    if (HasCommandLineOption("-console"))
        m_bConsoleEnabled = true;

    MakeUserFolder(&m_sProfilesFolder, true);
    MakeUserFolder(&m_sGameFolder, false);
    // Plain files under the game folder (settings, shader cache, profiles,
    // saves) are reached through the file system too.
    VFS_AddUserFolder(m_sGameFolder.c_str());

    VFS_SetResourcePrimarySearch(static_cast<uint32_t>(-1));

    if (withLog) {
        String logPath(m_sGameFolder);
        logPath += "/korvex.log";
        m_pRootServer->SetLogFile(logPath.c_str());
    }

    Collision::Init();
    InitSurfaces();

    // The engine's file is read before the user's settings. On a first start the member values at
    // that point become the new settings file.
    ReadEngineConfig(ENGINE_CONFIG);
    String settingsPath;
    GetMainSettingsPath(&settingsPath);
    // Both tests matter: a settings file that exists but fails to read is not overwritten with
    // defaults.
    if (!ReadMainSettings(settingsPath.c_str()) && !FileExists(settingsPath.c_str())) {
        // A first start: the file gets the defaults, for the settings
        // program and for the next start.
        WriteMainSettings(settingsPath.c_str(), m_iDisplayWidth, m_iDisplayHeight, m_iAntialiasing,
                          (m_dwDisplayFlags & DISPLAY_VSYNC_OFF) == 0, (m_dwDisplayFlags & DISPLAY_TRIPLE_BUFFER) != 0,
                          m_iTextureQuality);
    }

    // The alias is set before the renderer is created and ends in a slash, so file names can
    // follow it directly.
    String shaderCache(m_sGameFolder);
    shaderCache += "/";
    m_pRootServer->SetPathAlias("shadercache", shaderCache.c_str());

    BuildResourceSearchTables();

    // Applied after the configuration and settings files, so the command line has the last word.
    if (windowedOption)
        m_bWindowed = true;

    // Assigned before CreateMainWindow, which works through this member. FatalError does not
    // return, so everything after the check can count on a window and a device.
    m_pRenderServer = new RenderServer();
    if (!CreateMainWindow(m_bWindowed))
        FatalError("Can't initialize video window.");
    SetupDeviceStates();

    m_pInputServer.reset(CreateAppInputServer(Os::GetSdlWindow(m_pWindow), m_bWindowed));
    CreateDefaultInputContext();

    // The sound manager opens the device unless sound is off, takes the
    // volumes and loads the base bank; without a device it stays silent.
    SoundSettings sound;
    sound.algorithm = m_iSoundQuality;
    sound.speakerConfig = static_cast<int32_t>(m_dwSoundType);
    // Volumes are stored as percentages: 80 becomes 0.8.
    sound.soundVolume = m_bySoundVolume / 100.0f;
    sound.musicVolume = m_byMusicVolume / 100.0f;
    m_pSoundManager = CreateSoundSystem(m_pWindow, sound);
    // With no sound server, speech could not be heard, so subtitles are turned on. The bank is
    // looked up only when there is a server.
    if (!m_pSoundManager->GetServer())
        SetConVarBool("cl_subtitles", true);
    else if (m_pSoundManager->FindBank(BASE_SOUND_BANK) < 0)
        LogMessage("WARNING: Failed to load sound bank <%s>", BASE_SOUND_BANK);

    m_pScriptHost = std::make_unique<ScriptHost>();
    RegisterScriptModules();

    LoadEffects();

    m_Options.SetDefaultKeys();
    SoundOptions options = m_Options.sound;
    // Music counts as on only above 0.05: a volume of 6 gives 0.06 and is on, 4 gives 0.04 and is
    // off.
    options.musicOn = m_byMusicVolume / 100.0f > 0.05f ? 1 : 0;
    options.musicVolume = m_byMusicVolume / 100.0f;
    options.secondVolume = m_bySoundVolume / 100.0f;
    options.firstVolume = m_bySoundVolume / 100.0f;
    m_Options.SetSoundOptions(options);
    // The App starts listening after the options are filled in, so these first values do not come
    // back to it as a change.
    m_Options.AddListener(this);

    InitUI();
    LoadTemplates();

    if (LoadSurfaceFile(SURFACES_FILE) < 0)
        LogMessage("WARNING: Failed to load surfaces <%s>", SURFACES_FILE);
    if (!LoadTextureSurfaces(TEXTURE_SURFACES_FILE))
        LogMessage("WARNING: Failed to load texture surfaces <%s>", TEXTURE_SURFACES_FILE);
    Collision::Init();

    // Levels make their worlds by name through the world server.
    InstallTerrainWorldCreator();
    // The creators are in place before the world server exists and before the start-up commands
    // can ask for a level.
    InstallLandscapeCreators();
    m_pWorldServer = std::make_unique<WorldServer>();
    g_AILink->StartupAI();

    // Commands must be registered before the start-up file runs, because its lines are commands.
    // The file comes last so that they find every subsystem ready.
    RegisterCommands();
    ExecFile(STARTUP_COMMANDS, nullptr);
}

// Makes the window, then the device that draws into it. A failed renderer or window returns false,
// which Init treats as fatal; a refused video mode or too low a shader version ends the program
// from here.
bool App::CreateMainWindow(bool windowed)
{
    // The renderer comes first here: its OpenGL context fixes what a window
    // it draws into must be made with.
    if (!m_pRenderServer->Initialize(&m_VideoFilter)) {
        LogMessage("WARNING: Renderer failed to initialize");
        return false;
    }
    // The decoders of a video the start-up file plays take a while to load:
    // they load while the device and the rest are made. (Not before: the
    // driver's own libraries, loaded by now, would wait for them.)
    if (CommandFileRuns(STARTUP_COMMANDS, "PlayAVI"))
        PrepareVideoPlayers();
    Gfx::PrepareDeviceWindows();

    Os::WindowDesc desc;
    desc.title = "Stolmark : Halvane - Demo";
    desc.style = windowed ? Os::WindowStyle::Overlapped : Os::WindowStyle::Popup;
    // A window is centred, while a full-screen popup leaves its place to the system. Both
    // constants serve for x and y alike.
    desc.x = windowed ? Os::WINDOWPOS_CENTERED : Os::WINDOWPOS_DEFAULT;
    desc.y = desc.x;
    desc.width = m_iDisplayWidth;
    desc.height = m_iDisplayHeight;
    desc.procedure = AppWindowProc;
    desc.userData = this;
    m_pWindow = Os::CreateMainWindow(desc);
    if (!m_pWindow) {
        LogMessage("WARNING: CreateWindow() failed, code(0x%X)", 0u);
        LogMessage("%s", Os::GetLastErrorText());
        return false;
    }
    Os::ShowWindow(m_pWindow);
    // Saved before SetGamma or SetBrightness below can change it; Shutdown restores it through the
    // same window.
    SaveDesktopGamma(m_pWindow);

    DisplayMode request;
    request.width = m_iDisplayWidth;
    request.height = m_iDisplayHeight;
    request.bitsPerPixel = m_iBitsPerPixel;
    request.refreshRate = m_iRefreshRate;
    // A copy, so that the flags added for this start do not find their way into the configured
    // m_dwDisplayFlags.
    uint32_t flags = m_dwDisplayFlags;
    if (windowed)
        flags |= DISPLAY_WINDOWED;
    // A rate of 0 means none was asked for, so a high one is preferred.
    if (m_iRefreshRate == 0)
        flags |= DISPLAY_PREFER_HIGH_REFRESH;
    // Only 2, 4 and 6 choose multisampling; a setting of 8, say, adds no flag.
    if (m_iAntialiasing == 2)
        flags |= DISPLAY_MULTISAMPLE_2;
    else if (m_iAntialiasing == 4)
        flags |= DISPLAY_MULTISAMPLE_4;
    else if (m_iAntialiasing == 6)
        flags |= DISPLAY_MULTISAMPLE_6 | DISPLAY_MULTISAMPLE_QUALITY;

    // An index past the last adapter is ignored and the renderer keeps its own choice, so a
    // setting from a machine with more adapters still starts.
    if (m_iAdapter != 0 && m_iAdapter < m_pRenderServer->GetAdapterCount())
        m_pRenderServer->SetSelectedAdapter(m_iAdapter);
    if (VideoInfo* info = m_pRenderServer->GetAdapterInfo(m_pRenderServer->GetSelectedAdapter()))
        info->Dump(GetLogSink());

    if (!m_pRenderServer->SetDisplayMode(&request, Os::GetSdlWindow(m_pWindow), m_dwBehaviourFlags, flags))
        FatalError("WARNING: Can't initialize video mode.");
    // Read back, because the device may have been given another type than the one asked for.
    m_iAntialiasing = m_pRenderServer->GetMultiSampleType();
    if (m_pRenderServer->GetCaps().PixelShaderVersion < D3DPS_VERSION(2, 0))
        FatalError("Video card with pixel shader 2.0 support required");
    // 1 and 0 are the neutral values and leave the display's gamma ramp alone. Shutdown tests the
    // same two values to know whether there is something to restore.
    if (m_fGamma != 1.0f)
        m_pRenderServer->SetGamma(m_fGamma);
    if (m_fBrightness != 0.0f)
        m_pRenderServer->SetBrightness(m_fBrightness);
    return true;
}

// Needs the device that CreateMainWindow made. It sets the renderer's limits from the card's
// capabilities and puts the blend, stencil and sampler states at known starting values.
void App::SetupDeviceStates()
{
    IDirect3DDevice9* device = m_pRenderServer->GetDevice();
    const D3DCAPS9& caps = m_pRenderServer->GetCaps();
    // Taken before the blur post-process and the game's textures use any memory, so it can serve
    // as a base figure.
    m_iTextureMemoryAtStart = static_cast<int32_t>(device->GetAvailableTextureMem());

    m_pRenderServer->SetNoSkinning(false);
    m_pRenderServer->CreateBlurPostProcess();
    // Each joint takes vertex shader constants, so the number of them the card has limits the
    // bones of one palette.
    m_pRenderServer->SetMaxBones(MaxJointsForConstants(static_cast<int32_t>(caps.MaxVertexShaderConst)));

    m_pRenderServer->SetTextureOption(1, 1);
    m_pRenderServer->SetTextureOption(0, 1);
    m_pRenderServer->SetTextureOption(3, 4);
    m_pRenderServer->SetTextureOption(5, 0);
    ApplyTextureQuality(m_iTextureQuality);
    m_pRenderServer->SetTextureFilter(2, 4, caps.MaxSimultaneousTextures);

    // A count of 0 with no rectangles clears the whole target. Depth goes to 1, the far end, and
    // stencil to 1; the colour is not cleared.
    device->Clear(0, nullptr, D3DCLEAR_STENCIL | D3DCLEAR_ZBUFFER, 0, 1.0f, 1);
    // Ordinary transparency: a source alpha of 0.25 mixes a quarter of the new colour with three
    // quarters of the old.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Stencil is off, and its settings pass every pixel and keep every value, so code that only
    // switches it on changes nothing until it sets its own operations.
    device->SetRenderState(D3DRS_STENCILREF, 0);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    for (DWORD stage = 0; stage < caps.MaxSimultaneousTextures; ++stage)
        device->SetSamplerState(stage, D3DSAMP_MAXANISOTROPY, 1);

    SetShaderSwitch("ShadowBlurEnabled", m_bSoftShadows ? 1 : 0);
}

// Needs the input server, whose button names are set at the end. The UI server comes first,
// because both the local strings and those names go through it.
void App::InitUI()
{
    m_pUIServer.reset(CreateAppUIServer());
    if (!m_sLocalStringsFile.IsEmpty()) {
        String path;
        m_pUIServer->LoadLocalStrings(ResolvePathString(m_sLocalStringsFile.c_str(), &path));
    }

    // The game cannot run without its HUD, so a failure here ends the program.
    if (!g_GameUILink->Initialize(HUD_FILE))
        FatalError("Failed to initialize HUD <ui\\ui.vaskvs>");

    // The console takes the script host's output.
    m_pConsole.reset(CreateAppConsole(m_iDisplayWidth, m_iDisplayHeight));

    // The localized names are looked up by the codes MBT0 and MBT1. A missing or empty string
    // leaves the input server's own name for that button.
    for (int button = 0; button < 2; ++button) {
        const char* name = m_pUIServer->GetLocalString(static_cast<int32_t>(MakeFourCC(button ? "MBT1" : "MBT0")));
        if (name && *name)
            m_pInputServer->SetMouseButtonName(button, name);
    }
}

// Takes things down roughly in the reverse of Init: first the level and what plays over it, then
// game systems, then devices, with the root server last because the file system and the clock
// depend on it.
void App::Shutdown()
{
    g_GameUILink->ShowGameBriefing(false);
    g_GameUILink->StopHudSounds();
    m_pLevel.reset();
    if (m_pVideoPlayer) {
        m_pVideoPlayer->Stop();
        m_pVideoPlayer.reset();
    }
    g_GameUILink->Shutdown();
    // Logging goes back to the static file log, so later messages cannot reach a sink that is
    // destroyed further down.
    ResetMainLogSink();

    RemoveCommands();
    FreeBindRecords();
    g_AILink->ShutdownAI();

    if (m_pConsole) {
        // The script host outlives the console here, so it must let go of the console's output
        // before the console is destroyed.
        if (g_opScriptHost)
            g_opScriptHost->SetOutput(nullptr);
        m_pConsole.reset();
    }
    m_pWorldServer.reset();
    g_TemplatesLink->UnloadAllTemplates();
    ShutdownSurfaces();

    m_pUIServer.reset();
    m_pEffectSystem.reset();
    if (m_pSoundManager) {
        // DestroySoundSystem does the destroying; the member only refers to the manager and is
        // cleared afterwards.
        DestroySoundSystem();
        m_pSoundManager = nullptr;
    }
    m_pInputServer.reset();
    m_pScriptHost.reset();

    g_LevelLink->DestroyObjectClassRegistry();

    if (m_pRenderServer) {
        // Post-processes hold device resources, so they are released before the renderer that owns
        // the device.
        m_pRenderServer->ReleasePostProcesses();
        m_pRenderServer->Release();
        m_pRenderServer = nullptr;
    }

    // Done while the window still exists, since the saved ramp is restored through it.
    if ((m_fGamma != 1.0f || m_fBrightness != 0.0f) && m_bWindowed)
        RestoreDesktopGamma(m_pWindow);

    Os::DestroyWindow(m_pWindow);
    m_pWindow = nullptr;

    DropPendingLoad();
    if (m_pRootServer) {
        // The handlers stay through nearly all of the teardown, so faults there are still
        // reported. The callback is taken out before them, and both before the root server goes.
        g_CrashCallback.Install(nullptr);
        RemoveCrashSignalHandlers();
        m_pRootServer.reset();
    }
}

}  // namespace Vask
