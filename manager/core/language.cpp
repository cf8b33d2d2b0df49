/*
 * Turns translation text into one key-to-translation map per language and answers lookups against
 * the selected map. ParseText fills Tables, then SetLanguage picks an entry and sets CurrentName,
 * CurrentTable and PluralRule, the state that Translate and the plural methods read; so parsing
 * comes before selecting. Tables owns the maps and CurrentTable only points into them, so
 * ParseText drops that pointer before it clears them. A text without a translation comes back in
 * English instead of failing.
 */
#include "language.h"

#include <algorithm>
#include <stdexcept>

namespace mgr {
namespace {

// Blanks and control characters at either end go.
std::string_view Trim(std::string_view text) {
    // The cast matters for UTF-8: where char is signed, bytes from 0x80 up are negative and would
    // be cut off as blanks.
    while (!text.empty() && (unsigned char)text.front() <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && (unsigned char)text.back() <= ' ')
        text.remove_suffix(1);
    return text;
}

// Indexed by TPluralCategory, so the order must stay that of the enum.
constexpr const char *kCategoryMarks[] = {"{zero}", "{one}", "{two}", "{few}", "{many}", "{other}"};

} // namespace

TLanguage::TLanguage() {
    ParseText(LanguagesResource());
    SetLanguage(GetDefaultLanguageName());
}

TLanguage::TLanguage(std::string_view text) {
    ParseText(text);
}

void TLanguage::ParseText(std::string_view text) {
    // The name must be cleared as well as saved: SetLanguage returns early for the current name,
    // which would leave CurrentTable null after the rebuild.
    std::string remembered = CurrentName;
    CurrentName.clear();
    CurrentTable = nullptr;
    Tables.clear();
    TTable *receiving = nullptr;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // Drops the first and last character, so "[German]" gives "German"; a lone "[" gives
            // an empty name.
            std::string name(line.substr(1, line.size() >= 2 ? line.size() - 2 : 0));
            auto table = std::make_unique<TTable>();
            receiving = table.get();
            if (!Tables.emplace(name, std::move(table)).second)
                throw std::runtime_error("Duplicate language in the translations: " + name);
            continue;
        }
        // The first '=' splits the line, so a value may hold more of them but a key cannot: "a = b
        // = c" stores "b = c" under "a".
        size_t equals = line.find('=');
        if (equals == std::string_view::npos || !receiving)
            continue;
        std::string key(Trim(line.substr(0, equals)));
        if (!receiving->emplace(key, std::string(Trim(line.substr(equals + 1)))).second)
            throw std::runtime_error("Duplicate translation key: " + key);
    }
    if (!remembered.empty())
        SetLanguage(remembered);
}

void TLanguage::SetLanguage(const std::string &name) {
    if (!CurrentName.empty() && name == CurrentName)
        return;
    std::string chosen = name;
    auto found = Tables.find(chosen);
    if (found == Tables.end()) {
        chosen = "English";
        found = Tables.find(chosen);
    }
    // Neither the name nor English has a table: the selection stays as it was, and with none the
    // empty name gives rule 1.
    if (found == Tables.end()) {
        PluralRule = GetPluralRule(CurrentName);
        return;
    }
    CurrentName = chosen;
    CurrentTable = found->second.get();
    PluralRule = GetPluralRule(chosen);
}

std::vector<std::string> TLanguage::GetLanguageNames() const {
    std::vector<std::string> names;
    for (const auto &entry : Tables)
        names.push_back(entry.first);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; };
            return (unsigned char)lower(x) < (unsigned char)lower(y);
        });
    });
    return names;
}

const TLanguage::TTable *TLanguage::Table(const std::string &name) const {
    auto found = Tables.find(name);
    return found == Tables.end() ? nullptr : found->second.get();
}

