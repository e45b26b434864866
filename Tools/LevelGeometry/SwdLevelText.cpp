/*
 * Builds a level from its text, one statement per call, and completes it once all have been read.
 * The parser keeps a reference to the caller's level: rooms, portals, lights and brushes go
 * straight into it, while placed objects and waypoints are gathered aside and become chunks at the
 * end. Names are resolved as statements arrive, so a room must stand before the door that joins it
 * and a portal before the brush that shuts it. A lightmap's light and a brush's room are looked up
 * only at the end and may come later. The first failure leaves its message in the parser, from
 * where it reaches the caller.
 */
#include "SwdLevelText.h"

#include "SwdObjects.h"
#include "SwdWaypoints.h"

#include "../Common/Statements.h"
#include "TerrainWorld/LevelFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <sstream>

namespace Vask::Tools {

namespace {

// How far apart two walls may lie and still count as the same one, and how far an opening may
// stick out over its wall. Coordinates typed as decimals rarely compare exactly equal as floats.
constexpr float WALL_EPSILON = 0.001f;

// The bounds count as inside, so a point on a wall shared by two rooms is inside both; RoomAt then
// settles for the room listed first.
bool Inside(const BoundingBox& box, const Vec3& p)
{
    return p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y && p.z >= box.min.z &&
           p.z <= box.max.z;
}

// Holds what must be remembered between statements. The handlers read their values through the
// small helpers (Float, Word, Number and so on), which draw on the stream of the current
// statement, and most build a local object and add it to the level only once its options have been
// accepted. The level is held by reference and must outlive the parser.
class LevelText {
public:
    explicit LevelText(SwdLevel& level) : m_level(level) {}

    // Sets the stream and line number that the helpers and Fail depend on, then picks the handler
    // by keyword. A handler returns true when it took the statement, or false with the message in
    // error.
    bool Statement(const std::string& keyword, std::istringstream& words, int line)
    {
        m_words = &words;
        m_line = line;
        if (keyword == "area")
            return Area();
        if (keyword == "sun") {
            if (!Vector(m_level.sunDirection))
                return Fail("sun needs a direction");
            // How dark its shadows are, and the light of what it does not
            // reach outside the rooms.
            return Options([&](const std::string& option) {
                if (option == "shadow")
                    return Float(m_level.sunShadow) && m_level.sunShadow >= 0.0f && m_level.sunShadow <= 1.0f;
                if (option == "ambient") {
                    // Marks that the text gave a value, so that an ambient of 0 0 0 can be told
                    // from none given.
                    m_level.sunAmbientGiven = true;
                    for (float& c : m_level.sunAmbient)
                        if (!Float(c) || c < 0.0f || c > 1.0f)
                            return false;
                    return true;
                }
                return false;
            });
        }
        if (keyword == "room")
            return Room();
        if (keyword == "door" || keyword == "window")
            return WallPortal(keyword);
        if (keyword == "projector")
            return Projector();
        if (keyword == "exit")
            return Exit();
        if (keyword == "light")
            return Light();
        if (keyword == "occluder")
            return Occluder();
        if (keyword == "lightmap")
            return Lightmap();
        if (keyword == "envsample")
            return EnvSample();
        if (keyword == "brush")
            return BrushStatement();
        if (keyword == "terrain")
            return TerrainStatement();
        if (keyword == "sky")
            return SkyStatement();
        // Fail returns false, so the expression is true when the word was read and otherwise
        // leaves the message and fails. The two statements below work the same way.
        if (keyword == "vegetation")
            return Word(m_level.vegetation) || Fail("vegetation needs the map's file");
        if (keyword == "waterscript")
            return Word(m_level.waterScript) || Fail("waterscript needs the script's file");
        if (keyword == "grassfield")
            return Word(m_level.grassField) || Fail("grassfield needs the grass file");
        if (keyword == "fog")
            return FogStatement();
        if (keyword == "filters")
            return FiltersStatement();
        if (keyword == "tagpoint")
            return TagPointStatement();
        if (keyword == "sound")
            return SoundStatement();
        if (keyword == "flare")
            return FlareStatement();
        if (keyword == "particle")
            return ParticleStatement();
        if (keyword == "music")
            return MusicStatement();
        if (keyword == "task")
            return TaskStatement();
        if (keyword == "entity")
            return EntityStatement();
        if (keyword == "pack")
            return PackStatement();
        if (keyword == "path")
            return PathStatement();
        if (keyword == "anchor")
            return AnchorStatement();
        if (keyword == "trigger")
            return TriggerStatement();
        // The waypoint parser writes its message straight into error, and Fail then puts the line
        // number in front. Passing error to Fail as its own argument works because the new text is
        // complete before it is assigned.
        if (keyword == "waypoint" || keyword == "link")
            return m_waypoints.Statement(keyword, words, error) || Fail(error);
        return Fail("unknown statement \"" + keyword + "\"");
    }

