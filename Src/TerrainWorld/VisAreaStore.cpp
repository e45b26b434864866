// The rooms of a level file: the custom room parameters and the rooms with
// their plane trees, reach table, colours, fog and volume textures.
#include "Base/Log.h"
#include "Core/Math.h"
#include "RenderSystem/Texture.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/VisArea.h"
#include "World/LevelFileListener.h"

#include <memory>
#include <new>

namespace Vask {

namespace {

// The least a room record can take: its name length, the geometry block
// with empty arrays, and the fields every version has.
constexpr uint64_t MIN_ROOM_RECORD = 2 + (8 + 6 * 4 + 24) + 4 + 4 + 4 + 4 + 12;
// The reach table has a byte per pair of rooms.
constexpr uint64_t MAX_REACH_TABLE = 0x40000000;

// Null means either no elements asked for or no memory, so callers test the count together with
// the pointer. Elements of plain types are not cleared.
template <typename T>
T* NewArray(uint64_t count)
{
    return count ? new (std::nothrow) T[static_cast<size_t>(count)] : nullptr;
}

// Node i may only lead to nodes after it, so no walk can come back to a node
// it has passed.
bool PlaneTreeHolds(const VisAreaBspNode* nodes, int32_t count, int32_t planes)
{
    // Of 5 nodes, node 3 may lead to 4 but not to 2, 3 or 5. Every step therefore goes to a higher
    // index, and a walk ends within the node count.
    for (int32_t i = 0; i < count; ++i) {
        const VisAreaBspNode& node = nodes[i];
        if (node.plane >= planes)
            return false;
        // The inside mark is no index and is let through, as Contains tests for it before it
        // follows back.
        if (node.back != VISAREA_BSP_INSIDE && (node.back <= i || node.back >= count))
            return false;
        // When the front is outside, Contains never follows the front index, so its value does not
        // matter.
        if (!node.frontIsOutside && (node.front <= i || node.front >= count))
            return false;
    }
    return true;
}

}  // namespace

bool VisArea::Load(SwdReader& r)
{
    // This replaces the whole flag word, so the fog and volume texture bits of ReadRoomFields can
    // only be added afterwards.
    m_dwFlags = r.U32();
    if (r.U32() != VISA_GEOMETRY_VERSION || !r.Ok())
        return false;
    r.SkipRecords(r.U32(), 12);  // vertices

    const uint32_t planes = r.U32();
    // A count is checked against the bytes that are left before memory is asked for, so a damaged
    // count cannot cause a huge allocation.
    if (!r.Expect(planes, 16))
        return false;
    // The count is 0 while the array is being replaced and filled, so an early return leaves no
    // planes counted.
    m_nPlanes = 0;
    m_pPlanes.reset(NewArray<VisAreaPlane>(planes));
    if (planes && !m_pPlanes)
        return false;
    for (uint32_t i = 0; i < planes; ++i) {
        m_pPlanes[i].normal = r.V3();
        m_pPlanes[i].d = r.F32();
    }
    m_nPlanes = static_cast<int32_t>(planes);

    // Two more arrays, of 2 and 16 bytes a record, are not kept but must be passed over to reach
    // the nodes.
    r.SkipRecords(r.U32(), 2);
    r.SkipRecords(r.U32(), 16);

    const uint32_t nodes = r.U32();
    if (!r.Expect(nodes, 32))
        return false;
    // The node count stays 0 until the tree has been checked at the end. If anything fails before
    // that, Contains finds no nodes and says no.
    m_nNodes = 0;
    m_pNodes.reset(NewArray<VisAreaBspNode>(nodes));
    if (nodes && !m_pNodes)
        return false;
    for (uint32_t i = 0; i < nodes; ++i) {
        VisAreaBspNode& node = m_pNodes[i];
        // Read field by field in stored order: three words, two bytes and a box of 24 bytes make
        // the 32 counted above.
        node.front = r.U16();
        node.back = r.U16();
        node.plane = r.U16();
        node.frontIsOutside = r.U8();
        node.noBox = r.U8();
        node.box = r.Box();
    }

    const uint32_t extras = r.U32();
    if (!r.Expect(extras, 28))
        return false;
    m_nExtraRecords = 0;
    m_pExtraRecords.reset(NewArray<uint8_t>(uint64_t{extras} * 28));
    if (extras && !m_pExtraRecords)
        return false;
    r.Bytes(m_pExtraRecords.get(), uint64_t{extras} * 28);
    m_nExtraRecords = static_cast<int32_t>(extras);
    m_Bounds = r.Box();
    if (!r.Ok())
        return false;
    // Checked only after the whole block is read, and against the plane count set above. A good
    // tree is what makes the node count valid.
    if (!PlaneTreeHolds(m_pNodes.get(), static_cast<int32_t>(nodes), m_nPlanes)) {
        LogMessage("WARNING: Plane tree of a visarea leads outside its %u nodes or back up", nodes);
        return false;
    }
    m_nNodes = static_cast<int32_t>(nodes);
    return true;
}

// Rooms take slices of these arrays by index, so this block has to be read before the rooms that
// use it. The world's arrays are untouched until both counts have passed.
void ReadVisAreaParams(TerrainWorld& world, SwdReader& r)
{
    if (r.U32() != VACP_VERSION) {
        LogMessage("WARNING: Invalid store version for visarea custom params");
        return;
    }
    const uint32_t texts = r.U32();
    // Six bytes are the least a text takes: its key and the length of an empty string. More than
    // 0xFFFF entries are refused; rooms give their slices in 16-bit numbers.
    if (!r.Expect(texts, 6) || texts > 0xFFFF) {
        LogMessage("WARNING: Visarea custom params damaged: %u texts", texts);
        return;
    }
    std::unique_ptr<VisAreaTextParam[]> textParams(NewArray<VisAreaTextParam>(texts));
    for (uint32_t i = 0; i < texts; ++i) {
        textParams[i].key = r.I32();
        r.ShortString(textParams[i].text, 512);
    }
    const uint32_t values = r.U32();
    if (!r.Expect(values, 8) || values > 0xFFFF) {
        LogMessage("WARNING: Visarea custom params damaged: %u values", values);
        return;
    }
    VisAreaValueParam* valueParams = NewArray<VisAreaValueParam>(values);
    for (uint32_t i = 0; i < values; ++i) {
        valueParams[i].key = r.I32();
        valueParams[i].value = r.I32();
    }

    // A later block replaces the arrays: rooms that took slices of the old
    // ones keep none.
    for (int32_t i = 0; i < world.m_nVisAreas; ++i) {
        VisArea& area = world.m_aVisAreas[i];
        area.m_pTextParams = nullptr;
        area.m_nTextParams = 0;
        area.m_pValueParams = nullptr;
        area.m_nValueParams = 0;
    }
    // Replaced only now, after the rooms have let go of their slices, because the assignment frees
    // the old array.
    world.m_aVisAreaTextParams = std::move(textParams);
    world.m_nVisAreaTextParams = static_cast<int32_t>(texts);
    world.m_aVisAreaValueParams.reset(valueParams);
    world.m_nVisAreaValueParams = static_cast<int32_t>(values);
}

namespace {

// The volume texture of a room; two rooms in a row of the same name share one.
struct VolumeTextures {
    String lastName;
    Texture* last = nullptr;

