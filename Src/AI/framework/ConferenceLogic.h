#pragma once
// What NPCs say and do while they stand together talking: speech nodes and
// a weighted graph of transitions between them, under conditions.
#include "Core/Containers.h"
#include "Core/String.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

struct VScriptNode;

// A directed graph of numbered nodes whose edges carry required and
// forbidden condition bits and a weight.
class WeightedGraph {
public:
    struct Node;
    struct Edge {
        Node* target = nullptr;
        uint32_t required = 0;
        uint32_t forbidden = 0;
        float weight = 1.0f;
    };
    struct Node {
        int32_t number = 0;
        GrowArray<Edge*> edges{8};
    };

    // Node numbers above this are refused: numbers come from files and
    // scripts, and the table grows to the number.
    static constexpr int32_t LARGEST_NODE = 4095;
    // Candidates one choice draws from.
    static constexpr int32_t MOST_CANDIDATES = 200;

    WeightedGraph() = default;
    ~WeightedGraph() { Destroy(); }
    WeightedGraph(const WeightedGraph&) = delete;
    WeightedGraph& operator=(const WeightedGraph&) = delete;

    // Null for a number outside 0 to LARGEST_NODE.
    Node* GetOrAddNode(int32_t number);
    const Node* FindNode(int32_t number) const;
    // False (with a log line) for a number outside the range.
    bool AddEdge(int32_t from, int32_t to, uint32_t required, uint32_t forbidden, float weight);
    // The transitions under "Node" entries named by the map's names; a
    // condition attribute of int 1 or true requires its bit, int -1 or
    // false forbids it.
    bool Load(const VScriptNode* block, const GrowArray<String>& nodeNames, const char* const* conditions,
              int32_t conditionCount);
    // The next node from a node under the condition bits: the first
    // matching edge of weight 1 at once, else a draw by weight against a
    // total of at least 1. found is false when none was taken.
    int32_t Choose(int32_t number, uint32_t conditions, bool& found) const;
    void Clear();
    void Destroy() { Clear(); }

    int32_t GetEdgeCount() const { return static_cast<int32_t>(m_aEdges.size()); }

private:
    // By number; a number no edge names has no node.
    std::vector<std::unique_ptr<Node>> m_aNodes;
    std::vector<std::unique_ptr<Edge>> m_aEdges;
};

enum ConferenceNodeType : int32_t {
    CONF_WAIT = 0,
    CONF_TALK = 1,
    CONF_QUESTION = 2,
    CONF_JOKE = 3,
    CONF_ANSWER = 4,
};

constexpr uint32_t CONF_INTERVAL_MSG = 1;
constexpr uint32_t CONF_ONLY_BY_SPEAKER = 2;
constexpr uint32_t CONF_ONLY_SMALL_GROUP = 4;
constexpr uint32_t CONF_FORCE_CHANGE_SPEAKER = 8;
constexpr uint32_t CONF_FORCE_OLD_SPEAKER = 16;
constexpr uint32_t CONF_STOP_SPEAK_ON_FINISH = 32;
constexpr uint32_t CONF_ONLY_LARGE_GROUP = 64;
constexpr uint32_t CONF_ONLY_MALE = 128;

constexpr uint32_t COND_IS_SPEAKER = 1;
constexpr uint32_t COND_IS_SPEAKING = 2;
constexpr uint32_t COND_SMALL_GROUP = 4;
constexpr uint32_t COND_RANDOM_MSG = 8;

constexpr uint32_t CONF_REQUEST_SPEAKER = 1;
constexpr uint32_t CONF_REQUEST_SMALL_GROUP = 2;
constexpr uint32_t CONF_REQUEST_MALE = 4;

struct ConferenceNode {
    String name;
    String soundName;
    String animationName;
    float length = 0.0f;
    int32_t type = CONF_WAIT;
    int32_t priority = 0;  // non-zero: an idle node that may open a talk, by this weight
    uint32_t flags = 0;
    float randomMsgTime = -1.0f;
    float pauseTime = -1.0f;
    float randomMsgProbability = 1.0f;
};

class ConferenceLogic {
public:
    static constexpr int32_t MOST_NODES = 128;
    static constexpr int32_t MOST_CHOICES = 128;

    ConferenceLogic() = default;

    // The node "conferention" of the file.
    bool LoadFile(const char* path);
    bool LoadScript(const VScriptNode* node);
    // The built-in logic: 21 nodes, listeners answer the speaker.
    void SetDefault();

    int32_t FindNode(const char* name) const;
    bool IsNodeUsable(uint32_t request, int32_t index) const;
    bool HasTopic(uint32_t request) const;
    // Number of idle nodes before it; -1 for a node that is not one.
    int32_t GetIdleRank(int32_t index) const;
    bool AllUsableUsed(uint32_t request, uint32_t usedMask) const;
    // An opening node by weight among the usable ones not yet used; 0 when
    // there is none.
    int32_t ChooseTopic(uint32_t request, uint32_t usedMask) const;

    int32_t GetNodeCount() const { return m_iNodeCount; }
    const ConferenceNode& GetNode(int32_t index) const { return m_aNodes[index]; }
    const WeightedGraph& GetGraph() const { return m_Graph; }
    const char* GetName() const { return m_sName.c_str(); }
    void SetName(const char* name) { m_sName = name; }

private:
    ConferenceNode m_aNodes[MOST_NODES];
    WeightedGraph m_Graph;
    int32_t m_iNodeCount = 0;
    String m_sName;
};

}  // namespace Vask
