// The end of a mission: the level's statistics in the message box; its OK
// takes the player back to the main menu.
#include "Core/FourCC.h"
#include "Game/level/Level.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/Hud.h"
#include "UI/Window.h"

#include <cstdio>

namespace Vask {

namespace {

class MissionScoreHandler final : public WindowHandler {
public:
    bool OnEvent(const WindowEvent& event) override
    {
        // The box answers with the id it was given, so this is the 'SCOR' passed by
        // ShowMissionScore. The value is 1 for OK and 0 for Cancel or Escape, which just close the
        // box.
        if (event.code != static_cast<int32_t>(MakeFourCC("SCOR")))
            return false;
        if (event.a != 0)
            g_GameUIAppLink->LoadMenuLevel();
        return true;
    }
};

MissionScoreHandler g_MissionScoreHandler;

}  // namespace

namespace GameUI {

// The statistics come from Level alone; for another kind of level the counts are those of a
// default LevelStatistics, while the time is still read. 125 seconds print as "2:05", and snprintf
// cuts the text to fit the buffer.
std::string MissionScoreText(GameLevel* level)
{
    const auto* game = dynamic_cast<const Level*>(level);
    const LevelStatistics statistics = game ? game->GetStatistics() : LevelStatistics();
    const int32_t seconds = level ? static_cast<int32_t>(level->GetMissionTime()) : 0;
    const int32_t kills = statistics.kills[0] + statistics.kills[1] + statistics.kills[2];
    char text[512];
    std::snprintf(text, sizeof text,
                  "Mission time: %d:%02d\nShots fired: %d\nHits: %d\nHead hits: %d\nKills: %d\nClose kills: %d\n"
                  "Knives thrown: %d",
                  seconds / 60, seconds % 60, statistics.shotsFired, statistics.hits, statistics.headHits, kills,
                  statistics.CloseKills(), statistics.knifeThrows);
    return text;
}

void Hud::ShowMissionScore(GameLevel* level, int32_t /*a*/, int32_t /*b*/)
{
    if (!level)
        return;
    // The last argument makes OK close the box without the fade-out.
    ShowMessageBox(MissionScoreText(level).c_str(), nullptr, static_cast<int32_t>(MakeFourCC("SCOR")),
                          &g_MissionScoreHandler, true);
}

}  // namespace GameUI

}  // namespace Vask
