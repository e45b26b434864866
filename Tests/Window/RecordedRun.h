#pragma once
// A recorded run's mission (Tests/Client/Game/Playthrough/*.play) played
// in the real program's window on its real clock. The played game replays
// the steps frame by frame; here a key is held until the agent stands where
// the recording lets it go, the mouse moves by as much as the recording
// moves it, and a wait lasts its seconds on the game's clock, which is the
// wall clock. A frame may take long on a busy machine, and the agent walks
// on meanwhile: the replay lets a key go when the agent's pace says he will
// be there, steps him back or on with short presses where he went too far
// or stopped short (as a player does), and takes a place as reached within
// a little more than the recording's radius.
//
// The game is read as a player reads it who has bound keys to console
// lines ("bind"): function keys print where the agent and the yard guard
// stand, the mission's tasks and whether the yard guard knows the agent for
// who he is; the replay presses them and reads the log. An NPC's task is
// not to be read so: where the recording waits for one, the replay waits
// for what the task shows (the yard guard standing still to look about him,
// knowing the agent when he fights him); of the tasks it expects, the yard
// guard's fight is checked by his knowing the agent, the others are left to
// the played run, as are the agent's health and clothes.
#include "Client/Game/PlaythroughScript.h"
#include "WindowRun.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace WindowRun {

class RecordedRun {
public:
    RecordedRun(GameProcess& game, Player& player);

    // The console lines that bind the keys the replay reads the game with;
    // typed once, they hold until the program ends.
    static std::vector<std::string> BindLines();

    // The log's lines so far are not the mission's: "until log" and
    // "expect log" read only what the game writes from now on.
    void LogFromHere();
    // Where the recording's pointer stands before the first step played
    // (its "mouse" steps move the mouse from there).
    void PointerAt(int x, int y);

    // Plays the steps in order; a step that fails stops the run with the
    // recording's line in the failure.
    bool Play(const std::vector<PlayedGameTest::PlaythroughStep>& steps);

    // What a "grab" step does with the window's picture (keeps it).
    std::function<void(const std::string& name)> grab;
    // Types a line into the console and runs it ("console" steps).
    std::function<bool(const std::string& line)> console;

private:
    struct Place {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        float Distance(float px, float pz) const;
    };
    struct State {
        bool pick = false;
        bool exit = false;
        bool guardKnows = false;
    };

    bool Do(const PlayedGameTest::PlaythroughStep& step);
    bool Until(const PlayedGameTest::PlaythroughStep& step);
    bool Expect(const PlayedGameTest::PlaythroughStep& step);
    // Until the agent is near the place; `stopThere` when the recording
    // lets go of the keys next.
    bool UntilAgentAt(float x, float z, float radius, double seconds, bool stopThere);
    bool StopAt(float x, float z, float radius);
    bool UntilGuardAt(float x, float z, float radius, double seconds);
    bool UntilGuardStandsStill(double seconds);
    // A key of the recording (SDL's name) pressed for at least a frame.
    bool Press(unsigned long keysym);
    static unsigned long KeySymbol(const std::string& name);

    // The log's lines written since the last look, taken in.
    void TakeNewLog();
    // The line of the tag read afresh: its key put down, its next print
    // awaited, the key let go. False when none comes in time.
    bool Read(const std::string& tag, std::string& line);
    bool Agent(Place& place);
    bool Guard(Place& place);
    bool Now(State& state);

    GameProcess& m_Game;
    Player& m_Player;
    // The log since LogFromHere, and how far the log file has been read.
    std::string m_sLog;
    size_t m_uRead = 0;
    std::string m_sPartLine;
    // The tag whose values the next log lines are, and those so far.
    std::string m_sReading;
    std::string m_sValues;
    int m_iValues = 0;
    // The last line of each tag and how many came.
    std::map<std::string, std::string> m_mLast;
    std::map<std::string, int> m_mCount;
    std::string m_sLastRead;
    // The script's complaint about a bound line, when it has one.
    std::string m_sScriptError;
    // The keys the recording holds down now, and whether its next step
    // lets go of them.
    std::vector<unsigned long> m_aHeld;
    bool m_bReleaseNext = false;
    // How fast, in units a second, the held keys walked the agent last.
    float m_fWalkX = 0.0f;
    float m_fWalkZ = 0.0f;
    int m_iPointerX = 0;
    int m_iPointerY = 0;
};

}  // namespace WindowRun
