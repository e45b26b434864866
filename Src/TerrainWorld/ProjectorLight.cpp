// The operations of a projector light: its name, its static texture, the
// video whose frames replace that texture, and the frustum geometry the
// world and the frame render read.
#include "Base/Log.h"
#include "Platform/Graphics/D3DX/D3DX9Math.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VideoPlayer.h"
#include "TerrainWorld/LevelLights.h"

#include <algorithm>
#include <cstring>

namespace Vask {

namespace {

// Clip space (x, y in -1..1, z in 0..1) to texture space: u = x / 2 + 1/2,
// v = -y / 2 + 1/2 (rows run down the image), depth z / 2 + 1/2.
constexpr Matrix CLIP_TO_TEXTURE = {{0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f,
                                     0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f}};

// The corners of the clip-space box, near rectangle first.
constexpr float CLIP_CORNERS[8][3] = {
    {-1.0f, 1.0f, -1.0f}, {1.0f, 1.0f, -1.0f}, {-1.0f, -1.0f, -1.0f}, {1.0f, -1.0f, -1.0f},
    {-1.0f, 1.0f, 1.0f},  {1.0f, 1.0f, 1.0f},  {-1.0f, -1.0f, 1.0f},  {1.0f, -1.0f, 1.0f},
};

// Relies on Matrix holding its 16 floats in the same order as D3DXMATRIX; nothing is converted.
D3DXMATRIX* AsD3DX(Matrix* m) { return reinterpret_cast<D3DXMATRIX*>(m); }

}  // namespace

ProjectorLight::ProjectorLight()
{
    m_pFrustum = &m_Camera;
}

ProjectorLight::~ProjectorLight()
{
    // Stops the player before it is destroyed along with the light.
    BindVideo(nullptr, false);
    if (m_pTexture)
        m_pTexture->Release();
}

// Longer names are cut to NAME_LENGTH characters, and null gives an empty name. The buffer needs
// one more byte for the terminator.
void ProjectorLight::SetName(const char* name)
{
    const size_t kept = name ? std::min<size_t>(std::strlen(name), NAME_LENGTH) : 0;
    if (kept)
        std::memcpy(m_szName, name, kept);
    m_szName[kept] = '\0';
}

// The old texture goes first, so a failed load leaves the light without one. Null only clears and
// counts as success.
bool ProjectorLight::SetTexture(const char* name)
{
    SetTextureObject(nullptr);
    if (!name)
        return true;
    // No reference is added here although one is released later, so the loaded texture is taken as
    // already carrying this light's reference.
    if (RenderServer* server = GetRenderServer())
        m_pTexture = server->LoadTexture(name);
    return m_pTexture != nullptr;
}

void ProjectorLight::SetTextureObject(Texture* texture)
{
    // Adding the new reference before releasing the old keeps the texture alive when the same one
    // is set again.
    if (texture)
        ++texture->m_iRefCount;
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = texture;
}

void ProjectorLight::SetEnabled(bool on)
{
    if (on)
        m_dwFlags &= ~DISABLED;
    else
        m_dwFlags |= DISABLED;
}

// The old video is dropped even when the new one then fails, which leaves the static texture
// showing. Success only opens the video; PlayVideo starts it.
bool ProjectorLight::BindVideo(const char* path, bool toScreen)
{
    if (m_pVideo) {
        m_pVideo->Stop();
        m_pVideo.reset();
        m_dwFlags &= ~VIDEO_LOOPS;
    }
    if (!path)
        return true;
    std::unique_ptr<IVideoPlayer> video(CreateVideoPlayer());
    if (!video)
        return false;
    if (!video->Open(path, toScreen)) {
        LogMessage("WARNING: Failed to bind video (%s) to projector (%s)", path, m_szName);
        return false;
    }
    m_pVideo = std::move(video);
    return true;
}

bool ProjectorLight::PlayVideo(bool loop)
{
    if (!m_pVideo || !m_pVideo->IsOpen())
        return false;
    if (m_pVideo->IsFinished())
        m_pVideo->Rewind();
    // Only records the wish: the restart itself happens in GetTexture, so a looping video needs
    // that to be called regularly.
    if (loop)
        m_dwFlags |= VIDEO_LOOPS;
    else
        m_dwFlags &= ~VIDEO_LOOPS;
    m_pVideo->Play();
    return true;
}

// Moves the video on as well as returning its picture. Without an open video or a frame it falls
// back to the static texture, which may be null. The caller gets no reference of its own.
Texture* ProjectorLight::GetTexture()
{
    if (!m_pVideo || !m_pVideo->IsOpen())
        return m_pTexture;
    if ((m_dwFlags & VIDEO_LOOPS) && m_pVideo->IsFinished()) {
        m_pVideo->Stop();
        m_pVideo->Rewind();
        m_pVideo->Play();
    }
    m_pVideo->UpdateTexture();
    Texture* frame = m_pVideo->GetTexture();
    return frame ? frame : m_pTexture;
}

// Carries the clip box's corners back to world space through the inverse view-projection;
// D3DXVec3TransformCoord also divides by w. corners must have room for 8.
void ProjectorLight::ComputeFrustumCorners(Vec3* corners)
{
    m_Camera.Update();
    m_Camera.UpdateProjection();
    Matrix viewProjection;
    Matrix inverse;
    m_Camera.m_View.Multiply(viewProjection, m_Camera.m_Projection);
    if (!D3DXMatrixInverse(AsD3DX(&inverse), nullptr, AsD3DX(&viewProjection))) {
        // A camera without extent: every corner at its position.
        std::fill(corners, corners + 8, m_Camera.m_vPosition);
        return;
    }
    for (int32_t i = 0; i < 8; ++i) {
        const D3DXVECTOR3 clip(CLIP_CORNERS[i][0], CLIP_CORNERS[i][1], CLIP_CORNERS[i][2]);
        D3DXVECTOR3 world;
        D3DXVec3TransformCoord(&world, &clip, AsD3DX(&inverse));
        corners[i] = Vec3{world.x, world.y, world.z};
    }
}

void ProjectorLight::ComputeBounds()
{
    ComputeFrustumCorners(m_avCorners);
    // Starts inside out, so the first corner taken in replaces both ends.
    BoundingBox box{{10000000.0f, 10000000.0f, 10000000.0f}, {-10000000.0f, -10000000.0f, -10000000.0f}};
    for (const Vec3& corner : m_avCorners)
        BoxTakeIn(box, corner);
    m_Box = box;
    m_vPosition = m_Camera.m_vPosition;
    // Drops the cached texture matrix, so that a changed camera takes effect even within the same
    // frame mark.
    m_iTextureFrame = -1;
}

// Rebuilt once per frame mark, so later calls in a frame skip the camera work. -1 stands for no
// matrix yet and must not be passed as a mark. The returned reference changes with the next
// rebuild.
const Matrix& ProjectorLight::GetTextureMatrix(int32_t frameMark)
{
    if (frameMark == m_iTextureFrame)
        return m_TextureMatrix;
    m_Camera.Update();
    m_Camera.UpdateProjection();
    Matrix viewProjection;
    m_Camera.m_View.Multiply(viewProjection, m_Camera.m_Projection);
    // The offsets of 1/2 are multiplied by w, so they still hold after the perspective divide:
    // clip (-1, 1) becomes (0, 0), the image's top left.
    viewProjection.Multiply(m_TextureMatrix, CLIP_TO_TEXTURE);
    m_iTextureFrame = frameMark;
    return m_TextureMatrix;
}

}  // namespace Vask
