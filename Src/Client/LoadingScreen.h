// The picture shown while a level loads: the level's own "loader.dds" over
// the whole screen with a bar of the load's progress, drawn and presented
// from the load itself, at most every tenth of a second.
#pragma once

#include "Game/level/LevelLink.h"

#include <cstdint>

namespace Vask {

class Texture;

class LoadingScreen final : public LevelLoadProgress {
public:
    LoadingScreen() = default;
    ~LoadingScreen() override;
    LoadingScreen(const LoadingScreen&) = delete;
    LoadingScreen& operator=(const LoadingScreen&) = delete;

    // Takes the picture of the level in the levels folder (a level without
    // one shows the bar on black) and draws the first frame.
    void Begin(const char* levelsFolder, const char* levelName);
    // Lets the picture go.
    void End();
    void OnLoadProgress(float percent) override;

    int32_t GetDrawCount() const { return m_iDraws; }
    float GetLastDrawnProgress() const { return m_fLastDrawn; }
    // Whether the last load showed its level's picture.
    bool HadPicture() const { return m_bHadPicture; }

private:
    void Draw(float percent);

    Texture* m_pPicture = nullptr;
    bool m_bActive = false;
    bool m_bHadPicture = false;
    uint32_t m_dwLastDraw = 0;
    int32_t m_iDraws = 0;
    float m_fLastDrawn = -1.0f;
};

}  // namespace Vask
