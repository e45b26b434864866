/*
 * Opens, lays out and closes menu windows on behalf of handlers derived from MenuWindowHandler.
 * OpenMenuWindow creates the window from its template; the created event reaches OnCreated through
 * HandleWindowLife, and there SetUpMenuWindow records the window, makes it modal if asked and
 * scales it, after which PlaceMenuWindow can work with the final size. The recorded pointer is the
 * shared state: IsInputBlocked compares it with the server's modal window, so input passes only
 * while that window is on top and not closing. CloseMenuWindow merely starts the closing; the
 * destroyed event takes the window off the modal stack and clears the pointer.
 */
#include "GameUI/MenuWindows.h"

#include "Core/FourCC.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Controls.h"
#include "UI/ReportList.h"
#include "UI/Server.h"

namespace Vask {

namespace {

bool g_bMenuWindowSounds = true;

}  // namespace

void GetMenuScreenSize(int32_t& width, int32_t& height)
{
    RenderServer* render = GetRenderServer();
    width = render ? render->GetWidth() : 800;
    height = render ? render->GetHeight() : 600;
}

// 1024 x 768 gives 1.28 both ways. 1280 x 1024 has the aspect 0.8, still inside the band, so sx is
// 1.6 and sy about 1.71. 1920 x 1080 has 0.5625, outside it, so sy takes the width's 2.4 and the
// window keeps its proportions.
MenuScale ComputeMenuScale(int32_t width, int32_t height)
{
    if (width == 800 && height == 600)
        return {false, 1.0f, 1.0f};
    const float sx = static_cast<float>(width) / 800.0f;
    const float aspect = static_cast<float>(height) / static_cast<float>(width);
    const float sy = aspect >= 0.74f && aspect <= 0.81f ? static_cast<float>(height) / 600.0f : sx;
    return {true, sx, sy};
}

// Rounds to the nearest pixel, then takes an odd height one up: a base of 18 at 1.28 is 23.04, so
// 23, so 24.
int32_t EvenRowHeight(float scale, int32_t base)
{
    const int32_t h = static_cast<int32_t>(scale * static_cast<float>(base) + 0.5f);
    return (h & 1) ? h + 1 : h;
}

// The null test also blocks input before SetUpMenuWindow has recorded the window and after
// HandleWindowGone has cleared it, so derived handlers may use the window once this returns false.
bool MenuWindowHandler::IsInputBlocked() const
{
    Server* server = GetGameUIServer();
    return !window || !server || server->GetModalWindow() != window || (window->GetFlags() & WINDOW_CLOSING) != 0;
}

bool MenuWindowHandler::PreInput(Window* /*target*/, const InputEvent& event)
{
    if (IsInputBlocked())
        return true;
    if (event.key != MENU_KEY_ESCAPE)
        return false;
    OnEscape();
    return true;
}

bool MenuWindowHandler::HandleWindowLife(const WindowEvent& event)
{
    if (HandleWindowGone(event))
        return true;
    if (event.code != WINDOW_EVENT_CREATED)
        return false;
    if (event.window && !event.window->GetParent())
        OnCreated(event.window);
    return true;
}

// A destroyed event counts as handled whichever window it names, a control's included, but the
// modal stack and the pointer change for the served window alone. The pop comes first because it
// needs the pointer.
bool MenuWindowHandler::HandleWindowGone(const WindowEvent& event)
{
    if (event.code != WINDOW_EVENT_DESTROYED)
        return false;
    if (event.window == window && window) {
        if (Server* server = GetGameUIServer())
            server->PopModal(window);
        window = nullptr;
    }
    return true;
}

bool OpenMenuWindow(const char* templateName, int32_t id, WindowHandler* handler, bool hideItems, bool sounds)
{
    Server* server = GetGameUIServer();
    if (!server || server->FindWindow(id))
        return false;
    Window* window = server->CreateWindow(templateName, id, 0, handler, nullptr);
    if (!window)
        return false;
    // The interface changes only once the window exists, so a failed creation leaves the mode and
    // the main menu's items as they were.
    GameUI::SetUiMode(true, false);
    if (hideItems)
        GameUI::SetMainMenuItemsVisible(false);
    if (sounds)
        GameUI::PlayUiSound(0);
    window->SetUISounds(GameUI::GetUiSoundSet(), true);
    return true;
}

bool CloseMenuWindow(int32_t id, bool atOnce, bool showItems, bool sounds)
{
    Server* server = GetGameUIServer();
    Window* window = server ? server->FindWindow(id) : nullptr;
    if (!window)
        return false;
    window->Close(atOnce ? ANIM_NONE : ANIM_FADE_OUT, 1.0f);
    if (showItems)
        GameUI::SetMainMenuItemsVisible(true);
    DropPendingMenuInput();
    if (sounds)
        GameUI::PlayUiSound(1);
    return true;
}

void SetUpMenuWindow(MenuWindowHandler& handler, Window* created, const MenuWindowStyle& style)
{
    handler.window = created;
    if (style.modal)
        if (Server* server = GetGameUIServer())
            server->PushModal(created);
    created->SetFlags(created->GetFlags() | WINDOW_ARROW_FOCUS);
    for (Window* child = created->GetFirstChild(); child; child = child->GetNext()) {
        if (child->GetClassId() != UI_CLASS_BUTTON)
            continue;
        Button* button = static_cast<Button*>(child);
        if (style.buttonHighlight)
            button->exStyles |= BUTTON_HIGHLIGHT_RECT;
        button->highlightColor = style.highlightColour;
        button->SetTextScale(true, style.buttonReferenceWidth, style.buttonReferenceHeight);
    }
    int32_t width = 0, height = 0;
    GetMenuScreenSize(width, height);
    const MenuScale scale = ComputeMenuScale(width, height);
    // Scaling comes before the loop below, which reads the bars' heights, and before the callers
    // place the window by its width and height.
    if (scale.scaled)
        created->Scale(scale.sx, scale.sy);
    // The thumbs are knobs 15 (scaled) wide at every size: a thumb as wide
    // as its bar shows no position. A slider's knob stands in its bar, not
    // across the rows above and below it.
    for (Window* child = created->GetFirstChild(); child; child = child->GetNext())
        if (child->GetClassId() == UI_CLASS_SCROLLBAR) {
            ScrollBar* bar = static_cast<ScrollBar*>(child);
            bar->SetThumbSize(static_cast<int32_t>(15.0f * scale.sy),
                              bar->IsHorizontal() ? bar->GetHeight() : bar->thumbHeight, true);
        }
}

void SetMenuTextReference(Window* window, int32_t childId, float width, float height)
{
    if (Window* child = window ? window->FindChild(childId) : nullptr)
        child->SetTextScale(true, width, height);
}

void PlaceMenuWindow(Window* window, Window* parent, bool centred)
{
    int32_t width = 0, height = 0;
    GetMenuScreenSize(width, height);
    if (parent) {
        window->SetPosition(parent->GetX() + (parent->GetWidth() - window->GetWidth()) / 2,
                            parent->GetY() + (parent->GetHeight() - window->GetHeight()) / 2);
    } else {
        window->SetPosition(centred ? (width - window->GetWidth()) / 2
                                    : static_cast<int32_t>(0.45f * static_cast<float>(width)),
                            (height - window->GetHeight()) / 2);
    }
    window->UpdatePosition();
}

// Only the low 24 bits of the text colour change, the alpha stays: 0xFF000000 with the grey
// 0x646464 becomes 0xFF646464, and enabling makes it black again. The grey must leave its top byte
// zero, or it would be mixed into the alpha.
void SetMenuControlEnabled(Window* control, bool enabled, uint32_t grey)
{
    if (!control)
        return;
    if (enabled) {
        control->SetFlags(control->GetFlags() & ~WINDOW_DISABLED);
        control->SetTextColor(control->GetTextColor() & 0xFF000000u);
    } else {
        control->SetFlags(control->GetFlags() | WINDOW_DISABLED);
        control->SetTextColor((control->GetTextColor() & 0xFF000000u) | grey);
    }
}

Window* MenuChildAtPointer(Window* window, const InputEvent& event)
{
    // Where children overlap, the first in the window's child order wins.
    for (Window* child = window ? window->GetFirstChild() : nullptr; child; child = child->GetNext())
        if (!child->IsHidden() && child->Contains(event.x, event.y))
            return child;
    return nullptr;
}

void FillMenuScrollElement(Server* server, Window* window)
{
    Window* bar = window ? window->FindChild(static_cast<int32_t>(MakeFourCC("RSCR"))) : nullptr;
    if (!server || !bar || bar->IsHidden())
        return;
    server->FillRect({static_cast<float>(bar->GetAbsX()), static_cast<float>(bar->GetAbsY()),
                      static_cast<float>(bar->GetAbsX() + bar->GetWidth()),
                      static_cast<float>(bar->GetAbsY() + bar->GetHeight())},
                     bar->GetWindowColor());
}

void ShowMenuControl(Window* control, bool shown)
{
    if (!control)
        return;
    if (shown)
        control->SetFlags(control->GetFlags() & ~WINDOW_HIDDEN);
    else
        control->SetFlags(control->GetFlags() | WINDOW_HIDDEN);
}

void FitListToRows(ReportList* list, Window* bar)
{
    // A row height of 0 would divide by zero below, and a list lower than one row would shrink to
    // nothing, so both are left alone. Otherwise the remainder is cut off: a height of 205 with
    // rows of 20 becomes 200.
    if (!list || list->rowHeight <= 0 || list->GetHeight() < list->rowHeight)
        return;
    list->SetSize(list->GetWidth(), list->GetHeight() - list->GetHeight() % list->rowHeight);
    if (bar) {
        bar->SetSize(bar->GetWidth(), list->GetHeight());
        if (bar->GetClassId() == UI_CLASS_SCROLLBAR)
            static_cast<ScrollBar*>(bar)->UpdateThumb();
    }
    list->UpdateScroll();
}

void DropPendingMenuInput()
{
    Server* server = GetGameUIServer();
    // A click being handed out reaches no window opened by it.
    if (server)
        server->ConsumeClick();
    if (InputServer* input = server ? server->GetInput() : nullptr) {
        input->pressedKeys.Take();
        input->typedChars.Take();
    }
}

// The answer belongs to no window or control, hence the null window and the id -1. Receivers tell
// it by the code and read the value from event.a.
void SendMenuAnswer(WindowHandler* notify, int32_t code, intptr_t value)
{
    if (notify)
        notify->OnEvent({nullptr, -1, code, value, 0});
}

bool AreMenuWindowSoundsOn() { return g_bMenuWindowSounds; }

void SetMenuWindowSounds(bool on) { g_bMenuWindowSounds = on; }

}  // namespace Vask
