/*
 * Holds the speech nodes of a group conversation and picks which one comes next. The nodes come
 * from a script, through LoadFile and LoadScript, or from the built-in tables of SetDefault. A
 * node's index in m_aNodes is also its number in the graph, so the list and the transitions have
 * to be filled to match. ChooseTopic draws an opening node by priority, and WeightedGraph::Choose
 * follows a transition from a given node. The used mask passed to the topic methods is indexed by
 * idle rank, not by node index.
 */
#include "AI/framework/ConferenceLogic.h"

#include "Base/Log.h"
#include "Core/Random.h"
#include "Core/VScript.h"

#include <algorithm>
#include <cstring>

namespace Vask {

namespace {

// A name's position is its ConferenceNodeType value, so the order must follow that enum.
constexpr const char* TYPE_NAMES[] = {"WAIT", "TALK", "QUESTION", "JOKE", "ANSWER"};
// A name's position is its bit in ConferenceNode::flags: "OnlySmallGroup" is at 2, and 1 << 2 is
// CONF_ONLY_SMALL_GROUP, 4.
constexpr const char* FLAG_NAMES[] = {"IntervalMsg",       "OnlyBySpeaker",  "OnlySmallGroup", "ForceChangeSpeaker",
                                      "ForceOldSpeaker",   "StopSpeakOnFinish", "OnlyLargeGroup", "OnlyMale"};
// Positions are bit numbers here too and must match the COND_ constants: "COND_RANDOM_MSG" is at
// 3, which gives 8.
constexpr const char* CONDITION_NAMES[] = {"COND_IS_SPEAKER", "COND_IS_SPEAKING", "COND_SMALL_GROUP", "COND_RANDOM_MSG"};
constexpr int32_t CONDITION_COUNT = 4;
constexpr int32_t NODE_TABLE_SLACK = 10;

// Gives a fraction that reaches 1 itself when Random() returns RANDOM_MAX; ChooseTopic has to
// allow for that when it turns the fraction into an index.
float Draw()
{
    return static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
}

}  // namespace

// The table holds pointers to separately allocated nodes, so a Node* stays valid when a later call
// resizes the table. AddEdge relies on this, since fetching the target may grow the table after
// the source was fetched.
WeightedGraph::Node* WeightedGraph::GetOrAddNode(int32_t number)
{
    if (number < 0 || number > LARGEST_NODE)
        return nullptr;
    const auto at = static_cast<size_t>(number);
    // Grows past the number asked for, so that rising numbers don't resize each time: number 20 in
    // an empty table gives 30 slots. The extra slots stay null until they are asked for.
    if (at >= m_aNodes.size())
        m_aNodes.resize(at + NODE_TABLE_SLACK);
    if (!m_aNodes[at]) {
        m_aNodes[at] = std::make_unique<Node>();
        m_aNodes[at]->number = number;
    }
    return m_aNodes[at].get();
}

const WeightedGraph::Node* WeightedGraph::FindNode(int32_t number) const
{
    // The sign is tested before the cast, which would turn a negative number into a huge index.
    // The result is also null for a slot inside the table that has no node yet.
    return number >= 0 && static_cast<size_t>(number) < m_aNodes.size() ? m_aNodes[static_cast<size_t>(number)].get()
                                                                          : nullptr;
}

bool WeightedGraph::AddEdge(int32_t from, int32_t to, uint32_t required, uint32_t forbidden, float weight)
{
    Node* source = GetOrAddNode(from);
    Node* target = GetOrAddNode(to);
    if (!source || !target) {
        LogMessage("Warning: graph node %d or %d outside 0 to %d; the transition is left out", from, to, LARGEST_NODE);
        return false;
    }
    // m_aEdges owns the edge, while the source node keeps only a plain pointer to it. Repeated
    // transitions between the same two nodes are not merged, so their weights add up in Choose.
    m_aEdges.push_back(std::make_unique<Edge>(Edge{target, required, forbidden, weight}));
    source->edges.Add(m_aEdges.back().get());
    return true;
}

// Replaces the whole graph. A null block leaves it empty and still counts as success, and entries
// with unknown names are logged and skipped without failing the load.
bool WeightedGraph::Load(const VScriptNode* block, const GrowArray<String>& nodeNames, const char* const* conditions,
                         int32_t conditionCount)
{
    Clear();
    if (!block)
        return true;
    // The position in nodeNames becomes the graph number. With duplicate names the first one wins.
    const auto indexOf = [&nodeNames](const String& name) {
        for (int32_t i = 0; i < nodeNames.Count(); ++i) {
            if (nodeNames[i] == name)
                return i;
        }
        return -1;
    };
    for (int i = 0; i < block->childCount; ++i) {
        const VScriptNode* node = block->ChildAt(i);
        if (!(node->name == "Node"))
            continue;
        int32_t from = indexOf(node->value);
        if (from < 0) {
            LogMessage("ERROR: Can't find node id: %s", node->value.c_str());
            continue;
        }
        for (int k = 0; k < node->childCount; ++k) {
            const VScriptNode* dest = node->ChildAt(k);
            if (!(dest->name == "Dest"))
                continue;
            int32_t to = indexOf(dest->value);
            if (to < 0) {
                LogMessage("ERROR: Can't find dest id: %s", dest->value.c_str());
                continue;
            }
            float weight = 1.0f;
            dest->GetFloat("Probability", weight);
            uint32_t required = 0;
            uint32_t forbidden = 0;
            // The masks have 32 bits, and shifting 1u by 32 or more would be undefined, hence the
            // second limit.
            for (int32_t bit = 0; bit < conditionCount && bit < 32; ++bit) {
                const VScriptAttribute* attribute = dest->GetAttribute(conditions[bit]);
                if (!attribute || attribute->valueCount != 1)
                    continue;
                const VScriptValue* value = attribute->GetValue(0);
                // The type is tested before the value is read. For the condition at index 2, int 1
                // sets bit 4 in required and false sets it in forbidden. An int such as 0 sets
                // neither, so the condition then has no influence on the edge.
                bool require = (value->type == VSCRIPT_INT && value->GetInt() == 1) ||
                               (value->type == VSCRIPT_BOOL && value->GetBool());
                bool forbid = (value->type == VSCRIPT_INT && value->GetInt() == -1) ||
                              (value->type == VSCRIPT_BOOL && !value->GetBool());
                if (require)
                    required |= 1u << bit;
                else if (forbid)
                    forbidden |= 1u << bit;
            }
            AddEdge(from, to, required, forbidden, weight);
        }
    }
    return true;
}

// Without a transition the same number comes back. An edge may also lead back to its own node, so
// only found tells the two cases apart.
int32_t WeightedGraph::Choose(int32_t number, uint32_t conditions, bool& found) const
{
    found = false;
    const Node* node = FindNode(number);
    if (!node)
        return number;
    const Edge* candidates[MOST_CANDIDATES];
    int32_t count = 0;
    float total = 0.0f;
    for (const Edge* edge : node->edges) {
        // With required 1 and forbidden 4, conditions 1 let the edge through, while conditions 5
        // reject it because bit 4 is set.
        if ((edge->required & conditions) != edge->required || (edge->forbidden & conditions) != 0)
            continue;
        // An edge of exactly 1 ends the search even if candidates were already collected, so the
        // order of edges matters only among those of weight 1 here.
        if (edge->weight == 1.0f) {
            found = true;
            return edge->target->number;
        }
        // Beyond the list, further candidates are not drawn from.
        if (count < MOST_CANDIDATES) {
            candidates[count++] = edge;
            total += edge->weight;
        }
    }
    if (count == 0)
        return number;
    // The floor of 1 lets weights act as plain probabilities when they add up to less. With two
    // edges of 0.25, a draw up to 0.25 takes the first, up to 0.5 the second, and anything above
    // takes none. A total over 1 stretches the draw to the total instead.
    float r = Draw() * std::max(1.0f, total);
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        sum += candidates[i]->weight;
        if (r <= sum) {
            found = true;
            return candidates[i]->target->number;
        }
    }
    return number;
}

