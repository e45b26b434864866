/*
 * Plays a scripted camera over a level: it takes the level's controller, moves its own camera
 * along a description's tracks and runs a sound stream beside it. Start sets the clock and the
 * view, UpdateInput advances them, and a running cut-scene ends through RaiseFinished, which gives
 * back the controller and the world's depth of field before the level's script is told. The Lua
 * functions reach the same object through the level of their script state. The Level methods at
 * the end hold the cut-scene and the named camera descriptions, which the cut-scene only points
 * to.
 */
#include "Game/CutScene.h"

#include "Animation/AnimationTrack.h"
#include "Base/Log.h"
#include "Game/Level.h"
#include "Game/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptAux.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"
#include "Sound/SoundManager.h"
#include "Sound/SoundServer.h"
#include "Sound/SoundStream.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Vask {

namespace {

// The world's post effects of the depth of field: its four values (the mode
// and three parameters) at once, or only the values it moves to.
constexpr uint32_t POST_EFFECT_DOF = 9;
constexpr uint32_t POST_EFFECT_DOF_TARGET = 10;

}  // namespace

CutScene::~CutScene()
{
    StopAudio();
}

// A null camera is refused before anything changes, so a running cut-scene goes on. Starting over
// a running one drops its stream and sets the clock anew, without a call of OnFinishCutScene for
// the one cut short.
bool CutScene::Start(CameraDesc* camera, const char* audio, float startTime)
{
    if (!camera) {
        LogMessage("WARNING: Cut-scene without a camera");
        return false;
    }
    StopAudio();
    // A NaN, infinite or negative time becomes 0, so the tracks and the stream get a finite start:
    // -1 gives 0, 2.5 stays 2.5.
    m_fTime = std::isfinite(startTime) && startTime > 0.0f ? startTime : 0.0f;
    m_bRunning = true;
    SetCameraDesc(camera);
    // SetCameraDesc does not count the first camera as a switch and leaves the depth of field to
    // this call. On a restart with another camera it has already applied it, and nothing is left
    // to do here.
    ApplyDepthOfField(true);
    m_sAudio = audio ? audio : "";
    if (!m_sAudio.IsEmpty()) {
        SoundManager* sounds = SoundManager::Get();
        SoundServer* server = sounds ? sounds->GetServer() : nullptr;
        m_pAudio = server ? server->CreateStream(m_sAudio.c_str(), 0) : nullptr;
        // Without a sound server the cut-scene runs silent and nothing is logged; the warning is
        // for a server that gave no stream.
        if (m_pAudio)
            m_pAudio->Play(false, m_fTime);
        else if (server)
            LogMessage("WARNING: Can't open cut-scene audio <%s>", m_sAudio.c_str());
    }
    // The view goes back to what the level showed before, once it ends.
    if (m_pLevel->GetController() != this)
        m_pReturnTo = m_pLevel->GetController();
    // On a restart the controller is already this object. The test above then keeps the first
    // m_pReturnTo, or the cut-scene would later give the view back to itself.
    m_pLevel->SetController(this);
    return true;
}

// Changes the view but not the clock: a camera set 4 seconds in starts at the frame for 4 seconds
// of its own tracks, not at its first key.
void CutScene::SetCameraDesc(CameraDesc* camera)
{
    if (!camera)
        return;
    const bool switched = m_pDesc && m_pDesc != camera && m_bRunning;
    m_pDesc = camera;
    if (switched)
        ApplyDepthOfField(true);
    m_TrackState = CameraTrackState();
    m_pDesc->ApplyToCamera(m_Camera, m_TrackState);
    m_pDesc->Animate(m_Camera, m_fTime * CUT_SCENE_FRAMES_PER_SECOND, m_TrackState);
}

// The longest track decides: last keys at frames 90 and 150 give 150 / CUT_SCENE_FRAMES_PER_SECOND
// seconds. Without a description or tracks the length is 0, which UpdateInput takes as no end of
// its own.
float CutScene::GetLength() const
{
    float frames = 0.0f;
    if (m_pDesc)
        for (const AnimationTrack* track : m_pDesc->m_apTracks)
            if (track)
                frames = std::max(frames, track->GetLastKeyTime());
    return frames / CUT_SCENE_FRAMES_PER_SECOND;
}

void CutScene::ApplyDepthOfField(bool atOnce)
{
    World* world = m_pLevel->GetWorld();
    if (!world || !m_pDesc)
        return;
    const float* dof = m_pDesc->m_afDof;
    // A negative first value means that the camera sets no depth of field, so the world gets its
    // own back.
    if (dof[0] < 0.0f) {
        RestoreDepthOfField();
        return;
    }
    if (!m_bDofApplied) {
        // The world's values are saved once, before the first change. Saving them again for a
        // later camera would make RestoreDepthOfField bring back a cut-scene's values.
        world->GetPostEffect(POST_EFFECT_DOF_TARGET, m_afWorldDof);
        m_bDofApplied = true;
        atOnce = true;
    } else if (std::equal(dof, dof + 4, m_afAppliedDof)) {
        return;
    }
    // The copy is what later steps compare with: while the four values stay equal, nothing is sent
    // to the world again.
    std::copy(dof, dof + 4, m_afAppliedDof);
    world->SetPostEffect(atOnce ? POST_EFFECT_DOF : POST_EFFECT_DOF_TARGET, m_afAppliedDof);
}