    // What the statements leave to the end: fitted ranges and area, the
    // lightmaps' lights, the rooms each room sees.
    bool Finish()
    {
        // From here on failures belong to no single line, and 0 makes Fail leave out the line
        // number.
        m_line = 0;
        // FitArea starts from the first room and relies on this check.
        if (m_level.rooms.empty())
            return Fail("the level has no rooms");
        for (SwdObjectChunk& chunk : WriteLevelObjects(m_objects))
            m_level.objects.push_back(std::move(chunk));
        // The waypoints follow the other object chunks, and a level without them gets no waypoint
        // chunk at all.
        if (!m_waypoints.Empty())
            m_level.objects.push_back(SwdObjectChunk{WAYPOINT_CHUNK_TAG, m_waypoints.Payload()});
        for (size_t i = 0; i < m_level.lights.size(); ++i) {
            SwdLight& light = m_level.lights[i];
            // m_lightRangeGiven runs parallel to the level's lights, one entry for each.
            if (m_lightRangeGiven[i])
                continue;
            const SwdRoom* room = RoomAt(light.position);
            if (!room)
                return Fail("light " + light.name + " stands in no room: give its range");
            // MakeRoomLight builds a whole light for the room's box, but only its range is taken;
            // the colours, intensity and falloff from the text stay as they are.
            light.range = MakeRoomLight(light.name, light.id, light.position, room->box).range;
        }
        // Has to follow the loop above, since the lightmap copies the light's range, which may
        // just have been fitted. Looking the light up here lets a lightmap stand before its light
        // in the text.
        for (auto& [index, lightId] : m_lightmapLights) {
            const SwdLight* light = FindLight(lightId);
            if (!light)
                return Fail("lightmap " + m_level.lightmaps[index].name + " names no light " + std::to_string(lightId));
            SwdLightmap& map = m_level.lightmaps[index];
            map.hasLightRefs = true;
            map.lightIds[0] = lightId;
            map.hasParams = true;
            map.kind = 1;
            map.position = light->position;
            std::copy(light->colourA, light->colourA + 4, map.vectorA);
            std::copy(light->colourB, light->colourB + 4, map.vectorB);
            map.multiplier = light->intensity;
            map.range = light->range;
            map.falloff = light->falloff;
        }
        JoinBrushesToRooms();
        // Must come before the area box is built, which uses the sizes it sets.
        if (!m_areaGiven)
            FitArea();
        // The quad tree takes nothing outside its area.
        const BoundingBox area{{-m_level.areaWidth * 0.5f, m_level.minHeight, -m_level.areaLength * 0.5f},
                               {m_level.areaWidth * 0.5f, m_level.maxHeight, m_level.areaLength * 0.5f}};
        // The boxes are aligned to the axes, so testing the two opposite corners covers the whole
        // room. An area 40 wide reaches from -20 to 20 on x.
        for (const SwdRoom& room : m_level.rooms)
            if (!Inside(area, room.box.min) || !Inside(area, room.box.max))
                return Fail("room " + room.name + " lies outside the area");
        ConnectRooms();
        return true;
    }

    // The message of the failure, empty as long as nothing has failed. WallPortal and Exit test
    // for that to see whether RoomIndex has already explained the problem.
    std::string error;

private:
    // Returns false in every case, so a handler can leave with "return Fail(...)". A later call
    // replaces an earlier message.
    bool Fail(const std::string& what)
    {
        error = m_line ? "line " + std::to_string(m_line) + ": " + what : what;
        return false;
    }

    // Refuses infinities and NaN besides text that is no number, since either would slip through
    // later comparisons or spoil the fitted area. After a failed read the stream stays failed, and
    // further reads from the same statement fail too.
    bool Float(float& out) { return static_cast<bool>(*m_words >> out) && std::isfinite(out); }
    bool Vector(Vec3& out) { return Float(out.x) && Float(out.y) && Float(out.z); }
    // Also fails at the end of the statement, which is how loops over options and points find
    // their end.
    bool Word(std::string& out) { return static_cast<bool>(*m_words >> out); }
    // A word, or words in double quotes as one.
    bool Text(std::string& out) { return static_cast<bool>(*m_words >> std::quoted(out)) && !out.empty(); }
    // Base 0 lets the text choose its notation: "255" and "0xFF" are the same, while a leading
    // zero means octal, so "010" is 8. Letters left over after the digits are refused. "-1" wraps
    // to the largest 64-bit value and is stopped by the upper limit, so a negative number does not
    // pass as a large identifier.
    bool Number(uint32_t& out)
    {
        std::string word;
        if (!Word(word))
            return false;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(word.c_str(), &end, 0);
        if (*end != '\0' || value > 0xFFFFFFFFull)
            return false;
        out = static_cast<uint32_t>(value);
        return true;
    }
    bool Box(BoundingBox& out)
    {
        if (!Vector(out.min) || !Vector(out.max))
            return false;
        // Strictly less on all three axes: a flat box, or one with its corners swapped, is
        // refused, so the rooms, triggers and occluders built from it have volume.
        return out.min.x < out.max.x && out.min.y < out.max.y && out.min.z < out.max.z;
    }
    // Trailing "<option> <values>" pairs.
    template <class Option>
    bool Options(Option&& option)
    {
        // The callback gets the option's name and reads the values itself from the same stream. If
        // it returns false, the name was unknown or its values were bad, and the message names the
        // option in either case. Options may come in any order, and one given twice is simply
        // handled twice.
        std::string name;
        while (Word(name))
            if (!option(name))
                return Fail("bad option \"" + name + "\"");
        return true;
    }

    // A FourCC of one to four characters.
    bool Code(uint32_t& out)
    {
        std::string text;
        // A word that was read has at least one character, so only the upper limit needs a test.
        if (!Word(text) || text.size() > 4)
            return false;
        out = FourCCOf(text);
        return true;
    }

    // path <name> [looped] <x y z> <x y z> ...
    bool PathStatement()
    {
        SwdPath path;
        if (!Word(path.name))
            return Fail("path needs a name and its points");
        std::string word;
        Vec3 point{0.0f, 0.0f, 0.0f};
        while (Word(word)) {
            if (word == "looped") {
                path.looped = true;
                continue;
            }
            // The first number of a point was already taken as a word in order to recognise
            // "looped", so it is parsed on its own; the other two come from the statement. "path p
            // 0 0 0 5 0 5" therefore gives two points, and "looped" may stand before, between or
            // after them.
            std::istringstream first(word);
            if (!(first >> point.x) || !Float(point.y) || !Float(point.z))
                return Fail("path " + path.name + ": a point needs three numbers");
            path.points.push_back(point);
        }
        if (path.points.empty())
            return Fail("path " + path.name + " has no points");
        m_objects.paths.push_back(path);
        return true;
    }

