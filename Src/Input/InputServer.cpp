/*
 * Turns buffered DirectInput records into a key table, mouse movement and a queue of key presses,
 * then derives the state of every enabled control's bindings from that table. Update drives a
 * frame: it reads the mouse, then the keyboard, and then compares each binding with its state of
 * the frame before. Both devices go through the same acquire and read code, which gets a
 * DeviceSlot of references to the server's members. Initialize has to succeed before reads deliver
 * anything, since the key table and the record arrays are made there. The list of controls holds
 * plain pointers, while a second list owns those the server made itself.
 */
#include "Input/InputServer.h"

#include "Core/FourCC.h"
#include "Base/Log.h"
#include "Input/InputControl.h"
#include "Platform/Os/Dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace Vask {

InputServer* g_opInputServer = nullptr;

// One device as the acquisition and read code sees it.
struct InputServer::DeviceSlot {
    IDirectInputDevice8A* device;
    // References to the server's own members, so what the shared code changes outlives the slot,
    // which is built anew for each call.
    bool& acquired;
    int32_t& failures;
    bool& failureLogged;
    const char* question;   // the question to the user after many failures
    const char* fatalText;  // the end of the program when the answer is No
    const char* kind;
};

// With 32 entries present, HandOut first shifts the rest down to 31 and the new value lands at
// index 31. That also clears the taken mark, so the next oldest entry becomes current.
void InputQueue::Push(int16_t value)
{
    if (count >= INPUT_QUEUE_SIZE) {
        // The oldest entry goes, taken or not.
        HandOut();
    }
    entries[count++] = value;
}

// The taken mark belongs to the entry that goes, so it is reset even when the queue is empty. With
// three entries the count becomes 2 and those two move to the front; the ranges overlap, hence
// memmove.
void InputQueue::HandOut()
{
    taken = false;
    if (count <= 0)
        return;
    --count;
    std::memmove(entries, entries + 1, sizeof(entries[0]) * static_cast<size_t>(count));
}

// The server built last becomes the global one; the destructor clears the global pointer only if
// it still names this server.
InputServer::InputServer() { g_opInputServer = this; }

InputServer::~InputServer()
{
    // The devices are let go and released before the DirectInput object that made them. Either may
    // be null when Initialize failed half-way.
    if (keyboard) {
        keyboard->Unacquire();
        keyboard->Release();
    }
    if (mouse) {
        mouse->Unacquire();
        mouse->Release();
    }
    if (directInput)
        directInput->Release();
    // The plain pointers go before the owned controls are freed, so the list never holds a
    // dangling one. Controls kept by a caller are merely forgotten here.
    controls.Clear();
    ownedControls.clear();
    if (g_opInputServer == this)
        g_opInputServer = nullptr;
}

namespace {

// Bits of m_aKeyTaps: 1 means pressed in the current read, 3 pressed and released within it, 0 no
// press in it.
constexpr uint8_t KEY_DOWN_THIS_READ = 1;
constexpr uint8_t KEY_RELEASE_NEXT_READ = 2;

DWORD KeyboardCooperation(bool exclusive)
{
    return DISCL_FOREGROUND | DISCL_NOWINKEY | (exclusive ? DISCL_EXCLUSIVE : DISCL_NONEXCLUSIVE);
}

DWORD MouseCooperation(bool exclusive) { return DISCL_FOREGROUND | (exclusive ? DISCL_EXCLUSIVE : DISCL_NONEXCLUSIVE); }

// A DirectInput device has no event buffer by default, and GetDeviceData fails without one. The
// size has to be set while the device is not acquired, so this runs during set-up.
bool SetBufferSize(IDirectInputDevice8A* device)
{
    DIPROPDWORD property{};
    property.diph.dwSize = sizeof(DIPROPDWORD);
    property.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    property.diph.dwObj = 0;
    property.diph.dwHow = DIPH_DEVICE;
    property.dwData = INPUT_DEVICE_BUFFER;
    return SUCCEEDED(device->SetProperty(DIPROP_BUFFERSIZE, &property.diph));
}

// Both edges belong to the rectangle: x may end up equal to rect.right and y equal to rect.bottom.
void ClampToRect(int32_t& x, int32_t& y, const InputRect& rect)
{
    if (x < rect.left)
        x = rect.left;
    if (x > rect.right)
        x = rect.right;
    if (y < rect.top)
        y = rect.top;
    if (y > rect.bottom)
        y = rect.bottom;
}

}  // namespace

