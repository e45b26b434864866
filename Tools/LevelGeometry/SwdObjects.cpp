/*
 * Serialises a level's placed objects into a list of tagged chunks, one for each kind of object
 * that is present. WriteLevelObjects takes the kinds in a fixed order and skips empty ones, and
 * each chunk is built in its own SwdOut before it joins the list. Layouts are purely positional:
 * apart from the path chunk, each starts with a version and a count, and its fields follow without
 * names or padding. Any change to a field's order or width therefore has to be matched by whatever
 * reads the chunk.
 */
#include "SwdObjects.h"

#include "SwdBytes.h"

#include <cmath>

namespace Vask::Tools {

namespace {

constexpr uint32_t OBJECTS_VERSION = 1;
// Chunk tags hold four ASCII characters with the first in the highest byte, as FourCCOf packs
// them: 0x54, 0x41, 0x47, 0x50 are T, A, G, P.
constexpr uint32_t TAG_TAGP = 0x54414750;
constexpr uint32_t TAG_SNDS = 0x534E4453;
constexpr uint32_t TAG_MISS = 0x4D495353;
constexpr uint32_t TAG_ENTY = 0x454E5459;
constexpr uint32_t TAG_ENT1 = 0x454E5431;
// The characters run the other way here, from the lowest byte up, with a zero on top.
constexpr uint32_t TAG_KEPT_PARAMS = 0x00645450;  // "PTd"
constexpr uint32_t TAG_EQMP = 0x45514D50;
// The number of pouches is not written to the file, so changing it changes the layout of every
// pack.
constexpr size_t PACK_POUCHES = 18;
constexpr uint32_t TAG_PATH = 0x50415448;
constexpr uint32_t TAG_AIAN = 0x4149414E;
constexpr uint32_t TAG_FLAR = 0x464C4152;
constexpr uint32_t TAG_TRGR = 0x54524752;
constexpr uint32_t TAG_PTCL = 0x5054434C;
constexpr size_t PATH_NAME_BYTES = 32;

}  // namespace

// Puts the first character in the top byte and leaves missing ones zero: "AB" gives 0x41420000 and
// an empty text 0. Characters after the fourth are ignored.
uint32_t FourCCOf(const std::string& text)
{
    uint32_t code = 0;
    // The cast to an unsigned byte comes first because char may be signed; a character above 0x7F
    // would otherwise extend its sign over the bytes already set.
    for (size_t i = 0; i < 4 && i < text.size(); ++i)
        code |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (24 - 8 * i);
    return code;
}

std::vector<SwdObjectChunk> WriteLevelObjects(const SwdLevelObjects& objects)
{
    std::vector<SwdObjectChunk> chunks;
    if (!objects.tagPoints.empty()) {
        SwdOut out;
        out.U32(OBJECTS_VERSION);
        out.U32(static_cast<uint32_t>(objects.tagPoints.size()));
        for (const SwdTagPoint& point : objects.tagPoints) {
            out.U32(point.id);
            Counted(out, point.name);
            out.V3(point.position);
            out.F32(point.yaw);
            out.U32(point.flags);
        }
        chunks.push_back({TAG_TAGP, out.bytes});
    }
    if (!objects.flares.empty()) {
        SwdOut out;
        out.U32(OBJECTS_VERSION);
        out.U32(static_cast<uint32_t>(objects.flares.size()));
        for (const SwdFlare& flare : objects.flares) {
            Counted(out, flare.material);
            out.V3(flare.position);
            out.U32(flare.colour);
            out.F32(flare.size);
            out.U32(static_cast<uint32_t>(flare.flags));
            out.U32(static_cast<uint32_t>(flare.value));
        }
        chunks.push_back({TAG_FLAR, out.bytes});
    }
    if (!objects.particles.empty()) {
        SwdOut out;
        out.U32(OBJECTS_VERSION);
        out.U32(static_cast<uint32_t>(objects.particles.size()));
        for (const SwdParticle& particle : objects.particles) {
            Counted(out, particle.path);
            out.V3(particle.position);
            // The rotation values go out without a count, so their number is part of the layout.
            for (const float value : particle.rotation)
                out.F32(value);
            out.U32(particle.mode);
        }
        chunks.push_back({TAG_PTCL, out.bytes});
    }
    if (!objects.sounds.empty()) {
        SwdOut out;
        out.U32(OBJECTS_VERSION);
        out.U32(static_cast<uint32_t>(objects.sounds.size()));
        for (const SwdSound& sound : objects.sounds) {
            Counted(out, sound.name);
            Counted(out, sound.definition);
            out.V3(sound.position);
            out.F32(sound.volume);
            out.U32(sound.flags);
        }
        chunks.push_back({TAG_SNDS, out.bytes});
    }
    // Music and tasks share one chunk, which is written when either has entries. The other then
    // contributes a zero count, so a reader can still find the second list.
    if (!objects.music.empty() || !objects.tasks.empty()) {
        SwdOut out;
        out.U32(OBJECTS_VERSION);
        out.U32(static_cast<uint32_t>(objects.music.size()));
        for (const SwdMusic& track : objects.music) {
            Counted(out, track.file);
            out.F32(track.volumeScale);
        }
        out.U32(static_cast<uint32_t>(objects.tasks.size()));
        for (const SwdTask& task : objects.tasks) {
            Counted(out, task.name);
            out.U32(task.code);
            out.U8(task.secondary ? 1 : 0);
            Counted(out, task.descriptionPage);
            out.I32(task.floor);
            out.U8(task.listed ? 1 : 0);
        }
        chunks.push_back({TAG_MISS, out.bytes});
    }
    // The packs come before the entities: an actor made from its record
    // finds its pack.
    if (!objects.packs.empty()) {
        SwdOut out;
        out.U32(OBJECTS_VERSION);
        out.U32(static_cast<uint32_t>(objects.packs.size()));
        for (const SwdPack& pack : objects.packs) {
            Counted(out, pack.name);
            Counted(out, pack.machineGun);
            Counted(out, pack.pistol);
            Counted(out, pack.knife);
            // There are always 18 names: a pack with 3 pouches is filled up with 15 empty ones,
            // and one with 20 loses the last two. The backpack below has a count instead and can
            // be any length.
            for (size_t i = 0; i < PACK_POUCHES; ++i)
                Counted(out, i < pack.pouches.size() ? pack.pouches[i] : std::string());
            Counted(out, pack.backpack);
            out.U32(static_cast<uint32_t>(pack.backpackEntries.size()));
            for (const std::string& entry : pack.backpackEntries)
                Counted(out, entry);
        }
        chunks.push_back({TAG_EQMP, out.bytes});
    }
    if (!objects.entities.empty()) {
        SwdOut out;
        out.U32(OBJECTS_VERSION);
        out.U32(static_cast<uint32_t>(objects.entities.size()));
        for (const SwdEntity& entity : objects.entities) {
            // The record is collected separately because its size must be written in front of it.
            SwdOut record;
            Counted(record, entity.family);
            Counted(record, entity.templateName);
            Counted(record, entity.name);
            record.U32(entity.id);
            record.U32(entity.flags);
            record.V3(entity.position);
            record.F32(entity.yaw);
            // A turn about the y axis as a quaternion in x, y, z, w order, which takes half the
            // angle: a yaw of pi gives (0, 1, 0, 0). The plain yaw is written just before it, so
            // both must come from the same value.
            const float half = entity.yaw * 0.5f;
            record.F32(0.0f);
            record.F32(std::sin(half));
            record.F32(0.0f);
            record.F32(std::cos(half));
            record.F32(entity.scale);
            record.I32(entity.skin);
            // The custom parameters: an actor's pack (a text) and weapon in
            // hands (an integer), then the further integers and texts.
            record.U32((entity.equipmentPack.empty() ? 0u : 1u) + (entity.activeWeapon ? 1u : 0u) +
                       static_cast<uint32_t>(entity.intParams.size() + entity.textParams.size()));
            // Each parameter is a type (2 for an integer, 4 for a text), a zero, a name and a
            // value. The count just written has to match the blocks below: a pack, no weapon, two
            // integers and one text make 4. A new kind of parameter must be added to both.
            if (!entity.equipmentPack.empty()) {
                record.U32(4);
                record.U32(0);
                Counted(record, "EquipmentPack");
                Counted(record, entity.equipmentPack);
            }
            // A weapon of 0 is neither counted nor written.
            if (entity.activeWeapon) {
                record.U32(2);
                record.U32(0);
                Counted(record, "ActiveWeapon");
                record.U32(static_cast<uint32_t>(entity.activeWeapon));
            }
            for (const auto& [name, value] : entity.intParams) {
                record.U32(2);
                record.U32(0);
                Counted(record, name);
                record.U32(static_cast<uint32_t>(value));
            }
            for (const auto& [name, value] : entity.textParams) {
                record.U32(4);
                record.U32(0);
                Counted(record, name);
                Counted(record, value);
            }
            // Only records whose family is exactly "Actor" carry this tail, so a reader has to
            // look at the family before it knows where the record ends.
            if (entity.family == "Actor") {
                Counted(record, entity.job);
                // The job's text decides the rest: one zero word after an empty job, or 12 bytes,
                // the tag twice and a zero, after a named one.
                if (entity.job.empty()) {
                    record.U32(0);
                } else {
                    record.U32(TAG_KEPT_PARAMS);
                    record.U32(TAG_KEPT_PARAMS);
                    record.U32(0);
                }
            }
            out.U32(TAG_ENT1);
            // The size covers the record alone, without the 8 bytes of tag and size.
            out.U32(static_cast<uint32_t>(record.bytes.size()));
            out.bytes.insert(out.bytes.end(), record.bytes.begin(), record.bytes.end());
        }
        chunks.push_back({TAG_ENTY, out.bytes});
    }
    if (!objects.paths.empty()) {
        SwdOut out;
        // This chunk has no version. The points of all paths are pooled at the front, so their
        // total is needed before anything else is written.
        size_t pointCount = 0;
        for (const SwdPath& path : objects.paths)
            pointCount += path.points.size();
        out.I32(static_cast<int32_t>(pointCount));
        for (const SwdPath& path : objects.paths)
            for (const Vec3& point : path.points)
                out.V3(point);
        out.I32(static_cast<int32_t>(objects.paths.size()));
        // Index of a path's first point in the pool: paths with 3 and 5 points start at 0 and 3.
        // It holds only while this loop and the one writing the points visit the paths in the same
        // order.
        int32_t first = 0;
        for (const SwdPath& path : objects.paths) {
            // The name fills exactly 32 bytes. Longer names are cut to 31 characters, so the last
            // byte is always zero; shorter ones are padded with zeros. A table entry is thus 41
            // bytes long.
            for (size_t i = 0; i < PATH_NAME_BYTES; ++i)
                out.U8(i + 1 < PATH_NAME_BYTES && i < path.name.size() ? static_cast<uint8_t>(path.name[i]) : 0);
            out.I32(first);
            out.I32(static_cast<int32_t>(path.points.size()));
            out.U8(path.looped ? 1 : 0);
            first += static_cast<int32_t>(path.points.size());
        }
        chunks.push_back({TAG_PATH, out.bytes});
    }
    if (!objects.anchors.empty()) {
        SwdOut out;
        out.U32(OBJECTS_VERSION);
        out.U32(static_cast<uint32_t>(objects.anchors.size()));
        for (const SwdAnchor& anchor : objects.anchors) {
            out.U32(anchor.uniqueId);
            out.U32(anchor.id);
            out.U32(anchor.actionId);
            out.U32(anchor.flags);
            // The integers, floats and texts of an anchor have no counts in front, so a reader
            // must know how many of each to expect.
            for (int32_t value : anchor.ints)
                out.I32(value);
            for (float value : anchor.floats)
                out.F32(value);
            for (const std::string& text : anchor.texts)
                Counted(out, text);
            out.V3(anchor.position);
            // The same half-angle quaternion as for entities, but here the plain yaw is not stored
            // beside it.
            const float half = anchor.yaw * 0.5f;
            out.F32(0.0f);
            out.F32(std::sin(half));
            out.F32(0.0f);
            out.F32(std::cos(half));
        }
        chunks.push_back({TAG_AIAN, out.bytes});
    }
    if (!objects.triggers.empty()) {
        SwdOut out;
        out.U32(OBJECTS_VERSION);
        out.U32(static_cast<uint32_t>(objects.triggers.size()));
        for (const SwdTrigger& trigger : objects.triggers) {
            out.U32(trigger.id);
            Counted(out, trigger.name);
            out.U32(trigger.kinds);
            out.V3(trigger.low);
            out.V3(trigger.high);
            out.U8(trigger.enabled ? 1 : 0);
            Counted(out, trigger.enter);
            Counted(out, trigger.leave);
        }
        chunks.push_back({TAG_TRGR, out.bytes});
    }
    // The chunks are returned in the order they were added, and a level without objects gives an
    // empty list.
    return chunks;
}

}  // namespace Vask::Tools
