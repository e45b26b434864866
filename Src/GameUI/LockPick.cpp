/*
 * Runs the lock-picking window: the player turns a pick to a hidden mark, pushes it in to set a
 * pin, and repeats until the door unlocks. Hud::ShowLockPick opens and closes the window around
 * the single g_LockPick, which holds the door, the actor and the progress. The created event leads
 * to Setup. After that PreInput passes input and frame time to OnInput, which moves the pick
 * through Turn and SetDepth and plays the pin's turn before AdvancePin. The last pin leads to
 * Finish, which unlocks the door and closes the window. SavedLockPick stores who picks which door
 * and how many pins are done, and Reopen replays that count.
 */
#include "GameUI/LockPick.h"

#include "Core/FourCC.h"
#include "Core/Random.h"
#include "Core/RecordArchive.h"
#include "Core/Stream.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/BaseEntity.h"
#include "Game/fixtures/Door.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "Sound/SoundManager.h"
#include "UI/Controls.h"
#include "UI/Server.h"

#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

constexpr int32_t LOCK_KEY_ESCAPE = 1;
constexpr int32_t LOCK_KEY_UP = 200;
constexpr int32_t LOCK_KEY_DOWN = 208;
constexpr int32_t LOCK_KEY_RIGHT = 205;
constexpr int32_t LOCK_MOUSE_LEFT = 257;
constexpr int32_t LOCK_MOUSE_RIGHT = 258;
// The options' bindings the window reads (by their key-configuration
// codes): forward, back, right, the aim button, and the jump and action
// keys that leave.
constexpr const char* BINDING_FORWARD = "KKMF";
constexpr const char* BINDING_BACK = "KKMB";
constexpr const char* BINDING_RIGHT = "KKMR";
constexpr const char* BINDING_AIM = "KKAF";
constexpr const char* BINDING_LEAVE = "KKJM";
constexpr const char* BINDING_USE = "KKAC";
constexpr int32_t LOCK_MAX_BINDINGS = 64;
constexpr uint8_t LOCK_PICK_BLOCK_VERSION = 0x64;
const char* const LOCK_SOUND_NAMES[5] = {"lockpick_1", "lockpick_2", "lockpick_3", "lockpick_4", "lockpick_5"};
// Indexes both LOCK_SOUND_NAMES and the window's sounds array, so the names and these values must
// stay in the same order: SOUND_BLOCKED is 1 and plays "lockpick_2".
enum LockSound { SOUND_MOVED = 0, SOUND_BLOCKED, SOUND_AT_MARK, SOUND_PIN_SET, SOUND_OPEN };

// One object serves every opening, so state left from the last lock has to be reset by Setup,
// LoadSounds or ShowLockPick. The sound ids are kept on purpose of reuse.
LockPickWindow g_LockPick;

int32_t LockCode(const char* code) { return static_cast<int32_t>(MakeFourCC(code)); }

// The key of the options' binding (0 none).
int32_t LockBindingKey(const char* code)
{
    int32_t ids[LOCK_MAX_BINDINGS];
    uint16_t keys[LOCK_MAX_BINDINGS];
    const int32_t count = g_GameUIAppLink->GetKeyBindings(ids, keys, LOCK_MAX_BINDINGS);
    for (int32_t i = 0; i < count; ++i)
        if (static_cast<uint32_t>(ids[i]) == MakeFourCC(code))
            return keys[i];
    return 0;
}

// Zero means both "no key in this event" and "nothing bound", so both are ruled out first;
// otherwise an event without a key would match an unbound action.
bool IsLockKey(int32_t key, const char* binding)
{
    if (key <= 0)
        return false;
    const int32_t bound = LockBindingKey(binding);
    return bound != 0 && bound == key;
}

bool LockKeyDown(int32_t code)
{
    InputServer* input = GetInputServer();
    return input && input->IsKeyDown(code);
}

Window* OpenLockWindow()
{
    Server* server = GetGameUIServer();
    return server ? server->FindWindow(LockCode("LPCK")) : nullptr;
}

}  // namespace

LockPickWindow& GetLockPickWindow() { return g_LockPick; }

