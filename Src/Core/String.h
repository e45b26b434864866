#pragma once
#include <cstddef>
#include <cstdint>

namespace Vask {

// The engine string: texts shorter than 32 characters live inline, longer
// ones in a malloc block of exactly length + 1 bytes. The length is 16 bits:
// a longer text is cut to MAX_LENGTH characters.
class String {
public:
    static constexpr int INLINE_SIZE = 32;
    static constexpr size_t MAX_LENGTH = 65535;

    String() = default;
    String(const char* text) { Assign(text); }  // NOLINT: implicit like a text
    String(const String& other) { Assign(other.c_str()); }
    String(String&& other) noexcept;
    ~String() { Clear(); }

    String& operator=(const char* text);
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator+=(const char* text) { Append(text); return *this; }
    String& operator+=(const String& other) { Append(other.c_str()); return *this; }

    void Assign(const char* text);
    void Append(const char* text);
    void Clear();

    const char* c_str() const { return m_szHeap ? m_szHeap : m_szInline; }
    operator const char*() const { return c_str(); }  // NOLINT
    int Length() const { return m_wLength; }
    bool IsEmpty() const { return m_wLength == 0; }
    bool IsHeap() const { return m_szHeap != nullptr; }

    // Case-insensitive (ASCII) comparison with a text.
    bool EqualsNoCase(const char* text) const;
    bool operator==(const char* text) const;
    bool operator==(const String& other) const { return *this == other.c_str(); }

private:
    char* m_szHeap = nullptr;
    char m_szInline[INLINE_SIZE] = {};
    uint16_t m_wLength = 0;
};

}  // namespace Vask
