/*
 * Keeps one NPC's knowledge of the player as a word of flags, timers that give each piece an age,
 * a last position and a sorted list of known forms. The setters go through ChangeFlags, which
 * restarts the mark timer when the mark rises, and Update follows the player's position and lets
 * old knowledge lapse. When two NPCs synchronize, they first exchange forms, because a known form
 * can raise the mark, and then the one with the higher or fresher mark informs the other. The
 * timers' ages decide how far the news may travel.
 */
#include "AI/brain/EnemyInformation.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/Angle.h"
#include "AI/framework/Archive.h"
#include "AI/body/BodyControl.h"
#include "Core/DebugOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

constexpr float EI_SAME_ROOM_REACH = 100.0f;
// Knowledge older than this passes at any distance in InReach.
constexpr float EI_FRESH_KNOWLEDGE = 10.0f;
constexpr float EI_GUARD_REACH_SPEED = 35.0f;
constexpr float EI_GUARD_VOICE_BOOST = 3.0f;
constexpr float EI_GUARD_VOICE_TIME = 1.0f;
// Inform does not copy these bits straight across. Sight belongs to the NPC that has it, and the
// miss, vague and territory bits each follow a rule of their own there.
constexpr uint32_t EI_NOT_PASSED =
    EI_SEE | EI_MISSED | EI_IN_VIEW | EI_POSITION_VAGUE | EI_MISSED_TOLD | EI_GUARD_TERRITORY;

// Room ids 0 and -1 both count as outdoors when InReach picks its speed.
bool Indoors(int32_t room) { return room != 0 && room != -1; }

// The timer started no earlier than the other (a stopped one counts as
// the earliest).
bool StartedLater(const AITimer& a, const AITimer& b) { return a.GetStamp() > b.GetStamp(); }

}  // namespace

EnemyInformation::EnemyInformation() = default;

// Looked up on each call and null without an owner or a manager, so callers have to check it.
AIPlayerModel* EnemyInformation::Player() const
{
    const AIManager* manager = m_pOwner ? m_pOwner->GetManager() : nullptr;
    return manager ? manager->GetPlayerModel() : nullptr;
}

bool EnemyInformation::HasEnemyFlags() const
{
    const AIActorProperties* properties = m_pOwner ? m_pOwner->GetProperties() : nullptr;
    return properties && (properties->Has(AP_DECAMOUFLAGE_PLAYER) || properties->Has(AP_PLAYER_IS_ENEMY));
}

bool EnemyInformation::Surrendered() const { return m_pOwner && m_pOwner->HasSurrendered(); }

// A player out of camouflage is recognised at once, while a camouflaged one is recognised only if
// m_bFormKnown is set. That flag is a cached answer, so RefreshForms must run whenever the list or
// the player's form changes.
bool EnemyInformation::KnowPlayer() const
{
    const AIPlayerModel* player = Player();
    if (!HasEnemyFlags() || !player || !player->IsReady() || player->IsDisabled())
        return false;
    return !player->IsCamouflaged() || m_bFormKnown;
}

// Recognition gives 6 and only the strongest of seen, position known and missed adds to it. A
// recognised player in sight gives 6 + 5 = 11, an unrecognised one 5, so an NPC that recognises
// the player outranks one that does not, whatever else they know.
int32_t EnemyInformation::GetMark() const
{
    int32_t mark = KnowPlayer() ? 6 : 0;
    if (m_dwFlags & EI_SEE)
        mark += 5;
    else if (m_dwFlags & EI_KNOW_POSITION)
        mark += 4;
    else if (m_dwFlags & EI_MISSED)
        mark += 2;
    return mark;
}

int32_t EnemyInformation::GetAlarmLevel() const
{
    const AIPlayerModel* player = Player();
    if (!HasEnemyFlags() || !player || !player->IsReady() || player->IsDisabled())
        return 0;
    // An unrecognised camouflage keeps the level at 0 even while the player is in sight.
    if (player->IsCamouflaged() && !m_bFormKnown)
        return 0;
    if (m_dwFlags & (EI_KNOW_POSITION | EI_SEE))
        return 2;
    return (m_dwFlags & EI_MISSED) ? 1 : 0;
}

