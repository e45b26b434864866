// The world properties block of a level file: a value tree with the quad
// tree's area, the sun, the distance fog, the sky box, the terrain and the
// screen filters.
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/Math.h"
#include "Core/VScript.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/TerrainWorld.h"
#include "World/LevelFileListener.h"

#include <cmath>
#include <cstring>

namespace Vask {

// Starts at 1, and ReadSun raises it to 1.2 when a level has a low sun. A setting of 1.0001 or
// more made beforehand is left as it is.
ConVar r_shadowprojfactor("r_shadowprojfactor", 1.0f);

namespace {

// The listener may be null, in which case loading goes on without progress calls. Fractions run
// from 0 to 1.
void Report(LevelFileListener* listener, float fraction)
{
    if (listener)
        listener->OnChunkProgress(fraction);
}

// Three values of an attribute into (r, g, b, 0) and (r, g, b, 1).
void ReadColourPair(const VScriptNode* node, const char* key, float out[2][4])
{
    float rgb[3];
    // A missing attribute leaves both colours as the caller had them, so earlier values stay in
    // force. Nothing is written until all three channels have been read.
    if (!node->GetFloatArray(key, rgb, 3))
        return;
    for (int32_t i = 0; i < 3; ++i)
        out[0][i] = out[1][i] = rgb[i];
    out[0][3] = 0.0f;
    out[1][3] = 1.0f;
}

// Whether every channel of a colour, scaled to bytes, is an integer (the
// packed colour keeps the low byte of each).
bool AmbientFits(const float rgb[3])
{
    for (int32_t i = 0; i < 3; ++i)
        if (!FitsInt32(rgb[i] * 255.0f))
            return false;
    return true;
}

// Makes the world's quad tree from its block. With no block, or no root at all, it only warns and
// the world keeps whatever tree it has.
void ReadQuadTree(TerrainWorld& world, const VScriptNode* root)
{
    const VScriptNode* node = root ? root->FindChild("QuadTree") : nullptr;
    if (!node) {
        LogMessage("WARNING: Quadtree not defined");
        return;
    }
    float width = 0.0f, length = 0.0f, minHeight = 0.0f, maxHeight = 0.0f;
    int32_t subdiv = 0;
    node->GetFloat("AreaWidth", width);
    node->GetFloat("AreaLength", length);
    node->GetFloat("MinHeight", minHeight);
    node->GetFloat("MaxHeight", maxHeight);
    // The subdivision is checked before CreateTree sees it. For example 6, which is not a power of
    // two, is reported and replaced by LEVEL_SUBDIV_DEFAULT, so a bad number does not stop the
    // load.
    if (node->GetInt("Subdiv", subdiv) && !IsLevelSubdiv(subdiv)) {
        LogMessage("WARNING: Quadtree subdivision %d of <%s> is not a power of two from 2 to %d; %d taken", subdiv,
                   world.m_sLevelFile.c_str(), LEVEL_SUBDIV_MAX, LEVEL_SUBDIV_DEFAULT);
        subdiv = LEVEL_SUBDIV_DEFAULT;
    }
    // A second block keeps the tree the rooms may already stand in.
    if (world.m_opQuadTree)
        return;
    world.m_opQuadTree = std::make_unique<QuadTree>();
    world.m_opQuadTree->CreateTree(width, length, minHeight, maxHeight, subdiv);
}

// Fills the level's sun settings first and then copies the results into world.m_sun, so the copies
// at the end must stay behind all the reads. An attribute that is absent leaves its earlier
// setting unchanged.
void ReadSun(TerrainWorld& world, const VScriptNode* sun)
{
    LevelEnvironment& env = world.m_levelFile.env;
    ReadColourPair(sun, "Diffuse", env.sunDiffuse);
    ReadColourPair(sun, "Specular", env.sunSpecular);
    float rgb[3];
    if (sun->GetFloatArray("Ambient", rgb, 3)) {
        // The range is tested before the casts below because converting a float that does not fit
        // into an int32_t is undefined in C++. A rejected colour changes neither the float form
        // nor the packed one, so the two stay in step.
        if (AmbientFits(rgb)) {
            std::memcpy(env.sunAmbient, rgb, sizeof(rgb));
            uint32_t packed = 0xFF000000;
            // The shift puts red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, under a
            // full alpha byte. Fractions are cut off: (0.5, 0.25, 1.0) gives 127, 63 and 255,
            // packed as 0xFF7F3FFF.
            for (int32_t i = 0; i < 3; ++i)
                packed |= (static_cast<uint32_t>(static_cast<int32_t>(rgb[i] * 255.0f)) & 0xFF) << (16 - 8 * i);
            env.sunAmbientPacked = packed;
        } else {
            LogMessage("WARNING: Sun ambient colour (%g, %g, %g) of <%s> out of range; ignored", rgb[0], rgb[1],
                       rgb[2], world.m_sLevelFile.c_str());
        }
    }
    // The ambient colour is finished with by now, so rgb serves again as scratch space for the
    // direction.
    if (sun->GetFloatArray("Direction", rgb, 3))
        env.sunDirection = Vec3{rgb[0], rgb[1], rgb[2]};
    float shadow;
    // The file gives the strength of the shadow while the factor is the light that remains: a
    // Shadow of 0.3 stores 0.7.
    if (sun->GetFloat("Shadow", shadow))
        env.shadowFactor = 1.0f - shadow;
    const float s = env.shadowFactor;
    env.sunDefined = true;
    // The vector points back towards the sun, opposite to the direction of travel, and carries the
    // shadow factor in its fourth component. A direction of (0, -1, 0) with factor 0.7 becomes (0,
    // 1, 0, 0.7).
    env.sunVector[0] = -env.sunDirection.x;
    env.sunVector[1] = -env.sunDirection.y;
    env.sunVector[2] = -env.sunDirection.z;
    env.sunVector[3] = s;
    env.shadowColour[0] = env.shadowColour[1] = env.shadowColour[2] = s;
    env.shadowColour[3] = 1.0f;
    // A low sun casts long shadows: the projection reaches further.
    if (std::fabs(env.sunVector[1]) < 0.4f) {
        if (r_shadowprojfactor.GetFloat() < 1.0001f)
            r_shadowprojfactor.SetFloat(1.2f);
    }
    // A sun block implies an outdoor part unless HasOutdoor says otherwise, so the default has to
    // be stored before the read.
    env.hasOutdoor = true;
    sun->GetBool("HasOutdoor", env.hasOutdoor);

    // The world's own copies: the shadows are cast along the direction of
    // travel, the ambient colour answers for places outside every room.
    world.m_sun.direction = env.sunDirection;
    std::memcpy(world.m_sun.colour, env.sunDiffuse[1], sizeof(world.m_sun.colour));
    std::memcpy(world.m_sun.ambient, env.sunAmbient, sizeof(world.m_sun.ambient));
    world.m_sun.ambientPacked = env.sunAmbientPacked;
}

// Each fog and terrain setting gets its default just before its read, so a value missing from this
// block falls back to the default and not to one read earlier. The sun has no such reset here.
void ReadEnvironment(TerrainWorld& world, const VScriptNode* env)
{
    if (const VScriptNode* sun = env->FindChild("SunLight"))
        ReadSun(world, sun);
    LevelEnvironment& settings = world.m_levelFile.env;
    settings.fogColour = 0xFFFFFFFF;
    env->GetUInt("FogColor", settings.fogColour);
    settings.fogStart = 0.875f;
    env->GetFloat("FogStart", settings.fogStart);
    settings.fogEnd = 0.95f;
    env->GetFloat("FogEnd", settings.fogEnd);
    settings.terrainAmbient = 0xFFFFFFFF;
    env->GetUInt("TerrainAmbient", settings.terrainAmbient);
}

// The four creators stay null until the setters below install them. The Create functions then
// return null, which the readers here treat as a part that could not be made.
TerrainCreator g_pTerrainCreator = nullptr;
SkyBoxCreator g_pSkyBoxCreator = nullptr;
VegetationCreator g_pVegetationCreator = nullptr;
LandscapeObjectCreator g_pLandscapeObjectCreator = nullptr;

void ReadSky(TerrainWorld& world, const VScriptNode* block)
{
    SkyObjectPtr sky(CreateSkyBox());
    // The new sky is held locally until it has loaded. On failure it is dropped and the world's
    // present sky box stays in place.
    if (!sky || !sky->Load(block)) {
        LogMessage("WARNING: Failed to create sky box");
        return;
    }
    world.m_opSkybox = std::move(sky);
}

// The earlier world's terrain with one more holder, else a new one loaded
// from the block with its drivers; null when it cannot be made.
Terrain* TakeTerrain(TerrainWorld& world, const VScriptNode* block)
{
    TerrainWorld* earlier = GetEarlierWorld();
    if (earlier && earlier != &world && earlier->m_opTerrain) {
        // The count is raised by hand because the caller stores a plain pointer and later gives it
        // back through Release. The block is not read in this case: the shared terrain keeps the
        // drivers and shaders it already has.
        ++earlier->m_opTerrain->m_iRefCount;
        return earlier->m_opTerrain;
    }
    Terrain* terrain = CreateTerrain();
    if (!terrain || !terrain->Load(block, 0, TERRAIN_NO_FORMAT_OVERRIDE)) {
        if (terrain)
            terrain->Release();
        LogMessage("WARNING: Failed to initialize terrain");
        return nullptr;
    }
    terrain->SelectDriver(TERRAIN_DRIVER_SHADER);
    if (const char* ffp = block->GetText("FfpDriver"))
        terrain->SetDriverShader(TERRAIN_DRIVER_FFP, ffp);
    if (const char* shader = block->GetText("ShaderDriver"))
        terrain->SetDriverShader(TERRAIN_DRIVER_SHADER, shader);
    return terrain;
}

// Needs ReadEnvironment to have run, since the ambient input comes from env.terrainAmbient. When
// no terrain can be made the world ends up with none, even if it had one before.
void ReadTerrain(TerrainWorld& world, const VScriptNode* block)
{
    // The new holder is taken before the old one is released. If both are the same shared terrain,
    // the reverse order could drop its last reference and destroy it.
    Terrain* terrain = TakeTerrain(world, block);
    if (world.m_opTerrain)
        world.m_opTerrain->Release();
    world.m_opTerrain = terrain;
    if (!terrain)
        return;
    LevelEnvironment& env = world.m_levelFile.env;
    if (const char* name = block->GetText("LightmapTexture")) {
        Texture* lightmap = nullptr;
        if (RenderServer* server = GetRenderServer()) {
            uint32_t mipLevels = 0;
            // The option is a setting of the render server, so its value is saved, set to 0 for
            // this one load and put back straight after. Without the restore, later texture loads
            // would inherit the 0.
            server->GetTextureOption(3, &mipLevels);
            server->SetTextureOption(3, 0);
            lightmap = server->LoadTexture(name);
            server->SetTextureOption(3, mipLevels);
        }
        if (env.terrainLightmap)
            env.terrainLightmap->Release();
        env.terrainLightmap = lightmap;
        terrain->SetShaderInput(TERRAIN_INPUT_LIGHTMAP, lightmap);
    }
    float scale;
    // The file gives a size and the constant is its reciprocal, with 0 taken as 1 to avoid
    // dividing by zero. X and Y sizes of 4 give 0.25 and -0.25, as Y is also negated.
    if (block->GetFloat("LightmapTexX", scale))
        env.terrainConstants[0] = 1.0f / (scale == 0.0f ? 1.0f : scale);
    if (block->GetFloat("LightmapTexY", scale))
        env.terrainConstants[1] = 1.0f / -(scale == 0.0f ? 1.0f : scale);
    float ambient[4];
    // Unpacks the colour in the same order as the sun's packed one, red from bits 16 to 23.
    // 0xFF804020 gives about 0.502, 0.251 and 0.125; its alpha byte is ignored and 1 is used.
    for (int32_t i = 0; i < 3; ++i)
        ambient[i] = static_cast<float>((env.terrainAmbient >> (16 - 8 * i)) & 0xFF) / 255.0f;
    ambient[3] = 1.0f;
    terrain->SetShaderInput(TERRAIN_INPUT_AMBIENT, ambient);
}

// The earlier world's vegetation with one more holder, else the map read and
// its grid built over the quad tree's area, the ground and the sun.
Vegetation* TakeVegetation(TerrainWorld& world, const VScriptNode* root, const char* path)
{
    TerrainWorld* earlier = GetEarlierWorld();
    if (earlier && earlier != &world && earlier->m_opVegetation) {
        ++earlier->m_opVegetation->m_iRefCount;
        return earlier->m_opVegetation;
    }
    Vegetation* vegetation = CreateVegetation();
    if (!vegetation)
        return nullptr;
    if (!vegetation->LoadMap(path)) {
        LogMessage("WARNING: Failed to load vegetation map <%s>", path);
        vegetation->Release();
        return nullptr;
    }
    float width = 0.0f, length = 0.0f;
    int32_t subdiv = 0;
    if (const VScriptNode* tree = root->FindChild("QuadTree")) {
        tree->GetFloat("AreaWidth", width);
        tree->GetFloat("AreaLength", length);
        tree->GetInt("Subdiv", subdiv);
    }
    const LevelEnvironment& env = world.m_levelFile.env;
    // The terrain may be null here when the level has none or it failed to load. The sun's
    // direction is passed only if a sun block was read, otherwise null stands for no sun.
    if (!vegetation->Initialize(width, length, subdiv, world.m_opTerrain, env.sunDefined ? &env.sunDirection : nullptr)) {
        LogMessage("WARNING: Failed to initialize vegetation");
        vegetation->Release();
        return nullptr;
    }
    return vegetation;
}

// Sets the colour filter, the table filter and the glow from one block. The table texture and the
// glow switch are written on every call, so leaving them out of the block turns them off.
void ReadFilters(TerrainWorld& world, const VScriptNode* filters)
{
    LevelEnvironment& env = world.m_levelFile.env;
    float colour[4];
    if (filters->GetFloatArray("ColorFactor", colour, 4)) {
        std::memcpy(env.colourFilter[0], colour, sizeof(colour));
        std::memcpy(env.colourFilter[1], colour, sizeof(colour));
        // The fourth component decides whether the filter is wanted. At zero or below the colour
        // is still stored, but the effect is not requested.
        if (colour[3] > 0.0f) {
            world.m_levelFile.colourFilterWanted = true;
            world.SetPostEffect(POST_COLOUR_FILTER, env.colourFilter[0]);
        }
    }
    float tableFactor = 0.0f;
    filters->GetFloat("TableFactor", tableFactor);

    Texture* table = nullptr;
    if (const char* name = filters->GetText("TableTexture")) {
        table = LoadVolumeTexture(name);
        if (table) {
            world.m_levelFile.tableFilterWanted = true;
            world.SetPostEffect(POST_TABLE_FILTER, &env.tableFactor[0]);
        } else {
            LogMessage("WARNING: Failed to set table filter texture <%s>", name);
        }
    }

    bool glow = false;
    filters->GetBool("GlowEnabled", glow);
    // Set even when the attribute is absent, so glow from a previous level does not carry over.
    // The strengths below change only when glow is on.
    r_glow.SetBool(glow);
    if (glow) {
        int32_t sky = 255;
        filters->GetInt("GlowSky", sky);
        r_glow_b.SetInt(sky);
        // These defaults stand when GlowFactor is missing. The values go in order to r_glow_r,
        // r_glow_g and r_glowstrength, while r_glow_b takes GlowSky.
        float factor[3] = {8.0f, 1.1f, 1.0f};
        filters->GetFloatArray("GlowFactor", factor, 3);
        r_glow_r.SetFloat(factor[0]);
        r_glow_g.SetFloat(factor[1]);
        r_glowstrength.SetFloat(factor[2]);
    }

    env.tableFactor[0] = env.tableFactor[1] = tableFactor;
    if (env.tableTexture)
        env.tableTexture->Release();
    env.tableTexture = table;
    env.tableValue = 0.0f;
    // A null table is passed on too, which replaces the previous texture when the block names none
    // or the load failed.
    world.SetPostEffect(POST_TABLE_TEXTURE, table);
}

}  // namespace

// The order of the blocks matters: the environment comes before the terrain, which uses its
// ambient colour, and vegetation follows both because it needs the ground and the sun. The
// landscape object is made last and receives the finished terrain. A null root warns about the
// quad tree, skips the other blocks and still reports full progress.
void ReadWorldProperties(TerrainWorld& world, const VScriptNode* root, LevelFileListener* listener)
{
    ReadQuadTree(world, root);
    if (const VScriptNode* env = root ? root->FindChild("Env") : nullptr)
        ReadEnvironment(world, env);
    if (const VScriptNode* sky = root ? root->FindChild("Sky") : nullptr)
        ReadSky(world, sky);
    Report(listener, 0.1f);
    if (const VScriptNode* terrain = root ? root->FindChild("Terrain") : nullptr) {
        ReadTerrain(world, terrain);
        Report(listener, 0.6f);
    }
    if (const char* path = root ? root->GetText("Vegetation") : nullptr) {
        // As with the terrain, the new holder is taken before the old one is released, so
        // vegetation shared with the earlier world survives the swap. A failed load leaves the
        // world without vegetation.
        Vegetation* vegetation = TakeVegetation(world, root, path);
        if (world.m_opVegetation)
            world.m_opVegetation->Release();
        world.m_opVegetation = vegetation;
    }
    if (const VScriptNode* filters = root ? root->FindChild("Filters") : nullptr)
        ReadFilters(world, filters);
    // The object held so far is replaced only when a new one was made. With no creator installed,
    // or one that returns null, it stays.
    if (LandscapeObject* object = root ? CreateLandscapeObject(root, world.m_opTerrain) : nullptr)
        world.m_opLandscape.reset(object);
    Report(listener, 1.0f);
}

void SetLandscapeObjectCreator(LandscapeObjectCreator creator)
{
    g_pLandscapeObjectCreator = creator;
}

LandscapeObject* CreateLandscapeObject(const VScriptNode* properties, Terrain* terrain)
{
    return g_pLandscapeObjectCreator ? g_pLandscapeObjectCreator(properties, terrain) : nullptr;
}

// Must be called before a level is read. Passing null removes a creator, and sky or terrain blocks
// then end in a warning, except that an earlier world's terrain can still be shared.
void SetLandscapeCreators(TerrainCreator terrain, SkyBoxCreator skyBox)
{
    g_pTerrainCreator = terrain;
    g_pSkyBoxCreator = skyBox;
}

Terrain* CreateTerrain()
{
    return g_pTerrainCreator ? g_pTerrainCreator() : nullptr;
}

SkyObject* CreateSkyBox()
{
    return g_pSkyBoxCreator ? g_pSkyBoxCreator() : nullptr;
}

void SetVegetationCreator(VegetationCreator vegetation)
{
    g_pVegetationCreator = vegetation;
}

Vegetation* CreateVegetation()
{
    return g_pVegetationCreator ? g_pVegetationCreator() : nullptr;
}

}  // namespace Vask
