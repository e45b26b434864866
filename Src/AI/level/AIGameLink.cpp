// The AI as the game and the application reach it: the manager a level
// makes (through the link that StartupAI installs), the level as the
// manager's host, and the application's AI link.
#include "AI/level/AIGameLink.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Angle.h"
#include "AI/framework/Anchor.h"
#include "AI/body/HeadControl.h"
#include "AI/level/LevelDoorQuery.h"
#include "AI/level/LevelNavigationWorld.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/brain/Task.h"
#include "AI/framework/TaskTypeTable.h"
#include "Base/Log.h"
#include "Game/level/Level.h"
#include "World/World.h"

#include <memory>

namespace Vask {

bool AILevelHost::CallLevelFunction(const char* function, const ScriptCallValue* args, int32_t count)
{
    Level* level = GetLevel();
    return level && level->CallLevelFunction(function, args, count, nullptr);
}

namespace {

// The level as the AI manager's owner.
class LevelAIHost final : public AILevelHost {
public:
    explicit LevelAIHost(Level* level) : m_pLevel(level), m_Doors(level) {}

    float GetGameTime() const override { return m_pLevel->GetLevelTime(); }
    float GetPreviousGameTime(float) const override { return m_pLevel->GetPreviousLevelTime(); }
    void NotifyAI(uint32_t key, intptr_t a, intptr_t b) override { m_pLevel->OnEvent(key, a, b); }
    void FireActionHandlers(int32_t kind, int32_t group) override { m_pLevel->FireActionHandlers(kind, group, 0); }
    bool HasVisArea(int32_t id) const override
    {
        World* world = m_pLevel->GetWorld();
        return world && world->FindVisAreaById(id) != WorldHandle<VisArea>(WORLD_HANDLE_NONE);
    }
    Level* GetLevel() const override { return m_pLevel; }
    NPCDoorQuery* GetDoorQuery() override { return &m_Doors; }

private:
    Level* m_pLevel;
    LevelDoorQuery m_Doors;
};

// The host lives in a base of its own, so that it exists before the
// manager that is given it.
struct LevelAIHostHolder {
    explicit LevelAIHostHolder(Level* level) : host(level) {}
    LevelAIHost host;
};

// The level's AI as the game composes it: the manager with the level as
// its host (the clock, the notices, the script, the doors) and the world
// its navigation asks, all connected here.
class LevelAIManager final : private LevelAIHostHolder, public AIManager {
public:
    explicit LevelAIManager(Level* level)
        : LevelAIHostHolder(level), AIManager(&host), m_Navigation(*this, level)
    {
        GetNavigateService()->SetWorld(&m_Navigation);
        if (const char* missing = GetUnsetService())
            LogMessage("Error! The level's AI has no %s", missing);
    }
    ~LevelAIManager() override { GetNavigateService()->SetWorld(nullptr); }

private:
    LevelNavigationWorld m_Navigation;
};

class LevelAIManagerLink final : public AIManagerLink {
public:
    AIManagerBase* CreateAIManager(Level* level) override { return CreateLevelAIManager(level); }
};

class GameAILink final : public AILink {
public:
    // The program's AI: the task types, the decision graphs, the anchor
    // scripts, the settings of "scripts:ai.vaskvs" and those of the normal
    // difficulty.
    void StartupAI() override
    {
        g_AIManagerLink.Install(&m_Managers);
        // The NPC brain, unless a brain maker of its own is installed.
        if (!g_AIBrainMaker.IsInstalled())
            g_AIBrainMaker.Install(&m_Brains);
        m_pTaskTypes = std::make_unique<TaskTypeTable>();
        m_pTaskTypes->Init();
        g_opTaskTypeTable = m_pTaskTypes.get();
        m_pLogic = std::make_unique<LogicManager>();
        m_pAnchorScripts = std::make_unique<AnchorScriptManager>();
        g_opAnchorScriptManager = m_pAnchorScripts.get();
        m_pSettings = std::make_unique<AISettings>();
        g_opAISettings = m_pSettings.get();
        m_pSettings->Load("scripts:ai.vaskvs", AI_SETTINGS_STARTUP_MASK);
        LoadHeadCurves();
        SetupAIDifficulty(1);
    }
    // In the reverse order of the start; the anchor scripts' tables go
    // with their manager.
    void ShutdownAI() override
    {
        g_AIManagerLink.Install(nullptr);
        if (&g_AIBrainMaker.Get() == &m_Brains)
            g_AIBrainMaker.Install(nullptr);
        ClearTaskPools();
        g_opTaskTypeTable = nullptr;
        m_pTaskTypes.reset();
        m_pLogic.reset();
        g_opAnchorScriptManager = nullptr;
        m_pAnchorScripts.reset();
        g_opAISettings = nullptr;
        m_pSettings.reset();
    }
    void SetupAIDifficulty(int32_t difficulty) override
    {
        m_iDifficulty = difficulty;
        if (!m_pSettings)
            return;
        const char* label = GetDifficultyLabel(difficulty);
        if (m_pSettings->Load(GetDifficultySettingsFile(difficulty), AI_SETTINGS_DIFFICULTY_MASK)) {
            const ActorSettings* actor = m_pSettings->GetActor();
            LogMessage("Setup %s [%d]", label, actor ? actor->difficultLevel : -1);
            return;
        }
        LogMessage("Can't setup %s", label);
        // The brains read every set: those no file gave keep their defaults.
        m_pSettings->UseDefaultsForMissing();
    }
    // The test modes are the AI's debug flags: the level's AI reads them.
    void SetCheatFlag(uint32_t flag, const char* text) override
    {
        const bool on = text ? *text != '\0' : (AIManager::GetDebugFlags() & flag) != flag;
        AIManager::SetDebugFlag(flag, on);
    }
    uint32_t GetCheatFlags() override { return AIManager::GetDebugFlags(); }
    int32_t GetErrorStackCount() override { return Vask::GetErrorStackCount(); }
    void GetErrorStackEntry(int32_t index, const char** text, int32_t* number) override
    {
        Vask::GetErrorStackEntry(index, text, number);
    }

    int32_t GetDifficulty() const { return m_iDifficulty; }

private:
    LevelAIManagerLink m_Managers;
    NPCBrainMaker m_Brains;
    std::unique_ptr<TaskTypeTable> m_pTaskTypes;
    std::unique_ptr<LogicManager> m_pLogic;
    std::unique_ptr<AnchorScriptManager> m_pAnchorScripts;
    std::unique_ptr<AISettings> m_pSettings;
    int32_t m_iDifficulty = 1;
};

}  // namespace

AIManagerBase* CreateLevelAIManager(Level* level)
{
    return level ? new LevelAIManager(level) : nullptr;
}

AILink* GetGameAILink()
{
    static GameAILink link;
    return &link;
}

}  // namespace Vask
