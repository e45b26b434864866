#pragma once
// The folders the game keeps its own files in.
#include "Core/String.h"

namespace Vask {

// The folder part of path: everything before its last "/" ("/" itself for a
// file directly in the root). False, with out untouched, when path holds no
// "/".
bool GetFolderOfPath(const char* path, String* out);

// The program's folder: the program path (argument 0) cut at its last "/";
// "." when the path names no folder.
void GetProgramFolder(String* out);

// The game folder, "<documents>/My Games/Korvex_HV", or with withProfiles
// its "Profiles" folder; missing folders are created. Without a documents
// folder the program folder is used. When a folder cannot be created, out
// ends with the folder that failed.
void MakeUserFolder(String* out, bool withProfiles);

}  // namespace Vask
