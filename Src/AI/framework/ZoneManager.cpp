/*
 * Decides how an NPC reacts to the player from three things: the zone the player is in, the NPC's
 * form and the player's form. The configuration fills the zones, forms and reaction types, and
 * then a table whose cells name a reaction type for each such triple. A ZoneVisitor notes which
 * rooms and scripts put it into which zones, and its Update derives from these visits the current
 * zones and the flags the lookups rely on. GetReaction picks one of the visitor's zones and reads
 * its cell. Saves refer to zones and forms by name, so the configuration must be loaded before a
 * save is read.
 */
#include "AI/framework/ZoneManager.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "Core/VScript.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

constexpr uint16_t ZONE_ARCHIVE_VERSION = 0x1000;
constexpr uint16_t ZONE_SECTIONS = 3;
constexpr uint16_t ZONE_SECTION_VISION = 1;
constexpr uint16_t ZONE_SECTION_TOOL_TIP = 2;
constexpr int32_t ZONE_CHECK_POINT = 102;
constexpr int32_t VISITOR_CHECK_POINT = 36;
constexpr int32_t ZONE_VISIT_COUNT = 8;

// Indexed by the reaction value, with REACTION_ALERT as the last entry GetReactionName reaches.
// These are the spellings for output; those of the configuration stand in ReadReactionTypes and
// differ in REACTION_STOPMOVE_DYNAMIC.
constexpr const char* REACTION_NAMES[] = {"REACTION_DEFAULT",  "REACTION_IGNORE",          "REACTION_DECAMOUFLAGE",
                                          "REACTION_STOPMOVE", "REACTION_STOPMOVEDYNAMIC", "REACTION_ALERT"};

// The attribute's single value when it has the type, else none.
const VScriptValue* TypedValue(const VScriptNode* node, const char* name, int32_t type)
{
    // A value of another type counts as missing, so the caller's default stays.
    const VScriptAttribute* attribute = node->FindTypedAttribute(name, type);
    return attribute ? attribute->GetValue(0) : nullptr;
}

// Sets the bit on an explicit true and does nothing otherwise. It cannot clear a bit, so the flags
// have to start from a fresh record.
void ReadFlag(const VScriptNode* node, const char* name, uint32_t& flags, uint32_t flag)
{
    const VScriptValue* value = TypedValue(node, name, VSCRIPT_BOOL);
    if (value && value->GetBool())
        flags |= flag;
}

ZoneManager* ZonesOf(AIManager* context)
{
    return context ? context->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
}

// Tag, presence byte, the name as a stream string.
bool WriteNamedRef(StreamWriter& writer, uint32_t tag, const char* name)
{
    // An absent name still writes tag and presence byte, five bytes in all, so the reader can tell
    // "none" from damage.
    if (!writer.WriteUInt32(tag) || !writer.WriteInt8(name ? 1 : 0))
        return false;
    return !name || writer.WriteString(name);
}

// 1 present (name read), 0 absent, -1 failed.
int ReadNamedRef(StreamReader& reader, uint32_t tag, String& name)
{
    // A foreign tag means that the reader is out of step with the stream, and it counts as a
    // failure and not as an absent name. The name is usable only when the result is 1.
    uint32_t stored = 0;
    int8_t presence = 0;
    if (!reader.ReadUInt32(stored) || stored != tag || !reader.ReadInt8(presence))
        return -1;
    if (!presence)
        return 0;
    return reader.ReadString(name) ? 1 : -1;
}

constexpr uint32_t ZONE_REF_TAG = 0x5A4F4E45;       // the bytes "ENOZ"
constexpr uint32_t FORM_REF_TAG = 0x464F524D;       // the bytes "MROF"
constexpr uint32_t VIS_AREA_REF_TAG = 0x41565754;   // the bytes "TWVA"

// A visit: its kind, then a room by the vis area's tag and id (-1 none),
// or a script's id. A room the loaded level does not have fails the visit.
bool SerializeZoneVisit(ArchiveStream& stream, ZoneVisit& visit)
{
    // The same lines run for writing and reading, so the order of the fields cannot drift apart.
    // The kind comes first because it decides what follows.
    if (!stream.Raw(visit.kind))
        return false;
    if (visit.kind == ZONE_VISIT_SCRIPT)
        return stream.Raw(visit.id);
    // A kind that is neither script nor room has nothing stored after it.
    if (visit.kind != ZONE_VISIT_VIS_AREA)
        return true;
    uint32_t tag = VIS_AREA_REF_TAG;
    int32_t id = visit.id;
    // When writing, the comparison holds by itself; when reading, it catches a stream that holds
    // something else here.
    if (!stream.Raw(tag) || tag != VIS_AREA_REF_TAG || !stream.Raw(id))
        return false;
    // A written room needs no check against the level, and -1 names no room that could be looked
    // for.
    if (stream.IsWriting() || id == -1)
        return true;
    AILevelHost* level = stream.context ? stream.context->GetOwner() : nullptr;
    if (!level || !level->HasVisArea(id))
        return false;
    visit.id = id;
    return true;
}
using ZoneVisitFields = ArchiveFields<ZoneVisit, SerializeZoneVisit>;

}  // namespace

