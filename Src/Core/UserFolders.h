#pragma once
// The folders the game and its settings program keep their own files in.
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

// A name from outside (the console, a script, a menu) that may name a file or
// folder inside a folder of the game: not empty, not "." or "..", and
// without "/", "\\" or ":", so that it can never lead out of that folder.
bool IsPlainFileName(const char* name);

// The settings file "korvex.vaskvs" in the game folder (made when missing);
// returns its text.
const char* GetMainSettingsPath(String* out);

}  // namespace Vask
