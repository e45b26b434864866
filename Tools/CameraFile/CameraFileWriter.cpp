/*
 * Turns the text form of a camera into the binary file. ParseCameraText fills a CameraFileContent
 * from the script, leaving defaults where a setting is missing, and the content owns the tracks it
 * is given. WriteCameraFile checks the tracks again and streams header, settings and tracks in a
 * fixed order, while SaveCameraFile wraps it with opening, closing and clean-up of the file. The
 * functions report failure by returning false with a message in error.
 */
#include "CameraFileWriter.h"

#include "Animation/AnimationTrack.h"
#include "Core/Stream.h"
#include "Core/TextScript.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Vask::Tools {

namespace {

// The second word of the header: any value but 0.
constexpr uint32_t HEADER_WORD = 1;

std::string LineError(const TextScript& script, const char* what)
{
    return "line " + std::to_string(script.GetTokenLine() + 1) + ": " + what;
}

// The numbers of a "<a, b, ...>" value; false unless there are exactly n.
bool ReadNumbers(TextScript& script, float* out, int32_t n)
{
    char text[TextScript::WORK_SIZE];
    if (!script.GetBracketed(1, text, sizeof(text)))
        return false;
    char* parts[8];
    if (SplitCommaList(text, parts, 8) != n)
        return false;
    // Each part must be a number with nothing but blanks or tabs after it. "1.5 " passes, while
    // "1.5x", "1 2" and an empty part fail.
    for (int32_t i = 0; i < n; ++i) {
        char* end = nullptr;
        out[i] = std::strtof(parts[i], &end);
        while (end && (*end == ' ' || *end == '\t'))
            ++end;
        if (end == parts[i] || (end && *end))
            return false;
    }
    return true;
}

// A "Name = <...>;" setting of n numbers, when present.
bool ReadSetting(TextScript& script, const char* name, float* out, int32_t n, std::string& error)
{
    // A missing key counts as success and leaves out untouched, which is how the defaults survive.
    if (!script.FindKey(name, nullptr))
        return true;
    if (ReadNumbers(script, out, n))
        return true;
    error = LineError(script, (std::string(name) + " needs " + std::to_string(n) + " numbers").c_str());
    return false;
}

// Applied both after parsing and before writing, so content filled in without the parser is held
// to the same rule.
bool CheckTrack(const AnimationTrack& track, int32_t slot, std::string& error)
{
    if (track.GetKeyType() != CameraTrackKeyType(slot)) {
        error = std::string(CameraTrackName(slot)) + "Track: key type " + KeyTypeName(track.GetKeyType()) +
                ", " + KeyTypeName(CameraTrackKeyType(slot)) + " expected";
        return false;
    }
    if (track.GetKeyCount() == 0) {
        error = std::string(CameraTrackName(slot)) + "Track: no keys";
        return false;
    }
    return true;
}

}  // namespace

CameraFileContent::~CameraFileContent()
{
    // Empty slots are null, so only slots that were filled are released.
    for (AnimationTrack*& track : tracks) {
        if (track)
            track->Release();
        track = nullptr;
    }
}

bool ParseCameraText(TextScript& script, CameraFileContent& out, std::string& error)
{
    if (script.FindKey("LookAt", nullptr))
        out.lookAt = script.GetBool(1);
    if (script.FindKey("Fov", nullptr)) {
        char text[TextScript::WORK_SIZE];
        char* end = nullptr;
        if (script.GetWord(1, text, sizeof(text))) {
            StripSemicolon(text);
            out.fov = std::strtof(text, &end);
        }
        // end stays null when no word could be read, so this one test covers a missing value, a
        // word that is no number and trailing characters.
        if (!end || end == text || *end) {
            error = LineError(script, "Fov needs a number");
            return false;
        }
    }
    // The vector members are filled as plain float arrays starting at x, so their components must
    // lie one after another in x, y, z(, w) order.
    if (!ReadSetting(script, "Position", &out.position.x, 3, error) ||
        !ReadSetting(script, "Target", &out.target.x, 3, error) ||
        !ReadSetting(script, "Rotation", &out.rotation.x, 4, error))
        return false;

    for (int32_t slot = 0; slot < CAMERA_TRACK_COUNT; ++slot) {
        const std::string block = std::string(CameraTrackName(slot)) + "Track";
        LineRange body;
        if (!script.FindBlock(block.c_str(), body, nullptr, nullptr, 1))
            continue;
        // The new track belongs to this loop until it is stored in out, so both failure paths must
        // release it.
        auto* track = new AnimationTrack();
        if (!track->ParseText(script, &body)) {
            track->Release();
            error = block + ": no track type";
            return false;
        }
        if (!CheckTrack(*track, slot, error)) {
            track->Release();
            return false;
        }
        // Content that already holds a track in this slot gives it up first, otherwise its
        // reference would leak.
        if (out.tracks[slot])
            out.tracks[slot]->Release();
        out.tracks[slot] = track;
    }
    return true;
}

bool WriteCameraFile(const CameraFileContent& camera, StreamWriter& out, std::string& error)
{
    // All tracks are checked before the first byte goes out, so a bad one leaves the stream
    // untouched.
    for (int32_t slot = 0; slot < CAMERA_TRACK_COUNT; ++slot)
        if (camera.tracks[slot] && !CheckTrack(*camera.tracks[slot], slot, error))
            return false;
    bool ok = out.WriteUInt32(CAMERA_FILE_MAGIC);
    // The write stands before "&& ok" so it is still attempted after an earlier failure, and ok,
    // once false, stays false.
    ok = out.WriteUInt32(HEADER_WORD) && ok;
    ok = out.WriteUInt32(CAMERA_FILE_VERSION) && ok;
    ok = out.WriteInt8(camera.lookAt ? 1 : 0) && ok;
    ok = out.WriteFloat(camera.fov) && ok;
    const float vectors[10] = {camera.position.x, camera.position.y, camera.position.z,
                               camera.target.x,   camera.target.y,   camera.target.z,
                               camera.rotation.x, camera.rotation.y, camera.rotation.z, camera.rotation.w};
    for (float value : vectors)
        ok = out.WriteFloat(value) && ok;
    // Each slot gets a presence byte even when it is empty. With only a position track, one slot
    // writes 1 and its track, the others a single 0.
    for (AnimationTrack* track : camera.tracks) {
        ok = out.WriteInt8(track ? 1 : 0) && ok;
        if (track && !track->Write(out, true)) {
            error = "a track cannot be written";
            return false;
        }
    }
    if (!ok)
        error = "a write failed";
    return ok;
}

bool SaveCameraFile(const CameraFileContent& camera, const char* path, std::string& error)
{
    FileStreamWriter file;
    if (!path || !file.Open(path)) {
        error = std::string("cannot create ") + (path ? path : "");
        return false;
    }
    bool ok = WriteCameraFile(camera, file, error);
    // Close is called even after a failed write, but its own failure is reported only if nothing
    // failed before, so the first error is kept.
    if (!file.Close() && ok) {
        error = std::string("cannot write ") + path;
        ok = false;
    }
    // This comes after Close, since some platforms refuse to delete an open file. A file that
    // could not be opened returned earlier and is not deleted.
    if (!ok)
        std::remove(path);
    return ok;
}

}  // namespace Vask::Tools