// Stores the name behind the index, because the index is only a place in the loaded configuration.
// With -1 the reference is written as absent, while an index without a zone fails instead of being
// saved as none.
bool WriteZoneRef(StreamWriter& writer, const void* zone, AIManager* context)
{
    int32_t index = *static_cast<const int32_t*>(zone);
    const ZoneManager* zones = ZonesOf(context);
    if (index == -1)
        return WriteNamedRef(writer, ZONE_REF_TAG, nullptr);
    const ZoneInfo* info = zones ? zones->GetZone(index) : nullptr;
    return info && WriteNamedRef(writer, ZONE_REF_TAG, info->name.c_str());
}

// Turns the stored name back into the index it has now: a zone saved at index 4 comes back as 2 if
// the configuration lists it there. An absent reference gives -1 and succeeds. On failure the
// target keeps its old value.
bool ReadZoneRef(StreamReader& reader, void* zone, AIManager* context)
{
    String name;
    int read = ReadNamedRef(reader, ZONE_REF_TAG, name);
    if (read < 0)
        return false;
    if (read == 0) {
        *static_cast<int32_t*>(zone) = -1;
        return true;
    }
    const ZoneManager* zones = ZonesOf(context);
    int32_t index = zones ? zones->FindZone(name.c_str()) : -1;
    if (index < 0) {
        LogMessage("Can't find zone: %s", name.c_str());
        return false;
    }
    *static_cast<int32_t*>(zone) = index;
    return true;
}

// Works as WriteZoneRef does, with a tag of its own so that a form cannot be read where a zone is
// expected.
bool WriteFormRef(StreamWriter& writer, const void* form, AIManager* context)
{
    int32_t index = *static_cast<const int32_t*>(form);
    const ZoneManager* zones = ZonesOf(context);
    if (index == -1)
        return WriteNamedRef(writer, FORM_REF_TAG, nullptr);
    const FormInfo* info = zones ? zones->GetForm(index) : nullptr;
    return info && WriteNamedRef(writer, FORM_REF_TAG, info->name.c_str());
}

// Follows the rules of ReadZoneRef: -1 for an absent reference, failure and an untouched target
// for a form that is not loaded.
bool ReadFormRef(StreamReader& reader, void* form, AIManager* context)
{
    String name;
    int read = ReadNamedRef(reader, FORM_REF_TAG, name);
    if (read < 0)
        return false;
    if (read == 0) {
        *static_cast<int32_t*>(form) = -1;
        return true;
    }
    const ZoneManager* zones = ZonesOf(context);
    int32_t index = zones ? zones->FindForm(name.c_str()) : -1;
    if (index < 0) {
        LogMessage("Can't find form: %s", name.c_str());
        return false;
    }
    *static_cast<int32_t*>(form) = index;
    return true;
}

ZoneManager::ZoneManager(AIManager* manager) : m_pManager(manager)
{
    // Setting each byte to 0xFF makes each signed cell -1, which GetCell reads as "no reaction
    // type given".
    std::memset(m_aTable, -1, sizeof(m_aTable));
}

// A file that does not load leaves the present configuration as it was.
bool ZoneManager::LoadFile(const char* path)
{
    VScript file;
    if (!file.Load(path))
        return false;
    return LoadConfig(&file);
}

bool ZoneManager::LoadConfig(const VScriptNode* root)
{
    if (!root)
        return false;
    // The order matters, since the reactions name zones, forms and types that must already be
    // there to be found. The chain stops at the first missing block, and the blocks read before it
    // have by then replaced their old contents.
    return ReadZones(root->FindChild("Zones")) && ReadForms(root->FindChild("Forms")) &&
           ReadReactionTypes(root->FindChild("ReactionTypes")) && ReadReactions(root->FindChild("Reactions"));
}

bool ZoneManager::ReadZones(const VScriptNode* block)
{
    if (!block)
        return false;
    // The count is reset only once the block is known to exist, so a missing block keeps the old
    // zones.
    m_iZoneCount = 0;
    for (int i = 0; i < block->childCount; ++i) {
        const VScriptNode* node = block->ChildAt(i);
        if (!(node->name == "Zone"))
            continue;
        if (m_iZoneCount == MAX_ZONES) {
            LogMessage("Warning: more than %d zones; zone %s and the rest are left out", MAX_ZONES, node->value.c_str());
            break;
        }
        ZoneInfo& zone = m_aZones[m_iZoneCount++];
        // The slot may hold a zone of an earlier load. Without the reset its flags would stay, as
        // ReadFlag only adds bits.
        zone = ZoneInfo();
        zone.name = node->value;
        if (const VScriptValue* value = TypedValue(node, "DecamouflageTimeCoeff", VSCRIPT_FLOAT))
            zone.decamouflageTimeCoeff = value->GetFloat();
        if (const VScriptValue* value = TypedValue(node, "Priority", VSCRIPT_INT))
            zone.priority = value->GetInt();
        if (const VScriptValue* value = TypedValue(node, "StopMoveLimit", VSCRIPT_INT))
            zone.stopMoveLimit = value->GetInt();
        ReadFlag(node, "OldStopMove", zone.flags, ZONE_OLD_STOP_MOVE);
        ReadFlag(node, "LightActorColor", zone.flags, ZONE_LIGHT_ACTOR_COLOR);
        ReadFlag(node, "DontRaiseWeapon", zone.flags, ZONE_DONT_RAISE_WEAPON);
        ReadFlag(node, "IndoorOnly", zone.flags, ZONE_INDOOR_ONLY);
    }
    return true;
}

