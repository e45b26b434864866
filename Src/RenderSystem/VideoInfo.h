#pragma once
// The inventory of one adapter (identifier, capabilities, desktop mode and the
// full-screen modes the game can use, each with its depth-stencil format) and
// the filter that decides which back-buffer formats are usable.
#include "Platform/Graphics/D3D9.h"

#include <cstdint>
#include <memory>

namespace Vask {

class LogSink;

// One display mode. A request fills width, height, bits per pixel and
// refresh rate (0 = any).
struct DisplayMode {
    int32_t width = 0;
    int32_t height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    int32_t bitsPerPixel = 0;
    D3DFORMAT depthStencilFormat = D3DFMT_UNKNOWN;
    int32_t refreshRate = 0;
    int32_t multiSampleQuality = 0;
};

// Bits per pixel of a display format (0 for formats the mode list does not
// count, A1R5G5B5 among them).
int32_t GetFormatBits(D3DFORMAT format);

class VideoFilter {
public:
    VideoFilter() = default;
    virtual ~VideoFilter() = default;

    virtual bool CheckCaps(IDirect3D9* d3d, const D3DCAPS9& caps);
    virtual bool CheckFormat(IDirect3D9* d3d, D3DFORMAT format);
    // The first depth-stencil format allowed by the wanted bits that the
    // adapter supports with the back-buffer format.
    virtual bool FindDepthStencilFormat(IDirect3D9* d3d, uint32_t adapter, D3DFORMAT format, D3DFORMAT* out);
    virtual bool CheckMultiSample(IDirect3D9* d3d, uint32_t adapter, D3DFORMAT format, D3DFORMAT depthStencil);

    void SetDepthStencilBits(uint32_t depth, uint32_t stencil)
    {
        m_dwDepthBits = depth;
        m_dwStencilBits = stencil;
    }
    void SetMultiSample(uint32_t type) { m_dwMultiSampleType = type; }
    uint32_t GetQualityLevels() const { return m_dwQualityLevels; }

protected:
    uint32_t m_dwDepthBits = 16;
    uint32_t m_dwStencilBits = 0;
    uint32_t m_dwMultiSampleType = 0;
    uint32_t m_dwQualityLevels = 0;
};

class VideoInfo {
public:
    VideoInfo();
    ~VideoInfo();
    VideoInfo(const VideoInfo&) = delete;
    VideoInfo& operator=(const VideoInfo&) = delete;

    HRESULT Fill(uint32_t adapter, IDirect3D9* d3d, VideoFilter* filter);

    // refresh 0: the first mode of that size and depth; otherwise the one
    // with the highest rate (85 or 100 Hz end the search). -1 when none.
    int32_t GetDisplayMode(int32_t width, int32_t height, int32_t bits, int32_t refresh) const;
    // The mode of that size and depth with the lowest rate (a 60 Hz mode
    // ends the search); -1 when none.
    int32_t FindLowestRefresh(int32_t width, int32_t height, int32_t bits) const;
    bool HasMode(int32_t width, int32_t height, int32_t bits, int32_t refresh) const;
    void Dump(LogSink* sink) const;

    // Reads the adapter's current desktop mode again.
    HRESULT RefreshDesktopMode(IDirect3D9* d3d);

    uint32_t GetAdapter() const { return m_dwAdapter; }
    uint32_t GetModeCount() const { return m_dwModeCount; }
    const DisplayMode* GetMode(int32_t index) const
    {
        return index >= 0 && static_cast<uint32_t>(index) < m_dwModeCount ? &m_pModes[index] : nullptr;
    }
    const D3DADAPTER_IDENTIFIER9& GetIdentifier() const { return m_identifier; }
    const D3DCAPS9& GetCaps() const { return m_caps; }
    const D3DDISPLAYMODE& GetDesktopMode() const { return m_desktopMode; }
    // The desktop format is one of the accepted back-buffer formats, so the
    // adapter can render in a window.
    bool CanRenderWindowed() const { return m_iDesktopUsable != 0; }

private:
    int32_t FindMode(int32_t width, int32_t height, int32_t bits, int32_t refresh, bool logList) const;
    void FreeModes();

    D3DADAPTER_IDENTIFIER9 m_identifier;
    uint32_t m_dwAdapter = 0;
    std::unique_ptr<DisplayMode[]> m_pModes;
    uint32_t m_dwModeCount = 0;
    D3DCAPS9 m_caps;
    int32_t m_iDesktopUsable = 0;
    D3DDISPLAYMODE m_desktopMode;
};

}  // namespace Vask
