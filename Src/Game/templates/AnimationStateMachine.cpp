/*
 * Loads an animation state machine from a value-tree file and answers lookups on it by name or
 * index. Load clears the machine, loads the animator configuration, then lets MachineReader fill a
 * Data block in a fixed order: names, groups, events, transitions, notifications, because the
 * later steps check their indexes against what the earlier ones stored. Records sit in pools and
 * refer to each other by plain pointers, so a pool must have its final size before the first
 * pointer into it is taken. CopyShared gives another machine the same Data through a shared
 * pointer, and InitAnimator points an animator at the machine it will play.
 */
#include "Game/templates/AnimationStateMachine.h"

#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/VScript.h"
#include "Game/templates/Animator.h"
#include "Game/templates/ObjectTemplate.h"

#include <climits>
#include <strings.h>

namespace Vask {

// The tables of a loaded machine, shared read-only by its copies. Every pool
// is sized once from the file's counts; nothing moves afterwards.
struct AnimationStateMachine::Data {
    // A state's id is its position here, and the same number picks its slot in a group's row and
    // its bit in a state mask.
    std::vector<String> stateNames;
    // Position i is condition number i + 1 to callers, because number 0 stands for the built-in
    // "default".
    std::vector<String> conditionNames;
    std::vector<String> notificationNames;
    // Chained through next and prev into one list per animation, whose ends are held by the
    // configuration's AnimationDef.
    std::vector<AnimNotify> notifies;
    std::vector<StateGroup> groups;
    // Row per group, column per state id: with 5 states, state 3 of group 2 is slot 2 * 5 + 3 =
    // 13. A null slot means the group does not define that state.
    std::vector<AnimState*> stateTable;  // groups x states
    std::vector<AnimState> states;
    std::vector<StateCondition> stateConditions;
    // Row per record in states, column per condition as the file numbers it, without the shift by
    // one. Null where the state has no animations of its own for the condition.
    std::vector<StateCondition*> conditionTable;  // states x conditions
    std::vector<AnimEvent> events;
    std::vector<EventCondition> eventConditions;
    // The mask of rule r for group g is at r * groups + g, and bit s of it stands for state s.
    std::vector<uint64_t> stateMasks;  // event conditions x groups
    std::vector<Transition> transitions;
    // Null for an animation without a transition; empty when the file has no transitions node or
    // the configuration no animations.
    std::vector<const Transition*> transitionTable;  // one per animation
    std::vector<TransitionDest> dests;

    int32_t StateCount() const { return static_cast<int32_t>(stateNames.size()); }
    int32_t ConditionCount() const { return static_cast<int32_t>(conditionNames.size()); }
    int32_t GroupCount() const { return static_cast<int32_t>(groups.size()); }
};

namespace {

// Hides whether the attribute was there: a caller that must tell a missing value from a given one
// calls ReadTemplateInt itself and tests its result.
int32_t ReadInt(const VScriptNode& node, const char* name, int32_t fallback)
{
    int32_t value = fallback;
    ReadTemplateInt(node, name, &value);
    return value;
}

float ReadFloat(const VScriptNode& node, const char* name, float fallback)
{
    float value = fallback;
    ReadTemplateFloat(node, name, &value);
    return value;
}

// The names of the string attributes called name, in order, at most limit.
void ReadNames(const VScriptNode& node, const char* name, int32_t limit, std::vector<String>& out, const char* what,
               const char* path)
{
    VScriptIterator it;
    // An attribute without a value still adds a name, since leaving it out would shift the index
    // of every name after it.
    for (const VScriptAttribute* a = node.FindFirstAttribute(name, it); a; a = node.FindNextAttribute(it)) {
        // Tested before adding, so a file with exactly limit names loads without the warning.
        if (static_cast<int32_t>(out.size()) == limit) {
            LogMessage("WARNING: State machine <%s> has more than %d %s; the rest are left out", path, limit, what);
            return;
        }
        const VScriptValue* value = a->GetValue(0);
        out.emplace_back(value ? value->text.c_str() : "");
    }
}

// How many children called name the children called parent of node have.
int32_t CountGrandChildren(const VScriptNode& node, const char* parent, const char* name)
{
    int32_t count = 0;
    VScriptIterator it;
    for (const VScriptNode* child = node.FindFirstChild(parent, it); child; child = node.FindNextChild(it))
        count += child->CountChildren(name);
    return count;
}

// A pool size from the file: not below 0, and no larger than the records the
// file holds (the rest could never be used).
int32_t PoolSize(const VScriptNode& node, const char* name, int32_t records)
{
    // A missing count reads as 0 and leaves the pool empty. With 6 records in the file, a declared
    // 10 gives 6, while a declared 4 gives 4 and Take then refuses the last two.
    const int32_t declared = ReadInt(node, name, 0);
    return declared < 0 ? 0 : (declared < records ? declared : records);
}

// Reads the machine's records, checking every index against what it names.
class MachineReader {
public:
    // Keeps references and the bare path pointer, so all three arguments must outlive the reader;
    // Load uses it as a temporary within one statement.
    MachineReader(AnimationStateMachine::Data& data, AnimationConfig& config, const char* path)
        : m_Data(data), m_Config(config), m_szPath(path)
    {
    }

