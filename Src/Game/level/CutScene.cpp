/*
 * Runs a camera-driven scene as the level's controller and offers it to level scripts. Start poses
 * the camera, takes over the depth of field, opens the sound and then makes the scene the
 * controller; UpdateInput moves the clock on, and the camera's pose follows from that clock.
 * Reaching the last key and Stop both lead to RaiseFinished, which undoes the takeover before it
 * calls the script. The script functions at the end look cameras up by name and pass the work to
 * the level's one cut-scene.
 */
#include "Game/level/CutScene.h"

#include "Animation/AnimationTrack.h"
#include "Base/Log.h"
#include "Game/level/Level.h"
#include "Game/entity/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptAux.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"
#include "Sound/SoundManager.h"
#include "Sound/SoundServer.h"
#include "Sound/SoundStream.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

bool CutScene::Start(CameraDesc* camera, const char* audio, float startTime)
{
    // A null camera is refused before anything changes, so a scene already running goes on
    // undisturbed.
    if (!camera) {
        LogMessage("WARNING: Cut-scene without a camera");
        return false;
    }
    StopAudio();
    // A negative, infinite or NaN start time counts as 0.
    m_fTime = std::isfinite(startTime) && startTime > 0.0f ? startTime : 0.0f;
    m_bRunning = true;
    SetCameraDesc(camera);
    // SetCameraDesc applies the depth of field only on a switch between two cameras of a running
    // scene; this call covers a first start or a restart with the same camera.
    ApplyDepthOfField(true);
    m_sAudio = audio ? audio : "";
    if (!m_sAudio.IsEmpty()) {
        SoundManager* sounds = SoundManager::Get();
        SoundServer* server = sounds ? sounds->GetServer() : nullptr;
        // The scene runs on without sound when there is no sound server or the stream can't be
        // opened; a stream that opens begins at the scene's own time, in step with the camera.
        m_pAudio = server ? server->CreateStream(m_sAudio.c_str(), 0) : nullptr;
        if (m_pAudio)
            m_pAudio->Play(false, m_fTime);
        else if (server)
            LogMessage("WARNING: Can't open cut-scene audio <%s>", m_sAudio.c_str());
    }
    // The view goes back to what the level showed before, once it ends.
    if (m_pLevel->Control().GetController() != this)
        m_pReturnTo = m_pLevel->Control().GetController();
    // On a restart the scene is the controller already. The check above keeps the earlier return
    // controller then, as otherwise the scene would return to itself.
    m_pLevel->Control().SetController(this);
    return true;
}

void CutScene::SetCameraDesc(CameraDesc* camera)
{
    if (!camera)
        return;
    // Must be worked out before m_pDesc is overwritten.
    const bool switched = m_pDesc && m_pDesc != camera && m_bRunning;
    m_pDesc = camera;
    if (switched)
        ApplyDepthOfField(true);
    // Track state belongs to the camera left behind, so it starts afresh. The clock is not reset:
    // a switch 2 seconds in poses the new camera at frame 60.
    m_TrackState = CameraTrackState();
    m_pDesc->ApplyToCamera(m_Camera, m_TrackState);
    m_pDesc->Animate(m_Camera, m_fTime * CUT_SCENE_FRAMES_PER_SECOND, m_TrackState);
}

// The longest track decides: last keys at 60 and 90 frames give 3 seconds. Without a camera or any
// keys the result is 0, which UpdateInput takes as no end.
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
    // A negative first value means this camera has no depth of field, so the world gets back what
    // an earlier camera took over.
    if (dof[0] < 0.0f) {
        RestoreDepthOfField();
        return;
    }
    // The world's values are saved on the first takeover only; saving them again at a later camera
    // would store the scene's own values as the world's. That first change is also made at once.
    if (!m_bDofApplied) {
        world->GetPostEffect(POST_EFFECT_DOF_TARGET, m_afWorldDof);
        m_bDofApplied = true;
        atOnce = true;
    } else if (std::equal(dof, dof + 4, m_afAppliedDof)) {
        // UpdateInput comes here every frame, so unchanged values are not sent again; a change
        // made by a script differs from the last copy and passes.
        return;
    }
    std::copy(dof, dof + 4, m_afAppliedDof);
    world->SetPostEffect(atOnce ? POST_EFFECT_DOF : POST_EFFECT_DOF_TARGET, m_afAppliedDof);
}

