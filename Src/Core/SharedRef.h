#pragma once
// The holder of one reference to a reference-counted object: an object whose
// public m_iRefCount counts the holders beyond the first and whose Release()
// lowers the count or, below 1, destroys the object (as RefObject does).
//
// Share(p) makes a further holder (the count rises); Adopt(p) takes over a
// reference the caller already holds, such as a fresh object's first. A copy
// shares; the holder releases its reference when it is reset or goes.
#include <cstddef>
#include <utility>

namespace Vask {

template <typename T>
class SharedRef {
public:
    SharedRef() = default;
    SharedRef(std::nullptr_t) {}  // NOLINT: null converts like a pointer

    static SharedRef Share(T* object)
    {
        if (object)
            ++object->m_iRefCount;
        return SharedRef(object);
    }
    static SharedRef Adopt(T* object) { return SharedRef(object); }

    SharedRef(const SharedRef& other) : m_p(other.m_p)
    {
        if (m_p)
            ++m_p->m_iRefCount;
    }
    SharedRef(SharedRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    SharedRef& operator=(SharedRef other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~SharedRef() { Reset(); }

    // Releases the reference held (if any).
    void Reset()
    {
        if (T* object = std::exchange(m_p, nullptr))
            object->Release();
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    friend bool operator==(const SharedRef& a, const SharedRef& b) { return a.m_p == b.m_p; }
    friend bool operator==(const SharedRef& a, std::nullptr_t) { return a.m_p == nullptr; }

private:
    explicit SharedRef(T* object) : m_p(object) {}

    T* m_p = nullptr;
};

}  // namespace Vask
