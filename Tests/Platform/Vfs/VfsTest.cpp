/*
 * Runs the virtual file library against real packs and loose files in a temporary folder. The
 * fixture starts the library with that folder as its root; a test then builds packs through
 * ZipWriter or writes loose files, mounts the packs and reads back, mostly through ReadAll. The
 * library's state is global, so SetUp's VFS_Init has to be matched by TearDown's VFS_Shutdown
 * before the next test. Warnings reach the tests through a captured log, which is cleared wherever
 * a warning must be tied to one call. The stream tests run the same bodies over loose and packed
 * files in both open modes.
 */
#include "Platform/Vfs/Vfs.h"

#include "TestLogCapture.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Vask;

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content

// Every test gets a fresh temporary folder: "outside" holds a file that no
// name may reach, "outside/root" is the loose-file root of the library.
class VfsTest : public testing::Test {
protected:
    // A failed ASSERT here returns early; googletest then skips the test body but still runs
    // TearDown.
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable string, and
        // afterwards it holds the real path.
        std::string pattern = (fs::temp_directory_path() / "vaskvfs-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The temporary folder may be reached through a symbolic link; resolving it first keeps
        // links out of the absolute names that tests build from outside and root.
        outside = fs::canonical(pattern);
        root = outside / "root";
        fs::create_directories(root);
        Write(outside / "secret.txt", "secret");

        // VFS_Init takes no path: the current folder at the time of the call becomes the library's
        // root. The old folder is restored before the ASSERT, because an early return would leave
        // the process in a folder that TearDown deletes.
        const fs::path previous = fs::current_path();
        fs::current_path(root);
        const bool started = VFS_Init();
        fs::current_path(previous);
        ASSERT_TRUE(started);
        // Drops whatever the start logged, so that a test expecting an empty log sees only its own
        // lines.
        log.lines.clear();
    }

    // The library is stopped and its log detached before the folder is deleted, since packs, loose
    // files and the log file of one test lie in it.
    void TearDown() override
    {
        VFS_Shutdown();
        VFS_SetLog(nullptr);
        fs::remove_all(outside);
    }

    // Missing parent folders are made first, because ofstream does not create them. The unnamed
    // stream closes at the end of its statement, so the content is on disk when the function
    // returns.
    static void Write(const fs::path& path, const std::string& content)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    void WriteLoose(const std::string& name, const std::string& content) { Write(root / name, content); }

    // An ASSERT in this helper leaves only the helper: the test is marked as failed but goes on,
    // and its next check of the mount fails too.
    void MakePack(const std::string& name, const Files& files)
    {
        ZipWriter writer;
        ASSERT_TRUE(writer.Open((root / name).c_str()));
        for (const auto& [entry, content] : files)
            ASSERT_TRUE(writer.AddFile(entry, content.data(), content.size()));
        // A ZIP is read from the directory at its end, so the archive has to be finished before a
        // test mounts it.
        ASSERT_TRUE(writer.Close());
    }

    // The whole file through the library, or "<missing>".
    static std::string ReadAll(const std::string& name, uint32_t mode = VFS_MODE_READ)
    {
        // Three outcomes stay distinct: no stream gives "<missing>", a stream without content
        // gives "<unreadable>", and an empty file gives an empty string. The text is copied while
        // the stream is open, so the result does not depend on its buffer.
        IFileStream* stream = VFS_OpenFile(name.c_str(), mode);
        if (!stream)
            return "<missing>";
        const uint8_t* content = stream->GetContent();
        // The length is passed explicitly, so a zero byte in the content does not cut the text
        // short.
        std::string text = content ? std::string(reinterpret_cast<const char*>(content), stream->Size()) : "<unreadable>";
        VFS_CloseFile(stream);
        return text;
    }

    // Does not tell which call logged the warning; a test that makes several calls clears
    // log.lines before each one it checks.
    bool LoggedWarning() const { return log.StartsWith("WARNING: "); }

    // Canonical path of the temporary folder; root lies directly below it, so "..\\secret.txt"
    // names a file that really exists.
    fs::path outside;
    fs::path root;
    VaskTest::LogCapture log;
};