    // anchor <unique code> <id> <class id> <position> [yaw d] [flags n]
    // [int k n] [float k x] [text k word]; k counts from 1.
    bool AnchorStatement()
    {
        SwdAnchor anchor;
        if (!Code(anchor.uniqueId) || !Code(anchor.id) || !Code(anchor.actionId) || !Vector(anchor.position))
            return Fail("anchor needs a unique code, an id, a class id and a position");
        if (!Options([&](const std::string& option) {
                float degrees = 0.0f;
                // A yaw without a valid number falls through, but the stream has failed by then,
                // so reading the slot number below fails as well and the option is refused.
                if (option == "yaw" && Float(degrees)) {
                    anchor.yaw = degrees * 3.14159265f / 180.0f;
                    return true;
                }
                if (option == "flags")
                    return Number(anchor.flags);
                // The remaining options begin with a slot number counted from 1 and stored one
                // lower: "int 3 7" puts 7 into ints[2]. The limit of each kind, 3, 5 or 7, keeps
                // the index within the slots meant for it, and 0 is refused before anything is
                // subtracted.
                uint32_t k = 0;
                if (!Number(k) || k < 1)
                    return false;
                if (option == "int" && k <= 3)
                    return static_cast<bool>(*m_words >> anchor.ints[k - 1]);
                if (option == "float" && k <= 5)
                    return Float(anchor.floats[k - 1]);
                if (option == "text" && k <= 7)
                    return Word(anchor.texts[k - 1]);
                return false;
            }))
            return false;
        m_objects.anchors.push_back(anchor);
        return true;
    }

    bool TriggerStatement()
    {
        SwdTrigger trigger;
        BoundingBox box;
        if (!Word(trigger.name) || !Code(trigger.id) || !Box(box))
            return Fail("trigger needs a name, a code and the box's low and high corners");
        trigger.low = box.min;
        trigger.high = box.max;
        if (!Options([&](const std::string& option) {
                if (option == "kinds")
                    return Number(trigger.kinds);
                // The assignment yields false and the negation turns that into true, so the option
                // is both applied and accepted.
                if (option == "disabled")
                    return !(trigger.enabled = false);
                if (option == "enter")
                    return Word(trigger.enter);
                return option == "leave" && Word(trigger.leave);
            }))
            return false;
        m_objects.triggers.push_back(trigger);
        return true;
    }

    bool TagPointStatement()
    {
        SwdTagPoint point;
        if (!Word(point.name) || !Code(point.id) || !Vector(point.position))
            return Fail("tagpoint needs a name, a code of up to four characters and a position");
        if (!Options([&](const std::string& option) {
                // The bit has just been set, so the comparison is always true: it sets the flag
                // and accepts the option in one expression. Sounds, flares and entities set their
                // flags the same way.
                if (option == "start")
                    return (point.flags |= 0x1) != 0;
                float degrees = 0.0f;
                if (option == "yaw" && Float(degrees)) {
                    point.yaw = degrees * 3.14159265f / 180.0f;
                    return true;
                }
                return false;
            }))
            return false;
        m_objects.tagPoints.push_back(point);
        return true;
    }

    bool SoundStatement()
    {
        SwdSound sound;
        if (!Word(sound.name) || !Word(sound.definition) || !Vector(sound.position))
            return Fail("sound needs a name, a sound definition and a position");
        if (!Options([&](const std::string& option) {
                if (option == "active")
                    return (sound.flags |= 0x1) != 0;
                if (option == "looped")
                    return (sound.flags |= 0x2) != 0;
                return option == "volume" && Float(sound.volume);
            }))
            return false;
        m_objects.sounds.push_back(sound);
        return true;
    }

    bool FlareStatement()
    {
        SwdFlare flare;
        // The colour is read by Number and so may be written in hexadecimal.
        if (!Word(flare.material) || !Vector(flare.position) || !Number(flare.colour) || !Float(flare.size) ||
            flare.size <= 0.0f)
            return Fail("flare needs a sprite material, a position, a colour and a size");
        if (!Options([&](const std::string& option) {
                if (option == "rangeonly")
                    return (flare.flags |= 0x1) != 0;
                return option == "nolimit" && (flare.flags |= 0x2) != 0;
            }))
            return false;
        m_objects.flares.push_back(flare);
        return true;
    }

    bool ParticleStatement()
    {
        SwdParticle particle;
        if (!Word(particle.path) || !Vector(particle.position))
            return Fail("particle needs an effect file and a position");
        if (!Options([&](const std::string& option) {
                if (option == "rotation")
                    return Float(particle.rotation[0]) && Float(particle.rotation[1]) &&
                           Float(particle.rotation[2]) && Float(particle.rotation[3]);
                return option == "mode" && Number(particle.mode);
            }))
            return false;
        m_objects.particles.push_back(particle);
        return true;
    }

    bool MusicStatement()
    {
        SwdMusic track;
        if (!Word(track.file))
            return Fail("music needs a file");
        if (!Options([&](const std::string& option) { return option == "volume" && Float(track.volumeScale); }))
            return false;
        m_objects.music.push_back(track);
        return true;
    }

    bool TaskStatement()
    {
        SwdTask task;
        if (!Text(task.name) || !Code(task.code) || !Word(task.descriptionPage))
            return Fail("task needs a name, a code of up to four characters and a description page");
        if (!Options([&](const std::string& option) {
                // The value of the assignment is true, which accepts the option.
                if (option == "secondary")
                    return task.secondary = true;
                if (option == "listed")
                    return task.listed = true;
                return option == "floor" && static_cast<bool>(*m_words >> task.floor);
            }))
            return false;
        m_objects.tasks.push_back(task);
        return true;
    }

    bool EntityStatement()
    {
        SwdEntity entity;
        if (!Word(entity.family) || !Word(entity.templateName) || !Word(entity.name) || !Code(entity.id) ||
            !Vector(entity.position))
            return Fail("entity needs a family, a template, a name, a code of up to four characters and a position");
        // An actor without a skin takes its template's model.
        const bool actor = entity.family == "Actor";
        // Set before the options are read, so that an explicit "skin" replaces it. Other families
        // keep the default skin of the structure.
        if (actor)
            entity.skin = -1;
        if (!Options([&](const std::string& option) {
                if (option == "world")
                    return (entity.flags |= 0x2000000) != 0;
                if (option == "ai")
                    return (entity.flags |= 0x4000000) != 0;
                if (option == "scale")
                    return Float(entity.scale);
                if (option == "skin")
                    return static_cast<bool>(*m_words >> entity.skin);
                // Job, pack and weapon belong to actors. For another family the test fails before
                // a value is read, and the option is reported as bad.
                if (option == "job")
                    return actor && Word(entity.job);
                if (option == "pack")
                    return actor && Word(entity.equipmentPack);
                // May be given several times; each use adds one more pair, in the order of the
                // text.
                if (option == "param") {
                    std::pair<std::string, int32_t> param;
                    if (!Word(param.first) || !(*m_words >> param.second))
                        return false;
                    entity.intParams.push_back(param);
                    return true;
                }
                if (option == "textparam") {
                    std::pair<std::string, std::string> param;
                    if (!Word(param.first) || !Word(param.second))
                        return false;
                    entity.textParams.push_back(param);
                    return true;
                }
                if (option == "weapon")
                    return actor && static_cast<bool>(*m_words >> entity.activeWeapon) && entity.activeWeapon >= 1 &&
                           entity.activeWeapon <= 3;
                float degrees = 0.0f;
                if (option == "yaw" && Float(degrees)) {
                    entity.yaw = degrees * 3.14159265f / 180.0f;
                    return true;
                }
                return false;
            }))
            return false;
        m_objects.entities.push_back(entity);
        return true;
    }

