/*
 * Holds the VideoInfo objects of the adapters that pass the filter and owns them until the next
 * Enumerate or destruction. Enumerate first calls Free, so a repeated or failed run leaves nothing
 * of the earlier list.
 */
#include "Setup/AdapterList.h"

namespace Vask::Setup {

AdapterList::~AdapterList()
{
    Free();
}

void AdapterList::Free()
{
    for (int32_t i = 0; i < m_iCount; ++i)
        delete m_ppAdapters[i];
    delete[] m_ppAdapters;
    m_ppAdapters = nullptr;
    m_iCount = 0;
    m_pSelected = nullptr;
}

bool AdapterList::Enumerate(VideoFilter* filter, Direct3DCreator create, ErrorReporter report)
{
    Free();
    IDirect3D9* d3d = create(D3D_SDK_VERSION);
    if (!d3d) {
        report("Failed to initialize Direct3D9");
        return false;
    }
    const UINT adapters = d3d->GetAdapterCount();
    if (adapters == 0) {
        d3d->Release();
        report("No supported D3D Devices found");
        return false;
    }
    // Room for every adapter, while m_iCount grows only on success: if the second of three fails,
    // slots 0 and 1 are filled and slot 2 is never read.
    m_ppAdapters = new VideoInfo*[adapters];
    for (UINT ordinal = 0; ordinal < adapters; ++ordinal) {
        auto* info = new VideoInfo();
        if (FAILED(info->Fill(ordinal, d3d, filter))) {
            delete info;
            continue;
        }
        m_ppAdapters[m_iCount++] = info;
        if (!m_pSelected)
            m_pSelected = info;
    }
    d3d->Release();
    if (m_pSelected)
        return true;
    report("No supported adapters found");
    return false;
}

}  // namespace Vask::Setup
