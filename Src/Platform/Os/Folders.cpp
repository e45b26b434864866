#include "Platform/Os/Folders.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vask::Os {

namespace {

// Makes the folder and any missing parents.
bool MakeFolderTree(const std::string& path)
{
    if (IsDirectory(path.c_str()))
        return true;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        if (!IsDirectory(parent.c_str()) && mkdir(parent.c_str(), 0755) != 0 && !IsDirectory(parent.c_str()))
            return false;
    }
    return mkdir(path.c_str(), 0755) == 0 || IsDirectory(path.c_str());
}

}  // namespace

bool GetDocumentsFolder(std::string* path)
{
    std::string folder;
    const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
    if (documents && documents[0] == '/') {
        folder = documents;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* entry = getpwuid(getuid());
            home = entry ? entry->pw_dir : nullptr;
        }
        if (!home || !*home)
            return false;
        folder = home;
        if (folder.back() != '/')
            folder += '/';
        folder += "Documents";
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!MakeFolderTree(folder))
        return false;
    if (path)
        *path = folder;
    return true;
}

bool CreateDirectory(const char* path)
{
    return path && *path && mkdir(path, 0755) == 0;
}

bool IsDirectory(const char* path)
{
    struct stat info;
    return path && *path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace Vask::Os
