// The virtual file system over PhysicsFS. PhysicsFS reads the ZIP packs and
// the loose files; the case-insensitive lookup is our own: every pack gets an
// index of its lower-cased names when it is added, and loose folders are
// listed on demand (a listing is kept per folder and read again when the
// folder changes), after an exact-case try that needs no listing.
#include "Platform/Vfs/Vfs.h"

#include "Platform/Vfs/VfsStream.h"

#include "Base/Log.h"

#include <physfs.h>

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vask {

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Names

enum class NameKind { Empty, Relative, Absolute, Refused };

// Result of ParseName. An Absolute name may have no parts: "/" alone gives Absolute with an empty
// list, while "" and "." give Empty. Refused names carry no parts.
struct ParsedName {
    NameKind kind = NameKind::Empty;
    std::vector<std::string> parts;  // folders and file, never "", "." or ".."
};

// Splits a data name at "\" and "/". ".." anywhere and drive letters are
// refused; a leading separator makes the name absolute.
ParsedName ParseName(const char* name)
{
    ParsedName parsed;
    if (!name || !*name)
        return parsed;
    const std::string_view text(name);
    // The drive-letter test comes before any splitting, so "C:\x" and "c:x" are both refused as a
    // whole, whatever follows the colon.
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        parsed.kind = NameKind::Refused;
        return parsed;
    }
    const bool absolute = text[0] == '/' || text[0] == '\\';
    size_t start = 0;
    // The bound is inclusive so that the text after the last separator is handled too. For "a/"
    // (size 2) the second round starts at 2, finds an empty part, and sets start to 3, which ends
    // the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view part = text.substr(start, end - start);
        // Refusing outright, rather than folding the name, means "a/../b" is rejected although it
        // would stay inside the folder. Since no part is ever "..", the code that appends parts to
        // a folder's path cannot climb out of it by name.
        if (part == "..") {
            parsed.kind = NameKind::Refused;
            parsed.parts.clear();
            return parsed;
        }
        // Dropping empty and "." parts makes "a//b", "a/./b" and "a\b" the same name, which the
        // lookups by key and the comparisons of folder parts depend on.
        if (!part.empty() && part != ".")
            parsed.parts.emplace_back(part);
        start = end + 1;
    }
    // A relative name with no parts left, such as "./", stays Empty. VFS_ScanDirectory takes that
    // as the root, while the other callers of FindTarget fail on it.
    if (absolute)
        parsed.kind = NameKind::Absolute;
    else if (!parsed.parts.empty())
        parsed.kind = NameKind::Relative;
    return parsed;
}

// Folds only A to Z, independent of the locale. Other bytes, including those of multi-byte UTF-8
// characters, pass through, so names with accented letters match only when those letters have the
// same case.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

// The lower-cased key of parts[first..], joined with "/".
std::string KeyOf(const std::vector<std::string>& parts, size_t first = 0)
{
    std::string key;
    for (size_t i = first; i < parts.size(); ++i) {
        if (i > first)
            key += '/';
        for (char c : parts[i])
            key += LowerAscii(c);
    }
    return key;
}

// Like KeyOf but keeps the letter case, for paths that go to the system. Returns an empty string
// when first is at or past the end.
std::string Join(const std::vector<std::string>& parts, size_t first, char separator)
{
    std::string out;
    for (size_t i = first; i < parts.size(); ++i) {
        if (i > first)
            out += separator;
        out += parts[i];
    }
    return out;
}

// ---------------------------------------------------------------------------
// Resource packs

struct PackEntry {
    std::string path;  // as stored in the pack, "/" between folders
    std::string key;   // path lower-cased
    VfsPackNode node;
    bool directory;
};

