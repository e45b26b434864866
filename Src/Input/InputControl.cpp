/*
 * Keeps a control's list of bindings, each joining an action to one or two keys, and turns it into
 * display text or into a file and back. Save packs a header and fixed-size records byte by byte,
 * and Load reads the same layout, checking the header and the record count before it replaces the
 * list. Lookups go by action and take the first match. Display text gets its key names from the
 * input server, while the two free functions at the end search the fixed key table.
 */
#include "Input/InputControl.h"

#include "Core/FourCC.h"
#include "Base/Log.h"
#include "Input/InputServer.h"
#include "Platform/Vfs/Vfs.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// No entry has code 0, so FindKeyCode can return 0 for an unknown name, and a binding can use it
// for an unset key.
struct KeyNameEntry {
    const char* name;
    int code;
};

// In the order the console's names are looked up: the first match wins, so
// "-" finds the main keyboard's minus and "\" the key beside Enter.
const KeyNameEntry KEY_NAMES[] = {
    {"Esc", 1}, {"1", 2}, {"2", 3}, {"3", 4}, {"4", 5},
    {"5", 6}, {"6", 7}, {"7", 8}, {"8", 9}, {"9", 10},
    {"0", 11}, {"-", 12}, {"=", 13}, {"Backspace", 14}, {"Tab", 15},
    {"Q", 16}, {"W", 17}, {"E", 18}, {"R", 19}, {"T", 20},
    {"Y", 21}, {"U", 22}, {"I", 23}, {"O", 24}, {"P", 25},
    {"[", 26}, {"]", 27}, {"Enter", 28}, {"Ctrl", 29}, {"A", 30},
    {"S", 31}, {"D", 32}, {"F", 33}, {"G", 34}, {"H", 35},
    {"J", 36}, {"K", 37}, {"L", 38}, {";", 39}, {"'", 40},
    {"`", 41}, {"Shift", 42}, {"\\", 43}, {"Z", 44}, {"X", 45},
    {"C", 46}, {"V", 47}, {"B", 48}, {"N", 49}, {"M", 50},
    {",", 51}, {".", 52}, {"/", 53}, {"Right Shift", 54}, {"*", 55},
    {"Alt", 56}, {"Caps Lock", 58}, {"Space", 57}, {"F1", 59}, {"F2", 60},
    {"F3", 61}, {"F4", 62}, {"F5", 63}, {"F6", 64}, {"F7", 65},
    {"F8", 66}, {"F9", 67}, {"F10", 68}, {"Num Lock", 69}, {"Scroll Lock", 70},
    {"Num 1", 79}, {"Num 2", 80}, {"Num 3", 81}, {"Num 4", 75}, {"Num 5", 76},
    {"Num 6", 77}, {"Num 7", 71}, {"Num 8", 72}, {"Num 9", 73}, {"Num 0", 82},
    {"-", 74}, {"+", 78}, {"Num Del", 83}, {"\\", 86}, {"Delete", 211},
    {"F11", 87}, {"F12", 88}, {"F13", 100}, {"F14", 101}, {"F15", 102},
    {"Prnt Scrn", 183}, {"Num Enter", 156}, {"Right Ctrl", 157}, {"Num /", 181}, {"Pause", 197},
    {"Home", 199}, {"End", 207}, {"Insert", 210}, {"Left Windows", 219}, {"Right Windows", 220},
    {"Application", 221}, {"Power", 222}, {"Sleep", 223}, {"Right Alt", 184}, {"Up", 200},
    {"Page Up", 201}, {"Left", 203}, {"Right", 205}, {"Down", 208}, {"Page Down", 209},
};
// Stops the build if an entry is lost or added by accident while the table is edited.
static_assert(sizeof(KEY_NAMES) / sizeof(KEY_NAMES[0]) == 110, "the key-name table has 110 entries");

// Writes the lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02
// 01.
void PutU32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutU16(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

// Each byte is widened to unsigned before the shift, since a byte of 0x80 or more moved up by 24
// would not fit a signed int.
uint32_t GetU32(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) | (static_cast<uint32_t>(in[2]) << 16) |
           (static_cast<uint32_t>(in[3]) << 24);
}

// The cast brings back the sign, so the bytes FF FF read as -1, which matches what PutU16 stored.
int16_t GetI16(const uint8_t* in) { return static_cast<int16_t>(in[0] | (in[1] << 8)); }

}  // namespace

InputControl::InputControl(const char* controlName, InputServer* owner, int32_t controlGroup)
    : group(controlGroup), server(owner)
{
    StrCopy(name, controlName ? controlName : "", sizeof(name));
}

InputControl::~InputControl() = default;

// Does not check whether the action is already bound. When two bindings share an action,
// FindBinding sees only the one with the lower index.
void InputControl::AddBinding(int16_t action, int16_t key1, int16_t key2, int32_t flags, int32_t userValue)
{
    InputBinding binding;
    binding.action = action;
    binding.key1 = key1;
    binding.key2 = key2;
    binding.flags = flags;
    binding.userValue = userValue;
    bindings.Add(binding);
}

int InputControl::FindBinding(int16_t action) const
{
    for (int i = 0; i < bindings.Count(); ++i)
        if (bindings[i].action == action)
            return i;
    return -1;
}

void InputControl::RemoveBinding(int16_t action) { RemoveBindingAt(FindBinding(action)); }

void InputControl::RemoveBindingAt(int index) { bindings.RemoveAt(index); }