    void Read(const VScriptNode& machine)
    {
        // Without state names there is nothing to check ids against, so no table is filled; Load
        // still succeeds, with zero counts.
        const VScriptNode* names = machine.FindChild("statenames");
        if (!names)
            return;
        ReadNames(*names, "name", STATE_MACHINE_MAX_STATES, m_Data.stateNames, "states", m_szPath);
        if (const VScriptNode* conditions = machine.FindChild("conditions"))
            ReadNames(*conditions, "name", STATE_MACHINE_MAX_CONDITIONS, m_Data.conditionNames, "conditions",
                      m_szPath);
        ReadGroups(machine);
        ReadEvents(machine);
        // Transitions and notifications are keyed by animation index, so they mean nothing while
        // the configuration has no animations.
        if (m_Config.GetAnimationCount() > 0) {
            ReadTransitions(machine);
            ReadNotifications(machine);
        }
    }

private:
    // A pool record, or null with a warning once the declared count is used.
    template <class T>
    T* Take(std::vector<T>& pool, int32_t& used, const char* count)
    {
        // Used only grows, so records taken one after another are neighbours; events and
        // transitions rely on this to describe their share as a first pointer and a count.
        if (used >= static_cast<int32_t>(pool.size())) {
            LogMessage("WARNING: State machine <%s> holds more records than its %s (%d); the rest are left out",
                       m_szPath, count, static_cast<int32_t>(pool.size()));
            return nullptr;
        }
        return &pool[static_cast<size_t>(used++)];
    }

    // Wide enough for an index the file gives plus one.
    bool InRange(int64_t index, int32_t count, const char* what, const char* owner)
    {
        if (index >= 0 && index < count)
            return true;
        LogMessage("WARNING: State machine <%s>: %s %lld in <%s> is out of range (0-%d); left out", m_szPath, what,
                   static_cast<long long>(index), owner, count - 1);
        return false;
    }

    // The smaller of the configuration's blender count and the fixed maximum is the limit: an
    // index must satisfy both.
    bool ValidBlender(int32_t blender, const char* owner)
    {
        const int32_t count = m_Config.GetBlenderCount() < STATE_MACHINE_MAX_BLENDERS ? m_Config.GetBlenderCount()
                                                                                        : STATE_MACHINE_MAX_BLENDERS;
        return InRange(blender, count, "blender", owner);
    }

    bool ValidAnimation(int32_t animation, const char* owner)
    {
        return InRange(animation, m_Config.GetAnimationCount(), "animation", owner);
    }

