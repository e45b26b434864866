// What the HUD shows and which game windows are open, written at the end of
// a save game (the 'HUDD' chunk) and brought back by a load; and the HUD's
// reset for a new level.
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/RecordArchive.h"
#include "Core/Stream.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/BaseEntity.h"
#include "Game/level/Level.h"
#include "Game/level/LevelMap.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

// A marker as it was read, made whole: the rings follow from the lifetime,
// as a new marker counts them, and the followed object from its save id.
void SettleMarker(MapMarker& marker)
{
    if (!std::isfinite(marker.lifetime) || marker.lifetime < 0.0f)
        marker.lifetime = 0.0f;
    if (!std::isfinite(marker.timeLeft))
        marker.timeLeft = 0.0f;
    marker.ringCount = static_cast<int32_t>(std::min(marker.lifetime, 1000.0f));
    marker.firstRing = std::clamp(marker.firstRing, 0, marker.ringCount);
    marker.followedId = FollowedSerialId(marker.followedId);
}

// A reader's check of a count against the bytes left: each element takes at
// least minimumBytes.
void CheckCount(RecordArchive& archive, uint32_t count, int32_t minimumBytes, const char* what)
{
    if (!archive.IsReading() || !archive.Ok())
        return;
    if (static_cast<int64_t>(count) * minimumBytes > archive.Reader()->BytesLeft()) {
        LogMessage("WARNING: Damaged hud state: %u %s", count, what);
        archive.Fail();
    }
}

// The elements of a list: a reader makes count of them, and keeps those it
// read whole when the record ends early.
template <typename Item, typename Element>
void Items(RecordArchive& archive, std::vector<Item>& list, uint32_t count, Element&& element)
{
    if (archive.IsReading())
        list.assign(archive.Ok() ? count : 0, Item{});
    for (size_t i = 0; i < list.size(); ++i) {
        element(list[i]);
        if (!archive.Ok()) {
            list.resize(i);
            return;
        }
    }
}

// A list whose count a reader checks against the bytes left, then its
// elements.
template <typename Item, typename Element>
void CountedItems(RecordArchive& archive, std::vector<Item>& list, int32_t minimumBytes, const char* what,
                  Element&& element)
{
    uint32_t count = static_cast<uint32_t>(list.size());
    archive.Value(count);
    CheckCount(archive, count, minimumBytes, what);
    Items(archive, list, count, element);
}

// The parts of the HUD's record in their order. A load puts back each part
// it read whole, and the whole elements of a list cut short: a damaged
// record keeps what came before the damage.
enum HudPart : uint32_t {
    HUD_MARKERS,
    HUD_MAP,
    HUD_ZOOM,
    HUD_SMALL,
    HUD_LARGE,
    HUD_WINDOWS,
    HUD_LOCK_PICK,
    HUD_MINI_MAP,
    HUD_TASK
};

struct LargeLine {
    String text;
    uint32_t colour = 0;
};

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

// The 'HUDD' payload as one record: gathered from the HUD for a save, read
// whole and then put back by a load. A marker's followed id is its object's
// save id here.
struct SavedHud {
    uint8_t version = HUD_VERSION;
    std::vector<MapMarker> markers;
    bool mapShown = false;
    float zoom = 1.0f;
    std::vector<SmallMessage> smallMessages;
    float largeDuration = 0.0f;
    std::vector<LargeLine> largeLines;
    uint32_t playerId = 0;
    uint32_t otherId = 0;
    bool briefingOpen = false;
    bool lockPickOpen = false;
    GameUI::SavedLockPick lockPick;
    bool miniMap = true;
    int32_t task = -1;
    // The parts a reader read whole.
    uint32_t partsRead = 0;

    static SavedHud Current();
    void Serialize(RecordArchive& archive);
    void Apply() const;
};

SavedHud SavedHud::Current()
{
    using namespace GameUI;
    SavedHud hud;
    const GrowArray<MapMarker>& markers = GetMapMarkers();
    for (int32_t i = 0; i < markers.Count(); ++i) {
        hud.markers.push_back(markers[i]);
        hud.markers.back().followedId = FollowedSaveId(markers[i].followedId);
    }
    hud.mapShown = GetLevelMap() != nullptr;
    hud.zoom = hud_mapzoom.GetFloat();
    if (SmallMessageRing* ring = GetSmallMessages())
        for (int32_t k = 0; k < ring->count; ++k)
            hud.smallMessages.push_back(ring->At(k));
    const GrowArray<String>& largeLines = GetLargeMessageLines();
    if (largeLines.Count() > 0)
        hud.largeDuration = GetLargeMessageDuration();
    for (int32_t i = 0; i < largeLines.Count(); ++i)
        hud.largeLines.push_back({largeLines[i], GetLargeMessageLineColour(i)});
    BaseCombatActor* player = nullptr;
    BaseCombatActor* other = nullptr;
    GetInventoryActors(&player, &other);
    hud.playerId = SaveIdOf(static_cast<BaseEntity*>(player));
    hud.otherId = SaveIdOf(static_cast<BaseEntity*>(other));
    hud.briefingOpen = IsGameBriefingOpen();
    hud.lockPickOpen = IsLockPickOpen();
    if (hud.lockPickOpen)
        hud.lockPick = SavedLockPick::Current();
    hud.miniMap = IsMiniMapMode();
    hud.task = GetBriefingRememberedTask();
    return hud;
}

