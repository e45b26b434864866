#pragma once
// Console variables: named, typed global settings. Each subsystem defines its
// variables as static objects next to the code that reads them; they register
// themselves in one global list while static objects are constructed, before
// the program's entry runs, and unregister in their destructors.
//
//     ConVar r_shadows("r_shadows", 1);          // int
//     ConVar r_farclip("r_farclip", 4000.0f);    // float
//     ConVar d_fps("d_fps", false);              // bool
//     ConVar g_levelsdir("g_levelsdir", "Levels\\");
//
// The list is a pair of plain pointers that are constant-initialised, so a
// variable may register from any translation unit in any order; the engine's
// own variables take their fixed places in it (Core/ConVarOrder.h), others
// are appended.
#include <cstdint>
#include <memory>

namespace Vask {

class ConVar {
public:
    enum Type : uint16_t {
        TYPE_NONE = 0,
        TYPE_BOOL = 1,
        TYPE_FLOAT = 2,
        TYPE_STRING = 3,
        TYPE_INT = 4,
    };

    // A variable that is not registered yet; one of the Init operations
    // gives it a name, a type and a value and appends it to the list.
    constexpr ConVar() = default;
    ConVar(const char* name, bool value) { InitBool(name, value); }
    ConVar(const char* name, int32_t value) { InitInt(name, value); }
    ConVar(const char* name, float value) { InitFloat(name, value); }
    ConVar(const char* name, const char* value) { InitString(name, value); }
    ~ConVar();

    ConVar(const ConVar&) = delete;
    ConVar& operator=(const ConVar&) = delete;

    void InitBool(const char* name, bool value);
    void InitInt(const char* name, int32_t value);
    void InitFloat(const char* name, float value);
    void InitString(const char* name, const char* value);

    // Replaces the text of a string variable: a text shorter than the buffer
    // reuses it, a longer one gets a new buffer of its length + 16 bytes.
    // Null empties the text. Nothing for variables of other types.
    void SetString(const char* text);

    Type GetType() const { return static_cast<Type>(m_wType); }
    const char* GetName() const { return m_szName; }
    uint16_t GetStringCapacity() const { return m_wStringCapacity; }
    ConVar* GetNext() const { return m_pNext; }
    ConVar* GetPrev() const { return m_pPrev; }

    // The value, read by the type's accessor. Readers take it at each use;
    // there is no change notification.
    bool GetBool() const { return m_Value.b; }
    int32_t GetInt() const { return m_Value.i; }
    float GetFloat() const { return m_Value.f; }
    // The text of a string variable; empty for the other types.
    const char* GetString() const { return m_szText ? m_szText.get() : ""; }

    // Each setter changes only a variable of its own type.
    void SetBool(bool value)
    {
        if (m_wType == TYPE_BOOL)
            m_Value.b = value;
    }
    void SetInt(int32_t value)
    {
        if (m_wType == TYPE_INT)
            m_Value.i = value;
    }
    void SetFloat(float value)
    {
        if (m_wType == TYPE_FLOAT)
            m_Value.f = value;
    }

    // Longest text a string variable keeps; the capacity is a 16-bit count.
    static constexpr uint32_t MAX_STRING_LENGTH = 0xFFFF - 16;

private:
    union Value {
        bool b;
        float f;
        int32_t i;
    };

    void Register(const char* name, Type type);
    bool IsRegistered() const;
    void FreeText();

    uint16_t m_wType = TYPE_NONE;
    uint16_t m_wStringCapacity = 0;
    const char* m_szName = nullptr;
    Value m_Value = {.i = 0};
    std::unique_ptr<char[]> m_szText;
    ConVar* m_pNext = nullptr;
    ConVar* m_pPrev = nullptr;
    int32_t m_iOrder = 0;  // place among the engine's static variables (ConVarOrder.h)
};

// First variable whose name equals name without regard to ASCII case.
ConVar* FindConVar(const char* name);
// Head of the variable list (walk with GetNext).
ConVar* GetFirstConVar();

// Set or read a variable by name. A setter does nothing when no variable
// has the name or the variable has another type; a getter then returns
// fallback.
void SetConVarBool(const char* name, bool value);
void SetConVarInt(const char* name, int32_t value);
void SetConVarFloat(const char* name, float value);
bool GetConVarBool(const char* name, bool fallback);
int32_t GetConVarInt(const char* name, int32_t fallback);
float GetConVarFloat(const char* name, float fallback);

// Snapshot of the values of every variable (at most one exists). String
// variables are never restored.
void SaveConVars();
void RestoreConVars();
void DiscardConVarSnapshot();

// Equality of two names (or words) without regard to ASCII letter case;
// false when either is null.
bool ConsoleNameEquals(const char* a, const char* b);

}  // namespace Vask
