// The level's side of the sound frame: the listener record written from the
// active camera, and the sound manager pointed at this level's world.
#include "Game/Level.h"
#include "Sound/SoundManager.h"
#include "Sound/SoundScene.h"
#include "Sound/SoundServer.h"
#include "World/Camera.h"

namespace Vask {

namespace {

// The comparison is exact, with no tolerance: the slightest movement counts as a change, and a NaN
// component, which never equals itself, counts as one every time.
bool SameVector(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

void Level::UpdateSoundListener(float dt)
{
    SoundManager* sounds = SoundManager::Get();
    if (!sounds || !m_pWorld)
        return;
    // The world is handed over before the camera is looked for, so a level without a controller
    // camera still gets its world set.
    if (sounds->GetWorld() != m_pWorld) {
        sounds->SetWorld(m_pWorld);
        m_soundListener.worldSet = true;
    }
    ListenerRecord* record = sounds->GetListenerRecord();
    const Camera* camera = GetControllerCamera();
    if (!record || !camera)
        return;
    const Vec3 position = camera->m_vPosition;
    const Vec3 velocity = m_soundListener.MoveTo(position, dt);
    const intptr_t region = SoundScene::GetRegionOfPoint(m_pWorld, position);
    DS3DListenerParams& params = record->params;
    // One differing value rewrites all five, and an unchanged frame leaves the changed mark as it
    // was rather than clearing it.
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
    // Applied in unchanged frames too; only a missing manager, world, record or camera skips it.
    record->Apply(true);
}

}  // namespace Vask
