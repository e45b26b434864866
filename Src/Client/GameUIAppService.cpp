#include "Client/GameUIAppService.h"

#include "Client/App.h"
#include "Client/Console.h"
#include "Client/GameOptions.h"
#include "Game/LevelLink.h"
#include "GameUI/GameUIAppLink.h"
#include "Platform/Os/Window.h"

#include <SDL.h>

namespace Vask {

namespace {

class GameUIAppService : public GameUIAppLink {
public:
    GameLevel* GetLevel() override { return g_opApp ? g_opApp->GetLevel() : nullptr; }
    bool IsConsoleOpen() override { return g_opApp && g_opApp->GetConsole() && g_opApp->GetConsole()->IsVisible(); }
    void HideConsole() override
    {
        if (g_opApp)
            g_opApp->HideConsole();
    }
    bool IsWindowed() override { return g_opApp && g_opApp->IsWindowed(); }
    void CentreSystemCursor() override
    {
        SDL_Window* window = g_opApp ? Os::GetSdlWindow(g_opApp->GetWindow()) : nullptr;
        if (!window)
            return;
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        SDL_WarpMouseInWindow(window, width / 2, height / 2);
    }
    int32_t GetDifficulty() override { return Vask::GetDifficulty(); }
    int32_t FindAction(uint32_t code) override
    {
        if (!g_opGameOptions)
            return -1;
        for (int32_t i = 0; i < ACTION_TABLE_SIZE; ++i)
            if (g_opGameOptions->actions[i].code == code)
                return i;
        return -1;
    }
    const char* GetActionKeyName(int32_t index) override
    {
        return g_opGameOptions && index >= 0 ? g_opGameOptions->GetActionKeyName(static_cast<uint32_t>(index)) : "";
    }
};

GameUIAppService g_AppService;

}  // namespace

GameUIAppLink* GetAppGameUILink() { return &g_AppService; }

}  // namespace Vask
