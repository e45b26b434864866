// What the HUD shows and which game windows are open, written at the end of
// a save game (the 'HUDD' chunk) and brought back by a load; and the HUD's
// reset for a new level.
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/Stream.h"
#include "Game/BaseCombatActor.h"
#include "Game/BaseEntity.h"
#include "Game/Level.h"
#include "Game/LevelMap.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

constexpr uint8_t HUD_VERSION = 0x67;  // 'g'
constexpr uint8_t HUD_OLDEST = 0x64;   // 'd'
constexpr uint8_t HUD_WITH_ACTIONS = 0x65;
constexpr uint8_t HUD_WITH_ZOOM = 0x66;
constexpr int32_t MARKER_BYTES = 40;
// The least a small message takes (an empty text, colour, two floats) and a
// large line (an empty text and colour).
constexpr int32_t SMALL_MESSAGE_MIN_BYTES = 5 + 12;
constexpr int32_t LARGE_LINE_MIN_BYTES = 5 + 4;

Level* HudLevel() { return dynamic_cast<Level*>(g_GameUIAppLink->GetLevel()); }

// The save id of the level object whose node has the serial id (0 when it
// is gone).
uint32_t FollowedSaveId(uint32_t serialId)
{
    Level* level = HudLevel();
    if (!serialId || !level)
        return 0;
    for (int32_t i = 0; i < level->GetObjectCount(); ++i) {
        BaseEntity* object = level->GetObject(i);
        if (object && object->GetNode() && object->GetNode()->GetSerialId() == serialId)
            return SaveIdOf(object);
    }
    return 0;
}

uint32_t FollowedSerialId(uint32_t saveId)
{
    BaseEntity* object = saveId ? FindByPointerID(saveId) : nullptr;
    return object && object->GetNode() ? object->GetNode()->GetSerialId() : 0;
}

bool ReadMarker(StreamReader& reader, MapMarker& marker)
{
    uint32_t followed = 0;
    if (!ReadStreamVec3(&reader, marker.position) || !ReadStreamFinite(&reader, marker.radius) ||
        !reader.ReadUInt32(marker.colour) || !reader.ReadFloat(marker.timeLeft) ||
        !reader.ReadFloat(marker.lifetime) || !reader.ReadInt32(marker.ringCount) ||
        !reader.ReadInt32(marker.firstRing) || !reader.ReadUInt32(followed))
        return false;
    // The rings follow from the lifetime, as a new marker counts them.
    if (!std::isfinite(marker.lifetime) || marker.lifetime < 0.0f)
        marker.lifetime = 0.0f;
    if (!std::isfinite(marker.timeLeft))
        marker.timeLeft = 0.0f;
    marker.ringCount = static_cast<int32_t>(std::min(marker.lifetime, 1000.0f));
    marker.firstRing = std::clamp(marker.firstRing, 0, marker.ringCount);
    marker.followedId = FollowedSerialId(followed);
    return true;
}

// Windows reopened by a load open at once.
class HudAnimationsOff {
public:
    HudAnimationsOff() : m_bWas(GameUI::AreWindowAnimationsOn()) { GameUI::EnableWindowAnimation(false); }
    ~HudAnimationsOff() { GameUI::EnableWindowAnimation(m_bWas); }
    HudAnimationsOff(const HudAnimationsOff&) = delete;
    HudAnimationsOff& operator=(const HudAnimationsOff&) = delete;

private:
    bool m_bWas;
};

}  // namespace

