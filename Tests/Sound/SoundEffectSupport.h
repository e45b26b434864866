#pragma once
// A bank of effects over short generated sounds, and a world whose areas
// are plain numbers.
#include "SoundTestSupport.h"
#include "World/WorldTestSupport.h"

#include <functional>
#include <map>

namespace VaskTest {

// Where the listener stands in the effect tests.
inline const Vask::Vec3 ORIGIN{0.0f, 0.0f, 0.0f};

// A world whose areas are plain numbers: the region of a point comes from
// regionOf, a node's from its own map, and each area's sound mask from masks.
class FakeWorld : public WorldTest::TestWorld {
public:
    std::function<intptr_t(const Vask::Vec3&)> regionOf = [](const Vask::Vec3&) { return intptr_t{-1}; };
    std::map<intptr_t, uint32_t> masks;
    std::map<const Vask::Node*, intptr_t> nodeRegions;

    Vask::World* AsWorld() { return this; }

    Vask::VisArea* GetVisAreaAtPoint(const Vask::Vec3* point) override
    {
        return Vask::WorldHandle<Vask::VisArea>(regionOf(*point));
    }
    Vask::VisArea* GetNodeVisArea(Vask::Node* node) override
    {
        const auto it = nodeRegions.find(node);
        return Vask::WorldHandle<Vask::VisArea>(it == nodeRegions.end() ? -1 : it->second);
    }
    int32_t GetVisAreaValue(Vask::VisArea* area) override
    {
        const auto it = masks.find(reinterpret_cast<intptr_t>(area));
        return it == masks.end() ? 0 : static_cast<int32_t>(it->second);
    }
};

// A node placed at a point, outside any world.
inline void PlaceNode(Vask::Node& node, const Vask::Vec3& at)
{
    node.m_vPosition = at;
    node.BuildLocalMatrix();
}

inline int CountDestroyListeners(const Vask::Node& node)
{
    int count = 0;
    for (const Vask::NodeListener* l = node.m_DestroyListeners.Head(); l; l = l->m_pNext)
        ++count;
    return count;
}

const char* const EFFECT_BANK = R"(root {
    channel "item" {
        effect "near" { audio = "one.wav"; minDistance = 1.0; maxDistance = 10.0; }
        effect "four" { audio = "four.wav"; minDistance = 1.0; maxDistance = 10.0; }
        effect "loop" { audio = "one.wav"; minDistance = 1.0; maxDistance = 10.0; Looped = 1; }
        effect "three" { audio = "v0.wav"; audio = "v1.wav"; audio = "v2.wav"; }
        effect "threeId" { audio = "v0.wav"; audio = "v1.wav"; audio = "v2.wav"; UseId = 1; }
        effect "chain" { audio = "one.wav"; audio = "half.wav"; mixSounds = 1; mixDuration = 0.25; maxDistance = 10.0; }
        effect "pause" { audio = "half.wav"; audio = "$1"; mixSounds = 1; mixDuration = 0.1; maxDistance = 10.0; }
        effect "silent" { maxDistance = 10.0; }
        effect "room" { audio = "one.wav"; Looped = 1; UseRoom = 1; maxDistance = 100.0; }
        effect "ambientRoom" { audio = "one.wav"; Ambient = 1; UseRoom = 1; Looped = 1; }
        effect "amb" { audio = "one.wav"; Ambient = 1; Looped = 1; }
    }
}
)";

// A manager with EFFECT_BANK loaded, the fake scene linked and the listener
// at the origin in region 1.
class EffectTest : public LoopbackManager {
protected:
    void SetUp() override
    {
        LoopbackManager::SetUp();
        Put("one.wav", ToneWave(1.0f));
        Put("four.wav", ToneWave(4.0f));
        Put("half.wav", ToneWave(0.5f));
        for (const char* v : {"v0.wav", "v1.wav", "v2.wav"})
            Put(v, ToneWave(0.3f));
        PutValueTree("effects.vaskvs", EFFECT_BANK);
        ASSERT_EQ(m_Manager->LoadBank("effects.vaskvs"), 0);
        m_World.regionOf = [](const Vask::Vec3& p) { return p.x < 50.0f ? 1 : 2; };
        m_Manager->SetWorld(m_World.AsWorld());
        SetListener(Vask::Vec3{0.0f, 0.0f, 0.0f}, 1);
        Advance(0.0f);
    }

    void TearDown() override
    {
        LoopbackManager::TearDown();
    }

    int32_t Id(const char* name) { return m_Manager->FindSound(name, 7, -1); }
    Vask::SoundEffect* Effect(Vask::SoundHandle h) { return m_Manager->GetEffect(h); }
    Vask::SoundHandle PlayAt(const char* name, const Vask::Vec3& at, Vask::SoundPositionSource source = {})
    {
        return m_Manager->PlaySound(Id(name), &at, source);
    }
    // Runs the frames of the given seconds in steps of dt.
    void Run(float seconds, float dt = 0.05f)
    {
        for (float t = 0.0f; t < seconds - 1e-4f; t += dt)
            Advance(dt);
    }

    FakeWorld m_World;
};

}  // namespace VaskTest
