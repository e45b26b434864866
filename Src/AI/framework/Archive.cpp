#include "AI/framework/Archive.h"

#include "AI/framework/AITimer.h"
#include "AI/framework/Angle.h"
#include "Base/Log.h"
#include "Core/BoundingBox.h"
#include "Core/Stream.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace Vask {

namespace {

constexpr int32_t ERROR_BUFFER = 256;
constexpr int32_t STRING_STACK_BUFFER = 1024;
constexpr int32_t LONGEST_STRING = 65534;
constexpr int32_t LONGEST_ARRAY = 255;

// Byte counts of the value kinds: fixed per kind, whatever is stored.
constexpr int32_t COUNT_INT = 4;
constexpr int32_t COUNT_SHORT = 2;
constexpr int32_t COUNT_BYTE = 1;
constexpr int32_t COUNT_ENUM = 4;
constexpr int32_t COUNT_VECTOR = 12;
constexpr int32_t COUNT_BOX = 24;
constexpr int32_t COUNT_ANGLE = 24;
constexpr int32_t COUNT_MATRIX = 64;
constexpr int32_t COUNT_STRING = 40;
constexpr int32_t COUNT_TIMER = 12;
constexpr int32_t COUNT_INTERVAL_TIMER = 20;
constexpr int32_t COUNT_DURATION_TIMER = 16;
constexpr int32_t COUNT_CUSTOM = 4;

// Reads and drops n bytes.
bool SkipBytes(StreamReader& reader, int64_t n)
{
    char scrap[256];
    while (n > 0) {
        int32_t piece = n > static_cast<int64_t>(sizeof(scrap)) ? static_cast<int32_t>(sizeof(scrap))
                                                                  : static_cast<int32_t>(n);
        if (!reader.Read(scrap, piece))
            return false;
        n -= piece;
    }
    return true;
}

// A failed read leaves the target as it was.
template <typename T>
bool ReadInto(StreamReader& reader, T* target)
{
    T value;
    if (!reader.Read(&value, sizeof(T)))
        return false;
    *target = value;
    return true;
}

bool WriteVec3(StreamWriter& writer, const Vec3& v)
{
    return writer.WriteFloat(v.x) && writer.WriteFloat(v.y) && writer.WriteFloat(v.z);
}


}  // namespace

bool Archive::Open(StreamReader* reader, StreamWriter* writer, uint16_t version, uint16_t sectionMask,
                   ArchiveErrorListener* listener)
{
    m_pReader = reader;
    m_pWriter = writer;
    m_pListener = listener;
    m_wStoredSectionMask = sectionMask;
    m_wProgramVersion = version;
    m_wDataVersion = version;
    m_wFieldVersion = ARCHIVE_FIRST_FIELD_VERSION;
    m_wSectionMask = 0;
    if (writer) {
        bool ok = writer->WriteInt16(static_cast<int16_t>(version)) &&
                  writer->WriteInt16(static_cast<int16_t>(sectionMask));
        if (!ok)
            SetError("");
        return ok;
    }
    if (reader) {
        if (!CheckVersion())
            return false;
        int16_t stored = 0;
        if (!reader->ReadInt16(stored)) {
            SetError("");
            return false;
        }
        m_wStoredSectionMask = static_cast<uint16_t>(stored);
    }
    return true;
}

bool Archive::OpenRead(StreamReader* reader, uint16_t version, uint16_t storedVersion, uint16_t storedMask)
{
    m_pReader = reader;
    m_pWriter = nullptr;
    m_pListener = nullptr;
    m_wProgramVersion = version;
    m_wFieldVersion = ARCHIVE_FIRST_FIELD_VERSION;
    m_wSectionMask = 0;
    m_wStoredSectionMask = storedMask;
    if (!reader || storedVersion > version) {
        SetError("Incorrect store version");
        return false;
    }
    m_wDataVersion = storedVersion;
    return true;
}

bool Archive::OpenSection(const Archive& outer, uint16_t version, uint16_t sectionMask)
{
    m_pContext = outer.m_pContext;
    if (outer.IsFailed()) {
        SetError(outer.GetErrorText());
        return false;
    }
    return Open(outer.m_pReader, outer.m_pWriter, version, sectionMask);
}

