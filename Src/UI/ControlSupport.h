#pragma once
// What the control classes share: the caption placement, screen-relative
// text, the sounds of a control's sound set, faded colours, checked template
// keys and the viewport clip of the controls that draw clipped content.
#include "Platform/Graphics/D3D9.h"
#include "UI/Server.h"
#include "UI/Window.h"

#include <cstdint>

namespace Vask {

// Sounds of a UISoundSet, by their place in the set.
constexpr int UI_SOUND_FOCUS = 0;
constexpr int UI_SOUND_UNFOCUS = 1;
constexpr int UI_SOUND_CLICK = 2;

constexpr int32_t KEY_ESCAPE = 1;
constexpr int32_t KEY_BACKSPACE = 14;
constexpr int32_t KEY_ENTER = 28;
constexpr int32_t KEY_DELETE = 211;

// A control's pair of text scale factors (its own screen-relative size).
struct TextScale {
    float x = 1.0f;
    float y = 1.0f;
};

inline bool HasScaledText(const Window* w)
{
    return (w->GetFlags() & WINDOW_SCALED_TEXT) != 0;
}
inline bool FontValid(const Server* s, const Window* w)
{
    return s && w->GetFont() < s->GetFontCount();
}

// The window rectangle in screen pixels.
inline UIRect RectOf(const Window* w)
{
    return {static_cast<float>(w->GetAbsX()), static_cast<float>(w->GetAbsY()),
            static_cast<float>(w->GetAbsX() + w->GetWidth()), static_cast<float>(w->GetAbsY() + w->GetHeight())};
}

// Text of a control: measured and drawn screen-relative (with the server's
// text scale set to the control's pair) when the control has scaled text,
// else in pixels.
void MeasureControlText(Server* s, const Window* w, const TextScale& scale, const char* text, int out[2]);
void DrawControlText(Server* s, const Window* w, const TextScale& scale, float x, float y, uint32_t colour,
                     const char* text);
// The line height of the control's font as its text is drawn.
int32_t ControlLineHeight(Server* s, const Window* w, const TextScale& scale);

// SetTextScale of the controls: enabling with a valid font sets the flag and
// the pair (line height over the reference size); disabling clears the flag.
void SetControlTextScale(Window* w, TextScale* scale, bool enable, float referenceWidth, float referenceHeight);
// GetTextExtent of the controls: the caption measured as it is drawn.
void ControlTextExtent(Window* w, const TextScale& scale, int out[2]);

// Where a text of that size sits in an area by the text format bits: an axis
// moves only when the text is smaller; centring wins over right and bottom.
void AlignInArea(int32_t format, const int size[2], int areaWidth, int areaHeight, int* dx, int* dy);

// The caption drawn by the controls' rule: aligned by the text format,
// clipped to the window's size at the aligned origin, drawn at that origin
// plus (shiftX, shiftY). originOut, when given, receives the aligned origin.
void DrawCaptionPlaced(Server* s, Window* w, const TextScale& scale, int shiftX = 0, int shiftY = 0,
                       int originOut[2] = nullptr);

// Plays one sound of the control's sound set.
void PlayControlSound(const Window* w, int which);

// The fade of a window (its colour's alpha against its base alpha, 0..255)
// and a colour whose alpha is multiplied by it.
int FadeOf(const Window* w);
uint32_t FadeColour(uint32_t colour, int fade);
// A colour's alpha multiplied by alpha / 255.
uint32_t ScaleAlpha(uint32_t colour, uint32_t alpha);
inline uint32_t WithAlpha(uint32_t colour, uint32_t alpha) { return (colour & 0x00FFFFFF) | (alpha << 24); }

// A template key of one unsigned or boolean value; false (target kept) when
// absent or refused.
bool ReadUInt(const VScriptNode& node, const char* key, uint32_t* out);
bool ReadBool(const VScriptNode& node, const char* key, bool* out);
// A sprite named by a template key, looked up in the window's sprites and its
// parents'; the held sprite is replaced (references kept right). A name that
// no sprite bears leaves it empty.
void LoadSpriteKey(const VScriptNode& node, const char* key, Window* w, SharedRef<Sprite>* held);

// The viewport of a clipped control: the rectangle intersected with the
// current viewport and the back buffer. Begin saves the viewport and sets
// the clip (false, with nothing set, when the intersection is empty); End
// puts the saved viewport back.
class ViewportClip {
public:
    bool Begin(Server* s, int32_t left, int32_t top, int32_t right, int32_t bottom);
    void End();
    // Sets another rectangle (clamped the same way) while the clip is on.
    bool Set(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // A control's clipped content: pending quads flushed, the text clip and
    // the viewport set to the window rectangle. False (nothing left pushed)
    // when nothing of it shows; otherwise EndWindow flushes and undoes both.
    bool BeginWindow(Server* s, const Window* w);
    void EndWindow();
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

private:
    Server* m_pServer = nullptr;
    D3DVIEWPORT9 m_Saved = {};
};

}  // namespace Vask
