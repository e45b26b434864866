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

// The numbered game events of HandleEvent; the typed calls below raise the
// same events. Types 7 and 8 are not used.
constexpr int32_t AI_EVENT_CLOTHES_CHANGE_BEGIN = 1;  // the player starts to change clothes
constexpr int32_t AI_EVENT_CLOTHES_CHANGE_END = 2;    // and has changed them
constexpr int32_t AI_EVENT_ACTORS_TOUCHED = 3;        // (actor, other actor)
constexpr int32_t AI_EVENT_CLOSE_COMBAT_BLOW = 4;     // (1 landed or 0 missed, struck actor)
constexpr int32_t AI_EVENT_OBJECT_KNOWN = 5;          // (object, AI_OBJECT_* kind)
constexpr int32_t AI_EVENT_OBJECT_GONE = 6;           // (object, AI_OBJECT_* kind)
constexpr int32_t AI_EVENT_ACTOR_HIT = 9;             // (actor, const AIHitRecord*)
constexpr int32_t AI_EVENT_ACTOR_DOWN = 10;           // (actor, action-handler event: 0 killed, 1 hit)
constexpr int32_t AI_EVENT_STIMULUS_BEGIN = 11;       // (const AISoundEvent*)
constexpr int32_t AI_EVENT_STIMULUS_END = 12;         // (AI_STIMULUS_* kind)
constexpr int32_t AI_EVENT_PLAYER_DOWN = 13;          // the player's actor became a body
constexpr int32_t AI_EVENT_GLOBAL_ALERT = 14;         // (on: non-zero)
constexpr int32_t AI_EVENT_BULLET_IMPACT = 15;        // (shooter, bullet point as const Vec3*)
constexpr int32_t AI_EVENT_ANCHOR_NEAR = 16;          // (actor, anchor point)
constexpr int32_t AI_EVENT_OBJECT_MOVED = 17;         // (object): its box changed
constexpr int32_t AI_EVENT_VEHICLE_ENTERED = 18;      // (vehicle) the player drives
constexpr int32_t AI_EVENT_VEHICLE_LEFT = 19;         // (vehicle) the player got out
constexpr int32_t AI_EVENT_VEHICLE_HIT_ACTOR = 20;    // (vehicle, actor struck down)
constexpr int32_t AI_EVENT_PLAYER_FORM_CHANGED = 21;  // the AI's model of the player wears another form
constexpr int32_t AI_EVENT_STRUCK_BY_ITEM = 22;       // (actor, flying item)
constexpr int32_t AI_EVENT_STRUCK_BY_WEAPON = 23;     // (actor, flying weapon)
constexpr int32_t AI_EVENT_WEAR_FORM = 24;            // (form name, wear-form id)
constexpr int32_t AI_EVENT_DOOR_MOVED = 25;           // (door) opens or closes
constexpr int32_t AI_EVENT_TASK_REPORT = 101;         // (brain, task type it started)
constexpr int32_t AI_EVENT_ALERT_CALL_STARTED = 102;  // (brain) about to call the alert

// What event 9 carries of a hit: where it came from and the body part it
// met (the part's four-character tag, 'LHIP' a thigh; 0 none known).
struct AIHitRecord {
    Vec3 direction{0.0f, 0.0f, 0.0f};
    int32_t bodyPart = 0;
};

// Kinds of the objects the AI is told of (events 5 and 6); the AI keeps
// them as danger codes, (priority << 16) | the slot of the recent danger.
constexpr int32_t AI_OBJECT_SMOKE_GRENADE = 0x10003;
constexpr int32_t AI_OBJECT_BODY = 0x30002;  // a downed actor
constexpr int32_t AI_OBJECT_KNIFE = 0x40001;
constexpr int32_t AI_OBJECT_GRENADE = 0x50000;

// Kinds of the player's decamouflage stimuli: lock picking, placing a mine,
// a charge or a trap, a grenade thrown, a knife attack, a look (the photo
// camera, a picture, the key-hole look), and the level script's own.
constexpr int32_t AI_STIMULUS_LOCK_PICK = 0;
constexpr int32_t AI_STIMULUS_PLACING = 1;
constexpr int32_t AI_STIMULUS_GRENADE = 2;
constexpr int32_t AI_STIMULUS_KNIFE = 3;
constexpr int32_t AI_STIMULUS_LOOK = 4;
constexpr int32_t AI_STIMULUS_SCRIPT = 5;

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