// The key table doubles as the mark of a finished set-up and is made only after both devices are
// configured. A failed step returns at once; what it had created stays in the members for the
// destructor to release.
bool InputServer::Initialize(void* instance, HWND gameWindow, bool exclusiveKeyboard, bool exclusiveMouse)
{
    if (keys)
        return false;
    void* created = nullptr;
    if (FAILED(DirectInput8Create(instance, DIRECTINPUT_VERSION, IID_IDirectInput8A, &created, nullptr)))
        return false;
    directInput = static_cast<IDirectInput8A*>(created);
    if (FAILED(directInput->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr)) ||
        FAILED(keyboard->SetDataFormat(&c_dfDIKeyboard)) ||
        FAILED(keyboard->SetCooperativeLevel(gameWindow, KeyboardCooperation(exclusiveKeyboard))) ||
        !SetBufferSize(keyboard))
        return false;
    if (FAILED(directInput->CreateDevice(GUID_SysMouse, &mouse, nullptr)) ||
        FAILED(mouse->SetDataFormat(&c_dfDIMouse)) || !SetBufferSize(mouse) ||
        FAILED(mouse->SetCooperativeLevel(gameWindow, MouseCooperation(exclusiveMouse))))
        return false;
    keyboardExclusive = exclusiveKeyboard;
    mouseExclusive = exclusiveMouse;
    keys = std::make_unique<uint8_t[]>(INPUT_KEY_COUNT);
    int screenWidth = 0;
    int screenHeight = 0;
    Input::GetPrimaryScreenSize(&screenWidth, &screenHeight);
    clipRect = {0, 0, screenWidth, screenHeight};
    window = gameWindow;
    keyboardEnabled = true;
    mouseEnabled = true;
    keyboardAcquired = true;
    mouseAcquired = true;
    // A device the window cannot have yet (a new window on a desktop gets
    // the focus a moment after it is shown) is acquired by the first read
    // once the focus has come.
    AcquireMouse();
    AcquireKeyboard();
    // As large as the buffer asked for in SetBufferSize, so one read has room for everything a
    // device holds. The read methods test these arrays, and because they are made after the key
    // table, that test covers the table too.
    mouseEvents = std::make_unique<DIDEVICEOBJECTDATA[]>(INPUT_DEVICE_BUFFER);
    keyboardEvents = std::make_unique<DIDEVICEOBJECTDATA[]>(INPUT_DEVICE_BUFFER);
    return true;
}

InputServer::DeviceSlot InputServer::MouseSlot()
{
    return {mouse,
            mouseAcquired,
            mouseFailures,
            m_bMouseFailureLogged,
            "Can't acquire mouse. Continue?",
            "InputServer::GetMouseData() -> Can't acquire device",
            "mouse"};
}

InputServer::DeviceSlot InputServer::KeyboardSlot()
{
    return {keyboard,
            keyboardAcquired,
            keyboardFailures,
            m_bKeyboardFailureLogged,
            "Can't acquire keyboard. Continue?",
            "InputServer::GetKeyboardData() -> Can't acquire device",
            "keyboard"};
}

// One try per call: a device that cannot be had now is tried again in the
// next frame, so the frame never waits for it. A device that is acquired
// already counts as acquired.
bool InputServer::Acquire(DeviceSlot& slot)
{
    if (!slot.device)
        return false;
    slot.acquired = true;
    const HRESULT hr = slot.device->Acquire();
    if (hr == DI_OK || hr == DI_NOEFFECT) {
        // A later loss of the device is to be logged again, so the mark is dropped with each
        // successful acquisition.
        slot.failureLogged = false;
        return true;
    }
    slot.acquired = false;
    return false;
}

bool InputServer::AcquireMouse()
{
    DeviceSlot slot = MouseSlot();
    return Acquire(slot);
}

