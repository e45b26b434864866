#pragma once
// The custom animations of an actor: an animation of its animations (not an
// event of its state machine) that scripts, cut-scenes and jobs play over
// the whole body, with the props, sound and effects of the template's
// attachment set and, for animations that reach far, a box of their own;
// and the props the actor holds apart from them.
#include "Sound/SoundManager.h"

#include <cstdint>

namespace Vask {

class BaseActor;
struct AttachmentInstance;

// The custom animation an actor runs (a script's or the AI's idle
// business): the animation, the condition it started under, the template's
// attachments that go with it and the props the actor holds apart from it
// with when to let go of them.
struct ActorCustomAnim {
    int32_t animation = -1;
    int32_t condition = -1;
    AttachmentInstance* attachHandle = nullptr;
    int32_t attachArg = 0;
    AttachmentInstance* heldProps = nullptr;
    bool dropHeldWithCustom = false;
    bool dropHeldWithEvent = false;
};

class ActorCustomAnimation {
    // The actor's save record keeps the animation and its argument.
    friend class ActorSaving;
    friend class BaseActor;

public:
    explicit ActorCustomAnimation(BaseActor& actor) : m_actor(actor) {}
    ActorCustomAnimation(const ActorCustomAnimation&) = delete;
    ActorCustomAnimation& operator=(const ActorCustomAnimation&) = delete;

    // Plays the animation on every active blender (faded in over the blend
    // time), the movement idle; false with a negative blend time, an event
    // lock, busy, airborne, body-locked, off the ground, or while another
    // custom animation still plays. One that does not loop stops itself
    // near its end.
    bool Start(int32_t animation, float blendTime, int32_t attachArg);
    // The animation of the name; false for a name the animations lack.
    bool StartByName(const char* name, float blendTime, int32_t attachArg);
    // Changes the custom animation that runs for another, blended over
    // blendTime on every active blender (starts it when none runs); refused
    // like a start, but not for the one that still plays.
    bool Change(int32_t animation, float blendTime, int32_t attachArg);
    // Fades the custom animation out; back to the group's "Idle" state when
    // no event changed the condition meanwhile.
    void Stop();
    void Forget();
    bool IsPlaying() const;
    int32_t GetAnimation() const { return m_custom.animation; }
    // A custom animation that does not loop stops near its end; the props
    // and the sound that wait for it come.
    void Check();
    // After a load: the attachment's sound of a custom animation that plays
    // once starts again at once, one of a looped animation waits for its
    // loop.
    void RestartAttachment();
    // After a load: the attachments of the restored custom animation, its
    // sound left to RestartAttachment.
    void StartAttachment();
    // The props, sound and effects of the template's attachment set that
    // go with the running custom animation; null for none.
    AttachmentInstance* GetAttachHandle() const { return m_custom.attachHandle; }
    int32_t GetAttachArg() const { return m_custom.attachArg; }
    // Stops the custom animation's attachments.
    void ReleaseAttachHandle();
    // Props of the template's attachment set that the actor holds apart
    // from its custom animations (a smoker's cigarette from his smoke's
    // start to its end): the entry of the named animation is hung and
    // shown at once, in place of props held before. False when the set has
    // no entry for it or nothing could be hung.
    bool HoldProps(const char* animation);
    // Lets go of the held props now.
    void DropHeldProps();
    // Lets go of the held props once the running custom animation is over
    // (now when none runs).
    void DropHeldPropsAfterAnim();
    // Lets go of the held props once the animations of the tracked event
    // are over (now when none is tracked).
    void DropHeldPropsAfterEvent();
    AttachmentInstance* GetHeldProps() const { return m_custom.heldProps; }
    // The default box again when a custom animation brought its own.
    void PutBackDefaultBounds();
    // The seconds the custom animation has run on the torso blender; 0
    // when it does not play there.
    float GetTime() const;
    // Where a custom animation's sound plays: the custom animation's time
    // on the torso blender as a fraction of the sound's length (0 without
    // one); value is the actor.
    static float SoundPosition(SoundHandle effect, uintptr_t value);

private:
    // Plays a custom animation on the active blenders and makes it the
    // actor's running one (idle movement, the custom flag of the animation
    // flags, the condition it started under, its attachments).
    void Run(int32_t animation, float blendTime, int32_t attachArg);

    BaseActor& m_actor;
    ActorCustomAnim m_custom;
};

}  // namespace Vask
