#pragma once
// One record of a save game, written and read by one function. A record
// lists its fields once, in a Serialize function over a RecordArchive: the
// save runs it with a writer, the load with a reader, so a field is read
// back exactly where it was written and no field can be saved and not
// loaded. Each call writes the value or reads it into the same place.
//
// The first value that cannot be written or read (or a reader's check that
// fails) fails the archive; every later value is then passed over and leaves
// its place alone, so the owner asks Ok once at the end. Numbers the game
// computes with are read through the checked reads of Core/Stream.h: a NaN
// or an infinity fails the record as damaged.
#include "Core/Math.h"
#include "Core/Stream.h"
#include "Core/String.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace Vask {

// More elements than this in one list of a save is damage.
constexpr uint32_t SAVE_LIST_LIMIT = 65536;

class RecordArchive {
public:
    explicit RecordArchive(StreamWriter* writer) : m_pWriter(writer), m_bOk(writer != nullptr) {}
    explicit RecordArchive(StreamReader* reader) : m_pReader(reader), m_bOk(reader != nullptr) {}
    RecordArchive(const RecordArchive&) = delete;
    RecordArchive& operator=(const RecordArchive&) = delete;

    bool IsWriting() const { return m_pWriter != nullptr; }
    bool IsReading() const { return m_pReader != nullptr; }
    bool Ok() const { return m_bOk; }
    StreamWriter* Writer() const { return m_pWriter; }
    StreamReader* Reader() const { return m_pReader; }

    // A step of the owner's own (a part's record, a look-up the load needs):
    // false fails the archive. The archive's state after it.
    bool Step(bool ok)
    {
        m_bOk = m_bOk && ok;
        return m_bOk;
    }
    // A reader's check of what it read: false fails the archive. A writer
    // passes. The archive's state after it.
    bool Check(bool valid) { return Step(IsWriting() || valid); }
    void Fail() { m_bOk = false; }

    void Value(int32_t& value);
    void Value(uint32_t& value);
    void Value(int16_t& value);
    void Value(int8_t& value);
    void Value(bool& value);
    void Value(String& value);
    // A number the game computes with: finite, or the record is damaged.
    void Value(float& value);
    void Value(Vec3& value);
    // A rotation: finite and of a usable length, or the record is damaged.
    void Value(Quaternion& value);
    // A matrix of finite numbers, row by row.
    void Value(Matrix& value);
    void Values(float* values, int count);
    // A number that may stand for "without limit": infinite, never NaN.
    void Number(float& value);
    // A number read back as it was stored, NaN and infinities too: its
    // reader checks it.
    void Raw(float& value);
    // A name a writer takes from where the object keeps it (its template's,
    // its animation's) and a reader reads into a buffer of size bytes for a
    // look-up: a stored name that does not fit fails the record.
    void Text(const char* written, char* buffer, int32_t size);
    // Bytes stored as they are.
    void Bytes(void* data, int32_t size);

    // A member kept in another type than the one it is stored as (a flag
    // word stored signed, a small number as a byte): converted on the way
    // out and back.
    template <typename Stored, typename Member>
    void ValueAs(Member& member)
    {
        Stored stored = static_cast<Stored>(member);
        Value(stored);
        if (IsReading() && m_bOk)
            member = static_cast<Member>(stored);
    }
    // A value a writer computes (a flag of a word, a name from an index) and
    // a reader takes into its own place.
    template <typename T>
    T Computed(T written)
    {
        Value(written);
        return written;
    }

    // A reference to another object of the save: a writer stores the
    // object's save id (savedId untouched), a reader reads the id into
    // savedId for the load's look-up once every object exists.
    void SaveId(const void* object, uint32_t& savedId);
    // The same, the id given back: the one written or the one read.
    uint32_t SaveId(const void* object)
    {
        uint32_t id = IsWriting() ? SaveIdOf(object) : 0;
        Value(id);
        return id;
    }

    // The count of a list: a reader refuses one above SAVE_LIST_LIMIT or one
    // that the bytes left cannot hold at minimumBytes an element.
    void Count(uint32_t& count, uint32_t minimumBytes);
    // A list of records kept in a std::vector: the count, then each element
    // as the function gives it. A reader fills a fresh list of the count.
    template <typename Items, typename Element>
    void List(Items& list, uint32_t minimumBytes, Element&& element)
    {
        uint32_t count = static_cast<uint32_t>(list.size());
        Count(count, minimumBytes);
        if (!m_bOk)
            return;
        if (IsReading())
            list.assign(count, typename Items::value_type{});
        for (auto& item : list) {
            element(item);
            if (!m_bOk)
                return;
        }
    }

    // The version word that starts a record a later game may extend. A writer
    // stores `newest`; a reader takes a version from 1 to newest, and passes
    // a newer game's record (logged, Core/Stream.h). True when the rest of
    // the record follows in a version this game knows.
    bool Version(uint32_t newest, const char* record, const char* kind, const char* name, uint32_t& version);

    // A part with a record of its own (a scene node, a physics body, a
    // gearbox): its Save on a writer, its Load on a reader.
    template <typename Part>
    void Record(Part& part)
    {
        if (!m_bOk)
            return;
        if constexpr (requires { part.Save(m_pWriter); })
            m_bOk = IsWriting() ? part.Save(m_pWriter) : part.Load(m_pReader);
        else
            m_bOk = IsWriting() ? part.Save(*m_pWriter) : part.Load(*m_pReader);
    }

    // A chunk of the tag around what `inside` lists: a writer opens it and
    // closes it; a reader takes the next chunk, fails on another tag, and
    // moves to the chunk's end after.
    template <typename Inside>
    void Chunk(uint32_t tag, Inside&& inside)
    {
        if (!m_bOk)
            return;
        if (IsWriting())
            m_pWriter->BeginChunk(tag);
        else if (!m_pReader->BeginChunk() || m_pReader->ChunkTag() != tag)
            m_bOk = false;
        if (!m_bOk)
            return;
        inside();
        const bool closed = IsWriting() ? m_pWriter->EndChunk() : m_bOk && m_pReader->EndChunk();
        m_bOk = m_bOk && closed;
    }

private:
    StreamWriter* m_pWriter = nullptr;
    StreamReader* m_pReader = nullptr;
    bool m_bOk = false;
};

// A part's record that lists its fields in Serialize(RecordArchive&), run over
// a plain stream: a writer saves it, a reader loads it. False when a value
// could not be written or read, or a check refused it.
template <typename Part, typename Stream>
bool SerializeOver(Part& part, Stream* stream)
{
    RecordArchive archive(stream);
    part.Serialize(archive);
    return archive.Ok();
}

// The save and the load over a plain stream of a part that lists its fields
// once, in a Serialize(RecordArchive&) of its own (virtual where kinds of the
// part add fields): the save runs it with a writer, the load with a reader.
template <typename Part>
class SavedFields {
public:
    bool Save(StreamWriter& writer) const
    {
        RecordArchive archive(&writer);
        const_cast<Part&>(static_cast<const Part&>(*this)).Serialize(archive);
        return archive.Ok();
    }
    bool Load(StreamReader& reader)
    {
        RecordArchive archive(&reader);
        static_cast<Part&>(*this).Serialize(archive);
        return archive.Ok();
    }

protected:
    SavedFields() = default;
    ~SavedFields() = default;
};

}  // namespace Vask
