// A crate breaks and its pieces fly: a terrain world with the demo ground
// and the demo crate (Models\Props\Crate.smf, which breaks as
// Models\Props\Crate.vaskvs says), an explosion beside it that breaks it
// into its planks and lid, a second, stronger blast that throws the pieces,
// and the world's physics step until they lie still. It prints where each
// piece is as it goes, and fails unless every piece got a body, was thrown
// away from the blast and came to rest on the ground.
//
//   brushbreakdemo [--seconds S]
//
// It runs in the build's bin folder (the data) and needs no display.
#include "../Common/StderrLog.h"

#include "Collision/Collision.h"
#include "Core/RootServer.h"
#include "MeshSystem/Model.h"
#include "Physics/ExplosionObjectDef.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/WorldBuilder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Vask;

constexpr float FRAME = 1.0f / 60.0f;
// The first blast breaks the crate (explode force 3); the second pushes the
// pieces (their least push force is 10000).
constexpr int32_t BREAKING_DAMAGE = 5;
constexpr int32_t THROWING_DAMAGE = 20000;

struct Piece {
    Brush* brush;
    Vec3 start;
};

void Print(const char* when, const std::vector<Piece>& pieces)
{
    std::printf("%s\n", when);
    for (const Piece& p : pieces) {
        const Vec3 at = p.brush->m_World.GetTranslation();
        const Model* model = p.brush->GetLoadedModel();
        std::printf("  part %d (%s): at (%6.2f %6.2f %6.2f), bottom %5.2f, %s\n", p.brush->m_iExplosionPart,
                    model ? model->GetName() : "no model", at.x, at.y, at.z, p.brush->m_WorldBox.min.y,
                    p.brush->m_pPhysics ? "moving" : "at rest");
    }
}

void Run(TerrainWorld& world, float seconds)
{
    for (float t = 0.0f; t < seconds; t += FRAME)
        world.Update(t, FRAME, WORLD_UPDATE_PHYSICS);
}

}  // namespace

int main(int argc, char** argv)
{
    float seconds = 5.0f;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = static_cast<float>(std::atof(argv[++i]));

    Tools::StderrLog log;
    auto root = std::make_unique<RootServer>();
    Collision::Init();
    ExplosionObjectDef::AcquireCache();
    int result = 0;
    {
        TerrainWorld world;
        TerrainTest::WorldBuilder builder;
        builder.AddBrush(TerrainTest::Box(-1, -1, -1, 1, 1, 1));
        builder.AddBrush(TerrainTest::Box(-1, -1, -1, 1, 1, 1));
        builder.Build(world);
        Brush& ground = world.m_aBrushes[0];
        Brush& crate = world.m_aBrushes[1];
        const struct {
            Brush* brush;
            const char* model;
        } loads[] = {{&ground, "Models\\Props\\Ground.smf"}, {&crate, "Models\\Props\\Crate.smf"}};
        for (const auto& load : loads) {
            if (!load.brush->Load(load.model, BRUSH_MODEL_LOAD_FLAGS)) {
                std::fprintf(stderr, "brushbreakdemo: cannot load %s (run it in the build's bin folder)\n",
                             load.model);
                return 1;
            }
            load.brush->SetTransform(Vec3{0, 0, 0}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
            load.brush->BindCollisionShapes();
            world.PlaceBrush(load.brush, false);
        }

        // The crate breaks as its model's definition says, as a level's
        // breakable brush does.
        crate.m_pExplosion = TerrainWorld::FindModelExplosionDef(crate.GetLoadedModel());
        if (!crate.m_pExplosion) {
            std::fprintf(stderr, "brushbreakdemo: the crate has no explosion definition\n");
            return 1;
        }

        // The blast goes off beside the crate, low on the ground.
        const Vec3 blast{-40.0f, 5.0f, -10.0f};
        world.Explode(&blast, 100.0f, BREAKING_DAMAGE);
        std::vector<Piece> pieces{{&crate, crate.m_World.GetTranslation()}};
        for (const std::unique_ptr<Brush>& b : world.m_aDynamicBrushes)
            pieces.push_back({b.get(), b->m_World.GetTranslation()});
        Print("broken:", pieces);
        for (const Piece& p : pieces) {
            if (!p.brush->m_pPhysics) {
                std::fprintf(stderr, "brushbreakdemo: part %d has no body\n", p.brush->m_iExplosionPart);
                result = 1;
            }
        }
        if (pieces.size() != 5) {
            std::fprintf(stderr, "brushbreakdemo: the crate broke into %zu pieces, not 5\n", pieces.size());
            result = 1;
        }

        Run(world, 0.5f);
        for (Piece& p : pieces)
            p.start = p.brush->m_World.GetTranslation();
        Print("settling:", pieces);
        world.Explode(&blast, 100.0f, THROWING_DAMAGE);
        Run(world, 0.25f);
        Print("thrown:", pieces);
        Run(world, seconds);
        Print("at the end:", pieces);

        for (const Piece& p : pieces) {
            const Vec3 end = p.brush->m_World.GetTranslation();
            const Vec3 from{p.start.x - blast.x, 0.0f, p.start.z - blast.z};
            const Vec3 moved{end.x - p.start.x, 0.0f, end.z - p.start.z};
            const float away = from.Dot(moved) / std::sqrt(from.LengthSquared());
            const float bottom = p.brush->m_WorldBox.min.y;
            if (away < 2.0f) {
                std::fprintf(stderr, "brushbreakdemo: part %d moved %.2f away from the blast\n",
                             p.brush->m_iExplosionPart, away);
                result = 1;
            }
            if (bottom < -3.0f || bottom > 5.0f) {
                std::fprintf(stderr, "brushbreakdemo: part %d rests with its bottom at %.2f, not on the ground\n",
                             p.brush->m_iExplosionPart, bottom);
                result = 1;
            }
        }
        world.Clear();
    }
    ExplosionObjectDef::ReleaseCache();
    Model::ReleaseAll();
    std::printf(result == 0 ? "brushbreakdemo: the crate broke and its pieces flew and came to rest\n"
                            : "brushbreakdemo: FAILED\n");
    return result;
}
