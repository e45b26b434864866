#pragma once
// A recorded run's mission (Tests/Client/Game/Playthrough/*.play) played
// in the real program's window on its real clock. The played game replays
// the steps frame by frame; here a key is held until the agent stands where
// the recording lets it go, the mouse moves by as much as the recording
// moves it, and a wait lasts its seconds on the game's clock, which is the
// wall clock.
//
// The agent need not face as the recording's did (a kill turns him to his
// man, a runabout left stands him as it stands): each walk is steered by
// place, the key held the one that leads along the recording's line from
// its last place to its next as he faces now, a side key held with it
// while he strays from that line.
//
// A frame may take a second on a busy machine, and the agent walks a
// frame's way at each: no key let go can stop him nearer than that. The
// replay lets a key go when the agent's pace says he will be there, steps
// him back or on with short presses where he went too far or stopped short
// (as a player does), and takes a place as reached within the recording's
// radius and a frame's walk. Where the way depends on a guard, the replay
// goes by the guard as the game shows him, not by the recording's clock:
// it waits for the yard guard to be where he was as the recording set out
// (and lets him pass on ahead again where he walks the agent's way), and
// comes up on the officer's back crouched, the slower way, until he stands
// within a knife's reach behind him. The officer is killed just after the
// yard guard has gone by the study's back door, and the agent keeps still
// on his way while the guard stops to look about him; a walk to a place
// beside the yard gate stops short of it, which would end the mission.
//
// The game is read as a player reads it who has bound keys to console
// lines ("bind"): spare keys print where the agent stands (and which way he
// faces), where the guards and the officer stand, the mission's tasks
// and whether the yard guard knows the agent for who he is; the replay
// presses them and reads the log. The recording's own console lines, prints
// that read the game, are bound to spare keys too, and run by them. An
// NPC's task is not to be read so: where the recording waits for one, the
// replay waits for what the task shows (the yard guard standing still to
// look about him, knowing the agent when he fights him); of the tasks it
// expects, the yard guard's fight is checked by his knowing the agent, the
// others are left to the played run, as are the agent's health and
// clothes.
#include "Client/Game/PlaythroughScript.h"
#include "WindowRun.h"

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace WindowRun {

class RecordedRun {
public:
    RecordedRun(GameProcess& game, Player& player);

    // The console lines that bind the keys the replay reads the game with,
    // and the spare keys it runs the recording's console lines with;
    // typed once, they hold until the program ends.
    static std::vector<std::string> BindLines(const std::vector<PlayedGameTest::PlaythroughStep>& steps);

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

    // Where an actor stands.
    struct Place {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        // Read for the agent only.
        bool crouched = false;
        bool dead = false;
        float Distance(float px, float pz) const;
    };

private:
    struct State {
        bool pick = false;
        bool exit = false;
        bool guardKnows = false;
    };

    bool Do(const PlayedGameTest::PlaythroughStep& step);
    bool Until(const PlayedGameTest::PlaythroughStep& step);
    bool Expect(const PlayedGameTest::PlaythroughStep& step);
    // A key of the recording held from now; the way it leads decides first
    // whether the guards let the agent set out, and how.
    bool HoldKey(unsigned long keysym);
    // Until the agent is near the place; `stopThere` when the recording
    // lets go of the keys next.
    bool UntilAgentAt(float x, float z, float radius, double seconds, bool stopThere);
    // The walk itself, until the agent is near the place or the keys are
    // let go before it to stop him there.
    bool WalkTo(float x, float z, float radius, double seconds);
    // The side key held with the walking key while the place lies aside of
    // the walk, and let go.
    void Steer(float x, float z, const Place& agent);
    void SteerOff();
    bool StopAt(float x, float z, float radius);
    // The radius and a frame's walk as the agent walked last.
    float Slack(float radius) const;
    // Whether the place lies beside the yard gate, which would end the
    // mission before its time; and whether the agent stands so near it
    // that a walk of `step` a frame would carry him in.
    bool GateBound(float x, float z) const;
    bool ShortOfTheGate(float x, float z, const Place& agent, float step) const;
    // Until the yard guard lets the agent set out on the way that ends at
    // the place (at once where the way does not wait on him), or go on
    // on it.
    bool UntilGuardLets(float x, float z, double seconds, bool settingOut);
    // The point the walk to the place aims at: on the recording's line
    // from its last place to this one, a little ahead of the agent.
    void AimAlong(float x, float z, const Place& agent, float& aimX, float& aimZ) const;
    // The walking key that leads the agent most nearly along (dx, dz) as
    // he faces (0 when none leads that way).
    unsigned long KeyTowards(float dx, float dz) const;
    // Until the agent stands within the distance of the place.
    bool WalkNear(float x, float z, float within, double seconds);
    // Up to the officer's body, crouched, and the action key until the
    // agent wears his uniform.
    bool TakeUniform();
    // A walking key pressed for a frame: how far it took the agent.
    bool Nudge(unsigned long keysym, Place& agent);
    bool UntilGuardAt(float x, float z, float radius, double seconds);
    bool UntilGuardStandsStill(double seconds);
    // Until the guard, who stood still there, walks on.
    bool UntilGuardWalksOn(const Place& stood, double seconds);
    // Whether the place lies within a knife's reach behind the officer as
    // last read (and the officer still stands).
    bool BehindOfficer(float x, float z, float within) const;
    // The crouch the replay took for itself, undone before a step of the
    // recording that needs the agent up as he was.
    bool StandUpAgain();
    // The agent crouched or up, C pressed until he is (false when he will
    // not).
    bool Crouch(bool crouched);
    // The action key pressed (again, while it does not take the agent out
    // of the runabout he sits in).
    bool Use();
    // A key of the recording (SDL's name) pressed for at least a frame.
    bool Press(unsigned long keysym);
    static unsigned long KeySymbol(const std::string& name);
    // The keys bound to the recording's console lines, by line; with
    // `bindings`, the console lines that bind them too.
    static std::map<std::string, unsigned long> ConsoleKeys(const std::vector<PlayedGameTest::PlaythroughStep>& steps,
                                                            std::vector<std::string>* bindings);

    // The log's lines written since the last look, taken in.
    void TakeNewLog();
    // The line of the tag read afresh: its key put down, its next print
    // awaited, the key let go. False when none comes in time.
    bool Read(const std::string& tag, std::string& line);
    // A frame of the game run: a line read, the one least in the way.
    bool AFrame();
    bool ReadPlace(const std::string& tag, Place& place);
    bool Agent(Place& place) { return ReadPlace("@P", place); }
    bool Guard(Place& place) { return ReadPlace("@G", place); }
    bool Officer(Place& place) { return ReadPlace("@O", place); }
    // Which way the agent faces, read afresh.
    bool Facing();
    bool Now(State& state);
    // The hall guard: where he stands and which way he faces, seen from
    // above (a unit vector), for a failed run to tell.
    struct HallLook {
        Place place;
        float faceX = 0.0f;
        float faceZ = 0.0f;
    };
    bool HallGuard(HallLook& look);

    GameProcess& m_Game;
    Player& m_Player;
    // The log since LogFromHere, and how far the log file has been read.
    std::string m_sLog;
    size_t m_uRead = 0;
    std::string m_sPartLine;
    // The log's lines since LogFromHere that are none of the replay's reads.
    std::vector<std::string> m_aGameLines;
    // The tag whose values the next log lines are, and those so far.
    std::string m_sReading;
    std::string m_sValues;
    int m_iValues = 0;
    // The last line of each tag and how many came.
    std::map<std::string, std::string> m_mLast;
    std::map<std::string, int> m_mCount;
    unsigned long m_ulLastKey = 0;
    // The keys that run the recording's console lines.
    std::map<std::string, unsigned long> m_mConsoleKeys;
    // The script's complaint about a bound line, when it has one.
    std::string m_sScriptError;
    // How long a read took last (a frame or two of the game).
    double m_dReadSeconds = 0.1;
    // The step after the one played now.
    const PlayedGameTest::PlaythroughStep* m_pNext = nullptr;
    // The keys the recording holds down now, and whether its next step
    // lets go of them.
    std::vector<unsigned long> m_aHeld;
    // The key held for each key the recording holds (the one that leads
    // the agent its way as he faces).
    std::map<unsigned long, unsigned long> m_mHeldFor;
    // The recording's last place reached, where its next walk set out.
    bool m_bFrom = false;
    float m_fFromX = 0.0f;
    float m_fFromZ = 0.0f;
    bool m_bReleaseNext = false;
    // How fast, in units a second, the held keys walked the agent last,
    // and which way he faces (as read last).
    float m_fSpeed = 0.0f;
    float m_fAheadX = 0.0f;
    float m_fAheadZ = 1.0f;
    // Whether the replay crouched the agent of its own, and whether he sits
    // in the runabout.
    bool m_bOwnCrouch = false;
    // The side key that steers the walk now (0 for none).
    unsigned long m_ulSteer = 0;
    bool m_bDriving = false;
    // The officer as last read, until the recording's click fells him.
    Place m_Officer;
    bool m_bOfficerRead = false;
    bool m_bOfficerDown = false;
    // Whether the uniform step has been played, and the agent's form as the
    // officer's line read it last.
    bool m_bUniform = false;
    // Whether the recording's next C stands the agent up after the change
    // of clothes.
    bool m_bRiseAfterUniform = false;
    std::string m_sForm;
    int m_iPointerX = 0;
    int m_iPointerY = 0;
};

}  // namespace WindowRun