// One mounted archive with its own index. IndexPack fills it once before it joins g_packs and
// nothing changes it afterwards, so pointers to its entries and nodes hold until VFS_Shutdown
// destroys the pack.
class ResourcePack final : public IResourceFile {
public:
    std::string m_name;        // as the caller gave it
    std::string m_nameKey;     // normalised and lower-cased, for lookups by name
    std::string m_realPath;    // the archive file
    std::string m_mountPoint;  // where PhysicsFS shows its content
    int m_flags = 0;
    uint32_t m_code = 0;
    // The order is fixed before m_index is built, because the index stores positions in this
    // vector. Adding or sorting later would make those positions wrong.
    std::vector<PackEntry> m_entries;  // sorted by key
    // Maps a lower-cased path to its position in m_entries. Where several entries share a key, it
    // holds the first of them.
    std::unordered_map<std::string, uint32_t> m_index;

    const char* GetName() const override { return m_name.c_str(); }

    // The index is built when the pack is added; nothing is left to do.
    bool BuildBinarySearchTable() override { return true; }

    void ScanDir(const char* folder, ScanCallback callback, void* user) override;

    // The key must already be in KeyOf form: lower case, "/" between folders, no leading
    // separator. Folders are found as well, so callers that want a file check the directory flag.
    const PackEntry* Find(const std::string& key) const
    {
        auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : &m_entries[it->second];
    }
};

// ---------------------------------------------------------------------------
// Loose folders

struct LooseFolder {
    std::string path;                // absolute, no trailing "/"
    // Compared part by part in FolderOfAbsolute, so "/home/u/game2" is not taken to lie inside
    // "/home/u/game", as a plain text prefix would suggest.
    std::vector<std::string> parts;  // path split at "/"
    std::string mountPoint;
    // Set by MountFolder on the first successful open below the folder. VFS_Shutdown unmounts only
    // folders that have it set.
    bool mounted = false;
};

// Cached names of one folder on disk, kept in g_dirs under the folder's path. It is trusted while
// the folder's modification time equals the stored one, with the exception that racy describes.
struct DirListing {
    timespec modified{};
    bool racy = false;  // listed so soon after a change that a later one may not show in the time stamp
    std::unordered_map<std::string, std::string> names;  // lower-cased -> as on disk
};

// ---------------------------------------------------------------------------
// State

std::mutex g_mutex;
// While this is true, g_folders[0] exists. FindTarget uses that element unchecked, so its callers
// test this flag first, under the same lock.
bool g_initialized = false;
// True only when VFS_Init itself started PhysicsFS. If the library was already running, shutting
// it down is left to whoever started it.
bool g_ownsPhysfs = false;
bool g_packsFirst = true;
// Numbers the mount points of packs and user folders, as in "/1.pack" and "/2.user". It is never
// reset, not even by VFS_Shutdown, so no mount point is used twice in a run.
int g_mountSerial = 0;
std::string g_logPath;
// In the order they were added, which is also the search order. The packs are held by pointer, so
// growing the vector does not move a pack that a caller got from VFS_GetResourceFile.
std::vector<std::unique_ptr<ResourcePack>> g_packs;
std::vector<LooseFolder> g_folders;  // [0] is the loose-file root
// Folder path to listing, filled on demand by FindInDirectory. VFS_RemoveDirectory drops the
// entries of what it deletes.
std::unordered_map<std::string, DirListing> g_dirs;
// The open streams, by the handle their callers hold.
std::unordered_map<const IFileStream*, std::unique_ptr<VfsStream>> g_streams;

// Keeps a stream just opened and hands out its handle.
IFileStream* KeepStream(std::unique_ptr<VfsStream> stream)
{
    VfsStream* handle = stream.get();
    // The map owns the stream from here on. The caller's pointer is only a key, and the stream is
    // destroyed when VFS_CloseFile erases it.
    g_streams.emplace(handle, std::move(stream));
    return handle;
}

void VfsLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends a line to the library's own log (g_mutex held).
void VfsLog(const char* format, ...)
{
    // Without a path from VFS_SetLog nothing is written. The file is opened and closed for each
    // line, so lines are on their way to disk at once and the path can change between two calls.
    if (g_logPath.empty())
        return;
    FILE* file = std::fopen(g_logPath.c_str(), "a");
    if (!file)
        return;
    std::fputs("VFS: ", file);
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

const char* PhysfsError()
{
    // PHYSFS_getLastErrorCode also resets the stored error, so call this once per failure and
    // before any other PhysicsFS call.
    return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
}

void RefuseName(const char* name)
{
    LogMessage("WARNING: Refused file name <%s>: it leaves the game's folders", name ? name : "");
}

std::vector<std::string> SplitAbsolute(const std::string& path)
{
    return ParseName(path.c_str()).parts;
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads a folder's names into its listing.
void ListDirectory(const std::string& dir, const timespec& modified, DirListing& listing)
{
    listing.names.clear();
    listing.modified = modified;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // File systems stamp changes with a coarse clock: a change made in the
    // same couple of seconds as this listing may leave the stamp as it is.
    listing.racy = now.tv_sec - modified.tv_sec <= 2;
    DIR* handle = opendir(dir.c_str());
    if (!handle)
        return;
    while (dirent* entry = readdir(handle)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // The first spelling seen claims the key. readdir returns names in no fixed order, so on a
        // clash the smaller name in byte order wins: of "readme.txt" and "README.txt" it is the
        // latter, as capitals sort first.
        auto [it, added] = listing.names.try_emplace(Lower(name), name);
        // Names that differ only in case: keep the same one every time.
        if (!added && name < it->second)
            it->second = name;
    }
    closedir(handle);
}

// The on-disk name of the entry of dir whose name is part regardless of case.
const std::string* FindInDirectory(const std::string& dir, const std::string& part)
{
    struct stat info;
    // A folder that has gone, or is now something else, loses its listing here, so stale names
    // cannot be served if it comes back later.
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        g_dirs.erase(dir);
        return nullptr;
    }
    const std::string key = Lower(part);
    auto [it, added] = g_dirs.try_emplace(dir);
    DirListing& listing = it->second;
    // The stamp was read before the folder is listed. A change made during the listing therefore
    // shows up as a differing stamp on the next call instead of being missed.
    if (added || !SameTime(listing.modified, info.st_mtim)) {
        ListDirectory(dir, info.st_mtim, listing);
    } else {
        auto found = listing.names.find(key);
        if (found != listing.names.end())
            return &found->second;
        // A hit is returned straight away, but a miss counts only when the listing is not racy.
        // Otherwise the folder is read once more, since a file created just after the listing may
        // have left the stamp unchanged.
        if (!listing.racy)
            return nullptr;
        ListDirectory(dir, info.st_mtim, listing);
    }
    auto found = listing.names.find(key);
    // The result points into the cached listing and is valid only until the folder is listed again
    // or dropped. ResolveLoose copies it before its next lookup.
    return found == listing.names.end() ? nullptr : &found->second;
}

// Finds parts[first..] below folder regardless of case. relative receives the
// path below the folder as it is on disk ("/" between folders).
bool ResolveLoose(const LooseFolder& folder, const std::vector<std::string>& parts, size_t first,
                  std::string& relative, struct stat& info)
{
    std::string full = folder.path;
    for (size_t i = first; i < parts.size(); ++i)
        full += '/' + parts[i];
    // The exact spelling costs one stat and no listing. With no parts below the folder this tests
    // the folder itself, and relative becomes empty.
    if (stat(full.c_str(), &info) == 0) {
        relative = Join(parts, first, '/');
        return true;
    }
    std::string current = folder.path;
    relative.clear();
    for (size_t i = first; i < parts.size(); ++i) {
        std::string candidate = current + '/' + parts[i];
        std::string name = parts[i];
        // Only a part that fails with its given spelling is looked up in the listing. For
        // "Data/MAPS/a.txt" with "Data/maps/a.txt" on disk, "Data" passes, "MAPS" is replaced by
        // "maps", and "a.txt" is then tried below the corrected path.
        if (stat(candidate.c_str(), &info) != 0) {
            const std::string* actual = FindInDirectory(current, parts[i]);
            if (!actual)
                return false;
            name = *actual;
            candidate = current + '/' + name;
        }
        if (!relative.empty())
            relative += '/';
        relative += name;
        current = std::move(candidate);
    }
    // When the last part was corrected, info still belongs to the failed stat of the wrong
    // spelling, so it is filled again. This also catches a cached name whose file has since
    // disappeared.
    return stat(current.c_str(), &info) == 0;
}

// The folder an absolute name lies in; first receives the index of the first
// part below it. Null when the name lies outside every folder.
LooseFolder* FolderOfAbsolute(const ParsedName& name, size_t& first)
{
    LooseFolder* best = nullptr;
    for (LooseFolder& folder : g_folders) {
        if (folder.parts.size() > name.parts.size())
            continue;
        // Folder parts are compared with exact case; only the parts below the folder are matched
        // regardless of case.
        if (!std::equal(folder.parts.begin(), folder.parts.end(), name.parts.begin()))
            continue;
        // The deepest folder wins. With "/home/u" and "/home/u/docs" registered,
        // "/home/u/docs/a.txt" belongs to the second, and first becomes 3, the index of "a.txt".
        if (!best || folder.parts.size() > best->parts.size())
            best = &folder;
    }
    if (best)
        first = best->parts.size();
    return best;
}

// Mounting waits until a file is really opened, because a user folder may be registered before it
// exists. A failed mount leaves the flag unset, so the next open tries again.
bool MountFolder(LooseFolder& folder)
{
    if (folder.mounted)
        return true;
    if (!PHYSFS_mount(folder.path.c_str(), folder.mountPoint.c_str(), 1))
        return false;
    folder.mounted = true;
    return true;
}

// Where a name leads: a loose folder and the parts below it. Relative names
// lead to the root, where the packs are searched as well.
struct Target {
    LooseFolder* folder = nullptr;
    size_t first = 0;
    bool searchPacks = false;
};

// Turns a parsed name into a Target, or warns and returns false when the name is refused or
// outside every folder. Needs g_mutex and a started file system.
bool FindTarget(const char* name, const ParsedName& parsed, Target& target)
{
    switch (parsed.kind) {
    case NameKind::Empty:
        return false;
    case NameKind::Refused:
        RefuseName(name);
        return false;
    case NameKind::Relative:
        target.folder = &g_folders[0];
        target.first = 0;
        target.searchPacks = true;
        return true;
    case NameKind::Absolute:
        target.folder = FolderOfAbsolute(parsed, target.first);
        if (!target.folder) {
            RefuseName(name);
            return false;
        }
        // An absolute name inside the root is equivalent to the relative one, so the packs are
        // searched for it too. Names in user folders never reach the packs.
        target.searchPacks = target.folder == &g_folders[0];
        return true;
    }
    return false;
}

IFileStream* OpenInPack(ResourcePack& pack, const PackEntry& entry, uint32_t mode, const char* name)
{
    if (entry.directory)
        return nullptr;
    // The path stored in the pack is used, not the caller's spelling, since PhysicsFS is given
    // exact names. The index has already done the matching regardless of case.
    PHYSFS_File* file = PHYSFS_openRead((pack.m_mountPoint + '/' + entry.path).c_str());
    if (!file) {
        LogMessage("WARNING: Failed to open <%s> in resource file <%s>: %s", name, pack.m_name.c_str(),
                   PhysfsError());
        return nullptr;
    }
    return KeepStream(std::make_unique<VfsStream>(file, entry.node.size, mode != VFS_MODE_STREAM, name));
}

IFileStream* OpenLoose(LooseFolder& folder, const ParsedName& parsed, size_t first, uint32_t mode,
                       const char* name)
{
    std::string relative;
    struct stat info;
    if (!ResolveLoose(folder, parsed.parts, first, relative, info) || !S_ISREG(info.st_mode))
        return nullptr;
    // Stream sizes and positions are 32-bit, so larger files are refused. This early test avoids
    // mounting and opening for nothing; the length is tested again on the opened file, which may
    // have changed by then.
    if (uint64_t(info.st_size) > UINT32_MAX) {
        LogMessage("WARNING: File <%s> is too large", name);
        return nullptr;
    }
    if (!MountFolder(folder)) {
        LogMessage("WARNING: Failed to open folder <%s>: %s", folder.path.c_str(), PhysfsError());
        return nullptr;
    }
    PHYSFS_File* file = PHYSFS_openRead((folder.mountPoint + '/' + relative).c_str());
    if (!file) {
        LogMessage("WARNING: Failed to open file <%s>: %s", name, PhysfsError());
        return nullptr;
    }
    const PHYSFS_sint64 length = PHYSFS_fileLength(file);
    // PhysicsFS reports an unknown length as -1, which is refused here as well. The file is not
    // yet owned by a stream, so it has to be closed by hand.
    if (length < 0 || length > PHYSFS_sint64(UINT32_MAX)) {
        PHYSFS_close(file);
        LogMessage("WARNING: File <%s> is too large", name);
        return nullptr;
    }
    return KeepStream(std::make_unique<VfsStream>(file, uint32_t(length), mode != VFS_MODE_STREAM, name));
}

// Lists a mounted pack into its index.
void IndexPack(ResourcePack& pack)
{
    // Folders still to be listed, as paths inside the pack; the empty string stands for its top
    // level. Walking with a queue instead of recursion keeps deep packs off the call stack.
    std::deque<std::string> folders{std::string()};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.front());
        folders.pop_front();
        const std::string base = folder.empty() ? pack.m_mountPoint : pack.m_mountPoint + '/' + folder;
        char** names = PHYSFS_enumerateFiles(base.c_str());
        if (!names)
            continue;
        for (char** name = names; *name; ++name) {
            PackEntry entry;
            entry.path = folder.empty() ? std::string(*name) : folder + '/' + *name;
            entry.key = Lower(entry.path);
            PHYSFS_Stat info;
            if (!PHYSFS_stat((pack.m_mountPoint + '/' + entry.path).c_str(), &info)) {
                LogMessage("WARNING: Damaged entry <%s> in resource file <%s>: %s", entry.path.c_str(),
                           pack.m_name.c_str(), PhysfsError());
                // A damaged or oversized entry is left out and the rest of the pack stays usable.
                // A folder skipped here is not queued, so its content is left out too.
                continue;
            }
            entry.directory = info.filetype == PHYSFS_FILETYPE_DIRECTORY;
            if (!entry.directory && (info.filesize < 0 || info.filesize > PHYSFS_sint64(UINT32_MAX))) {
                VfsLog("Skipped <%s> in <%s>: too large", entry.path.c_str(), pack.m_name.c_str());
                continue;
            }
            entry.node.size = entry.directory ? 0 : uint32_t(info.filesize);
            if (entry.directory)
                folders.push_back(entry.path);
            pack.m_entries.push_back(std::move(entry));
        }
        PHYSFS_freeList(names);
    }
    // The stable sort keeps entries with equal keys in the order PhysicsFS listed them, so the one
    // that try_emplace lets into the index below is the first listed.
    std::stable_sort(pack.m_entries.begin(), pack.m_entries.end(),
                     [](const PackEntry& a, const PackEntry& b) { return a.key < b.key; });
    for (uint32_t i = 0; i < pack.m_entries.size(); ++i) {
        if (!pack.m_index.try_emplace(pack.m_entries[i].key, i).second)
            VfsLog("Skipped <%s> in <%s>: another entry differs only in case", pack.m_entries[i].path.c_str(),
                   pack.m_name.c_str());
    }
}

}  // namespace

