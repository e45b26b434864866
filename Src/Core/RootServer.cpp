/*
 * Starts the message queue, the file system and the clock, then drives the application from one
 * loop that ticks a callback and drains the messages. The same object turns "alias:rest" names
 * into paths and passes keyed events to listeners grouped by kind. One instance exists at a time;
 * its constructor publishes it in a global pointer, and the free functions at the end forward to
 * it or fall back when it is absent. Quitting only sets a flag, which the loop tests at two points
 * in each pass.
 */
#include "Core/RootServer.h"

#include "Core/Clock.h"
#include "Base/Log.h"
#include "Platform/Os/Process.h"
#include "Platform/Os/Window.h"
#include "Platform/Vfs/Vfs.h"

#include <cstring>
#include <strings.h>

namespace Vask {

RootServer* g_opServerSingleton = nullptr;

namespace {

// A kind other than 1 or 2 lands in kind0, so an unknown number is accepted and called in the
// middle group.
PtrArray& KindList(ServerListenerEntry* entry, int32_t kind)
{
    if (kind == 1)
        return entry->kind1;
    if (kind == 2)
        return entry->kind2;
    return entry->kind0;
}

// Takes out one occurrence only: a listener that was added twice stays in the list once.
bool RemoveFirst(PtrArray& list, ServerListener* listener)
{
    for (int32_t i = 0; i < list.Count(); ++i) {
        if (list[i] == listener) {
            list.RemoveAt(i);
            return true;
        }
    }
    return false;
}

bool Contains(const PtrArray& list, const ServerListener* listener)
{
    for (void* item : list) {
        if (item == listener)
            return true;
    }
    return false;
}

// By index, so that a listener may add or remove listeners while it is called.
void CallAll(const PtrArray& list, int32_t key, int32_t code, void* data, int32_t extra)
{
    // The count is read again on each pass, so the bound follows a list that changes during a
    // call. The result of OnServerEvent is dropped; a listener cannot stop those after it.
    for (int32_t i = 0; i < list.Count(); ++i) {
        if (list[i])
            static_cast<ServerListener*>(list[i])->OnServerEvent(key, code, data, extra);
    }
}

}  // namespace

RootServer::RootServer()
{
    VASK_ASSERT(g_opServerSingleton == NULL);
    // Set before the subsystems start, so that code run by their start-up can already reach the
    // server.
    g_opServerSingleton = this;
    // The loop's queue exists before any graphics or sound start.
    Os::InitMessageQueue();
    VFS_Init();
    InitTime();
}

RootServer::~RootServer()
{
    // The flag starts true and is false only from the start of Run to its end, so a server that
    // never ran goes without the warning.
    if (!m_bStopped)
        LogWarning("Server is not stoped.");
    m_aListeners.clear();
    // Cleared before the file system shuts down: a look-up made during the shutdown then takes the
    // fallback of the free functions and does not reach a server being destroyed.
    g_opServerSingleton = nullptr;
    VFS_Shutdown();
    VFS_SetLog(nullptr);
    m_aAliases.Clear();
}

void RootServer::Run()
{
    LogLine("Server started...");
    m_frameTimer.SetRate(85.0f);
    // A Quit made before Run is forgotten here; only one made from now on ends the loop.
    m_bQuitRequested = false;
    m_bStopped = false;
    for (;;) {
        if (m_bActive) {
            if (m_frameTimer.IsPaused())
                m_frameTimer.Resume();
            float seconds = m_frameTimer.Tick();
            m_Callback->Tick(seconds);
        } else {
            if (!m_frameTimer.IsPaused())
                m_frameTimer.Pause();
            // Blocks while there is nothing to do. The message that ends the wait is handled by
            // the drain below.
            Os::WaitMessage();
        }
        // Tested before the drain, so a Quit from the callback's Tick leaves the loop without
        // dispatching the messages still queued.
        if (m_bQuitRequested)
            break;
        Os::Message message;
        while (Os::PeekMessage(&message))
            Os::DispatchMessage(message);
        // A message may end the program too (the window closed), also while
        // the program is inactive and would wait for the next message.
        if (m_bQuitRequested)
            break;
    }
    m_bStopped = true;
    LogLine("Server stoped...");
}

void RootServer::SetActive(bool active)
{
    if (active == m_bActive)
        return;
    // The flag changes before the callback runs, so IsActive gives the new state inside OnActivate
    // and OnDeactivate.
    m_bActive = active;
    if (active)
        m_Callback->OnActivate();
    else
        m_Callback->OnDeactivate();
}

void RootServer::SetLogFile(const char* path)
{
    OpenLogFile(path);
    VFS_SetLog(path);
}

// Takes a length because ResolvePath passes the text in front of a colon, which has no terminator
// of its own. Comparing the lengths first keeps "dat" from matching an alias "data". The result
// points into the alias array and holds only until the aliases change.
const PathAlias* RootServer::FindAlias(const char* name, size_t length) const
{
    for (const PathAlias& alias : m_aAliases) {
        if (static_cast<size_t>(alias.name.Length()) == length && strncasecmp(alias.name.c_str(), name, length) == 0)
            return &alias;
    }
    return nullptr;
}

// A null path removes the alias, or does nothing when the name is unknown. A new path for a known
// name keeps the spelling of the name as first registered.
void RootServer::SetPathAlias(const char* name, const char* path)
{
    if (!name)
        return;
    for (int32_t i = 0; i < m_aAliases.Count(); ++i) {
        if (m_aAliases[i].name.EqualsNoCase(name)) {
            if (path)
                m_aAliases[i].path = path;
            else
                m_aAliases.RemoveAt(i);
            return;
        }
    }
    if (path) {
        PathAlias alias;
        alias.name = name;
        alias.path = path;
        m_aAliases.Add(alias);
    }
}

const char* RootServer::GetPathAlias(const char* name) const
{
    if (!name)
        return nullptr;
    const PathAlias* alias = FindAlias(name, std::strlen(name));
    return alias ? alias->path.c_str() : nullptr;
}

// With "data" set to "game/", "data:a.txt" gives "game/a.txt"; no separator is added, so the alias
// path must bring its own. An unknown alias is dropped with its colon: "foo:a.txt" gives "a.txt".
// The result may be the text itself, a place inside it or the shared buffer, so it must not
// outlive either.
const char* RootServer::ResolvePath(const char* text)
{
    if (!text)
        return "";
    const char* colon = std::strchr(text, ':');
    if (!colon)
        return text;
    const char* rest = colon + 1;
    const PathAlias* alias = FindAlias(text, static_cast<size_t>(colon - text));
    if (!alias)
        return rest;
    size_t pathLength = static_cast<size_t>(alias->path.Length());
    size_t restLength = std::strlen(rest);
    // One byte is kept for the terminator: 1023 characters fit in the buffer, 1024 are refused.
    if (pathLength + restLength >= sizeof(m_szPathBuffer)) {
        // Cutting the name would open another file; refuse it instead.
        LogMessage("WARNING: Path too long <%s>", text);
        m_szPathBuffer[0] = 0;
        return m_szPathBuffer;
    }
    std::memcpy(m_szPathBuffer, alias->path.c_str(), pathLength);
    std::memcpy(m_szPathBuffer + pathLength, rest, restLength + 1);
    return m_szPathBuffer;
}

void RootServer::ResolvePathTo(const char* text, String* out) const
{
    if (!out)
        return;
    if (!text) {
        out->Clear();
        return;
    }
    const char* colon = std::strchr(text, ':');
    if (!colon) {
        *out = text;
        return;
    }
    const char* rest = colon + 1;
    const PathAlias* alias = FindAlias(text, static_cast<size_t>(colon - text));
    if (!alias) {
        *out = rest;
        return;
    }
    // Joined in a separate string, because text may point into out, whose characters must stay
    // readable until the join is done.
    String result(alias->path);
    result += rest;
    *out = std::move(result);
}

// The reverse of ResolvePath: with "data" set to "game/", "game/a.txt" becomes "data:a.txt". The
// prefix is matched without regard to case. A path that does not start with it is copied
// unchanged, and a null path gives an empty string.
void RootServer::MakeAliasPath(const char* path, const char* aliasName, String* out) const
{
    if (!out)
        return;
    const char* prefix = GetPathAlias(aliasName);
    size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    if (path && prefix && std::strlen(path) >= prefixLength && strncasecmp(path, prefix, prefixLength) == 0) {
        String result(aliasName);
        result += ":";
        result += path + prefixLength;
        *out = std::move(result);
        return;
    }
    *out = path ? path : "";
}

// Entries are held by unique_ptr, so the pointer returned stays valid when a listener adds a new
// key during a dispatch and the vector grows.
ServerListenerEntry* RootServer::FindEntry(int32_t key) const
{
    for (const std::unique_ptr<ServerListenerEntry>& entry : m_aListeners)
        if (entry->key == key)
            return entry.get();
    return nullptr;
}

// Duplicates are not looked for: a listener added twice under a key is called twice for each
// event.
bool RootServer::AddListener(ServerListener* listener, int32_t key, int32_t kind)
{
    ServerListenerEntry* entry = FindEntry(key);
    if (!entry) {
        entry = m_aListeners.emplace_back(std::make_unique<ServerListenerEntry>()).get();
        entry->key = key;
    }
    KindList(entry, kind).Add(listener);
    return true;
}

// The result tells whether the key has an entry, not whether the listener was found in it.
bool RootServer::RemoveListener(ServerListener* listener, int32_t key)
{
    ServerListenerEntry* entry = FindEntry(key);
    if (!entry)
        return false;
    if (!RemoveFirst(entry->kind1, listener) && !RemoveFirst(entry->kind0, listener))
        RemoveFirst(entry->kind2, listener);
    return true;
}

bool RootServer::HasListener(ServerListener* listener, int32_t key) const
{
    const ServerListenerEntry* entry = FindEntry(key);
    return entry && (Contains(entry->kind1, listener) || Contains(entry->kind0, listener) ||
                     Contains(entry->kind2, listener));
}

// True means that the key has an entry, even when all its lists have become empty; entries stay
// until the server is destroyed.
bool RootServer::Dispatch(int32_t key, int32_t code, void* data, int32_t extra)
{
    ServerListenerEntry* entry = FindEntry(key);
    if (!entry)
        return false;
    CallAll(entry->kind1, key, code, data, extra);
    CallAll(entry->kind0, key, code, data, extra);
    CallAll(entry->kind2, key, code, data, extra);
    return true;
}

RootServer* GetRootServer()
{
    return g_opServerSingleton;
}

bool HasCommandLineOption(const char* option)
{
    if (!option)
        return false;
    for (int i = 0; i < Os::GetArgumentCount(); ++i) {
        if (strcasecmp(Os::GetArgument(i), option) == 0)
            return true;
    }
    return false;
}

const char* ResolvePath(const char* text)
{
    // Without a server the text comes back as given, alias prefix and null included, whereas the
    // member turns null into "".
    return g_opServerSingleton ? g_opServerSingleton->ResolvePath(text) : text;
}

const char* GetPathAlias(const char* name)
{
    return g_opServerSingleton ? g_opServerSingleton->GetPathAlias(name) : nullptr;
}

const char* ResolvePathString(const char* text, String* out)
{
    if (!out)
        return nullptr;
    if (g_opServerSingleton)
        g_opServerSingleton->ResolvePathTo(text, out);
    else
        *out = text ? text : "";
    // The text belongs to out and is valid only until out changes or goes away.
    return out->c_str();
}

}  // namespace Vask