bool LockPickWindow::OnEvent(const WindowEvent& event)
{
    // Child controls are passed over: Setup is meant for the top window, the one without a parent.
    if (event.code == WINDOW_EVENT_CREATED && event.window && event.window->GetParent() == nullptr)
        Setup(event.window);
    return false;
}

void LockPickWindow::RotateImage(int32_t id, float degrees)
{
    Window* image = window ? window->FindChild(id) : nullptr;
    if (!image)
        return;
    // The message takes an integer, so the float travels as its raw bits: 1.0f goes as 0x3F800000.
    // A plain numeric conversion would drop the fraction of the angle.
    uint32_t bits = 0;
    std::memcpy(&bits, &degrees, sizeof bits);
    image->HandleMessage(IMAGE_MSG_ROTATION, static_cast<intptr_t>(bits), 0);
}

// Prepares a fresh lock in a new window. The door must already be set, because the number of pins
// comes from it. Scaling comes before the cylinder and pick are measured, so the stored base
// geometry is in screen pixels.
void LockPickWindow::Setup(Window* created)
{
    window = created;
    RenderServer* render = GetRenderServer();
    const int32_t w = render ? render->GetWidth() : 800;
    const int32_t h = render ? render->GetHeight() : 600;
    // Centred, then placed at (10, 10) of an 800 x 600 layout.
    created->SetPosition((w - created->GetWidth()) >> 1, (h - created->GetHeight()) / 2);
    if (w == 800 && h == 600) {
        created->SetPosition(10, 10);
    } else {
        // At 1024 x 768 both coordinates come to 12.8 and are cut to 12, and the scale is 1.28.
        // The width ratio serves both axes, which keeps the pictures' proportions on screens of
        // another shape.
        created->SetPosition(static_cast<int32_t>(10.0f / 800.0f * static_cast<float>(w)),
                             static_cast<int32_t>(10.0f / 600.0f * static_cast<float>(h)));
        const float s = static_cast<float>(w) / 800.0f;
        created->Scale(s, s);
    }
    created->UpdatePosition();

    SetPick(Random() % LOCK_PICK_POSITIONS);
    // Drawn again until it differs from the pick, so the first pin can't be set without turning.
    // The pick must be placed before this loop compares against it.
    int32_t mark = Random() % LOCK_PICK_POSITIONS;
    while (mark == pick)
        mark = Random() % LOCK_PICK_POSITIONS;
    SetTarget(mark);
    pushing = false;
    mustRelease = false;
    char id[5];
    // Hides the whole set of pins first; the loop further down shows just those this door has. The
    // five-byte buffer holds "ZAM", one digit and the terminator, so pin numbers must stay below
    // 10.
    for (int32_t i = 0; i < LOCK_PICK_MAX_PINS; ++i) {
        std::snprintf(id, sizeof id, "ZAM%d", i + 1);
        pins[i] = created->FindChild(LockCode(id));
        if (pins[i])
            pins[i]->SetFlags(pins[i]->GetFlags() | WINDOW_HIDDEN);
        // A template without pictures of its own shows the interface's.
        if (auto* pin = dynamic_cast<Image*>(pins[i]); pin && !pin->GetDrawSprite())
            pin->SetSpriteByName("lp_pin");
    }
    if (auto* cylinder = dynamic_cast<Image*>(created->FindChild(LockCode("KEYR")));
        cylinder && !cylinder->GetDrawSprite())
        cylinder->SetSpriteByName("lp_cylinder");
    pinCount = door ? door->GetPins() : 0;
    if (pinCount > LOCK_PICK_MAX_PINS)
        pinCount = LOCK_PICK_MAX_PINS;
    for (int32_t i = 0; i < pinCount; ++i) {
        if (pins[i])
            pins[i]->SetFlags(pins[i]->GetFlags() & ~WINDOW_HIDDEN);
        // Distinct angles out of 45, 90, ... 315 degrees.
        int32_t k = 0;
        bool taken = true;
        // Zero is refused because such a pin would have no turn to make. That leaves seven angles,
        // so the loop can end only while pinCount is at most 7. Comparing floats for equality
        // works here because multiples of 45 are represented exactly.
        while (taken) {
            k = Random() % 8;
            taken = k == 0;
            for (int32_t j = 0; j < i && !taken; ++j)
                taken = pinAngles[j] == static_cast<float>(k * 45);
        }
        pinAngles[i] = static_cast<float>(k * 45);
        std::snprintf(id, sizeof id, "ZAM%d", i + 1);
        RotateImage(LockCode(id), pinAngles[i]);
    }
    rising = false;
    currentPin = 0;
    if (Window* cylinder = created->FindChild(LockCode("KEYR"))) {
        cylinderWidth = cylinder->GetWidth();
        cylinderHeight = cylinder->GetHeight();
        cylinderX = cylinder->GetX();
        cylinderY = cylinder->GetY();
    }
    Window* pickImage = created->FindChild(LockCode("PKEY"));
    pickBaseX = pickImage ? pickImage->GetX() : 0;
    // Comes last because it places the pick from pickBaseX and compares pick with target.
    SetDepth(0.0f);
}

