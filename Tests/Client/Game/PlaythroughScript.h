#pragma once
// A recorded run of the game: the player's input as a list of steps, with
// checks along the way. The played game replays it at fixed frame steps on
// its fixed clock (Playthrough.h); the window run replays its mission in the
// real program on its real clock (Tests/Window/RecordedRun.h). One step a
// line; "#" starts a comment.
//
//   wait <seconds>                   frames for that long (25 a second)
//   press <key>                      down in one frame, up in the next
//   hold <key> / release <key>       a key held down from now, let go
//   type <text>                      typed a character a frame
//   mouse <x> <y>                    the pointer moved there
//   aim <name> head|body|legs [<s>]  the mouse moved, a motion at a time, as
//                                    a player's hand moves it, until the view
//                                    (where the agent's shots go) is on the
//                                    actor's head, body or legs (2 s at most)
//   shoot <name> head|body|legs <n>  aimed at the actor ("aim") and fired
//                                    (a click), again while he still
//                                    stands, at most n shots; fails, telling
//                                    where each shot went, if he stands
//                                    after the last
//   face <x> <z>                     the mouse moved so, until the agent
//                                    faces the point, seen from above
//   click                            the left button where the pointer is
//   click <window> <control>         the pointer on the control, a click
//   row <window> <list> <row>        a click on a row of a list
//   console <line>                   a line typed into the console
//   until window|gone <code> <s>     frames until a window is open / gone
//   until level <name> <s>           frames until the level runs
//   until log <s> <text>             frames until the log has the text
//   until cutscene-over <s>          frames until no cut-scene runs
//   until task <code> done|open <s>  frames until a mission task is so
//   until player <x> <z> <r> <s>     frames until the agent is that near
//                                    the point, seen from above
//   expect level <name>
//   expect log <text>                the log has the text
//   expect task <code> done|open     a mission task's state
//   expect mission running|failed|complete
//   expect player <x> <z> <radius>   where the agent stands, seen from above
//   expect health <min>              the agent's health is at least that
//   expect npc <name> <task>         an NPC's top task ("-": none, "!task":
//                                    any but that one)
//   expect dead <name> yes|no        whether an actor is dead
//   expect knows <name> yes|no       whether an NPC knows the agent for who
//                                    he is, whatever clothes he wears
//   expect dress <name> <skin> <model>  what an actor wears ("agent": the
//                                    player): his kind's skin ("-": none)
//                                    and the model it is drawn with
//   until npc <name> <task> <s>      frames until an NPC's top task is that
//   until npc-at <name> <x> <z> <r> <s>  frames until an NPC is that near
//                                    the point, seen from above
//   grab <name> [compare]            the frame saved (VASK_GAME_GRABS);
//                                    with "compare", also compared with
//                                    its small reference picture where
//                                    the replay keeps them
//   where                            prints where the agent stands, his
//                                    health, and each NPC's place, heading,
//                                    health and top task, and whether he sees
//                                    the agent and knows him (to write the
//                                    next steps of a recording)
//   checkpoint                       where a replay may save and load
//   result                           the run's result taken here (the
//                                    level, the agent's place, the tasks,
//                                    the mission's state and its score);
//                                    else at the run's end
//
// Keys are SDL's key names ("Escape", "Return", "F5", "W", "Down"); window
// and control codes are their four letters.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace PlayedGameTest {

struct PlaythroughStep {
    int line = 0;
    std::string verb;
    std::vector<std::string> words;  // the words after the verb
    std::string rest;                // the text after the verb, as written
};

// The steps of a script file; an empty list and a failure when it cannot
// be read.
inline std::vector<PlaythroughStep> ReadPlaythrough(const std::string& path)
{
    std::vector<PlaythroughStep> steps;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        const size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.erase(hash);
        std::istringstream words(text);
        PlaythroughStep step;
        step.line = line;
        if (!(words >> step.verb))
            continue;
        const size_t after = text.find(step.verb) + step.verb.size();
        step.rest = text.substr(after);
        step.rest.erase(0, step.rest.find_first_not_of(' '));
        step.rest.erase(step.rest.find_last_not_of(' ') + 1);
        for (std::string word; words >> word;)
            step.words.push_back(word);
        steps.push_back(step);
    }
    return steps;
}

}  // namespace PlayedGameTest
