// The interface's two window skins: "korvex", a frame of seven sprites over
// a grey-to-white tiled background, and "equip", flat colours whose borders
// follow the screen's size. The HUD draws the frame skin's frame around its
// panels directly.
#include "GameUI/GameUIInternal.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>

namespace Vask {

namespace {

// FrameSkin::Draw puts the frame of windows of this class 6 pixels outside their edges.
constexpr int REPORT_LIST_CLASS = 9;

// The frame skin's sprites, one set for the whole program.
struct FrameSprites {
    Sprite* tile = nullptr;
    Sprite* borderV = nullptr;
    Sprite* borderH = nullptr;
    Sprite* topLeft = nullptr;
    Sprite* topRight = nullptr;
    Sprite* bottomLeft = nullptr;
    Sprite* bottomRight = nullptr;
};
// Empty until FrameSkin::Initialize has run. Each drawing function tests the sprites it uses, so a
// missing one just leaves out its part of the frame.
FrameSprites g_Frame;

UIRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    return {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right), static_cast<float>(bottom)};
}

void DrawFrameBackground(Server* server, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour)
{
    if (!g_Frame.tile)
        return;
    // Only the alpha of the caller's colour is used here; the greys of the gradient are fixed.
    const uint32_t a = colour & 0xFF000000u;
    const uint32_t colours[4] = {a | 0xC8C8C8, a | 0xFFFFFF, a | 0xFFFFFF, a | 0xC8C8C8};
    server->DrawSpriteTiledGradient(g_Frame.tile, Rect(x, y, x + w, y + h), colours);
}

// Borders and corners; inset: the side and top borders leave 3 pixels at
// their ends.
void DrawFrameEdges(Server* server, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, int32_t inset)
{
    if (Sprite* side = g_Frame.borderV) {
        // Border thickness comes from the sprite itself. With x 10, w 100 and a sprite 4 wide, the
        // right border covers 106 to 110, inside the frame.
        const int32_t bw = static_cast<int32_t>(side->width);
        server->DrawSpriteTiled(side, Rect(x, y + inset, x + bw, y + h - inset), colour);
        server->DrawSpriteTiled(side, Rect(x + w - bw, y + inset, x + w, y + h - inset), colour);
    }
    if (Sprite* edge = g_Frame.borderH) {
        const int32_t bh = static_cast<int32_t>(edge->height);
        server->DrawSpriteTiled(edge, Rect(x + inset, y, x + w - inset, y + bh), colour);
        server->DrawSpriteTiled(edge, Rect(x + inset, y + h - bh, x + w - inset, y + h), colour);
    }
    // Places a corner so that its outer edges meet the frame's. The corners are drawn last and so
    // lie over the ends of the borders.
    auto corner = [&](Sprite* sprite, bool right, bool bottom) {
        if (!sprite)
            return;
        const int32_t cx = right ? x + w - static_cast<int32_t>(sprite->width) : x;
        const int32_t cy = bottom ? y + h - static_cast<int32_t>(sprite->height) : y;
        server->DrawSprite(sprite, static_cast<float>(cx), static_cast<float>(cy), colour);
    };
    corner(g_Frame.topLeft, false, false);
    corner(g_Frame.topRight, true, false);
    corner(g_Frame.bottomRight, true, true);
    corner(g_Frame.bottomLeft, false, true);
}

class FrameSkin : public WindowSkin {
public:
    const char* GetName() override { return "korvex"; }
    // Looks up the shared sprites by name. Without a UI server g_Frame stays as it is, so this has
    // to run once the server exists.
    void Initialize() override
    {
        Server* server = GetUIServer();
        if (!server)
            return;
        g_Frame.tile = server->FindSprite("skin_tile");
        g_Frame.borderV = server->FindSprite("skin_borderv");
        g_Frame.borderH = server->FindSprite("skin_borderh");
        g_Frame.topLeft = server->FindSprite("skin_a00");
        g_Frame.topRight = server->FindSprite("skin_a10");
        g_Frame.bottomLeft = server->FindSprite("skin_a01");
        g_Frame.bottomRight = server->FindSprite("skin_a11");
    }
    void Draw(Server* server, Window* window) override
    {
        int32_t x = window->GetAbsX(), y = window->GetAbsY(), w = window->GetWidth(), h = window->GetHeight();
        // The size grows by twice the shift to keep the frame centred: a list at x 100 and 200
        // wide gets a frame from 94 to 306.
        if (window->GetClassId() == REPORT_LIST_CLASS) {
            x -= 6;
            y -= 6;
            w += 12;
            h += 12;
        }
        DrawSkinFrame(server, x, y, w, h, window->GetWindowColor());
    }
    void DrawRect(Server* server, int x, int y, int width, int height, uint32_t colour, int style) override
    {
        DrawFrameBackground(server, x, y, width, height, colour);
        // Bit 0 of the style lays the background down a second time, which makes a translucent one
        // denser: under ordinary alpha blending, two layers at half opacity cover three quarters.
        if (style & 1)
            DrawFrameBackground(server, x, y, width, height, colour);
        // The borders run the full length here, under the corners, whereas DrawSkinFrame leaves 3
        // pixels at each end.
        DrawFrameEdges(server, x, y, width, height, colour, 0);
    }
};

