/*
 * Keeps a text either in the object's inline array or in a heap block, with m_szHeap deciding
 * which one c_str() returns. Copies and assignments from a text go through Assign, += through
 * Append; moves hand the block over instead. While a block is in use the inline array holds an
 * empty text, so dropping the pointer leaves a valid empty string.
 */
#include "Core/String.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>

namespace Vask {

String::String(String&& other) noexcept
    : m_szHeap(other.m_szHeap), m_wLength(other.m_wLength)
{
    std::memcpy(m_szInline, other.m_szInline, INLINE_SIZE);
    // Otherwise the destructor of other would free the block this string now owns.
    other.m_szHeap = nullptr;
    other.m_szInline[0] = 0;
    other.m_wLength = 0;
}

String& String::operator=(const char* text)
{
    Assign(text);
    return *this;
}

String& String::operator=(const String& other)
{
    if (this != &other)
        Assign(other.c_str());
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) {
        Clear();
        m_szHeap = std::exchange(other.m_szHeap, nullptr);
        std::memcpy(m_szInline, other.m_szInline, INLINE_SIZE);
        m_wLength = std::exchange(other.m_wLength, uint16_t(0));
        other.m_szInline[0] = 0;
    }
    return *this;
}

void String::Clear()
{
    std::free(m_szHeap);
    m_szHeap = nullptr;
    m_szInline[0] = 0;
    m_wLength = 0;
}

void String::Assign(const char* text)
{
    if (!text) {
        Clear();
        return;
    }
    size_t length = std::strlen(text);
    if (length > MAX_LENGTH)
        length = MAX_LENGTH;
    // The text may lie inside this string's own storage: it is copied before
    // the old block is freed.
    if (length >= INLINE_SIZE) {
        // A text of 31 characters still fits inline with its terminator; 32 characters take a
        // block of 33 bytes.
        char* block = static_cast<char*>(std::malloc(length + 1));
        std::memcpy(block, text, length);
        block[length] = 0;
        std::free(m_szHeap);
        m_szHeap = block;
        m_szInline[0] = 0;
    } else {
        std::memmove(m_szInline, text, length);
        m_szInline[length] = 0;
        std::free(m_szHeap);
        m_szHeap = nullptr;
    }
    m_wLength = static_cast<uint16_t>(length);
}

void String::Append(const char* text)
{
    if (!text)
        return;
    if (m_wLength == 0) {
        Assign(text);
        return;
    }
    size_t extra = std::strlen(text);
    // With 65530 characters held, only 5 more are taken, so the total still fits the 16-bit
    // length.
    if (extra > MAX_LENGTH - m_wLength)
        extra = MAX_LENGTH - m_wLength;
    const size_t total = m_wLength + extra;
    if (!m_szHeap && total < INLINE_SIZE) {
        // extra was measured before this write, so appending a string to itself works although its
        // old terminator is overwritten.
        std::memmove(m_szInline + m_wLength, text, extra);
        m_szInline[total] = 0;
    } else {
        // Every block is exactly as large as the text; the old one (which
        // may hold text itself) is freed only after the copy.
        char* block = static_cast<char*>(std::malloc(total + 1));
        std::memcpy(block, c_str(), m_wLength);
        std::memcpy(block + m_wLength, text, extra);
        block[total] = 0;
        std::free(m_szHeap);
        m_szHeap = block;
        m_szInline[0] = 0;
    }
    m_wLength = static_cast<uint16_t>(total);
}

bool String::EqualsNoCase(const char* text) const
{
    // A null text compares like an empty one.
    return strcasecmp(c_str(), text ? text : "") == 0;
}

bool String::operator==(const char* text) const
{
    return std::strcmp(c_str(), text ? text : "") == 0;
}

}  // namespace Vask
