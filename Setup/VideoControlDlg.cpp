/*
 * Edits the display members of a SetupSettings record: mode, refresh rate, anti-aliasing and three
 * switches. The constructor builds the controls, connects their signals and then has OnInitDialog
 * fill them from the record; after that each handler writes its member at once. The resolutions
 * come from the adapter passed in, filtered into m_aModes, and each list item carries its index in
 * that vector. The record is held by reference and the adapter by pointer, so both must stay valid
 * while the page uses them.
 */
#include "Setup/VideoControlDlg.h"

#include "Setup/SetupSettings.h"
#include "Setup/SetupStrings.h"
#include "Setup/SetupUi.h"
#include "RenderSystem/VideoInfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>

namespace Vask::Setup {

namespace {

// A row has either a string identifier and a null text, or identifier 0 and a fixed text;
// FillValueList reads text only in the second case.
struct ListEntry {
    int stringId;       // 0: the text is fixed
    const char* text;
    int32_t value;
};

// The first row doubles as the fallback for a value the list lacks: an anti-aliasing setting of 8
// becomes 0.
const ListEntry ANTIALIASING_ENTRIES[] = {
    {IDS_NONE, nullptr, 0}, {0, "2x", 2}, {0, "4x", 4}, {0, "6x", 6},
};

// These rates are fixed and not taken from the adapter. A stored 144 is not among them and becomes
// 0, the automatic rate.
const ListEntry REFRESH_RATE_ENTRIES[] = {
    {IDS_AUTO, nullptr, 0}, {0, "60", 60}, {0, "70", 70},   {0, "75", 75},
    {0, "85", 85},          {0, "90", 90}, {0, "100", 100}, {0, "120", 120},
};

// Fills a list with its entries (values as item data) and selects the first
// entry of the value; when none has it, the value becomes the first entry's
// and that entry is selected.
template <size_t N>
void FillValueList(QComboBox* list, const ListEntry (&entries)[N], int32_t* value)
{
    int selected = -1;
    for (size_t i = 0; i < N; ++i) {
        const ListEntry& entry = entries[i];
        list->addItem(entry.stringId ? LoadSetupString(entry.stringId) : QString::fromLatin1(entry.text),
                      entry.value);
        // The test on selected keeps the first match if two rows share a value.
        if (selected < 0 && entry.value == *value)
            selected = static_cast<int>(i);
    }
    if (selected < 0) {
        *value = entries[0].value;
        selected = 0;
    }
    list->setCurrentIndex(selected);
}

}  // namespace

VideoControlDlg::VideoControlDlg(SetupSettings& settings, const VideoInfo* adapter, QWidget* parent)
    : QWidget(parent), m_Settings(settings), m_pAdapter(adapter)
{
    setFixedSize(DluSize(WIDTH, HEIGHT));
    m_pResolution = MakeList(this, 1002);
    m_pRefreshRate = MakeList(this, 1007);
    m_pAntialiasing = MakeList(this, 1003);
    m_pFullScreen = new QCheckBox(this);
    m_pVSync = new QCheckBox(this);
    m_pTrippleBuffer = new QCheckBox(this);

    auto* grid = MakeRowGrid(this, 7, 7);
    AddRow(grid, 0, "Resolution:", m_pResolution, 1002);
    AddRow(grid, 1, "Hz:", m_pRefreshRate, 1007);
    AddRow(grid, 2, "Anti-aliasing:", m_pAntialiasing, 1003);
    AddRow(grid, 3, "Full Screen:", m_pFullScreen, 1004);
    AddRow(grid, 4, "Vert. Synchronization:", m_pVSync, 1005);
    AddRow(grid, 5, "Tripple Buffering:", m_pTrippleBuffer, 1006);
    // The empty row below the last control takes the spare height, so the rows stay together at
    // the top.
    grid->setRowStretch(6, 1);

    // These signals, activated and clicked, come from the user's actions and not from
    // setCurrentIndex or setChecked, so OnInitDialog can set the controls without running the
    // handlers.
    connect(m_pResolution, &QComboBox::activated, this, [this] { OnModeChange(); });
    connect(m_pAntialiasing, &QComboBox::activated, this, [this] { OnAntialiasingChange(); });
    connect(m_pRefreshRate, &QComboBox::activated, this, [this] { OnRefreshRateChange(); });
    connect(m_pFullScreen, &QCheckBox::clicked, this, [this] { OnFullScreenClicked(); });
    connect(m_pVSync, &QCheckBox::clicked, this, [this] { OnVSyncClicked(); });
    connect(m_pTrippleBuffer, &QCheckBox::clicked, this, [this] { OnTrippleBufferingClicked(); });
    m_Spin.OnParentDeltaPos = [this](int32_t delta) { OnSpinDeltaPos(delta); };

    OnInitDialog();
}

void VideoControlDlg::OnInitDialog()
{
    FillModeList();
    m_iAntialiasingCount = static_cast<int32_t>(sizeof ANTIALIASING_ENTRIES / sizeof ANTIALIASING_ENTRIES[0]);
    // This call and the next may change the record: a value without an entry is replaced when the
    // page opens, even if the user touches nothing.
    FillValueList(m_pAntialiasing, ANTIALIASING_ENTRIES, &m_Settings.antialiasing);
    FillValueList(m_pRefreshRate, REFRESH_RATE_ENTRIES, &m_Settings.modeRefreshRate);
    // The box shows the opposite of the stored flag; OnFullScreenClicked inverts it again on the
    // way back.
    m_pFullScreen->setChecked(!m_Settings.modeWindowed);
    m_pVSync->setChecked(m_Settings.vsync);
    m_pTrippleBuffer->setChecked(m_Settings.trippleBuffering);
}

void VideoControlDlg::FillModeList()
{
    // The vector and the list are emptied together because the items' data are indexes into the
    // vector.
    m_aModes.clear();
    m_pResolution->clear();
    // Without an adapter the count is 0, the list stays empty and the stored mode is left as it
    // is.
    const int32_t count = m_pAdapter ? static_cast<int32_t>(m_pAdapter->GetModeCount()) : 0;
    for (int32_t i = 0; i < count; ++i) {
        const DisplayMode* mode = m_pAdapter->GetMode(i);
        // One short side is enough to drop a mode: 1024 x 576 goes because 576 is below 600. Of
        // the colour depths only 16 bits is refused.
        if (mode->width < 800 || mode->height < 600 || mode->bitsPerPixel == 16)
            continue;
        // Modes alike in width, height and depth are listed once, at the place of the first; the
        // same size at another depth gets its own line.
        bool known = false;
        for (const ModeEntry& entry : m_aModes)
            known = known || (entry.width == mode->width && entry.height == mode->height &&
                              entry.bitsPerPixel == mode->bitsPerPixel);
        if (!known)
            m_aModes.push_back({mode->width, mode->height, mode->bitsPerPixel});
    }
    int selected = -1;
    for (size_t i = 0; i < m_aModes.size(); ++i) {
        const ModeEntry& entry = m_aModes[i];
        m_pResolution->addItem(QString::asprintf("%d x %d x %d", entry.width, entry.height, entry.bitsPerPixel),
                               static_cast<int>(i));
        // All three numbers must match. With 1024 x 768 x 32 stored, a line for 1024 x 768 x 24 is
        // not selected.
        if (selected < 0 && entry.width == m_Settings.modeWidth && entry.height == m_Settings.modeHeight &&
            entry.bitsPerPixel == m_Settings.modeBpp)
            selected = static_cast<int>(i);
    }
    // A mode the list lacks (another adapter's, a window's size) shows the
    // first line; the settings keep it until the user picks one.
    m_pResolution->setCurrentIndex(selected >= 0 ? selected : (m_aModes.empty() ? -1 : 0));
}

void VideoControlDlg::OnModeChange()
{
    if (m_pResolution->currentIndex() < 0)
        return;
    const int index = m_pResolution->currentData().toInt();
    // The data must be a valid index before the vector is read with it.
    if (index < 0 || index >= static_cast<int>(m_aModes.size()))
        return;
    const ModeEntry& entry = m_aModes[static_cast<size_t>(index)];
    // The three members change together, so the record does not mix one mode's size with another's
    // depth.
    m_Settings.modeWidth = entry.width;
    m_Settings.modeHeight = entry.height;
    m_Settings.modeBpp = entry.bitsPerPixel;
}

void VideoControlDlg::OnAntialiasingChange()
{
    // Stores the item's value, not its position: "4x" stands at position 2 and stores 4.
    if (m_pAntialiasing->currentIndex() >= 0)
        m_Settings.antialiasing = m_pAntialiasing->currentData().toInt();
}

void VideoControlDlg::OnRefreshRateChange()
{
    if (m_pRefreshRate->currentIndex() < 0)
        return;
    const int rate = m_pRefreshRate->currentData().toInt();
    // Zero passes this test because it is the value of the automatic entry.
    if (rate >= 0)
        m_Settings.modeRefreshRate = rate;
}

void VideoControlDlg::OnFullScreenClicked()
{
    m_Settings.modeWindowed = !m_pFullScreen->isChecked();
}

void VideoControlDlg::OnVSyncClicked()
{
    // Stored on its own: neither this handler nor the one for triple buffering changes the other's
    // setting.
    m_Settings.vsync = m_pVSync->isChecked();
}

void VideoControlDlg::OnTrippleBufferingClicked()
{
    m_Settings.trippleBuffering = m_pTrippleBuffer->isChecked();
}

}  // namespace Vask::Setup
