#pragma once
// The recorded runs replayed on the played game: the steps of
// PlaythroughScript.h played frame by frame, and what a replay compares.
#include "AI/framework/AIManager.h"
#include "AI/brain/NPCBrain.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/BaseEntity.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/items/BaseItem.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "GameUI/GameUI.h"
#include "MeshSystem/Model.h"
#include "PlayedGame.h"
#include "PlaythroughScript.h"
#include "UI/ReportList.h"
#include "World/Node.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace PlayedGameTest {

// A frame cut down to 64 x 48 cells, each the mean colour of its block of
// pixels (10 x 10 of the 640 x 480 screen): what a grab is compared by.
// Stored as a binary PPM of about 9 KB.
struct SmallPicture {
    static constexpr int WIDTH = 64;
    static constexpr int HEIGHT = 48;
    std::vector<uint8_t> rgb;  // WIDTH x HEIGHT x 3, row 0 at the top

    static SmallPicture Shrink(const std::vector<uint32_t>& pixels, int width, int height)
    {
        SmallPicture picture;
        picture.rgb.assign(static_cast<size_t>(WIDTH * HEIGHT * 3), 0);
        if (pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
            return picture;
        for (int cy = 0; cy < HEIGHT; ++cy) {
            for (int cx = 0; cx < WIDTH; ++cx) {
                const int x0 = cx * width / WIDTH, x1 = (cx + 1) * width / WIDTH;
                const int y0 = cy * height / HEIGHT, y1 = (cy + 1) * height / HEIGHT;
                uint64_t sum[3] = {0, 0, 0};
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const uint32_t c = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
                        sum[0] += (c >> 16) & 0xFF;
                        sum[1] += (c >> 8) & 0xFF;
                        sum[2] += c & 0xFF;
                    }
                const uint64_t count = static_cast<uint64_t>(std::max(1, (x1 - x0) * (y1 - y0)));
                for (int k = 0; k < 3; ++k)
                    picture.rgb[static_cast<size_t>((cy * WIDTH + cx) * 3 + k)] =
                        static_cast<uint8_t>((sum[k] + count / 2) / count);
            }
        }
        return picture;
    }

    bool Write(const std::string& path) const
    {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << WIDTH << " " << HEIGHT << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        return out.good();
    }
    // False when the file is missing or not a picture of this size.
    bool Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, depth = 0;
        if (!(in >> magic >> width >> height >> depth) || magic != "P6" || width != WIDTH || height != HEIGHT ||
            depth != 255)
            return false;
        in.get();
        rgb.assign(static_cast<size_t>(WIDTH * HEIGHT * 3), 0);
        in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        return in.gcount() == static_cast<std::streamsize>(rgb.size());
    }

    // Whether the two look alike: at most one cell in a hundred differs by
    // more than 24 in a colour, and the mean difference of all cells'
    // colours is at most 2 (text redrawn, a light's flicker and a leaf's
    // sway pass; a missing window, HUD or model, or a view from elsewhere,
    // does not). What differs is described in the text.
    bool Like(const SmallPicture& other, std::string* text) const
    {
        if (rgb.size() != other.rgb.size()) {
            *text = "the pictures' sizes differ";
            return false;
        }
        constexpr int CELL_LIMIT = 24;
        constexpr double MEAN_LIMIT = 2.0;
        constexpr int MOST_CELLS = WIDTH * HEIGHT / 100;
        int cells = 0;
        int largest = 0;
        int firstX = -1, firstY = -1;
        uint64_t total = 0;
        for (int i = 0; i < WIDTH * HEIGHT; ++i) {
            int cell = 0;
            for (int k = 0; k < 3; ++k) {
                const size_t at = static_cast<size_t>(i * 3 + k);
                const int d = std::abs(int{rgb[at]} - int{other.rgb[at]});
                cell = std::max(cell, d);
                total += static_cast<uint64_t>(d);
            }
            largest = std::max(largest, cell);
            if (cell > CELL_LIMIT && cells++ == 0) {
                firstX = i % WIDTH;
                firstY = i / WIDTH;
            }
        }
        const double mean = static_cast<double>(total) / static_cast<double>(rgb.size());
        char line[200];
        std::snprintf(line, sizeof(line),
                      "%d of %d cells differ by more than %d (the first at cell %d, %d), the most by %d; the mean "
                      "difference %.2f",
                      cells, WIDTH * HEIGHT, CELL_LIMIT, firstX, firstY, largest, mean);
        *text = line;
        return cells <= MOST_CELLS && mean <= MEAN_LIMIT;
    }
};

// Where a run ends: what a second run must end with as well.
// What an actor wears: his kind's skin by name ("-" when he wears the
// kind's own model), the model he is drawn with, the model's skin and the
// meshes it shows.
struct ActorDress {
    std::string skin = "-";
    std::string model = "-";
    int32_t modelSkin = 0;
    uint32_t meshes = 0;

    static ActorDress Of(Vask::BaseActor& actor)
    {
        ActorDress dress;
        const Vask::ActorTemplate* kind = actor.GetActorTemplate();
        const int32_t skin = actor.GetSkinIndex();
        if (kind && skin >= 0 && skin < kind->GetSkinCount())
            dress.skin = kind->GetSkin(skin).name.c_str();
        const Vask::ModelInstance& model = actor.GetModelNode().m_Model;
        if (const Vask::Model* loaded = model.GetLoadedModel())
            dress.model = loaded->GetName();
        dress.modelSkin = model.GetSkin();
        dress.meshes = model.GetEnabledNodes();
        return dress;
    }
    bool operator==(const ActorDress&) const = default;
    std::string Text() const
    {
        char text[32];
        std::snprintf(text, sizeof(text), " skin %d meshes 0x%x", modelSkin, meshes);
        return skin + " " + model + text;
    }
};

