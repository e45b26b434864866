#pragma once
// A reference-counted object (device, texture, mesh ...) held by a test:
// released at the end of its scope or when its address is taken for a new one.

namespace VaskTest {

template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* object) : m_p(object) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Reset(); }
    void Reset()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }
    T** operator&()
    {
        Reset();
        return &m_p;
    }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    operator T*() const { return m_p; }

private:
    T* m_p = nullptr;
};

}  // namespace VaskTest
