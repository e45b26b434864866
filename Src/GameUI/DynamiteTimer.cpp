/*
 * Lets the player type a countdown in a modal window and draws the armed charges on the HUD. One
 * global DynamiteTimerWindow serves both: it handles the window's input and drawing, and it is the
 * listener through which charges report their end. ShowDynamiteTimer opens the window for a
 * listener, Accept sends that listener the seconds, and closing clears it, which marks the timer
 * as free again. The charge list is separate from the window: AddDynamiteCharge fills it, the
 * charges' events empty it and DrawDynamiteCharges shows its first four.
 */
#include "GameUI/DynamiteTimer.h"

#include "Base/Log.h"
#include "Core/Clock.h"
#include "Core/FourCC.h"
#include "Game/entity/HudLink.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Controls.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>

namespace Vask {

namespace {

constexpr uint32_t CHARGE_EXPLODED = 0xAE000001u;
constexpr uint32_t CHARGE_REMOVED = 0xAE000002u;
constexpr int32_t TIMER_KEY_ESCAPE = 1;
constexpr int32_t TIMER_KEY_BACKSPACE = 14;
constexpr int32_t TIMER_KEY_ENTER = 28;
constexpr int32_t TIMER_KEY_HOME = 199;
constexpr int32_t TIMER_KEY_LEFT = 203;
constexpr int32_t TIMER_KEY_RIGHT = 205;
constexpr int32_t TIMER_KEY_END = 207;

DynamiteTimerWindow g_DynamiteTimer;

// The armed charges the HUD shows, and their sprite once found.
struct HudDynamiteCharges {
    GrowArray<DynamiteCharge*> charges{32};
    Sprite* sprite = nullptr;
};

HudDynamiteCharges g_Charges;

int32_t Id(const char* code) { return static_cast<int32_t>(MakeFourCC(code)); }

// The one way to close, used by Accept, Cancel and ShowDynamiteTimer(nullptr). It also leaves the
// UI mode and clears listener, without which the timer could not be opened again.
void CloseTimerWindow(DynamiteTimerWindow& timer)
{
    if (timer.window)
        timer.window->Close(GameUI::AreWindowAnimationsOn() ? 2 : 0, 1.0f);
    timer.window = nullptr;
    GameUI::SetUiMode(false, false);
    timer.listener = nullptr;
}

}  // namespace

DynamiteTimerWindow& GetDynamiteTimerWindow() { return g_DynamiteTimer; }

void DynamiteTimerWindow::OnCreated(Window* created)
{
    window = created;
    if (Window* title = created->FindChild(Id("TIMR")))
        title->SetCaption(GameUI::GetHud().GetHudText(17));
    if (Window* ok = created->FindChild(Id("OKBT")))
        ok->SetCaption(GameUI::GetHud().GetHudText(15));
    if (Window* cancel = created->FindChild(Id("CLBT")))
        cancel->SetCaption(GameUI::GetHud().GetHudText(16));
    if (Window* clock = created->FindChild(Id("CLCK"))) {
        // Makes the clock's text the handler's business, so that DrawText below can paint the
        // digits and the blinking cursor.
        clock->SetFlags(clock->GetFlags() | WINDOW_OWNER_TEXT);
        clock->SetHandler(this);
    }
    // Starts at 00:30 with the cursor on the first digit.
    digits[0] = 0;
    digits[1] = 0;
    digits[2] = 3;
    digits[3] = 0;
    cursor = 0;
    cursorShown = false;
    lastToggle = 0.0f;
}

void DynamiteTimerWindow::Accept()
{
    // 01:30 gives 60 + 30 = 90 seconds. The tens of seconds are not held to 5, so 00:90 means 90
    // seconds as well, and 99:99 is the largest at 6039.
    const int32_t seconds = digits[0] * 600 + digits[1] * 60 + digits[2] * 10 + digits[3];
    // Zero closes the window without an event. The listener is told before Cancel, which clears
    // it.
    if (seconds > 0 && listener)
        listener->OnEvent(DYNAMITE_TIMER_EVENT, seconds, 0);
    Cancel();
}

void DynamiteTimerWindow::Cancel() { CloseTimerWindow(*this); }

bool DynamiteTimerWindow::PreInput(Window* /*target*/, const InputEvent& event)
{
    // A digit replaces the one under the cursor and steps right; on the last place the cursor
    // stays, so further digits overwrite that place.
    if (event.character >= '0' && event.character <= '9') {
        digits[cursor] = event.character - '0';
        cursor = std::min(cursor + 1, 3);
        return true;
    }
    switch (event.key) {
    case TIMER_KEY_ESCAPE:
        Cancel();
        return true;
    case TIMER_KEY_BACKSPACE:
        // Clears the digit under the cursor, then steps left, so repeated presses clear towards
        // the front.
        digits[cursor] = 0;
        cursor = std::max(cursor - 1, 0);
        return true;
    case TIMER_KEY_ENTER:
        Accept();
        return true;
    case TIMER_KEY_LEFT:
        cursor = std::max(cursor - 1, 0);
        return true;
    case TIMER_KEY_HOME:
        cursor = 0;
        return true;
    case TIMER_KEY_RIGHT:
        cursor = std::min(cursor + 1, 3);
        return true;
    case TIMER_KEY_END:
        cursor = 3;
        return true;
    default:
        return false;
    }
}

bool DynamiteTimerWindow::OnEvent(const WindowEvent& event)
{
    // Child controls have a parent, so only the window itself is set up here.
    if (event.code == WINDOW_EVENT_CREATED && event.window && event.window->GetParent() == nullptr)
        OnCreated(event.window);
    else if (event.code == UI_EVENT_CLICK && event.id == Id("CLBT"))
        Cancel();
    else if (event.code == UI_EVENT_CLICK && event.id == Id("OKBT"))
        Accept();
    return false;
}

void DynamiteTimerWindow::DrawText(Server* server, Window* control)
{
    if (!HasFont(server, 0))
        return;
    const float now = GetTime();
    // The cursor changes between shown and hidden about every 0.3 seconds.
    if (now - lastToggle > 0.3f) {
        cursorShown = !cursorShown;
        lastToggle = now;
    }
    char text[6] = {static_cast<char>('0' + digits[0]), static_cast<char>('0' + digits[1]), ':',
                    static_cast<char>('0' + digits[2]), static_cast<char>('0' + digits[3]), 0};
    // Steps over the colon: digits 2 and 3 stand at places 3 and 4 of the text.
    const int32_t cursorAt = cursor < 2 ? cursor : cursor + 1;
    const char digit[2] = {text[cursorAt], 0};
    const std::string before(text, static_cast<size_t>(cursorAt));
    int32_t cursorSize[2], beforeSize[2], size[2];
    MeasureHudText(server, 0, digit, cursorSize);
    MeasureHudText(server, 0, before.c_str(), beforeSize);
    // Before the first digit the offset must be 0, whatever the measuring gives for an empty text.
    if (before.empty())
        beforeSize[0] = 0;
    MeasureHudText(server, 0, text, size);
    // Centred in the control; a text larger than the control starts at its left or top edge.
    const int32_t x = control->GetAbsX() + (size[0] < control->GetWidth() ? (control->GetWidth() - size[0]) >> 1 : 0);
    const int32_t y = control->GetAbsY() + (size[1] < control->GetHeight() ? (control->GetHeight() - size[1]) >> 1 : 0);
    const uint32_t c = control->GetTextColor();
    server->DrawText(0, static_cast<float>(x), static_cast<float>(y), c, text);
    if (!cursorShown)
        return;
    // The box hides the digit already drawn with the whole text, then the digit is drawn again in
    // the cursor's colour. Both keep the alpha of the control's text.
    server->FillRect({static_cast<float>(x + beforeSize[0] - 1), static_cast<float>(y),
                      static_cast<float>(x + beforeSize[0] + cursorSize[0]), static_cast<float>(y + cursorSize[1])},
                     c & 0xFF000000u);
    server->DrawText(0, static_cast<float>(x + beforeSize[0]), static_cast<float>(y), (c & 0xFF000000u) | 0x908E82,
                     digit);
}

void DynamiteTimerWindow::OnEvent(uint32_t key, intptr_t a, intptr_t /*b*/)
{
    if (key != CHARGE_EXPLODED && key != CHARGE_REMOVED)
        return;
    auto& charges = g_Charges.charges;
    // The pointer is only compared until it is found in the list, so an event from an unlisted
    // charge touches nothing.
    DynamiteCharge* charge = reinterpret_cast<DynamiteCharge*>(a);
    for (int32_t i = 0; i < charges.Count(); ++i)
        if (charges[i] == charge) {
            charge->SetEventListener(nullptr);
            charges.RemoveAt(i);
            return;
        }
}

namespace GameUI {

bool Hud::ShowDynamiteTimer(EventListener* listener)
{
    DynamiteTimerWindow& timer = g_DynamiteTimer;
    // Null closes an open timer and returns false when none was open. The listener doubles as the
    // mark of an open timer, so a second request is refused while one runs.
    if (!listener) {
        if (!timer.listener)
            return false;
        CloseTimerWindow(timer);
        return true;
    }
    Server* server = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    if (timer.listener || !server || !render)
        return false;
    Window* window = server->CreateWindow("timerdyn", Id("DTMR"), 0, &timer, nullptr);
    if (!window)
        return false;
    // Stored only once the window exists, so that a failed creation leaves the timer free.
    timer.window = window;
    timer.listener = listener;
    window->SetPosition((render->GetWidth() - window->GetWidth()) >> 1,
                        (render->GetHeight() - window->GetHeight()) / 2);
    window->UpdatePosition();
    window->SetUISounds(GetUiSoundSet(), true);
    SetUiMode(true, true);
    return true;
}

void Hud::ResetDynamiteTimer() { g_Charges.charges.Clear(); }

void ShutdownDynamiteTimer()
{
    // The timer's window goes with the UI server.
    g_DynamiteTimer.window = nullptr;
    g_DynamiteTimer.listener = nullptr;
    // Also forgets the sprite, so the next draw looks it up again.
    g_Charges = HudDynamiteCharges();
}

void Hud::AddDynamiteCharge(DynamiteCharge* charge)
{
    if (!charge)
        return;
    charge->SetEventListener(&g_DynamiteTimer);
    g_Charges.charges.Add(charge);
}

int32_t GetDynamiteChargeCount() { return g_Charges.charges.Count(); }

void DrawDynamiteCharges()
{
    HudDynamiteCharges& s = g_Charges;
    Server* server = GetGameUIServer();
    if (s.charges.Count() == 0 || !server)
        return;
    if (!s.sprite) {
        s.sprite = server->FindSprite("hud_dynamite");
        if (!s.sprite) {
            LogMessage("WARNING: Failed to find 'hud_dynamite' sprite");
            return;
        }
    }
    Sprite* sprite = s.sprite;
    // The first charge's level time serves for all bars.
    const float now = s.charges[0]->GetLevelTime();
    const int32_t n = std::min(s.charges.Count(), 4);
    const int32_t screenHeight = GetScreenHeight();
    const float x = static_cast<float>(GetScreenWidth() - static_cast<int32_t>(sprite->width));
    // With the mini map on, the column starts 30 percent of the screen height further up.
    const int32_t e = IsMiniMapMode() ? static_cast<int32_t>(screenHeight * 0.3f) : 0;
    const float start = static_cast<float>(screenHeight - static_cast<int32_t>(sprite->height) - e - 10);
    const float step = static_cast<float>(sprite->height + 10);
    float y = start;
    // Stacked upwards from the bottom right, 10 pixels apart.
    for (int32_t i = 0; i < n; ++i, y -= step)
        server->DrawSpriteOwnColor(sprite, x, y);
    y = start;
    for (int32_t i = 0; i < n; ++i, y -= step) {
        DynamiteCharge* charge = s.charges[i];
        const float countdown = charge->GetCountdown();
        // A charge without a countdown shows no bar.
        if (countdown <= 0.0f)
            continue;
        // The elapsed share of the countdown. The bar shrinks from its left end: at 0.5 it runs
        // from x + 33.5 to x + 64. Before the start and after the end there is none.
        const float f = (now - charge->GetArmTime()) / countdown;
        if (f > 0.0f && f < 1.0f)
            server->FillRect({x + 3.0f + f * 61.0f, y + 42.0f, x + 64.0f, y + 45.0f}, 0xFF370000);
    }
}

}  // namespace GameUI

}  // namespace Vask
