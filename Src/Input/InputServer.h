#pragma once
// The input server: reads the keyboard and the mouse through DirectInput
// once per frame and keeps the result for every reader: key states indexed
// by DirectInput key codes (the four mouse buttons after the 256 keys), the
// cursor and the frame's mouse movement and wheel, and two queues, of key
// presses and of typed characters, handed out one entry per frame. It owns
// the input controls, evaluates their bindings after reading the devices and
// keeps a stack of their enabled states.
#include "Core/Containers.h"
#include "Platform/Input/DInput.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class InputControl;

constexpr int32_t INPUT_KEY_COUNT = 280;
constexpr int32_t INPUT_MOUSE_BUTTON_FIRST = 257;  // mouse buttons 0 to 3 are keys 257 to 260
constexpr int32_t INPUT_QUEUE_SIZE = 32;
constexpr int32_t INPUT_DEVICE_BUFFER = 64;  // buffered records read per device and frame
constexpr int32_t INPUT_STATE_STACK = 32;
constexpr int32_t INPUT_WHEEL_NOTCH = 120;
// Every this many failed acquisitions in a row the user is asked whether to
// go on (only where somebody can answer).
constexpr int32_t INPUT_ACQUIRE_QUESTION = 256;

struct InputRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// A queue of 32 entries, handed out one a frame in the order they came:
// every reader of a frame sees the same entry, the oldest (Current); a
// reader that acts on it may take it, and the readers after it in that frame
// then see none (Take); the end of the frame removes it (HandOut). A new
// entry drops the oldest when the queue is full.
struct InputQueue {
    int16_t entries[INPUT_QUEUE_SIZE] = {};
    int32_t count = 0;
    bool taken = false;  // a reader took the current entry this frame

    void Push(int16_t value);
    int16_t Current() const { return count > 0 && !taken ? entries[0] : 0; }
    void Take() { taken = count > 0; }
    void HandOut();
};

class InputServer {
public:
    InputServer();
    virtual ~InputServer();
    InputServer(const InputServer&) = delete;
    InputServer& operator=(const InputServer&) = delete;

    // False when already initialised or a device cannot be made or
    // configured. A device that cannot be acquired yet is acquired by a later
    // read.
    bool Initialize(void* instance, HWND window, bool keyboardExclusive, bool mouseExclusive);
    void Update(float unused);
    bool GetMouseData();
    bool GetKeyboardData();
    bool AcquireKeyboard();
    bool AcquireMouse();
    void EnableDevices(bool keyboard, bool mouse);
    bool SetKeyboardExclusive(bool exclusive);
    bool SetMouseExclusive(bool exclusive);
    void SetCursorPosition(int32_t x, int32_t y);
    void ClearKeyStates();
    bool ClearMouseButtons();
    // Key states and bindings cleared; the readers of this frame no longer
    // see the queues' current entries.
    void ResetBindingStates();
    void ShowSystemCursor(bool show);
    void SetMouseButtonName(int index, const char* text);
    // The key's name into a buffer of size bytes; false when there is none.
    bool GetKeyName(int code, char* buffer, int size);

    // A control of the server's own, listed last.
    InputControl* CreateControl(const char* controlName, int32_t group);
    // Lists a control that the caller keeps (or lists one a further time);
    // the caller takes it off with RemoveControl before it goes.
    void AddControl(InputControl* control);
    // Takes the named control off the list and frees it when it is the server's own.
    void DestroyControl(const char* controlName);
    // Takes the control off the list; one of the server's own is handed over.
    std::unique_ptr<InputControl> RemoveControl(InputControl* control);
    InputControl* FindControl(const char* controlName) const;
    void EnableControls(int32_t group, int32_t mode, bool enable);
    void PushCtrlState();
    // Popping an empty stack is refused with a warning.
    void PopCtrlState();

