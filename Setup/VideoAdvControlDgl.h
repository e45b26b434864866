#pragma once
// The render page: texture size and filter, shadows, grass. It shows the
// settings when it opens and stores its controls back when it is destroyed.
#include <QWidget>

#include <cstdint>

class QCheckBox;
class QComboBox;

namespace Vask::Setup {

struct SetupSettings;

class VideoAdvControlDgl : public QWidget {
public:
    static constexpr int WIDTH = 211;
    static constexpr int HEIGHT = 119;

    VideoAdvControlDgl(SetupSettings& settings, QWidget* parent = nullptr);
    // Destroying the page stores its controls (OnDestroy).
    ~VideoAdvControlDgl() override;

    void OnInitDialog();
    // "Small", "Medium", "High", and the entry at index selected.
    void FillLevelList(QComboBox* list, int32_t index);
    // The selected entry's position goes into setting; none leaves it alone.
    void StoreListSelection(int identifier, int32_t* setting);
    void OnDestroy();

private:
    SetupSettings& m_Settings;
    QComboBox* m_pTextureQuality;  // 1002
    QComboBox* m_pTextureFilter;   // 1003
    QComboBox* m_pShadowQuality;   // 1007
    QCheckBox* m_pReceiveShadows;  // 1004
    QCheckBox* m_pSoftShadows;     // 1005
    QComboBox* m_pGrassDistance;   // 1008
    QComboBox* m_pGrassDensity;    // 1009
};

}  // namespace Vask::Setup
