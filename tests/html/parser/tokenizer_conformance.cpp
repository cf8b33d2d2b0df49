// Runs the html5lib tokenizer suite: html5lib-tokenizer FOLDER [EXPECTATIONS]
// Compares tokens only (this tokenizer records no parse errors), prints every failing case and
// ends with "tokenizer: P passed, F failed, S skipped". With an expectations file, cases listed
// there are known failures; the exit status is 1 on a failure not listed, on a listed case that
// passes, and on a listed case that does not exist. Without one, any failure gives 1.
// A FOLDER that does not exist is a skip (a failure under CI=true).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dom_startup.h"
#include "html_tokenizer.h"
#include "conformance_expectations.h"
#include "json_reader.h"
#include "../suite_folder.h"

namespace {

using tvtest::JsonValue;
using namespace zendra;

std::string Quote(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// One token in a canonical form both sides are written in; adjacent characters are joined.
struct Canonical {
    std::vector<std::string> tokens;
    std::string pendingText;
    // Kept apart from pendingText so that an empty Character token still comes out as a token.
    bool hasText = false;

    void Text(const std::string &s) {
        pendingText += s;
        hasText = true;
    }
    // Turns the collected text into one token. Add and Joined call it first, so text keeps its
    // place before the token that follows: "a", "b" and a comment give one Character token "ab"
    // and then the comment. With no text waiting it does nothing.
    void Flush() {
        if (hasText)
            tokens.push_back("[\"Character\", " + Quote(pendingText) + "]");
        pendingText.clear();
        hasText = false;
    }
    void Add(std::string token) {
        Flush();
        tokens.push_back(std::move(token));
    }
    std::string Joined() {
        Flush();
        std::string out = "[";
        for (size_t i = 0; i < tokens.size(); ++i)
            out += (i ? ", " : "") + tokens[i];
        return out + "]";
    }
};

// Takes the attributes by value because it sorts them: both sides then list them alike, whatever
// the order in the markup or in the JSON object. End tags are written with the name alone, without
// attributes or a self-closing mark.
std::string TagText(const char *kind, const std::string &name, std::vector<std::pair<std::string, std::string>> attrs,
                    bool selfClosing, bool withAttrs) {
    std::string out = std::string("[\"") + kind + "\", " + Quote(name);
    if (withAttrs) {
        std::sort(attrs.begin(), attrs.end());
        out += ", {";
        for (size_t i = 0; i < attrs.size(); ++i)
            out += (i ? ", " : "") + Quote(attrs[i].first) + ": " + Quote(attrs[i].second);
        out += "}";
        if (selfClosing)
            out += ", true";
    }
    return out + "]";
}

// Absent and empty DOCTYPE identifiers are the same here.
std::string DoctypeText(const std::string &name, const std::string &pub, const std::string &sys, bool correct) {
    return "[\"DOCTYPE\", " + Quote(name) + ", " + Quote(pub) + ", " + Quote(sys) + ", " +
           (correct ? "true" : "false") + "]";
}

// The strings of a test, undone from their doubled escaping when the test says so; false when
// one holds a lone surrogate, which UTF-8 text cannot carry.
bool TestString(const JsonValue *v, bool doubleEscaped, std::string &out) {
    out.clear();
    // A missing or non-string value counts as an empty string and not as an error. That covers a
    // null DOCTYPE identifier, and it lets ExpectedTokens pass the attribute object and the flags
    // of a token through here too.
    if (!v || v->kind != JsonValue::String)
        return true;
    if (v->loneSurrogate)
        return false;
    if (!doubleEscaped) {
        out = v->string;
        return true;
    }
    return tvtest::UnescapeJsonUnicode(v->string, out);
}

// The expected tokens in canonical form; false when the case cannot be expressed in UTF-8.
bool ExpectedTokens(const JsonValue &output, bool doubleEscaped, std::string &out) {
    Canonical c;
    for (const JsonValue &t : output.array) {
        if (t.kind != JsonValue::Array || t.array.empty())
            return false;
        const std::string &kind = t.array[0].string;
        std::vector<std::string> s(t.array.size());
        // Index 0 is the kind. The strings keep the positions they have in the JSON array, and
        // elements that are not strings stay empty here and are read from t.array below.
        for (size_t i = 1; i < t.array.size(); ++i)
            if (!TestString(&t.array[i], doubleEscaped, s[i]))
                return false;
        if (kind == "Character") {
            c.Text(s[1]);
        } else if (kind == "Comment") {
            c.Add("[\"Comment\", " + Quote(s[1]) + "]");
        } else if (kind == "StartTag") {
            std::vector<std::pair<std::string, std::string>> attrs;
            if (t.array.size() > 2)
                for (const auto &[k, v] : t.array[2].object) {
                    std::string value;
                    if (!TestString(&v, doubleEscaped, value))
                        return false;
                    attrs.emplace_back(k, value);
                }
            // The fourth element may be absent, which counts as not self-closing.
            bool selfClosing = t.array.size() > 3 && t.array[3].boolean;
            c.Add(TagText("StartTag", s[1], attrs, selfClosing, true));
        } else if (kind == "EndTag") {
            c.Add(TagText("EndTag", s[1], {}, false, false));
        } else if (kind == "DOCTYPE") {
            c.Add(DoctypeText(s[1], s[2], s[3], t.array.size() > 4 && t.array[4].boolean));
        } else {
            // An unknown kind makes the whole case inexpressible, so main counts it as skipped and
            // not as failed.
            return false;
        }
    }
    out = c.Joined();
    return true;
}

// Runs the tokenizer to the end of the input and writes its tokens in the same form as
// ExpectedTokens. The state and the last start tag name are set before the first NextToken because
// they affect how the first characters are read: in RCDATA, only an end tag with the name of the
// last start tag ends the text.
std::string ActualTokens(const std::string &input, TZendraTokenizerState state, const std::string &lastStartTag) {
    TZendraTokenizer tokenizer(input);
    tokenizer.SetState(state);
    tokenizer.SetLastStartTagName(lastStartTag);
    Canonical c;
    TZendraToken token;
    // Limits the number of calls, so a tokenizer that never reports the end of the input gives a
    // failed case and not a hang. An input of 10 bytes allows 104 calls.
    for (size_t guard = 0; guard < 4 * input.size() + 64; ++guard) {
        tokenizer.NextToken(token);
        switch (token.Kind) {
        case tkCharacter:
            // A NUL is recognised by its code point and built with an explicit length, since a
            // string made from "\0" alone would be empty.
            c.Text(token.CodePoint == 0 ? std::string(1, '\0') : token.Data);
            break;
        case tkComment:
            c.Add("[\"Comment\", " + Quote(token.Data) + "]");
            break;
        case tkStartTag:
        case tkEndTag: {
            std::vector<std::pair<std::string, std::string>> attrs;
            for (const TZendraHtmlAttribute &a : token.Attributes)
                attrs.emplace_back(a.Name, a.Value);
            bool start = token.Kind == tkStartTag;
            c.Add(TagText(start ? "StartTag" : "EndTag", token.Name, attrs, token.SelfClosing, start));
            break;
        }
        case tkDoctype:
            // The suite records whether the DOCTYPE is correct, the opposite of ForceQuirks, hence
            // the negation.
            c.Add(DoctypeText(token.Name, token.PublicId, token.SystemId, !token.ForceQuirks));
            break;
        case tkEndOfFile:
            return c.Joined();
        }
    }
    // ExpectedTokens never writes this token, so the comparison is bound to fail.
    c.Add("[\"no end of file\"]");
    return c.Joined();
}

// Maps the suite's state names to the tokenizer's states. For an unknown name state is left unset,
// and the caller must not use it.
bool StateByName(const std::string &name, TZendraTokenizerState &state) {
    static const std::map<std::string, TZendraTokenizerState> states = {
        {"Data state", tsData},       {"PLAINTEXT state", tsPlaintext},    {"RCDATA state", tsRcdata},
        {"RAWTEXT state", tsRawtext}, {"Script data state", tsScriptData}, {"CDATA section state", tsCdataSection},
    };
    auto it = states.find(name);
    if (it == states.end())
        return false;
    state = it->second;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: html5lib-tokenizer FOLDER [EXPECTATIONS]\n");
        return 2;
    }
    namespace fs = std::filesystem;
    fs::path folder = argv[1];
    if (std::optional<int> code = tvtest::MissingSuiteExitCode("html5lib-tokenizer", folder))
        return *code;
    std::error_code ec;
    // The check above deals with a folder that is missing; this one catches a path that exists but
    // is something else, such as a single file.
    if (!fs::is_directory(folder, ec)) {
        std::fprintf(stderr, "html5lib-tokenizer: %s is not a folder of .test files\n", argv[1]);
        return 2;
    }
    tvtest::ConformanceExpectations known;
    bool withExpectations = argc == 3;
    if (withExpectations && !known.Read(argv[2])) {
        std::fprintf(stderr, "html5lib-tokenizer: cannot read %s\n", argv[2]);
        return 2;
    }
    ZendraDomStartup();

    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".test")
            files.push_back(entry.path());
    // Directory order is unspecified, so sorting keeps the report the same from run to run.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "html5lib-tokenizer: no .test files in %s\n", argv[1]);
        return 2;
    }

    int passed = 0, failed = 0, skipped = 0, unexpected = 0;
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        JsonValue root;
        std::string error;
        if (!tvtest::ParseJson(text.str(), root, error)) {
            std::printf("ERROR %s: %s\n", file.filename().c_str(), error.c_str());
            // A file that cannot be parsed adds to unexpected and not to failed, so it gives exit
            // status 1 with or without an expectations file.
            ++unexpected;
            continue;
        }
        for (const auto &[group, tests] : root.object) {
            // The XML-violation group is for a tokenizer mode this one does not have.
            bool applicable = group == "tests";
            int index = 0;
            for (const JsonValue &test : tests.array) {
                // Counted before any case can be skipped, so a number depends only on the position
                // in the file. The keys in an expectations file rely on that.
                ++index;
                // A test runs once for each state listed, with a result and a key of its own, such
                // as "x.test#3 [RCDATA state]". Without a list it runs once, in the data state.
                const JsonValue *states = test.Find("initialStates");
                std::vector<std::string> stateNames;
                if (states)
                    for (const JsonValue &s : states->array)
                        stateNames.push_back(s.string);
                else
                    stateNames.push_back("Data state");
                const JsonValue *last = test.Find("lastStartTag");
                const JsonValue *desc = test.Find("description");
                const JsonValue *dbl = test.Find("doubleEscaped");
                bool doubleEscaped = dbl && dbl->boolean;
                std::string input, expected;
                // The order matters: the output is dereferenced only after Find has been seen to
                // return something.
                bool expressible = TestString(test.Find("input"), doubleEscaped, input) && test.Find("output") &&
                                   ExpectedTokens(*test.Find("output"), doubleEscaped, expected);
                for (const std::string &stateName : stateNames) {
                    std::string key = file.filename().string() + "#" + std::to_string(index) + " [" + stateName + "]";
                    TZendraTokenizerState state;
                    // StateByName comes last and sets state only on success, so the code below
                    // always has a valid one. Skipped cases leave before Met, so a listed case
                    // that is skipped is not marked as met.
                    if (!applicable || !expressible || !StateByName(stateName, state)) {
                        ++skipped;
                        continue;
                    }
                    known.Met(key);
                    std::string actual = ActualTokens(input, state, last ? last->string : "");
                    const std::string *code = known.Code(key);
                    bool isKnown = code != nullptr;
                    if (actual == expected) {
                        ++passed;
                        if (isKnown) {
                            std::printf("UNEXPECTED PASS %s (listed as %s)\n", key.c_str(), code->c_str());
                            ++unexpected;
                        }
                        continue;
                    }
                    ++failed;
                    // Without an expectations file no failure is expected or unexpected; failed
                    // alone then decides the exit status.
                    if (withExpectations && !isKnown)
                        ++unexpected;
                    std::printf("FAIL %s%s%s // %s\n  input:    %s\n  expected: %s\n"
                                "  actual:   %s\n",
                                isKnown ? code->c_str() : "", isKnown ? " " : "", key.c_str(),
                                desc ? desc->string.c_str() : "", Quote(input).c_str(), expected.c_str(),
                                actual.c_str());
                }
            }
        }
    }
    // Has to wait until all files are done, because only then has Met been called for each case
    // that ran.
    unexpected += known.ReportUnmet();
    std::printf("tokenizer: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
    // With a list, five failures that are all listed still give 0. Without one, a single failure
    // or an unreadable file gives 1.
    if (withExpectations)
        return unexpected ? 1 : 0;
    return failed || unexpected ? 1 : 0;
}
