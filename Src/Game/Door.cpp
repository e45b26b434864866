/*
 * Ties game objects to brushes of the world: doors that turn their brush about a hinge, and points
 * where a wire fence can be cut. A shared base keeps the level, the brush and a node that world
 * searches can find, and listens for the brush being moved. A door runs through four states; Open
 * and Close ask for a change, Update turns the leaf, and SetState carries the side effects on
 * portal, sound and AI. The leaf is placed from its stored shut position, so that position must be
 * read while the door stands shut. A cut point follows its brush until it is cut.
 */
#include "Game/Door.h"

#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Game/AIManagerBase.h"
#include "Game/BaseActor.h"
#include "Game/HudLink.h"
#include "Game/Items.h"
#include "Game/Level.h"
#include "Sound/SoundManager.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Half the edge of the box that stands for a wire-cut point in the world's
// searches.
constexpr float WIRE_POINT_HALF_SIZE = 1.0f;
// A door's node reaches this far out of the doorway on either side, so that
// the searches about someone who stands before it find it.
constexpr float DOOR_NODE_REACH = 5.0f;
constexpr float DOOR_DEFAULT_SWING = 1.5707964f;

// The box of the node that stands for a world object: the brush's box, or
// a small cube around a point.
BoundingBox PointBox(const Vec3& at, float half)
{
    return BoundingBox{{at.x - half, at.y - half, at.z - half}, {at.x + half, at.y + half, at.z + half}};
}

// Serves first placing and later moves alike: a node without a world is registered, one that has a
// world is only reported as changed. Position, box and category are filled in first, so the world
// sees the new values in both cases.
void RegisterObjectNode(World* world, Node& node, const Vec3& at, const BoundingBox& box, uint32_t category)
{
    node.m_vPosition = at;
    node.BuildLocalMatrix();
    node.m_Bounds = box;
    node.m_dwCategoryMask = category;
    if (world && !node.GetWorld())
        world->RegisterNode(&node);
    else if (world)
        world->UpdateNode(&node, WORLD_NODE_TRANSFORM_CHANGED);
}

}  // namespace

// BrushBoundObject

BrushBoundObject::BrushBoundObject(int32_t classId) : BaseEntity(classId)
{
    SetNode(&m_Node);
}

BrushBoundObject::~BrushBoundObject()
{
    // A virtual call in a destructor does not reach derived classes; the qualified name says so
    // openly.
    BrushBoundObject::RemoveFromWorld();
}

// Fails before it changes anything, so a refused object stays unbound. Level and brush are
// borrowed pointers.
bool BrushBoundObject::BindBrush(Level* level, Brush* brush, uint32_t uniqueId)
{
    if (!level || !level->GetWorld() || !brush)
        return false;
    SetLevel(level);
    m_pBrush = brush;
    m_dwUniqueId = uniqueId;
    return true;
}

void BrushBoundObject::ListenToBrush()
{
    if (World* world = GetWorld())
        world->AddBrushListener(m_pBrush, this);
}

World* BrushBoundObject::GetWorld() const
{
    return m_pLevel ? m_pLevel->GetWorld() : nullptr;
}

void BrushBoundObject::RemoveFromWorld()
{
    // The world comes from the node here, not from the level. Both Bind methods register the node
    // before they listen, so a bound object finds its world and drops its listener.
    World* world = m_Node.GetWorld();
    if (world && m_pBrush)
        world->RemoveBrushListener(m_pBrush, this);
    BaseEntity::RemoveFromWorld();
}

// Door

Door::Door() : BrushBoundObject(CLASS_DOOR) {}

Door::~Door()
{
    StopSound();
}

