/*
 * Turns SDL events into buffered keyboard and mouse records behind DirectInput-style interfaces.
 * DirectInput8Create hands out the factory, whose CreateDevice makes devices that enter themselves
 * in a shared registry. One SDL event watch, present while at least one device exists, passes
 * events to the registered devices; acquired ones queue records, and GetDeviceData drains them. A
 * caller sets the data format, a buffer size and usually a cooperative level before Acquire, since
 * these settings are refused while the device is acquired. The free functions at the end cover the
 * cursor, key names, focus and screen size.
 */
#include "Platform/Input/DInput.h"

#include "Platform/Os/Dialog.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

const GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Key = {0x55728220, 0xD33C, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID IID_IDirectInput8A = {0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};

// SetDataFormat recognises these two objects by address, so callers must pass them and not copies.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), 16, 0x2, 256, 256};
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), 16, 0x2, 16, 7};

namespace {

using namespace Vask::Input;

// A bytewise comparison works because a GUID is 16 bytes with no padding between its fields.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// DIK code -> SDL scancode; 0 where the key has no SDL counterpart.
struct KeyPair {
    uint8_t dik;
    SDL_Scancode scancode;
};
// Each code may appear once per column: KeyTables fills both directions from this list, and a
// repeated code would overwrite the earlier entry.
const KeyPair KEY_PAIRS[] = {
    {0x01, SDL_SCANCODE_ESCAPE}, {0x02, SDL_SCANCODE_1}, {0x03, SDL_SCANCODE_2}, {0x04, SDL_SCANCODE_3},
    {0x05, SDL_SCANCODE_4}, {0x06, SDL_SCANCODE_5}, {0x07, SDL_SCANCODE_6}, {0x08, SDL_SCANCODE_7},
    {0x09, SDL_SCANCODE_8}, {0x0A, SDL_SCANCODE_9}, {0x0B, SDL_SCANCODE_0}, {0x0C, SDL_SCANCODE_MINUS},
    {0x0D, SDL_SCANCODE_EQUALS}, {0x0E, SDL_SCANCODE_BACKSPACE}, {0x0F, SDL_SCANCODE_TAB},
    {0x10, SDL_SCANCODE_Q}, {0x11, SDL_SCANCODE_W}, {0x12, SDL_SCANCODE_E}, {0x13, SDL_SCANCODE_R},
    {0x14, SDL_SCANCODE_T}, {0x15, SDL_SCANCODE_Y}, {0x16, SDL_SCANCODE_U}, {0x17, SDL_SCANCODE_I},
    {0x18, SDL_SCANCODE_O}, {0x19, SDL_SCANCODE_P}, {0x1A, SDL_SCANCODE_LEFTBRACKET},
    {0x1B, SDL_SCANCODE_RIGHTBRACKET}, {0x1C, SDL_SCANCODE_RETURN}, {0x1D, SDL_SCANCODE_LCTRL},
    {0x1E, SDL_SCANCODE_A}, {0x1F, SDL_SCANCODE_S}, {0x20, SDL_SCANCODE_D}, {0x21, SDL_SCANCODE_F},
    {0x22, SDL_SCANCODE_G}, {0x23, SDL_SCANCODE_H}, {0x24, SDL_SCANCODE_J}, {0x25, SDL_SCANCODE_K},
    {0x26, SDL_SCANCODE_L}, {0x27, SDL_SCANCODE_SEMICOLON}, {0x28, SDL_SCANCODE_APOSTROPHE},
    {0x29, SDL_SCANCODE_GRAVE}, {0x2A, SDL_SCANCODE_LSHIFT}, {0x2B, SDL_SCANCODE_BACKSLASH},
    {0x2C, SDL_SCANCODE_Z}, {0x2D, SDL_SCANCODE_X}, {0x2E, SDL_SCANCODE_C}, {0x2F, SDL_SCANCODE_V},
    {0x30, SDL_SCANCODE_B}, {0x31, SDL_SCANCODE_N}, {0x32, SDL_SCANCODE_M}, {0x33, SDL_SCANCODE_COMMA},
    {0x34, SDL_SCANCODE_PERIOD}, {0x35, SDL_SCANCODE_SLASH}, {0x36, SDL_SCANCODE_RSHIFT},
    {0x37, SDL_SCANCODE_KP_MULTIPLY}, {0x38, SDL_SCANCODE_LALT}, {0x39, SDL_SCANCODE_SPACE},
    {0x3A, SDL_SCANCODE_CAPSLOCK}, {0x3B, SDL_SCANCODE_F1}, {0x3C, SDL_SCANCODE_F2}, {0x3D, SDL_SCANCODE_F3},
    {0x3E, SDL_SCANCODE_F4}, {0x3F, SDL_SCANCODE_F5}, {0x40, SDL_SCANCODE_F6}, {0x41, SDL_SCANCODE_F7},
    {0x42, SDL_SCANCODE_F8}, {0x43, SDL_SCANCODE_F9}, {0x44, SDL_SCANCODE_F10},
    {0x45, SDL_SCANCODE_NUMLOCKCLEAR}, {0x46, SDL_SCANCODE_SCROLLLOCK}, {0x47, SDL_SCANCODE_KP_7},
    {0x48, SDL_SCANCODE_KP_8}, {0x49, SDL_SCANCODE_KP_9}, {0x4A, SDL_SCANCODE_KP_MINUS},
    {0x4B, SDL_SCANCODE_KP_4}, {0x4C, SDL_SCANCODE_KP_5}, {0x4D, SDL_SCANCODE_KP_6},
    {0x4E, SDL_SCANCODE_KP_PLUS}, {0x4F, SDL_SCANCODE_KP_1}, {0x50, SDL_SCANCODE_KP_2},
    {0x51, SDL_SCANCODE_KP_3}, {0x52, SDL_SCANCODE_KP_0}, {0x53, SDL_SCANCODE_KP_PERIOD},
    {0x56, SDL_SCANCODE_NONUSBACKSLASH}, {0x57, SDL_SCANCODE_F11}, {0x58, SDL_SCANCODE_F12},
    {0x64, SDL_SCANCODE_F13}, {0x65, SDL_SCANCODE_F14}, {0x66, SDL_SCANCODE_F15},
    {0x70, SDL_SCANCODE_INTERNATIONAL2}, {0x79, SDL_SCANCODE_INTERNATIONAL4},
    {0x7B, SDL_SCANCODE_INTERNATIONAL5}, {0x7D, SDL_SCANCODE_INTERNATIONAL3},
    {0x8D, SDL_SCANCODE_KP_EQUALS}, {0x9C, SDL_SCANCODE_KP_ENTER}, {0x9D, SDL_SCANCODE_RCTRL},
    {0xA0, SDL_SCANCODE_MUTE}, {0xAE, SDL_SCANCODE_VOLUMEDOWN}, {0xB0, SDL_SCANCODE_VOLUMEUP},
    {0xB3, SDL_SCANCODE_KP_COMMA}, {0xB5, SDL_SCANCODE_KP_DIVIDE}, {0xB7, SDL_SCANCODE_PRINTSCREEN},
    {0xB8, SDL_SCANCODE_RALT}, {0xC5, SDL_SCANCODE_PAUSE}, {0xC7, SDL_SCANCODE_HOME}, {0xC8, SDL_SCANCODE_UP},
    {0xC9, SDL_SCANCODE_PAGEUP}, {0xCB, SDL_SCANCODE_LEFT}, {0xCD, SDL_SCANCODE_RIGHT},
    {0xCF, SDL_SCANCODE_END}, {0xD0, SDL_SCANCODE_DOWN}, {0xD1, SDL_SCANCODE_PAGEDOWN},
    {0xD2, SDL_SCANCODE_INSERT}, {0xD3, SDL_SCANCODE_DELETE}, {0xDB, SDL_SCANCODE_LGUI},
    {0xDC, SDL_SCANCODE_RGUI}, {0xDD, SDL_SCANCODE_APPLICATION}, {0xDE, SDL_SCANCODE_POWER},
    {0xDF, SDL_SCANCODE_SLEEP},
};

// Two direct lookup arrays, one for each direction. They start zeroed, so a code without a pair
// reads as 0, which callers take as "no counterpart".
struct KeyTables {
    uint16_t toScancode[256] = {};
    uint8_t toDik[SDL_NUM_SCANCODES] = {};
    KeyTables()
    {
        for (const KeyPair& pair : KEY_PAIRS) {
            toScancode[pair.dik] = static_cast<uint16_t>(pair.scancode);
            toDik[pair.scancode] = pair.dik;
        }
    }
};

const KeyTables& Keys()
{
    // Built on the first call, and the language makes that initialisation safe when several
    // threads arrive together. The tables are constant afterwards, so lookups need no lock.
    static const KeyTables tables;
    return tables;
}

// Atomic because Acquire reads it before taking the registry lock, and SetAcquireRefused writes it
// without that lock.
std::atomic<bool> g_bAcquireRefused{false};
DWORD g_dwLastError = 0;

class Device;

// The devices that exist, the cursor as SDL last reported it, and the event
// watch that feeds them. SDL may run the watch on the thread that pushes an
// event, so everything here is behind one lock.
struct DeviceRegistry {
    // Recursive, so that a thread already holding it can enter again, for instance if an SDL call
    // made under the lock raises an event that runs the watch on the same thread.
    std::recursive_mutex lock;
    std::vector<Device*> devices;
    bool watching = false;
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    bool cursorKnown = false;
    // Shared by all devices, so keyboard and mouse records can be merged in the order they were
    // stored. The first record gets 1.
    DWORD sequence = 0;
};

DeviceRegistry& Registry()
{
    static DeviceRegistry registry;
    return registry;
}

// Declared early because the Device constructor and Release name it, while its body needs the
// complete Device class.
int SDLCALL WatchEvents(void* user, SDL_Event* event);

enum class DeviceKind { Keyboard, Mouse };

class Device final : public IDirectInputDevice8A {
public:
    // Registers the new device, and the first one also installs the watch. Events may arrive from
    // here on, but OnEvent drops them until Acquire succeeds.
    explicit Device(DeviceKind kind) : m_kind(kind)
    {
        DeviceRegistry& registry = Registry();
        std::lock_guard<std::recursive_mutex> guard(registry.lock);
        registry.devices.push_back(this);
        if (!registry.watching) {
            SDL_AddEventWatch(WatchEvents, nullptr);
            registry.watching = true;
        }
    }