struct PlaythroughEnd {
    std::string level;
    float playerX = 0.0f;
    float playerZ = 0.0f;
    std::vector<std::string> tasks;  // "CODE done" or "CODE open"
    bool failed = false;
    bool completed = false;
    std::string score;  // the score screen's text
};

class PlaythroughPlayer {
public:
    explicit PlaythroughPlayer(PlayedGame& game) : m_Game(game) {}

    // What a replay does at each "checkpoint" step (a save and a load, say).
    std::function<void(PlayedGame&)> atCheckpoint;

    // The folder of the reference pictures of "grab <name> compare" steps
    // (<name>.ppm); none compared when empty. With VASK_UPDATE_PICTURES
    // set, the grabs are written there instead.
    std::string pictureFolder;

    // Put before the names the grabs are saved under (VASK_GAME_GRABS), so
    // that a second run keeps its frames beside the first run's.
    std::string grabPrefix;

    // The log's lines so far are not this run's: "until log" and "expect
    // log" read only what the game writes from now on (a run that goes on
    // in a game an earlier run played).
    void LogFromHere() { m_LogStart = m_Game.LogText().size(); }

    // Where the script's pointer is, on its 640 x 480 screen: a "mouse"
    // step moves it from there. A run that goes on from another run's
    // checkpoint starts where that run's pointer was, so that its steps
    // turn the agent as they turned him there.
    int PointerX() const { return m_iMouseX; }
    int PointerY() const { return m_iMouseY; }
    void PointerAt(int x, int y)
    {
        m_iMouseX = x;
        m_iMouseY = y;
    }

    // Plays the steps in order; a step that fails stops the run with the
    // script's line in the failure.
    bool Play(const std::vector<PlaythroughStep>& steps)
    {
        for (const PlaythroughStep& step : steps) {
            SCOPED_TRACE("playthrough line " + std::to_string(step.line) + ": " + step.verb + " " + step.rest);
            if (!Do(step))
                return false;
        }
        return true;
    }

    // The result the script's "result" step took, else the state now.
    PlaythroughEnd End() const { return m_bResultTaken ? m_Result : Now(); }

