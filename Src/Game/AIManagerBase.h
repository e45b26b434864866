#pragma once
// The AI manager of a level as the game sees it: the operations the level,
// its actors and its items call, in the order of the manager's virtual
// operations. Each does nothing here; the AI library derives its manager
// from this base and installs the link that makes it (g_AIManagerLink) when
// the application starts the AI. Without it a level runs without AI.
#include "Core/Math.h"
#include "Core/ServiceSlot.h"

#include <cstdint>

namespace Vask {

class BaseEntity;
class CustomParams;
class DebugOverlay;
class IFileStream;
class Level;
class LevelFileListener;
class StreamReader;
class StreamWriter;

// Options of AddTypedSound: flags 1 empties the type's list first, 2 lets
// the minimum interval apply.
struct TypedNoiseOptions {
    uint32_t flags = 0;
    float minimumInterval = 0.0f;
};

// Game events of HandleEvent (the types the level raises itself).
// 5 and 6: an object the AI watches (a thrown grenade, smoke grenade or
// knife, with its kind code) appears, and goes off, burns out, is picked up
// or destroyed.
constexpr int32_t AI_EVENT_OBJECT_THROWN = 5;
constexpr int32_t AI_EVENT_OBJECT_GONE = 6;
constexpr int32_t AI_EVENT_ACTOR_HIT_OR_KILLED = 10;
// 11 and 12: a decamouflage stimulus of the player begins (the record) and
// ends (its kind).
constexpr int32_t AI_EVENT_STIMULUS_BEGIN = 11;
constexpr int32_t AI_EVENT_STIMULUS_END = 12;
constexpr int32_t AI_EVENT_PLAYER_KILLED = 13;
constexpr int32_t AI_EVENT_BULLET_IMPACT = 15;
constexpr int32_t AI_EVENT_OBJECT_ADDED = 17;
// 18 and 19: the player takes a vehicle's driver's place (the vehicle), and
// leaves it.
constexpr int32_t AI_EVENT_VEHICLE_ENTERED = 18;
constexpr int32_t AI_EVENT_VEHICLE_LEFT = 19;
// A vehicle has struck an actor down (vehicle, actor).
constexpr int32_t AI_EVENT_VEHICLE_HIT_ACTOR = 20;
constexpr int32_t AI_EVENT_WEAR_FORM = 24;

// The decamouflage stimulus of an action of the player (event 11, ended by
// event 12 with its kind): kind (-1 none), flags (bit 0: it expires after
// its lifetime and survives a load), the near and far distances and the
// fifth word (its factor or lifetime).
struct AISoundEvent {
    int32_t kind = -1;
    int32_t flags = 0;
    float nearDistance = 0.0f;
    float farDistance = 0.0f;
    float factor = 0.0f;
    int32_t spare = 0;
    uint8_t spareByte = 0;
};

// Types of typed noises, the numbers of the AI's sound settings: 1 Whistle,
// 2 PlayerMovement, 3 BodyFall, 4 Hit, 5 PlayerShooting, 6 Explosion,
// 7 Vehicle, 8 Item, 9 Default, 10 Stone, 11 Glass, 12 Horn.
constexpr int32_t AI_NOISE_SHOT = 5;
constexpr int32_t SOUND_TYPE_EXPLOSION = 6;
constexpr int32_t SOUND_TYPE_VEHICLE = 7;
constexpr int32_t SOUND_TYPE_STONE = 10;
constexpr int32_t SOUND_TYPE_HORN = 12;

// A character as the level map shows it, from its AI: where it stands and
// looks, its field of view and how alert it is.
constexpr uint32_t AI_MAP_SHOWN = 0x1;          // its AI lets the map show its field of view
constexpr uint32_t AI_MAP_SEES_DISGUISE = 0x2;  // it can see through the player's disguise
constexpr uint32_t AI_MAP_QUIET = 0x4;          // unconscious or otherwise still
constexpr uint32_t AI_MAP_DEAD = 0x8;
constexpr uint32_t AI_MAP_ASLEEP = 0x10;    // its AI sleeps
constexpr uint32_t AI_MAP_DISABLED = 0x20;  // its AI is switched off
constexpr uint32_t AI_MAP_UNSEEN = 0x40;    // its model was not drawn in the world view this frame
struct AIMapCharacter {
    BaseEntity* actor = nullptr;
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 eye{0.0f, 0.0f, 0.0f};
    Vec3 facing{0.0f, 0.0f, 1.0f};  // unit, horizontal
    float nearRange = 0.0f;
    float visionRange = 0.0f;
    float visionAngle = 0.0f;  // the whole angle, radians
    int32_t alertState = 0;    // 0 calm, 1 suspicious, 2 alarmed
    float suspicion = 0.0f;
    uint32_t flags = 0;
    int32_t group = -1;  // its AI's alert group; -1 none
};

class AIManagerBase {
public:
    AIManagerBase() = default;
    AIManagerBase(const AIManagerBase&) = delete;
    AIManagerBase& operator=(const AIManagerBase&) = delete;

