/*
 * Holds the console variables in a doubly linked list threaded through the objects, and finds,
 * changes and snapshots them. The Init operations go through Register, which sets name and type,
 * clears the old value and links a new variable in at the place GetConVarOrder gives it. Lookups
 * by name walk the list from its head. SaveConVars records the values in list order and
 * RestoreConVars walks list and record in step, so the list has to keep its members and order
 * between the two.
 */
#include "Core/ConVar.h"

#include "Base/Log.h"
#include "Core/ConVarOrder.h"

#include <cstring>
#include <memory>

namespace Vask {

namespace {

// The variable list. Plain pointers, zero before any constructor runs, so
// registration works whatever order the static objects are built in.
constinit ConVar* g_pFirstConVar = nullptr;
constinit ConVar* g_pLastConVar = nullptr;

// One variable as SaveConVars met it. The restore compares the pointer with the live list and does
// not follow it, so an entry may outlast its variable.
struct SnapshotEntry {
    uint32_t value;
    uint32_t type;
    ConVar* variable;
};

constinit std::unique_ptr<SnapshotEntry[]> g_pSnapshot;
constinit int32_t g_iSnapshotCount = 0;

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Packs a value into 32 bits for the snapshot. A float keeps its bit pattern, so 1.0f is stored as
// 0x3F800000 and returns exactly; a string or untyped variable gives 0.
uint32_t ValueWord(const ConVar& variable)
{
    uint32_t word = 0;
    switch (variable.GetType()) {
    case ConVar::TYPE_BOOL:
        word = variable.GetBool() ? 1u : 0u;
        break;
    case ConVar::TYPE_FLOAT: {
        float value = variable.GetFloat();
        std::memcpy(&word, &value, sizeof(word));
        break;
    }
    case ConVar::TYPE_INT:
        word = static_cast<uint32_t>(variable.GetInt());
        break;
    default:
        break;
    }
    return word;
}

// The reverse of ValueWord. The word carries no type, so the variable must still have the type it
// had when the word was made.
void PutValueWord(ConVar& variable, uint32_t word)
{
    switch (variable.GetType()) {
    case ConVar::TYPE_BOOL:
        variable.SetBool(word != 0);
        break;
    case ConVar::TYPE_FLOAT: {
        float value;
        std::memcpy(&value, &word, sizeof(value));
        variable.SetFloat(value);
        break;
    }
    case ConVar::TYPE_INT:
        variable.SetInt(static_cast<int32_t>(word));
        break;
    default:
        break;
    }
}

}  // namespace

bool ConsoleNameEquals(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    for (;; ++a, ++b) {
        // The terminators take part in the comparison, so a mere prefix is no match: "r_fog"
        // against "r_fogfactor" fails where a zero meets "f".
        if (LowerAscii(*a) != LowerAscii(*b))
            return false;
        // Both characters are equal here, so testing one string for its end covers both.
        if (!*a)
            return true;
    }
}

ConVar::~ConVar()
{
    if (IsRegistered()) {
        if (m_pPrev)
            m_pPrev->m_pNext = m_pNext;
        else
            g_pFirstConVar = m_pNext;
        if (m_pNext)
            m_pNext->m_pPrev = m_pPrev;
        else
            g_pLastConVar = m_pPrev;
        m_pNext = m_pPrev = nullptr;
    }
    FreeText();
}

bool ConVar::IsRegistered() const
{
    // The first variable has no predecessor, just like an unlinked one, and only the head pointer
    // tells them apart.
    return m_pPrev != nullptr || g_pFirstConVar == this;
}

void ConVar::FreeText()
{
    m_szText.reset();
    m_wStringCapacity = 0;
}

void ConVar::Register(const char* name, Type type)
{
    // A variable initialised a second time keeps its place in the list.
    FreeText();
    m_szName = name;
    m_wType = type;
    m_Value.i = 0;
    if (IsRegistered())
        return;
    // The variable goes after the last one whose place is not behind its own.
    m_iOrder = GetConVarOrder(name);
    ConVar* before = g_pLastConVar;
    // The search runs backwards and stops at an equal place, so equals keep their order of
    // registration. With places 3, 7, 7 in the list, a new 5 goes behind the 3 and a new 7 goes
    // last.
    while (before && before->m_iOrder > m_iOrder)
        before = before->m_pPrev;
    m_pPrev = before;
    // Without a predecessor the variable becomes the head, and the old head follows it.
    m_pNext = before ? before->m_pNext : g_pFirstConVar;
    if (m_pPrev)
        m_pPrev->m_pNext = this;
    else
        g_pFirstConVar = this;
    if (m_pNext)
        m_pNext->m_pPrev = this;
    else
        g_pLastConVar = this;
}

void ConVar::InitBool(const char* name, bool value)
{
    Register(name, TYPE_BOOL);
    m_Value.b = value;
}

void ConVar::InitInt(const char* name, int32_t value)
{
    Register(name, TYPE_INT);
    m_Value.i = value;
}

void ConVar::InitFloat(const char* name, float value)
{
    Register(name, TYPE_FLOAT);
    m_Value.f = value;
}

void ConVar::InitString(const char* name, const char* value)
{
    Register(name, TYPE_STRING);
    // A null text leaves the variable without a buffer, and GetString then returns an empty text.
    SetString(value);
}

void ConVar::SetString(const char* text)
{
    if (m_wType != TYPE_STRING)
        return;
    if (!text) {
        if (m_szText)
            m_szText[0] = 0;
        return;
    }
    size_t length = std::strlen(text);
    if (length > MAX_STRING_LENGTH) {
        LogMessage("WARNING: Text of console variable <%s> cut to %u characters",
                   m_szName ? m_szName : "", MAX_STRING_LENGTH);
        length = MAX_STRING_LENGTH;
    }
    // The strict comparison keeps a byte for the terminator: a buffer of 20 takes up to 19
    // characters.
    if (length < m_wStringCapacity) {
        // The text may lie inside the buffer itself.
        std::memmove(m_szText.get(), text, length);
        m_szText[length] = 0;
        return;
    }
    // The 16 spare bytes let a text grow a little without a new buffer: 4 characters get 20 bytes.
    // The longest text, 65,519 characters, gives 65,535, the most that 16 bits can count.
    uint16_t capacity = static_cast<uint16_t>(length + 16);
    // The old buffer goes only after the copy: the text may lie in it.
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(buffer.get(), text, length);
    buffer[length] = 0;
    m_szText = std::move(buffer);
    m_wStringCapacity = capacity;
}

ConVar* FindConVar(const char* name)
{
    if (!name)
        return nullptr;
    for (ConVar* variable = g_pFirstConVar; variable; variable = variable->GetNext()) {
        if (ConsoleNameEquals(variable->GetName(), name))
            return variable;
    }
    return nullptr;
}

void SetConVarBool(const char* name, bool value)
{
    if (ConVar* var = FindConVar(name))
        var->SetBool(value);
}

void SetConVarInt(const char* name, int32_t value)
{
    if (ConVar* var = FindConVar(name))
        var->SetInt(value);
}

void SetConVarFloat(const char* name, float value)
{
    if (ConVar* var = FindConVar(name))
        var->SetFloat(value);
}

bool GetConVarBool(const char* name, bool fallback)
{
    const ConVar* var = FindConVar(name);
    // The types share one storage, so the type is checked before the value is read; a variable of
    // another type counts as not found.
    return var && var->GetType() == ConVar::TYPE_BOOL ? var->GetBool() : fallback;
}

int32_t GetConVarInt(const char* name, int32_t fallback)
{
    const ConVar* var = FindConVar(name);
    return var && var->GetType() == ConVar::TYPE_INT ? var->GetInt() : fallback;
}

float GetConVarFloat(const char* name, float fallback)
{
    const ConVar* var = FindConVar(name);
    return var && var->GetType() == ConVar::TYPE_FLOAT ? var->GetFloat() : fallback;
}

ConVar* GetFirstConVar()
{
    return g_pFirstConVar;
}

void DiscardConVarSnapshot()
{
    g_pSnapshot.reset();
    g_iSnapshotCount = 0;
}

void SaveConVars()
{
    DiscardConVarSnapshot();
    int32_t count = 0;
    for (ConVar* variable = g_pFirstConVar; variable; variable = variable->GetNext())
        ++count;
    g_pSnapshot = std::make_unique<SnapshotEntry[]>(count > 0 ? count : 1);
    g_iSnapshotCount = count;
    int32_t index = 0;
    for (ConVar* variable = g_pFirstConVar; variable; variable = variable->GetNext(), ++index) {
        g_pSnapshot[index].value = ValueWord(*variable);
        g_pSnapshot[index].type = variable->GetType();
        g_pSnapshot[index].variable = variable;
    }
}

void RestoreConVars()
{
    if (!g_pSnapshot)
        return;
    ConVar* variable = g_pFirstConVar;
    for (int32_t index = 0; index < g_iSnapshotCount && variable;
         ++index, variable = variable->GetNext()) {
        const SnapshotEntry& entry = g_pSnapshot[index];
        // Both must match. A variable initialised again with another type keeps its place in the
        // list, but its saved word would then be read as the wrong kind of value.
        if (entry.variable != variable || entry.type != variable->GetType()) {
            LogMessage("WARNING: Invalid convar restore for (%s)",
                       variable->GetName() ? variable->GetName() : "");
            continue;
        }
        if (variable->GetType() != ConVar::TYPE_STRING)
            PutValueWord(*variable, entry.value);
    }
    // A snapshot serves one restore; a second call finds none and changes nothing.
    DiscardConVarSnapshot();
}

}  // namespace Vask
