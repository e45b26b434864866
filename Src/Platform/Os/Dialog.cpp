#include "Platform/Os/Dialog.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Weak: a console program that links without SDL (the script runner) has no
// message box and writes the text to standard error instead.
#pragma weak SDL_ShowSimpleMessageBox
#pragma weak SDL_ShowMessageBox

namespace Vask::Os {

bool HasDisplay()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
        return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

void ShowMessageBox(const char* text, const char* caption, uint32_t flags)
{
    if (!text)
        text = "";
    if (!caption)
        caption = "";
    if (SDL_ShowSimpleMessageBox != nullptr && HasDisplay()) {
        Uint32 sdlFlags = (flags & MB_ICONEXCLAMATION) ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
        if (SDL_ShowSimpleMessageBox(sdlFlags, caption, text, nullptr) == 0)
            return;
    }
    std::fprintf(stderr, "%s %s\n", caption, text);
    std::fflush(stderr);
}

bool AskYesNo(const char* text, const char* caption)
{
    if (!text)
        text = "";
    if (!caption)
        caption = "";
    if (SDL_ShowMessageBox != nullptr && HasDisplay()) {
        const SDL_MessageBoxButtonData buttons[] = {
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
        };
        const SDL_MessageBoxData data = {SDL_MESSAGEBOX_ERROR, nullptr, caption, text, 2, buttons, nullptr};
        int answer = -1;
        if (SDL_ShowMessageBox(&data, &answer) == 0 && answer >= 0)
            return answer == 1;
    }
    std::fprintf(stderr, "%s %s\n", caption, text);
    std::fflush(stderr);
    return true;
}

void Beep()
{
    // A terminal bell is the closest thing to the system beep on a console;
    // ring it only when standard error is a terminal.
    if (isatty(fileno(stderr))) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}

}  // namespace Vask::Os
