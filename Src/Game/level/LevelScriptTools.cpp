// The "Level" table's tools for the level script: door locks, item
// notifications, named custom-parameter tables, the weather and its
// parameters, particle clip boxes, projector videos, and the sound
// manager's fades and areas.
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/SceneObject.h"
#include "EffectSystem/WeatherEffect.h"
#include "Game/templates/CustomParams.h"
#include "Game/fixtures/Door.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/level/LevelMission.h"
#include "Game/entity/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "Sound/SoundManager.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <variant>

namespace Vask {

// ---------------------------------------------------------------------------
// The level's side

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

void Level::SetBodyDropPoint(const Vec3* point)
{
    m_bHasBodyDropPoint = point != nullptr;
    m_vBodyDropPoint = point ? *point : Vec3{};
}

// ---------------------------------------------------------------------------
// The script's functions

namespace {

// SetDoorLockPick (door id, pins): the pins the lock-picking window shows.
bool SetDoorLockPick(Level* level, ScriptLevelCode door, std::optional<int32_t> pins)
{
    if (!pins || *pins < 0) {
        LogMessage("WARNING: SetDoorLockPick needs a pin count of 0 or more");
        return false;
    }
    return level && level->Doors().SetDoorLockPick(door.code, *pins);
}

// EnableNotifyPickup (item, on) and EnableNotifyHitBullet (item, on): the
// level script hears of the item's pickup ("OnNotifyPickupItem") or of the
// bullets that hit it ("OnHitItemBullet"); on when left out. The item is a
// handle from another call, or a unique id of the level's items.
template <bool PICKUP>
bool EnableItemNotify(Level* level, ScriptAnyArg given, ScriptOnByDefault on)
{
    BaseItem* item = given.Type() == LUA_TLIGHTUSERDATA ? given.As<BaseItem*>()
                     : level                           ? level->Items().FindItemByUID(given.As<ScriptLevelCode>().code)
                                                       : nullptr;
    if (!item) {
        LogMessage("WARNING: %s: no such item", PICKUP ? "EnableNotifyPickup" : "EnableNotifyHitBullet");
        return false;
    }
    if (PICKUP)
        item->SetNotifyPickup(on.on);
    else
        item->SetNotifyBulletHit(on.on);
    return true;
}

// CreateCustomParams (table name): a new empty table of the level (one of
// that name is emptied).
bool CreateCustomParams(Level* level, const char* name)
{
    return level && level->ScriptState().CreateCustomParams(name);
}

// SetValue (table name, value name, value): a float, an integer, a boolean,
// a text, or three numbers (a vector). The table's record of that name
// takes the value; a new name adds one.
bool SetValue(Level* level, const char* tableName, const char* name, ScriptAnyArg value, ScriptAnyArg y,
              ScriptAnyArg z)
{
    CustomParams* table = level ? level->ScriptState().FindCustomParams(tableName) : nullptr;
    CustomParam record;
    record.name = name;
    const int type = value.Type();
    if (type == LUA_TBOOLEAN) {
        record.type = CUSTOM_PARAM_BOOL;
        record.value.i = value.As<bool>() ? 1 : 0;
    } else if (value.IsNumber() && y.IsNumber() && z.IsNumber()) {
        record.type = CUSTOM_PARAM_VECTOR;
        record.value.v[0] = value.As<float>();
        record.value.v[1] = y.As<float>();
        record.value.v[2] = z.As<float>();
    } else if (type == LUA_TNUMBER) {
        record.type = CUSTOM_PARAM_INT;
        record.value.i = value.As<int32_t>();
    } else if (type == LUA_TFLOAT) {
        record.type = CUSTOM_PARAM_FLOAT;
        record.value.f = value.As<float>();
    } else if (type == LUA_TSTRING) {
        record.type = CUSTOM_PARAM_STRING;
        record.text = value.As<const char*>();
    }
    if (!table || !*name || record.type == 0) {
        LogMessage("WARNING: SetValue <%s>: no such table, no name or no value", name);
        return false;
    }
    int32_t index = -1;
    table->GetText(name, &index);
    (index >= 0 ? table->At(index) : table->Add()).Assign(record);
    return true;
}

// GetValue (table name, value name): the value as SetValue took it (a
// vector as three numbers, four for the level file's four-float records);
// nil when the table or the name is not there.
using CustomValue =
    std::variant<ScriptNils, float, int32_t, bool, Vec3, std::tuple<float, float, float, float>, const char*>;

CustomValue GetValue(Level* level, const char* tableName, const char* name)
{
    const CustomParams* table = level ? level->ScriptState().FindCustomParams(tableName) : nullptr;
    const CustomParam* record = table ? table->Find(name) : nullptr;
    if (!record)
        return ScriptNils{1};
    const float* v = record->value.v;
    switch (record->type) {
    case CUSTOM_PARAM_FLOAT:
        return record->value.f;
    case CUSTOM_PARAM_INT:
    case CUSTOM_PARAM_INT7:
    case CUSTOM_PARAM_INT8:
        return record->value.i;
    case CUSTOM_PARAM_BOOL:
        return record->value.i != 0;
    case CUSTOM_PARAM_VECTOR:
        return Vec3{v[0], v[1], v[2]};
    case CUSTOM_PARAM_VECTOR4:
        return std::tuple{v[0], v[1], v[2], v[3]};
    case CUSTOM_PARAM_NONE:
        return ScriptNils{1};
    default:
        return record->text.c_str();
    }
}

// CreateWeather ("RAIN" or "SNOW"): the world's weather of that kind around
// the player (one of a kind: asked again, the same one); true when there is
// one.
bool CreateWeather(Level* level, ScriptLevelCode kind)
{
    return level && level->CreateWeather(kind.code);
}

// SetEffectParameter (weather kind, parameter name, values...): the values
// are the call's last arguments, as the weather reads them.
bool SetEffectParameter(ScriptArgCount call, Level* level, ScriptLevelCode kind, const char* name)
{
    World* world = level ? level->GetWorld() : nullptr;
    SceneObject* weather = world ? world->FindWeather(kind.code) : nullptr;
    if (!weather || !*name) {
        char text[5];
        LogMessage("WARNING: SetEffectParameter <%s>: level has no weather %s", name, FourCCToString(kind.code, text));
        return false;
    }
    weather->SetParameter(name, call.L);
    return true;
}

// AddParticleClip (id, min x, y, z, max x, y, z): particles of the effects
// that clip stay in the box; a bound at or beyond 1000000 is open. Another
// box of the same id replaces it.
bool AddParticleClip(Level* level, ScriptLevelCode id, ScriptAnyArg x0, ScriptAnyArg y0, ScriptAnyArg z0,
                     ScriptAnyArg x1, ScriptAnyArg y1, ScriptAnyArg z1)
{
    const ScriptAnyArg given[6] = {x0, y0, z0, x1, y1, z1};
    float bounds[6];
    bool numbers = true;
    for (int i = 0; i < 6; ++i) {
        numbers = numbers && given[i].IsNumber();
        bounds[i] = given[i].IsNumber() ? given[i].As<float>() : 0.0f;
    }
    if (!level || id.code == 0 || !numbers) {
        LogMessage("WARNING: AddParticleClip needs an id and six bounds");
        return false;
    }
    BoundingBox box;
    box.min = Vec3{std::min(bounds[0], bounds[3]), std::min(bounds[1], bounds[4]), std::min(bounds[2], bounds[5])};
    box.max = Vec3{std::max(bounds[0], bounds[3]), std::max(bounds[1], bounds[4]), std::max(bounds[2], bounds[5])};
    return level->ScriptState().AddParticleClip(id.code, box);
}

bool RemoveParticleClip(Level* level, ScriptLevelCode id)
{
    return level && level->ScriptState().RemoveParticleClip(id.code);
}

// SetProjectorVideo (projector name, video file or nil, loop): the video
// the projector throws from the next frame on; true when the level has the
// projector.
bool SetProjectorVideo(Level* level, const char* projector, const char* path, bool loop)
{
    return level && level->ScriptState().SetProjectorVideo(projector, path, loop);
}

// SetBodyDropPoint (x, y, z): the place where the player puts a carried
// body down with care when it lies ahead of him; with no numbers, the level
// has no such place any more. False for a point given in part.
bool SetBodyDropPoint(Level* level, ScriptAnyArg x, ScriptAnyArg y, ScriptAnyArg z)
{
    const int32_t numbers = (x.IsNumber() ? 1 : 0) + (y.IsNumber() ? 1 : 0) + (z.IsNumber() ? 1 : 0);
    if (!level || (numbers != 0 && numbers != 3)) {
        LogMessage("WARNING: SetBodyDropPoint needs x, y and z, or nothing");
        return false;
    }
    const Vec3 point{x.As<float>(), y.As<float>(), z.As<float>()};
    level->SetBodyDropPoint(numbers == 3 ? &point : nullptr);
    return true;
}

// FadeSound (level sound name, seconds, in): in starts the sound when it is
// off and fades it in; out fades it to its end. 1 second when left out.
bool FadeSound(Level* level, const char* name, std::optional<float> seconds, bool fadeIn)
{
    return level && level->CustomSounds().FadeCustomSound(name, seconds.value_or(1.0f), fadeIn);
}

// FadeAllAmbient (seconds): every ambient sound that plays fades out.
void FadeAllAmbient(std::optional<float> seconds)
{
    if (SoundManager* sounds = SoundManager::Get())
        sounds->FadeAllAmbient(seconds.value_or(1.0f));
}

// ResetActiveRoom (): the listener's room is looked for again next frame.
void ResetActiveRoom()
{
    if (SoundManager* sounds = SoundManager::Get())
        sounds->ResetListenerRegion();
}

// The ambient sound areas: SetActiveArea (n), GetActiveArea () -> n,
// PushActiveArea (n), PopActiveArea () -> n, SetStartArea (n).
template <void (SoundManager::*SET)(int32_t)>
void SetArea(int32_t area)
{
    if (SoundManager* sounds = SoundManager::Get())
        (sounds->*SET)(area);
}

int32_t GetActiveArea()
{
    SoundManager* sounds = SoundManager::Get();
    return sounds ? sounds->GetActiveArea() : 0;
}

int32_t PopActiveArea()
{
    SoundManager* sounds = SoundManager::Get();
    return sounds ? sounds->PopActiveArea() : 0;
}

const luaL_reg TOOL_FUNCTIONS[] = {
    ScriptSelfFunction<"Level.SetDoorLockPick", SetDoorLockPick>(),
    ScriptSelfFunction<"Level.EnableNotifyPickup", EnableItemNotify<true>>(),
    ScriptSelfFunction<"Level.EnableNotifyHitBullet", EnableItemNotify<false>>(),
    ScriptSelfFunction<"Level.CreateCustomParams", CreateCustomParams>(),
    ScriptSelfFunction<"Level.SetValue", SetValue>(),
    ScriptSelfFunction<"Level.GetValue", GetValue>(),
    ScriptSelfFunction<"Level.CreateWeather", CreateWeather>(),
    ScriptSelfFunction<"Level.SetEffectParameter", SetEffectParameter>(),
    ScriptSelfFunction<"Level.AddParticleClip", AddParticleClip>(),
    ScriptSelfFunction<"Level.RemoveParticleClip", RemoveParticleClip>(),
    ScriptSelfFunction<"Level.SetProjectorVideo", SetProjectorVideo>(),
    ScriptSelfFunction<"Level.SetBodyDropPoint", SetBodyDropPoint>(),
    ScriptSelfFunction<"Level.FadeSound", FadeSound>(),
    ScriptSelfFunction<"Level.FadeAllAmbient", FadeAllAmbient>(),
    ScriptSelfFunction<"Level.ResetActiveRoom", ResetActiveRoom>(),
    ScriptSelfFunction<"Level.SetActiveArea", SetArea<&SoundManager::SetActiveArea>>(),
    ScriptSelfFunction<"Level.GetActiveArea", GetActiveArea>(),
    ScriptSelfFunction<"Level.PushActiveArea", SetArea<&SoundManager::PushActiveArea>>(),
    ScriptSelfFunction<"Level.PopActiveArea", PopActiveArea>(),
    ScriptSelfFunction<"Level.SetStartArea", SetArea<&SoundManager::SetStartArea>>(),
    {nullptr, nullptr},
};

}  // namespace

const luaL_reg* GetLevelToolFunctions()
{
    return TOOL_FUNCTIONS;
}

}  // namespace Vask