// Frees the edges and nodes, so any Node or Edge pointer obtained earlier is invalid afterwards.
void WeightedGraph::Clear()
{
    m_aEdges.clear();
    m_aNodes.clear();
}

bool ConferenceLogic::LoadFile(const char* path)
{
    VScript file;
    if (!file.Load(path)) {
        LogMessage("Can't load file: %s", path);
        return false;
    }
    m_sName = path;
    // The block may be the file's own root or a child of it.
    const VScriptNode* root = file.name == "conferention" ? &file : file.FindChild("conferention");
    return root && LoadScript(root);
}

// Works in two passes: the nodes must be read first, because the transitions refer to them by name
// and are resolved to their indices.
bool ConferenceLogic::LoadScript(const VScriptNode* node)
{
    const VScriptNode* nodes = node ? node->FindChild("Nodes") : nullptr;
    if (!nodes)
        return false;
    m_iNodeCount = 0;
    int32_t idle = 0;
    for (int i = 0; i < nodes->childCount; ++i) {
        const VScriptNode* entry = nodes->ChildAt(i);
        if (!(entry->name == "Node"))
            continue;
        // Nodes past the limit are dropped but the load goes on; transitions that name them are
        // then reported as unknown by the graph.
        if (m_iNodeCount == MOST_NODES) {
            LogMessage("Error at conf logic file. There are more than %d speaknodes", MOST_NODES);
            break;
        }
        ConferenceNode& out = m_aNodes[m_iNodeCount++];
        // The slot may still hold a node from an earlier load, and the flags below are only ever
        // added to, so old bits would survive without this reset.
        out = ConferenceNode();
        String type;
        if (entry->GetString("Type", type)) {
            // A type text that matches no name leaves the node at CONF_WAIT.
            for (int32_t t = 0; t < 5; ++t) {
                if (type == TYPE_NAMES[t])
                    out.type = t;
            }
        }
        entry->GetInt("Priority", out.priority);
        entry->GetFloat("Length", out.length);
        entry->GetString("AnimationName", out.animationName);
        entry->GetString("SoundName", out.soundName);
        for (int32_t bit = 0; bit < 8; ++bit) {
            bool on = false;
            if (entry->GetBool(FLAG_NAMES[bit], on) && on)
                out.flags |= 1u << bit;
        }
        entry->GetFloat("RandomMsgTime", out.randomMsgTime);
        entry->GetFloat("PauseTime", out.pauseTime);
        entry->GetFloat("RandomMsgProbability", out.randomMsgProbability);
        out.name = entry->value;
        // The used mask has 32 bits and ranks wrap around in it, so the 33rd idle node, rank 32,
        // shares bit 0 with the first. The node is kept all the same.
        if (out.priority != 0 && ++idle > 32)
            LogMessage("Warning: Number of idle conf nodes is more then 32");
    }
    // Built in node order, so that a name's position here equals the node's index.
    GrowArray<String> names(32);
    for (int32_t i = 0; i < m_iNodeCount; ++i)
        names.Add(m_aNodes[i].name);
    const VScriptNode* fsm = node->FindChild("FSM");
    if (!fsm) {
        LogMessage("Can't find fsm block at conf logic file");
        return false;
    }
    return m_Graph.Load(fsm, names, CONDITION_NAMES, CONDITION_COUNT);
}

