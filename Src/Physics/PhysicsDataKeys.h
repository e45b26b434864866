#pragma once
// The keys that the physics readers take from value trees, with the value
// types they accept. A reader keeps its default silently when a key has the
// wrong type, so the data build checks every physics file against these
// tables (Tools/PhysicsCheck) and a float written as an integer is caught
// there.
#include <cstdint>

namespace Vask {

struct VScriptNode;

// signatures: the accepted value lists, one letter per value (s string,
// f float, t text, i int, b bool; VScriptAttribute::MatchesSignature),
// alternatives separated by "|"; "*" accepts anything.
struct ValueKeySpec {
    const char* name;
    const char* signatures;
};

// The keys of one kind of node.
struct ValueKeyTable {
    const char* node;  // the node's name, for messages
    const ValueKeySpec* keys;
    int32_t count;
};

template <int32_t N>
constexpr ValueKeyTable MakeKeyTable(const char* node, const ValueKeySpec (&keys)[N])
{
    return ValueKeyTable{node, keys, N};
}

// Calls report (key, signatures) for each attribute of node that the table
// names (without regard to case) and whose values match none of the
// signatures; attributes the table does not name are not looked at.
// Returns the number reported.
int32_t CheckValueKeys(const VScriptNode& node, const ValueKeyTable& table,
                       void (*report)(void* context, const char* key, const char* signatures), void* context);

}  // namespace Vask
