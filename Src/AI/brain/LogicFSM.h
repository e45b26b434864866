#pragma once
// Decision graphs: which task an NPC runs next. The nodes are the 23 task
// types; each holds an ordered list of transitions guarded by the NPC's
// actor conditions, the player's conditions and up to two ranges over the
// NPC's fuzzy values. The first transition that matches (and whose target
// the task history and the task limits allow) wins.
//
// A graph comes from a logic file (a value tree with a "Logic" block, or
// the binary form) or is built in; graphs are counted and shared by every
// NPC that names the same file.
#include "AI/framework/AIShared.h"
#include "AI/framework/AITimer.h"
#include "AI/framework/Archive.h"
#include "AI/framework/LogicNames.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vask {

class IFileStream;
class StreamReader;
class StreamWriter;
class VScriptBuilderNode;
struct VScriptNode;

// Inclusive ranges over the two fuzzy values; bit k of bits: slot k tested.
struct FuzzyRanges {
    uint32_t bits = 0;
    float min[FUZZY_SLOTS];
    float max[FUZZY_SLOTS];
    FuzzyRanges();
};

struct LogicNode;

struct LogicTransition {
    uint32_t actorSet = 0;
    uint32_t actorClear = 0;
    uint32_t playerSet = 0;
    uint32_t playerClear = 0;
    LogicNode* target = nullptr;  // null: Stop
    FuzzyRanges fuzzy;

    // A null holder or no fuzzy values leave their test out.
    bool Matches(const LogicConditions* actor, const LogicConditions* player, const float* fuzzyValues) const;
};

struct LogicNode {
    int32_t index = 0;
    std::vector<LogicTransition*> transitions;       // in evaluation order
    std::vector<LogicTransition*> savedTransitions;  // set aside while a file is read
};

// May a task of the type start now (the brain's limits on task counts).
class TaskLimits {
public:
    virtual bool CanRunTask(int32_t type) const = 0;

protected:
    ~TaskLimits() = default;
};

// The tasks that ended last, oldest first.
class TaskHistory : public SavedRecord<TaskHistory> {
public:
    static constexpr int32_t CAPACITY = 15;
    static constexpr float FAILURE_MEMORY = 5.0f;  // seconds a failed type is passed over

    struct Entry {
        int32_t taskType = -1;
        float duration = 0.0f;
        int32_t notFailed = 1;
        AITimer endTime;
    };

    void Add(int32_t taskType, float duration, bool notFailed);
    // False while the type failed less than five seconds ago.
    bool Allows(int32_t taskType) const;
    // The record: a version, the count and each entry.
    bool Serialize(ArchiveStream& stream);

    int32_t Count() const { return m_iCount; }
    const Entry& At(int32_t i) const { return m_aEntries[(m_iStart + i) % CAPACITY]; }

private:
    Entry m_aEntries[CAPACITY];
    int32_t m_iStart = 0;
    int32_t m_iCount = 0;
};

class LogicFSM {
public:
    static constexpr uint32_t BINARY_HEADER = 0x0B010000u;
    static constexpr uint32_t BINARY_END = 0xFFFFFFFFu;

    LogicFSM() = default;
    LogicFSM(const LogicFSM&) = delete;
    LogicFSM& operator=(const LogicFSM&) = delete;

    // One holder fewer; below 1 the graph deletes itself and -1 is returned.
    virtual int32_t Release();
    virtual ~LogicFSM();

    // The next node from the given one: a task type 0 to 22, the same node
    // (no change) or 23 (Stop). Every argument but the node may be null; a
    // node outside 0 to 22 is answered with itself.
    virtual int32_t NextNode(int32_t node, const LogicConditions* actor, const LogicConditions* player,
                             const TaskHistory* history, const float* fuzzyValues, const TaskLimits* limits) const;
    // Makes the 23 empty nodes; built-in graphs then add their transitions.
    virtual bool InitNodes();
    virtual bool SaveBinary(StreamWriter& writer) const;
    virtual bool SaveScript(VScriptBuilderNode& logic) const;
    // Reads a logic file of either kind; the reason of a failure is kept
    // for GetLastError. A failed load leaves the graph as it was.
    virtual bool Load(const std::string& path);
    virtual bool LoadBinary(IFileStream& stream);
    virtual bool ReadBinary(StreamReader& reader);
    virtual bool LoadScript(const VScriptNode& logic);
    virtual const std::string& GetLastError() const { return m_sLastError; }

    // False from a missing node or to the node itself.
    bool AddTransition(LogicNode* from, LogicNode* to, uint32_t actorSet, uint32_t actorClear, uint32_t playerSet,
                       uint32_t playerClear, const FuzzyRanges* fuzzy = nullptr);
    bool AddTransition(int32_t from, int32_t to, uint32_t actorSet, uint32_t actorClear, uint32_t playerSet,
                       uint32_t playerClear, const FuzzyRanges* fuzzy = nullptr);
    bool AddStopTransition(int32_t from, uint32_t actorSet, uint32_t actorClear, uint32_t playerSet,
                           uint32_t playerClear, const FuzzyRanges* fuzzy = nullptr);

    static bool IsScriptFile(const char* path);

    const LogicNode* GetNode(int32_t index) const
    {
        return index >= 0 && index < TASK_TYPE_COUNT ? m_apNodes[index].get() : nullptr;
    }
    int32_t GetTransitionCount() const { return static_cast<int32_t>(m_aTransitions.size()); }
    int32_t GetRefCount() const { return m_iRefCount; }
    void AddRef() { ++m_iRefCount; }

    int32_t m_iRefCount = 0;

protected:
    LogicNode* Node(int32_t index) { return index >= 0 && index < TASK_TYPE_COUNT ? m_apNodes[index].get() : nullptr; }

private:
    template <typename ReadWord>
    bool ReadBinaryWords(ReadWord readWord, bool silentEnd);
    void SetAside();
    void Restore();

    std::unique_ptr<LogicNode> m_apNodes[TASK_TYPE_COUNT];
    std::vector<std::unique_ptr<LogicTransition>> m_aTransitions;
    std::vector<std::unique_ptr<LogicTransition>> m_aPreviousTransitions;
    std::string m_sLastError;
};

}  // namespace Vask