// The switch changes the order of the search, not what can be found: a name held by one source
// only is found under both settings.
TEST_F(VfsTest, FirstSearchSwitchDecidesBetweenPackAndLooseFile)
{
    MakePack("a.vfs", {{"Data/same.txt", "first pack"}, {"Data/packonly.txt", "pack only"}});
    MakePack("b.vfs", {{"Data/same.txt", "second pack"}});
    WriteLoose("Data/same.txt", "loose");
    WriteLoose("Data/looseonly.txt", "loose only");
    // The order of mounting matters: both packs hold Data/same.txt, and the one mounted first has
    // to win.
    ASSERT_EQ(VFS_AddResourceFile("a.vfs", 1, 0), 1);
    ASSERT_EQ(VFS_AddResourceFile("b.vfs", 1, 0), 1);

    struct Case {
        bool packsFirst;
        const char* same;
    };
    // With packs first, same.txt comes from a.vfs; with loose files first, it comes from the disk.
    // The other two names give the same text in both rounds.
    for (const Case& c : {Case{true, "first pack"}, Case{false, "loose"}}) {
        VFS_SetResourceFirstSearch(c.packsFirst);
        EXPECT_EQ(ReadAll("Data\\same.txt"), c.same) << c.packsFirst;
        EXPECT_EQ(ReadAll("Data\\packonly.txt"), "pack only") << c.packsFirst;
        EXPECT_EQ(ReadAll("Data\\looseonly.txt"), "loose only") << c.packsFirst;
    }
    // Missing in one source and going on to the other is normal and must not be logged.
    EXPECT_TRUE(log.lines.empty());
}

// Covers differences in case, both slashes, doubled separators and "." parts, for packed and loose
// names alike.
TEST_F(VfsTest, NamesMatchWithoutRegardToCaseOrSeparator)
{
    MakePack("scripts.vfs", {{"Scripts/Templates/Ac.VaskVs", "in pack"}});
    WriteLoose("Levels/Tower/Map.TXT", "loose");
    // The pack's own name is matched the same way: the file on disk is scripts.vfs.
    ASSERT_EQ(VFS_AddResourceFile("Scripts.VFS", 1, 0), 1);

    const char* const packNames[] = {"Scripts\\Templates\\Ac.VaskVs", "scripts\\templates\\ac.vaskvs",
                                     "SCRIPTS/TEMPLATES/AC.VASKVS", "Scripts\\\\Templates//ac.vaskvs",
                                     ".\\scripts\\.\\templates\\AC.vaskvs"};
    const char* const looseNames[] = {"Levels\\Tower\\Map.TXT", "levels\\tower\\map.txt", "LEVELS/TOWER/MAP.TXT",
                                      "levels//Tower\\\\map.Txt", "./Levels/tower/MAP.txt"};
    // In one of the two rounds each name misses in the source searched first, so the fall-through
    // is tested with the odd spellings too.
    for (bool packsFirst : {true, false}) {
        VFS_SetResourceFirstSearch(packsFirst);
        for (const char* name : packNames)
            EXPECT_EQ(ReadAll(name), "in pack") << name;
        for (const char* name : looseNames)
            EXPECT_EQ(ReadAll(name), "loose") << name;
    }
}

// Loose folders are listed once for case-insensitive lookups; files made or
// removed afterwards must still be seen.
TEST_F(VfsTest, LooseFilesMadeAfterALookupAreFound)
{
    WriteLoose("Saves/Old.txt", "old");
    // A folder untouched for an hour, then changed: its time stamp moves.
    const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    // The two entries are the access and the modification time. With the folder an hour old,
    // adding New.txt is certain to move its time stamp.
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "Saves").c_str(), hourAgo, 0), 0);
    // The capitals match no path on a case-sensitive disk, so the library has to go through the
    // folder's names to find the file.
    EXPECT_EQ(ReadAll("SAVES\\OLD.TXT"), "old");
    // This miss is needed: it makes the library look through the folder while New.txt does not
    // exist yet.
    EXPECT_EQ(ReadAll("SAVES\\NEW.TXT"), "<missing>");
    WriteLoose("Saves/New.txt", "new");
    EXPECT_EQ(ReadAll("SAVES\\NEW.TXT"), "new");

    // A folder changed within the same tick of the file system's clock as
    // its listing: the time stamp stays as it was.
    const timespec now[2] = {{time(nullptr), 0}, {time(nullptr), 0}};
    // Sets a known time stamp before the lookup; the same value is put back after Later.txt is
    // written.
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "Saves").c_str(), now, 0), 0);
    EXPECT_EQ(ReadAll("Saves\\LATER.TXT"), "<missing>");
    WriteLoose("Saves/Later.txt", "later");
    // Undoes the change of time stamp made by the new file. A listing judged by its time stamp
    // alone would now look up to date and hide Later.txt.
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "Saves").c_str(), now, 0), 0);
    EXPECT_EQ(ReadAll("Saves\\LATER.TXT"), "later");

    // The opposite direction: a file found a moment ago must not be reported from an old listing.
    fs::remove(root / "Saves" / "New.txt");
    EXPECT_EQ(ReadAll("saves\\new.txt"), "<missing>");
}

