/*
 * Packs short texts into 32-bit codes and unpacks them, copies strings into bounded buffers and
 * ends the program with a message, taking a null input text as an empty one throughout.
 */
#include "Core/FourCC.h"

#include "Base/Log.h"
#include "Platform/Os/Dialog.h"

#include <cstdlib>

namespace Vask {

namespace {

constexpr uint32_t MB_ICONSTOP = 0x10;

bool IsLetterOrDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

uint32_t MakeFourCC(const char* text)
{
    uint32_t code = 0;
    bool ended = text == nullptr;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = ' ';
        // Once the terminator is seen, text[i] is no longer read, so a short text is not overrun:
        // "A1" gives 0x41312020, and null gives four blanks.
        if (!ended) {
            unsigned char t = static_cast<unsigned char>(text[i]);
            if (t == 0)
                ended = true;
            else if (IsLetterOrDigit(t))
                c = t;
        }
        code = (code << 8) | c;
    }
    return code;
}

char* FourCCToString(uint32_t code, char out[5])
{
    out[0] = static_cast<char>(code >> 24);
    out[1] = static_cast<char>(code >> 16);
    out[2] = static_cast<char>(code >> 8);
    out[3] = static_cast<char>(code);
    out[4] = 0;
    return out;
}

char* StrCopy(char* dst, const char* src, uint32_t size)
{
    if (!dst || size == 0)
        return dst;
    uint32_t i = 0;
    if (src) {
        for (; i + 1 < size && src[i]; ++i)
            dst[i] = src[i];
    }
    // A null src also arrives here, with i at 0, and leaves an empty string. With size 4, "abcdef"
    // becomes "abc".
    dst[i] = 0;
    dst[size - 1] = 0;
    return dst;
}

void FatalErrorText(const char* text)
{
    // The text is a message, never a format: a "%" in it must not pull
    // arguments that are not there.
    FatalError("%s", text ? text : "");
}

void FatalMessageBox(const char* text, const char* caption)
{
    Os::ShowMessageBox(text ? text : "", caption ? caption : "", MB_ICONSTOP);
    std::exit(-1);
}

}  // namespace Vask