    bool PackStatement()
    {
        SwdPack pack;
        if (!Word(pack.name) || !Word(pack.machineGun) || !Word(pack.pistol) || !Word(pack.knife))
            return Fail("pack needs a name, a machine gun, a pistol and a knife (\"-\" for none)");
        // A blank cannot stand for a missing weapon, because words are separated by blanks. The
        // text writes "-", which becomes an empty name here.
        for (std::string* weapon : {&pack.machineGun, &pack.pistol, &pack.knife})
            if (*weapon == "-")
                weapon->clear();
        if (!Options([&](const std::string& option) {
                // Every option of a pack takes exactly one word, so it is read before the name is
                // looked at.
                std::string value;
                if (!Word(value))
                    return false;
                if (option == "backpack") {
                    pack.backpack = value;
                    return true;
                }
                // Pouches and items must contain a colon; a word without one is refused.
                const bool entry = value.find(':') != std::string::npos;
                // A pack takes up to 18 pouches. The nineteenth matches no branch and fails the
                // statement instead of being dropped silently.
                if (option == "pouch" && entry && pack.pouches.size() < 18) {
                    pack.pouches.push_back(value);
                    return true;
                }
                if (option == "item" && entry) {
                    pack.backpackEntries.push_back(value);
                    return true;
                }
                return false;
            }))
            return false;
        m_objects.packs.push_back(pack);
        return true;
    }

    bool TerrainStatement()
    {
        // Written in place, as a level has one terrain; a second terrain statement replaces the
        // file and the textures of the first.
        SwdTerrain& terrain = m_level.terrain;
        if (!Word(terrain.file) || !Word(terrain.textures))
            return Fail("terrain needs a file and a textures folder");
        return Options([&](const std::string& option) {
            if (option == "lightmap")
                return Word(terrain.lightmap) && Float(terrain.lightmapSize[0]) && Float(terrain.lightmapSize[1]) &&
                       terrain.lightmapSize[0] > 0.0f && terrain.lightmapSize[1] > 0.0f;
            return (option == "ffp" && Word(terrain.ffpDriver)) || (option == "shader" && Word(terrain.shaderDriver));
        });
    }

    bool SkyStatement()
    {
        SwdSky& sky = m_level.sky;
        if (!Float(sky.size) || sky.size <= 0.0f || !Word(sky.faces[0]) || !Word(sky.faces[1]) || !Word(sky.faces[2]))
            return Fail("sky needs a half size above 0 and three face textures");
        return true;
    }

    bool FogStatement()
    {
        if (!Number(m_level.fogColour) || !Float(m_level.fogStart) || !Float(m_level.fogEnd))
            return Fail("fog needs a colour, a start and an end");
        m_level.fogGiven = true;
        return true;
    }

    bool FiltersStatement()
    {
        SwdFilters& filters = m_level.filters;
        // Set by the statement itself, so "filters" without options still counts as given.
        filters.given = true;
        return Options([&](const std::string& option) {
            if (option == "colour") {
                filters.colourGiven = true;
                return Float(filters.colour[0]) && Float(filters.colour[1]) && Float(filters.colour[2]) &&
                       Float(filters.colour[3]) && filters.colour[3] >= 0.0f && filters.colour[3] <= 1.0f;
            }
            if (option == "table")
                return Word(filters.table) && Float(filters.tableFactor) && filters.tableFactor >= 0.0f &&
                       filters.tableFactor <= 1.0f;
            if (option == "glow") {
                // Glow needs all four numbers: a whole number from 0 to 255 for the sky, then
                // three factors. With fewer the option is refused, so the flag does not remain in
                // a level that parsed successfully.
                filters.glow = true;
                return static_cast<bool>(*m_words >> filters.glowSky) && filters.glowSky >= 0 &&
                       filters.glowSky <= 255 && Float(filters.glowFactor[0]) && Float(filters.glowFactor[1]) &&
                       Float(filters.glowFactor[2]);
            }
            return false;
        });
    }

    bool Area()
    {
        // Read into locals and stored only once all four have passed, so a bad area statement
        // leaves the level's area alone.
        float width, length, low, high;
        if (!Float(width) || !Float(length) || !Float(low) || !Float(high) || width <= 0.0f || length <= 0.0f ||
            low >= high)
            return Fail("area needs a width, a length and a height range");
        m_level.areaWidth = width;
        m_level.areaLength = length;
        m_level.minHeight = low;
        m_level.maxHeight = high;
        uint32_t subdiv = LEVEL_SUBDIV_DEFAULT;
        std::string rest;
        // The subdivision is optional: at the end of the statement the default stays. When a word
        // is there, it has already left the statement's stream and is parsed from a stream of its
        // own. 64 is a power of two in the range named below; 48 is not.
        if (Word(rest)) {
            std::istringstream value(rest);
            if (!(value >> subdiv) || !IsLevelSubdiv(subdiv))
                return Fail("the area's subdivision must be a power of two from 2 to 1024");
        }
        m_level.subdiv = static_cast<int32_t>(subdiv);
        // Keeps Finish from replacing the area with a fitted one. The rooms must then fit the
        // given area or the level is refused.
        m_areaGiven = true;
        return true;
    }

