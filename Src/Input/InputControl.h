#pragma once
// Named sets of action bindings. A binding ties one of the game's action
// numbers to one or two keys (DirectInput key codes, or the mouse buttons as
// codes 257 to 260); the input server evaluates the bindings of the enabled
// controls once per frame and calls a control's callback when a binding that
// asks for it changes. A control's bindings can be saved to and restored
// from a bindings file ("VSKC").
#include "Core/Containers.h"

#include <cstdint>

namespace Vask {

class InputServer;
class InputControl;

// Binding flags.
constexpr int32_t BINDING_BOTH_KEYS = 0x2;    // both keys must be held (else either)
constexpr int32_t BINDING_SWALLOW_KEYS = 0x4;  // a change clears both keys in the key table
constexpr int32_t BINDING_NOTIFY = 0x8;        // a change calls the control's callback

struct InputBinding {
    int16_t action = 0;
    int16_t key1 = 0;
    int16_t key2 = 0;
    uint8_t state = 0;
    uint8_t previousState = 0;
    int32_t flags = 0;
    int32_t userValue = 0;
};

using InputCallback = void (*)(InputControl* control, InputBinding* binding, void* user);

// The bindings file: "VSKC" as a little-endian word, the version, the count,
// then 10 bytes per binding (flags, action, key1, key2).
constexpr uint32_t BINDINGS_MAGIC = 0x434B5356u;  // "VSKC"
constexpr uint32_t BINDINGS_VERSION = 0x10000;
constexpr int32_t BINDINGS_HEADER_SIZE = 12;
constexpr int32_t BINDINGS_RECORD_SIZE = 10;
// GetBindingText wants a buffer of at least this many bytes.
constexpr int32_t BINDING_TEXT_SIZE = 128;

class InputControl {
public:
    InputControl(const char* name, InputServer* server, int32_t group);
    ~InputControl();
    InputControl(const InputControl&) = delete;
    InputControl& operator=(const InputControl&) = delete;

    void AddBinding(int16_t action, int16_t key1, int16_t key2, int32_t flags, int32_t userValue);
    int FindBinding(int16_t action) const;
    void RemoveBinding(int16_t action);
    void RemoveBindingAt(int index);
    // The keys of the action as text ("Not assigned", "A", "S + Ctrl",
    // "A or B"). Null for a null buffer or an unknown action; a length below
    // 128 is raised to 128 and null is returned so that the caller retries.
    const char* GetBindingText(int16_t action, char* buffer, int* length) const;

    // A plain file written with the engine's byte order; false when it
    // cannot be written completely.
    bool Save(const char* path) const;
    // Read through the file system. A file whose magic or version differs,
    // or that is shorter than its records, is refused and the bindings stay.
    bool Load(const char* path);

    int32_t group;
    bool enabled = false;
    InputCallback callback = nullptr;
    void* user = nullptr;
    char name[32];
    InputServer* server;
    GrowArray<InputBinding> bindings{8};
};

// The key-name table of the console's "bind" and "unbind": the code of the
// first entry whose name matches without regard to case (0 when none), and
// the first name of a code (null when none).
int FindKeyCode(const char* name);
const char* FindKeyName(int code);

}  // namespace Vask
