/*
 * Turns an effect text into the bytes of an effect file in two stages, joined by one plain struct.
 * The parser splits a line into tokens and hands them to the handler of the innermost open block
 * (effect, system or track), which stores values or opens and closes blocks. The writer checks the
 * whole effect first and then emits little-endian fields in a fixed order. Limits such as
 * capacity, key counts and name lengths belong to the writer, so an effect filled in by code meets
 * the same checks as a parsed one.
 */
#include "EffectWriter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace Vask::Tools {

namespace {

// The error texts in CheckSystem and WriteEffectFile spell these limits out as plain numbers, so a
// change here has to be made there too.
constexpr uint32_t MAX_KEYS = 256;
constexpr uint32_t MAX_CAPACITY = 65536;
constexpr size_t MAX_SYSTEMS = 8;

// Where a track goes in the system payload.
struct TrackInfo {
    const char* name;
    int mask;  // 1 or 2
    // Set in that mask when the system has the track. A bit is unique only within its mask: 0x2 is
    // rotation in mask 1 and lifetime in mask 2.
    uint32_t bit;
    int values;  // 1 float, 3 point, 4 colour
};

// WriteSystem walks this table, so tracks land in the file in table order, whatever their order in
// the text. Moving an entry changes the file layout.
const TrackInfo TRACKS[] = {
    {"rotation", 1, 0x2, 3},         {"scale", 1, 0x4, 3},          {"offset", 1, 0x8, 3},
    {"alpha", 1, 0x10, 1},           {"rate", 1, 0x20, 1},          {"lifetime", 2, 0x2, 1},
    {"attractstrength", 2, 0x4, 3},  {"attractpoint", 2, 0x8, 3},   {"colour", 2, 0x10, 4},
    {"size", 2, 0x20, 1},            {"velocity", 2, 0x40, 3},      {"velocity2", 2, 0x80, 3},
    {"emit", 2, 0x100, 3},
};

// Exact, case-sensitive match. The result points into the static table and is null for an unknown
// name.
const TrackInfo* FindTrack(const std::string& name)
{
    for (const TrackInfo& info : TRACKS)
        if (name == info.name)
            return &info;
    return nullptr;
}

// A shape's number in the file is its place here plus one: "line" is 1 and "points" is 8.
// Reordering the names would renumber the shapes, and CheckSystem's test for 8 would no longer
// mean "points".
const char* const SHAPES[] = {"line", "disc", "sphere", "box", "cylinder", "ring", "annulus", "points"};

std::vector<std::string> Tokens(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        // A comment starts only where a token could start, so "a#b" stays one token while "a #b"
        // yields just "a".
        if (line[i] == '#')
            break;
        std::string token;
        if (line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            // Quotes let a token hold spaces or "#", or be empty. Without a closing quote the
            // token runs to the end of the line.
            token = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
                token += line[i++];
        }
        out.push_back(token);
    }
    return out;
}

// The whole token must be used up, so "1.5x" is refused. The output is written even on failure, so
// callers have to test the result.
bool ToFloat(const std::string& s, float& out)
{
    char* end = nullptr;
    out = std::strtof(s.c_str(), &end);
    return !s.empty() && end && *end == 0;
}

bool ToUInt(const std::string& s, uint32_t& out)
{
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x200" is 512, and a leading zero means octal, so
    // "010" is 8.
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    out = static_cast<uint32_t>(v);
    // strtoull accepts a minus sign and wraps the value round, hence the test on the first
    // character. A number too large for 64 bits comes back as the largest value and fails the
    // 32-bit limit.
    return !s.empty() && end && *end == 0 && v <= 0xFFFFFFFFull && s[0] != '-';
}

class Parser {
public:
    Parser(EffectText& out, std::string& error) : m_out(out), m_error(error) {}

    bool Parse(const std::string& text)
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // Counted before blank and comment lines are skipped, so that error messages give the
            // line number an editor shows.
            ++m_line;
            const std::vector<std::string> t = Tokens(line);
            if (t.empty())
                continue;
            if (!Line(t))
                return false;
        }
        if (m_track || m_system)
            return Fail("\"end\" missing at the end of the text");
        if (m_out.name.empty())
            return Fail("no \"effect\" name");
        return true;
    }

