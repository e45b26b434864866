// The "Level" table's tools for the level script: door locks, item
// notifications, named custom-parameter tables, the weather and its
// parameters, particle clip boxes, projector videos, and the sound
// manager's fades and areas.
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/SceneObject.h"
#include "EffectSystem/WeatherEffect.h"
#include "Game/CustomParams.h"
#include "Game/Door.h"
#include "Game/Items.h"
#include "Game/Level.h"
#include "Game/LevelMission.h"
#include "Game/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"
#include "Sound/SoundManager.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Vask {

namespace {

// Each level's clip boxes carry an owner of their own, so that one level's
// clips never remove another's.
int32_t g_iNextParticleClipOwner = 1;

}  // namespace

// ---------------------------------------------------------------------------
// The level's side

bool Level::SetDoorLockPick(uint32_t doorId, int32_t pins)
{
    Door* door = FindDoorById(doorId);
    if (!door) {
        char name[5];
        LogMessage("WARNING: SetDoorLockPick: level %s has no door %s", m_sName.c_str(), FourCCToString(doorId, name));
        return false;
    }
    door->SetPins(static_cast<uint8_t>(std::clamp(pins, 0, 255)));
    return true;
}

BaseItem* Level::FindItemByUID(uint32_t uniqueId) const
{
    if (uniqueId == 0)
        return nullptr;
    for (BaseItem* item : m_aWeapons)
        if (item->GetUniqueId() == uniqueId)
            return item;
    for (BaseItem* item : m_aItems)
        if (item->GetUniqueId() == uniqueId)
            return item;
    return nullptr;
}

CustomParams* Level::CreateCustomParams(const char* name)
{
    if (!name || !*name) {
        LogMessage("WARNING: CreateCustomParams needs a name");
        return nullptr;
    }
    for (NamedCustomParams& table : m_aScriptParams)
        if (table.name.EqualsNoCase(name)) {
            table.params = std::make_unique<CustomParams>();
            return table.params.get();
        }
    m_aScriptParams.push_back(NamedCustomParams{String(name), std::make_unique<CustomParams>()});
    return m_aScriptParams.back().params.get();
}

CustomParams* Level::FindCustomParams(const char* name) const
{
    for (const NamedCustomParams& table : m_aScriptParams)
        if (table.name.EqualsNoCase(name ? name : ""))
            return table.params.get();
    return nullptr;
}

SceneObject* Level::CreateWeather(uint32_t kind)
{
    Node* node = m_pPlayer ? m_pPlayer->GetNode() : nullptr;
    if ((kind != WEATHER_RAIN && kind != WEATHER_SNOW) || !m_pWorld || !node) {
        char name[5];
        LogMessage("WARNING: Can't create weather %s in level %s", FourCCToString(kind, name), m_sName.c_str());
        return nullptr;
    }
    EffectSource source;
    source.node = node;
    return m_pWorld->CreateEffect(kind, 0, 0, 0, &source);
}

bool Level::AddParticleClip(uint32_t id, const BoundingBox& box)
{
    EffectSystem* effects = GetEffectSystem();
    if (!effects)
        return false;
    if (m_iParticleClipOwner == 0)
        m_iParticleClipOwner = g_iNextParticleClipOwner++;
    RemoveParticleClip(id);
    effects->AddParticleClip(m_iParticleClipOwner, id, &box);
    m_aParticleClips.push_back(LevelParticleClip{id, box});
    return true;
}

bool Level::RemoveParticleClip(uint32_t id)
{
    const auto clip = std::find_if(m_aParticleClips.begin(), m_aParticleClips.end(),
                                   [id](const LevelParticleClip& c) { return c.id == id; });
    if (clip == m_aParticleClips.end())
        return false;
    m_aParticleClips.erase(clip);
    if (EffectSystem* effects = GetEffectSystem())
        effects->RemoveParticleClip(m_iParticleClipOwner, id);
    return true;
}

void Level::RemoveParticleClips()
{
    m_aParticleClips.clear();
    if (EffectSystem* effects = GetEffectSystem(); effects && m_iParticleClipOwner != 0)
        effects->RemoveParticleClips(m_iParticleClipOwner);
}

