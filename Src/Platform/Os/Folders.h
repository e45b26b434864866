#pragma once
// Folders of the user and the file system.
#include <string>

namespace Vask::Os {

// The user's documents folder: $XDG_DOCUMENTS_DIR when it holds an absolute
// path, else $HOME/Documents (the home folder from the password database
// when HOME is not set). Created, with its parents, when missing. False when
// no folder can be named or it cannot be made.
bool GetDocumentsFolder(std::string* path);

// Creates one folder (its parent must exist); false when it exists already
// or cannot be made.
bool CreateDirectory(const char* path);

// True when path names an existing folder.
bool IsDirectory(const char* path);

}  // namespace Vask::Os