void EnemyInformation::ChangeFlags(uint32_t flags)
{
    // The old mark must be read before the flags are replaced. Going from a known position to
    // sight of a recognised player lifts it from 10 to 11 and restarts the timer, while a fall or
    // an equal mark leaves the timer's age alone.
    const int32_t before = GetMark();
    m_dwFlags = flags;
    if (GetMark() > before)
        m_MarkTimer.Start();
}

void EnemyInformation::SetSee()
{
    m_MissTimer.Stop();
    ChangeFlags((m_dwFlags | EI_SEE) & ~(EI_MISSED | EI_MISSED_TOLD));
}

void EnemyInformation::SetMissed(bool told)
{
    // Each call restarts the miss, so the time until Forget counts from the latest one.
    m_MissTimer.Start();
    uint32_t flags = (m_dwFlags & ~EI_MISSED_TOLD) | EI_MISSED;
    if (told)
        flags |= EI_MISSED_TOLD;
    ChangeFlags(flags & ~EI_SEE);
}

void EnemyInformation::SetKnowPosition(bool vague)
{
    m_KnowTimer.Start();
    uint32_t flags = m_dwFlags | EI_KNOW_POSITION;
    flags = vague ? (flags | EI_POSITION_VAGUE) : (flags & ~EI_POSITION_VAGUE);
    ChangeFlags(flags);
}

void EnemyInformation::SetFlags(uint32_t bits)
{
    uint32_t flags = m_dwFlags | bits;
    if (bits & EI_KNOW_POSITION) {
        // A position set this way is exact and a miss set this way is the NPC's own, so the
        // qualifying bits are dropped even if the caller passed them in.
        flags &= ~EI_POSITION_VAGUE;
        m_KnowTimer.Start();
    }
    if (bits & EI_MISSED) {
        flags &= ~EI_MISSED_TOLD;
        m_MissTimer.Start();
    }
    ChangeFlags(flags);
}

void EnemyInformation::ClearFlags(uint32_t bits)
{
    uint32_t flags = m_dwFlags & ~bits;
    if (bits & EI_KNOW_POSITION) {
        // The vague and told bits only qualify the bits cleared here and mean nothing without
        // them.
        flags &= ~EI_POSITION_VAGUE;
        m_KnowTimer.Stop();
    }
    if (bits & EI_MISSED) {
        flags &= ~EI_MISSED_TOLD;
        m_MissTimer.Stop();
    }
    ChangeFlags(flags);
}

void EnemyInformation::SetGuardTerritory(bool on)
{
    if (!on) {
        ChangeFlags(m_dwFlags & ~EI_GUARD_TERRITORY);
        return;
    }
    // Only the first call starts the timer. Repeated calls must not reset it, because the distance
    // at which the territory alarm spreads grows with its age.
    if (!(m_dwFlags & EI_GUARD_TERRITORY)) {
        m_GuardTerritoryTimer.Start();
        m_GuardVoiceTimer.Stop();
    }
    ChangeFlags(m_dwFlags | EI_GUARD_TERRITORY);
}

void EnemyInformation::StartGuardVoice() { m_GuardVoiceTimer.Start(); }

void EnemyInformation::SetLastPosition(const Vec3& position, const Vec3& velocity)
{
    m_vLastPosition = position;
    m_vLastVelocity = velocity;
    m_iLastWaypoint = 0;
}

// ---- known forms ------------------------------------------------------------

const KnownForm* EnemyInformation::FindKnownForm(uint32_t formId) const
{
    // The result points into the list, and RefreshForms moves entries about, so it must not be
    // kept across a change of the forms.
    for (int32_t i = 0; i < m_aKnownForms.Count(); ++i) {
        if (m_aKnownForms[i].formId == formId)
            return &m_aKnownForms[i];
    }
    return nullptr;
}

