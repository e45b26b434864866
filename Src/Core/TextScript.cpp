/*
 * Splits a text into lines, finds named brace blocks and key lines among them, and reads typed
 * values from the line last tokenised. Load or SetLines builds the line table and the buffers;
 * before that the searches find nothing. The searches walk line indices and use IsBlockHeader to
 * jump over whole blocks. A key line found, or a line given to ReadLine, is copied into m_pWork,
 * and Tokenise fills m_ppTokens with pointers into that copy. The typed getters read through those
 * pointers, so the next line tokenised replaces what they see.
 */
#include "Core/TextScript.h"

#include "Platform/Vfs/Vfs.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// When the last byte of a file is a carriage return, the line after it starts at size + 1. The
// zero padding makes that an empty text inside the allocation.
constexpr uint32_t TEXT_PADDING = 10;
// ReadLine keeps one byte less of a line than a key search keeps of its text.
constexpr uint32_t READ_LINE_LIMIT = TextScript::WORK_SIZE - 2;
constexpr uint32_t KEY_TEXT_LIMIT = TextScript::WORK_SIZE - 1;

// Space, tab, control characters and every byte from 0x80 up (the zero byte
// too, so that scans stop at the end of a text).
inline bool IsBlank(char c)
{
    return static_cast<signed char>(c) <= 32;
}

inline bool IsComment(const char* p)
{
    return p[0] == '/' && p[1] == '/';
}

// The zero byte counts as blank, so a word at the end of a text stops there without a separate
// test.
uint32_t WordLength(const char* p)
{
    uint32_t n = 0;
    while (!IsBlank(p[n]))
        ++n;
    return n;
}

// word is not terminated, so the lengths are compared first; without that, "Size" would match the
// start of "SizeMax".
bool NameEquals(const char* word, uint32_t length, const char* name)
{
    return std::strlen(name) == length && strncasecmp(word, name, length) == 0;
}

// Copies at most limit bytes of text into dst and terminates it.
void CopyLimited(char* dst, const char* text, uint32_t limit)
{
    uint32_t n = 0;
    if (text) {
        while (n < limit && text[n])
            ++n;
        std::memcpy(dst, text, n);
    }
    dst[n] = 0;
}

// The text between open and close at the token's start; null when the token
// does not begin with open, is not closed, or does not fit the buffer.
char* CopyEnclosed(const char* token, char open, char close, char* buffer, uint32_t size)
{
    if (!token || token[0] != open || !buffer || size == 0)
        return nullptr;
    // The search starts behind the opening mark, which lets open and close be the same character.
    // Text that is too long is refused, not cut: a buffer of 8 takes at most 7 characters.
    const char* end = std::strchr(token + 1, close);
    if (!end)
        return nullptr;
    uint32_t length = static_cast<uint32_t>(end - token - 1);
    if (length > size - 1)
        return nullptr;
    std::memcpy(buffer, token + 1, length);
    buffer[length] = 0;
    return buffer;
}

}  // namespace

bool TextScript::AllocateBuffers()
{
    // make_unique zero-fills both arrays. Token relies on this, as unused slots must read as null.
    m_pWork = std::make_unique<char[]>(WORK_SIZE);
    m_ppTokens = std::make_unique<const char*[]>(MAX_TOKENS);
    m_iTokenCount = 0;
    m_iTokenLine = -1;
    return true;
}

bool TextScript::Load(const char* path)
{
    // The name is stored before anything can fail, and Free does not clear it, so GetFileName
    // still tells which file was asked for after a failed load.
    m_FileName = path;
    Free();
    if (!path)
        return false;
    IFileStream* stream = VFS_OpenFile(path, VFS_MODE_READ);
    if (!stream)
        return false;
    uint32_t size = stream->Size();
    if (size == 0) {
        VFS_CloseFile(stream);
        return false;
    }
    auto owned = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size) + TEXT_PADDING);
    char* text = owned.get();
    bool read = stream->Read(text, size);
    VFS_CloseFile(stream);
    if (!read)
        return false;
    std::memset(text + size, 0, TEXT_PADDING);

    // A line ends at a carriage return; the byte after it is taken to be the
    // line feed and belongs to no line, so the next line starts two bytes on.
    uint32_t returns = 0;
    // Counting first gives the table its size. "a\r\nb" has one carriage return, hence two lines,
    // which start at bytes 0 and 3.
    for (uint32_t i = 0; i < size; ++i)
        returns += text[i] == '\r';
    m_dwLineCount = returns + 1;
    m_ppLines = std::make_unique<const char*[]>(static_cast<size_t>(m_dwLineCount) + 1);
    m_ppLines[0] = text;
    uint32_t line = 1;
    for (uint32_t i = 0; i < size; ++i) {
        if (text[i] == '\r') {
            text[i] = 0;
            m_ppLines[line++] = text + i + 2;
        }
    }
    m_ppLines[line] = nullptr;
    // Moving the owner does not move the bytes, so the line pointers set above stay valid.
    m_pText = std::move(owned);
    m_pTextEnd = text + size;
    return AllocateBuffers();
}

