// Runs the html5lib tree-construction suite: html5lib-tree [FOLDER [EXPECTATIONS]]
// FOLDER holds .dat files (default: the shared copy). Whole-document cases run with scripting
// off; #document-fragment and #script-on cases are skipped. Every failing case gets one line,
// and the last line is "tree-construction: P passed, F failed, S skipped". With an expectations
// file, the cases listed there are known differences; the exit status is 1 on a failure not
// listed, on a listed case that passes and on a listed case that does not exist. Without one,
// any failure gives 1. -v before the folder prints the input and both trees of each failure.
// A FOLDER that does not exist is a skip (a failure under CI=true).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conformance_expectations.h"
#include "dom_startup.h"
#include "tree_dump_format.h"
#include "html_tree_builder.h"
#include "../suite_folder.h"

namespace {

namespace fs = std::filesystem;

struct Case {
    int number = 0; // 1-based within its file
    std::string data;
    std::vector<std::string> document;
    bool fragment = false, scriptOn = false;
};

bool IsHeading(const std::string &line) {
    static const std::set<std::string> headings = {"#data",      "#errors",     "#new-errors", "#document-fragment",
                                                   "#script-on", "#script-off", "#document"};
    return headings.count(line) != 0;
}

std::vector<Case> ReadCases(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::vector<Case> cases;
    std::string section;
    std::vector<std::string> data;
    auto finish = [&] {
        if (cases.empty())
            return;
        Case &c = cases.back();
        for (size_t i = 0; i < data.size(); ++i)
            c.data += (i ? "\n" : "") + data[i];
        while (!c.document.empty() && c.document.back().empty())
            c.document.pop_back();
        data.clear();
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line == "#data" && (i == 0 || lines[i - 1].empty() || section.empty())) {
            finish();
            cases.emplace_back();
            cases.back().number = int(cases.size());
            section = line;
            continue;
        }
        if (cases.empty())
            continue;
        Case &c = cases.back();
        if (section != "#document" && IsHeading(line)) {
            section = line;
            c.fragment |= line == "#document-fragment";
            c.scriptOn |= line == "#script-on";
            continue;
        }
        if (section == "#data")
            data.push_back(line);
        else if (section == "#document")
            c.document.push_back(line);
    }
    finish();
    return cases;
}

std::string OneLine(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
        if (out.size() > 70) {
            out += "...";
            break;
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    if (verbose) {
        --argc;
        ++argv;
    }
    fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(TV_SHARED_DIR) / "testdata/html5lib/tree-construction";
    if (std::optional<int> code = tvtest::MissingSuiteExitCode("html5lib-tree", folder))
        return *code;
    tvtest::ConformanceExpectations expected;
    bool haveExpectations = argc > 2;
    if (haveExpectations && !expected.Read(argv[2])) {
        std::fprintf(stderr, "html5lib-tree: cannot read %s\n", argv[2]);
        return 2;
    }
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".dat")
            files.push_back(it->path());
    if (files.empty()) {
        std::fprintf(stderr, "html5lib-tree: no .dat files in %s\n", folder.c_str());
        return 2;
    }
    std::sort(files.begin(), files.end());
    zendra::ZendraDomStartup();

    int passed = 0, failed = 0, skipped = 0, unexpected = 0;
    for (const fs::path &file : files) {
        for (const Case &c : ReadCases(file)) {
            std::string key = file.filename().string() + "#" + std::to_string(c.number);
            expected.Met(key);
            if (c.fragment || c.scriptOn) {
                ++skipped;
                continue;
            }
            std::unique_ptr<zendra::TZendraHtmlNode> root = zendra::ParseHtml(c.data);
            std::string actual = tvtest::JoinEntries(tvtest::SerializeTree(*root));
            std::string want = tvtest::JoinEntries(tvtest::NormalizeExpectedTree(c.document));
            const std::string *listed = expected.Code(key);
            if (actual == want) {
                ++passed;
                if (listed != nullptr) {
                    std::printf("UNEXPECTED PASS %s (listed as %s)\n", key.c_str(), listed->c_str());
                    ++unexpected;
                }
                continue;
            }
            ++failed;
            if (listed == nullptr)
                ++unexpected;
            std::printf("FAIL %s%s%s // %s\n", key.c_str(), listed != nullptr ? " " : "",
                        listed != nullptr ? listed->c_str() : "", OneLine(c.data).c_str());
            if (verbose)
                std::printf("expected:\n%sactual:\n%s\n", want.c_str(), actual.c_str());
        }
    }
    unexpected += expected.ReportUnmet();
    std::printf("tree-construction: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
    if (haveExpectations)
        return unexpected ? 1 : 0;
    return failed ? 1 : 0;
}