    // The "animation" children of a state or condition node.
    void ReadEntries(const VScriptNode& node, AnimEntryList& list, const char* owner)
    {
        VScriptIterator it;
        for (const VScriptNode* a = node.FindFirstChild("animation", it); a; a = node.FindNextChild(it)) {
            int32_t blender = -1;
            int32_t animation = -1;
            // An entry missing either attribute is skipped silently; one that gives an index out
            // of range is skipped with InRange's warning.
            if (!ReadTemplateInt(*a, "blenderID", &blender) || !ReadTemplateInt(*a, "animID", &animation))
                continue;
            if (!ValidBlender(blender, owner) || !ValidAnimation(animation, owner))
                continue;
            // Checked after the index tests, so refused entries neither fill the list nor cause
            // this warning.
            if (list.count == STATE_MACHINE_MAX_ENTRIES) {
                LogMessage("WARNING: State machine <%s>: more than %d animations in <%s>; the rest are left out",
                           m_szPath, STATE_MACHINE_MAX_ENTRIES, owner);
                return;
            }
            AnimEntry& entry = list.entries[list.count++];
            entry.blender = static_cast<uint8_t>(blender);
            entry.animation = static_cast<int16_t>(animation);
            entry.crossfade = ReadFloat(*a, "crossfadeTime", STATE_MACHINE_DEFAULT_FADE);
            // Only the low byte counts: 1 stays 1, but 256 becomes 0.
            entry.reversed = static_cast<uint8_t>(ReadInt(*a, "reversedPlay", 0) & 0xFF);
        }
    }

    void ReadGroups(const VScriptNode& machine)
    {
        int32_t groups = machine.CountChildren("stategroup");
        if (groups > STATE_MACHINE_MAX_GROUPS) {
            LogMessage("WARNING: State machine <%s> has more than %d state groups; the rest are left out", m_szPath,
                       STATE_MACHINE_MAX_GROUPS);
            groups = STATE_MACHINE_MAX_GROUPS;
        }
        // The names are already read, so both counts are final and fix the row widths of the two
        // tables below.
        const int32_t states = m_Data.StateCount();
        const int32_t conditions = m_Data.ConditionCount();
        m_Data.groups.resize(static_cast<size_t>(groups));
        m_Data.stateTable.assign(static_cast<size_t>(groups) * static_cast<size_t>(states), nullptr);
        // Counts the states of every group in the file, including groups beyond the limit, so it
        // is an upper bound on what the loop below can take.
        const int32_t stateRecords = CountGrandChildren(machine, "stategroup", "state");
        m_Data.states.resize(static_cast<size_t>(PoolSize(machine, "numStates", stateRecords)));
        // One row per state record rather than per state id, because two groups may define the
        // same state with different conditions.
        m_Data.conditionTable.assign(m_Data.states.size() * static_cast<size_t>(conditions), nullptr);
        int32_t conditionRecords = 0;
        VScriptIterator it;
        for (const VScriptNode* g = machine.FindFirstChild("stategroup", it); g; g = machine.FindNextChild(it))
            conditionRecords += CountGrandChildren(*g, "state", "condition");
        m_Data.stateConditions.resize(
            static_cast<size_t>(PoolSize(machine, "numStateConditions", conditionRecords)));

        int32_t statesUsed = 0;
        int32_t conditionsUsed = 0;
        int32_t k = 0;
        for (const VScriptNode* g = machine.FindFirstChild("stategroup", it); g && k < groups;
             g = machine.FindNextChild(it)) {
            StateGroup& group = m_Data.groups[static_cast<size_t>(k)];
            // Each group gets its own row of the state table: with 5 states, group 0 starts at
            // slot 0 and group 1 at slot 5.
            group.states = m_Data.stateTable.data() + static_cast<size_t>(k++) * static_cast<size_t>(states);
            StrCopy(group.name, g->value.c_str(), STATE_MACHINE_NAME_SIZE);
            // The nested loops each need their own iterator, as the outer one is still in the
            // middle of its walk.
            VScriptIterator s;
            for (const VScriptNode* node = g->FindFirstChild("state", s); node; node = g->FindNextChild(s)) {
                int32_t id = -1;
                // Refused before Take, so a bad id does not use up a pool record.
                if (!ReadTemplateInt(*node, "stateID", &id) || !InRange(id, states, "state", group.name))
                    continue;
                AnimState* state = Take(m_Data.states, statesUsed, "numStates");
                if (!state)
                    continue;
                const char* stateName = m_Data.stateNames[static_cast<size_t>(id)].c_str();
                // Take has already moved statesUsed on, so the record just taken is number
                // statesUsed - 1, and its row starts there.
                state->conditions = m_Data.conditionTable.data() +
                                    static_cast<size_t>(statesUsed - 1) * static_cast<size_t>(conditions);
                // If a group lists the same state twice, the later record replaces the earlier
                // one, which stays in the pool unreferenced.
                group.states[id] = state;
                // The state is itself an entry list: it holds the default condition's animations,
                // while the named conditions get records of their own.
                if (const VScriptNode* own = node->FindChild("defcondition"))
                    ReadEntries(*own, *state, stateName);
                VScriptIterator c;
                for (const VScriptNode* cn = node->FindFirstChild("condition", c); cn; cn = node->FindNextChild(c)) {
                    int32_t condition = -1;
                    if (!ReadTemplateInt(*cn, "conditionID", &condition) ||
                        !InRange(condition, conditions, "condition", stateName))
                        continue;
                    // Read into a local list first, so that a condition left with no valid
                    // animation takes no record and its slot stays null.
                    StateCondition list;
                    ReadEntries(*cn, list, stateName);
                    if (list.count == 0) {
                        LogMessage("Condition %s has zero animations in State <%s>",
                                   m_Data.conditionNames[static_cast<size_t>(condition)].c_str(), stateName);
                        continue;
                    }
                    StateCondition* record = Take(m_Data.stateConditions, conditionsUsed, "numStateConditions");
                    if (!record)
                        continue;
                    *record = list;
                    // Indexed by the file's number, which is one below what FindCondition returns
                    // for the same condition.
                    state->conditions[condition] = record;
                }
            }
        }
    }

