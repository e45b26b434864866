#pragma once
// Four-character codes and a few small text helpers used across the engine.
#include <cstdint>

namespace Vask {

// The code of the text's first four characters, the first one in the most
// significant byte ("ABCD" -> 0x41424344, the value of the multi-character
// constant 'ABCD'). Characters other than ASCII letters and digits, and the
// positions after the end of a shorter text, become blanks (0x20).
uint32_t MakeFourCC(const char* text);

// The tag of a chunk whose four characters are stored in text order, read
// as a little-endian word ("MESH" is the bytes 4D 45 53 48, 0x4853454D).
constexpr uint32_t FileTag(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// Writes the code's four bytes, most significant first, and a terminating
// zero into out; returns out.
char* FourCCToString(uint32_t code, char out[5]);

// Copies src until its end or until size - 1 characters are copied, then
// terminates after them and at dst[size - 1]. size must be at least 1.
char* StrCopy(char* dst, const char* src, uint32_t size);

// Ends the program through FatalError with the text as its message.
[[noreturn]] void FatalErrorText(const char* text);

// Shows the text and caption in a message box with the stop icon (standard
// error without a display) and ends the program with exit code -1.
[[noreturn]] void FatalMessageBox(const char* text, const char* caption);

}  // namespace Vask
