// The demo level's items and combat, without a window: the level loads with
// its pickups and packs, a pistol fires at the hall's crate, a rifle across
// the yard, and a dynamite charge goes off by the yard's crate. The guard in
// the hall, armed from its pack, raises its rifle and fires at the hall's
// crate; the agent shoots the guard in the yard, who falls as a ragdoll.
// On the level loaded again the agent plays its scene (AgentScene.h): a
// shot, a reload, a knife kill, a uniform taken, a body carried and put
// down, a grenade thrown.
// Each impact, the explosion and the fall are printed; the run fails when
// they do not happen.
//
//     combatdemo            (in the build's bin folder)
#include "AgentScene.h"

#include "../Common/DemoDevice.h"
#include "../Common/StderrLog.h"

#include "Collision/Collision.h"
#include "Core/RootServer.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Landscape/LandscapeCreators.h"
#include "MeshSystem/Model.h"
#include "Physics/Ragdoll.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "World/WorldServer.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Vask;

namespace {

constexpr float FRAME = 1.0f / 30.0f;
const char* const TEMPLATE_FILES[] = {"Weapons", "Magazines", "Equipment", "Containers", "Actors"};

const char* ImpactKind(int32_t kind)
{
    return kind == IMPACT_ACTOR ? "actor" : kind == IMPACT_ITEM ? "item" : "surface";
}

// Fires every round of the weapon at the point and prints what they hit.
int32_t Shoot(Level& level, const char* weaponName, const Vec3& from, const Vec3& at, int32_t rounds)
{
    CreationParams params;
    params.position = from;
    params.flags = CREATE_PLACE_IN_WORLD;
    auto* weapon = static_cast<BaseCombatWeapon*>(level.CreateItem(weaponName, "Weapon", &params));
    if (!weapon)
        return 0;
    weapon->SetTargetPoint(at);
    const size_t before = level.Bullets().GetImpacts().size();
    for (int32_t i = 0; i < rounds; ++i) {
        weapon->Fire(1, 0.0f);
        weapon->m_dwFlags &= ~WEAPON_NEEDS_BOLT;
        weapon->Fire(0, 0.0f);
    }
    const std::vector<BulletImpact>& impacts = level.Bullets().GetImpacts();
    for (size_t i = before; i < impacts.size(); ++i)
        std::printf("combatdemo: %s: impact on %s (type %d) at %.1f %.1f %.1f\n", weaponName,
                    ImpactKind(impacts[i].kind), impacts[i].surfaceType, impacts[i].point.x, impacts[i].point.y,
                    impacts[i].point.z);
    std::printf("combatdemo: %s: %d rounds left, %zu tracers\n", weaponName, weapon->GetAmmo(),
                level.Bullets().GetTracers().size());
    return static_cast<int32_t>(impacts.size() - before);
}

BaseCombatActor* FindActor(Level& level, const char* name)
{
    for (int32_t i = 0; i < level.GetObjectCount(); ++i) {
        BaseEntity* object = level.GetObject(i);
        if (object->GetClassId() == ACTOR_CLASS_COMBAT && std::strcmp(object->GetName(), name) == 0)
            return static_cast<BaseCombatActor*>(object);
    }
    return nullptr;
}

void RunFrames(Level& level, float& now, float seconds)
{
    for (float t = 0.0f; t < seconds; t += FRAME) {
        now += FRAME;
        level.Update(now, FRAME);
    }
}

// The actor raises the weapon in its hands and fires once from its head at
// the point; the impacts are printed. The number of impacts.
int32_t ActorFires(Level& level, float& now, BaseCombatActor* shooter, const Vec3& at)
{
    BaseCombatWeapon* weapon = shooter ? shooter->GetWeaponInHands() : nullptr;
    Vec3 from;
    if (!weapon || !shooter->GetHeadPosition(from) || !shooter->SetWeaponRaised(true))
        return 0;
    shooter->SetAimPoint(&from);
    shooter->SetAimDirection(at - from);
    const size_t before = level.Bullets().GetImpacts().size();
    const int32_t pulled = shooter->StartFiring();
    RunFrames(level, now, 0.2f);
    const std::vector<BulletImpact>& impacts = level.Bullets().GetImpacts();
    for (size_t i = before; i < impacts.size(); ++i)
        std::printf("combatdemo: %s fires its %s: impact on %s (type %d) at %.1f %.1f %.1f\n", shooter->GetName(),
                    weapon->GetItemTemplate()->GetName(), ImpactKind(impacts[i].kind), impacts[i].surfaceType,
                    impacts[i].point.x, impacts[i].point.y, impacts[i].point.z);
    return pulled == 255 ? static_cast<int32_t>(impacts.size() - before) : 0;
}

}  // namespace