bool EnemyInformation::IsFormKnown(uint32_t formId) const { return FindKnownForm(formId) != nullptr; }

void EnemyInformation::MakeRoom(int32_t forms)
{
    if (m_aKnownForms.Capacity() < forms)
        m_aKnownForms.Reserve(forms);
}

void EnemyInformation::RefreshForms()
{
    // By id, in place (an id is listed once): a sort that borrows no memory.
    for (int32_t i = 1; i < m_aKnownForms.Count(); ++i) {
        const KnownForm form = m_aKnownForms[i];
        int32_t j = i;
        for (; j > 0 && form.formId < m_aKnownForms[j - 1].formId; --j)
            m_aKnownForms[j] = m_aKnownForms[j - 1];
        m_aKnownForms[j] = form;
    }
    const AIPlayerModel* player = Player();
    m_bFormKnown = player && IsFormKnown(player->GetFormId());
    const int32_t n = m_aKnownForms.Count();
    // The list must be sorted by now, so that two NPCs with the same forms get the same code
    // whatever order they learned them in. Ids 3 and 5 have step 5 and give (3 + 0) + (5 + 5) =
    // 13; an empty list gives 0, and large sums wrap around.
    const uint32_t step = n > 0 ? m_aKnownForms[n - 1].formId : 1u;
    uint32_t code = 0;
    for (int32_t i = 0; i < n; ++i)
        code += m_aKnownForms[i].formId + static_cast<uint32_t>(i) * step;
    m_dwFormCode = code;
}

void EnemyInformation::AddKnownForm(uint32_t formId)
{
    if (!IsFormKnown(formId)) {
        KnownForm form;
        form.formId = formId;
        form.learned.Start();
        m_aKnownForms.Add(form);
    }
    RefreshForms();
    // Starts even when the form was already known, whereas the form's own learned time stays as it
    // was.
    m_FormsTimer.Start();
}

void EnemyInformation::AddCurrentForm()
{
    if (const AIPlayerModel* player = Player())
        AddKnownForm(player->GetFormId());
}

void EnemyInformation::RemoveKnownForm(uint32_t formId, bool keepCurrent)
{
    const AIPlayerModel* player = Player();
    if (keepCurrent && player && player->GetFormId() == formId)
        return;
    // Going backwards keeps a removal from shifting entries that are still to be visited.
    for (int32_t i = m_aKnownForms.Count() - 1; i >= 0; --i) {
        if (m_aKnownForms[i].formId == formId)
            m_aKnownForms.RemoveAt(i);
    }
    RefreshForms();
}

// ---- the tick ---------------------------------------------------------------

void EnemyInformation::Update()
{
    if (m_GuardVoiceTimer.HasRunLongerThan(EI_GUARD_VOICE_TIME))
        m_GuardVoiceTimer.Stop();
    const AIPlayerModel* player = Player();
    // A known position follows the player's real one for as long as the flag lasts, even out of
    // sight. When the flag lapses, the last values stay until Forget clears them.
    if ((m_dwFlags & (EI_SEE | EI_IN_VIEW | EI_KNOW_POSITION)) && player) {
        m_vLastPosition = player->GetPosition();
        m_vLastVelocity = player->GetVelocity();
        m_iLastWaypoint = player->GetRoomWaypoint();
        m_vToTarget = m_vLastPosition - (m_pOwner ? m_pOwner->GetPosition() : Vec3{0.0f, 0.0f, 0.0f});
        // Scales the vector to unit length and leaves its former length in m_fDistance, so the
        // heading below is taken from a pure direction.
        m_vToTarget.NormalizeWithLength(m_fDistance);
        m_fHeading = YawOfDirection(m_vToTarget);
    }
    const ActorSettings& settings = GetActorSettings();
    // The position cannot lapse while the player is seen or in view, however old the timer is.
    if (!(m_dwFlags & (EI_SEE | EI_IN_VIEW)) && m_KnowTimer.HasRunLongerThan(settings.knowPositionTime)) {
        m_KnowTimer.Stop();
        ChangeFlags(m_dwFlags & ~(EI_KNOW_POSITION | EI_POSITION_VAGUE));
    }
    // The time allowed after a miss depends on whether the player is recognised at this moment.
    const float forget = KnowPlayer() ? settings.forgetKnowPlayerTime : settings.forgetCamouflageTime;
    if ((m_dwFlags & EI_MISSED) && m_MissTimer.HasRunLongerThan(forget))
        Forget();
}