void ConferenceLogic::SetDefault()
{
    struct Row {
        const char* name;
        const char* animation;
        float length;
        int32_t type;
        int32_t priority;
        uint32_t flags;
    };
    // A row's position is the node number used in EDGES below; inserting or moving a row means
    // renumbering those. Flags of 3 combine CONF_INTERVAL_MSG and CONF_ONLY_BY_SPEAKER.
    static constexpr Row ROWS[] = {
        {"TALK_WAIT", "", 0.0f, CONF_WAIT, 0, 0},
        {"TALK_NORMAL_1", "Relaxed_Talk_1", 10.41f, CONF_TALK, 3, 3},
        {"TALK_NORMAL_2", "Relaxed_Talk_2", 17.41f, CONF_TALK, 3, 3},
        {"TALK_NORMAL_3", "Relaxed_Talk_3", 10.0f, CONF_TALK, 3, 3},
        {"TALK_JOKE_1", "Relaxed_Talk_1", 10.41f, CONF_JOKE, 2, 3},
        {"TALK_JOKE_2", "Relaxed_Talk_2", 17.41f, CONF_JOKE, 2, 3},
        {"TALK_JOKE_3", "Relaxed_Talk_3", 10.0f, CONF_JOKE, 2, 3},
        {"TALK_QUESTION_1", "Relaxed_Talk_1", 10.41f, CONF_QUESTION, 1, 3},
        {"TALK_QUESTION_2", "Relaxed_Talk_2", 17.41f, CONF_QUESTION, 1, 3},
        {"TALK_QUESTION_3", "Relaxed_Talk_3", 10.0f, CONF_QUESTION, 1, 3},
        {"TALK_DONT_KNOW_1", "Relaxed_Talk_Don'tKnow", 5.0f, CONF_ANSWER, 0, 0},
        {"TALK_DONT_KNOW_2", "Relaxed_Talk_Don'tKnow2", 5.0f, CONF_ANSWER, 0, 0},
        {"TALK_EXPRESS", "Relaxed_Talk_Express1", 5.0f, CONF_ANSWER, 0, 0},
        {"TALK_KIVOK_1", "Relaxed_Talk_Kivok1", 5.0f, CONF_ANSWER, 0, 0},
        {"TALK_KIVOK_2", "Relaxed_Talk_Kivok2", 5.0f, CONF_ANSWER, 0, 0},
        {"TALK_LAUGHT_1", "Relaxed_Talk_Laugh1", 5.0f, CONF_ANSWER, 0, 0},
        {"TALK_LAUGHT_2", "Relaxed_Talk_Laugh2", 5.0f, CONF_ANSWER, 0, 0},
        {"TALK_LAUGHT_3", "Relaxed_Talk_Laugh3", 5.0f, CONF_ANSWER, 0, 0},
        {"TALK_RUB", "Relaxed_Talk_Rub", 5.0f, CONF_WAIT, 0, 0},
        {"TALK_SCRATCH_1", "Relaxed_Talk_Scratch1", 5.0f, CONF_WAIT, 0, 0},
        {"TALK_SCRATCH_2", "Relaxed_Talk_Scratch2", 5.0f, CONF_WAIT, 0, 0},
    };
    m_Graph.Clear();
    m_iNodeCount = 0;
    for (const Row& row : ROWS) {
        ConferenceNode& node = m_aNodes[m_iNodeCount++];
        node = ConferenceNode();
        node.name = row.name;
        node.animationName = row.animation;
        node.length = row.length;
        node.type = row.type;
        node.priority = row.priority;
        node.flags = row.flags;
    }
    // Listeners only: every transition forbids the speaker's bit.
    struct Transitions {
        int32_t from;
        int32_t to[5];
        int32_t count;
        float weight;
    };
    // Only the first count entries of a target list are used, so a 0 within the count is a real
    // transition to TALK_WAIT and a 0 after it is padding. Node 3 names TALK_WAIT twice, which
    // gives it 0.25 + 0.25 = 0.5 of the draw.
    static constexpr Transitions EDGES[] = {
        {1, {13, 14, 0, 18}, 4, 0.25f}, {2, {13, 14, 19, 20}, 4, 0.25f}, {3, {13, 14, 0, 0}, 4, 0.25f},
        {4, {15, 16, 17, 0}, 4, 0.25f}, {5, {15, 16, 17, 0}, 4, 0.25f},  {6, {15, 16, 17, 0}, 4, 0.25f},
        {7, {10, 11, 13, 14, 12}, 5, 0.2f}, {8, {10, 11, 13, 14, 12}, 5, 0.2f}, {9, {10, 11, 13, 14, 12}, 5, 0.2f},
    };
    for (const Transitions& edges : EDGES) {
        for (int32_t i = 0; i < edges.count; ++i)
            m_Graph.AddEdge(edges.from, edges.to[i], 0, COND_IS_SPEAKER, edges.weight);
    }
    m_sName = "default";
}

