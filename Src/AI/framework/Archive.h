#pragma once
// The one stream through which AI state is saved and loaded. An archive is a
// writer or a reader over a stream. It adds a stored version (values carry
// the version from which they exist; a reader skips those its data is too
// old for), a stored section mask, marker bytes and a running byte count
// that writing and reading must agree on, and typed values. It never stops
// the program: the first failure marks it failed and keeps one error text;
// every later value is then ignored, so the owner tests IsFailed once.
#include "Core/FourCC.h"
#include "Core/String.h"

#include <cstdint>
#include <type_traits>

namespace Vask {

class AIManager;
class AITimer;
class AIIntervalTimer;
class AIDurationTimer;
class StreamReader;
class StreamWriter;
struct Angle;
struct BoundingBox;
struct Vec3;

// Receives every error text an archive sets.
class ArchiveErrorListener {
public:
    virtual void OnError(const char* text) = 0;

protected:
    ~ArchiveErrorListener() = default;
};

// A section tag as an archive stores it: its four letters in text order.
constexpr int32_t ArchiveTag(const char (&text)[5]) { return static_cast<int32_t>(FileTag(text)); }

// Value flags: policies the value serialisers follow.
constexpr int32_t ARCHIVE_MISSING_OBJECT_IS_ERROR = 0x2;  // else the reference loads as none
constexpr int32_t ARCHIVE_BYTE_COUNT_IS_ERROR = 0x4;      // else a mismatch is only logged

// Versions of stored AI data start here; owners raise the field version
// step by step as they append values.
constexpr uint16_t ARCHIVE_FIRST_FIELD_VERSION = 0x1000;

using ArchiveWriteFunction = bool (*)(StreamWriter& writer, const void* value, AIManager* context);
using ArchiveReadFunction = bool (*)(StreamReader& reader, void* value, AIManager* context);

class Archive {
public:
    explicit Archive(AIManager* context = nullptr) : m_pContext(context) {}
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // One of reader and writer. A writer writes the version and the section
    // mask, a reader checks the version and reads the mask.
    bool Open(StreamReader* reader, StreamWriter* writer, uint16_t version, uint16_t sectionMask,
              ArchiveErrorListener* listener = nullptr);
    bool CheckVersion();
    // A reader whose stored version and section mask its owner has read
    // already (to tell two kinds of record apart by the version).
    bool OpenRead(StreamReader* reader, uint16_t version, uint16_t storedVersion, uint16_t storedMask);
    // A section of its own inside another archive: the same stream and
    // context, its own version and mask. PassErrorTo hands a failure on to
    // the outer archive.
    bool OpenSection(const Archive& outer, uint16_t version, uint16_t sectionMask = 0);
    void PassErrorTo(Archive& outer) const;

    void SetFieldVersion(uint16_t version) { m_wFieldVersion = version; }
    void SetSectionMask(uint16_t bits, bool on);
    void SetValueFlags(int32_t flags) { m_iValueFlags = flags; }
    int32_t GetValueFlags() const { return m_iValueFlags; }
    void SetByteCounting(bool on);
    void SetStopOnError(bool on);

    void CheckPoint(int32_t marker);
    void CheckByteCount();

    void SetError(const char* text);
    void SetErrorIfNone(const char* text);
    bool IsFailed() const { return (m_iState & STATE_FAILED) != 0; }
    const char* GetErrorText() const { return m_sError.c_str(); }

    bool IsWriting() const { return m_pWriter != nullptr; }
    bool IsReading() const { return m_pReader != nullptr; }
    AIManager* GetContext() const { return m_pContext; }
    uint16_t GetDataVersion() const { return m_wDataVersion; }
    int32_t GetByteCount() const { return m_iByteCount; }
    // Bytes its owner read off the stream itself that count as the
    // archive's own (the first bytes of what may be another record).
    void CountBytesRead(int32_t n)
    {
        if (!(m_iState & STATE_NO_COUNTING))
            m_iByteCount += n;
    }
    StreamWriter* GetWriter() const { return m_pWriter; }
    StreamReader* GetReader() const { return m_pReader; }