bool InputServer::AcquireKeyboard()
{
    DeviceSlot slot = KeyboardSlot();
    return Acquire(slot);
}

void InputServer::OnAcquireFailed(DeviceSlot& slot)
{
    // Without the focus the device cannot be had, and that is no failure:
    // it is acquired when the focus comes (or comes back).
    if (!Input::WindowHasFocus(window))
        return;
    if (!slot.failureLogged) {
        LogMessage("WARNING: InputServer: can't acquire the %s, trying again every frame", slot.kind);
        slot.failureLogged = true;
    }
    // The first 255 counted failures return here; the 256th starts the count over and may ask. At
    // one failure per frame and 60 frames a second that is a little over four seconds.
    if (++slot.failures < INPUT_ACQUIRE_QUESTION)
        return;
    slot.failures = 0;
    // Only a person at a display can answer; a headless run goes on trying.
    if (Os::HasDisplay() && !Os::AskYesNo(slot.question, "Warning:"))
        FatalError("%s", slot.fatalText);
}

// Tries to get the device back at most once per call, whether it was known to be lost or the read
// itself reports the loss. The records are removed from the device as they are read, so each is
// seen by one call only.
bool InputServer::ReadDevice(DeviceSlot& slot, DIDEVICEOBJECTDATA* records, DWORD* count)
{
    if (!slot.acquired) {
        if (!Acquire(slot)) {
            OnAcquireFailed(slot);
            return false;
        }
    }
    *count = INPUT_DEVICE_BUFFER;
    HRESULT hr = slot.device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, count, 0);
    if (hr == DIERR_NOTACQUIRED || hr == DIERR_INPUTLOST) {
        slot.acquired = false;
        if (!Acquire(slot)) {
            OnAcquireFailed(slot);
            return false;
        }
        *count = INPUT_DEVICE_BUFFER;
        // The count is both input and output, so the capacity is set again before this second
        // read; the failed one may have changed it.
        hr = slot.device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, count, 0);
    }
    // The device fills at most the records it was given room for.
    VASK_DEBUG_ASSERT(*count <= static_cast<DWORD>(INPUT_DEVICE_BUFFER));
    // DI_BUFFEROVERFLOW is a success code, so the records that did arrive after an overflow are
    // still applied.
    return SUCCEEDED(hr);
}

bool InputServer::GetMouseData()
{
    // Cleared before the early returns, so that a failed read leaves no movement of an earlier
    // frame behind.
    mouseDeltaX = 0.0f;
    mouseDeltaY = 0.0f;
    wheel = 0;
    if (!mouse || !mouseEnabled || !mouseEvents)
        return false;
    // Done before the read and whatever its result: a click kept held for its frame ends here even
    // if the mouse has just been lost.
    ReleaseTappedKeys(INPUT_MOUSE_BUTTON_FIRST, INPUT_MOUSE_BUTTON_FIRST + 3);
    DeviceSlot slot = MouseSlot();
    DWORD count = 0;
    if (!ReadDevice(slot, mouseEvents.get(), &count))
        return false;
    for (DWORD i = 0; i < count; ++i) {
        const DIDEVICEOBJECTDATA& record = mouseEvents[i];
        // Movement is signed but arrives in an unsigned field: 0xFFFFFFFF becomes -1, one step
        // left or up.
        const int32_t data = static_cast<int32_t>(record.dwData);
        switch (record.dwOfs) {
        case DIMOFS_X:
            mouseDeltaX += sensitivity * static_cast<float>(data);
            break;
        case DIMOFS_Y:
            mouseDeltaY += sensitivity * static_cast<float>(data);
            break;
        case DIMOFS_Z:
            // Whole notches: 240 adds 2 and -120 takes 1 away.
            wheel += data / INPUT_WHEEL_NOTCH;
            break;
        case DIMOFS_BUTTON0:
        case DIMOFS_BUTTON1:
        case DIMOFS_BUTTON2:
        case DIMOFS_BUTTON3:
            // The button offsets follow one another, so button 2 becomes code 259. The high bit of
            // the data means down. Clicks change the key table but are not queued as key presses.
            ApplyKeyRecord(INPUT_MOUSE_BUTTON_FIRST + static_cast<int>(record.dwOfs - DIMOFS_BUTTON0),
                           (record.dwData & 0x80) != 0, false);
            break;
        default:
            break;
        }
    }
    if (mouseDeltaX != 0.0f || mouseDeltaY != 0.0f) {
        // The fraction is dropped, not carried over: from 100, a movement of 3 at sensitivity 2.5
        // gives 107.5 and so 107.
        cursorX = static_cast<int32_t>(std::trunc(static_cast<float>(cursorX) + mouseDeltaX));
        cursorY = static_cast<int32_t>(std::trunc(static_cast<float>(cursorY) + mouseDeltaY));
        Input::Point point{};
        // When the system cursor is followed, its position replaces the sum above. The clamp comes
        // last, so it holds for both sources.
        if (systemCursor && Input::GetCursorClientPos(window, &point)) {
            cursorX = point.x;
            cursorY = point.y;
        }
        ClampToRect(cursorX, cursorY, clipRect);
    }
    return true;
}

