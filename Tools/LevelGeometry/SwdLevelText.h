#pragma once
// The text form of a level's geometry, one statement per line ("#" starts
// a comment; lines may end in CR LF). Rooms are named; coordinates are
// world units, y up.
//
//   area <width> <length> <min height> <max height> [<subdiv>]
//       the quad tree, centred on the origin, which must hold every room;
//       without it the area is fitted around the rooms
//   sun <x> <y> <z> [shadow <s>] [ambient <r> <g> <b>]
//       the way the sunlight travels; how dark its shadows are (0 none, 1
//       black); the light, 0 to 1 a channel, of whatever stands outside the
//       rooms turned from the sun (black without it)
//   room <name> <x0> <y0> <z0> <x1> <y1> <z1> [ambient <0xAARRGGBB>]
//        [zone <name>] [table <volume texture> <share>]
//       a room; seen from inside it, the frame goes through the room's own
//       colour table at the share (0 to 1)
//   door <name> <room> <room> <u0> <u1> <y0> <y1>
//   window <name> <room> <room> <u0> <u1> <y0> <y1>
//       an opening in the wall the two rooms share, from u0 to u1 along the
//       wall and from y0 to y1 in height; it faces from the first room into
//       the second
//   exit <name> <room> <-x|+x|-z|+z> <u0> <u1> <y0> <y1>
//       an opening in that wall of the room onto the open ground
//   light <name> <id> <x> <y> <z> [range <r>] [colour <r> <g> <b>]
//         [intensity <i>] [falloff <f>] [flags <0x..>]
//       a point light; without a range it reaches the farthest corner of
//       the room it stands in
//   occluder <id> <x0> <y0> <z0> <x1> <y1> <z1>      a box occluder
//   lightmap <name> <texels> <u> <v> <radius> <0xRRGGBB> <ambient 0xRRGGBB>
//            [light <id>]
//       a lightmap image drawn as a soft spot; with a light, the record
//       carries that light's identifier and parameters
//   envsample <name> <id> <x> <y> <z> [size <code>] [format <code>]
//   brush <model> <x> <y> <z> [turn <degrees>] [scale <s>]
//         [fog <depth scale> <density>]
//         [water <flags> <frame pattern> <frames> <frames a second> <r> <g> <b> <a>]
//       a model placed with its origin at the point, turned about the
//       vertical axis and scaled alike on every axis; standing in a room it
//       is one of the room's members. With fog the model is a fog volume
//       filled with the colour of its material's texture; with water it is
//       a water surface of the flags (0x1 reflects, 0x2 refracts), showing
//       the frames of the pattern ("%02d" and the like) in the colour, its
//       alpha the share of the water's own colour over the reflection.
//       With door <code> <portal|-> <hinge x y z> <open degrees> <degrees a
//       second> [locked <pins>] [sounds <open> <close>] [trap <x y z>] the
//       brush is a door of the level ("DOOR"): it turns about the vertical
//       axis through the hinge and shuts the named door, window or exit
//       (given before it). With wire <code> <x y z> it is a wire fence cut
//       at that point of the model ("WIRE"). With shadow it casts the
//       shadow volumes of the lights that reach it, with sunshadow a
//       projected shadow of the sun, with suncaster it casts the sun's
//       shadow within the sun's shadow texture (outdoors only, and not
//       with sunshadow or sunreceiver: the level's reader drops it then),
//       with sunreceiver it takes the sun's shadow (outdoors only: in a
//       room it has none), with breakable it breaks as its model's
//       explosion file says, with outdoors it belongs to the open ground
//       wherever it stands (a house's outer walls, which span its rooms:
//       drawn and met with the yard, a member of no room). Brushes are
//       numbered from 1 in the order of the text, which gives both their
//       identifier and their save identifier
//   terrain <file> <textures folder> [ffp <effect>] [shader <effect>]
//           [lightmap <texture> <width> <length>]
//       the open ground: its terrain file, the folder of its textures, the
//       effects of its fixed-function and shader drivers, and its lightmap
//       with the size of ground it covers along x and z
//   sky <half size> <left-right face> <front-back face> <top face>
//       the sky box and its face textures
//   vegetation <file>
//       the vegetation map of the open ground
//   waterscript <file>
//       the water script of the level's water grids, drawn over the
//       simulated rippling surface
//   grassfield <file>
//       the grass field of the open ground (a grass file, Tools/
//       VegetationWriter/GrassWriter.h): tufts on the terrain's heights
//       around the camera
//   fog <0xAARRGGBB> <start> <end>
//       the distance fog's colour and range, in fractions of the far distance
//   filters [colour <r> <g> <b> <share>] [table <volume texture> <share>]
//           [glow <sky> <shape 1> <shape 2> <strength>]
//       the screen filters over the main view: a colour laid over the frame
//       (share 0 to 1, above 0 switching it on), a volume texture the
//       frame's colours are looked up in, and the glow (how much the sky
//       glows, 0 to 255, the glow's two shape factors and its strength);
//       a level whose filters give no glow switches the glow off
//   tagpoint <name> <code> <x> <y> <z> [yaw <degrees>] [start]
//       a named point of the level ("TAGP"); start marks the player's
//       default start. Codes are up to four characters
//   sound <name> <sound definition> <x> <y> <z> [volume <v>] [active] [looped]
//       a named sound of the level ("SNDS")
//   flare <sprite material> <x> <y> <z> <0xAARRGGBB> <size> [rangeonly] [nolimit]
//       a glow sprite at a light ("FLAR"): tested by a ray to the camera
//       unless range only, within 500 units (1000 for a size above 15)
//       unless without limit
//   particle <effect file> <x> <y> <z> [rotation <x> <y> <z> <w>] [mode <n>]
//       a particle effect of the level ("PTCL") at that place, turned by the
//       quaternion, registered with the world in that mode (0 by default)
//   music <file> [volume <scale>]
//       a music track of the mission ("MISS")
//   task <name> <code> <description page> [floor <n>] [secondary] [listed]
//       a mission task ("MISS"); its name is its title in the briefing, a
//       word or words in double quotes
//   entity <family> <template> <name> <code> <x> <y> <z> [yaw <degrees>]
//          [world] [scale <s>] [skin <n>] [ai] [job <name>] [pack <name>] [weapon <1-3>]
//          [param <name> <integer>]... [textparam <name> <word>]...
//       a placed object ("ENTY"): an actor (family Actor) or an item of its
//       family's template; world lays the item in the world; an actor's
//       skin -1 (its default) is the template's model; ai asks for the
//       actor's AI; job names the actor's job for the AI; pack names the
//       actor's equipment pack and weapon the slot it holds in its hands
//       (1 the shoulder weapon, 2 the pistol, 3 the knife); param adds an
//       integer custom parameter (the AI's "AI_" switches), textparam a
//       text one (such as the form an NPC wears, "AI_Form")
//   pack <name> <machine gun> <pistol> <knife> [pouch <family:template>]...
//        [backpack <container>] [item <family:template>]...
//       an equipment pack ("EQMP"); "-" names no weapon
//   trigger <name> <code> <low corner x y z> <high corner x y z> [kinds <n>]
//           [disabled] [enter <function>] [leave <function>]
//       a trigger box ("TRGR") of the kinds (default 3: the player and the
//       NPCs) that calls its "Level" functions on entering and leaving
//   waypoint ..., link ...
//       the waypoint networks (SwdWaypoints.h)
//
// Each room sees the rooms it reaches through doors, windows and the open
// ground.
#include "SwdWriter.h"

#include <istream>
#include <string>

namespace Vask::Tools {

// False with "line <n>: <what>" for the first statement that cannot be
// taken, or for a level without rooms.
bool ParseLevelText(std::istream& in, SwdLevel& level, std::string& error);

}  // namespace Vask::Tools
