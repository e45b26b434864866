// The level's view: the free camera's lens and place, the view's aspect and
// the interiors' hiding.
#include "Game/level/LevelView.h"

#include "Core/ConVar.h"
#include "Game/level/Level.h"
#include "RenderSystem/RenderServer.h"
#include "World/World.h"

#include <cmath>

namespace Vask {

namespace {

constexpr float CAMERA_NEAR = 1.0f;
constexpr float CAMERA_FAR = 4000.0f;

}  // namespace

void LevelView::ResetCamera()
{
    m_FreeCamera.m_fNear = CAMERA_NEAR;
    m_FreeCamera.m_fFar = CAMERA_FAR;
    m_FreeCamera.m_fFov = CAMERA_DEFAULT_FOV;
    m_FreeCamera.m_bProjectionDirty = 1;
    m_FreeCamera.m_bViewDirty = 1;
}


void LevelView::PlaceFreeCameraOnMenuPoint()
{
    const TagPoint* point = m_level.Markers().FindTagPoint(MENU_CAMERA_POINT);
    if (!point)
        return;
    m_FreeCamera.ResetOrientation();
    m_FreeCamera.m_vPosition = point->position;
    m_FreeCamera.m_vDirection = Vec3{std::sin(point->yaw), 0.0f, std::cos(point->yaw)};
    m_FreeCamera.m_vTarget = m_FreeCamera.m_vPosition + m_FreeCamera.m_vDirection;
    m_FreeCamera.m_fTargetDistance = 1.0f;
    m_FreeCamera.m_vUp = Vec3{0.0f, 1.0f, 0.0f};
    m_FreeCamera.m_vRight = m_FreeCamera.m_vUp.Cross(m_FreeCamera.m_vDirection);
    m_FreeCamera.m_bViewDirty = 1;
}


float LevelView::Aspect(const RenderServer* server) const
{
    return !server                     ? 0.75f
           : m_fFixedViewAspect > 0.0f ? m_fFixedViewAspect
                                       : ViewAspect(server->GetWidth(), server->GetHeight());
}

bool LevelView::WantsInteriorHiding() const
{
    // The console's variable, read where it is defined (the application's
    // commands); on by default.
    static const ConVar* camPlayer = FindConVar("cl_camplayer");
    if (m_bInteriorHidingForced || (camPlayer && !camPlayer->GetBool()))
        return true;
    const BaseEntity* player = m_level.GetPlayer();
    Node* node = player ? player->GetNode() : nullptr;
    World* world = m_level.GetWorld();
    if (!node || !world)
        return false;
    VisArea* area = world->GetNodeVisArea(node);
    return !area || area == WorldHandle<VisArea>(WORLD_HANDLE_NONE);
}

}  // namespace Vask