    DWORD AddRef() override { return ++m_refs; }
    // The last release undoes things in order: Unacquire takes an exclusive mouse out of relative
    // mode, then the device leaves the registry under the lock, so the watch cannot reach it once
    // it is deleted. When no device remains, the watch goes too, and the next device installs it
    // again. The count is returned from a local because the object no longer exists by then.
    DWORD Release() override
    {
        const DWORD refs = --m_refs;
        if (refs == 0) {
            Unacquire();
            DeviceRegistry& registry = Registry();
            std::lock_guard<std::recursive_mutex> guard(registry.lock);
            registry.devices.erase(std::remove(registry.devices.begin(), registry.devices.end(), this),
                                   registry.devices.end());
            if (registry.devices.empty() && registry.watching) {
                SDL_DelEventWatch(WatchEvents, nullptr);
                registry.watching = false;
            }
            delete this;
        }
        return refs;
    }

    HRESULT SetDataFormat(const DIDATAFORMAT* format) override
    {
        if (!format)
            return DIERR_INVALIDPARAM;
        if (m_acquired)
            return DIERR_ACQUIRED;
        const DIDATAFORMAT& expected = m_kind == DeviceKind::Keyboard ? c_dfDIKeyboard : c_dfDIMouse;
        // Compares addresses, not contents: a keyboard accepts only c_dfDIKeyboard itself and a
        // mouse only c_dfDIMouse.
        if (format != &expected)
            return DIERR_INVALIDPARAM;
        m_bFormatSet = true;
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override
    {
        // Exactly one flag of each pair must be set. For example, 0x5 (exclusive, foreground)
        // passes if a window is given, 0x3 fails because both sharing flags are set and no place
        // is, and 0x6 without a window fails. Other bits are stored but not checked.
        const DWORD sharing = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
        const DWORD place = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
        if (sharing == 0 || sharing == (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE) || place == 0 ||
            place == (DISCL_FOREGROUND | DISCL_BACKGROUND) || (place == DISCL_FOREGROUND && !window))
            return DIERR_INVALIDPARAM;
        if (m_acquired)
            return DIERR_ACQUIRED;
        m_window = window;
        m_dwCooperation = flags;
        return DI_OK;
    }

    HRESULT SetProperty(DIPROPID property, const DIPROPHEADER* header) override
    {
        // The property is an identifier disguised as a pointer, so it is compared and must never
        // be dereferenced. The dwSize test comes before the cast below, which reads past the
        // header into dwData.
        if (!header || property != DIPROP_BUFFERSIZE || header->dwHow != DIPH_DEVICE ||
            header->dwSize < sizeof(DIPROPDWORD))
            return DIERR_INVALIDPARAM;
        if (m_acquired)
            return DIERR_ACQUIRED;
        std::lock_guard<std::recursive_mutex> guard(Registry().lock);
        m_dwCapacity = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
        // Records queued under the previous capacity are discarded, so the queue cannot start out
        // longer than the new limit.
        m_records.clear();
        return DI_OK;
    }

    // Starts collecting with an empty queue, so nothing from an earlier acquisition leaks into the
    // new one. The refusal and focus tests come before the test for an existing acquisition: a
    // device that is already acquired can get DIERR_OTHERAPPHASPRIO here and still stay acquired.
    HRESULT Acquire() override
    {
        if (!m_bFormatSet)
            return DIERR_INVALIDPARAM;
        if (g_bAcquireRefused)
            return DIERR_OTHERAPPHASPRIO;
        // A foreground device needs the window to have the input focus.
        // Without a display there is no focus to have, and the window
        // counts as the foreground one.
        if ((m_dwCooperation & DISCL_FOREGROUND) && m_window && !Vask::Input::WindowHasFocus(m_window))
            return DIERR_OTHERAPPHASPRIO;
        std::lock_guard<std::recursive_mutex> guard(Registry().lock);
        if (m_acquired)
            return DI_NOEFFECT;
        m_acquired = true;
        // A loss that was not yet read is forgotten here; otherwise the first read after a
        // successful Acquire would report DIERR_INPUTLOST.
        m_lost = false;
        m_records.clear();
        m_overflow = false;
        // Relative mode hides the cursor and keeps motion coming when it would otherwise stop at a
        // screen edge. UnacquireLocked switches it off under the same condition.
        if (m_kind == DeviceKind::Mouse && (m_dwCooperation & DISCL_EXCLUSIVE))
            SDL_SetRelativeMouseMode(SDL_TRUE);
        return DI_OK;
    }

    HRESULT Unacquire() override
    {
        std::lock_guard<std::recursive_mutex> guard(Registry().lock);
        return UnacquireLocked(false);
    }

    // Moves the oldest records to the caller and removes them from the queue. With 5 waiting and
    // room for 3, it returns 3 and leaves 2 for the next call. A null records pointer discards
    // that many without copying them.
    HRESULT GetDeviceData(DWORD recordSize, DIDEVICEOBJECTDATA* records, DWORD* inOut, DWORD flags) override
    {
        if (!inOut || recordSize != sizeof(DIDEVICEOBJECTDATA) || flags != 0)
            return DIERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> guard(Registry().lock);
        // The loss is reported once. Later reads fall through to DIERR_NOTACQUIRED until the
        // caller acquires the device again.
        if (m_lost) {
            m_lost = false;
            *inOut = 0;
            return DIERR_INPUTLOST;
        }
        if (!m_acquired) {
            *inOut = 0;
            return DIERR_NOTACQUIRED;
        }
        const DWORD count = std::min<DWORD>(*inOut, static_cast<DWORD>(m_records.size()));
        if (records)
            std::copy(m_records.begin(), m_records.begin() + count, records);
        m_records.erase(m_records.begin(), m_records.begin() + count);
        *inOut = count;
        // Reading clears the flag, even when *inOut was 0. DI_BUFFEROVERFLOW is a success code, so
        // the records returned with it count.
        const bool overflow = m_overflow;
        m_overflow = false;
        return overflow ? DI_BUFFEROVERFLOW : DI_OK;
    }

    // Describes one key, looked up by its offset, which in the keyboard format is the DIK code
    // itself. Offset 0x1E, the A key, gives dwType 0x1E0C. A mouse, or a code without an SDL key,
    // yields DIERR_OBJECTNOTFOUND.
    HRESULT GetObjectInfo(DIDEVICEOBJECTINSTANCEA* info, DWORD object, DWORD how) override
    {
        if (!info || info->dwSize != sizeof(DIDEVICEOBJECTINSTANCEA) || how != DIPH_BYOFFSET)
            return DIERR_INVALIDPARAM;
        if (m_kind != DeviceKind::Keyboard || object > 255)
            return DIERR_OBJECTNOTFOUND;
        const int scancode = DikToScancode(static_cast<int>(object));
        if (scancode == 0)
            return DIERR_OBJECTNOTFOUND;
        info->guidType = GUID_Key;
        info->dwOfs = object;
        info->dwType = 0x0C | (object << 8);  // a button-like key with its instance number
        info->dwFlags = 0;
        const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
        // strncpy writes no terminator when the name fills the space, so the last byte is set by
        // hand.
        std::strncpy(info->tszName, name ? name : "", sizeof(info->tszName) - 1);
        info->tszName[sizeof(info->tszName) - 1] = '\0';
        return DI_OK;
    }

    // Called with the registry lock held.
    void OnEvent(const SDL_Event& event)
    {
        if (!m_acquired)
            return;
        // The time of delivery, not the event's own timestamp. Both axes of one motion share it.
        const DWORD time = SDL_GetTicks();
        if (m_kind == DeviceKind::Keyboard) {
            // A key without a DIK code is dropped here. Otherwise the record's offset is that
            // code, and its data is 0x80 for a press and 0 for a release.
            if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && !event.key.repeat) {
                const int dik = ScancodeToDik(event.key.keysym.scancode);
                if (dik != 0)
                    Add(static_cast<DWORD>(dik), event.type == SDL_KEYDOWN ? 0x80u : 0u, time);
            }
            return;
        }
        switch (event.type) {
        // One motion gives up to two records, one per axis that moved. Negative steps are stored
        // in two's complement: -3 becomes 0xFFFFFFFD, which a reader must cast back to a signed
        // type.
        case SDL_MOUSEMOTION:
            if (event.motion.xrel != 0)
                Add(DIMOFS_X, static_cast<DWORD>(event.motion.xrel), time);
            if (event.motion.yrel != 0)
                Add(DIMOFS_Y, static_cast<DWORD>(event.motion.yrel), time);
            break;
        case SDL_MOUSEWHEEL: {
            int32_t notches = event.wheel.y;
            // SDL negates the values when the system uses flipped scrolling; undoing that gives
            // the same sign for the same wheel movement on either setting.
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                notches = -notches;
            if (notches != 0)
                Add(DIMOFS_Z, static_cast<DWORD>(notches * 120), time);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            DWORD offset = 0;
            // Mapped by name because the numbering differs: SDL counts the middle button as 2 and
            // the right as 3, while here the right button comes before the middle. Buttons beyond
            // X1 produce no record.
            switch (event.button.button) {
            case SDL_BUTTON_LEFT: offset = DIMOFS_BUTTON0; break;
            case SDL_BUTTON_RIGHT: offset = DIMOFS_BUTTON1; break;
            case SDL_BUTTON_MIDDLE: offset = DIMOFS_BUTTON2; break;
            case SDL_BUTTON_X1: offset = DIMOFS_BUTTON3; break;
            default: return;
            }
            Add(offset, event.type == SDL_MOUSEBUTTONDOWN ? 0x80u : 0u, time);
            break;
        }
        default:
            break;
        }
    }

