#include "Platform/Os/Window.h"

#include <SDL.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace Vask::Os {

class Window {
public:
    Window(SDL_Window* sdlWindow, const WindowDesc& desc)
        : m_pSdlWindow(sdlWindow), m_pProcedure(desc.procedure), m_pUserData(desc.userData)
    {
    }

    SDL_Window* Sdl() const { return m_pSdlWindow; }
    void* UserData() const { return m_pUserData; }
    intptr_t Dispatch(const Message& message)
    {
        return m_pProcedure ? m_pProcedure(this, message.message, message.wParam, message.lParam) : 0;
    }

private:
    SDL_Window* m_pSdlWindow;
    WindowProc m_pProcedure;
    void* m_pUserData;
};

namespace {

const char* const WINDOW_DATA_KEY = "VaskWindow";

// Extra words of a posted message travel in a small block behind SDL's
// event (SDL's user event has room for two pointers and a code).
struct PostedMessage {
    Window* window;
    uintptr_t wParam;
    intptr_t lParam;
};

std::once_flag g_eventsOnce;
bool g_bEventsReady = false;
uint32_t g_dwPostedEventType = static_cast<uint32_t>(-1);

// Translated messages not yet handed out (one text event may carry several
// characters), in a ring that grows only when it is full: taking messages in
// and out, frame after frame, allocates nothing.
class MessageRing {
public:
    bool empty() const { return m_Count == 0; }
    Message& front() { return m_aSlots[m_First]; }
    void pop_front()
    {
        m_First = (m_First + 1) % m_aSlots.size();
        --m_Count;
    }
    void push_back(const Message& message)
    {
        if (m_Count == m_aSlots.size()) {
            // Grown in order: the oldest first.
            std::vector<Message> grown(m_aSlots.empty() ? MESSAGE_RING_START : m_aSlots.size() * 2);
            for (size_t i = 0; i < m_Count; ++i)
                grown[i] = m_aSlots[(m_First + i) % m_aSlots.size()];
            m_aSlots.swap(grown);
            m_First = 0;
        }
        m_aSlots[(m_First + m_Count) % m_aSlots.size()] = message;
        ++m_Count;
    }
    template <typename F>
    void ForEach(F f)
    {
        for (size_t i = 0; i < m_Count; ++i)
            f(m_aSlots[(m_First + i) % m_aSlots.size()]);
    }

private:
    static constexpr size_t MESSAGE_RING_START = 8;
    std::vector<Message> m_aSlots;
    size_t m_First = 0;
    size_t m_Count = 0;
};

MessageRing& PendingMessages()
{
    static MessageRing pending;
    return pending;
}

void SetSdlHints()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

// The event queue exists from the first use of the message functions to the
// end of the process.
bool EnsureEvents()
{
    std::call_once(g_eventsOnce, [] {
        SetSdlHints();
        g_bEventsReady = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
        if (g_bEventsReady)
            g_dwPostedEventType = SDL_RegisterEvents(1);
    });
    return g_bEventsReady;
}

// The windows that exist, owned here; a posted message for any other window
// is dropped.
std::vector<std::unique_ptr<Window>>& LiveWindows()
{
    static std::vector<std::unique_ptr<Window>> windows;
    return windows;
}

std::vector<std::unique_ptr<Window>>::iterator FindLiveWindow(Window* window)
{
    std::vector<std::unique_ptr<Window>>& windows = LiveWindows();
    return std::find_if(windows.begin(), windows.end(),
                        [window](const std::unique_ptr<Window>& live) { return live.get() == window; });
}

bool IsLive(Window* window)
{
    return FindLiveWindow(window) != LiveWindows().end();
}

int SdlPosition(int value)
{
    if (value == WINDOWPOS_CENTERED)
        return static_cast<int>(SDL_WINDOWPOS_CENTERED);
    if (value == WINDOWPOS_DEFAULT)
        return static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    return value;
}

Window* WindowFromId(uint32_t windowId)
{
    SDL_Window* sdlWindow = SDL_GetWindowFromID(windowId);
    return sdlWindow ? static_cast<Window*>(SDL_GetWindowData(sdlWindow, WINDOW_DATA_KEY)) : nullptr;
}

// Decodes one UTF-8 sequence; advances text. Malformed bytes give U+FFFD.
uint32_t NextCodePoint(const unsigned char*& text)
{
    uint32_t lead = *text++;
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    if (extra < 0)
        return 0xFFFD;
    uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        if ((*text & 0xC0) != 0x80)
            return 0xFFFD;
        code = (code << 6) | (*text++ & 0x3F);
    }
    return code;
}