void CutScene::RestoreDepthOfField()
{
    if (!m_bDofApplied)
        return;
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
    // The time is held at the length, so a late frame can't run past the last key: with 3 seconds
    // of tracks, 3.02 still gives frame 90. With length 0 the time goes in as it is.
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
    // Cleared first, so that a further Stop or finish returns at the check above and the script
    // hears of one end once.
    cutScene->m_bRunning = false;
    cutScene->StopAudio();
    cutScene->RestoreDepthOfField();
    Level* level = cutScene->m_pLevel;
    // If something else has become the controller meanwhile, it is left in place.
    if (level->Control().GetController() == cutScene)
        level->Control().SetController(cutScene->m_pReturnTo ? cutScene->m_pReturnTo : level->Control().GetPlayerControl());
    cutScene->m_pReturnTo = nullptr;
    const ScriptCallValue flag = ScriptCallValue::Integer(finished ? 1 : 0);
    // Comes last, when sound, depth of field and controller are already given back, so the
    // script's function may start another cut-scene from here.
    level->CallLevelFunction("OnFinishCutScene", &flag, 1, nullptr);
}

// ---------------------------------------------------------------------------
// The "CutScene" table

namespace {

// The named camera of the level; null (logged) when unknown.
CameraDesc* CutSceneCamera(Level* level, const char* name)
{
    return level ? level->Cameras().FindCamera(name) : nullptr;
}

bool CutSceneStart(Level* level, const char* camera, const char* audio)
{
    // An unknown name gives a null camera, which Start logs and answers with false.
    return level && level->Cameras().GetCutScene().Start(CutSceneCamera(level, camera), audio);
}

void CutSceneStop(Level* level)
{
    if (level)
        level->Cameras().GetCutScene().Stop();
}

void CutSceneSetCamera(Level* level, const char* name)
{
    if (CameraDesc* camera = CutSceneCamera(level, name))
        level->Cameras().GetCutScene().SetCameraDesc(camera);
}

// (camera name, x, y, z) pins the point; (camera name) or nil frees it.
template <bool TARGET>
void CutScenePin(Level* level, const char* name, std::optional<float> x, float y, float z)
{
    CameraDesc* camera = CutSceneCamera(level, name);
    if (!camera)
        return;
    // Only x decides between pinning and freeing; when it is nil, y and z are ignored.
    const Vec3 point{x.value_or(0.0f), y, z};
    if (TARGET)
        camera->SetOverrideTarget(x ? &point : nullptr);
    else
        camera->SetOverridePosition(x ? &point : nullptr);
}

void CutSceneSetLookAtMode(Level* level, const char* name, bool on)
{
    if (CameraDesc* camera = CutSceneCamera(level, name))
        camera->SetLookAtMode(on);
}

void CutSceneSetDofParams(Level* level, const char* name, float a, float b, float c, float d, float e)
{
    // The first value is cut to a whole number, so 1.9 becomes 1.
    if (CameraDesc* camera = CutSceneCamera(level, name))
        camera->SetDofParams(static_cast<int32_t>(a), b, c, d, e);
}

// Register and Unregister both walk this one list, so the names cleared are those that were added;
// the null pair ends it.
const luaL_reg CUT_SCENE_FUNCTIONS[] = {
    ScriptSelfFunction<"CutScene.Start", CutSceneStart>(),
    ScriptSelfFunction<"CutScene.Stop", CutSceneStop>(),
    ScriptSelfFunction<"CutScene.SetCamera", CutSceneSetCamera>(),
    ScriptSelfFunction<"CutScene.SetOverridePosition", CutScenePin<false>>(),
    ScriptSelfFunction<"CutScene.SetOverrideTarget", CutScenePin<true>>(),
    ScriptSelfFunction<"CutScene.SetLookAtMode", CutSceneSetLookAtMode>(),
    ScriptSelfFunction<"CutScene.SetDofParams", CutSceneSetDofParams>(),
    {nullptr, nullptr},
};

class CutSceneScriptModule final : public ScriptModule {
public:
    const char* GetName() const override { return "CutScene"; }
    void Register(ScriptHost* host) override
    {
        const char* previous = host->GetTable();
        host->SetTable("CutScene");
        host->RegisterFunctions(CUT_SCENE_FUNCTIONS, nullptr);
        // The host's current table is shared state, so it is put back for whoever registers next.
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
