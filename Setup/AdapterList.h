#pragma once
// The graphics adapters that can run the game, as the game's render server
// sees them: filled once before the dialog opens.
#include "RenderSystem/VideoInfo.h"

#include <cstdint>

namespace Vask::Setup {

// Makes the Direct3D object (Direct3DCreate9 unless a test gives another).
using Direct3DCreator = IDirect3D9* (*)(UINT sdkVersion);
// Shows an error to the user.
using ErrorReporter = void (*)(const char* text);

class AdapterList {
public:
    AdapterList() = default;
    ~AdapterList();
    AdapterList(const AdapterList&) = delete;
    AdapterList& operator=(const AdapterList&) = delete;

    // Enumerates every adapter with the filter; the first that succeeds is
    // the selected one. False, after reporting "Failed to initialize
    // Direct3D9", "No supported D3D Devices found" or "No supported adapters
    // found", when there is none. The Direct3D object is released before it
    // returns.
    bool Enumerate(VideoFilter* filter, Direct3DCreator create, ErrorReporter report);

    // The adapter whose modes the video page offers; null before a
    // successful enumeration.
    const VideoInfo* GetSelected() const { return m_pSelected; }
    int32_t GetCount() const { return m_iCount; }
    const VideoInfo* GetAdapter(int32_t i) const { return i >= 0 && i < m_iCount ? m_ppAdapters[i] : nullptr; }

private:
    void Free();

    const VideoInfo* m_pSelected = nullptr;
    int32_t m_iCount = 0;
    VideoInfo** m_ppAdapters = nullptr;
};

}  // namespace Vask::Setup