    // The window lost the focus: a foreground device loses its acquisition,
    // and its next read reports the loss.
    void OnFocusLost(HWND window)
    {
        // Calls UnacquireLocked directly because Unacquire would pass false and the loss would go
        // unreported. The caller holds the lock. Background devices and those tied to another
        // window are left alone.
        if (m_acquired && (m_dwCooperation & DISCL_FOREGROUND) && window == m_window) {
            UnacquireLocked(true);
        }
    }

private:
    // Private, so that outside code cannot delete a device and must go through Release, which also
    // unregisters it.
    ~Device() override = default;

    // Ends the acquisition and drops unread records; the caller holds the registry lock. If the
    // device is not acquired, nothing changes, so an Unacquire after a focus loss still leaves
    // that loss for the next read to report.
    HRESULT UnacquireLocked(bool lost)
    {
        if (!m_acquired)
            return DI_NOEFFECT;
        m_acquired = false;
        m_lost = lost;
        m_records.clear();
        // The cooperative level cannot change while the device is acquired, so this test gives the
        // same answer as the one in Acquire and the two mode switches stay paired.
        if (m_kind == DeviceKind::Mouse && (m_dwCooperation & DISCL_EXCLUSIVE))
            SDL_SetRelativeMouseMode(SDL_FALSE);
        return DI_OK;
    }

