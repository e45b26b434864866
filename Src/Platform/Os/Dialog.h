#pragma once
#include <cstdint>

namespace Vask::Os {

// Message-box style bits used by the engine (same values as the classic API).
constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
constexpr uint32_t MB_SYSTEMMODAL = 0x1000;

// True when a real display can show windows (not SDL's offscreen/dummy driver
// and some display server is reachable).
bool HasDisplay();

// Shows text in a modal box with the caption; waits for the user. Without a
// display the caption and text go to standard error instead and it returns
// at once.
void ShowMessageBox(const char* text, const char* caption, uint32_t flags);

// Asks a question in a task-modal box with Yes and No buttons and the error
// icon; true for Yes. Without a display nobody can answer: the caption and
// text go to standard error and the answer is Yes.
bool AskYesNo(const char* text, const char* caption);

// The simple system beep.
void Beep();

}  // namespace Vask::Os