// One combination of where the file lies and how it is opened; the parameterised tests must behave
// alike for all four.
struct StreamCase {
    bool inPack;
    uint32_t mode;
};

// googletest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of StreamCase.
void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << (c.inPack ? "pack" : "loose") << ", mode " << c.mode;
}

class VfsStreamTest : public VfsTest, public testing::WithParamInterface<StreamCase> {
protected:
    // Stores the content where the parameter says and opens it under a name in the other case.
    // Failures use EXPECT, because ASSERT needs a function returning void; the callers check the
    // stream for null.
    IFileStream* Open(const std::string& content)
    {
        if (GetParam().inPack) {
            MakePack("p.vfs", {{"file.bin", content}});
            EXPECT_EQ(VFS_AddResourceFile("p.vfs", 1, 0), 1);
        } else {
            WriteLoose("file.bin", content);
        }
        return VFS_OpenFile("FILE.BIN", GetParam().mode);
    }
};

// A read is all or nothing. After 4 of 10 bytes, a request for 7 fails and leaves the position at
// 4, so the remaining 6 can still be read in one go.
TEST_P(VfsStreamTest, ShortReadFailsAndConsumesNothing)
{
    IFileStream* stream = Open("0123456789");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->Size(), 10u);
    char buffer[16] = {};
    EXPECT_TRUE(stream->Read(buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_FALSE(stream->Read(buffer, 7));
    EXPECT_EQ(stream->Tell(), 4u);
    EXPECT_TRUE(stream->Read(buffer, 6));
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_FALSE(stream->Read(buffer, 1));
    // Zero bytes can be read even at the end, where a single byte cannot.
    EXPECT_TRUE(stream->Read(buffer, 0));
    EXPECT_EQ(stream->Tell(), 10u);
    VFS_CloseFile(stream);
}

TEST_P(VfsStreamTest, SeeksTypedReadsAndContent)
{
    // Laid out as 01, then 34 12, then 78 56 34 12, then EF BE. Read with the low byte first,
    // these give 0x01, 0x1234, 0x12345678 and 0xBEEF at offsets 0, 1, 3 and 7.
    const std::string bytes("\x01\x34\x12\x78\x56\x34\x12\xEF\xBE", 9);
    IFileStream* stream = Open(bytes);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->ReadU8(), 0x01);
    EXPECT_EQ(stream->ReadU16(), 0x1234);
    EXPECT_EQ(stream->ReadU32(), 0x12345678u);
    EXPECT_EQ(stream->Tell(), 7u);
    EXPECT_EQ(stream->ReadU32(), 0u);  // only two bytes left
    // A typed read that does not fit returns 0, which could also be a stored value; the unmoved
    // position is what shows the failure, and the last two bytes are still there for ReadU16.
    EXPECT_EQ(stream->Tell(), 7u);
    EXPECT_EQ(stream->ReadU16(), 0xBEEF);
    EXPECT_EQ(stream->ReadU8(), 0);

    // Origin 1 counts from the current position: 9 - 6 = 3, the start of the 32-bit value.
    EXPECT_TRUE(stream->Seek(-6, 1));
    EXPECT_EQ(stream->ReadU32(), 0x12345678u);
    // Origin 2 counts from the end: 9 - 2 = 7.
    EXPECT_TRUE(stream->Seek(-2, 2));
    EXPECT_EQ(stream->ReadU16(), 0xBEEF);
    EXPECT_TRUE(stream->Seek(1, 0));
    EXPECT_EQ(stream->ReadU16(), 0x1234);
    // The position just behind the last byte is valid, although nothing can be read there.
    EXPECT_TRUE(stream->Seek(0, 2));
    EXPECT_EQ(stream->Tell(), 9u);
    // The targets are 10 and -1 from the start, 9 + 1 = 10 and 9 - 10 = -1 from the end, and an
    // origin that does not exist. A refused seek must leave the position at 9.
    for (auto [position, origin] : {std::pair{10, 0}, {-1, 0}, {1, 2}, {-10, 2}, {0, 3}}) {
        EXPECT_FALSE(stream->Seek(position, origin)) << position << " " << origin;
        EXPECT_EQ(stream->Tell(), 9u);
    }

    // The content stays put and reads go on from where they were.
    EXPECT_TRUE(stream->Seek(3, 0));
    // Taken at position 3 on purpose: the pointer still refers to byte 0 of the file, and the
    // ReadU32 below must continue with bytes 3 to 6.
    const uint8_t* content = stream->GetContent();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content), 9), bytes);
    EXPECT_EQ(stream->GetContent(), content);
    EXPECT_EQ(stream->ReadU32(), 0x12345678u);
    VFS_CloseFile(stream);
}