// Positions count from 0 and sprites from 1: position 3 shows "pt_04" and turns the cylinder to 60
// degrees. The name is a local buffer, so its pointer is valid only during the message.
void LockPickWindow::SetPick(int32_t position)
{
    char name[16];
    std::snprintf(name, sizeof name, "pt_%02d", position + 1);
    if (Window* image = window ? window->FindChild(LockCode("PKEY")) : nullptr)
        image->HandleMessage(IMAGE_MSG_SET_SPRITE, reinterpret_cast<intptr_t>(name), 0);
    pick = position;
    RotateImage(LockCode("KEYR"), static_cast<float>(position * 20));
}

void LockPickWindow::SetTarget(int32_t position)
{
    char name[16];
    std::snprintf(name, sizeof name, "pz_%02d", position + 1);
    if (Window* image = window ? window->FindChild(LockCode("PZIN")) : nullptr)
        image->HandleMessage(IMAGE_MSG_SET_SPRITE, reinterpret_cast<intptr_t>(name), 0);
    target = position;
}

// Moves the pick to depth x, where 0 is fully out and 1 fully in. Away from the mark it stops at
// 0.65. Going past 1 on the mark starts the pin's turn.
void LockPickWindow::SetDepth(float x)
{
    // depthMark follows the pick down and is raised only when a stop is sounded. A pick held
    // against the stop therefore sounds once, and must be drawn back below the stop before it
    // sounds again.
    if (depthMark > x)
        depthMark = x;
    if (x < 0.0f)
        x = 0.0f;
    bool pinDue = false;
    if (x > 1.0f) {
        if (depthMark < 1.0f && pick == target) {
            PlaySound(sounds[SOUND_AT_MARK]);
            // The counters sit one above the sound's index, so SOUND_AT_MARK, which is 2, counts
            // in slot 3. They count even when the sound has no id and stays silent.
            ++played[SOUND_AT_MARK + 1];
            depthMark = 1.0f;
        }
        x = 1.0f;
        pinDue = true;
    }
    // A long frame can carry a wrong pick from 0.65 past 1 in one step; this still brings it back
    // to 0.65.
    if (pick != target && x > 0.65f) {
        if (depthMark < 0.65f) {
            PlaySound(sounds[SOUND_BLOCKED]);
            ++played[SOUND_BLOCKED + 1];
            depthMark = 0.65f;
        }
        x = 0.65f;
    }
    depth = x;
    if (Window* image = window ? window->FindChild(LockCode("PKEY")) : nullptr) {
        // Shifts the picture left by up to 35% of its width. With a base of 100 and a width of
        // 200, depth 0 gives x = 30, depth 0.65 gives 75 and depth 1 gives 100.
        image->SetPosition(static_cast<int32_t>(static_cast<float>(pickBaseX) -
                                                (1.0f - depth) * (static_cast<float>(image->GetWidth()) * 0.35f)),
                           image->GetY());
        image->UpdatePosition();
    }
    // Must wait until depth is stored, since Turn reads it. On the mark depth is now 1 and the pin
    // starts to turn; off the mark it is 0.65 and Turn does nothing.
    if (pinDue)
        TurnLeft();
}