void Archive::PassErrorTo(Archive& outer) const
{
    if (IsFailed())
        outer.SetErrorIfNone(m_sError.c_str());
}

bool Archive::CheckVersion()
{
    if (!m_pReader)
        return false;
    int16_t stored = 0;
    if (!m_pReader->ReadInt16(stored)) {
        SetError("");
        return false;
    }
    m_wFieldVersion = ARCHIVE_FIRST_FIELD_VERSION;
    if (static_cast<uint16_t>(stored) > m_wProgramVersion) {
        SetError("Incorrect store version");
        return false;
    }
    m_wDataVersion = static_cast<uint16_t>(stored);
    return true;
}

void Archive::SetSectionMask(uint16_t bits, bool on)
{
    if (on)
        m_wSectionMask = static_cast<uint16_t>(m_wSectionMask | bits);
    else
        m_wSectionMask = static_cast<uint16_t>(m_wSectionMask & ~bits);
}

void Archive::SetByteCounting(bool on)
{
    if (on)
        m_iState &= ~STATE_NO_COUNTING;
    else
        m_iState |= STATE_NO_COUNTING;
}

void Archive::SetStopOnError(bool on)
{
    if (on)
        m_iState |= STATE_STOP_ON_ERROR;
    else
        m_iState &= ~STATE_STOP_ON_ERROR;
}

void Archive::SetError(const char* text)
{
    m_iState |= STATE_FAILED;
    m_sError = text ? text : "";
    if (m_pListener)
        m_pListener->OnError(m_sError.c_str());
}

void Archive::SetErrorIfNone(const char* text)
{
    if (!IsFailed())
        SetError(text);
}

bool Archive::IsSkipped() const
{
    if (m_wDataVersion < m_wFieldVersion)
        return true;
    return m_wSectionMask != 0 && (m_wSectionMask & m_wStoredSectionMask) == 0;
}

template <typename Serialise>
void Archive::WriteValue(int32_t count, Serialise serialise)
{
    if (IsStopped() || !m_pWriter)
        return;
    char error[ERROR_BUFFER] = {};
    if (!serialise(*m_pWriter, error)) {
        SetError(error);
        return;
    }
    if (!(m_iState & STATE_NO_COUNTING))
        m_iByteCount += count;
}

template <typename Serialise>
void Archive::ReadValue(int32_t count, Serialise serialise)
{
    if (IsStopped() || !m_pReader || IsSkipped())
        return;
    char error[ERROR_BUFFER] = {};
    if (!serialise(*m_pReader, error)) {
        SetError(error);
        return;
    }
    if (!(m_iState & STATE_NO_COUNTING))
        m_iByteCount += count;
}

void Archive::CheckPoint(int32_t marker)
{
    if (IsStopped())
        return;
    if (m_pWriter) {
        if (!m_pWriter->WriteInt8(static_cast<int8_t>(marker & 0xFF)))
            SetError("");
        return;
    }
    if (!m_pReader || IsSkipped())
        return;
    int8_t byte = 0;
    if (!m_pReader->ReadInt8(byte))
        SetError("");
    else if (static_cast<uint8_t>(byte) != static_cast<uint8_t>(marker & 0xFF))
        SetError("Check point error");
}

void Archive::CheckByteCount()
{
    if (IsStopped())
        return;
    if (m_pWriter) {
        if (!m_pWriter->WriteInt32(m_iByteCount))
            SetError("");
        return;
    }
    if (!m_pReader || IsSkipped())
        return;
    int32_t stored = 0;
    if (!m_pReader->ReadInt32(stored)) {
        SetError("");
        return;
    }
    if (stored == m_iByteCount)
        return;
    if (m_iValueFlags & ARCHIVE_BYTE_COUNT_IS_ERROR)
        SetError("Check summ error");
    else
        LogMessage("Warning. Loading: check summ warning");
}

// The expected value is written by a writer, so that one piece of code both
// saves and checks a tag.
void Archive::ExpectInt(int32_t expected)
{
    if (m_pWriter) {
        WriteInt(&expected);
        return;
    }
    if (IsStopped() || IsSkipped())
        return;
    int32_t value = 0;
    ReadInt(&value);
    if (!IsFailed() && value != expected)
        SetError("Loaded object is incorrect");
}

