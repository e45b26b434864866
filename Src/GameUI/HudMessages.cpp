// The HUD's messages: the small ones that scroll up at the left, and the
// large ones, lines wrapped to the screen, drawn in the middle of the HUD or
// as subtitles of a cut-scene.
#include "Core/FourCC.h"
#include "GameUI/CheckedFormat.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace Vask {

namespace {

// Stores, wraps, ages and draws two kinds of HUD message. Small messages go into a fixed ring that
// drops its oldest entry when full, and each has its own time. Large messages are wrapped once
// when set or added, into parallel arrays of lines and colours that share a single timer, and are
// drawn either as subtitles or as a band. The drawing functions also do the ageing, so just one of
// the two large-message functions may run in a frame. The small ring exists only between
// InitHudMessages and ShutdownHudMessages, and its users test for null.
constexpr size_t WRAP_BUFFER = 1024;
constexpr size_t WRAP_WORD = 512;
constexpr int32_t LARGE_FONT = 3;
constexpr int32_t LARGE_FONT_SCALED = 4;

// The messages from GameUI::Initialize to GameUI::Shutdown.
struct HudMessageState {
    std::unique_ptr<SmallMessageRing> smallMessages;
    bool smallMessageScaled = false;
    // Kept in step with largeMessageLineColours: once a message is added, entry i of one belongs
    // to entry i of the other.
    GrowArray<String> largeMessageLines{8};
    GrowArray<uint32_t> largeMessageLineColours{8};
    uint32_t largeMessageColour = 0;
    bool largeMessageScaled = false;
    int32_t largeMessageHeight = 0;
    float largeMessageTimeLeft = 0.0f;
    float largeMessageDuration = 0.0f;
};

HudMessageState g_Messages;

int32_t TextWidth(Server* server, int32_t font, bool scaled, const std::string& text)
{
    int32_t size[2];
    MeasureHudText(server, font, text.c_str(), size, scaled);
    return size[0];
}

void ScaleForLargeFont(Server* server)
{
    // The scale is relative to a 1600x1200 screen, so a font 24 high covers 24/1200, or 2%, of the
    // height at any resolution.
    const float fh = static_cast<float>(GetFontHeight(server, LARGE_FONT_SCALED));
    server->SetTextScale(fh / 1600.0f, fh / 1200.0f);
}

// Wraps with font 3 (scaled false) or the scaled font 4 and appends the
// lines; sets the message's height and layout from all its lines.
void AppendWrapped(Server* server, const char* text, bool scaled)
{
    HudMessageState& s = g_Messages;
    RenderServer* render = GetRenderServer();
    const int32_t W = render ? render->GetWidth() : 0;
    const int32_t H = render ? render->GetHeight() : 0;
    const int32_t font = scaled ? LARGE_FONT_SCALED : LARGE_FONT;
    if (scaled)
        ScaleForLargeFont(server);
    // The limit leaves 200 pixels free in all, 100 at each side of a centred line. The new lines
    // go after those already stored.
    GameUI::WrapText(server, font, scaled, text, W - 200, s.largeMessageLines);
    const int32_t lines = s.largeMessageLines.Count();
    const float fh = static_cast<float>(GetFontHeight(server, font));
    s.largeMessageScaled = scaled;
    // Counts the earlier lines too, so an added message makes the band taller. Three lines of a
    // scaled font 24 high on a screen 900 high come to about 54 pixels.
    s.largeMessageHeight = scaled ? static_cast<int32_t>(fh / 1200.0f * static_cast<float>(H) * lines)
                                  : GetFontHeight(server, font) * lines;
}

void FillLineColours()
{
    HudMessageState& s = g_Messages;
    // Only lines without a colour get the current one, so an added message leaves the colours of
    // earlier lines alone.
    while (s.largeMessageLineColours.Count() < s.largeMessageLines.Count())
        s.largeMessageLineColours.Add(s.largeMessageColour);
}

// The coordinates of a line placed by itself: "$xxx?yyy" and the text.
bool ReadPlacedLine(const char* line, int32_t* x, int32_t* y)
{
    if (line[0] != '$')
        return false;
    // All eight characters of the prefix must be there, or substr and the caller's line + 8 would
    // run past the end. "$120?300Go" gives x = 120, y = 300 and the text "Go". The character at
    // index 4 is not checked.
    for (int i = 1; i < 8; ++i)
        if (!line[i])
            return false;
    const std::string text(line);
    *x = std::atoi(text.substr(1, 3).c_str());
    *y = std::atoi(text.substr(5, 3).c_str());
    return true;
}

// These first characters ask for an icon beside a small message and are not printed as text.
bool IsIconMark(char c) { return c == '!' || c == '?' || c == '@'; }

}  // namespace