    void ExpectInt(int32_t expected);
    void ExpectUInt(uint32_t expected);
    void ExpectBool(bool expected);
    void ExpectChar(char expected);

    void WriteInt(const int32_t* value);
    void ReadInt(int32_t* value);
    void WriteUInt(const uint32_t* value);
    void ReadUInt(uint32_t* value);
    // A count of elements of at least elementSize stored bytes each. A read
    // count that is negative, or promises more elements than the stream has
    // bytes left for, fails the archive and leaves the target alone.
    void WriteCount(const int32_t* value);
    void ReadCount(int32_t* value, int32_t elementSize = 1);
    void WriteFloat(const float* value);
    void ReadFloat(float* value);
    void WriteShort(const int16_t* value);
    void ReadShort(int16_t* value);
    void WriteBool(const bool* value);
    void ReadBool(bool* value);
    // A byte stored unchanged; the readers of small counts take this too.
    void WriteByte(const uint8_t* value);
    void ReadByte(uint8_t* value);
    void WriteChar(const char* value);
    void ReadChar(char* value);
    // The low byte of a 4-byte enumeration, zero-extended when read.
    void WriteEnum(const int32_t* value);
    void ReadEnum(int32_t* value);
    void WriteVector(const Vec3* value);
    void ReadVector(Vec3* value);
    void WriteBoundingBox(const BoundingBox* value);
    void ReadBoundingBox(BoundingBox* value);
    void WriteAngle(const Angle* value);
    void ReadAngle(Angle* value);
    // 16 floats.
    void WriteMatrix(const float* value);
    void ReadMatrix(float* value);
    // Up to 65,534 characters; a longer text fails the archive.
    void WriteString(const String* value);
    void ReadString(String* value);
    void WriteTimer(const AITimer* value);
    void ReadTimer(AITimer* value);
    void WriteIntervalTimer(const AIIntervalTimer* value);
    void ReadIntervalTimer(AIIntervalTimer* value);
    void WriteDurationTimer(const AIDurationTimer* value);
    void ReadDurationTimer(AIDurationTimer* value);
    // int32 n and n bytes. A stored block larger than capacity is consumed
    // and fails the archive; the target is not written.
    void WriteBuffer(const void* data, int32_t n);
    void ReadBuffer(void* data, int32_t capacity);
    // A block of exactly size bytes: another stored length is consumed and
    // fails the archive, the target untouched.
    void ReadBufferExact(void* data, int32_t size);
    void WriteCustom(const void* value, ArchiveWriteFunction function);
    void ReadCustom(void* value, ArchiveReadFunction function);
    // A value kind of an owner: a marker byte (none for 0) before what the
    // function writes, and the kind's fixed count. A marker read back that
    // differs fails with "Incorrect format".
    void WriteMarked(char marker, int32_t count, const void* value, ArchiveWriteFunction function);
    void ReadMarked(char marker, int32_t count, void* value, ArchiveReadFunction function);

    // Arrays: a check point with the element count (at most 255), then the
    // elements. The padded readers take a stored count up to n and give the
    // rest the default; a longer stored array is consumed and fails.
    void WriteFloatArray(const float* values, int32_t n);
    void ReadFloatArray(float* values, int32_t n, float byDefault);
    void WriteTimerArray(const AITimer* timers, int32_t n);
    void ReadTimerArray(AITimer* timers, int32_t n);
    void ReadTimerArrayPadded(AITimer* timers, int32_t n, const AITimer& byDefault);

