#pragma once
// Shadow-map projections for a directional light fitted to what the camera
// sees: light space perspective shadow maps and perspective shadow maps with
// a camera slide-back and bounding cones around the scene's boxes. Matrices
// are left-handed with row vectors. Settings and scratch data are
// process-wide; main thread only.
#include "Platform/Graphics/D3DX/D3DX9Math.h"

#include <cstdint>

namespace Vask {

// Boxes of six floats (minimum x, y, z, maximum x, y, z) in the camera's view
// space; the caller keeps them alive.
void SetShadowCasterBoxes(const float* boxes, int32_t count);
void SetMinInfinityZ(float z);
void SetVirtualCamera(float zNear, float zFar, float aspect);
void SetLispsmNearDistance(float distance);
void SetLispsmSceneBox(const float* box);  // six floats, world space
void SetLispsmLightDirection(const float* direction);

void SetLispsmCamera(const D3DXMATRIX* view, const D3DXMATRIX* projection, const D3DXVECTOR3* eye,
                     const D3DXVECTOR3* viewDirection);
void ComputeLispsmMatrices(D3DXMATRIX* lightView, D3DXMATRIX* lightProjection);
void ComputePsmMatrices(const D3DXVECTOR3* lightDirection, const D3DXMATRIX* cameraView, D3DXMATRIX* lightView,
                        D3DXMATRIX* lightProjection, D3DXMATRIX* combined);

// A look matrix from eye along direction with the up-vector rule: up is
// (0, 1, 0), or (0, 0, 1) when the direction is within 0.99 of it.
void ShadowLookMatrix(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& direction);
// The depth range the last perspective fit used.
void GetPsmDepthRange(float* zNear, float* zFar);

}  // namespace Vask
