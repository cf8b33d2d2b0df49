#include "svg_path_data.h"

#include <string>

#include "zendra_strings.h"

namespace zendra {

namespace {

bool IsSeparator(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}

bool IsCommandLetter(char c) {
    switch (c) {
    case 'M':
    case 'm':
    case 'L':
    case 'l':
    case 'H':
    case 'h':
    case 'V':
    case 'v':
    case 'C':
    case 'c':
    case 'S':
    case 's':
    case 'Q':
    case 'q':
    case 'T':
    case 't':
    case 'A':
    case 'a':
    case 'Z':
    case 'z':
        return true;
    default:
        return false;
    }
}

// One number token from i: a sign, then digits, "." (a second one ends it) and exponent marks,
// each of which may take one sign after it. Empty when the character cannot start a number.
std::string_view ReadNumberToken(std::string_view text, size_t &i) {
    size_t start = i;
    const size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool point = false;
    while (i < n) {
        char c = text[i];
        if (IsAsciiDigit(c)) {
            ++i;
        } else if (c == '.' && !point) {
            point = true;
            ++i;
        } else if (c == 'e' || c == 'E') {
            ++i;
            if (i < n && (text[i] == '+' || text[i] == '-'))
                ++i;
        } else {
            break;
        }
    }
    return text.substr(start, i - start);
}

// Reads into args, a scratch array reused from record to record.
void ReadArguments(std::string_view text, size_t &i, char command, TZendraSingleArray &args) {
    const bool arc = command == 'A' || command == 'a';
    const size_t n = text.size();
    args.clear();
    for (;;) {
        while (i < n && IsSeparator(text[i]))
            ++i;
        if (i >= n || IsCommandLetter(text[i]))
            return;
        size_t index = args.size() % 7;
        if (arc && (index == 3 || index == 4) && (text[i] == '0' || text[i] == '1')) {
            args.push_back(float(text[i] - '0'));
            ++i;
            continue;
        }
        std::string_view token = ReadNumberToken(text, i);
        if (token.empty())
            return;
        args.push_back(ParseSvgNumber(token.substr(0, 255)));
    }
}

} // namespace

TZendraSvgPathCmds ParsePathData(std::string_view text) {
    TZendraSvgPathCmds commands;
    TZendraSingleArray args;
    args.reserve(32);
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i++];
        if (!IsCommandLetter(c))
            continue;
        ReadArguments(text, i, c, args);
        // Each record holds exactly its numbers.
        commands.push_back({c, TZendraSingleArray(args.begin(), args.end())});
    }
    return commands;
}

} // namespace zendra