    PlaythroughEnd Now() const
    {
        PlaythroughEnd end;
        Vask::Level* level = CurrentLevel();
        if (!level)
            return end;
        end.level = level->GetName();
        end.failed = level->IsMissionFailed();
        end.completed = level->IsMissionCompleted();
        end.score = Vask::GameUI::MissionScoreText(level);
        if (Vask::BaseEntity* player = level->GetPlayer()) {
            const Vask::Vec3 at = player->GetNode()->GetWorldPosition();
            end.playerX = at.x;
            end.playerZ = at.z;
        }
        for (const Vask::MissionTask& task : level->GetTasks())
            end.tasks.push_back(CodeText(task.code) + (level->IsTaskCompleted(task.code) ? " done" : " open"));
        return end;
    }

private:
    // This run's part of the log.
    std::string Log() const
    {
        const std::string text = m_Game.LogText();
        return m_LogStart < text.size() ? text.substr(m_LogStart) : std::string();
    }
    Vask::Level* CurrentLevel() const
    {
        return m_Game.app ? dynamic_cast<Vask::Level*>(m_Game.app->GetLevel()) : nullptr;
    }
    Vask::AIManager* Manager() const
    {
        Vask::Level* level = CurrentLevel();
        return level ? dynamic_cast<Vask::AIManager*>(level->GetAIManager()) : nullptr;
    }
    const Vask::NPCBrain* Npc(const std::string& name) const
    {
        Vask::AIManager* manager = Manager();
        for (int32_t i = 0; manager && i < manager->GetBrainCount(); ++i)
            if (name == manager->GetBrain(i)->GetName())
                return dynamic_cast<const Vask::NPCBrain*>(manager->GetBrain(i));
        return nullptr;
    }
    // An actor of the level by name ("agent": the player), null when none.
    Vask::BaseActor* Actor(const std::string& name) const
    {
        Vask::Level* level = CurrentLevel();
        for (int32_t i = 0; level && i < level->GetObjectCount(); ++i) {
            auto* object = dynamic_cast<Vask::BaseActor*>(level->GetObject(i));
            if (object && (name == "agent" ? object == level->GetPlayer() : name == object->GetName()))
                return object;
        }
        return nullptr;
    }
    // The same, a failure when there is none.
    Vask::BaseActor* NamedActor(const std::string& name) const
    {
        Vask::BaseActor* actor = Actor(name);
        EXPECT_NE(actor, nullptr) << "no actor " << name;
        return actor;
    }
    // The agent's distance from a point, seen from above; very far without
    // an agent.
    float PlayerDistance(float x, float z) const
    {
        Vask::Level* level = CurrentLevel();
        Vask::BaseEntity* player = level ? level->GetPlayer() : nullptr;
        if (!player)
            return 1e9f;
        const Vask::Vec3 at = player->GetNode()->GetWorldPosition();
        return std::sqrt((at.x - x) * (at.x - x) + (at.z - z) * (at.z - z));
    }
    // An NPC's top task by name, "-" when he has none.
    static std::string TaskOf(const Vask::NPCBrain& brain)
    {
        const int32_t type = brain.GetCurrentTaskType();
        const char* name = type < 0 ? nullptr : brain.GetTasks().GetTaskName(type);
        return name ? name : "-";
    }
    // "task" matches that task, "!task" any other.
    static bool TaskMatches(const std::string& task, const std::string& wanted)
    {
        return !wanted.empty() && wanted[0] == '!' ? task != wanted.substr(1) : task == wanted;
    }
    static std::string CodeText(uint32_t code)
    {
        const char text[5] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                              static_cast<char>(code), 0};
        return text;
    }
    // Four letters, spaces kept: "_" in a script stands for a space.
    static std::string CodeWord(std::string word)
    {
        for (char& c : word)
            c = c == '_' ? ' ' : c;
        return word;
    }
    static float Number(const std::string& word) { return std::strtof(word.c_str(), nullptr); }

    bool Key(const std::string& name, SDL_Scancode& scancode, SDL_Keycode& key)
    {
        scancode = SDL_GetScancodeFromName(name.c_str());
        key = SDL_GetKeyFromScancode(scancode);
        EXPECT_NE(scancode, SDL_SCANCODE_UNKNOWN) << "no key named " << name;
        return scancode != SDL_SCANCODE_UNKNOWN;
    }

    bool Words(const PlaythroughStep& step, size_t count)
    {
        EXPECT_GE(step.words.size(), count) << "too few words";
        return step.words.size() >= count;
    }

    bool Do(const PlaythroughStep& step)
    {
        const std::string& verb = step.verb;
        SDL_Scancode scancode;
        SDL_Keycode key;
        if (verb == "wait") {
            if (!Words(step, 1))
                return false;
            m_Game.FramesFor(Number(step.words[0]));
            return true;
        }
        if (verb == "press" || verb == "hold" || verb == "release") {
            if (!Words(step, 1) || !Key(step.rest, scancode, key))
                return false;
            if (verb == "press")
                m_Game.PressKey(scancode, key);
            else if (verb == "hold")
                m_Game.HoldKey(scancode, key);
            else
                m_Game.ReleaseKey(scancode, key);
            return true;
        }
        if (verb == "type") {
            m_Game.Type(step.rest.c_str());
            return true;
        }
        if (verb == "mouse") {
            // A point of a 640 x 480 screen, at the same place of the
            // game's screen; the motion as the script has it.
            if (!Words(step, 2))
                return false;
            const int x = std::atoi(step.words[0].c_str());
            const int y = std::atoi(step.words[1].c_str());
            Vask::RenderServer* server = m_Game.app->GetRenderServer();
            m_Game.MoveMouse(x * server->GetWidth() / SCREEN_W, y * server->GetHeight() / SCREEN_H, x - m_iMouseX,
                             y - m_iMouseY);
            m_iMouseX = x;
            m_iMouseY = y;
            return true;
        }
        if (verb == "aim" || verb == "face")
            return Aim(step);
        if (verb == "shoot")
            return Shoot(step);
        if (verb == "click") {
            if (step.words.empty()) {
                m_Game.ClickMouse();
                return true;
            }
            if (!Words(step, 2))
                return false;
            Vask::Window* control = PlayedGame::Child(CodeWord(step.words[0]).c_str(), CodeWord(step.words[1]).c_str());
            EXPECT_NE(control, nullptr) << "no control " << step.words[1] << " in " << step.words[0];
            if (!control)
                return false;
            m_Game.Click(control);
            return true;
        }
        if (verb == "row") {
            if (!Words(step, 3))
                return false;
            auto* list = dynamic_cast<Vask::ReportList*>(
                PlayedGame::Child(CodeWord(step.words[0]).c_str(), CodeWord(step.words[1]).c_str()));
            EXPECT_NE(list, nullptr) << "no list " << step.words[1] << " in " << step.words[0];
            if (!list)
                return false;
            const int32_t row = std::atoi(step.words[2].c_str());
            m_Game.MoveMouse(list->GetAbsX() + 8, list->GetAbsY() + (row - list->firstRow) * list->rowHeight -
                                                      list->pixelOffset + list->rowHeight / 2);
            m_Game.ClickMouse();
            return true;
        }
        if (verb == "console") {
            m_Game.ConsoleCommand(step.rest.c_str());
            return true;
        }
        if (verb == "until")
            return Until(step);
        if (verb == "expect")
            return Expect(step);
        if (verb == "grab") {
            if (!Words(step, 1))
                return false;
            m_Game.Grab((grabPrefix + step.words[0]).c_str());
            if (step.words.size() > 1 && step.words[1] == "compare" && !pictureFolder.empty())
                return ComparePicture(step.words[0]);
            return true;
        }
        if (verb == "where") {
            Vask::Level* level = CurrentLevel();
            Vask::BaseEntity* player = level ? level->GetPlayer() : nullptr;
            if (player) {
                const Vask::Vec3 at = player->GetNode()->GetWorldPosition();
                const auto* actor = dynamic_cast<const Vask::BaseActor*>(player);
                std::printf("line %d: the agent at %.1f %.1f %.1f heading %.2f, health %d, frame %lld\n", step.line,
                            static_cast<double>(at.x), static_cast<double>(at.y), static_cast<double>(at.z),
                            actor ? static_cast<double>(actor->GetYaw()) : 0.0, actor ? actor->GetHealth() : -1,
                            static_cast<long long>(m_Game.FrameCount()));
            }
            if (Vask::AIManager* manager = Manager()) {
                for (int32_t i = 0; i < manager->GetBrainCount(); ++i) {
                    const auto* brain = dynamic_cast<const Vask::NPCBrain*>(manager->GetBrain(i));
                    if (!brain)
                        continue;
                    const Vask::Vec3 at = brain->GetPosition();
                    const Vask::BaseActor* actor = Actor(brain->GetName());
                    std::printf("    %s at %.1f %.1f %.1f heading %.2f health %d: %s%s%s\n", brain->GetName(),
                                static_cast<double>(at.x), static_cast<double>(at.y), static_cast<double>(at.z),
                                static_cast<double>(brain->GetHeading()), actor ? actor->GetHealth() : -1,
                                TaskOf(*brain).c_str(),
                                brain->SeesPlayer() ? ", sees the agent" : "",
                                brain->KnowsPlayer() ? ", knows him" : "");
                }
            }
            return true;
        }
        if (verb == "result") {
            m_Result = Now();
            m_bResultTaken = true;
            std::printf("line %d: the result: %s, %s, frame %lld\n%s\n", step.line, m_Result.level.c_str(),
                        m_Result.failed ? "failed" : m_Result.completed ? "complete" : "running",
                        static_cast<long long>(m_Game.FrameCount()), m_Result.score.c_str());
            return true;
        }
        if (verb == "checkpoint") {
            if (atCheckpoint)
                atCheckpoint(m_Game);
            return !testing::Test::HasFatalFailure();
        }
        ADD_FAILURE() << "unknown step " << verb;
        return false;
    }

    // The view turned onto an actor's head, body or legs as a player's hand turns
    // it: a mouse motion of at most a hand's flick towards him, and again
    // once the view has followed, read from where the agent's shots would go
    // (from his head along the view), until they would go within a pixel's
    // turn of the point.
    bool Aim(const PlaythroughStep& step)
    {
        if (!Words(step, 2))
            return false;
        auto* agent = dynamic_cast<Vask::BaseCombatActor*>(Actor("agent"));
        EXPECT_NE(agent, nullptr);
        if (!agent)
            return false;
        // Facing a point turns the agent alone; aiming at an actor turns the
        // view up or down as well.
        const bool face = step.verb == "face";
        Vask::BaseActor* target = face ? nullptr : NamedActor(step.words[0]);
        if (!face && !target)
            return false;
        // How far below the head the point aimed at lies.
        const float below = step.words[1] == "head" ? 0.0f : step.words[1] == "legs" ? 11.0f : 5.0f;
        const float seconds = !face && step.words.size() > 2 ? Number(step.words[2]) : 2.0f;
        // A pixel of the mouse turns the view by a hundredth of a radian.
        constexpr float RADIANS_A_PIXEL = 0.01f;
        constexpr int FLICK = 40;
        const auto heading = [](const Vask::Vec3& d) { return std::atan2(-d.x, -d.z); };
        const auto rise = [](const Vask::Vec3& d) { return std::asin(std::clamp(d.y, -1.0f, 1.0f)); };
        const int64_t frames = static_cast<int64_t>(seconds * 1000.0f / FRAME_MILLISECONDS + 0.5f);
        int dx = 0, dy = 0;
        bool reached = false;
        for (int64_t frame = 0; frame <= frames && !reached; ++frame) {
            Vask::Vec3 from;
            Vask::Vec3 to;
            if (face) {
                from = agent->GetNode()->GetWorldPosition();
                to = Vask::Vec3{Number(step.words[0]), from.y, Number(step.words[1])};
            } else if (!agent->GetHeadPosition(from) || !target->GetHeadPosition(to)) {
                break;
            } else {
                to.y -= below;
            }
            Vask::Vec3 want = to - from;
            const float length = want.Length();
            if (!(length > 0.0f))
                break;
            want = want * (1.0f / length);
            const float yaw = agent->GetYaw();
            const Vask::Vec3 now = face ? Vask::Vec3{-std::sin(yaw), 0.0f, -std::cos(yaw)} : agent->GetAimDirection();
            float turn = heading(want) - heading(now);
            while (turn > 3.14159265f)
                turn -= 6.2831853f;
            while (turn < -3.14159265f)
                turn += 6.2831853f;
            dx = std::clamp(static_cast<int>(std::lround(turn / RADIANS_A_PIXEL)), -FLICK, FLICK);
            dy = face ? 0
                      : std::clamp(static_cast<int>(std::lround(-(rise(want) - rise(now)) / RADIANS_A_PIXEL)), -FLICK,
                                   FLICK);
            // Within a pixel is on him: a man walking across the view
            // moves about that much while the hand waits for the view.
            reached = std::abs(dx) <= 1 && std::abs(dy) <= 1;
            if (!reached && frame < frames) {
                // The view the shots go along follows the motion two frames
                // later: the hand waits for it before it moves again.
                Vask::RenderServer* server = m_Game.app->GetRenderServer();
                m_Game.MoveMouse(m_iMouseX * server->GetWidth() / SCREEN_W, m_iMouseY * server->GetHeight() / SCREEN_H,
                                 dx, dy);
                m_Game.Frame();
                m_Game.Frame();
                frame += 2;
            }
        }
        EXPECT_TRUE(reached) << "the view is not on " << step.rest << " (a turn of " << dx << ", " << dy
                             << " pixels left)";
        return reached;
    }

    // An actor shot down as a player does it: aimed at ("aim"), fired at
    // (a click), and again while he still stands, at most the shots given.
    // A shot that missed is aimed again like any other. When he still
    // stands after the last, the failure tells where each shot went.
    bool Shoot(const PlaythroughStep& step)
    {
        if (!Words(step, 3))
            return false;
        Vask::Level* level = CurrentLevel();
        Vask::BaseActor* target = NamedActor(step.words[0]);
        if (!level || !target)
            return false;
        const int most = std::atoi(step.words[2].c_str());
        EXPECT_GT(most, 0) << "at most how many shots";
        const auto dead = [target] { return (target->GetStateFlags() & Vask::ACTOR_KILLED) != 0; };
        // A click the weapon is not ready for is kept until it is (raised,
        // the last round's recoil over); a shot is counted as it lands.
        constexpr float SHOT_SECONDS = 3.0f;
        // A man hit is down at once, or not at all from that shot; the
        // frames after it let him fall before the next aim.
        constexpr float FALL_SECONDS = 0.3f;
        std::string shots;
        for (int shot = 1; shot <= most && !dead(); ++shot) {
            PlaythroughStep aim = step;
            aim.verb = "aim";
            aim.words.resize(2);
            aim.rest = aim.words[0] + " " + aim.words[1];
            if (!Aim(aim))
                break;
            const int32_t fired = level->GetStatistics().shotsFired;
            const int health = target->GetHealth();
            const std::vector<Vask::BulletImpact> before = level->Bullets().GetImpacts();
            m_Game.ClickMouse();
            std::string went;
            m_Game.FramesUntil(
                [&] {
                    if (level->GetStatistics().shotsFired == fired && !dead())
                        return false;
                    went = ShotLanding(*level, before);
                    return true;
                },
                SHOT_SECONDS);
            if (went.empty()) {
                shots += "; shot " + std::to_string(shot) + " was not fired";
                break;
            }
            m_Game.FramesUntil(dead, FALL_SECONDS);
            const bool hit = dead() || target->GetHealth() < health;
            shots += "; shot " + std::to_string(shot) + (hit ? " hit" : " missed") +
                     ", " + went + ", his health " + std::to_string(health) + " then " +
                     std::to_string(target->GetHealth());
        }
        std::printf("line %d: %s%s\n", step.line, step.rest.c_str(), shots.c_str());
        EXPECT_TRUE(dead()) << step.words[0] << " still stands" << shots;
        return dead();
    }

    // Where the shot just fired went: the impacts the level took since
    // `before` (the same frame's shots of others among them).
    static std::string ShotLanding(const Vask::Level& level, const std::vector<Vask::BulletImpact>& before)
    {
        std::string text;
        for (const Vask::BulletImpact& impact : level.Bullets().GetImpacts()) {
            const bool old = std::any_of(before.begin(), before.end(), [&](const Vask::BulletImpact& kept) {
                return kept.kind == impact.kind && kept.object == impact.object && kept.point.x == impact.point.x &&
                       kept.point.y == impact.point.y && kept.point.z == impact.point.z;
            });
            if (old)
                continue;
            char at[64];
            std::snprintf(at, sizeof(at), " at %.1f %.1f %.1f", static_cast<double>(impact.point.x),
                          static_cast<double>(impact.point.y), static_cast<double>(impact.point.z));
            text += text.empty() ? "" : ", ";
            if (impact.kind == Vask::IMPACT_SURFACE)
                text += "into the level (surface " + std::to_string(impact.surfaceType) + ")";
            else
                text += std::string("into ") +
                        (impact.object && *impact.object->GetName() ? impact.object->GetName() : "an object");
            text += at;
        }
        return text.empty() ? "lost on its way" : text;
    }

    // The frame last presented against the grab's reference picture.
    bool ComparePicture(const std::string& name)
    {
        Vask::RenderServer* server = m_Game.app->GetRenderServer();
        const SmallPicture got = SmallPicture::Shrink(m_Game.ReadScreen(), server->GetWidth(), server->GetHeight());
        const std::string path = pictureFolder + "/" + name + ".ppm";
        if (std::getenv("VASK_UPDATE_PICTURES")) {
            EXPECT_TRUE(got.Write(path)) << path;
            return true;
        }
        SmallPicture want;
        if (!want.Read(path)) {
            ADD_FAILURE() << "no reference picture " << path << " (VASK_UPDATE_PICTURES=1 writes it)";
            return true;
        }
        std::string differences;
        const bool like = got.Like(want, &differences);
        std::printf("grab %s against its reference: %s\n", name.c_str(), differences.c_str());
        EXPECT_TRUE(like) << "the grab " << name << " is not like " << path << ": " << differences
                          << " (VASK_GAME_GRABS=<folder> keeps the frame)";
        return true;
    }

    bool Until(const PlaythroughStep& step)
    {
        if (!Words(step, 2))
            return false;
        const std::string& what = step.words[0];
        bool reached = false;
        if (what == "window" || what == "gone") {
            if (!Words(step, 3))
                return false;
            const std::string code = CodeWord(step.words[1]);
            const float seconds = Number(step.words[2]);
            reached = what == "window" ? m_Game.WaitForWindow(code.c_str(), seconds)
                                       : m_Game.WaitUntilGone(code.c_str(), seconds);
        } else if (what == "level") {
            if (!Words(step, 3))
                return false;
            const std::string name = step.words[1];
            reached = m_Game.FramesUntil(
                [&] {
                    Vask::Level* level = CurrentLevel();
                    return level && level->GetName() == name;
                },
                Number(step.words[2]));
        } else if (what == "log") {
            if (!Words(step, 3))
                return false;
            const std::string text = step.rest.substr(step.rest.find(step.words[1]) + step.words[1].size() + 1);
            reached = m_Game.FramesUntil([&] { return Log().find(text) != std::string::npos; },
                                         Number(step.words[1]));
        } else if (what == "npc") {
            if (!Words(step, 4))
                return false;
            const std::string name = step.words[1];
            const std::string task = step.words[2];
            reached = m_Game.FramesUntil(
                [&] {
                    const Vask::NPCBrain* npc = Npc(name);
                    return npc && TaskMatches(TaskOf(*npc), task);
                },
                Number(step.words[3]));
        } else if (what == "npc-at") {
            if (!Words(step, 6))
                return false;
            const std::string name = step.words[1];
            const float x = Number(step.words[2]);
            const float z = Number(step.words[3]);
            const float radius = Number(step.words[4]);
            reached = m_Game.FramesUntil(
                [&] {
                    const Vask::NPCBrain* npc = Npc(name);
                    if (!npc)
                        return false;
                    const Vask::Vec3 at = npc->GetPosition();
                    return std::sqrt((at.x - x) * (at.x - x) + (at.z - z) * (at.z - z)) <= radius;
                },
                Number(step.words[5]));
        } else if (what == "player") {
            if (!Words(step, 5))
                return false;
            const float x = Number(step.words[1]);
            const float z = Number(step.words[2]);
            const float radius = Number(step.words[3]);
            reached = m_Game.FramesUntil([&] { return PlayerDistance(x, z) <= radius; }, Number(step.words[4]));
            if (!reached) {
                Vask::Level* level = CurrentLevel();
                if (Vask::BaseEntity* player = level ? level->GetPlayer() : nullptr) {
                    const Vask::Vec3 at = player->GetNode()->GetWorldPosition();
                    ADD_FAILURE() << "the agent stands at " << at.x << ", " << at.z;
                }
            }
        } else if (what == "task") {
            if (!Words(step, 4))
                return false;
            const uint32_t code = static_cast<uint32_t>(Code(CodeWord(step.words[1]).c_str()));
            const bool done = step.words[2] == "done";
            reached = m_Game.FramesUntil(
                [&] {
                    Vask::Level* level = CurrentLevel();
                    return level && level->IsTaskCompleted(code) == done;
                },
                Number(step.words[3]));
        } else if (what == "cutscene-over") {
            reached = m_Game.FramesUntil(
                [&] {
                    Vask::Level* level = CurrentLevel();
                    return level && !level->IsCutSceneMode();
                },
                Number(step.words[1]));
        } else {
            ADD_FAILURE() << "unknown condition " << what;
            return false;
        }
        EXPECT_TRUE(reached) << "not reached in time";
        return reached;
    }

    bool Expect(const PlaythroughStep& step)
    {
        if (!Words(step, 2))
            return false;
        const std::string& what = step.words[0];
        Vask::Level* level = CurrentLevel();
        if (what == "level") {
            EXPECT_TRUE(level && level->GetName() == step.words[1]) << (level ? level->GetName() : "no level");
            return level && level->GetName() == step.words[1];
        }
        if (what == "log") {
            const std::string text = step.rest.substr(step.rest.find(step.words[1]));
            const bool found = Log().find(text) != std::string::npos;
            EXPECT_TRUE(found) << "the log lacks: " << text;
            return found;
        }
        if (!level) {
            ADD_FAILURE() << "no level runs";
            return false;
        }
        if (what == "task") {
            if (!Words(step, 3))
                return false;
            const std::string code = CodeWord(step.words[1]);
            const bool done = level->IsTaskCompleted(static_cast<uint32_t>(Code(code.c_str())));
            EXPECT_EQ(done ? "done" : "open", step.words[2]) << "task " << code;
            return (done ? "done" : "open") == step.words[2];
        }
        if (what == "mission") {
            const char* state = level->IsMissionFailed()      ? "failed"
                                : level->IsMissionCompleted() ? "complete"
                                                              : "running";
            EXPECT_EQ(state, step.words[1]);
            return state == step.words[1];
        }
        if (what == "player") {
            if (!Words(step, 4))
                return false;
            Vask::BaseEntity* player = level->GetPlayer();
            EXPECT_NE(player, nullptr);
            if (!player)
                return false;
            const Vask::Vec3 at = player->GetNode()->GetWorldPosition();
            const bool near = PlayerDistance(Number(step.words[1]), Number(step.words[2])) <= Number(step.words[3]);
            EXPECT_TRUE(near) << "the agent stands at " << at.x << ", " << at.z;
            return near;
        }
        if (what == "health") {
            const auto* actor = dynamic_cast<const Vask::BaseActor*>(level->GetPlayer());
            EXPECT_NE(actor, nullptr);
            if (!actor)
                return false;
            const bool enough = actor->GetHealth() >= Number(step.words[1]);
            EXPECT_TRUE(enough) << "the agent's health is " << static_cast<int>(actor->GetHealth());
            return enough;
        }
        if (what == "npc") {
            if (!Words(step, 3))
                return false;
            const Vask::NPCBrain* npc = Npc(step.words[1]);
            EXPECT_NE(npc, nullptr) << "no NPC " << step.words[1];
            if (!npc)
                return false;
            const bool matches = TaskMatches(TaskOf(*npc), step.words[2]);
            EXPECT_TRUE(matches) << step.words[1] << "'s top task is " << TaskOf(*npc);
            return matches;
        }
        if (what == "dress") {
            if (!Words(step, 4))
                return false;
            Vask::BaseActor* actor = NamedActor(step.words[1]);
            if (!actor)
                return false;
            const ActorDress dress = ActorDress::Of(*actor);
            const bool wears = dress.skin == step.words[2] && dress.model == step.words[3];
            EXPECT_TRUE(wears) << step.words[1] << " wears " << dress.Text();
            return wears;
        }
        if (what == "dead") {
            if (!Words(step, 3))
                return false;
            const Vask::BaseActor* actor = NamedActor(step.words[1]);
            if (!actor)
                return false;
            const std::string dead = actor->GetStateFlags() & Vask::ACTOR_KILLED ? "yes" : "no";
            EXPECT_EQ(dead, step.words[2]) << "whether " << step.words[1] << " is dead";
            return dead == step.words[2];
        }
        if (what == "knows") {
            if (!Words(step, 3))
                return false;
            const Vask::NPCBrain* npc = Npc(step.words[1]);
            EXPECT_NE(npc, nullptr) << "no NPC " << step.words[1];
            if (!npc)
                return false;
            const std::string knows = npc->KnowsPlayer() ? "yes" : "no";
            EXPECT_EQ(knows, step.words[2]) << "whether " << step.words[1] << " knows the agent";
            return knows == step.words[2];
        }
        ADD_FAILURE() << "unknown expectation " << what;
        return false;
    }

    PlayedGame& m_Game;
    PlaythroughEnd m_Result;
    bool m_bResultTaken = false;
    size_t m_LogStart = 0;
    // Where the script last put the pointer, on its 640 x 480 screen.
    int m_iMouseX = 0;
    int m_iMouseY = 0;
};