bool ZoneManager::ReadForms(const VScriptNode* block)
{
    if (!block)
        return false;
    m_iFormCount = 0;
    // A form's place in this list becomes its index in the reaction table and in the wear-form
    // entries. Nodes with another name do not take up a place.
    for (int i = 0; i < block->childCount; ++i) {
        const VScriptNode* node = block->ChildAt(i);
        if (!(node->name == "Form"))
            continue;
        if (m_iFormCount == MAX_FORMS) {
            LogMessage("Warning: more than %d forms; form %s and the rest are left out", MAX_FORMS, node->value.c_str());
            break;
        }
        FormInfo& form = m_aForms[m_iFormCount++];
        form = FormInfo();
        form.name = node->value;
        ReadFlag(node, "DecamouflageAsCivilian", form.flags, FORM_DECAMOUFLAGE_AS_CIVILIAN);
        // The flag has the reverse sense of the key, so only an explicit false sets it. A form
        // without the key may be used by the player.
        if (const VScriptValue* value = TypedValue(node, "CanUsedByPlayer", VSCRIPT_BOOL); value && !value->GetBool())
            form.flags |= FORM_NOT_FOR_PLAYER;
        ReadFlag(node, "OrderSubordinate", form.flags, FORM_ORDER_SUBORDINATE);
        ReadFlag(node, "ScoreCivilian", form.flags, FORM_SCORE_CIVILIAN);
        if (const VScriptValue* value = TypedValue(node, "DecamouflageTimeCoeff", VSCRIPT_FLOAT))
            form.decamouflageTimeCoeff = value->GetFloat();
        if (const VScriptValue* value = TypedValue(node, "VisionGrassFactor", VSCRIPT_FLOAT))
            form.visionGrassFactor = value->GetFloat();
        if (const VScriptValue* value = TypedValue(node, "VisionLightFactor", VSCRIPT_FLOAT))
            form.visionLightFactor = value->GetFloat();
        // The id is a text of up to four characters packed into one integer. A longer text is
        // ignored and the default id stays.
        const VScriptAttribute* tip = node->GetAttribute("ToolTipId");
        const VScriptValue* text = tip ? tip->GetValue(0) : nullptr;
        if (text && text->IsText() && text->text.Length() <= 4)
            form.toolTipId = static_cast<int32_t>(MakeFourCC(text->text.c_str()));
    }
    return true;
}

bool ZoneManager::ReadReactionTypes(const VScriptNode* block)
{
    if (!block)
        return false;
    m_iReactionTypeCount = 0;
    for (int i = 0; i < block->childCount; ++i) {
        const VScriptNode* node = block->ChildAt(i);
        // A type without a ReactionUID is left out altogether, so it takes no index and reactions
        // that name it find nothing.
        const VScriptAttribute* uid = node->name == "ReactionType" ? node->GetAttribute("ReactionUID") : nullptr;
        if (!uid)
            continue;
        if (m_iReactionTypeCount == MAX_REACTION_TYPES) {
            LogMessage("Warning: more than %d reaction types; type %s and the rest are left out", MAX_REACTION_TYPES,
                       node->value.c_str());
            break;
        }
        ReactionType& type = m_aReactionTypes[m_iReactionTypeCount++];
        type = ReactionType();
        type.name = node->value;
        const VScriptValue* value = uid->GetValue(0);
        // The type is already in the list by now. With a value that is no string it stays there
        // with its default reaction, just as it does after the warning for an unknown uid.
        if (!value || value->type != VSCRIPT_STRING)
            continue;
        static constexpr const char* UIDS[] = {"REACTION_IGNORE", "REACTION_DECAMOUFLAGE", "REACTION_STOPMOVE",
                                               "REACTION_STOPMOVE_DYNAMIC", "REACTION_ALERT"};
        bool known = false;
        for (int32_t k = 0; k < 5 && !known; ++k) {
            // The list starts at value 1 because the default reaction has no uid:
            // "REACTION_STOPMOVE" is found at k = 2 and gives 3, its place in REACTION_NAMES.
            if (value->text == UIDS[k]) {
                type.reaction = k + 1;
                known = true;
            }
        }
        if (!known)
            LogMessage("Warning: Can't identify reaction uid: %s", value->text.c_str());
    }
    return true;
}

