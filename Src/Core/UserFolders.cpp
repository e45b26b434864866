/*
 * Builds the paths of the program's own folders and of its settings file, and checks single file
 * names. MakeUserFolder extends the documents folder level by level and falls back on
 * GetProgramFolder, which cuts argument 0 with GetFolderOfPath.
 */
#include "Core/UserFolders.h"

#include "Core/SettingsFile.h"
#include "Platform/Os/Folders.h"
#include "Platform/Os/Process.h"

#include <cstring>
#include <string>

namespace Vask {

bool GetFolderOfPath(const char* path, String* out)
{
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    if (!slash)
        return false;
    // For "/game" the part before the slash would be empty, so the root is named explicitly.
    if (slash == path) {
        *out = "/";
        return true;
    }
    // "/opt/game/run" gives "/opt/game"; the copy supplies the terminator that the assignment
    // needs.
    std::string folder(path, static_cast<size_t>(slash - path));
    *out = folder.c_str();
    return true;
}

void GetProgramFolder(String* out)
{
    if (!GetFolderOfPath(Os::GetArgument(0), out))
        *out = ".";
}

void MakeUserFolder(String* out, bool withProfiles)
{
    std::string documents;
    if (!Os::GetDocumentsFolder(&documents)) {
        GetProgramFolder(out);
        return;
    }
    *out = documents.c_str();
    const char* const names[] = {"My Games", "Korvex_HV", "Profiles"};
    int count = withProfiles ? 3 : 2;
    for (int i = 0; i < count; ++i) {
        *out += "/";
        *out += names[i];
        // Parents come first, because a folder can only be made inside an existing one.
        if (!Os::IsDirectory(out->c_str()) && !Os::CreateDirectory(out->c_str()))
            break;
    }
}

bool IsPlainFileName(const char* name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    return std::strpbrk(name, "/\\:") == nullptr;
}

const char* GetMainSettingsPath(String* out)
{
    MakeUserFolder(out, false);
    *out += "/";
    *out += SETTINGS_FILE_NAME;
    return out->c_str();
}

}  // namespace Vask