// Every object of the level, a line each: its class, name and unique id,
// its place (to a hundredth; an item in an owner's keeping is where its
// owner is, whatever its node held), an actor's health and state flags,
// an item's owner, a weapon's rounds, a magazine's rounds and empty mark.
inline std::vector<std::string> ObjectRecords(Vask::Level* level)
{
    std::vector<std::string> lines;
    if (!level)
        return lines;
    std::vector<Vask::BaseEntity*> objects = level->SavedObjects();
    for (int32_t i = 0; i < level->GetObjectCount(); ++i)
        if (std::find(objects.begin(), objects.end(), level->GetObject(i)) == objects.end())
            objects.push_back(level->GetObject(i));
    for (Vask::BaseEntity* object : objects) {
        char line[256];
        auto* item = dynamic_cast<Vask::BaseItem*>(object);
        const bool kept = item && item->GetOwner();
        const Vask::Vec3 at =
            object->GetNode() && !kept ? object->GetNode()->GetWorldPosition() : Vask::Vec3{};
        std::snprintf(line, sizeof(line), "%08X %s %08X at %.2f %.2f %.2f", static_cast<uint32_t>(object->GetClassId()),
                      object->GetName(), object->GetUniqueId(), static_cast<double>(at.x), static_cast<double>(at.y),
                      static_cast<double>(at.z));
        std::string text = line;
        if (auto* actor = dynamic_cast<Vask::BaseActor*>(object)) {
            std::snprintf(line, sizeof(line), " health %d flags %08X", actor->GetHealth(), actor->GetStateFlags());
            text += line;
        } else if (item) {
            const Vask::BaseEntity* owner = item->GetOwner();
            text += std::string(" owner ") + (owner ? owner->GetName() : "-");
            if (auto* weapon = dynamic_cast<Vask::BaseCombatWeapon*>(item))
                text += " rounds " + std::to_string(weapon->GetAmmo());
            else if (auto* magazine = dynamic_cast<Vask::WeaponMagazine*>(item))
                text += " rounds " + std::to_string(magazine->m_wRounds) + (magazine->m_bEmpty ? " empty" : "");
        }
        lines.push_back(text);
    }
    return lines;
}

