#pragma once
// The runs' saves: the brains' blocks (and the conversations) written into
// memory in the middle of a run and read back into the same brains, and
// the brains' own account of themselves for the transcript.
#include <sstream>
#include <vector>

namespace Vask {

class AIManager;
class BaseEntity;
class NPCBrain;

// Each brain's block, then the conference manager's record; every task is
// made anew from the stream. The brains' game actors, and the other game
// objects given (a body the brains know of), keep their save ids, as a
// level's objects do when it is loaded. False (with a line in the
// transcript) when a save or load fails.
bool SaveAndLoadBrains(AIManager& manager, const std::vector<NPCBrain*>& brains, std::ostringstream& out,
                       const std::vector<BaseEntity*>& objects = {});
// Each brain's line of the AI function log and its debug page.
void DumpBrains(const std::vector<NPCBrain*>& brains, std::ostringstream& out);

}  // namespace Vask
