// Device creation in a window and full screen, the mode choice against mode
// lists, the display flags, device loss and reset, gamma, screenshots and the
// demos' frame end.
#include "RenderTestSupport.h"

#include "Platform/Graphics/D3DX/D3DX9Tex.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/VideoInfo.h"
#include "RenderSystem/VertexFormat.h"
#include "RenderSystem/VertexPool.h"
#include "RenderSystem/IndexPool.h"
#include "../../Tools/Common/DemoDevice.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace Vask;

namespace RenderTest {
namespace {

// Keeps key, code and the raw data pointer of what the server sends. Tests compare the pointer and
// never follow it, so it may outlive what it points to. The fourth argument is dropped.
class EventRecorder : public ServerListener {
public:
    int32_t OnServerEvent(int32_t key, int32_t code, void* data, int32_t) override
    {
        events.push_back({key, code, data});
        return 0;
    }
    struct Event {
        int32_t key;
        int32_t code;
        void* data;
    };
    std::vector<Event> events;
};

// The cases below pass refresh 0 when they ask for no particular rate, and the mode choice then
// takes the first mode of that size unless the high refresh flag is set.
DisplayMode Request(int32_t width, int32_t height, int32_t bits, int32_t refresh)
{
    DisplayMode mode;
    mode.width = width;
    mode.height = height;
    mode.bitsPerPixel = bits;
    mode.refreshRate = refresh;
    return mode;
}

class DeviceTest : public RenderServerTest {
protected:
    // Readies the server for the next case of a table: the first case takes
    // the fixture's server, every later one a new server; the log is cleared.
    void StartCase()
    {
        if (m_caseStarted) {
            CloseServer();
            server = new RenderServer();
        }
        m_caseStarted = true;
        // Tests search the log with Contains and Count, so messages left from an earlier case
        // would satisfy or spoil the checks of this one.
        capture->log.lines.clear();
    }

private:
    bool m_caseStarted = false;
};

TEST_F(DeviceTest, WindowedDeviceTakesTheClientAreaTheDesktopFormatAndTheDefaults)
{
    EventRecorder recorder;
    // The listener goes in before the device is opened; registered later it would miss the
    // creation event that is checked below.
    root->AddListener(&recorder, RENDER_EVENT_KEY, 0);
    OpenWindowed();
    EXPECT_EQ(server->GetWidth(), WIDTH);
    EXPECT_EQ(server->GetHeight(), HEIGHT);
    const D3DPRESENT_PARAMETERS& pp = server->GetPresentParameters();
    EXPECT_TRUE(pp.Windowed);
    EXPECT_EQ(pp.FullScreen_RefreshRateInHz, 0u);
    EXPECT_EQ(pp.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
    EXPECT_EQ(pp.BackBufferCount, 1u);
    EXPECT_TRUE(pp.EnableAutoDepthStencil);
    // The headless desktop is X8R8G8B8; its back buffer carries alpha.
    EXPECT_EQ(server->GetBackBufferFormat(), D3DFMT_A8R8G8B8);
    EXPECT_EQ(server->GetDepthStencilFormat(), D3DFMT_D16);
    EXPECT_TRUE(capture->log.Contains("Supported adapters found 1 out of 1."));
    EXPECT_TRUE(capture->log.Contains("Created Direct3D device using hardware vertex processing."));
    EXPECT_TRUE(server->AreDefaultsCreated());
    // Formats 1 to 23 must exist with a declaration built on the device, and 24 is checked below
    // as the first number with no format.
    for (int32_t id = 1; id <= 23; ++id) {
        VertexFormat* format = server->FindVertexFormat(id);
        ASSERT_NE(format, nullptr) << id;
        EXPECT_NE(format->GetDeclaration(), nullptr) << id;
    }
    EXPECT_EQ(server->FindVertexFormat(24), nullptr);
    // Exactly one event has arrived by now, so creating the default resources sends nothing
    // further to this listener. Its data is the device pointer itself.
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].code, RENDER_EVENT_DEVICE_CREATED);
    EXPECT_EQ(recorder.events[0].data, dev);

    server->DeviceClose();
    // ASSERT rather than EXPECT, because the next line indexes the second event and would read
    // past the end of the vector if it had not come.
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[1].code, RENDER_EVENT_DEVICE_CLOSING);
    // The recorder lives on this test's stack and has to leave the listener list before the
    // function returns.
    root->RemoveListener(&recorder, RENDER_EVENT_KEY);
}


// A fake adapter in front of the real one, reporting the modes given.
FakeDirect3D* MakeFake(std::initializer_list<D3DDISPLAYMODE> modes)
{
    IDirect3D9* real = Direct3DCreate9(D3D_SDK_VERSION);
    // ASSERT macros return without a value and so cannot stand in a function that returns a
    // pointer; EXPECT records the failure and lets the function go on.
    EXPECT_NE(real, nullptr);
    auto* fake = new FakeDirect3D(real);
    fake->modes = modes;
    // The desktop mode is held apart from the mode list. A test that wants 1024x768 among the
    // listed modes has to add it itself.
    fake->desktop = Mode(1024, 768, 60);
    return fake;
}