void ResourcePack::ScanDir(const char* folder, ScanCallback callback, void* user)
{
    if (!callback)
        return;
    // A null or empty folder name gives an empty key, which matches the files at the top level of
    // the pack. Absolute names are refused because a pack has no place on disk to compare with.
    const ParsedName parsed = ParseName(folder);
    if (parsed.kind == NameKind::Refused || parsed.kind == NameKind::Absolute) {
        RefuseName(folder);
        return;
    }
    const std::string folderKey = KeyOf(parsed.parts);
    std::string path;
    for (const PackEntry& entry : m_entries) {
        if (entry.directory)
            continue;
        const size_t slash = entry.key.rfind('/');
        // For the key "scripts/templates/ac.vaskvs" the parent is "scripts/templates". Comparing
        // the whole parent, not a prefix, is what keeps files of sub-folders out.
        const std::string_view parent =
            slash == std::string::npos ? std::string_view() : std::string_view(entry.key).substr(0, slash);
        if (parent != folderKey)
            continue;
        path = entry.path;
        std::replace(path.begin(), path.end(), '/', '\\');
        // Runs without g_mutex, so the callback may open files. The path buffer is reused for the
        // next entry and must be copied to be kept, while the node lives as long as the pack.
        callback(&entry.node, path.c_str(), user);
    }
}