// Takes the brush as it stands now for the shut door, so it must be called before anything turns
// the leaf. Bad axes and swings are replaced with a warning; only a missing level, world or brush
// makes it fail.
bool Door::Bind(Level* level, Brush* brush, const DoorRecord& record)
{
    if (!BindBrush(level, brush, record.uniqueId))
        return false;
    World* world = GetWorld();
    m_Record = record;
    m_dwFlags = record.flags;
    // The hinge axis must be a direction; a record without one turns about
    // the vertical.
    if (!(m_Record.hingeAxis.LengthSquared() > 1e-12f)) {
        LogMessage("WARNING: Door %08X has no hinge axis: it turns about the vertical", record.uniqueId);
        m_Record.hingeAxis = VEC3_UP;
    }
    m_Record.hingeAxis = Normalized(m_Record.hingeAxis);
    // A swing that is no number, or no speed, is a quarter round a second.
    if (!std::isfinite(m_Record.openAngle) || !std::isfinite(m_Record.speed) || !(m_Record.speed > 0.0f)) {
        LogMessage("WARNING: Door %08X has a bad swing (%g rad at %g rad/s): a quarter round a second",
                   record.uniqueId, static_cast<double>(record.openAngle), static_cast<double>(record.speed));
        m_Record.openAngle = DOOR_DEFAULT_SWING;
        m_Record.speed = DOOR_DEFAULT_SWING;
    }
    // A negative id means a door without a portal, which is no error; an id that finds nothing is
    // logged and the door works without one.
    m_pPortal = record.portalId >= 0 ? world->FindPortalById(record.portalId) : nullptr;
    if (record.portalId >= 0 && !m_pPortal)
        LogMessage("WARNING: Door %08X names no portal %d", record.uniqueId, record.portalId);
    // Set directly and not through SetState, so binding a door makes no sound and alerts no AI.
    m_iState = DOOR_CLOSED;
    m_fAngle = 0.0f;
    if (m_pPortal)
        world->SetPortalOpen(m_pPortal, false);
    ReadPlacement();
    ListenToBrush();
    return true;
}

// Takes the present place of the leaf as the shut one, and from it derives the centre, the plane
// and the search box. Turn builds on these values, so a call with the leaf half open would shift
// the whole swing.
void Door::ReadPlacement()
{
    World* world = GetWorld();
    if (!world || !m_pBrush)
        return;
    Vec3 scale;
    Matrix rotation;
    world->GetBrushTransform(m_pBrush, &m_vClosedPosition, &scale, &rotation);
    m_qClosedRotation.FromMatrix(rotation);
    world->GetBrushBox(m_pBrush, &m_ClosedBox, true);
    m_vCentre = BoxCentre(m_ClosedBox);
    // The plane of the shut door holds the hinge axis and the way from the
    // hinge to the middle of the leaf.
    Vec3 across = m_Record.hingeAxis.Cross(m_vCentre - m_Record.hingePoint);
    across.y = 0.0f;
    if (across.LengthSquared() > 1e-12f) {
        m_vPlaneNormal = Normalized(across);
    } else {
        // Nothing horizontal is left when the leaf lies flat or the axis runs through its centre.
        // The thinner side then gives the normal: 4 wide in x and 100 in z gives the x axis.
        const Vec3 size = m_ClosedBox.max - m_ClosedBox.min;
        m_vPlaneNormal = size.x < size.z ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 0.0f, 1.0f};
    }
    const Vec3 reach{std::fabs(m_vPlaneNormal.x) * DOOR_NODE_REACH, 0.0f, std::fabs(m_vPlaneNormal.z) * DOOR_NODE_REACH};
    RegisterObjectNode(world, m_Node, m_vCentre, BoundingBox{m_ClosedBox.min - reach, m_ClosedBox.max + reach},
                       QUERY_MASK_DOORS);
}

void Door::OnEvent(uint32_t key, intptr_t a, intptr_t /*b*/)
{
    // A shut door's brush placed by someone else than the door: it is shut
    // where it stands now.
    // The world's record of a save moves the leaf before the door's own
    // record says how far it is turned: the door reads it then.
    if (key == EVENT_BRUSH_MOVED && reinterpret_cast<Brush*>(a) == m_pBrush && !m_bBusyTurning &&
        m_iState == DOOR_CLOSED && !(m_pLevel && m_pLevel->IsRestoring()))
        ReadPlacement();
}

// Reading and writing share the calls on local copies. Writing ends at the test below them;
// reading goes on and checks the state before it touches the door's state, flags, angle or trap.
void Door::Serialize(RecordArchive& archive)
{
    SerializeEntityIds(archive);
    int32_t state = m_iState;
    uint32_t flags = m_dwFlags;
    float angle = m_fAngle;
    archive.Value(state);
    archive.Value(flags);
    archive.Value(angle);
    uint32_t trap = 0;
    archive.SaveId(m_pTrap, trap);
    if (!archive.IsReading() || !archive.Ok())
        return;
    if (state < DOOR_OPEN || state > DOOR_CLOSING) {
        LogMessage("WARNING: Door %08X has a damaged state %d", m_dwUniqueId, state);
        archive.Fail();
        return;
    }
    StopSound();
    m_dwFlags = flags;
    // Only the id is kept for now; PostLoad looks up the object by it, and 0 means no trap.
    m_dwSavedTrap = trap;
    m_pTrap = nullptr;
    // Where the world's record has put the leaf where it stood at the save,
    // its shut place is that turned back; then it turns to the saved angle.
    if (!StandsShut()) {
        TurnBack(angle);
        ReadPlacement();
    }
    m_iState = state;
    // The size of the saved angle is limited to the record's swing and takes its direction: with
    // an open angle of -1.5, a saved 2 becomes -1.5.
    Turn(std::copysign(std::min(std::fabs(angle), std::fabs(m_Record.openAngle)), m_Record.openAngle));
    if (World* world = GetWorld(); world && m_pPortal)
        world->SetPortalOpen(m_pPortal, state != DOOR_CLOSED);
}

