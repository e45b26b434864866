/*
 * Formats a text that comes from data only after its conversions have been compared with the
 * letters of the values passed. ConversionsMatch walks the text and FormatChecked calls it before
 * it touches the argument list. On a mismatch the raw text is copied out instead.
 */
#include "GameUI/CheckedFormat.h"

#include "Base/Log.h"
#include "Core/FormatConversions.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

// The argument letter of a conversion character, 0 for one not taken.
char ArgumentLetter(char conversion)
{
    switch (conversion) {
    case 'd':
    case 'i':
        return 'd';
    case 'f':
    case 'e':
    case 'g':
        return 'f';
    case 's':
        return 's';
    default:
        return 0;
    }
}

// Whether the text's conversions are the pattern's first letters, in order.
bool ConversionsMatch(const char* text, const char* pattern)
{
    // Unused letters at the end are fine: "%d" matches the pattern "ds", while "%s" does not.
    size_t used = 0;
    const size_t available = std::strlen(pattern);
    return ForEachConversion(text, [&](char conversion) {
        const char letter = ArgumentLetter(conversion);
        if (!letter || used >= available || pattern[used] != letter)
            return false;
        ++used;
        return true;
    });
}

}  // namespace

// The pattern must describe the real arguments; false means nothing was formatted, true can still
// mean shortened output.
bool FormatChecked(char* out, size_t size, const char* text, const char* pattern, ...)
{
    if (!out || size == 0)
        return false;
    if (!text)
        text = "";
    if (!ConversionsMatch(text, pattern)) {
        LogMessage("WARNING: Text <%s> does not take the values it is given; shown as it stands", text);
        std::snprintf(out, size, "%s", text);
        return false;
    }
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(out, size, text, args);
    va_end(args);
    return true;
}

}  // namespace Vask
