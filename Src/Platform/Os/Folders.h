#pragma once
// Folders of the user and the file system.
#include <cstdint>
#include <string>
#include <vector>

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

// A plain file of a folder: its name and when it was last written (seconds
// since 1970, UTC).
struct FolderFile {
    std::string name;
    int64_t lastWrite = 0;
};
// The plain files of the folder whose names end in the extension (any
// case); folders are skipped. An absent folder lists nothing.
std::vector<FolderFile> ListFiles(const char* folder, const char* extension);

}  // namespace Vask::Os