    void Add(DWORD offset, DWORD data, DWORD time)
    {
        // As DirectInput does, a full buffer keeps its records and drops the
        // new one; the next read reports the overflow.
        if (m_records.size() >= m_dwCapacity) {
            m_overflow = true;
            return;
        }
        // The sequence number advances only for stored records, so dropped ones leave no gap in
        // it. The caller holds the registry lock that guards the counter.
        m_records.push_back({offset, data, time, ++Registry().sequence, 0});
    }

    DeviceKind m_kind;
    // The creator owns this first reference and gives it up with Release.
    DWORD m_refs = 1;
    bool m_bFormatSet = false;
    HWND m_window = nullptr;
    DWORD m_dwCooperation = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    // With the initial 0, every event counts as an overflow and nothing is stored, so buffered
    // reading needs SetProperty first.
    DWORD m_dwCapacity = 0;
    bool m_acquired = false;
    bool m_lost = false;
    bool m_overflow = false;
    std::vector<DIDEVICEOBJECTDATA> m_records;
};

// Runs for each event added to SDL's queue and holds the lock while it visits the devices, so none
// can be removed meanwhile. SDL ignores a watch's return value.
int SDLCALL WatchEvents(void*, SDL_Event* event)
{
    DeviceRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    // The position is tracked whether or not a device is acquired, because GetCursorClientPos
    // depends on it.
    if (event->type == SDL_MOUSEMOTION) {
        registry.cursorX = event->motion.x;
        registry.cursorY = event->motion.y;
        registry.cursorKnown = true;
    }
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        HWND window = SDL_GetWindowFromID(event->window.windowID);
        for (Device* device : registry.devices)
            device->OnFocusLost(window);
        return 0;
    }
    for (Device* device : registry.devices)
        device->OnEvent(*event);
    return 0;
}