void EnemyInformation::Forget()
{
    // Sight, view and the known forms survive. Bits are only removed, so the mark cannot rise and
    // the mark timer is not restarted.
    ChangeFlags(m_dwFlags & ~(EI_POSITION_VAGUE | EI_MISSED_TOLD | EI_MISSED | EI_KNOW_POSITION | EI_GUARD_TERRITORY));
    m_KnowTimer.Stop();
    m_MissTimer.Stop();
    m_GuardTerritoryTimer.Stop();
    m_vLastPosition = Vec3{0.0f, 0.0f, 0.0f};
    m_vLastVelocity = Vec3{0.0f, 0.0f, 0.0f};
    m_iLastWaypoint = 0;
}

void EnemyInformation::Clear()
{
    Forget();
    m_vToTarget = Vec3{0.0f, 0.0f, 0.0f};
    m_fDistance = 0.0f;
    m_dwFlags = 0;
    m_AuxTimer.Stop();
    m_bFormKnown = false;
    m_aKnownForms.Reset();
    m_dwFormCode = 0;
}

// ---- the exchange -----------------------------------------------------------

bool EnemyInformation::MayInform(const EnemyInformation& receiver, uint32_t kind) const
{
    // The right to inform runs one way: the giver's masks must name both the receiver's group and
    // the kind of news, so A may inform B while B may not inform A. A side without properties
    // rules it out.
    const AIActorProperties* mine = m_pOwner ? m_pOwner->GetProperties() : nullptr;
    const AIActorProperties* theirs = receiver.m_pOwner ? receiver.m_pOwner->GetProperties() : nullptr;
    return mine && theirs && (theirs->mask & mine->synchronizeMask) != 0 && (mine->synchInfoMask & kind) != 0;
}

bool EnemyInformation::InReach(const EnemyInformation& receiver, const AITimer& age, bool forced) const
{
    if (forced || !m_pOwner || !receiver.m_pOwner)
        return true;
    const int32_t room = m_pOwner->GetRoomId();
    const int32_t otherRoom = receiver.m_pOwner->GetRoomId();
    const float d = LevelDistance(m_pOwner->GetPosition(), receiver.m_pOwner->GetPosition());
    if (room == otherRoom && d < EI_SAME_ROOM_REACH)
        return true;
    if (!age.IsRunning())
        return true;
    const ActorSettings& settings = GetActorSettings();
    const float speed =
        !Indoors(room) && !Indoors(otherRoom) ? settings.synchronizeSpeedOutdoor : settings.synchronizeSpeedIndoor;
    const float t = age.Elapsed();
    // The news travels outwards with time. With a speed of 20, knowledge aged 4 reaches distances
    // below (4 + 1) * 20 = 100; the added 1 gives brand new knowledge some reach too. The outdoor
    // speed applies only when both NPCs are outdoors.
    return t > EI_FRESH_KNOWLEDGE || d < (t + 1.0f) * speed;
}

