// Particle effect files (".sef"): an effect that loads is spawned and played
// for a few frames, so that every track, shape and setting it accepted is
// run through the particle simulation; the instance is then released and the
// effect removed.
#include "MutationRun.h"

#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/ParticleRenderer.h"
#include "EffectSystem/SceneObject.h"
#include "EffectWriter.h"

#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

// One effect in the text form the effect compiler reads. The first system fills in many settings
// and tracks at once, with one to three keys and a spread on some, so that mutants find these
// fields present to damage. The second is there for the points shape, since the first uses the
// annulus.
const char* const PARTICLE_EFFECT = R"(effect MUTA
box -1 0 -1 1 4 1
duration 2
looping
cull 40
flags 0x1F
system everything
    capacity 32
    flags 0xD9E
    rate 2
    blend 1
    animate 0.5 loop
    grid 2 2
    texture smoke.dds textures:Effects\ mips 3
    lifetime 20 5
    size 0.5 0.25
    colour 200 180 160 255
    jitter 0.1 0.1 0.1
    attract 0 5 0 0.01 0.01 0.01
    shape annulus
    radius 0.5
    extent 1 2
    seed 7 3
    offset 0 0.5 0
    track rotation smooth
        0 0 0 0
        2 0 6.28 0
    end
    track scale
        0 1 1 1
    end
    track offset
        0 0 1 0 spread 0.5 0.5 0.5
    end
    track alpha
        0 1
        1.5 0.5
    end
    track rate
        0 2 spread 1
    end
    track lifetime
        0 20
    end
    track attractstrength
        0 0.01 0.02 0.01
    end
    track attractpoint
        0 0 5 0
    end
    track colour
        0 255 255 255 0 spread 10 10 10 10
        0.5 200 200 200 255
        1 100 100 100 0
    end
    track size
        0 0.2
        1 1 spread 0.5
    end
    track velocity
        0 0 0.1 0 spread 0.1 0.1 0.1 flags 3
        1 0 0.2 0
    end
    track velocity2
        0 0.01 0 0
    end
    track emit
        0 0 0 0
    end
end
system points
    capacity 8
    rate 1
    lifetime 10
    shape points
    point 1 0 0
    point 0 1 0
end
)";

// Compiled from the text on each call; a text that does not compile gives no seed at all.
std::vector<Bytes> EffectFileSeeds()
{
    Bytes file;
    std::string error;
    if (!Tools::CompileEffectText(PARTICLE_EFFECT, file, error))
        return {};
    return {file};
}

bool LoadEffectFile(const Bytes& file)
{
    // Made at the first mutant and shared by all later ones, so each load has to take its own
    // effect out again.
    static EffectSystem* effects = new EffectSystem(5u);
    static ParticleRenderer* renderer = [] {
        auto* r = new ParticleRenderer();
        r->SetCapacity(16);
        return r;
    }();
    WriteFile("effect.sef", file);
    Effect* effect = effects->LoadEffect("test:effect.sef");
    if (!effect)
        return false;
    Matrix at;
    at.SetTranslationXYZ(1.0f, 2.0f, 3.0f);
    SceneObject* instance = effect->CreateInstance(&at, nullptr);
    if (instance) {
        for (int frame = 0; frame < 12; ++frame) {
            // The argument grows by 0.25 a frame, from 0 to 2.75 at frame 11, past the seed's
            // duration of 2.
            instance->Update(0.25f * static_cast<float>(frame));
            instance->Animate();
            renderer->Reset();
            instance->Render(renderer);
        }
        instance->Release();
    }
    // Goes after the instance made from it. Every mutant is loaded by the same name into the same
    // system, so none may stay behind for the next load.
    effects->RemoveEffect(effect->m_dwNameId);
    return true;
}

const Registration effectFile{{"ParticleEffectFile", EffectFileSeeds, LoadEffectFile, 3000}};

}  // namespace

}  // namespace MutationRun