// The level's actors frame by frame, to hold two runs of one game against
// each other (the game that went on and the one loaded from its save): after
// every frame that moved the mission on, each actor's place, his heading,
// his animations' state group and state, each blender's animation and its
// frame, what he wears (his skin, his model, its skin and shown meshes),
// and an NPC's top task. Frames are known by their level and mission
// time, which a loaded game takes back from its save. Places, headings and
// frames count as the same within 0.01 (a looped animation's end is its
// start).
class FrameRecords {
public:
    void Take(Vask::Level* level)
    {
        if (!level)
            return;
        char when[64];
        std::snprintf(when, sizeof(when), "%s %.4f", level->GetName(), static_cast<double>(level->GetMissionTime()));
        if (!m_Frames.empty() && m_Frames.back().when == when)
            return;
        Frame frame;
        frame.when = when;
        auto* manager = dynamic_cast<Vask::AIManager*>(level->GetAIManager());
        for (int32_t i = 0; i < level->GetObjectCount(); ++i) {
            auto* actor = dynamic_cast<Vask::BaseActor*>(level->GetObject(i));
            if (!actor)
                continue;
            Actor line;
            line.name = actor->GetName();
            line.place = actor->GetNode()->GetWorldPosition();
            line.heading = actor->GetYaw();
            Vask::Animator& animator = actor->GetAnimator();
            line.state = std::to_string(animator.GetStateGroupIndex()) + " " + std::to_string(animator.GetStateIndex());
            for (int32_t b = 0; b < animator.GetBlenderCount(); ++b) {
                Animation played;
                played.index = animator.GetCurrentAnimation(b);
                played.frame = animator.GetAnimationFrame(b);
                const Vask::AnimationDef* def = played.index >= 0 ? animator.GetAnimation(played.index) : nullptr;
                if (def && def->IsLooping())
                    played.loop = def->loopEnd - def->loopStart;
                line.animations.push_back(played);
            }
            line.dress = ActorDress::Of(*actor);
            line.task = "-";
            for (int32_t k = 0; manager && k < manager->GetBrainCount(); ++k)
                if (line.name == manager->GetBrain(k)->GetName())
                    if (const auto* brain = dynamic_cast<const Vask::NPCBrain*>(manager->GetBrain(k))) {
                        const int32_t type = brain->GetCurrentTaskType();
                        const char* task = type < 0 ? nullptr : brain->GetTasks().GetTaskName(type);
                        line.task = task ? task : "-";
                    }
            frame.actors.push_back(line);
        }
        m_Frames.push_back(std::move(frame));
    }

