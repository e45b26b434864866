#pragma once
// The line-by-line text forms of the build tools: one statement per line,
// words separated by blanks, "#" starting a comment.
#include <istream>
#include <sstream>
#include <string>

namespace Vask::Tools {

// Calls visit(keyword, rest of the line's words, line number) for every line
// that holds a word; stops at the first visit that returns false, and
// returns false then.
template <class Visit>
bool ForEachStatement(std::istream& in, Visit&& visit)
{
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword))
            continue;
        if (!visit(keyword, words, number))
            return false;
    }
    return true;
}

}  // namespace Vask::Tools