INSTANTIATE_TEST_SUITE_P(Sources, VfsStreamTest,
                         testing::Values(StreamCase{false, VFS_MODE_READ}, StreamCase{false, VFS_MODE_STREAM},
                                         StreamCase{true, VFS_MODE_READ}, StreamCase{true, VFS_MODE_STREAM}),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             // googletest accepts only letters, digits and underscores in these
                             // names, and they must be unique; the result is for example
                             // PackStreaming or LooseRead.
                             return std::string(info.param.inPack ? "Pack" : "Loose") +
                                    (info.param.mode == VFS_MODE_STREAM ? "Streaming" : "Read");
                         });

// A plain miss is an ordinary answer and stays out of the log, unlike a name that leaves the root.
TEST_F(VfsTest, MissingFilesAndFoldersGiveNullQuietly)
{
    MakePack("p.vfs", {{"Packed/inside.txt", "x"}});
    WriteLoose("Loose/inside.txt", "x");
    WriteLoose("empty.txt", "");
    ASSERT_EQ(VFS_AddResourceFile("p.vfs", 1, 0), 1);
    // The last four are not files: two existing folders, the empty name and the root itself. They
    // give null like a missing name.
    for (const char* name : {"nothing.txt", "Packed\\nothing.txt", "Loose\\nothing.txt", "Nowhere\\inside.txt",
                             "Packed", "Loose", "", "."}) {
        EXPECT_EQ(VFS_OpenFile(name, VFS_MODE_READ), nullptr) << name;
    }
    EXPECT_EQ(VFS_OpenFile(nullptr, VFS_MODE_READ), nullptr);
    EXPECT_TRUE(log.lines.empty());

    // An empty file is not a missing one: it opens with size 0, and its content pointer is not
    // null, so null content keeps its meaning of a failed load.
    IFileStream* empty = VFS_OpenFile("empty.txt", VFS_MODE_READ);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Size(), 0u);
    EXPECT_NE(empty->GetContent(), nullptr);
    VFS_CloseFile(empty);
}

// A pack whose directory is sound but whose entry is damaged.
TEST_F(VfsTest, DamagedPackEntryGivesNullWithWarning)
{
    MakePack("p.vfs", {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}});
    {
        std::fstream file(root / "p.vfs", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0);
        file.put('X');  // the first local header's signature
    }
    // One bad entry does not reject the pack: mounting returns 1 and has already logged the
    // warning before any file is opened. Only a.txt is lost.
    ASSERT_EQ(VFS_AddResourceFile("p.vfs", 1, 0), 1);
    EXPECT_TRUE(LoggedWarning());
    EXPECT_EQ(VFS_OpenFile("a.txt", VFS_MODE_READ), nullptr);
    EXPECT_EQ(ReadAll("b.txt"), "bbbb");
}

// The two lists run in parallel: sizes[i] belongs to paths[i].
struct ScanRecord {
    std::vector<std::string> paths;
    std::vector<uint32_t> sizes;
};