// Returns the buffer, or null on failure. If the buffer is too small, length receives the size
// needed so that the caller can try again; for an action without a binding length is left alone,
// which tells the two cases apart.
const char* InputControl::GetBindingText(int16_t action, char* buffer, int* length) const
{
    if (!buffer || !length)
        return nullptr;
    if (*length < BINDING_TEXT_SIZE) {
        *length = BINDING_TEXT_SIZE;
        return nullptr;
    }
    const int index = FindBinding(action);
    if (index < 0)
        return nullptr;
    const InputBinding& binding = bindings[index];
    // Key 0 means no key. An action whose binding has both keys unset still gets a text, unlike an
    // action with no binding.
    if (binding.key1 == 0 && binding.key2 == 0) {
        std::snprintf(buffer, static_cast<size_t>(*length), "Not assigned");
        return buffer;
    }
    // Zeroed so that the names are empty strings when there is no server to fill them.
    char names[2][64] = {};
    if (server) {
        server->GetKeyName(binding.key1, names[0], sizeof(names[0]));
        server->GetKeyName(binding.key2, names[1], sizeof(names[1]));
    }
    // With one key set, only its name is shown. With two, the flag decides: Ctrl and A read "Ctrl
    // + A" when both must be held and "Ctrl or A" otherwise.
    if (binding.key1 == 0)
        std::snprintf(buffer, static_cast<size_t>(*length), "%s", names[1]);
    else if (binding.key2 == 0)
        std::snprintf(buffer, static_cast<size_t>(*length), "%s", names[0]);
    else
        std::snprintf(buffer, static_cast<size_t>(*length), (binding.flags & BINDING_BOTH_KEYS) ? "%s + %s" : "%s or %s",
                      names[0], names[1]);
    return buffer;
}

// Opening the file empties it, so a failed write leaves a partial file and returns false. The
// userValue of a binding is not stored.
bool InputControl::Save(const char* path) const
{
    if (!path)
        return false;
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    uint8_t header[BINDINGS_HEADER_SIZE];
    PutU32(header, BINDINGS_MAGIC);
    PutU32(header + 4, BINDINGS_VERSION);
    PutU32(header + 8, static_cast<uint32_t>(bindings.Count()));
    bool written = std::fwrite(header, sizeof(header), 1, file) == 1;
    // Stops at the first failed write, but still goes on to close the file.
    for (int i = 0; written && i < bindings.Count(); ++i) {
        const InputBinding& binding = bindings[i];
        uint8_t record[BINDINGS_RECORD_SIZE];
        // A record holds the flags at byte 0, the action at 4 and the two keys at 6 and 8. Load
        // reads the same places, so both must change together, along with the version.
        PutU32(record, static_cast<uint32_t>(binding.flags));
        PutU16(record + 4, static_cast<uint16_t>(binding.action));
        PutU16(record + 6, static_cast<uint16_t>(binding.key1));
        PutU16(record + 8, static_cast<uint16_t>(binding.key2));
        written = std::fwrite(record, sizeof(record), 1, file) == 1;
    }
    // A failed close loses buffered records too.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

bool InputControl::Load(const char* path)
{
    if (!path)
        return false;
    IFileStream* stream = VFS_OpenFile(path, VFS_MODE_READ);
    if (!stream)
        return false;
    const uint32_t size = stream->Size();
    const uint8_t* data = stream->GetContent();
    // Tested first in the condition below, so the header fields are read only when all their bytes
    // are there.
    const bool headerRead = data && size >= static_cast<uint32_t>(BINDINGS_HEADER_SIZE);
    if (!headerRead || GetU32(data) != BINDINGS_MAGIC || GetU32(data + 4) != BINDINGS_VERSION) {
        LogMessage("InputControl::Load(%s) -> Incompatiable file version.", path);
        VFS_CloseFile(stream);
        return false;
    }
    // The count comes from the file, so it is compared with the number of whole records that fit
    // in the rest. Dividing the size avoids the overflow that multiplying a huge count could
    // cause. Extra bytes after the last record are accepted.
    const uint32_t count = GetU32(data + 8);
    // Every record must be there before the old bindings are given up.
    if (count > (size - BINDINGS_HEADER_SIZE) / BINDINGS_RECORD_SIZE) {
        LogMessage("WARNING: InputControl::Load(%s) -> File is damaged, %u bindings announced, %u bytes of records.",
                   path, count, size - BINDINGS_HEADER_SIZE);
        VFS_CloseFile(stream);
        return false;
    }
    // Every failure returns before this point, so a bad file leaves the present bindings as they
    // were.
    bindings.Clear();
    const uint8_t* record = data + BINDINGS_HEADER_SIZE;
    for (uint32_t i = 0; i < count; ++i, record += BINDINGS_RECORD_SIZE)
        AddBinding(GetI16(record + 4), GetI16(record + 6), GetI16(record + 8), static_cast<int32_t>(GetU32(record)),
                   0);
    // The records are read straight from the stream's content, so the stream is closed only after
    // the loop.
    VFS_CloseFile(stream);
    return true;
}

// Upper and lower case are treated alike, so "esc" gives 1. Null and unknown names give 0.
int FindKeyCode(const char* keyName)
{
    if (!keyName)
        return 0;
    for (const KeyNameEntry& entry : KEY_NAMES)
        if (strcasecmp(entry.name, keyName) == 0)
            return entry.code;
    return 0;
}

// Going from code to name and back may not return the same code: 74 gives "-", which FindKeyCode
// turns into 12. The text belongs to the table and must not be freed; an unknown code gives null.
const char* FindKeyName(int code)
{
    for (const KeyNameEntry& entry : KEY_NAMES)
        if (entry.code == code)
            return entry.name;
    return nullptr;
}

}  // namespace Vask