private:
    // Returns false so that a handler can report and leave in one statement. A later call replaces
    // the earlier message.
    bool Fail(const std::string& what)
    {
        m_error = "line " + std::to_string(m_line) + ": " + what;
        return false;
    }

    // Reads count numbers starting at token first. The size test comes before any indexing; tokens
    // beyond the needed ones are ignored here.
    bool Floats(const std::vector<std::string>& t, size_t first, size_t count, float* out)
    {
        if (t.size() < first + count)
            return Fail("\"" + t[0] + "\" needs " + std::to_string(count) + " numbers");
        for (size_t i = 0; i < count; ++i)
            if (!ToFloat(t[first + i], out[i]))
                return Fail("not a number: " + t[first + i]);
        return true;
    }

    bool UInt(const std::vector<std::string>& t, size_t at, uint32_t& out)
    {
        if (t.size() <= at || !ToUInt(t[at], out))
            return Fail("\"" + t[0] + "\" needs a whole number");
        return true;
    }

    bool Line(const std::vector<std::string>& t)
    {
        // The track is tested first because it is open only inside an open system, when both
        // pointers are set. The order matters: "end" must close the track before it can close the
        // system, and "rate" or "alpha" mean different things at each level.
        if (m_track)
            return KeyLine(t);
        if (m_system)
            return SystemLine(t);
        return EffectLine(t);
    }

    bool EffectLine(const std::vector<std::string>& t)
    {
        const std::string& k = t[0];
        if (k == "effect") {
            if (t.size() < 2)
                return Fail("\"effect\" needs a name");
            m_out.name = t[1];
            return true;
        }
        if (k == "class")
            return UInt(t, 1, m_out.classId);
        if (k == "version")
            return UInt(t, 1, m_out.version);
        if (k == "box")
            return Floats(t, 1, 6, m_out.box);
        if (k == "duration")
            return UInt(t, 1, m_out.duration);
        if (k == "looping") {
            m_out.looping = true;
            return true;
        }
        if (k == "cull")
            return Floats(t, 1, 1, &m_out.cull);
        if (k == "flags")
            return UInt(t, 1, m_out.flags);
        if (k == "setting")
            return UInt(t, 1, m_out.setting);
        if (k == "system") {
            m_out.systems.emplace_back();
            // Points into the vector, which would dangle if the vector grew. That cannot happen
            // while it is set, because "system" is understood only at effect level, after "end"
            // has cleared the pointer.
            m_system = &m_out.systems.back();
            m_system->name = t.size() > 1 ? t[1] : "";
            return true;
        }
        return Fail("unknown setting \"" + k + "\"");
    }

    bool SystemLine(const std::vector<std::string>& t)
    {
        EffectSystemText& s = *m_system;
        const std::string& k = t[0];
        if (k == "end") {
            m_system = nullptr;
            return true;
        }
        if (k == "class")
            return UInt(t, 1, s.classId);
        if (k == "capacity")
            return UInt(t, 1, s.capacity);
        if (k == "flags")
            return UInt(t, 1, s.flags);
        if (k == "rate")
            return Floats(t, 1, 1, &s.rate);
        if (k == "alpha")
            return Floats(t, 1, 1, &s.alpha);
        if (k == "word")
            return UInt(t, 1, s.word);
        if (k == "blend")
            return UInt(t, 1, s.blend);
        if (k == "animate") {
            // The word counts only as the third token, and a repeated "animate" without it
            // switches looping off again.
            s.loop = t.size() > 2 && t[2] == "loop";
            return Floats(t, 1, 1, &s.animSpeed);
        }
        if (k == "frame") {
            float f[8];
            // Read into a local array first, so the list grows by whole frames only. WriteSystem
            // relies on this when it divides the length by 8.
            if (!Floats(t, 1, 8, f))
                return false;
            s.frames.insert(s.frames.end(), f, f + 8);
            return true;
        }
        if (k == "grid")
            return Grid(t, s);
        if (k == "texture")
            return Texture(t, s);
        if (k == "lifetime" || k == "size") {
            float v[2] = {0.0f, 0.0f};
            // The spread is optional. "size 2 0.5" reads both numbers, while "size 2" reads one
            // and stores a spread of 0, also clearing one set by an earlier line.
            if (!Floats(t, 1, t.size() > 2 ? 2 : 1, v))
                return false;
            (k == "size" ? s.size : s.lifetime) = v[0];
            (k == "size" ? s.sizeSpread : s.lifetimeSpread) = v[1];
            return true;
        }
        if (k == "colour") {
            uint32_t c[4];
            // The range is checked on the full number before it is narrowed, as 256 would
            // otherwise turn into 0. This message replaces the one UInt has just set.
            for (int i = 0; i < 4; ++i)
                if (!UInt(t, 1 + static_cast<size_t>(i), c[i]) || c[i] > 255)
                    return Fail("\"colour\" needs four values 0 to 255");
            for (int i = 0; i < 4; ++i)
                s.colour[i] = static_cast<uint8_t>(c[i]);
            return true;
        }
        if (k == "jitter")
            return Floats(t, 1, 3, s.jitter);
        // Tokens 1 to 3 are the point and 4 to 6 the strength, so a full line has seven tokens.
        if (k == "attract")
            return Floats(t, 1, 3, s.attractPoint) && Floats(t, 4, 3, s.attractStrength);
        if (k == "shape")
            return Shape(t, s);
        if (k == "radius")
            return Floats(t, 1, 1, &s.radius);
        if (k == "extent")
            return Floats(t, 1, 1, &s.extentX) && Floats(t, 2, 1, &s.extentZ);
        if (k == "line")
            return Floats(t, 1, 3, s.line);
        if (k == "offset")
            return Floats(t, 1, 3, s.offset);
        // The step is read only when a third token exists; otherwise it keeps its earlier value.
        if (k == "seed")
            return UInt(t, 1, s.seed) && (t.size() < 3 || UInt(t, 2, s.seedStep));
        if (k == "point") {
            float p[3];
            if (!Floats(t, 1, 3, p))
                return false;
            s.points.insert(s.points.end(), p, p + 3);
            return true;
        }
        if (k == "track") {
            // Unknown names are refused here, which is what lets KeyLine use the result of
            // FindTrack without a null test.
            if (t.size() < 2 || !FindTrack(t[1]))
                return Fail("unknown track \"" + (t.size() > 1 ? t[1] : std::string()) + "\"");
            // A second track of the same name would never be written, because TrackOf returns the
            // first match.
            for (const EffectTrackText& other : s.tracks)
                if (other.name == t[1])
                    return Fail("track \"" + t[1] + "\" given twice");
            s.tracks.emplace_back();
            // Stays valid for the same reason as the system pointer: no track can be added until
            // "end" closes this one.
            m_track = &s.tracks.back();
            m_track->name = t[1];
            m_track->smooth = t.size() > 2 && t[2] == "smooth";
            return true;
        }
        return Fail("unknown system setting \"" + k + "\"");
    }

    // Appends its cells to the frames already given, so "frame" and "grid" lines can be mixed and
    // the order of the text is the frame order.
    bool Grid(const std::vector<std::string>& t, EffectSystemText& s)
    {
        uint32_t columns = 0, rows = 0;
        if (!UInt(t, 1, columns) || !UInt(t, 2, rows) || columns < 1 || rows < 1 || columns * rows > 4096)
            return Fail("\"grid\" needs columns and rows (at most 4,096 cells)");
        const float w = 1.0f / static_cast<float>(columns), h = 1.0f / static_cast<float>(rows);
        // Cells run left to right, then top to bottom. In a 4 by 4 grid, frame 5 is row 1, column
        // 1 and covers 0.25 to 0.5 in both u and v.
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < columns; ++c) {
                const float u0 = static_cast<float>(c) * w, u1 = static_cast<float>(c + 1) * w;
                const float v0 = static_cast<float>(r) * h, v1 = static_cast<float>(r + 1) * h;
                // Corners go round the cell from the top left: top right, bottom right, bottom
                // left. v grows downwards here; WriteSystem turns it over.
                const float f[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
                s.frames.insert(s.frames.end(), f, f + 8);
            }
        }
        return true;
    }

    bool Texture(const std::vector<std::string>& t, EffectSystemText& s)
    {
        if (t.size() < 2)
            return Fail("\"texture\" needs a name");
        s.texture = t[1];
        size_t i = 2;
        // The token after the name is a prefix unless it is "mips". In "texture smoke fx mips 3"
        // the index moves from 2 to 3, where "mips" is found with its value at 4.
        if (i < t.size() && t[i] != "mips")
            s.prefix = t[i++];
        if (i < t.size()) {
            if (t[i] != "mips" || i + 1 >= t.size())
                return Fail("\"texture\": mips none, default or a number");
            // The two words are shorthand for numbers, so "mips none" and "mips 0" store the same
            // value, as do "mips default" and "mips 255".
            const std::string& m = t[i + 1];
            if (m == "none")
                s.mips = 0;
            else if (m == "default")
                s.mips = 255;
            else if (!ToUInt(m, s.mips))
                return Fail("\"texture\": mips none, default or a number");
        }
        return true;
    }

    bool Shape(const std::vector<std::string>& t, EffectSystemText& s)
    {
        if (t.size() < 2)
            return Fail("\"shape\" needs a name");
        for (uint32_t i = 0; i < 8; ++i) {
            if (t[1] == SHAPES[i]) {
                s.shape = i + 1;
                return true;
            }
        }
        return Fail("unknown shape \"" + t[1] + "\"");
    }

    // Reads one key. The number of values comes from the track's kind: a colour key has its time
    // in token 0, values in 1 to 4 and options from token 5.
    bool KeyLine(const std::vector<std::string>& t)
    {
        if (t[0] == "end") {
            m_track = nullptr;
            return true;
        }
        const int values = FindTrack(m_track->name)->values;
        // Starts zeroed, so a key without a spread is written with zeros in its place.
        EffectKeyText key;
        if (!Floats(t, 0, 1, &key.time) || !Floats(t, 1, static_cast<size_t>(values), key.value))
            return false;
        size_t i = 1 + static_cast<size_t>(values);
        bool flagsGiven = false;
        // Options may come in either order, and explicit flags win both ways. For a one-value
        // track, "0 1 spread 0.5 flags 4" first sets 0x1 and then replaces it with 4; with "flags"
        // first, flagsGiven keeps the spread from adding 0x1.
        while (i < t.size()) {
            if (t[i] == "spread") {
                if (!Floats(t, i + 1, static_cast<size_t>(values), key.spread))
                    return false;
                if (!flagsGiven)
                    key.flags |= 0x1;
                i += 1 + static_cast<size_t>(values);
            } else if (t[i] == "flags") {
                if (!UInt(t, i + 1, key.flags))
                    return false;
                flagsGiven = true;
                i += 2;
            } else {
                return Fail("unexpected \"" + t[i] + "\" in a key");
            }
        }
        m_track->keys.push_back(key);
        return true;
    }

    EffectText& m_out;
    std::string& m_error;
    int m_line = 0;
    EffectSystemText* m_system = nullptr;
    EffectTrackText* m_track = nullptr;
};

