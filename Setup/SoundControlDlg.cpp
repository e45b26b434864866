/*
 * Edits the sound members of a SetupSettings record that belongs to the caller and must outlive
 * the page, since the destructor still writes to it. The constructor builds the controls, connects
 * the two lists and then has OnInitDialog fill everything from the record. Because the sliders and
 * the music box are read back in OnDestroy, the record does not show their changes while the page
 * is open.
 */
#include "Setup/SoundControlDlg.h"

#include "Setup/SetupSettings.h"
#include "Setup/SetupStrings.h"
#include "Setup/SetupUi.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>
#include <QSlider>

#include <algorithm>

namespace Vask::Setup {

namespace {

// The code is what sndType holds; it travels as the list item's data, so the rows can be reordered
// without changing its meaning.
struct TypeEntry {
    int stringId;
    int32_t code;
};

// The list's order is not the codes' order.
const TypeEntry TYPE_ENTRIES[] = {
    {IDS_OFF, 0},        {IDS_DEFAULT, 255}, {IDS_MONO, 2},     {IDS_STEREO, 4},   {IDS_HEADPHONES, 1},
    {IDS_QUADRO, 3},     {IDS_DOLBY, 5},     {IDS_DOLBY_51, 6}, {IDS_DOLBY_71, 7},
};

QSlider* MakeVolume(QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, SETTINGS_VOLUME_MAX);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(10);
    return slider;
}

}  // namespace

SoundControlDlg::SoundControlDlg(SetupSettings& settings, QWidget* parent) : QWidget(parent), m_Settings(settings)
{
    setFixedSize(DluSize(WIDTH, HEIGHT));
    m_pType = MakeList(this, 1002);
    auto* effects = new QGroupBox(QStringLiteral("Effects:"), this);
    m_pQuality = MakeList(effects, 1003);
    m_pSoundVolume = MakeVolume(effects);
    auto* music = new QGroupBox(QStringLiteral("Music:"), this);
    m_pMusicEnabled = new QCheckBox(music);
    m_pMusicVolume = MakeVolume(music);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DluX(4), DluY(4), DluX(4), DluY(4));
    outer->setSpacing(DluY(2));
    // The page's own layout is the outer one, so this grid is made without an owner and handed
    // over by addLayout.
    auto* top = MakeRowGrid(nullptr, 0, 0);
    AddRow(top, 0, "Configuration:", m_pType, 1002);
    outer->addLayout(top);
    auto* effectsGrid = MakeRowGrid(effects, 6, 2);
    AddRow(effectsGrid, 0, "Quality:", m_pQuality, 1003);
    AddRow(effectsGrid, 1, "Volume:", m_pSoundVolume, 1009);
    outer->addWidget(effects);
    auto* musicGrid = MakeRowGrid(music, 6, 2);
    AddRow(musicGrid, 0, "Enabled:", m_pMusicEnabled, 1004);
    AddRow(musicGrid, 1, "Volume:", m_pMusicVolume, 1010);
    outer->addWidget(music);
    outer->addStretch(1);

    // The activated signal comes from the user's choice and not from setCurrentIndex, so filling
    // the lists does not run these handlers.
    connect(m_pType, &QComboBox::activated, this, [this] { OnTypeChange(); });
    connect(m_pQuality, &QComboBox::activated, this, [this] { OnQualityChange(); });

    // Comes last because it uses the controls created above.
    OnInitDialog();
}

SoundControlDlg::~SoundControlDlg()
{
    // The child controls still exist here; the QWidget base destructor deletes them after this
    // body has run.
    OnDestroy();
}

void SoundControlDlg::OnInitDialog()
{
    FillTypeList();
    FillQualityList();
    m_pSoundVolume->setValue(m_Settings.sndVolume);
    m_pMusicVolume->setValue(m_Settings.musicVolume);
    m_pMusicEnabled->setChecked(m_Settings.musicEnabled);
    // Disabled controls keep their values and OnDestroy stores them all the same, so turning the
    // sound off does not lose the volumes.
    EnableControls(m_Settings.sndType != SOUND_OFF);
}

void SoundControlDlg::FillTypeList()
{
    int selected = -1;
    for (const TypeEntry& entry : TYPE_ENTRIES) {
        m_pType->addItem(LoadSetupString(entry.stringId), entry.code);
        if (selected < 0 && entry.code == m_Settings.sndType)
            selected = m_pType->count() - 1;
    }
    // A code the table lacks, such as 9, is replaced in the record itself as soon as the page
    // opens. The 1 below is the position of IDS_DEFAULT in TYPE_ENTRIES and must follow it if the
    // rows move.
    if (selected < 0) {
        m_Settings.sndType = SOUND_DEFAULT;
        selected = 1;
    }
    m_pType->setCurrentIndex(selected);
}

void SoundControlDlg::FillQualityList()
{
    for (int id : {IDS_DEFAULT, IDS_MEDIUM, IDS_HIGH})
        m_pQuality->addItem(LoadSetupString(id));
    const int32_t quality = m_Settings.sndQuality;
    // The quality is stored as the list position, 0 to 2. A value such as 3 selects nothing and
    // stays in the record until the user picks an entry.
    m_pQuality->setCurrentIndex(quality >= 0 && quality < m_pQuality->count() ? quality : -1);
}

void SoundControlDlg::EnableControls(bool enable)
{
    m_pQuality->setEnabled(enable);
    m_pSoundVolume->setEnabled(enable);
    m_pMusicEnabled->setEnabled(enable);
    m_pMusicVolume->setEnabled(enable);
}

void SoundControlDlg::OnTypeChange()
{
    if (m_pType->currentIndex() < 0)
        return;
    // Takes the item's code, not its position: Headphones stands at position 4 and stores 1.
    m_Settings.sndType = m_pType->currentData().toInt();
    EnableControls(m_Settings.sndType != SOUND_OFF);
}

void SoundControlDlg::OnQualityChange()
{
    if (m_pQuality->currentIndex() >= 0)
        m_Settings.sndQuality = m_pQuality->currentIndex();
}

void SoundControlDlg::OnDestroy()
{
    // Stored whether or not the user touched the sliders.
    m_Settings.sndVolume = std::clamp(m_pSoundVolume->value(), 0, SETTINGS_VOLUME_MAX);
    m_Settings.musicVolume = std::clamp(m_pMusicVolume->value(), 0, SETTINGS_VOLUME_MAX);
    m_Settings.musicEnabled = m_pMusicEnabled->isChecked();
}

}  // namespace Vask::Setup
