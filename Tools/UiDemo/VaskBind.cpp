// Writes a bindings file ("VSKC") from its text form, one binding a line:
//   action, flags, first key[, second key]
// with the key names of the console's "bind"; "#" starts a comment.
//
//   vaskbind <in.txt> <out.bindings>
#include "Input/InputControl.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vaskbind <in.txt> <out.bindings>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "vaskbind: cannot read %s\n", argv[1]);
        return 1;
    }
    Vask::InputControl control("default", nullptr, -1);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ',');)
            fields.push_back(Trim(field));
        // A lone "`" is a key name; "#" never is, so the comment cut is safe.
        int keys[2] = {0, 0};
        bool valid = fields.size() == 3 || fields.size() == 4;
        for (size_t i = 2; valid && i < fields.size(); ++i)
            valid = (keys[i - 2] = Vask::FindKeyCode(fields[i].c_str())) != 0;
        if (!valid) {
            std::fprintf(stderr, "vaskbind: %s line %d: expected action, flags, key[, key] with known key names\n",
                         argv[1], number);
            return 1;
        }
        control.AddBinding(static_cast<int16_t>(std::atoi(fields[0].c_str())), static_cast<int16_t>(keys[0]),
                           static_cast<int16_t>(keys[1]), std::atoi(fields[1].c_str()), 0);
    }
    if (!control.Save(argv[2])) {
        std::fprintf(stderr, "vaskbind: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
