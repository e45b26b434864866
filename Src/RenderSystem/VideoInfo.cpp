/*
 * Collects the display modes an adapter offers and keeps those whose format the device and an
 * optional VideoFilter accept. VideoInfo::Fill must run first: it reads the adapter data,
 * enumerates and sorts the modes, judges each distinct format once and stores the accepted modes
 * with their depth-stencil format and quality. The searches then walk that stored list and return
 * an index into it or -1, and they rely on its sort order.
 */
#include "RenderSystem/VideoInfo.h"

#include "Base/Log.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Vask {

// Counts storage bits, so X8R8G8B8 is 32 with its unused byte. A format not listed gives 0.
int32_t GetFormatBits(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_R8G8B8:
        return 24;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2R10G10B10:
        return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
        return 16;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// VideoFilter

bool VideoFilter::CheckCaps(IDirect3D9*, const D3DCAPS9&) { return true; }

// Accepts each format, so with this filter as it stands the depth-stencil and multisample checks
// do the choosing.
bool VideoFilter::CheckFormat(IDirect3D9*, D3DFORMAT) { return true; }

bool VideoFilter::FindDepthStencilFormat(IDirect3D9* d3d, uint32_t adapter, D3DFORMAT format, D3DFORMAT* out)
{
    struct Candidate {
        D3DFORMAT format;
        uint32_t maxDepth;
        uint32_t maxStencil;
    };
    // The order is the preference, as the first candidate that passes wins. Asking for 24 depth
    // and 8 stencil bits skips D16, D15S1 and D24X8 and tries D24S8; asking for 24 and 4 also
    // tries D24S8 before D24X4S4.
    static const Candidate candidates[] = {
        {D3DFMT_D16, 16, 0},   {D3DFMT_D15S1, 15, 1},   {D3DFMT_D24X8, 24, 0},
        {D3DFMT_D24S8, 24, 8}, {D3DFMT_D24X4S4, 24, 4}, {D3DFMT_D32, 32, 0},
    };
    for (const Candidate& c : candidates) {
        if (m_dwDepthBits > c.maxDepth || m_dwStencilBits > c.maxStencil)
            continue;
        // Two separate questions: whether the adapter can make such a depth surface at all, and
        // whether it works together with a render target of this format.
        if (FAILED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                          c.format)))
            continue;
        if (FAILED(d3d->CheckDepthStencilMatch(adapter, D3DDEVTYPE_HAL, format, format, c.format)))
            continue;
        if (out)
            *out = c.format;
        return true;
    }
    return false;
}

bool VideoFilter::CheckMultiSample(IDirect3D9* d3d, uint32_t adapter, D3DFORMAT format, D3DFORMAT depthStencil)
{
    // 0 means no multisampling, so nothing is asked of the device and m_dwQualityLevels keeps its
    // value.
    if (m_dwMultiSampleType == 0)
        return true;
    const auto type = static_cast<D3DMULTISAMPLE_TYPE>(m_dwMultiSampleType);
    if (FAILED(d3d->CheckDeviceMultiSampleType(adapter, D3DDEVTYPE_HAL, format, FALSE, type, &m_dwQualityLevels)))
        return false;
    // Colour and depth surfaces must both support the sample type. This call writes
    // m_dwQualityLevels again, so the value left is the one for the depth-stencil format.
    return SUCCEEDED(
        d3d->CheckDeviceMultiSampleType(adapter, D3DDEVTYPE_HAL, depthStencil, FALSE, type, &m_dwQualityLevels));
}

// ---------------------------------------------------------------------------
// VideoInfo

VideoInfo::VideoInfo()
{
    std::memset(&m_identifier, 0, sizeof(m_identifier));
    std::memset(&m_caps, 0, sizeof(m_caps));
    std::memset(&m_desktopMode, 0, sizeof(m_desktopMode));
}

VideoInfo::~VideoInfo() { FreeModes(); }

void VideoInfo::FreeModes()
{
    m_pModes.reset();
    m_dwModeCount = 0;
}

