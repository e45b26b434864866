// The adapter inventory: the filtered, sorted mode list, the depth-stencil
// choice of the filter and the mode searches.
#include "RenderTestSupport.h"

#include "RenderSystem/VideoInfo.h"

using namespace Vask;

namespace RenderTest {
namespace {

// Fills a VideoInfo from a fake Direct3D object whose modes, and where needed its desktop mode and
// refused depth formats, are set beforehand, then checks the list and the searches over it. An
// optional filter can drop formats or the whole adapter and picks the depth-stencil format; what
// is left is sorted. The searches return an index into that sorted list or -1, so their answers
// depend on the order. The fake is built around a real Direct3D object and made anew for each
// test.
class VideoInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        IDirect3D9* real = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(real, nullptr);
        fake = new FakeDirect3D(real);
    }
    void TearDown() override
    {
        // TearDown also runs when the assertion in SetUp fails, and fake is still null then.
        if (fake)
            fake->Release();
    }
    FakeDirect3D* fake = nullptr;
    LogCapture capture;
};

TEST_F(VideoInfoTest, ModesAreSortedByFormatThenSizeThenRate)
{
    fake->modes = {Mode(1024, 768, 75), Mode(800, 600, 60, D3DFMT_A8R8G8B8), Mode(800, 600, 85),
                   Mode(800, 600, 60), Mode(640, 480, 60, D3DFMT_R5G6B5), Mode(800, 600, 60, D3DFMT_A2R10G10B10),
                   Mode(1024, 768, 60, D3DFMT_A1R5G5B5)};
    fake->desktop = Mode(1024, 768, 75);
    VideoInfo info;
    ASSERT_EQ(info.Fill(0, fake, nullptr), D3D_OK);
    struct Expected {
        int32_t width, height;
        D3DFORMAT format;
        int32_t bits, refresh;
    };
    // Formats come in falling order of their D3DFORMAT numbers: 35, 25, 23, 22, 21. Within
    // X8R8G8B8 the smaller size comes first and the lower rate breaks ties, so 800x600 at 60 and
    // 85 precede 1024x768.
    const Expected expected[] = {
        {800, 600, D3DFMT_A2R10G10B10, 32, 60}, {1024, 768, D3DFMT_A1R5G5B5, 0, 60},
        {640, 480, D3DFMT_R5G6B5, 16, 60},      {800, 600, D3DFMT_X8R8G8B8, 32, 60},
        {800, 600, D3DFMT_X8R8G8B8, 32, 85},    {1024, 768, D3DFMT_X8R8G8B8, 32, 75},
        {800, 600, D3DFMT_A8R8G8B8, 32, 60},
    };
    ASSERT_EQ(info.GetModeCount(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const DisplayMode* mode = info.GetMode(static_cast<int32_t>(i));
        EXPECT_EQ(mode->width, expected[i].width) << i;
        EXPECT_EQ(mode->height, expected[i].height) << i;
        EXPECT_EQ(mode->format, expected[i].format) << i;
        EXPECT_EQ(mode->bitsPerPixel, expected[i].bits) << i;
        EXPECT_EQ(mode->refreshRate, expected[i].refresh) << i;
        EXPECT_EQ(mode->depthStencilFormat, D3DFMT_D16) << i;  // no filter: D16
    }
    EXPECT_TRUE(info.CanRenderWindowed());
    // A 32-bit request finds the first 32-bit mode of that size, whatever its format.
    EXPECT_EQ(info.GetDisplayMode(800, 600, 32, 0), 0);
    EXPECT_TRUE(info.HasMode(1024, 768, 32, 75));
    EXPECT_FALSE(info.HasMode(1024, 768, 32, 60));  // that one is A1R5G5B5, which counts no bits
}

TEST_F(VideoInfoTest, RefreshChoiceStopsAt85Or100AndLowestAt60)
{
    fake->modes = {Mode(1024, 768, 60), Mode(1024, 768, 70), Mode(1024, 768, 75), Mode(1024, 768, 85),
                   Mode(1024, 768, 100), Mode(800, 600, 72), Mode(800, 600, 75), Mode(800, 600, 60),
                   Mode(640, 480, 70), Mode(640, 480, 56)};
    VideoInfo info;
    ASSERT_EQ(info.Fill(0, fake, nullptr), D3D_OK);
    auto rateOf = [&](int32_t index) { return index < 0 ? -1 : info.GetMode(index)->refreshRate; };
    // With the last argument 1 the search prefers a high rate but settles on 85 here although 100
    // is listed; 800x600 has nothing above 75, so it gets that.
    EXPECT_EQ(rateOf(info.GetDisplayMode(1024, 768, 32, 1)), 85);
    EXPECT_EQ(rateOf(info.GetDisplayMode(800, 600, 32, 1)), 75);
    EXPECT_EQ(rateOf(info.GetDisplayMode(800, 600, 32, 0)), 60);
    EXPECT_EQ(rateOf(info.FindLowestRefresh(1024, 768, 32)), 60);
    EXPECT_EQ(rateOf(info.FindLowestRefresh(640, 480, 32)), 56);
    EXPECT_EQ(info.FindLowestRefresh(320, 240, 32), -1);

    capture.log.lines.clear();
    // A failed search with 1 is repeated with 0 before giving up, so both attempts are logged but
    // the warning comes only once.
    EXPECT_EQ(info.GetDisplayMode(320, 240, 32, 1), -1);
    EXPECT_EQ(capture.log.Count("GetDisplayMode: 320 x 240 x 32 (1)"), 1);
    EXPECT_EQ(capture.log.Count("GetDisplayMode: 320 x 240 x 32 (0)"), 1);  // the second search
    EXPECT_EQ(capture.log.Count("WARNING: Mode not found.."), 1);
    EXPECT_TRUE(capture.log.Contains("1. 640 x 480 x 32 [56]"));
    EXPECT_TRUE(capture.log.Contains("10. 1024 x 768 x 32 [100]"));
}

TEST_F(VideoInfoTest, FilterChoosesTheDepthStencilFormatFromTheWantedBits)
{
    struct Case {
        uint32_t depth, stencil;
        std::vector<D3DFORMAT> lacking;
        D3DFORMAT chosen;  // D3DFMT_UNKNOWN: the format is refused
    };
    // The chosen format may offer more than the wanted bits but not fewer: 16/0 without D16 moves
    // up to D24X8, and 24/4 without D24S8 settles for D24X4S4. For 24/8 without D24S8 those four
    // stencil bits are too few, and no format here pairs 32 with 8.
    const Case cases[] = {
        {16, 0, {}, D3DFMT_D16},
        {16, 0, {D3DFMT_D16}, D3DFMT_D24X8},
        {15, 1, {}, D3DFMT_D15S1},
        {24, 0, {}, D3DFMT_D24X8},
        {24, 8, {}, D3DFMT_D24S8},
        {24, 8, {D3DFMT_D24S8}, D3DFMT_UNKNOWN},
        {24, 4, {D3DFMT_D24S8}, D3DFMT_D24X4S4},
        {32, 0, {}, D3DFMT_D32},
        {32, 8, {}, D3DFMT_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << "/" << c.stencil);
        fake->modes = {Mode(800, 600, 60), Mode(800, 600, 60, D3DFMT_R5G6B5)};
        fake->refusedDepthFormats = c.lacking;
        VideoFilter filter;
        filter.SetDepthStencilBits(c.depth, c.stencil);
        VideoInfo info;
        capture.log.lines.clear();
        const HRESULT hr = info.Fill(0, fake, &filter);
        if (c.chosen == D3DFMT_UNKNOWN) {
            EXPECT_EQ(hr, D3DERR_NOTAVAILABLE);
            EXPECT_TRUE(capture.log.Contains("WARNING: No supported display modes after filter found.."));
            EXPECT_EQ(info.GetModeCount(), 0u);
        } else {
            ASSERT_EQ(hr, D3D_OK);
            ASSERT_EQ(info.GetModeCount(), 2u);
            EXPECT_EQ(info.GetMode(0)->depthStencilFormat, c.chosen);
        }
    }
}

// A filter that refuses one back-buffer format.
class RefusingFilter : public VideoFilter {
public:
    explicit RefusingFilter(D3DFORMAT refused) : m_refused(refused) {}
    // Decides from the format alone, so one refused format takes out its modes at every size and
    // rate.
    bool CheckFormat(IDirect3D9*, D3DFORMAT format) override { return format != m_refused; }

private:
    D3DFORMAT m_refused;
};

class RefusingCapsFilter : public VideoFilter {
public:
    // Turns the adapter down whatever its capabilities, which leaves Fill without a usable mode.
    bool CheckCaps(IDirect3D9*, const D3DCAPS9&) override { return false; }
};

TEST_F(VideoInfoTest, RefusedFormatsLeaveTheListAndTheWindowedFlag)
{
    fake->modes = {Mode(800, 600, 60), Mode(800, 600, 60, D3DFMT_R5G6B5), Mode(1024, 768, 60)};
    fake->desktop = Mode(1024, 768, 60);
    RefusingFilter filter(D3DFMT_X8R8G8B8);
    VideoInfo info;
    ASSERT_EQ(info.Fill(0, fake, &filter), D3D_OK);
    ASSERT_EQ(info.GetModeCount(), 1u);
    EXPECT_EQ(info.GetMode(0)->format, D3DFMT_R5G6B5);
    // The desktop is X8R8G8B8, the refused format, so windowed rendering is ruled out even though
    // a fullscreen mode is left.
    EXPECT_FALSE(info.CanRenderWindowed());

    RefusingCapsFilter capsFilter;
    EXPECT_EQ(info.Fill(0, fake, &capsFilter), D3DERR_NOTAVAILABLE);

    fake->modes.clear();
    capture.log.lines.clear();
    EXPECT_EQ(info.Fill(0, fake, nullptr), D3DERR_NOTAVAILABLE);
    EXPECT_TRUE(capture.log.Contains("WARNING: No display modes found.."));
    // S_FALSE passes the SUCCEEDED macro, so a caller must compare with D3D_OK to notice the null
    // Direct3D pointer.
    EXPECT_EQ(info.Fill(0, nullptr, nullptr), S_FALSE);
}

TEST_F(VideoInfoTest, DumpWritesTheAdapterAndItsModes)
{
    fake->modes = {Mode(800, 600, 60), Mode(1024, 768, 75)};
    VideoInfo info;
    ASSERT_EQ(info.Fill(0, fake, nullptr), D3D_OK);
    VaskTest::RecordingSink sink;
    info.Dump(&sink);
    ASSERT_EQ(sink.lines.size(), 6u);
    // Only the start is compared, since the rest of the line depends on the adapter.
    EXPECT_EQ(sink.lines[0].rfind("Description  : ", 0), 0u);
    EXPECT_EQ(sink.lines[1].rfind("Driver       : ", 0), 0u);
    EXPECT_EQ(sink.lines[2], "WHQLLevel    : 0x1");
    EXPECT_EQ(sink.lines[3], "Display modes: 2");
    // The last two numbers are the depth-stencil and colour formats in decimal: 80 is D16 and 22
    // is X8R8G8B8.
    EXPECT_EQ(sink.lines[4], " 1. 800 x 600 x 32 (60hz) 80 22");
    EXPECT_EQ(sink.lines[5], " 2. 1024 x 768 x 32 (75hz) 80 22");
}

}  // namespace
}  // namespace RenderTest
