#pragma once
// A bank of effects over short generated sounds, and a scene of fake nodes
// and regions reached through the sound manager's scene link.
#include "SoundTestSupport.h"

#include <functional>
#include <map>

namespace VaskTest {

struct FakeNode {
    Vask::Vec3 position{0.0f, 0.0f, 0.0f};
    std::vector<Vask::SoundNodeListener*> listeners;
    int32_t region = -1;

    Vask::Node* AsNode() { return reinterpret_cast<Vask::Node*>(this); }
    // What the scene does when the node goes.
    void Destroy()
    {
        auto copy = listeners;
        for (Vask::SoundNodeListener* l : copy)
            l->OnNodeDestroyed(AsNode());
        listeners.clear();
    }
};

struct FakeWorld {
    std::function<int32_t(const Vask::Vec3&)> regionOf = [](const Vask::Vec3&) { return -1; };
    std::map<int32_t, uint32_t> masks;

    Vask::World* AsWorld() { return reinterpret_cast<Vask::World*>(this); }
};

inline const Vask::SoundSceneLink& FakeSceneLink()
{
    static const Vask::SoundSceneLink link = {
        [](const Vask::Node* n) { return reinterpret_cast<const FakeNode*>(n)->position; },
        [](Vask::Node* n, int kind, Vask::SoundNodeListener* l) {
            EXPECT_EQ(kind, 1);
            reinterpret_cast<FakeNode*>(n)->listeners.push_back(l);
        },
        [](Vask::Node* n, int, Vask::SoundNodeListener* l) {
            auto& ls = reinterpret_cast<FakeNode*>(n)->listeners;
            ls.erase(std::remove(ls.begin(), ls.end(), l), ls.end());
        },
        [](Vask::World*, const Vask::Node* n) { return reinterpret_cast<const FakeNode*>(n)->region; },
        [](Vask::World* w, const Vask::Vec3& p) { return reinterpret_cast<FakeWorld*>(w)->regionOf(p); },
        [](Vask::World* w, int32_t region) {
            const auto& masks = reinterpret_cast<FakeWorld*>(w)->masks;
            const auto it = masks.find(region);
            return it == masks.end() ? 0u : it->second;
        },
    };
    return link;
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
        Vask::SetSoundSceneLink(&FakeSceneLink());
        m_World.regionOf = [](const Vask::Vec3& p) { return p.x < 50.0f ? 1 : 2; };
        m_Manager->SetWorld(m_World.AsWorld());
        SetListener(Vask::Vec3{0.0f, 0.0f, 0.0f}, 1);
        Advance(0.0f);
    }

    void TearDown() override
    {
        LoopbackManager::TearDown();
        Vask::SetSoundSceneLink(nullptr);
    }

    int32_t Id(const char* name) { return m_Manager->FindSound(name, 7, -1); }
    Vask::SoundEffect* Effect(Vask::SoundHandle h) { return m_Manager->GetEffect(h); }
    Vask::SoundHandle PlayAt(const char* name, const Vask::Vec3& at)
    {
        return m_Manager->PlaySound(Id(name), &at);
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