HRESULT VideoInfo::Fill(uint32_t adapter, IDirect3D9* d3d, VideoFilter* filter)
{
    if (!d3d)
        return S_FALSE;
    // The list is emptied before anything can fail, so after a failure below the searches find no
    // modes instead of stale ones.
    FreeModes();
    m_dwAdapter = adapter;

    HRESULT hr = d3d->GetAdapterIdentifier(adapter, 0, &m_identifier);
    if (FAILED(hr)) {
        LogMessage("WARNING: GetAdapterIdentifier failed, code (0x%X)", static_cast<unsigned>(hr));
        return hr;
    }
    hr = d3d->GetAdapterDisplayMode(adapter, &m_desktopMode);
    if (FAILED(hr)) {
        LogMessage("WARNING: GetAdapterDisplayMode failed, code (0x%X)", static_cast<unsigned>(hr));
        return hr;
    }
    hr = d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &m_caps);
    if (FAILED(hr)) {
        LogMessage("WARNING: GetDeviceCaps failed, code (0x%X)", static_cast<unsigned>(hr));
        return hr;
    }
    if (filter && !filter->CheckCaps(d3d, m_caps))
        return D3DERR_NOTAVAILABLE;

    static const D3DFORMAT formats[] = {D3DFMT_R5G6B5,   D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5,
                                        D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10};
    uint32_t total = 0;
    for (D3DFORMAT format : formats)
        total += d3d->GetAdapterModeCount(adapter, format);
    if (total == 0) {
        LogMessage("WARNING: No display modes found..");
        return D3DERR_NOTAVAILABLE;
    }

    std::vector<D3DDISPLAYMODE> modes;
    modes.reserve(total);
    for (D3DFORMAT format : formats) {
        const uint32_t count = d3d->GetAdapterModeCount(adapter, format);
        for (uint32_t i = 0; i < count; ++i) {
            D3DDISPLAYMODE mode{};
            // A failed entry stays in the list as UNKNOWN. That format is never accepted, so the
            // entry drops out when the modes are copied.
            if (FAILED(d3d->EnumAdapterModes(adapter, format, i, &mode)))
                mode.Format = D3DFMT_UNKNOWN;
            modes.push_back(mode);
        }
    }
    // Groups the modes by format, higher enum value first, then by rising width, height and
    // refresh rate. A2R10G10B10 (35) therefore comes before X8R8G8B8 (22), and FindMode meets it
    // first when asked for 32 bits.
    std::sort(modes.begin(), modes.end(), [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
        if (a.Format != b.Format)
            return a.Format > b.Format;
        if (a.Width != b.Width)
            return a.Width < b.Width;
        if (a.Height != b.Height)
            return a.Height < b.Height;
        return a.RefreshRate < b.RefreshRate;
    });

    // The distinct formats in list order, each with what the filter says.
    struct FormatEntry {
        D3DFORMAT format;
        bool accepted;
        D3DFORMAT depthStencil;
        int32_t quality;
    };
    // The six formats asked for plus UNKNOWN make at most 7 entries, well within 20.
    FormatEntry entries[20];
    uint32_t dwNumFormats = 0;
    for (const D3DDISPLAYMODE& mode : modes) {
        bool known = false;
        for (uint32_t i = 0; i < dwNumFormats && !known; ++i)
            known = entries[i].format == mode.Format;
        if (known)
            continue;
        VASK_ASSERT(dwNumFormats < 20);
        entries[dwNumFormats++] = FormatEntry{mode.Format, false, D3DFMT_UNKNOWN, 0};
    }
    for (uint32_t i = 0; i < dwNumFormats; ++i) {
        FormatEntry& entry = entries[i];
        if (entry.format == D3DFMT_UNKNOWN)
            continue;
        // The last argument asks about full-screen use, with the same format for display and back
        // buffer.
        if (FAILED(d3d->CheckDeviceType(adapter, D3DDEVTYPE_HAL, entry.format, entry.format, FALSE)))
            continue;
        if (filter) {
            D3DFORMAT depth = D3DFMT_UNKNOWN;
            // The order matters: CheckMultiSample needs the depth format found just before it, and
            // the quality levels must be read before the next format overwrites them in the
            // filter.
            if (!filter->CheckFormat(d3d, entry.format) ||
                !filter->FindDepthStencilFormat(d3d, adapter, entry.format, &depth) ||
                !filter->CheckMultiSample(d3d, adapter, entry.format, depth))
                continue;
            entry.accepted = true;
            entry.depthStencil = depth;
            entry.quality = static_cast<int32_t>(filter->GetQualityLevels());
        } else {
            // Without a filter a plain 16-bit depth buffer is the only demand, and multisample
            // quality is 0.
            if (FAILED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, entry.format, D3DUSAGE_DEPTHSTENCIL,
                                              D3DRTYPE_SURFACE, D3DFMT_D16)) ||
                FAILED(d3d->CheckDepthStencilMatch(adapter, D3DDEVTYPE_HAL, entry.format, entry.format, D3DFMT_D16)))
                continue;
            entry.accepted = true;
            entry.depthStencil = D3DFMT_D16;
            entry.quality = 0;
        }
    }

    // Formats that were refused are treated like unknown ones, so a null result means the mode
    // must be left out.
    auto findEntry = [&](D3DFORMAT format) -> const FormatEntry* {
        for (uint32_t i = 0; i < dwNumFormats; ++i)
            if (entries[i].format == format && entries[i].accepted)
                return &entries[i];
        return nullptr;
    };
    // Counts first so that the array gets its exact size; the loop below uses the same test and so
    // fills every slot.
    uint32_t accepted = 0;
    for (const D3DDISPLAYMODE& mode : modes)
        accepted += findEntry(mode.Format) ? 1 : 0;
    if (accepted == 0) {
        LogMessage("WARNING: No supported display modes after filter found..");
        return D3DERR_NOTAVAILABLE;
    }
    m_pModes = std::make_unique<DisplayMode[]>(accepted);
    for (const D3DDISPLAYMODE& mode : modes) {
        const FormatEntry* entry = findEntry(mode.Format);
        if (!entry)
            continue;
        DisplayMode& out = m_pModes[m_dwModeCount++];
        out.width = static_cast<int32_t>(mode.Width);
        out.height = static_cast<int32_t>(mode.Height);
        out.format = mode.Format;
        out.bitsPerPixel = GetFormatBits(mode.Format);
        out.depthStencilFormat = entry->depthStencil;
        out.refreshRate = static_cast<int32_t>(mode.RefreshRate);
        out.multiSampleQuality = entry->quality;
    }
    // Looks at the desktop's format alone; its size and refresh rate aren't checked against the
    // list.
    m_iDesktopUsable = findEntry(m_desktopMode.Format) ? 1 : 0;
    return D3D_OK;
}

