#pragma once
// The background of the menus and of the equipment screen: six bands of one
// picture that scroll up or down at their own speeds, multiplied onto what
// lies behind them.
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"

namespace Vask {

class Sprite;

class StripScroller : public GameOverlay {
public:
    ~StripScroller() override;
    int32_t GetKind() override { return -1; }
    // False when the strips' picture cannot be loaded.
    bool Open(const char* argument) override;
    void Draw(float dt) override;

private:
    Sprite* m_pStrip = nullptr;
    ScrollStrip m_aStrips[SCROLL_STRIPS];
};

}  // namespace Vask
