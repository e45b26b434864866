/*
 * Turns the attributes of the value tree into plain numbers and text for the template loaders.
 * Both number readers first pass the whole attribute through one shared check and convert only
 * after it succeeds, so the target gets either all n values or none. A caller can therefore hand
 * in a member that already holds its default.
 */
#include "UI/TemplateValues.h"

#include "Base/Log.h"
#include "Core/Math.h"

namespace Vask {

namespace {

// Checks count and types, and for integers that a float truncates to one;
// the warning names the key so that a modder finds it.
bool Usable(const VScriptAttribute* attribute, int n, bool integers)
{
    // Most keys are optional, so an absent one fails without a warning.
    if (!attribute)
        return false;
    if (attribute->valueCount < n) {
        LogMessage("WARNING: Key '%s' needs %d values, has %d; ignored", attribute->name.c_str(), n,
                   attribute->valueCount);
        return false;
    }
    for (int i = 0; i < n; ++i) {
        const VScriptValue& value = attribute->values[i];
        if (!value.HasWord()) {
            LogMessage("WARNING: Key '%s' value %d is not a number; ignored", attribute->name.c_str(), i + 1);
            return false;
        }
        // Casting a float outside the 32-bit range is undefined in C++, so it is refused before
        // ReadAttributeInts casts: 2.9 passes and becomes 2, 3e9 is refused.
        if (integers && value.type == VSCRIPT_FLOAT && !FitsInt32(value.GetFloat())) {
            LogMessage("WARNING: Key '%s' value %d (%g) is no 32-bit integer; ignored", attribute->name.c_str(), i + 1,
                       value.GetFloat());
            return false;
        }
    }
    return true;
}

}  // namespace

bool ReadAttributeInts(const VScriptAttribute* attribute, int32_t* out, int n)
{
    if (!Usable(attribute, n, true))
        return false;
    for (int i = 0; i < n; ++i) {
        const VScriptValue& value = attribute->values[i];
        out[i] = value.type == VSCRIPT_FLOAT ? static_cast<int32_t>(value.GetFloat()) : value.GetInt();
    }
    return true;
}

bool ReadAttributeFloats(const VScriptAttribute* attribute, float* out, int n)
{
    if (!Usable(attribute, n, false))
        return false;
    for (int i = 0; i < n; ++i) {
        const VScriptValue& value = attribute->values[i];
        out[i] = value.type == VSCRIPT_FLOAT ? value.GetFloat() : static_cast<float>(value.GetInt());
    }
    return true;
}

const char* ReadText(const VScriptNode& node, const char* key)
{
    const VScriptAttribute* attribute = node.GetAttribute(key);
    if (!attribute || attribute->valueCount < 1)
        return nullptr;
    if (!attribute->values[0].IsText()) {
        LogMessage("WARNING: Key '%s' is not a text; ignored", key);
        return nullptr;
    }
    // The pointer leads into the tree's own string, so copy the text if it must outlive the node.
    return attribute->values[0].text.c_str();
}

}  // namespace Vask