// Little-endian output.
struct Out {
    // Refers to the caller's buffer and appends to it, so the buffer must outlive this writer.
    std::vector<uint8_t>& bytes;
    void U8(uint8_t v) { bytes.push_back(v); }
    void U32(uint32_t v)
    {
        // Lowest byte first, whatever the byte order of the machine: 0x12345678 becomes 78 56 34
        // 12.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void F32(float f)
    {
        uint32_t v;
        // Copies the bit pattern instead of converting the number: 1.0 is written as 0x3F800000,
        // not as 1.
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void F32s(const float* f, int n)
    {
        for (int i = 0; i < n; ++i)
            F32(f[i]);
    }
    // Tags go out in reading order, unlike an identifier from NameId, which U32 writes with its
    // last character first.
    void Tag(const char* t)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(t[i]));
    }
    void Text(const std::string& s)
    {
        if (s.empty()) {
            U8(0);
            return;
        }
        // The length byte counts the closing zero: "ab" becomes 3, 'a', 'b', 0, and an empty text
        // is a lone 0. A text can therefore have at most 254 characters, which CheckSystem
        // ensures.
        U8(static_cast<uint8_t>(s.size() + 1));
        bytes.insert(bytes.end(), s.begin(), s.end());
        U8(0);
    }
};

bool IsNameId(const std::string& name)
{
    if (name.empty() || name.size() > 4)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Packs four characters with the first in the highest byte and pads short names with spaces:
// "SMOK" gives 0x534D4F4B and "AB" gives 0x41422020. Further characters would be dropped, so
// IsNameId has to pass first.
uint32_t NameId(const std::string& name)
{
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i)
        code = code << 8 | static_cast<uint8_t>(i < name.size() ? name[i] : ' ');
    return code;
}

