/*
 * Finds or makes the user's documents folder, makes and tests single folders, and lists the plain
 * files of one. GetDocumentsFolder settles on a path from the environment or the password
 * database, then has MakeFolderTree create what is missing. IsDirectory follows symbolic links, so
 * a link to a folder passes as one. The functions share no state.
 */
#include "Platform/Os/Folders.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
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
    // The search starts at index 1 to skip the root slash. For "/a/b/c" the loop makes "/a" and
    // "/a/b", and the last line makes "/a/b/c".
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        // The second look accepts a parent that another process made between the first look and
        // mkdir.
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
    // Trailing slashes go, but a lone "/" stays: "/docs//" becomes "/docs".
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

std::vector<FolderFile> ListFiles(const char* folder, const char* extension)
{
    std::vector<FolderFile> files;
    DIR* dir = folder && *folder ? opendir(folder) : nullptr;
    if (!dir)
        return files;
    const size_t extensionLength = extension ? std::strlen(extension) : 0;
    const std::string base = std::string(folder) + "/";
    while (const dirent* entry = readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        // The length test comes first so that the tail never starts before the name. "Save.TXT"
        // against ".txt" compares from offset 8 - 4 = 4. A null extension matches every name.
        if (length < extensionLength || strcasecmp(entry->d_name + length - extensionLength, extension ? extension : "") != 0)
            continue;
        struct stat info;
        if (stat((base + entry->d_name).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        files.push_back({entry->d_name, static_cast<int64_t>(info.st_mtime)});
    }
    closedir(dir);
    return files;
}

}  // namespace Vask::Os
