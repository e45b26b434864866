#pragma once
// Objects that hold default-pool device memory. The render server releases
// every registered resource before a device reset and rebuilds them after it,
// higher priority first.
#include "Platform/Graphics/D3D9Fwd.h"
#include "RenderSystem/RefObject.h"

#include <cstdint>

namespace Vask {

class Texture;

class DeviceResource {
public:
    virtual bool OnLostDevice() = 0;
    virtual bool OnResetDevice(IDirect3DDevice9* device) = 0;
    // Restoration order, higher first.
    virtual int32_t GetPriority() { return 0; }
    virtual uint32_t GetType() = 0;
    virtual ~DeviceResource() = default;
};

// Resource types.
constexpr uint32_t RESOURCE_INDEX_POOL = MakeCode("IPOL");
constexpr uint32_t RESOURCE_VERTEX_POOL = MakeCode("VPOL");
constexpr uint32_t RESOURCE_VERTEX_BUFFER = MakeCode("VBUF");
constexpr uint32_t RESOURCE_RENDER_TARGET = MakeCode("RNTG");
constexpr uint32_t RESOURCE_POST_PROCESS = MakeCode("TPPS");
constexpr uint32_t RESOURCE_VIDEO_PLAYER = MakeCode("AVIP");
constexpr uint32_t RESOURCE_UI_SERVER = MakeCode("UISR");

// A full-screen effect registered with the render server under its id.
// Releasing one always goes through its RefObject part.
class PostProcess : public DeviceResource, public RefObject {
public:
    virtual uint32_t GetId() = 0;
    virtual void Apply(Texture* source, float width, float height) = 0;
};

}  // namespace Vask