// Runs one full screen opening for each row and reads the chosen mode from the parameters that
// reached the fake adapter, so the choice is checked where the device is created and not just in
// the server's own fields.
TEST_F(DeviceTest, FullScreenModeChoiceFollowsTheRequestAndTheFlags)
{
    // The last three fields are the mode expected at creation. They are zero in the row that must
    // not open, where they are not read.
    struct Case {
        const char* what;
        std::vector<D3DDISPLAYMODE> modes;
        DisplayMode request;
        uint32_t flags;
        bool opens;
        UINT width, height, refresh;
    };
    // The order matters: where no rate fits, the first mode of the right size is expected, here
    // 800x600 at 60 Hz. The 1024x768 entry is there to be passed over.
    const std::vector<D3DDISPLAYMODE> rates = {Mode(800, 600, 60), Mode(800, 600, 70), Mode(800, 600, 75),
                                               Mode(800, 600, 85), Mode(800, 600, 100), Mode(1024, 768, 60)};
    // With the high refresh flag the search over 60, 70, 75, 85 and 100 stops at 85 and does not
    // go on to 100; over 60, 72 and 75 it ends at 75. Without the flag a request for 90 falls to
    // the first mode, 60. A request for 150 is special: it opens at 120 if that is listed, and at
    // 75 when the list holds 75 and 150, although 150 itself is there.
    const Case cases[] = {
        {"exact match", rates, Request(800, 600, 32, 75), 0, true, 800, 600, 75},
        {"highest refresh, 85 ends the search", rates, Request(800, 600, 32, 0), DISPLAY_PREFER_HIGH_REFRESH, true,
         800, 600, 85},
        {"highest refresh without 85 or 100",
         {Mode(800, 600, 60), Mode(800, 600, 72), Mode(800, 600, 75)},
         Request(800, 600, 32, 0),
         DISPLAY_PREFER_HIGH_REFRESH,
         true,
         800,
         600,
         75},
        {"refresh 0 takes the first mode", rates, Request(800, 600, 32, 0), 0, true, 800, 600, 60},
        {"a missing exact rate takes the first mode", rates, Request(800, 600, 32, 90), 0, true, 800, 600, 60},
        {"150 Hz opens at 120 Hz when listed",
         {Mode(640, 480, 60), Mode(640, 480, 120), Mode(640, 480, 150)},
         Request(640, 480, 32, 150),
         0,
         true,
         640,
         480,
         120},
        {"150 Hz opens at the lowest rate otherwise",
         {Mode(640, 480, 75), Mode(640, 480, 150)},
         Request(640, 480, 32, 150),
         0,
         true,
         640,
         480,
         75},
        {"16-bit modes answer a 16-bit request",
         {Mode(800, 600, 60, D3DFMT_R5G6B5), Mode(800, 600, 60)},
         Request(800, 600, 16, 60),
         0,
         true,
         800,
         600,
         60},
        {"no mode of that size", rates, Request(640, 480, 32, 60), 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartCase();
        FakeDirect3D* fake = MakeFake({});
        fake->modes = c.modes;
        // The desktop mode joins every list, so the adapter also has a mode of another size. In
        // the rows that use the shared list 1024x768 then appears twice, which must not disturb
        // the choice.
        fake->modes.push_back(fake->desktop);
        fake->AddRef();  // kept for reading after the server lets it go
        const bool opened = OpenDevice(fake, c.request, c.flags);
        EXPECT_EQ(opened, c.opens);
        if (c.opens) {
            // Stops the test if nothing was created, since the next line takes a reference to the
            // first element.
            ASSERT_FALSE(fake->parameters.empty());
            // The first entry belongs to the first creation call. The reference points into the
            // fake's own vector, so it is read before the fake is released at the end of the loop.
            const D3DPRESENT_PARAMETERS& pp = fake->parameters[0];
            EXPECT_FALSE(pp.Windowed);
            EXPECT_EQ(pp.BackBufferWidth, c.width);
            EXPECT_EQ(pp.BackBufferHeight, c.height);
            EXPECT_EQ(pp.FullScreen_RefreshRateInHz, c.refresh);
            EXPECT_EQ(server->GetWidth(), static_cast<int32_t>(c.width));
            ASSERT_NE(server->GetSelectedMode(), nullptr);
        } else {
            // A size that no mode has must fail before the adapter is asked for a device; an empty
            // parameter list proves that no creation was tried.
            EXPECT_TRUE(fake->parameters.empty());
            EXPECT_TRUE(capture->log.Contains("RenderServer::SetFullScreen() failed, mode not found."));
            EXPECT_TRUE(capture->log.Contains("WARNING: Mode not found.."));
            EXPECT_TRUE(capture->log.Contains("RenderServer::SetDisplayMode() failed, code (0x8876086A)"));
        }
        // Gives back the reference taken above, after the last read of the fake's records.
        fake->Release();
    }
}

// Opens a window with different display flags and compares the presentation parameters given to
// the adapter. The fake decides which multisample types are on offer, so the results do not depend
// on the machine.
TEST_F(DeviceTest, DisplayFlagsSetThePresentationParameters)
{
    // The width field shows which size won: 96 comes from the request, WIDTH from the window that
    // already exists.
    struct Case {
        const char* what;
        uint32_t flags;
        std::vector<D3DMULTISAMPLE_TYPE> offered;
        UINT interval;
        UINT backBuffers;
        DWORD presentFlags;
        D3DMULTISAMPLE_TYPE samples;
        bool refusedWarning;
        UINT width;
    };
    // Triple buffering means two back buffers, as the front buffer is not counted. With the flags
    // for 2 and 4 samples both set and both types offered, 2 is taken. A refused type is not
    // replaced by a smaller one: 6 samples asked with only 4 offered gives none, and a warning
    // that names 6.
    const Case cases[] = {
        {"vsync on", DISPLAY_WINDOWED, {}, D3DPRESENT_INTERVAL_DEFAULT, 1, 0, D3DMULTISAMPLE_NONE, false, 96},
        {"vsync off, triple buffering, discarded depth",
         DISPLAY_WINDOWED | DISPLAY_VSYNC_OFF | DISPLAY_TRIPLE_BUFFER | DISPLAY_DISCARD_DEPTH,
         {},
         D3DPRESENT_INTERVAL_IMMEDIATE,
         2,
         D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL,
         D3DMULTISAMPLE_NONE,
         false,
         96},
        {"4 samples offered", DISPLAY_WINDOWED | DISPLAY_MULTISAMPLE_4, {D3DMULTISAMPLE_4_SAMPLES},
         D3DPRESENT_INTERVAL_DEFAULT, 1, 0, D3DMULTISAMPLE_4_SAMPLES, false, 96},
        {"2 before 4", DISPLAY_WINDOWED | DISPLAY_MULTISAMPLE_2 | DISPLAY_MULTISAMPLE_4,
         {D3DMULTISAMPLE_2_SAMPLES, D3DMULTISAMPLE_4_SAMPLES}, D3DPRESENT_INTERVAL_DEFAULT, 1, 0,
         D3DMULTISAMPLE_2_SAMPLES, false, 96},
        {"6 samples refused", DISPLAY_WINDOWED | DISPLAY_MULTISAMPLE_6 | DISPLAY_MULTISAMPLE_QUALITY,
         {D3DMULTISAMPLE_4_SAMPLES}, D3DPRESENT_INTERVAL_DEFAULT, 1, 0, D3DMULTISAMPLE_NONE, true, 96},
        {"the window keeps its size", DISPLAY_WINDOWED | DISPLAY_KEEP_WINDOW, {}, D3DPRESENT_INTERVAL_DEFAULT, 1, 0,
         D3DMULTISAMPLE_NONE, false, WIDTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartCase();
        FakeDirect3D* fake = MakeFake({Mode(1024, 768, 60)});
        // These are the sample types the fake adapter will accept; with an empty list it offers no
        // multisampling.
        fake->sampleTypes = c.offered;
        fake->AddRef();
        ASSERT_TRUE(OpenDevice(fake, Request(96, 80, 32, 0), c.flags));
        // A single entry also shows that the device was created at the first try, without a second
        // set of parameters.
        ASSERT_EQ(fake->parameters.size(), 1u);
        const D3DPRESENT_PARAMETERS& pp = fake->parameters[0];
        EXPECT_TRUE(pp.Windowed);
        EXPECT_EQ(pp.PresentationInterval, c.interval);
        EXPECT_EQ(pp.BackBufferCount, c.backBuffers);
        EXPECT_EQ(pp.Flags, c.presentFlags);
        EXPECT_EQ(pp.MultiSampleType, c.samples);
        // The server's own record must agree with what the device was given, also after a refusal,
        // when both read none.
        EXPECT_EQ(server->GetMultiSampleType(), static_cast<int32_t>(c.samples));
        // Comparing with the row's flag checks both ways: the warning must be there in the refused
        // row and absent from the others.
        EXPECT_EQ(capture->log.Contains("WARNING: Device doesn't support requested multisample type <6>"),
                  c.refusedWarning);
        EXPECT_EQ(pp.BackBufferWidth, c.width);
        EXPECT_EQ(pp.BackBufferFormat, D3DFMT_A8R8G8B8);
        fake->Release();
    }
}

// Quality is passed to Direct3D as an index from 0, so an adapter that reports 3 levels takes 0, 1
// or 2, and the highest one, 2, is expected here.
TEST_F(DeviceTest, FullScreenMultisampleQualityIsTheModesLessOne)
{
    FakeDirect3D* fake = MakeFake({Mode(800, 600, 60)});
    fake->sampleTypes = {D3DMULTISAMPLE_6_SAMPLES};
    fake->qualityLevels = 3;
    fake->AddRef();
    // The application's filter: 24 depth bits, 8 stencil bits, 6 samples
    // whose quality levels the adapter reports.
    VideoFilter filter;
    filter.SetDepthStencilBits(24, 8);
    filter.SetMultiSample(6);
    // This test initialises the server itself, because the filter has to be handed over together
    // with the adapter and before the display mode is set.
    ASSERT_TRUE(server->InitializeWith(fake, &filter));
    window = Gfx::CreateDeviceWindow("render server tests", WIDTH, HEIGHT, true);
    const DisplayMode request = Request(800, 600, 32, 60);
    // The flags repeat the 6 samples of the filter and add the quality flag, so both the type and
    // its level are looked up on the adapter.
    ASSERT_TRUE(server->SetDisplayMode(&request, window, 0,
                                       DISPLAY_MULTISAMPLE_6 | DISPLAY_MULTISAMPLE_QUALITY));
    // The fixture's device pointer is filled in by hand, as this test sets the display mode
    // without the fixture's helper.
    dev = server->GetDevice();
    ASSERT_EQ(fake->parameters.size(), 1u);
    EXPECT_EQ(fake->parameters[0].MultiSampleType, D3DMULTISAMPLE_6_SAMPLES);
    EXPECT_EQ(fake->parameters[0].MultiSampleQuality, 2u);  // three levels reported, less one
    // 24 depth bits and 8 stencil bits from the filter lead to D24S8 in place of the D16 seen with
    // the default window.
    EXPECT_EQ(fake->parameters[0].AutoDepthStencilFormat, D3DFMT_D24S8);
    fake->Release();
}

// Makes the fake refuse a given number of creations and checks which kinds of vertex processing
// are tried, in which order, and what is logged.
TEST_F(DeviceTest, FailedCreationFallsBackToMixedThenSoftwareVertexProcessing)
{
    // A null created text marks the row in which no device may come into being, and the expected
    // result of opening is taken from that.
    struct Case {
        int failures;
        uint32_t behaviour;
        std::vector<DWORD> tried;
        const char* created;
    };
    // With two failures hardware and mixed are refused and software succeeds on the third try.
    // With three nothing is left and opening fails. A behaviour chosen by the caller is used alone
    // and reported as user defined.
    const Case cases[] = {
        {0, 0, {D3DCREATE_HARDWARE_VERTEXPROCESSING}, "Created Direct3D device using hardware vertex processing."},
        {0, D3DCREATE_SOFTWARE_VERTEXPROCESSING, {D3DCREATE_SOFTWARE_VERTEXPROCESSING},
         "Created Direct3D device using user defined vertex processing."},
        {2, 0,
         {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DCREATE_MIXED_VERTEXPROCESSING, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
         "Created Direct3D device using software vertex processing."},
        {3, 0,
         {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DCREATE_MIXED_VERTEXPROCESSING, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
         nullptr},
    };
    for (const Case& c : cases) {
        StartCase();
        FakeDirect3D* fake = MakeFake({Mode(1024, 768, 60)});
        fake->failingCreations = c.failures;
        fake->AddRef();
        EXPECT_EQ(OpenDevice(fake, Request(WIDTH, HEIGHT, 32, 0), DISPLAY_WINDOWED, c.behaviour),
                  c.created != nullptr);
        // Compares the whole list, so an extra attempt or a changed order fails as well as a
        // missing one.
        EXPECT_EQ(fake->behaviours, c.tried);
        // One warning is due for each refused attempt: 0, 2 or 3 in these rows. The refresh in the
        // text is 0 because the device is windowed.
        EXPECT_EQ(capture->log.Count("WARNING: Failed to create device, fullScreen_Refresh: 0, code (0x8876086A)"),
                  c.failures);
        if (c.created) {
            EXPECT_TRUE(capture->log.Contains(c.created));
        }
        fake->Release();
    }
}

// Records the order in which the server tells resources of loss and reset.
class RecordingResource : public DeviceResource {
public:
    // The name and the journal are borrowed, not copied, so both must outlive the resource.
    // Several resources write to one journal, which is what makes their relative order visible.
    RecordingResource(const char* name, int32_t priority, std::vector<std::string>* journal)
        : m_name(name), m_priority(priority), m_journal(journal)
    {
    }
    bool OnLostDevice() override
    {
        m_journal->push_back(std::string("lost ") + m_name);
        return true;
    }
    bool OnResetDevice(IDirect3DDevice9* device) override
    {
        m_journal->push_back(std::string("reset ") + m_name);
        // A null device counts as a failed reset, so the server has to pass on the live device.
        return device != nullptr;
    }
    // Decides the place in the reset order, higher values first; the order of the loss calls does
    // not follow it.
    int32_t GetPriority() override { return m_priority; }
    uint32_t GetType() override { return MakeCode("TEST"); }

private:
    const char* m_name;
    int32_t m_priority;
    std::vector<std::string>* m_journal;
};

// Takes a device through both stages of a loss. While it is lost nothing may be released; once it
// can be reset, resources are released, the device is reset and they are restored.
TEST_F(DeviceTest, LostDeviceReleasesEveryResourceAndRestoresThemByPriority)
{
    OpenWindowed();
    std::vector<std::string> journal;
    // Priorities 0, 10 and 200 are registered as low, high, middle, so registration order and
    // priority order differ and cannot be mistaken for each other in the journal.
    RecordingResource low("low", 0, &journal), middle("middle", 10, &journal), high("high", 200, &journal);
    server->RegisterDeviceResource(&low);
    server->RegisterDeviceResource(&high);
    auto* target = new RenderTarget();
    // The target is created under a code, and the server can find it by that code until its last
    // release.
    ASSERT_TRUE(target->Create(32, 32, D3DFMT_A8R8G8B8, D3DFMT_D24S8, 0, MakeCode("TEST")));
    server->RegisterDeviceResource(&middle);
    ASSERT_TRUE(server->CreatePools());
    // A second call keeps the pools and the screen quad of the first (they
    // were made again and the first ones lost).
    VertexPool* const dynamic = server->GetDynamicVertexPool();
    RenderableBuffer* const quad = server->GetScreenQuad();
    ASSERT_TRUE(server->CreatePools());
    EXPECT_EQ(server->GetDynamicVertexPool(), dynamic);
    EXPECT_EQ(server->GetScreenQuad(), quad);
    EXPECT_EQ(server->FindRenderTarget(MakeCode("TEST")), target);

    Gfx::SimulateDeviceLoss(dev, true);
    server->Present(nullptr);  // lost: nothing is touched yet
    EXPECT_TRUE(journal.empty());
    // The target must still hold its surface at this point, which shows that this Present released
    // nothing.
    EXPECT_NE(target->GetColourSurface(), nullptr);

    Gfx::SimulateDeviceLoss(dev, false);
    server->Present(nullptr);  // can be reset now
    // Loss is told in the order of registration: low, high, middle. Reset goes by falling
    // priority: 200, 10, 0.
    const std::vector<std::string> expected = {"lost low",  "lost high",  "lost middle",
                                               "reset high", "reset middle", "reset low"};
    EXPECT_EQ(journal, expected);
    EXPECT_TRUE(capture->log.Contains("Reseting video device succesfully finished."));
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
    // The render target (priority 255) came back before the others, and the
    // dynamic pools have buffers again.
    EXPECT_NE(target->GetColourSurface(), nullptr);
    EXPECT_NE(target->GetDepthSurface(), nullptr);
    // The texture is checked apart from the surface, since drawing with the target afterwards
    // needs both to have been made again.
    EXPECT_NE(target->GetColourTexture()->GetD3DTexture(), nullptr);
    EXPECT_NE(server->GetDynamicVertexPool()->GetBuffer(), nullptr);
    EXPECT_NE(server->GetDynamicIndexPool()->GetBuffer(), nullptr);
    EXPECT_NE(server->GetBackBuffer(), nullptr);

    // The rebuilt target draws.
    server->SetRenderTarget(target, false);
    // Setting a target also sets the viewport, to the target's 32 pixels here and back to the
    // window's width when null selects the back buffer again.
    EXPECT_EQ(server->GetViewport().Width, 32u);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0);
    server->SetRenderTarget(nullptr, false);
    EXPECT_EQ(server->GetViewport().Width, static_cast<DWORD>(WIDTH));
    // A render target in the default pool cannot be locked, so its pixels are first copied to a
    // system memory surface, which must have the same size and format.
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    ASSERT_EQ(dev->GetRenderTargetData(target->GetColourSurface(), copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Reading the first pixel is enough here: the clear covered the whole target, and A8R8G8B8
    // reads as one 32-bit number equal to the clear colour.
    EXPECT_EQ(*static_cast<const uint32_t*>(locked.pBits), 0xFF336699u);
    copy->UnlockRect();
    copy->Release();

    // The result -1 means that this was the last holder and the target is destroyed; the server
    // must then no longer find it by its code.
    EXPECT_EQ(target->Release(), -1);
    EXPECT_EQ(server->FindRenderTarget(MakeCode("TEST")), nullptr);
    // These three resources are on the stack, so they are taken off the server's list before the
    // test ends and their storage goes away.
    server->UnregisterDeviceResource(&low);
    server->UnregisterDeviceResource(&middle);
    server->UnregisterDeviceResource(&high);
}

// Follows a reset that cannot succeed for some frames. Every Present tries again, but the log may
// show the failure once per loss and not once per frame.
TEST_F(DeviceTest, FailedResetIsReportedOnceAndRetriedQuietlyEveryFrame)
{
    OpenWindowed();
    // A default-pool texture that nobody releases keeps the device from resetting.
    IDirect3DTexture9* blocker = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &blocker, nullptr),
              D3D_OK);
    // The two calls bring the device to the state in which it waits for a reset, without a Present
    // in between, so the server first learns of the loss in the loop.
    Gfx::SimulateDeviceLoss(dev, true);
    Gfx::SimulateDeviceLoss(dev, false);
    capture->log.lines.clear();
    // Whole frames are run, not just Present, because drawing must also cope with a device that is
    // still waiting for its reset.
    for (int frame = 0; frame < 5; ++frame) {
        server->BeginScene();
        server->EndScene();
        server->Present(nullptr);
    }
    // Five failed frames leave one start message, one warning and one failure message.
    EXPECT_EQ(capture->log.Count("WARNING: RenderServer::ResetDevice() failed"), 1);
    EXPECT_EQ(capture->log.Count("Reseting video device."), 1);
    EXPECT_EQ(capture->log.Count("Reseting video device failed"), 1);
    EXPECT_TRUE(capture->boxes.lines.empty());
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

    // With the last default-pool resource gone the very next Present succeeds, which shows that
    // the attempts went on silently.
    blocker->Release();
    server->Present(nullptr);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
    EXPECT_TRUE(capture->log.Contains("Reseting video device succesfully finished."));
    EXPECT_NE(server->GetBackBuffer(), nullptr);

    // A later loss is reported again.
    Gfx::SimulateDeviceLoss(dev, true);
    Gfx::SimulateDeviceLoss(dev, false);
    // The new blocker is made after the second loss, so this reset fails like the first one.
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &blocker, nullptr),
              D3D_OK);
    server->Present(nullptr);
    server->Present(nullptr);
    // The log was not cleared since the first loss, so the count is one warning from then plus one
    // now, although two more Presents failed.
    EXPECT_EQ(capture->log.Count("WARNING: RenderServer::ResetDevice() failed"), 2);
    // Removes the blocker so that the device is working again when the test ends.
    blocker->Release();
    server->Present(nullptr);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
}

TEST_F(DeviceTest, ResolutionChangesResetOnlyWhenSomethingChanges)
{
    OpenWindowed();
    capture->log.lines.clear();
    // These flags match the state the window was opened with, so the first call below asks for
    // nothing new.
    const uint32_t same = DISPLAY_WINDOWED | DISPLAY_VSYNC_OFF;
    EXPECT_TRUE(server->ChangeResolution(WIDTH, HEIGHT, same));
    // With all bits set the flags also cause no reset. Taken literally they would turn on triple
    // buffering and more, so this value has to be treated as leaving the flags alone.
    EXPECT_TRUE(server->ChangeResolution(WIDTH, HEIGHT, 0xFFFFFFFFu));
    EXPECT_FALSE(capture->log.Contains("Reseting video device."));

    EXPECT_TRUE(server->ChangeResolution(48, 40, same | DISPLAY_TRIPLE_BUFFER));
    EXPECT_TRUE(capture->log.Contains("Reseting video device succesfully finished."));
    EXPECT_EQ(server->GetWidth(), 48);
    EXPECT_EQ(server->GetHeight(), 40);
    EXPECT_EQ(server->GetBackBufferCount(), 2);
    // The surface itself is asked for its size, as the server's width and height could be right
    // while the back buffer was still the old one.
    D3DSURFACE_DESC desc{};
    server->GetBackBuffer()->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 48u);
    EXPECT_EQ(desc.Height, 40u);
    EXPECT_EQ(server->GetViewport().Width, 48u);

    EXPECT_TRUE(server->ResizeWindowedBackBuffer(WIDTH, HEIGHT));
    // The back buffer is fetched again because the resize replaced it; a pointer kept from before
    // must not be used.
    server->GetBackBuffer()->GetDesc(&desc);
    EXPECT_EQ(desc.Width, static_cast<UINT>(WIDTH));

    // Vertical synchronisation (a video's) changes the swap interval alone:
    // the device is not reset.
    capture->log.lines.clear();
    server->SetVSync(true);
    EXPECT_EQ(server->GetPresentParameters().PresentationInterval, D3DPRESENT_INTERVAL_DEFAULT);
    EXPECT_EQ(server->GetDisplayFlags() & DISPLAY_VSYNC_OFF, 0u);
    // SDL holds the interval really in force: 1 waits for the vertical retrace, 0 does not. The
    // presentation parameter and the display flag have to follow it.
    EXPECT_EQ(SDL_GL_GetSwapInterval(), 1);
    server->SetVSync(false);
    EXPECT_NE(server->GetDisplayFlags() & DISPLAY_VSYNC_OFF, 0u);
    EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
    EXPECT_FALSE(capture->log.Contains("Reseting video device."));
    server->SetVSync(true);

    // A new gamma waits for the next Present.
    server->SetGamma(1.2f);
    // Setting gamma just marks it as changed. Present applies it and clears the mark, which the
    // last check confirms.
    EXPECT_NE(server->GetFlags() & RENDER_SERVER_GAMMA_DIRTY, 0u);
    server->Present(nullptr);
    EXPECT_EQ(server->GetFlags() & RENDER_SERVER_GAMMA_DIRTY, 0u);
}

