// Quirks-mode detection for every DOCTYPE rule, directly and through a parse.
#include <gtest/gtest.h>

#include <string>

#include "dom_startup.h"
#include "html_tree_builder.h"

namespace {

using namespace zendra;

// One row for a direct call to GetDoctypeQuirksMode. There is no field for whether a system
// identifier was given: Rules works that out from systemId being non-empty, so an identifier that
// is present but empty cannot be written here. The "4.01 transitional, empty system" row of
// kParseCases covers that case.
struct QuirksCase {
    const char *name;
    const char *doctypeName;
    const char *publicId;
    const char *systemId;
    bool forceQuirks;
    TZendraQuirksMode expected;
};

// Each entry is only the beginning of a public identifier, and some stop in the middle of a word
// or number, such as "-//IETF//DTD HTML 3.", so that one entry stands for several versions.
const char *const kQuirksPrefixes[] = {
    "+//Silmaril//dtd html Pro v0r11 19970101//",
    "-//AdvaSoft Ltd//DTD HTML 3.0 asWedit + extensions//",
    "-//AS//DTD HTML 3.0 asWedit + extensions//",
    "-//IETF//DTD HTML 2.0",
    "-//IETF//DTD HTML 3.",
    "-//IETF//DTD HTML Level",
    "-//IETF//DTD HTML Strict",
    "-//IETF//DTD HTML//",
    "-//Metrius//DTD Metrius Presentational//",
    "-//Microsoft//DTD Internet Explorer",
    "-//Netscape Comm. Corp.//DTD",
    "-//O'Reilly and Associates//DTD HTML",
    "-//SoftQuad Software//DTD HoTMetaL PRO",
    "-//SoftQuad//DTD HoTMetaL PRO",
    "-//Spyglass//DTD HTML 2.0 Extended//",
    "-//SQ//DTD HTML 2.0 HoTMetaL + extensions//",
    "-//Sun Microsystems Corp.//DTD HotJava",
    "-//W3C//DTD HTML 3 1995-03-24//",
    "-//W3C//DTD HTML 3.2 Draft//",
    "-//W3C//DTD HTML 3.2 Final//",
    "-//W3C//DTD HTML 3.2//",
    "-//W3C//DTD HTML 3.2S Draft//",
    "-//W3C//DTD HTML 4.0 Frameset//",
    "-//W3C//DTD HTML 4.0 Transitional//",
    "-//W3C//DTD HTML Experimental 19960712//",
    "-//W3C//DTD HTML Experimental 970421//",
    "-//W3C//DTD W3 HTML//",
    "-//W3O//DTD W3 HTML 3.0//",
    "-//WebTechs//DTD Mozilla HTML",
};

TEST(HtmlTreeQuirks, EveryPublicPrefixGivesQuirks) {
    // Pins the size of the list, so a row lost in an edit stops the build instead of quietly
    // narrowing the test.
    static_assert(std::size(kQuirksPrefixes) == 29);
    for (const char *prefix : kQuirksPrefixes) {
        // The added "EN" makes the identifier longer than the entry, for example "-//IETF//DTD
        // HTML 2.0EN", so a comparison of whole identifiers would fail here.
        std::string id = std::string(prefix) + "EN";
        EXPECT_EQ(GetDoctypeQuirksMode("html", id, "", false, false), qmQuirks) << prefix;
        // Repeated with a system identifier, because these prefixes give quirks either way, unlike
        // the HTML 4.01 rows of kCases, where its presence changes the result.
        EXPECT_EQ(GetDoctypeQuirksMode("html", id, "x", false, true), qmQuirks) << prefix;
    }
}

// Several rows come in pairs on both sides of a rule: "Strict 3.0//EN//" must match exactly, so
// one more character gives no quirks, and HTML 4.01 Frameset and Transitional move from limited
// quirks to quirks when the system identifier is missing.
const QuirksCase kCases[] = {
    {"plain html", "html", "", "", false, qmNoQuirks},
    {"force quirks", "html", "", "", true, qmQuirks},
    {"other name", "svg", "", "", false, qmQuirks},
    {"strict 3.0 exact", "html", "-//W3O//DTD W3 HTML Strict 3.0//EN//", "", false, qmQuirks},
    {"strict 3.0 longer", "html", "-//W3O//DTD W3 HTML Strict 3.0//EN//x", "", false, qmNoQuirks},
    {"html 4.0 transitional exact", "html", "-/W3C/DTD HTML 4.0 Transitional/EN", "", false, qmQuirks},
    {"public html", "html", "HTML", "", false, qmQuirks},
    {"ibm system id", "html", "", "http://www.ibm.com/data/dtd/v11/IBMXHTML1-transitional.dtd", false, qmQuirks},
    {"xhtml 1.0 frameset", "html", "-//W3C//DTD XHTML 1.0 Frameset//EN", "", false, qmLimitedQuirks},
    {"xhtml 1.0 transitional", "html", "-//W3C//DTD XHTML 1.0 Transitional//EN", "", false, qmLimitedQuirks},
    {"html 4.01 frameset, system", "html", "-//W3C//DTD HTML 4.01 Frameset//EN", "x", false, qmLimitedQuirks},
    {"html 4.01 frameset, no system", "html", "-//W3C//DTD HTML 4.01 Frameset//EN", "", false, qmQuirks},
    {"html 4.01 transitional, system", "html", "-//W3C//DTD HTML 4.01 Transitional//EN", "x", false, qmLimitedQuirks},
    {"html 4.01 transitional, no system", "html", "-//W3C//DTD HTML 4.01 Transitional//EN", "", false, qmQuirks},
    {"html 4.01 strict", "html", "-//W3C//DTD HTML 4.01//EN", "", false, qmNoQuirks},
    {"xhtml 1.0 strict", "html", "-//W3C//DTD XHTML 1.0 Strict//EN", "", false, qmNoQuirks},
};

TEST(HtmlTreeQuirks, Rules) {
    for (const QuirksCase &c : kCases)
        EXPECT_EQ(GetDoctypeQuirksMode(c.doctypeName, c.publicId, c.systemId, c.forceQuirks, c.systemId[0] != 0),
                  c.expected)
            << c.name;
}

struct ParseCase {
    const char *name;
    const char *input;
    TZendraQuirksMode expected;
};

// These rows depend on what the parser does before it reaches the DOCTYPE. White space and
// comments may come first, but the byte order mark counts as text, so the DOCTYPE after it comes
// too late. In "only the first doctype" the second name, foo, would give quirks if it were used.
const ParseCase kParseCases[] = {
    {"no doctype", "<p>x", qmQuirks},
    {"empty text", "", qmQuirks},
    {"doctype html", "<!DOCTYPE html>", qmNoQuirks},
    {"space before doctype", " \n<!DOCTYPE html>", qmNoQuirks},
    {"BOM before doctype", "\xEF\xBB\xBF<!DOCTYPE html>", qmQuirks},
    {"4.01 transitional alone", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", qmQuirks},
    {"4.01 transitional with system", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://x\">",
     qmLimitedQuirks},
    {"4.01 transitional, empty system", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"\">",
     qmQuirks},
    {"only the first doctype", "<!DOCTYPE html><!DOCTYPE foo>", qmNoQuirks},
    {"missing name", "<!DOCTYPE>", qmQuirks},
    {"comment first", "<!--c--><!DOCTYPE html>", qmNoQuirks},
};

TEST(HtmlTreeQuirks, ThroughParse) {
    ZendraDomStartup();
    for (const ParseCase &c : kParseCases)
        EXPECT_EQ(ParseHtml(c.input)->QuirksMode, c.expected) << c.name;
}

} // namespace
