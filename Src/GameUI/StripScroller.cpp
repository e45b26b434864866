/*
 * Scrolls six bands of one tall picture up or down and multiplies them onto the frame. Open loads
 * the picture and fills the strips with their start values; Draw sets up the blend and hands the
 * strips to DrawScrollStrips, which moves and draws them in one go. Each strip shows two copies of
 * the picture, one picture length apart, that change places as one leaves the screen, so the band
 * has no gap. The strip functions work on the array they are passed, so they need no
 * StripScroller.
 */
#include "GameUI/StripScroller.h"

#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>

namespace Vask {

StripScroller::~StripScroller()
{
    if (m_pStrip)
        m_pStrip->Release();
}

bool StripScroller::Open(const char* /*argument*/)
{
    m_pStrip = CreateWholeTextureSprite("ui:credits_01.dds", 512, 2048);
    // A sprite without a texture counts as a failure. Clearing the pointer keeps the destructor
    // from releasing it again.
    if (m_pStrip && !m_pStrip->texture) {
        m_pStrip->Release();
        m_pStrip = nullptr;
    }
    if (!m_pStrip)
        return false;
    SetScrollStrips(m_aStrips);
    return true;
}

void StripScroller::Draw(float dt)
{
    Server* server = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    if (!server || !render || !m_pStrip)
        return;
    BeginMultiplyBlend(server);
    // The stage adds the vertex colour to the texture instead of multiplying by it.
    // BeginMultiplyBlend has already flushed, so no earlier quad is affected, and the strips are
    // flushed below before the stage goes back.
    render->GetDevice()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    // The brightness works out as 6, which gives the colour 0xFF060606 and lightens the strips
    // slightly.
    DrawScrollStrips(server, m_pStrip, m_aStrips, dt * 0.5f, static_cast<int32_t>((1.0f - 0.5f) * 12.0f));
    server->FlushQuads();
    render->GetDevice()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    EndBlend(server);
}

void SetScrollStrips(ScrollStrip strips[SCROLL_STRIPS])
{
    const ScrollStrip table[SCROLL_STRIPS] = {{32.0f, 0, 0, false},     {24.0f, 100, 234, true},
                                              {48.0f, 300, 500, false}, {32.0f, 1500, 300, true},
                                              {16.0f, 600, 1024, false}, {32.0f, 600, 1536, true}};
    for (int32_t i = 0; i < SCROLL_STRIPS; ++i)
        strips[i] = table[i];
}

void DrawScrollStrips(Server* server, Sprite* sprite, ScrollStrip strips[SCROLL_STRIPS], float step, int32_t m)
{
    RenderServer* render = GetRenderServer();
    if (!server || !render || !sprite)
        return;
    const float W = static_cast<float>(render->GetWidth());
    const float H = static_cast<float>(render->GetHeight());
    // Strip places are given for a screen 1024 wide. At a width of 1280, k is 1.25 and one copy is
    // 2560 pixels long.
    const float k = W / 1024.0f;
    const float L = 2048.0f * k;
    const uint32_t colour = 0xFF000000u + static_cast<uint32_t>(std::clamp(m, 0, 255)) * 0x010101u;
    for (int32_t i = 0; i < SCROLL_STRIPS; ++i) {
        ScrollStrip& strip = strips[i];
        // The first placing waits until here because it needs the screen's width. The second copy
        // goes below the first for an upward strip and above it for a downward one.
        if (!strip.started) {
            strip.pos = strip.upward ? -static_cast<float>(strip.offset) * k : static_cast<float>(strip.offset) * k;
            strip.nextPos = strip.upward ? strip.pos + L : strip.pos - L;
            strip.started = true;
        }
        const float g = strip.speed * step;
        if (strip.upward) {
            strip.pos -= g;
            strip.nextPos -= g;
            // The first copy is now wholly above the screen, so the second takes over. With L at
            // 2048, a nextPos of -0.5 becomes pos and the new nextPos is 2047.5, which keeps the
            // overshoot and avoids a jump.
            if (strip.nextPos < 0.0f) {
                strip.pos = strip.nextPos;
                strip.nextPos += L;
            }
        } else {
            strip.pos += g;
            strip.nextPos += g;
            if (strip.nextPos > 0.0f) {
                strip.pos = strip.nextPos;
                strip.nextPos -= L;
            }
        }
        const float left = k * static_cast<float>(strip.x);
        const float right = k * static_cast<float>(strip.x + 512);
        server->DrawSpriteStretchedColor(sprite, {left, strip.pos, right, strip.pos + L}, colour);
        // A second copy that starts at or below the bottom edge cannot be seen and is skipped.
        if (strip.nextPos < H)
            server->DrawSpriteStretchedColor(sprite, {left, strip.nextPos, right, strip.nextPos + L}, colour);
    }
}

namespace GameUI {

GameOverlay* CreateStripScroller() { return new StripScroller(); }

}  // namespace GameUI

}  // namespace Vask