// A null name gives -1, as the loop condition tests it before the first comparison; with duplicate
// names the lowest index is returned.
int32_t ConferenceLogic::FindNode(const char* name) const
{
    for (int32_t i = 0; name && i < m_iNodeCount; ++i) {
        if (m_aNodes[i].name == name)
            return i;
    }
    return -1;
}

// The tests run in different directions. The small-group and male flags restrict the node, which
// then needs the matching request bit. The speaker bit restricts the request, which then accepts
// only nodes flagged CONF_ONLY_BY_SPEAKER. CONF_ONLY_LARGE_GROUP is not looked at here.
bool ConferenceLogic::IsNodeUsable(uint32_t request, int32_t index) const
{
    if (index < 0 || index >= m_iNodeCount)
        return false;
    const ConferenceNode& node = m_aNodes[index];
    if (node.priority == 0)
        return false;
    if ((node.flags & CONF_ONLY_SMALL_GROUP) && !(request & CONF_REQUEST_SMALL_GROUP))
        return false;
    if ((request & CONF_REQUEST_SPEAKER) && !(node.flags & CONF_ONLY_BY_SPEAKER))
        return false;
    return !((node.flags & CONF_ONLY_MALE) && !(request & CONF_REQUEST_MALE));
}

// Takes no account of topics already used; AllUsableUsed answers that part.
bool ConferenceLogic::HasTopic(uint32_t request) const
{
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        if (IsNodeUsable(request, i))
            return true;
    }
    return false;
}