TEST_F(DeviceTest, HoldersShareTheServerAndAReleaseDuringDestructionIsFatal)
{
    OpenWindowed();
    // The count holds the holders beyond the first, so it is 0 for one holder and 1 for two.
    // Release returns the count left, and -1 when the object is destroyed.
    ++server->m_iRefCount;  // a second holder
    EXPECT_EQ(server->Release(), 0);
    EXPECT_EQ(GetRenderServer(), server);
    // In this style the death test starts the program afresh and runs up to the statement, which
    // is more dependable than a plain fork when threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so the count set to -1 there does not reach this process,
    // where the server still has its one holder.
    EXPECT_EXIT(
        {
            ResetSecondaryLogSink();
            server->m_iRefCount = -1;  // as while it is being destroyed
            server->Release();
        },
        testing::ExitedWithCode(255), "WARNING: RenderServer detected in loop release");
    EXPECT_EQ(server->Release(), -1);
    EXPECT_EQ(GetRenderServer(), nullptr);
    // The server is gone after the last release, so the fixture's pointer is cleared before its
    // clean-up can use it.
    server = nullptr;
}

TEST(RefObjectTest, TheLastReleaseDestroys)
{
    // The destructor counts through a pointer to an outside variable, since the object itself
    // cannot be read once it has been destroyed.
    struct Counted : RefObject {
        explicit Counted(int* deaths) : m_deaths(deaths) {}
        ~Counted() override { ++*m_deaths; }
        int* m_deaths;
    };
    int deaths = 0;
    auto* fresh = new Counted(&deaths);
    EXPECT_EQ(fresh->Release(), -1);
    EXPECT_EQ(deaths, 1);
    auto* shared = new Counted(&deaths);
    // One extra holder raises the count to 1. The first Release brings it to 0 and must not
    // destroy; the second brings it to -1 and does.
    ++shared->m_iRefCount;
    EXPECT_EQ(shared->Release(), 0);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(shared->Release(), -1);
    EXPECT_EQ(deaths, 2);
}