// Only a factory: devices keep no link to it, so it may be released while they are still in use.
class DirectInput final : public IDirectInput8A {
public:
    DWORD AddRef() override { return ++m_refs; }
    DWORD Release() override
    {
        const DWORD refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }

    // Each call makes a new device with its own queue and acquisition state, so two keyboards
    // created here both receive each key event. For an unknown GUID, *out is left null.
    HRESULT CreateDevice(const GUID& guid, IDirectInputDevice8A** out, void*) override
    {
        if (!out)
            return DIERR_INVALIDPARAM;
        *out = nullptr;
        if (SameGuid(guid, GUID_SysKeyboard))
            *out = new Device(DeviceKind::Keyboard);
        else if (SameGuid(guid, GUID_SysMouse))
            *out = new Device(DeviceKind::Mouse);
        else
            return DIERR_DEVICENOTREG;
        return DI_OK;
    }

private:
    ~DirectInput() override = default;
    DWORD m_refs = 1;
};

}  // namespace

HRESULT DirectInput8Create(void*, DWORD version, const GUID& iid, void** out, void*)
{
    if (!out)
        return DIERR_INVALIDPARAM;
    *out = nullptr;
    // Only versions below 0x0800 are refused: 0x0700 fails, while a higher number passes.
    if (version < DIRECTINPUT_VERSION)
        return DIERR_OLDDIRECTINPUTVERSION;
    if (!SameGuid(iid, IID_IDirectInput8A))
        return DIERR_NOINTERFACE;
    // The event queue must exist for the watch; the video subsystem (and
    // with it keyboard and mouse) comes with the window.
    if (!SDL_WasInit(SDL_INIT_EVENTS) && SDL_InitSubSystem(SDL_INIT_EVENTS) != 0)
        return DIERR_GENERIC;
    *out = static_cast<IDirectInput8A*>(new DirectInput());
    return DI_OK;
}

