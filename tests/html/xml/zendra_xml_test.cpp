/*
 * Checks the XML reader through the trees it returns: what it accepts, repairs, drops or refuses,
 * and how it bears deep input. Dump turns a tree into a string and Parse joins reading and
 * dumping, so the table of documents can state a whole tree as text. The tests after it look at
 * what that text does not show: attribute lookup, the links between nodes, the depth limit of 257
 * and the use of the stack. OnSmallStack gives the last of these a thread where recursion as deep
 * as the input would crash.
 */
#include "zendra_xml.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

namespace zendra {
namespace {

// name[attr=value ...](child ...), text as "..."; "<nil>" for no document.
std::string Dump(const TDOMNode &node) {
    // The type is tested before the cast: a text node is no TDOMElement and has no name or
    // attributes to read.
    if (node.NodeType == TDOMNode::ntText)
        return "\"" + node.Text + "\"";
    const auto &element = static_cast<const TDOMElement &>(node);
    std::string out = element.NodeName;
    for (size_t i = 0; i < element.AttrNames.size(); ++i)
        out += (i ? " " : "[") + element.AttrNames[i] + "=" + element.AttrValues[i];
    if (!element.AttrNames.empty())
        out += "]";
    // Recurses once per level, which suits the shallow trees of the table; the deep tests walk the
    // links in loops instead. An element a holding b and the text x gives a(b "x").
    for (const TDOMNode *child = node.FirstChild; child; child = child->NextSibling) {
        out += child == node.FirstChild ? '(' : ' ';
        out += Dump(*child);
    }
    if (node.FirstChild)
        out += ")";
    return out;
}

std::string Parse(std::string_view text) {
    std::unique_ptr<TXMLDocument> document = ParseXmlDocument(text);
    if (!document)
        return "<nil>";
    EXPECT_NE(document->DocumentElement, nullptr);
    return Dump(*document->DocumentElement);
}

// End tags close the innermost open element whatever their name: with a, b and c open, an end tag
// x closes c, so t lands in b, and y closes b, so u lands in a. Blank text is kept in text, tspan
// and CDATA but dropped in g, even when written as a reference. An unquoted value is not read as
// one: width=100 leaves width empty, and 100 becomes an attribute with its own name as value.
TEST(ZendraXml, Documents) {
    // The semicolon is looked for in 33 characters after the ampersand: #, 29 zeros, 6, 5 and ;
    // are 33 and give A, while with 30 zeros it is the 34th and the text stays. Surrogates and
    // numbers above 10FFFF become U+FFFD; 0 and malformed numbers stay as written. Literals with
    // \x01 before a b are split because the escape would take the b as a further hex digit.
    struct Case {
        const char *name;
        std::string text, expected;
    } cases[] = {
        // prolog
        {"BOM, declaration, comment, DOCTYPE with internal subset",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n"
         "<!DOCTYPE svg [ <!ENTITY a \"b\"> <!ELEMENT x (y)> ]>\n<svg/>",
         "svg"},
        {"brackets inside a declaration", "<!DOCTYPE x [<!ENTITY e \"<>\">]><a/>", "a"},
        {"short text with a BOM-like start", "\xEF\xBB", "<nil>"},
        {"no element", "hello", "<nil>"},
        {"empty text", "", "<nil>"},
        {"character data before the element", "x<a/>", "<nil>"},
        {"unterminated comment in the prolog", "<!-- <a/>", "<nil>"},
        {"unterminated processing instruction", "<?xml <a/>", "<nil>"},
        {"no name at the top", "< a/>", "<nil>"},
        {"empty tag at the top", "<>", "<nil>"},
        {"end tag at the top", "</a>", "<nil>"},
        {"whitespace and control bytes before", "\n\t \x01<a/>", "a"},
        {"after the document element ignored", "<a/>trailing<b/>", "a"},
        // names and namespaces
        {"prefixes dropped", "<svg:rect xlink:href=\"#a\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"/>",
         "rect[href=#a xlink=http://www.w3.org/1999/xlink]"},
        {"xmlns without prefix kept", "<svg xmlns=\"u\"/>", "svg[xmlns=u]"},
        {"element names lower case, attribute case kept", "<SVG viewBox='0 0 1 1'/>", "svg[viewBox=0 0 1 1]"},
        {"camel-case element", "<LinearGradient/>", "lineargradient"},
        {"only the first colon", "<a:b:C x:y:z='1'/>", "b:c[y:z=1]"},
        {"control bytes belong to names",
         "<a\x01"
         "b/>",
         "a\x01"
         "b"},
        {"non-ASCII kept", "<\xC3\x89l\xC3\xA9ment/>", "\xC3\x89l\xC3\xA9ment"},
        // attributes
        {"bare attribute", "<a disabled/>", "a[disabled=disabled]"},
        {"unquoted value", "<a width=100 x/>", "a[width= 100=100 x=x]"},
        {"duplicates kept", "<a x='1' x='2'/>", "a[x=1 x=2]"},
        {"stray equals skipped", "<a = b='1'/>", "a[b=1]"},
        {"spaces around equals", "<a b \n= \t'1'/>", "a[b=1]"},
        {"references in values", "<a b=\"x &quot;y&quot; &lt;\" c='it&apos;s'/>", "a[b=x \"y\" < c=it's]"},
        {"the quote ends a reference", "<a b=\"&amp\" c=\"d;\"/>", "a[b=&amp c=d;]"},
        {"other quote inside", "<a b=\"it's\" c='say \"x\"'/>", "a[b=it's c=say \"x\"]"},
        {"tag characters inside a value", "<a b='</a><c>'/>", "a[b=</a><c>]"},
        {"unterminated value", "<a b=\"xyz", "a[b=xyz]"},
        {"unterminated tag", "<a b", "a[b=b]"},
        // content
        {"predefined references", "<t>a &lt; b &amp;amp; c</t>", "t(\"a < b &amp; c\")"},
        {"numeric references", "<t>&#65;&#x42;&#X43;&#0000068;</t>", "t(\"ABCD\")"},
        {"bad numeric references",
         "<t>&#xD800;|&#xDFFF;|&#x110000;|&#99999999999;|&#x10FFFF;|&#0;|&#x;|&#;|&#1a;|&#x1g;</t>",
         "t(\"\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\xF4\x8F\xBF\xBF|&#0;|&#x;|&#;|&#1a;|&#x1g;\")"},
        // In &&lt; the name runs from the first "&" to the ";": "&lt", unknown.
        {"unknown and incomplete references", "<t>&nbsp;|& x|&amp|&&lt;|&LT;|&;</t>",
         "t(\"&nbsp;|& x|&amp|&&lt;|&LT;|&;\")"},
        {"reference names are looked for in 33 characters",
         "<t>&#" + std::string(29, '0') + "65;|&#" + std::string(30, '0') + "65;</t>",
         "t(\"A|&#" + std::string(30, '0') + "65;\")"},
        {"a tag ends a reference", "<t>&lt<b/>;</t>", "t(\"&lt\" b \";\")"},
        {"CDATA", "<t><![CDATA[a<b>&amp;]]>c</t>", "t(\"a<b>&amp;\" \"c\")"},
        {"empty CDATA", "<t><![CDATA[]]></t>", "t"},
        {"whitespace CDATA kept", "<g><![CDATA[ ]]></g>", "g(\" \")"},
        {"unterminated CDATA", "<t><![CDATA[a</t>", "t(\"a</t>\")"},
        {"comments, instructions, declarations in content", "<a>x<!-- c <b/> -->y<?pi <b/> ?>w<!ELEMENT <b>>z</a>",
         "a(\"x\" \"y\" \"w\" \"z\")"},
        {"text not trimmed", "<a>\n  x  \n</a>", "a(\"\n  x  \n\")"},
        {"whitespace between tspans", "<text><tspan>a</tspan> <tspan>b</tspan></text>",
         "text(tspan(\"a\") \" \" tspan(\"b\"))"},
        {"whitespace in a tspan", "<tspan> </tspan>", "tspan(\" \")"},
        {"whitespace in a g dropped", "<g><a/> \n<b/></g>", "g(a b)"},
        {"whitespace reference in a g dropped", "<g>&#32;</g>", "g"},
        {"end tag closes the innermost element", "<a><b></a>", "a(b)"},
        {"end tag names ignored", "<a><b><c></x>t</y>u</a>", "a(b(c \"t\") \"u\")"},
        {"missing end tags", "<a><b>text", "a(b(\"text\"))"},
        {"unterminated comment in content", "<a>x<!-- y</a>", "a(\"x\")"},
        {"a < without a name is dropped", "<a>1 < 2</a>", "a(\"1 \" \" 2\")"},
        {"slash not followed by >", "<a><b/ x>t</a>", "a(b \" x>t\")"},
        {"spaces in tags", "<a  >x</a >", "a(\"x\")"},
        {"invalid UTF-8 repaired", "<t a='\xC3'>\xFF</t>", "t[a=\xEF\xBF\xBD](\"\xEF\xBF\xBD\")"},
        {"bytes below 0x20 count as whitespace", "<g>\x01\x02</g>", "g"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Parse(c.text), c.expected) << c.name;
}

// The lookup is case-sensitive and returns the first of two equal names. An empty attribute and a
// missing one give the same result, so GetAttribute cannot tell them apart.
TEST(ZendraXml, GetAttributeIsExactAndFirst) {
    auto document = ParseXmlDocument("<SVG viewBox='0 0 1 1' x='1' x='2' e=''/>");
    ASSERT_NE(document, nullptr);
    const TDOMElement &svg = *document->DocumentElement;
    EXPECT_EQ(svg.NodeName, "svg");
    EXPECT_EQ(svg.GetAttribute("viewBox"), "0 0 1 1");
    EXPECT_EQ(svg.GetAttribute("viewbox"), "");
    EXPECT_EQ(svg.GetAttribute("x"), "1");
    EXPECT_EQ(svg.GetAttribute("e"), "");
    EXPECT_EQ(svg.GetAttribute("missing"), "");
}

TEST(ZendraXml, LinksAreConsistent) {
    auto document = ParseXmlDocument("<a>x<b/>y<c>z</c></a>");
    ASSERT_NE(document, nullptr);
    const TDOMElement &a = *document->DocumentElement;
    // Starts at null because the first child has no sibling before it; after the loop it holds the
    // last child met, which LastChild must equal.
    const TDOMNode *previous = nullptr;
    int count = 0;
    for (const TDOMNode *child = a.FirstChild; child; child = child->NextSibling, ++count) {
        EXPECT_EQ(child->ParentNode, &a);
        EXPECT_EQ(child->PreviousSibling, previous);
        previous = child;
    }
    EXPECT_EQ(count, 4);
    EXPECT_EQ(a.LastChild, previous);
    EXPECT_EQ(a.LastChild->FirstChild->Text, "z");
    EXPECT_EQ(a.LastChild->FirstChild->ParentNode, a.LastChild);
}

// 300 nested elements: the one at depth 257 keeps its name and attributes, its content is
// passed over up to its own end tag, and reading goes on with its sibling.
TEST(ZendraXml, DepthLimit) {
    std::string text;
    for (int i = 1; i <= 300; ++i)
        text += "<d" + std::to_string(i) + (i == 257 ? " k='v'>" : ">");
    // Inside the skipped content: tags that must and must not count.
    text += "<x q='/>'><y/><!-- </z> --><![CDATA[</w>]]><?pi </v>?><!DOCTYPE <>>< b></x>";
    // End tag names are ignored, so the reader must count levels inside the skipped content to
    // know which tag ends d257. One tag miscounted among those in x would put s at another level,
    // and the checks on s and "end" below would fail.
    for (int i = 300; i >= 257; --i)
        text += "</d" + std::to_string(i) + ">";
    text += "<s/>";
    for (int i = 256; i >= 2; --i)
        text += "</d" + std::to_string(i) + ">";
    text += "end</d1>";

    auto document = ParseXmlDocument(text);
    ASSERT_NE(document, nullptr);
    const TDOMNode *node = document->DocumentElement.get();
    for (int depth = 1; depth < 257; ++depth) {
        const auto &element = static_cast<const TDOMElement &>(*node);
        ASSERT_EQ(element.NodeName, std::to_string(depth).insert(0, 1, 'd'));
        node = element.FirstChild;
        ASSERT_NE(node, nullptr) << depth;
    }
    const auto &deepest = static_cast<const TDOMElement &>(*node);
    EXPECT_EQ(deepest.NodeName, "d257");
    EXPECT_EQ(deepest.GetAttribute("k"), "v");
    EXPECT_EQ(deepest.FirstChild, nullptr);
    ASSERT_NE(deepest.NextSibling, nullptr);
    EXPECT_EQ(static_cast<const TDOMElement *>(deepest.NextSibling)->NodeName, "s");
    EXPECT_EQ(deepest.NextSibling->NextSibling, nullptr);
    const TDOMNode *d1 = document->DocumentElement.get();
    EXPECT_EQ(d1->LastChild->Text, "end");
}

// Runs body on a thread with a small stack, so that input-driven recursion would crash it.
void OnSmallStack(void (*body)()) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 4 << 20 is 4,194,304 bytes: a recursion of 200,000 levels would have under 21 bytes for
    // each, far less than a call needs, so it crashes instead of passing by luck.
    pthread_attr_setstacksize(&attr, 4 << 20); // room for 256 levels even with sanitizer frames
    pthread_t thread;
    // The thread entry takes one void pointer, so body travels as an address and is cast back. A
    // lambda passed as body must therefore capture nothing and build its data itself.
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void *arg) -> void * {
                      reinterpret_cast<void (*)()>(arg)();
                      return nullptr;
                  },
                  reinterpret_cast<void *>(body)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(ZendraXml, DeepAndWideInputStaysBoundedInStack) {
    OnSmallStack([] {
        constexpr int kDeep = 200000;
        std::string deep;
        for (int i = 0; i < kDeep; ++i)
            deep += "<a>";
        auto document = ParseXmlDocument(deep);
        ASSERT_NE(document, nullptr);
        int depth = 0;
        // None of the tags is closed, yet a document comes back, cut at depth 257 of 200,000.
        for (const TDOMNode *n = document->DocumentElement.get(); n; n = n->FirstChild)
            ++depth;
        EXPECT_EQ(depth, 257);

        // Beyond the limit 200,000 - 257 = 199,743 levels are passed over, and here their end tags
        // have to be matched as well, on the same small stack.
        std::string closed = deep;
        for (int i = 0; i < kDeep; ++i)
            closed += "</a>";
        closed += "<tail/>";
        EXPECT_NE(ParseXmlDocument(closed), nullptr);

        std::string wide = "<r>";
        for (int i = 0; i < 200000; ++i)
            wide += "<a>x</a>";
        // The assignment frees the deep tree, and the wide one is freed when the function ends,
        // both on this thread; a release that recursed along 200,000 siblings would crash here.
        document = ParseXmlDocument(wide + "</r>");
        ASSERT_NE(document, nullptr);
        int count = 0;
        for (const TDOMNode *n = document->DocumentElement->FirstChild; n; n = n->NextSibling)
            ++count;
        EXPECT_EQ(count, 200000);
    });
}

// A tree built by hand deeper than the reader would build is still freed without recursion.
TEST(ZendraXml, DestroyingADeepTreeDoesNotRecurse) {
    OnSmallStack([] {
        auto root = std::make_unique<TDOMElement>();
        TDOMNode *tip = root.get();
        for (int i = 0; i < 200000; ++i) {
            // The element is appended first, so FirstChild is the element and the tree grows
            // through it. The plain node beside it gives each level a sibling as well, 400,001
            // nodes in all with the root.
            tip->AppendChild(std::make_unique<TDOMElement>());
            tip->AppendChild(std::make_unique<TDOMNode>());
            tip = tip->FirstChild;
        }
        // Frees the tree while still on the small stack; tip points into it without owning it and
        // must not be used afterwards.
        root.reset();
    });
}

} // namespace
} // namespace zendra