void WriteTrack(Out& out, const EffectTrackText& track, int values)
{
    // Sorted in a copy, as the effect is read-only here. The stable sort keeps keys of equal time
    // in text order, so the output does not depend on the sort's inner workings.
    std::vector<EffectKeyText> keys = track.keys;
    std::stable_sort(keys.begin(), keys.end(),
                     [](const EffectKeyText& a, const EffectKeyText& b) { return a.time < b.time; });
    out.U32(static_cast<uint32_t>(keys.size()));
    out.U32(track.smooth ? 1u : 0u);
    for (const EffectKeyText& key : keys) {
        out.F32(key.time);
        out.U32(key.flags);
        // A colour key takes one byte per channel instead of a float. With time and flags, a
        // colour key is 16 bytes, a one-value key also 16 and a point key 32.
        if (values == 4) {
            for (int i = 0; i < 4; ++i)
                out.U8(static_cast<uint8_t>(key.value[i]));
            for (int i = 0; i < 4; ++i)
                out.U8(static_cast<uint8_t>(key.spread[i]));
        } else {
            out.F32s(key.value, values);
            out.F32s(key.spread, values);
        }
    }
}

// Null means that the system has no such track. Both the masks and the track data depend on this
// lookup, so they agree on what is present.
const EffectTrackText* TrackOf(const EffectSystemText& s, const char* name)
{
    for (const EffectTrackText& track : s.tracks)
        if (track.name == name)
            return &track;
    return nullptr;
}

