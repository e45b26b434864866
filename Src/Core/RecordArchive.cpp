/*
 * Moves the fields of a record between memory and a stream. Whichever of the two stream pointers
 * is set decides the direction, and m_bOk carries the outcome from one call to the next. The
 * stream is used only while m_bOk holds, so a failure leaves it where it stopped. Version and
 * Count govern what follows them: their callers must look at the outcome before going on to the
 * rest of the record or the elements of the list.
 */
#include "Core/RecordArchive.h"

namespace Vask {

void RecordArchive::Value(int32_t& value)
{
    if (m_bOk)
        m_bOk = IsWriting() ? m_pWriter->WriteInt32(value) : m_pReader->ReadInt32(value);
}

void RecordArchive::Value(uint32_t& value)
{
    if (m_bOk)
        m_bOk = IsWriting() ? m_pWriter->WriteUInt32(value) : m_pReader->ReadUInt32(value);
}

void RecordArchive::Value(int16_t& value)
{
    if (m_bOk)
        m_bOk = IsWriting() ? m_pWriter->WriteInt16(value) : m_pReader->ReadInt16(value);
}

void RecordArchive::Value(int8_t& value)
{
    if (m_bOk)
        m_bOk = IsWriting() ? m_pWriter->WriteInt8(value) : m_pReader->ReadInt8(value);
}

void RecordArchive::Value(bool& value)
{
    if (m_bOk)
        m_bOk = IsWriting() ? m_pWriter->WriteBool(value) : m_pReader->ReadBool(value);
}

void RecordArchive::Value(String& value)
{
    if (m_bOk)
        m_bOk = IsWriting() ? m_pWriter->WriteString(value.c_str()) : m_pReader->ReadString(value);
}

void RecordArchive::Value(float& value)
{
    if (m_bOk)
        m_bOk = IsWriting() ? m_pWriter->WriteFloat(value) : ReadStreamFinite(m_pReader, value);
}

void RecordArchive::Value(Vec3& value)
{
    if (m_bOk)
        m_bOk = IsWriting() ? WriteStreamVec3(m_pWriter, value) : ReadStreamVec3(m_pReader, value);
}

void RecordArchive::Value(Quaternion& value)
{
    if (!m_bOk)
        return;
    if (IsReading()) {
        m_bOk = ReadStreamQuaternion(m_pReader, value);
        return;
    }
    // Writing treats the quaternion as an array of four floats that starts at x, so its components
    // must stay adjacent and in the order the reading side expects.
    Values(&value.x, 4);
}

void RecordArchive::Value(Matrix& value)
{
    if (!m_bOk)
        return;
    if (IsReading()) {
        m_bOk = ReadStreamMatrix(m_pReader, value);
        return;
    }
    Values(value.m, 16);
}

void RecordArchive::Values(float* values, int count)
{
    if (!m_bOk)
        return;
    if (IsReading()) {
        m_bOk = ReadStreamFinite(m_pReader, values, count);
        return;
    }
    for (int i = 0; i < count && m_bOk; ++i)
        m_bOk = m_pWriter->WriteFloat(values[i]);
}

void RecordArchive::Number(float& value)
{
    if (m_bOk)
        m_bOk = IsWriting() ? m_pWriter->WriteFloat(value) : ReadStreamNumber(m_pReader, value);
}

void RecordArchive::Raw(float& value)
{
    if (m_bOk)
        m_bOk = IsWriting() ? m_pWriter->WriteFloat(value) : m_pReader->ReadFloat(value);
}

// The buffer form of ReadString answers 0 for success, unlike the calls that answer true, hence
// the comparison. A null name is stored as an empty string.
void RecordArchive::Text(const char* written, char* buffer, int32_t size)
{
    if (m_bOk)
        m_bOk = IsWriting() ? m_pWriter->WriteString(written ? written : "") : m_pReader->ReadString(buffer, size) == 0;
}

void RecordArchive::Bytes(void* data, int32_t size)
{
    if (m_bOk)
        m_bOk = IsWriting() ? m_pWriter->Write(data, size) : m_pReader->Read(data, size);
}

void RecordArchive::SaveId(const void* object, uint32_t& savedId)
{
    if (IsWriting()) {
        uint32_t id = SaveIdOf(object);
        Value(id);
        return;
    }
    Value(savedId);
}

void RecordArchive::Count(uint32_t& count, uint32_t minimumBytes)
{
    Value(count);
    // The product is taken in 64 bits, since 65536 elements of 65536 bytes would wrap to 0 in 32.
    // With 100 bytes left and a minimum of 8, a count of 12 passes (96) and 13 fails (104).
    if (IsReading() && m_bOk)
        m_bOk = count <= SAVE_LIST_LIMIT &&
                (minimumBytes == 0 || static_cast<int64_t>(count) * minimumBytes <= m_pReader->BytesLeft());
}

bool RecordArchive::Version(uint32_t newest, const char* record, const char* kind, const char* name,
                            uint32_t& version)
{
    if (!m_bOk)
        return false;
    if (IsWriting()) {
        version = newest;
        m_bOk = m_pWriter->WriteUInt32(newest);
        return m_bOk;
    }
    bool known = false;
    m_bOk = ReadStreamRecordVersion(m_pReader, newest, record, kind, name, version, known);
    // False has two meanings here: the archive failed, or the record is of a version not known and
    // Ok still holds. In both cases the caller must leave out the record's fields.
    return m_bOk && known;
}

}  // namespace Vask