void Door::PostLoad()
{
    if (m_dwSavedTrap == 0)
        return;
    BaseEntity* trap = FindByPointerID(m_dwSavedTrap);
    // The cast below is valid only for the weapon family, so an id that now leads to another kind
    // of object counts as a lost trap.
    if (trap && ClassFamily(trap->GetClassId()) == FAMILY_WEAPON)
        m_pTrap = static_cast<BaseCombatWeapon*>(trap);
    else
        LogMessage("WARNING: Door %08X lost its trap (0x%X)", m_dwUniqueId, m_dwSavedTrap);
    m_dwSavedTrap = 0;
}

// A closing door can be opened again and goes on from its present angle. The trap goes off only
// when the door was fully shut, and after the state has changed.
bool Door::Open(Door* door, BaseActor* /*actor*/)
{
    if (!door || door->IsLocked())
        return false;
    if (door->m_iState != DOOR_CLOSED && door->m_iState != DOOR_CLOSING)
        return false;
    const bool wasClosed = door->m_iState == DOOR_CLOSED;
    door->SetState(DOOR_OPENING);
    if (wasClosed && door->m_pTrap)
        door->SetOffTrap();
    return true;
}

bool Door::Close(Door* door, BaseActor* /*actor*/)
{
    if (!door || (door->m_iState != DOOR_OPEN && door->m_iState != DOOR_OPENING))
        return false;
    // An actor in the doorway keeps it open.
    World* world = door->GetWorld();
    if (world && door->m_pBrush && world->TestBrushBlocked(door->m_pBrush, DOOR_BLOCK_MASK, nullptr))
        return false;
    door->SetState(DOOR_CLOSING);
    return true;
}

// The one place for the effects of a change in play. Asking for the present state does nothing, so
// no sound or noise is repeated.
void Door::SetState(int32_t state)
{
    const int32_t old = m_iState;
    if (state == old)
        return;
    m_iState = state;
    World* world = GetWorld();
    if (world && m_pPortal) {
        // The portal opens as soon as the leaf leaves the shut state and closes only once it is
        // shut again. Turning round midway leaves it open.
        if (old == DOOR_CLOSED)
            world->SetPortalOpen(m_pPortal, true);
        else if (state == DOOR_CLOSED)
            world->SetPortalOpen(m_pPortal, false);
    }
    if (state == DOOR_OPENING || state == DOOR_CLOSING) {
        PlaySoundOf(state == DOOR_OPENING ? m_Record.openSound : m_Record.closeSound);
        // The noise and its marker on the map depend on an AI manager; without one the door only
        // plays its sound.
        if (AIManagerBase* ai = m_pLevel ? m_pLevel->GetAIManager() : nullptr) {
            ai->OnDoorMoved(this);
            ai->AddSound(m_vCentre, DOOR_NOISE_RADIUS, SOUND_TYPE_DEFAULT);
            g_HudLink->AddMapMarker(m_vCentre, MAP_NOISE_COLOUR, DOOR_NOISE_RADIUS, MAP_NOISE_LIFETIME);
        }
    } else {
        StopSound();
    }
}

