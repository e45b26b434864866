// The run itself: the registry, the shared folder and render server, the
// mutations, and one test per loader.
#include "MutationRun.h"

#include "Base/Log.h"
#include "Core/Random.h"
#include "Core/RootServer.h"
#include "Core/VScriptBuilder.h"
#include "Platform/Graphics/Device.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/ShaderFX.h"
#include "VaskvsText.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace MutationRun {

namespace {

namespace fs = std::filesystem;

// The map is a local static so that a Registration in any source file can reach it during static
// initialization, whichever file is initialized first.
std::map<std::string, LoaderEntry>& Registry()
{
    static std::map<std::string, LoaderEntry> registry;
    return registry;
}

// Loaders write warnings for most mutants: they go nowhere, or to standard
// error with VASK_TEST_VERBOSE set.
class QuietLog : public Vask::LogSink {
public:
    void Write(const char* text) override
    {
        if (m_bVerbose)
            std::fprintf(stderr, "log: %s\n", text);
    }

private:
    // The variable is read once, when the sink is built, so changing it during the run has no
    // effect.
    const bool m_bVerbose = std::getenv("VASK_TEST_VERBOSE") != nullptr;
};

// The shared folder, root server and render server.
class World {
public:
    // The object is made on first use and never deleted, so it is still there for code that runs
    // during exit. Close does the actual clean-up.
    static World& Get()
    {
        static World* world = new World();
        return *world;
    }

    const std::string& Folder() const { return m_folder; }

    // The device is opened on the first request, so a run whose loaders never ask for it needs no
    // window. The pointer is set before initialization, so a failure is reported once and not
    // tried again.
    Vask::RenderServer* Server()
    {
        if (!m_server)
            OpenServer();
        return m_server;
    }

    void AtClose(void (*close)()) { m_closers.push_back(close); }

