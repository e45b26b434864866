// The large messages: lines wrapped to the screen, drawn in the middle of
// the HUD or as subtitles of a cut-scene.
#include "GameUI/GameUI.h"
#include "GameUI/GameUIState.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace Vask {

namespace {

constexpr size_t WRAP_BUFFER = 1024;
constexpr size_t WRAP_WORD = 512;
constexpr int32_t LARGE_FONT = 3;
constexpr int32_t LARGE_FONT_SCALED = 4;

int32_t TextWidth(Server* server, int32_t font, bool scaled, const std::string& text)
{
    int32_t size[2];
    MeasureHudText(server, font, text.c_str(), size, scaled);
    return size[0];
}

void ScaleForLargeFont(Server* server)
{
    const float fh = static_cast<float>(GetFontHeight(server, LARGE_FONT_SCALED));
    server->SetTextScale(fh / 1600.0f, fh / 1200.0f);
}

// Wraps with font 3 (scaled false) or the scaled font 4 and appends the
// lines; sets the message's height and layout from all its lines.
void AppendWrapped(Server* server, const char* text, bool scaled)
{
    GameUIState& s = GetGameUIState();
    RenderServer* render = GetRenderServer();
    const int32_t W = render ? render->GetWidth() : 0;
    const int32_t H = render ? render->GetHeight() : 0;
    const int32_t font = scaled ? LARGE_FONT_SCALED : LARGE_FONT;
    if (scaled)
        ScaleForLargeFont(server);
    GameUI::WrapText(server, font, scaled, text, W - 200, s.largeMessageLines);
    const int32_t lines = s.largeMessageLines.Count();
    const float fh = static_cast<float>(GetFontHeight(server, font));
    s.largeMessageScaled = scaled;
    s.largeMessageHeight = scaled ? static_cast<int32_t>(fh / 1200.0f * static_cast<float>(H) * lines)
                                  : GetFontHeight(server, font) * lines;
}

void FillLineColours()
{
    GameUIState& s = GetGameUIState();
    while (s.largeMessageLineColours.Count() < s.largeMessageLines.Count())
        s.largeMessageLineColours.Add(s.largeMessageColour);
}

// The coordinates of a line placed by itself: "$xxx?yyy" and the text.
bool ReadPlacedLine(const char* line, int32_t* x, int32_t* y)
{
    if (line[0] != '$')
        return false;
    for (int i = 1; i < 8; ++i)
        if (!line[i])
            return false;
    const std::string text(line);
    *x = std::atoi(text.substr(1, 3).c_str());
    *y = std::atoi(text.substr(5, 3).c_str());
    return true;
}

}  // namespace

