/*
 * Splits each old parameter into a name and a value and appends the matching tool words. The add
 * and del verbs are handled directly and may appear once between them; other names are looked up
 * in SwitchTable. A parameter that fits neither raises EArgError, which leaves the words appended
 * so far in the caller's vector.
 */
#include "legacy_arguments.h"

namespace tvlegacy {

const TSwitchEntry SwitchTable[9] = {
    {"size", "--size", true},          {"fs", "--fs", true},      {"label", "--label", true},
    {"csize", "--cluster-size", true}, {"numa", "--numa", true},  {"hdd", "--hdd", false},
    {"dynamic", "--dynamic", false},   {"trim", "--trim", false}, {"force", "--force", false},
};

// On a miss, index is left untouched, so it may be used only after a true result.
bool FindSwitch(const std::string &name, size_t *index) {
    for (size_t i = 0; i < std::size(SwitchTable); i++) {
        if (name == SwitchTable[i].OldName) {
            *index = i;
            return true;
        }
    }
    return false;
}

void RaiseArgError(const std::string &parameter) {
    throw EArgError("argument no longer supported: " + parameter);
}

namespace {

std::string LowerAscii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

} // namespace

void BuildToolArguments(const std::vector<std::string> &parameters, std::vector<std::string> &words, bool &seen) {
    seen = false;
    for (const std::string &parameter : parameters) {
        if (parameter.size() < 2 || (parameter[0] != '-' && parameter[0] != '/'))
            RaiseArgError(parameter);
        size_t colon = parameter.find(':');
        // Only the first colon separates. In "-size:4G" it is at index 5, so the name is the 4
        // characters "size" and the value "4G"; without a colon the value is empty.
        std::string name = parameter.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
        std::string value = colon == std::string::npos ? std::string() : parameter.substr(colon + 1);
        name = LowerAscii(name);
        if (name == "add" || name == "del") {
            // A second verb is refused even when it repeats the first.
            if (seen)
                RaiseArgError(parameter);
            if (name == "del") {
                words.push_back("destroy");
            } else {
                words.push_back("create");
                words.push_back("--letter");
            }
            // "/add:R" becomes create --letter R, and "/del:R" becomes destroy R. An empty value
            // is still appended as an empty word.
            words.push_back(value);
            seen = true;
            continue;
        }
        size_t index = 0;
        if (!FindSwitch(name, &index))
            RaiseArgError(parameter);
        // ":no" turns a switch without a value off; any other value given to one is dropped.
        if (!SwitchTable[index].TakesValue && LowerAscii(value) == "no")
            continue;
        words.push_back(SwitchTable[index].NewOption);
        if (SwitchTable[index].TakesValue)
            words.push_back(value);
    }
}

} // namespace tvlegacy
