// The guard duty of one NPC.
#include "AI/brain/NPCGuard.h"

#include "AI/brain/NPCBrain.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/ZoneManager.h"
#include "AI/perception/AIPlayer.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Game/templates/CustomParams.h"
#include "Game/level/Level.h"

namespace Vask {

namespace {

// How near the centre of its area the NPC must stand to stop the player.
constexpr float GUARD_CENTRE_REACH = 150.0f;

}  // namespace

// Every refusal returns before a member or brain flag is written, so a bad name leaves the earlier
// guard place as it was. A missing or empty name returns without a log line.
void NPCGuard::ReadRoom(const CustomParams& p)
{
    String text;
    if (p.GetStringInto("AI_GuardRoom", &text) < 0 || text.IsEmpty())
        return;
    const uint32_t id = MakeFourCC(text.c_str());
    // As a signed room id 0xFFFFFFFF would be -1, the value UpdateArea gives a player who has no
    // zone.
    if (id == 0 || id == 0xFFFFFFFFu) {
        LogMessage("WARNING!!! Room <%s> is bad", text.c_str());
        return;
    }
    int32_t room = static_cast<int32_t>(id);
    // BRAIN_GUARD_OUTDOOR_ZONE has to be set before this call: a zone's code is not looked up
    // among the vis areas. Indoors a brain without a manager or level host refuses the room.
    if (!(m_Brain.GetBrainFlags() & BRAIN_GUARD_OUTDOOR_ZONE)) {
        AILevelHost* host = m_Brain.GetManager() ? m_Brain.GetManager()->GetOwner() : nullptr;
        if (!host || !host->HasVisArea(room)) {
            LogMessage("WARNING!!! Room with uid: %s is not found in level", text.c_str());
            return;
        }
    }
    m_Brain.SetBrainFlag(BRAIN_GUARD_ROOM, true);
    m_iRoom = room;
    // Written first, so that 50 stands unless the parameter overwrites it.
    m_fRadius = 50.0f;
    p.GetFloat("AI_GuardRadius", &m_fRadius);
    // The centre is the NPC's position at this moment, so the NPC must already stand at its post.
    m_vCentre = m_Brain.BaseNPC::GetPosition();
}

// Checks nothing and leaves BRAIN_GUARD_ROOM alone; without that flag UpdateStop and UpdateArea
// treat the NPC as having no room.
void NPCGuard::SetPlace(int32_t room, float radius, const Vec3& centre)
{
    m_iRoom = room;
    m_fRadius = radius;
    m_vCentre = centre;
}

void NPCGuard::SetBox(bool on, const BoundingBox& box)
{
    const uint32_t mode = m_Brain.GetModeFlags();
    m_Brain.SetModeFlags(on ? (mode | MODE_CUSTOM_GUARD_BOX) : (mode & ~MODE_CUSTOM_GUARD_BOX));
    // The box is stored even when switched off; the mode flag alone decides whether UpdateArea
    // uses it.
    m_Box = box;
}

// Keeps the script's answer in m_bStop, so UpdateArea can use it without calling the script.
void NPCGuard::UpdateStop()
{
    if (!(m_Brain.GetBrainFlags() & BRAIN_GUARD_ROOM)) {
        m_bStop = false;
        return;
    }
    AILevelHost* host = m_Brain.GetManager() ? m_Brain.GetManager()->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    BaseEntity* actor = m_Brain.GetGameEntity();
    m_bStop = !level || !actor || level->CallCheckNeedStop(actor);
}

void NPCGuard::UpdateArea()
{
    if (!(m_Brain.GetBrainFlags() & BRAIN_GUARD_ROOM))
        return;
    const AIPlayerModel* player = m_Brain.GetManager() ? m_Brain.GetManager()->GetPlayerModel() : nullptr;
    // Starts from the script's answer, and the tests below can only take it away. With the player
    // in the guarded room itself no distance counts.
    bool stop = m_bStop;
    if (player) {
        int32_t place = player->GetRoomWaypoint();
        if (m_Brain.GetBrainFlags() & BRAIN_GUARD_OUTDOOR_ZONE) {
            const auto* model = dynamic_cast<const AIPlayer*>(player);
            place = model ? model->GetZoneVisitor().GetPrimaryZone() : -1;
        }
        if (place != m_iRoom) {
            const Vec3 at = player->GetPosition();
            bool inside = false;
            if (m_Brain.GetModeFlags() & MODE_CUSTOM_GUARD_BOX) {
                // Raised by one unit, so that feet level with the box's floor count as inside.
                const Vec3 p = at + Vec3{0.0f, 1.0f, 0.0f};
                inside = p.x >= m_Box.min.x && p.x <= m_Box.max.x && p.y >= m_Box.min.y && p.y <= m_Box.max.y &&
                         p.z >= m_Box.min.z && p.z <= m_Box.max.z;
            } else {
                inside = LevelDistance(m_vCentre, at) <= m_fRadius;
            }
            // With a radius of 50, a player 40 from the centre is inside, but an NPC 160 from it
            // is too far off to stop him.
            stop = stop && LevelDistance(m_Brain.BaseNPC::GetPosition(), m_vCentre) <= GUARD_CENTRE_REACH && inside;
        }
    } else {
        stop = false;
    }
    m_Brain.SetBrainFlag(BRAIN_PLAYER_IN_GUARD_AREA, stop);
    UpdateTerritory();
}

void NPCGuard::UpdateZoneReaction()
{
    AIManager* manager = m_Brain.GetManager();
    const auto* player = manager ? dynamic_cast<const AIPlayer*>(manager->GetPlayerModel()) : nullptr;
    const auto* zones = manager ? manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    // UpdateTerritory reads this stored value, so it judges by the reaction of the latest call.
    m_iZoneReaction = player && zones
                          ? zones->GetReaction(player->GetZoneVisitor(), m_Brain.GetForm(), player->GetFormIndex())
                          : REACTION_DEFAULT;
}

void NPCGuard::UpdateTerritory()
{
    // The guard room and the zones where the player is to be stopped.
    const bool guarded = (m_Brain.GetBrainFlags() & BRAIN_PLAYER_IN_GUARD_AREA) ||
                         m_iZoneReaction == REACTION_STOPMOVE || m_iZoneReaction == REACTION_STOPMOVE_DYNAMIC;
    EnemyInformation& enemy = m_Brain.GetEnemyInformation();
    const uint32_t flags = enemy.GetFlags();
    // There are three outcomes: unguarded clears the mark, guarded with the player seen at an
    // exactly known position sets it, and guarded without that leaves it as it was.
    if (!guarded)
        enemy.SetGuardTerritory(false);
    else if ((flags & EI_KNOW_POSITION) && !(flags & EI_POSITION_VAGUE) && (flags & EI_SEE))
        enemy.SetGuardTerritory(true);
}

}  // namespace Vask