void Archive::ExpectUInt(uint32_t expected)
{
    if (m_pWriter) {
        WriteUInt(&expected);
        return;
    }
    if (IsStopped() || IsSkipped())
        return;
    uint32_t value = 0;
    ReadUInt(&value);
    if (!IsFailed() && value != expected)
        SetError("Loaded object is incorrect");
}

void Archive::ExpectBool(bool expected)
{
    if (m_pWriter) {
        WriteBool(&expected);
        return;
    }
    if (IsStopped() || IsSkipped())
        return;
    bool value = false;
    ReadBool(&value);
    if (!IsFailed() && value != expected)
        SetError("Loaded object is incorrect");
}

void Archive::ExpectChar(char expected)
{
    if (m_pWriter) {
        WriteChar(&expected);
        return;
    }
    if (IsStopped() || IsSkipped())
        return;
    char value = 0;
    ReadChar(&value);
    if (!IsFailed() && value != expected)
        SetError("Loaded object is incorrect");
}

void Archive::WriteInt(const int32_t* value)
{
    WriteValue(COUNT_INT, [&](StreamWriter& w, char*) { return w.WriteInt32(*value); });
}

void Archive::ReadInt(int32_t* value)
{
    ReadValue(COUNT_INT, [&](StreamReader& r, char*) { return ReadInto<int32_t>(r, value); });
}

void Archive::WriteUInt(const uint32_t* value)
{
    WriteValue(COUNT_INT, [&](StreamWriter& w, char*) { return w.WriteUInt32(*value); });
}

void Archive::ReadUInt(uint32_t* value)
{
    ReadValue(COUNT_INT, [&](StreamReader& r, char*) { return ReadInto<uint32_t>(r, value); });
}

void Archive::WriteCount(const int32_t* value)
{
    WriteInt(value);
}

void Archive::ReadCount(int32_t* value, int32_t elementSize)
{
    ReadValue(COUNT_INT, [&](StreamReader& r, char* error) {
        int32_t count = 0;
        if (!r.ReadInt32(count))
            return false;
        int64_t size = elementSize > 0 ? elementSize : 1;
        if (count < 0 || count * size > r.BytesLeft()) {
            std::snprintf(error, 80, "Incorrect count %d", count);
            return false;
        }
        *value = count;
        return true;
    });
}

void Archive::WriteFloat(const float* value)
{
    WriteValue(COUNT_INT, [&](StreamWriter& w, char*) { return w.WriteFloat(*value); });
}

void Archive::ReadFloat(float* value)
{
    ReadValue(COUNT_INT, [&](StreamReader& r, char*) { return ReadStreamNumber(&r, *value); });
}

void Archive::WriteShort(const int16_t* value)
{
    WriteValue(COUNT_SHORT, [&](StreamWriter& w, char*) { return w.WriteInt16(*value); });
}

void Archive::ReadShort(int16_t* value)
{
    ReadValue(COUNT_SHORT, [&](StreamReader& r, char*) { return ReadInto<int16_t>(r, value); });
}

void Archive::WriteBool(const bool* value)
{
    WriteValue(COUNT_BYTE, [&](StreamWriter& w, char*) { return w.WriteInt8(*value ? 1 : 0); });
}

void Archive::ReadBool(bool* value)
{
    ReadValue(COUNT_BYTE, [&](StreamReader& r, char*) {
        int8_t byte = 0;
        if (!r.ReadInt8(byte))
            return false;
        *value = byte != 0;
        return true;
    });
}

void Archive::WriteByte(const uint8_t* value)
{
    WriteValue(COUNT_BYTE, [&](StreamWriter& w, char*) { return w.WriteInt8(static_cast<int8_t>(*value)); });
}

void Archive::ReadByte(uint8_t* value)
{
    ReadValue(COUNT_BYTE, [&](StreamReader& r, char*) { return ReadInto<uint8_t>(r, value); });
}

void Archive::WriteChar(const char* value)
{
    WriteValue(COUNT_BYTE, [&](StreamWriter& w, char*) { return w.WriteInt8(static_cast<int8_t>(*value)); });
}