bool ZoneManager::ReadReactions(const VScriptNode* block)
{
    if (!block)
        return false;
    // Clearing the table first keeps cells of an earlier configuration from pointing at types that
    // have since changed places.
    std::memset(m_aTable, -1, sizeof(m_aTable));
    for (int i = 0; i < block->childCount; ++i) {
        const VScriptNode* node = block->ChildAt(i);
        if (!(node->name == "Reaction"))
            continue;
        String actorForm, playerForm, zoneName, reactionName;
        // A reaction needs its four names; with one missing it has no cell to go to.
        if (!node->GetString("ActorForm", actorForm) || !node->GetString("PlayerForm", playerForm) ||
            !node->GetString("PlayerZone", zoneName) || !node->GetString("Reaction", reactionName))
            continue;
        int32_t zone = FindZone(zoneName);
        int32_t actor = FindForm(actorForm);
        int32_t player = FindForm(playerForm);
        const ReactionType* type = FindReactionType(reactionName);
        // A line that names something unknown is dropped without a message, which is where to look
        // when a configured reaction does not show.
        if (zone < 0 || actor < 0 || player < 0 || !type)
            continue;
        // The cell holds the type's index and not the reaction itself. With zone 2, actor form 1,
        // player form 4 and the type at index 3, cell [2][1][4] becomes 3. A later line for the
        // same triple overwrites it. The index must stay below 128, since a negative cell means
        // none.
        m_aTable[zone][actor][player] = static_cast<int8_t>(type - m_aReactionTypes);
    }
    return true;
}

// The name is tested in the loop's condition, so null gives -1. Of two zones with the same name
// the first is found.
int32_t ZoneManager::FindZone(const char* name) const
{
    for (int32_t i = 0; name && i < m_iZoneCount; ++i) {
        if (m_aZones[i].name == name)
            return i;
    }
    return -1;
}

// Treats null and duplicate names as FindZone does.
int32_t ZoneManager::FindForm(const char* name) const
{
    for (int32_t i = 0; name && i < m_iFormCount; ++i) {
        if (m_aForms[i].name == name)
            return i;
    }
    return -1;
}

// The pointer leads into m_aReactionTypes, and ReadReactions relies on that when it subtracts the
// array's start to get the index.
const ReactionType* ZoneManager::FindReactionType(const char* name) const
{
    for (int32_t i = 0; name && i < m_iReactionTypeCount; ++i) {
        if (m_aReactionTypes[i].name == name)
            return &m_aReactionTypes[i];
    }
    return nullptr;
}

// Only the flag changes. A visitor standing in the zone keeps it in its current list, and the flag
// takes effect when a lookup tests it. Since the save lists zones with any flag set, a disabled
// zone is among them.
void ZoneManager::EnableZone(int32_t index, bool enable)
{
    if (index < 0 || index >= m_iZoneCount)
        return;
    if (enable)
        m_aZones[index].flags &= ~ZONE_DISABLED;
    else
        m_aZones[index].flags |= ZONE_DISABLED;
}

bool ZoneManager::IsZoneEnabled(int32_t index) const
{
    return index >= 0 && index < m_iZoneCount && !(m_aZones[index].flags & ZONE_DISABLED);
}

// Two steps lead to the answer: the cell gives a reaction type, and the type gives the reaction.
// The bounds are those of the table and not the loaded counts, because cells beyond the loaded
// zones and forms are still -1 and give the default.
int32_t ZoneManager::GetCell(int32_t zone, int32_t actorForm, int32_t playerForm) const
{
    if (zone < 0 || zone >= MAX_ZONES || actorForm < 0 || actorForm >= MAX_FORMS || playerForm < 0 ||
        playerForm >= MAX_FORMS)
        return REACTION_DEFAULT;
    int8_t type = m_aTable[zone][actorForm][playerForm];
    return type < 0 ? REACTION_DEFAULT : m_aReactionTypes[type].reaction;
}

bool ZoneManager::IsCellActive(int32_t zone, int32_t actorForm, int32_t playerForm) const
{
    // An unknown form counts as active, so GetDecamouflageTimeCoeff still applies the zone's
    // coefficient then. GetReaction does not come this way and gives the default for such a form.
    if (actorForm < 0 || playerForm < 0)
        return true;
    int32_t reaction = GetCell(zone, actorForm, playerForm);
    return reaction != REACTION_DEFAULT && reaction != REACTION_IGNORE;
}

bool ZoneManager::IsReactionActive(int32_t zone, int32_t actorForm, int32_t playerForm) const
{
    return IsCellActive(zone, actorForm, playerForm);
}

// Picks the one zone that stands for the visitor. The flags set by Update settle the cases of no
// zone and one zone; only with several are the candidates compared by priority, reaction and
// coefficient.
int32_t ZoneManager::GetPrimaryZone(const ZoneVisitor& visitor, int32_t actorForm, int32_t playerForm) const
{
    const uint32_t flags = visitor.GetFlags();
    // This must be asked first, because the visitor's stored primary zone is not cleared when it
    // leaves its last zone.
    if (flags & VISITOR_NO_ZONE)
        return -1;
    if (flags & VISITOR_SINGLE_ZONE) {
        int32_t zone = visitor.GetPrimaryZone();
        // A disabled zone gives -1. An index past the loaded zones is handed back as it is, and
        // GetCell then finds no type for it.
        return IsZoneEnabled(zone) || zone >= m_iZoneCount ? zone : -1;
    }
    const GrowArray<int32_t>& current = visitor.GetCurrentZones();
    // Without both forms there are no reactions to compare, so the first zone listed is taken.
    // Update lists them by rising slot number.
    if (actorForm == -1 || playerForm == -1)
        return current.Count() > 0 ? current[0] : -1;
    // The marks start below a priority of 0, so the first enabled zone with a priority of 0 or
    // more is accepted whatever its reaction.
    int32_t bestPriority = -1;
    int32_t bestReaction = 0;
    float bestCoeff = -1.0f;
    int32_t best = -1;
    for (int32_t zone : current) {
        if (zone < 0 || zone >= m_iZoneCount || (m_aZones[zone].flags & ZONE_DISABLED))
            continue;
        const ZoneInfo& info = m_aZones[zone];
        int32_t reaction = GetCell(zone, actorForm, playerForm);
        // A lower-priority zone with a greater reaction still wins.
        if (info.priority > bestPriority || reaction > bestReaction ||
            (reaction == bestReaction && info.decamouflageTimeCoeff > bestCoeff)) {
            // The three marks change together and describe the present winner, not the highest of
            // each. If a zone of priority 5 and reaction 1 loses to one of priority 0 and reaction
            // 3, the next zone is measured against 0 and 3.
            bestPriority = info.priority;
            bestReaction = reaction;
            bestCoeff = info.decamouflageTimeCoeff;
            best = zone;
        }
    }
    return best;
}

