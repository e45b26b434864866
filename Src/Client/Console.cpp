/*
 * Runs an on-screen console that is also the program's main log sink. Log lines go to its list and
 * on to the sink that was there before; lines from other threads wait in a locked queue until the
 * main thread collects them. While visible, a per-frame update feeds the current key and character
 * to the input line, and Enter runs the text as a command whose output comes back through the same
 * sink. Executed lines go into a ring of history entries. The root, input and UI servers must
 * exist before a console is built.
 */
#include "Client/Console.h"

#include "Client/ConsoleControls.h"
#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Core/RootServer.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"
#include "Script/ScriptHost.h"
#include "UI/Font.h"
#include "UI/Server.h"
#include "UI/Window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace Vask {

// Set by the constructor to the newest console; the destructor clears it only if it still points
// to the one being destroyed.
Console* g_opConsole = nullptr;

namespace {

// The keys the console acts on (DirectInput codes).
constexpr int16_t KEY_TOGGLE = DIK_GRAVE;
constexpr int16_t KEY_ENTER = DIK_RETURN;
constexpr int16_t KEY_UP = DIK_UP;
constexpr int16_t KEY_DOWN = DIK_DOWN;
constexpr int16_t KEY_HOME = DIK_HOME;
constexpr int16_t KEY_END = DIK_END;
constexpr int16_t KEY_PAGE_UP = DIK_PRIOR;
constexpr int16_t KEY_PAGE_DOWN = DIK_NEXT;

// While the console is visible the controls of group 0 and below are off.
constexpr int32_t CONSOLE_CONTROL_GROUP = 0;
constexpr int32_t CONTROLS_UP_TO_GROUP = 1;

constexpr uint32_t APP_CONSOLE_TEXT_COLOUR = 0xFFFFFFFF;

}  // namespace

// The caller owns the console returned. Its construction already makes it the main log sink.
Console* CreateAppConsole(int32_t displayWidth, int32_t displayHeight)
{
    Console* console = new Console();
    // On an 800 by 600 display this gives 10, 10, 790, 240: a margin of ten pixels and a bottom
    // edge at 40 percent of the height.
    console->SetRect(10, 10, displayWidth - 10, static_cast<int32_t>(static_cast<float>(displayHeight) * 0.4f));
    console->SetFont(0);
    console->SetTextColour(APP_CONSOLE_TEXT_COLOUR);
    // The script host is handed a sink that belongs to the console and is destroyed with it.
    if (g_opScriptHost)
        g_opScriptHost->SetOutput(console->GetSink());
    return console;
}

void ConsoleLogSink::Write(const char* text)
{
    // The list is touched on the main thread only, so other threads just queue their text. Null
    // becomes an empty line, because a std::string cannot be built from null.
    if (std::this_thread::get_id() != m_MainThread) {
        std::lock_guard<std::mutex> lock(m_WaitingLock);
        m_WaitingLines.emplace_back(text ? text : "");
    } else if (!m_bWriting) {
        // A line logged while the list takes a line goes on to the previous
        // sink only.
        m_bWriting = true;
        // Queued lines go in first, so that they stand above the line now being written.
        FlushWaitingLines();
        m_pConsole->AddToList(text);
        m_bWriting = false;
    }
    // Reached on whichever thread logs, and without waiting, so the previous sink can get a queued
    // line before the list shows it.
    LogSink::Print(m_pConsole->m_pPreviousSink, text);
}

void ConsoleLogSink::FlushWaitingLines()
{
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(m_WaitingLock);
        if (m_WaitingLines.empty())
            return;
        // The lines are swapped out and added after the lock is released. Other threads are not
        // held up by the list, and a line logged while adding can lock the queue again without a
        // deadlock.
        lines.swap(m_WaitingLines);
    }
    for (const std::string& line : lines)
        m_pConsole->AddToList(line.c_str());
}

