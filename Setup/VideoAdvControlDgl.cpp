#include "Setup/VideoAdvControlDgl.h"

#include "Setup/SetupSettings.h"
#include "Setup/SetupStrings.h"
#include "Setup/SetupUi.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include <algorithm>

namespace Vask::Setup {

namespace {

// The farthest of the grass distances the game draws.
constexpr int32_t GRASS_DISTANCE_FARTHEST = 3;

// Adds the strings and selects the entry at index; an index that is not a
// position of the list selects nothing.
void FillList(QComboBox* list, std::initializer_list<int> stringIds, int32_t index)
{
    for (int id : stringIds)
        list->addItem(LoadSetupString(id));
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

}  // namespace

VideoAdvControlDgl::VideoAdvControlDgl(SetupSettings& settings, QWidget* parent)
    : QWidget(parent), m_Settings(settings)
{
    setFixedSize(DluSize(WIDTH, HEIGHT));
    auto* group = new QGroupBox(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DluX(4), DluY(4), DluX(4), DluY(4));
    outer->addWidget(group);

    m_pTextureQuality = MakeList(group, 1002);
    m_pTextureFilter = MakeList(group, 1003);
    m_pShadowQuality = MakeList(group, 1007);
    m_pReceiveShadows = new QCheckBox(group);
    m_pSoftShadows = new QCheckBox(group);
    m_pGrassDistance = MakeList(group, 1008);
    m_pGrassDensity = MakeList(group, 1009);

    auto* grid = MakeRowGrid(group, 6, 4);
    grid->setVerticalSpacing(DluY(1));
    AddRow(grid, 0, "Textures Size:", m_pTextureQuality, 1002);
    AddRow(grid, 1, "Texture Filtration:", m_pTextureFilter, 1003);
    AddRow(grid, 2, "Shadows Quality:", m_pShadowQuality, 1007);
    AddRow(grid, 3, "Recieve Shadows:", m_pReceiveShadows, 1004);
    AddRow(grid, 4, "Soft Shadows:", m_pSoftShadows, 1005);
    AddRow(grid, 5, "Grass Distance:", m_pGrassDistance, 1008);
    AddRow(grid, 6, "Grass Density:", m_pGrassDensity, 1009);

    OnInitDialog();
}

VideoAdvControlDgl::~VideoAdvControlDgl()
{
    OnDestroy();
}

void VideoAdvControlDgl::OnInitDialog()
{
    FillLevelList(m_pTextureQuality, m_Settings.textureQuality);
    FillLevelList(m_pShadowQuality, m_Settings.shadowQuality);
    FillLevelList(m_pGrassDensity, m_Settings.grassDensity);
    FillList(m_pTextureFilter, {IDS_BILINEAR, IDS_TRILINEAR, IDS_ANISOTROPIC}, m_Settings.textureFilter);
    // The game draws grass to four distances, the farthest for any level
    // above it too: a fifth level would name a distance the game does not
    // have (its render window calls a 4 "High" as well).
    FillList(m_pGrassDistance, {IDS_NONE, IDS_SMALL, IDS_MEDIUM, IDS_HIGH},
             std::min(m_Settings.grassViewDist, GRASS_DISTANCE_FARTHEST));
    m_pReceiveShadows->setChecked(m_Settings.recieveShadows);
    m_pSoftShadows->setChecked(m_Settings.softShadows);
}

void VideoAdvControlDgl::FillLevelList(QComboBox* list, int32_t index)
{
    FillList(list, {IDS_SMALL, IDS_MEDIUM, IDS_HIGH}, index);
}

void VideoAdvControlDgl::StoreListSelection(int identifier, int32_t* setting)
{
    const auto* list = findChild<QComboBox*>(QString::number(identifier));
    if (list && list->currentIndex() >= 0)
        *setting = list->currentIndex();
}

void VideoAdvControlDgl::OnDestroy()
{
    StoreListSelection(1002, &m_Settings.textureQuality);
    StoreListSelection(1003, &m_Settings.textureFilter);
    StoreListSelection(1007, &m_Settings.shadowQuality);
    StoreListSelection(1009, &m_Settings.grassDensity);
    StoreListSelection(1008, &m_Settings.grassViewDist);
    m_Settings.recieveShadows = m_pReceiveShadows->isChecked();
    m_Settings.softShadows = m_pSoftShadows->isChecked();
}

}  // namespace Vask::Setup