int main()
{
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Tools::StderrLog log;
    auto root = std::make_unique<RootServer>();
    Tools::UseDemoShaders(root.get());
    // The level's sky and terrain make their buffers on a device.
    Tools::DemoDevice screen;
    if (!Tools::OpenDemoDevice("combatdemo", 320, 240, screen))
        return 1;
    Collision::Init();
    InitSurfaces();
    LoadSurfaceFile("Scripts\\Surfaces.vaskvs");
    LoadTextureSurfaces("Scripts\\TextureSurfaces.vask");
    InstallTerrainWorldCreator();
    InstallLandscapeCreators();
    auto server = std::make_unique<WorldServer>();
    g_ActorCombatLink.Install(GetCombatActorLink());
    RegisterTemplateFamilies();
    for (const char* file : TEMPLATE_FILES) {
        char path[128];
        std::snprintf(path, sizeof(path), "Scripts\\Templates\\%s.vaskvs", file);
        if (!LoadTemplateFile(TEMPLATE_FILE_BASE, path))
            std::printf("combatdemo: cannot load %s\n", path);
    }

    int status = 0;
    {
        auto level = std::make_unique<Level>();
        if (!level->Load("Demo", true)) {
            std::fprintf(stderr, "combatdemo: cannot load the level Demo (run it in the build's bin folder)\n");
            status = 1;
        } else {
            std::printf("combatdemo: Demo: %d weapons, %d items, %d equipment packs lie in the level\n",
                        level->Items().GetWeaponCount(), level->Items().GetItemCount(), level->GetEquipmentPackCount());
            // The hall's crate stands at (-30, 0, -30); the yard's at (-120, 0, 0).
            const int32_t hits = Shoot(*level, "Pistol", Vec3{-30.0f, 5.0f, 10.0f}, Vec3{-30.0f, 5.0f, -30.0f}, 3) +
                                 Shoot(*level, "Rifle", Vec3{-160.0f, 5.0f, 0.0f}, Vec3{-120.0f, 5.0f, 0.0f}, 2);
            float now = 0.0f;
            bool armed = true;
            for (const char* name : {"Guard1", "Guard2"}) {
                BaseCombatActor* guard = FindActor(*level, name);
                BaseCombatWeapon* held = guard ? guard->GetWeaponInHands() : nullptr;
                std::printf("combatdemo: %s holds %s, %d magazines, a backpack of %d items\n", name,
                            held ? held->GetItemTemplate()->GetName() : "nothing",
                            guard ? guard->Inventory().CountMagazines(1) + guard->Inventory().CountMagazines(2) : 0,
                            guard && guard->GetBackPack() ? guard->GetBackPack()->GetItemCount() : 0);
                armed = armed && held;
            }
            // The guard in the hall fires at the hall's crate.
            const int32_t guardHits =
                ActorFires(*level, now, FindActor(*level, "Guard2"), Vec3{-30.0f, 4.0f, -30.0f});

            // The agent, armed with the guards' pack, shoots the guard in the
            // yard in the head from the west.
            CreationParams agentAt;
            agentAt.position = Vec3{-150.0f, 0.0f, -30.0f};
            agentAt.skin = -1;
            auto* agent = static_cast<BaseCombatActor*>(level->CreateActor("Player", &agentAt, "Agent"));
            BaseCombatActor* target = FindActor(*level, "Guard1");
            bool fell = false;
            if (agent && target && level->FindEquipmentPack("Guard")) {
                level->SetPlayer(agent);
                agent->ApplyEquipmentPack(*level->FindEquipmentPack("Guard"));
                agent->SelectWeapon(WEAPON_SLOT_SHOULDER, 0);
                RunFrames(*level, now, 0.5f);
                Vec3 head;
                target->GetHeadPosition(head);
                ActorFires(*level, now, agent, head);
                RagdollBase* ragdoll = target->GetRagdoll();
                if ((target->GetStateFlags() & ACTOR_KILLED) && ragdoll) {
                    RunFrames(*level, now, 3.0f);
                    const Vec3 torso = target->GetRagdollObject()->GetBody(RAGDOLL_TORSO).GetPosition();
                    std::printf("combatdemo: Guard1 was killed by the agent's bullet (%d hits, %d in the head) and "
                                "fell as a ragdoll: its torso lies at %.1f %.1f %.1f\n",
                                level->GetStatistics().hits, level->GetStatistics().headHits, torso.x, torso.y,
                                torso.z);
                    fell = torso.y < 6.0f;
                }
            }
            CreationParams at;
            at.position = Vec3{-112.0f, 1.0f, 0.0f};
            at.flags = CREATE_PLACE_IN_WORLD;
            auto* charge = static_cast<BaseCombatWeapon*>(level->CreateItem("Dynamite", "Weapon", &at));
            if (charge)
                charge->Arm(true);
            for (int32_t frame = 0; frame < 12 * 30; ++frame) {
                now += FRAME;
                level->Update(now, FRAME);
            }
            for (const Explosion& blast : level->Bullets().GetExplosions())
                std::printf("combatdemo: %s exploded at %.1f %.1f %.1f, radius %.0f, %d actors in reach\n",
                            blast.weapon.c_str(), blast.point.x, blast.point.y, blast.point.z, blast.radius,
                            blast.actorsHit);
            // The agent's scene, on the level as it was loaded.
            auto scene = std::make_unique<Level>();
            float sceneTime = 0.0f;
            const bool played =
                scene->Load("Demo", true) &&
                Tools::RunAgentScene(*scene, sceneTime, [](const std::string& line) {
                    std::printf("combatdemo: %s\n", line.c_str());
                });
            scene.reset();
            if (hits == 0 || level->Bullets().GetExplosions().size() != 1 || !armed || guardHits == 0 || !fell || !played) {
                std::printf("combatdemo: FAILED\n");
                status = 1;
            } else {
                std::printf("combatdemo: %d impacts, one explosion, the guard's shot and the agent's kill\n",
                            hits + guardHits);
            }
        }
    }
    server.reset();
    g_ActorCombatLink.Install(nullptr);
    ObjectTemplateManager::UnloadAllManagers();
    ShutdownSurfaces();
    Model::ReleaseAll();
    Tools::CloseDemoDevice(screen);
    return status;
}