    size_t Count() const { return m_Frames.size(); }

    // The first difference in the frames both runs have (the frame, the
    // actor, the field, both values); "" when there is none. `common` is
    // how many frames both have.
    std::string FirstDifference(const FrameRecords& other, size_t* common = nullptr) const
    {
        std::map<std::string, const Frame*> theirs;
        for (const Frame& frame : other.m_Frames)
            theirs.emplace(frame.when, &frame);
        size_t compared = 0;
        std::string difference;
        for (const Frame& a : m_Frames) {
            const auto found = theirs.find(a.when);
            if (found == theirs.end())
                continue;
            const Frame& b = *found->second;
            ++compared;
            if (!difference.empty())
                continue;
            const std::string at = "frame " + a.when + " (the " + std::to_string(compared) + ". both have)";
            if (a.actors.size() != b.actors.size()) {
                difference = at + ": " + std::to_string(a.actors.size()) + " actors, then " +
                             std::to_string(b.actors.size());
                continue;
            }
            for (size_t k = 0; k < a.actors.size() && difference.empty(); ++k) {
                const char* field = a.actors[k].Differs(b.actors[k]);
                if (field)
                    difference = at + ", " + a.actors[k].name + ", " + field + ": " + a.actors[k].Text() + " then " +
                                 b.actors[k].Text();
            }
        }
        if (common)
            *common = compared;
        return difference;
    }

