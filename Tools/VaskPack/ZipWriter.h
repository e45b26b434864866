#pragma once
// Writes ZIP archives with stored (uncompressed) entries: the format of the
// engine's resource packs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Vask {

// CRC-32 as ZIP uses it (reflected polynomial 0xEDB88320). Pass the previous
// result as crc to continue over more bytes.
uint32_t ZipCrc32(const void* data, size_t size, uint32_t crc = 0);

class ZipWriter {
public:
    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Creates (or truncates) the archive file.
    bool Open(const char* path);
    // Adds one entry; name uses "/" between folders ("Scripts/Templates/ac.vaskvs").
    bool AddFile(const std::string& name, const void* data, size_t size);
    // Writes the central directory; the archive is complete when this succeeds.
    bool Close();

    const std::string& GetError() const { return m_error; }

private:
    struct Entry {
        std::string name;
        uint32_t crc;
        uint32_t size;
        uint32_t offset;
    };

    bool Fail(const std::string& text);
    bool WriteBytes(const void* data, size_t size);

    FILE* m_file = nullptr;
    uint64_t m_offset = 0;
    std::vector<Entry> m_entries;
    std::string m_error;
};

// Packs the files below root into the archive output. With folders given, only
// the files below those folders of root go in; entry names are relative to root
// either way. Entries are sorted by name so that the same input gives the same
// archive. False with a message in error on failure.
bool PackFolder(const std::string& root, const std::vector<std::string>& folders,
                const std::string& output, std::string* error);

}  // namespace Vask
