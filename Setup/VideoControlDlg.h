#pragma once
// The video page: the display modes of the selected adapter, the refresh
// rate, anti-aliasing, full screen, vertical synchronisation and triple
// buffering. Every choice goes into the settings at once.
#include "Setup/NumSpinCtrl.h"

#include <QWidget>

#include <cstdint>
#include <vector>

class QCheckBox;
class QComboBox;

namespace Vask {
class VideoInfo;
}

namespace Vask::Setup {

struct SetupSettings;

class VideoControlDlg : public QWidget {
public:
    // The page's size in dialog units.
    static constexpr int WIDTH = 212;
    static constexpr int HEIGHT = 119;

    // One line of the resolution list; refresh rates and formats do not make
    // modes distinct.
    struct ModeEntry {
        int32_t width;
        int32_t height;
        int32_t bitsPerPixel;
    };

    VideoControlDlg(SetupSettings& settings, const VideoInfo* adapter, QWidget* parent = nullptr);

    void OnInitDialog();
    void FillModeList();

    // Handlers: each writes the settings at once.
    void OnModeChange();
    void OnAntialiasingChange();
    void OnRefreshRateChange();
    void OnFullScreenClicked();
    void OnVSyncClicked();
    void OnTrippleBufferingClicked();
    // The spin control's change notification: nothing to do.
    void OnSpinDeltaPos(int32_t) {}

    const std::vector<ModeEntry>& GetModeTable() const { return m_aModes; }
    int32_t GetAntialiasingCount() const { return m_iAntialiasingCount; }

private:
    SetupSettings& m_Settings;
    const VideoInfo* m_pAdapter;
    // Control 10007: the page's template has no window for it.
    CNumSpinCtrl m_Spin;
    int32_t m_iAntialiasingCount = 4;
    std::vector<ModeEntry> m_aModes;

    QComboBox* m_pResolution;     // 1002
    QComboBox* m_pRefreshRate;    // 1007
    QComboBox* m_pAntialiasing;   // 1003
    QCheckBox* m_pFullScreen;     // 1004
    QCheckBox* m_pVSync;          // 1005
    QCheckBox* m_pTrippleBuffer;  // 1006
};

}  // namespace Vask::Setup
