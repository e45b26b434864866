#pragma once
// The decision graphs of the NPCs: graphs read from logic files, cached by
// file name and shared by every NPC that names the same file, and the four
// graphs built in, each made once on first demand and shared likewise.
#include "AI/brain/LogicFSM.h"
#include "Core/String.h"

#include <cstdint>
#include <map>
#include <string>

namespace Vask {

class Archive;

constexpr int32_t LOGIC_BUILT_IN_TYPES = 4;  // types 1 to 4

// How a saved game names an NPC's graph.
struct LogicReference {
    int32_t type = 0;     // the built-in type, when built in
    bool isFile = false;  // read from a file
    String name;          // the file, when isFile
};

class LogicManager {
public:
    // Publishes itself in g_LogicManager.
    LogicManager();
    virtual ~LogicManager();
    LogicManager(const LogicManager&) = delete;
    LogicManager& operator=(const LogicManager&) = delete;

    // The graph of a file, one holder more; null (logged) when it cannot be
    // read. A failed file is tried again at the next request.
    LogicFSM* GetLogic(const std::string& file);
    // Built-in graph 1 to 4, one holder more; null for any other type.
    LogicFSM* GetBuiltIn(int32_t type);
    // One holder fewer; a graph without holders goes (with its cache entry).
    void Release(LogicFSM* logic);
    bool FindName(const LogicFSM* logic, LogicReference& out) const;

    int32_t GetFileCount() const { return static_cast<int32_t>(m_mFiles.size()); }

private:
    LogicFSM* m_apBuiltIn[LOGIC_BUILT_IN_TYPES + 1] = {};
    std::map<std::string, LogicFSM*> m_mFiles;  // by name, with case
};

extern LogicManager* g_LogicManager;

// The built-in graph class of a type 1 to 4, without its nodes (InitNodes
// makes them and the transitions); null for any other type.
LogicFSM* CreateBuiltInLogic(int32_t type);
// The graph of a type with its nodes: built in for 1 to 4, else empty.
LogicFSM* CreateLogic(int32_t type);

// 'l' in an AI save: a logic graph, as the logic manager names it: kind 0
// and the built-in type's byte, or kind 1 and the file's name. Saving a
// graph the manager cannot name fails ("Can't save logic data"); loading
// takes a holder of the graph ("Can't create logic" when it cannot be had,
// "Can't find logic" for another kind) and releases the graph the place
// held.
void WriteLogicRef(Archive& archive, const LogicFSM* logic);
void ReadLogicRef(Archive& archive, LogicFSM** place);

}  // namespace Vask