    bool Room()
    {
        std::string name;
        BoundingBox box;
        if (!Word(name) || !Box(box))
            return Fail("room needs a name and a box from its low corner to its high one");
        // Doors, windows and exits find rooms by name, so a second room of the same name could not
        // be told from the first.
        if (m_rooms.count(name))
            return Fail("room " + name + " is named twice");
        SwdRoom room = MakeBoxRoom(name, box);
        // Identifiers count from 1 and indices from 0: the third room has identifier 3 and index
        // 2. Portals and the visible lists use the index.
        room.id = static_cast<uint32_t>(m_level.rooms.size() + 1);
        if (!Options([&](const std::string& option) {
                if (option == "table")
                    return Word(room.table) && Float(room.tableFactor) && room.tableFactor > 0.0f &&
                           room.tableFactor <= 1.0f;
                return (option == "ambient" && Number(room.ambient)) || (option == "zone" && Word(room.zone));
            }))
            return false;
        // Taken before the room is added, when the count equals the index it is about to get.
        // Swapping these two lines would make each name point one room too far.
        m_rooms[name] = static_cast<int32_t>(m_level.rooms.size());
        m_level.rooms.push_back(room);
        return true;
    }

    // Fails in two ways: for a name no earlier room has, it leaves a message; at the end of the
    // statement it leaves error empty, and the caller says what was expected. It sees only rooms
    // already read, so they must come before whatever refers to them.
    bool RoomIndex(int32_t& out)
    {
        std::string name;
        if (!Word(name))
            return false;
        const auto it = m_rooms.find(name);
        if (it == m_rooms.end())
            return Fail("no room " + name);
        out = it->second;
        return true;
    }

    // The opening's range along the wall and in height, which must lie on
    // the wall of every room it joins.
    bool Opening(float& u0, float& u1, float& y0, float& y1)
    {
        return Float(u0) && Float(u1) && Float(y0) && Float(y1) && u0 < u1 && y0 < y1;
    }

    // A wall across the x axis (axis 0) runs along z, so u is compared with the box's z range; for
    // the other axis it is compared with x. The values are level coordinates, not offsets from the
    // room's corner: for a room from z 10 to 20, an opening in the middle is 14 to 16, not 4 to 6.
    static bool OnWall(const BoundingBox& box, int axis, float u0, float u1, float y0, float y1)
    {
        const float low = axis == 0 ? box.min.z : box.min.x;
        const float high = axis == 0 ? box.max.z : box.max.x;
        return u0 >= low - WALL_EPSILON && u1 <= high + WALL_EPSILON && y0 >= box.min.y - WALL_EPSILON &&
               y1 <= box.max.y + WALL_EPSILON;
    }

    void AddPortal(SwdPortal portal, const std::string& name)
    {
        portal.name = name;
        // Counts from 1 through doors, windows and exits together, in the order of the text.
        // PortalId can therefore use -1 for none without meeting a real identifier.
        portal.id = static_cast<int32_t>(m_level.portals.size() + 1);
        m_level.portals.push_back(portal);
    }

    bool WallPortal(const std::string& keyword)
    {
        std::string name;
        int32_t front = -1, back = -1;
        float u0, u1, y0, y1;
        if (!Word(name))
            return Fail(keyword + " needs a name");
        // Keeps the more exact message when RoomIndex met an unknown name, and supplies one when a
        // room name is missing.
        if (!RoomIndex(front) || !RoomIndex(back))
            return error.empty() ? Fail(keyword + " " + name + " needs two rooms") : false;
        if (!Opening(u0, u1, y0, y1))
            return Fail(keyword + " " + name + " needs an opening u0 < u1, y0 < y1");
        const BoundingBox& a = m_level.rooms[static_cast<size_t>(front)].box;
        const BoundingBox& b = m_level.rooms[static_cast<size_t>(back)].box;
        // The wall the boxes share: the first room's high side on x or z
        // facing onward, or its low side facing back.
        for (int axis : {0, 2}) {
            const float aLow = axis == 0 ? a.min.x : a.min.z;
            const float aHigh = axis == 0 ? a.max.x : a.max.z;
            const float bLow = axis == 0 ? b.min.x : b.min.z;
            const float bHigh = axis == 0 ? b.max.x : b.max.z;
            // With the first room from x 0 to 8 and the second from 8 to 16, the first one's high
            // side meets the second one's low side: onward, with the wall at x = 8. With the rooms
            // named the other way round it is the low side that meets, backward, at the same x.
            const bool onward = std::fabs(aHigh - bLow) <= WALL_EPSILON;
            const bool backward = std::fabs(aLow - bHigh) <= WALL_EPSILON;
            if (!onward && !backward)
                continue;
            // The first axis on which the boxes touch decides, with x tried before z. An opening
            // that does not fit there is an error at once, and the other axis is not tried. Both
            // rooms are tested because the wall of one may be shorter than that of the other.
            if (!OnWall(a, axis, u0, u1, y0, y1) || !OnWall(b, axis, u0, u1, y0, y1))
                return Fail(keyword + " " + name + " does not lie on the wall its rooms share");
            AddPortal(MakeWallPortal(front, back, axis, !onward, onward ? aHigh : aLow, u0, u1, y0, y1), name);
            return true;
        }
        return Fail(keyword + " " + name + ": its rooms share no wall");
    }

    bool Exit()
    {
        std::string name, side;
        int32_t room = -1;
        float u0, u1, y0, y1;
        if (!Word(name))
            return Fail("exit needs a name");
        if (!RoomIndex(room))
            return error.empty() ? Fail("exit " + name + " needs a room") : false;
        if (!Word(side) || side.size() != 2 || (side[0] != '-' && side[0] != '+') || (side[1] != 'x' && side[1] != 'z'))
            return Fail("exit " + name + " needs a side: -x, +x, -z or +z");
        if (!Opening(u0, u1, y0, y1))
            return Fail("exit " + name + " needs an opening u0 < u1, y0 < y1");
        const BoundingBox& box = m_level.rooms[static_cast<size_t>(room)].box;
        // The side's letter names the axis the wall stands across: "-x" is the wall at the box's
        // lowest x, with the opening's u running along z.
        const int axis = side[1] == 'x' ? 0 : 2;
        const bool negative = side[0] == '-';
        if (!OnWall(box, axis, u0, u1, y0, y1))
            return Fail("exit " + name + " does not lie on its wall");
        const float c = axis == 0 ? (negative ? box.min.x : box.max.x) : (negative ? box.min.z : box.max.z);
        // A back of -1 stands for the open ground, which ConnectRooms treats as one more place.
        AddPortal(MakeWallPortal(room, -1, axis, negative, c, u0, u1, y0, y1), name);
        return true;
    }

