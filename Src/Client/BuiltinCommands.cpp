/*
 * Defines the built-in console commands as static objects, each tying a name to a handler that
 * reads its arguments and answers on the sink it is given. A key binding lives in two places: a
 * record in a list here, and an entry in one shared input control that carries the record's id.
 * When the key goes down, the input callback finds the record by that id and toggles its variable
 * or runs its line. Creating and removing bindings must therefore keep both places in step.
 */
#include "Client/BuiltinCommands.h"

#include "Core/CommandArgs.h"
#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/String.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"

#include <cstring>
#include <memory>
#include <vector>

namespace Vask {

namespace {

constexpr int32_t BIND_SWITCH = 1;
constexpr int32_t BIND_COMMAND = 2;
constexpr const char* BIND_CONTROL_NAME = "bind_control";
constexpr int32_t BIND_CONTROL_GROUP = 0;
// Also bounds a bound command line: with its terminator it has to fit in 128 bytes.
constexpr int32_t BIND_WORD_SIZE = 128;
constexpr int32_t FILE_NAME_SIZE = 256;
constexpr int32_t STRING_VALUE_SIZE = 256;

// One binding made with "bind". The input binding holds the record's serial
// id (a binding's user value is 32 bits wide).
struct BindRecord {
    int32_t kind = 0;
    // Set for a switch only, and not owned by the record. For a command it stays null and the line
    // below holds the text.
    ConVar* variable = nullptr;
    String command;
    uint32_t id = 0;
    BindRecord* next = nullptr;
    BindRecord* previous = nullptr;
};

// The list owns its records: erasing one or clearing the list frees them, so a pointer from
// FindRecord must not be kept across either.
OwningList<BindRecord, &BindRecord::next, &BindRecord::previous> g_BindRecords;
// Ids count up from 1 and are not given again when a record goes, short of 32-bit wrap-around. A
// binding left without its record thus finds nothing, not somebody else's record.
uint32_t g_dwNextBindId = 1;

BindRecord* FindRecord(uint32_t id)
{
    for (BindRecord* record = g_BindRecords.Head(); record; record = record->next)
        if (record->id == id)
            return record;
    return nullptr;
}

// The key of a "bind" or "unbind" argument: the text after its last ":"
// (a device prefix), looked up among the key names; 0 when none.
int KeyOfArgument(const char* word, const char** keyName)
{
    // With "a:b:F1" the name is "F1". It is set even when the lookup fails, because callers print
    // it in their error message, and it points into word, so it lasts no longer than that buffer.
    const char* colon = std::strrchr(word, ':');
    *keyName = colon ? colon + 1 : word;
    return FindKeyCode(*keyName);
}

// The name comes separately so that "getv" can echo it as typed. A variable of another type prints
// nothing.
void PrintVariable(LogSink* output, const char* name, const ConVar& variable)
{
    switch (variable.GetType()) {
    case ConVar::TYPE_BOOL:
        LogSink::Printf(output, "%s = %s", name, variable.GetBool() ? "true" : "false");
        break;
    case ConVar::TYPE_FLOAT:
        LogSink::Printf(output, "%s = %f", name, static_cast<double>(variable.GetFloat()));
        break;
    case ConVar::TYPE_STRING:
        LogSink::Printf(output, "%s = \"%s\"", name, variable.GetString());
        break;
    case ConVar::TYPE_INT:
        LogSink::Printf(output, "%s = %d", name, variable.GetInt());
        break;
    default:
        break;
    }
}

// The input server calls this on every change of a "bind_control" binding.
void BindHandler(InputControl*, InputBinding* binding, void*)
{
    // Releases are reported as well as presses. Skipping the zero state makes one keystroke toggle
    // a switch once, not twice.
    if (!binding->state || g_BindRecords.IsEmpty())
        return;
    BindRecord* record = FindRecord(static_cast<uint32_t>(binding->userValue));
    // The record can be gone while its binding still exists; such a key does nothing.
    if (!record)
        return;
    if (record->kind == BIND_SWITCH) {
        if (record->variable)
            record->variable->SetBool(!record->variable->GetBool());
    } else {
        // The record may go while its line runs ("unbind" of its own key).
        const String line(record->command);
        ExecuteCommand(line.c_str(), nullptr);
    }
}

void CmdExit(CommandArgs*, LogSink*, void*)
{
    if (RootServer* root = GetRootServer())
        root->Quit();
}

void CmdShowTextures(CommandArgs*, LogSink* output, void*)
{
    // Prints nothing as long as there is no render server.
    if (RenderServer* render = GetRenderServer())
        render->PrintTextures(output);
}

void CmdBind(CommandArgs* args, LogSink* output, void*)
{
    char keyWord[BIND_WORD_SIZE];
    char kindWord[BIND_WORD_SIZE];
    char target[BIND_WORD_SIZE];
    // The count includes the command's own name: "bind", key, kind and target make four.
    if (args->GetCount() < 4 || !args->GetWord(1, keyWord, BIND_WORD_SIZE)) {
        LogSink::Print(output, "Bind: Invalid Parameters");
        return;
    }
    const char* keyName = nullptr;
    const int key = KeyOfArgument(keyWord, &keyName);
    if (key == 0) {
        LogSink::Printf(output, "Bind: Unknown key <%s>", keyName);
        return;
    }
    if (!args->GetWord(2, kindWord, BIND_WORD_SIZE)) {
        LogSink::Print(output, "Bind: Invalid Parameters");
        return;
    }
    // Every check comes before a record or binding is made, so a rejected line leaves no half-made
    // binding behind.
    int32_t kind = 0;
    if (ConsoleNameEquals(kindWord, "switch"))
        kind = BIND_SWITCH;
    else if (ConsoleNameEquals(kindWord, "command"))
        kind = BIND_COMMAND;
    else {
        LogSink::Printf(output, "Bind: Unknown bind type <%s>", kindWord);
        return;
    }
    if (!args->GetWord(3, target, BIND_WORD_SIZE)) {
        LogSink::Print(output, "Bind: Invalid Parameters");
        return;
    }
    ConVar* variable = nullptr;
    // A switch is resolved now, so its variable must already exist. A command target that begins
    // with a quote is read again whole, since a word ends at a blank: from "setv a 1" in quotes
    // the first read holds only the part up to setv.
    if (kind == BIND_SWITCH) {
        variable = FindConVar(target);
        if (!variable) {
            LogSink::Printf(output, "Bind: Switch variable <%s> not found", target);
            return;
        }
        // BindHandler flips the variable with GetBool and SetBool, without looking at its type
        // again.
        if (variable->GetType() != ConVar::TYPE_BOOL) {
            LogSink::Print(output, "Bind: Switch variable can be only of type bool");
            return;
        }
    } else if (target[0] == '"' && !args->GetQuoted(3, target, BIND_WORD_SIZE)) {
        LogSink::Print(output, "Bind: Invalid Parameters");
        return;
    }
    InputServer* input = GetInputServer();
    if (!input) {
        LogSink::Print(output, "Bind: No input server");
        return;
    }
    InputControl* control = input->FindControl(BIND_CONTROL_NAME);
    // The control is made by the first binding and shared by later ones, so the callback is set
    // once. The null user pointer is enough because the handler works from the binding's own
    // value.
    if (!control) {
        control = input->CreateControl(BIND_CONTROL_NAME, BIND_CONTROL_GROUP);
        control->callback = BindHandler;
        control->user = nullptr;
    }
    auto owned = std::make_unique<BindRecord>();
    owned->kind = kind;
    owned->variable = variable;
    owned->command = kind == BIND_COMMAND ? target : "";
    owned->id = g_dwNextBindId++;
    // The list takes ownership and the returned pointer stays usable. The record goes in before
    // its binding, so a key that fires finds it.
    BindRecord* record = g_BindRecords.PushBack(std::move(owned));
    // An earlier binding of the same key is not looked for here; "unbind" removes them together.
    control->AddBinding(0, static_cast<int16_t>(key), 0, BINDING_NOTIFY, static_cast<int32_t>(record->id));
}

void CmdUnbind(CommandArgs* args, LogSink* output, void*)
{
    char keyWord[BIND_WORD_SIZE];
    if (args->GetCount() < 2 || !args->GetWord(1, keyWord, BIND_WORD_SIZE)) {
        LogSink::Print(output, "Unbind: Invalid Parameters");
        return;
    }
    const char* keyName = nullptr;
    const int key = KeyOfArgument(keyWord, &keyName);
    if (key == 0) {
        LogSink::Printf(output, "Unbind: Unknown key <%s>", keyName);
        return;
    }
    InputServer* input = GetInputServer();
    InputControl* control = input ? input->FindControl(BIND_CONTROL_NAME) : nullptr;
    // Without the control no "bind" has succeeded yet, so there is nothing to remove and nothing
    // is printed.
    if (!control)
        return;
    std::vector<int> removed;
    for (int i = 0; i < control->bindings.Count(); ++i) {
        const InputBinding& binding = control->bindings[i];
        if (binding.key1 != key)
            continue;
        // The record goes first; its binding follows below, and until then its id leads nowhere.
        if (BindRecord* record = FindRecord(static_cast<uint32_t>(binding.userValue)))
            g_BindRecords.Erase(record);
        removed.push_back(i);
    }
    // The indexes were gathered in rising order and are removed from the back. With 1 and 3,
    // removing 1 first would move the old 3 to place 2 and the next removal would hit the wrong
    // binding.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it)
        control->RemoveBindingAt(*it);
}

void CmdSetVariable(CommandArgs* args, LogSink* output, void*)
{
    if (args->GetCount() < 3) {
        LogSink::Print(output, "Setv: Not enought arguments");
        return;
    }
    ConVar* variable = FindConVar(args->GetArg(1));
    if (!variable) {
        LogSink::Printf(output, "Setv: Variable <%s> not found", args->GetArg(1));
        return;
    }
    // The variable's own type decides how the argument is read, so "setv" changes the value and
    // never the type. Types without a case are left alone.
    switch (variable->GetType()) {
    case ConVar::TYPE_BOOL:
        variable->SetBool(args->GetBool(2));
        break;
    case ConVar::TYPE_FLOAT:
        variable->SetFloat(args->GetFloat(2));
        break;
    case ConVar::TYPE_STRING: {
        char text[STRING_VALUE_SIZE];
        // Read as quoted text, so a string value may contain blanks; it has to fit the local
        // buffer of 256 bytes.
        variable->SetString(args->GetQuoted(2, text, STRING_VALUE_SIZE));
        break;
    }
    case ConVar::TYPE_INT:
        variable->SetInt(args->GetInt(2));
        break;
    default:
        break;
    }
}

void CmdGetVariable(CommandArgs* args, LogSink* output, void*)
{
    if (args->GetCount() < 2) {
        LogSink::Print(output, "Getv: Not enought arguments");
        return;
    }
    const ConVar* variable = FindConVar(args->GetArg(1));
    if (!variable) {
        LogSink::Printf(output, "Getv: Variable <%s> not found", args->GetArg(1));
        return;
    }
    PrintVariable(output, args->GetArg(1), *variable);
}

void CmdListVariables(CommandArgs*, LogSink* output, void*)
{
    for (const ConVar* variable = GetFirstConVar(); variable; variable = variable->GetNext())
        PrintVariable(output, variable->GetName(), *variable);
}

void CmdListCommands(CommandArgs*, LogSink* output, void*)
{
    for (const ConCommand* command = GetFirstCommand(); command; command = command->GetNext())
        LogSink::Print(output, command->GetName());
}

void CmdDescribe(CommandArgs* args, LogSink* output, void*)
{
    if (args->GetCount() < 2) {
        LogSink::Print(output, "CmdInfo: Not enought arguments");
        return;
    }
    const ConCommand* command = FindCommand(args->GetArg(1));
    // An unknown name gets no answer, while a known command without a description gets a fixed
    // text.
    if (!command)
        return;
    LogSink::Print(output, command->GetDescription() ? command->GetDescription() : "No description");
}

void CmdParseFile(CommandArgs* args, LogSink* output, void*)
{
    // The file's own lines overwrite the arguments: the name is copied first.
    char file[FILE_NAME_SIZE];
    if (args->GetCount() < 2 || !args->GetWord(1, file, FILE_NAME_SIZE)) {
        LogSink::Print(output, "ParseFile: File not specified");
        return;
    }
    ExecFile(file, output);
}

// Static objects of one source file are built in the order they are defined, so moving these lines
// changes the order of registration.
ConCommand g_ExitCommand("exit", CmdExit);
ConCommand g_ShowTexturesCommand("showtex", CmdShowTextures, "Show loaded textures");
ConCommand g_BindCommand("bind", CmdBind, "Bind commands to input");
ConCommand g_UnbindCommand("unbind", CmdUnbind, "Unbind commands from input");
ConCommand g_SetVariableCommand("setv", CmdSetVariable, "Set variable value");
ConCommand g_GetVariableCommand("getv", CmdGetVariable, "Get variable value");
ConCommand g_ListVariablesCommand("listv", CmdListVariables, "List variables");
ConCommand g_ListCommandsCommand("listc", CmdListCommands, "List commands");
ConCommand g_DescribeCommand("dc", CmdDescribe, "Show command description");
ConCommand g_ParseFileCommand("parsefile", CmdParseFile, "Parse script file");

}  // namespace

// Frees the records only. Bindings in the input control stay, but BindHandler returns at once
// while the list is empty. The id counter runs on, so bindings made later do not share ids with
// the old ones.
void FreeBindRecords()
{
    g_BindRecords.Clear();
}

// Walks the whole list on each call, as no running count is kept.
int GetBindRecordCount()
{
    int count = 0;
    for (const BindRecord* record = g_BindRecords.Head(); record; record = record->next)
        ++count;
    return count;
}

}  // namespace Vask
