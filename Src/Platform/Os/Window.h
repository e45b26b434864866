#pragma once
// The main window and the message queue of the thread that drives it, over
// SDL2. SDL's events are translated into the few window messages the engine
// handles; everything else stays with SDL (the input layer reads keyboard and
// mouse through SDL itself).
//
// Behaviour of the classic window that SDL gives without a message: the
// window cannot be resized by the user (so its tracking size is its client
// size), and the screen saver and monitor power-down stay off while the
// video subsystem runs. SIGINT and SIGTERM keep their default action: the
// engine takes no quit message, only its window's close message.
#include <cstdint>

struct SDL_Window;

namespace Vask::Os {

class Window;

// Window messages, with the classic codes.
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CLOSE = 0x0010;         // the user asked to close the window
constexpr uint32_t WM_QUIT = 0x0012;          // the session asked the program to end
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;   // wParam 1: activated, 0: deactivated
constexpr uint32_t WM_CHAR = 0x0102;          // wParam: the typed character's code point
constexpr uint32_t WM_USER = 0x0400;          // first code free for the program

using WindowProc = intptr_t (*)(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// A message taken from the queue. A null window marks a message of the
// thread (WM_QUIT), which no window procedure receives.
struct Message {
    Window* window = nullptr;
    uint32_t message = WM_NULL;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

enum class WindowStyle {
    Overlapped,  // a framed window with title bar
    Popup,       // no frame; the render server makes it full screen
};

// Positions for WindowDesc and SetWindowPos.
constexpr int WINDOWPOS_DEFAULT = 0x1FFF0000;   // the system's choice
constexpr int WINDOWPOS_CENTERED = 0x2FFF0000;  // centred on the screen

struct WindowDesc {
    const char* title = "";
    WindowStyle style = WindowStyle::Overlapped;
    int x = WINDOWPOS_DEFAULT;
    int y = WINDOWPOS_DEFAULT;
    int width = 0;   // client width in pixels
    int height = 0;  // client height in pixels
    WindowProc procedure = nullptr;
    void* userData = nullptr;
};

// Creates the window hidden and ready for OpenGL; null on failure
// (GetLastErrorText tells why).
Window* CreateMainWindow(const WindowDesc& desc);
void DestroyWindow(Window* window);
void ShowWindow(Window* window);
// Moves and sizes the window (client size); false when refused.
bool SetWindowPos(Window* window, int x, int y, int width, int height);
void* GetWindowUserData(Window* window);
SDL_Window* GetSdlWindow(Window* window);

// Size of the screen the window is on (the first screen without a window);
// 0 x 0 when unknown.
void GetScreenSize(Window* window, int* width, int* height);

// The display's gamma ramp for the window's screen, 256 entries per channel.
bool GetGammaRamp(Window* window, uint16_t* red, uint16_t* green, uint16_t* blue);
bool SetGammaRamp(Window* window, const uint16_t* red, const uint16_t* green, const uint16_t* blue);

// Caps Lock is toggled on.
bool IsCapsLockOn();

// Starts the message queue of the thread; the first message or window
// function does it too. Graphics or sound started after it leave SIGINT and
// SIGTERM to their default action. False when the queue cannot be made.
bool InitMessageQueue();

// Takes the next message off the queue; false when the queue is empty.
bool PeekMessage(Message* message);
// Hands a message to its window's procedure; 0 for messages of the thread.
intptr_t DispatchMessage(const Message& message);
// Blocks until the queue holds something.
void WaitMessage();
// Appends a message to the queue; callable from any thread, and wakes
// WaitMessage. False when the queue refuses it.
bool PostMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// What a window procedure returns for a message it does not handle.
intptr_t DefWindowProc(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Text of the last failure of this layer's window functions.
const char* GetLastErrorText();

}  // namespace Vask::Os