void CutScene::RestoreDepthOfField()
{
    if (!m_bDofApplied)
        return;
    // With the flag cleared, a second call does nothing and the next camera that sets values saves
    // the world's afresh.
    m_bDofApplied = false;
    if (World* world = m_pLevel->GetWorld())
        world->SetPostEffect(POST_EFFECT_DOF, m_afWorldDof);
}

void CutScene::UpdateInput(float dt)
{
    if (!m_bRunning || !m_pDesc)
        return;
    ApplyDepthOfField(false);
    m_fTime += dt;
    const float length = GetLength();
    // A step past the end is held at the last key: with a length of 10 and a time of 10.02 the
    // tracks are read at 10 seconds, then the cut-scene ends. With length 0 the time runs on until
    // Stop.
    m_pDesc->Animate(m_Camera, std::min(m_fTime, length > 0.0f ? length : m_fTime) * CUT_SCENE_FRAMES_PER_SECOND,
                     m_TrackState);
    if (length > 0.0f && m_fTime >= length)
        RaiseFinished(this, true);
}

void CutScene::Stop()
{
    if (m_bRunning)
        RaiseFinished(this, true);
}

void CutScene::StopAudio()
{
    if (!m_pAudio)
        return;
    m_pAudio->Stop();
    SoundManager* sounds = SoundManager::Get();
    if (SoundServer* server = sounds ? sounds->GetServer() : nullptr)
        server->ReleaseStream(m_pAudio);
    m_pAudio = nullptr;
}

void CutScene::RaiseFinished(CutScene* cutScene, bool finished)
{
    if (!cutScene || !cutScene->m_bRunning)
        return;
    // Cleared first, so a further call during the clean-up returns at the test above and the
    // script hears of one ending once.
    cutScene->m_bRunning = false;
    cutScene->StopAudio();
    cutScene->RestoreDepthOfField();
    Level* level = cutScene->m_pLevel;
    // Whoever has taken the controller meanwhile keeps it. Otherwise it goes to the one saved by
    // Start, or to the player's control if there was none.
    if (level->GetController() == cutScene)
        level->SetController(cutScene->m_pReturnTo ? cutScene->m_pReturnTo : level->GetPlayerControl());
    cutScene->m_pReturnTo = nullptr;
    const ScriptCallValue flag = ScriptCallValue::Integer(finished ? 1 : 0);
    // Comes last, when the state is settled: a script that starts the next cut-scene from here has
    // nothing undone afterwards.
    level->CallLevelFunction("OnFinishCutScene", &flag, 1, nullptr);
}

// ---------------------------------------------------------------------------
// The "CutScene" table