bool InputServer::GetKeyboardData()
{
    if (!keyboard || !keyboardEnabled || !keyboardEvents)
        return false;
    // As for the mouse, last read's taps end before new records are applied; a press in this read
    // is then a fresh one.
    ReleaseTappedKeys(0, 255);
    DeviceSlot slot = KeyboardSlot();
    DWORD count = 0;
    if (!ReadDevice(slot, keyboardEvents.get(), &count))
        return false;
    for (DWORD i = 0; i < count; ++i) {
        const DIDEVICEOBJECTDATA& record = keyboardEvents[i];
        // The record's offset is the key code itself. The mask keeps it within 0 to 255, clear of
        // the mouse button codes.
        ApplyKeyRecord(static_cast<int>(record.dwOfs & 0xFF), (record.dwData & 0x80) != 0, true);
    }
    return true;
}

// Every mark in the range is cleared, but only keys with the release bit go up. A key pressed in
// the last read and still held loses its mark and stays down.
void InputServer::ReleaseTappedKeys(int first, int last)
{
    for (int code = first; code <= last; ++code) {
        if (m_aKeyTaps[code] & KEY_RELEASE_NEXT_READ)
            keys[code] = 0;
        m_aKeyTaps[code] = 0;
    }
}

// A key that goes down and up again between two reads (a tap shorter than a
// frame, as a quick keystroke or click often is) stays held for the frame in
// which it went down and is let go at the next read: the bindings and the
// interface, which look at the key table once a frame, see the press and
// then the release, as for a longer one.
void InputServer::ApplyKeyRecord(int code, bool down, bool queuePress)
{
    VASK_DEBUG_ASSERT(code >= 0 && code < INPUT_KEY_COUNT);
    uint8_t& tap = m_aKeyTaps[code];
    if (down) {
        // A second tap within the read is a second press.
        if (queuePress && (!keys[code] || (tap & KEY_RELEASE_NEXT_READ)))
            pressedKeys.Push(static_cast<int16_t>(code));
        // Setting the mark to 1 also drops a pending release: after down, up, down in one read the
        // key is really held and must stay so past the next read.
        keys[code] = 1;
        tap = KEY_DOWN_THIS_READ;
    } else if (tap & KEY_DOWN_THIS_READ) {
        // The key stays down in the table for now; ReleaseTappedKeys lets it go at the next read.
        tap |= KEY_RELEASE_NEXT_READ;
    } else {
        // The press came in an earlier read and has been seen for a frame, so the release takes
        // effect at once.
        keys[code] = 0;
    }
}

