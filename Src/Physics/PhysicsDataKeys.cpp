/*
 * Checks the attributes of one value-tree node against a table of known keys and counts those
 * whose values fit no accepted signature. A key's alternatives are tried from left to right until
 * one fits.
 */
#include "Physics/PhysicsDataKeys.h"

#include "Core/VScript.h"

#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

bool MatchesAny(const VScriptAttribute& attribute, const char* signatures)
{
    char one[32];
    const char* p = signatures;
    while (true) {
        const char* end = std::strchr(p, '|');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length == 1 && *p == '*')
            return true;
        // An alternative of 32 or more characters has no room for its terminator and is passed
        // over, so it cannot match.
        if (length < sizeof(one)) {
            std::memcpy(one, p, length);
            one[length] = '\0';
            if (attribute.MatchesSignature(one))
                return true;
        }
        if (!end)
            return false;
        p = end + 1;
    }
}

}  // namespace

int32_t CheckValueKeys(const VScriptNode& node, const ValueKeyTable& table,
                       void (*report)(void* context, const char* key, const char* signatures), void* context)
{
    int32_t faults = 0;
    for (int32_t a = 0; a < node.attributeCount; ++a) {
        const VScriptAttribute& attribute = node.attributes[a];
        for (int32_t k = 0; k < table.count; ++k) {
            const ValueKeySpec& key = table.keys[k];
            if (strcasecmp(attribute.name.c_str(), key.name) != 0)
                continue;
            if (!MatchesAny(attribute, key.signatures)) {
                ++faults;
                if (report)
                    report(context, key.name, key.signatures);
            }
            // The first table entry with the name decides, so all alternatives for a key belong in
            // that one entry.
            break;
        }
    }
    return faults;
}

}  // namespace Vask