    bool Light()
    {
        SwdLight light;
        if (!Word(light.name) || !Number(light.id) || !Vector(light.position))
            return Fail("light needs a name, an identifier and a position");
        // Lightmaps refer to lights by identifier, so it must lead to a single light.
        if (FindLight(light.id))
            return Fail("light identifier " + std::to_string(light.id) + " is used twice");
        light.searchId = light.id;
        bool rangeGiven = false;
        const bool options = Options([&](const std::string& option) {
            // Remembers that a range was given, so that Finish does not fit one. The value must
            // also be above 0 for the option to be accepted.
            if (option == "range")
                return (rangeGiven = Float(light.range)) && light.range > 0.0f;
            if (option == "colour") {
                for (int32_t i = 0; i < 3; ++i)
                    if (!Float(light.colourA[i]))
                        return false;
                // Three components come from the text, but all four are copied, so the fourth
                // keeps the value colourA started with. Finish later hands both colours to a
                // lightmap that names this light.
                std::copy(light.colourA, light.colourA + 4, light.colourB);
                return true;
            }
            if (option == "intensity")
                return Float(light.intensity);
            if (option == "falloff")
                return Float(light.falloff);
            if (option == "flags")
                return Number(light.flags);
            return false;
        });
        if (!options)
            return false;
        // The two lists grow together: Finish looks up by the light's index whether its range was
        // given, so a light added without its entry would shift the answers of those after it.
        m_level.lights.push_back(light);
        m_lightRangeGiven.push_back(rangeGiven);
        return true;
    }

    // A projector light: its name, position and direction, then its field
    // of view (radians), range, colour, flags and texture.
    bool Projector()
    {
        SwdProjector projector;
        Vec3 direction;
        // A zero direction is refused before it is normalised, which would divide by its length.
        if (!Word(projector.name) || !Vector(projector.camera.position) || !Vector(direction) ||
            direction.Length() <= 0.0f)
            return Fail("projector needs a name, a position and a direction");
        projector.camera.projection = 1;
        projector.camera.direction = Normalized(direction);
        // Set before the options because "range" is compared with it: a range of 1 or less would
        // leave no space between the near and far planes and is refused.
        projector.camera.nearPlane = 1.0f;
        const bool options = Options([&](const std::string& option) {
            // In radians and kept below pi (3.14159), where the tangent of half the angle, on
            // which a perspective projection rests, grows without limit.
            if (option == "fov")
                return Float(projector.camera.fov) && projector.camera.fov > 0.0f && projector.camera.fov < 3.1f;
            if (option == "range")
                return Float(projector.camera.farPlane) && projector.camera.farPlane > projector.camera.nearPlane;
            if (option == "colour")
                return Vector(projector.colour);
            if (option == "flags")
                return Number(projector.flags);
            if (option == "texture")
                return Word(projector.texture);
            return false;
        });
        if (!options)
            return false;
        if (projector.texture.empty())
            return Fail("projector " + projector.name + " needs a texture");
        m_level.projectors.push_back(std::move(projector));
        return true;
    }

    bool Occluder()
    {
        uint32_t id = 0;
        BoundingBox box;
        if (!Number(id) || !Box(box))
            return Fail("occluder needs an identifier and a box from its low corner to its high one");
        m_level.occluders.push_back(MakeBoxOccluder(id, box));
        return true;
    }

    bool Lightmap()
    {
        SwdLightmap map;
        uint32_t texels = 0, colour = 0, ambient = 0;
        float u, v, radius;
        if (!Word(map.name) || !Number(texels) || !Float(u) || !Float(v) || !Float(radius) || !Number(colour) ||
            !Number(ambient))
            return Fail("lightmap needs a name, a size, a spot (u, v, radius), its colour and the ambient colour");
        // Bounds the memory a statement can ask for: at most 1024 x 1024 = 1048576 texels.
        if (texels < 1 || texels > 1024)
            return Fail("a lightmap has 1 to 1024 texels a side");
        map.lightmap = MakeFalloffLightmap(static_cast<int32_t>(texels), u, v, radius, colour, ambient);
        uint32_t lightId = 0;
        bool lit = false;
        if (!Options([&](const std::string& option) { return option == "light" && (lit = Number(lightId)); }))
            return false;
        // The map has not been added yet, so the current count is the index it will get. An index
        // stays valid when the list grows, where a pointer to the map would not. The light itself
        // is looked up in Finish.
        if (lit)
            m_lightmapLights.emplace_back(m_level.lightmaps.size(), lightId);
        m_level.lightmaps.push_back(std::move(map));
        return true;
    }

    bool EnvSample()
    {
        SwdEnvSample sample;
        uint32_t id = 0;
        if (!Word(sample.name) || !Number(id) || !Vector(sample.position))
            return Fail("envsample needs a name, an identifier and a position");
        sample.id = static_cast<int32_t>(id);
        const bool options = Options([&](const std::string& option) {
            uint32_t value = 0;
            // The name is tested first, so an unknown option is refused without taking a value.
            // Both values are stored in one byte, hence the limit of 255.
            if ((option != "size" && option != "format") || !Number(value) || value > 0xFF)
                return false;
            (option == "size" ? sample.size : sample.format) = static_cast<uint8_t>(value);
            return true;
        });
        if (!options)
            return false;
        m_level.envSamples.push_back(sample);
        return true;
    }