bool TextScript::SetLines(const char** lines, uint32_t count)
{
    Free();
    if (!lines || count == 0)
        return false;
    m_ppLines = std::make_unique<const char*[]>(static_cast<size_t>(count) + 1);
    // Only the pointers are copied. m_pText stays null because the texts belong to the caller, and
    // single entries may be null.
    std::memcpy(m_ppLines.get(), lines, sizeof(const char*) * count);
    m_ppLines[count] = nullptr;
    m_dwLineCount = count;
    return AllocateBuffers();
}

void TextScript::Free()
{
    m_pText.reset();
    m_pTextEnd = nullptr;
    m_ppLines.reset();
    m_pWork.reset();
    m_ppTokens.reset();
    m_dwLineCount = 0;
    m_iTokenCount = 0;
    m_iTokenLine = -1;
}

// Only the end is lowered. In a script of 10 lines {4, 99} becomes {4, 10}, while {12, 99} becomes
// {12, 10}, which the search loops treat as empty because they run while the line is below the
// end.
LineRange TextScript::Clamp(const LineRange* range) const
{
    if (!range)
        return {0, m_dwLineCount};
    LineRange clamped = *range;
    if (clamped.end > m_dwLineCount)
        clamped.end = m_dwLineCount;
    return clamped;
}

void TextScript::SetBlockRange(const LineRange* range)
{
    m_BlockRange = Clamp(range);
}

void TextScript::SetKeyRange(const LineRange* range)
{
    m_KeyRange = Clamp(range);
}

const char* TextScript::GetLine(uint32_t i) const
{
    if (i >= m_dwLineCount)
        return nullptr;
    return m_ppLines[i] ? m_ppLines[i] : "";
}

// Gives the first character of a line that is not blank, or null when the line is empty or just a
// comment. There is no range check: line must be below m_dwLineCount.
const char* TextScript::Item(uint32_t line) const
{
    const char* p = m_ppLines[line];
    if (!p)
        return nullptr;
    while (*p && IsBlank(*p))
        ++p;
    if (!*p || IsComment(p))
        return nullptr;
    return p;
}

// Decides whether a line opens a block by finding both its opening and its closing brace before
// end. The name and value in header point into the line and are not terminated, so their lengths
// must be used with them.
bool TextScript::IsBlockHeader(uint32_t line, uint32_t end, bool wantValue, Header& header) const
{
    const char* item = Item(line);
    if (!item)
        return false;
    uint32_t wordLength = WordLength(item);
    if (wordLength >= WORK_SIZE)
        return false;
    header.name = item;
    header.nameLength = wordLength;
    header.value = item + wordLength;
    header.valueLength = 0;

    const char* rest = item + wordLength;
    if (wantValue) {
        // One byte after the word (never the line's end), then spaces.
        const char* v = rest;
        if (*v)
            ++v;
        while (*v == ' ')
            ++v;
        if (*v == '"') {
            const char* close = std::strchr(v + 1, '"');
            header.value = v + 1;
            if (close) {
                header.valueLength = static_cast<uint32_t>(close - v - 1);
                // The opening brace is looked for behind the closing quote, so one inside the
                // quoted value is not taken for it.
                rest = close + 1;
            } else {
                // An unclosed quote takes the rest of the line as the value, which leaves the
                // opening brace to a later line.
                header.valueLength = static_cast<uint32_t>(std::strlen(v + 1));
                rest = v + 1 + header.valueLength;
            }
        } else {
            header.value = v;
            header.valueLength = WordLength(v);
            rest = v + header.valueLength;
        }
    }

    uint32_t opening = line;
    if (!std::strchr(rest, '{')) {
        uint32_t next = line + 1;
        // Empty lines and comments may stand between the name and its brace. The first other line
        // must begin with the brace, or this line is no header.
        for (; next < end; ++next) {
            const char* nextItem = Item(next);
            if (!nextItem)
                continue;
            if (*nextItem != '{')
                return false;
            break;
        }
        if (next >= end)
            return false;
        opening = next;
    }

    int32_t depth = 1;
    for (uint32_t i = opening + 1; i < end; ++i) {
        const char* p = Item(i);
        if (!p)
            continue;
        for (; *p && !IsComment(p); ++p) {
            if (*p == '{') {
                ++depth;
            } else if (*p == '}' && --depth == 0) {
                header.body = {opening + 1, i + 1};
                return true;
            }
        }
    }
    // A block still open at the end of the range does not count as one, and the callers go on with
    // the next line.
    return false;
}

