/*
 * Turns a text of tokens such as "path{10, 0, 5} p{MOVE_POLICY_RUN}" into one Action. Parse copies
 * the text, then alternates between Lex, which cuts out the next name{arguments} token, and Apply,
 * which writes that token into a fresh action. The caller's action is replaced after the last
 * token has been applied, so a failure halfway changes nothing for the caller. Tokens take effect
 * from left to right, and a later one may overwrite what an earlier one set. The error code and
 * the manager are members shared by these steps, so calls on one builder must not overlap.
 */
#include "AI/tasks/ActionBuilder.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AnchorManager.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "Game/fixtures/AIAnchorPoint.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Vask {

namespace {

// The codes start at 1 because Lex uses 0 for a name that matches no token.
constexpr int32_t TOKEN_A = 1;
constexpr int32_t TOKEN_ALID = 2;
constexpr int32_t TOKEN_ANG = 3;
constexpr int32_t TOKEN_AUID = 4;
constexpr int32_t TOKEN_F = 5;
constexpr int32_t TOKEN_ID = 6;
constexpr int32_t TOKEN_P = 7;
constexpr int32_t TOKEN_PATH = 8;
constexpr int32_t TOKEN_S = 9;
constexpr int32_t TOKEN_ST = 10;
constexpr int32_t TOKEN_TD = 11;
constexpr int32_t TOKEN_TP = 12;

struct BuilderTokenName {
    const char* name;
    int32_t code;
};
// A name here can have at most four characters: Lex refuses a fifth one before it looks at this
// table, and the comparison packs four.
constexpr BuilderTokenName BuilderTOKEN_NAMES[] = {
    {"a", TOKEN_A},   {"alid", TOKEN_ALID}, {"ang", TOKEN_ANG},   {"auid", TOKEN_AUID},
    {"f", TOKEN_F},   {"id", TOKEN_ID},     {"p", TOKEN_P},       {"path", TOKEN_PATH},
    {"s", TOKEN_S},   {"st", TOKEN_ST},     {"td", TOKEN_TD},     {"tp", TOKEN_TP},
};

struct BuilderFlagName {
    const char* name;
    uint32_t flag;
};
// The flags a text may set by name. Those that track the progress of a path are not among them,
// since the action task sets and clears them while it runs.
constexpr BuilderFlagName BuilderSTRING_FLAGS[] = {
    {"F_STOP_ON_PAUSE", F_STOP_ON_PAUSE},         {"F_DEPENDS_PREVIOUS", F_DEPENDS_PREVIOUS},
    {"F_DEFAULT_SETUP", F_DEFAULT_SETUP},         {"F_STOP_ON_SET_DIRECTION", F_STOP_ON_SET_DIRECTION},
    {"F_TELEPORT", F_TELEPORT},                   {"F_HAS_TARGET_POINT", F_HAS_TARGET_POINT},
};

struct BuilderPolicyName {
    const char* name;
    uint32_t code;
};
constexpr BuilderPolicyName BuilderPOLICY_NAMES[] = {
    {"STAND_POLICY_IDLE", STAND_POLICY_IDLE},
    {"STAND_POLICY_NORMAL", STAND_POLICY_NORMAL},
    {"STAND_POLICY_CROUCH", STAND_POLICY_CROUCH},
    {"STAND_POLICY_KNEEL", STAND_POLICY_KNEEL},
    {"STAND_POLICY_PANIC", STAND_POLICY_PANIC},
    {"STAND_POLICY_LUNGE", STAND_POLICY_LUNGE},
    {"MOVE_POLICY_WALK", MOVE_POLICY_WALK},
    {"MOVE_POLICY_RUN", MOVE_POLICY_RUN},
    {"MOVE_POLICY_CROUCH", MOVE_POLICY_CROUCH},
    {"MOVE_POLICY_WALK_BACKWARD", MOVE_POLICY_WALK_BACKWARD},
    {"MOVE_POLICY_STRAFE", MOVE_POLICY_STRAFE},
    {"MOVE_POLICY_PATROL", MOVE_POLICY_PATROL},
    {"STRAFE_POLICY_LEFT", STRAFE_POLICY_LEFT},
    {"STRAFE_POLICY_RIGHT", STRAFE_POLICY_RIGHT},
    {"BODY_POLICY_SIMPLE_MOVEMENT", BODY_POLICY_SIMPLE_MOVEMENT},
    {"BODY_POLICY_SIMPLE_FIRING", BODY_POLICY_SIMPLE_FIRING},
    {"BODY_POLICY_MOVEMENT_FIRING", BODY_POLICY_MOVEMENT_FIRING},
    {"BODY_POLICY_SIMPLE_STANDING", BODY_POLICY_SIMPLE_STANDING},
    {"BODY_POLICY_SET_DEFAULT", BODY_POLICY_SET_DEFAULT},
    {"BODY_POLICY_POSITION_FIRING", BODY_POLICY_POSITION_FIRING},
    {"BODY_POLICY_SIMPLE_ROTATION", BODY_POLICY_SIMPLE_ROTATION},
    {"BODY_POLICY_SCRIPT_MOVE", BODY_POLICY_SCRIPT_MOVE},
    {"BODY_POLICY_SCRIPT_STAND", BODY_POLICY_SCRIPT_STAND},
    {"BODY_POLICY_TORSO_PLAYER_LOCKED", BODY_POLICY_TORSO_PLAYER_LOCKED},
    {"BODY_PITCH_POLICY_IDLE", BODY_PITCH_POLICY_IDLE},
    {"BODY_PITCH_POLICY_WATCH_PLAYER", BODY_PITCH_POLICY_WATCH_PLAYER},
    {"BODY_PITCH_POLICY_IGNORE_PLAYER", BODY_PITCH_POLICY_IGNORE_PLAYER},
    {"HEAD_POLICY_DEFAULT", HEAD_POLICY_DEFAULT},
    {"HEAD_POLICY_FROM_BODY", HEAD_POLICY_FROM_BODY},
    {"HEAD_POLICY_FROM_TARGET", HEAD_POLICY_FROM_TARGET},
    {"HEAD_POLICY_FROM_PLAYER", HEAD_POLICY_FROM_PLAYER},
    {"HEAD_POLICY_FROM_SCRIPT", HEAD_POLICY_FROM_SCRIPT},
    {"HEAD_POLICY_FROM_PLAYER_ALWAYS", HEAD_POLICY_FROM_PLAYER_ALWAYS},
    {"HEAD_POLICY_FROM_ENTITY", HEAD_POLICY_FROM_ENTITY},
    {"MOVETYPE_POLICY_IDLE", MOVETYPE_POLICY_IDLE},
    {"MOVETYPE_POLICY_PATH", MOVETYPE_POLICY_PATH},
    {"MOVETYPE_POLICY_FOLLOW", MOVETYPE_POLICY_FOLLOW},
    {"MOVETYPE_POLICY_ARRIVE", MOVETYPE_POLICY_ARRIVE},
    {"FIRE_POLICY_IDLE", FIRE_POLICY_IDLE},
    {"FIRE_POLICY_NEUTRAL", FIRE_POLICY_NEUTRAL},
    {"FIRE_POLICY_AGGRESIVE", FIRE_POLICY_AGGRESIVE},
    {"FIRE_POLICY_WAIT", FIRE_POLICY_WAIT},
    {"FIRE_POLICY_READY_TO_FIRE", FIRE_POLICY_READY_TO_FIRE},
    {"FIRE_POLICY_ATTENTIVE", FIRE_POLICY_ATTENTIVE},
};

// Indexed by the error code, so the order must follow the ERROR_ constants, and GetErrorText's
// upper bound must move along when one is added.
const char* const BuilderERROR_NAMES[] = {"ERROR_NO_ARGUMENTS", "ERROR_INVALID_FORMAT", "ERROR_INCORRECT_LEXEM_ID",
                                   "ERROR_INCORRECT_ARG", "ERROR_NO_ID"};

bool BuilderIsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';';
}

