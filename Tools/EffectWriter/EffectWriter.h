#pragma once
// Effect files (".sef") from an effect text: the parser and the writer used
// by the build (vaskeffect) and by the tests for their fixtures.
//
// An effect text holds one setting per line; "#" starts a comment, numbers
// may be written in hex ("0x200"). Outside a system:
//
//   effect SMOK              the name identifier: 1 to 4 letters or digits
//   class 1                  effect class (default 1)
//   version 256              store version (default 256)
//   box x0 y0 z0 x1 y1 z1    local box: minimum, then maximum
//   duration 3               whole seconds
//   looping                  loops (needs a duration of at least 1)
//   cull 40                  cull distance in tens of world units (40: 400)
//   flags 7                  effect flags (default 7)
//   setting 1                kept by the effect, unused (default 1)
//   system <name>            starts a system (at most 8); "end" closes it
//
// Inside a system:
//
//   class 1                  system class (default 1)
//   capacity 64              room for particles: 2 to 65,536
//   flags 0x200              system flags
//   rate 0.5                 particles per step (1/30 s)
//   alpha 1                  alpha scale (default 1)
//   word 0                   a word kept by the system, unused
//   blend 1                  0 opaque, 1 alpha, 2 additive, 3 and 4 multiply
//   animate 0.25 [loop]      frames per step; with loop the frames wrap
//   frame u0 v0 u1 v1 u2 v2 u3 v3   one frame: the four corners as drawn
//   grid 4 4                 frames of a grid of columns x rows
//   texture <name> [<prefix>] [mips none|default|<n>]
//   lifetime <steps> [<spread>]      (steps above 0 unless a lifetime track exists)
//   size <size> [<spread>]
//   colour r g b a           0 to 255 each
//   jitter x y z
//   attract px py pz sx sy sz         attract point, attract strength
//   shape line|disc|sphere|box|cylinder|ring|annulus|points
//   radius r
//   extent x z
//   line x y z               the line shape's vector
//   offset x y z             emit offset
//   seed <seed> [<step>]
//   point x y z              a point of the points shape (repeated)
//   track <name> [smooth]    a key track; its keys follow, "end" closes it
//     <time> <value...> [spread <value...>] [flags <n>]
//
// Track names and kinds: rotation, scale, offset, attractstrength,
// attractpoint, velocity, velocity2, emit (points: 3 values); alpha, rate,
// lifetime, size (floats: 1 value); colour (4 values 0 to 255). A key with a
// spread gets flag 0x1 unless flags are given. Keys are written sorted by
// time; a track holds 1 to 256 keys.
#include <cstdint>
#include <string>
#include <vector>

namespace Vask::Tools {

struct EffectKeyText {
    float time = 0.0f;
    uint32_t flags = 0;
    float value[4] = {};
    float spread[4] = {};
};

struct EffectTrackText {
    std::string name;
    bool smooth = false;
    std::vector<EffectKeyText> keys;
};

struct EffectSystemText {
    std::string name;
    uint32_t classId = 1;
    uint32_t capacity = 0;
    uint32_t flags = 0;
    float rate = 0.0f;
    float alpha = 1.0f;
    uint32_t word = 0;
    uint32_t blend = 0;
    float animSpeed = 0.0f;
    bool loop = false;
    std::vector<float> frames;  // 8 floats a frame, v as drawn
    std::string texture;
    std::string prefix;
    uint32_t mips = 255;
    float lifetime = 0.0f, lifetimeSpread = 0.0f;
    float size = 0.0f, sizeSpread = 0.0f;
    uint8_t colour[4] = {255, 255, 255, 255};
    float jitter[3] = {};
    float attractPoint[3] = {};
    float attractStrength[3] = {};
    uint32_t shape = 2;
    uint32_t seed = 0, seedStep = 0;
    float radius = 0.0f, extentX = 0.0f, extentZ = 0.0f;
    float line[3] = {};
    float offset[3] = {};
    std::vector<float> points;  // 3 floats a point
    std::vector<EffectTrackText> tracks;
};

struct EffectText {
    std::string name;
    uint32_t classId = 1;
    uint32_t version = 256;
    float box[6] = {};
    uint32_t duration = 0;
    bool looping = false;
    float cull = 40.0f;
    uint32_t flags = 7;
    uint32_t setting = 1;
    std::vector<EffectSystemText> systems;
};

// False with error = "line N: what" on a fault.
bool ParseEffectText(const std::string& text, EffectText& out, std::string& error);

// The whole effect file. False with error when the effect breaks a rule the
// engine relies on (capacity, lifetime, looping without duration, a points
// shape without points, track sizes, name lengths).
bool WriteEffectFile(const EffectText& effect, std::vector<uint8_t>& out, std::string& error);

// Both steps.
bool CompileEffectText(const std::string& text, std::vector<uint8_t>& out, std::string& error);

}  // namespace Vask::Tools