void Archive::ReadChar(char* value)
{
    ReadValue(COUNT_BYTE, [&](StreamReader& r, char*) { return ReadInto<char>(r, value); });
}

void Archive::WriteEnum(const int32_t* value)
{
    WriteValue(COUNT_ENUM, [&](StreamWriter& w, char*) { return w.WriteInt8(static_cast<int8_t>(*value & 0xFF)); });
}

void Archive::ReadEnum(int32_t* value)
{
    ReadValue(COUNT_ENUM, [&](StreamReader& r, char*) {
        uint8_t byte = 0;
        if (!r.Read(&byte, 1))
            return false;
        *value = byte;
        return true;
    });
}

void Archive::WriteVector(const Vec3* value)
{
    WriteValue(COUNT_VECTOR, [&](StreamWriter& w, char*) { return WriteVec3(w, *value); });
}

void Archive::ReadVector(Vec3* value)
{
    ReadValue(COUNT_VECTOR, [&](StreamReader& r, char*) { return ReadStreamVec3(&r, *value); });
}

void Archive::WriteBoundingBox(const BoundingBox* value)
{
    WriteValue(COUNT_BOX, [&](StreamWriter& w, char*) { return WriteVec3(w, value->min) && WriteVec3(w, value->max); });
}

void Archive::ReadBoundingBox(BoundingBox* value)
{
    ReadValue(COUNT_BOX, [&](StreamReader& r, char*) {
        BoundingBox box{};
        if (!ReadStreamVec3(&r, box.min) || !ReadStreamVec3(&r, box.max))
            return false;
        *value = box;
        return true;
    });
}

// The angle record: float angle, quadrant byte, 3 zero bytes, the direction,
// the cache byte, 3 zero bytes.
void Archive::WriteAngle(const Angle* value)
{
    WriteValue(COUNT_ANGLE, [&](StreamWriter& w, char*) {
        uint8_t record[24] = {};
        std::memcpy(record, &value->m_fAngle, 4);
        record[4] = value->m_uQuadrant;
        std::memcpy(record + 8, &value->m_vDirection.x, 4);
        std::memcpy(record + 12, &value->m_vDirection.y, 4);
        std::memcpy(record + 16, &value->m_vDirection.z, 4);
        record[20] = value->m_bCacheValid;
        return w.Write(record, sizeof(record));
    });
}

void Archive::ReadAngle(Angle* value)
{
    ReadValue(COUNT_ANGLE, [&](StreamReader& r, char*) {
        uint8_t record[24];
        if (!r.Read(record, sizeof(record)))
            return false;
        float numbers[4];
        std::memcpy(&numbers[0], record, 4);
        std::memcpy(&numbers[1], record + 8, 12);
        if (!AllFinite(numbers, 4)) {
            LogNonFiniteNumber();
            return false;
        }
        std::memcpy(&value->m_fAngle, record, 4);
        value->m_uQuadrant = record[4];
        std::memcpy(&value->m_vDirection.x, record + 8, 4);
        std::memcpy(&value->m_vDirection.y, record + 12, 4);
        std::memcpy(&value->m_vDirection.z, record + 16, 4);
        value->m_bCacheValid = record[20];
        return true;
    });
}

void Archive::WriteMatrix(const float* value)
{
    WriteValue(COUNT_MATRIX, [&](StreamWriter& w, char*) { return w.Write(value, 64); });
}

void Archive::ReadMatrix(float* value)
{
    ReadValue(COUNT_MATRIX, [&](StreamReader& r, char*) {
        float read[16];
        if (!ReadStreamFinite(&r, read, 16))
            return false;
        std::memcpy(value, read, sizeof(read));
        return true;
    });
}

void Archive::WriteString(const String* value)
{
    WriteValue(COUNT_STRING, [&](StreamWriter& w, char* error) {
        int32_t length = value->Length();
        if (length > LONGEST_STRING) {
            std::snprintf(error, 80, "String of %d characters is too long", length);
            return false;
        }
        return w.WriteInt16(static_cast<int16_t>(length + 1)) && w.Write(value->c_str(), length + 1);
    });
}

