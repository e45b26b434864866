#pragma once
// The level geometry file (".swd"): a magic word, a word that is ignored,
// then chunks of a 32-bit tag, a 32-bit payload size and the payload, all
// little-endian. The world reads the geometry chunks into its stores; every
// other chunk goes to the level's listener.
//
// Each store reads its chunk through an SwdReader bounded by the chunk: a
// reader that wants more than the chunk holds gets zeros and a failure it
// can test, and whatever a store leaves unread the walk skips, since the
// next chunk starts where the header says.
#include "Core/BoundingBox.h"
#include "Core/ByteCursor.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "RenderSystem/RefObject.h"

#include <cstdint>
#include <memory>

namespace Vask {

class IFileStream;
class LevelFileListener;
class TerrainWorld;
class Texture;
struct VScriptNode;
class VisArea;

constexpr uint32_t SWD_MAGIC = MakeCode("DWMS");

// Geometry chunks, in the order the stores need them.
constexpr uint32_t SWD_PROP = MakeCode("PROP");
constexpr uint32_t SWD_VACP = MakeCode("VACP");
constexpr uint32_t SWD_VISA = MakeCode("VISA");
constexpr uint32_t SWD_PRTL = MakeCode("PRTL");
constexpr uint32_t SWD_BRSH = MakeCode("BRSH");
constexpr uint32_t SWD_LITS = MakeCode("LITS");
constexpr uint32_t SWD_PRJL = MakeCode("PRJL");
constexpr uint32_t SWD_OCCL = MakeCode("OCCL");
constexpr uint32_t SWD_LTPS = MakeCode("LTPS");
constexpr uint32_t SWD_ENVS = MakeCode("ENVS");

// Brush store versions: 0x112 adds the save identifier, 0x113 the extra
// state word.
constexpr uint32_t BRUSH_STORE_VERSION_1 = 0x111;
constexpr uint32_t BRUSH_STORE_VERSION_2 = 0x112;
constexpr uint32_t BRUSH_STORE_VERSION_3 = 0x113;

// Sub-chunks of a brush record the world reads; the others go to the level.
constexpr uint32_t BRUSH_SUB_AFRM = MakeCode("AFRM");
constexpr uint32_t BRUSH_SUB_ENVS = MakeCode("ENVS");
constexpr uint32_t BRUSH_SUB_EXP1 = MakeCode("EXP1");
constexpr uint32_t BRUSH_SUB_VFOG = MakeCode("VFOG");
constexpr uint32_t BRUSH_SUB_VISA = MakeCode("VISA");
constexpr uint32_t BRUSH_SUB_WATR = MakeCode("WATR");

// Flags of a brush record that steer the reader.
constexpr uint32_t BRUSH_FILE_OUTDOORS = 0x2;  // kept as the brush's flag: it stays on the open ground, in
                                               // the quad tree, whatever room its shape reaches into
constexpr uint32_t BRUSH_FILE_DETAIL_DISTANCE = 0x1000;
constexpr uint32_t BRUSH_FILE_SUN_CASTER = 0x100;  // kept as the brush's flag outdoors, without 0x200 and 0x400:
                                                   // it casts into the sun's shadow texture
constexpr uint32_t BRUSH_FILE_SUN_SHADOW_RECEIVER = 0x200;  // kept as the brush's flag outdoors: it takes the sun's shadow
constexpr uint32_t BRUSH_FILE_SUN_SHADOW = 0x400;  // kept as the brush's flag: it casts a projected shadow
constexpr uint32_t BRUSH_FILE_PLANES = 0x4000;
constexpr uint32_t BRUSH_FILE_SHADOW_VOLUMES = 0x8000;  // kept as the brush's flag: it casts volumes
constexpr uint32_t BRUSH_FILE_NO_SUN = 0x40000;   // kept as the brush's flag: the sun does not light it
constexpr uint32_t BRUSH_FILE_EXPLODES = 0x80000;  // kept as the brush's flag: it breaks (the model's ".vaskvs")
constexpr uint32_t BRUSH_FILE_DOORWAY = 0x400000;  // kept as the brush's flag: it also joins the room behind the
                                                 // doorway it stands in
constexpr uint32_t BRUSH_FILE_ENV_SAMPLE = 0x800000;
constexpr uint32_t BRUSH_FILE_SIMPLE = 0x8000000;
constexpr uint32_t BRUSH_FILE_MATERIAL = 0x10000000;

// The quad tree's subdivision a level may ask for: a power of two from 2 to
// LEVEL_SUBDIV_MAX (a finer grid costs memory by the square for nothing
// rooms can use); the writer's default stands in for any other value.
constexpr int32_t LEVEL_SUBDIV_MAX = 1024;
constexpr int32_t LEVEL_SUBDIV_DEFAULT = 16;
inline bool IsLevelSubdiv(int64_t subdiv)
{
    return subdiv >= 2 && subdiv <= LEVEL_SUBDIV_MAX && (subdiv & (subdiv - 1)) == 0;
}

constexpr uint32_t VACP_VERSION = 0x100;
constexpr uint32_t VISA_GEOMETRY_VERSION = 0x102;
constexpr uint32_t PORTAL_VERSION_1 = 0x101;
constexpr uint32_t PORTAL_VERSION_2 = 0x102;
constexpr uint32_t LIGHTS_VERSION_MIN = 0x101;
constexpr uint32_t LIGHTS_VERSION_VISIBLE = 0x102;  // adds the visible distance
constexpr uint32_t LIGHTS_VERSION_SECOND = 0x103;   // adds the second distance
constexpr uint32_t PROJECTORS_VERSION = 0x101;
constexpr uint32_t OCCLUDERS_VERSION = 0x101;
constexpr uint32_t LIGHTMAPS_VERSION = 0x30000;
constexpr uint32_t ENV_SAMPLES_VERSION = 0x100;
// The tags that open each occluder and each lightmap record.
constexpr uint32_t OCCLUDER_TAG = MakeCode("OCLR");  // the bytes 52 4C 43 4F
constexpr uint32_t LIGHTMAP_TAG = MakeCode("LTMP");

// The world's post effects the stores switch on.
constexpr uint32_t POST_COLOUR_FILTER = 3;
constexpr uint32_t POST_TABLE_FILTER = 5;
constexpr uint32_t POST_TABLE_TEXTURE = 6;

// The volume texture of that name (options "<volume=true,mips=none>"); null
// when it cannot be loaded or is no volume texture.
Texture* LoadVolumeTexture(const char* name);

// Whether the room store reads this version (0x105 to 0x115 but 0x112).
inline bool IsVisAreaStoreVersion(uint32_t version)
{
    return version >= 0x105 && version <= 0x115 && version != 0x112;
}

// Little-endian fields of one chunk's payload. Reads past the end give 0,
// consume nothing and leave the reader failed.
class SwdReader {
public:
    SwdReader(const void* data, uint64_t size) : m_cursor(data, size) {}

    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32();
    Vec3 V3();
    BoundingBox Box();
    bool Bytes(void* out, uint64_t n);
    bool Skip(uint64_t n);
    // Skips count records of size bytes.
    bool SkipRecords(uint32_t count, uint64_t size);
    // A u16 length that counts the terminating zero, then the bytes; keeps at
    // most bufferSize - 1 characters (up to the first zero).
    void ShortString(String& out, int32_t bufferSize);
    // Whether count records of at least size bytes can still follow; a count
    // that cannot fails the reader.
    bool Expect(uint64_t count, uint64_t size);

