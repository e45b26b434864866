#pragma once
// The loaders' mutation run: every file loader of the engine is fed mutants
// of valid files under AddressSanitizer and UndefinedBehaviorSanitizer. A
// loader may refuse a mutant or accept it, but must not crash, read or write
// out of bounds, leak, hang or allocate far beyond what the file holds.
// Mutants are made from a seed per loader and mutant number, so every run
// tries the same inputs and any one of them can be tried again alone.
//
// A loader joins the run with one registration next to its load function:
//
//   const MutationRun::Registration registration{{"Name", Seeds, Load, 2000}};
//
// A file that ended the run once, made by a fixture function of the entry,
// is tried by every run before the mutants (mutant numbers -101 onwards;
// VASK_MUTATION_ONLY=-101 tries the first fixture alone).
//
// Environment: VASK_MUTATION_SCALE multiplies every loader's mutant count;
// VASK_MUTATION_ONLY=<n> tries mutant n alone (with --gtest_filter naming the
// loader). A mutant that ends the run is written to "mutant-<loader>-<n>.bin"
// in the working folder. VASK_TEST_VERBOSE prints the log of every load.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Vask {
class RenderServer;
}

namespace MutationRun {

using Bytes = std::vector<uint8_t>;

struct LoaderEntry {
    const char* name;
    // Valid files to start from; every one must load.
    std::vector<Bytes> (*seeds)();
    // Loads one file and uses what it accepted; true when it was accepted.
    bool (*load)(const Bytes& file);
    int mutants;
    // Text formats: words spliced into mutants besides random bytes.
    std::vector<std::string> (*words)() = nullptr;
    // Files that once ended the run, tried before the mutants; each may be
    // refused or loaded.
    std::vector<Bytes> (*fixtures)() = nullptr;
    // Takes down what the entry's seeds and loads set up for themselves,
    // once its mutants are done.
    void (*finish)() = nullptr;
};

// Test names show the loader's name.
void PrintTo(const LoaderEntry& entry, std::ostream* out);

// Enters a loader into the run.
struct Registration {
    explicit Registration(const LoaderEntry& entry);
};

// Every registered loader, by name.
std::vector<LoaderEntry> Loaders();

// The folder every loader works in: the virtual file system's loose-file
// root, reached as "test:" and by absolute names; "test:cache/" is the
// "shadercache" folder. A root server lives as long as the run.
std::string FilePath(const std::string& name);
void WriteFile(const std::string& name, const Bytes& bytes);
void WriteText(const std::string& name, const std::string& text);  // "\n" written as CR LF
Bytes ReadFile(const std::string& path);
Bytes TextBytes(const std::string& text);  // "\n" as CR LF
// A render server with a windowed device in a hidden window, made on first use.
Vask::RenderServer* Server();
// Runs when the run ends, before the render server goes: for the servers a
// loader made on top of it (last made, first closed).
void AtClose(void (*close)());
// A file of the project's source tree, read whole.
Bytes SourceFile(const std::string& relative);

// A value-tree file ("VKVS" and the tree) from its text form, and from a
// text file of the source tree; empty when the text does not compile.
Bytes ValueTreeBytes(const std::string& text);
Bytes ValueTreeFile(const std::string& relative);

// Little-endian fields.
void Put32(Bytes& out, uint32_t value);
void Put16(Bytes& out, uint32_t value);

}  // namespace MutationRun
