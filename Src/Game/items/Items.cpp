/*
 * Gives weapons, equipment, containers and magazines their behaviour: set-up from a template,
 * firing and fuses, collision sounds, packing items into containers, and the state a save adds to
 * the item's own record. Setup must succeed first, because it stores the template that the other
 * methods read. A shot runs from Fire through FireRound to the level's sound, AI and bullet
 * services, and a burning fuse from Update through AdvanceTimer to Detonate. Containers hold plain
 * pointers and load in two steps, the ids first and the objects in PostLoad. Equipment also
 * recycles its memory through a list of free blocks.
 */
#include "Game/items/Items.h"

#include "Base/Log.h"
#include "Core/EventListener.h"
#include "Core/RecordArchive.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/entity/ActorSerials.h"
#include "Game/entity/HudLink.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/WorldEffect.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace Vask {

namespace {

// Channels of the collision sounds.
constexpr int32_t WEAPON_SOUND_CHANNEL = 2;
constexpr int32_t EQUIPMENT_SOUND_CHANNEL = 4;
// How far the AI hears where a thrown stone strikes.
constexpr float STONE_STRIKE_RADIUS = 150.0f;
// The player's shot noise: flags and least interval of its typed sound.
constexpr uint32_t SHOT_NOISE_FLAGS = 7;
constexpr float SHOT_NOISE_INTERVAL = 5.0f;
// A shot with a loudness radius below this makes no noise for the AI and no ring on the map.
constexpr float SILENT_LOUDNESS = 0.000001f;
// What the HUD's list of charges hears of a charge.
constexpr uint32_t CHARGE_EXPLODED = 0xAE000001u;
constexpr uint32_t CHARGE_REMOVED = 0xAE000002u;
// The versions of a weapon's and a magazine's state records in a save.
constexpr uint32_t WEAPON_STATE_VERSION = 1;
constexpr uint32_t MAGAZINE_STATE_VERSION = 1;
constexpr uint32_t CONTAINER_CONTENTS_VERSION = 1;

}  // namespace

// ---------------------------------------------------------------------------
// Weapons

BaseCombatWeapon::~BaseCombatWeapon()
{
    // The listener is told while the charge still exists, since it is handed the charge's address.
    TellChargeRemoved();
    StopSound();
}

void BaseCombatWeapon::TellChargeRemoved()
{
    // The listener is cleared before it is called, so it hears of the charge's end at most once,
    // even if the call leads back here. It receives the address of the DynamiteCharge base, which
    // can differ from the weapon's own, so a receiver must cast it back to DynamiteCharge.
    if (EventListener* listener = std::exchange(m_pChargeListener, nullptr))
        listener->OnEvent(CHARGE_REMOVED, reinterpret_cast<intptr_t>(static_cast<DynamiteCharge*>(this)), 0);
}

float BaseCombatWeapon::GetLevelTime()
{
    return Services().GetLevelTime();
}

float BaseCombatWeapon::GetCountdown()
{
    // Zero is a real fuse length of the charge's own; only a value below 0 falls back to the
    // template's. AdvanceTimer makes the same choice, and the two must agree or the HUD would show
    // another time than the one that burns.
    if (m_fFuseTime >= 0.0f)
        return m_fFuseTime;
    return m_pTemplate ? m_pTemplate->m_fFuse : 0.0f;
}

bool BaseCombatWeapon::Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate)
{
    // The base Setup stores the template and fails without one, so the lines below can use it
    // unchecked.
    if (!TemplatedItem::Setup(level, params, objectTemplate))
        return false;
    m_dwFlags = m_pTemplate->m_dwFlags;
    m_iRounds = m_pTemplate->m_iClipSize;
    // The rounds of the weapon's own magazine give the bullet type.
    if (!m_pTemplate->m_sMagazineName.IsEmpty()) {
        // With an unknown magazine Setup still succeeds, but no bullet type is set: a round then
        // sounds and makes its noise while FireRound sends no bullet.
        if (const MagazineTemplate* magazine = GetMagazineTemplateManager().Find(m_pTemplate->m_sMagazineName.c_str()))
            SetBulletType(BulletType{magazine->m_fPassDistance, magazine->m_fPowerFactor});
        else
            LogMessage("WARNING: Weapon <%s> has an unknown magazine <%s>", m_pTemplate->GetName(),
                       m_pTemplate->m_sMagazineName.c_str());
    }
    return true;
}

