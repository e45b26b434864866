#pragma once
// References the perception writes into AI saves: a game object by its save
// id (resolved through the objects the load restored) and a room by its
// world id (tag "TWVA", then the id, -1 for none).
#include <cstdint>

namespace Vask {

class Archive;
class BaseEntity;
class VisArea;

constexpr uint32_t VIS_AREA_SAVE_TAG = 0x41565754;  // the bytes "TWVA"

// A present byte, then the object's save id. Reading: an id the load did
// not restore gives none, or fails with value flag 2.
void WriteEntityRef(Archive& archive, const BaseEntity* entity);
void ReadEntityRef(Archive& archive, BaseEntity** place);
// The room through the archive's manager's world; a room the world cannot
// name sets "Custom save error", an id it does not have "Custom load error".
void WriteVisAreaRef(Archive& archive, VisArea* area);
void ReadVisAreaRef(Archive& archive, VisArea** place);

}  // namespace Vask
