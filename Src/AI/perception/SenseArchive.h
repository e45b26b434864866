#pragma once
// References the perception writes into AI saves: game objects as the
// navigation's saves write them, and a room by its world id (tag "TWVA",
// then the id, -1 for none).
#include "AI/navigation/NavArchive.h"  // WriteEntityRef, ReadEntityRef: a game object by its save id

#include <cstdint>

namespace Vask {

class Archive;
class BaseEntity;
class VisArea;

constexpr uint32_t VIS_AREA_SAVE_TAG = 0x41565754;  // the bytes "TWVA"

// The room through the archive's manager's world; a room the world cannot
// name sets "Custom save error", an id it does not have "Custom load error".
void WriteVisAreaRef(Archive& archive, VisArea* area);
void ReadVisAreaRef(Archive& archive, VisArea** place);
// Both directions of the room reference.
void SerializeVisAreaRef(Archive& archive, VisArea*& place);

}  // namespace Vask