// The devices are read first, so the bindings work on this frame's keys. Controls are visited in
// list order, which matters for swallowed keys: a control further down the list finds them up.
void InputServer::Update(float)
{
    if (mouseEnabled)
        GetMouseData();
    if (keyboardEnabled)
        GetKeyboardData();
    if (!keys)
        return;
    // By index: a callback may add controls or bindings.
    for (int c = 0; c < controls.Count(); ++c) {
        InputControl* control = controls[c];
        if (!control->enabled)
            continue;
        for (int b = 0; b < control->bindings.Count(); ++b) {
            InputBinding& binding = control->bindings[b];
            // Kept so that a change in either direction can be told: a press gives 0 then 1, a
            // release 1 then 0.
            binding.previousState = binding.state;
            const bool down1 = IsKeyDown(binding.key1);
            const bool down2 = IsKeyDown(binding.key2);
            // A key code of 0 counts as up, so an either-key binding with one key assigned follows
            // that key alone.
            binding.state = ((binding.flags & BINDING_BOTH_KEYS) ? (down1 && down2) : (down1 || down2)) ? 1 : 0;
            if (binding.state == binding.previousState)
                continue;
            // IsKeyDown also checks the range of the code before it is used as an index. Since the
            // device reports changes only, a swallowed key stays up until it is pressed again, and
            // the binding turns off in the next frame even while the key is held.
            if (binding.flags & BINDING_SWALLOW_KEYS) {
                if (IsKeyDown(binding.key1))
                    keys[binding.key1] = 0;
                if (IsKeyDown(binding.key2))
                    keys[binding.key2] = 0;
            }
            // Notified for press and release alike; the callback tells them apart by the binding's
            // state. The local reference is not used after the call, as the callback may add to
            // the array it points into.
            if ((binding.flags & BINDING_NOTIFY) && control->callback)
                control->callback(control, &control->bindings[b], control->user);
        }
    }
}

// Both flags start as false, so a device that was never made stays disabled whatever is asked. The
// result of acquiring is not needed: a later read tries again. The key table is left as it is.
void InputServer::EnableDevices(bool enableKeyboard, bool enableMouse)
{
    keyboardEnabled = false;
    mouseEnabled = false;
    if (keyboard) {
        keyboardEnabled = enableKeyboard;
        if (enableKeyboard) {
            AcquireKeyboard();
        } else {
            keyboard->Unacquire();
            keyboardAcquired = false;
        }
    }
    if (mouse) {
        mouseEnabled = enableMouse;
        if (enableMouse) {
            AcquireMouse();
        } else {
            mouse->Unacquire();
            mouseAcquired = false;
        }
    }
}

bool InputServer::SetKeyboardExclusive(bool exclusive)
{
    if (!keyboard)
        return false;
    if (exclusive == keyboardExclusive)
        return true;
    // DirectInput refuses a new cooperative level while the device is acquired. If the change
    // fails, the old mode stays recorded and the next read acquires the device again.
    keyboard->Unacquire();
    keyboardAcquired = false;
    if (FAILED(keyboard->SetCooperativeLevel(window, KeyboardCooperation(exclusive))))
        return false;
    keyboardExclusive = exclusive;
    return AcquireKeyboard();
}

// Unlike the keyboard's method this has no shortcut for an unchanged mode, so each call lets the
// mouse go and acquires it again. False can also mean that the mode was changed but the mouse
// cannot be had yet.
bool InputServer::SetMouseExclusive(bool exclusive)
{
    if (!mouse)
        return false;
    mouse->Unacquire();
    mouseAcquired = false;
    if (FAILED(mouse->SetCooperativeLevel(window, MouseCooperation(exclusive))))
        return false;
    mouseExclusive = exclusive;
    return AcquireMouse();
}

// Moves the server's own cursor, not the system's. The movement is cleared so that readers do not
// add this frame's mouse travel to the new position.
void InputServer::SetCursorPosition(int32_t x, int32_t y)
{
    ClampToRect(x, y, clipRect);
    cursorX = x;
    cursorY = y;
    mouseDeltaX = 0.0f;
    mouseDeltaY = 0.0f;
}

// The tap marks go with the table, as they describe its entries. A key that is physically held
// reads as up until its next down record.
void InputServer::ClearKeyStates()
{
    if (keys)
        std::memset(keys.get(), 0, INPUT_KEY_COUNT);
    std::memset(m_aKeyTaps, 0, sizeof(m_aKeyTaps));
}

