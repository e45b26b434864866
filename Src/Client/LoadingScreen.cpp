/*
 * Draws the loading picture and progress bar while the caller is busy loading and no normal frames
 * are shown. Begin takes the picture and presents a first frame at 0, progress reports redraw it
 * through Draw, and End releases the picture and makes later reports do nothing. Each redraw is a
 * complete scene of its own, so it must not happen inside another one.
 */
#include "Client/LoadingScreen.h"

#include "Base/Log.h"
#include "Platform/Os/Timer.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"
#include "UI/Server.h"

#include <algorithm>
#include <cstdio>

namespace Vask {

namespace {

constexpr uint32_t LOADING_REDRAW_MS = 100;
constexpr uint32_t LOADING_BAR_FRAME = 0xFF202020;
constexpr uint32_t LOADING_BAR_FILL = 0xFFC8A050;

}  // namespace

LoadingScreen::~LoadingScreen() { End(); }

void LoadingScreen::Begin(const char* levelsFolder, const char* levelName)
{
    // Releases the picture of an earlier Begin that was not ended, which would otherwise leak.
    End();
    m_bActive = true;
    m_iDraws = 0;
    m_fLastDrawn = -1.0f;
    m_bHadPicture = false;
    if (RenderServer* render = GetRenderServer(); render && levelName) {
        // A level may have no picture: only one that is there is loaded.
        char file[512];
        std::snprintf(file, sizeof(file), "%s%s\\loader.dds", levelsFolder ? levelsFolder : "", levelName);
        if (IFileStream* stream = VFS_OpenFile(file, VFS_MODE_READ)) {
            VFS_CloseFile(stream);
            // Sixteen bytes longer than the file name's buffer, enough for the eleven characters
            // of the suffix.
            char name[528];
            std::snprintf(name, sizeof(name), "%s<mips=none>", file);
            m_pPicture = render->LoadTexture(name);
        } else {
            LogMessage("Level <%s> has no loading picture", levelName);
        }
        // Kept apart from the pointer, so it can still be asked after End.
        m_bHadPicture = m_pPicture != nullptr;
    }
    Draw(0.0f);
}

void LoadingScreen::End()
{
    if (m_pPicture)
        m_pPicture->Release();
    m_pPicture = nullptr;
    m_bActive = false;
}

void LoadingScreen::OnLoadProgress(float percent)
{
    // Reports that come too early are dropped, not queued, so the last frame shown may stay short
    // of 100.
    if (!m_bActive || Os::GetMilliseconds() - m_dwLastDraw < LOADING_REDRAW_MS)
        return;
    Draw(percent);
}

void LoadingScreen::Draw(float percent)
{
    RenderServer* render = GetRenderServer();
    Server* ui = GetUIServer();
    if (!render || !ui || !render->GetDevice())
        return;
    m_dwLastDraw = Os::GetMilliseconds();
    const float W = static_cast<float>(render->GetWidth());
    const float H = static_cast<float>(render->GetHeight());
    IDirect3DDevice9* device = render->GetDevice();
    render->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 1);
    const int32_t cursor = ui->GetCursor();
    ui->SetCursor(-1);
    ui->BeginDraw();
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    render->SetTexture(0, nullptr);
    if (m_pPicture)
        ui->DrawTexturedRect({0.0f, 0.0f, W, H}, 0xFFFFFFFF, m_pPicture);
    // The bar across the lower tenth: a dark frame filled from the left.
    const float left = W * 0.1f;
    // At 800 by 600 the bar runs from 80 to 720 and from 552 to 564; at 50 percent the fill ends
    // at 400.
    const float right = W * 0.9f;
    const float top = H * 0.92f;
    const float bottom = top + std::max(4.0f, H * 0.02f);
    const float done = std::clamp(percent, 0.0f, 100.0f) / 100.0f;
    ui->FillRect({left - 1.0f, top - 1.0f, right + 1.0f, bottom + 1.0f}, LOADING_BAR_FRAME);
    if (done > 0.0f)
        ui->FillRect({left, top, left + (right - left) * done, bottom}, LOADING_BAR_FILL);
    ui->EndDraw();
    ui->SetCursor(cursor);
    render->EndScene();
    render->Present(nullptr);
    ++m_iDraws;
    m_fLastDrawn = percent;
}

}  // namespace Vask
