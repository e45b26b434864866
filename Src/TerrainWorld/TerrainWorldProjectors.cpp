// The world's projector lights at run time: the level's, and those made,
// found, changed and deleted through the world's operations.
#include "RenderSystem/VideoPlayer.h"
#include "TerrainWorld/LevelLights.h"
#include "TerrainWorld/TerrainWorld.h"

#include <strings.h>

namespace Vask {

namespace {

// Keeps the projector lights on one linked list, m_lProjectors, which holds the level's lights and
// those made at run time, while m_aMadeProjectors owns only the made ones. A light joins through
// AddLevelProjector, which also places it in the world; CreateProjector takes the same path once
// it has made one. SetProjectorParams copies the fields its flags pick, notes whether anything
// changed, and only then recomputes the bounds and places the light again. Null and the
// WORLD_HANDLE_NONE handle both stand for no light, and the delete, parameter and video calls turn
// both away.
constexpr float RADIANS_TO_DEGREES = 57.295776f;

// FindProjector answers a miss with the WORLD_HANDLE_NONE handle instead of null, so both must be
// refused before the pointer is followed.
bool IsHandle(const ProjectorLight* projector)
{
    return projector && projector != WorldHandle<ProjectorLight>(WORLD_HANDLE_NONE);
}

// Stores value in field; true when that changed it.
template <typename T>
bool Assign(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// For Vec3 arguments this plain overload is chosen over the template. One differing component is
// enough to count as a change.
bool Assign(Vec3& field, const Vec3& value)
{
    const bool changed = field.x != value.x || field.y != value.y || field.z != value.z;
    field = value;
    return changed;
}

// The whole word is built first, so setting a bit that is already set reports no change: flags 5
// with bit 4 turned on stay 5 and give false.
bool AssignFlag(uint32_t& flags, uint32_t bit, bool on)
{
    const uint32_t wanted = on ? (flags | bit) : (flags & ~bit);
    return Assign(flags, wanted);
}

// A camera turned by its own frame follows a new direction: right and up
// are made square to it again, keeping up as near as it was.
void SquareAxes(Camera& camera)
{
    if (camera.m_iAxisMode == 0)
        return;
    // With direction (0,0,1) and up (0,1,0) this gives right (1,0,0), and the last cross product
    // gives back the same up.
    Vec3 right = camera.m_vUp.Cross(camera.m_vDirection);
    // Up lying along the direction leaves no usable cross product, so the world's Y axis stands
    // in. If the direction is itself vertical that fails too, and the X axis is taken, which keeps
    // Normalize away from a zero vector.
    if (right.LengthSquared() < 1e-12f)
        right = Vec3{0.0f, 1.0f, 0.0f}.Cross(camera.m_vDirection);
    if (right.LengthSquared() < 1e-12f)
        right = Vec3{1.0f, 0.0f, 0.0f};
    right.Normalize();
    camera.m_vRight = right;
    camera.m_vUp = camera.m_vDirection.Cross(right);
    camera.m_vUp.Normalize();
}

void RunVideoCommand(ProjectorLight& projector, const ProjectorParams& params)
{
    // Loading comes before the test for a player because it is the one command that must work on a
    // projector with no video yet.
    if (params.m_iVideoCommand == PROJECTOR_VIDEO_LOAD) {
        projector.BindVideo(params.m_pszVideo, false);
        return;
    }
    IVideoPlayer* video = projector.GetVideo();
    if (!video)
        return;
    switch (params.m_iVideoCommand) {
    case PROJECTOR_VIDEO_STOP:
        video->Stop();
        break;
    case PROJECTOR_VIDEO_PAUSE:
        video->Pause();
        break;
    case PROJECTOR_VIDEO_RESTART:
        video->Rewind();
        projector.PlayVideo(params.m_bVideoLoop);
        break;
    case PROJECTOR_VIDEO_PLAY:
        projector.PlayVideo(params.m_bVideoLoop);
        break;
    case PROJECTOR_VIDEO_SEEK:
        video->Seek(params.m_fVideoTime);
        break;
    default:
        break;
    }
}

}  // namespace

bool TerrainWorld::HoldsProjector(const ProjectorPlacement* projector) const
{
    // Compares pointers only, walking the list from its head, so the cost grows with the number of
    // projectors.
    for (const ProjectorPlacement* p = m_lProjectors.Head(); p; p = p->m_pNext)
        if (p == projector)
            return true;
    return false;
}

void TerrainWorld::AddLevelProjector(ProjectorLight* projector)
{
    projector->ComputeBounds();
    projector->ClearFrameMark();
    projector->m_dwStamp = 0;
    m_lProjectors.PushBack(projector);
    ++m_nProjectors;
    PlaceProjector(projector);
}

ProjectorLight* TerrainWorld::CreateProjector(const char* description)
{
    // The array holds pointers, so the light keeps its address when the array grows, as the list
    // links and the callers' handles require.
    ProjectorLight* projector = m_aMadeProjectors.emplace_back(std::make_unique<ProjectorLight>()).get();
    projector->SetName(description);
    projector->m_dwFlags |= ProjectorLight::WORLD_OWNED;
    AddLevelProjector(projector);
    return projector;
}

ProjectorLight* TerrainWorld::FindProjector(const char* name)
{
    if (name)
        for (ProjectorPlacement* p = m_lProjectors.Head(); p; p = p->m_pNext) {
            ProjectorLight* projector = static_cast<ProjectorLight*>(p);
            if (strcasecmp(projector->m_szName, name) == 0)
                return projector;
        }
    return WorldHandle<ProjectorLight>(WORLD_HANDLE_NONE);
}

bool TerrainWorld::PlayProjectorVideo(ProjectorLight* projector, const char* path, bool loop)
{
    if (!projector || projector == WorldHandle<ProjectorLight>(WORLD_HANDLE_NONE))
        return false;
    if (!projector->BindVideo(path, false))
        return false;
    // A null path still goes to BindVideo, but nothing is played afterwards and the call succeeds.
    return !path || projector->PlayVideo(loop);
}

void TerrainWorld::DeleteProjector(ProjectorLight* projector)
{
    if (!IsHandle(projector) || !HoldsProjector(projector))
        return;
    // The light must leave its places and the list before it is freed below, since the list runs
    // through the m_pNext link inside the object.
    UnplaceProjector(projector);
    m_lProjectors.Remove(projector);
    --m_nProjectors;
    // Only the world's own projectors are freed; the level's stay in its array.
    std::erase_if(m_aMadeProjectors,
                  [projector](const std::unique_ptr<ProjectorLight>& made) { return made.get() == projector; });
}

void TerrainWorld::SetProjectorParams(ProjectorLight* projector, const ProjectorParams* params)
{
    if (!IsHandle(projector) || !params)
        return;
    Camera& camera = projector->m_Camera;
    const uint32_t fields = params->m_dwFlags;
    bool changed = false;
    bool viewChanged = false;

    if (fields & PROJECTOR_PARAM_POSITION) {
        // Unless the direction is fixed, the light keeps aiming at its old target. With the target
        // at (10,0,0), a move to (4,0,0) gives direction (1,0,0) and sets target distance and far
        // plane to 6. A move onto the target itself leaves all three as they were.
        const Vec3 target = camera.m_vTarget;
        viewChanged |= Assign(camera.m_vPosition, params->m_vPosition);
        if (!(projector->m_dwFlags & ProjectorLight::FIXED_DIRECTION)) {
            Vec3 toTarget = target - camera.m_vPosition;
            float distance = 0.0f;
            toTarget.NormalizeWithLength(distance);
            if (distance > 0.0f) {
                viewChanged |= Assign(camera.m_vDirection, toTarget);
                viewChanged |= Assign(camera.m_fTargetDistance, distance);
                viewChanged |= Assign(camera.m_fFar, distance);
            }
        } else {
            // With a fixed direction the target moves along with the light, at the same distance.
            camera.m_vTarget = camera.m_vPosition + camera.m_vDirection * camera.m_fTargetDistance;
        }
    }
    if (fields & PROJECTOR_PARAM_DIRECTION) {
        Vec3 direction = params->m_vDirection;
        float length = 0.0f;
        direction.NormalizeWithLength(length);
        // A zero direction is ignored, and the target is swung round only when the direction
        // really differs.
        if (length > 0.0f && Assign(camera.m_vDirection, direction)) {
            viewChanged = true;
            camera.m_vTarget = camera.m_vPosition + camera.m_vDirection * camera.m_fTargetDistance;
        }
    }
    if (fields & PROJECTOR_PARAM_VALUE_A)
        changed |= Assign(projector->m_afValues[0], params->m_afValues[0]);
    if (fields & PROJECTOR_PARAM_VALUE_B)
        changed |= Assign(projector->m_afValues[1], params->m_afValues[1]);
    if (fields & PROJECTOR_PARAM_ANGLE)
        viewChanged |= Assign(camera.m_fFov, params->m_fAngle * MATH_DEGREES_TO_RADIANS);
    if ((fields & PROJECTOR_PARAM_AXIS_MODE) && Assign(camera.m_iAxisMode, params->m_iAxisMode)) {
        // The stored angles belong to the former axis mode, so they start again from zero.
        camera.m_vAngles = Vec3{0.0f, 0.0f, 0.0f};
        camera.m_vLastAngles = Vec3{0.0f, 0.0f, 0.0f};
        viewChanged = true;
    }
    if ((fields & PROJECTOR_PARAM_RANGE) && params->m_fRange > 0.0f) {
        // Both results are stored before the test, because joining the two calls with || would
        // skip the second whenever the first reported a change.
        const bool far = Assign(camera.m_fFar, params->m_fRange);
        const bool target = Assign(camera.m_fTargetDistance, params->m_fRange);
        if (far || target) {
            viewChanged = true;
            camera.m_vTarget = camera.m_vPosition + camera.m_vDirection * camera.m_fTargetDistance;
        }
    }
    if (fields & PROJECTOR_PARAM_ON)
        changed |= AssignFlag(projector->m_dwFlags, ProjectorLight::DISABLED, !params->m_bOn);
    if ((fields & PROJECTOR_PARAM_TEXTURE) && projector->GetStaticTexture() != params->m_pTexture) {
        projector->SetTextureObject(params->m_pTexture);
        changed = true;
    }
    if (fields & PROJECTOR_PARAM_COLOUR)
        for (int32_t i = 0; i < 4; ++i)
            changed |= Assign(projector->m_afColour[i], params->m_afColour[i]);
    // Applied after the position, so a position sent in the same call is still handled under the
    // former setting.
    if (fields & PROJECTOR_PARAM_FIXED_DIRECTION)
        changed |= AssignFlag(projector->m_dwFlags, ProjectorLight::FIXED_DIRECTION, params->m_bFixedDirection);
    bool leavesSeenRooms = false;
    if (fields & PROJECTOR_PARAM_OWN_ROOM_ONLY) {
        const bool switched =
            AssignFlag(projector->m_dwFlags, ProjectorPlacement::NOT_PORTAL_SPANNING, params->m_bOwnRoomOnly);
        changed |= switched;
        // Only switching the restriction on calls for leaving rooms; lifting it needs no more than
        // the placing at the end.
        leavesSeenRooms = switched && params->m_bOwnRoomOnly;
    }
    if (fields & PROJECTOR_PARAM_VIDEO)
        RunVideoCommand(*projector, *params);

    // A call that only runs a video command ends here, since RunVideoCommand reports no change.
    if (!changed && !viewChanged)
        return;
    if (viewChanged) {
        SquareAxes(camera);
        camera.m_bViewDirty = 1;
        camera.m_bProjectionDirty = 1;
    }
    projector->ComputeBounds();
    projector->m_dwStamp = 0;
    // A light that is not on the list keeps its new settings but is not placed.
    if (!HoldsProjector(projector))
        return;
    // A projector kept to its own room leaves the rooms it saw before.
    if (leavesSeenRooms)
        LeaveSeenRooms(projector);
    PlaceProjector(projector);
}

void TerrainWorld::GetProjectorParams(ProjectorLight* projector, ProjectorParams* params)
{
    if (!IsHandle(projector) || !params)
        return;
    // The m_dwFlags, m_iVideoCommand and m_pszVideo members are not written, so a caller must
    // choose the flags itself before handing the block to SetProjectorParams.
    const Camera& camera = projector->m_Camera;
    params->m_vPosition = camera.m_vPosition;
    params->m_vDirection = camera.m_vDirection;
    params->m_afValues[0] = projector->m_afValues[0];
    params->m_afValues[1] = projector->m_afValues[1];
    params->m_fAngle = camera.m_fFov * RADIANS_TO_DEGREES;
    params->m_iAxisMode = camera.m_iAxisMode;
    // Reports the far plane, which a position change may also have set to the distance from the
    // target.
    params->m_fRange = camera.m_fFar;
    params->m_bOn = projector->IsEnabled();
    params->m_pTexture = projector->GetStaticTexture();
    for (int32_t i = 0; i < 4; ++i)
        params->m_afColour[i] = projector->m_afColour[i];
    params->m_bFixedDirection = (projector->m_dwFlags & ProjectorLight::FIXED_DIRECTION) != 0;
    params->m_bOwnRoomOnly = (projector->m_dwFlags & ProjectorPlacement::NOT_PORTAL_SPANNING) != 0;
    params->m_bVideoLoop = (projector->m_dwFlags & ProjectorLight::VIDEO_LOOPS) != 0;
    IVideoPlayer* video = projector->GetVideo();
    params->m_fVideoTime = video ? video->GetPosition() : 0.0f;
}

}  // namespace Vask