// Stops at the first broken rule. WriteSystem repeats none of these tests and must only see
// systems that passed.
bool CheckSystem(const EffectSystemText& s, std::string& error)
{
    const std::string who = "system \"" + s.name + "\": ";
    if (s.name.size() > 31) {
        error = who + "a name has at most 31 characters";
        return false;
    }
    if (s.capacity < 2 || s.capacity > MAX_CAPACITY) {
        error = who + "capacity must be 2 to 65536 (one place always stays free)";
        return false;
    }
    // The plain lifetime may stay 0 when a track supplies it; the track's own values are not
    // examined.
    if (s.lifetime <= 0.0f && !TrackOf(s, "lifetime")) {
        error = who + "a lifetime above 0 is needed without a lifetime track";
        return false;
    }
    if (s.shape < 1 || s.shape > 8) {
        error = who + "unknown shape";
        return false;
    }
    if (s.shape == 8 && s.points.empty()) {
        error = who + "the points shape needs points";
        return false;
    }
    if (s.texture.size() > 254 || s.prefix.size() > 254) {
        error = who + "texture names have at most 254 characters";
        return false;
    }
    for (const EffectTrackText& track : s.tracks) {
        if (track.keys.empty() || track.keys.size() > MAX_KEYS) {
            error = who + "track \"" + track.name + "\" needs 1 to 256 keys";
            return false;
        }
    }
    return true;
}

