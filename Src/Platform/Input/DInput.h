#pragma once
// The DirectInput 8 interfaces, structures and constants that the input
// server uses, declared by the platform layer and implemented over SDL2's
// keyboard and mouse events. Values (key codes, results, cooperative levels,
// data offsets) are DirectInput's own wherever the engine relies on them.
//
// Events reach the devices through an SDL event watch: whoever pumps SDL's
// queue (the window layer's message loop) feeds them, and SDL_PushEvent
// feeds them at once, which is how tests inject keys and mouse movement.
// A device collects buffered records only while it is acquired. Keys map
// from SDL scancodes to DIK codes; key repeats are not reported (DirectInput
// reports state changes only). An exclusive mouse uses SDL's relative mode.
#include "Platform/Os/WinTypes.h"

#include <cstdint>

constexpr DWORD DIRECTINPUT_VERSION = 0x0800;

// Results
constexpr HRESULT DI_OK = 0;
constexpr HRESULT DI_NOEFFECT = 1;        // already acquired, already unacquired
constexpr HRESULT DI_BUFFEROVERFLOW = 1;  // records were lost; the ones returned are valid
constexpr HRESULT DIERR_GENERIC = (HRESULT)0x80004005u;
constexpr HRESULT DIERR_NOINTERFACE = (HRESULT)0x80004002u;
constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = (HRESULT)0x8007047Eu;
constexpr HRESULT DIERR_INVALIDPARAM = (HRESULT)0x80070057u;
constexpr HRESULT DIERR_OTHERAPPHASPRIO = (HRESULT)0x80070005u;
constexpr HRESULT DIERR_NOTACQUIRED = (HRESULT)0x8007000Cu;
constexpr HRESULT DIERR_INPUTLOST = (HRESULT)0x8007001Eu;
constexpr HRESULT DIERR_NOTINITIALIZED = (HRESULT)0x80070015u;
constexpr HRESULT DIERR_OBJECTNOTFOUND = (HRESULT)0x80070002u;
constexpr HRESULT DIERR_DEVICENOTREG = (HRESULT)0x80040154u;
constexpr HRESULT DIERR_ACQUIRED = (HRESULT)0x800700AAu;

// Cooperative levels
constexpr DWORD DISCL_EXCLUSIVE = 0x1;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x2;
constexpr DWORD DISCL_FOREGROUND = 0x4;
constexpr DWORD DISCL_BACKGROUND = 0x8;
constexpr DWORD DISCL_NOWINKEY = 0x10;

// Property headers
constexpr DWORD DIPH_DEVICE = 0;
constexpr DWORD DIPH_BYOFFSET = 1;

struct DIPROPHEADER {
    DWORD dwSize;
    DWORD dwHeaderSize;
    DWORD dwObj;
    DWORD dwHow;
};

struct DIPROPDWORD {
    DIPROPHEADER diph;
    DWORD dwData;
};

// Property identifiers are small numbers passed where a GUID is expected.
using DIPROPID = const GUID*;
inline DIPROPID MakeDiProp(uintptr_t id) { return reinterpret_cast<DIPROPID>(id); }
#define DIPROP_BUFFERSIZE (MakeDiProp(1))

// Offsets into the classic mouse state (DIMOUSESTATE).
constexpr DWORD DIMOFS_X = 0;
constexpr DWORD DIMOFS_Y = 4;
constexpr DWORD DIMOFS_Z = 8;
constexpr DWORD DIMOFS_BUTTON0 = 12;
constexpr DWORD DIMOFS_BUTTON1 = 13;
constexpr DWORD DIMOFS_BUTTON2 = 14;
constexpr DWORD DIMOFS_BUTTON3 = 15;

// One buffered record. The application word is 32 bits here so that the
// record keeps its classic 20 bytes.
struct DIDEVICEOBJECTDATA {
    DWORD dwOfs;
    DWORD dwData;
    DWORD dwTimeStamp;
    DWORD dwSequence;
    DWORD uAppData;
};
static_assert(sizeof(DIDEVICEOBJECTDATA) == 20, "device records keep 20 bytes");

struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    DWORD dwDataSize;
    DWORD dwNumObjs;
};
extern const DIDATAFORMAT c_dfDIKeyboard;
extern const DIDATAFORMAT c_dfDIMouse;

struct DIDEVICEOBJECTINSTANCEA {
    DWORD dwSize;
    GUID guidType;
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
    char tszName[260];
};

