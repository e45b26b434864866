#pragma once
// The sound page: the speaker configuration, the effects' quality and volume,
// and the music. The configuration and the quality are stored when chosen,
// the volumes and the music box when the page is destroyed.
#include <QWidget>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QSlider;

namespace Vask::Setup {

struct SetupSettings;

class SoundControlDlg : public QWidget {
public:
    static constexpr int WIDTH = 204;
    static constexpr int HEIGHT = 127;
    // The speaker configuration that turns sound off.
    static constexpr int32_t SOUND_OFF = 0;
    static constexpr int32_t SOUND_DEFAULT = 255;

    SoundControlDlg(SetupSettings& settings, QWidget* parent = nullptr);
    // Destroying the page stores the volumes and the music box (OnDestroy).
    ~SoundControlDlg() override;

    void OnInitDialog();
    void FillTypeList();
    void FillQualityList();
    // Quality, both volumes and the music box together.
    void EnableControls(bool enable);

    void OnTypeChange();
    void OnQualityChange();
    void OnDestroy();

private:
    SetupSettings& m_Settings;
    QComboBox* m_pType;          // 1002
    QComboBox* m_pQuality;       // 1003
    QSlider* m_pSoundVolume;     // 1009
    QCheckBox* m_pMusicEnabled;  // 1004
    QSlider* m_pMusicVolume;     // 1010
};

}  // namespace Vask::Setup
