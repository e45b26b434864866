#pragma once
// A command line split into words. Argument 0 is the command's name. Words
// are separated by spaces only (a tab is an ordinary character); a word that
// starts with a double or a single quote runs to the next quote of the same
// kind and keeps both quotes, so that GetQuoted can read it.
#include <cstdint>
#include <memory>

namespace Vask {

class CommandArgs {
public:
    // Room for maxArgs words and a line of bufferSize - 1 characters.
    CommandArgs(int32_t maxArgs, int32_t bufferSize);
    ~CommandArgs();

    CommandArgs(const CommandArgs&) = delete;
    CommandArgs& operator=(const CommandArgs&) = delete;

    // Splits line into words. A line longer than the buffer is cut, words
    // beyond maxArgs are dropped; both write a log line.
    void Parse(const char* line);

    int32_t GetCount() const { return m_iArgc; }
    int32_t GetMaxArgs() const { return m_iMaxArgs; }
    int32_t GetBufferSize() const { return m_iBufferSize; }

    // The text of argument i; "" for an index outside 0 .. count - 1.
    const char* GetArg(int32_t i) const;

    // 0 for an empty text; hexadecimal when the second character is "x" or
    // "X" (0x1f gives 31); otherwise decimal.
    int32_t GetInt(int32_t i) const;
    // After leading blanks: true when the text starts with "1" or is "true"
    // in any letter case.
    bool GetBool(int32_t i) const;
    // The text read as a float; 0 when it is no number.
    float GetFloat(int32_t i) const;
    // The text between a leading double or single quote and the next quote
    // of the same kind, copied into buffer; null when the text is not quoted,
    // the closing quote is missing or the text needs size or more chars.
    char* GetQuoted(int32_t i, char* buffer, int32_t size) const;
    // The characters from the first non-blank up to the first one below 33
    // or above 127, copied into buffer; null for an empty word or one of
    // size or more characters.
    char* GetWord(int32_t i, char* buffer, int32_t size) const;

private:
    int32_t m_iArgc = 0;
    std::unique_ptr<char*[]> m_ppArgv;
    std::unique_ptr<char[]> m_szBuffer;
    int32_t m_iMaxArgs = 0;
    int32_t m_iBufferSize = 0;
};

}  // namespace Vask
