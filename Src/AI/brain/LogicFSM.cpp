/*
 * Evaluates the decision graph, remembers failed tasks and reads and writes the graph's two file
 * formats. NextNode walks one node's transitions in list order, asks LogicTransition::Matches
 * about the condition masks and fuzzy ranges, then lets the TaskHistory and the task limits veto
 * the target. Load resolves a path and hands over to LoadScript or LoadBinary; these, like
 * ReadBinary, end in AddTransition, so InitNodes has to run first. Before adding anything the
 * readers put the present transitions aside with SetAside, and Restore brings them back when the
 * input is refused.
 */
#include "AI/brain/LogicFSM.h"

#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/Stream.h"
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"
#include "Platform/Vfs/Vfs.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <strings.h>

namespace Vask {

namespace {

// Open ends are infinities, so Matches can compare them like any other bound without a special
// case.
constexpr float INF = std::numeric_limits<float>::infinity();
// Stands at the front of a saved history. Serialize refuses any other value, so a changed entry
// layout needs a new number here.
constexpr int32_t HISTORY_VERSION = 4096;
constexpr float WRITTEN_BOUND_LIMIT = 1000.0f;

const char* const MESSAGE_SCRIPT = "Incorrect logic script";
const char* const MESSAGE_FORMAT = "Incorrect logic file format";

// A bound as the writers store it: -1 for one outside 0 to 1000.
float WrittenBound(float bound)
{
    // Both ends are kept: 0 and 1000 are stored as they are, 250 stays 250 and 1500 becomes -1. An
    // infinity or a NaN fails the test and is stored as -1 too.
    return bound >= 0.0f && bound <= WRITTEN_BOUND_LIMIT ? bound : -1.0f;
}

// A transition's words in the binary file after its target, for the writer
// and the reader alike: the actor's and the player's condition masks (set,
// clear), the fuzzy slots' bits and both bounds of each slot in use, -1 for
// an open bound. A reader keeps a stored open bound as the default. False
// when a word cannot be had.
template <typename Word>
bool TransitionWords(Word&& word, uint32_t (&masks)[4], FuzzyRanges& fuzzy, bool reading)
{
    // The order of the calls is the file layout. As both directions run through here, a change
    // alters the writer and the reader together.
    for (uint32_t& mask : masks)
        if (!word(mask))
            return false;
    if (!word(fuzzy.bits))
        return false;
    // Just the slots with their bit set take up words, so the bits must be read before this loop.
    // With bits equal to 2 the file holds the two bounds of slot 1 and nothing for slot 0.
    for (int32_t slot = 0; slot < FUZZY_SLOTS; ++slot) {
        if ((fuzzy.bits & (1u << slot)) == 0)
            continue;
        // A writer stores these values; for a reader they are placeholders that word overwrites
        // below.
        float bounds[2] = {WrittenBound(fuzzy.min[slot]), WrittenBound(fuzzy.max[slot])};
        uint32_t words[2];
        // Copying the bytes keeps the float's exact bit pattern in the integer words without
        // breaking the aliasing rules.
        std::memcpy(words, bounds, sizeof words);
        if (!word(words[0]) || !word(words[1]))
            return false;
        if (!reading)
            continue;
        std::memcpy(bounds, words, sizeof bounds);
        if (bounds[0] != -1.0f)
            fuzzy.min[slot] = bounds[0];
        if (bounds[1] != -1.0f)
            fuzzy.max[slot] = bounds[1];
    }
    return true;
}

// The position found serves the callers as bit or slot number, so the order of the name tables
// fixes the meaning of each bit.
int32_t IndexWithoutCase(const char* const* table, int32_t count, const char* name)
{
    for (int32_t i = 0; i < count; ++i)
        if (strcasecmp(table[i], name) == 0)
            return i;
    return -1;
}

// The first value of an attribute as a number; false when it has none.
bool FirstNumber(const VScriptAttribute& attribute, int32_t i, float& out)
{
    const VScriptValue* value = attribute.GetValue(i);
    if (!value || !value->HasWord())
        return false;
    // A word that is not a float goes through GetInt, so an integer 1 becomes 1.0f and the callers
    // compare one type.
    out = value->type == VSCRIPT_FLOAT ? value->GetFloat() : static_cast<float>(value->GetInt());
    return true;
}

// The set and clear masks of one "Actor" or "Player" group.
void ReadConditionGroup(const VScriptNode& group, const char* const* names, int32_t count, uint32_t& set,
                        uint32_t& clear)
{
    for (int32_t a = 0; a < group.attributeCount; ++a) {
        const VScriptAttribute& attribute = group.attributes[a];
        const int32_t bit = IndexWithoutCase(names, count, attribute.name.c_str());
        float value = 0.0f;
        // A condition without a value says nothing.
        if (bit < 0 || !FirstNumber(attribute, 0, value))
            continue;
        // Bits are only ever added, so several groups of one kind add up. A name given once as
        // true and once as false lands in both masks, and then no condition holder can satisfy the
        // transition.
        if (value != 0.0f)
            set |= 1u << bit;
        else
            clear |= 1u << bit;
    }
}

void ReadFuzzyGroup(const VScriptNode& group, FuzzyRanges& fuzzy)
{
    for (int32_t a = 0; a < group.attributeCount; ++a) {
        const VScriptAttribute& attribute = group.attributes[a];
        const int32_t slot = IndexWithoutCase(FUZZY_CONDITION_NAMES, FUZZY_CONDITION_COUNT, attribute.name.c_str());
        if (slot < 0 || attribute.valueCount < 1)
            continue;
        // The slot counts as tested even when neither value gives a bound. Its range then stays
        // infinite and turns away only a NaN.
        fuzzy.bits |= 1u << slot;
        float bound = -1.0f;
        if (FirstNumber(attribute, 0, bound) && bound != -1.0f)
            fuzzy.min[slot] = bound;
        bound = -1.0f;
        // With the single value 10 there is no second number, max stays infinite and the range
        // means 10 or more.
        if (FirstNumber(attribute, 1, bound) && bound != -1.0f)
            fuzzy.max[slot] = bound;
    }
}

void AddConditionAttributes(VScriptBuilderNode& out, const char* kind, const char* const* names, int32_t count,
                            uint32_t set, uint32_t clear)
{
    // No group is written for two empty masks; a reader that finds none starts from zero masks,
    // which is the same.
    if ((set | clear) == 0)
        return;
    VScriptBuilderNode* group = out.AddChild("Conditions", kind);
    // Only bits below count have a name to be written under. The required conditions come out
    // first, the forbidden ones after them.
    for (int32_t bit = 0; bit < count; ++bit)
        if (set & (1u << bit))
            group->AddAttribute(names[bit])->AddBool(true);
    for (int32_t bit = 0; bit < count; ++bit)
        if (clear & (1u << bit))
            group->AddAttribute(names[bit])->AddBool(false);
}

}  // namespace

// The arrays have no initialisers in the struct, so a range is usable only because this fills both
// ends.
FuzzyRanges::FuzzyRanges()
{
    for (int32_t k = 0; k < FUZZY_SLOTS; ++k) {
        min[k] = -INF;
        max[k] = INF;
    }
}

// A set mask demands all of its bits and a clear mask demands that none of its bits is on, so zero
// masks let everyone through. With actorSet 6 and actorClear 1, a current value of 14 passes (14 &
// 6 is 6, 14 & 1 is 0), while 7 fails on the clear mask.
bool LogicTransition::Matches(const LogicConditions* actor, const LogicConditions* player,
                              const float* fuzzyValues) const
{
    if (actor && ((actor->current & actorSet) != actorSet || (actor->current & actorClear) != 0))
        return false;
    if (player && ((player->current & playerSet) != playerSet || (player->current & playerClear) != 0))
        return false;
    if (fuzzy.bits && fuzzyValues) {
        // The test asks for "not inside" instead of "below or above", because a NaN fails both
        // comparisons and must not match.
        for (int32_t k = 0; k < FUZZY_SLOTS; ++k)
            if ((fuzzy.bits & (1u << k)) && !(fuzzyValues[k] >= fuzzy.min[k] && fuzzyValues[k] <= fuzzy.max[k]))
                return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Task history

void TaskHistory::Add(int32_t taskType, float duration, bool notFailed)
{
    // A full ring gives up its oldest entry. With m_iStart 0 and m_iCount 15 the start moves to 1
    // and the count drops to 14, so the new entry goes to (1 + 14) % 15 = 0, the place just freed.
    if (m_iCount == CAPACITY) {
        m_iStart = (m_iStart + 1) % CAPACITY;
        --m_iCount;
    }
    Entry& entry = m_aEntries[(m_iStart + m_iCount) % CAPACITY];
    entry.taskType = taskType;
    entry.duration = duration;
    entry.notFailed = notFailed ? 1 : 0;
    // The slot may still hold the timer of an older entry, so it gets a fresh one. Allows measures
    // the age of a failure from this start.
    entry.endTime = AITimer();
    entry.endTime.Start();
    ++m_iCount;
}

bool TaskHistory::Allows(int32_t taskType) const
{
    // The whole ring is searched, since a type can appear several times and a later success does
    // not cancel an earlier failure. A failure 4.9 seconds old still blocks; at 5.0 seconds it no
    // longer does.
    for (int32_t i = 0; i < m_iCount; ++i) {
        const Entry& entry = At(i);
        if (entry.taskType == taskType && entry.notFailed == 0 && entry.endTime.IsRunning() &&
            entry.endTime.Elapsed() < FAILURE_MEMORY)
            return false;
    }
    return true;
}

bool TaskHistory::Serialize(ArchiveStream& stream)
{
    int32_t version = HISTORY_VERSION;
    int32_t reserved = 0;
    uint32_t count = static_cast<uint32_t>(m_iCount);
    // A writer sends its own version and so passes the comparison, while a reader stops at a
    // foreign one. The reserved word only keeps its place in the layout. A failure here comes
    // before the stored entries are touched.
    if (!stream.Raw(version) || version != HISTORY_VERSION || !stream.Raw(reserved) || !stream.Raw(count))
        return false;
    if (stream.IsReading()) {
        m_iStart = 0;
        m_iCount = 0;
    }
    // A reader keeps the first entries the ring has room for.
    for (uint32_t i = 0; i < count; ++i) {
        Entry read;
        // The writer starts at the oldest entry, so the ring comes out unrolled and a reader can
        // fill it from index 0. A reader takes each entry into a local first, because surplus
        // entries must still be consumed to keep the stream in step.
        Entry& entry = stream.IsWriting() ? m_aEntries[(m_iStart + static_cast<int32_t>(i)) % CAPACITY] : read;
        if (!stream.Raw(entry.taskType) || !stream.Raw(entry.duration) || !stream.Raw(entry.notFailed) ||
            !entry.endTime.Serialize(stream))
            return false;
        if (stream.IsReading() && m_iCount < CAPACITY)
            m_aEntries[m_iCount++] = entry;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The graph

LogicFSM::~LogicFSM() = default;

int32_t LogicFSM::Release()
{
    // Shared by count: the last release frees the graph.
    if (--m_iRefCount < 1) {
        // Nothing may touch the object after this; the -1 tells the owner to drop its pointer.
        delete this;
        return -1;
    }
    return m_iRefCount;
}

bool LogicFSM::InitNodes()
{
    // A node's index must equal its place in the array, since NextNode returns it and the writers
    // store it. Until this has run Node answers null and the index forms of AddTransition add
    // nothing.
    for (int32_t i = 0; i < TASK_TYPE_COUNT; ++i) {
        m_apNodes[i] = std::make_unique<LogicNode>();
        m_apNodes[i]->index = i;
    }
    return true;
}

int32_t LogicFSM::NextNode(int32_t node, const LogicConditions* actor, const LogicConditions* player,
                           const TaskHistory* history, const float* fuzzyValues, const TaskLimits* limits) const
{
    const LogicNode* from = GetNode(node);
    if (!from)
        return node;
    // List order is priority. A match whose target is refused by the history or the limits does
    // not end the search, so a later transition can still win. Stop is returned before those two
    // checks, and so neither can hold it back.
    for (const LogicTransition* transition : from->transitions) {
        if (!transition->Matches(actor, player, fuzzyValues))
            continue;
        if (!transition->target)
            return LOGIC_STOP;
        const int32_t target = transition->target->index;
        if ((!history || history->Allows(target)) && (!limits || limits->CanRunTask(target)))
            return target;
    }
    return node;
}

bool LogicFSM::AddTransition(LogicNode* from, LogicNode* to, uint32_t actorSet, uint32_t actorClear,
                             uint32_t playerSet, uint32_t playerClear, const FuzzyRanges* fuzzy)
{
    // A null target is accepted here and means Stop. A transition to its own node is refused, as
    // NextNode already answers with the same node when nothing matches.
    if (!from || from == to)
        return false;
    auto transition = std::make_unique<LogicTransition>();
    transition->actorSet = actorSet;
    transition->actorClear = actorClear;
    transition->playerSet = playerSet;
    transition->playerClear = playerClear;
    transition->target = to;
    if (fuzzy)
        transition->fuzzy = *fuzzy;
    // The node's list borrows the pointer and m_aTransitions owns the object. The borrowed pointer
    // has to be taken first, because transition is empty after the move.
    from->transitions.push_back(transition.get());
    m_aTransitions.push_back(std::move(transition));
    return true;
}

bool LogicFSM::AddTransition(int32_t from, int32_t to, uint32_t actorSet, uint32_t actorClear, uint32_t playerSet,
                             uint32_t playerClear, const FuzzyRanges* fuzzy)
{
    LogicNode* target = Node(to);
    // The target is checked before the call, as a null one would silently become a Stop. This form
    // therefore refuses LOGIC_STOP as an index.
    return target && AddTransition(Node(from), target, actorSet, actorClear, playerSet, playerClear, fuzzy);
}

bool LogicFSM::AddStopTransition(int32_t from, uint32_t actorSet, uint32_t actorClear, uint32_t playerSet,
                                 uint32_t playerClear, const FuzzyRanges* fuzzy)
{
    return AddTransition(Node(from), nullptr, actorSet, actorClear, playerSet, playerClear, fuzzy);
}

void LogicFSM::SetAside()
{
    // Owners and borrowed lists move together, so the saved pointers stay valid. After a
    // successful load the old set remains here until the next SetAside or the end of the graph.
    m_aPreviousTransitions = std::move(m_aTransitions);
    m_aTransitions.clear();
    for (auto& node : m_apNodes) {
        if (!node)
            continue;
        node->savedTransitions = std::move(node->transitions);
        node->transitions.clear();
    }
}

void LogicFSM::Restore()
{
    // This frees whatever the refused input had added. The node lists still point at those objects
    // until the loop below replaces them, so nothing may evaluate the graph in between.
    m_aTransitions = std::move(m_aPreviousTransitions);
    m_aPreviousTransitions.clear();
    for (auto& node : m_apNodes) {
        if (!node)
            continue;
        node->transitions = std::move(node->savedTransitions);
        node->savedTransitions.clear();
    }
}

bool LogicFSM::IsScriptFile(const char* path)
{
    if (!path)
        return false;
    const char* dot = std::strrchr(path, '.');
    // A dot followed by a separator belongs to a directory: "a.b/graph" has no extension, while
    // "a.b/graph.vaskvs" does. The extension is compared with its case.
    if (!dot || std::strpbrk(dot, "\\/"))
        return false;
    return std::strcmp(dot + 1, "vaskvs") == 0;
}

bool LogicFSM::Load(const std::string& path)
{
    String resolved;
    ResolvePathString(path.c_str(), &resolved);
    if (IsScriptFile(resolved.c_str())) {
        VScript tree;
        if (!tree.Load(resolved.c_str())) {
            m_sLastError = std::string("Can't load file: ") + resolved.c_str();
            return false;
        }
        const VScriptNode* logic = tree.FindChild("Logic");
        if (!logic) {
            m_sLastError = std::string("Can't find logic block at script: ") + resolved.c_str();
            return false;
        }
        // The node lives inside tree, so LoadScript has to finish with it before this scope ends.
        return LoadScript(*logic);
    }
    IFileStream* stream = VFS_OpenFile(resolved.c_str(), VFS_MODE_READ);
    if (!stream) {
        m_sLastError = std::string("Can't load file: ") + resolved.c_str();
        return false;
    }
    // The result is kept so that the stream is closed after a failure as well as after a success.
    const bool loaded = LoadBinary(*stream);
    VFS_CloseFile(stream);
    return loaded;
}

bool LogicFSM::LoadScript(const VScriptNode& logic)
{
    // Each return of false below must be preceded by Restore, or the graph would keep a half-read
    // set of transitions.
    SetAside();
    for (int32_t t = 0; t < logic.childCount; ++t) {
        const VScriptNode& task = logic.children[t];
        if (strcasecmp(task.name.c_str(), "Task") != 0)
            continue;
        const int32_t source = NodeIndexByName(task.value.c_str());
        // "Stop" ends a task; it is no node that transitions leave from.
        if (source < 0 || source == LOGIC_STOP) {
            LogMessage(MESSAGE_SCRIPT);
            Restore();
            return false;
        }
        for (int32_t o = 0; o < task.childCount; ++o) {
            const VScriptNode& out = task.children[o];
            if (strcasecmp(out.name.c_str(), "OutTask") != 0)
                continue;
            const int32_t target = NodeIndexByName(out.value.c_str());
            if (target < 0) {
                LogMessage(MESSAGE_SCRIPT);
                Restore();
                return false;
            }
            // The order is actor set, actor clear, player set, player clear. The masks and the
            // ranges start afresh for each OutTask, so nothing carries over from the one before.
            uint32_t masks[4] = {};
            FuzzyRanges fuzzy;
            for (int32_t c = 0; c < out.childCount; ++c) {
                const VScriptNode& group = out.children[c];
                if (strcasecmp(group.name.c_str(), "Conditions") != 0)
                    continue;
                if (strcasecmp(group.value.c_str(), "Actor") == 0)
                    ReadConditionGroup(group, ACTOR_CONDITION_NAMES, ACTOR_CONDITION_COUNT, masks[0], masks[1]);
                else if (strcasecmp(group.value.c_str(), "Player") == 0)
                    ReadConditionGroup(group, PLAYER_CONDITION_NAMES, PLAYER_CONDITION_COUNT, masks[2], masks[3]);
                else if (strcasecmp(group.value.c_str(), "Fuzzy") == 0)
                    ReadFuzzyGroup(group, fuzzy);
            }
            // Stop goes through the pointer form with a null target, since LOGIC_STOP has no node.
            // The results are ignored: an OutTask naming its own task is dropped and loading goes
            // on.
            if (target == LOGIC_STOP)
                AddTransition(Node(source), nullptr, masks[0], masks[1], masks[2], masks[3], &fuzzy);
            else
                AddTransition(source, target, masks[0], masks[1], masks[2], masks[3], &fuzzy);
        }
    }
    return true;
}

bool LogicFSM::SaveScript(VScriptBuilderNode& logic) const
{
    // A node without transitions is left out, and LoadScript arrives at the same state because it
    // empties the nodes first. Transitions are written in list order, which keeps their priority.
    for (const auto& node : m_apNodes) {
        if (!node || node->transitions.empty())
            continue;
        VScriptBuilderNode* task = logic.AddChild("Task", TASK_TYPE_NAMES[node->index]);
        for (const LogicTransition* transition : node->transitions) {
            VScriptBuilderNode* out =
                task->AddChild("OutTask", NodeName(transition->target ? transition->target->index : LOGIC_STOP));
            AddConditionAttributes(*out, "Actor", ACTOR_CONDITION_NAMES, ACTOR_CONDITION_COUNT, transition->actorSet,
                                   transition->actorClear);
            AddConditionAttributes(*out, "Player", PLAYER_CONDITION_NAMES, PLAYER_CONDITION_COUNT,
                                   transition->playerSet, transition->playerClear);
            if (transition->fuzzy.bits == 0)
                continue;
            VScriptBuilderNode* group = out->AddChild("Conditions", "Fuzzy");
            for (int32_t slot = 0; slot < FUZZY_CONDITION_COUNT; ++slot) {
                if ((transition->fuzzy.bits & (1u << slot)) == 0)
                    continue;
                VScriptBuilderAttribute* range = group->AddAttribute(FUZZY_CONDITION_NAMES[slot]);
                range->AddFloat(WrittenBound(transition->fuzzy.min[slot]));
                range->AddFloat(WrittenBound(transition->fuzzy.max[slot]));
            }
        }
    }
    return true;
}

bool LogicFSM::SaveBinary(StreamWriter& writer) const
{
    writer.WriteUInt32(BINARY_HEADER);
    for (const auto& node : m_apNodes) {
        // An empty node has to be skipped, since ReadBinaryWords refuses a count of 0.
        if (!node || node->transitions.empty())
            continue;
        writer.WriteUInt32(static_cast<uint32_t>(node->index));
        writer.WriteUInt32(static_cast<uint32_t>(node->transitions.size()));
        for (const LogicTransition* transition : node->transitions) {
            // As an unsigned word -1 is 0xFFFFFFFF, the value the reader compares with BINARY_END
            // to recognise a Stop.
            writer.WriteInt32(transition->target ? transition->target->index : -1);
            uint32_t masks[4] = {transition->actorSet, transition->actorClear, transition->playerSet,
                                 transition->playerClear};
            // TransitionWords takes its arguments by non-const reference, so it works on copies of
            // the constant transition.
            FuzzyRanges fuzzy = transition->fuzzy;
            TransitionWords([&writer](uint32_t& word) { return writer.WriteUInt32(word); }, masks, fuzzy, false);
        }
    }
    writer.WriteUInt32(BINARY_END);
    return true;
}

// The binary layout over any source of 32-bit words. silentEnd: a missing
// node index fails without a message (the chunked reader's rule).
template <typename ReadWord>
bool LogicFSM::ReadBinaryWords(ReadWord readWord, bool silentEnd)
{
    uint32_t header = 0;
    if (!readWord(header)) {
        LogMessage("Error during loading logic binary file");
        return false;
    }
    // For BINARY_HEADER, 0x0B010000, bits 16 to 23 give 1 and the top byte gives 0x0B. The low 16
    // bits are not compared.
    if (((header >> 16) & 0xFF) != 1) {
        LogMessage("Logic invalid version");
        return false;
    }
    if ((header >> 24) != 0x0B) {
        LogMessage("Error during loading logic binary file");
        return false;
    }
    // The header is checked before this, so the earlier returns need no Restore; from here on a
    // refusal has to go through fail.
    SetAside();
    auto fail = [this](const char* message) {
        if (message)
            LogMessage("%s", message);
        Restore();
        return false;
    };
    for (;;) {
        uint32_t source = 0;
        if (!readWord(source))
            return fail(silentEnd ? nullptr : MESSAGE_FORMAT);
        // In the place of a source the end mark closes the file. In the place of a target the same
        // value means Stop.
        if (source == BINARY_END)
            return true;
        uint32_t count = 0;
        // The source is checked before the count is read, and both before any use as an index or a
        // loop limit.
        if (source >= static_cast<uint32_t>(TASK_TYPE_COUNT) || !readWord(count) || count < 1 ||
            count > static_cast<uint32_t>(INT32_MAX))
            return fail(MESSAGE_FORMAT);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t target = 0;
            if (!readWord(target) || (target != BINARY_END && target >= static_cast<uint32_t>(TASK_TYPE_COUNT)))
                return fail(MESSAGE_FORMAT);
            uint32_t masks[4] = {};
            FuzzyRanges fuzzy;
            if (!TransitionWords(readWord, masks, fuzzy, true))
                return fail(MESSAGE_FORMAT);
            if (target == BINARY_END)
                AddTransition(Node(static_cast<int32_t>(source)), nullptr, masks[0], masks[1], masks[2], masks[3],
                              &fuzzy);
            else
                AddTransition(static_cast<int32_t>(source), static_cast<int32_t>(target), masks[0], masks[1],
                              masks[2], masks[3], &fuzzy);
        }
    }
}

bool LogicFSM::LoadBinary(IFileStream& stream)
{
    // The stream reads past its end without a failure: every word is checked
    // against the size, so a cut file is refused instead of read as zeros.
    return ReadBinaryWords(
        [&stream](uint32_t& word) {
            // With a size of 10 and a position of 8 the sum is 12, so the last two bytes are not
            // taken for a word. The position is widened to 64 bits before the addition.
            if (static_cast<uint64_t>(stream.Tell()) + 4 > stream.Size())
                return false;
            word = stream.ReadU32();
            return true;
        },
        false);
}

bool LogicFSM::ReadBinary(StreamReader& reader)
{
    return ReadBinaryWords([&reader](uint32_t& word) { return reader.ReadUInt32(word); }, true);
}

}  // namespace Vask