int32_t ZoneManager::GetReaction(const ZoneVisitor& visitor, int32_t actorForm, int32_t playerForm) const
{
    if (actorForm < 0 || playerForm < 0)
        return REACTION_DEFAULT;
    // Negative forms were handled above, so this catches only indices too large for the table.
    if (!(actorForm < MAX_FORMS && playerForm < MAX_FORMS))
        AssertionFailed("actorFormId < MAX_FORMS && playerFormId < MAX_FORMS", __FILE__, __LINE__);
    int32_t zone = GetPrimaryZone(visitor, actorForm, playerForm);
    return zone < 0 ? REACTION_DEFAULT : GetCell(zone, actorForm, playerForm);
}

// Gives the coefficient of the visitor's zone, or with several zones the greatest among those of
// the highest priority whose cell is active. The neutral answer is 1.0. For enabled zones of
// priorities 1, 2 and 2 with coefficients 3.0, 0.5 and 0.8 the highest priority is 2 and the
// result 0.8; the 3.0 is passed over.
float ZoneManager::GetDecamouflageTimeCoeff(const ZoneVisitor& visitor, int32_t actorForm, int32_t playerForm) const
{
    const uint32_t flags = visitor.GetFlags();
    if (flags & VISITOR_SINGLE_ZONE) {
        int32_t zone = visitor.GetPrimaryZone();
        if (zone < 0 || zone >= m_iZoneCount || (m_aZones[zone].flags & ZONE_DISABLED) ||
            !IsCellActive(zone, actorForm, playerForm))
            return 1.0f;
        return m_aZones[zone].decamouflageTimeCoeff;
    }
    const GrowArray<int32_t>& current = visitor.GetCurrentZones();
    int32_t highest = -1;
    // The highest priority has to be known before coefficients are compared, hence two passes over
    // the same list.
    for (int32_t zone : current) {
        if (zone >= 0 && zone < m_iZoneCount && IsCellActive(zone, actorForm, playerForm) &&
            m_aZones[zone].priority > highest)
            highest = m_aZones[zone].priority;
    }
    // A negative start tells "nothing found" from a real coefficient of 0, which is returned as it
    // is.
    float coeff = -1.0f;
    for (int32_t zone : current) {
        if (zone < 0 || zone >= m_iZoneCount || (m_aZones[zone].flags & ZONE_DISABLED))
            continue;
        if (m_aZones[zone].priority >= highest && IsCellActive(zone, actorForm, playerForm) &&
            m_aZones[zone].decamouflageTimeCoeff > coeff)
            coeff = m_aZones[zone].decamouflageTimeCoeff;
    }
    return coeff >= 0.0f ? coeff : 1.0f;
}

String ZoneManager::GetReactionName(int32_t value)
{
    // A value outside the names gives an empty string.
    return value >= 0 && value <= REACTION_ALERT ? String(REACTION_NAMES[value]) : String();
}

