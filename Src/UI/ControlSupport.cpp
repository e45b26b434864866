/*
 * Gives the controls common text, colour, template and clipping helpers. Text calls branch on the
 * window's scaled-text flag: a scaled control first loads its own factor pair into the server,
 * because that pair is shared server state, and then measures or draws with it. DrawCaptionPlaced
 * chains the text helpers: measure, align, clip, draw. ViewportClip saves the device viewport in
 * Begin, narrows it through Set and puts it back in End, so a successful Begin needs a matching
 * End.
 */
#include "UI/ControlSupport.h"

#include "Core/VScript.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Font.h"
#include "UI/Sprite.h"
#include "UI/TemplateValues.h"

#include <algorithm>

namespace Vask {

void MeasureControlText(Server* s, const Window* w, const TextScale& scale, const char* text, int out[2])
{
    if (HasScaledText(w)) {
        s->SetTextScale(scale.x, scale.y);
        s->MeasureTextScaled(w->GetFont(), text, out);
    } else {
        s->MeasureText(w->GetFont(), text, out);
    }
}

void DrawControlText(Server* s, const Window* w, const TextScale& scale, float x, float y, uint32_t colour,
                     const char* text)
{
    if (HasScaledText(w)) {
        s->SetTextScale(scale.x, scale.y);
        // The scaled call takes its position as a fraction of the screen, so x = 400 on an 800
        // pixel wide renderer is passed as 0.5.
        s->DrawTextScaled(w->GetFont(), x / static_cast<float>(s->GetRenderer()->GetWidth()),
                          y / static_cast<float>(s->GetRenderer()->GetHeight()), colour, text);
    } else {
        s->DrawText(w->GetFont(), x, y, colour, text);
    }
}

// Without scaled text the font is dereferenced directly, so the caller must have a valid font
// index.
int32_t ControlLineHeight(Server* s, const Window* w, const TextScale& scale)
{
    if (HasScaledText(w))
        return static_cast<int32_t>(scale.y * static_cast<float>(s->GetRenderer()->GetHeight()));
    return s->GetFont(w->GetFont())->lineHeight;
}

void SetControlTextScale(Window* w, TextScale* scale, bool enable, float referenceWidth, float referenceHeight)
{
    if (!enable) {
        w->SetFlags(w->GetFlags() & ~WINDOW_SCALED_TEXT);
        return;
    }
    Server* s = GetUIServer();
    // With an invalid font neither the flag nor the factors change, so an earlier setting stays in
    // force.
    if (!FontValid(s, w))
        return;
    const float line = static_cast<float>(s->GetFont(w->GetFont())->lineHeight);
    w->SetFlags(w->GetFlags() | WINDOW_SCALED_TEXT);
    // A 16 pixel line over a reference height of 600 gives about 0.0267; ControlLineHeight
    // multiplies that by a screen height of 1200 and gets 32.
    scale->x = line / referenceWidth;
    scale->y = line / referenceHeight;
}

void ControlTextExtent(Window* w, const TextScale& scale, int out[2])
{
    // Zeroed first, so an empty caption or an invalid font reports an extent of 0 by 0.
    out[0] = 0;
    out[1] = 0;
    Server* s = GetUIServer();
    const char* caption = w->GetCaption();
    if (caption[0] && FontValid(s, w))
        MeasureControlText(s, w, scale, caption, out);
}

void AlignInArea(int32_t format, const int size[2], int areaWidth, int areaHeight, int* dx, int* dy)
{
    const int spareX = areaWidth - size[0];
    const int spareY = areaHeight - size[1];
    *dx = 0;
    *dy = 0;
    // With an area of 100 and a text of 40, 60 is spare: centring moves it by 30, right alignment
    // by 60.
    if (spareX > 0)
        *dx = (format & TEXT_CENTER_X) ? spareX / 2 : (format & TEXT_RIGHT) ? spareX : 0;
    if (spareY > 0)
        *dy = (format & TEXT_CENTER_Y) ? spareY / 2 : (format & TEXT_BOTTOM) ? spareY : 0;
}

void DrawCaptionPlaced(Server* s, Window* w, const TextScale& scale, int shiftX, int shiftY, int originOut[2])
{
    const char* caption = w->GetCaption();
    if (!caption[0] || !FontValid(s, w))
        return;
    int dx = 0;
    int dy = 0;
    if (w->GetTextFormat() != 0) {
        int size[2];
        MeasureControlText(s, w, scale, caption, size);
        AlignInArea(w->GetTextFormat(), size, w->GetWidth(), w->GetHeight(), &dx, &dy);
    }
    const int32_t x = w->GetAbsX() + dx;
    const int32_t y = w->GetAbsY() + dy;
    // Not reached for an empty caption or an invalid font, so the caller's array then keeps its
    // old contents.
    if (originOut) {
        originOut[0] = x;
        originOut[1] = y;
    }
    // The clip ignores the shift: shifted text moves within a clip that stays put.
    s->PushTextClip(x, y, w->GetWidth(), w->GetHeight());
    DrawControlText(s, w, scale, static_cast<float>(x + shiftX), static_cast<float>(y + shiftY), w->GetTextColor(),
                    caption);
    s->PopTextClip();
}

void PlayControlSound(const Window* w, int which)
{
    if (const UISoundSet* set = w->GetUISounds(); set && set->play)
        set->play(set->sounds[which], set->user);
}

int FadeOf(const Window* w) { return w->GetAlpha(); }

uint32_t FadeColour(uint32_t colour, int fade) { return ScaleAlpha(colour, static_cast<uint32_t>(fade)); }

// Alpha 128 scaled by 128 gives 128 * 128 / 255 = 64. The factor must not exceed 255, or the
// product may no longer fit the alpha byte.
uint32_t ScaleAlpha(uint32_t colour, uint32_t alpha) { return WithAlpha(colour, (colour >> 24) * alpha / 255); }

bool ReadUInt(const VScriptNode& node, const char* key, uint32_t* out)
{
    int32_t value;
    // Reading into a local keeps the caller's default when the key can't be read.
    if (!ReadInts(node, key, &value, 1))
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool ReadBool(const VScriptNode& node, const char* key, bool* out)
{
    int32_t value;
    if (!ReadInts(node, key, &value, 1))
        return false;
    *out = value != 0;
    return true;
}

void LoadSpriteKey(const VScriptNode& node, const char* key, Window* w, SharedRef<Sprite>* held)
{
    // An absent key leaves the held sprite as it was.
    if (const char* name = ReadText(node, key))
        *held = SharedRef<Sprite>::Share(w->FindSprite(name));
}

// ---------------------------------------------------------------------------

namespace {

D3DVIEWPORT9 ClampedViewport(const RenderServer* render, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, render->GetWidth());
    bottom = std::min(bottom, render->GetHeight());
    // The sizes are floored at 0 before the cast, since a negative difference would become a huge
    // unsigned width.
    D3DVIEWPORT9 v = {static_cast<DWORD>(left), static_cast<DWORD>(top),
                      static_cast<DWORD>(std::max(right - left, 0)), static_cast<DWORD>(std::max(bottom - top, 0)),
                      0.0f, 1.0f};
    return v;
}

}  // namespace

bool ViewportClip::Begin(Server* s, int32_t l, int32_t t, int32_t r, int32_t b)
{
    m_pServer = s;
    m_Saved = s->GetRenderer()->GetViewport();
    const int32_t vl = static_cast<int32_t>(m_Saved.X);
    const int32_t vt = static_cast<int32_t>(m_Saved.Y);
    left = std::max(l, vl);
    top = std::max(t, vt);
    right = std::min(r, vl + static_cast<int32_t>(m_Saved.Width));
    bottom = std::min(b, vt + static_cast<int32_t>(m_Saved.Height));
    // The four edges are stored even when this fails, and may then describe an empty or inverted
    // rectangle.
    return Set(left, top, right, bottom);
}

bool ViewportClip::Set(int32_t l, int32_t t, int32_t r, int32_t b)
{
    // A device viewport cannot be empty: an empty clip draws nothing.
    const D3DVIEWPORT9 v = ClampedViewport(m_pServer->GetRenderer(), l, t, r, b);
    // On failure the previous viewport stays set, so the caller must skip its drawing.
    if (v.Width == 0 || v.Height == 0)
        return false;
    m_pServer->GetRenderer()->SetViewport(&v);
    return true;
}

bool ViewportClip::BeginWindow(Server* s, const Window* w)
{
    // Quads queued earlier must go out under the old viewport, before Begin narrows it.
    s->FlushQuads();
    // Nothing has been pushed yet on this return, so EndWindow must be called only after true.
    if (!Begin(s, w->GetAbsX(), w->GetAbsY(), w->GetAbsX() + w->GetWidth(), w->GetAbsY() + w->GetHeight()))
        return false;
    s->PushTextClip(left, top, right - left, bottom - top);
    return true;
}

void ViewportClip::EndWindow()
{
    // The content's own quads are flushed while the clip is still on; after End they would be
    // drawn unclipped.
    m_pServer->FlushQuads();
    m_pServer->PopTextClip();
    End();
}

void ViewportClip::End()
{
    if (!m_pServer)
        return;
    const D3DVIEWPORT9 v =
        ClampedViewport(m_pServer->GetRenderer(), static_cast<int32_t>(m_Saved.X), static_cast<int32_t>(m_Saved.Y),
                        static_cast<int32_t>(m_Saved.X + m_Saved.Width), static_cast<int32_t>(m_Saved.Y + m_Saved.Height));
    if (v.Width > 0 && v.Height > 0)
        m_pServer->GetRenderer()->SetViewport(&v);
}

}  // namespace Vask
