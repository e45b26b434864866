/*
 * Keeps a list of world makers and answers requests for a world by name. Constructing a server
 * publishes it in g_opWorldServer and registers the creator that the installed source supplies, if
 * any. Shutdown withdraws that pointer and drops the registry's references.
 */
#include "World/WorldServer.h"

#include "Base/Log.h"

#include <strings.h>

namespace Vask {

WorldServer* g_opWorldServer = nullptr;

namespace {

// A null name matches nothing, not even another null.
bool SameName(const char* a, const char* b)
{
    return a && b && strcasecmp(a, b) == 0;
}

}  // namespace

WorldServer::WorldServer()
{
    g_opWorldServer = this;
    // The registry keeps the only reference.
    if (const SharedRef<WorldCreator> creator = SharedRef<WorldCreator>::Adopt(g_WorldCreatorSource->MakeCreator()))
        RegisterWorldCreator(creator.Get());
}

WorldServer::~WorldServer()
{
    // Harmless after an explicit Shutdown: the second run finds an empty list.
    Shutdown();
}

void WorldServer::RegisterWorldCreator(WorldCreator* creator)
{
    for (const SharedRef<WorldCreator>& registered : m_Creators)
        if (SameName(registered->GetName(), creator->GetName()))
            FatalError("WorldServer::RegisterWorldCreator(%s) -> Already registered.", creator->GetName());
    m_Creators.Add(SharedRef<WorldCreator>::Share(creator));
}

void WorldServer::UnregisterWorldCreator(const char* name)
{
    for (int32_t i = 0; i < m_Creators.Count(); ++i) {
        if (SameName(m_Creators[i]->GetName(), name)) {
            // Registration keeps names unique, so the search can end with this removal.
            m_Creators.RemoveAt(i);
            return;
        }
    }
}

World* WorldServer::CreateWorld(const char* name)
{
    for (const SharedRef<WorldCreator>& creator : m_Creators)
        if (SameName(creator->GetName(), name))
            return creator->Create();
    return nullptr;
}

void WorldServer::ResetGlobals()
{
    for (const SharedRef<WorldCreator>& creator : m_Creators)
        creator->ResetGlobals();
}

void WorldServer::Shutdown()
{
    // A server constructed later has overwritten the pointer, and that entry must survive this
    // one's shutdown.
    if (g_opWorldServer == this)
        g_opWorldServer = nullptr;
    // In the order of registration (an array frees its elements last first).
    for (SharedRef<WorldCreator>& creator : m_Creators)
        creator.Reset();
    m_Creators.Clear();
}

}  // namespace Vask