void Archive::ReadString(String* value)
{
    ReadValue(COUNT_STRING, [&](StreamReader& r, char*) {
        int16_t stored = 0;
        if (!r.ReadInt16(stored))
            return false;
        int32_t n = static_cast<uint16_t>(stored);
        char local[STRING_STACK_BUFFER];
        std::unique_ptr<char[]> heap;
        char* text = local;
        if (n >= STRING_STACK_BUFFER) {
            heap.reset(new char[n + 1]);
            text = heap.get();
        }
        if (!r.Read(text, n))
            return false;
        text[n] = '\0';
        *value = text;
        return true;
    });
}

void Archive::WriteTimer(const AITimer* value)
{
    WriteValue(COUNT_TIMER, [&](StreamWriter& w, char*) { return value->Save(w); });
}

void Archive::ReadTimer(AITimer* value)
{
    ReadValue(COUNT_TIMER, [&](StreamReader& r, char*) { return value->Load(r); });
}

void Archive::WriteIntervalTimer(const AIIntervalTimer* value)
{
    WriteValue(COUNT_INTERVAL_TIMER, [&](StreamWriter& w, char*) { return value->Save(w); });
}

void Archive::ReadIntervalTimer(AIIntervalTimer* value)
{
    ReadValue(COUNT_INTERVAL_TIMER, [&](StreamReader& r, char*) { return value->Load(r); });
}

void Archive::WriteDurationTimer(const AIDurationTimer* value)
{
    WriteValue(COUNT_DURATION_TIMER, [&](StreamWriter& w, char*) { return value->Save(w); });
}

void Archive::ReadDurationTimer(AIDurationTimer* value)
{
    ReadValue(COUNT_DURATION_TIMER, [&](StreamReader& r, char*) { return value->Load(r); });
}

void Archive::WriteBuffer(const void* data, int32_t n)
{
    WriteValue(n, [&](StreamWriter& w, char* error) {
        if (n < 0 || !w.WriteInt32(n) || !w.Write(data, n)) {
            std::strcpy(error, "Can't save buffer");
            return false;
        }
        return true;
    });
}

void Archive::ReadBuffer(void* data, int32_t capacity)
{
    ReadValue(capacity, [&](StreamReader& r, char* error) {
        std::strcpy(error, "Can't load buffer");
        int32_t n = 0;
        if (!r.ReadInt32(n) || n < 0)
            return false;
        if (n > capacity) {
            // Too large for the target: the block is passed over, not read.
            if (n <= r.BytesLeft())
                SkipBytes(r, n);
            return false;
        }
        // A block the data cannot hold fails before a byte of it is written.
        if (n > r.BytesLeft() || !r.Read(data, n))
            return false;
        error[0] = '\0';
        return true;
    });
}

void Archive::ReadBufferExact(void* data, int32_t size)
{
    ReadValue(size, [&](StreamReader& r, char* error) {
        std::strcpy(error, "Can't load buffer");
        int32_t n = 0;
        if (!r.ReadInt32(n) || n < 0 || n > r.BytesLeft())
            return false;
        if (n != size) {
            SkipBytes(r, n);
            return false;
        }
        if (!r.Read(data, n))
            return false;
        error[0] = '\0';
        return true;
    });
}

void Archive::WriteCustom(const void* value, ArchiveWriteFunction function)
{
    WriteValue(COUNT_CUSTOM, [&](StreamWriter& w, char* error) {
        if (!function(w, value, m_pContext)) {
            std::strcpy(error, "Custom save error");
            return false;
        }
        return true;
    });
}

void Archive::ReadCustom(void* value, ArchiveReadFunction function)
{
    ReadValue(COUNT_CUSTOM, [&](StreamReader& r, char* error) {
        if (!function(r, value, m_pContext)) {
            std::strcpy(error, "Custom load error");
            return false;
        }
        return true;
    });
}

void Archive::WriteMarked(char marker, int32_t count, const void* value, ArchiveWriteFunction function)
{
    WriteValue(count, [&](StreamWriter& w, char*) {
        if (marker && !w.WriteInt8(marker))
            return false;
        return function(w, value, m_pContext);
    });
}