namespace {

float CutSceneNumber(lua_State* L, int index)
{
    return lua_isnumber(L, index) || lua_isfloat(L, index) ? lua_tofloat(L, index) : 0.0f;
}

// The named camera of the first argument; null (logged) when unknown.
CameraDesc* CutSceneCamera(lua_State* L, int index)
{
    Level* level = ScriptLevelOf(L);
    return level ? level->FindCamera(ScriptTextArgument(L, index).c_str()) : nullptr;
}

int CutSceneStart(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    CameraDesc* camera = CutSceneCamera(L, first);
    // The text is copied and the camera looked up before lua_settop drops the arguments.
    const std::string audio = ScriptTextArgument(L, first + 1);
    lua_settop(L, 0);
    Level* level = ScriptLevelOf(L);
    lua_pushboolean(L, level && level->GetCutScene().Start(camera, audio.c_str()) ? 1 : 0);
    return 1;
}

int CutSceneStop(lua_State* L)
{
    lua_settop(L, 0);
    if (Level* level = ScriptLevelOf(L))
        level->GetCutScene().Stop();
    return 0;
}

int CutSceneSetCamera(lua_State* L)
{
    CameraDesc* camera = CutSceneCamera(L, FirstScriptArgument(L));
    lua_settop(L, 0);
    if (Level* level = ScriptLevelOf(L); level && camera)
        level->GetCutScene().SetCameraDesc(camera);
    return 0;
}

// (camera name, x, y, z) pins the point; (camera name) or nil frees it.
int CutScenePin(lua_State* L, bool target)
{
    const int first = FirstScriptArgument(L);
    CameraDesc* camera = CutSceneCamera(L, first);
    // The second argument alone decides between pinning and freeing. Missing coordinates read as
    // 0, so a camera name and 5 pin the point (5, 0, 0).
    const bool pinned = lua_isnumber(L, first + 1) || lua_isfloat(L, first + 1);
    const Vec3 point{CutSceneNumber(L, first + 1), CutSceneNumber(L, first + 2), CutSceneNumber(L, first + 3)};
    lua_settop(L, 0);
    if (!camera)
        return 0;
    if (target)
        camera->SetOverrideTarget(pinned ? &point : nullptr);
    else
        camera->SetOverridePosition(pinned ? &point : nullptr);
    return 0;
}

int CutSceneSetOverridePosition(lua_State* L)
{
    return CutScenePin(L, false);
}

int CutSceneSetOverrideTarget(lua_State* L)
{
    return CutScenePin(L, true);
}

int CutSceneSetLookAtMode(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    CameraDesc* camera = CutSceneCamera(L, first);
    const bool on = lua_toboolean(L, first + 1) != 0;
    lua_settop(L, 0);
    if (camera)
        camera->SetLookAtMode(on);
    return 0;
}

int CutSceneSetDofParams(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    CameraDesc* camera = CutSceneCamera(L, first);
    // The first value loses its fraction, 1.9 becoming 1. A missing argument is passed on as 0 and
    // does not keep the former value.
    const int32_t a = static_cast<int32_t>(CutSceneNumber(L, first + 1));
    const float b = CutSceneNumber(L, first + 2);
    const float c = CutSceneNumber(L, first + 3);
    const float d = CutSceneNumber(L, first + 4);
    const float e = CutSceneNumber(L, first + 5);
    lua_settop(L, 0);
    if (camera)
        camera->SetDofParams(a, b, c, d, e);
    return 0;
}

const luaL_reg CUT_SCENE_FUNCTIONS[] = {
    {"Start", CutSceneStart},
    {"Stop", CutSceneStop},
    {"SetCamera", CutSceneSetCamera},
    {"SetOverridePosition", CutSceneSetOverridePosition},
    {"SetOverrideTarget", CutSceneSetOverrideTarget},
    {"SetLookAtMode", CutSceneSetLookAtMode},
    {"SetDofParams", CutSceneSetDofParams},
    {nullptr, nullptr},
};

class CutSceneScriptModule final : public ScriptModule {
public:
    const char* GetName() const override { return "CutScene"; }
    void Register(ScriptHost* host) override
    {
        // The host has one current table at a time; putting the former one back keeps later
        // registrations out of this one.
        const char* previous = host->GetTable();
        host->SetTable("CutScene");
        host->RegisterFunctions(CUT_SCENE_FUNCTIONS, nullptr);
        host->SetTable(previous);
    }
    void Unregister(ScriptHost* host) override
    {
        const char* previous = host->GetTable();
        host->SetTable("CutScene");
        host->ClearNames(CUT_SCENE_FUNCTIONS);
        host->SetTable(previous);
    }
};

CutSceneScriptModule g_CutSceneScriptModule;

}  // namespace

const luaL_reg* GetCutSceneFunctions()
{
    return CUT_SCENE_FUNCTIONS;
}

ScriptModule* GetCutSceneScriptModule()
{
    return &g_CutSceneScriptModule;
}

}  // namespace Vask

namespace Vask {

// ---------------------------------------------------------------------------
// The level's cut-scene and cameras

CutScene& Level::GetCutScene()
{
    // Made at the first request. AddCamera tests the pointer itself, so loading cameras does not
    // create a cut-scene.
    if (!m_pCutScene)
        m_pCutScene = std::make_unique<CutScene>(this);
    return *m_pCutScene;
}

// Loads before it looks for the name, so a failed load leaves an existing camera of that name as
// it was. Case is ignored: "Intro" replaces "intro".
bool Level::AddCamera(const char* name, const char* path)
{
    auto desc = std::make_unique<CameraDesc>();
    if (!name || !*name || !path || !desc->Load(path)) {
        LogMessage("WARNING: Can't load camera <%s> from <%s>", name ? name : "", path ? path : "");
        return false;
    }
    for (NamedCamera& camera : m_aCameras)
        if (camera.name.EqualsNoCase(name)) {
            // A cut-scene that shows the old one keeps it until it ends.
            if (m_pCutScene && m_pCutScene->GetCameraDesc() == camera.desc.get())
                m_pCutScene->Stop();
            camera.desc = std::move(desc);
            return true;
        }
    m_aCameras.push_back(NamedCamera{String(name), std::move(desc)});
    return true;
}

// An unknown name is tried as a path and, once loaded, kept under that name. A failure is not
// remembered, so the next call tries again.
CameraDesc* Level::FindCamera(const char* name)
{
    if (!name || !*name)
        return nullptr;
    for (NamedCamera& camera : m_aCameras)
        if (camera.name.EqualsNoCase(name))
            return camera.desc.get();
    if (!AddCamera(name, name))
        return nullptr;
    // The search above did not find the name, so AddCamera has appended the camera and it is the
    // last one.
    return m_aCameras.back().desc.get();
}

}  // namespace Vask
