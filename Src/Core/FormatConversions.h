#pragma once
// The conversions of a printf format text, for code that checks a text from
// data before it formats with it.
#include <cstring>

namespace Vask {

// Calls visit(letter) for each conversion of the text in order, with the
// letter that follows its flags, width and precision ('\0' when the text
// ends first); "%%" is no conversion. Stops at the first visit that returns
// false, and returns false then.
template <typename Visit>
bool ForEachConversion(const char* text, Visit&& visit)
{
    for (const char* p = text; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p && std::strchr("-+ #0", *p))
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        if (!visit(*p))
            return false;
        if (!*p)
            return true;
    }
    return true;
}

}  // namespace Vask