bool TextScript::FindBlockIn(const char* name, LineRange range, int32_t n, bool wantValue,
                             Header& header) const
{
    if (!name || n < 1)
        return false;
    int32_t matches = 0;
    uint32_t line = range.first;
    while (line < range.end) {
        if (!IsBlockHeader(line, range.end, wantValue, header)) {
            ++line;
            continue;
        }
        if (NameEquals(header.name, header.nameLength, name) && ++matches == n)
            return true;
        // Blocks with other names are jumped over as well, so a nested block of the wanted name is
        // not matched.
        line = header.body.end;
    }
    return false;
}

void TextScript::CopyHeaderValue(const Header& header, char* value, uint32_t valueSize) const
{
    if (!value || valueSize == 0)
        return;
    uint32_t length = header.valueLength;
    if (length > valueSize - 1)
        length = valueSize - 1;
    // A value is cut to 1023 characters even when the caller's buffer is larger.
    if (length > WORK_SIZE - 1)
        length = WORK_SIZE - 1;
    std::memcpy(value, header.value, length);
    value[length] = 0;
}

bool TextScript::FindBlock(const char* name, LineRange& body, char* value, const LineRange* within, int32_t n,
                           uint32_t valueSize)
{
    Header header{};
    if (!FindBlockIn(name, Clamp(within), n, value != nullptr, header))
        return false;
    body = header.body;
    CopyHeaderValue(header, value, valueSize);
    return true;
}

int32_t TextScript::CountBlocks(const char* name, const LineRange* within)
{
    if (!name)
        return 0;
    LineRange range = Clamp(within);
    int32_t count = 0;
    uint32_t line = range.first;
    Header header{};
    while (line < range.end) {
        if (!IsBlockHeader(line, range.end, false, header)) {
            ++line;
            continue;
        }
        if (NameEquals(header.name, header.nameLength, name))
            ++count;
        line = header.body.end;
    }
    return count;
}

bool TextScript::FindNextBlock(const char* name, LineRange& body, char* value, uint32_t valueSize)
{
    Header header{};
    if (!FindBlockIn(name, Clamp(&m_BlockRange), 1, value != nullptr, header))
        return false;
    body = header.body;
    CopyHeaderValue(header, value, valueSize);
    // Only the start moves, so repeated calls walk through the blocks of the range. A failed
    // search leaves it alone. The initial range is {0, 0}, so SetBlockRange has to come first.
    m_BlockRange.first = header.body.end;
    return true;
}

// The result is 64 bits wide so that -1 stays apart from every 32-bit line index.
int64_t TextScript::FindKeyIn(const char* name, LineRange range, bool& tokenised)
{
    tokenised = false;
    if (!name)
        return -1;
    uint32_t line = range.first;
    Header header{};
    while (line < range.end) {
        const char* item = Item(line);
        if (!item) {
            ++line;
            continue;
        }
        // This test comes before the name test, so a block header with the wanted name is not
        // returned as a key.
        if (IsBlockHeader(line, range.end, false, header)) {
            line = header.body.end;
            continue;
        }
        uint32_t wordLength = WordLength(item);
        if (NameEquals(item, wordLength, name)) {
            CopyLimited(m_pWork.get(), item + wordLength, KEY_TEXT_LIMIT);
            tokenised = Tokenise();
            m_iTokenLine = static_cast<int32_t>(line);
            return line;
        }
        ++line;
    }
    return -1;
}

bool TextScript::FindKey(const char* name, const LineRange* within)
{
    bool tokenised;
    FindKeyIn(name, Clamp(within), tokenised);
    return tokenised;
}

bool TextScript::FindNextKey(const char* name)
{
    bool tokenised;
    int64_t line = FindKeyIn(name, Clamp(&m_KeyRange), tokenised);
    // The range also moves past a key with nothing after it, although the call then returns false.
    if (line >= 0)
        m_KeyRange.first = static_cast<uint32_t>(line) + 1;
    return tokenised;
}

