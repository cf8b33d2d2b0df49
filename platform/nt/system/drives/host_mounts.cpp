#include "nt/host_mounts.h"

#include <fstream>
#include <sstream>

namespace tvnt {
namespace {

// The table writes a blank, tab, newline or backslash in a path as a backslash and three
// octal digits.
std::string Unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            out += (char)std::stoi(text.substr(i + 1, 3), nullptr, 8);
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::vector<HostMount> ReadHostMounts() {
    std::vector<HostMount> mounts;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        // id parent device root point options [optional fields...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, point, word;
        if (!(fields >> id >> parent >> device >> root >> point))
            continue;
        while (fields >> word && word != "-") {
        }
        std::string type;
        fields >> type;
        mounts.push_back({Unescape(point), type});
    }
    return mounts;
}

} // namespace tvnt
