// The default language from the user's locale settings, as gettext reads them.
#include <cstdlib>
#include <string>

#include "language.h"

namespace mgr {
namespace {

struct LocaleLanguage {
    const char *Code; // ISO 639 language code
    const char *Name;
};

// Names must equal the section names of the LANGUAGES text, since SetLanguage looks them up
// exactly and otherwise turns to English. Chinese is absent because its choice needs more than the
// language code.
constexpr LocaleLanguage kLanguages[] = {
    {"bg", "Bulgarian"}, {"cs", "Czech"},     {"da", "Danish"},    {"de", "German"},     {"el", "Greek"},
    {"en", "English"},   {"es", "Spanish"},   {"fi", "Finnish"},   {"fr", "French"},     {"hu", "Hungarian"},
    {"it", "Italian"},   {"ja", "Japanese"},  {"ko", "Korean"},    {"nl", "Dutch"},      {"no", "Norwegian"},
    {"nb", "Norwegian"}, {"nn", "Norwegian"}, {"pl", "Polish"},    {"pt", "Portuguese"}, {"ro", "Romanian"},
    {"ru", "Russian"},   {"sk", "Slovak"},    {"sl", "Slovenian"}, {"sv", "Swedish"},    {"tr", "Turkish"},
    {"uk", "Ukrainian"},
};

std::string Lower(std::string_view text) {
    std::string out(text);
    // Changes ASCII letters only, so the result does not depend on the process locale.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
    return out;
}

} // namespace

std::string LanguageOfLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    size_t cut = locale.find_first_of(".@");
    // For "zh_Hant_TW.UTF-8" the head is "zh_Hant_TW", the language "zh" and the rest "hant_tw",
    // which selects the traditional characters. The modifier comes from the whole name, as the
    // head ends before it.
    std::string_view head = locale.substr(0, cut);
    std::string modifier;
    if (size_t at = locale.find('@'); at != std::string_view::npos)
        modifier = Lower(locale.substr(at + 1));
    size_t separator = head.find_first_of("_-");
    std::string language = Lower(head.substr(0, separator));
    std::string rest = separator == std::string_view::npos ? "" : Lower(head.substr(separator + 1));
    if (language == "zh") {
        // Taiwan, Hong Kong and Macao write the traditional characters, as does any "Hant" script.
        bool traditional =
            rest == "tw" || rest == "hk" || rest == "mo" || rest.rfind("hant", 0) == 0 || modifier == "hant";
        return traditional ? "Chinese (Traditional)" : "Chinese (Simplified)";
    }
    for (const LocaleLanguage &entry : kLanguages)
        if (language == entry.Code)
            return entry.Name;
    return std::string();
}

std::string GetDefaultLanguageName() {
    auto value = [](const char *name) -> std::string {
        const char *text = std::getenv(name);
        return text ? text : "";
    };
    // LANGUAGE is a list of preferences, the first that fits wins.
    std::string list = value("LANGUAGE");
    // With "xx:de", "xx" fits nothing and the loop goes on to "de". Empty items are passed over
    // the same way.
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(':', start);
        std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (std::string name = LanguageOfLocale(item); !name.empty())
            return name;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // The first variable that is not empty decides, even when its locale fits no language:
    // LC_ALL=C gives English although LANG may say de_DE.
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string locale = value(variable);
        if (locale.empty())
            continue;
        std::string name = LanguageOfLocale(locale);
        return name.empty() ? "English" : name;
    }
    return "English";
}

} // namespace mgr
