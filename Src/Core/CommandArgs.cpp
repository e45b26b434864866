/*
 * Cuts a command line into words and converts single words on request. Parse copies the line into
 * the object's own buffer, ends each word there with a zero and stores a pointer to its start. The
 * getters fetch their text through GetArg, so an index out of range reaches them as an empty text.
 * The word pointers lead into that one buffer, so parsing another non-empty line overwrites the
 * words handed out before.
 */
#include "Core/CommandArgs.h"

#include "Core/ConVar.h"
#include "Base/Log.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vask {

namespace {

const char* SkipBlanks(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    return text;
}

}  // namespace

// The lower bounds leave room for one word and for one character with its terminator, which Parse
// relies on.
CommandArgs::CommandArgs(int32_t maxArgs, int32_t bufferSize)
    : m_iMaxArgs(maxArgs > 0 ? maxArgs : 1), m_iBufferSize(bufferSize > 1 ? bufferSize : 2)
{
    m_ppArgv = std::make_unique_for_overwrite<char*[]>(m_iMaxArgs);
    m_szBuffer = std::make_unique_for_overwrite<char[]>(m_iBufferSize);
    m_szBuffer[0] = 0;
}

CommandArgs::~CommandArgs() = default;

void CommandArgs::Parse(const char* line)
{
    m_iArgc = 0;
    if (!line || !*line)
        return;

    size_t limit = static_cast<size_t>(m_iBufferSize) - 1;
    // Looking one character beyond the limit is enough to tell that the line is too long, without
    // measuring all of it.
    size_t length = strnlen(line, limit + 1);
    if (length > limit) {
        LogMessage("WARNING: Command line longer than %d characters cut", m_iBufferSize - 1);
        length = limit;
    }
    std::memcpy(m_szBuffer.get(), line, length);
    m_szBuffer[length] = 0;

    char* p = m_szBuffer.get();
    while (*p == ' ')
        ++p;
    while (*p) {
        if (m_iArgc == m_iMaxArgs) {
            LogMessage("WARNING: Command line has more than %d words, the rest is ignored",
                       m_iMaxArgs);
            break;
        }
        m_ppArgv[m_iArgc++] = p;
        if (*p == '"' || *p == '\'') {
            // The search starts behind the opening quote, or it would find that one. Without a
            // closing quote the word takes the rest of the line.
            char* close = std::strchr(p + 1, *p);
            p = close ? close + 1 : p + std::strlen(p);
        } else {
            while (*p && *p != ' ')
                ++p;
        }
        if (!*p)
            break;
        // The blank after a word, or whatever follows a closing quote, ends
        // the word.
        *p++ = 0;
        while (*p == ' ')
            ++p;
    }
}

const char* CommandArgs::GetArg(int32_t i) const
{
    if (i < 0 || i >= m_iArgc)
        return "";
    return m_ppArgv[i];
}

int32_t CommandArgs::GetInt(int32_t i) const
{
    const char* text = GetArg(i);
    if (!*text)
        return 0;
    // The text is not empty here, so its second character is at worst the terminator. The unsigned
    // step keeps all 32 bits: 0xFFFFFFFF gives -1.
    if (text[1] == 'x' || text[1] == 'X')
        return static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(text, nullptr, 16)));
    long value = std::strtol(text, nullptr, 10);
    // Where long has 64 bits, 3000000000 arrives here unchanged and becomes 2147483647; a plain
    // cast would turn it negative.
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool CommandArgs::GetBool(int32_t i) const
{
    const char* text = SkipBlanks(GetArg(i));
    if (!*text)
        return false;
    return *text == '1' || ConsoleNameEquals(text, "true");
}

float CommandArgs::GetFloat(int32_t i) const
{
    float value = 0.0f;
    if (std::sscanf(GetArg(i), "%f", &value) != 1)
        return 0.0f;
    return value;
}

char* CommandArgs::GetQuoted(int32_t i, char* buffer, int32_t size) const
{
    if (!buffer || size <= 0)
        return nullptr;
    const char* text = SkipBlanks(GetArg(i));
    char quote = *text;
    if (quote != '"' && quote != '\'')
        return nullptr;
    const char* start = text + 1;
    const char* close = std::strchr(start, quote);
    if (!close)
        return nullptr;
    size_t length = static_cast<size_t>(close - start);
    // The terminator needs a place too: a buffer of 4 takes 3 characters at most.
    if (length >= static_cast<size_t>(size))
        return nullptr;
    std::memcpy(buffer, start, length);
    buffer[length] = 0;
    return buffer;
}

char* CommandArgs::GetWord(int32_t i, char* buffer, int32_t size) const
{
    if (!buffer || size <= 0)
        return nullptr;
    const char* text = SkipBlanks(GetArg(i));
    size_t length = 0;
    while (true) {
        unsigned char c = static_cast<unsigned char>(text[length]);
        if (c < 33 || c > 127)
            break;
        ++length;
    }
    if (length == 0 || length >= static_cast<size_t>(size))
        return nullptr;
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    return buffer;
}

}  // namespace Vask
