// The main dialog and the whole run of the configurator, driven headless.
#include "SetupTestSupport.h"
#include "Setup/KorvexSetupApp.h"
#include "Setup/KorvexSetupDlg.h"
#include "Setup/SetupSettings.h"
#include "Setup/SetupUi.h"
#include "Setup/SoundControlDlg.h"
#include "Setup/VideoAdvControlDgl.h"
#include "Setup/VideoControlDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using SetupTest::Choose;
using SetupTest::Control;
using SetupTest::Entries;
using SetupTest::Mode;
using SetupTest::SetupFixture;
using SetupTest::Text;
using Vask::Setup::AdapterList;
using Vask::Setup::CKorvexSetupApp;
using Vask::Setup::CKorvexSetupDlg;
using Vask::Setup::DluSize;
using Vask::Setup::SetupSettings;
using Strings = std::vector<std::string>;

// The pages that exist anywhere under the dialog (the page classes have no
// meta-object of their own, so they are told apart by their C++ type).
int PageCount(const CKorvexSetupDlg& dialog)
{
    // findChildren searches all levels, and each match adds 1. A page that was merely hidden would
    // still be counted, so a result of 1 shows the previous page was deleted.
    int count = 0;
    for (QWidget* widget : dialog.findChildren<QWidget*>())
        count += dynamic_cast<Vask::Setup::VideoControlDlg*>(widget) ||
                 dynamic_cast<Vask::Setup::VideoAdvControlDgl*>(widget) ||
                 dynamic_cast<Vask::Setup::SoundControlDlg*>(widget);
    return count;
}

Strings TabTexts(const CKorvexSetupDlg& dialog)
{
    Strings texts;
    for (int i = 0; i < dialog.GetTabControl()->count(); ++i)
        texts.push_back(dialog.GetTabControl()->tabText(i).toStdString());
    return texts;
}

// The click goes to the tab bar itself because tabRect is in its coordinates; the page change then
// follows from the same events a user would cause.
void ClickTab(CKorvexSetupDlg& dialog, int tab)
{
    QTabBar* bar = dialog.GetTabControl()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(tab).center());
}

class SetupDialogTest : public SetupFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The one adapter's modes go both to the fake Direct3D
        // and to the list for directly built dialogs, so either way index 2 is 1280 x 1024.
        SetupFixture::SetUp();
        fake.adapters.push_back({{Mode(800, 600, 60), Mode(1024, 768, 60), Mode(1280, 1024, 60)}});
        SetupTest::FillAdapters(&adapters, fake.adapters[0].modes);
    }

    // Runs the configurator; action gets the dialog once it shows (and
    // closes it), none: the run must end before a dialog shows. The run's
    // exit code.
    int Run(std::function<void(CKorvexSetupDlg&)> action)
    {
        // InitInstance does not return while the modal dialog is open, so the action has to run
        // from inside its event loop: the timer, started beforehand, looks every 5 ms for an
        // active dialog.
        QTimer timer;
        bool acted = false;
        if (action) {
            timer.setInterval(5);
            QObject::connect(&timer, &QTimer::timeout, [&] {
                auto* dialog = dynamic_cast<CKorvexSetupDlg*>(QApplication::activeModalWidget());
                if (!dialog || acted)
                    return;
                // Qt may process events during the action, so the flag and the stopped timer keep
                // the action from running twice.
                acted = true;
                timer.stop();
                action(*dialog);
                // An action that leaves the dialog open would block the run forever, so it is
                // rejected here.
                if (dialog->isVisible())
                    dialog->reject();
            });
            timer.start();
        }
        CKorvexSetupApp setup;
        setup.m_pCreateDirect3D = SetupTest::CreateFakeDirect3D;
        setup.m_pReportError = SetupTest::RecordError;
        // InitInstance returns false even after OK; success or failure is told by the exit code
        // alone.
        EXPECT_FALSE(setup.InitInstance());
        EXPECT_EQ(acted, static_cast<bool>(action));
        return setup.GetExitCode();
    }

    std::string Path() const { return SettingsPath().string(); }

    // The fake's adapters, for dialogs made by the test itself.
    AdapterList adapters;
};