    Texture* Load(const String& name)
    {
        // The shared texture gets one more reference by hand, as each room releases its own when
        // it is destroyed. Only the last name is remembered: for A, A, B, A the second room shares
        // and the fourth loads again.
        if (last && lastName.EqualsNoCase(name.c_str())) {
            ++last->m_iRefCount;
            return last;
        }
        Texture* texture = LoadVolumeTexture(name.c_str());
        // A failed load leaves the remembered texture as it was, so a later room can still share
        // that one.
        if (!texture) {
            LogMessage("WARNING: Failed to load volume texture <%s> for visarea", name.c_str());
            return nullptr;
        }
        lastName = name;
        last = texture;
        return texture;
    }
};

// The fields after the geometry block; false when the record ran short.
bool ReadRoomFields(TerrainWorld& world, VisArea& area, SwdReader& r, uint32_t version, VolumeTextures& textures)
{
    LevelFileState& state = world.m_levelFile;
    // The file gives its member brushes as numbers. They are noted here with their room, and the
    // room's list is made large enough to take them without growing.
    const uint32_t members = r.U32();
    if (!r.Expect(members, 4))
        return false;
    area.ReserveMemberBrushes(static_cast<int32_t>(members));
    for (uint32_t i = 0; i < members; ++i)
        state.memberships.Add({r.U32(), &area});

    area.m_dwAmbient = r.U32();
    // Red, green and blue come from bits 16, 8 and 0: 0xFF804020 gives 128, 64 and 32 over 255,
    // about 0.50, 0.25 and 0.13. The top byte is not used; the fourth value is always 1.
    for (int32_t i = 0; i < 3; ++i)
        area.m_afAmbient[i] = static_cast<float>((area.m_dwAmbient >> (16 - 8 * i)) & 0xFF) / 255.0f;
    area.m_afAmbient[3] = 1.0f;
    area.m_dwSecondColour = r.U32();

    const uint32_t seen = r.U32();
    if (!r.Expect(seen, 4))
        return false;
    // The row belongs to the world's reach table, which is writable; only the room's view of it is
    // const. ReadVisAreas must have set it before this call.
    uint8_t* row = const_cast<uint8_t*>(area.m_pReach);
    for (uint32_t i = 0; i < seen; ++i) {
        const uint32_t j = r.U32();
        // The file lists just the rooms that can be reached, and the table starts out zero, so
        // only ones are written. An index beyond the rooms is passed over.
        if (j < static_cast<uint32_t>(world.m_nVisAreas))
            row[j] = 1;
    }
    area.m_dwIgnoredOccluder = r.U32();
    area.m_fValueB = r.F32();
    area.m_fValueC = r.F32();

    // From here on a field is present only from its version upward. When it is missing, the room
    // keeps its default, such as -1 for m_iGroup.
    if (version >= 0x106)
        area.m_byByte1 = r.U8();
    if (version >= 0x107)
        area.m_dwValue = r.U32();
    if (version >= 0x108)
        area.m_dwId = r.U32();
    if (version >= 0x109)
        area.m_iGroup = r.I32();
    if (version >= 0x110)
        area.m_byByte2 = r.U8();
    if (version >= 0x111) {
        // A zero byte means that the values follow; with another byte nothing follows and the
        // defaults stay.
        if (r.U8() == 0) {
            for (float& f : area.m_afFog)
                f = r.F32();
            area.m_dwFlags |= VISAREA_HAS_FOG;
            if (area.m_afFog[3] > 0.0f)
                state.colourFilterWanted = true;
        }
        if (r.U8() == 0) {
            area.m_fVolumeTextureFactor = r.F32();
            String name;
            // The name is read even when the factor turns the texture off, because the reader must
            // stand at the next field afterwards.
            r.ShortString(name, 512);
            if (r.Ok() && !name.IsEmpty() && area.m_fVolumeTextureFactor > 0.0f) {
                area.m_pVolumeTexture = textures.Load(name);
                // The flag and the wish for the filter depend on a texture that really loaded.
                if (area.m_pVolumeTexture) {
                    area.m_dwFlags |= VISAREA_HAS_VOLUME_TEXTURE;
                    state.tableFilterWanted = true;
                }
            }
        }
    }
    if (version >= 0x113) {
        const uint32_t firstText = r.U16();
        const uint32_t textCount = r.U16();
        const uint32_t firstValue = r.U16();
        const uint32_t valueCount = r.U16();
        // First 3 and count 2 need at least 5 entries. Both numbers have 16 bits, so the sum
        // cannot wrap. A slice that does not fit is left out and the room goes on loading.
        if (textCount && firstText + textCount <= static_cast<uint32_t>(world.m_nVisAreaTextParams)) {
            area.m_pTextParams = world.m_aVisAreaTextParams.get() + firstText;
            area.m_nTextParams = static_cast<int32_t>(textCount);
        }
        if (valueCount && firstValue + valueCount <= static_cast<uint32_t>(world.m_nVisAreaValueParams)) {
            area.m_pValueParams = world.m_aVisAreaValueParams.get() + firstValue;
            area.m_nValueParams = static_cast<int32_t>(valueCount);
        }
    }
    if (version >= 0x114) {
        // A mode no integer can hold leaves the world's own setting.
        const float mode = r.F32();
        if (FitsInt32(mode))
            area.m_iDofMode = static_cast<int32_t>(mode);
        else
            LogMessage("WARNING: Depth-of-field mode %g of visarea %d out of range; not set", mode, area.m_iIndex);
        // These three values are read whether or not the mode was taken, to keep the reader in
        // step.
        for (float& f : area.m_afDof)
            f = r.F32();
    }
    if (version >= 0x115)
        area.m_wAreaCode = r.U16();
    // One check at the end covers the reads above. On false the room keeps whatever was filled in
    // so far.
    return r.Ok();
}

}  // namespace

void ReadVisAreas(TerrainWorld& world, SwdReader& r, LevelFileListener* listener)
{
    const uint32_t count = r.U32();
    if (count == 0 || !r.Ok())
        return;
    const uint32_t fileVersion = r.U32();
    if (!IsVisAreaStoreVersion(fileVersion)) {
        LogMessage("WARNING: Unsupported visarea store version 0x%X", fileVersion);
        return;
    }
    // Earlier rooms may already be pointed at, by the noted memberships for one, so they are not
    // replaced.
    if (world.m_aVisAreas) {
        LogMessage("WARNING: Second visarea store ignored");
        return;
    }
    // Every count is bounded by the bytes that could hold its records.
    if (!r.Expect(count, MIN_ROOM_RECORD)) {
        LogMessage("WARNING: Visarea store of %u rooms is longer than its chunk", count);
        return;
    }
    // Computed in 64 bits so that the product cannot wrap: 32768 rooms need exactly the largest
    // table allowed, 32769 are refused.
    const uint64_t tableSize = uint64_t{count} * count;
    std::unique_ptr<VisArea[]> ownedAreas;
    std::unique_ptr<uint8_t[]> ownedReach;
    if (tableSize <= MAX_REACH_TABLE) {
        ownedAreas.reset(NewArray<VisArea>(count));
        // The empty parentheses clear the table, which ReadRoomFields relies on.
        ownedReach.reset(new (std::nothrow) uint8_t[static_cast<size_t>(tableSize)]());
    }
    if (!ownedAreas || !ownedReach) {
        LogMessage("WARNING: Failed to allocate %u visareas", count);
        return;
    }
    // Taken before the moves below, which leave the owning pointers empty.
    VisArea* areas = ownedAreas.get();
    uint8_t* reach = ownedReach.get();
    // The world owns the arrays before the rooms are read, since ReadRoomFields checks indices
    // against its room count. If reading breaks off, the rooms not reached stay in the array with
    // their defaults.
    world.m_aVisAreas = std::move(ownedAreas);
    world.m_nVisAreas = static_cast<int32_t>(count);
    world.m_pReachTable = std::move(ownedReach);

    // Versions 0x10A to 0x10F carry every field.
    const bool full = fileVersion == 0x115 || (fileVersion >= 0x10A && fileVersion <= 0x10F);
    // So 0x10C is read as 0x115, with all the optional fields, while 0x112 keeps its own number
    // and stops after the volume texture.
    const uint32_t version = full ? 0x115 : fileVersion;
    // Progress is reported at every fourth or eighth room, or at each one when there are fewer
    // than the step: 3 rooms report at 0, 1 and 2, 10 rooms at 0, 4 and 8.
    uint32_t step = count <= 64 ? 4 : 8;
    if (count < step)
        step = 1;
    VolumeTextures textures;
    String name;
    for (uint32_t i = 0; i < count; ++i) {
        VisArea& area = areas[i];
        area.m_iIndex = static_cast<int32_t>(i);
        // With 10 rooms, the row of room 3 starts at byte 30. It is set before ReadRoomFields,
        // which writes into it.
        area.m_pReach = reach + uint64_t{i} * count;
        r.ShortString(name, 256);
        // The geometry comes first in the record; if it fails, the fields after it are not read,
        // as their place is unknown.
        const bool loaded = area.Load(r) && ReadRoomFields(world, area, r, version, textures);
        if ((!loaded || full) && listener && i % step == 0)
            listener->OnChunkProgress(static_cast<float>(i) / static_cast<float>(count));
        if (!loaded) {
            // What follows a damaged record cannot be found again.
            LogMessage("WARNING: Failed to load VisArea(%s)", name.c_str());
            break;
        }
    }
    // Switched on once after the loop, however many rooms asked for it, and also for the rooms
    // read before a damaged record.
    if (world.m_levelFile.colourFilterWanted)
        world.SetPostEffect(POST_COLOUR_FILTER, world.m_levelFile.env.colourFilter[0]);
    if (world.m_levelFile.tableFilterWanted)
        world.SetPostEffect(POST_TABLE_FILTER, world.m_levelFile.env.tableFactor);
}

}  // namespace Vask
