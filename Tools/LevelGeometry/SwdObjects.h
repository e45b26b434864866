#pragma once
// The level's own object chunks that the level writer lays down after the
// geometry: tag points ("TAGP"), named sounds ("SNDS"), the mission's music
// and tasks ("MISS"), the placed actors and items ("ENTY") and the
// equipment packs ("EQMP"). Each payload starts with its version (1); texts
// are counted strings (a uint16 length and the characters, no terminator);
// FourCC codes are written as the 32-bit value of their four characters,
// the first one most significant.
#include "Core/Math.h"
#include "SwdWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vask::Tools {

struct SwdTagPoint {
    std::string name;
    uint32_t id = 0;
    Vec3 position{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;    // radians
    uint32_t flags = 0;  // 0x1: the player's default start
};

struct SwdSound {
    std::string name;
    std::string definition;
    Vec3 position{0.0f, 0.0f, 0.0f};
    float volume = 1.0f;
    uint32_t flags = 0;  // 0x1 active at the start, 0x2 looped
};

// A flare ("FLAR"): a glow sprite of a sprite material (a texture) at a
// point, with its colour (ARGB) and half size; flags 0x1 range only (no
// ray test), 0x2 no distance limit.
struct SwdFlare {
    std::string material;
    Vec3 position{0.0f, 0.0f, 0.0f};
    uint32_t colour = 0xFFFFFFFF;
    float size = 1.0f;
    int32_t flags = 0;
    int32_t value = 0;
};

// A particle effect of the level ("PTCL"): the effect file, its place, its
// turn (a quaternion x, y, z, w) and the world's registration mode.
struct SwdParticle {
    std::string path;
    Vec3 position{0.0f, 0.0f, 0.0f};
    float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t mode = 0;
};

struct SwdMusic {
    std::string file;
    float volumeScale = 1.0f;
};

struct SwdTask {
    std::string name;
    uint32_t code = 0;
    bool secondary = false;
    std::string descriptionPage;
    int32_t floor = 0;
    bool listed = false;
};

// A placed object ("ENTY"): an actor, or an item of a family ("Weapon",
// "Equipment", "Container", "WeaponMagazine").
struct SwdEntity {
    std::string family;
    std::string templateName;
    std::string name;
    uint32_t id = 0;
    uint32_t flags = 0;  // 0x2000000: the item lies in the world; 0x4000000: the actor's AI
    Vec3 position{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;  // radians; the rotation turns about the vertical axis by it
    float scale = 1.0f;
    int32_t skin = 0;  // an actor's -1 is the template's model
    std::string job;   // an actor's job, kept for the AI
    std::string equipmentPack;  // an actor's pack ("EquipmentPack"), empty for none
    int32_t activeWeapon = 0;   // an actor's weapon in hands ("ActiveWeapon" 1 to 3), 0 none
    std::vector<std::pair<std::string, int32_t>> intParams;  // further integer custom parameters, in order
    std::vector<std::pair<std::string, std::string>> textParams;  // and text ones after them, in order
};

// An equipment pack: weapon names, 18 pouches and a backpack with its
// entries, each "<family>:<template>".
struct SwdPack {
    std::string name;
    std::string machineGun;
    std::string pistol;
    std::string knife;
    std::vector<std::string> pouches;  // up to 18; the rest are empty
    std::string backpack;
    std::vector<std::string> backpackEntries;
};

// A named path of the AI ("PATH"): its points, and whether it closes.
struct SwdPath {
    std::string name;  // up to 31 characters are kept
    std::vector<Vec3> points;
    bool looped = false;
};

// An anchor point ("AIAN"): its unique id, its own id and the id of the
// anchor class it uses, flags, three ints, five floats, seven texts (1 the
// animation or script, 2 the waypoint GUID) and its place.
struct SwdAnchor {
    uint32_t uniqueId = 0;
    uint32_t id = 0;
    uint32_t actionId = 0;
    uint32_t flags = 0;
    int32_t ints[3] = {};
    float floats[5] = {};
    std::string texts[7];
    Vec3 position{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;  // radians about the vertical axis
};

// A trigger ("TRGR"): a box of the world that calls its "Level" functions
// with (trigger, entity) when a body of its kinds (0x1 the player, 0x2 the
// NPCs, 0x4 item bodies) enters or leaves it.
struct SwdTrigger {
    std::string name;
    uint32_t id = 0;
    uint32_t kinds = 0x3;
    Vec3 low{0.0f, 0.0f, 0.0f};
    Vec3 high{0.0f, 0.0f, 0.0f};
    bool enabled = true;
    std::string enter;
    std::string leave;
};

struct SwdLevelObjects {
    std::vector<SwdTagPoint> tagPoints;
    std::vector<SwdSound> sounds;
    std::vector<SwdMusic> music;
    std::vector<SwdTask> tasks;
    std::vector<SwdEntity> entities;
    std::vector<SwdPack> packs;
    std::vector<SwdPath> paths;
    std::vector<SwdAnchor> anchors;
    std::vector<SwdFlare> flares;
    std::vector<SwdTrigger> triggers;
    std::vector<SwdParticle> particles;
};

// A FourCC of up to four characters, the first one most significant.
uint32_t FourCCOf(const std::string& text);
// The chunks of the objects given: "TAGP" with tag points, "SNDS" with
// sounds, "MISS" with music or tasks, "ENTY" with entities (each an "ENT1"
// record: family, template, name, code, flags, position, yaw, rotation,
// scale, skin, an empty parameter block, and an actor's job section),
// "EQMP" with packs, "PATH" with paths (no version: an int32 point count,
// the points, an int32 path count, then per path a name of 32 bytes, its
// first point, its point count and a looped byte), "AIAN" with anchor
// points, "FLAR" with flares (material, position, colour, size, flags and a
// second value), "PTCL" with particle effects (path, position, rotation,
// mode), "TRGR" with triggers (code, name, kinds, the box's corners,
// an enabled byte, the enter and leave functions); none for empty lists.
std::vector<SwdObjectChunk> WriteLevelObjects(const SwdLevelObjects& objects);

}  // namespace Vask::Tools
