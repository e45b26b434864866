// The level's cameras: the registered camera objects, the script's named
// cameras and the cut-scene, and their record in a save.
#include "Game/level/LevelCameras.h"

#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Game/level/CutScene.h"
#include "Game/level/Level.h"
#include "World/Camera.h"
#include "World/CameraDesc.h"
#include "World/World.h"

#include <algorithm>

namespace Vask {

// Keeps a level's cameras and carries them through a save. Registered cameras are borrowed
// pointers, rendered in the order they were added while drawing is switched on. Named cameras own
// their descriptions, and the cut-scene points into these, so replacing one first stops a
// cut-scene that shows it. A load rebuilds the named cameras in Serialize and only notes the
// running cut-scene; ResumeCutScene must follow to start it.
LevelCameras::LevelCameras(Level& level) : m_level(level) {}

// Defined here because the header only forward-declares CutScene and CameraDesc, and unique_ptr
// needs the complete types to delete them.
LevelCameras::~LevelCameras() = default;

void LevelCameras::RegisterCamera(Camera* camera)
{
    // A camera listed twice would be rendered twice in one pass.
    if (camera && std::find(m_aRegisteredCameras.begin(), m_aRegisteredCameras.end(), camera) ==
                      m_aRegisteredCameras.end())
        m_aRegisteredCameras.push_back(camera);
}


void LevelCameras::UnregisterCamera(Camera* camera)
{
    std::erase(m_aRegisteredCameras, camera);
}


void LevelCameras::DrawRegisteredCameras(World& world)
{
    if (m_bDrawRegisteredCameras)
        for (Camera* registered : m_aRegisteredCameras)
            world.Render(registered);
}

CutScene& LevelCameras::GetCutScene()
{
    if (!m_pCutScene)
        m_pCutScene = std::make_unique<CutScene>(&m_level);
    // The reference holds only until ReleaseCutScene; a later call makes a new controller.
    return *m_pCutScene;
}


void LevelCameras::ReleaseCutScene()
{
    m_pCutScene.reset();
}

bool LevelCameras::AddCamera(const char* name, const char* path)
{
    auto desc = std::make_unique<CameraDesc>();
    // The file is loaded before the list is touched, so a failed load leaves a camera already
    // under that name as it was.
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


CameraDesc* LevelCameras::FindCamera(const char* name)
{
    if (!name || !*name)
        return nullptr;
    for (NamedCamera& camera : m_aCameras)
        if (camera.name.EqualsNoCase(name))
            return camera.desc.get();
    // The name doubles as the path. A success is stored under it, so the next call finds it above;
    // a failure is not remembered and is tried and logged again.
    if (!AddCamera(name, name))
        return nullptr;
    // No entry had this name, so AddCamera appended, and the last entry is the new one.
    return m_aCameras.back().desc.get();
}


// The script's cameras, as it set them up, and the cut-scene that runs. A
// camera whose file is gone is left out; a cut-scene that showed it does
// not resume.
void LevelCameras::Serialize(RecordArchive& archive, LevelRestore::CutSceneResume& resume)
{
    const bool writing = archive.IsWriting();
    uint32_t count = static_cast<uint32_t>(m_aCameras.size());
    archive.Count(count, 4 + 4 + 4 + 11 * 4);
    if (!writing && archive.Ok())
        m_aCameras.clear();
    for (uint32_t i = 0; i < count && archive.Ok(); ++i) {
        String name;
        String path;
        uint32_t flags = 0;
        float values[11] = {};
        if (writing) {
            const CameraDesc& desc = *m_aCameras[i].desc;
            name = m_aCameras[i].name;
            path = desc.m_sName;
            flags = desc.m_dwFlags;
            const Vec3 place[2] = {desc.m_vPosition, desc.m_vTarget};
            for (int32_t v = 0; v < 2; ++v) {
                // Position fills values 0 to 2 and target 3 to 5, which leaves 6 to 10 for
                // m_afDof.
                values[v * 3] = place[v].x;
                values[v * 3 + 1] = place[v].y;
                values[v * 3 + 2] = place[v].z;
            }
            std::copy(desc.m_afDof, desc.m_afDof + 5, values + 6);
        }
        archive.Value(name);
        archive.Value(path);
        archive.Value(flags);
        archive.Values(values, 11);
        // The record is read in full before a failed camera is skipped, so the next record still
        // starts at the right place.
        if (writing || !archive.Ok() || !AddCamera(name.c_str(), path.c_str()))
            continue;
        CameraDesc& desc = *m_aCameras.back().desc;
        // The saved values go over those AddCamera has just loaded from the file.
        desc.m_dwFlags = flags;
        desc.m_vPosition = Vec3{values[0], values[1], values[2]};
        desc.m_vTarget = Vec3{values[3], values[4], values[5]};
        std::copy(values + 6, values + 11, desc.m_afDof);
    }
    const CutScene* cutScene = writing && m_pCutScene && m_pCutScene->IsRunning() ? m_pCutScene.get() : nullptr;
    const NamedCamera* shown = nullptr;
    // Matched by pointer: a cut-scene whose description is not in this list is saved as not
    // running.
    for (const NamedCamera& camera : m_aCameras)
        if (cutScene && camera.desc.get() == cutScene->GetCameraDesc())
            shown = &camera;
    const bool running = archive.Computed(shown != nullptr);
    if (!writing)
        resume.running = running;
    // Camera, time and audio are in the record only when the flag is set, so saving and loading
    // must both leave here.
    if (!running)
        return;
    String camera = shown ? shown->name : String();
    float time = cutScene && shown ? cutScene->GetTime() : 0.0f;
    String audio = cutScene && shown ? cutScene->GetAudioName() : String();
    archive.Value(camera);
    archive.Value(time);
    archive.Value(audio);
    if (writing || !archive.Ok())
        return;
    resume.camera = camera;
    resume.time = time;
    resume.audio = audio;
}


void LevelCameras::ResumeCutScene(LevelRestore::CutSceneResume& resume)
{
    if (!resume.running)
        return;
    // Cleared before the lookup, so a second call does nothing even if the camera is not found.
    resume.running = false;
    CameraDesc* camera = FindCamera(resume.camera.c_str());
    if (camera)
        GetCutScene().Start(camera, resume.audio.c_str(), resume.time);
}

}  // namespace Vask
