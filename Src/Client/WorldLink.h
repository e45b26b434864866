#pragma once
// What the application uses of the scene, level geometry and effects
// subsystem: the effect system with its effect files and the world server.
// That subsystem puts its implementation into g_opWorldLink when it is part
// of the program; without one no effect is loaded and no world can be made.
#include <cstdint>

namespace Vask {

class WorldLink {
public:
    virtual ~WorldLink() = default;

    virtual void CreateEffectSystem() = 0;
    virtual void DestroyEffectSystem() = 0;
    // One effect file (".sef"); false when it cannot be loaded.
    virtual bool LoadEffect(const char* path) = 0;
    // Removes the particle clip boxes of an owner (-1: all of them).
    virtual void RemoveParticleClips(int32_t owner) = 0;

    virtual void CreateWorldServer() = 0;
    // Clears the server's singleton and releases every world creator.
    virtual void DestroyWorldServer() = 0;
    // Each world creator resets its globals.
    virtual void ResetGlobals() = 0;
};

inline WorldLink* g_opWorldLink = nullptr;

}  // namespace Vask