void Door::Update(float dt)
{
    // The angle grows from 0 to the open angle, whichever way that turns.
    const float open = std::fabs(m_Record.openAngle);
    if (m_iState == DOOR_OPENING) {
        // The limit makes the last step land exactly on the open angle, so the test below is met.
        // With an open angle of -1.5, speed 1.5 and steps of 0.5 s the leaf stands at -0.75, then
        // at -1.5 and is open.
        const float angle = std::min(std::fabs(m_fAngle) + m_Record.speed * dt, open);
        Turn(std::copysign(angle, m_Record.openAngle));
        if (angle >= open)
            SetState(DOOR_OPEN);
    } else if (m_iState == DOOR_CLOSING) {
        const float angle = std::max(std::fabs(m_fAngle) - m_Record.speed * dt, 0.0f);
        Turn(std::copysign(angle, m_Record.openAngle));
        World* world = GetWorld();
        // Tested after the leaf has moved, and before the shut test: someone in the way at the
        // very last step still makes the door swing open again.
        if (world && m_pBrush && world->TestBrushBlocked(m_pBrush, DOOR_BLOCK_MASK, nullptr))
            SetState(DOOR_OPENING);
        else if (angle <= 0.0f)
            SetState(DOOR_CLOSED);
    }
}

// Tells Serialize whether the leaf must first be turned back. Without a world or brush it answers
// true, as there is nothing to turn.
bool Door::StandsShut() const
{
    World* world = GetWorld();
    if (!world || !m_pBrush)
        return true;
    Vec3 position;
    Vec3 scale;
    Matrix rotation;
    world->GetBrushTransform(m_pBrush, &position, &scale, &rotation);
    Matrix shut;
    m_qClosedRotation.ToMatrix(shut);
    constexpr float PLACE_TOLERANCE = 1e-3f;
    constexpr float TURN_TOLERANCE = 1e-4f;
    // The rotation is needed beside the position: a brush whose origin lies on the hinge axis
    // turns without its position changing.
    for (int row = 0; row < 3; ++row)
        if (Distance(rotation.GetRow(row), shut.GetRow(row)) > TURN_TOLERANCE)
            return false;
    return Distance(position, m_vClosedPosition) <= PLACE_TOLERANCE;
}

// Undoes a swing from wherever the leaf stands now, by the opposite turn about the same hinge;
// ReadPlacement can then read the shut place.
void Door::TurnBack(float angle)
{
    World* world = GetWorld();
    if (!world || !m_pBrush || angle == 0.0f)
        return;
    Vec3 position;
    Vec3 scale;
    Matrix rotation;
    world->GetBrushTransform(m_pBrush, &position, &scale, &rotation);
    PlaceLeaf(position, rotation, -angle);
}

// Starts from the shut place each time and not from the last one, so rounding errors don't add up
// over many steps. The angle is kept even when there is no brush to move.
void Door::Turn(float angle)
{
    m_fAngle = angle;
    if (!GetWorld() || !m_pBrush)
        return;
    Matrix closed;
    m_qClosedRotation.ToMatrix(closed);
    PlaceLeaf(m_vClosedPosition, closed, angle);
}

// Callers must have checked the world and the brush; both are used here without a test.
void Door::PlaceLeaf(const Vec3& position, const Matrix& rotation, float angle)
{
    Quaternion turn;
    turn.FromAxisAngle(angle, m_Record.hingeAxis);
    Matrix turnMatrix;
    turn.ToMatrix(turnMatrix);
    Matrix turned;
    rotation.Multiply(turned, turnMatrix);
    Quaternion turnedRotation;
    turnedRotation.FromMatrix(turned);
    // The offset from the hinge is turned and added back: with the hinge at (100, 0, 0) and the
    // leaf at (150, 0, 0), a quarter turn about the vertical moves it 50 units from the hinge
    // along z.
    const Vec3 turnedPosition = m_Record.hingePoint + turnMatrix.TransformVector(position - m_Record.hingePoint);
    // While this is set, OnEvent ignores moves of the brush, so the door does not take its own
    // turning for a new shut place.
    m_bBusyTurning = true;
    GetWorld()->SetBrushTransform(m_pBrush, &turnedPosition, nullptr, &turnedRotation);
    m_bBusyTurning = false;
}

void Door::PlaySoundOf(const String& name)
{
    // Comes before the early returns, so a door with no sound for this move still silences the one
    // before.
    StopSound();
    SoundManager* sounds = SoundManager::Get();
    if (!sounds || name.IsEmpty())
        return;
    const int32_t id = sounds->FindSound(name.c_str(), SOUND_CHANNEL_ANY, -1);
    if (id == SOUND_NO_ID)
        return;
    m_iSound = sounds->PlaySound(id, &m_vCentre);
}

void Door::StopSound()
{
    const SoundHandle sound = m_iSound;
    // Forgotten before the manager is asked, so the handle is not used twice, even when there is
    // no manager.
    m_iSound = SOUND_NO_EFFECT;
    if (sound == SOUND_NO_EFFECT)
        return;
    if (SoundManager* sounds = SoundManager::Get())
        sounds->StopSound(sound);
}