// The token name packed as four characters, blanks for the missing ones.
uint32_t BuilderPackName(const char* name)
{
    // The blanks make names of different length differ: "st" becomes "st  " and cannot equal "s
    // ". The fifth byte ends the string.
    char padded[5] = {' ', ' ', ' ', ' ', 0};
    for (int i = 0; i < 4 && name[i]; ++i)
        padded[i] = name[i];
    return MakeFourCC(padded);
}

// Reads as far as the text looks like a number: "2.5" gives 2.5, while an empty or wordy argument
// gives 0 and no error.
float BuilderReadNumber(const char* text)
{
    return static_cast<float>(std::strtod(text, nullptr));
}

// Decimal digits only, cut at the first other character: "12.7" gives 12, and a text that does not
// start with a number gives 0.
int32_t BuilderReadInteger(const char* text)
{
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

}  // namespace

ActionBuilder::ActionBuilder()
{
    // The codes are kept as signed numbers in the map; Apply casts them back to unsigned before
    // use, which restores the same bits.
    for (const BuilderPolicyName& p : BuilderPOLICY_NAMES)
        m_mPolicyNames[p.name] = static_cast<int32_t>(p.code);
}

const char* ActionBuilder::GetErrorText() const
{
    // The code indexes the table, so a value outside 0 to ERROR_NO_ID gives an empty text instead
    // of reading past its end.
    return m_iError >= 0 && m_iError <= ERROR_NO_ID ? BuilderERROR_NAMES[m_iError] : "";
}