bool VFS_Init()
{
    std::lock_guard lock(g_mutex);
    if (g_initialized)
        return true;
    if (!PHYSFS_isInit()) {
        if (!PHYSFS_init(nullptr)) {
            LogMessage("WARNING: Failed to start the file system: %s", PhysfsError());
            return false;
        }
        g_ownsPhysfs = true;
    }
    // The program's folder is laid out by its build or installer; links in it
    // are theirs to make.
    PHYSFS_permitSymbolicLinks(1);
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) {
        LogMessage("WARNING: Failed to find the working folder: %s", ec.message().c_str());
        // Undoes the start above, so a failed VFS_Init leaves PhysicsFS as it found it and can be
        // called again.
        if (g_ownsPhysfs)
            PHYSFS_deinit();
        g_ownsPhysfs = false;
        return false;
    }
    LooseFolder root;
    root.path = cwd.string();
    while (root.path.size() > 1 && root.path.back() == '/')
        root.path.pop_back();
    root.parts = SplitAbsolute(root.path);
    root.mountPoint = "/loose";
    g_folders.clear();
    g_folders.push_back(std::move(root));
    // Each start returns to packs first, so VFS_SetResourceFirstSearch has an effect only when
    // called after VFS_Init.
    g_packsFirst = true;
    g_initialized = true;
    VfsLog("Started, loose files in <%s>", g_folders[0].path.c_str());
    return true;
}