class EquipSkin : public WindowSkin {
public:
    const char* GetName() override { return "equip"; }
    void Draw(Server* server, Window* window) override
    {
        const uint32_t a = static_cast<uint32_t>(window->GetAlpha());
        // Flag 0x10 halves the opacity of both background and border: 64 becomes 32, and 133
        // becomes 66 after the cut to a whole number.
        const float s = (window->GetFlags() & 0x10) ? 0.5f : 1.0f;
        // The window's alpha scales both opacities. Multiplying before dividing keeps the
        // precision of whole numbers: an alpha of 128 gives 128 * 64 / 255 = 32.
        Fill(server, window->GetAbsX(), window->GetAbsY(), window->GetWidth(), window->GetHeight(),
             a * static_cast<uint32_t>(64.0f * s) / 255, a * static_cast<uint32_t>(133.0f * s) / 255);
    }
    void DrawRect(Server* server, int x, int y, int width, int height, uint32_t colour, int /*style*/) override
    {
        // Only the alpha of the colour matters, because Fill has its own fixed colours.
        const uint32_t a = colour >> 24;
        Fill(server, x, y, width, height, a * 64 / 255, a * 133 / 255);
    }

private:
    static void Fill(Server* server, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t backAlpha,
                     uint32_t borderAlpha)
    {
        RenderServer* render = GetRenderServer();
        // Borders are 2 pixels thick at 800 by 600 and grow with the screen, separately for width
        // and height: 1600 wide gives 4, 1024 gives 2. The lower limit of 1 keeps them visible on
        // small screens, and without a render server 800 by 600 is assumed.
        const int32_t tx = std::max(1, static_cast<int32_t>((render ? render->GetWidth() : 800) / 800.0f * 2.0f));
        const int32_t ty = std::max(1, static_cast<int32_t>((render ? render->GetHeight() : 600) / 600.0f * 2.0f));
        const uint32_t border = (borderAlpha << 24) | 0x5A4535;
        server->FillRect(Rect(x, y, x + w, y + h), (backAlpha << 24) | 0x37312B);
        server->FillRect(Rect(x, y, x + w, y + ty), border);
        server->FillRect(Rect(x, y + h - ty, x + w, y + h), border);
        // The side borders start below the top one and stop above the bottom one. If they
        // overlapped, the translucent corners would be blended twice and stand out.
        server->FillRect(Rect(x, y + ty, x + tx, y + h - ty), border);
        server->FillRect(Rect(x + w - tx, y + ty, x + w, y + h - ty), border);
    }
};

}  // namespace

// Each call makes a new object that the caller takes over, but all frame skins draw with the same
// g_Frame sprites.
WindowSkin* CreateFrameSkin() { return new FrameSkin(); }
WindowSkin* CreateEquipSkin() { return new EquipSkin(); }

// The colour tints the borders and corners in full, while the background takes only its alpha. The
// background goes first so that the edges lie on top.
void DrawSkinFrame(Server* server, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour)
{
    DrawFrameBackground(server, x, y, width, height, colour);
    DrawFrameEdges(server, x, y, width, height, colour, 3);
}

// Draws a single border strip as high as its sprite, for dividing lines inside a panel. Nothing
// appears until the frame skin's sprites are loaded.
void DrawSkinBorderH(Server* server, int32_t x, int32_t y, int32_t width, uint32_t colour)
{
    if (Sprite* edge = g_Frame.borderH)
        server->DrawSpriteTiled(edge, Rect(x, y, x + width, y + static_cast<int32_t>(edge->height)), colour);
}

// The upright counterpart: the width comes from the sprite and the caller gives only the length.
void DrawSkinBorderV(Server* server, int32_t x, int32_t y, int32_t height, uint32_t colour)
{
    if (Sprite* side = g_Frame.borderV)
        server->DrawSpriteTiled(side, Rect(x, y, x + static_cast<int32_t>(side->width), y + height), colour);
}

}  // namespace Vask