// ScanDir passes both pointers on untyped, so the user pointer has to be a ScanRecord and the node
// is read as a VfsPackNode.
void RecordPackEntry(const void* node, const char* path, void* user)
{
    auto* record = static_cast<ScanRecord*>(user);
    record->paths.emplace_back(path);
    record->sizes.push_back(static_cast<const VfsPackNode*>(node)->size);
}

// The entries a loose scan met, each as its name with ":size", or "/" for a
// sub-folder.
void RecordLooseEntry(const VfsFindData* data, void* user)
{
    // The user pointer has to be a vector of strings. A file of two bytes becomes "Blast.SEF:2", a
    // folder becomes "Old/".
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(data->fileName) + (data->isDirectory ? "/" : ":" + std::to_string(data->size)));
}

// Neither scan goes into sub-folders. The pack scan leaves them out and reports full paths as
// stored, with backslashes; the loose scan reports bare names and includes the sub-folder itself.
TEST_F(VfsTest, ScansListTheFilesOfAPackFolderAndOfALooseFolder)
{
    MakePack("scripts.vfs", {{"Scripts/Templates/b.vaskvs", "bb"},
                             {"Scripts/Templates/A.sef", "a"},
                             {"Scripts/Templates/Sub/c.vaskvs", "ccc"},
                             {"Scripts/other.txt", "o"}});
    ASSERT_EQ(VFS_AddResourceFile("scripts.vfs", 1, 0), 1);
    IResourceFile* pack = VFS_GetResourceFile("scripts.vfs");
    ASSERT_NE(pack, nullptr);
    ScanRecord record;
    pack->ScanDir("scripts/TEMPLATES", RecordPackEntry, &record);
    EXPECT_EQ(record.paths, (std::vector<std::string>{"Scripts\\Templates\\A.sef", "Scripts\\Templates\\b.vaskvs"}));
    EXPECT_EQ(record.sizes, (std::vector<uint32_t>{1, 2}));
    // Paths reported by a scan must work unchanged as names for opening.
    for (const std::string& path : record.paths)
        EXPECT_NE(ReadAll(path), "<missing>") << path;

    WriteLoose("Scripts/Effects/fire.sef", "fire");
    WriteLoose("Scripts/Effects/Blast.SEF", "bl");
    WriteLoose("Scripts/Effects/Old/smoke.sef", "s");
    std::vector<std::string> loose;
    VFS_ScanDirectory("SCRIPTS\\effects", RecordLooseEntry, 0, &loose);
    // The order is part of the check: fire.sef comes before Old, although plain byte order would
    // put the capital O first.
    EXPECT_EQ(loose, (std::vector<std::string>{"Blast.SEF:2", "fire.sef:4", "Old/"}));
    std::vector<std::string> missing;
    // A folder that does not exist gives no callback at all.
    VFS_ScanDirectory("Scripts\\Missing", RecordLooseEntry, 0, &missing);
    EXPECT_TRUE(missing.empty());
}

// Such names must be refused with a warning, not just missed; the files outside really exist, so a
// lookup that let them through would succeed.
TEST_F(VfsTest, NamesThatLeaveTheRootAreRefused)
{
    WriteLoose("Data/inside.txt", "inside");
    Write(outside / "victim" / "keep.txt", "keep");
    Write(outside / "evil.vfs", "");
    const std::string absoluteSecret = (outside / "secret.txt").string();
    const std::string windowsSecret = "C:\\secret.txt";
    // "Data\\..\\inside.txt" would end up inside the root and is refused all the same: the warning
    // is expected for it too, where a plain miss would be silent.
    const std::string escapes[] = {"..\\secret.txt", "Data/../../secret.txt", "Data\\..\\inside.txt",
                                   absoluteSecret, windowsSecret, "\\secret.txt"};
    for (const std::string& name : escapes) {
        // Cleared for each name, or the warning of the previous one would satisfy the check.
        log.lines.clear();
        EXPECT_EQ(VFS_OpenFile(name.c_str(), VFS_MODE_READ), nullptr) << name;
        EXPECT_TRUE(LoggedWarning()) << name;
    }

    log.lines.clear();
    EXPECT_EQ(VFS_AddResourceFile("..\\evil.vfs", 1, 0), 0);
    EXPECT_TRUE(LoggedWarning());
    std::vector<std::string> outsideEntries;
    VFS_ScanDirectory("..", RecordLooseEntry, 0, &outsideEntries);
    EXPECT_TRUE(outsideEntries.empty());
    // The last two entries both mean the library's root, once as an absolute path and once by way
    // of "..". The root itself must not be removable.
    for (const std::string& folder : {std::string("..\\victim"), (outside / "victim").string(), root.string(),
                                      std::string("Data\\..")}) {
        log.lines.clear();
        EXPECT_FALSE(VFS_RemoveDirectory(folder.c_str())) << folder;
        EXPECT_TRUE(LoggedWarning()) << folder;
    }
    // The return values alone do not prove that nothing was deleted, so the disk is checked as
    // well.
    EXPECT_TRUE(fs::exists(outside / "victim" / "keep.txt"));
    EXPECT_TRUE(fs::exists(root / "Data" / "inside.txt"));

    // An absolute name inside the root is an ordinary name.
    EXPECT_EQ(ReadAll((root / "DATA" / "Inside.txt").string()), "inside");
}

