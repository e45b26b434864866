/*
 * Gives the setup tests their surroundings: one Qt application, a Direct3D object that answers
 * from plain lists, a recorder of error texts and helpers that work drop-down lists. Code under
 * test receives CreateFakeDirect3D as its creation function, which hands out whatever
 * g_pFakeDirect3D points to at that moment. The fixture publishes its own object there for the
 * length of a test, while FillAdapters puts a temporary one in its place for a single enumeration.
 * An adapter's mode list also decides the format checks, since they ask GetAdapterModeCount
 * whether the display format has modes.
 */
#include "SetupTestSupport.h"

#include "Core/VScriptBuilder.h"
#include "Setup/SetupUi.h"
#include "VaskvsText.h"

#include <QLocale>
#include <QTest>

#include <cstdlib>
#include <cstring>

namespace SetupTest {

QApplication* Application()
{
    // The lambda runs on the first call. argc and argv are static because QApplication keeps
    // referring to them for as long as it lives.
    static QApplication* application = [] {
        // Must precede the constructor, which reads the variable to pick its platform; the 0 keeps
        // a value already set.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "TestSetup";
        static char* argv[] = {name, nullptr};
        auto* app = new QApplication(argc, argv);
        // Comes after the constructor, because QApplication takes the locale from the environment
        // on Unix and could change the decimal separator.
        Vask::Setup::PrepareNumericLocale();
        // English texts whatever the machine's language; the tests of the
        // other languages set theirs.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        return app;
    }();
    return application;
}

D3DDISPLAYMODE Mode(UINT width, UINT height, UINT refresh, D3DFORMAT format)
{
    return D3DDISPLAYMODE{width, height, refresh, format};
}

HRESULT FakeDirect3D::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id)
{
    const Adapter* info = Find(adapter);
    if (!info || !id || info->identifierFails)
        return D3DERR_NOTAVAILABLE;
    *id = D3DADAPTER_IDENTIFIER9{};
    std::snprintf(id->Description, sizeof id->Description, "Test adapter %u", adapter);
    return D3D_OK;
}

UINT FakeDirect3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format)
{
    const Adapter* info = Find(adapter);
    UINT count = 0;
    if (info)
        for (const D3DDISPLAYMODE& mode : info->modes)
            count += mode.Format == format ? 1 : 0;
    return count;
}

HRESULT FakeDirect3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index, D3DDISPLAYMODE* out)
{
    const Adapter* info = Find(adapter);
    if (!info || !out)
        return D3DERR_INVALIDCALL;
    // The index counts matching modes alone, as the format test short-circuits the decrement. With
    // formats A, B, A and index 1, the first A lowers it to 0, B is skipped and the third mode is
    // returned.
    for (const D3DDISPLAYMODE& mode : info->modes)
        if (mode.Format == format && index-- == 0) {
            *out = mode;
            return D3D_OK;
        }
    return D3DERR_INVALIDCALL;
}

HRESULT FakeDirect3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode)
{
    const Adapter* info = Find(adapter);
    if (!info || !mode)
        return D3DERR_INVALIDCALL;
    *mode = info->desktop;
    return D3D_OK;
}

HRESULT FakeDirect3D::CheckDeviceType(UINT adapter, D3DDEVTYPE, D3DFORMAT display, D3DFORMAT, BOOL)
{
    return GetAdapterModeCount(adapter, display) > 0 ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT display, DWORD, D3DRESOURCETYPE,
                                        D3DFORMAT format)
{
    if (GetAdapterModeCount(adapter, display) == 0)
        return D3DERR_INVALIDCALL;
    // Usage and resource type are ignored, so a query for another format fails whatever it is
    // meant for.
    return format == D3DFMT_D24X8 || format == D3DFMT_D24S8 ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT,
                                             D3DFORMAT depth)
{
    return CheckDeviceFormat(adapter, type, display, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depth);
}

HRESULT FakeDirect3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE, D3DCAPS9* caps)
{
    if (!Find(adapter) || !caps)
        return D3DERR_INVALIDCALL;
    *caps = D3DCAPS9{};
    return D3D_OK;
}

FakeDirect3D* g_pFakeDirect3D = nullptr;

IDirect3D9* CreateFakeDirect3D(UINT sdkVersion)
{
    if (sdkVersion != D3D_SDK_VERSION || !g_pFakeDirect3D)
        return nullptr;
    // The caller gets a reference of its own to release. Release just counts down and deletes
    // nothing, so the object can be a local or a member.
    g_pFakeDirect3D->AddRef();
    return g_pFakeDirect3D;
}

std::vector<std::string> g_Errors;

void RecordError(const char* text)
{
    g_Errors.emplace_back(text);
}

void FillAdapters(Vask::Setup::AdapterList* list, std::vector<D3DDISPLAYMODE> modes)
{
    FakeDirect3D d3d;
    // Just the modes are given; the desktop mode stays 1024x768 at 60 Hz and the identifier query
    // succeeds.
    d3d.adapters.push_back({std::move(modes)});
    FakeDirect3D* previous = g_pFakeDirect3D;
    g_pFakeDirect3D = &d3d;
    Vask::VideoFilter filter;
    filter.SetDepthStencilBits(24, 0);
    ASSERT_TRUE(list->Enumerate(&filter, CreateFakeDirect3D, RecordError));
    g_pFakeDirect3D = previous;
}

void Choose(QComboBox* list, int index)
{
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(list, Qt::Key_Down);
}

std::vector<std::string> Entries(const QComboBox* list)
{
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i)
        texts.push_back(list->itemText(i).toStdString());
    return texts;
}

std::string Text(const QComboBox* list)
{
    // Without a current entry the result is empty, even for an editable box with typed text.
    return list->currentIndex() < 0 ? std::string() : list->currentText().toStdString();
}

void SetupFixture::SetUp()
{
    // The base class is set up first and torn down last, so the scratch home outlasts what the
    // fixture adds.
    ScratchHome::SetUp();
    Application();
    CommandLine({});
    std::filesystem::create_directories(GameFolder());
    g_Errors.clear();
    // The object has no adapters yet; a test adds them before it enumerates.
    g_pFakeDirect3D = &fake;
}

void SetupFixture::TearDown()
{
    g_pFakeDirect3D = nullptr;
    ScratchHome::TearDown();
}

void SetupFixture::WriteTree(const std::filesystem::path& path, const char* text)
{
    Vask::VScriptBuilderNode tree;
    std::string error;
    // A failed assertion ends this helper, not the test that called it.
    ASSERT_TRUE(Vask::Tools::ParseValueTreeText(text, std::strlen(text), tree, error)) << error;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(tree.Save(path.c_str()));
}

}  // namespace SetupTest