void VFS_Shutdown()
{
    std::lock_guard lock(g_mutex);
    if (!g_initialized)
        return;
    // Streams still open keep what they loaded; closing them later is safe.
    for (const auto& [handle, stream] : g_streams)
        stream->Detach();
    // Comes after the streams are detached, since PhysicsFS refuses to unmount an archive that
    // still has open files. g_streams itself is not cleared: callers still hold those handles and
    // give them back through VFS_CloseFile.
    for (const auto& pack : g_packs)
        PHYSFS_unmount(pack->m_realPath.c_str());
    for (const LooseFolder& folder : g_folders) {
        if (folder.mounted)
            PHYSFS_unmount(folder.path.c_str());
    }
    g_packs.clear();
    g_folders.clear();
    g_dirs.clear();
    if (g_ownsPhysfs)
        PHYSFS_deinit();
    g_ownsPhysfs = false;
    g_initialized = false;
    VfsLog("Stopped");
}

void VFS_SetLog(const char* path)
{
    std::lock_guard lock(g_mutex);
    g_logPath = path ? path : "";
}

IFileStream* VFS_OpenFile(const char* path, uint32_t mode)
{
    std::lock_guard lock(g_mutex);
    if (!g_initialized)
        return nullptr;
    const ParsedName parsed = ParseName(path);
    Target target;
    if (!FindTarget(path, parsed, target))
        return nullptr;
    const PackEntry* packEntry = nullptr;
    ResourcePack* pack = nullptr;
    if (target.searchPacks && !g_packs.empty()) {
        const std::string key = KeyOf(parsed.parts, target.first);
        for (const auto& candidate : g_packs) {
            // A folder entry does not count as a match, so the search goes on to the next pack.
            // After the loop packEntry is meaningful only when pack is set.
            if ((packEntry = candidate->Find(key)) && !packEntry->directory) {
                pack = candidate.get();
                break;
            }
        }
    }
    if (pack && g_packsFirst)
        return OpenInPack(*pack, *packEntry, mode, path);
    // Reached when loose files come first or no pack has the name. In the first case the pack
    // found above serves as the fallback below.
    if (IFileStream* stream = OpenLoose(*target.folder, parsed, target.first, mode, path))
        return stream;
    if (pack)
        return OpenInPack(*pack, *packEntry, mode, path);
    return nullptr;
}

