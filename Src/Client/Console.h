#pragma once
// The in-game console: a framed, semi-transparent rectangle with a list of
// log lines and an input line after a prompt. While the console exists every
// logged line goes to its list as well as to the log sink that was in force
// when it was made; a line typed and confirmed with Enter runs as a console
// command, whose output goes the same way. Up and Down recall the last eight
// lines run; Home, End, Page Up and Page Down scroll the list. The console
// takes the keyboard while it is visible: the input controls of group 0 are
// switched off until it hides again.
#include "Base/Log.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vask {

class Console;
class ConsoleControls;
class InputServer;
class RootServer;
class Server;
class Texture;

class ConsoleLogSink : public LogSink {
public:
    explicit ConsoleLogSink(Console* console) : m_pConsole(console), m_MainThread(std::this_thread::get_id()) {}
    // The text goes to the console's list in its text colour, then to the
    // sink that was the main one before the console. A line logged by
    // another thread (the sound's stream thread) waits for the main thread's
    // next console update or draw to reach the list.
    void Write(const char* text) override;
    // Main thread: the waiting lines into the list.
    void FlushWaitingLines();

private:
    Console* m_pConsole;
    bool m_bWriting = false;
    std::thread::id m_MainThread;
    std::mutex m_WaitingLock;
    std::vector<std::string> m_WaitingLines;
};

class Console {
public:
    static constexpr int32_t HISTORY_SIZE = 8;
    static constexpr int32_t HISTORY_LINE_SIZE = 256;
    // Longest line a history entry keeps.
    static constexpr int32_t HISTORY_LINE_LENGTH = 254;

    // Fatal without the root, input or UI server. With no controls given the
    // UI makes them (CreateConsoleControls); the console owns them.
    explicit Console(std::unique_ptr<ConsoleControls> controls = nullptr);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void Show();
    void Hide();
    void Toggle();
    bool IsVisible() const { return m_bVisible; }
    void SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // Ignored for an index the UI server has no font for.
    void SetFont(int32_t index);
    // Per frame while visible: the newest pressed key and typed character.
    void Update();
    void Draw();
    // Runs a line as a command (output to the console) and records it;
    // whether a command ran. Scripts run their lines here too. A line the
    // player typed is shown after the prompt first, and answered when it
    // names no command (Update, on Enter).
    bool Execute(const char* line);
    void AddHistory(const char* line);
    void Print(const char* text);
    void Clear();
    // Null removes the background texture.
    void SetBackground(const char* textureName);
    void ResetPrompt();

    void SetTextColour(uint32_t colour) { m_dwTextColour = colour; }
    uint32_t GetTextColour() const { return m_dwTextColour; }
    uint32_t GetBackgroundColour() const { return m_dwBackgroundColour; }
    int32_t GetFontIndex() const { return m_iFontIndex; }
    const char* GetPrompt() const { return m_szPrompt; }
    ConsoleLogSink* GetSink() const { return m_pSink.get(); }
    LogSink* GetPreviousSink() const { return m_pPreviousSink; }
    ConsoleControls* GetControls() const { return m_pControls.get(); }
    // Entry i of the ring (0 to 7) and the ring's state.
    const char* GetHistoryEntry(int32_t i) const { return m_szHistory[i & (HISTORY_SIZE - 1)]; }
    int32_t GetHistoryCount() const { return m_iHistoryCount; }
    int32_t GetHistoryBrowse() const { return m_iHistoryBrowse; }
    void GetRect(int32_t out[4]) const;

private:
    friend class ConsoleLogSink;
    // A line typed and confirmed: shown, run, answered when it names no
    // command (a variable's name with its value, any other word as unknown).
    void RunTypedLine(const char* text);
    void AnswerUnknownLine(const char* line);
    int32_t FontHeight() const;
    bool HasFont() const;
    void ShowHistoryEntry();
    void AddToList(const char* text);

    RootServer* m_pRootServer = nullptr;
    InputServer* m_pInputServer = nullptr;
    Server* m_pUIServer = nullptr;
    bool m_bVisible = false;
    int32_t m_iFontIndex = 0;
    uint32_t m_dwBackgroundColour = 0xC8000000;
    uint32_t m_dwTextColour = 0xFFFFFF00;
    std::unique_ptr<ConsoleControls> m_pControls;
    char m_szPrompt[2] = {'>', 0};
    char m_szHistory[HISTORY_SIZE][HISTORY_LINE_SIZE] = {};
    // The typed line being run, kept apart from the input line's text; its
    // room is made once, so that a line typed in play allocates nothing.
    std::string m_sTypedLine;
    int32_t m_iRectLeft = 10;
    int32_t m_iRectTop = 10;
    int32_t m_iRectRight = 710;
    int32_t m_iRectBottom = 590;
    std::unique_ptr<ConsoleLogSink> m_pSink;
    LogSink* m_pPreviousSink = nullptr;
    int32_t m_iHistoryNext = 0;
    int32_t m_iHistoryBrowse = -1;
    int32_t m_iHistoryCount = 0;
    Texture* m_pBackground = nullptr;
};

// The application's console, made right after the UI server: the rectangle
// (10, 10, width - 10, 0.4 x height) of the display, the UI's font 0, white
// text, and the script host's output (when it exists) goes to it. Fatal
// without the root, input or UI server.
Console* CreateAppConsole(int32_t displayWidth, int32_t displayHeight);

// The console while one exists.
extern Console* g_opConsole;
inline Console* GetConsole() { return g_opConsole; }

}  // namespace Vask