bool EnemyInformation::Inform(EnemyInformation& r, bool forced)
{
    if (Surrendered() || !InReach(r, m_MarkTimer, forced))
        return false;
    // A voice is played only for a receiver that does not know the position yet. KnowPlayer can be
    // true only with an owner, which is why m_pOwner is used unchecked here.
    if (KnowPlayer() && !(r.m_dwFlags & EI_KNOW_POSITION) && r.m_pOwner) {
        if (m_dwFlags & EI_SEE)
            m_pOwner->PlayVoice(EI_VOICE_SEE);
        else if (m_dwFlags & EI_MISSED)
            m_pOwner->PlayVoice(EI_VOICE_MISSED);
        else if (m_dwFlags & EI_KNOW_POSITION)
            m_pOwner->PlayVoice(EI_VOICE_KNOW_POSITION);
    }
    const int32_t before = r.GetMark();
    uint32_t flags = r.m_dwFlags;
    // Only a miss the giver did not hear from another is passed on. A receiver without a miss is
    // marked as told, so it will not relay the miss in turn. It also takes over the giver's timer,
    // so a miss aged 8 stays 8 old and is not renewed by the telling.
    if ((m_dwFlags & EI_MISSED) && !(m_dwFlags & EI_MISSED_TOLD)) {
        if (!(flags & EI_MISSED))
            flags |= EI_MISSED_TOLD;
        r.m_MissTimer = m_MissTimer;
        flags |= EI_MISSED;
    }
    r.m_vLastPosition = m_vLastPosition;
    r.m_vLastVelocity = m_vLastVelocity;
    r.m_iLastWaypoint = m_iLastWaypoint;
    uint32_t passed = m_dwFlags & ~EI_NOT_PASSED;
    const bool vague = (m_dwFlags & EI_POSITION_VAGUE) != 0;
    // A vague position does not give a receiver the position flag, though the coordinates above
    // are copied all the same.
    if (vague && !(flags & EI_KNOW_POSITION))
        passed &= ~EI_KNOW_POSITION;
    flags |= passed;
    if ((m_dwFlags & EI_KNOW_POSITION) && !vague) {
        // An exact position brings its age along and replaces a vague one.
        r.m_KnowTimer = m_KnowTimer;
        flags &= ~EI_POSITION_VAGUE;
    }
    // Written directly instead of through ChangeFlags, because the comparison below also has to
    // set the result. News that does not raise the mark is still stored but does not count as a
    // change.
    r.m_dwFlags = flags;
    bool changed = false;
    if (r.GetMark() > before) {
        r.m_MarkTimer.Start();
        changed = true;
    }
    if ((m_dwFlags & EI_GUARD_TERRITORY) && !(r.m_dwFlags & EI_GUARD_TERRITORY)) {
        // The alarm's reach grows by 35 per unit of time and triples while the guard's voice runs:
        // after 2 it is 70, or 210 with the voice. The receiver starts its own timer from zero, so
        // the alarm spreads onward from there.
        float reach = m_GuardTerritoryTimer.IsRunning() ? m_GuardTerritoryTimer.Elapsed() * EI_GUARD_REACH_SPEED : 0.0f;
        if (m_GuardVoiceTimer.IsRunning())
            reach *= EI_GUARD_VOICE_BOOST;
        const float d = m_pOwner && r.m_pOwner ? LevelDistance(m_pOwner->GetPosition(), r.m_pOwner->GetPosition()) : 0.0f;
        if (forced || reach > d) {
            r.m_dwFlags |= EI_GUARD_TERRITORY;
            r.m_GuardTerritoryTimer.Start();
            r.m_GuardVoiceTimer.Stop();
            changed = true;
        }
    }
    return changed;
}

