/*
 * Packs the files of a folder tree into an uncompressed ZIP archive. PackFolder lists and sorts
 * the files, then reads them one at a time and hands each to a ZipWriter, which writes a local
 * header and the data to the archive and remembers the name, checksum, size and offset. Close
 * repeats the remembered entries as the central directory, so the calls go Open, AddFile for each
 * file, then Close. An error while the archive is open stays in m_error and makes Close fail.
 */
#include "ZipWriter.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace Vask {

namespace {

// Entry i holds the result of eight shift steps on byte value i, so ZipCrc32 needs one lookup a
// byte. For i = 128 seven shifts bring the set bit down to bit 0 and the eighth step mixes in the
// polynomial, so table[128] is 0xEDB88320.
constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = MakeCrcTable();

// Every entry carries the same time stamp (1980-01-01 00:00) so that a pack
// depends on its content only.
constexpr uint16_t DOS_TIME = 0;
// The month starts at bit 5 and the day at bit 0, and both count from 1, so the earliest date is
// 33 and not 0.
constexpr uint16_t DOS_DATE = (1 << 5) | 1;

constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034B50;
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014B50;
constexpr uint32_t END_SIGNATURE = 0x06054B50;
constexpr uint16_t VERSION_NEEDED = 10;  // stored entries only
constexpr uint16_t FLAG_UTF8_NAME = 0x0800;

class ByteBuffer {
public:
    void U16(uint16_t value)
    {
        m_bytes.push_back(static_cast<uint8_t>(value));
        m_bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    void U32(uint32_t value)
    {
        U16(static_cast<uint16_t>(value));
        U16(static_cast<uint16_t>(value >> 16));
    }
    void Text(const std::string& text) { m_bytes.insert(m_bytes.end(), text.begin(), text.end()); }
    const uint8_t* Data() const { return m_bytes.data(); }
    size_t Size() const { return m_bytes.size(); }

private:
    std::vector<uint8_t> m_bytes;
};

bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out)
{
    out.clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    uint8_t block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof(block), file)) > 0)
        out.insert(out.end(), block, block + got);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // must be asked before fclose.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

uint16_t NameFlags(const std::string& name)
{
    for (unsigned char c : name) {
        if (c >= 0x80)
            return FLAG_UTF8_NAME;
    }
    return 0;
}

}  // namespace

uint32_t ZipCrc32(const void* data, size_t size, uint32_t crc)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Undoes the final inversion of the previous result, so a checksum taken in pieces equals one
    // taken over the whole. On a first call 0 becomes 0xFFFFFFFF, and with no bytes the result is
    // 0 again.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = CRC_TABLE[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

ZipWriter::~ZipWriter()
{
    if (m_file)
        std::fclose(m_file);
}

// Keeps the first message, since later errors are often its consequences, and returns false so
// that callers can write "return Fail(...)".
bool ZipWriter::Fail(const std::string& text)
{
    if (m_error.empty())
        m_error = text;
    return false;
}

bool ZipWriter::WriteBytes(const void* data, size_t size)
{
    if (size && std::fwrite(data, 1, size, m_file) != size)
        return Fail("write error");
    m_offset += size;
    return true;
}

bool ZipWriter::Open(const char* path)
{
    if (m_file)
        return Fail("archive already open");
    m_file = std::fopen(path, "wb");
    if (!m_file)
        return Fail(std::string("cannot create ") + path);
    m_offset = 0;
    m_entries.clear();
    m_error.clear();
    return true;
}

bool ZipWriter::AddFile(const std::string& name, const void* data, size_t size)
{
    if (!m_file)
        return Fail("archive not open");
    if (name.empty() || name.size() > 0xFFFF || name.front() == '/')
        return Fail("bad entry name <" + name + ">");
    if (m_entries.size() >= 0xFFFF)
        return Fail("too many entries");
    // Without the ZIP64 extension every size and offset is 32 bits.
    if (size > 0xFFFFFFFFu || m_offset > 0xFFFFFFFFu)
        return Fail("archive too large at <" + name + ">");
    for (const Entry& entry : m_entries) {
        if (entry.name == name)
            return Fail("duplicate entry <" + name + ">");
    }

    // The checksum is taken before anything is written because the header that holds it comes
    // ahead of the data. m_offset still points at the start of that header here, which is the
    // offset the central directory must give.
    Entry entry{name, ZipCrc32(data, size), static_cast<uint32_t>(size), static_cast<uint32_t>(m_offset)};
    ByteBuffer header;
    header.U32(LOCAL_HEADER_SIGNATURE);
    header.U16(VERSION_NEEDED);
    header.U16(NameFlags(name));
    header.U16(0);  // stored
    header.U16(DOS_TIME);
    header.U16(DOS_DATE);
    header.U32(entry.crc);
    header.U32(entry.size);
    header.U32(entry.size);
    header.U16(static_cast<uint16_t>(name.size()));
    header.U16(0);  // no extra field
    header.Text(name);
    if (!WriteBytes(header.Data(), header.Size()) || !WriteBytes(data, size))
        return false;
    m_entries.push_back(std::move(entry));
    return true;
}