    // Both directions in one call, so that a record lists its fields once
    // (a Serialize function run by the writer and by the reader): a writer
    // writes the value, a reader reads it into the same place, which it
    // leaves alone when the value is skipped or fails.
    void Value(int32_t& value) { IsWriting() ? WriteInt(&value) : ReadInt(&value); }
    void Value(uint32_t& value) { IsWriting() ? WriteUInt(&value) : ReadUInt(&value); }
    void Value(int16_t& value) { IsWriting() ? WriteShort(&value) : ReadShort(&value); }
    void Value(float& value) { IsWriting() ? WriteFloat(&value) : ReadFloat(&value); }
    void Value(bool& value) { IsWriting() ? WriteBool(&value) : ReadBool(&value); }
    void Value(uint8_t& value) { IsWriting() ? WriteByte(&value) : ReadByte(&value); }
    void Value(char& value) { IsWriting() ? WriteChar(&value) : ReadChar(&value); }
    void Value(Vec3& value) { IsWriting() ? WriteVector(&value) : ReadVector(&value); }
    void Value(BoundingBox& value) { IsWriting() ? WriteBoundingBox(&value) : ReadBoundingBox(&value); }
    void Value(Angle& value) { IsWriting() ? WriteAngle(&value) : ReadAngle(&value); }
    void Value(String& value) { IsWriting() ? WriteString(&value) : ReadString(&value); }
    void Value(AITimer& value) { IsWriting() ? WriteTimer(&value) : ReadTimer(&value); }
    void Value(AIIntervalTimer& value) { IsWriting() ? WriteIntervalTimer(&value) : ReadIntervalTimer(&value); }
    void Value(AIDurationTimer& value) { IsWriting() ? WriteDurationTimer(&value) : ReadDurationTimer(&value); }
    void Matrix(float* value) { IsWriting() ? WriteMatrix(value) : ReadMatrix(value); }
    void FloatArray(float* values, int32_t n, float byDefault)
    {
        IsWriting() ? WriteFloatArray(values, n) : ReadFloatArray(values, n, byDefault);
    }
    void TimerArray(AITimer* timers, int32_t n) { IsWriting() ? WriteTimerArray(timers, n) : ReadTimerArray(timers, n); }
    void TimerArrayPadded(AITimer* timers, int32_t n, const AITimer& byDefault)
    {
        IsWriting() ? WriteTimerArray(timers, n) : ReadTimerArrayPadded(timers, n, byDefault);
    }
    // A block of exactly size bytes (a reader takes no other length).
    void Buffer(void* data, int32_t size) { IsWriting() ? WriteBuffer(data, size) : ReadBufferExact(data, size); }
    void Count(int32_t& value, int32_t elementSize = 1)
    {
        IsWriting() ? WriteCount(&value) : ReadCount(&value, elementSize);
    }
    void Custom(void* value, ArchiveWriteFunction write, ArchiveReadFunction read)
    {
        IsWriting() ? WriteCustom(value, write) : ReadCustom(value, read);
    }
    void Marked(char marker, int32_t count, void* value, ArchiveWriteFunction write, ArchiveReadFunction read)
    {
        IsWriting() ? WriteMarked(marker, count, value, write) : ReadMarked(marker, count, value, read);
    }
    // A fixed array stored as a check point with its count and the elements
    // as `one` lists each. A reader takes a stored count up to n and gives
    // the rest the default; a longer stored array is read through and fails.
    template <typename T, typename One>
    void PaddedArray(T* values, int32_t n, const T& byDefault, One&& one)
    {
        if (IsWriting()) {
            CountWriteArray(n);
            for (int32_t i = 0; i < n && !IsStopped(); ++i)
                one(values[i]);
            return;
        }
        const int32_t stored = ReadPaddedCount();
        if (stored < 0)
            return;
        for (int32_t i = 0; i < stored && !IsStopped(); ++i) {
            T scrap = byDefault;
            one(i < n ? values[i] : scrap);
        }
        for (int32_t i = stored; i < n; ++i)
            values[i] = byDefault;
        if (stored > n)
            SetErrorIfNone("Incorrect count");
    }
    // A member kept in another type than the one it is stored as (flag
    // words stored signed, flags stored as a char, small numbers as a
    // byte): converted on the way out and back.
    template <typename Stored, typename Member>
    void ValueAs(Member& member)
    {
        Stored stored = static_cast<Stored>(member);
        Value(stored);
        if (IsReading())
            member = static_cast<Member>(stored);
    }
    // A counted list (a GrowArray): the count, then each element as the
    // function gives it. A reader checks the count against the bytes left
    // (elementSize at least per element), empties the list and appends each
    // element read.
    template <typename Items, typename Element>
    void List(Items& list, int32_t elementSize, Element&& element)
    {
        int32_t count = list.Count();
        Count(count, elementSize);
        if (IsWriting()) {
            for (auto& item : list)
                element(*this, item);
            return;
        }
        list.Reset();
        for (int32_t i = 0; i < count && !IsFailed(); ++i) {
            typename std::remove_reference_t<decltype(list[0])> item{};
            element(*this, item);
            list.Add(item);
        }
    }
    // A list of records kept in a GrowArray: the count (unsigned), then each
    // record as `one` lists it. A reader reads the records as they come (a
    // stored count never sizes memory), appends each one read whole and
    // stops at the first failure.
    template <typename Items, typename One>
    void Records(Items& list, One&& one)
    {
        uint32_t count = static_cast<uint32_t>(list.Count());
        Value(count);
        if (IsWriting()) {
            for (auto& record : list)
                one(record);
            return;
        }
        list.Clear();
        for (uint32_t i = 0; i < count && !IsFailed(); ++i) {
            typename std::remove_reference_t<decltype(list[0])> record{};
            one(record);
            if (!IsFailed())
                list.Add(record);
        }
    }
    // A reader's check of what it read: an invalid value fails the archive
    // with the text given. A writer passes.
    void Check(bool valid, const char* text = "Loaded object is incorrect")
    {
        if (IsReading() && !IsFailed() && !valid)
            SetError(text);
    }
    // A value the record still carries but no longer keeps: written as
    // given, read and dropped.
    template <typename Stored>
    void Unused(Stored written)
    {
        Value(written);
    }