namespace GameUI {

void WrapText(Server* server, int32_t font, bool scaled, const char* text, int32_t limit, GrowArray<String>& lines)
{
    std::string rest(text ? text : "");
    if (rest.size() >= WRAP_BUFFER)
        rest.resize(WRAP_BUFFER - 1);
    const size_t n = rest.size();
    size_t start = 0;
    while (start < n) {
        if (TextWidth(server, font, scaled, rest.substr(start)) <= limit)
            break;
        size_t p = start;
        int32_t sum = 0;
        bool firstWord = true;
        for (;;) {
            size_t q = p;
            while (q < n && rest[q] == ' ')
                ++q;
            while (q < n && rest[q] != ' ')
                ++q;
            if (q - p >= WRAP_WORD)
                return;
            const int32_t width = TextWidth(server, font, scaled, rest.substr(p, q - p));
            if (firstWord && width >= limit) {
                lines.Add(String(rest.substr(start, q - start).c_str()));
                if (q >= n)
                    return;
                start = q + 1;
                break;
            }
            if (!firstWord && sum + width > limit) {
                lines.Add(String(rest.substr(start, p - start).c_str()));
                start = p + 1;
                break;
            }
            sum += width;
            firstWord = false;
            p = q;
            if (p >= n)
                break;
        }
        if (p >= n)
            break;
    }
    if (start < n)
        lines.Add(String(rest.substr(start).c_str()));
}

void ClearLargeMessages()
{
    GameUIState& s = GetGameUIState();
    s.largeMessageLines.Clear();
    s.largeMessageLineColours.Clear();
}

void SetLargeMessage(const char* text, uint32_t colour, float seconds)
{
    Server* server = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    if (!server || !render || server->GetFontCount() < 5)
        return;
    GameUIState& s = GetGameUIState();
    ClearLargeMessages();
    s.largeMessageDuration = s.largeMessageTimeLeft = seconds;
    s.largeMessageColour = colour & 0xFFFFFF;
    const int32_t W = render->GetWidth();
    const int32_t H = render->GetHeight();
    const bool scaled = s.largeFontMode ? !(W == 800 && H == 600) : (W >= 1024 && H >= 720);
    AppendWrapped(server, text, scaled);
    FillLineColours();
}

void AddLargeMessage(const char* text, uint32_t colour, float seconds)
{
    GameUIState& s = GetGameUIState();
    if (s.largeMessageLines.Count() == 0) {
        SetLargeMessage(text, colour, seconds);
        return;
    }
    Server* server = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    if (!server || !render || server->GetFontCount() < 5)
        return;
    s.largeMessageDuration = std::max(s.largeMessageDuration, seconds);
    s.largeMessageTimeLeft = s.largeMessageDuration;
    const int32_t W = render->GetWidth();
    const int32_t H = render->GetHeight();
    const bool smallDisplay = (W == 800 && H == 600) || (W == 1024 && H == 768);
    s.largeMessageColour = colour & 0xFFFFFF;
    AppendWrapped(server, text, !smallDisplay);
    FillLineColours();
}

const GrowArray<String>& GetLargeMessageLines() { return GetGameUIState().largeMessageLines; }
float GetLargeMessageTimeLeft() { return GetGameUIState().largeMessageTimeLeft; }

int32_t GetLargeMessagesHeight(Server* server)
{
    GameUIState& s = GetGameUIState();
    const int32_t lines = s.largeMessageLines.Count();
    if (lines == 0)
        return 0;
    if (s.largeMessageScaled) {
        const float H = static_cast<float>(s.screenHeight);
        return static_cast<int32_t>(lines * (H * GetFontHeight(server, LARGE_FONT_SCALED) / 1200.0f));
    }
    return lines * GetFontHeight(server, LARGE_FONT);
}

void DrawLargeMessages(Server* server, float dt, int32_t y600)
{
    GameUIState& s = GetGameUIState();
    if (s.largeMessageLines.Count() == 0)
        return;
    s.largeMessageTimeLeft -= dt;
    // A message of no length is over at once.
    if (s.largeMessageTimeLeft < 0.0f || s.largeMessageDuration <= 0.0f) {
        ClearLargeMessages();
        return;
    }
    const float f = s.largeMessageTimeLeft / s.largeMessageDuration;
    const uint32_t alpha = static_cast<uint32_t>(std::min(1.0f, f) * 255.0f) << 24;
    const float W = static_cast<float>(s.screenWidth);
    const float H = static_cast<float>(s.screenHeight);
    const bool scaled = s.largeMessageScaled;
    const int32_t font = scaled ? LARGE_FONT_SCALED : LARGE_FONT;
    if (!HasFont(server, font))
        return;
    const float fh = static_cast<float>(GetFontHeight(server, font));
    if (scaled)
        ScaleForLargeFont(server);
    const float step = scaled ? fh / 1200.0f * H : fh;
    float y = scaled ? static_cast<float>(static_cast<int32_t>(y600 / 600.0f * H)) : static_cast<float>(y600);
    for (int32_t i = 0; i < s.largeMessageLines.Count(); ++i) {
        const char* line = s.largeMessageLines[i].c_str();
        const uint32_t colour = (s.largeMessageLineColours[i] & 0xFFFFFF) | alpha;
        int32_t px = 0, py = 0;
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

}  // namespace GameUI

}  // namespace Vask
