#pragma once
// The check of an Ogg Vorbis stream's setup before the system's libvorbis
// decodes with it. libvorbis takes a codebook of dimension 0 in its setup
// header and later divides by that dimension, or steps by it, when a residue
// or a floor of type 0 decodes a vector with the book: a damaged file then
// ends the program (SIGFPE) or never finishes a packet, whether it is read
// from the start or after a seek. It also takes codeword lengths that fill
// no code tree; building the decoder then fails once, and the next read or
// seek decodes with zeroed books, of dimension 0. The check reads every
// codebook, floor and residue of the setup header (the Vorbis I bitstream)
// and refuses such books, and a setup it cannot read to its residues.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vask {

class IFileStream;

// The setup header packet (packet type 5, "vorbis", the codebooks onwards).
// False, with the reason, when it is damaged or names a zero dimension the
// decoder would use.
bool CheckVorbisSetupPacket(const uint8_t* packet, size_t size, std::string* reason);

// Reads the logical stream of that serial number from the page at offset
// onwards up to its setup header and checks it. False, with the reason, when
// the header is damaged or missing.
bool CheckVorbisSetup(IFileStream* stream, uint64_t offset, int serial, std::string* reason);

}  // namespace Vask