void BaseCombatWeapon::SetAmmo(int32_t rounds)
{
    const int32_t clip = m_pTemplate ? m_pTemplate->m_iClipSize : 0;
    // A negative clip counts as 0, and a weapon without a template holds nothing. With a clip of
    // 8, a request for 12 loads 8 and one for -3 loads 0.
    m_iRounds = std::clamp(rounds, 0, std::max(clip, 0));
}

void BaseCombatWeapon::SerializeWeaponState(RecordArchive& archive)
{
    uint32_t version = 0;
    // A newer save's record: the weapon keeps what its template gave.
    if (!archive.Version(WEAPON_STATE_VERSION, "State", "weapon", GetTemplateName(), version))
        return;
    // A pulled trigger and an automatic burst are not kept: a load never
    // fires on by itself.
    int32_t rounds = m_iRounds;
    int32_t doses = m_iDoses;
    bool needsBolt = (m_dwFlags & WEAPON_NEEDS_BOLT) != 0;
    float fuse = archive.IsWriting() ? m_fFuseTime : -1.0f;
    // Saving and loading both run through these calls, so their order is the layout of the record.
    // Changing it, or adding a value, needs a new WEAPON_STATE_VERSION.
    archive.Value(rounds);
    archive.Value(doses);
    archive.Value(needsBolt);
    archive.Value(fuse);
    archive.Value(m_bTrap);
    archive.Value(m_bPlacedByPlayer);
    archive.Value(m_bThrownByPlayer);
    // Rounds, doses, bolt and fuse were read into locals, so a record that breaks off leaves those
    // four as Setup gave them.
    if (!archive.IsReading() || !archive.Ok())
        return;
    // SetAmmo cuts the count to the present clip, and the comparison after it shows whether
    // anything was lost: 10 saved rounds in a clip of 6 load as 6, with a warning.
    SetAmmo(rounds);
    if (m_iRounds != rounds)
        LogMessage("WARNING: Weapon <%s> of the save holds %d rounds: loaded with %d", GetTemplateName(), rounds,
                   m_iRounds);
    m_iDoses = std::max(doses, 0);
    // Only the bolt bit comes from the save; the other flags stay as they are.
    m_dwFlags = needsBolt ? m_dwFlags | WEAPON_NEEDS_BOLT : m_dwFlags & ~WEAPON_NEEDS_BOLT;
    m_fFuseTime = fuse >= 0.0f ? fuse : -1.0f;
}

void BaseCombatWeapon::Update(float dt)
{
    AdvanceTimer(dt);
}

void BaseCombatWeapon::AdvanceTimer(float dt)
{
    // The class can change through SetClass, so it is checked at each tick, and a class without a
    // fuse starts again from 0.
    if (!HasFuseClass(GetWeaponClass())) {
        m_fFuseTimer = 0.0f;
        return;
    }
    if (!IsArmed() || m_bExploded)
        return;
    m_fFuseTimer += dt;
    // A fuse of 0 goes off at the first tick after arming. Detonate may destroy the weapon, so
    // nothing may touch it after this call.
    if (m_fFuseTimer >= (m_fFuseTime >= 0.0f ? m_fFuseTime : m_pTemplate->m_fFuse))
        Detonate();
}

void BaseCombatWeapon::Arm(bool thrownByPlayer)
{
    m_dwFlags |= WEAPON_ARMED;
    m_bThrownByPlayer = thrownByPlayer;
    // Arming again restarts the fuse from its full length, and the arm time moves with it so that
    // the HUD's countdown matches.
    m_fFuseTimer = 0.0f;
    m_fArmTime = GetLevelTime();
    Services().AddArmedCharge(this);
}

void BaseCombatWeapon::Detonate()
{
    // A charge outside any level does not go off.
    if (m_bExploded || !InLevel() || !m_pTemplate)
        return;
    // Set before the listener and the explosion are called, so that a call leading back here, such
    // as from the blast reaching this charge, returns at once.
    m_bExploded = true;
    // Taking the listener here also keeps the destructor quiet: the HUD hears that the charge
    // exploded and not afterwards that it was removed.
    if (EventListener* listener = std::exchange(m_pChargeListener, nullptr))
        listener->OnEvent(CHARGE_EXPLODED, reinterpret_cast<intptr_t>(static_cast<DynamiteCharge*>(this)), 0);
    const Vec3 at = m_Node.GetWorldPosition();
    Services().Explode(at, m_pTemplate->GetName(), 0.0f, 0.0f, 0.0f, 0.0f, m_bThrownByPlayer);
    // Comes last, because the position, the template's name and the thrower flag are needed for
    // the explosion.
    Destroy();
}