TEST_F(SetupDialogTest, OneLivePageAtATimeStoresWhenItGoes)
{
    SetupSettings settings;
    CKorvexSetupDlg dialog(settings, adapters);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Stolmark: Halvane");
    EXPECT_EQ(TabTexts(dialog), (Strings{"Video", "Render", "Sound"}));
    EXPECT_EQ(dialog.GetPageIndex(), 0);
    EXPECT_NE(dynamic_cast<Vask::Setup::VideoControlDlg*>(dialog.GetPage()), nullptr);
    EXPECT_EQ(PageCount(dialog), 1);

    // A choice on the render page survives a switch to the sound page and back.
    ClickTab(dialog, 1);
    EXPECT_EQ(dialog.GetPageIndex(), 1);
    EXPECT_EQ(PageCount(dialog), 1);
    // The choice reaches settings when the next click replaces the page; the page built on return
    // has to show it from there.
    Choose(Control<QComboBox>(dialog.GetPage(), 1002), 0);
    ClickTab(dialog, 2);
    EXPECT_EQ(PageCount(dialog), 1);
    EXPECT_EQ(settings.textureQuality, 0);
    ClickTab(dialog, 1);
    EXPECT_EQ(Text(Control<QComboBox>(dialog.GetPage(), 1002)), "Small");

    // Pages beyond the three show nothing.
    dialog.ShowPage(3);
    EXPECT_EQ(dialog.GetPage(), nullptr);
    EXPECT_EQ(PageCount(dialog), 0);
    dialog.ShowPage(2);
    EXPECT_EQ(dialog.GetTabControl()->currentIndex(), 2);
    EXPECT_EQ(PageCount(dialog), 1);

    // Closing stores the live page before the dialog returns.
    Control<QSlider>(dialog.GetPage(), 1010)->setValue(12);
    dialog.reject();
    EXPECT_EQ(settings.musicVolume, 12);
    EXPECT_EQ(PageCount(dialog), 0);
}

TEST_F(SetupDialogTest, EachPageIsDrawnAtItsSizeWithItsControlsInOrder)
{
    SetupSettings settings;
    CKorvexSetupDlg dialog(settings, adapters);
    dialog.show();
    const QImage whole = dialog.grab().toImage();
    EXPECT_EQ(whole.size(), DluSize(CKorvexSetupDlg::WIDTH, CKorvexSetupDlg::HEIGHT));

    // Controls are listed by id in visual order, which is not the id order: on the first page 1007
    // comes second.
    struct Page {
        QSize size;
        std::vector<int> controls;  // top to bottom
    };
    const Page pages[] = {
        {DluSize(212, 119), {1002, 1007, 1003, 1004, 1005, 1006}},
        {DluSize(211, 119), {1002, 1003, 1007, 1004, 1005, 1008, 1009}},
        {DluSize(204, 127), {1002, 1003, 1009, 1004, 1010}},
    };
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        ClickTab(dialog, n);
        QWidget* page = dialog.GetPage();
        ASSERT_NE(page, nullptr);
        const QImage image = page->grab().toImage();
        EXPECT_EQ(image.size(), pages[n].size);
        // The page lies inside the tab control's display area.
        const QRect area(page->mapTo(&dialog, QPoint(0, 0)), page->size());
        EXPECT_TRUE(dialog.GetTabControl()->geometry().contains(area));
        // Starting at -1 lets a control sit at row 0. The comparison is strict, so two controls
        // with the same top edge fail.
        int lastTop = -1;
        for (int id : pages[n].controls) {
            auto* control = Control<QWidget>(page, id);
            ASSERT_NE(control, nullptr) << id;
            EXPECT_TRUE(control->isVisible()) << id;
            const QRect box(control->mapTo(page, QPoint(0, 0)), control->size());
            EXPECT_GT(box.top(), lastTop) << id;
            EXPECT_TRUE(QRect(QPoint(0, 0), page->size()).contains(box)) << id;
            lastTop = box.top();
            // Something is drawn where the control is.
            const QImage part = image.copy(box);
            // Every pixel is compared with the top left one and the search stops at the first
            // difference; an area of a single colour counts as not drawn.
            bool varied = false;
            for (int y = 0; y < part.height() && !varied; ++y)
                for (int x = 0; x < part.width() && !varied; ++x)
                    varied = part.pixel(x, y) != part.pixel(0, 0);
            EXPECT_TRUE(varied) << id;
        }
        // Setting this variable to an existing folder keeps the pictures for viewing, page0.png
        // and dialog0.png onwards; without it nothing is written.
        if (const char* folder = std::getenv("VASK_SETUP_GRABS")) {
            image.save(QString::fromUtf8(folder) + QStringLiteral("/page%1.png").arg(n));
            dialog.grab().save(QString::fromUtf8(folder) + QStringLiteral("/dialog%1.png").arg(n));
        }
    }
}