// Reads one token from cursor in a single pass. Up to '{' the characters collect as the name, then
// as arguments split at commas until '}'. On success cursor stands just behind the brace, ready
// for the next call; most failures return early and leave it where it was. "path{10, 0, 5}" gives
// the path code, count 3 and the arguments "10", "0" and "5".
bool ActionBuilder::Lex(const char*& cursor, Token& token)
{
    // Every token starts from a clean record: a token with fewer arguments
    // than it reads finds empty ones, never those of the token before.
    token = Token();
    char name[8] = {};
    int32_t nameLength = 0;
    bool read = false;
    bool inBraces = false;
    bool complete = false;
    int32_t quote = 0;  // of the current argument: 0 none, 1 open, 2 closed
    char argument[ACTION_TOKEN_ARGUMENT_SIZE] = {};
    int32_t argumentLength = 0;

    // Finishes the argument read so far and resets the buffer and quote state for the next one. It
    // runs at each comma and at the closing brace, so the last argument needs no comma behind it.
    auto closeArgument = [&]() -> bool {
        argument[argumentLength] = 0;
        // Rewrites the text in place: out can never overtake in, because each step writes one
        // character and reads one or two. 'it#cs' becomes it's.
        if (quote != 0) {
            // "#c" inside a quoted argument stands for a quote.
            char* out = argument;
            for (const char* in = argument; *in; ++in) {
                if (in[0] == '#' && in[1] == 'c') {
                    *out++ = '\'';
                    ++in;
                } else {
                    *out++ = *in;
                }
            }
            *out = 0;
        }
        // An empty argument is dropped and not counted, so "a{}" arrives in Apply with a count of
        // 0 and is refused there.
        if (argument[0] != 0) {
            if (token.count >= ACTION_TOKEN_ARGUMENTS) {
                m_iError = ERROR_INCORRECT_ARG;
                return false;
            }
            std::memcpy(token.args[token.count++], argument, sizeof(argument));
        }
        argumentLength = 0;
        argument[0] = 0;
        quote = 0;
        return true;
    };

    const char* c = cursor;
    for (; *c && !complete; ++c) {
        const char ch = *c;
        // Blanks and semicolons vanish everywhere outside an open quote, also in the middle of a
        // name or a bare argument: "1 0" reads as "10". An argument that needs its blanks, commas
        // or braces must be quoted.
        if (quote != 1 && BuilderIsSeparator(ch))
            continue;
        read = true;
        if (quote != 1 && ch == '{') {
            if (inBraces) {
                m_iError = ERROR_INVALID_FORMAT;
                return false;
            }
            token.code = 0;
            // The name is looked up when the brace opens, so an unknown or missing name fails
            // before its arguments are read.
            for (const BuilderTokenName& t : BuilderTOKEN_NAMES)
                if (nameLength > 0 && BuilderPackName(t.name) == BuilderPackName(name))
                    token.code = t.code;
            if (token.code == 0) {
                m_iError = ERROR_INCORRECT_LEXEM_ID;
                return false;
            }
            inBraces = true;
            continue;
        }
        // These end an argument only outside an open quote; within one they are ordinary
        // characters. Before any '{' there is no argument to end, so they are a format error.
        if (quote != 1 && (ch == ',' || ch == '}')) {
            if (!inBraces) {
                m_iError = ERROR_INVALID_FORMAT;
                return false;
            }
            if (!closeArgument())
                return false;
            if (ch == '}')
                complete = true;
            continue;
        }
        if (ch == '\'') {
            if (!inBraces) {
                m_iError = ERROR_INVALID_FORMAT;
                return false;
            }
            if (quote == 0) {
                // A quote may only open an argument, not start in its middle: ab'c' is refused.
                if (argumentLength > 0) {
                    m_iError = ERROR_INCORRECT_ARG;
                    return false;
                }
                quote = 1;
            } else if (quote == 2) {
                m_iError = ERROR_INCORRECT_ARG;
                return false;
            } else {
                quote = 2;
            }
            continue;
        }
        // After the closing quote only separators, a comma or '}' may follow, so 'a'b is refused.
        if (quote == 2) {
            m_iError = ERROR_INVALID_FORMAT;
            return false;
        }
        if (!inBraces) {
            if (nameLength >= 4) {
                m_iError = ERROR_INCORRECT_LEXEM_ID;
                return false;
            }
            name[nameLength++] = ch;
        } else {
            // Leaves one byte for the terminator, so an argument holds at most 63 characters. A
            // "#c" counts as two here, since it is shortened later.
            if (argumentLength >= ACTION_TOKEN_ARGUMENT_SIZE - 1) {
                m_iError = ERROR_INCORRECT_ARG;
                return false;
            }
            argument[argumentLength++] = ch;
        }
    }
    cursor = c;
    // Nothing but separators was left. Parse takes this code as the normal end of the text, so the
    // code by itself does not mean that a parse failed.
    if (!read) {
        m_iError = ERROR_NO_ID;
        return false;
    }
    if (!complete) {
        m_iError = ERROR_INVALID_FORMAT;
        return false;
    }
    return true;
}