void SavedHud::Serialize(RecordArchive& archive)
{
    const auto read = [&](HudPart part) {
        if (archive.Ok())
            partsRead = part + 1;
    };
    archive.ValueAs<int8_t>(version);
    if (archive.IsReading() && archive.Ok() && (version < HUD_OLDEST || version > HUD_VERSION)) {
        LogMessage("WARNING: Unknown hud state version %d", static_cast<int>(version));
        archive.Fail();
    }
    CountedItems(archive, markers, MARKER_BYTES, "map markers", [&](MapMarker& marker) {
        archive.Value(marker.position);
        archive.Value(marker.radius);
        archive.Value(marker.colour);
        archive.Raw(marker.timeLeft);
        archive.Raw(marker.lifetime);
        archive.Value(marker.ringCount);
        archive.Value(marker.firstRing);
        archive.Value(marker.followedId);
    });
    read(HUD_MARKERS);
    archive.Value(mapShown);
    read(HUD_MAP);
    if (version >= HUD_WITH_ZOOM)
        archive.Raw(zoom);
    read(HUD_ZOOM);

    CountedItems(archive, smallMessages, SMALL_MESSAGE_MIN_BYTES, "small messages", [&](SmallMessage& message) {
        archive.Value(message.text);
        archive.Value(message.colour);
        archive.Raw(message.timeLeft);
        archive.Raw(message.duration);
        if (version >= HUD_WITH_ACTIONS)
            archive.Value(message.actionIndex);
    });
    read(HUD_SMALL);

    uint32_t largeCount = static_cast<uint32_t>(largeLines.size());
    archive.Value(largeCount);
    if (largeCount > 0)
        archive.Raw(largeDuration);
    CheckCount(archive, largeCount, LARGE_LINE_MIN_BYTES, "large lines");
    Items(archive, largeLines, largeCount, [&](LargeLine& line) {
        archive.Value(line.text);
        archive.Value(line.colour);
    });
    read(HUD_LARGE);

    archive.Value(playerId);
    archive.Value(otherId);
    archive.Value(briefingOpen);
    archive.Value(lockPickOpen);
    read(HUD_WINDOWS);
    if (lockPickOpen)
        lockPick.Serialize(archive);
    read(HUD_LOCK_PICK);
    archive.Value(miniMap);
    read(HUD_MINI_MAP);
    if (version >= HUD_VERSION)
        archive.Value(task);
    read(HUD_TASK);
}

// What a load does with the record it read, in the order the HUD takes it:
// markers, map, messages, then the windows.
void SavedHud::Apply() const
{
    using namespace GameUI;
    const auto has = [this](HudPart part) { return partsRead > part; };
    for (MapMarker marker : markers) {
        SettleMarker(marker);
        RestoreMapMarker(marker);
    }
    if (has(HUD_MAP) && mapShown)
        if (Level* level = HudLevel())
            SetLevelMap(level->GetLevelMap(), false);
    if (has(HUD_ZOOM) && version >= HUD_WITH_ZOOM)
        hud_mapzoom.SetFloat(std::isnan(zoom) ? 1.0f : std::clamp(zoom, 1.0f, 10.0f));

    SmallMessageRing* ring = GetSmallMessages();
    if (!smallMessages.empty() && ring && ring->count > 0)
        ring->head = ring->count = 0;
    for (const SmallMessage& message : smallMessages)
        if (ring && ring->count < SMALL_MESSAGE_SLOTS) {
            ring->At(ring->count) = message;
            ++ring->count;
        }

    if (!largeLines.empty())
        ClearLargeMessages();
    for (const LargeLine& line : largeLines)
        GetHud().AddLargeMessage(line.text.c_str(), line.colour, largeDuration);

    if (!has(HUD_WINDOWS))
        return;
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
    if (has(HUD_LOCK_PICK) && lockPickOpen) {
        HudAnimationsOff off;
        lockPick.Reopen();
    }
    if (has(HUD_MINI_MAP))
        SetMiniMapMode(miniMap);
    if (has(HUD_TASK) && version >= HUD_VERSION)
        SetBriefingRememberedTask(task);
}

}  // namespace

namespace GameUI {

void SaveHudState(StreamWriter& writer)
{
    RecordArchive archive(&writer);
    SavedHud::Current().Serialize(archive);
}

bool LoadHudState(StreamReader& reader)
{
    RecordArchive archive(&reader);
    SavedHud hud;
    hud.Serialize(archive);
    hud.Apply();
    return archive.Ok();
}

void Hud::ResetHud()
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

void Hud::LevelGone(GameLevel* level)
{
    GameLevel* running = GetCurrentLevel();
    if (!running || running == level)
        ResetHud();
}

}  // namespace GameUI

}  // namespace Vask