Console::Console(std::unique_ptr<ConsoleControls> controls)
{
    m_pSink = std::make_unique<ConsoleLogSink>(this);
    m_sTypedLine.reserve(HISTORY_LINE_SIZE);
    m_pRootServer = GetRootServer();
    // A console cannot work without these servers, so a missing one is fatal here rather than in
    // each later call.
    if (!m_pRootServer)
        FatalError("Console::Root server not created.");
    m_pInputServer = GetInputServer();
    if (!m_pInputServer)
        FatalError("Console::Input server not found.");
    m_pUIServer = GetUIServer();
    if (!m_pUIServer)
        FatalError("Console::UI server not found.");
    // Ready-made controls take precedence over created ones. The pointer may still be null, which
    // is why later methods test it.
    m_pControls = controls ? std::move(controls) : CreateConsoleControls(m_pUIServer);
    if (m_pControls)
        m_pControls->SetInputActive(true);
    // The old sink must be fetched before the new one is installed. The other way round the
    // console would be its own previous sink and Write would call itself without end.
    m_pPreviousSink = GetLogSink();
    SetMainLogSink(m_pSink.get());
    g_opConsole = this;
}

Console::~Console()
{
    // The application puts its own sink back first; a console destroyed while
    // its sink is still the main one hands the log back to the one before it.
    if (GetLogSink() == m_pSink.get())
        SetMainLogSink(m_pPreviousSink);
    // A newer console may have taken the global pointer, and it must keep it.
    if (g_opConsole == this)
        g_opConsole = nullptr;
    m_pControls.reset();
    m_pSink.reset();
    if (m_pBackground)
        m_pBackground->Release();
}

void Console::Show()
{
    // The early return keeps pushes and pops paired: a second Show would save the state again,
    // with the controls already off, and one Hide could not undo that.
    if (m_bVisible)
        return;
    m_bVisible = true;
    // The state is saved before the controls are switched off, so that Hide brings back what was
    // in force before the console opened.
    m_pInputServer->PushCtrlState();
    m_pInputServer->EnableControls(CONSOLE_CONTROL_GROUP, CONTROLS_UP_TO_GROUP, false);
}

void Console::Hide()
{
    // Without a matching Show there is no saved state of the console's to pop.
    if (!m_bVisible)
        return;
    m_bVisible = false;
    m_pInputServer->PopCtrlState();
}

void Console::Toggle()
{
    if (m_bVisible)
        Hide();
    else
        Show();
}

bool Console::HasFont() const
{
    return m_pUIServer && m_iFontIndex >= 0 && m_iFontIndex < m_pUIServer->GetFontCount();
}

int32_t Console::FontHeight() const
{
    // Gives 0 without a valid font, so layout code can call it at any time.
    return HasFont() ? m_pUIServer->GetFont(m_iFontIndex)->lineHeight : 0;
}

void Console::GetRect(int32_t out[4]) const
{
    out[0] = m_iRectLeft;
    out[1] = m_iRectTop;
    out[2] = m_iRectRight;
    out[3] = m_iRectBottom;
}

void Console::SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    m_iRectLeft = left;
    m_iRectTop = top;
    m_iRectRight = right;
    m_iRectBottom = bottom;
    if (!m_pUIServer || !m_pControls)
        return;
    Window* list = m_pControls->GetList();
    list->SetPosition(left + 10, top + 10);
    // For the rectangle 10, 10, 790, 240 and a line height of 16 the list is 760 wide and 178
    // high. Update lays it out afresh on each visible frame.
    list->SetSize(right - left - 20, bottom - 2 * FontHeight() - top - 20);
    list->UpdatePosition();
}

void Console::SetFont(int32_t index)
{
    // An index out of range keeps the font in use.
    if (!m_pUIServer || index < 0 || index >= m_pUIServer->GetFontCount())
        return;
    m_iFontIndex = index;
    if (m_pControls) {
        m_pControls->GetInput()->SetFont(static_cast<uint8_t>(index));
        m_pControls->GetList()->SetFont(static_cast<uint8_t>(index));
    }
}

void Console::ShowHistoryEntry()
{
    // Browse step 1 is the newest entry, just before the next free slot. The result is negative
    // only once the ring has wrapped; the count then equals HISTORY_SIZE, so adding it lands on
    // the right slot. With next at 0, step 1 gives the last slot. Callers keep the step between 1
    // and the count.
    int32_t index = m_iHistoryNext - m_iHistoryBrowse;
    if (index < 0)
        index += m_iHistoryCount;
    if (m_pControls)
        m_pControls->GetInput()->SetCaption(m_szHistory[index]);
}

