#pragma once
// The environment samples of a level: points whose surroundings are
// rendered into cube textures (console command "RenderEnvSamples") and
// handed to the brushes near them. The pass owns the samples the level
// reader gives it with the textures they load, and the console command;
// it renders a sample's cube through EnvSampleHost.
#include "Core/ConCommand.h"
#include "Core/Math.h"
#include "Platform/Graphics/D3D9Fwd.h"
#include "TerrainWorld/WorldRecords.h"

#include <cstdint>
#include <memory>

namespace Vask {

struct BoundingBox;

// What the samples need of the world: a cube rendered at a point.
class EnvSampleHost {
public:
    // Renders the scene at the point into a cube texture of that name and
    // saves it.
    virtual bool RenderEnvCube(const char* name, float time, const Vec3& position, int32_t edge, D3DFORMAT format,
                               uint8_t cubeByte, bool flag) = 0;

protected:
    ~EnvSampleHost() = default;
};

class EnvSamplePass {
public:
    explicit EnvSamplePass(EnvSampleHost* host) : m_pHost(host) {}
    ~EnvSamplePass() { ReleaseSamples(); }
    EnvSamplePass(const EnvSamplePass&) = delete;
    EnvSamplePass& operator=(const EnvSamplePass&) = delete;

    // "RenderEnvSamples" joins the console (once) and leaves it.
    void RegisterCommand();
    void UnregisterCommand() { m_pRenderCommand.reset(); }
    // The sample for a brush: the one of the key (key not -1), else the
    // first inside the box, else the first near it; null for none. Its
    // texture loads on first use.
    EnvSample* GetEnvSample(const BoundingBox* box, int32_t key);
    // Renders every sample into its cube texture; the count rendered.
    int32_t RenderEnvSamples();
    // The samples and their textures go.
    void ReleaseSamples();

    EnvSampleHost* m_pHost;
    // The level reader fills them.
    std::unique_ptr<EnvSample[]> m_aEnvSamples;
    int32_t m_nEnvSamples = 0;
    std::unique_ptr<ConCommand> m_pRenderCommand;
};

}  // namespace Vask
