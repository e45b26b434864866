#pragma once
// The line-oriented text scripts of the engine (".sha" effects, surface
// tables, water and sky scripts, animation descriptions, rich text): a line
// holds a key word and its values, a line followed by a brace block opens a
// named block, "//" starts a comment. Lines end with CR LF.
#include "Core/String.h"

#include <cstdint>
#include <memory>

namespace Vask {

// Line indices {first, end}, end excluded.
struct LineRange {
    uint32_t first = 0;
    uint32_t end = 0;
};

class TextScript {
public:
    static constexpr uint32_t WORK_SIZE = 1024;
    static constexpr int32_t MAX_TOKENS = 256;

    TextScript() = default;
    TextScript(const TextScript&) = delete;
    TextScript& operator=(const TextScript&) = delete;

    // Reads the file through the virtual file system and splits it into
    // lines. False for a missing, empty or unreadable file. The block and key
    // ranges are left as they are.
    bool Load(const char* path);
    // Uses a table of count lines that the caller owns and keeps alive (the
    // table itself is copied). False for a null table or a count of 0.
    bool SetLines(const char** lines, uint32_t count);
    void Free();

    void GetBlockRange(LineRange& range) const { range = m_BlockRange; }
    void GetKeyRange(LineRange& range) const { range = m_KeyRange; }
    // Null means the whole script; the end is lowered to the line count.
    void SetBlockRange(const LineRange* range);
    void SetKeyRange(const LineRange* range);
    void ResetBlockRange() { m_BlockRange = {}; }
    void ResetKeyRange() { m_KeyRange = {}; }

    // The n-th block (from 1) named name among the blocks that start in
    // within (null: the whole script), not looking inside blocks. body gets
    // the lines after the opening brace up to and including the closing one;
    // value, when not null, gets the header value (at most valueSize - 1
    // characters and a terminator).
    bool FindBlock(const char* name, LineRange& body, char* value, const LineRange* within, int32_t n,
                   uint32_t valueSize = WORK_SIZE);
    int32_t CountBlocks(const char* name, const LineRange* within);
    // FindBlock inside the block range, which then starts after the block.
    bool FindNextBlock(const char* name, LineRange& body, char* value, uint32_t valueSize = WORK_SIZE);

    // The first key line named name in within (null: the whole script)
    // outside blocks; its text after the key word becomes the tokens. False
    // when there is none or nothing follows the key word.
    bool FindKey(const char* name, const LineRange* within);
    // FindKey inside the key range, which then starts after the line found.
    bool FindNextKey(const char* name);
    // Key lines named name in within, counted with FindNextKey until one is
    // not found; the key range is left as it was.
    int32_t CountKeys(const char* name, const LineRange* within);
    // Tokenises the whole line i.
    bool ReadLine(uint32_t i);

    // Typed reads of token i of the text last tokenised.
    float GetFloat(int32_t i);
    int32_t GetInt(int32_t i);
    bool GetBool(int32_t i);
    char* GetWord(int32_t i, char* buffer, uint32_t size) const;
    char* GetQuoted(int32_t i, char* buffer, uint32_t size) const;
    char* GetBracketed(int32_t i, char* buffer, uint32_t size) const;
    // The tokenised text has the form "= value" (a KEY = VALUE line).
    bool IsAssignment() const;

    uint32_t GetLineCount() const { return m_dwLineCount; }
    // The raw text of line i, null when there is no such line.
    const char* GetLine(uint32_t i) const;
    int32_t GetTokenCount() const { return m_iTokenCount; }
    // The line last tokenised, -1 before the first.
    int32_t GetTokenLine() const { return m_iTokenLine; }
    const char* GetFileName() const { return m_FileName.c_str(); }

private:
    struct Header {
        const char* name;
        uint32_t nameLength;
        const char* value;
        uint32_t valueLength;
        LineRange body;
    };

    bool AllocateBuffers();
    const char* Item(uint32_t line) const;
    LineRange Clamp(const LineRange* range) const;
    bool IsBlockHeader(uint32_t line, uint32_t end, bool wantValue, Header& header) const;
    bool FindBlockIn(const char* name, LineRange range, int32_t n, bool wantValue, Header& header) const;
    // -1 when no key line matches; otherwise the line, with its text after
    // the key word tokenised and the result of that in tokenised.
    int64_t FindKeyIn(const char* name, LineRange range, bool& tokenised);
    bool Tokenise();
    const char* Token(int32_t i) const;
    void StripSemicolon();
    void CopyHeaderValue(const Header& header, char* value, uint32_t valueSize) const;

    std::unique_ptr<char[]> m_pText;          // the file's bytes and 10 zero bytes
    const char* m_pTextEnd = nullptr;   // end of the file's bytes
    std::unique_ptr<const char*[]> m_ppLines;  // one per line and a null entry
    uint32_t m_dwLineCount = 0;
    std::unique_ptr<char[]> m_pWork;          // WORK_SIZE bytes
    LineRange m_BlockRange;
    LineRange m_KeyRange;
    std::unique_ptr<const char*[]> m_ppTokens;  // MAX_TOKENS pointers into m_pWork
    int32_t m_iTokenCount = 0;
    int32_t m_iTokenLine = -1;
    String m_FileName;
};

}  // namespace Vask