// The rank is what picks a node's bit in a used mask, as 1 << (rank % 32). In the built-in set
// node 4 has rank 3, since nodes 1 to 3 are idle and node 0 is not.
int32_t ConferenceLogic::GetIdleRank(int32_t index) const
{
    if (index < 0 || index >= m_iNodeCount || m_aNodes[index].priority == 0)
        return -1;
    int32_t rank = 0;
    for (int32_t i = 0; i < index; ++i)
        rank += m_aNodes[i].priority != 0 ? 1 : 0;
    return rank;
}

// Also true when no node is usable for the request at all, so HasTopic is needed to tell that case
// apart.
bool ConferenceLogic::AllUsableUsed(uint32_t request, uint32_t usedMask) const
{
    int32_t rank = 0;
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        if (m_aNodes[i].priority == 0)
            continue;
        if (IsNodeUsable(request, i) && !(usedMask & (1u << (rank % 32))))
            return false;
        // Idle nodes that don't suit the request are counted too, which keeps a node's bit the
        // same for any request and in step with GetIdleRank.
        ++rank;
    }
    return true;
}

// Puts a node into the list once per point of priority and draws one entry evenly. In the built-in
// set, a speaker's request with an empty mask gives 9 + 6 + 3 = 18 entries, so node 1 with
// priority 3 has about 3 chances in 18.
int32_t ConferenceLogic::ChooseTopic(uint32_t request, uint32_t usedMask) const
{
    int32_t list[MOST_CHOICES];
    int32_t count = 0;
    int32_t rank = 0;
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        if (m_aNodes[i].priority == 0)
            continue;
        // The rank advances before the filter below, so skipped nodes still take up their bit.
        int32_t own = rank++;
        if (!IsNodeUsable(request, i) || (usedMask & (1u << (own % 32))))
            continue;
        // The list holds 128 entries; weights beyond it are cut.
        for (int32_t k = 0; k < m_aNodes[i].priority && count < MOST_CHOICES; ++k)
            list[count++] = i;
    }
    // 0 is also a valid index; in the built-in set it is TALK_WAIT, which is not an idle node.
    if (count == 0)
        return 0;
    // The factor keeps a draw of 1 inside the list: with 18 entries it gives 17.98, cut to 17. The
    // min below holds the index to the last entry in any case.
    int32_t at = static_cast<int32_t>(Draw() * 0.999f * static_cast<float>(count));
    return list[std::min(at, count - 1)];
}

}  // namespace Vask