bool EnemyInformation::ExchangeForms(EnemyInformation& b)
{
    EnemyInformation& a = *this;
    if (a.Surrendered() || b.Surrendered())
        return false;
    const bool aGives = a.MayInform(b, F_SYNCH_FORM);
    const bool bGives = b.MayInform(a, F_SYNCH_FORM);
    // Equal codes are taken to mean equal lists, which spares the merge.
    if ((!aGives && !bGives) || a.m_dwFormCode == b.m_dwFormCode)
        return false;
    const bool aRuns = a.m_FormsTimer.IsRunning();
    const bool bRuns = b.m_FormsTimer.IsRunning();
    // The side with the later forms timer is the source, and its age decides the reach. Equal
    // stamps favour a; with neither timer running b is the source, and a stopped timer passes
    // InReach.
    const bool aSource = (aRuns && !bRuns) || (aRuns && bRuns && !StartedLater(b.m_FormsTimer, a.m_FormsTimer));
    EnemyInformation& source = aSource ? a : b;
    EnemyInformation& target = aSource ? b : a;
    if (!source.InReach(target, source.m_FormsTimer, false))
        return false;
    // Taken before the merge, since RefreshForms may change whether either side recognises the
    // player.
    const bool aKnew = a.KnowPlayer();
    const bool bKnew = b.KnowPlayer();
    // Each receiver gets the union, each id once, with the first side's
    // record where both know an id; in place, in the lists' own room.
    if (aGives)
        for (int32_t i = 0; i < b.m_aKnownForms.Count(); ++i)
            if (const KnownForm* own = a.FindKnownForm(b.m_aKnownForms[i].formId))
                b.m_aKnownForms[i] = *own;
    // The last loop stops at this count because anything added to a beyond it came from b. With a
    // holding 1 and 2 and b holding 2 and 3, b takes a's record for 2, a gains 3 and b gains 1.
    const int32_t aCount = a.m_aKnownForms.Count();
    if (bGives)
        for (int32_t i = 0; i < b.m_aKnownForms.Count(); ++i)
            if (!a.IsFormKnown(b.m_aKnownForms[i].formId))
                a.m_aKnownForms.Add(b.m_aKnownForms[i]);
    if (aGives)
        for (int32_t i = 0; i < aCount; ++i)
            if (!b.IsFormKnown(a.m_aKnownForms[i].formId))
                b.m_aKnownForms.Add(a.m_aKnownForms[i]);
    if (bGives)
        a.RefreshForms();
    if (aGives)
        b.RefreshForms();
    const AIPlayerModel* player = Player();
    AIManager* manager = m_pOwner ? m_pOwner->GetManager() : nullptr;
    // A giver that recognised the player before the merge makes a receiver that did not speak up.
    // The statistic counts only while the player is camouflaged.
    const auto told = [&](bool giverKnew, bool receiverKnew, EnemyInformation& receiver) {
        if (giverKnew && !receiverKnew) {
            if (player && player->IsCamouflaged() && manager)
                manager->AddStatistic(AI_STAT_SEND_PLAYER_FORM, 1);
            if (receiver.m_pOwner)
                receiver.m_pOwner->PlayVoice(EI_VOICE_FORM_TOLD);
        }
    };
    if (aGives)
        told(aKnew, bKnew, b);
    if (bGives)
        told(bKnew, aKnew, a);
    // For the target the forms are fresh news, so their reach starts again from here.
    target.m_FormsTimer.Start();
    return true;
}

bool EnemyInformation::Synchronize(EnemyInformation& b)
{
    EnemyInformation& a = *this;
    const bool forms = a.ExchangeForms(b);
    const int32_t ma = a.GetMark();
    const int32_t mb = b.GetMark();
    EnemyInformation* informer = nullptr;
    if (mb < ma) {
        informer = &a;
    } else if (ma < mb) {
        // Equal marks of 11 or 5 mean both see the player and have nothing to tell. Otherwise the
        // fresher position or miss informs, with b chosen on equal stamps.
        informer = &b;
    } else if (!((ma == 11 && mb == 11) || (ma == 5 && mb == 5))) {
        if ((a.m_dwFlags & EI_KNOW_POSITION) && (b.m_dwFlags & EI_KNOW_POSITION))
            informer = StartedLater(a.m_KnowTimer, b.m_KnowTimer) ? &a : &b;
        else if ((a.m_dwFlags & EI_MISSED) && (b.m_dwFlags & EI_MISSED))
            informer = StartedLater(a.m_MissTimer, b.m_MissTimer) ? &a : &b;
        else if (b.m_dwFlags & EI_MISSED)
            informer = &b;
        else if ((b.m_dwFlags & EI_GUARD_TERRITORY) && !(a.m_dwFlags & EI_GUARD_TERRITORY))
            informer = &b;
    }
    bool info = false;
    if (informer) {
        EnemyInformation& receiver = informer == &a ? b : a;
        // A successful exchange of forms makes this call forced, so it skips the distance checks.
        if (informer->MayInform(receiver, F_SYNCH_PLAYER_INFO))
            info = informer->Inform(receiver, forms);
    }
    return forms || info;
}

