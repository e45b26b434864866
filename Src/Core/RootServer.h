#pragma once
// The root server: the process-wide service that starts the file system and
// the clock, runs the message loop that drives the application, keeps the
// activation state, the path aliases and the keyed listeners of server-wide
// events.
#include "Core/Containers.h"
#include "Core/FrameTimer.h"
#include "Core/ServiceSlot.h"
#include "Core/String.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

// The object the loop drives (the application sets itself); the do-nothing
// one until then.
class ServerCallback {
public:
    virtual ~ServerCallback() = default;
    virtual void Tick(float /*seconds*/) {}  // one pass; seconds since the previous one
    virtual void OnActivate() {}
    virtual void OnDeactivate() {}
};

// A receiver of the root server's keyed events.
class ServerListener {
public:
    virtual ~ServerListener() = default;
    virtual int32_t OnServerEvent(int32_t key, int32_t code, void* data, int32_t extra) = 0;
};

struct PathAlias {
    String name;  // as registered, case kept
    String path;  // replaces the name and its colon
};

// The listeners of one key, by kind; dispatch calls kind 1, then 0, then 2.
struct ServerListenerEntry {
    int32_t key = 0;
    PtrArray kind1{8};
    PtrArray kind0{8};
    PtrArray kind2{8};
};

// What runs when the program crashes, for the exception translator: the
// application installs its callback in g_CrashCallback during start-up and
// takes it out at shutdown; the do-nothing one until then. It may run inside
// a signal handler (Core/ExceptionTranslator.h).
class CrashCallback {
public:
    virtual ~CrashCallback() = default;
    virtual void OnCrash() {}
};

inline constinit ServiceSlot<CrashCallback> g_CrashCallback;

class RootServer {
public:
    static constexpr int PATH_BUFFER_SIZE = 1024;

    RootServer();
    virtual ~RootServer();
    RootServer(const RootServer&) = delete;
    RootServer& operator=(const RootServer&) = delete;

    // The message loop; returns when the quit flag is seen.
    void Run();
    void SetActive(bool active);
    bool IsActive() const { return m_bActive; }
    void Quit() { m_bQuitRequested = true; }
    bool IsQuitRequested() const { return m_bQuitRequested; }
    bool IsStopped() const { return m_bStopped; }

    // Null puts the do-nothing callback back.
    void SetCallback(ServerCallback* callback) { m_Callback.Install(callback); }

    void SetLogFile(const char* path);

    void SetPathAlias(const char* name, const char* path);
    const char* GetPathAlias(const char* name) const;
    // The real path of "alias:rest". The result may lie in the shared path
    // buffer, which the next call overwrites.
    const char* ResolvePath(const char* text);
    void ResolvePathTo(const char* text, String* out) const;
    void MakeAliasPath(const char* path, const char* aliasName, String* out) const;
    int GetAliasCount() const { return m_aAliases.Count(); }

    bool AddListener(ServerListener* listener, int32_t key, int32_t kind);
    bool RemoveListener(ServerListener* listener, int32_t key);
    bool HasListener(ServerListener* listener, int32_t key) const;
    bool Dispatch(int32_t key, int32_t code, void* data, int32_t extra);

private:
    const PathAlias* FindAlias(const char* name, size_t length) const;
    ServerListenerEntry* FindEntry(int32_t key) const;

    bool m_bActive = true;
    bool m_bQuitRequested = false;
    bool m_bStopped = true;
    std::vector<std::unique_ptr<ServerListenerEntry>> m_aListeners;
    FrameTimer m_frameTimer;
    GrowArray<PathAlias> m_aAliases;
    char m_szPathBuffer[PATH_BUFFER_SIZE] = {};
    ServiceSlot<ServerCallback> m_Callback;
};

extern RootServer* g_opServerSingleton;

RootServer* GetRootServer();

// True when an argument of the process's command line (the program's path
// included) equals option, without regard to case.
bool HasCommandLineOption(const char* option);

// The members on the singleton.
const char* ResolvePath(const char* text);
const char* GetPathAlias(const char* name);
// Resolves into out and returns its text.
const char* ResolvePathString(const char* text, String* out);

}  // namespace Vask