void Console::Update()
{
    // Done before the visibility test, so a hidden console still collects the lines of other
    // threads.
    m_pSink->FlushWaitingLines();
    if (!m_bVisible || !m_pInputServer)
        return;
    if (!m_szPrompt[0])
        ResetPrompt();

    const int16_t key = m_pInputServer->pressedKeys.Current();
    int16_t character = m_pInputServer->typedChars.Current();
    // Drops the character that comes with the toggle key, so it leaves no mark in the input line.
    if (key == KEY_TOGGLE)
        character = 0;

    Window* input = m_pControls ? m_pControls->GetInput() : nullptr;
    const int32_t fontHeight = FontHeight();
    if (input) {
        int promptSize[2] = {0, 0};
        if (HasFont())
            m_pUIServer->MeasureText(m_iFontIndex, m_szPrompt, promptSize);
        // The input line starts where the prompt ends: with left edge 10 and a prompt 8 wide, x is
        // 30.
        input->SetPosition(m_iRectLeft + promptSize[0] + 12, m_iRectBottom - fontHeight - 5);
        input->SetSize(m_iRectRight - input->GetX() - 10, fontHeight);
        // Takes the colour from the console's text but keeps the control's own alpha.
        input->SetTextColor((input->GetTextColor() & 0xFF000000u) | (m_dwTextColour & 0x00FFFFFFu));
        input->UpdatePosition();
        InputEvent event = {};
        event.key = key;
        event.character = character;
        // The control gets the entry before the keys are acted on below, so Enter sees the caption
        // as it stands after this frame's input.
        input->ProcessInput(event, m_pUIServer);

        Window* list = m_pControls->GetList();
        list->SetPosition(m_iRectLeft + 10, m_iRectTop + 10);
        // With the same numbers as in SetRect the list is 189 high and ends at 209, ten pixels
        // above the input line at 219.
        list->SetSize(m_iRectRight - m_iRectLeft - 20, m_iRectBottom - fontHeight - m_iRectTop - 25);
        list->UpdatePosition();
    }

    switch (key) {
    case KEY_ENTER:
        if (input && input->GetCaption()[0]) {
            RunTypedLine(input->GetCaption());
            // Cleared after the command has run, so text the command puts into the input line goes
            // too.
            input->SetCaption("");
        }
        break;
    case KEY_UP:
        // Stops at the oldest entry instead of going round.
        if (m_iHistoryBrowse < m_iHistoryCount) {
            ++m_iHistoryBrowse;
            ShowHistoryEntry();
        }
        break;
    case KEY_DOWN:
        if (m_iHistoryBrowse >= 1) {
            --m_iHistoryBrowse;
            // Step 0 lies past the newest entry and stands for an empty line.
            if (m_iHistoryBrowse == 0) {
                if (input)
                    input->SetCaption("");
            } else {
                ShowHistoryEntry();
            }
        }
        break;
    case KEY_HOME:
        if (m_pControls)
            m_pControls->ScrollToTop();
        break;
    case KEY_END:
        if (m_pControls)
            m_pControls->ScrollToBottom();
        break;
    case KEY_PAGE_UP:
        if (m_pControls)
            m_pControls->PageUp();
        break;
    case KEY_PAGE_DOWN:
        if (m_pControls)
            m_pControls->PageDown();
        break;
    default:
        break;
    }

    // The entries were the console's: the interface does not see them too.
    // The end of the frame hands them out.
    m_pInputServer->pressedKeys.Take();
    // A hidden console returns earlier and leaves both entries for the interface.
    m_pInputServer->typedChars.Take();
}

void Console::Draw()
{
    if (!m_pUIServer || !m_bVisible || !HasFont())
        return;
    const float l = static_cast<float>(m_iRectLeft);
    const float t = static_cast<float>(m_iRectTop);
    const float r = static_cast<float>(m_iRectRight);
    const float b = static_cast<float>(m_iRectBottom);
    Server* ui = m_pUIServer;
    if (m_pBackground)
        ui->DrawTexturedRect({l, t, r, b}, m_dwBackgroundColour, m_pBackground);
    else
        ui->FillRect({l, t, r, b}, m_dwBackgroundColour);
    // Four one-pixel bars form the frame. They come after the background, which would cover them
    // otherwise.
    ui->FillRect({l, t, l + 1.0f, b}, m_dwTextColour);
    ui->FillRect({r - 1.0f, t, r, b}, m_dwTextColour);
    ui->FillRect({l, t, r, t + 1.0f}, m_dwTextColour);
    ui->FillRect({l, b - 1.0f, r, b}, m_dwTextColour);
    // Uses the same height above the bottom edge as the input line in Update, so prompt and typed
    // text share one line.
    ui->DrawText(m_iFontIndex, l + 10.0f, b - 5.0f - static_cast<float>(FontHeight()), m_dwTextColour, m_szPrompt);
    if (m_pControls) {
        m_pControls->GetInput()->Draw(ui);
        m_pControls->GetList()->Draw(ui);
    }
}