// The whole tree below the folder goes, the name is matched without regard to case, and the
// neighbouring profile stays.
TEST_F(VfsTest, RemoveDirectoryDeletesAProfileFolder)
{
    WriteLoose("Profiles/Bob/settings.scg", "s");
    WriteLoose("Profiles/Bob/Saves/one.sav", "1");
    WriteLoose("Profiles/Ann/settings.scg", "a");
    EXPECT_TRUE(VFS_RemoveDirectory("profiles\\BOB"));
    EXPECT_FALSE(fs::exists(root / "Profiles" / "Bob"));
    EXPECT_TRUE(fs::exists(root / "Profiles" / "Ann" / "settings.scg"));
    EXPECT_EQ(ReadAll("Profiles\\Bob\\settings.scg"), "<missing>");
    // Removing a folder that is already gone counts as a failure.
    EXPECT_FALSE(VFS_RemoveDirectory("Profiles\\Bob"));
    EXPECT_FALSE(VFS_RemoveDirectory("Profiles\\Ann\\settings.scg"));  // a file, not a folder
    EXPECT_TRUE(fs::exists(root / "Profiles" / "Ann" / "settings.scg"));
}

// The game's folder of plain files lies outside the program's folder; once
// registered, absolute names reach it, and nothing else outside.
TEST_F(VfsTest, UserFolderIsReachableByAbsoluteNames)
{
    const fs::path game = outside / "Documents" / "My Games" / "Korvex_HV";
    ASSERT_TRUE(VFS_AddUserFolder(game.c_str()));  // may be made later
    // Written only after the registration, so the library must cope with a user folder that did
    // not exist when it was added.
    Write(game / "Profiles" / "Bob" / "settings.scg", "bob");
    Write(game / "Cache" / "Shader.vsh.#0#0#0#1", "cached");
    const std::string gameName = game.string();
    EXPECT_EQ(ReadAll(gameName + "\\cache\\shader.vsh.#0#0#0#1"), "cached");
    EXPECT_EQ(ReadAll(gameName + "\\Profiles\\..\\..\\secret.txt"), "<missing>");
    // Registering a folder does not open up its parents: secret.txt lies in a folder above it.
    EXPECT_EQ(ReadAll((outside / "secret.txt").string()), "<missing>");

    // The registered folder itself cannot be removed, only folders below it.
    EXPECT_FALSE(VFS_RemoveDirectory(gameName.c_str()));
    EXPECT_TRUE(VFS_RemoveDirectory((gameName + "\\Profiles\\bob").c_str()));
    EXPECT_FALSE(fs::exists(game / "Profiles" / "Bob"));
    EXPECT_TRUE(fs::exists(game / "Profiles"));

    // Only an absolute path can be registered.
    EXPECT_FALSE(VFS_AddUserFolder("relative\\folder"));
}