void VFS_CloseFile(IFileStream* stream)
{
    if (!stream)
        return;
    std::lock_guard lock(g_mutex);
    // The handle is only compared with the keys, not dereferenced, so an unknown one gives a
    // warning. Erasing the entry destroys the stream.
    if (g_streams.erase(stream) == 0)
        LogMessage("WARNING: Closing a file that is not open");
}

void VFS_SetResourcePrimarySearch(uint32_t)
{
}

void VFS_SetResourceFirstSearch(bool packsFirst)
{
    std::lock_guard lock(g_mutex);
    g_packsFirst = packsFirst;
}

int VFS_AddResourceFile(const char* packName, int flags, uint32_t code)
{
    std::lock_guard lock(g_mutex);
    if (!g_initialized)
        return 0;
    const ParsedName parsed = ParseName(packName);
    Target target;
    if (!FindTarget(packName, parsed, target))
        return 0;
    std::string relative;
    struct stat info;
    if (!ResolveLoose(*target.folder, parsed.parts, target.first, relative, info) || !S_ISREG(info.st_mode)) {
        VfsLog("Resource file <%s> not found", packName);
        return 0;
    }
    const std::string realPath = target.folder->path + '/' + relative;
    for (const auto& pack : g_packs) {
        // Compared by the path found on disk, so adding "Data.zip" and then "DATA.ZIP" for the
        // same file succeeds without a second mount. The pack keeps the name, flags and code of
        // the first call.
        if (pack->m_realPath == realPath)
            return 1;
    }
    auto pack = std::make_unique<ResourcePack>();
    pack->m_name = packName;
    pack->m_nameKey = KeyOf(parsed.parts);
    pack->m_realPath = realPath;
    pack->m_mountPoint = '/' + std::to_string(++g_mountSerial) + ".pack";
    pack->m_flags = flags;
    pack->m_code = code;
    if (!PHYSFS_mount(realPath.c_str(), pack->m_mountPoint.c_str(), 1)) {
        VfsLog("Resource file <%s> refused: %s", packName, PhysfsError());
        return 0;
    }
    // Indexing reads through the mount point, so it must follow the mount. The pack is published
    // in g_packs only once its index is complete.
    IndexPack(*pack);
    VfsLog("Resource file <%s> added, %zu entries", packName, pack->m_entries.size());
    g_packs.push_back(std::move(pack));
    return 1;
}

void VFS_SetResourceFastSearch(int)
{
}

int VFS_GetNumResourceFiles()
{
    std::lock_guard lock(g_mutex);
    return int(g_packs.size());
}

IResourceFile* VFS_GetResourceFile(int index)
{
    std::lock_guard lock(g_mutex);
    if (index < 0 || size_t(index) >= g_packs.size())
        return nullptr;
    return g_packs[size_t(index)].get();
}

IResourceFile* VFS_GetResourceFile(const char* packName)
{
    const ParsedName parsed = ParseName(packName);
    if (parsed.kind == NameKind::Empty || parsed.kind == NameKind::Refused)
        return nullptr;
    // The key covers the whole name as it was given to VFS_AddResourceFile. A pack added by a
    // relative name is therefore not found by its absolute one, nor the other way round.
    const std::string key = KeyOf(parsed.parts);
    std::lock_guard lock(g_mutex);
    for (const auto& pack : g_packs) {
        if (pack->m_nameKey == key)
            return pack.get();
    }
    return nullptr;
}