TEST(GammaRamp, IdentityBrightnessAndFullScreenGain)
{
    D3DGAMMARAMP ramp;
    // Gamma 1 with no brightness gives entry i the value i x 256, so the last one is 65280 and not
    // 65535.
    RenderServer::BuildGammaRamp(1.0f, 0.0f, true, &ramp);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(ramp.red[i], i * 256) << i;
    // A brightness of 0.5 adds 16384 to every entry checked here. Entry 100 becomes 25600 + 16384
    // = 41984; entry 255 would be 65280 + 16384 = 81664, beyond 16 bits, and is held at 65535.
    RenderServer::BuildGammaRamp(1.0f, 0.5f, true, &ramp);
    EXPECT_EQ(ramp.green[0], 16384);
    EXPECT_EQ(ramp.green[100], 100 * 256 + 16384);
    EXPECT_EQ(ramp.green[255], 65535);  // clamped
    // Entry 10 starts at 2560 and falls below zero with this brightness; it must stop at 0 and not
    // wrap round to a large 16-bit value.
    RenderServer::BuildGammaRamp(1.0f, -1.0f, true, &ramp);
    EXPECT_EQ(ramp.blue[10], 0);
    // Full screen multiplies the curve by the exponent.
    RenderServer::BuildGammaRamp(0.5f, 0.0f, false, &ramp);
    EXPECT_EQ(ramp.red[64], 16384);  // 0.5 x sqrt(0.25) x 65536
}