    // The level file's "WAYP" chunk of size bytes; the stream stands at its
    // payload.
    virtual bool LoadWaypoints(IFileStream* /*stream*/, uint32_t /*size*/) { return true; }
    // The level file's "PATH" chunk; progress goes to the listener.
    virtual bool LoadPaths(IFileStream* /*stream*/, LevelFileListener* /*progress*/) { return true; }
    virtual bool LoadZones(const char* /*path*/) { return true; }
    virtual bool LoadGrassVision(const char* /*path*/) { return true; }
    virtual bool Initialize(const char* /*configPath*/) { return true; }
    virtual bool Shutdown() { return true; }
    virtual bool AssignJob(BaseEntity* /*actor*/, const char* /*jobName*/, CustomParams* /*params*/) { return true; }
    virtual bool AddActor(BaseEntity* /*actor*/, const void* /*properties*/) { return true; }
    virtual void InitPlayer() {}
    // A noise the AI can hear at the position, of the radius and kind.
    virtual void AddSound(const Vec3& /*position*/, float /*radius*/, int32_t /*type*/) {}
    virtual void AddTypedSound(const Vec3& /*position*/, float /*radius*/, int32_t /*type*/,
                               const TypedNoiseOptions* /*options*/)
    {
    }
    virtual void Update(float /*dt*/) {}
    virtual bool Save(StreamWriter* /*writer*/) { return true; }
    virtual bool Load(StreamReader* /*reader*/) { return true; }
    virtual void ClearLoadedTimers() {}
    virtual void RebaseLoadedTimers() {}
    virtual void NotifyLoaded() {}
    virtual bool ValidateAnchors() { return true; }
    // A game event (type, actor or object, parameter); returns 0.
    virtual int32_t HandleEvent(int32_t /*type*/, intptr_t /*actor*/, intptr_t /*param*/) { return 0; }
    virtual void RegisterAnchorAction(BaseEntity* /*anchor*/) {}
    virtual void RemoveActor(BaseEntity* /*anchor*/) {}
    virtual void DebugRender(intptr_t /*a*/, intptr_t /*b*/, intptr_t /*c*/) {}
    // The debug page of that number as lines of the overlay.
    virtual void DrawDebugPage(DebugOverlay& /*overlay*/, int32_t /*page*/) const {}
    virtual ~AIManagerBase() = default;
    // The job of that id for the actor in the level's jobs file.
    virtual bool LoadJobs(BaseEntity* /*actor*/, const char* /*jobId*/) { return false; }
    // The characters with an AI within the box of half size (radius,
    // height, radius) around the centre, at most capacity of them; their
    // count.
    virtual int32_t GetMapCharacters(const Vec3& /*centre*/, float /*radius*/, float /*height*/,
                                     AIMapCharacter* /*out*/, int32_t /*capacity*/) const
    {
        return 0;
    }
};

// Makes the AI manager of a level.
class AIManagerLink {
public:
    virtual ~AIManagerLink() = default;
    // A new manager owned by the level; null: the level runs without AI.
    virtual AIManagerBase* CreateAIManager(Level* /*level*/) { return nullptr; }
};

inline constinit ServiceSlot<AIManagerLink> g_AIManagerLink;

}  // namespace Vask
