#include "World/WorldServer.h"

#include "Base/Log.h"

#include <strings.h>

namespace Vask {

WorldServer* g_opWorldServer = nullptr;

namespace {

bool SameName(const char* a, const char* b)
{
    return a && b && strcasecmp(a, b) == 0;
}

}  // namespace

WorldServer::WorldServer()
{
    g_opWorldServer = this;
    if (WorldCreator* creator = g_WorldCreatorSource->MakeCreator()) {
        // The registry keeps the only reference.
        RegisterWorldCreator(creator);
        creator->Release();
    }
}

WorldServer::~WorldServer()
{
    Shutdown();
}

void WorldServer::RegisterWorldCreator(WorldCreator* creator)
{
    for (WorldCreator* registered : m_Creators)
        if (SameName(registered->GetName(), creator->GetName()))
            FatalError("WorldServer::RegisterWorldCreator(%s) -> Already registered.", creator->GetName());
    ++creator->m_iRefCount;
    m_Creators.Add(creator);
}

void WorldServer::UnregisterWorldCreator(const char* name)
{
    for (int32_t i = 0; i < m_Creators.Count(); ++i) {
        if (SameName(m_Creators[i]->GetName(), name)) {
            WorldCreator* creator = m_Creators[i];
            m_Creators.RemoveAt(i);
            creator->Release();
            return;
        }
    }
}

World* WorldServer::CreateWorld(const char* name)
{
    for (WorldCreator* creator : m_Creators)
        if (SameName(creator->GetName(), name))
            return creator->Create();
    return nullptr;
}

void WorldServer::ResetGlobals()
{
    for (WorldCreator* creator : m_Creators)
        creator->ResetGlobals();
}

void WorldServer::Shutdown()
{
    if (g_opWorldServer == this)
        g_opWorldServer = nullptr;
    for (WorldCreator* creator : m_Creators)
        creator->Release();
    m_Creators.Clear();
}

}  // namespace Vask