std::string TLanguage::Translate(const std::string &text) const {
    // The dots are not part of the key: "Open..." looks up "Open" and gets the dots back after the
    // translation.
    bool ellipsis = text.size() >= 3 && text.compare(text.size() - 3, 3, "...") == 0;
    std::string key = ellipsis ? text.substr(0, text.size() - 3) : text;
    std::string result = key;
    if (CurrentTable)
        if (auto found = CurrentTable->find(key); found != CurrentTable->end())
            result = found->second;
    return ellipsis ? result + "..." : result;
}

int TLanguage::GetPluralRule(const std::string &name) {
    static const std::map<std::string, int> kRules = {
        {"Japanese", 0},
        {"Chinese (Simplified)", 0},
        {"Chinese (Traditional)", 0},
        {"Korean", 0},
        {"French", 2},
        {"Portuguese", 2},
        {"Russian", 3},
        {"Ukrainian", 3},
        {"Polish", 4},
        {"Czech", 5},
        {"Slovak", 5},
        {"Romanian", 6},
        {"Slovenian", 7},
    };
    auto found = kRules.find(name);
    return found == kRules.end() ? 1 : found->second;
}

TPluralCategory TLanguage::PluralIndexFor(int rule, int64_t count) {
    // Negating in unsigned arithmetic keeps the smallest int64_t defined, whose magnitude does not
    // fit in int64_t.
    uint64_t n = count < 0 ? 0 - (uint64_t)count : (uint64_t)count;
    uint64_t u = n % 10, h = n % 100;
    // True for 2 to 4, 22 and 104, but not for 12 to 14 or 112. Under rule 3, 21 is pcOne, 22
    // pcFew and 11 pcMany.
    bool fewEnding = u >= 2 && u <= 4 && !(h >= 12 && h <= 14);
    switch (rule) {
    case 0:
        return pcOther;
    case 1:
        return n == 1 ? pcOne : pcOther;
    case 2:
        return n <= 1 ? pcOne : pcOther;
    case 3:
        if (u == 1 && h != 11)
            return pcOne;
        return fewEnding ? pcFew : pcMany;
    case 4:
        if (n == 1)
            return pcOne;
        return fewEnding ? pcFew : pcMany;
    case 5:
        if (n == 1)
            return pcOne;
        return (n >= 2 && n <= 4) ? pcFew : pcOther;
    case 6:
        if (n == 1)
            return pcOne;
        return (n == 0 || (h >= 1 && h <= 19)) ? pcFew : pcOther;
    case 7:
        if (h == 1)
            return pcOne;
        if (h == 2)
            return pcTwo;
        return (h == 3 || h == 4) ? pcFew : pcOther;
    default:
        return pcOther;
    }
}

std::string TLanguage::SelectPluralText(const std::string &singular, const std::string &plural, int64_t count) const {
    auto lookup = [this](const std::string &key, std::string &value) {
        if (!CurrentTable)
            return false;
        auto found = CurrentTable->find(key);
        if (found == CurrentTable->end())
            return false;
        value = found->second;
        return true;
    };
    std::string value;
    // A text for the exact number wins over every category, in English too: count 0 tries the
    // plural key followed by "{0}".
    if (lookup(plural + "{" + std::to_string(count) + "}", value))
        return value;
    if (!IsEnglish()) {
        TPluralCategory category = PluralIndex(count);
        // pcOther has no marked key of its own; its text is stored under the bare plural, which
        // also serves categories without an entry.
        if (category != pcOther && lookup(plural + kCategoryMarks[category], value))
            return value;
        if (lookup(plural, value))
            return value;
    }
    return (count == 1 || count == -1) ? singular : plural;
}

std::string TLanguage::FormatPlural(const std::string &singular, const std::string &plural, int64_t count) const {
    std::string text = SelectPluralText(singular, plural, count);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // One pass from left to right, so inserted digits are not scanned again. With count 5,
        // "%d%%" becomes "5%"; a '%' before anything else is copied as it is.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 'd') {
            out += std::to_string(count);
            ++i;
        } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

TLanguage &GLanguage() {
    static TLanguage language;
    return language;
}

std::string Tr(const std::string &text) {
    return GLanguage().Translate(text);
}

} // namespace mgr