bool BaseCombatWeapon::Fire(int32_t mode, float value)
{
    if (!m_pTemplate)
        return false;
    switch (mode) {
    case 0:
        // An empty weapon is refused before any flag changes, so the trigger does not count as
        // held.
        if (m_iRounds <= 0)
            return false;
        m_dwFlags |= WEAPON_TRIGGER_HELD;
        // The burst is timed from this first round, so the second follows one full interval later.
        m_fAutoTimer = 0.0f;
        FireRound();
        if (m_pTemplate->m_bBoltAction)
            m_dwFlags |= WEAPON_NEEDS_BOLT;
        return true;
    case 1:
        m_dwFlags &= ~WEAPON_TRIGGER_HELD;
        m_fTriggerReleaseTime = value;
        return true;
    case 2: {
        if (!(m_dwFlags & WEAPON_AUTOMATIC) || m_iRounds <= 0)
            return false;
        m_fAutoTimer += value;
        const float interval = m_pTemplate->m_fFireInterval > 0.0f ? m_pTemplate->m_fFireInterval : value;
        // Time left over carries into the next call, which keeps the rate of fire independent of
        // the frame rate. With an interval of 0.25 s, 0.125 s on the timer and a dt of 0.5 s, the
        // timer reaches 0.625: two rounds leave and 0.125 s remains.
        while (m_fAutoTimer >= interval && m_iRounds > 0) {
            m_fAutoTimer -= interval;
            FireRound();
        }
        // True also when the interval has not run out yet and no round left in this call.
        return true;
    }
    default:
        return false;
    }
}

void BaseCombatWeapon::FireRound()
{
    // There is no check here: the caller must have made sure that a round is loaded.
    --m_iRounds;
    PlaySound(WEAPON_SOUND_FIRE);
    // Outside any level a round only sounds: no flash, no aim, no bullet.
    if (!InLevel())
        return;
    LevelServices& level = Services();
    // Where the round starts: the holder's aim, else the muzzle towards the
    // target point or along the weapon's forward axis.
    const Matrix& world = m_Node.GetWorldMatrix();
    const Vec3 muzzle = world.TransformPoint(m_pTemplate->m_vMuzzleOffset);
    // The flash at the muzzle, its +z out along the barrel (the weapon
    // points down its -z: turned half round about y).
    Matrix flash = world;
    // Elements 0 to 2 are the x axis and 8 to 10 the z axis. Turning both round keeps the matrix a
    // pure rotation; turning z alone would mirror the effect.
    for (int32_t i : {0, 1, 2, 8, 9, 10})
        flash.m[i] = -flash.m[i];
    flash.m[12] = muzzle.x;
    flash.m[13] = muzzle.y;
    flash.m[14] = muzzle.z;
    PlayWorldEffect(level.GetWorld(), m_pTemplate->m_sMuzzleEffect.c_str(), flash);
    BulletShot shot;
    shot.shooter = m_pOwner;
    shot.weapon = this;
    shot.muzzle = muzzle;
    shot.origin = muzzle;
    // The weapon's forward is its negated z axis. The fallback keeps the direction a unit vector
    // when the target point lies on the muzzle and the difference has no length.
    shot.direction = NormalizedOr(m_iTargetMode == 2 ? m_vTargetPoint - muzzle
                                                     : Vec3{-world.m[8], -world.m[9], -world.m[10]},
                                  Vec3{0.0f, 0.0f, -1.0f});
    if (m_pOwner && m_pOwner->GetClassId() == ACTOR_CLASS_COMBAT) {
        // The aim is read into copies, so when GetAim refuses, the shot keeps the muzzle and
        // direction set above. The muzzle itself stays as it is in either case.
        Vec3 origin = shot.origin;
        Vec3 direction = shot.direction;
        if (g_ActorCombatLink->GetAim(m_pOwner, &origin, &direction)) {
            shot.origin = origin;
            shot.direction = NormalizedOr(direction, Vec3{0.0f, 0.0f, -1.0f});
        }
    }
    // A weapon without an owner never counts as the player's, even when the level has no player
    // and both pointers are null.
    shot.playerShot = m_pOwner && m_pOwner == level.GetPlayer();
    // The player's shot is heard by the AI like everyone else's.
    const float loudness = m_pTemplate->m_fLoudnessRadius;
    if (shot.playerShot && loudness >= SILENT_LOUDNESS) {
        const TypedNoiseOptions options{SHOT_NOISE_FLAGS, SHOT_NOISE_INTERVAL};
        level.AI().AddTypedSound(shot.origin, loudness, SOUND_TYPE_SHOOTING, &options);
    }
    // The map shows grey rings where the player's shot was heard.
    if (shot.playerShot && loudness >= SILENT_LOUDNESS)
        g_HudLink->AddMapMarker(shot.origin, MAP_NOISE_COLOUR, loudness, MAP_NOISE_LIFETIME);
    if (const BulletType* type = GetBulletType())
        level.FireBullet(shot, *type, *m_pTemplate);
}

