#pragma once
// Script modules: the tables of native functions that the program's
// subsystems offer to scripts. Every module is a static object that links
// itself into one global list as it is constructed; once the script host
// exists, the application asks all of them to register.
//
// The program's modules, in list order, come from their own subsystems:
// "BaseCombatActor", "BaseEntity", "BaseItemContainer", "Trigger", "System",
// "CutScene", "INode", "Job", "AI", "NPC" and a second "NPC" (the template
// functions of the NPC brain). Each derives from ScriptModule.
namespace Vask {

class ScriptHost;

class ScriptModule {
public:
    ScriptModule();
    ScriptModule(const ScriptModule&) = delete;
    ScriptModule& operator=(const ScriptModule&) = delete;

    virtual const char* GetName() const = 0;
    // Puts the module's functions and constants into the interpreter.
    virtual void Register(ScriptHost* host) = 0;
    // Removes them.
    virtual void Unregister(ScriptHost* host) = 0;
    virtual ~ScriptModule();

    ScriptModule* GetNext() const { return m_pNext; }
    static ScriptModule* GetFirst() { return s_pHead; }

private:
    ScriptModule* m_pNext = nullptr;
    ScriptModule* m_pPrev = nullptr;

    static ScriptModule* s_pHead;
    static ScriptModule* s_pTail;
};

// When a host exists: Register (Unregister) of every module in list order.
void RegisterScriptModules();
void UnregisterScriptModules();
// The first module whose name equals name without regard to case, or null.
ScriptModule* FindScriptModule(const char* name);

}  // namespace Vask