bool Level::FadeCustomSound(const char* name, float seconds, bool fadeIn)
{
    SoundManager* sounds = SoundManager::Get();
    const LevelSound* sound = FindSound(name);
    if (!sound) {
        LogMessage("WARNING: Unknown level sound <%s>", name ? name : "");
        return false;
    }
    auto active = std::find_if(m_aActiveSounds.begin(), m_aActiveSounds.end(),
                               [&](const ActiveCustomSound& a) { return a.name.EqualsNoCase(sound->name.c_str()); });
    if (!fadeIn) {
        // Faded out, the sound ends and is no longer on.
        if (active == m_aActiveSounds.end())
            return true;
        if (sounds && active->handle != SOUND_NO_EFFECT)
            sounds->FadeOutSound(active->handle, seconds);
        m_aActiveSounds.erase(active);
        return true;
    }
    if (active == m_aActiveSounds.end()) {
        if (!SetCustomSoundActive(sound->name.c_str(), true, 1.0f))
            return false;
        active = m_aActiveSounds.end() - 1;
    }
    if (sounds && active->handle != SOUND_NO_EFFECT)
        sounds->SetEffectFade(active->handle, seconds, true);
    return true;
}

bool Level::SetProjectorVideo(const char* projector, const char* path, bool loop)
{
    ProjectorLight* light = m_pWorld && projector ? m_pWorld->FindProjector(projector) : nullptr;
    if (!light || light == WorldHandle<ProjectorLight>(WORLD_HANDLE_NONE)) {
        LogMessage("WARNING: SetProjectorVideo: level %s has no projector <%s>", m_sName.c_str(),
                   projector ? projector : "");
        return false;
    }
    // A later request for the same projector replaces one not carried out.
    std::erase_if(m_aVideoRequests, [light](const ProjectorVideoRequest& r) { return r.projector == light; });
    m_aVideoRequests.push_back(ProjectorVideoRequest{light, String(path ? path : ""), loop});
    // The projector's video as a save keeps it: the last one asked for, none
    // once the video is taken off.
    std::erase_if(m_aProjectorVideos,
                  [projector](const ProjectorVideo& v) { return v.projector.EqualsNoCase(projector); });
    if (path && *path)
        m_aProjectorVideos.push_back(ProjectorVideo{String(projector), String(path), loop});
    return true;
}

void Level::SetBodyDropPoint(const Vec3* point)
{
    m_bHasBodyDropPoint = point != nullptr;
    m_vBodyDropPoint = point ? *point : Vec3{};
}

void Level::VideoIllUpdate()
{
    if (m_aVideoRequests.empty() || !m_pWorld)
        return;
    for (const ProjectorVideoRequest& request : m_aVideoRequests)
        m_pWorld->PlayProjectorVideo(request.projector, request.path.IsEmpty() ? nullptr : request.path.c_str(),
                                     request.loop);
    m_aVideoRequests.clear();
}

// ---------------------------------------------------------------------------
// The script's functions

