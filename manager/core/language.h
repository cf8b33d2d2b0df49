// The manager's languages: one translation table per language, read from the LANGUAGES text
// compiled into the program. Every text is written in English and translated where it is shown;
// the English text is the key.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mgr {

// Plural categories, numbered as their marks "{zero}" ... "{other}".
enum TPluralCategory : int { pcZero = 0, pcOne = 1, pcTwo = 2, pcFew = 3, pcMany = 4, pcOther = 5 };

class TLanguage {
public:
    using TTable = std::map<std::string, std::string>;

    // Loads the program's own LANGUAGES text and selects the default language.
    TLanguage();
    // Tables from the given text instead (tests); no language is selected until SetLanguage.
    explicit TLanguage(std::string_view text);

    // Rebuilds the tables from the lines of text; keeps the current language when the new text
    // has it. A duplicate language or key raises std::runtime_error naming it.
    void ParseText(std::string_view text);
    // Selects a language; an unknown name selects "English".
    void SetLanguage(const std::string &name);
    // The names of all languages, sorted without regard to letter case.
    std::vector<std::string> GetLanguageNames() const;
    std::string Translate(const std::string &text) const;

    static int GetPluralRule(const std::string &name);
    static TPluralCategory PluralIndexFor(int rule, int64_t count);
    TPluralCategory PluralIndex(int64_t count) const { return PluralIndexFor(PluralRule, count); }
    bool IsEnglish() const { return CurrentName == "English"; }
    std::string SelectPluralText(const std::string &singular, const std::string &plural, int64_t count) const;
    std::string FormatPlural(const std::string &singular, const std::string &plural, int64_t count) const;

    const std::string &GetCurrentName() const { return CurrentName; }
    int GetCurrentPluralRule() const { return PluralRule; }
    // The table of one language, or null.
    const TTable *Table(const std::string &name) const;

private:
    std::map<std::string, std::unique_ptr<TTable>> Tables;
    std::string CurrentName;
    const TTable *CurrentTable = nullptr;
    int PluralRule = 1;
};

// The language that matches the user's locale: the first of LANGUAGE (a colon-separated list),
// LC_ALL, LC_MESSAGES and LANG that is set and names one of the 26; else "English".
std::string GetDefaultLanguageName();
// The language of one locale name ("de_DE.UTF-8", "zh_TW", "pt"); empty when none fits.
std::string LanguageOfLocale(std::string_view locale);

// The program's LANGUAGES text (UTF-8, CR LF line ends).
std::string_view LanguagesResource();

// The process-wide language object, made on first use with the default language.
TLanguage &GLanguage();
// GLanguage().Translate(text).
std::string Tr(const std::string &text);

} // namespace mgr