bool ZoneManager::Serialize(ArchiveStream& stream)
{
    // The zone and form records are found again by name, so a load changes only what the
    // configuration already holds. Zones the save does not list keep their present values.
    return stream.With(m_pManager).Section(ZONE_ARCHIVE_VERSION, [&](Archive& a) {
        // The zones changed from their settings, then every form.
        uint32_t changed = 0;
        for (int32_t i = 0; i < m_iZoneCount; ++i)
            changed += m_aZones[i].flags != 0 ? 1 : 0;
        // Writing stores the number just counted; reading replaces it with the stored one, which
        // then drives the loop below. The 18 bytes used for the check are 16 for the four values
        // and 2 for the shortest string.
        a.Value(changed);
        // A zone record is a string and four 4-byte values, a form record a
        // string and at least two: counts beyond the bytes left are damage.
        if (a.IsReading() && !a.IsFailed() && static_cast<int64_t>(changed) * 18 > stream.reader->BytesLeft())
            a.SetError("Incorrect count");
        // One list of fields serves both directions, so saving and loading cannot differ in order.
        // A new field added here changes the stored layout.
        auto zoneFields = [&](ZoneInfo& zone) {
            a.Value(zone.name);
            a.ValueAs<int32_t>(zone.flags);
            a.Value(zone.decamouflageTimeCoeff);
            a.ValueAs<uint32_t>(zone.priority);
            a.ValueAs<uint32_t>(zone.stopMoveLimit);
        };
        if (a.IsWriting()) {
            for (int32_t i = 0; i < m_iZoneCount; ++i)
                if (m_aZones[i].flags)
                    zoneFields(m_aZones[i]);
        }
        for (uint32_t i = 0; a.IsReading() && i < changed && !a.IsFailed(); ++i) {
            // The record is read into a copy and put in place only when it is complete and its
            // zone is known. An unknown zone's bytes are used up all the same, so the next record
            // starts at the right place.
            ZoneInfo zone;
            zoneFields(zone);
            if (a.IsFailed())
                break;
            const int32_t index = FindZone(zone.name);
            if (index < 0)
                LogMessage("Error: Can't find zone: %s", zone.name.c_str());
            else
                m_aZones[index] = zone;
        }
        int32_t forms = m_iFormCount;
        // The smallest form record has 10 bytes: 2 for an empty string and 4 each for flags and
        // coefficient. The fields under section masks are not counted in.
        a.Count(forms, 10);
        auto formFields = [&](FormInfo& form) {
            a.Value(form.name);
            a.ValueAs<int32_t>(form.flags);
            a.Value(form.decamouflageTimeCoeff);
            // Each mask covers only the fields between its two calls and has to be taken off
            // again, or the fields after it would fall under it too.
            a.SetSectionMask(ZONE_SECTION_VISION, true);
            a.Value(form.visionGrassFactor);
            a.Value(form.visionLightFactor);
            a.SetSectionMask(ZONE_SECTION_VISION, false);
            a.SetSectionMask(ZONE_SECTION_TOOL_TIP, true);
            a.Value(form.toolTipId);
            a.SetSectionMask(ZONE_SECTION_TOOL_TIP, false);
        };
        if (a.IsWriting()) {
            for (int32_t i = 0; i < m_iFormCount; ++i)
                formFields(m_aForms[i]);
        }
        for (int32_t i = 0; a.IsReading() && i < forms && !a.IsFailed(); ++i) {
            // As with the zones, the whole record replaces the configured form, its flags
            // included, and a name that is not found is only logged.
            FormInfo form;
            formFields(form);
            if (a.IsFailed())
                break;
            const int32_t index = FindForm(form.name);
            if (index < 0)
                LogMessage("Error: Can't find form: %s", form.name.c_str());
            else
                m_aForms[index] = form;
        }
        a.CheckPoint(ZONE_CHECK_POINT);
    }, ZONE_SECTIONS);
}

// Rebuilds the current zones from the visits and returns their number. It has to run after each
// change of the visits or of the indoor flag, since the lookups read only its results. No zone
// leaves VISITOR_NO_ZONE set, one zone sets VISITOR_SINGLE_ZONE, and with two or more neither is
// set.
int32_t ZoneVisitor::Update()
{
    // Only the two derived flags are reset. VISITOR_INDOOR is an input and must survive, as the
    // loop below tests it.
    m_dwFlags = (m_dwFlags & ~VISITOR_SINGLE_ZONE) | VISITOR_NO_ZONE;
    m_aCurrent.Reset();
    for (int32_t slot = 0; slot < MAX_ZONES; ++slot) {
        if (m_aSlots[slot].visits.Count() == 0)
            continue;
        const ZoneInfo* zone = m_pZones ? m_pZones->GetZone(slot) : nullptr;
        // An indoor-only zone counts only while the visitor is indoors; its visits are kept
        // meanwhile, so it can return without a new Enter. A slot whose zone cannot be looked up
        // is counted as well.
        if (!zone || !(zone->flags & ZONE_INDOOR_ONLY) || (m_dwFlags & VISITOR_INDOOR))
            m_aCurrent.Add(slot);
    }
    if (m_aCurrent.Count() > 0)
        m_dwFlags &= ~VISITOR_NO_ZONE;
    if (m_aCurrent.Count() == 1) {
        m_dwFlags |= VISITOR_SINGLE_ZONE;
        // Written only for a single zone. In the other cases the old value stays, so it may be
        // read only under VISITOR_SINGLE_ZONE.
        m_iPrimaryZone = m_aCurrent[0];
    }
    return m_aCurrent.Count();
}

// Reserves memory ahead for the first slots, so that the first visits to them and the rebuilding
// of the current list need not grow the arrays. Slots that already have room are left alone.
void ZoneVisitor::MakeRoom(int32_t zones)
{
    zones = std::min(zones, MAX_ZONES);
    for (int32_t slot = 0; slot < zones; ++slot) {
        GrowArray<ZoneVisit>& visits = m_aSlots[slot].visits;
        if (visits.Capacity() == 0)
            visits.Reserve(visits.GrowStep());
    }
    if (m_aCurrent.Capacity() < zones)
        m_aCurrent.Reserve(zones);
}

