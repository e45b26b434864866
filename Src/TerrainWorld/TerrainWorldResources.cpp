// The render resources the world makes for its frame render: the sun's
// shadow texture switched on and off, and the environment samples.
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/RenderPassResources.h"

#include "Base/Log.h"
#include "Core/Clock.h"
#include "Core/RootServer.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/Texture.h"

#include <cmath>
#include <cstring>

namespace Vask {

// Keeps the sun's shadow texture in step with the blend mode: mode 0 releases it, another mode
// sets the map size and value, then makes it. Passing the mode already in force returns before
// anything is touched, so repeated calls cost nothing, while going from one nonzero mode to
// another runs the making calls again.
void TerrainWorld::SetShadowBlend(int32_t mode)
{
    if (mode == m_iShadowBlendMode)
        return;
    m_iShadowBlendMode = mode;
    if (mode == 0) {
        m_sunShadow.ReleaseResources();
        return;
    }
    m_iShadowMapSize = SHADOW_BLEND_SIZE;
    m_fShadowMapValue = 160.0f;
    MakeShadowTexture(true);
    m_sunShadow.MakeResources();
}

// ---------------------------------------------------------------------------
// Environment samples

EnvSample* TerrainWorld::GetEnvSample(const BoundingBox* box, int32_t key)
{
    // A key other than -1 decides alone and the box is ignored. With key -1 the first sample
    // inside the box wins, then the first one near it; with no box either, the result is null.
    EnvSample* found = nullptr;
    if (key != -1) {
        for (int32_t i = 0; i < m_nEnvSamples && !found; ++i)
            if (m_aEnvSamples[i].m_iKey == key)
                found = &m_aEnvSamples[i];
    } else if (box) {
        for (int32_t i = 0; i < m_nEnvSamples && !found; ++i)
            if (BoxContains(*box, m_aEnvSamples[i].m_vPosition))
                found = &m_aEnvSamples[i];
        // Near the box: within twice its half-diagonal of its centre.
        const Vec3 c = BoxCentre(*box);
        const Vec3 half{(box->max.x - box->min.x) * 0.5f, (box->max.y - box->min.y) * 0.5f,
                        (box->max.z - box->min.z) * 0.5f};
        // A box of 6 by 8 by 0 has half sizes 3, 4, 0 of length 5, so r is 10 and the second
        // search covers a cube reaching 10 each way from the centre.
        const float r = 2.0f * half.Length();
        const BoundingBox near{{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}};
        for (int32_t i = 0; i < m_nEnvSamples && !found; ++i)
            if (BoxContains(near, m_aEnvSamples[i].m_vPosition))
                found = &m_aEnvSamples[i];
    }
    // The texture is loaded on the first request and kept in the sample. While it is still null, a
    // later request tries again.
    if (found && !found->m_pTexture)
        if (RenderServer* server = GetRenderServer())
            found->m_pTexture = server->LoadTexture(found->m_sName.c_str());
    return found;
}

int32_t TerrainWorld::RenderEnvSamples()
{
    const float now = GetTime();
    int32_t count = 0;
    for (int32_t i = 0; i < m_nEnvSamples; ++i) {
        EnvSample& sample = m_aEnvSamples[i];
        const char* name = sample.m_sName.c_str();
        // The limit of 512 characters matches the copy below, which has 513 bytes with the
        // terminator. Skipped samples are not counted.
        if ((sample.m_byFlags & EnvSample::NO_RENDER) || std::strlen(name) > 512)
            continue;
        char cut[513];
        std::strcpy(cut, name);
        // Only the part before the first '<' names the file to write, so "sky<x" renders to "sky".
        if (char* options = std::strchr(cut, '<'))
            *options = '\0';
        String path;
        ResolvePathString(cut, &path);
        LogMessage("Rendering '%s' ..", path.c_str());
        // Size 1 and unknown sizes keep the edge of 64.
        int32_t edge = 64;
        switch (sample.m_bySize) {
        case 0: edge = 32; break;
        case 2: edge = 128; break;
        case 3: edge = 256; break;
        case 4: edge = 512; break;
        default: break;
        }
        const D3DFORMAT format = sample.m_byFormat == 0   ? D3DFMT_X8R8G8B8
                                 : sample.m_byFormat == 2 ? D3DFMT_DXT5
                                                          : D3DFMT_DXT1;
        RenderEnvCube(path.c_str(), now, sample.m_vPosition, edge, format, sample.m_byCubeByte,
                      (sample.m_byFlags & EnvSample::CUBE_FLAG) != 0);
        ++count;
        // The old texture is dropped so that the next GetEnvSample that picks this sample loads it
        // again by name.
        if (sample.m_pTexture) {
            sample.m_pTexture->Release();
            sample.m_pTexture = nullptr;
        }
    }
    LogMessage("Finished rendering %d envsamples..", count);
    return count;
}

}  // namespace Vask