// The pixels of a saved bitmap, row 0 at the top; empty when it cannot be
// read or is not a bitmap of the device's size.
std::vector<uint32_t> ReadBitmap(IDirect3DDevice9* dev, const std::string& path, int width, int height)
{
    // Stays empty until the picture is locked, so every early return gives the empty result that
    // callers test for.
    std::vector<uint32_t> pixels;
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses round the first iterator keep the compiler from reading this line as
    // the declaration of a function. A file that cannot be opened gives no bytes.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    D3DXIMAGE_INFO info{};
    // The size is tested first, so the two letters are not read from a file that is too short. The
    // picture's size is compared before anything is loaded, so the copy below can rely on it.
    if (bytes.size() <= 54 || bytes[0] != 'B' || bytes[1] != 'M' ||
        D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), &info) != D3D_OK ||
        info.Width != static_cast<UINT>(width) || info.Height != static_cast<UINT>(height))
        return pixels;
    IDirect3DTexture9* picture = nullptr;
    // One level, no filter and a fixed format give the pixels unscaled at 4 bytes each whatever
    // the bitmap's depth. The managed pool allows the texture to be locked.
    if (D3DXCreateTextureFromFileInMemoryEx(dev, bytes.data(), static_cast<UINT>(bytes.size()), D3DX_DEFAULT,
                                            D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                            D3DX_DEFAULT, 0, nullptr, nullptr, &picture) != D3D_OK)
        return pixels;
    D3DLOCKED_RECT locked{};
    if (picture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        // Copied row by row, because the pitch of the locked texture may be larger than width x 4
        // while the result has no padding.
        for (int y = 0; y < height; ++y)
            std::memcpy(&pixels[static_cast<size_t>(y) * static_cast<size_t>(width)],
                        static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
                        static_cast<size_t>(width) * 4);
        picture->UnlockRect(0);
    }
    picture->Release();
    return pixels;
}

