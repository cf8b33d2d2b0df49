// The corpus pages laid out at 800 px against the boxes headless Chromium gave them
// (corpus/references, made by corpus/regenerate-references). A box matches when x, y, width and
// height are each within 1 px. Every box that does not is listed in corpus/expectations.txt with
// the reason this engine lays it out otherwise; a listed box that matches fails too, so the list
// stays true.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "page_boxes.h"
#include "page_render.h"

namespace zendra {
namespace {

const std::filesystem::path kCorpus = std::filesystem::path(TV_SOURCE_DIR) / "tests/html/view/corpus";

// Finds the entries by pattern, with no JSON parser: a quoted id, a colon and four numbers in
// brackets, with anything else in the text passed over. The id keeps its escapes as written, and
// of two equal ids emplace keeps the first. A file that cannot be read gives an empty map.
std::map<std::string, TZendraPosition> ReadReference(const std::filesystem::path &file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    static const std::regex entry(
        R"re("((?:[^"\\]|\\.)*)"\s*:\s*\[\s*([-0-9.e]+)\s*,\s*([-0-9.e]+)\s*,\s*([-0-9.e]+)\s*,\s*([-0-9.e]+)\s*\])re");
    std::map<std::string, TZendraPosition> boxes;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it) {
        TZendraPosition box;
        box.Init(std::stof((*it)[2]), std::stof((*it)[3]), std::stof((*it)[4]), std::stof((*it)[5]));
        boxes.emplace((*it)[1], box);
    }
    return boxes;
}

// "page id" -> reason code, and the codes' explanations.
struct TExpectations {
    std::map<std::string, std::string> Boxes;
    std::set<std::string> Reasons;
};

TExpectations ReadExpectations() {
    TExpectations expected;
    std::ifstream in(kCorpus / "expectations.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string first, second, third;
        words >> first >> second >> third;
        // A line is split at blanks and three words of it are used at most. "reason fonts: some
        // words" adds "fonts" to Reasons, the colon cut off by taking 1 from the length of 6.
        // "page id code" stores code under "page id", and a later line for the same box replaces
        // the earlier one.
        if (first == "reason")
            expected.Reasons.insert(second.substr(0, second.size() - (second.back() == ':')));
        else
            expected.Boxes[first + " " + second] = third;
    }
    return expected;
}

// A difference of exactly 1 still passes: x 10 against 11 matches, 10 against 11.5 does not.
bool Within1Px(const TZendraPosition &a, const TZendraPosition &b) {
    return std::fabs(a.X - b.X) <= 1 && std::fabs(a.Y - b.Y) <= 1 && std::fabs(a.Width - b.Width) <= 1 &&
           std::fabs(a.Height - b.Height) <= 1;
}

std::string Text(const TZendraPosition &p) {
    char text[96];
    std::snprintf(text, sizeof text, "[%.2f, %.2f, %.2f, %.2f]", p.X, p.Y, p.Width, p.Height);
    return text;
}

TEST(PageCorpus, BoxesMatchChromiumWithin1PxOrAreListedWithTheirReason) {
    const TExpectations expected = ReadExpectations();
    for (const auto &[box, reason] : expected.Boxes)
        EXPECT_TRUE(expected.Reasons.count(reason)) << box << ": reason " << reason << " is not explained";
    int total = 0, matched = 0;
    std::set<std::string> seen;
    TZendraPageRender render;
    // The directory gives its files in no set order, and the counts and checks do not depend on
    // one. The stem ties a reference to its page.
    for (const auto &file : std::filesystem::directory_iterator(kCorpus / "references")) {
        const std::string page = file.path().stem();
        std::string error;
        ASSERT_TRUE(render.Load((kCorpus / (page + ".html")).string(), 800, error)) << error;
        std::map<std::string, TZendraPosition> ours;
        for (auto &[id, box] : PageBoxes(render.Document()))
            ours.emplace(id, box);
        for (const auto &[id, reference] : ReadReference(file.path())) {
            const std::string key = page + " " + id;
            seen.insert(key);
            ++total;
            // count comes first because operator[] would insert a box for an id that has none
            // here; && then skips the lookup.
            const bool match = ours.count(id) && Within1Px(ours[id], reference);
            matched += match;
            const bool listed = expected.Boxes.count(key) != 0;
            if (match)
                EXPECT_FALSE(listed) << key << " now matches Chromium: drop it from expectations.txt";
            else
                EXPECT_TRUE(listed) << key << ": ours " << (ours.count(id) ? Text(ours[id]) : "none") << ", Chromium "
                                    << Text(reference);
        }
    }
    // Looks the other way round: an entry whose page or id is gone from the references was not met
    // in the loop above and would otherwise stay in the list unnoticed.
    for (const auto &[key, reason] : expected.Boxes)
        EXPECT_TRUE(seen.count(key)) << key << " is listed but has no reference box";
    // Guards against a run that compares too little, such as one over an empty references folder,
    // where the loop above would pass with no check made.
    EXPECT_GE(total, 150);
    std::printf("corpus: %d of %d boxes within 1 px of Chromium (%.1f%%)\n", matched, total,
                total ? 100.0 * matched / total : 0.0);
}

} // namespace
} // namespace zendra
