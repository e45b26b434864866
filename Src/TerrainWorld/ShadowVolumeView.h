#pragma once
// What the shadow-volume passes share for one view: the camera's two
// projections for volumes and for a caster's own faces, the stencil
// operations of the view's two faces, and the light of the moment.
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "MeshSystem/Plane.h"
#include "Platform/Graphics/D3D9.h"

#include <utility>

namespace Vask {

// What the casters of every light of one pass share: the two projections,
// the stencil operations of the view's two faces, the camera's near
// rectangle.
struct ShadowVolumeView {
    Matrix volumeProjection;  // near pulled in a little: the volumes
    Matrix selfProjection;    // near pushed out a little: a caster's own faces
    Matrix selfViewProjection;  // the camera's view with selfProjection
    bool twoSided = false;
    bool forceClosed = false;  // a mirrored view with an oblique clip
    D3DCULL firstCull = D3DCULL_CW;
    D3DCULL secondCull = D3DCULL_CCW;
    D3DRENDERSTATETYPE firstZFail = D3DRS_STENCILZFAIL;
    D3DRENDERSTATETYPE secondZFail = D3DRS_CCW_STENCILZFAIL;
    D3DRENDERSTATETYPE firstPass = D3DRS_STENCILPASS;
    D3DRENDERSTATETYPE secondPass = D3DRS_CCW_STENCILPASS;
    Vec3 nearCorners[4];
    bool secondary = false;
    // The light of the moment: in view, behind the near plane, its near-clip
    // volume (the near rectangle's pyramid to the light and the plane
    // through the light facing the camera).
    Plane nearVolume[6];
    bool lightVisible = false;
    bool lightBehindNear = false;
    // Where the light's stencil is read: its lit pass draws only the
    // receivers whose boxes are listed here, so a caster's volumes are
    // drawn only over the screen rectangle of those boxes where its shadow
    // can reach them (and not at all when it reaches none). Without
    // receiver boxes (a secondary view) every caster is drawn under the
    // light's own scissor.
    bool clipToReceivers = false;
    const BoundingBox* receiverBoxes = nullptr;
    int32_t receiverBoxCount = 0;
    Matrix viewProjection;
    float nearDepth = 0.0f;  // the depth (w) in front of which boxes are seen
    D3DVIEWPORT9 viewport{};
    bool lightScissorOn = false;
    RECT lightScissor{};

    // A mirrored view turns the winding round: the faces swap roles.
    void MirrorFaces()
    {
        std::swap(firstCull, secondCull);
        std::swap(firstZFail, secondZFail);
        std::swap(firstPass, secondPass);
    }
};

}  // namespace Vask
