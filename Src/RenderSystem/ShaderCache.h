#pragma once
// The shader cache: compiled HLSL shaders kept on disk in the folder "Cache"
// under the "shadercache" folder, one file per source and key, so that a
// later start creates them without compiling.
//
// File (little-endian): magic "HSVS" or "HSPS", u32 version 256, u32 register
// count (24 vertex, 4 pixel), u32 code size n (not 0), n bytes of code, the
// registers as u16s; then the sources the compile read: u32 count, and per
// file its path (a string record), u32 size and u32 hash of its bytes.
//
// The file name is the source's file name, a '.', eight hex digits of a hash
// of the source's full resolved path, a '.', and the key text ("#0#0#0#1" for
// a vertex key, "#0" for a pixel key), so that sources of the same name in
// different folders never share a file. A file is used only while every
// source it lists still has the recorded size and hash; a file without that
// list, or with a changed source or include, is ignored and written again
// after the next compile.
#include "Core/String.h"
#include "RenderSystem/Shader.h"

#include <cstdint>
#include <vector>

namespace Vask {

class IFileStream;

constexpr uint32_t PIXEL_SHADER_CACHE_MAGIC = 0x53505348;   // "HSPS"
constexpr uint32_t VERTEX_SHADER_CACHE_MAGIC = 0x53565348;  // "HSVS"
constexpr uint32_t SHADER_CACHE_VERSION = 256;

// Empty while the "shadercache" alias is not set; nothing is cached then.
String PixelShaderCachePath(const char* source, const PixelShaderKey& key);
String VertexShaderCachePath(const char* source, const VertexShaderKey& key);

// Reads a cache file: true with the code and registers when it is whole, of
// that kind, its code block lies inside the code it stores, and none of its
// sources changed. Anything else is a miss: the caller compiles and writes
// the file again.
bool ReadShaderCache(const char* path, uint32_t magic, uint32_t registerCount, std::vector<uint8_t>& code,
                     uint16_t* registers);
// The same for a record already open.
bool ReadShaderCacheRecord(IFileStream* stream, uint32_t magic, uint32_t registerCount, std::vector<uint8_t>& code,
                           uint16_t* registers);
// Writes a cache file with the sources noted since BeginShaderSources.
// Missing folders are made; false (and nothing written) on failure.
bool WriteShaderCache(const char* path, uint32_t magic, const void* code, uint32_t size, const uint16_t* registers,
                      uint32_t registerCount);

// The sources a compile reads: the compile starts the list and notes its
// source, the include handler notes every include it hands out.
void BeginShaderSources();
void NoteShaderSource(const char* path, const void* data, uint32_t size);

// Makes the folder "Cache" under the "shadercache" folder.
bool CreateShaderCacheFolder();

}  // namespace Vask