    // The order matters: registered closers run first, newest to oldest, while the servers still
    // exist. The render server goes next, then its window, the root server and the file system,
    // and the folder is deleted last.
    void Close()
    {
        while (!m_closers.empty()) {
            m_closers.back()();
            m_closers.pop_back();
        }
        if (m_server) {
            Vask::ResetCompiledShaderFXLists();
            m_server->ReleasePostProcesses();
            // The count is overwritten so that references still counted elsewhere play no part in
            // the Release that follows.
            m_server->m_iRefCount = 0;
            m_server->Release();
            m_server = nullptr;
        }
        if (m_window) {
            SDL_DestroyWindow(m_window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            m_window = nullptr;
        }
        delete m_root;
        m_root = nullptr;
        Vask::VFS_Shutdown();
        Vask::ResetMainLogSink();
        Vask::ResetSecondaryLogSink();
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }

private:
    World()
    {
        // The sink is set before anything else is started, so the messages of the set-up below go
        // through it too.
        Vask::SetMainLogSink(&m_log);
        Vask::SetSecondaryLogSink(nullptr);
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vask-mutation-XXXXXX";
        if (mkdtemp(pattern))
            m_folder = pattern;
        std::error_code ec;
        // The working directory is the shared folder only while the file system starts, and is
        // then put back. KeepCurrentMutant relies on that: it writes to a relative name, which
        // must not land in the folder that Close deletes.
        const fs::path previous = fs::current_path(ec);
        fs::current_path(m_folder, ec);
        Vask::VFS_Init();
        fs::current_path(previous, ec);
        Vask::VFS_AddUserFolder(m_folder.c_str());
        m_root = new Vask::RootServer();
        m_root->SetPathAlias("test", (m_folder + "/").c_str());
        m_root->SetPathAlias("shadercache", (m_folder + "/cache/").c_str());
    }

    void OpenServer()
    {
        SDL_InitSubSystem(SDL_INIT_VIDEO);
        m_server = new Vask::RenderServer();
        if (!m_server->Initialize(nullptr)) {
            ADD_FAILURE() << "no Direct3D object";
            return;
        }
        m_window = Vask::Gfx::CreateDeviceWindow("mutation run", 64, 64, true);
        Vask::DisplayMode mode;
        mode.width = 64;
        mode.height = 64;
        mode.bitsPerPixel = 32;
        // The window is tested first, so no display mode is set without one.
        if (!m_window || !m_server->SetDisplayMode(&mode, m_window, 0, Vask::DISPLAY_WINDOWED | Vask::DISPLAY_VSYNC_OFF))
            ADD_FAILURE() << "no device";
        Vask::r_shadercache.SetBool(true);
        Vask::r_shaderusecache.SetBool(true);
    }

    QuietLog m_log;
    std::vector<void (*)()> m_closers;
    std::string m_folder;
    Vask::RootServer* m_root = nullptr;
    Vask::RenderServer* m_server = nullptr;
    SDL_Window* m_window = nullptr;
};

class WorldEnvironment : public testing::Environment {
public:
    // gtest calls this after the last test, so the servers and the folder are shared by all
    // loaders of the run.
    void TearDown() override { World::Get().Close(); }
};

// Registering from a static initializer gets the environment in before the tests start. gtest
// takes ownership of the object.
const testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new WorldEnvironment());

// --- what a failing run leaves behind --------------------------------------------

struct Current {
    const char* loader = nullptr;
    long mutant = 0;
    // Not owned: it points at the bytes handed to Try and is valid only while that call lasts.
    const Bytes* bytes = nullptr;
};
Current g_current;

// Reached from the sanitizer's death callback, from exit and from the alarm handler. With no load
// under way the record is empty and nothing is written, which is how an ordinary exit passes
// through.
void KeepCurrentMutant()
{
    if (!g_current.loader || !g_current.bytes)
        return;
    char name[256];
    std::snprintf(name, sizeof(name), "mutant-%s-%ld.bin", g_current.loader, g_current.mutant);
    if (FILE* file = std::fopen(name, "wb")) {
        std::fwrite(g_current.bytes->data(), 1, g_current.bytes->size(), file);
        std::fclose(file);
    }
    std::fprintf(stderr, "\nmutation run: the run ended in %s, mutant %ld (%zu bytes, kept as %s);\n"
                         "  again alone: VASK_MUTATION_ONLY=%ld --gtest_filter='*%s*'\n",
                 g_current.loader, g_current.mutant, g_current.bytes->size(), name, g_current.mutant,
                 g_current.loader);
    // Clearing the record keeps a second hook on the way out from reporting the same mutant again.
    g_current = Current();
}

void Hung(int)
{
    std::fprintf(stderr, "\nmutation run: a load ran for more than a minute\n");
    KeepCurrentMutant();
    // Returning would resume the load that hangs, so the process ends here.
    std::abort();
}

struct FailureHooks {
    FailureHooks()
    {
        __sanitizer_set_death_callback(KeepCurrentMutant);
        std::atexit(KeepCurrentMutant);  // a fatal path of the engine exits
        std::signal(SIGALRM, Hung);
    }
};
const FailureHooks g_hooks;

// --- mutations ---------------------------------------------------------------------

// The 15-bit generator, two draws for a wider number.
uint32_t Draw(uint32_t below)
{
    // This also keeps the remainder below from dividing by zero.
    if (below == 0)
        return 0;
    // The two draws make a 30-bit number, up to 1073741823, so offsets past 32767 in a large file
    // can be reached.
    const uint32_t wide = (static_cast<uint32_t>(Vask::Random()) << 15) | static_cast<uint32_t>(Vask::Random());
    return wide % below;
}

// Integers at the edges of their widths, and floats a file may hold where a
// number is read: 1, a NaN, both infinities, the largest float, 1e10 and a
// tiny one.
const uint32_t INTERESTING[] = {0,          1,          2,          0x7F,       0x80,       0xFF,
                                0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,    16384,
                                0x40000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0x3F800000,
                                0x7FC00000, 0x7F800000, 0xFF800000, 0x7F7FFFFF, 0x501502F9, 0x0A3C0000};

// Writes the low bytes of the value, lowest first, and stops at the end of the buffer. Two bytes
// of 0x10000 are 00 00, and a 4-byte write at the last position changes one byte.
void PutWord(Bytes& b, size_t at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes && at + i < b.size(); ++i)
        b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void MutateOnce(Bytes& b, const std::vector<Bytes>& seeds, const std::vector<std::string>& words)
{
    // The last two kinds need a word list, so they are not drawn for a loader without one.
    const uint32_t kinds = words.empty() ? 10 : 12;
    const uint32_t kind = Draw(kinds);
    // An earlier edit may have removed everything. One random byte is added then, since the edits
    // below need a valid position.
    if (b.empty()) {
        b.push_back(static_cast<uint8_t>(Draw(256)));
        return;
    }
    const size_t at = Draw(static_cast<uint32_t>(b.size()));
    switch (kind) {
    case 0:  // one bit
        b[at] ^= static_cast<uint8_t>(1u << Draw(8));
        break;
    case 1:  // one byte
        b[at] = static_cast<uint8_t>(Draw(256));
        break;
    case 2:  // a 32-bit field
    case 3: {
        uint32_t value = INTERESTING[Draw(sizeof(INTERESTING) / sizeof(INTERESTING[0]))];
        // One time in four the value is close to the number of bytes left, as a size field would
        // be. With 100 bytes and position 60 it lies between 36 and 44; very near the end it can
        // wrap to a huge number.
        if (Draw(4) == 0)
            value = static_cast<uint32_t>(b.size() - at + Draw(9) - 4);
        // Kind 2 rounds the position down to a multiple of four, 13 becoming 12, to hit aligned
        // fields; kind 3 leaves it as drawn.
        PutWord(b, kind == 2 ? at & ~size_t(3) : at, value, 4);
        break;
    }
    case 4:  // a 16-bit field
        PutWord(b, at, INTERESTING[Draw(sizeof(INTERESTING) / sizeof(INTERESTING[0]))], 2);
        break;
    case 5:  // cut short
        // The position is below the size, so the result is always shorter, and empty when it is 0.
        b.resize(at);
        break;
    case 6: {  // a range removed
        const size_t n = std::min<size_t>(b.size() - at, 1 + Draw(16));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
    }
    case 7: {  // a range repeated
        const size_t n = std::min<size_t>(b.size() - at, 1 + Draw(64));
        // The range is copied out first because a vector may not insert from its own elements. The
        // place it goes to is drawn separately, so the repeat need not be next to the original.
        const Bytes copy(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(Draw(static_cast<uint32_t>(b.size()))), copy.begin(),
                 copy.end());
        break;
    }
    case 8: {  // random bytes inserted
        const size_t n = 1 + Draw(8);
        for (size_t i = 0; i < n; ++i)
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(Draw(256)));
        break;
    }
    case 9: {  // the tail of another seed
        const Bytes& other = seeds[Draw(static_cast<uint32_t>(seeds.size()))];
        // The tail keeps its offset from the other file. If that file ends at or before the
        // position, the buffer is left alone; if the same seed is drawn, its original tail comes
        // back.
        if (at < other.size()) {
            b.resize(at);
            b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(at), other.end());
        }
        break;
    }
    default: {  // a word of the format
        const std::string& w = words[Draw(static_cast<uint32_t>(words.size()))];
        // Kind 10 inserts the word and lengthens the file; kind 11 overwrites in place, cut off at
        // the end, and keeps the length.
        if (kind == 10)
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), w.begin(), w.end());
        else
            std::copy_n(w.begin(), std::min(w.size(), b.size() - at), b.begin() + static_cast<std::ptrdiff_t>(at));
        break;
    }
    }
}