namespace Vask::Input {

// The range check guards the array index, so a code outside 0 to 255 gives 0 just as an unmapped
// one does.
int DikToScancode(int dik) { return dik >= 0 && dik < 256 ? Keys().toScancode[dik] : 0; }

int ScancodeToDik(int scancode) { return scancode >= 0 && scancode < SDL_NUM_SCANCODES ? Keys().toDik[scancode] : 0; }

// Calls nest. From 0, two hides give -2; one show gives -1 and the cursor stays hidden, and a
// second reaches 0 and shows it. The counter moves even before the video subsystem is up, when SDL
// is not told.
int ShowCursor(bool show)
{
    static int counter = 0;
    counter += show ? 1 : -1;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(counter >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return counter;
}

bool GetCursorClientPos(HWND, Point* out)
{
    if (!out)
        return false;
    DeviceRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    // Until the first motion event, SDL is asked on each call, and cursorKnown stays false so that
    // the answer is not kept for good. Without the video subsystem the result is 0, 0 and still
    // counts as success.
    if (!registry.cursorKnown && SDL_WasInit(SDL_INIT_VIDEO)) {
        int x = 0;
        int y = 0;
        SDL_GetMouseState(&x, &y);
        registry.cursorX = x;
        registry.cursorY = y;
    }
    out->x = registry.cursorX;
    out->y = registry.cursorY;
    return true;
}

void GetPrimaryScreenSize(int* width, int* height)
{
    SDL_DisplayMode mode{};
    // Display 0 is taken as the primary one. Either output pointer may be null if the caller does
    // not need that value.
    const bool known = SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &mode) == 0;
    if (width)
        *width = known ? mode.w : 0;
    if (height)
        *height = known ? mode.h : 0;
}

int GetKeyNameTextA(LONG lParam, char* buffer, int size)
{
    // Rebuilds the DIK code: the low seven bits come from the scan code, and the extended bit adds
    // 0x80. For right Ctrl, 0x011D0000 gives 0x1D, then 0x9D.
    const int dik = ((lParam >> 16) & 0x7F) | ((lParam & (1 << 24)) ? 0x80 : 0);
    const int scancode = DikToScancode(dik);
    // The key's name under the current keyboard layout comes first; if that is empty, the name of
    // its physical position is used.
    const char* name = scancode ? SDL_GetKeyName(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode))) : "";
    if (!name || !*name)
        name = scancode ? SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)) : "";
    if (!buffer || size < 1 || !name || !*name) {
        g_dwLastError = 0x57;  // the parameter is incorrect
        return 0;
    }
    // Long names are cut to fit: "Return" in a buffer of 4 becomes "Ret", and the function returns
    // 3.
    std::strncpy(buffer, name, static_cast<size_t>(size) - 1);
    buffer[size - 1] = '\0';
    return static_cast<int>(std::strlen(buffer));
}

// Success does not reset the value, so it means something only right after GetKeyNameTextA has
// returned 0.
DWORD GetLastError() { return g_dwLastError; }

bool WindowHasFocus(HWND window)
{
    // The order matters: SDL is asked for flags only when there is a display and a window. A null
    // window counts as focused.
    return !Vask::Os::HasDisplay() || !window || (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

// Takes effect at the next Acquire; a device already acquired keeps collecting.
void SetAcquireRefused(bool refused) { g_bAcquireRefused = refused; }

}  // namespace Vask::Input