TEST_F(VfsTest, ResourceFilesByIndexAndName)
{
    MakePack("scripts.vfs", {{"a.txt", "a"}});
    MakePack("Textures.vfs", {{"b.txt", "b"}});
    WriteLoose("broken.vfs", "this is not a ZIP archive");
    EXPECT_EQ(VFS_AddResourceFile("scripts.vfs", 1, 0), 1);
    // The file on disk is Textures.vfs; GetName below returns the spelling used here for mounting.
    EXPECT_EQ(VFS_AddResourceFile("textures.vfs", 1, 0x54455854), 1);
    EXPECT_EQ(VFS_AddResourceFile("scripts.vfs", 1, 0), 1);  // again: no second copy
    EXPECT_EQ(VFS_AddResourceFile("missing.vfs", 1, 0), 0);
    EXPECT_EQ(VFS_AddResourceFile("broken.vfs", 1, 0), 0);
    // These settings must not disturb anything that follows: b.txt is still found in the second
    // pack at the end.
    VFS_SetResourcePrimarySearch(0xFFFFFFFF);
    VFS_SetResourceFastSearch(1);

    // Five calls leave two packs: the repeated name adds no second entry, and the missing and
    // broken files leave none behind.
    ASSERT_EQ(VFS_GetNumResourceFiles(), 2);
    for (int i = 0; i < VFS_GetNumResourceFiles(); ++i)
        EXPECT_TRUE(VFS_GetResourceFile(i)->BuildBinarySearchTable());
    EXPECT_STREQ(VFS_GetResourceFile(0)->GetName(), "scripts.vfs");
    EXPECT_STREQ(VFS_GetResourceFile(1)->GetName(), "textures.vfs");
    // An index is checked at both ends: with two packs, 2 and -1 give null.
    EXPECT_EQ(VFS_GetResourceFile(2), nullptr);
    EXPECT_EQ(VFS_GetResourceFile(-1), nullptr);
    EXPECT_EQ(VFS_GetResourceFile("SCRIPTS.VFS"), VFS_GetResourceFile(0));
    EXPECT_EQ(VFS_GetResourceFile("Textures.vfs"), VFS_GetResourceFile(1));
    EXPECT_EQ(VFS_GetResourceFile("missing.vfs"), nullptr);
    EXPECT_EQ(ReadAll("b.txt"), "b");
}

// Successes and failures are both recorded. Passing null stops the log, which happens here before
// the file is read back.
TEST_F(VfsTest, LibraryLogRecordsPacksUntilStopped)
{
    const fs::path logFile = outside / "korvex.log";
    MakePack("good.vfs", {{"a.txt", "a"}});
    VFS_SetLog(logFile.c_str());
    EXPECT_EQ(VFS_AddResourceFile("good.vfs", 1, 0), 1);
    EXPECT_EQ(VFS_AddResourceFile("missing.vfs", 1, 0), 0);
    VFS_SetLog(nullptr);
    EXPECT_EQ(VFS_AddResourceFile("missing2.vfs", 1, 0), 0);

    std::ifstream in(logFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("good.vfs"), std::string::npos);
    EXPECT_NE(text.find("missing.vfs"), std::string::npos);
    // "missing.vfs" is not part of "missing2.vfs", so this check and the one before it cannot be
    // confused.
    EXPECT_EQ(text.find("missing2.vfs"), std::string::npos);
}

// Streams left open when the library stops keep what they loaded and fail
// cleanly otherwise; closing them afterwards is safe.
TEST_F(VfsTest, StreamsOutliveShutdownSafely)
{
    MakePack("p.vfs", {{"loaded.txt", "loaded"}});
    WriteLoose("lazy.txt", "lazy");
    ASSERT_EQ(VFS_AddResourceFile("p.vfs", 1, 0), 1);
    IFileStream* loaded = VFS_OpenFile("loaded.txt", VFS_MODE_READ);
    IFileStream* lazy = VFS_OpenFile("lazy.txt", VFS_MODE_STREAM);
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(lazy, nullptr);
    // Makes this stream load its content before the stop; the lazy one is deliberately left
    // unread.
    ASSERT_NE(loaded->GetContent(), nullptr);

    // TearDown calls this a second time, so a repeated shutdown has to be harmless.
    VFS_Shutdown();
    char buffer[8];
    EXPECT_TRUE(loaded->Read(buffer, 6));
    EXPECT_EQ(std::string(buffer, 6), "loaded");
    // Nothing was loaded for this stream, so after the stop both its reads and its content fail
    // instead of going back to the disk.
    EXPECT_FALSE(lazy->Read(buffer, 4));
    EXPECT_EQ(lazy->GetContent(), nullptr);
    EXPECT_EQ(VFS_OpenFile("lazy.txt", VFS_MODE_READ), nullptr);
    VFS_CloseFile(loaded);
    VFS_CloseFile(lazy);
}

}  // namespace
