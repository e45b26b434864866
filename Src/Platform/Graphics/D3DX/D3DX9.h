#pragma once
// The D3DX 9 utility library of the platform layer: math, meshes and skin
// information, shaders and textures. Everything here works without a device
// except the calls that create or read device resources.

#include "Platform/Graphics/D3DX/D3DX9Math.h"
#include "Platform/Graphics/D3DX/D3DX9Mesh.h"
#include "Platform/Graphics/D3DX/D3DX9Shader.h"
#include "Platform/Graphics/D3DX/D3DX9Tex.h"
