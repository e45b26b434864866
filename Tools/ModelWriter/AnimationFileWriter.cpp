/*
 * Turns up to three animation tracks into one chunked byte buffer, and such a buffer into a file.
 * The text entry point loads each track text a description names into a track object and hands the
 * three to the binary writer. ResolveSource makes each text's folder readable through the virtual
 * file system, which the tools start beforehand. No state is kept between calls; results and
 * reasons come back through out and error.
 */
#include "AnimationFileWriter.h"

#include "Animation/AnimationFile.h"
#include "Animation/AnimationTrack.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamWriter.h"
#include "Platform/Vfs/Vfs.h"

#include "../Common/Statements.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

namespace Vask::Tools {

namespace {

// Releases its track however WriteAnimationFileFromText returns, so that a bad line does not leak
// the tracks loaded before it.
struct TrackHolder {
    AnimationTrack* track = nullptr;
    ~TrackHolder()
    {
        if (track)
            track->Release();
    }
};

}  // namespace

bool WriteAnimationFile(AnimationTrack* position, AnimationTrack* rotation, AnimationTrack* scale,
                        std::vector<uint8_t>& out, std::string& error)
{
    MemoryStreamWriter writer;
    writer.WriteUInt32(FileTag("FNAS"));
    writer.WriteUInt32(ANIMATION_FILE_VERSION);
    writer.BeginChunk(FileTag("ANIM"));
    // This array fixes the order of the chunks, rotation, position, scale, whatever the order of
    // the arguments or of the description's lines.
    const struct {
        AnimationTrack* track;
        uint32_t tag;
        int32_t type;
        const char* name;
    } parts[3] = {{rotation, FileTag("AROT"), TrackKeyType::QUAT, "rotation"},
                  {position, FileTag("APOS"), TrackKeyType::POINT3, "position"},
                  {scale, FileTag("ASCL"), TrackKeyType::POINT3, "scale"}};
    for (const auto& part : parts) {
        if (!part.track)
            continue;
        if (part.track->GetKeyType() != part.type) {
            error = std::string("the ") + part.name + " track has the wrong key type";
            return false;
        }
        writer.BeginChunk(part.tag);
        if (!part.track->Write(writer) || !writer.EndChunk()) {
            error = std::string("the ") + part.name + " track cannot be stored";
            return false;
        }
    }
    writer.EndChunk();
    // out is assigned only here, so a refused track leaves the caller's buffer as it was.
    out = writer.GetData();
    return true;
}

bool WriteAnimationFileFromText(const std::string& text, const std::string& folder, std::vector<uint8_t>& out,
                                std::string& error)
{
    TrackHolder tracks[3];  // position, rotation, scale
    std::istringstream lines(text);
    const bool read = ForEachStatement(lines, [&](const std::string& kind, std::istringstream& words, int number) {
        std::string file;
        const int slot = kind == "position" ? 0 : kind == "rotation" ? 1 : kind == "scale" ? 2 : -1;
        if (slot < 0 || !(words >> file)) {
            error = "line " + std::to_string(number) + ": expected rotation, position or scale and a track text";
            return false;
        }
        if (tracks[slot].track) {
            error = "line " + std::to_string(number) + ": a second " + kind + " track";
            return false;
        }
        // The slot owns the track before it is loaded, so a failed load is released as well.
        tracks[slot].track = new AnimationTrack();
        const std::string path = ResolveSource(folder, file);
        if (!tracks[slot].track->LoadTextFile(path.c_str())) {
            error = "line " + std::to_string(number) + ": cannot read " + path;
            return false;
        }
        return true;
    });
    if (!read)
        return false;
    return WriteAnimationFile(tracks[0].track, tracks[1].track, tracks[2].track, out, error);
}

std::string ResolveSource(const std::string& folder, const std::string& file)
{
    std::error_code ec;
    // file must not be empty, as front() reads its first character; a word taken with >> has at
    // least one.
    std::filesystem::path path =
        file.front() == '/' ? std::filesystem::path(file) : std::filesystem::path(folder) / file;
    // The file need not exist for this, and with ec a failure gives an empty path instead of an
    // exception.
    path = std::filesystem::weakly_canonical(path, ec).lexically_normal();
    VFS_AddUserFolder(path.parent_path().c_str());
    return path.string();
}

bool SaveBytes(const char* path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path, "wb");
    // Buffered bytes may fail only when the file is closed, so the count from fwrite is not enough
    // and fclose has its say too.
    bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file && std::fclose(file) != 0)
        ok = false;
    if (!ok)
        std::remove(path);
    return ok;
}

}  // namespace Vask::Tools
