// The lights, projector lights and occluders of a level file.
#include "Base/Log.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/LevelLights.h"
#include "TerrainWorld/TerrainWorld.h"
#include "World/LevelFileListener.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Vask {

namespace {

// Also limits projector names and texture names, since both go through ShortString with this same
// size.
constexpr int32_t LIGHT_NAME_BUFFER = 512;

// The least each record takes, so that a huge count is refused before
// anything is allocated for it.
constexpr uint64_t MIN_LIGHT_RECORD = 4 + 2 + 12 + 12 + 16 + 16 + 8;
// Name length 2, flags 4, colour 12, two values 8, texture name length 2 and two distances 8 make
// 36. The camera adds 76, counted with the target form (16 bytes), which is shorter than the up
// and right axes (24). That gives 112 bytes in all, so the count check must keep using the smaller
// camera form.
constexpr uint64_t MIN_PROJECTOR_RECORD = 2 + 4 + 12 + 8 + 2 + 8 + 8 + 12 + 16 + 24 + 16;
// Tag and id, 16 bytes allowed for the shape, then the point and the two box corners: 60 bytes.
constexpr uint64_t MIN_OCCLUDER_RECORD = 8 + 16 + 36;

void ReadColour(SwdReader& r, float* out)
{
    for (int32_t i = 0; i < 4; ++i)
        out[i] = r.F32();
}

// The camera's stream form: mode, projection kind, position, field of view,
// far, near, aspect, angles, direction, then the target and its distance
// (mode 0) or the up and right axes.
void ReadCamera(Camera& camera, SwdReader& r)
{
    camera.m_iAxisMode = r.I32();
    camera.m_iProjectionKind = r.I32();
    camera.m_vPosition = r.V3();
    camera.m_fFov = r.F32();
    camera.m_fFar = r.F32();
    camera.m_fNear = r.F32();
    camera.m_fAspect = r.F32();
    camera.m_vAngles = r.V3();
    camera.m_vDirection = r.V3();
    // The two forms differ in length, 16 bytes against 24, so taking the wrong branch would shift
    // every projector read after this one.
    if (camera.m_iAxisMode == 0) {
        camera.m_vTarget = r.V3();
        camera.m_fTargetDistance = r.F32();
    } else {
        camera.m_vUp = r.V3();
        camera.m_vRight = r.V3();
    }
    // The previous angles start equal to the loaded ones, so comparing the two shows no turn yet.
    // Projection and view are marked stale because the fields behind them have just been replaced.
    camera.m_vLastAngles = camera.m_vAngles;
    camera.m_bProjectionDirty = 1;
    camera.m_bViewDirty = 1;
}

// Progress is reported on every second, fourth or eighth record: 10 occluders give a step of 2 and
// five reports, 40 give a step of 4 and ten.
int32_t ProgressStep(uint32_t count)
{
    return count <= 16 ? 2 : count <= 64 ? 4 : 8;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lights

void ReadLights(TerrainWorld& world, SwdReader& r)
{
    // The count comes before the version, and a zero count ends the chunk without the version word
    // being read.
    const uint32_t count = r.U32();
    if (count == 0 || !r.Ok())
        return;
    const uint32_t version = r.U32();
    if (version < LIGHTS_VERSION_MIN || version > LIGHTS_VERSION_SECOND) {
        LogMessage("WARNING: Unsupported lights store version 0x%X", version);
        return;
    }
    if (!r.Expect(count, MIN_LIGHT_RECORD)) {
        LogMessage("WARNING: Lights store holds %u lights, more than it can", count);
        return;
    }
    // Room is added to what the list already holds, because a further lights store appends to it,
    // whereas a second projector or occluder store is refused.
    world.m_apLights.Reserve(world.m_apLights.Count() + static_cast<int32_t>(count));
    String name;
    for (uint32_t i = 0; i < count; ++i) {
        // Read first but judged only after the fields common to all classes, as it decides just
        // the tail of the record.
        const uint32_t classId = r.U32();
        r.ShortString(name, LIGHT_NAME_BUFFER);
        const uint32_t id = r.U32();
        const uint32_t searchId = r.U32();
        const uint32_t flags = r.U32();
        const Vec3 position = r.V3();

        // From here on the light belongs to this loop: a path that doesn't end in m_apLights must
        // hand it back to the pool.
        Light* light = world.m_lightPool.Take();
        // Both bits are needed for the shadowed kind; a light that is on but casts nothing, or
        // casts but is off, gets the plain one.
        light->m_Entry.m_iKind =
            (flags & (LIGHT_ON | LIGHT_CASTS)) == (LIGHT_ON | LIGHT_CASTS) ? ENTRY_KIND_LIGHT_ON_SHADOWED
                                                                            : ENTRY_KIND_LIGHT;
        light->m_Entry.m_dwTypeMask = ENTRY_MASK_LIGHT;
        // The entry points back into the light, to its owner and its box, so the light must keep
        // its address while the tree holds the entry.
        light->m_Entry.m_pOwner = light;
        light->m_Entry.m_pBounds = &light->m_Box;
        light->m_pSelf = light;
        light->m_pArea = nullptr;
        light->m_vPosition = position;
        light->m_dwFlags = flags;
        light->m_dwId = id;
        light->m_dwSearchId = searchId;

        ReadColour(r, light->m_afColourA);
        ReadColour(r, light->m_afColourB);
        const float intensity = r.F32();
        const float valueM = r.F32();
        Vec3 low{0.0f, 0.0f, 0.0f};
        Vec3 high{0.0f, 0.0f, 0.0f};
        // The offsets are in the stream only when the flag is set, and they come before the
        // class's own fields.
        if (flags & LIGHT_BOX_OFFSETS) {
            low = r.V3();
            high = r.V3();
        }
        // Intensity scales the first three parts of colour B alone: (1, 0.5, 0) with intensity 2
        // becomes (2, 1, 0). Colour A stays as read, and the fourth part of both is forced to 1
        // whatever the file held.
        for (int32_t c = 0; c < 3; ++c)
            light->m_afColourB[c] *= intensity;
        light->m_afColourA[3] = 1.0f;
        light->m_afColourB[3] = 1.0f;
        // A value of practically 1 is kept as a flag with the number set to 0. The flag bit from
        // the file doesn't count: it is set or cleared here from the value, so readers must look
        // at the flag before the number.
        if (valueM > 0.99999f) {
            light->m_fValueM = 0.0f;
            light->m_dwFlags |= LIGHT_FULL_M;
        } else {
            light->m_fValueM = valueM;
            light->m_dwFlags &= ~LIGHT_FULL_M;
        }

        // The length of an unknown class's tail isn't known, so the next record can't be found and
        // the chunk ends. The lights already registered stay.
        if (classId != LIGHT_KIND_POINT) {
            LogMessage("WARNING: Unsupported light classID(%d)", static_cast<int32_t>(classId));
            world.m_lightPool.Return(light);
            return;
        }
        const float range = r.F32();
        const float falloff = r.F32();
        light->m_dwValueU = r.U32();
        float visible = 0.0f;
        float second = 0.0f;
        // Newer versions append fields. The byte is dropped but must still be read, or the
        // distance after it would be taken from the wrong place.
        if (version >= LIGHTS_VERSION_VISIBLE) {
            r.U8();
            visible = r.F32();
        }
        if (version >= LIGHTS_VERSION_SECOND)
            second = r.F32();
        // One check covers the whole record and comes before the tree or the list sees the light.
        if (!r.Ok()) {
            // What follows a damaged record cannot be found again.
            LogMessage("WARNING: Failed to load light %u of %u", i, count);
            world.m_lightPool.Return(light);
            return;
        }
        // Distances are kept squared, 30 as 900, so that they can be compared with squared lengths
        // without a root.
        if (visible > 0.0f) {
            light->m_dwFlags |= LIGHT_HAS_VISIBLE_DISTANCE;
            light->m_fVisibleDistance = visible * visible;
        } else {
            light->m_fVisibleDistance = 0.0f;
        }
        light->m_fSecondDistance = second * second;

        // The record has been read in full, so the loop can go on to the next one. Leaving here
        // also keeps the division for the inverse range away from zero.
        if (range <= 0.0f) {
            world.m_lightPool.Return(light);
            continue;
        }
        light->m_iKind = LIGHT_KIND_POINT;
        light->m_adwZero[0] = light->m_adwZero[1] = 0;
        light->m_fRange = range;
        light->m_fInvRange = 1.0f / range;
        // The doubling takes in the added 0.2: a file value of 0.3 becomes 0.5, or 1.0 with the
        // flag.
        light->m_fFalloff = falloff + 0.2f;
        if (flags & LIGHT_DOUBLE_FALLOFF)
            light->m_fFalloff *= 2.0f;
        // Offsets are relative to the position: x 10 with low -2 and high 5 spans 8 to 15. Without
        // them the box is a cube around the range, so range 4 spans 6 to 14.
        if (flags & LIGHT_BOX_OFFSETS)
            light->m_Box = BoundingBox{position + low, position + high};
        else
            light->m_Box = BoundingBox{{position.x - range, position.y - range, position.z - range},
                                       {position.x + range, position.y + range, position.z + range}};
        // Inserted only now, as the entry's bounds pointer leads to the box filled in just above.
        if (world.InsertLight(light)) {
            world.m_apLights.Add(light);
        } else {
            LogMessage("WARNING: Failed to register light <%s>", name.c_str());
            world.m_lightPool.Return(light);
        }
    }
}

// ---------------------------------------------------------------------------
// Projector lights

void ReadProjectorLights(TerrainWorld& world, SwdReader& r)
{
    const uint32_t count = r.U32();
    if (count == 0 || !r.Ok())
        return;
    const uint32_t version = r.U32();
    if (version != PROJECTORS_VERSION) {
        LogMessage("WARNING: Unsupported projector lights store version 0x%X", version);
        return;
    }
    // Replacing the array would free projectors whose addresses AddLevelProjector has already been
    // given.
    if (world.m_aProjectorLights) {
        LogMessage("WARNING: Second projector lights store ignored");
        return;
    }
    if (!r.Expect(count, MIN_PROJECTOR_RECORD)) {
        LogMessage("WARNING: Projector lights store holds %u projectors, more than it can", count);
        return;
    }
    ProjectorLight* projectors = new (std::nothrow) ProjectorLight[count];
    if (!projectors) {
        LogMessage("WARNING: Failed to allocate %u projector lights", count);
        return;
    }
    // The world owns the array before any record is read, so the early return below needs no
    // cleanup.
    world.m_aProjectorLights.reset(projectors);
    world.m_nProjectorLights = static_cast<int32_t>(count);
    String name;
    String textureName;
    for (uint32_t i = 0; i < count; ++i) {
        ProjectorLight& projector = projectors[i];
        r.ShortString(name, LIGHT_NAME_BUFFER);
        projector.SetName(name.c_str());
        // The top two bits are dropped: 0xC0000005 is kept as 0x00000005.
        projector.m_dwFlags = r.U32() & 0x3FFFFFFFu;
        const Vec3 colour = r.V3();
        projector.m_afColour[0] = colour.x;
        projector.m_afColour[1] = colour.y;
        projector.m_afColour[2] = colour.z;
        projector.m_afValues[0] = r.F32();
        projector.m_afValues[1] = r.F32();
        r.ShortString(textureName, LIGHT_NAME_BUFFER);
        // An empty name, or one from a cut stream, is passed as null rather than as a name to
        // load.
        projector.SetTexture(r.Ok() && textureName.c_str()[0] != '\0' ? textureName.c_str() : nullptr);
        const float first = r.F32();
        const float second = r.F32();
        projector.m_fVisibleDistance = first * first;
        projector.m_fSecondDistance = second * second;
        ReadCamera(projector.m_Camera, r);
        if (!r.Ok()) {
            LogMessage("WARNING: Failed to load camera for projector light <%s>", projector.m_szName);
            // Nothing after a cut record can be read again.
            world.m_nProjectorLights = static_cast<int32_t>(i + 1);
            return;
        }
        // The projector stays in the array and in the count; it just isn't registered with the
        // world.
        if (!projector.m_pTexture) {
            LogMessage("WARNING: Texture not defined for projector light <%s>", projector.m_szName);
            continue;
        }
        world.AddLevelProjector(&projector);
    }
}

// ---------------------------------------------------------------------------
// Occluders

void ReadOccluders(TerrainWorld& world, SwdReader& r, LevelFileListener* listener)
{
    const uint32_t count = r.U32();
    if (count == 0 || !r.Ok())
        return;
    const uint32_t version = r.U32();
    if (version != OCCLUDERS_VERSION) {
        LogMessage("WARNING: Unsupported occluder store version 0x%X", version);
        return;
    }
    // The tree must exist before this chunk is read, since each occluder is inserted as soon as it
    // is complete.
    if (!world.m_opQuadTree) {
        LogMessage("WARNING: QuadTree not initialized. Occluders can't be read");
        return;
    }
    if (world.m_aOccluders) {
        LogMessage("WARNING: Second occluder store ignored");
        return;
    }
    if (!r.Expect(count, MIN_OCCLUDER_RECORD)) {
        LogMessage("WARNING: Occluder store holds %u occluders, more than it can", count);
        return;
    }
    LevelOccluder* occluders = new (std::nothrow) LevelOccluder[count];
    if (!occluders) {
        LogMessage("WARNING: Failed to allocate %u occluders", count);
        return;
    }
    world.m_aOccluders.reset(occluders);
    const int32_t step = ProgressStep(count);
    uint32_t read = 0;
    for (; read < count; ++read) {
        LevelOccluder& occluder = occluders[read];
        // The tag opens each record; a mismatch means the position in the stream is lost, so
        // reading ends.
        if (r.U32() != OCCLUDER_TAG) {
            LogMessage("WARNING: Broken occluder stream %d", static_cast<int32_t>(read));
            break;
        }
        occluder.m_wStateWord = 0;
        // BindPortalBlockers later matches portals against this id and points them at the state
        // word above.
        occluder.m_dwId = r.U32();
        // The shape checks every edge, index and face against its arrays.
        if (!r.Ok() || !occluder.m_Shape.Read(r.Cursor())) {
            LogMessage("WARNING: Failed to load occluder %d", static_cast<int32_t>(read));
            break;
        }
        // The culler turns each silhouette plane towards the shape's centre:
        // left at the origin, it would face planes the wrong way.
        if (!occluder.m_Shape.IsEmpty()) {
            occluder.m_Shape.ComputeCentre();
            occluder.m_Shape.ComputeBox();
        }
        occluder.m_vPoint = r.V3();
        // The larger corner comes first in the stream.
        occluder.m_Box.max = r.V3();
        occluder.m_Box.min = r.V3();
        if (!r.Ok()) {
            // The loop ends without counting this occluder, so its shape is given up here.
            occluder.m_Shape.Free();
            LogMessage("WARNING: Failed to load occluder %d", static_cast<int32_t>(read));
            break;
        }
        // A failed insert is only logged: the occluder still counts and can still serve as a
        // portal's blocker.
        if (!world.m_opQuadTree->Insert(&occluder.m_Entry, TREE_LEVEL_SHADOWS))
            LogMessage("WARNING: Failed to insert occluder %d", static_cast<int32_t>(read));
        if (listener && read % step == 0)
            listener->OnChunkProgress(static_cast<float>(read) / static_cast<float>(count));
    }
    // Damage at index 3 leaves a count of 3, the records read whole, though the array is longer.
    world.m_nOccluders = static_cast<int32_t>(read);
}

}  // namespace Vask