int32_t BaseCombatWeapon::GetSoundId(int32_t kind) const
{
    // The range of the kind is tested before it is used as an index. A kind the template leaves
    // unnamed gives no id, and PlaySound then does nothing.
    if (!m_pTemplate || kind < 0 || kind >= WEAPON_SOUND_KINDS || m_pTemplate->m_asSounds[kind].IsEmpty())
        return SOUND_NO_ID;
    return Services().Sound().FindSound(m_pTemplate->m_asSounds[kind].c_str(), SOUND_CHANNEL_COUNT, -1);
}

void BaseCombatWeapon::PlaySound(int32_t kind)
{
    const int32_t id = GetSoundId(kind);
    if (id == SOUND_NO_ID)
        return;
    const Vec3 at = m_Node.GetWorldPosition();
    // Only the latest handle is kept, so StopSound cannot reach a sound that was started before
    // it.
    m_hSound = Services().Sound().PlaySound(id, &at);
}

void BaseCombatWeapon::StopSound()
{
    // The sound manager is reached through the class and not through the weapon's level, as the
    // destructor also comes here. Clearing the handle makes a second call harmless.
    if (m_hSound != SOUND_NO_EFFECT)
        LevelServices::Sound().StopSound(m_hSound);
    m_hSound = SOUND_NO_EFFECT;
}

void BaseCombatWeapon::OnCollision(SurfaceMaterial* surface, float impulse)
{
    // Below an impulse of 10 the volume is -1 and nothing sounds. From there it rises evenly: 17.5
    // gives 0.5, 25 gives 1, and harder blows go above 1.
    const float volume = CollisionVolume(impulse);
    if (volume >= 0.0f && m_pTemplate)
        PlayCollisionSound(surface, m_pTemplate->m_sSoundBase.c_str(), m_aiSoundCache, WEAPON_SOUND_CHANNEL, volume);
}

// ---------------------------------------------------------------------------
// Equipment

bool Equipment::Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate)
{
    if (!TemplatedItem::Setup(level, params, objectTemplate))
        return false;
    if (!m_pTemplate->m_sAIForm.IsEmpty())
        RegisterWearForm(m_pTemplate->m_sAIForm.c_str());
    return true;
}

uint32_t Equipment::GetCategoryMask() const
{
    const int32_t equipmentClass = m_pTemplate ? m_pTemplate->m_iEquipmentClass : 0;
    if (equipmentClass == EQUIPMENT_CLASS_TE)
        return CATEGORY_TE;
    // The obstacle flag counts for this class only; on other equipment it does not change the
    // mask.
    if (equipmentClass == EQUIPMENT_CLASS_CM && (m_pTemplate->m_dwFlags & EQUIPMENT_OBSTACLE))
        return CATEGORY_OBSTACLE;
    return CATEGORY_EQUIPMENT;
}

int32_t Equipment::RegisterWearForm(const char* formName)
{
    // The id is cut to 16 bits, so it lies between 0 and 65535 and cannot be mistaken for the -1
    // that means none. A repeated call takes no new serial but still registers the form name,
    // under the same id.
    if (m_iWearFormId < 0)
        m_iWearFormId = static_cast<uint16_t>(ActorSerials::Take());
    Services().AI().RegisterWearForm(formName, m_iWearFormId);
    return m_iWearFormId;
}

