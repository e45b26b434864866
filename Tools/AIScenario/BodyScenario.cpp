#include "BodyScenario.h"

#include "AI/AIHost.h"
#include "AI/AIManager.h"
#include "AI/BaseNPC.h"
#include "AI/Path.h"
#include "AI/PathManager.h"
#include "AI/Route.h"
#include "AI/WaypointNetwork.h"
#include "Core/EventListener.h"
#include "ScenarioCharacter.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Vask {

namespace {

constexpr float BODY_FRAME_TIME = 1.0f / 30.0f;

// The notifications of the body, kept for the transcript's next frame line.
// The end of the way is written the first time only.
class TranscriptListener : public EventListener {
public:
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override
    {
        ++counts[key & 7];
        // The door is shown as "door", not by its address.
        if (key == NPC_NOTIFY_DOOR_TO_OPEN)
            pending << "  note 7 door " << b << "\n";
        else if (key != NPC_NOTIFY_FINISHED || counts[1] == 1)
            pending << "  note " << key << " " << a << " " << b << "\n";
    }
    int counts[8] = {};
    std::ostringstream pending;
};

class ScenarioPlayer : public AIPlayerModel {
public:
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override {}
    Vec3 position{0.0f, 0.0f, 0.0f};
};

// One door across the way; it opens a second after the body asks for it.
class ScenarioDoors : public NPCDoorQuery {
public:
    int32_t DoorsInBox(const BoundingBox& box, const NPCCharacter*, NPCDoor* out, int32_t max) override
    {
        if (!present || max < 1 || !BoxesTouch(box, door.box))
            return 0;
        out[0] = door;
        return 1;
    }
    bool present = false;
    NPCDoor door;
    int32_t openAtFrame = -1;
};

const char* MoveModeName(int32_t mode)
{
    switch (mode) {
    case NPC_MOVE_STAND:
        return "stand";
    case NPC_MOVE_FORWARD:
        return "forward";
    case NPC_MOVE_BACKWARD:
        return "backward";
    case NPC_MOVE_STRAFE_LEFT:
        return "left";
    case NPC_MOVE_STRAFE_RIGHT:
        return "right";
    default:
        return "?";
    }
}

const char* WeaponName(const ScenarioCharacter& c)
{
    if (c.weaponInHands == -1)
        return "holstered";
    return c.raised ? "raised" : "in-hands";
}

// The state that a frame line is written for when it changes.
std::string BodyState(const BaseNPC& npc, const ScenarioCharacter& c)
{
    char line[128];
    std::snprintf(line, sizeof(line), "%d %s %s %s %d", npc.GetAppliedKind(),
                  GetPolicyName(npc.GetApplied(POLICY_KIND_MOVE)) + 12, MoveModeName(c.moveMode), WeaponName(c),
                  npc.GetEventCount());
    return line;
}

void DescribeBody(std::ostringstream& out, const BaseNPC& npc, const ScenarioCharacter& c)
{
    char line[256];
    std::snprintf(line, sizeof(line), "  npc %.2f %.2f yaw %.3f torso %.3f kind %d %s %s %s events %d\n",
                  static_cast<double>(c.position.x), static_cast<double>(c.position.z), static_cast<double>(c.yaw),
                  static_cast<double>(c.torso), npc.GetAppliedKind(),
                  GetPolicyName(npc.GetApplied(POLICY_KIND_MOVE)) + 12, MoveModeName(c.moveMode), WeaponName(c),
                  npc.GetEventCount());
    out << line;
}

// A path over the level's waypoints between two points of the demo level.
Path* FindDemoPath(AIManager& manager, const Vec3& from, const Vec3& to)
{
    return manager.GetComponentAs<PathManager>(AI_PATH_MANAGER)->FindPath(from, to, 0);
}

}  // namespace

bool IsBodyScenario(const std::string& name)
{
    for (const char* known : {"walk", "wait", "door", "strafe", "torso", "weapon"}) {
        if (name == known)
            return true;
    }
    return false;
}