// Writes the payload only; the class, tag and length in front of it come from WriteEffectFile. The
// order of the calls is the file format, so adding, dropping or moving one shifts everything
// behind it.
void WriteSystem(Out& out, const EffectSystemText& s)
{
    out.U32(s.capacity);
    out.U32(s.flags);
    out.Text(s.name);
    out.F32(s.alpha);
    out.F32(s.rate);
    out.U32(s.word);
    // Material.
    out.U32(s.loop ? 1u : 0u);
    out.F32(s.animSpeed);
    out.U32(s.blend);
    // A count of frames, not of floats: 16 floats are 2 frames.
    out.U32(static_cast<uint32_t>(s.frames.size() / 8));
    // Odd places hold v, which is turned over from top-down to bottom-up. A corner given as (0.25,
    // 0.75) is written as (0.25, 0.25).
    for (size_t i = 0; i < s.frames.size(); ++i)
        out.F32(i % 2 == 1 ? 1.0f - s.frames[i] : s.frames[i]);
    out.Text(s.texture);
    // A prefix without a texture is dropped, but its empty text is still written to keep the
    // layout fixed.
    out.Text(s.texture.empty() ? std::string() : s.prefix);
    out.U32(s.mips);
    // Tracks of the first mask, numbers, tracks of the second mask.
    uint8_t mask1 = 0;
    uint32_t mask2 = 0;
    // The masks are gathered before any track is written, because each one stands in front of its
    // tracks and tells which follow.
    for (const TrackInfo& info : TRACKS) {
        if (!TrackOf(s, info.name))
            continue;
        if (info.mask == 1)
            mask1 = static_cast<uint8_t>(mask1 | info.bit);
        else
            mask2 |= info.bit;
    }
    // Points have no entry in the track table but share the second mask. The bit follows the list,
    // not the shape, so points given for another shape are written as well.
    if (!s.points.empty())
        mask2 |= 0x200;
    // Visits the tracks of one mask in table order, which here is also rising bit order.
    auto tracks = [&](int mask) {
        for (const TrackInfo& info : TRACKS)
            if (info.mask == mask)
                if (const EffectTrackText* track = TrackOf(s, info.name))
                    WriteTrack(out, *track, info.values);
    };
    out.U8(mask1);
    tracks(1);
    out.F32(s.lifetime);
    out.F32(s.lifetimeSpread);
    out.F32s(s.attractPoint, 3);
    out.F32s(s.attractStrength, 3);
    out.F32(s.size);
    out.F32(s.sizeSpread);
    for (uint8_t c : s.colour)
        out.U8(c);
    out.F32s(s.jitter, 3);
    out.U32(s.shape);
    out.U32(s.seed);
    out.U32(s.seedStep);
    out.F32(s.radius);
    out.F32(s.extentX);
    out.F32(s.extentZ);
    out.F32s(s.line, 3);
    out.F32s(s.offset, 3);
    out.U32(mask2);
    tracks(2);
    if (mask2 & 0x200) {
        // Three floats make a point, so the count is a third of the length while the loop below
        // writes all floats.
        out.U32(static_cast<uint32_t>(s.points.size() / 3));
        out.F32s(s.points.data(), static_cast<int>(s.points.size()));
    }
}

}  // namespace

bool ParseEffectText(const std::string& text, EffectText& out, std::string& error)
{
    // Starts from the defaults, so nothing from an earlier use of the same struct remains.
    out = EffectText();
    Parser parser(out, error);
    return parser.Parse(text);
}

// Every check comes before the buffer is touched, so a refused effect leaves its former contents
// in place. An effect without systems is accepted and written with a count of 0.
bool WriteEffectFile(const EffectText& effect, std::vector<uint8_t>& bytes, std::string& error)
{
    if (!IsNameId(effect.name)) {
        error = "the effect name is 1 to 4 letters or digits";
        return false;
    }
    if (effect.systems.size() > MAX_SYSTEMS) {
        error = "an effect has at most 8 systems";
        return false;
    }
    if (effect.looping && effect.duration == 0) {
        error = "a looping effect needs a duration of at least 1 second";
        return false;
    }
    for (const EffectSystemText& system : effect.systems)
        if (!CheckSystem(system, error))
            return false;

    bytes.clear();
    Out out{bytes};
    out.Tag("SEFF");
    out.Tag("V001");
    out.U32(effect.classId);
    out.U32(NameId(effect.name));
    out.U32(effect.version);
    out.F32s(effect.box, 6);
    out.U32(effect.duration);
    out.U32(effect.setting);
    out.U32(effect.flags);
    out.F32(effect.cull);
    out.U32(effect.looping ? 1u : 0u);
    out.Tag("SYSP");
    out.U32(0);
    out.U32(static_cast<uint32_t>(effect.systems.size()));
    for (const EffectSystemText& system : effect.systems) {
        // The payload's length stands in front of it and is known only once it is complete, so
        // each system is built in its own buffer and then appended.
        std::vector<uint8_t> payload;
        Out chunk{payload};
        WriteSystem(chunk, system);
        out.U32(system.classId);
        out.Tag("TDSP");
        out.U32(static_cast<uint32_t>(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    return true;
}

// The writer runs only if parsing succeeded. Parse errors carry a line number; those of the writer
// name the system or the rule instead.
bool CompileEffectText(const std::string& text, std::vector<uint8_t>& out, std::string& error)
{
    EffectText effect;
    return ParseEffectText(text, effect, error) && WriteEffectFile(effect, out, error);
}

}  // namespace Vask::Tools