TEST_F(SetupDialogTest, TextsFollowTheUsersLanguage)
{
    // A default-built QLocale copies the current default, which is put back at the end so that
    // later tests see the language they started with.
    const QLocale previous;
    struct Case {
        QLocale::Language language;
        Strings tabs;
        std::string soundOff, videoNone;
    };
    // The language is set before each dialog is built. German stands for a language without texts
    // of its own, which gets the English ones.
    const Case cases[] = {
        {QLocale::Polish, {"Wideo", "Renderowanie", "Dźwięk"}, "Wył", "Bez"},
        {QLocale::Russian, {"Видео", "Рендер", "Звук"}, "Выключен", "Нет"},
        {QLocale::German, {"Video", "Render", "Sound"}, "Off", "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QLocale::languageToString(c.language).toStdString());
        QLocale::setDefault(QLocale(c.language));
        SetupSettings settings;
        settings.antialiasing = 0;
        CKorvexSetupDlg dialog(settings, adapters);
        EXPECT_EQ(TabTexts(dialog), c.tabs);
        EXPECT_EQ(Text(Control<QComboBox>(dialog.GetPage(), 1003)), c.videoNone);
        dialog.ShowPage(2);
        EXPECT_EQ(Entries(Control<QComboBox>(dialog.GetPage(), 1002))[0], c.soundOff);
    }
    QLocale::setDefault(previous);
}

TEST_F(SetupDialogTest, OkWithoutChangesWritesTheLoadedValues)
{
    // No file: the defaults.
    EXPECT_EQ(Run([](CKorvexSetupDlg& dialog) { dialog.GetOkButton()->click(); }), 0);
    SetupSettings written;
    // This spoils the value beforehand, so the comparison passes only if Load puts the default
    // back.
    written.modeWidth = 1;
    ASSERT_TRUE(written.Load(Path().c_str()));
    EXPECT_EQ(written, SetupSettings());

    // A file: its values again, a mode the adapter lacks included, but for
    // the anti-aliasing and refresh rate the video page does not offer, and
    // with the game's keys kept.
    WriteTree(SettingsPath(), "root { Video { ModeWidth = 1400; ModeHeight = 1050; Antialiasing = 8; "
                              "ModeRefreshRate = 72; Brightness = 0.3; } Sound { SndType = 3; } "
                              "Engine { TextureQuality = 5; } }");
    EXPECT_EQ(Run([](CKorvexSetupDlg& dialog) { dialog.GetOkButton()->click(); }), 0);
    // Expected values start from the defaults, so keys absent from the file are checked as well.
    // The file's 8 and 72 turn into 0 on the way through the video page.
    SetupSettings expected;
    expected.modeWidth = 1400;
    expected.modeHeight = 1050;
    expected.antialiasing = 0;
    expected.modeRefreshRate = 0;
    expected.sndType = 3;
    expected.textureQuality = 5;
    SetupSettings read;
    ASSERT_TRUE(read.Load(Path().c_str()));
    EXPECT_EQ(read, expected);
    EXPECT_NE(ReadBytes(SettingsPath()).find("Brightness"), std::string::npos);
    EXPECT_TRUE(SetupTest::g_Errors.empty());
    EXPECT_EQ(fake.refs, 1u);  // the run released its Direct3D object
}

TEST_F(SetupDialogTest, OkSavesTheChoicesOfEveryPage)
{
    Run([](CKorvexSetupDlg& dialog) {
        Choose(Control<QComboBox>(dialog.GetPage(), 1002), 2);  // 1280 x 1024
        // Each tab click stores the page being left; the sound page is still live when Return
        // arrives, so this covers both ways a page is stored.
        ClickTab(dialog, 1);
        Choose(Control<QComboBox>(dialog.GetPage(), 1008), 1);
        ClickTab(dialog, 2);
        Control<QSlider>(dialog.GetPage(), 1009)->setValue(55);
        // Return in a list of the page presses OK, which deletes that page
        // while the key is still on its way.
        QTest::keyClick(Control<QComboBox>(dialog.GetPage(), 1002), Qt::Key_Return);
        // If Return had not closed the dialog, Run would reject it and the choices would be lost,
        // so the cause is caught here.
        EXPECT_FALSE(dialog.isVisible());
    });
    SetupSettings read;
    ASSERT_TRUE(read.Load(Path().c_str()));
    SetupSettings expected;
    expected.modeWidth = 1280;
    expected.modeHeight = 1024;
    expected.grassViewDist = 1;
    expected.sndVolume = 55;
    EXPECT_EQ(read, expected);
}

TEST_F(SetupDialogTest, CancelLeavesTheFileAsItWas)
{
    WriteTree(SettingsPath(), "root { Video { ModeWidth = 1024; ModeHeight = 768; } Sound { SndType = 4; } }");
    const std::string before = ReadBytes(SettingsPath());
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Cancel");
        // By the time of cancelling, the first two pages have already put their choices into the
        // settings object, so cancelling must keep that object from being saved. The second pass
        // relies on the file the first left untouched.
        const int exitCode = Run([closeBox](CKorvexSetupDlg& dialog) {
            Choose(Control<QComboBox>(dialog.GetPage(), 1003), 1);
            ClickTab(dialog, 1);
            Choose(Control<QComboBox>(dialog.GetPage(), 1002), 0);
            ClickTab(dialog, 2);
            Choose(Control<QComboBox>(dialog.GetPage(), 1002), 0);
            if (closeBox)
                dialog.close();
            else
                dialog.GetCancelButton()->click();
        });
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(ReadBytes(SettingsPath()), before);
    }
    // A save writes to a .new file first, so its absence shows that none was begun or left behind.
    EXPECT_FALSE(std::filesystem::exists(SettingsPath().string() + ".new"));
}

