#pragma once
// The reference count of the D3DX objects handed out to callers: an object
// starts with one reference and deletes itself when the last one goes.

#include "Platform/Graphics/D3DX/D3DX9Shader.h"

#include <atomic>

namespace Vask::D3DX {

template <class Interface>
class RefCounted : public Interface {
public:
    ULONG AddRef() override { return ++m_uRefs; }
    ULONG Release() override
    {
        const ULONG refs = --m_uRefs;
        if (refs == 0) {
            delete this;
        }
        return refs;
    }

private:
    std::atomic<ULONG> m_uRefs{1};
};

}  // namespace Vask::D3DX