HRESULT VideoInfo::RefreshDesktopMode(IDirect3D9* d3d)
{
    if (!d3d)
        return D3DERR_INVALIDCALL;
    // Updates the desktop mode of the adapter given to Fill. The mode list and m_iDesktopUsable
    // keep their values from the last Fill.
    return d3d->GetAdapterDisplayMode(m_dwAdapter, &m_desktopMode);
}

// A refresh of 0 takes the first match, which is the lowest rate within its format. Any other
// value makes it look for the highest rate, ending early at 85 or 100: with 60, 75, 85 and 120 it
// returns the 85 mode.
int32_t VideoInfo::FindMode(int32_t width, int32_t height, int32_t bits, int32_t refresh, bool logList) const
{
    LogMessage("GetDisplayMode: %d x %d x %d (%d)", width, height, bits, refresh);
    int32_t best = -1;
    for (uint32_t i = 0; i < m_dwModeCount; ++i) {
        const DisplayMode& mode = m_pModes[i];
        if (mode.width != width || mode.height != height || mode.bitsPerPixel != bits)
            continue;
        if (refresh == 0)
            return static_cast<int32_t>(i);
        // The strict comparison keeps the earlier mode when two formats offer the same rate.
        if (best < 0 || mode.refreshRate > m_pModes[best].refreshRate) {
            best = static_cast<int32_t>(i);
            if (mode.refreshRate == 85 || mode.refreshRate == 100)
                break;
        }
    }
    if (best >= 0 || !logList)
        return best;
    LogMessage("WARNING: Mode not found..");
    for (uint32_t i = 0; i < m_dwModeCount; ++i) {
        const DisplayMode& mode = m_pModes[i];
        LogMessage("%d. %d x %d x %d [%d]", static_cast<int>(i + 1), mode.width, mode.height, mode.bitsPerPixel,
                   mode.refreshRate);
    }
    // Passing false for logList makes this second search return its result directly, so the
    // recursion is one level deep.
    return FindMode(width, height, bits, 0, false);
}

int32_t VideoInfo::GetDisplayMode(int32_t width, int32_t height, int32_t bits, int32_t refresh) const
{
    return FindMode(width, height, bits, refresh, true);
}

// The counterpart of FindMode: it looks for the lowest rate but settles for 60 as soon as that
// becomes the best. With 50 and 60 it returns 50, since 60 never replaces it.
int32_t VideoInfo::FindLowestRefresh(int32_t width, int32_t height, int32_t bits) const
{
    int32_t best = -1;
    for (uint32_t i = 0; i < m_dwModeCount; ++i) {
        const DisplayMode& mode = m_pModes[i];
        if (mode.width != width || mode.height != height || mode.bitsPerPixel != bits)
            continue;
        if (best < 0 || mode.refreshRate < m_pModes[best].refreshRate) {
            best = static_cast<int32_t>(i);
            if (mode.refreshRate == 60)
                break;
        }
    }
    return best;
}

bool VideoInfo::HasMode(int32_t width, int32_t height, int32_t bits, int32_t refresh) const
{
    for (uint32_t i = 0; i < m_dwModeCount; ++i) {
        const DisplayMode& mode = m_pModes[i];
        // All four values must match exactly, refresh rate included, unlike in FindMode.
        if (mode.width == width && mode.height == height && mode.bitsPerPixel == bits && mode.refreshRate == refresh)
            return true;
    }
    return false;
}

void VideoInfo::Dump(LogSink* sink) const
{
    if (!sink)
        return;
    LogSink::Printf(sink, "Description  : %s", m_identifier.Description);
    LogSink::Printf(sink, "Driver       : %s", m_identifier.Driver);
    LogSink::Printf(sink, "WHQLLevel    : 0x%X", m_identifier.WHQLLevel);
    LogSink::Printf(sink, "Display modes: %d", static_cast<int>(m_dwModeCount));
    for (uint32_t i = 0; i < m_dwModeCount; ++i) {
        const DisplayMode& mode = m_pModes[i];
        // The printed number starts at 1, so it is one more than the index the searches return.
        // The last two values are the depth-stencil and display formats as raw enum numbers.
        LogSink::Printf(sink, " %d. %d x %d x %d (%dhz) %d %d", static_cast<int>(i + 1), mode.width, mode.height,
                        mode.bitsPerPixel, mode.refreshRate, static_cast<int>(mode.depthStencilFormat),
                        static_cast<int>(mode.format));
    }
}

}  // namespace Vask
