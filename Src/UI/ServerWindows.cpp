// The UI server's window side: lifetime, control factory, templates, the
// top-level windows and the modal stack, input dispatch, drag and drop, the
// hint and the resources found by name.
#include "Core/FourCC.h"
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/VScript.h"
#include "Input/InputServer.h"
#include "Platform/Os/Timer.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VertexPool.h"
#include "UI/Controls.h"
#include "UI/Font.h"
#include "UI/ReportList.h"
#include "UI/RichText.h"
#include "UI/Server.h"
#include "UI/SmfView.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <strings.h>

namespace Vask {

// Keeps the interface's windows and runs them once a frame for the Server whose constructor last
// set this pointer. BeginUIFrame calls Update, which turns the input server's state into one
// event, moves drag and hint along and hands the event to the modal window and then to the other
// top-level windows; Draw then paints them. A window may be removed while either loop walks the
// list, so RemoveWindow queues the request and ProcessDeferredRemovals carries it out afterwards.
// Templates are loaded once and cloned by CreateWindow, and topWindows owns the clones. Sprite
// sets, skins and local strings are found by linear search, where the first match wins.
Server* g_opUIServer = nullptr;

namespace {

// The index is the class id: CreateControlByName passes it straight to CreateControlById, so the
// order must follow the UI_CLASS constants.
const char* const CLASS_NAMES[UI_CLASS_COUNT] = {"Window", "Text", "Image", "Edit", "ListBox", "ScrollBar",
                                                 "ProgressBar", "Button", "RichText", "ReportList", "SmfView",
                                                 "ComboBox"};
// In seconds, measured with RealTime and not with frameTime.
constexpr float DOUBLE_CLICK_TIME = 0.4f;
constexpr float HINT_DELAY = 0.3f;
// Alpha per second: at 4.0 a hint takes a quarter of a second to fade fully in or out.
constexpr float HINT_FADE_RATE = 4.0f;

// Takes out every occurrence, as a window can stand in a list more than once.
void RemoveAll(GrowArray<Window*>& list, Window* window)
{
    // Runs from the back because RemoveAt shifts later entries down. In A, B, B a forward loop
    // would remove index 1, step to index 2 and miss the second B.
    for (int i = list.Count() - 1; i >= 0; --i)
        if (list[i] == window)
            list.RemoveAt(i);
}

// All four edges count as inside: a rect from 10 to 20 holds both 10 and 20.
bool InRect(const UIClipRect& rect, int32_t x, int32_t y)
{
    return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}

}  // namespace

Server::Server() { g_opUIServer = this; }

// Windows go before the templates, skins, fonts and sprite sets, so those are still there while
// the DESTROYED handlers run.
Server::~Server()
{
    cursorAttachments.Clear();  // before the sprite sets that own the sprites
    localStrings.clear();
    DestroyAllWindows();
    if (renderServer)
        renderServer->UnregisterDeviceResource(this);
    templates.clear();
    // The skin is unlinked before its reference is dropped, since the release may free it and the
    // list links run through the skin itself.
    while (WindowSkin* skin = skins.Head()) {
        skins.Remove(skin);
        skin->Release();
    }
    fonts.clear();
    for (CursorImage& image : cursors)
        if (image.texture && GetRenderServer())
            image.texture->Release();
    cursors.Clear();
    spriteSets.Clear();
    // A non-null writePointer means the vertex buffer is still locked, so it is unlocked before it
    // is let go.
    if (writePointer && vertexBuffer && vertexBuffer->GetBuffer())
        vertexBuffer->GetBuffer()->Unlock();
    vertexBuffer.reset();
    stateBlock.reset();
    // Another Server may have taken over the global since; it is cleared when it still points
    // here.
    if (g_opUIServer == this)
        g_opUIServer = nullptr;
}

// The interface's own times (double clicks) run on the real clock, so that a
// paused game clock does not join single clicks into double clicks.
float Server::RealTime()
{
    // Seconds. The division is done in double, because a large 64-bit count turned into float
    // first would lose its low digits.
    return static_cast<float>(static_cast<double>(Os::GetPerformanceCounter()) /
                              static_cast<double>(Os::GetPerformanceFrequency()));
}

// ---------------------------------------------------------------------------
// Control factory and templates

std::unique_ptr<Window> Server::CreateControlById(int classId)
{
    // The caller owns the new control; an unknown id gives null.
    switch (classId) {
    case UI_CLASS_WINDOW: return std::make_unique<Window>();
    case UI_CLASS_TEXT: return std::make_unique<Text>();
    case UI_CLASS_IMAGE: return std::make_unique<Image>();
    case UI_CLASS_EDIT: return std::make_unique<Edit>();
    case UI_CLASS_LISTBOX: return std::make_unique<ListBox>();
    case UI_CLASS_SCROLLBAR: return std::make_unique<ScrollBar>();
    case UI_CLASS_PROGRESSBAR: return std::make_unique<ProgressBar>();
    case UI_CLASS_BUTTON: return std::make_unique<Button>();
    case UI_CLASS_RICHTEXT: return std::make_unique<RichText>();
    case UI_CLASS_REPORTLIST: return std::make_unique<ReportList>();
    case UI_CLASS_SMFVIEW: return std::make_unique<SmfView>();
    case UI_CLASS_COMBOBOX: return std::make_unique<ComboBox>();
    default: return nullptr;
    }
}

// Ignores case. A null name is compared as an empty string, which matches no class and so gives
// null.
std::unique_ptr<Window> Server::CreateControlByName(const char* className)
{
    for (int id = 0; id < UI_CLASS_COUNT; ++id)
        if (strcasecmp(CLASS_NAMES[id], className ? className : "") == 0)
            return CreateControlById(id);
    return nullptr;
}

// Builds the window completely before adding an entry, so a failed load leaves the templates as
// they were. A name already in use is not rejected: CreateWindow picks the earlier entry until
// that one is removed.
bool Server::LoadWindowTemplate(const char* templateName, const char* path)
{
    VScript script;
    if (!script.Load(path))
        return false;
    const VScriptNode* node = script.FindChild("window");
    if (!node) {
        LogMessage("WARNING: No window template defined");
        return false;
    }
    auto window = std::make_unique<Window>();
    // The sprites are loaded before the window's own node is read.
    if (const VScriptNode* spritesNode = script.FindChild("sprites"))
        window->LoadSprites(*spritesNode);
    if (!window->Load(*node))
        return false;
    WindowTemplate& entry = templates.emplace_back();
    entry.window = std::move(window);
    entry.name = templateName ? templateName : "";
    return true;
}

// Templates behind the removed one move down by one, so indices held by a caller go stale. An
// index out of range is ignored.
void Server::RemoveTemplate(int index)
{
    if (index < 0 || index >= GetTemplateCount())
        return;
    templates.erase(templates.begin() + index);
}

// Clones the first template whose name matches, ignoring case, and returns null if there is none.
// The returned pointer is not the caller's to delete: topWindows owns the window, and RemoveWindow
// ends it. Without a rect the clone keeps the size and position it came with.
Window* Server::CreateWindow(const char* templateName, int32_t id, int32_t, WindowHandler* windowHandler,
                             const WindowRect* rect)
{
    Window* source = nullptr;
    for (const WindowTemplate& entry : templates) {
        if (strcasecmp(entry.name.c_str(), templateName ? templateName : "") == 0) {
            source = entry.window.get();
            break;
        }
    }
    if (!source)
        return nullptr;
    std::unique_ptr<Window> owned(source->Clone());
    Window* window = owned.get();
    if (rect) {
        window->SetSize(rect->right - rect->left, rect->bottom - rect->top);
        window->SetPosition(rect->left, rect->top);
    }
    window->SetUniqueId(id);
    window->StartAnimation(ANIM_FADE_IN, 1.0f);
    window->UpdatePosition();
    // The handler must be set before the CREATED event below, or it would miss it. During that
    // event FindWindow does not yet find the new window.
    if (windowHandler)
        window->SetHandler(windowHandler);
    // Its handler hears of it before it is listed.
    window->Notify(WINDOW_EVENT_CREATED, 0, 0);
    return topWindows.PushBack(std::move(owned));
}

// Makes a framed window without a template. Edges 10 and 210 give a width of 200 and a caption
// rect of 0, 0, 200, 18, counted from the window's own corner. An empty or reversed rect gives
// null. Unlike CreateWindow it sets no id or handler and sends no CREATED event.
Window* Server::CreateFrameWindow(const WindowRect& rect)
{
    const int32_t w = rect.right - rect.left;
    const int32_t h = rect.bottom - rect.top;
    if (w <= 0 || h <= 0)
        return nullptr;
    auto owned = std::make_unique<Window>();
    Window* window = owned.get();
    window->SetSize(w, h);
    window->SetPosition(rect.left, rect.top);
    window->SetFlags(window->GetFlags() | WINDOW_FRAMED);
    window->SetWindowColor(frameFillColor);
    window->SetCaptionRect({0, 0, w, 18});
    window->SetTextFormat(TEXT_CENTER_X | TEXT_CENTER_Y);
    window->UpdatePosition();
    return topWindows.PushBack(std::move(owned));
}

// Looks at top-level windows and not at their children; with equal ids the first in the list is
// returned.
Window* Server::FindWindow(int32_t id) const
{
    for (Window* window = topWindows.Head(); window; window = window->GetNext())
        if (window->GetUniqueId() == id)
            return window;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Removal and the modal stack

void Server::RemoveWindow(Window* window)
{
    // Removes a top-level window at once, or queues it while Update dispatches or Draw paints,
    // because those loops still need its link to the next window.
    if (!window)
        return;
    if (dispatching || drawingWindows) {
        deferredRemovals.Add(window);
        return;
    }
    // Compares pointers without reading through the argument, so a child window or one that is no
    // longer listed is ignored.
    bool listed = false;
    for (Window* w = topWindows.Head(); w; w = w->GetNext())
        listed = listed || w == window;
    if (!listed)
        return;
    std::unique_ptr<Window> owned = topWindows.Release(window);
    // Handler and id are copied now because the window is gone by the time DELETED is sent.
    // DESTROYED comes first, with the window unlinked but still alive; DELETED follows with a null
    // window and the id, for windows that carry the flag.
    WindowHandler* saved = (window->GetFlags() & WINDOW_NOTIFY_DESTROYED) ? window->GetHandler() : nullptr;
    const int32_t id = window->GetUniqueId();
    window->Notify(WINDOW_EVENT_DESTROYED, 0, 0);
    owned.reset();
    if (saved)
        saved->OnEvent({nullptr, id, WINDOW_EVENT_DELETED, 0, 0});
    // A hint still up after a removal fades out, even if it belonged to another window.
    if (hintWindow)
        hintState = HintState::FadingOut;
}

// While the list is being walked this queues each window instead. Otherwise it sends DESTROYED to
// each, but not the DELETED event that RemoveWindow can send.
void Server::DestroyAllWindows()
{
    if (dispatching || drawingWindows) {
        for (Window* window = topWindows.Head(); window; window = window->GetNext())
            deferredRemovals.Add(window);
        return;
    }
    // Starts from the head again each time, so a window that a handler adds during its DESTROYED
    // event is destroyed too.
    while (Window* window = topWindows.Head()) {
        std::unique_ptr<Window> owned = topWindows.Release(window);
        window->Notify(WINDOW_EVENT_DESTROYED, 0, 0);
    }
    modalWindow = nullptr;
    modalStack.Clear();
}

// Drops the server's pointers to a window that is going away. A new Server member that points to a
// window needs its line here, or it would dangle.
void Server::ForgetWindow(Window* window)
{
    if (dragWindow == window)
        CancelDrag();
    if (dropTarget == window)
        dropTarget = nullptr;
    // The hint goes at once and not by fading, since Draw uses hintWindow to decide whether to
    // paint it.
    if (hintWindow == window) {
        hintWindow = nullptr;
        hintState = HintState::Waiting;
    }
    if (capturedControl == window)
        capturedControl = nullptr;
    // A removed modal window gives the input back to the one below it.
    if (modalWindow == window)
        PopModal(window);
    RemoveAll(modalStack, window);
    RemoveAll(onTopWindows, window);
    RemoveAll(deferredRemovals, window);
}

void Server::ProcessDeferredRemovals()
{
    // Each removal may queue no more (dispatch and drawing are over), but a
    // removal deletes a tree and so may take later entries off the queue.
    VASK_DEBUG_ASSERT(!dispatching && !drawingWindows);
    while (deferredRemovals.Count() > 0) {
        // The entry is taken off first: RemoveWindow returns early for a window that is not
        // listed, and an entry left in place would keep this loop running forever.
        Window* window = deferredRemovals[0];
        deferredRemovals.RemoveAt(0);
        RemoveWindow(window);
    }
}

// modalWindow is the current one and modalStack holds those waiting beneath it. Pushing A and then
// B leaves B current and A on the stack; popping B makes A current again. Pushing the current
// window again does nothing.
void Server::PushModal(Window* window)
{
    if (!window || window == modalWindow)
        return;
    if (modalWindow)
        modalStack.Add(modalWindow);
    modalWindow = window;
}

void Server::PopModal(Window* window)
{
    if (window == modalWindow) {
        const int count = modalStack.Count();
        modalWindow = count > 0 ? modalStack[count - 1] : nullptr;
        if (count > 0)
            modalStack.RemoveAt(count - 1);
    }
    // Also clears lower entries. After pushing A, B, A the stack is A, B; popping A makes B
    // current, and this takes out the A that is left. A window that was not current just leaves
    // the stack.
    RemoveAll(modalStack, window);
}

// ---------------------------------------------------------------------------
// Finding windows under the cursor

namespace {

Window* ChildAt(Window* parent, int32_t x, int32_t y, bool visibleOnly)
{
    // Goes from the last child to the first, so where two children overlap the later one is found.
    for (Window* child = parent->GetLastChild(); child; child = child->GetPrev()) {
        if (visibleOnly && child->IsHidden())
            continue;
        if (child->Contains(x, y))
            return child;
    }
    return nullptr;
}

}  // namespace

// Returns a direct child of the window hit, not that window itself, and null if the cursor is on
// no child.
Window* Server::FindWindowAtCursor(bool visibleOnly) const
{
    const int32_t x = inputServer ? inputServer->cursorX : 0;
    const int32_t y = inputServer ? inputServer->cursorY : 0;
    // A modal window under the cursor settles the answer, even when none of its children is hit.
    // With the cursor outside it, the search goes on through the other windows.
    if (modalWindow && (!visibleOnly || !modalWindow->IsHidden()) && modalWindow->Contains(x, y))
        return ChildAt(modalWindow, x, y, visibleOnly);
    for (Window* window = topWindows.Head(); window; window = window->GetNext()) {
        if (visibleOnly && window->IsHidden())
            continue;
        if (window->Contains(x, y))
            return ChildAt(window, x, y, visibleOnly);
    }
    return nullptr;
}

// Hidden windows count here, and a modal window gets no preference.
Window* Server::FindTopWindowAtCursor() const
{
    const int32_t x = inputServer ? inputServer->cursorX : 0;
    const int32_t y = inputServer ? inputServer->cursorY : 0;
    for (Window* window = topWindows.Head(); window; window = window->GetNext())
        if (window->Contains(x, y))
            return window;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Drag and hint

bool Server::StartDrag(Window* window)
{
    if (!window || !window->BeginDrag())
        return false;
    dragWindow = window;
    dropTarget = nullptr;
    return true;
}

// Ends the drag without telling the dragged window; Update calls EndDrag itself when the button is
// released over a target or over nothing.
void Server::CancelDrag()
{
    dragWindow = nullptr;
    dropTarget = nullptr;
    cursorAttachments.Reset();
}

// Sets the text and its box, but not hintWindow, without which Draw paints no hint. The box is the
// text size plus 4 each way, pushed back at the right and bottom edges: x 780 with a box 50 wide
// on a screen of 800 becomes 750.
void Server::ShowHint(const char* text, int32_t x, int32_t y)
{
    hintText = text ? text : "";
    int size[2] = {0, 0};
    if (!fonts.empty())
        MeasureText(0, hintText.c_str(), size);
    const int32_t w = size[0] + 4;
    const int32_t h = size[1] + 4;
    const int32_t screenW = renderServer ? renderServer->GetWidth() : 0;
    const int32_t screenH = renderServer ? renderServer->GetHeight() : 0;
    if (x + w > screenW)
        x = screenW - w;
    if (y + h > screenH)
        y = screenH - h;
    hintRect = {x, y, x + w, y + h};
}

// The flag keeps a window from being queued twice; Draw clears it once the window is painted.
void Server::QueueOnTop(Window* window)
{
    if (!window || (window->GetFlags() & WINDOW_ON_TOP_QUEUED))
        return;
    window->SetFlags(window->GetFlags() | WINDOW_ON_TOP_QUEUED);
    onTopWindows.Add(window);
}

// ---------------------------------------------------------------------------
// The frame

void Server::Update()
{
    // Uses the frameTime that Draw stored, which in BeginUIFrame is that of the frame before.
    // hintWindow stays set until the fade ends, so that Draw goes on painting the hint.
    if (hintState == HintState::FadingOut) {
        hintAlpha -= frameTime * HINT_FADE_RATE;
        if (hintAlpha < 0.0f) {
            hintAlpha = 0.0f;
            hintState = HintState::Waiting;
            hintWindow = nullptr;
        }
    }
    if (topWindows.IsEmpty() || !inputServer)
        return;
    for (Window* window = topWindows.Head(); window; window = window->GetNext())
        if (!window->IsHidden())
            window->UpdatePosition();

    InputEvent& e = inputEvent;
    e.key = inputServer->pressedKeys.Current();
    e.character = inputServer->typedChars.Current();
    e.x = inputServer->cursorX;
    e.y = inputServer->cursorY;
    e.wheel = inputServer->wheel;
    // buttons carries changes and not held states. buttonState remembers bit 1 for left and bit 2
    // for right: a press sets PRESSED in one frame, holding adds nothing, and letting go sets
    // RELEASED in one frame.
    e.buttons = 0;

    const bool left = inputServer->IsKeyDown(INPUT_MOUSE_BUTTON_FIRST);
    const bool right = inputServer->IsKeyDown(INPUT_MOUSE_BUTTON_FIRST + 1);
    if (left && !(buttonState & 1)) {
        buttonState |= 1;
        e.buttons |= INPUT_LEFT_PRESSED;
        // Measured from press to press: presses at 10.0 and 10.3 make a double click. The time is
        // stored after each press, so a third at 10.6 counts as one too.
        const float now = RealTime();
        if (now - lastLeftPressTime < DOUBLE_CLICK_TIME)
            e.buttons |= INPUT_DOUBLE_CLICK;
        lastLeftPressTime = now;
    } else if (!left && (buttonState & 1)) {
        buttonState &= ~1u;
        e.buttons |= INPUT_LEFT_RELEASED;
    }
    if (right && !(buttonState & 2)) {
        buttonState |= 2;
        e.buttons |= INPUT_RIGHT_PRESSED;
    } else if (!right && (buttonState & 2)) {
        buttonState &= ~2u;
        e.buttons |= INPUT_RIGHT_RELEASED;
    }

    if (dragWindow) {
        Window* target = dropTarget;
        // The old target is kept while the cursor is on it and it has no children. One with
        // children is searched again, since a child may be the better target.
        if (!(target && target->Contains(e.x, e.y) && !target->GetFirstChild())) {
            target = nullptr;
            for (Window* window = topWindows.Head(); window && !target; window = window->GetNext()) {
                if (window->IsHidden() || window->IsDisabled() || !window->Contains(e.x, e.y))
                    continue;
                target = window->FindDropTarget(e.x, e.y);
            }
        }
        // LEAVE goes to the old target before ENTER goes to the new one, and neither is sent while
        // the target stays the same.
        if (target != dropTarget) {
            if (dropTarget)
                dropTarget->Notify(WINDOW_EVENT_DROP_LEAVE, reinterpret_cast<intptr_t>(dropTarget), 0);
            if (target)
                target->Notify(WINDOW_EVENT_DROP_ENTER, reinterpret_cast<intptr_t>(target), 0);
            dropTarget = target;
        }
        if (e.buttons & INPUT_LEFT_RELEASED) {
            // The members are cleared before EndDrag, so code called from there finds no drag in
            // progress. dropped is null when the button came up over no target.
            Window* dragged = dragWindow;
            Window* dropped = dropTarget;
            dragWindow = nullptr;
            dropTarget = nullptr;
            dragged->EndDrag(dropped);
            CancelDrag();
        }
    }

    if (hintState != HintState::FadingOut) {
        if (!hintWindow) {
            // A movement or button change starts the wait again, so the cursor must rest for more
            // than HINT_DELAY before a hint is asked for.
            if (e.x != lastMouseX || e.y != lastMouseY || e.buttons != 0) {
                lastMouseX = e.x;
                lastMouseY = e.y;
                hintState = HintState::Waiting;
                hoverTime = 0.0f;
            } else if (hintState == HintState::Waiting) {
                hoverTime += frameTime;
                if (hoverTime > HINT_DELAY) {
                    // Set before it is known whether there is a hint. If there is none, the state
                    // stays Shown with a null hintWindow, so the handler is not asked again until
                    // the mouse moves or a button changes.
                    hintState = HintState::Shown;
                    hintAlpha = 0.0f;
                    hintWindow = FindWindowAtCursor(true);
                    bool shown = false;
                    // Cleared before the handler is asked, so a region left from an earlier hint
                    // does not place this one. If it is set afterwards, hintRegion gives the
                    // corner instead of a point 20 below the cursor.
                    hintRegionActive = false;
                    if (hintWindow && hintWindow->GetHandler() &&
                        hintWindow->GetHandler()->OnEvent({hintWindow, hintWindow->GetUniqueId(),
                                                           WINDOW_EVENT_HINT_TEXT,
                                                           reinterpret_cast<intptr_t>(&hintText), 0}) &&
                        hintText.Length() > 0 && !fonts.empty()) {
                        int size[2];
                        MeasureText(0, hintText.c_str(), size);
                        int32_t hx = hintRegionActive ? hintRegion.left : e.x;
                        int32_t hy = hintRegionActive ? hintRegion.top : e.y + 20;
                        const int32_t w = size[0] + 4;
                        const int32_t h = size[1] + 3;
                        // With text 50 wide, w is 54; at hx 780 on a screen of 800 the end would
                        // be 834, so hx becomes 746.
                        if (hx + w > renderServer->GetWidth())
                            hx = renderServer->GetWidth() - w;
                        if (hy + h > renderServer->GetHeight())
                            hy = renderServer->GetHeight() - h;
                        hintRect = {hx, hy, hx + w, hy + h};
                        shown = true;
                    }
                    if (!shown) {
                        hintWindow = nullptr;
                        hintRegionActive = false;
                    }
                }
            }
        } else if (e.buttons != 0 || e.wheel != 0 || (hintRegionActive && !InRect(hintRegion, e.x, e.y))) {
            hintState = HintState::FadingOut;
            hintRegionActive = false;
        } else if (hintWindow->Contains(e.x, e.y) && !hintWindow->IsHidden()) {
            hintAlpha += frameTime * HINT_FADE_RATE;
            if (hintAlpha > 1.0f)
                hintAlpha = 1.0f;
        } else {
            hintState = HintState::FadingOut;
            hintRegionActive = false;
        }
    }

    clickConsumed = false;
    dispatching = true;
    // Kept in a local because a handler may push or pop a modal window during dispatch. The loop
    // below skips this same window, so it does not get the event twice.
    Window* modal = modalWindow;
    if (modal && !modal->IsHidden() && !modal->IsDisabled()) {
        modal->ProcessInput(e, this);
        // What the modal window was given is blanked for the others: no key, character or wheel,
        // and a cursor at -1, -1. The button flags stay. If the modal window is hidden or
        // disabled, this is skipped and the others get the full event.
        e.key = 0;
        e.character = 0;
        e.x = -1;
        e.y = -1;
        e.wheel = 0;
    }
    // Windows removed meanwhile stay linked until the dispatch ends.
    for (Window* window = topWindows.Head(); window; window = window->GetNext())
        if (!window->IsHidden() && !window->IsDisabled() && window != modal)
            window->ProcessInput(e, this);
    dispatching = false;
    ProcessDeferredRemovals();
}

void Server::Draw(float dt)
{
    if (!drawEnabled)
        return;
    frameTime = dt;
    if (drawHook)
        drawHook->Draw(this, nullptr);
    drawingWindows = true;
    for (Window* window = topWindows.Head(); window; window = window->GetNext())
        if (!window->IsHidden())
            window->Draw(this);
    // Windows queued by QueueOnTop are painted after the whole list and so lie above it. Count is
    // read again on each pass, so one queued from here is still painted; the flag is cleared after
    // Draw, so a window cannot queue itself again while being painted.
    for (int i = 0; i < onTopWindows.Count(); ++i) {
        onTopWindows[i]->Draw(this);
        onTopWindows[i]->SetFlags(onTopWindows[i]->GetFlags() & ~WINDOW_ON_TOP_QUEUED);
    }
    onTopWindows.Reset();
    drawingWindows = false;
    ProcessDeferredRemovals();
    if (drawHook)
        drawHook->PostDraw(this, nullptr);
    // Painted last, after the deferred removals, which may have cleared hintWindow.
    if (hintWindow) {
        // Alpha goes into the top byte and the colour into the lower three: 0.5 gives 127, so the
        // fill is 0x7FFFFFE1 and the border and text are 0x7F000000.
        const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(hintAlpha * 255.0f)) << 24;
        const float l = static_cast<float>(hintRect.left);
        const float t = static_cast<float>(hintRect.top);
        const float r = static_cast<float>(hintRect.right);
        const float b = static_cast<float>(hintRect.bottom);
        DrawTexturedRect({l, t, r, b}, a + 0xFFFFE1, nullptr);
        DrawTexturedRect({l, t, r, t + 1.0f}, a, nullptr);
        DrawTexturedRect({l, t, l + 1.0f, b}, a, nullptr);
        DrawTexturedRect({r - 1.0f, t, r, b}, a, nullptr);
        DrawTexturedRect({l, b - 1.0f, r, b}, a, nullptr);
        if (!fonts.empty())
            DrawText(0, l + 2.0f, t + 1.0f, a, hintText.c_str());
    }
}

Server* CreateAppUIServer()
{
    Server* server = new Server();
    server->Initialize();
    return server;
}

void BeginUIFrame(float frameTime)
{
    Server* server = GetUIServer();
    if (!server)
        return;
    // Update comes before Draw, so windows removed by this frame's input are not painted.
    server->MarkSceneDepth();
    server->BeginDraw();
    server->Update();
    server->Draw(frameTime);
}

void EndUIFrame()
{
    if (Server* server = GetUIServer())
        server->EndDraw();
    // Input ends its frame after the interface has read it, and does so even without a UI server.
    if (InputServer* input = GetInputServer())
        input->EndFrame();
}

// ---------------------------------------------------------------------------
// Resources by name

bool Server::LoadSpriteSet(int32_t id, const char* path)
{
    // The set is named by its resolved path, so FindSpriteSetByName must be given that form and
    // not the path passed in here.
    String resolved;
    ResolvePathString(path, &resolved);
    auto owned = std::make_unique<SpriteSet>();
    if (!owned->Load(resolved.c_str()))
        return false;
    owned->SetId(id);
    owned->SetName(resolved.c_str());
    spriteSets.PushBack(std::move(owned));
    return true;
}

void Server::UnloadSpriteSet(int32_t id)
{
    SpriteSet* set = FindSpriteSet(id);
    if (!set)
        return;
    // The list holds the first reference; other holders only lower the count.
    if (set->GetRefCount() <= 0)
        spriteSets.Erase(set);
    else
        set->Release();
}

SpriteSet* Server::FindSpriteSet(int32_t id) const
{
    for (SpriteSet* set = spriteSets.Head(); set; set = set->m_pNext)
        if (set->id == id)
            return set;
    return nullptr;
}

SpriteSet* Server::FindSpriteSetByName(const char* setName) const
{
    for (SpriteSet* set = spriteSets.Head(); set; set = set->m_pNext)
        if (strcasecmp(set->name.c_str(), setName ? setName : "") == 0)
            return set;
    return nullptr;
}

Sprite* Server::FindSprite(const char* spriteName) const
{
    for (SpriteSet* set = spriteSets.Head(); set; set = set->m_pNext)
        if (Sprite* sprite = set->FindSprite(spriteName))
            return sprite;
    return nullptr;
}

// No reference is added here, yet the destructor releases each skin, so the caller hands over its
// own.
void Server::RegisterSkin(WindowSkin* skin)
{
    if (!skin)
        return;
    skin->Initialize();
    skins.PushBack(skin);
}

WindowSkin* Server::FindSkin(const char* skinName) const
{
    for (WindowSkin* skin = skins.Head(); skin; skin = skin->m_pNext)
        if (strcasecmp(skin->GetName(), skinName ? skinName : "") == 0)
            return skin;
    return nullptr;
}

int Server::GetSkinCount() const
{
    int count = 0;
    for (WindowSkin* skin = skins.Head(); skin; skin = skin->m_pNext)
        ++count;
    return count;
}

// Walks the list, and returns null for an index past the end.
WindowSkin* Server::GetSkin(int index) const
{
    WindowSkin* skin = skins.Head();
    for (int i = 0; skin && i < index; ++i)
        skin = skin->m_pNext;
    return skin;
}

// Replaces the whole table; if the file does not load, the old strings stay.
void Server::LoadLocalStrings(const char* path)
{
    VScript script;
    if (!script.Load(path))
        return;
    const int32_t count = script.attributeCount;
    localStrings.assign(static_cast<size_t>(std::max(count, 0)), LocalString());
    for (int32_t i = 0; i < count; ++i) {
        const VScriptAttribute* attribute = script.AttributeAt(i);
        LocalString& entry = localStrings[static_cast<size_t>(i)];
        // The id is made from the attribute's name. If two names give the same id, GetLocalString
        // returns the earlier entry.
        entry.id = static_cast<int32_t>(MakeFourCC(attribute->name.c_str()));
        // A key without a text value reads as an empty string.
        const VScriptValue* value = attribute->GetValue(0);
        entry.text = value && value->IsText() ? value->text.c_str() : "";
    }
}

// An unknown id gives an empty string and not null. The pointer belongs to the table, so the next
// successful LoadLocalStrings makes it invalid.
const char* Server::GetLocalString(int32_t id) const
{
    for (const LocalString& entry : localStrings)
        if (entry.id == id)
            return entry.text.c_str();
    return "";
}

}  // namespace Vask