namespace {

bool ToolsIsNumber(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TNUMBER || lua_type(L, index) == LUA_TFLOAT;
}

float ToolsNumber(lua_State* L, int index, float fallback)
{
    return ToolsIsNumber(L, index) ? lua_tofloat(L, index) : fallback;
}

// An optional switch: absent is on.
bool ToolsSwitch(lua_State* L, int index)
{
    return lua_isnone(L, index) || lua_toboolean(L, index) != 0;
}

int ToolsReturnBool(lua_State* L, bool value)
{
    lua_settop(L, 0);
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

// SetDoorLockPick (door id, pins): the pins the lock-picking window shows.
int LevelSetDoorLockPick(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const uint32_t door = ScriptCodeArgument(L, first);
    const bool hasPins = lua_type(L, first + 1) == LUA_TNUMBER;
    const int32_t pins = hasPins ? static_cast<int32_t>(lua_tonumber(L, first + 1)) : 0;
    Level* level = ScriptLevelOf(L);
    if (!hasPins || pins < 0) {
        LogMessage("WARNING: SetDoorLockPick needs a pin count of 0 or more");
        return ToolsReturnBool(L, false);
    }
    return ToolsReturnBool(L, level && level->SetDoorLockPick(door, pins));
}

// The item of the argument: a handle from another call, or a unique id of
// the level's items.
BaseItem* ToolsItem(lua_State* L, int index, Level* level)
{
    if (lua_isuserdata(L, index))
        return FindLiveItem(lua_touserdata(L, index));
    return level ? level->FindItemByUID(ScriptCodeArgument(L, index)) : nullptr;
}

// EnableNotifyPickup (item, on) and EnableNotifyHitBullet (item, on): the
// level script hears of the item's pickup ("OnNotifyPickupItem") or of the
// bullets that hit it ("OnHitItemBullet"); on defaults to true.
int LevelEnableItemNotify(lua_State* L, bool pickup)
{
    const int first = FirstScriptArgument(L);
    BaseItem* item = ToolsItem(L, first, ScriptLevelOf(L));
    const bool on = ToolsSwitch(L, first + 1);
    if (!item) {
        LogMessage("WARNING: %s: no such item", pickup ? "EnableNotifyPickup" : "EnableNotifyHitBullet");
        return ToolsReturnBool(L, false);
    }
    if (pickup)
        item->SetNotifyPickup(on);
    else
        item->SetNotifyBulletHit(on);
    return ToolsReturnBool(L, true);
}

int LevelEnableNotifyPickup(lua_State* L)
{
    return LevelEnableItemNotify(L, true);
}

int LevelEnableNotifyHitBullet(lua_State* L)
{
    return LevelEnableItemNotify(L, false);
}

// CreateCustomParams (table name): a new empty table of the level (one of
// that name is emptied).
int LevelCreateCustomParams(lua_State* L)
{
    const std::string name = ScriptTextArgument(L, FirstScriptArgument(L));
    Level* level = ScriptLevelOf(L);
    return ToolsReturnBool(L, level && level->CreateCustomParams(name.c_str()));
}

// SetValue (table name, value name, value): a float, an integer, a boolean,
// a text, or three numbers (a vector). The table's record of that name
// takes the value; a new name adds one.
int LevelSetValue(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    Level* level = ScriptLevelOf(L);
    CustomParams* table = level ? level->FindCustomParams(ScriptTextArgument(L, first).c_str()) : nullptr;
    const std::string name = ScriptTextArgument(L, first + 1);
    const int value = first + 2;
    CustomParam record;
    record.name = name.c_str();
    const int type = lua_type(L, value);
    if (type == LUA_TBOOLEAN) {
        record.type = CUSTOM_PARAM_BOOL;
        record.value.i = lua_toboolean(L, value) ? 1 : 0;
    } else if (ToolsIsNumber(L, value) && ToolsIsNumber(L, value + 1) && ToolsIsNumber(L, value + 2)) {
        record.type = CUSTOM_PARAM_VECTOR;
        for (int i = 0; i < 3; ++i)
            record.value.v[i] = lua_tofloat(L, value + i);
    } else if (type == LUA_TNUMBER) {
        record.type = CUSTOM_PARAM_INT;
        record.value.i = static_cast<int32_t>(lua_tonumber(L, value));
    } else if (type == LUA_TFLOAT) {
        record.type = CUSTOM_PARAM_FLOAT;
        record.value.f = lua_tofloat(L, value);
    } else if (type == LUA_TSTRING) {
        record.type = CUSTOM_PARAM_STRING;
        record.text = lua_tostring(L, value);
    }
    if (!table || name.empty() || record.type == 0) {
        LogMessage("WARNING: SetValue <%s>: no such table, no name or no value", name.c_str());
        return ToolsReturnBool(L, false);
    }
    int32_t index = -1;
    table->GetText(name.c_str(), &index);
    (index >= 0 ? table->At(index) : table->Add()).Assign(record);
    return ToolsReturnBool(L, true);
}

// GetValue (table name, value name): the value as SetValue took it (a
// vector as three numbers, four for the level file's four-float records);
// nil when the table or the name is not there.
int LevelGetValue(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    Level* level = ScriptLevelOf(L);
    const CustomParams* table = level ? level->FindCustomParams(ScriptTextArgument(L, first).c_str()) : nullptr;
    const CustomParam* record = table ? table->Find(ScriptTextArgument(L, first + 1).c_str()) : nullptr;
    lua_settop(L, 0);
    if (!record) {
        lua_pushnil(L);
        return 1;
    }
    switch (record->type) {
    case CUSTOM_PARAM_FLOAT:
        lua_pushfloat(L, record->value.f);
        return 1;
    case CUSTOM_PARAM_INT:
    case CUSTOM_PARAM_INT7:
    case CUSTOM_PARAM_INT8:
        lua_pushnumber(L, record->value.i);
        return 1;
    case CUSTOM_PARAM_BOOL:
        lua_pushboolean(L, record->value.i != 0 ? 1 : 0);
        return 1;
    case CUSTOM_PARAM_VECTOR:
    case CUSTOM_PARAM_VECTOR4: {
        const int count = record->type == CUSTOM_PARAM_VECTOR ? 3 : 4;
        for (int i = 0; i < count; ++i)
            lua_pushfloat(L, record->value.v[i]);
        return count;
    }
    case CUSTOM_PARAM_NONE:
        lua_pushnil(L);
        return 1;
    default:
        lua_pushstring(L, record->text.c_str());
        return 1;
    }
}

// CreateWeather ("RAIN" or "SNOW"): the world's weather of that kind around
// the player (one of a kind: asked again, the same one); true when there is
// one.
int LevelCreateWeather(lua_State* L)
{
    const uint32_t kind = ScriptCodeArgument(L, FirstScriptArgument(L));
    Level* level = ScriptLevelOf(L);
    return ToolsReturnBool(L, level && level->CreateWeather(kind));
}

// SetEffectParameter (weather kind, parameter name, values...): the values
// are the call's last arguments, as the weather reads them.
int LevelSetEffectParameter(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const uint32_t kind = ScriptCodeArgument(L, first);
    const std::string name = ScriptTextArgument(L, first + 1);
    Level* level = ScriptLevelOf(L);
    World* world = level ? level->GetWorld() : nullptr;
    SceneObject* weather = world ? world->FindWeather(kind) : nullptr;
    if (!weather || name.empty()) {
        char text[5];
        LogMessage("WARNING: SetEffectParameter <%s>: level has no weather %s", name.c_str(),
                   FourCCToString(kind, text));
        return ToolsReturnBool(L, false);
    }
    weather->SetParameter(name.c_str(), L);
    return ToolsReturnBool(L, true);
}

// AddParticleClip (id, min x, y, z, max x, y, z): particles of the effects
// that clip stay in the box; a bound at or beyond 1000000 is open. Another
// box of the same id replaces it.
int LevelAddParticleClip(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const uint32_t id = ScriptCodeArgument(L, first);
    float bounds[6];
    bool numbers = true;
    for (int i = 0; i < 6; ++i) {
        numbers = numbers && ToolsIsNumber(L, first + 1 + i);
        bounds[i] = ToolsNumber(L, first + 1 + i, 0.0f);
    }
    Level* level = ScriptLevelOf(L);
    if (!level || id == 0 || !numbers) {
        LogMessage("WARNING: AddParticleClip needs an id and six bounds");
        return ToolsReturnBool(L, false);
    }
    BoundingBox box;
    box.min = Vec3{std::min(bounds[0], bounds[3]), std::min(bounds[1], bounds[4]), std::min(bounds[2], bounds[5])};
    box.max = Vec3{std::max(bounds[0], bounds[3]), std::max(bounds[1], bounds[4]), std::max(bounds[2], bounds[5])};
    return ToolsReturnBool(L, level->AddParticleClip(id, box));
}

int LevelRemoveParticleClip(lua_State* L)
{
    const uint32_t id = ScriptCodeArgument(L, FirstScriptArgument(L));
    Level* level = ScriptLevelOf(L);
    return ToolsReturnBool(L, level && level->RemoveParticleClip(id));
}

// SetProjectorVideo (projector name, video file or nil, loop): the video
// the projector throws from the next frame on; true when the level has the
// projector.
int LevelSetProjectorVideo(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const std::string projector = ScriptTextArgument(L, first);
    const std::string path = ScriptTextArgument(L, first + 1);
    const bool loop = lua_toboolean(L, first + 2) != 0;
    Level* level = ScriptLevelOf(L);
    return ToolsReturnBool(L, level && level->SetProjectorVideo(projector.c_str(), path.c_str(), loop));
}

// SetBodyDropPoint (x, y, z): the place where the player puts a carried
// body down with care when it lies ahead of him; with no numbers, the level
// has no such place any more. False for a point given in part.
int LevelSetBodyDropPoint(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    Level* level = ScriptLevelOf(L);
    int32_t numbers = 0;
    float xyz[3];
    for (int i = 0; i < 3; ++i) {
        numbers += ToolsIsNumber(L, first + i) ? 1 : 0;
        xyz[i] = ToolsNumber(L, first + i, 0.0f);
    }
    if (!level || (numbers != 0 && numbers != 3)) {
        LogMessage("WARNING: SetBodyDropPoint needs x, y and z, or nothing");
        return ToolsReturnBool(L, false);
    }
    const Vec3 point{xyz[0], xyz[1], xyz[2]};
    level->SetBodyDropPoint(numbers == 3 ? &point : nullptr);
    return ToolsReturnBool(L, true);
}

// FadeSound (level sound name, seconds, in): in starts the sound when it is
// off and fades it in; out fades it to its end.
int LevelFadeSound(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const std::string name = ScriptTextArgument(L, first);
    const float seconds = ToolsNumber(L, first + 1, 1.0f);
    const bool fadeIn = lua_toboolean(L, first + 2) != 0;
    Level* level = ScriptLevelOf(L);
    return ToolsReturnBool(L, level && level->FadeCustomSound(name.c_str(), seconds, fadeIn));
}

// FadeAllAmbient (seconds): every ambient sound that plays fades out.
int LevelFadeAllAmbient(lua_State* L)
{
    const float seconds = ToolsNumber(L, FirstScriptArgument(L), 1.0f);
    lua_settop(L, 0);
    if (SoundManager* sounds = SoundManager::Get())
        sounds->FadeAllAmbient(seconds);
    return 0;
}

// ResetActiveRoom (): the listener's room is looked for again next frame.
int LevelResetActiveRoom(lua_State* L)
{
    lua_settop(L, 0);
    if (SoundManager* sounds = SoundManager::Get())
        sounds->ResetListenerRegion();
    return 0;
}

// The ambient sound areas: SetActiveArea (n), GetActiveArea () -> n,
// PushActiveArea (n), PopActiveArea () -> n, SetStartArea (n).
int32_t ToolsArea(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const int32_t area = lua_type(L, first) == LUA_TNUMBER ? static_cast<int32_t>(lua_tonumber(L, first)) : 0;
    lua_settop(L, 0);
    return area;
}

int LevelSetActiveArea(lua_State* L)
{
    const int32_t area = ToolsArea(L);
    if (SoundManager* sounds = SoundManager::Get())
        sounds->SetActiveArea(area);
    return 0;
}

int LevelGetActiveArea(lua_State* L)
{
    lua_settop(L, 0);
    SoundManager* sounds = SoundManager::Get();
    lua_pushnumber(L, sounds ? sounds->GetActiveArea() : 0);
    return 1;
}

int LevelPushActiveArea(lua_State* L)
{
    const int32_t area = ToolsArea(L);
    if (SoundManager* sounds = SoundManager::Get())
        sounds->PushActiveArea(area);
    return 0;
}

int LevelPopActiveArea(lua_State* L)
{
    lua_settop(L, 0);
    SoundManager* sounds = SoundManager::Get();
    lua_pushnumber(L, sounds ? sounds->PopActiveArea() : 0);
    return 1;
}

int LevelSetStartArea(lua_State* L)
{
    const int32_t area = ToolsArea(L);
    if (SoundManager* sounds = SoundManager::Get())
        sounds->SetStartArea(area);
    return 0;
}

const luaL_reg TOOL_FUNCTIONS[] = {
    {"SetDoorLockPick", LevelSetDoorLockPick},
    {"EnableNotifyPickup", LevelEnableNotifyPickup},
    {"EnableNotifyHitBullet", LevelEnableNotifyHitBullet},
    {"CreateCustomParams", LevelCreateCustomParams},
    {"SetValue", LevelSetValue},
    {"GetValue", LevelGetValue},
    {"CreateWeather", LevelCreateWeather},
    {"SetEffectParameter", LevelSetEffectParameter},
    {"AddParticleClip", LevelAddParticleClip},
    {"RemoveParticleClip", LevelRemoveParticleClip},
    {"SetProjectorVideo", LevelSetProjectorVideo},
    {"SetBodyDropPoint", LevelSetBodyDropPoint},
    {"FadeSound", LevelFadeSound},
    {"FadeAllAmbient", LevelFadeAllAmbient},
    {"ResetActiveRoom", LevelResetActiveRoom},
    {"SetActiveArea", LevelSetActiveArea},
    {"GetActiveArea", LevelGetActiveArea},
    {"PushActiveArea", LevelPushActiveArea},
    {"PopActiveArea", LevelPopActiveArea},
    {"SetStartArea", LevelSetStartArea},
    {nullptr, nullptr},
};

}  // namespace

const luaL_reg* GetLevelToolFunctions()
{
    return TOOL_FUNCTIONS;
}

}  // namespace Vask
