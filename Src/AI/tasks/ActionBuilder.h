#pragma once
// Turns the short texts that scripts and data use to describe one NPC step
// ("path{10, 0, 5} p{MOVE_POLICY_RUN}", "a{'idle_01'} st{2.5}") into an
// Action. One builder serves the whole program.
#include "AI/tasks/ActionTask.h"

#include <cstdint>
#include <map>
#include <string>

namespace Vask {

class AIManager;

// Lexing and token errors.
constexpr int32_t ERROR_NO_ARGUMENTS = 0;
constexpr int32_t ERROR_INVALID_FORMAT = 1;
constexpr int32_t ERROR_INCORRECT_LEXEM_ID = 2;
constexpr int32_t ERROR_INCORRECT_ARG = 3;
constexpr int32_t ERROR_NO_ID = 4;

constexpr int32_t ACTION_TOKEN_ARGUMENTS = 15;
constexpr int32_t ACTION_TOKEN_ARGUMENT_SIZE = 64;
constexpr int32_t ACTION_TEXT_LIMIT = 1023;

class ActionBuilder {
public:
    ActionBuilder();
    virtual ~ActionBuilder() = default;
    ActionBuilder(const ActionBuilder&) = delete;
    ActionBuilder& operator=(const ActionBuilder&) = delete;

    // Builds one action from the whole text; on success action becomes a
    // copy of the result, on failure it is left as it was.
    virtual bool Parse(const char* text, Action& action, AIManager* manager);
    // The name of the current error code.
    virtual const char* GetErrorText() const;

    int32_t GetError() const { return m_iError; }
    int32_t GetPolicyNameCount() const { return static_cast<int32_t>(m_mPolicyNames.size()); }

private:
    struct Token {
        int32_t code = 0;
        char args[ACTION_TOKEN_ARGUMENTS][ACTION_TOKEN_ARGUMENT_SIZE] = {};
        uint16_t count = 0;
    };

    bool Lex(const char*& cursor, Token& token);
    bool Apply(const Token& token, Action& action);

    int32_t m_iError = ERROR_NO_ARGUMENTS;
    std::map<std::string, int32_t> m_mPolicyNames;
    AIManager* m_pManager = nullptr;
};

// The program's builder.
ActionBuilder& GetActionBuilder();

}  // namespace Vask