    // The frames as text, a line an actor (to compare two runs' by hand).
    void Write(const std::string& path) const
    {
        std::ofstream out(path, std::ios::binary);
        for (const Frame& frame : m_Frames)
            for (const Actor& actor : frame.actors)
                out << frame.when << " " << actor.Text() << " (" << Exact(actor.place.x) << " " << Exact(actor.place.y)
                    << " " << Exact(actor.place.z) << " " << Exact(actor.heading) << ")\n";
    }

private:
    static std::string Exact(float value)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
        return text;
    }
    struct Animation {
        int32_t index = -1;
        float frame = 0.0f;
        float loop = 0.0f;  // a looped animation's length in frames, else 0
    };
    struct Actor {
        std::string name;
        Vask::Vec3 place{};
        float heading = 0.0f;
        std::string state;
        std::vector<Animation> animations;
        ActorDress dress;
        std::string task;

        static bool Near(float a, float b) { return std::fabs(a - b) <= 0.01f; }
        // The field in which the other differs, null when none.
        const char* Differs(const Actor& other) const
        {
            if (name != other.name)
                return "name";
            if (!Near(place.x, other.place.x) || !Near(place.y, other.place.y) || !Near(place.z, other.place.z))
                return "place";
            const float turn = std::fabs(heading - other.heading);
            if (!Near(std::min(turn, std::fabs(turn - 6.2831853f)), 0.0f))
                return "heading";
            if (state != other.state)
                return "animation state";
            if (animations.size() != other.animations.size())
                return "animations";
            for (size_t b = 0; b < animations.size(); ++b) {
                const Animation& x = animations[b];
                const Animation& y = other.animations[b];
                float apart = std::fabs(x.frame - y.frame);
                if (x.loop > 0.0f)
                    apart = std::min(apart, std::fabs(apart - x.loop));
                if (x.index != y.index || !Near(apart, 0.0f))
                    return "animations";
            }
            if (!(dress == other.dress))
                return "dress";
            if (task != other.task)
                return "top task";
            return nullptr;
        }
        std::string Text() const
        {
            char text[160];
            std::snprintf(text, sizeof(text), "%s at %.2f %.2f %.2f heading %.2f state %s,", name.c_str(),
                          static_cast<double>(place.x), static_cast<double>(place.y), static_cast<double>(place.z),
                          static_cast<double>(heading), state.c_str());
            std::string line = text;
            for (const Animation& played : animations) {
                std::snprintf(text, sizeof(text), " %d@%.2f", played.index, static_cast<double>(played.frame));
                line += text;
            }
            return line + ", wearing " + dress.Text() + ", " + task;
        }
    };
    struct Frame {
        std::string when;
        std::vector<Actor> actors;
    };
    std::vector<Frame> m_Frames;
};

}  // namespace PlayedGameTest
