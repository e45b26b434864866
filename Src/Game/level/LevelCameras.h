#pragma once
// The level's cameras: the camera objects whose views are drawn before the
// active camera's, the script's named cameras ("Level.AddCamera") and the
// cut-scene that shows them.
#include "Core/String.h"
#include "Game/level/LevelRestore.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class Camera;
class CameraDesc;
class CutScene;
class Level;
class RecordArchive;
class World;

class LevelCameras {
public:
    explicit LevelCameras(Level& level);
    ~LevelCameras();
    LevelCameras(const LevelCameras&) = delete;
    LevelCameras& operator=(const LevelCameras&) = delete;

    // Camera objects whose views are drawn before the active camera's while
    // their drawing is asked for (a camera registers once).
    void RegisterCamera(Camera* camera);
    void UnregisterCamera(Camera* camera);
    void SetRegisteredCamerasDrawn(bool on) { m_bDrawRegisteredCameras = on; }
    int32_t GetRegisteredCameraCount() const { return static_cast<int32_t>(m_aRegisteredCameras.size()); }
    // The registered cameras' views, when their drawing is asked for.
    void DrawRegisteredCameras(World& world);

    // The level's cut-scene controller, made at the first call.
    CutScene& GetCutScene();
    // The cut-scene goes before the rest of the level.
    void ReleaseCutScene();
    // The camera of that name ("Level.AddCamera"), else the camera file of
    // that path, loaded once; null, logged, when neither exists.
    CameraDesc* FindCamera(const char* name);
    // Loads the camera file under the name; false, logged, when it fails.
    bool AddCamera(const char* name, const char* path);

    // The save's record: the script's cameras, as it set them up, and the
    // cut-scene that runs; a load keeps in the resume what cut-scene to
    // start again, which ResumeCutScene does.
    void Serialize(RecordArchive& archive, LevelRestore::CutSceneResume& resume);
    void ResumeCutScene(LevelRestore::CutSceneResume& resume);

private:
    struct NamedCamera {
        String name;
        std::unique_ptr<CameraDesc> desc;
    };

    Level& m_level;
    std::vector<Camera*> m_aRegisteredCameras;
    bool m_bDrawRegisteredCameras = false;
    std::unique_ptr<CutScene> m_pCutScene;
    std::vector<NamedCamera> m_aCameras;
};

}  // namespace Vask