namespace GameUI {

void InitHudMessages() { g_Messages.smallMessages = std::make_unique<SmallMessageRing>(); }

// Assigning a fresh state frees the ring and drops the large lines, colours and timers together.
void ShutdownHudMessages() { g_Messages = HudMessageState(); }

void Hud::AddSmallMessage(const char* text, uint32_t colour, float seconds)
{
    HudMessageState& s = g_Messages;
    SmallMessageRing* ring = s.smallMessages.get();
    if (!ring || !text)
        return;
    // A full ring gives up its oldest message, which leaves the slot after the newest free for the
    // new one.
    if (ring->count == SMALL_MESSAGE_SLOTS) {
        ring->head = (ring->head + 1) % SMALL_MESSAGE_SLOTS;
        --ring->count;
    }
    // Expired messages leave only from the front, so a new one must not end before the oldest. If
    // the oldest has 5 seconds left and 3 are asked for, the new one gets 5.1.
    if (ring->count > 0 && ring->At(0).timeLeft > seconds)
        seconds = ring->At(0).timeLeft + 0.1f;
    SmallMessage& message = ring->At(ring->count);
    ++ring->count;
    // "#" c AAAA c text: the code of the input action whose key the text
    // names. A text too short for the code has none.
    if (text[0] == '#' && std::strlen(text) >= 7) {
        // The code is characters 2 to 5 and the text starts at 7. The length test above makes both
        // reads valid, and text + 7 may be an empty string.
        char code[5] = {text[2], text[3], text[4], text[5], 0};
        message.actionIndex = g_GameUIAppLink->FindAction(MakeFourCC(code));
        message.text = text + 7;
    } else {
        // -1 marks a message without an action, which DrawSmallMessages prints as it stands
        // instead of using it as a format.
        message.actionIndex = -1;
        message.text = text;
    }
    // The duration keeps the starting time, because the fade is worked out from the part that is
    // left.
    message.timeLeft = message.duration = seconds;
    message.colour = colour;
    // Plain white on a message marked '!' is replaced by orange. The test reads the stored text,
    // so it also works after an action code has been removed.
    if (message.text.c_str()[0] == '!' && (colour == 0xFFFFFF || colour == 0xFFFFFFFF))
        message.colour = 0xFF9600;
    RenderServer* render = GetRenderServer();
    // Only 800x600 uses the unscaled font. Without a renderer the message counts as scaled.
    s.smallMessageScaled = !(render && render->GetWidth() == 800 && render->GetHeight() == 600);
}

void ClearSmallMessages()
{
    // Emptying the ring only resets its indices; the slots are overwritten by later messages.
    if (SmallMessageRing* ring = g_Messages.smallMessages.get())
        ring->head = ring->count = 0;
}

SmallMessageRing* GetSmallMessages() { return g_Messages.smallMessages.get(); }

// Breaks text at spaces into lines no wider than the limit and appends them; null or empty text
// adds none. With 10 units a character and a limit of 75, "one two three" measures 130. "one" and
// " two" make 70, " three" would make 130, so "one two" is stored and "three" follows as the rest.
void WrapText(Server* server, int32_t font, bool scaled, const char* text, int32_t limit, GrowArray<String>& lines)
{
    std::string rest(text ? text : "");
    // Longer text is cut to 1023 bytes.
    if (rest.size() >= WRAP_BUFFER)
        rest.resize(WRAP_BUFFER - 1);
    const size_t n = rest.size();
    size_t start = 0;
    while (start < n) {
        // When the whole rest fits, the loop ends and the code after it adds the last line.
        if (TextWidth(server, font, scaled, rest.substr(start)) <= limit)
            break;
        size_t p = start;
        int32_t sum = 0;
        bool firstWord = true;
        for (;;) {
            // A word is measured with the spaces before it, so the sum includes the gaps between
            // words.
            size_t q = p;
            while (q < n && rest[q] == ' ')
                ++q;
            while (q < n && rest[q] != ' ')
                ++q;
            // A word of 512 characters or more ends the wrapping; the lines already added stay and
            // the rest is not added.
            if (q - p >= WRAP_WORD)
                return;
            const int32_t width = TextWidth(server, font, scaled, rest.substr(p, q - p));
            // A first word that reaches the limit gets a line to itself. Without this case the
            // line would end before its first word and the loop would make no progress.
            if (firstWord && width >= limit) {
                lines.Add(String(rest.substr(start, q - start).c_str()));
                if (q >= n)
                    return;
                start = q + 1;
                break;
            }
            if (!firstWord && sum + width > limit) {
                lines.Add(String(rest.substr(start, p - start).c_str()));
                // p stands on the space before the word that did not fit; one is added so that the
                // next line does not begin with it.
                start = p + 1;
                break;
            }
            sum += width;
            firstWord = false;
            p = q;
            if (p >= n)
                break;
        }
        // The words can fit by their separate widths although the whole measured too wide. The
        // scan is then at the end, and leaving here stores the rest as one line instead of
        // repeating the same scan forever.
        if (p >= n)
            break;
    }
    if (start < n)
        lines.Add(String(rest.substr(start).c_str()));
}

void ClearLargeMessages()
{
    HudMessageState& s = g_Messages;
    s.largeMessageLines.Clear();
    s.largeMessageLineColours.Clear();
}

void Hud::SetLargeMessage(const char* text, uint32_t colour, float seconds)
{
    Server* server = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    // Fonts 3 and 4 are both needed, so at least five must be loaded. The test comes before
    // clearing, so a refused call keeps the old message.
    if (!server || !render || server->GetFontCount() < 5)
        return;
    HudMessageState& s = g_Messages;
    ClearLargeMessages();
    s.largeMessageDuration = s.largeMessageTimeLeft = seconds;
    // Only the colour's lower 24 bits are kept; the alpha is worked out at each draw.
    s.largeMessageColour = colour & 0xFFFFFF;
    const int32_t W = render->GetWidth();
    const int32_t H = render->GetHeight();
    // In large font mode each size but 800x600 is scaled. Otherwise both limits must be met:
    // 1280x720 is scaled, 1024x600 is not.
    const bool scaled = IsLargeFontMode() ? !(W == 800 && H == 600) : (W >= 1024 && H >= 720);
    AppendWrapped(server, text, scaled);
    FillLineColours();
}

void Hud::AddLargeMessage(const char* text, uint32_t colour, float seconds)
{
    HudMessageState& s = g_Messages;
    // With nothing on screen there is nothing to extend, so this becomes an ordinary new message.
    if (s.largeMessageLines.Count() == 0) {
        SetLargeMessage(text, colour, seconds);
        return;
    }
    Server* server = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    if (!server || !render || server->GetFontCount() < 5)
        return;
    // The timer is shared, so adding restarts it for all lines with the longer duration. Adding 3
    // seconds to a 5 second message with 1 second left gives all of them 5 again.
    s.largeMessageDuration = std::max(s.largeMessageDuration, seconds);
    s.largeMessageTimeLeft = s.largeMessageDuration;
    const int32_t W = render->GetWidth();
    const int32_t H = render->GetHeight();
    const bool smallDisplay = (W == 800 && H == 600) || (W == 1024 && H == 768);
    s.largeMessageColour = colour & 0xFFFFFF;
    AppendWrapped(server, text, !smallDisplay);
    FillLineColours();
}

const GrowArray<String>& GetLargeMessageLines() { return g_Messages.largeMessageLines; }
float GetLargeMessageTimeLeft() { return g_Messages.largeMessageTimeLeft; }
float GetLargeMessageDuration() { return g_Messages.largeMessageDuration; }

uint32_t GetLargeMessageLineColour(int32_t line)
{
    const HudMessageState& s = g_Messages;
    // A line without a stored colour gets the message's latest one. The index is checked only
    // against the upper end, so it must not be negative.
    return line < s.largeMessageLineColours.Count() ? s.largeMessageLineColours[line] : s.largeMessageColour;
}

int32_t GetLargeMessagesHeight(Server* server)
{
    HudMessageState& s = g_Messages;
    const int32_t lines = s.largeMessageLines.Count();
    if (lines == 0)
        return 0;
    if (s.largeMessageScaled) {
        // Worked out from the current screen height, not from the height stored when the text was
        // wrapped. DrawCutScene uses it to centre the subtitles.
        const float H = static_cast<float>(GetScreenHeight());
        return static_cast<int32_t>(lines * (H * GetFontHeight(server, LARGE_FONT_SCALED) / 1200.0f));
    }
    return lines * GetFontHeight(server, LARGE_FONT);
}

void DrawLargeMessages(Server* server, float dt, int32_t y600)
{
    HudMessageState& s = g_Messages;
    if (s.largeMessageLines.Count() == 0)
        return;
    s.largeMessageTimeLeft -= dt;
    // A message of no length is over at once.
    if (s.largeMessageTimeLeft < 0.0f || s.largeMessageDuration <= 0.0f) {
        // Clearing before the alpha is computed also keeps a zero duration from being used as a
        // divisor below.
        ClearLargeMessages();
        return;
    }
    // Subtitles fade evenly over their whole life: with 1 of 4 seconds left the alpha is 63.
    const float f = s.largeMessageTimeLeft / s.largeMessageDuration;
    const uint32_t alpha = static_cast<uint32_t>(std::min(1.0f, f) * 255.0f) << 24;
    const float W = static_cast<float>(GetScreenWidth());
    const float H = static_cast<float>(GetScreenHeight());
    const bool scaled = s.largeMessageScaled;
    const int32_t font = scaled ? LARGE_FONT_SCALED : LARGE_FONT;
    if (!HasFont(server, font))
        return;
    const float fh = static_cast<float>(GetFontHeight(server, font));
    if (scaled)
        ScaleForLargeFont(server);
    const float step = scaled ? fh / 1200.0f * H : fh;
    // y600 is a position on a 600-high screen. Scaled text converts it to pixels, so 450 becomes
    // 810 at a height of 1080; unscaled text uses it directly.
    float y = scaled ? static_cast<float>(static_cast<int32_t>(y600 / 600.0f * H)) : static_cast<float>(y600);
    for (int32_t i = 0; i < s.largeMessageLines.Count(); ++i) {
        const char* line = s.largeMessageLines[i].c_str();
        const uint32_t colour = (s.largeMessageLineColours[i] & 0xFFFFFF) | alpha;
        int32_t px = 0, py = 0;
        // A placed line is drawn at its own 800x600 coordinates without its eight-character
        // prefix. It skips the step at the end, so it leaves no gap among the centred lines.
        if (ReadPlacedLine(line, &px, &py)) {
            if (scaled)
                server->DrawTextScaled(font, px / 800.0f, py / 600.0f, colour, line + 8);
            else
                server->DrawText(font, static_cast<float>(px), static_cast<float>(py), colour, line + 8);
            continue;
        }
        int32_t size[2];
        MeasureHudText(server, font, line, size, scaled);
        const float x = static_cast<float>((static_cast<int32_t>(W) - size[0]) / 2);
        if (scaled)
            server->DrawTextScaled(font, x / W, y / H, colour, line);
        else
            server->DrawText(font, x, y, colour, line);
        y += step;
    }
}

// The band of the large message in the middle of the HUD.
void DrawLargeMessageBand(Server* server, float dt, float W, float H)
{
    HudMessageState& s = g_Messages;
    if (s.largeMessageLines.Count() == 0)
        return;
    s.largeMessageTimeLeft -= dt;
    // The band stays at full strength until 60% of the duration is left, then fades. A 5 second
    // message holds for 2 seconds and fades for 3.
    float a = s.largeMessageDuration > 0.0f ? std::min(1.0f, s.largeMessageTimeLeft / (s.largeMessageDuration * 0.6f))
                                            : 0.0f;
    const bool ended = s.largeMessageTimeLeft < 0.0f || s.largeMessageDuration <= 0.0f;
    if (ended) {
        ClearLargeMessages();
        // The remaining time is negative here, and a negative value must not reach the conversion
        // to unsigned below.
        a = 0.0f;
    }
    // Half-strength black from 50 to the text height plus 70. The text starts at 60, which leaves
    // 10 pixels above and below it.
    server->FillRect({0.0f, 50.0f, W, static_cast<float>(s.largeMessageHeight + 70)},
                     static_cast<uint32_t>(a * 128.0f) << 24);
    if (ended)
        return;
    const uint32_t A = static_cast<uint32_t>(a * 255.0f) << 24;
    const int32_t font = s.largeMessageScaled ? 4 : 3;
    if (!HasFont(server, font))
        return;
    const float fh = static_cast<float>(GetFontHeight(server, font));
    float y = 60.0f;
    if (s.largeMessageScaled)
        server->SetTextScale(fh / 1600.0f, fh / 1200.0f);
    for (int32_t i = 0; i < s.largeMessageLines.Count(); ++i) {
        const char* line = s.largeMessageLines[i].c_str();
        const uint32_t colour = (s.largeMessageLineColours[i] & 0xFFFFFF) | A;
        int32_t size[2];
        MeasureHudText(server, font, line, size, s.largeMessageScaled);
        const int32_t x = (static_cast<int32_t>(W) - size[0]) >> 1;
        if (s.largeMessageScaled) {
            server->DrawTextScaled(font, static_cast<float>(x) / W, y / H, colour, line);
            // Scaled lines move down by whole pixels: the new position is cut to an integer after
            // each line.
            y = static_cast<float>(static_cast<int32_t>(y + H * fh / 1200.0f));
        } else {
            server->DrawText(font, static_cast<float>(x), y, colour, line);
            y += fh;
        }
    }
}

void DrawSmallMessages(Server* server, float dt, float W, float H)
{
    HudMessageState& s = g_Messages;
    SmallMessageRing* ring = s.smallMessages.get();
    // Returning before the ageing loop means that messages do not run out behind the help window.
    if (!ring || ring->count == 0 || IsHelpOpen())
        return;
    const bool scaled = s.smallMessageScaled;
    const int32_t font = scaled ? 5 : 0;
    if (!HasFont(server, font))
        return;
    const float fh = static_cast<float>(GetFontHeight(server, font));
    float step = fh;
    if (scaled) {
        server->SetTextScale(fh / 1536.0f, fh / 1152.0f);
        // Rounded up to whole pixels so that scaled rows do not overlap.
        step = std::ceil(H * fh / 1152.0f);
    }
    // The list normally ends 220 pixels above the bottom. With the speedometer shown that distance
    // grows with the height, to 440 at 1200, which keeps room for it.
    const float m = IsSpeedometerShown() ? H / 600.0f : 1.0f;
    const float base = H - static_cast<float>(static_cast<int32_t>(m * 220.0f));
    int32_t iconSize = static_cast<int32_t>(H * 14.0f / 768.0f);
    // The icon size is made even: a height of 1080 gives 19, raised to 20, and the text then
    // starts at 30.
    if (iconSize & 1)
        ++iconSize;
    const float x = H >= 768.0f ? static_cast<float>(iconSize + 10) : 20.0f;

    int32_t live = 0;
    bool icons = false;
    bool expired = false;
    // All messages are aged before any is drawn, because the number still live decides where the
    // first row starts.
    for (int32_t k = 0; k < ring->count; ++k) {
        SmallMessage& message = ring->At(k);
        message.timeLeft -= dt;
        if (message.timeLeft > 0.0f) {
            ++live;
            icons = icons || IsIconMark(message.text.c_str()[0]);
        } else {
            expired = true;
        }
    }
    if (expired)
        while (ring->count > 0 && ring->At(0).timeLeft <= 0.0f) {
            // Removal moves the head, so it works only from the oldest end and stops at the first
            // message with time left.
            ring->head = (ring->head + 1) % SMALL_MESSAGE_SLOTS;
            --ring->count;
        }

    // The list grows upwards from a fixed base. At 800x600 without the speedometer the base is
    // 380, so three rows of 16 start at 332.
    const float top = base - static_cast<float>(live) * step;
    // The shadow offset is one pixel until the width reaches 2048, where it becomes two.
    const int32_t shadow = scaled ? std::max(1, static_cast<int32_t>(W / 1024.0f)) : 1;
    float y = top;
    for (int32_t k = 0; k < ring->count; ++k, y += step) {
        const SmallMessage& message = ring->At(k);
        // A message of no length is not shown.
        const float f = message.duration > 0.0f ? message.timeLeft / (message.duration * 0.6f) : 0.0f;
        // Full strength until 60% of the duration is left, as in the large band. The clamp cuts
        // values above 1 and makes an expired message still in the ring fully transparent.
        const uint32_t alpha = static_cast<uint32_t>(std::clamp(static_cast<int32_t>(f * 255.0f), 0, 255));
        char buffer[384];
        const char* text = message.text.c_str();
        if (message.actionIndex != -1) {
            // The key name is looked up at each draw, and the message text serves as the format
            // with one string argument. The result is valid only until the next message reuses the
            // buffer.
            FormatChecked(buffer, sizeof(buffer), text, "s", g_GameUIAppLink->GetActionKeyName(message.actionIndex));
            text = buffer;
        }
        // The order of the prefixes matters: the icon mark comes first, then '&'. "!&Text" prints
        // "Text" in the message's colour, while "!Text" prints it in white.
        if (IsIconMark(*text))
            ++text;
        uint32_t colour = 0x00FFFFFF;
        if (*text == '&') {
            ++text;
            colour = message.colour & 0xFFFFFF;
        }
        colour |= alpha << 24;
        // The shadow has half the text's alpha, so both fade out together. It is drawn first,
        // under the text.
        const uint32_t shade = (alpha / 2) << 24;
        if (scaled) {
            server->DrawTextScaled(font, (x + shadow) / W, (y + shadow) / H, shade, text);
            server->DrawTextScaled(font, x / W, y / H, colour, text);
        } else {
            server->DrawText(font, x + 1.0f, y + 1.0f, shade, text);
            server->DrawText(font, x, y, colour, text);
        }
    }
    if (!icons)
        return;
    // Icons are drawn in a second pass over the same rows, starting from a whole pixel. Each row
    // advances even when it has no icon, so that icons stay beside their text.
    y = static_cast<float>(static_cast<int32_t>(top));
    for (int32_t k = 0; k < ring->count; ++k, y += step) {
        const SmallMessage& message = ring->At(k);
        const char mark = message.text.c_str()[0];
        Sprite* icon = GetMarkerLetterSprite(mark == '!' ? 'Z' : mark == '?' ? 'V' : mark == '@' ? 'F' : 0);
        if (!icon)
            continue;
        const float f = message.duration > 0.0f ? message.timeLeft / (message.duration * 0.6f) : 0.0f;
        const uint32_t alpha = static_cast<uint32_t>(std::clamp(static_cast<int32_t>(f * 255.0f), 0, 255));
        // The icon takes the message's colour even when the text has no '&' and is white.
        const uint32_t colour = (message.colour & 0xFFFFFF) | (alpha << 24);
        // Both forms end 3 pixels left of the text. The scaled one uses the computed icon size,
        // the other a fixed 14-pixel square.
        if (scaled)
            server->DrawSpriteStretchedColor(icon, {x - iconSize - 3.0f, y, x - 3.0f, y + iconSize}, colour);
        else
            server->DrawSpriteStretchedColor(icon, {x - 17.0f, y, x - 3.0f, y + 14.0f}, colour);
    }
}

}  // namespace GameUI

}  // namespace Vask