// A screenshot of a window is its client area, whole, wherever the window
// stands: inside the desktop, larger than the desktop (the game's wide mode
// on a smaller screen), or reaching past the desktop's edge.
TEST_F(DeviceTest, ScreenshotSavesTheClientAreaAsABitmap)
{
    OpenWindowed();
    const VideoInfo* adapter = server->GetAdapterInfo(server->GetSelectedAdapter());
    ASSERT_NE(adapter, nullptr);
    const int desktopWidth = static_cast<int>(adapter->GetDesktopMode().Width);
    const int desktopHeight = static_cast<int>(adapter->GetDesktopMode().Height);
    // The first and third cases need a window narrower than the desktop; otherwise their names
    // would not describe what they test.
    ASSERT_GT(desktopWidth, WIDTH);
    // The second case exceeds the desktop by 256 and 64 pixels. The third places the window so
    // that half its width lies past the right edge.
    const struct {
        const char* where;
        int width, height;
        int x, y;  // the window's place on the desktop
    } cases[] = {
        {"inside the desktop", WIDTH, HEIGHT, 0, 0},
        {"larger than the desktop", desktopWidth + 256, desktopHeight + 64, 0, 0},
        {"past the desktop's right edge", WIDTH, HEIGHT, desktopWidth - WIDTH / 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_TRUE(server->ChangeResolution(c.width, c.height, DISPLAY_WINDOWED | DISPLAY_VSYNC_OFF));
        // The pointer is read again from the server after the change of size, before anything is
        // drawn with it.
        dev = server->GetDevice();
        SDL_SetWindowPosition(server->GetWindow(), c.x, c.y);
        server->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0);
        // Two 8x8 squares mark opposite corners over a plain background. A picture that is
        // shifted, cropped or upside down loses at least one of them. The right and bottom edges
        // of a D3DRECT are exclusive.
        const D3DRECT corners[] = {{0, 0, 8, 8}, {c.width - 8, c.height - 8, c.width, c.height}};
        dev->Clear(2, corners, D3DCLEAR_TARGET, 0xFFC08000, 1.0f, 0);
        server->EndScene();
        server->Present(nullptr);
        const std::string path = scratch->File("shot.bmp");
        // All cases write to the same path, so the old picture is removed; otherwise a failed save
        // could pass with the file of the case before.
        std::remove(path.c_str());
        EXPECT_TRUE(server->SaveScreenshot(path.c_str()));
        const std::vector<uint32_t> pixels = ReadBitmap(dev, path, c.width, c.height);
        EXPECT_FALSE(pixels.empty()) << "a bitmap of the client area's size";
        // Leaves this case and goes on with the next, as the reads below would index an empty
        // vector.
        if (pixels.empty())
            continue;
        // The alpha byte is masked off, so colours are compared by red, green and blue: 0xFFC08000
        // is expected as 0xC08000.
        const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * c.width + x] & 0xFFFFFF; };
        EXPECT_EQ(at(0, 0), 0xC08000u);
        // This point lies outside both corner squares, so it must show the background colour.
        EXPECT_EQ(at(40, 40), 0x204060u);
        EXPECT_EQ(at(c.width - 1, c.height - 1), 0xC08000u) << "the far corner";
    }

    // Without a device there is nothing to save.
    server->DeviceClose();
    EXPECT_FALSE(server->SaveScreenshot(scratch->File("shot.bmp").c_str()));
}

// The demos end each frame by presenting it and, when asked, saving it: the
// picture is the frame just drawn, the first one too.
TEST_F(DeviceTest, DemoFramesAreSavedAsDrawn)
{
    OpenWindowed();
    const std::string path = scratch->File("frame.bmp");
    // Two frames in different colours: a save that lags one frame behind would show the first
    // colour in the second picture, or no proper picture for the first frame.
    for (uint32_t colour : {0xFF204060u, 0xFFC08000u}) {
        server->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
        server->EndScene();
        ASSERT_TRUE(Tools::PresentFrame(server, path.c_str(), "test"));
        const std::vector<uint32_t> pixels = ReadBitmap(dev, path, WIDTH, HEIGHT);
        // The next line reads the middle pixel, so an unreadable picture has to end the test here.
        ASSERT_FALSE(pixels.empty());
        EXPECT_EQ(Pixel(pixels, WIDTH / 2, HEIGHT / 2) & 0xFFFFFF, colour & 0xFFFFFF);
    }
    // A picture that cannot be written is reported.
    EXPECT_FALSE(Tools::PresentFrame(server, scratch->File("missing/frame.bmp").c_str(), "test"));
}

}  // namespace
}  // namespace RenderTest