int32_t TextScript::CountKeys(const char* name, const LineRange* within)
{
    // Only the key range is restored: the tokens of the last key line counted replace the earlier
    // ones.
    LineRange saved = m_KeyRange;
    SetKeyRange(within);
    int32_t count = 0;
    while (FindNextKey(name))
        ++count;
    m_KeyRange = saved;
    return count;
}

bool TextScript::ReadLine(uint32_t i)
{
    if (i >= m_dwLineCount)
        return false;
    CopyLimited(m_pWork.get(), m_ppLines[i], READ_LINE_LIMIT);
    m_iTokenLine = static_cast<int32_t>(i);
    return Tokenise();
}

bool TextScript::Tokenise()
{
    // Clearing the slots used last time keeps every slot from m_iTokenCount up null.
    for (int32_t i = 0; i < m_iTokenCount; ++i)
        m_ppTokens[i] = nullptr;
    m_iTokenCount = 0;
    char* p = m_pWork.get();
    // Only an empty text fails; blanks or a comment alone give true with no tokens.
    if (!*p)
        return false;
    for (;;) {
        if (IsComment(p))
            break;
        while (*p && IsBlank(*p))
            ++p;
        if (!*p || IsComment(p))
            break;
        if (m_iTokenCount == MAX_TOKENS)
            break;
        // Tokens are not terminated: in "12 4" the first pointer reads "12 4" and the second "4".
        // Each getter has to find the end of its own token.
        m_ppTokens[m_iTokenCount++] = p;
        // The opening mark stays in the token, as GetQuoted and GetBracketed test for it. Blanks
        // up to the closing mark belong to the token.
        if (*p == '"' || *p == '<') {
            char* close = std::strchr(p + 1, *p == '"' ? '"' : '>');
            if (!close)
                break;
            p = close + 1;
        } else {
            // A word runs to the next blank, so "//" directly after its characters is part of it.
            while (!IsBlank(*p))
                ++p;
            if (!*p)
                break;
        }
    }
    return true;
}

const char* TextScript::Token(int32_t i) const
{
    if (!m_ppTokens || i < 0 || i >= MAX_TOKENS)
        return nullptr;
    return m_ppTokens[i];
}

void TextScript::StripSemicolon()
{
    size_t length = std::strlen(m_pWork.get());
    // Only a semicolon that ends the whole text is removed, and the change stays in m_pWork for
    // later reads.
    if (length && m_pWork[length - 1] == ';')
        m_pWork[length - 1] = 0;
}

float TextScript::GetFloat(int32_t i)
{
    const char* token = Token(i);
    // A token that was just ";" is left empty once an earlier read has stripped it.
    if (!token || !*token)
        return 0.0f;
    StripSemicolon();
    return std::strtof(token, nullptr);
}

int32_t TextScript::GetInt(int32_t i)
{
    const char* token = Token(i);
    if (!token || !*token)
        return 0;
    StripSemicolon();
    return static_cast<int32_t>(std::strtol(token, nullptr, 10));
}

bool TextScript::GetBool(int32_t i)
{
    const char* token = Token(i);
    if (!token || !*token)
        return false;
    // The semicolon goes first so that a final "true;" compares equal to "true".
    StripSemicolon();
    return token[0] == '1' || strcasecmp(token, "true") == 0;
}

char* TextScript::GetWord(int32_t i, char* buffer, uint32_t size) const
{
    const char* token = Token(i);
    if (!token || !buffer || size == 0)
        return nullptr;
    // No semicolon is stripped here, so "wood;" is returned whole unless a numeric or boolean read
    // came before.
    uint32_t length = WordLength(token);
    if (length > size - 1)
        return nullptr;
    std::memcpy(buffer, token, length);
    buffer[length] = 0;
    return buffer;
}

char* TextScript::GetQuoted(int32_t i, char* buffer, uint32_t size) const
{
    return CopyEnclosed(Token(i), '"', '"', buffer, size);
}

char* TextScript::GetBracketed(int32_t i, char* buffer, uint32_t size) const
{
    return CopyEnclosed(Token(i), '<', '>', buffer, size);
}

bool TextScript::IsAssignment() const
{
    // For "KEY = 5" the tokens after the key are "=" and "5". The count test comes first, so slot
    // 0 is not null when it is read.
    return m_iTokenCount >= 2 && m_ppTokens[0][0] == '=' && m_ppTokens[0][1] == ' ';
}

}  // namespace Vask