    // Fills one rule of an event: when it applies (conditions, states per group), what it changes,
    // and which animations it starts. The masks are the rule's own row of one word per group,
    // zeroed by ReadEvents; a group the rule does not mention keeps 0.
    void ReadEventCondition(const VScriptNode& node, EventCondition& rule, uint64_t* masks, const char* owner)
    {
        rule.stateMasks = masks;
        const int32_t states = m_Data.StateCount();
        const int32_t conditions = m_Data.ConditionCount();
        VScriptIterator it;
        for (const VScriptAttribute* a = node.FindFirstAttribute("condition", it); a; a = node.FindNextAttribute(it)) {
            // Listed conditions restrict the rule even when one is refused,
            // so that a bad index never widens it to every condition.
            rule.restricted = 1;
            const VScriptValue* value = a->GetValue(0);
            const int32_t c = value ? value->GetInt() : -1;
            // Bit 0 belongs to the default condition, so file condition 0 sets bit 1 and condition
            // 2 sets bit 3. The shift is defined only while c + 1 is below 64, which bounds
            // STATE_MACHINE_MAX_CONDITIONS at 63.
            if (InRange(c, conditions, "condition", owner))
                rule.conditionMask |= uint64_t(1) << (c + 1);
        }
        int32_t value = 0;
        // Here -1 is a valid value and selects the default condition. With 3 conditions the file
        // may give -1 to 2, stored as 0 to 3; the sum is made in 64 bits so that the largest int
        // cannot overflow before the check.
        if (ReadTemplateInt(node, "condchangeID", &value) &&
            InRange(int64_t{value} + 1, conditions + 1, "new condition", owner))
            rule.newCondition = value + 1;
        // A missing or refused index leaves the field at its initial value, and the rest of the
        // rule is still read.
        if (ReadTemplateInt(node, "stChangeID", &value) && InRange(value, states, "new state", owner))
            rule.newState = static_cast<int16_t>(value);
        if (ReadTemplateInt(node, "stgpChangeID", &value) && InRange(value, m_Data.GroupCount(), "new group", owner))
            rule.newStateGroup = static_cast<int16_t>(value);
        for (const VScriptNode* a = node.FindFirstChild("animation", it); a; a = node.FindNextChild(it)) {
            const int32_t blender = ReadInt(*a, "blenderID", 255);
            const int32_t animation = ReadInt(*a, "animID", -1);
            // 255 and -1 mark an absent blender or animation and are skipped without a warning;
            // other bad indexes go through the checks that log one.
            if (blender == 255 || animation == -1 || !ValidBlender(blender, owner) || !ValidAnimation(animation, owner))
                continue;
            if (rule.count == STATE_MACHINE_MAX_ENTRIES) {
                LogMessage("WARNING: State machine <%s>: more than %d animations in <%s>; the rest are left out",
                           m_szPath, STATE_MACHINE_MAX_ENTRIES, owner);
                // Leaves only the animation loop, because the state groups below must still be
                // read.
                break;
            }
            EventAnimEntry& entry = rule.animations[rule.count++];
            entry.animation = static_cast<int16_t>(animation);
            entry.blender = static_cast<uint8_t>(blender);
            entry.reversed = static_cast<uint8_t>(ReadInt(*a, "reversedPlay", 0) & 0xFF);
            entry.fadeIn = ReadFloat(*a, "fadeinTime", STATE_MACHINE_DEFAULT_FADE);
            entry.fadeOut = ReadFloat(*a, "fadeoutTime", STATE_MACHINE_DEFAULT_FADE);
        }
        for (const VScriptNode* g = node.FindFirstChild("stategroup", it); g; g = node.FindNextChild(it)) {
            int32_t group = -1;
            if (!ReadTemplateInt(*g, "groupID", &group) || !InRange(group, m_Data.GroupCount(), "group", owner))
                continue;
            if (ReadInt(*g, "fullGroup", 0) & 0xFF) {
                // Sets all 64 bits, whatever the number of states, and skips the group's single
                // states, which could add nothing.
                masks[group] = ~uint64_t(0);
                continue;
            }
            VScriptIterator s;
            for (const VScriptAttribute* a = g->FindFirstAttribute("state", s); a; a = g->FindNextAttribute(s)) {
                const VScriptValue* v = a->GetValue(0);
                const int32_t state = v ? v->GetInt() : -1;
                // One bit per state id: states 0 and 3 give the mask 9. The shift needs ids below
                // 64, so STATE_MACHINE_MAX_STATES must not exceed 64.
                if (InRange(state, states, "state", owner))
                    masks[group] |= uint64_t(1) << state;
            }
        }
    }

