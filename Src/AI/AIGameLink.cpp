// The AI as the game and the application reach it: the manager a level
// makes (through the link that StartupAI installs), the level as the
// manager's host, and the application's AI link.
#include "AI/AIGameLink.h"

#include "AI/AIHost.h"
#include "AI/AILink.h"
#include "AI/AIManager.h"
#include "Game/Level.h"
#include "World/World.h"

namespace Vask {

namespace {

// The level as the AI manager's owner.
class LevelAIHost final : public AILevelHost {
public:
    explicit LevelAIHost(Level* level) : m_pLevel(level) {}

    float GetGameTime() const override { return m_pLevel->GetLevelTime(); }
    void NotifyAI(uint32_t key, intptr_t a, intptr_t b) override { m_pLevel->OnEvent(key, a, b); }
    void FireActionHandlers(int32_t kind, int32_t group) override { m_pLevel->FireActionHandlers(kind, group, 0); }
    bool HasVisArea(int32_t id) const override
    {
        World* world = m_pLevel->GetWorld();
        return world && world->FindVisAreaById(id) != WorldHandle<VisArea>(WORLD_HANDLE_NONE);
    }

private:
    Level* m_pLevel;
};

// The host lives in a base of its own, so that it exists before the
// manager that is given it.
struct LevelAIHostHolder {
    explicit LevelAIHostHolder(Level* level) : host(level) {}
    LevelAIHost host;
};

class LevelAIManager final : private LevelAIHostHolder, public AIManager {
public:
    explicit LevelAIManager(Level* level) : LevelAIHostHolder(level), AIManager(&host) {}
};

class LevelAIManagerLink final : public AIManagerLink {
public:
    AIManagerBase* CreateAIManager(Level* level) override { return CreateLevelAIManager(level); }
};

class GameAILink final : public AILink {
public:
    void StartupAI() override { g_AIManagerLink.Install(&m_Managers); }
    void ShutdownAI() override { g_AIManagerLink.Install(nullptr); }
    void SetupAIDifficulty(int32_t difficulty) override { m_iDifficulty = difficulty; }
    void SetCheatFlag(uint32_t flag, const char* text) override
    {
        if (!text)
            m_dwCheatFlags ^= flag;
        else if (*text == '\0')
            m_dwCheatFlags &= ~flag;
        else
            m_dwCheatFlags |= flag;
    }
    uint32_t GetCheatFlags() override { return m_dwCheatFlags; }
    int32_t GetErrorStackCount() override { return 0; }
    void GetErrorStackEntry(int32_t, const char** text, int32_t* number) override
    {
        *text = "";
        *number = 0;
    }

    int32_t GetDifficulty() const { return m_iDifficulty; }

private:
    LevelAIManagerLink m_Managers;
    int32_t m_iDifficulty = 1;
    uint32_t m_dwCheatFlags = 0;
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