// Types of noises (AddSound, AddTypedSound), the numbers of the AI's sound
// settings.
constexpr int32_t SOUND_TYPE_WHISTLE = 1;
constexpr int32_t SOUND_TYPE_PLAYER_MOVEMENT = 2;
constexpr int32_t SOUND_TYPE_BODY_FALL = 3;
constexpr int32_t SOUND_TYPE_HIT = 4;
constexpr int32_t SOUND_TYPE_SHOOTING = 5;
constexpr int32_t SOUND_TYPE_EXPLOSION = 6;
constexpr int32_t SOUND_TYPE_VEHICLE = 7;
constexpr int32_t SOUND_TYPE_ITEM = 8;
constexpr int32_t SOUND_TYPE_DEFAULT = 9;
constexpr int32_t SOUND_TYPE_STONE = 10;
constexpr int32_t SOUND_TYPE_GLASS = 11;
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
    // A game event by its number (AI_EVENT_*: type, actor or object,
    // parameter); returns 0. The game itself raises its events through the
    // typed calls below; scripts and the AI's own parts use the number.
    virtual int32_t HandleEvent(int32_t /*type*/, intptr_t /*actor*/, intptr_t /*param*/) { return 0; }

    // ---- the game's events, one call each --------------------------------
    // The player's actor starts to change clothes, and has changed them.
    virtual void OnClothesChangeBegin() {}
    virtual void OnClothesChangeEnd() {}
    // Two actors' bodies touched (with the player, the player first).
    virtual void OnActorsTouched(BaseEntity* /*actor*/, BaseEntity* /*other*/) {}
    // A close-combat blow of the striker (null when not known) at the
    // struck actor landed or missed.
    virtual void OnCloseCombatBlow(BaseEntity* /*striker*/, bool /*landed*/, BaseEntity* /*struck*/) {}
    // An object of the kind (AI_OBJECT_*) becomes known to the AI, and
    // leaves the level (kind 0: an item that is no longer watched).
    virtual void OnObjectKnown(BaseEntity* /*object*/, int32_t /*kind*/) {}
    virtual void OnObjectGone(BaseEntity* /*object*/, int32_t /*kind*/) {}
    // A hit with a direction reached the actor at the body part (its tag).
    virtual void OnActorHit(BaseEntity* /*actor*/, const Vec3& /*direction*/, uint32_t /*bodyPart*/) {}
    // An actor other than the player was killed (kind 0) or knocked out (1).
    virtual void OnActorDown(BaseEntity* /*actor*/, int32_t /*kind*/) {}
    // A decamouflage stimulus of the player begins, and the one of the kind
    // ends.
    virtual void BeginStimulus(const AISoundEvent& /*stimulus*/) {}
    virtual void EndStimulus(int32_t /*kind*/) {}
    // The player's actor became a body.
    virtual void OnPlayerDown() {}
    // A bullet of the player struck at the point.
    virtual void OnBulletImpact(const Vec3& /*point*/) {}
    // An object that blocks the way (a vehicle) stands somewhere new.
    virtual void OnObjectMoved(BaseEntity* /*object*/) {}
    // The player takes the vehicle's driver's place, and leaves it.
    virtual void OnVehicleEntered(BaseEntity* /*vehicle*/) {}
    virtual void OnVehicleLeft(BaseEntity* /*vehicle*/) {}
    // The vehicle struck the actor down.
    virtual void OnVehicleHitActor(BaseEntity* /*vehicle*/, BaseEntity* /*actor*/) {}
    // A clothing item's wear form: its name and id.
    virtual void RegisterWearForm(const char* /*formName*/, int32_t /*formId*/) {}
    // The door opens or closes.
    virtual void OnDoorMoved(BaseEntity* /*door*/) {}
    // A flying equipment item struck the actor without knocking him out,
    // and a flying weapon struck him.
    virtual void OnStruckByItem(BaseEntity* /*actor*/, BaseEntity* /*item*/) {}
    virtual void OnStruckByWeapon(BaseEntity* /*actor*/, BaseEntity* /*weapon*/) {}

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

// A stimulus of the kind (AI_STIMULUS_*) begins: the AI hears of its record
// (the flags, the near and far distances, the factor). EndStimulus ends it.
inline void RaiseAIStimulus(AIManagerBase& ai, int32_t kind, int32_t flags, float nearDistance, float farDistance,
                            float factor)
{
    AISoundEvent record;
    record.kind = kind;
    record.flags = flags;
    record.nearDistance = nearDistance;
    record.farDistance = farDistance;
    record.factor = factor;
    ai.BeginStimulus(record);
}

}  // namespace Vask