    // The identifier of the door, window or exit of that name; -1 for none.
    int32_t PortalId(const std::string& name) const
    {
        // Sees only the portals read so far, so a door brush must come after the door, window or
        // exit it shuts. If two share a name, the first is found.
        for (const SwdPortal& portal : m_level.portals)
            if (portal.name == name)
                return portal.id;
        return -1;
    }

    bool BrushStatement()
    {
        SwdBrush brush;
        // Doors are kept apart until all options are read, because "locked", "sounds" and "trap"
        // still change the door given last. Turned into a record at once, it would miss them.
        std::vector<SwdDoor> doors;
        if (!Word(brush.model) || !Vector(brush.position))
            return Fail("brush needs a model and a position");
        const bool options = Options([&](const std::string& option) {
            if (option == "turn") {
                float degrees = 0.0f;
                if (!Float(degrees))
                    return false;
                // A quaternion takes half the angle, and dividing by 360 instead of 180 does the
                // halving. A turn of 90 degrees gives half = 0.785, so y and w are both about
                // 0.707, a rotation about the vertical axis.
                const float half = degrees * (MATH_PI / 360.0f);
                brush.rotation = Quaternion{0.0f, std::sin(half), 0.0f, std::cos(half)};
                return true;
            }
            if (option == "scale") {
                float s = 0.0f;
                if (!Float(s) || s <= 0.0f)
                    return false;
                brush.scale = Vec3{s, s, s};
                return true;
            }
            if (option == "water") {
                SwdWater water;
                uint32_t frames = 0;
                // The pattern must be there even for water without frames, since the values are
                // told apart by their order alone. Scrolling, texture scale, distances and
                // priority are not read and keep the defaults of SwdWater.
                if (!Number(water.flags) || !Word(water.pattern) || !Number(frames) || !Float(water.animation) ||
                    !Float(water.colour[0]) || !Float(water.colour[1]) || !Float(water.colour[2]) ||
                    !Float(water.colour[3]) || frames > 256)
                    return false;
                water.frames = static_cast<int32_t>(frames);
                brush.subChunks.push_back(SwdWaterSector(water));
                return true;
            }
            if (option == "fog") {
                float depthScale = 0.0f;
                float density = 0.0f;
                if (!Float(depthScale) || !Float(density) || depthScale <= 0.0f || density <= 0.0f)
                    return false;
                brush.subChunks.push_back(SwdVolumeFog(depthScale, density));
                return true;
            }
            // A door: its code, the portal it shuts ("-" for none), the
            // hinge (a vertical axis through the point), the angle it opens
            // to and how fast it turns, in degrees.
            if (option == "door") {
                SwdDoor& door = doors.emplace_back();
                std::string portal;
                float degrees = 0.0f;
                float perSecond = 0.0f;
                if (!Code(door.code) || !Word(portal) || !Vector(door.hinge) || !Float(degrees) ||
                    !Float(perSecond) || perSecond <= 0.0f)
                    return false;
                // The text gives degrees and degrees a second; the record holds radians, so 90
                // becomes about 1.571.
                door.openAngle = degrees * MATH_DEGREES_TO_RADIANS;
                door.speed = perSecond * MATH_DEGREES_TO_RADIANS;
                // The trap sits at the hinge unless a later "trap" option moves it.
                door.trap = door.hinge;
                if (portal != "-") {
                    door.portal = PortalId(portal);
                    // An unknown portal name fails the statement, so a misspelt name does not
                    // quietly leave a door that shuts nothing.
                    if (door.portal < 0)
                        return false;
                }
                return true;
            }
            // Of the door just given: locked with that many pins, the
            // sounds of its opening and closing, where a grenade trap sits.
            if (option == "locked" && !doors.empty()) {
                uint32_t pins = 0;
                if (!Number(pins) || pins > 255)
                    return false;
                doors.back().flags |= 0x8;
                doors.back().pins = static_cast<uint8_t>(pins);
                return true;
            }
            if (option == "sounds" && !doors.empty())
                return Word(doors.back().openSound) && Word(doors.back().closeSound);
            if (option == "trap" && !doors.empty())
                return Vector(doors.back().trap);
            // A wire fence: the code of its cut point and the point, in the
            // model's own space.
            if (option == "wire") {
                uint32_t code = 0;
                Vec3 point{0.0f, 0.0f, 0.0f};
                if (!Code(code) || !Vector(point))
                    return false;
                brush.subChunks.push_back(SwdWireRecord(code, point));
                return true;
            }
            // Belongs to the open ground although its shape reaches over
            // rooms (a house's outer walls and roof): drawn and met with
            // the yard, never as a member of the room its middle lies in.
            if (option == "outdoors") {
                brush.flags |= BRUSH_FILE_OUTDOORS;
                return true;
            }
            // Casts the shadow volumes of the lights that reach it.
            if (option == "shadow") {
                brush.flags |= BRUSH_FILE_SHADOW_VOLUMES;
                return true;
            }
            // Casts a projected shadow of the sun.
            if (option == "sunshadow") {
                brush.flags |= BRUSH_FILE_SUN_SHADOW;
                return true;
            }
            // Casts the sun's shadow into the shadow texture around the
            // camera; only outdoors and without sunshadow or sunreceiver:
            // the reader drops it otherwise.
            if (option == "suncaster") {
                brush.flags |= BRUSH_FILE_SUN_CASTER;
                return true;
            }
            // Takes the sun's shadow where the shadow texture covers it;
            // only outdoors: the reader drops it from a brush in a room.
            if (option == "sunreceiver") {
                brush.flags |= BRUSH_FILE_SUN_SHADOW_RECEIVER;
                return true;
            }
            // Breaks under hits and explosions, as the explosion file
            // beside its model says.
            if (option == "breakable") {
                brush.flags |= BRUSH_FILE_EXPLODES;
                return true;
            }
            return false;
        });
        if (!options)
            return false;
        // A leaf that shuts a portal stands in its doorway: it belongs to
        // the rooms on both sides, so that whoever walks up to it from
        // either side runs into it while the portal is shut.
        for (const SwdDoor& door : doors) {
            // Door records come after the water, fog and wire sub-chunks, wherever the door stood
            // among the options.
            brush.subChunks.push_back(SwdDoorRecord(door));
            if (door.portal >= 0)
                brush.flags |= BRUSH_FILE_DOORWAY;
        }
        // The save identifier binds a saved game's record of the brush to
        // it: unique in the level, never -1 (which binds nothing).
        brush.id = static_cast<int32_t>(m_level.brushes.size() + 1);
        // The identifier is the brush's place in the text, counted from 1. Inserting or removing a
        // brush statement therefore renumbers the brushes after it, and with them their save
        // identifiers.
        brush.saveId = brush.id;
        m_level.brushes.push_back(std::move(brush));
        return true;
    }