// Serves two purposes: with the pick fully in at the mark it starts the pin's turn and ignores the
// step; otherwise it moves the pick one position, wrapping at both ends.
void LockPickWindow::Turn(int32_t step)
{
    if (pick == target && depth > 0.99f) {
        PlaySound(sounds[SOUND_PIN_SET]);
        ++played[SOUND_PIN_SET + 1];
        riseTime = 0.0f;
        rising = true;
        return;
    }
    // The pick turns only when nearly out, so the player has to draw it back after a wrong try.
    if (depth > 0.25f)
        return;
    int32_t next = pick + step;
    if (next < 0)
        next = LOCK_PICK_POSITIONS - 1;
    else if (next >= LOCK_PICK_POSITIONS)
        next = 0;
    SetPick(next);
    PlaySound(sounds[SOUND_MOVED]);
    ++played[SOUND_MOVED + 1];
}

void LockPickWindow::TurnLeft() { Turn(-1); }
void LockPickWindow::TurnRight() { Turn(1); }

// Hands the pin's angle over to the cylinder as t goes from 0 to 1. With a pin at 90 degrees and
// the pick at position 3, t = 0.5 puts the pin at 45 and the cylinder at 60 + 45 = 105.
void LockPickWindow::AnimatePin(float t)
{
    if (currentPin < 0 || currentPin >= LOCK_PICK_MAX_PINS)
        return;
    char id[5];
    std::snprintf(id, sizeof id, "ZAM%d", currentPin + 1);
    RotateImage(LockCode(id), pinAngles[currentPin] * (1.0f - t));
    RotateImage(LockCode("KEYR"), static_cast<float>(pick * 20) + pinAngles[currentPin] * t);
}

// Ends the current pin and either sets up the next one or finishes. Both the end of the animation
// and Reopen call it.
void LockPickWindow::AdvancePin()
{
    if (currentPin >= pinCount)
        return;
    if (pins[currentPin])
        pins[currentPin]->SetFlags(pins[currentPin]->GetFlags() | WINDOW_HIDDEN);
    ++currentPin;
    if (currentPin < pinCount) {
        // In play the pick still stands at the old mark, so a different new mark forces the player
        // to turn it again.
        int32_t mark = Random() % LOCK_PICK_POSITIONS;
        while (mark == target)
            mark = Random() % LOCK_PICK_POSITIONS;
        SetTarget(mark);
        SetDepth(0.0f);
        // A push key still held from the last pin must not drive the pick in again; OnInput waits
        // for it to be let go.
        mustRelease = true;
        RestoreCylinder(0.0f);
        return;
    }
    Finish();
}

void LockPickWindow::Finish()
{
    PlaySound(sounds[SOUND_OPEN]);
    ++played[SOUND_OPEN + 1];
    // The door is unlocked before the window closes, because ShowLockPick clears the door pointer.
    if (door)
        door->Unlock(true);
    GameUI::GetHud().ShowLockPick(nullptr, nullptr);
}

// Puts the cylinder back to the geometry Setup measured, then optionally enlarges it about its
// centre. A width of 100 at x = 50 with scale 0.5 becomes 150 wide at x = 25. AdvancePin passes 0,
// which just restores.
void LockPickWindow::RestoreCylinder(float scale)
{
    Window* cylinder = window ? window->FindChild(LockCode("KEYR")) : nullptr;
    if (!cylinder)
        return;
    cylinder->SetSize(cylinderWidth, cylinderHeight);
    cylinder->SetPosition(cylinderX, cylinderY);
    if (scale != 0.0f) {
        const float f = 1.0f + scale;
        const int32_t w = static_cast<int32_t>(static_cast<float>(cylinderWidth) * f);
        const int32_t h = static_cast<int32_t>(static_cast<float>(cylinderHeight) * f);
        cylinder->SetPosition(cylinderX - (w - cylinderWidth) / 2, cylinderY - (h - cylinderHeight) / 2);
        cylinder->SetSize(w, h);
    }
    cylinder->UpdatePosition();
}

