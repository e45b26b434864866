#pragma once
// The batch renderer of particle systems: every system queued during a frame
// is expanded on the processor into textured, coloured quads already in view
// space, streamed into one dynamic vertex buffer of 3,000 quads with a fixed
// index buffer, and drawn with one indexed draw per run of quads of one
// system, flushing whenever the buffer is full. Systems that draw themselves
// are drawn afterwards through their own RenderCustom.
//
// Drawing uses the fixed-function pipeline: no shaders, view and world
// transforms identity (the projection stays), texture stage 0 modulating the
// texture with the vertex colour, and the blend states of each system's
// sprite material:
//   0 opaque: blending off;       1 alpha: source alpha, inverse source alpha;
//   2 additive: source alpha, one; 3 and 4 multiply: zero, source colour.
#include "Core/Containers.h"
#include "RenderSystem/RenderServer.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Camera;
class ParticleSystemInstance;
class RenderableBuffer;
struct Particle;

constexpr int32_t PARTICLE_BUFFER_QUADS = 3000;
constexpr int32_t PARTICLE_BUFFER_VERTICES = 12000;
constexpr int32_t PARTICLE_BUFFER_INDICES = 18000;
// The world's queue of systems per frame.
constexpr int32_t PARTICLE_QUEUE_CAPACITY = 512;

// Position (view space), ARGB colour, texture coordinates: vertex format 2.
using ParticleVertex = ImmediateVertex;

class ParticleRenderer {
public:
    ParticleRenderer();
    ~ParticleRenderer();
    ParticleRenderer(const ParticleRenderer&) = delete;
    ParticleRenderer& operator=(const ParticleRenderer&) = delete;

    // Queue and batch arrays for n systems.
    void SetCapacity(int32_t n);
    // Makes the buffer and fills its index buffer; false when it cannot be made.
    bool CreateBuffer();
    RenderableBuffer* GetBuffer() const { return m_pBuffer; }

    // Empties both queues (every frame, before effects queue their systems).
    void Reset();
    // Custom-drawn systems go to their own list; others are queued when they
    // have live particles and the queue is not full (else dropped this frame).
    void Add(ParticleSystemInstance* system);
    void Render(Camera* camera);

    int32_t GetQueueCount() const { return m_nQueued; }
    int32_t GetCustomCount() const { return m_CustomItems.Count(); }
    // Indexed draws and quads of the last Render.
    int32_t GetLastDrawCount() const { return m_nDraws; }
    int32_t GetLastQuadCount() const { return m_nQuads; }

    // Writes the quads of up to maxQuads particles of the system, starting at
    // particle `from`, in view space of the camera (whose view must be up to
    // date). Returns the particle after the last one written (null when the
    // system's list ended); written receives the number of quads.
    static Particle* WriteQuads(const ParticleSystemInstance& system, const Camera& camera, Particle* from,
                                ParticleVertex* out, int32_t maxQuads, int32_t* written);

private:
    struct Batch {
        ParticleSystemInstance* system;
        int32_t firstVertex;
        int32_t primitives;
        int32_t vertices;
    };

    void FreeArrays();
    bool WriteIndices();
    void SetBlendMode(IDirect3DDevice9* device, int32_t mode);
    void SetMaterial(RenderServer* server, IDirect3DDevice9* device, const ParticleSystemInstance* system);
    ParticleVertex* Lock(RenderServer* server);
    void DrawBatches(RenderServer* server, IDirect3DDevice9* device);

    int32_t m_nCapacity = 0;
    std::unique_ptr<ParticleSystemInstance*[]> m_ppQueue;
    int32_t m_nQueued = 0;
    PtrArray m_CustomItems{16};
    std::unique_ptr<Batch[]> m_pBatches;
    int32_t m_nBatches = 0;
    RenderableBuffer* m_pBuffer = nullptr;
    uint32_t m_dwIndexGeneration = 0;  // device generation the index buffer was written in
    int32_t m_iBlendMode = 0;
    int32_t m_nDraws = 0;
    int32_t m_nQuads = 0;
};

}  // namespace Vask