void VFS_ScanDirectory(const char* folder, VfsScanCallback callback, int, void* user)
{
    if (!callback)
        return;
    std::string path;
    {
        std::lock_guard lock(g_mutex);
        if (!g_initialized)
            return;
        const ParsedName parsed = ParseName(folder);
        Target target;
        if (parsed.kind == NameKind::Empty) {
            target.folder = &g_folders[0];
        } else if (!FindTarget(folder, parsed, target)) {
            return;
        }
        std::string relative;
        struct stat info;
        if (!ResolveLoose(*target.folder, parsed.parts, target.first, relative, info) || !S_ISDIR(info.st_mode))
            return;
        path = relative.empty() ? target.folder->path : target.folder->path + '/' + relative;
    }

    struct Found {
        std::string name;
        std::string key;
        bool directory;
        uint64_t size;
    };
    // All entries are collected before the first callback, which allows sorting and lets the
    // callback create or delete files in the folder without disturbing the iteration.
    std::vector<Found> found;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        const bool directory = it->is_directory(entryError);
        uint64_t size = 0;
        if (!directory && it->is_regular_file(entryError))
            size = it->file_size(entryError);
        std::string name = it->path().filename().string();
        std::string key = Lower(name);
        // An entry whose type or size cannot be read, such as a dangling link, is still reported,
        // with size 0.
        found.push_back({std::move(name), std::move(key), directory, entryError ? 0 : size});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        // Sorts regardless of case first; the exact name settles ties, so the order does not
        // depend on the file system.
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    for (const Found& entry : found) {
        VfsFindData data{entry.name.c_str(), entry.directory, entry.size};
        callback(&data, user);
    }
}

bool VFS_RemoveDirectory(const char* folder)
{
    std::lock_guard lock(g_mutex);
    if (!g_initialized)
        return false;
    const ParsedName parsed = ParseName(folder);
    Target target;
    if (!FindTarget(folder, parsed, target))
        return false;
    // An absolute name equal to a registered folder has no parts below it: for "/home/u/docs" both
    // first and the number of parts are 3.
    if (target.first >= parsed.parts.size()) {
        // The root or a user folder as a whole is never deleted.
        RefuseName(folder);
        return false;
    }
    std::string relative;
    struct stat info;
    if (!ResolveLoose(*target.folder, parsed.parts, target.first, relative, info))
        return false;
    const std::string path = target.folder->path + '/' + relative;
    // lstat, unlike the stat in ResolveLoose, does not follow a link in the last part. A link to a
    // folder is thus refused and its target left alone.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    std::error_code ec;
    fs::remove_all(path, ec);
    // Done even when the deletion failed, as part of the content may be gone. The check of the
    // next character keeps siblings: deleting "/g/save" drops the listings of "/g/save" and
    // "/g/save/a" but not of "/g/saves".
    for (auto it = g_dirs.begin(); it != g_dirs.end();) {
        const std::string& dir = it->first;
        if (dir.compare(0, path.size(), path) == 0 && (dir.size() == path.size() || dir[path.size()] == '/'))
            it = g_dirs.erase(it);
        else
            ++it;
    }
    if (ec) {
        LogMessage("WARNING: Failed to delete folder <%s>: %s", folder, ec.message().c_str());
        return false;
    }
    VfsLog("Deleted folder <%s>", path.c_str());
    return true;
}

bool VFS_AddUserFolder(const char* path)
{
    std::lock_guard lock(g_mutex);
    if (!g_initialized)
        return false;
    const ParsedName parsed = ParseName(path);
    // "/" alone is refused as well; as a user folder it would let absolute names reach the whole
    // disk.
    if (parsed.kind != NameKind::Absolute || parsed.parts.empty()) {
        LogMessage("WARNING: User folder <%s> is not an absolute folder path", path ? path : "");
        return false;
    }
    for (const LooseFolder& folder : g_folders) {
        if (folder.parts == parsed.parts)
            return true;
    }
    LooseFolder folder;
    folder.parts = parsed.parts;
    // Rebuilt from the parts, so doubled or trailing separators and "\" are gone, giving the form
    // without a trailing "/" that LooseFolder requires.
    folder.path = '/' + Join(parsed.parts, 0, '/');
    folder.mountPoint = '/' + std::to_string(++g_mountSerial) + ".user";
    VfsLog("User folder <%s>", folder.path.c_str());
    g_folders.push_back(std::move(folder));
    return true;
}

}  // namespace Vask
