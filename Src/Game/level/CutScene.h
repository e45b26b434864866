#pragma once
// A cut-scene: a controller of the level ('CUTS') that shows the view of an
// authored camera (a camera file, CameraDesc) moving along its tracks, with
// an optional sound stream of its own. Its clock starts at Start; the camera
// moves 30 track frames a second. It ends when its camera's last key has
// passed, when the script stops it or when the player presses Escape; then
// the level shows what it showed before and the level script's
// "OnFinishCutScene" runs.
//
// The script drives it through the table "CutScene" (module "CutScene"):
//   Start (camera name, audio file or nil), Stop (), SetCamera (camera name),
//   SetOverridePosition (camera name, x, y, z or nil),
//   SetOverrideTarget (camera name, x, y, z or nil),
//   SetLookAtMode (camera name, on),
//   SetDofParams (camera name, five values).
// A camera name is one given to "Level.AddCamera" (name, camera file), or a
// camera file's path, loaded on first use.
#include "Core/String.h"
#include "Game/level/LevelController.h"
#include "Script/ScriptAux.h"
#include "World/Camera.h"
#include "World/CameraDesc.h"

#include <cstdint>

namespace Vask {

class Level;
class ScriptModule;
class SoundStream;

// Track frames a second of the cut-scene cameras.
constexpr float CUT_SCENE_FRAMES_PER_SECOND = 30.0f;

class CutScene final : public LevelController {
public:
    explicit CutScene(Level* level) : m_pLevel(level) {}
    ~CutScene() override;
    CutScene(const CutScene&) = delete;
    CutScene& operator=(const CutScene&) = delete;

    uint32_t GetKind() const override { return CONTROLLER_CUT_SCENE; }
    Camera* GetCamera() override { return &m_Camera; }
    // The clock, the camera along its tracks, the end.
    void UpdateInput(float dt) override;
    // Escape or the level: the cut-scene finishes.
    void Stop() override;

    // Makes it the level's controller with the camera applied and the audio
    // (a sound stream, none for null or empty) playing, both from the time
    // given (a cut-scene resumed from a save game); false, logged, when the
    // camera is unknown. While the camera has a depth of field (its first
    // value 0 or more), the world's post effect takes its first four values;
    // the world gets its own back when the cut-scene ends.
    bool Start(CameraDesc* camera, const char* audio, float startTime = 0.0f);
    // Another camera, from its start, while it runs.
    void SetCameraDesc(CameraDesc* camera);
    bool IsRunning() const { return m_bRunning; }
    float GetTime() const { return m_fTime; }
    // Seconds until the camera's last key; 0 for a camera without tracks
    // (which runs until it is stopped).
    float GetLength() const;
    const CameraDesc* GetCameraDesc() const { return m_pDesc; }
    const String& GetAudioName() const { return m_sAudio; }
    bool IsAudioPlaying() const { return m_pAudio != nullptr; }
    bool IsDepthOfFieldApplied() const { return m_bDofApplied; }

    // Ends the cut-scene: the audio stops, the controller it took over (else
    // the player's control) comes back and the level script's
    // "OnFinishCutScene" runs with the flag.
    static void RaiseFinished(CutScene* cutScene, bool finished);

private:
    void StopAudio();
    // The camera's depth of field to the world's post effect (at once when
    // the cut-scene starts, gradually when a script changes it), or the
    // world's own back.
    void ApplyDepthOfField(bool atOnce);
    void RestoreDepthOfField();

    Level* m_pLevel;
    Camera m_Camera;
    CameraDesc* m_pDesc = nullptr;
    CameraTrackState m_TrackState;
    float m_fTime = 0.0f;
    bool m_bRunning = false;
    String m_sAudio;
    SoundStream* m_pAudio = nullptr;
    LevelController* m_pReturnTo = nullptr;
    // The world's depth of field before the cut-scene took it over, and the
    // values last handed to it.
    bool m_bDofApplied = false;
    float m_afWorldDof[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_afAppliedDof[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// The "CutScene" table's functions with the level as their upvalue; the
// module registers them without one (they then do nothing).
const luaL_reg* GetCutSceneFunctions();
ScriptModule* GetCutSceneScriptModule();

}  // namespace Vask