// Adds a visit to the zone's slot, where it stays until Leave is called with the same kind and id.
// A zone can be held by several visits at once, for example by two rooms. The result is -1 for an
// unknown zone and the number of current zones after a new visit.
int32_t ZoneVisitor::Enter(const char* zone, const ZoneVisit& visit, const ZoneManager* zones)
{
    int32_t slot = zones ? zones->FindZone(zone) : -1;
    if (!IsSlot(slot))
        return -1;
    Slot& entry = m_aSlots[slot];
    for (int32_t i = 0; i < entry.visits.Count(); ++i) {
        // A visit is known by kind and id together, so a script and a room with the same id are
        // two visits. Repeating one adds nothing and returns its place in the slot, so a single
        // Leave still ends it.
        if (entry.visits[i].id == visit.id && entry.visits[i].kind == visit.kind)
            return i;
    }
    // The timer runs from the first visit on. Entering a second room of the zone before leaving
    // the first thus does not restart the time.
    if (!entry.timer.IsRunning())
        entry.timer.Start();
    entry.visits.Add(visit);
    return Update();
}

// Takes back one visit. The zone is left only when its last visit goes: with two rooms entered,
// leaving one keeps the zone current and its timer running.
int32_t ZoneVisitor::Leave(const char* zone, const ZoneVisit& visit, const ZoneManager* zones)
{
    int32_t slot = zones ? zones->FindZone(zone) : -1;
    if (!IsSlot(slot))
        return -1;
    Slot& entry = m_aSlots[slot];
    if (entry.visits.Count() == 0)
        return 0;
    int32_t at = -1;
    for (int32_t i = 0; i < entry.visits.Count() && at < 0; ++i) {
        if (entry.visits[i].id == visit.id && entry.visits[i].kind == visit.kind)
            at = i;
    }
    // A visit that was not there changes nothing, and the result is then the number of visits in
    // this slot.
    if (at < 0)
        return entry.visits.Count();
    // The last visit fills the gap, which saves moving the others but changes their order. When
    // the visit is itself the last one, it is copied onto itself and then removed.
    entry.visits[at] = entry.visits[entry.visits.Count() - 1];
    entry.visits.RemoveAt(entry.visits.Count() - 1);
    // The timer must stop here, or the next Enter would find it running and count the time away as
    // time in the zone.
    if (entry.visits.Count() == 0) {
        entry.timer.SetStamp(0.0f);
        entry.timer.Stop();
    }
    return Update();
}

void ZoneVisitor::SetIndoor()
{
    // With the flag already set the current zones cannot change, so the rebuild is saved.
    if (m_dwFlags & VISITOR_INDOOR)
        return;
    m_dwFlags |= VISITOR_INDOOR;
    Update();
}

void ZoneVisitor::ClearIndoor()
{
    if (!(m_dwFlags & VISITOR_INDOOR))
        return;
    // The flag must be cleared before Update, which then drops the indoor-only zones from the
    // current list.
    m_dwFlags &= ~VISITOR_INDOOR;
    Update();
}

// Stores the slots in use, then the results of Update as they are, so a load needs no rebuild.
// Zones are written by name while slots are written by number. The stream must already carry the
// manager as its context, because this record does not set it and the zone references need it.
bool ZoneVisitor::Serialize(ArchiveStream& stream)
{
    return stream.Section(ZONE_ARCHIVE_VERSION, [&](Archive& a) {
        // The loops below append to the lists, so old visits left here would mix with the loaded
        // ones.
        if (a.IsReading()) {
            for (Slot& slot : m_aSlots) {
                slot.visits.Reset();
                slot.timer = AITimer();
            }
            m_aCurrent.Reset();
        }
        // The slot count, stored as the byte 64; then the slots in use by
        // their numbers, and each of those with its timer and visits.
        a.ExpectChar(static_cast<char>(MAX_ZONES));
        int32_t used = 0;
        uint32_t listed[MAX_ZONES];
        // When reading, the slots were just emptied, so this finds none and the list is filled
        // from the stream instead.
        for (uint32_t i = 0; i < MAX_ZONES; ++i)
            if (m_aSlots[i].visits.Count() > 0)
                listed[used++] = i;
        a.Count(used, 4);
        // Without this limit a damaged count would write past the end of `listed`.
        a.Check(used <= MAX_ZONES, "Incorrect count");
        // The slot numbers stand together before the contents of the slots, so they need a loop of
        // their own. Each is checked before it is used as an index below.
        for (int32_t i = 0; i < used && !a.IsFailed(); ++i) {
            a.Value(listed[i]);
            a.Check(listed[i] < static_cast<uint32_t>(MAX_ZONES), "Incorrect zone slot");
        }
        for (int32_t i = 0; i < used && !a.IsFailed(); ++i) {
            Slot& slot = m_aSlots[listed[i]];
            a.Value(slot.timer);
            int32_t visits = slot.visits.Count();
            a.Count(visits, 5);
            for (int32_t k = 0; k < visits && !a.IsFailed(); ++k) {
                ZoneVisit read;
                // Writing takes the visit itself, reading a fresh one that joins the slot only if
                // it was read without failure.
                ZoneVisit& visit = a.IsWriting() ? slot.visits[k] : read;
                a.Marked('z', ZONE_VISIT_COUNT, &visit, ZoneVisitFields::Write, ZoneVisitFields::Read);
                if (a.IsReading() && !a.IsFailed())
                    slot.visits.Add(visit);
            }
        }
        a.CheckPoint(VISITOR_CHECK_POINT);
        a.Custom(&m_iPrimaryZone, WriteZoneRef, ReadZoneRef);
        // The flags belong with the list that follows: VISITOR_NO_ZONE and VISITOR_SINGLE_ZONE
        // must match its length, and both are restored as saved.
        a.ValueAs<int32_t>(m_dwFlags);
        // A zone the loaded level no longer has is left out.
        int32_t current = m_aCurrent.Count();
        a.Count(current, 9);
        for (int32_t i = 0; i < current && !a.IsFailed(); ++i) {
            int32_t read = -1;
            int32_t& zone = a.IsWriting() ? m_aCurrent[i] : read;
            a.Custom(&zone, WriteZoneRef, ReadZoneRef);
            if (a.IsReading() && !a.IsFailed() && zone >= 0)
                m_aCurrent.Add(zone);
        }
    });
}


