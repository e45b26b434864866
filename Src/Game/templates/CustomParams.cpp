/*
 * Parses a block of typed, named records from a stream into a growable array and answers lookups
 * by name from it. Load gathers each record in a local variable and appends it only once its
 * payload has been read, so a block that breaks off never leaves a half-read record in the array.
 * The getters share one linear search, IndexOf. Pointers and references into the array hold only
 * until Reserve replaces it, which Add and Load can both cause.
 */
#include "Game/templates/CustomParams.h"

#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"

#include <algorithm>
#include <cstring>

namespace Vask {

namespace {

bool ReadWord(IFileStream* stream, uint32_t& out)
{
    uint8_t bytes[4];
    if (!stream->Read(bytes, sizeof(bytes)))
        return false;
    // Built by shifts, so the result does not depend on the byte order of the machine: 2C 01 00 00
    // gives 300. On a failed read out keeps its old value.
    out = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

// A counted string into a record's text.
bool ReadText(IFileStream* stream, String& out)
{
    char buffer[COUNTED_STRING_SIZE];
    const bool whole = ReadCountedString(stream, buffer, sizeof(buffer));
    out = buffer;
    return whole;
}

// A block that ends inside record k of n: the whole records stay.
bool EndedInside(int32_t k, int32_t n)
{
    // k counts from 0 and so equals the number of whole records: k = 2 of n = 5 reports record 3
    // and 2 kept. The false is passed straight on by Load.
    LogMessage("WARNING: Custom parameter block ends inside record %d of %d; the %d before it are kept", k + 1, n, k);
    return false;
}

}  // namespace

bool ReadCountedString(IFileStream* stream, char* buffer, uint32_t size)
{
    buffer[0] = '\0';
    uint8_t bytes[2];
    if (!stream->Read(bytes, sizeof(bytes)))
        return false;
    const uint32_t length = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
    // One byte is reserved for the terminator: with size 512 a length of 511 is kept whole, while
    // 512 keeps 511 and leaves 1 to skip. size must be at least 1.
    const uint32_t kept = length < size ? length : size - 1;
    if (kept > 0 && !stream->Read(buffer, kept))
        return false;
    buffer[kept] = '\0';
    const uint32_t rest = length - kept;
    if (rest == 0)
        return true;
    // The skipped tail has to exist too. If the stream is shorter than the length promised, it is
    // left at its end and the string counts as broken off.
    if (stream->Size() - stream->Tell() < rest) {
        stream->Seek(0, 2);
        return false;
    }
    return stream->Seek(rest, 1);
}

void CustomParam::Assign(const CustomParam& source)
{
    type = source.type;
    name = source.name;
    // Copies the whole union, so it is right for whichever member the type uses.
    value = source.value;
    text = source.text;
}

int32_t CustomParams::IndexOf(const char* name) const
{
    if (!name)
        return -1;
    for (int32_t i = 0; i < m_iCount; ++i)
        if (m_pParams[i].name.EqualsNoCase(name))
            return i;
    return -1;
}

const CustomParam* CustomParams::Find(const char* name) const
{
    const int32_t i = IndexOf(name);
    return i >= 0 ? &m_pParams[i] : nullptr;
}

const char* CustomParams::GetText(const char* name, int32_t* index) const
{
    const int32_t i = IndexOf(name);
    if (i < 0)
        return nullptr;
    // Written only for a found record; otherwise the caller's index keeps its value.
    if (index)
        *index = i;
    return m_pParams[i].text.c_str();
}

int32_t CustomParams::GetInt(const char* name, int32_t* out) const
{
    const int32_t i = IndexOf(name);
    // No conversion by type: a float record of 1.0 reads as 1065353216 here.
    if (i >= 0 && out)
        *out = m_pParams[i].value.i;
    return i;
}

int32_t CustomParams::GetFloat(const char* name, float* out) const
{
    const int32_t i = IndexOf(name);
    if (i >= 0 && out)
        std::memcpy(out, m_pParams[i].value.bytes, sizeof(float));
    return i;
}

int32_t CustomParams::GetStringInto(const char* name, String* out) const
{
    const int32_t i = IndexOf(name);
    if (i >= 0 && out)
        *out = m_pParams[i].text;
    return i;
}

void CustomParams::Reserve(int32_t n)
{
    // A request below the count is raised to it, so lowering the capacity cannot drop records.
    if (n < m_iCount)
        n = m_iCount;
    auto params = std::make_unique<CustomParam[]>(static_cast<size_t>(n));
    for (int32_t i = 0; i < m_iCount; ++i)
        params[i].Assign(m_pParams[i]);
    m_pParams = std::move(params);
    m_iCapacity = n;
}

CustomParam& CustomParams::Add()
{
    // The constructor keeps the step at 1 or more, so one Reserve is enough to make room.
    if (m_iCount == m_iCapacity)
        Reserve(m_iCapacity + m_iGrowthStep);
    CustomParam& param = m_pParams[m_iCount++];
    // The slot may still hold a record from before Load set the count back to 0, so its fields are
    // reset here.
    param.type = 0;
    param.name.Clear();
    param.value = {};
    param.text.Clear();
    return param;
}

bool CustomParams::Load(IFileStream* stream)
{
    // Emptied before anything is read: a null stream or a missing count returns false with no
    // records left, and without a log line.
    m_iCount = 0;
    uint32_t count = 0;
    if (!stream || !ReadWord(stream, count))
        return false;
    // A count read as negative ends the block as 0 does.
    const int32_t n = static_cast<int32_t>(count);
    for (int32_t k = 0; k < n; ++k) {
        CustomParam record;
        uint32_t type = 0;
        uint32_t unused = 0;
        char name[COUNTED_STRING_SIZE];
        // The unused word must still be read, or the name would start four bytes too early.
        if (!ReadWord(stream, type) || !ReadWord(stream, unused) || !ReadCountedString(stream, name, sizeof(name)))
            return EndedInside(k, n);
        record.type = static_cast<int32_t>(type);
        record.name = name;
        bool whole = true;
        // A type without a case here reads no payload and is kept with its name alone. A new type
        // that carries data needs a case, or its bytes would be taken for the next record.
        switch (record.type) {
        case CUSTOM_PARAM_FLOAT:
        case CUSTOM_PARAM_INT:
        case CUSTOM_PARAM_BOOL:
        case CUSTOM_PARAM_INT7:
        case CUSTOM_PARAM_INT8:
            whole = stream->Read(record.value.bytes, 4);
            break;
        case CUSTOM_PARAM_VECTOR:
            whole = stream->Read(record.value.bytes, 12);
            break;
        case CUSTOM_PARAM_VECTOR4:
            whole = stream->Read(record.value.bytes, 16);
            break;
        case CUSTOM_PARAM_TEXT_AND_INT:
            whole = ReadText(stream, record.text) && stream->Read(record.value.bytes, 4);
            break;
        case CUSTOM_PARAM_STRING:
        case CUSTOM_PARAM_TEXT9:
        case CUSTOM_PARAM_TEXT10:
        case CUSTOM_PARAM_TEXT13:
        case CUSTOM_PARAM_TEXT14:
            whole = ReadText(stream, record.text);
            break;
        default:
            break;
        }
        if (!whole)
            return EndedInside(k, n);
        // A block grows the table by at least what it holds already, so
        // that a long block is not copied over again at every step.
        if (m_iCount == m_iCapacity)
            Reserve(m_iCapacity + std::max(m_iGrowthStep, m_iCapacity));
        // Room was made above, so Add does not grow the table itself. With a step of 32 a long
        // block takes the capacity through 32, 64, 128 and 256.
        Add().Assign(record);
    }
    return true;
}

}  // namespace Vask
