#pragma once
// Decision graphs as the tools see them: from and to the text form of a
// logic value tree (a root with a "Logic" block, Tools/vaskvs/VaskvsText.h)
// and the binary logic file.
#include "AI/brain/LogicFSM.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vask::Tools {

// Reads the "Logic" block of a logic text into the graph (which has its
// nodes); false with a message in error.
bool ReadLogicText(const std::string& text, LogicFSM& logic, std::string& error);
// The canonical text of the graph: root { Logic { ... } }.
std::string PrintLogicText(const LogicFSM& logic);
std::vector<uint8_t> LogicBinary(const LogicFSM& logic);
bool ReadLogicBinary(const std::vector<uint8_t>& bytes, LogicFSM& logic, std::string& error);

bool ReadFileBytes(const char* path, std::string& bytes);
bool WriteFileBytes(const char* path, const void* data, size_t size);

}  // namespace Vask::Tools