// The 32-bit FNV-1a hash. It depends on the name alone, so adding or reordering loaders does not
// change another loader's mutants, while renaming one does.
uint32_t NameHash(const char* name)
{
    uint32_t hash = 2166136261u;
    for (const char* p = name; *p; ++p)
        hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
    return hash;
}

Bytes MakeMutant(const LoaderEntry& entry, const std::vector<Bytes>& seeds, const std::vector<std::string>& words,
                 long mutant)
{
    // Seeding from the name and number lets one mutant be rebuilt without those before it,
    // provided the seeds and words are the same. The multiplier is odd, so different numbers give
    // different seeds within 32 bits.
    Vask::SeedRandom(NameHash(entry.name) ^ (static_cast<uint32_t>(mutant) * 2654435761u));
    Bytes b = seeds[Draw(static_cast<uint32_t>(seeds.size()))];
    // One draw picks the upper limit, so about half the mutants get 1 to 4 edits and the rest 1 to
    // 16.
    const uint32_t edits = 1 + Draw(Draw(2) ? 4 : 16);
    for (uint32_t e = 0; e < edits; ++e)
        MutateOnce(b, seeds, words);
    return b;
}

// The record is filled before the load and cleared after it, so a hook that fires in between knows
// which bytes to keep. The alarm covers the same span, and alarm(0) cancels it.
bool Try(const LoaderEntry& entry, const Bytes& bytes, long mutant)
{
    g_current = {entry.name, mutant, &bytes};
    alarm(60);
    const bool accepted = entry.load(bytes);
    alarm(0);
    g_current = Current();
    return accepted;
}