    // A brush standing in a room becomes one of its members, under the
    // brush's identifier; one on the open ground is a member of none. The
    // sun, which casts no shadow indoors, does not light a room's brushes:
    // its lamps and its ambient do.
    void JoinBrushesToRooms()
    {
        for (SwdBrush& brush : m_level.brushes) {
            // The brush's position alone decides, not its extent, and each brush joins at most one
            // room. This runs after all statements, so a brush may stand before its room in the
            // text.
            SwdRoom* room = (brush.flags & BRUSH_FILE_OUTDOORS) ? nullptr : RoomAt(brush.position);
            if (!room)
                continue;
            // Identifiers start at 1, so a membership of 0, the default, is left for brushes that
            // belong to no room.
            brush.membership = static_cast<uint32_t>(brush.id);
            brush.flags |= BRUSH_FILE_NO_SUN;
            room->memberBrushes.push_back(brush.membership);
        }
    }

    SwdRoom* RoomAt(const Vec3& p)
    {
        // Where boxes overlap or touch, the room that comes first in the text wins.
        for (SwdRoom& room : m_level.rooms)
            if (Inside(room.box, p))
                return &room;
        return nullptr;
    }

    const SwdLight* FindLight(uint32_t id) const
    {
        for (const SwdLight& light : m_level.lights)
            if (light.id == id)
                return &light;
        return nullptr;
    }

    // A square area centred on the origin, a quarter larger than what the
    // rooms and lights need.
    void FitArea()
    {
        float reach = 0.0f;
        float low = m_level.rooms[0].box.min.y;
        float high = m_level.rooms[0].box.max.y;
        for (const SwdRoom& room : m_level.rooms) {
            // The area is centred on the origin, so what counts is the greatest distance from it
            // on x or z, on whichever side that lies.
            for (float f : {room.box.min.x, room.box.max.x, room.box.min.z, room.box.max.z})
                reach = std::max(reach, std::fabs(f));
            low = std::min(low, room.box.min.y);
            high = std::max(high, room.box.max.y);
        }
        // Lights widen the area but not its height, which follows from the rooms alone.
        for (const SwdLight& light : m_level.lights)
            reach = std::max({reach, std::fabs(light.position.x), std::fabs(light.position.z)});
        // Twice the reach spans both sides and the remaining half adds the quarter: a reach of 16
        // gives 40, from -20 to 20. Rounding up keeps the size a whole number without cutting into
        // that margin.
        m_level.areaWidth = m_level.areaLength = std::ceil(reach * 2.5f);
        // Half the rooms' total height is added below and above: rooms from 0 to 4 give a range
        // from -2 to 6.
        const float margin = (high - low) * 0.5f;
        m_level.minHeight = low - margin;
        m_level.maxHeight = high + margin;
    }

    // Rooms joined by portals, with the open ground as one more place, see
    // each other.
    void ConnectRooms()
    {
        const size_t rooms = m_level.rooms.size();
        // Groups the rooms with a union-find: each place points to a parent, and places with the
        // same root are connected. The extra last slot is the open ground, so with three rooms it
        // is slot 3.
        std::vector<size_t> parent(rooms + 1);
        for (size_t i = 0; i <= rooms; ++i)
            parent[i] = i;
        // Follows the parents up to the root and shortens the path on the way by pointing each
        // visited place at its grandparent, which keeps later lookups quick.
        auto root = [&parent](size_t i) {
            while (parent[i] != i)
                i = parent[i] = parent[parent[i]];
            return i;
        };
        for (const SwdPortal& portal : m_level.portals) {
            const size_t a = static_cast<size_t>(portal.front);
            // Leads exits to the slot of the open ground. Two rooms without a door between them
            // still see each other when each has an exit: both end up in the group of that slot.
            const size_t b = portal.back < 0 ? rooms : static_cast<size_t>(portal.back);
            parent[root(a)] = root(b);
        }
        for (size_t i = 0; i < rooms; ++i) {
            std::vector<uint32_t>& visible = m_level.rooms[i].visible;
            visible.clear();
            // Every room is compared with every other and with itself, so a room is in its own
            // list, and the lists are in ascending order of index.
            for (size_t j = 0; j < rooms; ++j)
                if (root(i) == root(j))
                    visible.push_back(static_cast<uint32_t>(j));
        }
    }

    SwdLevel& m_level;
    SwdLevelObjects m_objects;
    // Points at the stream of the statement being read and is valid only during that call. Finish
    // must not use the reading helpers.
    std::istringstream* m_words = nullptr;
    int m_line = 0;
    bool m_areaGiven = false;
    // From a room's name to its index in the level's rooms.
    std::map<std::string, int32_t> m_rooms;
    std::vector<bool> m_lightRangeGiven;
    // The index of a lightmap and the identifier of the light it names, kept until the lights are
    // complete.
    std::vector<std::pair<size_t, uint32_t>> m_lightmapLights;
    SwdWaypoints m_waypoints;
};

}  // namespace

bool ParseLevelText(std::istream& in, SwdLevel& level, std::string& error)
{
    // Clears whatever the caller's level held, so nothing of an earlier one shows through.
    // LevelText then fills this same object.
    level = SwdLevel{};
    LevelText text(level);
    const bool parsed = ForEachStatement(in, [&](const std::string& keyword, std::istringstream& words, int line) {
        return text.Statement(keyword, words, line);
    });
    // Finish runs only when the statements were all accepted. After a failure the level holds
    // whatever had been read by then, so a caller should use it only when this function returns
    // true.
    if (!parsed || !text.Finish()) {
        error = text.error;
        return false;
    }
    return true;
}

}  // namespace Vask::Tools