    // What the application does around each frame: the window procedure
    // appends each typed character, and after the frame each queue hands its
    // current entry out.
    void AddTypedChar(int16_t character) { typedChars.Push(character); }
    void EndFrame()
    {
        pressedKeys.HandOut();
        typedChars.HandOut();
    }

    bool IsKeyDown(int code) const { return keys && code > 0 && code < INPUT_KEY_COUNT && keys[code] != 0; }

    HWND window = nullptr;
    IDirectInput8A* directInput = nullptr;
    IDirectInputDevice8A* keyboard = nullptr;
    IDirectInputDevice8A* mouse = nullptr;
    std::unique_ptr<uint8_t[]> keys;
    bool mouseExclusive = false;
    bool mouseAcquired = false;
    bool keyboardAcquired = false;
    bool keyboardEnabled = false;
    bool mouseEnabled = false;
    InputRect clipRect = {0, 0, 0, 0};
    int32_t keyboardFailures = 0;
    int32_t mouseFailures = 0;
    bool keyboardExclusive = false;
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    float mouseDeltaX = 0.0f;
    float mouseDeltaY = 0.0f;
    int32_t wheel = 0;
    float sensitivity = 1.0f;
    std::unique_ptr<DIDEVICEOBJECTDATA[]> mouseEvents;
    std::unique_ptr<DIDEVICEOBJECTDATA[]> keyboardEvents;
    uint32_t stateStack[INPUT_STATE_STACK] = {};
    // How many controls each pushed word holds: a control made after the
    // push (a key bound in the open console) keeps its own flag at the pop.
    int32_t stateCounts[INPUT_STATE_STACK] = {};
    int32_t stateDepth = 0;
    InputQueue pressedKeys;
    InputQueue typedChars;
    bool systemCursor = true;
    // Set while the arrow keys steer the game: the HUD's map does not zoom
    // with them then.
    bool arrowSteeringBlocked = false;
    // The listed controls in their order; a control may be listed more than once.
    GrowArray<InputControl*> controls{8};
    const char* mouseButtonNames[4] = {};

private:
    struct DeviceSlot;
    bool Acquire(DeviceSlot& slot);
    // Reads one device's buffered records; false when it cannot be read.
    bool ReadDevice(DeviceSlot& slot, DIDEVICEOBJECTDATA* records, DWORD* count);
    void OnAcquireFailed(DeviceSlot& slot);
    DeviceSlot MouseSlot();
    DeviceSlot KeyboardSlot();
    void RemoveControlEntries(InputControl* control);
    // Hands over the control if it is one of the server's own.
    std::unique_ptr<InputControl> TakeOwnedControl(InputControl* control);
    // The keys first..last (inclusive) whose tap of the previous read was
    // kept held for its frame are let go.
    void ReleaseTappedKeys(int first, int last);
    // One buffered record of a key or mouse button, in the order they came.
    void ApplyKeyRecord(int code, bool down, bool queuePress);

    // A failure run was reported once; quiet until the device comes back.
    bool m_bKeyboardFailureLogged = false;
    bool m_bMouseFailureLogged = false;
    // Per key: went down in the current read (KEY_DOWN_THIS_READ), let go in
    // the same read and so held until the next one (KEY_RELEASE_NEXT_READ).
    uint8_t m_aKeyTaps[INPUT_KEY_COUNT] = {};
    // The controls the server made, each once, whatever their entries.
    std::vector<std::unique_ptr<InputControl>> ownedControls;
};

// The application's start-up of input, after the window: the system cursor
// is followed in a window and hidden, the keyboard is shared and the mouse
// exclusive, the movement is scaled by 2.5 and the "default" control (group
// -1) exists. A device that cannot be made ends the program with "Can't
// initialize input devices". Shut down with delete, after the UI server.
InputServer* CreateAppInputServer(HWND window, bool windowed);

extern InputServer* g_opInputServer;
inline InputServer* GetInputServer() { return g_opInputServer; }

}  // namespace Vask
