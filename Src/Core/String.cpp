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
    other.m_szHeap = nullptr;
    other.m_szInline[0] = 0;
    other.m_wLength = 0;
}

String& String::operator=(const char* text)
{
    if (text != c_str())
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
    Clear();
    if (!text)
        return;
    size_t length = std::strlen(text);
    m_wLength = static_cast<uint16_t>(length);
    if (length >= INLINE_SIZE) {
        m_szHeap = static_cast<char*>(std::malloc(length + 1));
        std::memcpy(m_szHeap, text, length + 1);
    } else {
        std::memcpy(m_szInline, text, length + 1);
    }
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
    size_t total = m_wLength + extra;
    if (!m_szHeap && total < INLINE_SIZE) {
        std::memmove(m_szInline + m_wLength, text, extra + 1);
    } else {
        char* block = static_cast<char*>(std::malloc(total + 1));
        std::memcpy(block, c_str(), m_wLength);
        std::memcpy(block + m_wLength, text, extra + 1);
        std::free(m_szHeap);
        m_szHeap = block;
        m_szInline[0] = 0;
    }
    m_wLength = static_cast<uint16_t>(total);
}

bool String::EqualsNoCase(const char* text) const
{
    return strcasecmp(c_str(), text ? text : "") == 0;
}

bool String::operator==(const char* text) const
{
    return std::strcmp(c_str(), text ? text : "") == 0;
}

}  // namespace Vask
