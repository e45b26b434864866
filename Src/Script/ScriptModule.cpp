/*
 * Keeps a doubly linked list of modules, joined at the tail on construction and left on
 * destruction, so its order is construction order. The free functions walk it from the head. The
 * two registration walks do nothing while g_opScriptHost is null.
 */
#include "Script/ScriptModule.h"

#include "Script/ScriptHost.h"

#include <strings.h>

namespace Vask {

// Plain pointers: they are null before any static module is constructed.
ScriptModule* ScriptModule::s_pHead = nullptr;
ScriptModule* ScriptModule::s_pTail = nullptr;

ScriptModule::ScriptModule()
{
    m_pPrev = s_pTail;
    if (s_pTail != nullptr)
        s_pTail->m_pNext = this;
    else
        s_pHead = this;
    s_pTail = this;
}

ScriptModule::~ScriptModule()
{
    // A missing neighbour means this module is at an end, so the head or tail moves instead;
    // removing the sole module leaves both null.
    if (m_pPrev != nullptr)
        m_pPrev->m_pNext = m_pNext;
    else
        s_pHead = m_pNext;
    if (m_pNext != nullptr)
        m_pNext->m_pPrev = m_pPrev;
    else
        s_pTail = m_pPrev;
    m_pNext = m_pPrev = nullptr;
}

void RegisterScriptModules()
{
    if (g_opScriptHost == nullptr) return;
    for (ScriptModule* m = ScriptModule::GetFirst(); m != nullptr; m = m->GetNext()) m->Register(g_opScriptHost);
}

void UnregisterScriptModules()
{
    if (g_opScriptHost == nullptr) return;
    for (ScriptModule* m = ScriptModule::GetFirst(); m != nullptr; m = m->GetNext()) m->Unregister(g_opScriptHost);
}

ScriptModule* FindScriptModule(const char* name)
{
    if (name == nullptr) return nullptr;
    for (ScriptModule* m = ScriptModule::GetFirst(); m != nullptr; m = m->GetNext()) {
        if (strcasecmp(m->GetName(), name) == 0) return m;
    }
    return nullptr;
}

}  // namespace Vask