void ZoneManager::DebugDump(DebugOverlay& overlay) const
{
    char text[1024];
    const auto line = [&](const char* format, auto... values) {
        // A line longer than the buffer is cut off and still ends properly, so a long zone name
        // cannot run over it.
        std::snprintf(text, sizeof(text), format, values...);
        overlay.AddText("ZoneManager", text, 0xff000000u);
    };
    line("Zones: %d", m_iZoneCount);
    line("Forms: %d", m_iFormCount);
    for (int32_t i = 0; i < m_iZoneCount; ++i) {
        const ZoneInfo& zone = m_aZones[i];
        const char* name = zone.name.c_str();
        if (zone.flags & ZONE_DISABLED)
            line("Zones: %s is disabled", name);
        if (zone.priority > 0)
            line("Zones: %s has priority %d", name, zone.priority);
        if (zone.flags & ZONE_OLD_STOP_MOVE)
            line("Zone %s has old stop move event", name);
        if (zone.flags & ZONE_LIGHT_ACTOR_COLOR)
            line("Zone %s has light actor color", name);
        if (zone.flags & ZONE_DONT_RAISE_WEAPON)
            line("Zone %s has flag don't raise weapon", name);
        if (zone.flags & ZONE_INDOOR_ONLY)
            line("Zone %s is indoor only", name);
        // Only a coefficient that departs from the neutral 1.0 by more than 0.01 is listed: 1.5 is
        // shown, 1.005 is not.
        if (std::fabs(zone.decamouflageTimeCoeff - 1.0f) > 0.01f)
            line("Zone %s has decamouflage coeff = %f", name, static_cast<double>(zone.decamouflageTimeCoeff));
    }
    for (int32_t i = 0; i < m_iFormCount; ++i) {
        const FormInfo& form = m_aForms[i];
        // Forms are listed only when a factor departs from 0 for grass or 1 for light, so a light
        // factor of 0.8 appears and one of 1.0 with no grass factor does not.
        if (form.visionGrassFactor > 0.01f || form.visionLightFactor < 0.99f)
            line("Form <%s> gf: %f lf: %f", form.name.c_str(), static_cast<double>(form.visionGrassFactor),
                 static_cast<double>(form.visionLightFactor));
    }
}

void ZoneVisitor::DebugDump(DebugOverlay& overlay) const
{
    char text[1024];
    const auto add = [&]() { overlay.AddText("ZoneVisitor", text, 0xff000000u); };
    // The primary zone is printed under this flag only, as the stored number may be out of date
    // otherwise.
    if (m_dwFlags & VISITOR_SINGLE_ZONE) {
        std::snprintf(text, sizeof(text), "Primary zone %d", m_iPrimaryZone);
        add();
    }
    for (int32_t i = 0; i < m_aCurrent.Count(); ++i) {
        std::snprintf(text, sizeof(text), "Visiting zones %d", m_aCurrent[i]);
        add();
    }
    if (m_dwFlags & VISITOR_INDOOR) {
        std::snprintf(text, sizeof(text), "Indoor");
        add();
    }
    for (int32_t slot = 0; slot < MAX_ZONES; ++slot) {
        const Slot& s = m_aSlots[slot];
        const ZoneInfo* zone = m_pZones ? m_pZones->GetZone(slot) : nullptr;
        for (int32_t v = 0; v < s.visits.Count(); ++v) {
            const ZoneVisit& visit = s.visits[v];
            // Four characters of the id and the closing zero. The id is shown as characters for
            // scripts and rooms alike.
            char id[5];
            FourCCToString(static_cast<uint32_t>(visit.id), id);
            // A stopped timer is shown as 0 seconds. The time belongs to the slot, so visits to
            // the same zone show the same one.
            const float since = s.timer.IsRunning() ? s.timer.Elapsed() : 0.0f;
            std::snprintf(text, sizeof(text), "Zone[%s]: [obj- '%s':%s] Time: %f", zone ? zone->name.c_str() : "", id,
                          visit.kind == ZONE_VISIT_SCRIPT ? "Script" : "VisArea", static_cast<double>(since));
            add();
        }
    }
}

}  // namespace Vask