void LockPickWindow::LoadSounds()
{
    // Stands before the early return so that it is reset on each opening, even when the ids are
    // already known.
    depthMark = 1.0f;
    SoundManager* sound = SoundManager::Get();
    // The first id stands for the whole set: if "lockpick_1" was not found, the five are looked up
    // again at the next opening.
    if (sounds[0] != -1 || !sound)
        return;
    for (int32_t i = 0; i < 5; ++i) {
        int32_t id = sound->FindSound(LOCK_SOUND_NAMES[i], 5, -1);
        if (id == SOUND_NO_ID)
            id = sound->FindSound(LOCK_SOUND_NAMES[i], SOUND_CHANNEL_COUNT, -1);
        sounds[i] = id == SOUND_NO_ID ? -1 : id;
    }
}

void LockPickWindow::PlaySound(int32_t id)
{
    SoundManager* sound = SoundManager::Get();
    if (id != -1 && sound)
        sound->PlaySound(id, nullptr);
}

bool LockPickWindow::PreInput(Window* /*target*/, const InputEvent& event)
{
    Server* server = GetGameUIServer();
    const float dt = server ? server->GetFrameTime() : 0.0f;
    // Pushing goes on for as long as a key is down, so the key state is read here instead of
    // waiting for a key event. Without a server the frame time is 0 and the pick stays put.
    const bool held = LockKeyDown(LOCK_KEY_RIGHT) || LockKeyDown(LockBindingKey(BINDING_RIGHT)) || LockKeyDown(LOCK_MOUSE_LEFT);
    return OnInput(event, dt, held);
}

bool LockPickWindow::OnInput(const InputEvent& event, float dt, bool pushHeld)
{
    const int32_t key = event.key;
    const bool useKey = IsLockKey(key, BINDING_USE);
    // Leaving is tested first, so it works even while a pin is turning. The right mouse button
    // leaves on its release, and only if the aim action is bound to it.
    if (key == LOCK_KEY_ESCAPE || IsLockKey(key, BINDING_LEAVE) || useKey ||
        ((event.buttons & INPUT_RIGHT_RELEASED) && LockBindingKey(BINDING_AIM) == LOCK_MOUSE_RIGHT)) {
        // The key must not act in the game as well.
        if (useKey)
            if (InputServer* input = GetInputServer())
                input->ClearKeyStates();
        GameUI::GetHud().ShowLockPick(nullptr, nullptr);
        return true;
    }
    // While a pin turns, other input is dropped, so the pick can't leave the mark before
    // AdvancePin runs.
    if (rising) {
        riseTime += dt * LOCK_PICK_SPEED;
        if (riseTime > 1.0f) {
            riseTime = 1.0f;
            rising = false;
            AdvancePin();
        } else {
            AnimatePin(riseTime);
        }
        return false;
    }
    if (key == LOCK_KEY_UP || IsLockKey(key, BINDING_FORWARD) || event.wheel > 0)
        TurnLeft();
    else if (key == LOCK_KEY_DOWN || IsLockKey(key, BINDING_BACK) || event.wheel < 0)
        TurnRight();
    // The first frame of a hold only records the push; movement starts on the next. After release,
    // the pick slides back out at the same speed until depth reaches 0, where SetDepth clamps it.
    if (pushing) {
        if (!pushHeld) {
            pushing = false;
            mustRelease = false;
        } else if (depth < 1.0f && !mustRelease) {
            SetDepth(depth + dt * LOCK_PICK_SPEED);
        }
    } else if (pushHeld) {
        mustRelease = false;
        pushing = true;
    } else if (depth > 0.0f) {
        SetDepth(depth - dt * LOCK_PICK_SPEED);
    }
    return false;
}