namespace GameUI {

void SaveHudState(StreamWriter& writer)
{
    const GrowArray<MapMarker>& markers = GetMapMarkers();
    writer.WriteInt8(static_cast<int8_t>(HUD_VERSION));
    writer.WriteUInt32(static_cast<uint32_t>(markers.Count()));
    for (int32_t i = 0; i < markers.Count(); ++i) {
        const MapMarker& marker = markers[i];
        writer.WriteFloat(marker.position.x);
        writer.WriteFloat(marker.position.y);
        writer.WriteFloat(marker.position.z);
        writer.WriteFloat(marker.radius);
        writer.WriteUInt32(marker.colour);
        writer.WriteFloat(marker.timeLeft);
        writer.WriteFloat(marker.lifetime);
        writer.WriteInt32(marker.ringCount);
        writer.WriteInt32(marker.firstRing);
        writer.WriteUInt32(FollowedSaveId(marker.followedId));
    }
    writer.WriteBool(GetLevelMap() != nullptr);
    writer.WriteFloat(hud_mapzoom.GetFloat());
    SmallMessageRing* ring = GetSmallMessages();
    const int32_t smallCount = ring ? ring->count : 0;
    writer.WriteUInt32(static_cast<uint32_t>(smallCount));
    for (int32_t k = 0; k < smallCount; ++k) {
        const SmallMessage& message = ring->At(k);
        writer.WriteString(message.text.c_str());
        writer.WriteUInt32(message.colour);
        writer.WriteFloat(message.timeLeft);
        writer.WriteFloat(message.duration);
        writer.WriteInt32(message.actionIndex);
    }
    const GrowArray<String>& largeLines = GetLargeMessageLines();
    const int32_t largeCount = largeLines.Count();
    writer.WriteUInt32(static_cast<uint32_t>(largeCount));
    if (largeCount > 0)
        writer.WriteFloat(GetLargeMessageDuration());
    for (int32_t i = 0; i < largeCount; ++i) {
        writer.WriteString(largeLines[i].c_str());
        writer.WriteUInt32(GetLargeMessageLineColour(i));
    }
    BaseCombatActor* player = nullptr;
    BaseCombatActor* other = nullptr;
    GetInventoryActors(&player, &other);
    writer.WriteUInt32(SaveIdOf(static_cast<BaseEntity*>(player)));
    writer.WriteUInt32(SaveIdOf(static_cast<BaseEntity*>(other)));
    writer.WriteBool(IsGameBriefingOpen());
    const bool lockPick = IsLockPickOpen();
    writer.WriteBool(lockPick);
    if (lockPick)
        SaveLockPick(writer);
    writer.WriteBool(IsMiniMapMode());
    writer.WriteInt32(GetBriefingRememberedTask());
}

bool LoadHudState(StreamReader& reader)
{
    int8_t versionByte = 0;
    if (!reader.ReadInt8(versionByte))
        return false;
    const uint8_t version = static_cast<uint8_t>(versionByte);
    if (version < HUD_OLDEST || version > HUD_VERSION) {
        LogMessage("WARNING: Unknown hud state version %d", static_cast<int>(version));
        return false;
    }
    uint32_t markerCount = 0;
    if (!reader.ReadUInt32(markerCount))
        return false;
    if (static_cast<int64_t>(markerCount) * MARKER_BYTES > reader.BytesLeft()) {
        LogMessage("WARNING: Damaged hud state: %u map markers", markerCount);
        return false;
    }
    for (uint32_t i = 0; i < markerCount; ++i) {
        MapMarker marker{};
        if (!ReadMarker(reader, marker))
            return false;
        RestoreMapMarker(marker);
    }
    bool mapShown = false;
    if (!reader.ReadBool(mapShown))
        return false;
    if (mapShown)
        if (Level* level = HudLevel())
            SetLevelMap(level->GetLevelMap(), false);
    if (version >= HUD_WITH_ZOOM) {
        float zoom = 1.0f;
        if (!reader.ReadFloat(zoom))
            return false;
        hud_mapzoom.SetFloat(std::isnan(zoom) ? 1.0f : std::clamp(zoom, 1.0f, 10.0f));
    }

    uint32_t smallCount = 0;
    if (!reader.ReadUInt32(smallCount))
        return false;
    if (static_cast<int64_t>(smallCount) * SMALL_MESSAGE_MIN_BYTES > reader.BytesLeft()) {
        LogMessage("WARNING: Damaged hud state: %u small messages", smallCount);
        return false;
    }
    SmallMessageRing* ring = GetSmallMessages();
    if (smallCount > 0 && ring && ring->count > 0)
        ring->head = ring->count = 0;
    for (uint32_t k = 0; k < smallCount; ++k) {
        SmallMessage message;
        if (!reader.ReadString(message.text) || !reader.ReadUInt32(message.colour) ||
            !reader.ReadFloat(message.timeLeft) || !reader.ReadFloat(message.duration))
            return false;
        if (version >= HUD_WITH_ACTIONS && !reader.ReadInt32(message.actionIndex))
            return false;
        if (ring && ring->count < SMALL_MESSAGE_SLOTS) {
            ring->At(ring->count) = message;
            ++ring->count;
        }
    }

    uint32_t largeCount = 0;
    if (!reader.ReadUInt32(largeCount))
        return false;
    if (largeCount > 0) {
        ClearLargeMessages();
        float duration = 0.0f;
        if (!reader.ReadFloat(duration))
            return false;
        if (static_cast<int64_t>(largeCount) * LARGE_LINE_MIN_BYTES > reader.BytesLeft()) {
            LogMessage("WARNING: Damaged hud state: %u large lines", largeCount);
            return false;
        }
        for (uint32_t i = 0; i < largeCount; ++i) {
            String text;
            uint32_t colour = 0;
            if (!reader.ReadString(text) || !reader.ReadUInt32(colour))
                return false;
            AddLargeMessage(text.c_str(), colour, duration);
        }
    }

    uint32_t playerId = 0;
    uint32_t otherId = 0;
    bool briefingOpen = false;
    bool lockPickOpen = false;
    if (!reader.ReadUInt32(playerId) || !reader.ReadUInt32(otherId) || !reader.ReadBool(briefingOpen) ||
        !reader.ReadBool(lockPickOpen))
        return false;
    if (playerId != 0) {
        auto* player = dynamic_cast<BaseCombatActor*>(FindByPointerID(playerId));
        auto* other = dynamic_cast<BaseCombatActor*>(otherId ? FindByPointerID(otherId) : nullptr);
        HudAnimationsOff off;
        if (player && other)
            ShowInventory(player, other, true);
        else if (player)
            ShowPlayerInventory(player, true);
    }
    if (briefingOpen)
        if (Level* level = HudLevel()) {
            HudAnimationsOff off;
            ShowGameBriefing(level, false);
        }
    if (lockPickOpen) {
        HudAnimationsOff off;
        if (!LoadLockPick(reader))
            return false;
    }
    bool miniMap = true;
    if (!reader.ReadBool(miniMap))
        return false;
    SetMiniMapMode(miniMap);
    if (version >= HUD_VERSION) {
        int32_t task = -1;
        if (!reader.ReadInt32(task))
            return false;
        SetBriefingRememberedTask(task);
    }
    return true;
}

void ResetHud()
{
    HudAnimationsOff off;
    ResetChoiceList();
    ResetHudPanel();
    ResetMapView();
    ResetCrosshair();
    SetBriefingMapZoom(1.0f);
    SetBriefingRememberedTask(-1);
    hud_mapzoom.SetFloat(1.0f);
    ShowDynamiteTimer(nullptr);
    // The charges belonged to the level that ends.
    ResetDynamiteTimer();
    ClearLargeMessages();
    ClearSmallMessages();
    ClearScreenEffects();
}

}  // namespace GameUI

}  // namespace Vask