// Closes the file whether or not the archive is good, and clears m_file so that the destructor
// does not close it again. After an earlier error, a refused name or duplicate included, no
// directory is written.
bool ZipWriter::Close()
{
    if (!m_file)
        return Fail("archive not open");
    bool ok = m_error.empty();
    const uint64_t directoryOffset = m_offset;
    ByteBuffer directory;
    for (const Entry& entry : m_entries) {
        directory.U32(CENTRAL_HEADER_SIGNATURE);
        directory.U16(20);  // made by: MS-DOS attributes, ZIP 2.0
        directory.U16(VERSION_NEEDED);
        directory.U16(NameFlags(entry.name));
        directory.U16(0);
        directory.U16(DOS_TIME);
        directory.U16(DOS_DATE);
        directory.U32(entry.crc);
        directory.U32(entry.size);
        directory.U32(entry.size);
        directory.U16(static_cast<uint16_t>(entry.name.size()));
        directory.U16(0);  // extra field
        directory.U16(0);  // comment
        directory.U16(0);  // disk
        directory.U16(0);  // internal attributes
        directory.U32(0);  // external attributes
        directory.U32(entry.offset);
        directory.Text(entry.name);
    }
    if (directoryOffset + directory.Size() > 0xFFFFFFFFu)
        ok = Fail("archive too large");
    ByteBuffer end;
    end.U32(END_SIGNATURE);
    end.U16(0);
    end.U16(0);
    end.U16(static_cast<uint16_t>(m_entries.size()));
    end.U16(static_cast<uint16_t>(m_entries.size()));
    end.U32(static_cast<uint32_t>(directory.Size()));
    end.U32(static_cast<uint32_t>(directoryOffset));
    end.U16(0);  // comment
    if (ok)
        ok = WriteBytes(directory.Data(), directory.Size()) && WriteBytes(end.Data(), end.Size());
    // fclose stands first in the condition so that it runs even when ok is already false. Its
    // result counts because it flushes buffered bytes, and a full disk may show only here.
    if (std::fclose(m_file) != 0 && ok)
        ok = Fail("write error");
    m_file = nullptr;
    return ok;
}

bool PackFolder(const std::string& root, const std::vector<std::string>& folders,
                const std::string& output, std::string* error)
{
    namespace fs = std::filesystem;
    auto fail = [error](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };

    std::error_code ec;
    const fs::path rootPath(root);
    if (!fs::is_directory(rootPath, ec))
        return fail("not a folder: " + root);

    std::vector<std::string> starts = folders;
    if (starts.empty())
        starts.push_back(std::string());
    std::vector<std::pair<std::string, fs::path>> files;  // entry name, file
    for (const std::string& start : starts) {
        const fs::path base = start.empty() ? rootPath : rootPath / start;
        if (!fs::is_directory(base, ec))
            return fail("not a folder: " + base.string());
        fs::recursive_directory_iterator it(base, fs::directory_options::follow_directory_symlink, ec);
        if (ec)
            return fail("cannot read " + base.string() + ": " + ec.message());
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec)
                return fail("cannot read " + base.string() + ": " + ec.message());
            if (!it->is_regular_file(ec))
                continue;
            // The name is found from the path text alone: root/Art/a.bin becomes "Art/a.bin", with
            // "/" on every platform. A start folder of "../other" gives a name that begins with
            // ".." and is refused.
            const std::string name = it->path().lexically_relative(rootPath).generic_string();
            if (name.empty() || name.starts_with(".."))
                return fail("file outside the root: " + it->path().string());
            files.emplace_back(name, it->path());
        }
    }
    // Overlapping folders such as "Art" and "Art/Trees" list the same file twice, and AddFile
    // would refuse the second as a duplicate. unique drops only neighbours, so the sort has to
    // come first.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());

    ZipWriter writer;
    if (!writer.Open(output.c_str()))
        return fail(writer.GetError());
    // A half-written pack must not look finished to the build.
    auto abandon = [&](const std::string& text) {
        // Close comes before remove because some platforms do not delete an open file.
        writer.Close();
        fs::remove(output, ec);
        return fail(text);
    };
    std::vector<uint8_t> data;
    for (const auto& [name, path] : files) {
        if (!ReadWholeFile(path, data))
            return abandon("cannot read " + path.string());
        if (!writer.AddFile(name, data.data(), data.size()))
            return abandon(writer.GetError());
    }
    if (!writer.Close()) {
        fs::remove(output, ec);
        return fail(writer.GetError());
    }
    return true;
}

}  // namespace Vask