int32_t GetLastWearFormId()
{
    // Cut to 16 bits like the id in RegisterWearForm, so that the two can be compared. It reads
    // the counter without taking a serial.
    return static_cast<uint16_t>(ActorSerials::Last());
}

void Equipment::OnCollision(SurfaceMaterial* surface, float impulse)
{
    const float volume = CollisionVolume(impulse);
    if (volume >= 0.0f && m_pTemplate)
        PlayCollisionSound(surface, m_pTemplate->m_sSoundBase.c_str(), m_aiSoundCache, EQUIPMENT_SOUND_CHANNEL,
                           volume);
    // A touch too soft to sound does not count as a strike: the item stays thrown until a blow of
    // at least 10.
    if (volume >= 0.0f && m_bThrown)
        OnStrike(m_Node.GetWorldPosition());
}

void Equipment::OnStrike(const Vec3& position)
{
    // Ends the throw, so that later bounces make no further noise for the AI.
    m_bThrown = false;
    Services().AI().AddTypedSound(position, STONE_STRIKE_RADIUS, SOUND_TYPE_STONE, nullptr);
}

// ---------------------------------------------------------------------------
// Containers

BaseItemContainer::~BaseItemContainer()
{
    // The items inside belong to the container's level, which releases
    // them; they only forget their holder.
    for (BaseItem* item : m_aItems)
        if (item->GetOwner() == this)
            item->SetOwner(nullptr);
}

int32_t BaseItemContainer::GetUsedCapacity() const
{
    int32_t used = 0;
    for (const BaseItem* item : m_aItems)
        used += std::max(item->GetCapacity(), 0);
    return used;
}

float BaseItemContainer::GetWeight() const
{
    // The base version gives the pack's own weight. The loop calls the virtual one, so a container
    // inside adds its contents too.
    float weight = TemplatedItem::GetWeight();
    for (const BaseItem* item : m_aItems)
        weight += item->GetWeight();
    return weight;
}

int32_t BaseItemContainer::FindItem(const BaseItem* item) const
{
    for (size_t i = 0; i < m_aItems.size(); ++i)
        if (m_aItems[i] == item)
            return static_cast<int32_t>(i);
    return -1;
}

bool BaseItemContainer::AddItem(BaseItem* item)
{
    if (!item || item == this || FindItem(item) >= 0)
        return false;
    const int32_t capacity = TemplatedItem::GetCapacity();
    // An exact fit is allowed: with a capacity of 10 and 7 used, an item of 3 goes in and one of 4
    // does not. All refusals come before the first change, so a refused item stays where it was.
    if (GetUsedCapacity() + std::max(item->GetCapacity(), 0) > capacity)
        return false;
    item->TakeOutOfWorld();
    item->SetOwner(this);
    m_aItems.push_back(item);
    return true;
}

void BaseItemContainer::ForgetItem(const BaseItem* item)
{
    // Compares addresses only, so it also works for an item that is already being destroyed. The
    // owner is left alone.
    std::erase(m_aItems, item);
}

BaseItem* BaseItemContainer::RemoveItemAt(int32_t index)
{
    BaseItem* item = GetItem(index);
    if (!item)
        return nullptr;
    m_aItems.erase(m_aItems.begin() + index);
    // The owner is cleared only while it is still this container, so a holder set in the meantime
    // is kept. The item is not put back into the world; that is left to the caller.
    if (item->GetOwner() == this)
        item->SetOwner(nullptr);
    return item;
}

void BaseItemContainer::SerializeContents(RecordArchive& archive)
{
    uint32_t version = 0;
    if (!archive.Version(CONTAINER_CONTENTS_VERSION, "Contents", "container", GetTemplateName(), version))
        return;
    uint32_t count = static_cast<uint32_t>(m_aItems.size());
    archive.Count(count, 4);
    if (!archive.Ok())
        return;
    if (archive.IsWriting()) {
        for (BaseItem* item : m_aItems)
            archive.SaveId(item);
        return;
    }
    // Only the ids are kept here, because the items they name may not have been loaded yet.
    // PostLoad turns them into pointers.
    m_aSavedItemIds.assign(count, 0);
    for (uint32_t& id : m_aSavedItemIds)
        archive.SaveId(nullptr, id);
    // Set only when every id was read; an empty container with a good record counts as read too.
    m_bContentsRead = archive.Ok();
}