// An unset or empty variable gives the fallback; text that does not start with a number gives 0.
long EnvNumber(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

class LoaderMutation : public testing::TestWithParam<LoaderEntry> {};

TEST_P(LoaderMutation, MutantsAreRefusedOrLoadedSafely)
{
    const LoaderEntry& entry = GetParam();
    // Created before the seeds are made, so that warnings from making them already go to the quiet
    // log.
    World::Get();
    // The entry's own set-up goes however the entry ends.
    struct Finish {
        // The destructor also runs when an ASSERT below returns early. Being declared before the
        // seeds, it runs after they are destroyed.
        void (*finish)();
        ~Finish()
        {
            if (finish)
                finish();
        }
    } const finish{entry.finish};
    const std::vector<Bytes> seeds = entry.seeds();
    // MakeMutant indexes the seeds without a check of its own, so an empty list has to stop here.
    ASSERT_FALSE(seeds.empty());
    const std::vector<std::string> words = entry.words ? entry.words() : std::vector<std::string>();
    // Unchanged seeds are numbered -1, -2 and so on and must load, even when a single mutant is
    // asked for; mutants of a refused seed would say little about the loader.
    for (size_t i = 0; i < seeds.size(); ++i)
        ASSERT_TRUE(Try(entry, seeds[i], -1 - static_cast<long>(i))) << "seed " << i << " is refused";
    // A fixture alone is asked for by its number (-101 onwards).
    const long only = EnvNumber("VASK_MUTATION_ONLY", -1);
    const std::vector<Bytes> fixtures = entry.fixtures ? entry.fixtures() : std::vector<Bytes>();
    for (size_t i = 0; i < fixtures.size(); ++i)
        if (only < 0 && (only > -101 || only == -101 - static_cast<long>(i)))
            Try(entry, fixtures[i], -101 - static_cast<long>(i));

    // An entry of 300 with a scale of 10 makes 3000 mutants, the first 300 being those of a plain
    // run. Asking for one mutant makes the count 1, and asking for a fixture makes it 0.
    const long count = only >= 0 ? 1 : only <= -101 ? 0 : entry.mutants * EnvNumber("VASK_MUTATION_SCALE", 1);
    long accepted = 0;
    for (long i = 0; i < count; ++i) {
        const long mutant = only >= 0 ? only : i;
        const Bytes bytes = MakeMutant(entry, seeds, words, mutant);
        accepted += Try(entry, bytes, mutant) ? 1 : 0;
    }
    std::printf("%s: %ld mutants, %ld accepted\n", entry.name, count, accepted);
}

// The entry's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Loaders, LoaderMutation, testing::ValuesIn(Loaders()),
                         [](const testing::TestParamInfo<LoaderEntry>& info) { return std::string(info.param.name); });

}  // namespace

// gtest finds this through the argument's namespace and prints the name in place of the raw bytes
// of the entry.
void PrintTo(const LoaderEntry& entry, std::ostream* out)
{
    *out << entry.name;
}

Registration::Registration(const LoaderEntry& entry)
{
    // A second entry of the same name replaces the first without notice.
    Registry()[entry.name] = entry;
}

// The map hands the entries out sorted by name, so the order of the tests does not depend on the
// order of linking.
std::vector<LoaderEntry> Loaders()
{
    std::vector<LoaderEntry> all;
    for (const auto& named : Registry())
        all.push_back(named.second);
    return all;
}

std::string FilePath(const std::string& name)
{
    return World::Get().Folder() + "/" + name;
}

void WriteFile(const std::string& name, const Bytes& bytes)
{
    const std::string path = FilePath(name);
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // Opening truncates, so a short mutant keeps no tail of a longer one before it. The temporary
    // stream closes at the end of the statement, so a loader can open the finished file right
    // away.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every line feed gets a carriage return in front: "a\nb" becomes four bytes. Text that already
// has both would end up with two carriage returns.
Bytes TextBytes(const std::string& text)
{
    Bytes bytes;
    for (char c : text) {
        if (c == '\n')
            bytes.push_back('\r');
        bytes.push_back(static_cast<uint8_t>(c));
    }
    return bytes;
}

void WriteText(const std::string& name, const std::string& text)
{
    WriteFile(name, TextBytes(text));
}

// A file that cannot be opened gives empty bytes and no error, so callers have to check where that
// matters.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes SourceFile(const std::string& relative)
{
    return ReadFile(std::string(VASK_SOURCE_DIR) + "/" + relative);
}

// The tree is written through a temporary file because its writer takes a FILE. A text that does
// not parse fails the running test and gives empty bytes.
Bytes ValueTreeBytes(const std::string& text)
{
    Vask::VScriptBuilderNode root;
    std::string error;
    if (!Vask::Tools::ParseValueTreeText(text.data(), text.size(), root, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    FILE* file = std::tmpfile();
    if (!file)
        return {};
    std::fwrite("VKVS", 1, 4, file);
    root.Write(file);
    // The position after writing is the total size, the four tag bytes included, so it has to be
    // taken before the rewind.
    Bytes bytes(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    const bool read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
    return read ? bytes : Bytes();
}

Bytes ValueTreeFile(const std::string& relative)
{
    const Bytes text = SourceFile(relative);
    return ValueTreeBytes(std::string(text.begin(), text.end()));
}

Vask::RenderServer* Server()
{
    return World::Get().Server();
}

void AtClose(void (*close)())
{
    World::Get().AtClose(close);
}

// Lowest byte first whatever the host's order: 0x12345678 is appended as 78 56 34 12.
void Put32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Only the low 16 bits are kept: 0x12345 is appended as 45 23.
void Put16(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace MutationRun