// Writes one token into the action and answers false when its arguments do not fit, which makes
// Parse give up the whole text. Apart from the unknown token code, these failures are reported by
// log line or return value and leave the error code alone.
bool ActionBuilder::Apply(const Token& token, Action& action)
{
    const int32_t n = token.count;
    switch (token.code) {
    case TOKEN_A:
        if (n != 1) {
            LogMessage("Action builder warning: token has no animation name");
            return false;
        }
        std::snprintf(action.animation, sizeof(action.animation), "%s", token.args[0]);
        // The animation ends by time: "st" can give that time, and a time of -1 makes NextAction
        // take the animation's own length.
        action.flags |= F_PLAY_CUSTOM_ANIMATION | F_STOP_BY_TIME;
        return true;
    case TOKEN_ALID: {
        if (n != 1) {
            LogMessage("Action builder warning: has no anchor uid");
            return false;
        }
        AnchorManager* anchors = m_pManager ? m_pManager->GetAnchorManager() : nullptr;
        AIAnchorPoint* point =
            anchors ? anchors->FindAnchor(static_cast<uint32_t>(BuilderReadInteger(token.args[0]))) : nullptr;
        if (!point)
            return false;
        // The point alone has no effect; F_USE_ANCHOR is what makes the task set the anchor up and
        // reserve the point.
        action.anchorPoint = point;
        action.flags |= F_USE_ANCHOR;
        return true;
    }
    case TOKEN_ANG: {
        if (n != 1) {
            LogMessage("Action builder warning: angle ust have only param");
            return false;
        }
        // The argument is a heading in radians, wrapped into one turn and then turned into a
        // direction vector.
        action.npcAction.m_vBodyDirection = DirectionOfHeading(WrapTwoPi(BuilderReadNumber(token.args[0])));
        return true;
    }
    case TOKEN_AUID: {
        if (n != 1) {
            LogMessage("Action builder warning: has no anchor name");
            return false;
        }
        const uint32_t handle = static_cast<uint32_t>(BuilderReadInteger(token.args[0]));
        AnchorManager* anchors = m_pManager ? m_pManager->GetAnchorManager() : nullptr;
        // A handle of 0, which is also what a text without digits reads as, is never looked up.
        AIAnchorPoint* point = handle != 0 && anchors ? anchors->FindAnchorByHandle(handle) : nullptr;
        if (!point) {
            LogMessage("Action builder warning: anchor %s is not found", token.args[0]);
            return false;
        }
        action.anchorPoint = point;
        action.flags |= F_USE_ANCHOR;
        return true;
    }
    case TOKEN_F:
        for (int32_t i = 0; i < n; ++i) {
            uint32_t flag = 0;
            for (const BuilderFlagName& f : BuilderSTRING_FLAGS)
                if (std::strncmp(f.name, token.args[i], 64) == 0)
                    flag = f.flag;
            if (flag == 0) {
                LogMessage("Action builder warning: flag %s is not avaible", token.args[i]);
                return false;
            }
            // Flags add up, so a text can name several in one token or in several. A zero from the
            // search above means that no name matched.
            action.flags |= flag;
        }
        return true;
    case TOKEN_ID:
        if (n != 1) {
            LogMessage("Action builder warning: has no id");
            return false;
        }
        action.id = BuilderReadInteger(token.args[0]);
        return true;
    case TOKEN_P:
        for (int32_t i = 0; i < n; ++i) {
            auto found = m_mPolicyNames.find(token.args[i]);
            if (found == m_mPolicyNames.end()) {
                LogMessage("Action builder warning: policy %s is not translated", token.args[i]);
                return false;
            }
            const uint32_t code = static_cast<uint32_t>(found->second);
            // The kind is derived from the code itself, so a text names just the policy and it
            // lands in its own slot.
            action.npcAction.SetPolicy(PolicyKindOf(code), code);
        }
        return true;
    case TOKEN_PATH: {
        NPCAction& npc = action.npcAction;
        npc.m_iKind = ACTION_KIND_MOVE;
        npc.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_PATH);
        // Without a path the task's SetupAction asks for one to the target point; a path left in
        // here would be walked instead.
        npc.SetPath(nullptr);
        const uint32_t body = npc.m_aPolicies[POLICY_KIND_BODY];
        // A body policy fit for moving is kept and another one replaced. As the gait below is
        // treated alike, "p" works on either side of "path": before it the run is kept, after it
        // the walk is overwritten.
        if (body != BODY_POLICY_SIMPLE_MOVEMENT && body != BODY_POLICY_MOVEMENT_FIRING && body != BODY_POLICY_SCRIPT_MOVE)
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
        // A fresh action's move slot holds the idle gait, which no text can name.
        if (npc.m_aPolicies[POLICY_KIND_MOVE] == 0 || npc.m_aPolicies[POLICY_KIND_MOVE] == MOVE_POLICY_IDLE)
            npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK);
        // F_FIND_PATH starts the search in SetupAction, and F_USE_PATH makes Resume drop the path
        // and ask again.
        action.flags |= F_FIND_PATH | F_HAS_TARGET_POINT | F_USE_PATH;
        action.targetPoint = Vec3{BuilderReadNumber(token.args[0]), BuilderReadNumber(token.args[1]), BuilderReadNumber(token.args[2])};
        return true;
    }
    case TOKEN_S:
        if (n != 1)
            return false;
        if (std::strncmp(token.args[0], "STAND", 80) == 0) {
            action.npcAction.m_iKind = ACTION_KIND_STAND;
        } else if (std::strncmp(token.args[0], "MOVE", 80) == 0) {
            action.npcAction.m_iKind = ACTION_KIND_MOVE;
        } else {
            LogMessage("Action builder warning: state %s is not translated", token.args[0]);
            return false;
        }
        return true;
    case TOKEN_ST:
        if (n != 1) {
            LogMessage("Action builder warning: has no time");
            return false;
        }
        action.time = BuilderReadNumber(token.args[0]);
        action.flags |= F_STOP_BY_TIME;
        return true;
    case TOKEN_TD:
        if (n != 3) {
            LogMessage("Action builder warning: direction vector has no three components");
            return false;
        }
        action.npcAction.m_vBodyDirection =
            Vec3{BuilderReadNumber(token.args[0]), BuilderReadNumber(token.args[1]), BuilderReadNumber(token.args[2])};
        return true;
    case TOKEN_TP:
        if (n != 3) {
            LogMessage("Action builder warning: position vector has no three components");
            return false;
        }
        // Sets the point but no flag; what is done with it depends on flags from other tokens, for
        // example F_TELEPORT named in "f".
        action.targetPoint = Vec3{BuilderReadNumber(token.args[0]), BuilderReadNumber(token.args[1]), BuilderReadNumber(token.args[2])};
        return true;
    default:
        LogMessage("Action builder warning: incorrect token id");
        m_iError = ERROR_INCORRECT_LEXEM_ID;
        return false;
    }
}

// A null or empty text succeeds and yields a default action. On success the whole action is
// replaced, so a caller must set its own fields after this call, not before.
bool ActionBuilder::Parse(const char* text, Action& action, AIManager* manager)
{
    char buffer[ACTION_TEXT_LIMIT + 1];
    // Text beyond 1023 characters is cut off here; a token split by the cut fails in Lex as
    // incomplete.
    std::snprintf(buffer, sizeof(buffer), "%s", text ? text : "");
    m_pManager = manager;
    Action fresh(0);
    Token token;
    const char* cursor = buffer;
    while (*cursor) {
        if (!Lex(cursor, token)) {
            // Trailing blanks or semicolons end here, and the tokens read before them still count.
            if (m_iError == ERROR_NO_ID)
                break;
            return false;
        }
        if (!Apply(token, fresh))
            return false;
    }
    action = fresh;
    return true;
}

ActionBuilder& GetActionBuilder()
{
    // Built on the first call, so the policy map is filled once for the whole program.
    static ActionBuilder builder;
    return builder;
}

}  // namespace Vask
