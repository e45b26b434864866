// The three pages on their own: what they show for the settings they get,
// what they normalise at once, and what they store when.
#include "SetupTestSupport.h"
#include "Setup/SetupSettings.h"
#include "Setup/SoundControlDlg.h"
#include "Setup/VideoAdvControlDgl.h"
#include "Setup/VideoControlDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSlider>

#include <gtest/gtest.h>

#include <memory>

namespace {

using SetupTest::Choose;
using SetupTest::Control;
using SetupTest::Entries;
using SetupTest::Mode;
using SetupTest::Text;
using Vask::Setup::AdapterList;
using Vask::Setup::SetupSettings;
using Vask::Setup::SoundControlDlg;
using Vask::Setup::VideoAdvControlDgl;
using Vask::Setup::VideoControlDlg;
using Strings = std::vector<std::string>;

class SetupPagesTest : public testing::Test {
protected:
    void SetUp() override { SetupTest::Application(); }
};

TEST_F(SetupPagesTest, VideoPageListsTheAdaptersModes)
{
    struct Case {
        const char* name;
        std::vector<D3DDISPLAYMODE> modes;
        Strings lines;
    };
    const Case cases[] = {
        {"small and 16-bit modes only", {Mode(640, 480, 60), Mode(1024, 768, 60, D3DFMT_R5G6B5), Mode(800, 400, 60)}, {}},
        {"refresh rates and formats do not make modes distinct",
         {Mode(800, 600, 60), Mode(800, 600, 75), Mode(800, 600, 60, D3DFMT_A8R8G8B8)},
         {"800 x 600 x 32"}},
        // Higher format codes first, then width and height from small to large.
        {"the adapter's order",
         {Mode(800, 600, 60), Mode(1024, 768, 60), Mode(1280, 1024, 60, D3DFMT_A2R10G10B10),
          Mode(1024, 768, 60, D3DFMT_A2R10G10B10)},
         {"1024 x 768 x 32", "1280 x 1024 x 32", "800 x 600 x 32"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterList adapters;
        SetupTest::FillAdapters(&adapters, c.modes);
        SetupSettings settings;
        VideoControlDlg page(settings, adapters.GetSelected());
        EXPECT_EQ(Entries(Control<QComboBox>(&page, 1002)), c.lines);
        EXPECT_EQ(page.GetModeTable().size(), c.lines.size());
    }
}

TEST_F(SetupPagesTest, VideoPageShowsWhatItSavesAndWritesChoicesAtOnce)
{
    AdapterList adapters;
    SetupTest::FillAdapters(&adapters, {Mode(800, 600, 60), Mode(1280, 1024, 60), Mode(1280, 1024, 85)});
    SetupSettings settings;
    settings.antialiasing = 8;
    settings.modeRefreshRate = 72;
    settings.modeWindowed = true;
    settings.adapter = 1;
    VideoControlDlg page(settings, adapters.GetSelected());
    auto* modes = Control<QComboBox>(&page, 1002);
    auto* antialiasing = Control<QComboBox>(&page, 1003);
    auto* refresh = Control<QComboBox>(&page, 1007);

    // 1024 x 768 x 32 is not offered: the first line is shown, and the
    // settings keep it until a line is chosen. Values the other lists lack
    // become their first entry.
    EXPECT_EQ(Text(modes), "800 x 600 x 32");
    EXPECT_EQ(settings.modeWidth, 1024);
    EXPECT_EQ(settings.modeHeight, 768);
    EXPECT_EQ(settings.modeBpp, 32);
    EXPECT_EQ(Entries(antialiasing), (Strings{"None", "2x", "4x", "6x"}));
    EXPECT_EQ(Text(antialiasing), "None");
    EXPECT_EQ(settings.antialiasing, 0);
    EXPECT_EQ(Entries(refresh), (Strings{"Auto", "60", "70", "75", "85", "90", "100", "120"}));
    EXPECT_EQ(Text(refresh), "Auto");
    EXPECT_EQ(settings.modeRefreshRate, 0);
    EXPECT_EQ(page.GetAntialiasingCount(), 4);
    EXPECT_EQ(settings.adapter, 1);

    // The full-screen box is the inverse of the windowed flag.
    auto* fullScreen = Control<QCheckBox>(&page, 1004);
    EXPECT_FALSE(fullScreen->isChecked());
    fullScreen->click();
    EXPECT_FALSE(settings.modeWindowed);
    Control<QCheckBox>(&page, 1005)->click();
    EXPECT_TRUE(settings.vsync);
    Control<QCheckBox>(&page, 1006)->click();
    EXPECT_TRUE(settings.trippleBuffering);

    // A line chosen by the user is stored at once; one selected by the
    // program (no "activated") is not.
    Choose(modes, 1);
    EXPECT_EQ(settings.modeWidth, 1280);
    EXPECT_EQ(settings.modeHeight, 1024);
    Choose(modes, 0);
    EXPECT_EQ(settings.modeWidth, 800);
    EXPECT_EQ(settings.modeHeight, 600);
    Choose(modes, 1);
    EXPECT_EQ(settings.modeWidth, 1280);
    EXPECT_EQ(settings.modeHeight, 1024);
    Choose(antialiasing, 3);
    EXPECT_EQ(settings.antialiasing, 6);
    Choose(refresh, 4);
    EXPECT_EQ(settings.modeRefreshRate, 85);
    modes->setCurrentIndex(0);
    EXPECT_EQ(settings.modeWidth, 1280);

    // A settings mode the adapter has is selected as it is.
    SetupSettings matching;
    matching.modeWidth = 1280;
    matching.modeHeight = 1024;
    VideoControlDlg second(matching, adapters.GetSelected());
    EXPECT_EQ(Text(Control<QComboBox>(&second, 1002)), "1280 x 1024 x 32");
    EXPECT_EQ(Text(Control<QComboBox>(&second, 1003)), "4x");
    EXPECT_TRUE(Control<QCheckBox>(&second, 1004)->isChecked());
}

TEST_F(SetupPagesTest, RenderPageStoresWhenDestroyed)
{
    SetupSettings settings;
    settings.textureQuality = 5;
    settings.textureFilter = 0;
    settings.grassViewDist = 1;
    settings.softShadows = false;
    auto page = std::make_unique<VideoAdvControlDgl>(settings);
    auto* textures = Control<QComboBox>(page.get(), 1002);
    auto* grass = Control<QComboBox>(page.get(), 1008);
    EXPECT_EQ(Entries(textures), (Strings{"Small", "Medium", "High"}));
    EXPECT_EQ(textures->currentIndex(), -1);  // 5 is no position of the list
    EXPECT_EQ(Entries(Control<QComboBox>(page.get(), 1003)), (Strings{"Bilinear", "Trilinear", "Anisotropic"}));
    EXPECT_EQ(Text(Control<QComboBox>(page.get(), 1003)), "Bilinear");
    // The game's four grass distances.
    EXPECT_EQ(Entries(grass), (Strings{"None", "Small", "Medium", "High"}));
    EXPECT_EQ(Text(grass), "Small");
    EXPECT_EQ(Text(Control<QComboBox>(page.get(), 1007)), "High");
    EXPECT_TRUE(Control<QCheckBox>(page.get(), 1004)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(page.get(), 1005)->isChecked());

    Choose(grass, 3);
    Choose(Control<QComboBox>(page.get(), 1009), 0);
    Control<QCheckBox>(page.get(), 1004)->click();
    EXPECT_EQ(settings.grassViewDist, 1);  // not before the page goes
    page.reset();
    EXPECT_EQ(settings.grassViewDist, 3);
    EXPECT_EQ(settings.grassDensity, 0);
    EXPECT_FALSE(settings.recieveShadows);
    EXPECT_EQ(settings.textureQuality, 5);  // a list without selection leaves its value
    EXPECT_EQ(settings.textureFilter, 0);
}

// The grass distance a new settings file holds (4, which the game draws as
// its farthest, 3) is shown as the game's render window names it.
TEST_F(SetupPagesTest, TheGrassDistanceIsNamedAsTheGameNamesIt)
{
    SetupSettings settings;
    ASSERT_EQ(settings.grassViewDist, 4);
    VideoAdvControlDgl page(settings);
    EXPECT_EQ(Text(Control<QComboBox>(&page, 1008)), "High");
}

TEST_F(SetupPagesTest, SoundPageNormalisesGreysOutAndClamps)
{
    SetupSettings settings;
    settings.sndType = 8;
    settings.sndVolume = 150;
    settings.musicVolume = 35;
    settings.sndQuality = 7;
    auto page = std::make_unique<SoundControlDlg>(settings);
    auto* type = Control<QComboBox>(page.get(), 1002);
    auto* quality = Control<QComboBox>(page.get(), 1003);
    auto* volume = Control<QSlider>(page.get(), 1009);
    auto* music = Control<QCheckBox>(page.get(), 1004);
    auto* musicVolume = Control<QSlider>(page.get(), 1010);

    EXPECT_EQ(Entries(type), (Strings{"Off", "Default", "Mono", "Stereo", "Headphones", "Quadro", "Dolby", "Dolby 5.1",
                                      "Dolby 7.1"}));
    EXPECT_EQ(Text(type), "Default");
    EXPECT_EQ(settings.sndType, 255);  // at once
    EXPECT_EQ(quality->currentIndex(), -1);
    EXPECT_EQ(volume->value(), 100);
    EXPECT_EQ(musicVolume->value(), 35);

    // "Off" greys out the four controls without touching their values.
    Choose(type, 0);
    EXPECT_EQ(settings.sndType, 0);
    for (QWidget* control : std::initializer_list<QWidget*>{quality, volume, music, musicVolume})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    Choose(type, 4);
    EXPECT_EQ(settings.sndType, 1);  // "Headphones" is the fifth entry, code 1
    for (QWidget* control : std::initializer_list<QWidget*>{quality, volume, music, musicVolume})
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();

    Choose(quality, 1);
    EXPECT_EQ(settings.sndQuality, 1);  // at once
    musicVolume->setValue(60);
    Choose(type, 0);
    EXPECT_EQ(settings.musicVolume, 35);  // the volumes wait for the page to go
    page.reset();
    EXPECT_EQ(settings.sndVolume, 100);
    EXPECT_EQ(settings.musicVolume, 60);
    EXPECT_TRUE(settings.musicEnabled);

    // A page opened on "Off" starts greyed out.
    SoundControlDlg off(settings);
    EXPECT_FALSE(Control<QSlider>(&off, 1009)->isEnabled());
    EXPECT_EQ(Text(Control<QComboBox>(&off, 1003)), "Medium");
}

}  // namespace