    bool Ok() const { return !m_bFailed; }
    void Fail() { m_bFailed = true; }
    uint64_t Left() const { return m_cursor.Left(); }
    // For records that parse themselves.
    ByteCursor& Cursor() { return m_cursor; }

private:
    ByteCursor m_cursor;
    bool m_bFailed = false;
};

// The settings of the world properties block: the sun, the distance fog, the
// terrain ambient and the screen filters.
struct LevelEnvironment {
    float sunDiffuse[2][4] = {{1.0f, 1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
    float sunSpecular[2][4] = {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
    float sunAmbient[3] = {0.0f, 0.0f, 0.0f};
    uint32_t sunAmbientPacked = 0xFF000000;
    Vec3 sunDirection{0.0f, -1.0f, 0.0f};  // the way the sunlight travels
    float sunVector[4] = {0.0f, 1.0f, 0.0f, 1.0f};  // towards the sun; w = shadow factor
    float shadowFactor = 1.0f;
    float shadowColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool sunDefined = false;
    bool hasOutdoor = true;
    uint32_t fogColour = 0xFFFFFFFF;
    float fogStart = 0.875f;
    float fogEnd = 0.95f;
    uint32_t terrainAmbient = 0xFFFFFFFF;
    // The terrain's vertex constants: 1 / "LightmapTexX" and 1 / -"LightmapTexY"
    // scale the lightmap coordinates.
    float terrainConstants[4] = {1.0f, -1.0f, 0.0f, 0.0f};
    Texture* terrainLightmap = nullptr;  // "LightmapTexture", one reference held
    float colourFilter[2][4] = {};
    float tableFactor[2] = {0.0f, 0.0f};
    Texture* tableTexture = nullptr;  // one reference held
    float tableValue = 0.0f;
};

// What the loader keeps between chunks and after the last one.
struct LevelFileState {
    struct Membership {
        uint32_t id;
        VisArea* area;
    };

    LevelFileState() = default;
    LevelFileState(const LevelFileState&) = delete;
    LevelFileState& operator=(const LevelFileState&) = delete;
    ~LevelFileState() { Clear(); }
    void Clear();

    LevelEnvironment env;
    GrowArray<Membership> memberships{16};  // room of each member brush's identifier
    GrowArray<uint32_t> blockerIds{8};      // per portal, until the blockers are bound
    bool portalBlockers = false;
    std::unique_ptr<uint32_t[]> portalScratch;  // two words per inner portal of the busiest room
    int32_t portalScratchCount = 0;
    bool colourFilterWanted = false;  // post effect 3, switched on at the end of the room store
    bool tableFilterWanted = false;   // post effect 5
};

// The registry of worlds that hold a level file: the world that loaded the
// same file earlier shares its heavy resources with a later one.
constexpr int32_t LOADED_WORLDS_MAX = 4;
void RegisterLoadedWorld(TerrainWorld* world);
void UnregisterLoadedWorld(TerrainWorld* world);
// The world found by the load in progress (or the last load), null for none.
TerrainWorld* GetEarlierWorld();
int32_t GetLoadedWorldCount();

// The stores. Each reads one chunk's payload into the world.
void ReadWorldProperties(TerrainWorld& world, const VScriptNode* root, LevelFileListener* listener);
void ReadVisAreaParams(TerrainWorld& world, SwdReader& reader);
void ReadVisAreas(TerrainWorld& world, SwdReader& reader, LevelFileListener* listener);
void ReadPortals(TerrainWorld& world, SwdReader& reader);
void ReadBrushes(TerrainWorld& world, SwdReader& reader, LevelFileListener* listener);
// After the last chunk: room in the frame's lists for every water sector
// and fog volume the brushes brought.
// The brush store's lists go (World::Clear, before the brushes).
void ReleaseBrushStore(TerrainWorld& world);
void ReadLights(TerrainWorld& world, SwdReader& reader);
void ReadProjectorLights(TerrainWorld& world, SwdReader& reader);
void ReadOccluders(TerrainWorld& world, SwdReader& reader, LevelFileListener* listener);
void ReadLightmaps(TerrainWorld& world, SwdReader& reader, LevelFileListener* listener);
void ReadEnvSamples(TerrainWorld& world, SwdReader& reader, LevelFileListener* listener);
// After the last chunk: the lightmap records' light identifiers become the
// lights with those identifiers.
void ResolveLightmapLights(TerrainWorld& world);
// After the last chunk: each portal that names a blocker is bound to it.
void BindPortalBlockers(TerrainWorld& world);

}  // namespace Vask