// ---- the record -------------------------------------------------------------

bool EnemyInformation::Serialize(Archive& archive)
{
    // The order of the calls is the stored format, and the same code reads and writes it, so a
    // field moved here no longer matches existing records.
    Archive a;
    a.OpenSection(archive, SAVE_VERSION);
    a.Value(m_vToTarget);
    a.Value(m_vLastPosition);
    a.Value(m_vLastVelocity);
    a.Value(m_MissTimer);
    a.Value(m_AuxTimer);
    a.Value(m_KnowTimer);
    a.Value(m_dwFlags);
    // The heading is stored as an Angle, so a reading archive fills this copy and the plain float
    // is taken back from it.
    Angle heading(m_fHeading);
    a.Value(heading);
    if (a.IsReading())
        m_fHeading = heading.m_fAngle;
    a.Value(m_fDistance);
    a.Value(m_bFormKnown);
    a.Value(m_MarkTimer);
    int32_t count = m_aKnownForms.Count();
    // Each entry holds at least its id and a timer's flag bytes.
    a.Count(count, 6);
    a.Check(count <= EI_MOST_KNOWN_FORMS, "Incorrect count");
    if (a.IsReading())
        m_aKnownForms.Clear();
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        KnownForm read;
        // Writing uses the list entry itself, while reading fills a fresh one that is then
        // appended. The loop ends at the first failure, so a bad count does not keep adding
        // entries.
        KnownForm& form = a.IsWriting() ? m_aKnownForms[i] : read;
        a.Value(form.formId);
        a.Value(form.learned);
        if (a.IsReading())
            m_aKnownForms.Add(form);
    }
    a.Value(m_dwFormCode);
    a.SetFieldVersion(0x1001);
    a.Value(m_FormsTimer);
    a.SetFieldVersion(0x1002);
    a.Value(m_iLastWaypoint);
    a.Value(m_GuardTerritoryTimer);
    a.Value(m_GuardVoiceTimer);
    // The section is an archive of its own, so a failure in it has to be handed to the outer one.
    a.PassErrorTo(archive);
    return !a.IsFailed();
}

void EnemyInformation::Dump(DebugOverlay& overlay) const
{
    const char* group = m_pOwner ? m_pOwner->GetName() : "npc";
    constexpr uint32_t TEXT = 0xff000000u;
    char line[96];
    std::snprintf(line, sizeof(line), "Current mark: %d", GetMark());
    overlay.AddText(group, line, TEXT);
    for (int32_t i = 0; i < m_aKnownForms.Count(); ++i) {
        std::snprintf(line, sizeof(line), "Known form id: %X: time: %f", m_aKnownForms[i].formId,
                      static_cast<double>(m_aKnownForms[i].learned.Elapsed()));
        overlay.AddText(group, line, TEXT);
    }
    std::snprintf(line, sizeof(line), "Known form code: %X", m_dwFormCode);
    overlay.AddText(group, line, TEXT);
    if (KnowPlayer())
        overlay.AddText(group, "KNOW_PLAYER", TEXT);
    if (m_GuardVoiceTimer.IsRunning())
        overlay.AddText(group, "Guard territory voice", TEXT);
    // Each format must take exactly one double, the elapsed time. Stopped timers are left out of
    // the overlay.
    const struct {
        const char* format;
        const AITimer* timer;
    } ages[] = {{"Guard territory time: %f", &m_GuardTerritoryTimer},
                {"Miss time: %f", &m_MissTimer},
                {"Know time: %f", &m_KnowTimer}};
    for (const auto& age : ages) {
        if (!age.timer->IsRunning())
            continue;
        std::snprintf(line, sizeof(line), age.format, static_cast<double>(age.timer->Elapsed()));
        overlay.AddText(group, line, TEXT);
    }
}

}  // namespace Vask