// Affects buttons 0 and 1 (codes 257 and 258) and leaves the other two alone. The result is false
// in every case.
bool InputServer::ClearMouseButtons()
{
    if (keys) {
        keys[INPUT_MOUSE_BUTTON_FIRST] = 0;
        keys[INPUT_MOUSE_BUTTON_FIRST + 1] = 0;
    }
    m_aKeyTaps[INPUT_MOUSE_BUTTON_FIRST] = 0;
    m_aKeyTaps[INPUT_MOUSE_BUTTON_FIRST + 1] = 0;
    return false;
}

void InputServer::ResetBindingStates()
{
    ClearKeyStates();
    pressedKeys.Take();
    typedChars.Take();
    for (InputControl* control : controls) {
        if (!control->enabled)
            continue;
        // Both states are zeroed together with the keys, so the next Update sees no change and
        // calls no callback for a release. Disabled controls keep their states.
        for (InputBinding& binding : control->bindings) {
            binding.state = 0;
            binding.previousState = 0;
        }
    }
}

// The system keeps a display count rather than a flag, and the cursor shows while it is 0 or more.
// One call may not be enough, so each loop runs until the count has crossed that line.
void InputServer::ShowSystemCursor(bool show)
{
    if (show) {
        while (Input::ShowCursor(true) < 0) {
        }
    } else {
        while (Input::ShowCursor(false) >= 0) {
        }
    }
}

// Only the pointer is stored, so the text must outlive its use here. Null brings back the numbered
// name; an index outside 0 to 3 is ignored.
void InputServer::SetMouseButtonName(int index, const char* text)
{
    if (index >= 0 && index < 4)
        mouseButtonNames[index] = text;
}

bool InputServer::GetKeyName(int code, char* buffer, int size)
{
    if (!keyboard || !buffer || size < 1)
        return false;
    // Without a name of its own, code 259 is button index 2 and reads "Mouse button 3".
    if (code > 256) {
        const int button = code - INPUT_MOUSE_BUTTON_FIRST;
        if (button >= 0 && button < 4 && mouseButtonNames[button])
            StrCopy(buffer, mouseButtonNames[button], static_cast<uint32_t>(size));
        else
            std::snprintf(buffer, static_cast<size_t>(size), "Mouse button %d", code - 256);
        return true;
    }
    // The digit row: code 2 gives "1", code 10 gives "9", and code 11 gives 10 % 10, so "0".
    if (code >= 2 && code <= 11) {
        std::snprintf(buffer, static_cast<size_t>(size), "%d", (code - 1) % 10);
        return true;
    }
    // Asked only to learn whether the keyboard has such a key; the details returned are not used.
    DIDEVICEOBJECTINSTANCEA info{};
    info.dwSize = sizeof(info);
    const HRESULT hr = keyboard->GetObjectInfo(&info, static_cast<DWORD>(code), DIPH_BYOFFSET);
    if (FAILED(hr)) {
        LogMessage("WARNING: Failed m_opDeviceKeyboard->GetObjectInfo() -> 0x%X", static_cast<unsigned>(hr));
        return false;
    }
    // GetKeyNameText wants the scan code from bit 16 up and the extended-key flag in bit 24.
    // DirectInput marks extended keys with 0x80: right Ctrl, 0x9D, becomes 0x1D0000 plus
    // 0x1000000.
    const LONG scan = ((code & 0x7F) << 16) | ((code & 0x80) ? (1 << 24) : 0);
    char text[260];
    if (Input::GetKeyNameTextA(scan, text, sizeof(text)) == 0) {
        LogMessage("WARNING: Failed GetKeyNameText() -> 0x%X", static_cast<unsigned>(Input::GetLastError()));
        return false;
    }
    StrCopy(buffer, text, static_cast<uint32_t>(size));
    return true;
}

InputControl* InputServer::CreateControl(const char* controlName, int32_t group)
{
    // Each control is allocated on its own, so the pointer handed out stays valid when the owning
    // vector grows. Names are not checked for duplicates.
    InputControl* control = ownedControls.emplace_back(std::make_unique<InputControl>(controlName, this, group)).get();
    control->enabled = true;
    controls.Add(control);
    return control;
}