void Archive::ReadMarked(char marker, int32_t count, void* value, ArchiveReadFunction function)
{
    ReadValue(count, [&](StreamReader& r, char* error) {
        if (marker) {
            int8_t byte = 0;
            if (!r.ReadInt8(byte))
                return false;
            if (byte != marker) {
                std::strcpy(error, "Incorrect format");
                return false;
            }
        }
        return function(r, value, m_pContext);
    });
}

void Archive::CountWriteArray(int32_t n)
{
    if (n < 0 || n > LONGEST_ARRAY) {
        if (!IsStopped() && m_pWriter) {
            char error[80];
            std::snprintf(error, sizeof(error), "Incorrect count %d", n);
            SetError(error);
        }
        return;
    }
    CheckPoint(n);
}

int32_t Archive::ReadPaddedCount()
{
    if (IsStopped() || !m_pReader || IsSkipped())
        return -1;
    uint8_t count = 0;
    bool counting = !(m_iState & STATE_NO_COUNTING);
    SetByteCounting(false);
    ReadByte(&count);
    SetByteCounting(counting);
    if (IsFailed())
        return -1;
    return count;
}

void Archive::WriteFloatArray(const float* values, int32_t n)
{
    CountWriteArray(n);
    for (int32_t i = 0; i < n && !IsStopped(); ++i)
        WriteFloat(&values[i]);
}

void Archive::ReadFloatArray(float* values, int32_t n, float byDefault)
{
    if (IsReading())
        PaddedArray(values, n, byDefault, [this](float& value) { ReadFloat(&value); });
}

void Archive::WriteTimerArray(const AITimer* timers, int32_t n)
{
    CountWriteArray(n);
    for (int32_t i = 0; i < n && !IsStopped(); ++i)
        WriteTimer(&timers[i]);
}

void Archive::ReadTimerArray(AITimer* timers, int32_t n)
{
    CheckPoint(n);
    for (int32_t i = 0; i < n && !IsStopped(); ++i)
        ReadTimer(&timers[i]);
}

void Archive::ReadTimerArrayPadded(AITimer* timers, int32_t n, const AITimer& byDefault)
{
    int32_t stored = ReadPaddedCount();
    if (stored < 0)
        return;
    for (int32_t i = 0; i < stored && !IsStopped(); ++i) {
        AITimer scrap;
        ReadTimer(i < n ? &timers[i] : &scrap);
    }
    for (int32_t i = stored; i < n; ++i)
        timers[i].Assign(byDefault);
    if (stored > n)
        SetErrorIfNone("Incorrect count");
}


// ---- the record's stream ----------------------------------------------------

bool ArchiveStream::OpenSection(Archive& a, uint16_t version, uint16_t sectionMask) const
{
    if (!reader || storedVersion < 0)
        return a.Open(reader, writer, version, sectionMask);
    int16_t mask = 0;
    if (!reader->ReadInt16(mask)) {
        a.OpenRead(reader, version, version, 0);
        a.SetError("");
        return false;
    }
    return a.OpenRead(reader, version, static_cast<uint16_t>(storedVersion), static_cast<uint16_t>(mask));
}

bool ArchiveStream::Raw(int8_t& value) { return writer ? writer->WriteInt8(value) : reader && reader->ReadInt8(value); }
bool ArchiveStream::Raw(uint8_t& value) { return writer ? writer->WriteInt8(static_cast<int8_t>(value)) : reader && reader->Read(&value, 1); }
bool ArchiveStream::Raw(int16_t& value) { return writer ? writer->WriteInt16(value) : reader && reader->ReadInt16(value); }
bool ArchiveStream::Raw(int32_t& value) { return writer ? writer->WriteInt32(value) : reader && reader->ReadInt32(value); }
bool ArchiveStream::Raw(uint32_t& value) { return writer ? writer->WriteUInt32(value) : reader && reader->ReadUInt32(value); }
bool ArchiveStream::Raw(float& value) { return writer ? writer->WriteFloat(value) : reader && reader->ReadFloat(value); }

bool ArchiveStream::Marker(char marker)
{
    int8_t byte = static_cast<int8_t>(marker);
    return Raw(byte) && byte == static_cast<int8_t>(marker);
}

}  // namespace Vask