namespace GameUI {

// Opens the window when given a door and closes it when given none. The result tells whether
// anything was opened or closed.
bool Hud::ShowLockPick(Door* door, BaseCombatActor* actor)
{
    LockPickWindow& lock = g_LockPick;
    Window* open = OpenLockWindow();
    if (door) {
        Server* server = GetGameUIServer();
        if (open || !server)
            return false;
        // Set before the window is created because Setup takes the pin count from the door. If
        // creation fails both are cleared again, so no stale lock remains.
        lock.door = door;
        lock.actor = actor;
        Window* window = server->CreateWindow("lockpick", LockCode("LPCK"), 0, &lock, nullptr);
        if (!window) {
            lock.door = nullptr;
            lock.actor = nullptr;
            return false;
        }
        if (!AreWindowAnimationsOn())
            window->StopAnimation();
        lock.LoadSounds();
        // The key that opened the lock is used: the window would take it
        // for its leaving key in the same frame.
        if (InputServer* input = GetInputServer())
            input->pressedKeys.Take();
        door->BeginLockPick();
        SetUiMode(true, true);
        server->SetCursor(-1);
        lock.miniMapForced = false;
        // Remembers that the mini map was switched on here, so closing switches it off only in
        // that case and leaves the player's own choice alone.
        if (GetLevelMap() && !IsMiniMapMode()) {
            SetMiniMapMode(true);
            lock.miniMapForced = true;
        }
        return true;
    }
    // A window that is still fading out has been through the steps below already; a second pass
    // must not end the picking twice.
    if (!open || (open->GetFlags() & WINDOW_CLOSING))
        return false;
    if (lock.actor)
        lock.actor->HandWork().StopLockPick();
    if (lock.door)
        lock.door->EndLockPick();
    open->Close(AreWindowAnimationsOn() ? ANIM_FADE_OUT : ANIM_NONE, 1.0f);
    lock.door = nullptr;
    lock.actor = nullptr;
    // The helpers check this pointer, so they leave the old window alone while it fades.
    lock.window = nullptr;
    if (lock.miniMapForced) {
        SetMiniMapMode(false);
        lock.miniMapForced = false;
    }
    SetUiMode(false, false);
    return true;
}

void Hud::CloseLockPick() { ShowLockPick(nullptr, nullptr); }

bool IsLockPickOpen()
{
    Window* open = OpenLockWindow();
    // A window opened without an actor, or one already closing, does not count as open.
    return open && !(open->GetFlags() & WINDOW_CLOSING) && g_LockPick.door && g_LockPick.actor;
}

// currentPin is not reset on closing, so the count means something only together with the actor
// and the door.
SavedLockPick SavedLockPick::Current()
{
    const LockPickWindow& lock = g_LockPick;
    return {SaveIdOf(static_cast<BaseEntity*>(lock.actor)), SaveIdOf(static_cast<BaseEntity*>(lock.door)),
            static_cast<uint32_t>(lock.currentPin)};
}

void SavedLockPick::Serialize(RecordArchive& archive)
{
    // The version is 100, which fits a signed byte, so the cast there and back keeps its value.
    // The order of the values after it is the block's layout.
    const int8_t version = archive.Computed(static_cast<int8_t>(LOCK_PICK_BLOCK_VERSION));
    archive.Check(static_cast<uint8_t>(version) == LOCK_PICK_BLOCK_VERSION);
    archive.Value(actorId);
    archive.Value(doorId);
    archive.Value(pinsDone);
}

// Rebuilds the window for the saved actor and door. Angles, mark and pick depth are not saved:
// they are drawn anew, and a half-turned pin starts over.
void SavedLockPick::Reopen() const
{
    auto* actor = dynamic_cast<BaseCombatActor*>(actorId ? FindByPointerID(actorId) : nullptr);
    auto* door = dynamic_cast<Door*>(doorId ? FindByPointerID(doorId) : nullptr);
    if (!actor || !door)
        return;
    // The actor may pick only when not busy: the mark is lifted for the
    // call and put back as it was saved.
    const bool busy = (actor->GetStateFlags() & ACTOR_BUSY) != 0;
    actor->SetStateFlags(ACTOR_BUSY, false);
    const bool started = actor->HandWork().StartLockPick();
    actor->SetStateFlags(ACTOR_BUSY, busy);
    if (!started || !GetHud().ShowLockPick(door, actor))
        return;
    LockPickWindow& lock = g_LockPick;
    // Replays the finished pins: with 2 of 4 done, two are hidden and the third becomes current.
    // If the count covers every pin, Finish unlocks the door and clears lock.window, which the
    // condition checks.
    for (uint32_t i = 0; i < pinsDone && lock.currentPin < lock.pinCount && lock.window; ++i)
        lock.AdvancePin();
}

}  // namespace GameUI

}  // namespace Vask
