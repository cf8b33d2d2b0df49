// Languages: the resource's sections and keys, the parser's line forms, translation with the
// "..." rule, the plural rules and the default language from the locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "language.h"

namespace mgr {
namespace {

// Checks TLanguage from its text format to the translated strings. The text is parsed into one
// table per section, SetLanguage picks the current one, and Translate looks up the English text as
// key and returns that text itself when nothing matches. FormatPlural adds a choice by count on
// top of the same tables. The locale functions only produce a language name, read from environment
// variables, so their test saves and restores the environment. The names listed here are the
// section names expected in the resource.
const char *const kLanguageNames[] = {
    "English",
    "Russian",
    "Portuguese",
    "Italian",
    "German",
    "Polish",
    "Chinese (Simplified)",
    "Spanish",
    "Chinese (Traditional)",
    "Swedish",
    "Korean",
    "Dutch",
    "Czech",
    "French",
    "Finnish",
    "Norwegian",
    "Danish",
    "Japanese",
    "Greek",
    "Ukrainian",
    "Turkish",
    "Hungarian",
    "Romanian",
    "Bulgarian",
    "Slovak",
    "Slovenian",
};

// Every placeholder of a text, in order.
std::vector<std::string> Placeholders(const std::string &text) {
    std::vector<std::string> found;
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
        size_t end = text.find_first_of("sdf", at + 1);
        // A conversion letter more than four characters after the percent sign belongs to a word:
        // in "100% ready" the d is five away, so nothing is taken.
        if (end != std::string::npos && end - at <= 4)
            found.push_back(text.substr(at, end - at + 1));
    }
    // Sorted, so a translation may put its placeholders in another order and still compare equal.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Languages, TheResourceHoldsEveryKeyInEveryLanguage) {
    TLanguage language(LanguagesResource());
    const TLanguage::TTable *english = language.Table("English");
    ASSERT_NE(english, nullptr);
    // A fixed count: a key added to the resource or taken out of it has to change this number too.
    EXPECT_EQ(english->size(), 221u);
    EXPECT_EQ(english->at("File"), "File");
    for (const auto &[key, value] : *english)
        EXPECT_EQ(key, value);
    std::vector<std::string> names = language.GetLanguageNames();
    EXPECT_EQ(names.size(), 26u);
    for (const char *name : kLanguageNames) {
        const TLanguage::TTable *table = language.Table(name);
        ASSERT_NE(table, nullptr) << name;
        size_t same = 0;
        for (const auto &[key, value] : *english) {
            auto found = table->find(key);
            ASSERT_NE(found, table->end()) << name << ": " << key;
            EXPECT_FALSE(found->second.empty()) << name << ": " << key;
            EXPECT_EQ(Placeholders(found->second), Placeholders(key)) << name << ": " << key;
            same += found->second == key;
        }
        // Some texts are the same in many languages (names, units); a copied section is not.
        if (std::string(name) != "English") {
            EXPECT_LT(same, 40u) << name;
        }
    }
    const TLanguage::TTable *german = language.Table("German");
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(german->at("Add a New Disk"), "Neues Laufwerk hinzuf\u00fcgen");
}

TEST(Languages, LineFormsOfTheText) {
    // Lines before the first section are dropped. A semicolon starts a comment only in the first
    // column, so the indented one becomes part of the key ";Key", and only the first equals sign
    // splits a line.
    TLanguage language("; a comment before any section\r\n"
                       "Stray = ignored\r\n"
                       "[English]\r\n"
                       "File = File\r\n"
                       "[German]\r\n"
                       ";File = Falsch\r\n"
                       "File = Datei\r\n"
                       "Settings =   Einstellungen \t\r\n"
                       " ;Key = a value with = inside\r\n"
                       "no equals sign here\r\n"
                       "\r\n"
                       "[Broken\r\n"
                       "File = Kaputt\r\n");
    language.SetLanguage("German");
    EXPECT_EQ(language.Translate("File"), "Datei");
    EXPECT_EQ(language.Translate("Settings"), "Einstellungen");
    EXPECT_EQ(language.Translate(";Key"), "a value with = inside");
    EXPECT_EQ(language.Translate("Stray"), "Stray");
    // The header's last character is dropped whatever it is, so "[Broken" opens a section named
    // "Broke". The Kaputt line lands there and German keeps Datei.
    EXPECT_NE(language.Table("Broke"), nullptr);
    EXPECT_EQ(language.Table("Broken"), nullptr);
    language.SetLanguage("Klingon");
    EXPECT_EQ(language.GetCurrentName(), "English");
}

TEST(Languages, DuplicatesAreRefused) {
    EXPECT_THROW(TLanguage("[German]\r\nFile = Datei\r\nFile = Akte\r\n"), std::runtime_error);
    EXPECT_THROW(TLanguage("[German]\r\n[German]\r\n"), std::runtime_error);
    // The same key in two sections is not a duplicate.
    EXPECT_NO_THROW(TLanguage("[German]\r\nFile = Datei\r\n[French]\r\nFile = Fichier\r\n"));
}

TEST(Languages, TranslationMatchesExactlyAndKeepsAnEllipsis) {
    TLanguage language("[English]\r\nSettings = Settings\r\n[German]\r\nSettings = Einstellungen\r\n");
    language.SetLanguage("German");
    // The three dots are cut off for the lookup and put back after it, so one entry serves both
    // texts. No other trimming is done: a trailing space or a different case misses and returns
    // the argument.
    EXPECT_EQ(language.Translate("Settings..."), "Einstellungen...");
    EXPECT_EQ(language.Translate("..."), "...");
    EXPECT_EQ(language.Translate("Settings "), "Settings ");
    EXPECT_EQ(language.Translate("settings"), "settings");
    // A new text keeps the current language when it has it.
    language.ParseText("[German]\r\nSettings = Optionen\r\n");
    EXPECT_EQ(language.GetCurrentName(), "German");
    EXPECT_EQ(language.Translate("Settings"), "Optionen");
}

TEST(Languages, PluralRules) {
    struct Case {
        int Rule;
        int64_t Count;
        TPluralCategory Category;
    };
    // The rows sit on the borders of the rules. Rule 3 gives pcOne for 21 but pcMany for 11 and
    // 111, so the last two digits matter, while rule 4 already gives pcMany for 21. In rule 7 the
    // counts 101, 102 and 103 act as 1, 2 and 3. Rule 1 ignores the sign.
    const Case cases[] = {
        {0, 1, pcOther},   {1, 1, pcOne},   {1, 0, pcOther},  {1, -1, pcOne},  {2, 0, pcOne},   {2, 1, pcOne},
        {2, 2, pcOther},   {3, 21, pcOne},  {3, 22, pcFew},   {3, 25, pcMany}, {3, 11, pcMany}, {3, 111, pcMany},
        {3, 12, pcMany},   {4, 1, pcOne},   {4, 22, pcFew},   {4, 12, pcMany}, {4, 21, pcMany}, {5, 1, pcOne},
        {5, 3, pcFew},     {5, 5, pcOther}, {5, 22, pcOther}, {6, 1, pcOne},   {6, 0, pcFew},   {6, 119, pcFew},
        {6, 120, pcOther}, {7, 101, pcOne}, {7, 102, pcTwo},  {7, 103, pcFew}, {7, 104, pcFew}, {7, 105, pcOther},
        {9, 1, pcOther},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TLanguage::PluralIndexFor(c.Rule, c.Count), c.Category) << c.Rule << " " << c.Count;
    EXPECT_EQ(TLanguage::GetPluralRule("Slovenian"), 7);
    EXPECT_EQ(TLanguage::GetPluralRule("Czech"), 5);
    EXPECT_EQ(TLanguage::GetPluralRule("Klingon"), 1);
}

TEST(Languages, PluralTextsByCountCategoryAndFallback) {
    // Special entries are keyed by the plural text plus a suffix. An exact count such as {0} is
    // used even in English, the {one} entry is not, and a count whose category has no entry takes
    // the plain plural key: 5 fits neither {one} nor {few}, so it gets the last Russian line.
    TLanguage language("[English]\r\n"
                       "%d files{0} = no files at all\r\n"
                       "%d files{one} = never used in English\r\n"
                       "[Russian]\r\n"
                       "%d files{one} = %d \u0444\u0430\u0439\u043b\r\n"
                       "%d files{few} = %d \u0444\u0430\u0439\u043b\u0430\r\n"
                       "%d files = %d \u0444\u0430\u0439\u043b\u043e\u0432\r\n");
    language.SetLanguage("English");
    EXPECT_EQ(language.FormatPlural("%d file", "%d files", 0), "no files at all");
    EXPECT_EQ(language.FormatPlural("%d file", "%d files", 1), "1 file");
    EXPECT_EQ(language.FormatPlural("%d file", "%d files", -1), "-1 file");
    EXPECT_EQ(language.FormatPlural("%d file", "%d files", 2), "2 files");
    language.SetLanguage("Russian");
    EXPECT_EQ(language.FormatPlural("%d file", "%d files", 21), "21 \u0444\u0430\u0439\u043b");
    EXPECT_EQ(language.FormatPlural("%d file", "%d files", 3), "3 \u0444\u0430\u0439\u043b\u0430");
    EXPECT_EQ(language.FormatPlural("%d file", "%d files", 5), "5 \u0444\u0430\u0439\u043b\u043e\u0432");
}

TEST(Languages, DefaultLanguageFromTheLocale) {
    struct Case {
        const char *Locale;
        const char *Name;
    };
    // TW and HK select Traditional Chinese, and a bare zh gets Simplified. A locale without a
    // match returns an empty name, which GetDefaultLanguageName turns into English.
    const Case cases[] = {
        {"de_DE.UTF-8", "German"},
        {"zh_TW.UTF-8", "Chinese (Traditional)"},
        {"zh_HK", "Chinese (Traditional)"},
        {"zh_CN.UTF-8", "Chinese (Simplified)"},
        {"zh", "Chinese (Simplified)"},
        {"pl_PL", "Polish"},
        {"nb_NO.UTF-8", "Norwegian"},
        {"pt_BR", "Portuguese"},
        {"sr_RS@latin", ""},
        {"C", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LanguageOfLocale(c.Locale), c.Name) << c.Locale;
    const char *variables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::string> saved;
    for (const char *v : variables) {
        // The one-character marker stands for a variable that was not set, to tell it from one set
        // to an empty string when restoring.
        saved.push_back(std::getenv(v) ? std::getenv(v) : "\x01");
        ::unsetenv(v);
    }
    EXPECT_EQ(GetDefaultLanguageName(), "English");
    ::setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(GetDefaultLanguageName(), "French");
    ::setenv("LC_MESSAGES", "uk_UA.UTF-8", 1);
    EXPECT_EQ(GetDefaultLanguageName(), "Ukrainian");
    ::setenv("LANGUAGE", "xx:sv:de", 1);
    // LANGUAGE is a list tried from the left; xx matches nothing, so sv decides.
    EXPECT_EQ(GetDefaultLanguageName(), "Swedish");
    ::setenv("LANGUAGE", "", 1);
    ::setenv("LC_ALL", "C", 1);
    // An empty LANGUAGE is passed over, and LC_ALL then hides both the Ukrainian and the French
    // setting; "C" matches no language.
    EXPECT_EQ(GetDefaultLanguageName(), "English");
    for (size_t i = 0; i < saved.size(); ++i)
        if (saved[i] == "\x01")
            ::unsetenv(variables[i]);
        else
            ::setenv(variables[i], saved[i].c_str(), 1);
}

} // namespace
} // namespace mgr