    void ReadEvents(const VScriptNode& machine)
    {
        const VScriptNode* events = machine.FindChild("events");
        if (!events)
            return;
        const int32_t count = events->CountChildren("event");
        m_Data.events.resize(static_cast<size_t>(count));
        const int32_t rules = PoolSize(machine, "numEventConditions", CountGrandChildren(*events, "event", "condition"));
        m_Data.eventConditions.resize(static_cast<size_t>(rules));
        // Taken from the groups actually kept, so ReadGroups must have run; the same width is used
        // when a rule's row is located below.
        const size_t groups = m_Data.groups.size();
        m_Data.stateMasks.assign(static_cast<size_t>(rules) * groups, 0);
        int32_t used = 0;
        int32_t k = 0;
        VScriptIterator it;
        for (const VScriptNode* e = events->FindFirstChild("event", it); e && k < count;
             e = events->FindNextChild(it)) {
            AnimEvent& event = m_Data.events[static_cast<size_t>(k++)];
            StrCopy(event.name, e->value.c_str(), STATE_MACHINE_NAME_SIZE);
            event.flag = 1;
            // The event's rules start at the next free record. Once the pool is used up this is
            // the end of the pool, so count must be tested before the pointer is followed.
            event.conditions = m_Data.eventConditions.data() + used;
            VScriptIterator c;
            for (const VScriptNode* cn = e->FindFirstChild("condition", c); cn; cn = e->FindNextChild(c)) {
                EventCondition* rule = Take(m_Data.eventConditions, used, "numEventConditions");
                // The pool cannot gain room again, so the remaining rules of this event are given
                // up; the event keeps those it already has.
                if (!rule)
                    break;
                // The rule just taken is number used - 1: with 4 groups, the third rule gets the
                // masks from 8 to 11.
                ReadEventCondition(*cn, *rule, m_Data.stateMasks.data() + static_cast<size_t>(used - 1) * groups,
                                   event.name);
                ++event.count;
            }
        }
    }

