#pragma once
// The configurator's tests: one Qt application on the offscreen platform for
// the whole program, a Direct3D object with the adapters and modes a test
// chooses, a recorder of error boxes, and a scratch home whose game folder
// holds the settings file.
#include "Platform/Graphics/D3D9.h"
#include "ScratchHome.h"
#include "Setup/AdapterList.h"

#include <QApplication>
#include <QComboBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace SetupTest {

// The Qt application (made on first use, offscreen unless the environment
// names a platform), with the numeric locale back to "C" and English as the
// user's language.
QApplication* Application();

D3DDISPLAYMODE Mode(UINT width, UINT height, UINT refresh, D3DFORMAT format = D3DFMT_X8R8G8B8);

// A Direct3D object whose adapters hold the modes a test gives. Every
// adapter offers the depth-stencil formats D24X8 and D24S8 with every
// display format that has modes.
class FakeDirect3D final : public IDirect3D9 {
public:
    struct Adapter {
        std::vector<D3DDISPLAYMODE> modes;
        D3DDISPLAYMODE desktop{1024, 768, 60, D3DFMT_X8R8G8B8};
        bool identifierFails = false;
    };

    ~FakeDirect3D() override = default;

    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }

    UINT GetAdapterCount() override { return static_cast<UINT>(adapters.size()); }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) override;
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back, BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, DWORD usage, D3DRESOURCETYPE rtype,
                              D3DFORMAT format) override;
    HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE, DWORD*) override
    {
        return D3D_OK;
    }
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT target,
                                   D3DFORMAT depth) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
    HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*, IDirect3DDevice9**) override
    {
        return D3DERR_NOTAVAILABLE;
    }

    std::vector<Adapter> adapters;
    ULONG refs = 1;

private:
    const Adapter* Find(UINT adapter) const { return adapter < adapters.size() ? &adapters[adapter] : nullptr; }
};

// The object CreateFakeDirect3D hands out (null: creation fails).
extern FakeDirect3D* g_pFakeDirect3D;
IDirect3D9* CreateFakeDirect3D(UINT sdkVersion);

// Error boxes shown, in order.
extern std::vector<std::string> g_Errors;
void RecordError(const char* text);

// An adapter list enumerated from one fake adapter with the given modes.
void FillAdapters(Vask::Setup::AdapterList* list, std::vector<D3DDISPLAYMODE> modes);

// Chooses the entry at index of a drop-down list the way a user does, with
// the keyboard (which reports the choice as "activated").
void Choose(QComboBox* list, int index);

// The texts of a drop-down list.
std::vector<std::string> Entries(const QComboBox* list);
std::string Text(const QComboBox* list);

// A control of a page by its identifier.
template <typename T>
T* Control(const QWidget* page, int identifier)
{
    return page->findChild<T*>(QString::number(identifier));
}

// The scratch home with the settings file in its game folder; the error
// recorder and the fake object are reset for each test.
class SetupFixture : public ScratchHome {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path SettingsPath() const { return GameFolder() / "korvex.vaskvs"; }

    static std::string ReadBytes(const std::filesystem::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }
    static void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A value tree written from its text form.
    static void WriteTree(const std::filesystem::path& path, const char* text);

    FakeDirect3D fake;
};

}  // namespace SetupTest
