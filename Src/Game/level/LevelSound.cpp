// The level's side of the sound frame: the listener record written from the
// active camera, the sound manager pointed at this level's world, and the
// step sounds read as the level loads.
#include "Game/level/Level.h"
#include "Game/actors/BaseActor.h"
#include "Sound/SoundManager.h"
#include "Sound/SoundScene.h"
#include "Sound/SoundServer.h"
#include "World/Camera.h"
#include "WorldPhysics/PhysicsSurface.h"

namespace Vask {

namespace {

bool SameVector(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

void Level::UpdateSoundListener(float dt)
{
    SoundManager* sounds = SoundManager::Get();
    if (!sounds || !m_pWorld)
        return;
    if (sounds->GetWorld() != m_pWorld.get()) {
        sounds->SetWorld(m_pWorld.get());
        m_soundListener.worldSet = true;
    }
    ListenerRecord* record = sounds->GetListenerRecord();
    const Camera* camera = GetControllerCamera();
    if (!record || !camera)
        return;
    const Vec3 position = camera->m_vPosition;
    const Vec3 velocity = m_soundListener.MoveTo(position, dt);
    const intptr_t region = SoundScene::GetRegionOfPoint(m_pWorld.get(), position);
    DS3DListenerParams& params = record->params;
    if (!SameVector(params.position, position) || !SameVector(params.velocity, velocity) ||
        !SameVector(params.orientFront, camera->m_vDirection) || !SameVector(params.orientTop, camera->m_vUp) ||
        record->region != region) {
        params.position = position;
        params.velocity = velocity;
        params.orientFront = camera->m_vDirection;
        params.orientTop = camera->m_vUp;
        record->region = region;
        record->changed = true;
    }
    record->Apply(true);
}

void Level::KeepStepSounds()
{
    SoundManager* sounds = SoundManager::Get();
    if (!sounds)
        return;
    bool kinds[SURFACE_STEP_SETS] = {};
    for (BaseEntity* object : m_aObjects)
        if (const auto* actor = dynamic_cast<const BaseActor*>(object); actor && actor->Movement().GetStepSoundKind() < SURFACE_STEP_SETS)
            kinds[actor->Movement().GetStepSoundKind()] = true;
    for (int32_t i = 0, n = GetSurfaceMaterialCount(); i < n; ++i) {
        const SurfaceMaterial* surface = GetSurfaceMaterialAt(i);
        for (int32_t kind = 0; kind < SURFACE_STEP_SETS; ++kind)
            if (kinds[kind] && surface->stepSounds[kind] >= 0)
                sounds->KeepForLevel(surface->stepSounds[kind], this);
    }
}

}  // namespace Vask
