/*
 * Keeps the commands in a doubly linked list threaded through the objects themselves, and runs the
 * one that a line names. Constructors append and destructors unlink, so the list allocates
 * nothing. ExecuteCommand parses into one shared argument object, looks up the first word and
 * hands the callback the arguments, a sink and the command's user value.
 */
#include "Core/ConCommand.h"

#include "Core/CommandArgs.h"
#include "Core/ConVar.h"
#include "Base/Log.h"

namespace Vask {

namespace {

constinit ConCommand* g_pFirstCommand = nullptr;
constinit ConCommand* g_pLastCommand = nullptr;

constexpr int32_t COMMAND_MAX_ARGS = 32;
constexpr int32_t COMMAND_BUFFER_SIZE = 1024;

// Built on first use, so that a command may run even during static
// initialisation.
CommandArgs& SharedArgs()
{
    static CommandArgs args(COMMAND_MAX_ARGS, COMMAND_BUFFER_SIZE);
    return args;
}

}  // namespace

ConCommand::ConCommand(const char* name, CommandCallback callback, const char* description,
                       void* user)
    : m_szName(name), m_szDescription(description), m_pCallback(callback), m_pUser(user)
{
    m_pPrev = g_pLastCommand;
    if (g_pLastCommand)
        g_pLastCommand->m_pNext = this;
    else
        g_pFirstCommand = this;
    g_pLastCommand = this;
}

ConCommand::~ConCommand()
{
    // A missing neighbour means that the command stands at that end of the list, so the head or
    // tail pointer moves instead.
    if (m_pPrev)
        m_pPrev->m_pNext = m_pNext;
    else if (g_pFirstCommand == this)
        g_pFirstCommand = m_pNext;
    if (m_pNext)
        m_pNext->m_pPrev = m_pPrev;
    else if (g_pLastCommand == this)
        g_pLastCommand = m_pPrev;
    m_pNext = m_pPrev = nullptr;
}

ConCommand* FindCommand(const char* name)
{
    if (!name)
        return nullptr;
    for (ConCommand* command = g_pFirstCommand; command; command = command->GetNext()) {
        // Of two commands with the same name the one registered first is found.
        if (ConsoleNameEquals(command->GetName(), name))
            return command;
    }
    return nullptr;
}

ConCommand* GetFirstCommand()
{
    return g_pFirstCommand;
}

bool ExecuteCommand(const char* line, LogSink* sink)
{
    if (!line || !*line)
        return false;
    CommandArgs& args = SharedArgs();
    args.Parse(line);
    // A line of nothing but spaces passes the test above and yields no words.
    if (args.GetCount() == 0)
        return false;
    ConCommand* command = FindCommand(args.GetArg(0));
    if (!command || !command->GetCallback())
        return false;
    command->GetCallback()(&args, sink ? sink : GetLogSink(), command->GetUser());
    return true;
}

}  // namespace Vask
