#pragma once
// The level's world as the navigate service asks it: the actors that stand
// in the way (the upright capsules of their bodies), the free anchors, the
// rays through the level's geometry (the AI manager's ray test) and where a
// vehicle stands. An actor is named as the paths name their walkers: by its
// brain's character when it has one, the player by the manager's character
// of the player, any other actor by its entity.
#include "AI/navigation/NavigateService.h"

namespace Vask {

class AIManager;
class BaseEntity;
class Level;

class LevelNavigationWorld final : public NavigationWorld {
public:
    LevelNavigationWorld(AIManager& manager, Level* level) : m_Manager(manager), m_pLevel(level) {}

    int32_t ActorsInBox(const BoundingBox& box, NavActor* out, int32_t max) override;
    const void* GetPlayerNode() override;
    Vec3 GetNodePosition(const void* node) override;
    bool RayHits(const Vec3& from, const Vec3& to, Vec3* hit) override;
    bool RayHitsWithActors(const Vec3& from, const Vec3& to) override;
    int32_t FreeAnchorsInBox(const BoundingBox& box, Vec3* out, int32_t max) override;
    bool GetVehicleBox(const void* vehicle, BoundingBox* local, Matrix* transform) override;

    // How the navigation names the entity's actor (see above).
    const void* NameOf(BaseEntity* entity);

private:
    bool Trace(const Vec3& from, const Vec3& to, uint32_t options, Vec3* hit);

    AIManager& m_Manager;
    Level* m_pLevel;
};

}  // namespace Vask
