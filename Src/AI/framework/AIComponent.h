#pragma once
// The common base of the AI services of a level and the factory that makes
// them. The AI manager keeps them in a table of 255 entries under fixed ids,
// ticks some of them, tells them when its set of active NPCs changes, lets
// them read their settings, forget objects that leave the level, and saves
// and loads them.
#include "AI/framework/Archive.h"

#include <cstdint>

namespace Vask {

class AIManager;
class StreamReader;
class StreamWriter;
struct VScriptNode;

// The least version of a component's late record (flag bytes, which older
// saves hold in its place, never read as that much).
constexpr uint16_t AI_LATE_RECORD_VERSION_MIN = 0x1000;

enum AIComponentId : int32_t {
    AI_TACTICAL_SERVICE = 0,
    AI_PLAYER_SIGHT_FIELD = 1,
    AI_GRENADE_ANALYZER = 2,
    AI_ROOM_ANALYZER = 3,
    AI_CAMOUFLAGE_ANALYZER = 4,
    AI_ANCHOR_MANAGER = 5,
    AI_CONFERENCE_MANAGER = 6,
    AI_RISK_LEVEL_ANALYZER = 7,
    AI_FIRING_POSITION_CHECKER = 8,
    AI_SOUND_SYSTEM = 9,
    AI_PATH_MANAGER = 10,
    AI_ZONE_MANAGER = 11,
    AI_WEAR_FORM_MANAGER = 12,
    AI_VISION_ANALYZER = 13,
    AI_ANIMATION_CONFIGURATOR = 14,
    AI_COMPONENT_IDS = 15,    // ids the factory and the manager fill
    AI_COMPONENT_TABLE = 255  // entries of the manager's table; the rest stay empty
};

// The figures of a level that bound what the AI's lists hold: the room made
// for them when the level's AI comes up, so that play grows none of them.
struct AIRoomFigures {
    int32_t brains = 0;     // the NPCs' brains
    int32_t actors = 0;     // the brains and the player
    int32_t waypoints = 0;  // of every network of the level
    int32_t zones = 0;
    int32_t forms = 0;      // the player's wear forms, and his own clothes
};

class AIComponent : public SavedRecord<AIComponent> {
public:
    AIComponent() = default;
    AIComponent(const AIComponent&) = delete;
    AIComponent& operator=(const AIComponent&) = delete;
    virtual ~AIComponent() = default;

    // Bytes of its saved state, for the manager's memory report.
    virtual int32_t GetSize() const = 0;
    virtual void Update() {}
    virtual void PostUpdate() {}
    // Told only when the manager's set of active NPCs has changed.
    virtual void UpdatePerception() {}
    virtual bool LoadConfig(const VScriptNode* /*node*/) { return true; }
    virtual bool Check() { return true; }
    // Saved by its owner elsewhere, not in the manager's component pass.
    virtual bool IsSavedSeparately() const { return false; }
    // An object leaves the level: drop every reference to it.
    virtual void ForgetActor(void* /*object*/) {}
    // The component's record in the manager's save: one list of fields, run
    // with a writer for the save and with a reader for the load.
    virtual bool Serialize(ArchiveStream& /*stream*/) { return true; }
    // A record that older saves do not hold: the manager reads its stored
    // version (at least AI_LATE_RECORD_VERSION_MIN) and hands it on; the
    // record reads the rest. Older saves keep the component as it is.
    virtual bool HasLateRecord() const { return false; }
    bool LoadLateRecord(StreamReader& reader, uint16_t storedVersion)
    {
        ArchiveStream stream = ArchiveStream::Reading(reader);
        stream.storedVersion = storedVersion;
        return Serialize(stream);
    }
    virtual void OnLoaded() {}
    // Room in its lists for what the level can put in them.
    virtual void MakeRoom(const AIRoomFigures& /*figures*/) {}

    // Set on every table component while the manager's state is loaded.
    void SetLoading(bool on)
    {
        if (on)
            m_dwFlags |= FLAG_LOADING;
        else
            m_dwFlags &= ~FLAG_LOADING;
    }
    bool IsLoading() const { return (m_dwFlags & FLAG_LOADING) != 0; }

private:
    static constexpr uint32_t FLAG_LOADING = 0x1;
    uint32_t m_dwFlags = 0;
};

// Makes the components 1 to 14 for a manager; a creator gives null for a
// component that is not built yet (the manager runs without it). The manager owns what it gets.
class AIComponentFactory {
public:
    explicit AIComponentFactory(AIManager* manager) : m_pManager(manager) {}
    virtual ~AIComponentFactory() = default;

    virtual AIComponent* CreatePlayerSightField();
    virtual AIComponent* CreateGrenadeAnalyzer();
    virtual AIComponent* CreateFiringPositionChecker();
    virtual AIComponent* CreateConferenceManager();
    virtual AIComponent* CreateCamouflageAnalyzer();
    virtual AIComponent* CreateRiskLevelAnalyzer();
    virtual AIComponent* CreateAnchorManager();
    virtual AIComponent* CreateRoomAnalyzer();
    virtual AIComponent* CreateSoundSystem();
    virtual AIComponent* CreatePathManager();
    virtual AIComponent* CreateZoneManager();
    virtual AIComponent* CreateWearFormManager();
    virtual AIComponent* CreateVisionAnalyzer();
    virtual AIComponent* CreateAnimationConfigurator();
    // Made by the manager itself, last; through here so that tests and later
    // builds can supply it.
    virtual AIComponent* CreateTacticalService();

protected:
    AIManager* GetManager() const { return m_pManager; }

private:
    AIManager* m_pManager;
};

}  // namespace Vask