void Door::SetOffTrap()
{
    BaseCombatWeapon* grenade = m_pTrap;
    // Cleared before the explosion, so the same grenade can't be set off again by this door.
    m_pTrap = nullptr;
    // A grenade taken off or gone meanwhile sets nothing off.
    if (!m_pLevel || !IsLiveEntity(grenade) || !grenade->GetTemplate())
        return;
    // The explosion takes its template and its thrower from the grenade, so the grenade is
    // destroyed only afterwards. It happens at the record's trap point, not where the grenade
    // lies.
    m_pLevel->Explode(m_Record.trapPoint, grenade->GetTemplate()->GetName(), 0.0f, 0.0f, 0.0f, 0.0f,
                      grenade->m_bThrownByPlayer);
    m_pLevel->DestroyItem(grenade);
}

// Also ends a picking in progress. A call without picked leaves an earlier DOOR_PICKED mark in
// place.
void Door::Unlock(bool picked)
{
    m_dwFlags &= ~(DOOR_LOCKED | DOOR_BEING_PICKED);
    if (picked)
        m_dwFlags |= DOOR_PICKED;
}

bool Door::CanUse(BaseActor& /*actor*/) const
{
    // The lock matters only while the door is shut, so a locked door that stands open can still be
    // used and closed.
    return !(IsLocked() && m_iState == DOOR_CLOSED);
}

void Door::Use(BaseActor& actor)
{
    // Through the actor: it may open the door with its animation.
    if (m_iState == DOOR_CLOSED || m_iState == DOOR_CLOSING)
        actor.OpenDoor(this);
    else
        actor.CloseDoor(this);
}

Vec3 Door::UsePoint() const
{
    // The middle of the shut door, which stays put while the leaf swings.
    return m_vCentre;
}

// WireCutPoint

WireCutPoint::WireCutPoint() : BrushBoundObject(CLASS_WIRE_CUT_POINT) {}

bool WireCutPoint::Bind(Level* level, Brush* brush, const WireRecord& record)
{
    if (!BindBrush(level, brush, record.uniqueId))
        return false;
    m_Record = record;
    Place();
    ListenToBrush();
    return true;
}

void WireCutPoint::Place()
{
    World* world = GetWorld();
    if (!world || !m_pBrush)
        return;
    Matrix matrix;
    world->GetBrushMatrix(m_pBrush, &matrix);
    // The record gives the point in the brush's own space, so it is worked out again through the
    // brush matrix after each move.
    const Vec3 at = matrix.TransformPoint(m_Record.cutPoint);
    RegisterObjectNode(world, m_Node, at, PointBox(at, WIRE_POINT_HALF_SIZE), QUERY_MASK_WIRE_CUTS);
}

void WireCutPoint::OnEvent(uint32_t key, intptr_t a, intptr_t /*b*/)
{
    if (key == EVENT_BRUSH_MOVED && reinterpret_cast<Brush*>(a) == m_pBrush && !m_bCut)
        Place();
}

void WireCutPoint::Serialize(RecordArchive& archive)
{
    SerializeEntityIds(archive);
    bool cut = m_bCut;
    archive.Value(cut);
    // A saved cut only withdraws the point from the world; BreakBrush is not called here.
    if (archive.IsReading() && archive.Ok() && cut && !m_bCut) {
        m_bCut = true;
        RemoveFromWorld();
    }
}

bool WireCutPoint::Cut(BaseActor* actor)
{
    World* world = GetWorld();
    if (m_bCut || !world || !m_pBrush)
        return false;
    // The fence falls away from the actor: its horizontal facing.
    Vec3 facing{0.0f, 0.0f, -1.0f};
    // Only the horizontal part counts: looking along (0.6, 0.8, 0) gives (1, 0, 0). Without an
    // actor, or with one facing straight up or down, the default -z stays.
    if (actor) {
        const Matrix& m = actor->GetModelNode().GetWorldMatrix();
        const Vec3 ahead = m.TransformVector(Vec3{0.0f, 0.0f, -1.0f});
        if (HorizontalLengthSq(ahead) > 1e-12f)
            facing = Normalized(Vec3{ahead.x, 0.0f, ahead.z});
    }
    m_bCut = true;
    // The listener goes before the brush breaks, so nothing the break does to the brush places the
    // point again.
    RemoveFromWorld();
    world->BreakBrush(m_pBrush, &facing);
    return true;
}

}  // namespace Vask
