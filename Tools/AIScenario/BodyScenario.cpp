#include "BodyScenario.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AITimer.h"
#include "AI/body/BaseNPC.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/EventListener.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "ScenarioCharacter.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Vask {

namespace {

// At this step 30 frames are one second, so the frame numbers below read as times: frame 240 is 8
// s into the run.
constexpr float BODY_FRAME_TIME = 1.0f / 30.0f;

// The notifications of the body, kept for the transcript's next frame line.
// The end of the way is written the first time only.
class TranscriptListener : public EventListener {
public:
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override
    {
        // The mask keeps the index inside the eight counters, so keys that differ by a multiple of
        // 8 share one. The count goes up before the test below, which is why the first finish is
        // recognised by a count of 1.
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

// One door across the way; it opens a second after the body asks for it.
class ScenarioDoors : public NPCDoorQuery {
public:
    // Answers with at most one door, and with none unless the door is present, the caller has room
    // for it and the boxes touch. The asking character plays no part.
    int32_t DoorsInBox(const BoundingBox& box, const NPCCharacter*, NPCDoor* out, int32_t max) override
    {
        if (!present || max < 1 || !BoxesTouch(box, door.box))
            return 0;
        out[0] = door;
        return 1;
    }
    // Stays false outside the door scenario, so the query can be attached to the body in every run
    // and still report nothing.
    bool present = false;
    NPCDoor door;
    // -1 means that no opening is planned. Frames count from 1, so the loop's comparison cannot
    // match it by accident.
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
    // An empty hand is tested first, so the raised flag counts only while a weapon is held.
    if (c.weaponInHands == -1)
        return "holstered";
    return c.raised ? "raised" : "in-hands";
}

// The state that a frame line is written for when it changes.
std::string BodyState(const BaseNPC& npc, const ScenarioCharacter& c)
{
    // Position and angles are left out on purpose: they change on nearly every frame of a walk and
    // would force a line each time. The + 12 below skips the length of the MOVE_POLICY_ prefix and
    // relies on move policy names being at least that long.
    char line[128];
    std::snprintf(line, sizeof(line), "%d %s %s %s %d", npc.GetAppliedKind(),
                  GetPolicyName(npc.GetApplied(POLICY_KIND_MOVE)) + 12, MoveModeName(c.moveMode), WeaponName(c),
                  npc.GetEventCount());
    return line;
}

// Writes the same fields as BodyState plus the place on the ground and the two angles. The height
// is not shown.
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

// The fire part's state: the weapon, the trigger, the tiredness and the
// newest event asked for.
void DescribeFire(std::ostringstream& out, const BaseNPC& npc, const ScenarioCharacter& c)
{
    const FireState& s = npc.GetController().fire.GetState();
    char line[192];
    // The newest event is the last one, at count - 1. With no events the line shows 0x0 instead of
    // reading index -1.
    const int32_t count = npc.GetEventCount();
    std::snprintf(line, sizeof(line), "  fire %s %s tired %.2f%s pausing %d newest event 0x%X\n", WeaponName(c),
                  c.firing ? "firing" : "idle", static_cast<double>(s.m_fTiredness), s.m_bTired ? " (tired)" : "",
                  s.pausing ? 1 : 0, count > 0 ? static_cast<unsigned>(npc.GetEvent(count - 1)) : 0u);
    out << line;
}

void DescribeHead(std::ostringstream& out, const BaseNPC& npc, const ScenarioCharacter& c)
{
    const HeadState& h = npc.GetController().head.GetState();
    char line[192];
    std::snprintf(line, sizeof(line), "  head yaw %.3f target %.3f pitch %.3f heading %.3f %s%s\n",
                  static_cast<double>(h.yaw), static_cast<double>(h.targetYaw), static_cast<double>(h.pitch),
                  static_cast<double>(npc.GetController().head.GetHeadAngle().m_fAngle),
                  c.headFullControl ? "full control" : "animated", h.blending ? " blending" : "");
    out << line;
}

// A path over the level's waypoints between two points of the demo level.
Path* FindDemoPath(AIManager& manager, const Vec3& from, const Vec3& to)
{
    // The result can be null, and both callers test it. A path that is found must then be either
    // released by the caller or handed to the path manager.
    return manager.GetComponentAs<PathManager>(AI_PATH_MANAGER)->FindPath(from, to, 0);
}

}  // namespace

// Keep this list in step with the branches of RunBodyScenario: a name without a branch of its own
// there runs as the weapon scenario, because that is the final else.
bool IsBodyScenario(const std::string& name)
{
    for (const char* known : {"walk", "wait", "door", "strafe", "torso", "weapon", "fire", "head", "save"}) {
        if (name == known)
            return true;
    }
    return false;
}

// Returns false only when the body cannot be initialised or a needed path is not found. A save
// that fails or differs is reported in the text alone, and the result is still true.
bool RunBodyScenario(const std::string& name, AIManager& manager, int frames, void (*advance)(void*), void* level,
                     std::ostringstream& out)
{
    // These locals stand before npc because locals are destroyed in reverse order: the character,
    // doors and listener that the body is given must outlive it.
    ScenarioCharacter character;
    ScenarioPlayer player;
    ScenarioDoors doors;
    TranscriptListener listener;
    ScenarioCharacter target;
    BaseNPC npc;
    // Far from the start point. The walk, wait, door, save and weapon runs leave the player model
    // here; the others move it.
    player.position = Vec3{0.0f, 0.0f, -2000.0f};
    manager.SetPlayerModel(&player);
    const Vec3 start{-110.0f, 0.0f, -30.0f};
    const Vec3 goal{35.0f, 0.0f, -25.0f};
    character.position = start;
    character.yaw = 4.712389f;  // facing +x
    // The manager outlives this call while player does not, so each early return clears the player
    // model first. No player character has been set by then, so that needs no clearing.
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
            // The address only serves as a non-null identity for the door. The listener prints a
            // word in its place, so transcripts do not vary with memory layout.
            doors.door.door = &doors;
            doors.door.state = NPC_DOOR_CLOSED;
            doors.door.centre = Vec3{-90.0f, 5.0f, -15.0f};
            // The box reaches 6 to either side of the centre in x and 1.5 in z, so it is a thin
            // slab facing along z, matching the plane normal.
            doors.door.box = BoundingBox{{-96.0f, 0.0f, -16.5f}, {-84.0f, 20.0f, -13.5f}};
            doors.door.planeNormal = Vec3{0.0f, 0.0f, 1.0f};
            out << "# closed door across z -15 from x -96 to -84\n";
        }
        // Nothing below uses path again; from here on the walk depends on the action that was set.
        Path::Release(path);
    } else if (name == "strafe") {
        // Side-steps 30 units to its left along x while facing +x: the
        // arrive point lies on its left, so the move is a strafe.
        NPCAction action;
        action.m_iKind = ACTION_KIND_MOVE;
        action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_ARRIVE);
        action.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_POSITION_FIRING);
        action.m_vBodyDirection = Vec3{1.0f, 0.0f, 0.0f};
        // Gives (-110, 0, -60). The body direction stays +x while the way leads along -z, and that
        // difference is what makes this a side-step.
        action.m_vArrivePoint = start + Vec3{0.0f, 0.0f, -30.0f};
        player.position = start + Vec3{2000.0f, 0.0f, 0.0f};  // straight ahead: no twist
        // No frame has run yet, so the snapshot is taken here, before the body is asked to choose
        // its move and strafe policies.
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
    } else if (name == "fire") {
        // A rifleman facing the player 150 ahead: he draws, raises, aims
        // and fires bursts of a second with pauses of 0.8 s; from frame 240
        // he only holds the rifle ready, tires and lowers it.
        character.slotWeapon[0] = true;
        // The weapon values that follow belong to this run only. The player at 150 is well inside
        // the effective distance of 450.
        character.slotKind[0] = 2;  // a rifle
        character.weaponValues.effectiveFireDist = 450.0f;
        character.weaponValues.firePauseInterval = 1.0f;
        character.weaponValues.firePauseTime = 0.8f;
        character.weaponValues.tirednessValue = 1.0f;
        target.position = start + Vec3{150.0f, 0.0f, 0.0f};
        target.yaw = 1.5707964f;  // facing the rifleman
        // The manager knows the player both as a model and as a character. The two are kept at the
        // same position here, and again on each frame of the head run.
        manager.SetPlayerCharacter(&target);
        player.position = target.position;
        npc.Stand();
        npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_AGGRESIVE);
        out << "# rifle, the player 150 ahead; aggressive fire, ready to fire from frame 240\n";
    } else if (name == "head") {
        // The player walks past 60 ahead, from the left to the right; the
        // head follows him, then goes back to the animation's motion from
        // frame 150.
        target.position = start + Vec3{60.0f, 0.0f, -90.0f};
        manager.SetPlayerCharacter(&target);
        player.position = target.position;
        npc.Stand();
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
        out << "# the player walks past 60 ahead from z -120 to 60; the head follows him until frame 150\n";
    } else if (name == "save") {
        // A rifleman walks his path towards the player with his head
        // swaying and five events waiting; at the end his body is saved,
        // loaded into another body and saved again.
        PathManager* paths = manager.GetComponentAs<PathManager>(AI_PATH_MANAGER);
        path = FindDemoPath(manager, start, goal);
        if (!path) {
            out << "  no path\n";
            manager.SetPlayerModel(nullptr);
            return false;
        }
        paths->RegisterPath(path);  // the manager keeps it, as it keeps the tasks' paths
        character.slotWeapon[0] = true;
        character.slotKind[0] = 2;
        target.position = goal;
        manager.SetPlayerCharacter(&target);
        npc.SetAction(PathMoveAction(path, MOVE_POLICY_WALK, BODY_POLICY_SIMPLE_MOVEMENT));
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
        npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_ATTENTIVE);
        out << "# walk with the rifle and a swaying head; save, load and save again at the end\n";
    } else {  // weapon
        // Two slots are filled, but no fire policy is set; the weapon changes come from the events
        // that the loop starts at frames 20, 30 and 90.
        character.slotWeapon[0] = true;
        character.slotWeapon[1] = true;
        npc.Stand();
        out << "# stand; raise at frame 20, ready at 30, holster at 90\n";
    }
    int32_t pulls = 0;
    std::string last;
    for (int frame = 1; frame <= frames; ++frame) {
        advance(level);
        manager.Update(BODY_FRAME_TIME);
        // Clears only the used bit and leaves the waypoint's other flags as they are. The cast is
        // there because ~ widens its operand to int.
        if (name == "wait" && frame == 240 && used)
            used->runtimeFlags &= static_cast<uint8_t>(~WAYPOINT_USED);
        // This test comes before npc.Update in the loop, so a request made there in frame 100 is
        // seen in frame 101 and the door opens at frame 131. The check for a negative value keeps
        // repeated requests from postponing the opening.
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
        if (name == "fire" && frame == 240)
            npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_READY_TO_FIRE);
        if (name == "head") {
            // The z offset starts near -90 and grows by 1.2 a frame: at frame 75 it is 0, so the
            // player is straight ahead at z -30, and at frame 150 he is at z 60.
            target.position = start + Vec3{60.0f, 0.0f, -90.0f + 1.2f * static_cast<float>(frame)};
            player.position = target.position;
            if (frame == 150)
                npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
        }
        if (name == "torso" && frame > 60) {
            const float t = static_cast<float>(frame - 60);
            // The player moves 3 a frame in x and drifts towards the walker's line. At frame 61 he
            // is at (-77, 9.6); at frame 160 the side offset has shrunk to 0 and he is at (220,
            // -30).
            player.position = start + Vec3{30.0f + 3.0f * t, 0.0f, 40.0f - 0.4f * t};
        }
        // The scripted changes come before this call, so a player moved or a policy set in this
        // frame already counts in it. The character steps last, after the body's results have been
        // applied to it.
        npc.UpdateSnapshot(true, true);
        npc.Update(true, true, true);
        npc.ApplyBodyToCharacter();
        character.Step(BODY_FRAME_TIME);
        // A line every half second, and on every change and notification.
        std::string state = BodyState(npc, character);
        // The trigger and head control are not part of BodyState, so they are added only for the
        // runs whose extra lines show them.
        if (name == "fire")
            state += character.firing ? " firing" : " idle";
        if (name == "head")
            state += character.headFullControl ? " full" : " animated";
        const std::string notes = listener.pending.str();
        // Compares totals, so several pulls within one frame give a single trigger line, with the
        // latest aim.
        const bool pulled = character.triggerPulls != pulls;
        // The previous state starts out empty, so frame 1 always gets a line. Pending notes force
        // one too, which means that clearing them inside this block never leaves any for a later
        // frame.
        if (frame % 15 == 0 || state != last || !notes.empty() || pulled || frame == frames) {
            char line[64];
            std::snprintf(line, sizeof(line), "frame %d\n", frame);
            out << line;
            DescribeBody(out, npc, character);
            if (name == "fire")
                DescribeFire(out, npc, character);
            if (name == "head")
                DescribeHead(out, npc, character);
            if (pulled) {
                char shot[160];
                std::snprintf(shot, sizeof(shot), "  trigger from %.2f %.2f %.2f along %.4f %.4f %.4f\n",
                              static_cast<double>(character.aimOrigin.x), static_cast<double>(character.aimOrigin.y),
                              static_cast<double>(character.aimOrigin.z), static_cast<double>(character.aimDirection.x),
                              static_cast<double>(character.aimDirection.y),
                              static_cast<double>(character.aimDirection.z));
                out << shot;
                pulls = character.triggerPulls;
            }
            out << notes;
            listener.pending.str("");
        }
        last = state;
    }
    if (name == "save") {
        // Queued after the last frame, so no update can consume them before the body is saved.
        for (const int32_t code : {EVENT_SMOKE_START, EVENT_LOOK_GROUND, EVENT_IDLE_ANIMATION, EVENT_HIT_DEFEND,
                                   EVENT_LOOK_AROUND})
            npc.QueueEvent(code);
        MemoryStreamWriter first;
        const bool saved = npc.Save(first, &manager);
        ScenarioCharacter copyCharacter;
        BaseNPC copy;
        copy.Init(&manager, &copyCharacter);
        MemoryStreamReader reader(first.GetData());
        // Loading is tried only after a good save, and the second save only after a good load, so
        // one failure carries through to the final comparison.
        const bool loaded = saved && copy.Load(reader, &manager);
        // Comes between the load and the second save, so the second stream is written with the
        // timers already rebased.
        AITimer::RebaseLoadedTimers();
        MemoryStreamWriter second;
        const bool again = loaded && copy.Save(second, &manager);
        out << "save " << first.GetData().size() << " bytes" << (saved ? "" : " FAILED") << "; loaded"
            << (loaded ? "" : " FAILED") << " with " << copy.GetEventCount() << " events; saved again "
            << second.GetData().size() << " bytes, "
            << (again && second.GetData() == first.GetData() ? "the same" : "DIFFERENT") << "\n";
        copy.ReleaseTargets();
    }
    // The body lets go of its targets while the player objects are still registered and alive.
    // Both manager pointers are then cleared, which also covers runs that never set a player
    // character.
    npc.ReleaseTargets();
    manager.SetPlayerCharacter(nullptr);
    manager.SetPlayerModel(nullptr);
    return true;
}

}  // namespace Vask