TEST_F(SetupDialogTest, WithoutAdaptersNothingIsShownOrWritten)
{
    struct Case {
        const char* name;
        void (*prepare)(SetupTest::FakeDirect3D& fake);
        const char* message;
    };
    const Case cases[] = {
        {"no Direct3D", [](SetupTest::FakeDirect3D&) { SetupTest::g_pFakeDirect3D = nullptr; },
         "Failed to initialize Direct3D9"},
        {"no adapter", [](SetupTest::FakeDirect3D& d3d) { d3d.adapters.clear(); }, "No supported D3D Devices found"},
        {"no usable adapter",
         [](SetupTest::FakeDirect3D& d3d) {
             // Each adapter is ruled out for its own reason: the first cannot be identified, the
             // second has one mode in an unsupported format. An adapter list that is not empty can
             // thus still yield nothing.
             d3d.adapters[0].identifierFails = true;
             d3d.adapters.push_back({{Mode(1024, 768, 60, D3DFMT_R8G8B8)}});  // no mode of the six formats
         },
         "No supported adapters found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on its own copy of the adapters, so clearing them leaves the fixture's
        // fake intact.
        SetupTest::FakeDirect3D d3d;
        d3d.adapters = fake.adapters;
        SetupTest::g_pFakeDirect3D = &d3d;
        // prepare comes after the pointer is set because the first case sets it back to null.
        c.prepare(d3d);
        SetupTest::g_Errors.clear();
        EXPECT_EQ(Run(nullptr), 1);  // a failed start is no success
        EXPECT_EQ(SetupTest::g_Errors, (Strings{c.message}));
        EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
        EXPECT_EQ(d3d.refs, 1u);
    }
    // The pointer still refers to the last case's fake, which went out of scope with its loop
    // pass.
    SetupTest::g_pFakeDirect3D = &fake;
}

TEST_F(SetupDialogTest, AFailedSaveIsShownAndKeepsTheOldFile)
{
    WriteTree(SettingsPath(), "root { Video { ModeWidth = 1280; ModeHeight = 1024; } }");
    const std::string before = ReadBytes(SettingsPath());
    std::filesystem::create_directory(SettingsPath().string() + ".new");  // the new file has nowhere to go
    const int exitCode = Run([](CKorvexSetupDlg& dialog) {
        // Toggling the box gives the save a changed value, so an unchanged file cannot be
        // explained by equal content.
        Control<QCheckBox>(dialog.GetPage(), 1005)->click();
        dialog.GetOkButton()->click();
    });
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(SetupTest::g_Errors, (Strings{"Failed to save settings <" + Path() + ">"}));
    EXPECT_EQ(ReadBytes(SettingsPath()), before);
}

TEST_F(SetupDialogTest, TheGraphicsLayerGivesAnAdapter)
{
    AdapterList real;
    Vask::VideoFilter filter;
    filter.SetDepthStencilBits(24, 0);
    // This passes the real Direct3DCreate9 in place of the fake, so the machine running the test
    // must offer a usable adapter. Without one the test stops here, before the selected adapter is
    // used.
    ASSERT_TRUE(real.Enumerate(&filter, Direct3DCreate9, SetupTest::RecordError)) << SetupTest::g_Errors.size();
    ASSERT_NE(real.GetSelected(), nullptr);
    EXPECT_GT(real.GetSelected()->GetModeCount(), 0u);
    EXPECT_EQ(real.GetAdapter(0), real.GetSelected());
}

}  // namespace