void BaseItemContainer::PostLoad()
{
    BaseItem::PostLoad();
    m_aItems.clear();
    for (const uint32_t id : m_aSavedItemIds) {
        BaseEntity* found = id != 0 ? FindByPointerID(id) : nullptr;
        auto* item = dynamic_cast<BaseItem*>(found);
        // Drops an id that names nothing or something other than an item, the container itself,
        // and a second mention of the same item. The rest keep their saved order.
        if (!item || item == this || FindItem(item) >= 0) {
            LogMessage("WARNING: Item (0x%X) of container <%s> not found in the save", id, GetTemplateName());
            continue;
        }
        m_aItems.push_back(item);
    }
    m_aSavedItemIds.clear();
    m_aSavedItemIds.shrink_to_fit();
}

void BaseItemContainer::TakeBackSavedItem(BaseItem* item)
{
    if (!item || item == this || FindItem(item) >= 0)
        return;
    if (item->IsInWorld())
        item->TakeOutOfWorld();
    // Unlike AddItem there is no test of the capacity, so the container may end up holding more
    // than its template allows.
    item->SetOwner(this);
    m_aItems.push_back(item);
}


// ---------------------------------------------------------------------------
// Magazines

bool WeaponMagazine::Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate)
{
    if (!TemplatedItem::Setup(level, params, objectTemplate))
        return false;
    // The rounds are held in 16 bits, so a larger clip is cut to 65535 instead of wrapping round,
    // and a negative one becomes 0.
    const int32_t clip = std::clamp(m_pTemplate->m_iClipSize, 0, 0xFFFF);
    m_wRounds = static_cast<uint16_t>(clip);
    m_bEmpty = clip == 0;
    return true;
}

BulletType WeaponMagazine::GetBulletType() const
{
    return m_pTemplate ? BulletType{m_pTemplate->m_fPassDistance, m_pTemplate->m_fPowerFactor} : BulletType{};
}

void WeaponMagazine::SerializeMagazineState(RecordArchive& archive)
{
    uint32_t version = 0;
    // A newer save's record: the magazine keeps its full clip.
    if (!archive.Version(MAGAZINE_STATE_VERSION, "State", "magazine", GetTemplateName(), version))
        return;
    // The record holds the count as a signed 16-bit value. The cast back through uint16_t below
    // restores large counts: 40000 is written as -25536 and read as 40000 again.
    int16_t rounds = static_cast<int16_t>(m_wRounds);
    archive.Value(rounds);
    archive.Value(m_bEmpty);
    if (!archive.IsReading() || !archive.Ok())
        return;
    // No more than its clip holds (a clip made smaller since the save).
    const int32_t clip = std::clamp(GetCapacity(), 0, 0xFFFF);
    const int32_t saved = static_cast<uint16_t>(rounds);
    m_wRounds = static_cast<uint16_t>(std::min(saved, clip));
    if (saved > clip) {
        LogMessage("WARNING: Magazine <%s> of the save holds %d rounds: loaded with %d", GetTemplateName(), saved,
                   clip);
        // The saved flag stands unless the count was cut; then it is worked out again, so that a
        // clip now of 0 reads as empty.
        m_bEmpty = m_wRounds == 0;
    }
}

void WeaponMagazine::MarkDropped()
{
    m_bDropped = true;
    // Dropping it again starts the full lifetime anew.
    m_fLifetime = DROPPED_MAGAZINE_LIFETIME;
    Services().AddDroppedMagazine(this);
}

void WeaponMagazine::Update(float dt)
{
    if (!m_bDropped)
        return;
    m_fLifetime -= dt;
    // Must stay the last step, since the magazine may be gone after it.
    if (m_fLifetime <= 0.0f)
        Destroy();
}

void WeaponMagazine::OnCollision(SurfaceMaterial* surface, float impulse)
{
    const float volume = CollisionVolume(impulse);
    if (volume >= 0.0f && m_pTemplate)
        PlayCollisionSound(surface, m_pTemplate->m_sSoundBase.c_str(), m_aiSoundCache, WEAPON_SOUND_CHANNEL, volume);
}

