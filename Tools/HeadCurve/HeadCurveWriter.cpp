/*
 * Turns the text form of a head curve into its binary form. The text is read whole and parsed into
 * keys, the keys are packed into one byte buffer, and that buffer goes out in a single write. The
 * output is opened only after parsing succeeds, so faulty text leaves an existing output file
 * untouched.
 */
#include "HeadCurveWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Vask::Tools {

std::vector<uint8_t> HeadCurveBytes(const std::vector<HeadKey>& keys)
{
    std::vector<uint8_t> bytes = {'H', 'D', 'A', 'N'};
    // Copies exactly four bytes in the host's byte order, so it must only be given four-byte
    // values. Two keys make 4 + 4 + 2 * 8 = 24 bytes.
    const auto put = [&bytes](const void* value) {
        const uint8_t* at = static_cast<const uint8_t*>(value);
        bytes.insert(bytes.end(), at, at + 4);
    };
    const int32_t count = static_cast<int32_t>(keys.size());
    put(&count);
    for (const HeadKey& key : keys) {
        put(&key.time);
        put(&key.value);
    }
    return bytes;
}

bool ParseHeadCurveText(const std::string& text, std::vector<HeadKey>& keys, std::string& error)
{
    keys.clear();
    std::istringstream lines(text);
    std::string line;
    // Counts skipped lines too, so the number in an error matches the text file.
    for (int number = 1; std::getline(lines, line); ++number) {
        const size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        std::istringstream fields(line);
        std::string first;
        if (!(fields >> first))
            continue;
        HeadKey key{};
        char* end = nullptr;
        key.time = std::strtof(first.c_str(), &end);
        std::string second;
        std::string extra;
        // The whole token must be consumed: "1.5x" stops at 'x' and fails, as does a third field.
        bool ok = *end == '\0' && (fields >> second) && !(fields >> extra);
        if (ok) {
            key.value = std::strtof(second.c_str(), &end);
            // strtof accepts "inf" and "nan" and overflows to infinity, hence the finite checks.
            ok = *end == '\0' && std::isfinite(key.time) && std::isfinite(key.value);
        }
        if (!ok) {
            error = "line " + std::to_string(number) + ": a key is a time and a value";
            return false;
        }
        keys.push_back(key);
    }
    return true;
}

bool WriteHeadCurveFile(const char* textPath, const char* outputPath, std::string& error)
{
    std::ifstream input(textPath, std::ios::binary);
    if (!input) {
        error = std::string("can't read ") + textPath;
        return false;
    }
    std::stringstream text;
    text << input.rdbuf();
    std::vector<HeadKey> keys;
    if (!ParseHeadCurveText(text.str(), keys, error))
        return false;
    const std::vector<uint8_t> bytes = HeadCurveBytes(keys);
    std::FILE* file = std::fopen(outputPath, "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        if (file)
            std::fclose(file);
        error = std::string("can't write ") + outputPath;
        return false;
    }
    return std::fclose(file) == 0;
}

}  // namespace Vask::Tools
