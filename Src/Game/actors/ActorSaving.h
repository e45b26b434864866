#pragma once
// The actor's side of a save: the animation's state by name (the ragdoll's
// record or the animator's layers), the actor's own fields in their order,
// the template a reader finds by name, the place of the restored actor and
// the room its node goes back to; and what the record leaves for the end of
// the load.
//
// The record's order is the actor's Serialize: the part writes where the
// actor wrote.
#include <cstdint>

namespace Vask {

class BaseActor;
class RecordArchive;
class World;

// What an actor's save record leaves for the end of the load, from Restore
// to PostLoad: the saved references, model skin and word, the animation
// condition, the entry of the level's restore table, the saved room, and
// whether it is to be put beside the stairs it stood on.
struct ActorRestoreState {
    uint32_t carriedId = 0;
    uint32_t backPackId = 0;
    uint32_t handsItemId = 0;
    int32_t entry = -1;
    // The saved room's id of the node (-1 the open ground, -2 none saved).
    int32_t room = -2;
    int32_t modelSkin = 0;
    uint32_t modelWord = 0xFFFFFFFFu;
    int32_t condition = 0;
    bool putBesideStairs = false;
};

class ActorSaving {
    friend class BaseActor;

public:
    explicit ActorSaving(BaseActor& actor) : m_actor(actor) {}
    ActorSaving(const ActorSaving&) = delete;
    ActorSaving& operator=(const ActorSaving&) = delete;

    // The parts of the actor's record: its animation's state by name (the
    // ragdoll's record or the animator's layers), then its own fields.
    void SerializeAnimationState(RecordArchive& archive);
    void SerializeActorFields(RecordArchive& archive, int32_t version);
    // A reader's template of the record's name; false, logged, when there is
    // none.
    bool FindRestoredTemplate(const char* templateName);
    // A reader's last step: an actor saved stepping onto the stairs is put
    // beside them.
    void PlaceRestoredActor();
    // After a load: the node, just registered by its box, back in the room
    // the save kept for it.
    void RestoreSavedRoom(World* world);
    // After a load: the notifications of the animations up to their
    // restored times count as given.
    void SkipToldNotifications();
    const ActorRestoreState& Restored() const { return m_restore; }
    ActorRestoreState& Restored() { return m_restore; }

private:
    BaseActor& m_actor;
    ActorRestoreState m_restore;
};

}  // namespace Vask
