#pragma once
// What the application uses of the physics subsystem: the surface table and
// the statistics of the world's physics step. The physics library puts its
// implementation into g_opSurfacesLink when it is part of the program.
#include <cstdint>

namespace Vask {

class SurfacesLink {
public:
    virtual ~SurfacesLink() = default;

    // Builds the surface table and hands its contact callbacks to the
    // collision kernel.
    virtual void InitSurfaces() = 0;
    virtual bool LoadSurfaces(const char* path) = 0;
    virtual bool LoadTextureSurfaces(const char* path) = 0;
    virtual void FreeSurfaces() = 0;
    // The two counters the physics step sets on every step.
    virtual void GetPhysicsStatistics(int32_t* bodies, int32_t* other) = 0;
};

inline SurfacesLink* g_opSurfacesLink = nullptr;

}  // namespace Vask
