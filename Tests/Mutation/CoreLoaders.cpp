// Loaders of the engine core: value trees, chunk streams and chunk files,
// text scripts and console command files.
#include "MutationRun.h"

#include "Core/ChunkFile.h"
#include "Core/ChunkReader.h"
#include "Core/CommandArgs.h"
#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Core/SettingsFile.h"
#include "Base/Log.h"
#include "Core/TextScript.h"
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"
#include "Core/VScriptMemoryStream.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace MutationRun {

namespace {

using namespace Vask;

// Returns the whole file from its start and leaves it open for the caller to close. The rewind is
// also what allows reading right after writing on the same stream.
Bytes Slurp(FILE* file)
{
    Bytes bytes;
    std::rewind(file);
    // An int, not a char, so that a 0xFF byte stays distinct from EOF.
    int c;
    while ((c = std::fgetc(file)) != EOF)
        bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

// --- value trees -------------------------------------------------------------------

std::vector<Bytes> ValueTreeSeeds()
{
    // The tree holds int, float, string, bool and text values, an attribute with three values, and
    // nodes both with and without a value of their own. Adding to it changes the totals written
    // below.
    VScriptBuilderNode root;
    root.AddAttribute("version")->AddInt(-3);
    VScriptBuilderNode* video = root.AddChild("Video", "main");
    VScriptBuilderAttribute* mode = video->AddAttribute("Mode");
    mode->AddInt(1024);
    mode->AddInt(768);
    mode->AddFloat(1.5f);
    video->AddAttribute("Name")->AddString("korvex");
    video->AddAttribute("Windowed")->AddBool(true);
    VScriptBuilderNode* inner = video->AddChild("Inner");
    inner->AddAttribute("Note")->AddText("text value");
    inner->AddChild("Leaf", "value")->AddAttribute("f")->AddFloat(-2.0f);
    root.AddChild("Sound")->AddAttribute("Volume")->AddFloat(0.7f);

    FILE* file = std::tmpfile();
    // The four-byte tag is written by hand ahead of the tree; LoadValueTree checks it and steps
    // over it before Read.
    std::fwrite("VKVS", 1, 4, file);
    root.Write(file);
    const Bytes counted100 = Slurp(file);
    std::fclose(file);
    // The counted version carries the totals (nodes, attributes, values)
    // after the version word.
    Bytes counted101 = counted100;
    // Byte 4 is the first byte of the version word, right after the four-byte tag.
    counted101[4] = 0x01;
    Bytes totals;
    // The totals must match the tree above: five nodes (root, Video, Inner, Leaf, Sound), seven
    // attributes, and nine values, because Mode alone holds three.
    Put32(totals, 5);
    Put32(totals, 7);
    Put32(totals, 9);
    // Offset 8 is the end of the tag and the version word, four bytes each.
    counted101.insert(counted101.begin() + 8, totals.begin(), totals.end());
    return {counted100, counted101};
}

// Visits every node of a loaded tree and reads every value.
void Walk(const VScriptNode& root)
{
    // An explicit stack keeps the depth of a mutated tree from using up the call stack.
    std::vector<const VScriptNode*> stack{&root};
    while (!stack.empty()) {
        const VScriptNode* node = stack.back();
        stack.pop_back();
        for (int i = 0; i < node->attributeCount; ++i) {
            const VScriptAttribute* a = node->AttributeAt(i);
            // The signature is tried on each attribute whatever it holds, so counts and types that
            // do not fit it are met as well.
            a->MatchesSignature("iif");
            for (int v = 0; v < a->valueCount; ++v) {
                const VScriptValue* value = a->GetValue(v);
                value->GetFloat();
                (void)value->text.Length();
            }
        }
        // The lookups start from each node in turn, not just the root, so they also run where the
        // names are absent.
        int32_t n = 0;
        node->GetInt("version", n);
        node->FindNodeByPath("Video/Inner/Leaf");
        node->CountChildren("Leaf");
        for (int i = 0; i < node->childCount; ++i)
            stack.push_back(node->ChildAt(i));
    }
}

bool LoadValueTree(const Bytes& file)
{
    // The size test comes first, so memcmp does not read past a shorter input.
    if (file.size() < 4 || std::memcmp(file.data(), "VKVS", 4) != 0)
        return false;
    VScriptMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    // Read expects to start behind the tag.
    stream.Seek(4, 0);
    VScript doc;
    if (!doc.Read(&stream, "mutant.vaskvs"))
        return false;
    Walk(doc);
    return true;
}

const Registration valueTree{{"ValueTree", ValueTreeSeeds, LoadValueTree, 30000}};

// --- the settings file ---------------------------------------------------------------

const SettingsValue SETTINGS[] = {
    SettingsValue::Int(SETTINGS_VIDEO, SETTINGS_MODE_WIDTH, 1024),
    SettingsValue::Bool(SETTINGS_VIDEO, SETTINGS_MODE_WINDOWED, true),
    SettingsValue::Float(SETTINGS_VIDEO, SETTINGS_GAMMA, 1.2f),
    SettingsValue::Int(SETTINGS_SOUND, SETTINGS_SND_VOLUME, 200),
    SettingsValue::Float(SETTINGS_ENGINE, SETTINGS_GRASS_VIEW_DIST, 40.0f),
};

std::vector<Bytes> SettingsSeeds()
{
    // The first three entries of SETTINGS, all video, go in as one list and the sound and engine
    // entries as the other. Reordering SETTINGS would break this split.
    const std::string path = FilePath("seed-settings.vaskvs");
    UpdateSettingsFile(path.c_str(), SETTINGS, 3, SETTINGS + 3, 2, true);
    return {ReadFile(path)};
}

// A settings file that loads is written again with values replaced and
// added, as both programs write it.
bool LoadSettings(const Bytes& file)
{
    WriteFile("mutant-settings.vaskvs", file);
    const std::string path = FilePath("mutant-settings.vaskvs");
    VScript tree;
    if (!LoadSettingsFile(path.c_str(), &tree))
        return false;
    Walk(tree);
    // All five entries go in as the first list and the second stays empty. The tree was walked
    // before this, since the call rewrites the file it came from.
    UpdateSettingsFile(path.c_str(), SETTINGS, 5, nullptr, 0, true);
    return true;
}

const Registration settingsFile{{"SettingsFile", SettingsSeeds, LoadSettings, 500}};

// --- chunk streams and chunk files ------------------------------------------------

constexpr uint32_t MESH = 0x4853454D;  // "MESH"
// The constants spell their tags from the low byte up: here 0x56, 0x45, 0x52, 0x54 are V, E, R, T.
constexpr uint32_t VERT = 0x54524556;  // "VERT"
constexpr uint32_t NAME = 0x454D414E;  // "NAME"
constexpr uint32_t IDXS = 0x53584449;  // "IDXS"

// The size word counts the payload alone, not the eight bytes of id and size: nine floats give a
// size of 36 and a chunk of 44 bytes. A payload may itself be a run of chunks.
void PutChunk(Bytes& out, uint32_t id, const Bytes& payload)
{
    Put32(out, id);
    Put32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<Bytes> ChunkSeeds()
{
    Bytes vertices;
    // Nine floats from 0 to 4 make three whole vectors, so the vector read in LoadChunkFile takes
    // all of them.
    for (int i = 0; i < 9; ++i) {
        const float f = static_cast<float>(i) * 0.5f;
        uint32_t bits;
        // Copying the bytes keeps the float's bit pattern, where a cast would convert the number.
        std::memcpy(&bits, &f, 4);
        Put32(vertices, bits);
    }
    Bytes indices;
    for (uint32_t i : {0u, 1u, 2u, 2u, 1u, 0u})
        Put16(indices, i);
    // Two zero-terminated strings. The second has a space in it, one of the delimiters WalkChunk
    // passes to ReadToken.
    const Bytes name = {'c', 'r', 'a', 't', 'e', 0, 'l', 'i', 'd', ' ', 'x', 0};
    Bytes mesh;
    PutChunk(mesh, VERT, vertices);
    PutChunk(mesh, IDXS, indices);
    PutChunk(mesh, NAME, name);
    Bytes nested;
    // The mesh payload is wrapped here and once more below, so the first seed has a MESH inside a
    // MESH before any data chunk.
    PutChunk(nested, MESH, mesh);
    Bytes file;
    PutChunk(file, MESH, nested);
    PutChunk(file, NAME, name);
    Bytes flat;
    PutChunk(flat, VERT, vertices);
    PutChunk(flat, IDXS, indices);
    // The order matters: ChunkFileSeeds picks the flat seed by its index, 1.
    return {file, flat};
}

// Walks a chunk and everything nested in it, as model readers do.
void WalkChunk(MemoryChunk& top)
{
    struct Level {
        MemoryChunk* chunk;
        int depth;
    };
    // Holds each chunk allocated below, including the spare one left when NextChild fails, so the
    // loop at the end frees them all. The top chunk belongs to the caller and is not in it.
    std::vector<MemoryChunk*> owned;
    std::vector<Level> stack{{&top, 0}};
    char token[64];
    while (!stack.empty()) {
        const Level level = stack.back();
        stack.pop_back();
        MemoryChunk& chunk = *level.chunk;
        chunk.FindChild(NAME, true);
        // The reads below start from the beginning wherever the search left the position; the
        // second Seek does the same for the walk over the children.
        chunk.Seek(0);
        chunk.ReadToken(token, sizeof(token), " \t");
        chunk.SkipToken(",");
        chunk.Skip(4);
        uint8_t bytes[16];
        chunk.Read(bytes, sizeof(bytes));
        chunk.Seek(0);
        auto* child = new MemoryChunk();
        owned.push_back(child);
        // The depth test stops the descent at level 16, however deeply a mutated file nests. A
        // filled child stays on the stack, so a new object is needed for the next one.
        while (level.depth < 16 && chunk.NextChild(*child)) {
            stack.push_back({child, level.depth + 1});
            child = new MemoryChunk();
            owned.push_back(child);
        }
    }
    for (MemoryChunk* chunk : owned)
        delete chunk;
}

bool LoadChunkStream(const Bytes& file)
{
    VScriptMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    ChunkFile reader;
    reader.SetStream(&stream);
    int chunks = 0;
    MemoryChunk chunk;
    while (reader.ReadChunk(chunk)) {
        WalkChunk(chunk);
        // The same object takes the next chunk, so its contents are released first.
        chunk.Free();
        ++chunks;
    }
    // Accepts the input only if at least one chunk was read and the stream ended exactly behind
    // the last; leftover bytes count as a refusal.
    return chunks > 0 && stream.Tell() == stream.Size();
}

const Registration chunkStream{{"ChunkStream", ChunkSeeds, LoadChunkStream, 20000}};

// Reads chunks by kind through the typed reads of a chunk file.
bool LoadChunkFile(const Bytes& file)
{
    VScriptMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    ChunkFile reader;
    reader.SetStream(&stream);
    bool whole = true;
    while (whole && stream.Tell() < stream.Size()) {
        // Both start at zero, so a header that leaves them untouched is refused below like one
        // that is all zeros.
        uint32_t tag = 0;
        uint32_t size = 0;
        reader.ReadChunkHeader(tag, size);
        if (tag == 0 && size == 0)
            return false;
        switch (tag) {
        case VERT: {
            // The extra element keeps the buffer from being empty when size is below four.
            std::vector<float> values(size / 4 + 1);
            // Whole vectors are read first, then the floats left over, which reuse the start of
            // the buffer. A size of 44 gives three vectors and, from the remaining 8 bytes, two
            // floats.
            whole = reader.ReadVec3Array(values.data(), size / 12) && reader.ReadFloatArray(values.data(), size % 12 / 4);
            break;
        }
        case IDXS: {
            std::vector<int16_t> values(size / 2 + 1);
            whole = reader.ReadInt16Array(values.data(), size / 2);
            break;
        }
        case NAME: {
            String first;
            char second[8];
            whole = reader.ReadString(first) && reader.ReadCString(second, sizeof(second));
            break;
        }
        case MESH:
            break;  // its children follow
        default: {
            // Any other tag is read as plain 32-bit integers, so a mutated tag still has its
            // payload consumed.
            std::vector<int32_t> values(size / 4 + 1);
            whole = reader.ReadInt32Array(values.data(), size / 4);
            break;
        }
        }
    }
    return whole;
}

// The flat seed has only VERT and IDXS chunks, each of which has a typed read in LoadChunkFile.
std::vector<Bytes> ChunkFileSeeds()
{
    return {ChunkSeeds()[1]};
}

const Registration chunkFile{{"ChunkFile", ChunkFileSeeds, LoadChunkFile, 20000}};

// --- text scripts ------------------------------------------------------------------

std::vector<std::string> TextWords()
{
    // Punctuation, line ends and values, along with names that LoadTextScript searches for, so
    // that mutations can form new blocks and keys.
    return {"{", "}", "\r\n", "\r", "//", "\"", "<", ">", "=", "(", ")", ",", ";", "block", "key", "0.5",
            "-12", "true", "include_common", "renderingpass", "Technique", "Pass"};
}

std::vector<Bytes> TextScriptSeeds()
{
    // The inline text contains the block, nested, inner, deep and key names that LoadTextScript
    // asks for, so those searches have something to find.
    return {SourceFile("Tests/Fixtures/TextScript/Sample.vask"), SourceFile("Data/Shaders/FX/LitTextured.sha"),
            TextBytes("key 1 2.5 word \"quoted text\" <bracketed, list>\nblock value\n{\n    inner = 3\n"
                      "    block nested\n    {\n        deep true\n    }\n}\n// comment\nlast ;\n")};
}

bool LoadTextScript(const Bytes& file)
{
    WriteFile("script.vask", file);
    TextScript script;
    if (!script.Load(FilePath("script.vask").c_str()))
        return false;
    // FindBlock and FindNextBlock get this buffer without a size, which is why it has the class's
    // own WORK_SIZE.
    char buffer[TextScript::WORK_SIZE];
    for (uint32_t i = 0; i < script.GetLineCount(); ++i) {
        // The token calls below work on the line read last, so a line that fails is skipped.
        if (!script.ReadLine(i))
            continue;
        for (int32_t t = 0; t < script.GetTokenCount(); ++t) {
            // Each token is read as every type, whether or not it looks like one.
            script.GetFloat(t);
            script.GetInt(t);
            script.GetBool(t);
            script.GetWord(t, buffer, sizeof(buffer));
            script.GetQuoted(t, buffer, sizeof(buffer));
            // The limit of 8 is deliberately short of the buffer: the seed's "bracketed, list" is
            // longer than that.
            script.GetBracketed(t, buffer, 8);
        }
        script.IsAssignment();
    }
    for (const char* name : {"block", "renderingpass", "Technique", "Pass", "nested"}) {
        LineRange body;
        // Occurrences are numbered from 1, and the loop ends at the first one missing. The range
        // found in body then confines the searches inside it.
        for (int32_t n = 1; n <= 4 && script.FindBlock(name, body, buffer, nullptr, n); ++n) {
            script.CountBlocks("block", &body);
            script.FindKey("inner", &body);
            script.CountKeys("deep", &body);
        }
        // The script keeps its place between FindNextBlock calls, so each name has to start with a
        // reset.
        script.ResetBlockRange();
        while (script.FindNextBlock(name, body, buffer)) {
        }
    }
    script.ResetKeyRange();
    while (script.FindNextKey("key")) {
    }
    return true;
}

const Registration textScript{{"TextScript", TextScriptSeeds, LoadTextScript, 1000, TextWords}};

// --- console command files -------------------------------------------------------

ConVar m_number("m_number", 1);
// With m_number, these give one variable each of int, float, string and bool; the seeds and
// CommandWords refer to them by name.
ConVar m_scale("m_scale", 0.5f);
ConVar m_name("m_name", "start");
ConVar m_flag("m_flag", false);

// A command file is never refused: each line runs or does nothing.

// A command that reads its arguments and runs one more line when asked.
void MutationCommand(CommandArgs* args, LogSink* output, void*)
{
    // Arguments pass through "%s", so a percent sign in mutated text is printed and not taken as a
    // format.
    for (int32_t i = 0; i < args->GetCount(); ++i)
        LogSink::Printf(output, "%s", args->GetArg(i));
    // The count is tested before arguments 1 and 2 are touched. For m_command run "m_number 7",
    // argument 1 is run and argument 2 is the line to execute.
    if (args->GetCount() > 2 && std::strcmp(args->GetArg(1), "run") == 0) {
        // A copy, so the line does not depend on the argument storage while the nested command is
        // parsed.
        const std::string line = args->GetArg(2);
        ExecuteCommand(line.c_str(), output);
    }
}
ConCommand m_command("m_command", MutationCommand);

// Discards what the commands print, which would otherwise be output for each mutated file.
class DropSink : public LogSink {
public:
    void Write(const char*) override {}
};

std::vector<std::string> CommandWords()
{
    // The numbers sit at the edges of conversion: 4294967296 is one more than 32 unsigned bits
    // hold, and -1e40 is beyond the range of a float.
    return {"m_number", "m_scale", "m_name", "m_flag", "m_command", "run", "\r\n", ";", "//", "\"", " ",
            "4294967296", "-1e40", "nan"};
}

std::vector<Bytes> CommandFileSeeds()
{
    return {SourceFile("Tests/Fixtures/Console/Startup.vask"),
            TextBytes("m_number 42\nm_scale 2.5\nm_name \"a b c\"\n; comment\nm_flag 1\n"
                      "m_command run \"m_number 7\"\nm_command one two three\n// end\n")};
}

bool LoadCommandFile(const Bytes& file)
{
    WriteFile("commands.vask", file);
    DropSink sink;
    // Values set by one file are not put back here, so the variables carry them into the next run.
    ExecFile(FilePath("commands.vask").c_str(), &sink);
    return true;
}

const Registration commandFile{{"CommandFile", CommandFileSeeds, LoadCommandFile, 1000, CommandWords}};

}  // namespace

}  // namespace MutationRun