// Turns one SDL event into the messages it stands for (possibly none).
void Translate(const SDL_Event& event, MessageRing& out)
{
    if (event.type == g_dwPostedEventType) {
        // The block travelled through SDL's queue; it is ours again here.
        const std::unique_ptr<PostedMessage> posted(static_cast<PostedMessage*>(event.user.data1));
        if (posted && (!posted->window || IsLive(posted->window)))
            out.push_back({posted->window, static_cast<uint32_t>(event.user.code), posted->wParam, posted->lParam});
        return;
    }
    switch (event.type) {
    case SDL_QUIT:
        out.push_back({nullptr, WM_QUIT, 0, 0});
        break;
    case SDL_WINDOWEVENT: {
        Window* window = WindowFromId(event.window.windowID);
        if (!window)
            break;
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
            out.push_back({window, WM_ACTIVATEAPP, 1, 0});
        else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            out.push_back({window, WM_ACTIVATEAPP, 0, 0});
        else if (event.window.event == SDL_WINDOWEVENT_CLOSE)
            out.push_back({window, WM_CLOSE, 0, 0});
        break;
    }
    case SDL_KEYDOWN: {
        // Keys that type a control character: the classic message loop
        // delivers them as characters too (repeating while held); SDL's text
        // input does not.
        Window* window = WindowFromId(event.key.windowID);
        uint32_t character = 0;
        switch (event.key.keysym.sym) {
        case SDLK_BACKSPACE: character = 8; break;
        case SDLK_TAB: character = 9; break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: character = 13; break;
        case SDLK_ESCAPE: character = 27; break;
        default: break;
        }
        if (window && character)
            out.push_back({window, WM_CHAR, character, 0});
        break;
    }
    case SDL_TEXTINPUT: {
        Window* window = WindowFromId(event.text.windowID);
        if (!window)
            break;
        const unsigned char* text = reinterpret_cast<const unsigned char*>(event.text.text);
        while (*text)
            out.push_back({window, WM_CHAR, NextCodePoint(text), 0});
        break;
    }
    default:
        break;
    }
}

}  // namespace

Window* CreateMainWindow(const WindowDesc& desc)
{
    EnsureEvents();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return nullptr;
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (desc.style == WindowStyle::Popup)
        flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* sdlWindow = SDL_CreateWindow(desc.title ? desc.title : "", SdlPosition(desc.x), SdlPosition(desc.y),
                                             desc.width, desc.height, flags);
    if (!sdlWindow) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    Window* window = LiveWindows().emplace_back(std::make_unique<Window>(sdlWindow, desc)).get();
    SDL_SetWindowData(sdlWindow, WINDOW_DATA_KEY, window);
    return window;
}

void DestroyWindow(Window* window)
{
    if (!window)
        return;
    // A window destroyed already is not touched again.
    const auto live = FindLiveWindow(window);
    if (live == LiveWindows().end())
        return;
    SDL_SetWindowData(window->Sdl(), WINDOW_DATA_KEY, nullptr);
    SDL_DestroyWindow(window->Sdl());
    // Messages still waiting for this window go nowhere.
    PendingMessages().ForEach([window](Message& message) {
        if (message.window == window)
            message = Message{};
    });
    LiveWindows().erase(live);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A shown window asks for the input focus, as a new top-level window gets it
// on a desktop: without a window manager on X11 nothing else would give it,
// and a foreground input device cannot be had without it.
void ShowWindow(Window* window)
{
    if (!window)
        return;
    SDL_ShowWindow(window->Sdl());
    SDL_RaiseWindow(window->Sdl());
    SDL_SetWindowInputFocus(window->Sdl());
}

bool SetWindowPos(Window* window, int x, int y, int width, int height)
{
    if (!window || width < 1 || height < 1)
        return false;
    SDL_SetWindowSize(window->Sdl(), width, height);
    SDL_SetWindowPosition(window->Sdl(), SdlPosition(x), SdlPosition(y));
    SDL_ShowWindow(window->Sdl());
    return true;
}

void* GetWindowUserData(Window* window)
{
    return window ? window->UserData() : nullptr;
}

SDL_Window* GetSdlWindow(Window* window)
{
    return window ? window->Sdl() : nullptr;
}

void GetScreenSize(Window* window, int* width, int* height)
{
    int w = 0;
    int h = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        int display = window ? SDL_GetWindowDisplayIndex(window->Sdl()) : 0;
        SDL_DisplayMode mode;
        if (display >= 0 && SDL_GetDesktopDisplayMode(display, &mode) == 0) {
            w = mode.w;
            h = mode.h;
        }
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
}

bool GetGammaRamp(Window* window, uint16_t* red, uint16_t* green, uint16_t* blue)
{
    return window && red && green && blue && SDL_GetWindowGammaRamp(window->Sdl(), red, green, blue) == 0;
}

bool SetGammaRamp(Window* window, const uint16_t* red, const uint16_t* green, const uint16_t* blue)
{
    return window && red && green && blue && SDL_SetWindowGammaRamp(window->Sdl(), red, green, blue) == 0;
}

bool IsCapsLockOn()
{
    return (SDL_GetModState() & KMOD_CAPS) != 0;
}

bool InitMessageQueue()
{
    return EnsureEvents();
}

bool PeekMessage(Message* message)
{
    MessageRing& pending = PendingMessages();
    if (pending.empty() && EnsureEvents()) {
        SDL_Event event;
        while (pending.empty() && SDL_PollEvent(&event))
            Translate(event, pending);
    }
    if (pending.empty())
        return false;
    if (message)
        *message = pending.front();
    pending.pop_front();
    return true;
}

intptr_t DispatchMessage(const Message& message)
{
    return message.window ? message.window->Dispatch(message) : 0;
}

void WaitMessage()
{
    if (!PendingMessages().empty() || !EnsureEvents())
        return;
    SDL_WaitEvent(nullptr);
}

bool PostMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (!EnsureEvents())
        return false;
    SDL_Event event{};
    event.type = g_dwPostedEventType;
    event.user.code = static_cast<Sint32>(message);
    // SDL's queue carries the block; Translate takes it back.
    auto posted = std::make_unique<PostedMessage>(PostedMessage{window, wParam, lParam});
    event.user.data1 = posted.get();
    if (SDL_PushEvent(&event) != 1)
        return false;
    posted.release();
    return true;
}

intptr_t DefWindowProc(Window*, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

const char* GetLastErrorText()
{
    return SDL_GetError();
}

}  // namespace Vask::Os