// ---------------------------------------------------------------------------
// The equipment's room

namespace {

// A free block of the room holds the next free one.
struct FreeItemBlock {
    // The link lies in the unused block itself, so the list needs no memory of its own.
    FreeItemBlock* next;
};
FreeItemBlock* g_pEquipmentRoom = nullptr;
// The first count is the blocks now in the list, the second how many the list is meant to hold.
// Each change to the list must change the first with it.
int32_t g_iEquipmentRoomFree = 0;
int32_t g_iEquipmentRoomKept = 0;

}  // namespace

void* Equipment::operator new(size_t size)
{
    if (g_pEquipmentRoom && size == sizeof(Equipment)) {
        FreeItemBlock* block = g_pEquipmentRoom;
        // The next block must be read before this one is handed out, because the new object
        // overwrites the link.
        g_pEquipmentRoom = block->next;
        --g_iEquipmentRoomFree;
        return block;
    }
    return ::operator new(size);
}

void Equipment::operator delete(void* block) noexcept
{
    // With 4 kept and 3 free the block joins the list; with 4 free it goes to the heap. Blocks of
    // both origins were allocated by the global operator new, so either way is valid for each of
    // them.
    if (block && g_iEquipmentRoomFree < g_iEquipmentRoomKept) {
        g_pEquipmentRoom = new (block) FreeItemBlock{g_pEquipmentRoom};
        ++g_iEquipmentRoomFree;
        return;
    }
    ::operator delete(block);
}

void Equipment::KeepRoom(int32_t count)
{
    // A smaller count frees nothing at once: surplus blocks stay in the list until new objects use
    // them up, and operator delete does not replace them.
    g_iEquipmentRoomKept = std::max(count, 0);
    while (g_iEquipmentRoomFree < g_iEquipmentRoomKept) {
        g_pEquipmentRoom = new (::operator new(sizeof(Equipment))) FreeItemBlock{g_pEquipmentRoom};
        ++g_iEquipmentRoomFree;
    }
}

void Equipment::ReleaseRoom()
{
    // With nothing to be kept, equipment still alive goes straight to the heap when it is deleted
    // later, not back into the list.
    g_iEquipmentRoomKept = 0;
    while (g_pEquipmentRoom) {
        FreeItemBlock* next = g_pEquipmentRoom->next;
        ::operator delete(g_pEquipmentRoom);
        g_pEquipmentRoom = next;
    }
    g_iEquipmentRoomFree = 0;
}

// ---------------------------------------------------------------------------
// Factories

BaseEntity* CreateWeaponObject(int32_t classId)
{
    // The class is the high half of the id. Shifting it unsigned keeps a set top bit from giving a
    // negative class; 0x00030000 gives class 3. Class 0 is refused.
    const int32_t weaponClass = static_cast<int32_t>(static_cast<uint32_t>(classId) >> 16);
    return weaponClass >= 1 && weaponClass < WEAPON_CLASS_COUNT ? new BaseCombatWeapon(classId) : nullptr;
}

BaseEntity* CreateEquipmentObject(int32_t classId)
{
    // Only the listed classes make an object. The low half of the id, the family, is not checked
    // here.
    switch (static_cast<int32_t>(static_cast<uint32_t>(classId) >> 16)) {
    case EQUIPMENT_CLASS_BN:
    case EQUIPMENT_CLASS_CM:
    case EQUIPMENT_CLASS_FT:
    case EQUIPMENT_CLASS_LK:
    case EQUIPMENT_CLASS_MT:
    case EQUIPMENT_CLASS_PT:
    case EQUIPMENT_CLASS_TE:
    case EQUIPMENT_CLASS_WC:
    case EQUIPMENT_CLASS_WF:
        return new Equipment(classId);
    default:
        return nullptr;
    }
}

BaseEntity* CreateContainerObject(int32_t classId)
{
    // The whole id must match, family and class 1 together, unlike the two creators above.
    return classId == MakeClassId(FAMILY_CONTAINER, 1) ? new BaseItemContainer(classId) : nullptr;
}

BaseEntity* CreateMagazineObject(int32_t classId)
{
    return classId == MakeClassId(FAMILY_WEAPON_MAGAZINE, 1) ? new WeaponMagazine(classId) : nullptr;
}

}  // namespace Vask