    void ReadTransitions(const VScriptNode& machine)
    {
        const VScriptNode* node = machine.FindChild("transitions");
        if (!node)
            return;
        const int32_t animations = m_Config.GetAnimationCount();
        m_Data.transitionTable.assign(static_cast<size_t>(animations), nullptr);
        m_Data.transitions.resize(static_cast<size_t>(node->CountChildren("transition")));
        m_Data.dests.resize(static_cast<size_t>(
            PoolSize(machine, "numTransitions", CountGrandChildren(*node, "transition", "dest"))));
        int32_t used = 0;
        size_t k = 0;
        VScriptIterator it;
        for (const VScriptNode* t = node->FindFirstChild("transition", it); t && k < m_Data.transitions.size();
             t = node->FindNextChild(it)) {
            int32_t animation = -1;
            // A refused transition does not advance k, so the accepted ones stay packed at the
            // front of the pool.
            if (!ReadTemplateInt(*t, "AnimationID", &animation) || !ValidAnimation(animation, "transitions"))
                continue;
            Transition& transition = m_Data.transitions[k++];
            transition.minAnimation = ReadInt(*t, "minAnimationID", 0);
            transition.maxAnimation = ReadInt(*t, "maxAnimationID", 0);
            // The accepted destinations follow from here without gaps, since a refused one is
            // dropped before Take.
            transition.dests = m_Data.dests.data() + used;
            VScriptIterator d;
            for (const VScriptNode* dn = t->FindFirstChild("dest", d); dn; dn = t->FindNextChild(d)) {
                const int32_t next = ReadInt(*dn, "AnimationID", -1);
                const int32_t between = ReadInt(*dn, "TransitionID", -1);
                // A missing id reads as -1 and fails here too, so a destination needs both the
                // next animation and the one played in between.
                if (!ValidAnimation(next, "transitions") || !ValidAnimation(between, "transitions"))
                    continue;
                TransitionDest* dest = Take(m_Data.dests, used, "numTransitions");
                if (!dest)
                    break;
                dest->newAnimation = static_cast<int16_t>(next);
                dest->transitionAnimation = static_cast<int16_t>(between);
                dest->fadeIn = ReadFloat(*dn, "fadeinTime", STATE_MACHINE_DEFAULT_FADE);
                dest->fadeOut = ReadFloat(*dn, "fadeoutTime", STATE_MACHINE_DEFAULT_FADE);
                dest->reversed = ReadInt(*dn, "reversedPlay", 0);
                dest->enabledBlenders = ReadInt(*dn, "EnabledBlenders", 0);
                ++transition.count;
            }
            // A second transition for the same animation replaces the first in the table, though
            // both stay in the pool.
            m_Data.transitionTable[static_cast<size_t>(animation)] = &transition;
        }
        // Drops the unused tail. Shrinking a vector does not move its elements, so the pointers in
        // transitionTable stay valid, and HasTransitions reports false when every record was
        // refused.
        m_Data.transitions.resize(k);
    }

    // Writes into the configuration as well as the tables: each animation's definition gets the
    // ends of its notify chain. This is why Clear must empty the configuration before it lets the
    // pool go.
    void ReadNotifications(const VScriptNode& machine)
    {
        const VScriptNode* node = machine.FindChild("notifications");
        if (!node)
            return;
        // The limit is the largest int, so in practice the names are not cut off.
        ReadNames(*node, "notification", INT32_MAX, m_Data.notificationNames, "notifications", m_szPath);
        // This count stands on the notifications node itself, unlike the other pool counts, which
        // are read from the machine node.
        m_Data.notifies.resize(
            static_cast<size_t>(PoolSize(*node, "numNotifys", CountGrandChildren(*node, "animation", "notify"))));
        int32_t used = 0;
        VScriptIterator it;
        for (const VScriptNode* a = node->FindFirstChild("animation", it); a; a = node->FindNextChild(it)) {
            int32_t animation = -1;
            if (!ReadTemplateInt(*a, "AnimationID", &animation) || !ValidAnimation(animation, "notifications"))
                continue;
            AnimationDef& definition = m_Config.GetAnimation(animation);
            VScriptIterator n;
            for (const VScriptNode* nn = a->FindFirstChild("notify", n); nn; nn = a->FindNextChild(n)) {
                AnimNotify* notify = Take(m_Data.notifies, used, "numNotifys");
                // Ends the whole read rather than one animation, as no later animation could get a
                // record either.
                if (!notify)
                    return;
                notify->id = ReadInt(*nn, "NotificationID", 0);
                notify->blender = ReadInt(*nn, "BlenderID", 0);
                notify->frame = ReadFloat(*nn, "Time", -1.0f);
                notify->next = nullptr;
                // Appends at the tail, so a chain keeps file order and is not sorted by frame.
                // Several nodes for the same animation extend one chain.
                notify->prev = definition.lastEvent;
                if (definition.lastEvent)
                    definition.lastEvent->next = notify;
                else
                    definition.firstEvent = notify;
                definition.lastEvent = notify;
            }
        }
    }