    // Whether a read at this point is skipped (field version newer than the
    // data, or a section the writer did not declare).
    bool IsSkipped() const;

private:
    static constexpr int32_t STATE_STOP_ON_ERROR = 0x1;
    static constexpr int32_t STATE_FAILED = 0x2;
    static constexpr int32_t STATE_NO_COUNTING = 0x4;

    bool IsStopped() const { return (m_iState & (STATE_STOP_ON_ERROR | STATE_FAILED)) == (STATE_STOP_ON_ERROR | STATE_FAILED); }
    // The shared steps of one value: stop and skip rules, the serialiser,
    // the error text and the byte count.
    template <typename Serialise>
    void WriteValue(int32_t count, Serialise serialise);
    template <typename Serialise>
    void ReadValue(int32_t count, Serialise serialise);
    // The uncounted count byte of a padded reader; -1 when skipped or failed.
    int32_t ReadPaddedCount();
    void CountWriteArray(int32_t n);

    StreamWriter* m_pWriter = nullptr;
    StreamReader* m_pReader = nullptr;
    ArchiveErrorListener* m_pListener = nullptr;
    AIManager* m_pContext = nullptr;
    uint16_t m_wFieldVersion = 0;
    uint16_t m_wDataVersion = 0;
    uint16_t m_wProgramVersion = 0;
    int32_t m_iValueFlags = -1;
    uint16_t m_wSectionMask = 0;
    uint16_t m_wStoredSectionMask = 0;
    int32_t m_iState = STATE_STOP_ON_ERROR;
    String m_sError;
    int32_t m_iByteCount = 0;
};

// A record's stream, one way or the other: a record's one Serialize runs
// with a writer for the save and with a reader for the load. Its own
// archives open over the stream as sections; the plain values of the
// records written before the archive existed go through Raw.
struct ArchiveStream {
    StreamWriter* writer = nullptr;
    StreamReader* reader = nullptr;
    AIManager* context = nullptr;
    // The version of the record's section, read already by the record's
    // owner (the AI manager tells older saves by it); -1 when the section
    // reads its version itself.
    int32_t storedVersion = -1;