bool Console::Execute(const char* line)
{
    if (!line || !line[0])
        return false;
    // The command may change the text the line lies in (the input line's).
    char copy[HISTORY_LINE_SIZE];
    std::strncpy(copy, line, HISTORY_LINE_LENGTH);
    // strncpy writes no terminator when the line fills the limit. The cut affects the history
    // only; the command itself gets the whole line.
    copy[HISTORY_LINE_LENGTH] = 0;
    const bool ran = ExecuteCommand(line, m_pSink.get());
    // Lines that failed are remembered too, so a mistyped one can be fetched back and corrected.
    AddHistory(copy);
    ResetPrompt();
    return ran;
}

void Console::RunTypedLine(const char* text)
{
    // The command may change the input line's text: the line is kept first.
    m_sTypedLine.assign(text);
    const char* line = m_sTypedLine.c_str();
    // The line after the prompt: its answer (or the silence of a command
    // that prints nothing) reads under it.
    LogSink::Printf(m_pSink.get(), "%s %s", m_szPrompt[0] ? m_szPrompt : ">", line);
    if (!Execute(line))
        AnswerUnknownLine(line);
}

void Console::AnswerUnknownLine(const char* line)
{
    // The first word, as the command line splits words (at blanks only).
    while (*line == ' ')
        ++line;
    size_t length = 0;
    while (line[length] && line[length] != ' ')
        ++length;
    // A line of blanks only gets no answer.
    if (length == 0)
        return;
    char word[128];
    // A longer word is cut to 127 characters, which leaves room for the terminator.
    const size_t kept = std::min(length, sizeof word - 1);
    std::memcpy(word, line, kept);
    word[kept] = 0;
    const char* rest = line + length;
    while (*rest == ' ')
        ++rest;
    // A variable's name: its value, as "getv" shows it; a value after the
    // name sets nothing, and the answer says what does.
    if (FindConVar(word)) {
        // "getv " takes 5 bytes, the word up to 127 and the terminator 1: 133 of the 136
        // available.
        char query[sizeof word + 8];
        std::snprintf(query, sizeof query, "getv %s", word);
        // Runs directly and not through Execute, so the query does not enter the history.
        ExecuteCommand(query, m_pSink.get());
        if (*rest)
            LogSink::Printf(m_pSink.get(), "setv %s <value> sets it", word);
        return;
    }
    LogSink::Printf(m_pSink.get(), "Unknown command <%s>: listc lists the commands, listv the variables", word);
}

void Console::AddHistory(const char* line)
{
    if (!line)
        return;
    char* entry = m_szHistory[m_iHistoryNext];
    std::strncpy(entry, line, HISTORY_LINE_LENGTH);
    entry[HISTORY_LINE_LENGTH] = 0;
    // Once the ring is full the next slot holds the oldest entry, which the next line overwrites,
    // while the count stays at HISTORY_SIZE.
    m_iHistoryNext = (m_iHistoryNext + 1) % HISTORY_SIZE;
    if (m_iHistoryCount < HISTORY_SIZE)
        ++m_iHistoryCount;
    // Ends any browsing, so the next Up shows the line just added.
    m_iHistoryBrowse = 0;
}

void Console::AddToList(const char* text)
{
    if (m_pControls)
        m_pControls->AddLine(text, m_dwTextColour);
}

void Console::Print(const char* text)
{
    // Takes the same way as logged lines, so it may be called from other threads and also reaches
    // the previous sink.
    m_pSink->Write(text);
}

void Console::Clear()
{
    // Empties the list only; the history and lines still queued by other threads remain.
    if (m_pControls)
        m_pControls->ClearLines();
}

void Console::SetBackground(const char* textureName)
{
    // The old texture's reference is given back first. A null name therefore just removes the
    // picture, and Draw falls back to a plain fill.
    if (m_pBackground) {
        m_pBackground->Release();
        m_pBackground = nullptr;
    }
    if (textureName)
        if (RenderServer* render = GetRenderServer())
            m_pBackground = render->LoadTexture(textureName);
}

void Console::ResetPrompt()
{
    m_szPrompt[0] = '>';
    m_szPrompt[1] = 0;
}

}  // namespace Vask
