#pragma once
// The two controls of the in-game console as the console uses them: the
// input line, an Edit of the UI whose text is its caption, and the list of
// log lines, a ListBox of at most 256 lines that follows the newest one.
// Their window parts (position, size, colours, font, Draw, ProcessInput,
// SetCaption) are reached through Window; what only the two control classes
// offer is reached through this interface.
#include <cstdint>
#include <memory>

namespace Vask {

class Server;
class Window;

class ConsoleControls {
public:
    virtual ~ConsoleControls() = default;

    virtual Window* GetInput() = 0;
    virtual Window* GetList() = 0;

    // Edit: the line takes typed text.
    virtual void SetInputActive(bool active) = 0;
    // ListBox: a line (wrapped to the width), every line away, scrolling.
    virtual void AddLine(const char* text, uint32_t colour) = 0;
    virtual void ClearLines() = 0;
    virtual void ScrollToTop() = 0;
    virtual void ScrollToBottom() = 0;
    virtual void PageUp() = 0;
    virtual void PageDown() = 0;
};

// The console's controls made by the UI server (an Edit of at most 255
// characters and a ListBox of 256 lines that follows the newest line); null
// when the UI offers no such controls.
std::unique_ptr<ConsoleControls> CreateConsoleControls(Server* ui);

}  // namespace Vask