    static ArchiveStream Writing(StreamWriter& w, AIManager* c = nullptr) { return ArchiveStream{&w, nullptr, c}; }
    static ArchiveStream Reading(StreamReader& r, AIManager* c = nullptr) { return ArchiveStream{nullptr, &r, c}; }
    // The stream an open archive goes over.
    static ArchiveStream Of(const Archive& a) { return ArchiveStream{a.GetWriter(), a.GetReader(), a.GetContext()}; }

    bool IsWriting() const { return writer != nullptr; }
    bool IsReading() const { return reader != nullptr; }
    // A section of the record: an archive of the version over the stream
    // with the fields the function lists; false when it failed.
    template <typename Fields>
    bool Section(uint16_t version, Fields&& fields, uint16_t sectionMask = 0) const
    {
        Archive a(context);
        OpenSection(a, version, sectionMask);
        fields(a);
        return !a.IsFailed();
    }
    // The archive of a section opened over the stream, for a record that
    // works with the archive after its fields; false when it failed.
    bool OpenSection(Archive& a, uint16_t version, uint16_t sectionMask = 0) const;
    // A plain value of the stream: written, or read into the place.
    bool Raw(int8_t& value);
    bool Raw(uint8_t& value);
    bool Raw(int16_t& value);
    bool Raw(int32_t& value);
    bool Raw(uint32_t& value);
    bool Raw(float& value);
    // A marker byte: written, or read and compared.
    bool Marker(char marker);
    // The same stream with the context given (a service's own manager).
    ArchiveStream With(AIManager* c) const { return ArchiveStream{writer, reader, c, storedVersion}; }
};

// The save and the load of a record that lists its fields once, in a
// Serialize(ArchiveStream&) of its own (virtual where kinds of the record
// add fields): the save runs it with a writer, the load with a reader.
template <typename Record>
class SavedRecord {
public:
    bool Save(StreamWriter& writer, AIManager* context = nullptr) const
    {
        ArchiveStream stream = ArchiveStream::Writing(writer, context);
        return const_cast<Record&>(static_cast<const Record&>(*this)).Serialize(stream);
    }
    bool Load(StreamReader& reader, AIManager* context = nullptr)
    {
        ArchiveStream stream = ArchiveStream::Reading(reader, context);
        return static_cast<Record&>(*this).Serialize(stream);
    }

protected:
    SavedRecord() = default;
    ~SavedRecord() = default;
};

// A value kind whose stored bytes one function lists over the plain stream
// for the writer and the reader alike: the write and the read function of
// the archive's custom and marked values. A reader's value changes only
// when all of it was read.
template <typename T, bool (*Fields)(ArchiveStream&, T&)>
struct ArchiveFields {
    static bool Write(StreamWriter& writer, const void* stored, AIManager* context)
    {
        ArchiveStream stream = ArchiveStream::Writing(writer, context);
        T copy = *static_cast<const T*>(stored);
        return Fields(stream, copy);
    }
    static bool Read(StreamReader& reader, void* place, AIManager* context)
    {
        ArchiveStream stream = ArchiveStream::Reading(reader, context);
        T read = *static_cast<T*>(place);
        if (!Fields(stream, read))
            return false;
        *static_cast<T*>(place) = read;
        return true;
    }
};

// Both directions of a reference, for a record that lists its fields once:
// the writer given writes it, the reader given reads it into the place.
template <typename T>
void SerializeRef(Archive& archive, T*& place, void (*write)(Archive&, std::type_identity_t<const T*>),
                  void (*read)(Archive&, std::type_identity_t<T**>))
{
    if (archive.IsWriting())
        write(archive, place);
    else
        read(archive, &place);
}

}  // namespace Vask
