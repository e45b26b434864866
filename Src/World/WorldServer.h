#pragma once
// The world server: the registry of world creators through which a level
// makes its world by name ("TerrainWorld").
#include "Core/Containers.h"
#include "Core/ServiceSlot.h"
#include "Core/SharedRef.h"
#include "RenderSystem/RefObject.h"

#include <cstdint>

namespace Vask {

class World;

// Makes the worlds of one name. The registry holds one reference to each
// registered creator.
class WorldCreator : public RefObject {
public:
    // A new world, or null when it cannot be made.
    virtual World* Create() = 0;
    virtual const char* GetName() const = 0;
    // Puts the console variables that the creator's worlds change back to
    // their defaults; run before every level or saved-game load.
    virtual void ResetGlobals() = 0;
};

// The creator a new world server registers first. The library that
// implements the terrain world installs its source in g_WorldCreatorSource,
// so that the scene library does not depend on that one; the do-nothing
// source makes none, and the server starts without it.
class WorldCreatorSource {
public:
    virtual ~WorldCreatorSource() = default;
    // A new creator with one reference, which the server's registry takes
    // over; null for none.
    virtual WorldCreator* MakeCreator() { return nullptr; }
};

inline constinit ServiceSlot<WorldCreatorSource> g_WorldCreatorSource;

class WorldServer {
public:
    WorldServer();
    ~WorldServer();
    WorldServer(const WorldServer&) = delete;
    WorldServer& operator=(const WorldServer&) = delete;

    // A second creator of a name already registered (in any letter case)
    // ends the program.
    void RegisterWorldCreator(WorldCreator* creator);
    void UnregisterWorldCreator(const char* name);
    // A new world from the first creator of that name (without regard to
    // case); null when none has it.
    World* CreateWorld(const char* name);
    void ResetGlobals();
    // Clears the singleton and releases every creator.
    void Shutdown();

    int32_t GetCreatorCount() const { return m_Creators.Count(); }
    WorldCreator* GetCreator(int32_t i) const { return m_Creators[i].Get(); }

private:
    GrowArray<SharedRef<WorldCreator>> m_Creators{4};
};

extern WorldServer* g_opWorldServer;

}  // namespace Vask