void InputServer::AddControl(InputControl* control)
{
    if (control)
        controls.Add(control);
}

void InputServer::RemoveControlEntries(InputControl* control)
{
    // Backwards, because removing an entry moves the later ones down; this way none is skipped
    // when the control is listed more than once.
    for (int i = controls.Count() - 1; i >= 0; --i)
        if (controls[i] == control)
            controls.RemoveAt(i);
}

void InputServer::DestroyControl(const char* controlName)
{
    InputControl* control = FindControl(controlName);
    if (!control)
        return;
    RemoveControlEntries(control);
    // The returned pointer is dropped at once, which frees a control of the server's own. For one
    // kept by a caller it is null and nothing is freed.
    TakeOwnedControl(control);
}

// Null means that the server did not own the control, not that it was missing from the list.
std::unique_ptr<InputControl> InputServer::RemoveControl(InputControl* control)
{
    RemoveControlEntries(control);
    return TakeOwnedControl(control);
}

std::unique_ptr<InputControl> InputServer::TakeOwnedControl(InputControl* control)
{
    for (auto it = ownedControls.begin(); it != ownedControls.end(); ++it) {
        if (it->get() == control) {
            std::unique_ptr<InputControl> taken = std::move(*it);
            ownedControls.erase(it);
            return taken;
        }
    }
    return nullptr;
}

// The first match in list order wins, without regard to case. A null name is looked up as an empty
// one.
InputControl* InputServer::FindControl(const char* controlName) const
{
    for (InputControl* control : controls)
        if (strcasecmp(control->name, controlName ? controlName : "") == 0)
            return control;
    return nullptr;
}

void InputServer::EnableControls(int32_t group, int32_t mode, bool enable)
{
    // Mode 0 ignores the group and reaches every listed control.
    if (mode == 0) {
        for (InputControl* control : controls)
            control->enabled = enable;
        return;
    }
    // Mode 1 reaches the groups up to and including the group, mode 2 only
    // those below it (compared as unsigned, so group -1 is below none).
    if (mode & 3) {
        for (InputControl* control : controls)
            if (static_cast<uint32_t>(control->group) < static_cast<uint32_t>(group))
                control->enabled = enable;
    }
    if (mode & 1) {
        for (InputControl* control : controls)
            if (control->group == group)
                control->enabled = enable;
    }
}

// One bit per list position: with controls 0 and 2 enabled the word is 5. Positions, not names,
// link the word to the controls, so removing a control between push and pop shifts the flags of
// those after it.
void InputServer::PushCtrlState()
{
    if (stateDepth > INPUT_STATE_STACK - 1)
        FatalError("InputServer::PushCtrlState() -> Stack overflow.");
    uint32_t word = 0;
    for (int i = 0; i < controls.Count(); ++i)
        if (controls[i]->enabled)
            word |= 1u << (i % 32);
    stateCounts[stateDepth] = controls.Count();
    stateStack[stateDepth++] = word;
}

InputServer* CreateAppInputServer(HWND gameWindow, bool windowed)
{
    InputServer* server = new InputServer();
    server->systemCursor = windowed;
    server->ShowSystemCursor(false);
    if (!server->Initialize(nullptr, gameWindow, false, true))
        FatalError("Can't initialize input devices");
    server->sensitivity = 2.5f;
    // As an unsigned number group -1 is the highest there is, so EnableControls for groups 0 and
    // up passes this control by unless the mode is 0.
    server->CreateControl("default", -1);
    return server;
}

void InputServer::PopCtrlState()
{
    if (stateDepth <= 0) {
        LogMessage("WARNING: InputServer::PopCtrlState() -> Stack is empty.");
        return;
    }
    const uint32_t word = stateStack[--stateDepth];
    // Pushed with three controls and popped with five, the first three are restored and the two
    // newer ones keep their flags. With fewer than at the push, the current count keeps the index
    // in range.
    const int32_t pushed = std::min(stateCounts[stateDepth], controls.Count());
    for (int i = 0; i < pushed; ++i)
        controls[i]->enabled = (word & (1u << (i % 32))) != 0;
}

}  // namespace Vask