bool RunBodyScenario(const std::string& name, AIManager& manager, int frames, void (*advance)(void*), void* level,
                     std::ostringstream& out)
{
    ScenarioCharacter character;
    ScenarioPlayer player;
    ScenarioDoors doors;
    TranscriptListener listener;
    BaseNPC npc;
    player.position = Vec3{0.0f, 0.0f, -2000.0f};
    manager.SetPlayerModel(&player);
    const Vec3 start{-110.0f, 0.0f, -30.0f};
    const Vec3 goal{35.0f, 0.0f, -25.0f};
    character.position = start;
    character.yaw = 4.712389f;  // facing +x
    if (!npc.Init(&manager, &character)) {
        manager.SetPlayerModel(nullptr);
        return false;
    }
    npc.SetMovementListener(&listener);
    npc.SetDoorQuery(&doors);
    Path* path = nullptr;
    Waypoint* used = nullptr;
    if (name == "walk" || name == "wait" || name == "door") {
        path = FindDemoPath(manager, start, goal);
        if (!path) {
            out << "  no path\n";
            manager.SetPlayerModel(nullptr);
            return false;
        }
        out << "# path of " << path->GetRoute()->Count() << ", length " << static_cast<int>(path->GetLength()) << "\n";
        npc.SetAction(PathMoveAction(path, MOVE_POLICY_WALK, BODY_POLICY_SIMPLE_MOVEMENT));
        if (name == "wait") {
            // Another character stands on the third waypoint of the way
            // until frame 240.
            used = path->GetRoute()->At(3);
            used->runtimeFlags |= WAYPOINT_USED;
            char line[96];
            std::snprintf(line, sizeof(line), "# waypoint %.1f %.1f used until frame 240\n",
                          static_cast<double>(used->position.x), static_cast<double>(used->position.z));
            out << line;
        }
        if (name == "door") {
            // A closed door across the way where it crosses z -15.
            doors.present = true;
            doors.door.door = &doors;
            doors.door.state = NPC_DOOR_CLOSED;
            doors.door.centre = Vec3{-90.0f, 5.0f, -15.0f};
            doors.door.box = BoundingBox{{-96.0f, 0.0f, -16.5f}, {-84.0f, 20.0f, -13.5f}};
            doors.door.planeNormal = Vec3{0.0f, 0.0f, 1.0f};
            out << "# closed door across z -15 from x -96 to -84\n";
        }
        Path::Release(path);
    } else if (name == "strafe") {
        // Side-steps 30 units to its left along x while facing +x: the
        // arrive point lies on its left, so the move is a strafe.
        NPCAction action;
        action.m_iKind = ACTION_KIND_MOVE;
        action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_ARRIVE);
        action.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_POSITION_FIRING);
        action.m_vBodyDirection = Vec3{1.0f, 0.0f, 0.0f};
        action.m_vArrivePoint = start + Vec3{0.0f, 0.0f, -30.0f};
        player.position = start + Vec3{2000.0f, 0.0f, 0.0f};  // straight ahead: no twist
        npc.UpdateSnapshot(false, false);
        action.SetPolicy(POLICY_KIND_MOVE, npc.ChooseMovePolicy(action.m_vArrivePoint));
        npc.SetPolicy(POLICY_KIND_STRAFE, npc.ChooseStrafePolicy(action.m_vArrivePoint));
        npc.SetAction(action);
        out << "# strafe to " << static_cast<int>(action.m_vArrivePoint.x) << " "
            << static_cast<int>(action.m_vArrivePoint.z) << " "
            << GetPolicyName(npc.GetRequested(POLICY_KIND_MOVE)) << " "
            << GetPolicyName(npc.GetRequested(POLICY_KIND_STRAFE)) << "\n";
    } else if (name == "torso") {
        // Walks +x while the player stands to its side, then runs ahead.
        player.position = start + Vec3{30.0f, 0.0f, 40.0f};
        NPCAction action;
        action.m_iKind = ACTION_KIND_MOVE;
        action.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK);
        action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_ARRIVE);
        action.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_MOVEMENT_FIRING);
        action.m_vArrivePoint = start + Vec3{60.0f, 0.0f, 0.0f};
        npc.SetAction(action);
        out << "# walk to x -50; the player at -80 10, running ahead from frame 60\n";
    } else {  // weapon
        character.slotWeapon[0] = true;
        character.slotWeapon[1] = true;
        npc.Stand();
        out << "# stand; raise at frame 20, ready at 30, holster at 90\n";
    }
    std::string last;
    for (int frame = 1; frame <= frames; ++frame) {
        advance(level);
        manager.Update(BODY_FRAME_TIME);
        if (name == "wait" && frame == 240 && used)
            used->runtimeFlags &= static_cast<uint8_t>(~WAYPOINT_USED);
        if (name == "door" && doors.present && listener.counts[7] > 0 && doors.openAtFrame < 0)
            doors.openAtFrame = frame + 30;
        if (name == "door" && frame == doors.openAtFrame) {
            doors.door.state = NPC_DOOR_OPEN;
            out << "  door opens\n";
        }
        if (name == "weapon") {
            if (frame == 20)
                npc.StartEvent(EVENT_RAISE_WEAPON);
            if (frame == 30)
                npc.StartEvent(EVENT_READY_TO_FIRE);
            if (frame == 90)
                npc.StartEvent(EVENT_HIDE_WEAPON);
        }
        if (name == "torso" && frame > 60) {
            const float t = static_cast<float>(frame - 60);
            player.position = start + Vec3{30.0f + 3.0f * t, 0.0f, 40.0f - 0.4f * t};
        }
        npc.UpdateSnapshot(true, true);
        npc.Update(true, true, true);
        npc.ApplyBodyToCharacter();
        character.Step(BODY_FRAME_TIME);
        // A line every half second, and on every change and notification.
        const std::string state = BodyState(npc, character);
        const std::string notes = listener.pending.str();
        if (frame % 15 == 0 || state != last || !notes.empty() || frame == frames) {
            char line[64];
            std::snprintf(line, sizeof(line), "frame %d\n", frame);
            out << line;
            DescribeBody(out, npc, character);
            out << notes;
            listener.pending.str("");
        }
        last = state;
    }
    npc.ReleaseTargets();
    manager.SetPlayerModel(nullptr);
    return true;
}

}  // namespace Vask
