#pragma once
// The runs' saves: the brains' blocks (and the conversations) written into
// memory in the middle of a run and read back into the same brains, and
// the brains' own account of themselves for the transcript.
#include <sstream>
#include <vector>

namespace Vask {

class AIManager;
class NPCBrain;

// Each brain's block, then the conference manager's record; every task is
// made anew from the stream. False (with a line in the transcript) when a
// save or load fails.
bool SaveAndLoadBrains(AIManager& manager, const std::vector<NPCBrain*>& brains, std::ostringstream& out);
// Each brain's line of the AI function log and its debug page.
void DumpBrains(const std::vector<NPCBrain*>& brains, std::ostringstream& out);

}  // namespace Vask