extern const GUID GUID_SysKeyboard;
extern const GUID GUID_SysMouse;
extern const GUID GUID_Key;
extern const GUID IID_IDirectInput8A;

class IDirectInputDevice8A {
public:
    virtual DWORD AddRef() = 0;
    virtual DWORD Release() = 0;
    virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT SetProperty(DIPROPID property, const DIPROPHEADER* header) = 0;
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    // recordSize must be sizeof(DIDEVICEOBJECTDATA); *inOut holds the room
    // on entry and the records written on return. flags: 0 removes them.
    virtual HRESULT GetDeviceData(DWORD recordSize, DIDEVICEOBJECTDATA* records, DWORD* inOut, DWORD flags) = 0;
    virtual HRESULT GetObjectInfo(DIDEVICEOBJECTINSTANCEA* info, DWORD object, DWORD how) = 0;

protected:
    virtual ~IDirectInputDevice8A() = default;
};

class IDirectInput8A {
public:
    virtual DWORD AddRef() = 0;
    virtual DWORD Release() = 0;
    virtual HRESULT CreateDevice(const GUID& device, IDirectInputDevice8A** out, void* outer) = 0;

protected:
    virtual ~IDirectInput8A() = default;
};

// instance is not used on this platform.
HRESULT DirectInput8Create(void* instance, DWORD version, const GUID& iid, void** out, void* outer);

// DirectInput key codes (DIK_*) the engine names.
enum : uint8_t {
    DIK_ESCAPE = 0x01, DIK_1 = 0x02, DIK_0 = 0x0B, DIK_MINUS = 0x0C, DIK_EQUALS = 0x0D, DIK_BACK = 0x0E,
    DIK_TAB = 0x0F, DIK_Q = 0x10, DIK_W = 0x11, DIK_E = 0x12, DIK_R = 0x13, DIK_P = 0x19, DIK_RETURN = 0x1C,
    DIK_LCONTROL = 0x1D, DIK_A = 0x1E, DIK_S = 0x1F, DIK_D = 0x20, DIK_F = 0x21, DIK_L = 0x26,
    DIK_GRAVE = 0x29, DIK_LSHIFT = 0x2A, DIK_BACKSLASH = 0x2B, DIK_Z = 0x2C, DIK_X = 0x2D, DIK_C = 0x2E,
    DIK_V = 0x2F, DIK_RSHIFT = 0x36, DIK_LMENU = 0x38, DIK_SPACE = 0x39, DIK_CAPITAL = 0x3A, DIK_F1 = 0x3B,
    DIK_F5 = 0x3F, DIK_F9 = 0x43, DIK_F10 = 0x44, DIK_F11 = 0x57, DIK_F12 = 0x58, DIK_NUMPADENTER = 0x9C,
    DIK_RCONTROL = 0x9D, DIK_SYSRQ = 0xB7, DIK_RMENU = 0xB8, DIK_PAUSE = 0xC5, DIK_HOME = 0xC7, DIK_UP = 0xC8,
    DIK_PRIOR = 0xC9, DIK_LEFT = 0xCB, DIK_RIGHT = 0xCD, DIK_END = 0xCF, DIK_DOWN = 0xD0, DIK_NEXT = 0xD1,
    DIK_INSERT = 0xD2, DIK_DELETE = 0xD3,
};

// ---------------------------------------------------------------------------
// The window-system calls of the input server, over SDL.
namespace Vask::Input {

struct Point {
    int32_t x;
    int32_t y;
};

// The SDL scancode of a DIK code (0 when the key has none) and back.
int DikToScancode(int dik);
int ScancodeToDik(int scancode);

// The cursor display counter: shown while it is 0 or above. Each call moves
// it by one and returns the new value.
int ShowCursor(bool show);
// The system cursor in the window's client pixels (the last position the
// mouse reported to SDL).
bool GetCursorClientPos(HWND window, Point* out);
// Size of the primary display; 0 x 0 when unknown.
void GetPrimaryScreenSize(int* width, int* height);
// The name of a key given as a key message's lParam (scan code in bits 16
// to 22, the extended-key bit 24). Returns the length, 0 on failure (then
// GetLastError tells why).
int GetKeyNameTextA(LONG lParam, char* buffer, int size);
DWORD GetLastError();
// Whether the window has the keyboard focus, which a foreground device needs.
// Without a display every window counts as having it.
bool WindowHasFocus(HWND window);

// Test control: while set, every Acquire fails with DIERR_OTHERAPPHASPRIO,
// as when another program holds the device.
void SetAcquireRefused(bool refused);

}  // namespace Vask::Input