    AnimationStateMachine::Data& m_Data;
    AnimationConfig& m_Config;
    const char* m_szPath;
};

// Linear search ignoring case; the first match wins and a null name finds nothing. nameOf must
// take its item by reference, because the pointer it returns is used after it has returned.
template <class T, class NameOf>
int32_t FindNamed(const std::vector<T>& items, const char* name, NameOf nameOf)
{
    if (!name)
        return -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (strcasecmp(nameOf(items[i]), name) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

const char* StringName(const String& s)
{
    return s.c_str();
}

}  // namespace

// The first entry on the blender, or null; if a list names a blender twice, the later entry is not
// reached.
const AnimEntry* AnimEntryList::OnBlender(int32_t blender) const
{
    for (int32_t i = 0; i < count; ++i)
        if (entries[i].blender == blender)
            return &entries[i];
    return nullptr;
}

// Goes through Clear for its order of release, which the order of the members alone need not give.
AnimationStateMachine::~AnimationStateMachine()
{
    Clear();
}

void AnimationStateMachine::Clear()
{
    // The configuration's animations point into the notification pool: the
    // configuration goes first.
    m_Config.Load(VScriptNode());
    // Gives up only this machine's share: the tables live on while a shared copy still holds them.
    m_pData.reset();
    m_bShared = false;
}

// Clears first, so a failed load never leaves the old tables in place. After false there are no
// tables, but the configuration may already be filled, as when only the "statemachine" node is
// missing.
bool AnimationStateMachine::Load(const char* path)
{
    Clear();
    VScript script;
    if (!script.Load(path))
        return false;
    const VScriptNode* root = script.GetNode();
    // Must come before the machine's records, whose blender and animation indexes are checked
    // against the configuration's counts.
    if (const VScriptNode* animator = root->FindChild("animator"))
        if (!m_Config.Load(*animator))
            return false;
    const VScriptNode* machine = root->FindChild("statemachine");
    if (!machine)
        return false;
    auto data = std::make_shared<Data>();
    MachineReader(*data, m_Config, path).Read(*machine);
    // Published only when complete. Moving the shared pointer leaves the block where it is, so the
    // notify pointers already placed in the configuration stay valid.
    m_pData = std::move(data);
    return true;
}

// The target must be a different machine, since clearing it would otherwise empty the source. It
// is cleared before it takes the new tables, so its old configuration goes before the old pool
// can.
void AnimationStateMachine::CopyShared(AnimationStateMachine& target) const
{
    target.Clear();
    target.m_pData = m_pData;
    target.m_bShared = true;
    m_Config.CopyShared(target.m_Config);
}

// Starts the animator in the default condition (0) with no group and no state (-1 and null). The
// animator keeps a pointer to this machine, so the machine must outlive that use and stay at its
// address.
void AnimationStateMachine::InitAnimator(Animator& animator, bool useHints) const
{
    animator.m_pDefinition = this;
    animator.m_iCondition = 0;
    animator.m_iStateGroup = -1;
    animator.m_iState = -1;
    animator.m_pStateGroup = nullptr;
    animator.m_pState = nullptr;
    m_Config.InitController(animator, useHints);
}

int32_t AnimationStateMachine::FindStateGroup(const char* name) const
{
    return m_pData ? FindNamed(m_pData->groups, name, [](const StateGroup& g) { return g.name; }) : -1;
}

int32_t AnimationStateMachine::FindState(const char* name) const
{
    return m_pData ? FindNamed(m_pData->stateNames, name, StringName) : -1;
}

int32_t AnimationStateMachine::FindEvent(const char* name) const
{
    return m_pData ? FindNamed(m_pData->events, name, [](const AnimEvent& e) { return e.name; }) : -1;
}

int32_t AnimationStateMachine::FindNotification(const char* name) const
{
    return m_pData ? FindNamed(m_pData->notificationNames, name, StringName) : -1;
}

// The inverse of GetConditionName: "default" is 0 and the second listed condition is 2.
int32_t AnimationStateMachine::FindCondition(const char* name) const
{
    if (name && strcasecmp(name, "default") == 0)
        return 0;
    const int32_t index = m_pData ? FindNamed(m_pData->conditionNames, name, StringName) : -1;
    // A failed search must stay -1; adding one to it would turn an unknown name into the default
    // condition.
    return index < 0 ? -1 : index + 1;
}

const char* AnimationStateMachine::GetStateName(int32_t state) const
{
    return state >= 0 && state < GetStateCount() ? m_pData->stateNames[static_cast<size_t>(state)].c_str() : nullptr;
}

const char* AnimationStateMachine::GetConditionName(int32_t condition) const
{
    if (condition == 0)
        return "default";
    // The upper bound is inclusive because of the shift: with 3 named conditions the valid numbers
    // are 0 to 3, and 3 reads name 2.
    return condition > 0 && condition <= GetConditionCount()
             ? m_pData->conditionNames[static_cast<size_t>(condition - 1)].c_str()
             : nullptr;
}

const StateGroup* AnimationStateMachine::GetStateGroup(int32_t group) const
{
    return group >= 0 && group < GetGroupCount() ? &m_pData->groups[static_cast<size_t>(group)] : nullptr;
}

// Null both for an index out of range and for a state the group does not define, so callers cannot
// tell the two apart.
const AnimState* AnimationStateMachine::GetState(int32_t group, int32_t state) const
{
    const StateGroup* g = GetStateGroup(group);
    return g && state >= 0 && state < GetStateCount() ? g->states[state] : nullptr;
}

bool AnimationStateMachine::HasState(int32_t group, int32_t state) const
{
    return GetState(group, state) != nullptr;
}

// Zero while nothing is loaded, so the range checks in GetStateName and GetState refuse every
// index before any table is touched. The condition, group and event counts guard their lookups in
// the same way.
int32_t AnimationStateMachine::GetStateCount() const
{
    return m_pData ? m_pData->StateCount() : 0;
}

int32_t AnimationStateMachine::GetConditionCount() const
{
    return m_pData ? m_pData->ConditionCount() : 0;
}

int32_t AnimationStateMachine::GetGroupCount() const
{
    return m_pData ? m_pData->GroupCount() : 0;
}

int32_t AnimationStateMachine::GetEventCount() const
{
    return m_pData ? static_cast<int32_t>(m_pData->events.size()) : 0;
}

int32_t AnimationStateMachine::GetNotificationCount() const
{
    return m_pData ? static_cast<int32_t>(m_pData->notificationNames.size()) : 0;
}

bool AnimationStateMachine::HasTransitions() const
{
    return m_pData && !m_pData->transitions.empty();
}

const AnimEvent* AnimationStateMachine::GetEvent(int32_t event) const
{
    return event >= 0 && event < GetEventCount() ? &m_pData->events[static_cast<size_t>(event)] : nullptr;
}

// Checked against the table's own size, not the configuration's animation count, because the table
// stays empty when the file has no transitions. Null also means that this animation has no
// transition.
const Transition* AnimationStateMachine::GetTransition(int32_t animation) const
{
    if (!m_pData || animation < 0 || animation >= static_cast<int32_t>(m_pData->transitionTable.size()))
        return nullptr;
    return m_pData->transitionTable[static_cast<size_t>(animation)];
}

}  // namespace Vask
