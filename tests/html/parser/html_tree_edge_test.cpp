// Tree construction on the cases the html5lib suite leaves out or that pin this parser's own
// rules, compared in the suite's tree format.
#include <gtest/gtest.h>

#include <string>

#include "dom_startup.h"
#include "tree_dump_format.h"
#include "html_tree_builder.h"

namespace {

using namespace zendra;

// Parses html as a whole document and returns its tree in the suite's text form. The tree is a
// temporary that lives until the end of the return statement, long enough for the text to be built
// from it.
std::string Tree(const std::string &html) {
    ZendraDomStartup();
    return tvtest::JoinEntries(tvtest::SerializeTree(*ParseHtml(html)));
}

// The input is a C string, so it ends at its first zero byte and no row can test a NUL.
struct TreeCase {
    const char *name;
    const char *input;
    const char *expected;
};

// Each level below the root adds two spaces after the bar. Attributes stand one level under their
// element, sorted by name: zoomandpan comes before xlink:href in the input but after it in the
// dump. SVG and MathML elements carry their namespace in front, as in "<svg g>". Rows without a
// doctype run in quirks mode, so a table stays inside an open p there but closes it after
// "<!DOCTYPE html>". In "rule of three", only three of the four equal b elements are opened again
// in the next p.
const TreeCase kCases[] = {
    {"empty text", "", "| <html>\n|   <head>\n|   <body>\n"},
    {"text alone", "x", "| <html>\n|   <head>\n|   <body>\n|     \"x\"\n"},
    {"comment splits text", "a<!--c-->b",
     "| <html>\n|   <head>\n|   <body>\n|     \"a\"\n|     <!-- c -->\n|     \"b\"\n"},
    {"ignored end tag keeps one text", "a</foo>b", "| <html>\n|   <head>\n|   <body>\n|     \"ab\"\n"},
    {"pre drops first newline", "<pre>\n\nx</pre>", "| <html>\n|   <head>\n|   <body>\n|     <pre>\n|       \"\nx\"\n"},
    {"listing drops first newline", "<listing>\nx</listing>",
     "| <html>\n|   <head>\n|   <body>\n|     <listing>\n|       \"x\"\n"},
    {"textarea drops first newline", "<textarea>\nx</textarea>",
     "| <html>\n|   <head>\n|   <body>\n|     <textarea>\n|       \"x\"\n"},
    {"table text fostered, whitespace kept", "<table>x<tr> </tr></table>",
     "| <html>\n|   <head>\n|   <body>\n|     \"x\"\n|     <table>\n|       <tbody>\n"
     "|         <tr>\n|           \" \"\n"},
    {"quirks table stays in p", "<p><table></table>", "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       <table>\n"},
    {"no-quirks table closes p", "<!DOCTYPE html><p><table></table>",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|     <table>\n"},
    {"frameset after content ignored", "<p>x<frameset></frameset>",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"x\"\n"},
    {"frameset replaces blank body", "<div> </div><frameset></frameset>", "| <html>\n|   <head>\n|   <frameset>\n"},
    {"lone end p", "<body></p>", "| <html>\n|   <head>\n|   <body>\n|     <p>\n"},
    {"lone end br", "</br>", "| <html>\n|   <head>\n|   <body>\n|     <br>\n"},
    {"hidden input stays in table", "<table><input type=HIDDEN><input type=text></table>",
     "| <html>\n|   <head>\n|   <body>\n|     <input>\n|       type=\"text\"\n|     <table>\n"
     "|       <input>\n|         type=\"HIDDEN\"\n"},
    {"nested a closes the first", "<a>1<a>2",
     "| <html>\n|   <head>\n|   <body>\n|     <a>\n|       \"1\"\n|     <a>\n|       \"2\"\n"},
    {"td closes select in cell", "<table><tr><td><select><option>o<td>x</table>",
     "| <html>\n|   <head>\n|   <body>\n|     <table>\n|       <tbody>\n|         <tr>\n"
     "|           <td>\n|             <select>\n|               <option>\n|                 \"o\"\n"
     "|           <td>\n|             \"x\"\n"},
    {"nested select closes and is ignored", "<select><select>x",
     "| <html>\n|   <head>\n|   <body>\n|     <select>\n|     \"x\"\n"},
    {"hr in select ignored", "<select><hr><option>a</select>",
     "| <html>\n|   <head>\n|   <body>\n|     <select>\n|       <option>\n|         \"a\"\n"},
    {"comments around html", "<!--a--><html></html><!--b-->",
     "| <!-- a -->\n| <html>\n|   <head>\n|   <body>\n| <!-- b -->\n"},
    {"whitespace between head and body", "<html><head></head> <body></body></html>",
     "| <html>\n|   <head>\n|   \" \"\n|   <body>\n"},
    {"title is RCDATA", "<title><b>x</title>", "| <html>\n|   <head>\n|     <title>\n|       \"<b>x\"\n|   <body>\n"},
    {"noscript in head keeps link", "<head><noscript><link></noscript>",
     "| <html>\n|   <head>\n|     <noscript>\n|       <link>\n|   <body>\n"},
    {"noscript in head with text closes head", "<head><noscript>x",
     "| <html>\n|   <head>\n|     <noscript>\n|   <body>\n|     \"x\"\n"},
    {"whitespace in head stays in head before a pop", "<head> x",
     "| <html>\n|   <head>\n|     \" \"\n|   <body>\n|     \"x\"\n"},
    {"frameset document", "<frameset></frameset>x <noframes><b></noframes>",
     "| <html>\n|   <head>\n|   <frameset>\n|   \" \"\n|   <noframes>\n|     \"<b>\"\n"},
    {"rule of three", "<p><b x><b x><b x><b x>t</p><p>u",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       <b>\n|         x=\"\"\n"
     "|         <b>\n|           x=\"\"\n|           <b>\n|             x=\"\"\n"
     "|             <b>\n|               x=\"\"\n|               \"t\"\n|     <p>\n"
     "|       <b>\n|         x=\"\"\n|         <b>\n|           x=\"\"\n|           <b>\n"
     "|             x=\"\"\n|             \"u\"\n"},
    {"adoption agency clones b into p", "<b>1<p>2</b>3",
     "| <html>\n|   <head>\n|   <body>\n|     <b>\n|       \"1\"\n|     <p>\n|       <b>\n"
     "|         \"2\"\n|       \"3\"\n"},
    {"end b past a marker is ignored", "<b><object></b>x",
     "| <html>\n|   <head>\n|   <body>\n|     <b>\n|       <object>\n|         \"x\"\n"},
    {"annotation-xml TEXT/HTML integrates", "<math><annotation-xml encoding=TEXT/HTML><div>",
     "| <html>\n|   <head>\n|   <body>\n|     <math math>\n|       <math annotation-xml>\n"
     "|         encoding=\"TEXT/HTML\"\n|         <div>\n"},
    {"p inside svg breaks out", "<div><svg><g><p>x",
     "| <html>\n|   <head>\n|   <body>\n|     <div>\n|       <svg svg>\n|         <svg g>\n"
     "|       <p>\n|         \"x\"\n"},
    {"p inside foreignObject stays", "<svg><foreignObject><p>x",
     "| <html>\n|   <head>\n|   <body>\n|     <svg svg>\n|       <svg foreignobject>\n"
     "|         <p>\n|           \"x\"\n"},
    {"svg attribute case", "<svg viewbox=1 zoomandpan=2 xlink:href=3>",
     "| <html>\n|   <head>\n|   <body>\n|     <svg svg>\n|       viewBox=\"1\"\n"
     "|       xlink:href=\"3\"\n|       zoomandpan=\"2\"\n"},
    {"mathml definitionURL", "<math definitionurl=x>",
     "| <html>\n|   <head>\n|   <body>\n|     <math math>\n|       definitionURL=\"x\"\n"},
    {"open template still yields body", "<template><div>x",
     "| <html>\n|   <head>\n|     <template>\n|       <div>\n|         \"x\"\n|   <body>\n"},
};

TEST(HtmlTreeEdge, Cases) {
    // A failing row is reported by name and the loop goes on, so one run shows all the failing
    // rows.
    for (const TreeCase &c : kCases)
        EXPECT_EQ(Tree(c.input), c.expected) << c.name;
}

// The kind follows the whole text of a node: one letter after a space is enough to make it nkText.
TEST(HtmlTreeEdge, TextKinds) {
    ZendraDomStartup();
    auto root = ParseHtml("<p> \t</p><p> a</p><p>\xC2\xA0</p>");
    // With no doctype or comment in front, html is the root's first child, and body comes second
    // in it, after the head the parser adds. The pointer is borrowed, so root must stay alive
    // while body is used.
    const TZendraHtmlNode *body = root->Children[0]->Children[1].get();
    // Stops the test before the indexing below if a paragraph is missing.
    ASSERT_EQ(body->Children.size(), 3u);
    EXPECT_EQ(body->Children[0]->Children[0]->Kind, nkWhitespace);
    EXPECT_EQ(body->Children[1]->Children[0]->Kind, nkText);
    EXPECT_EQ(body->Children[2]->Children[0]->Kind, nkText); // U+00A0 is not whitespace
}

// Takes one small tree through insertion, removal, copying and moving. A parent owns its children
// through unique_ptr, so a, b and c are plain pointers that stay valid while their nodes change
// owner.
TEST(HtmlTreeEdge, NodeOperations) {
    auto parent = TZendraHtmlNode::CreateElement("div", nsHtml);
    TZendraHtmlNode *a = parent->AppendChild(TZendraHtmlNode::CreateElement("a", nsHtml));
    TZendraHtmlNode *b = parent->InsertBefore(TZendraHtmlNode::CreateElement("b", nsHtml), a);
    // A null reference node means append, so the order is now b, a, i.
    TZendraHtmlNode *c = parent->InsertBefore(TZendraHtmlNode::CreateElement("i", nsHtml), nullptr);
    ASSERT_EQ(parent->Children.size(), 3u);
    EXPECT_EQ(parent->Children[0].get(), b);
    EXPECT_EQ(parent->Children[2].get(), c);
    EXPECT_EQ(a->Parent, parent.get());
    // Ownership passes to taken, which has to live as long as a is used below.
    std::unique_ptr<TZendraHtmlNode> taken = parent->RemoveChild(a);
    EXPECT_EQ(taken.get(), a);
    EXPECT_EQ(a->Parent, nullptr);
    // The node is no longer a child here, so a second removal gives null and leaves b and i in
    // place.
    EXPECT_EQ(parent->RemoveChild(a), nullptr);
    // Written straight into the vector, so the second href is kept as well. GetAttribute returns
    // the first match, "x", and the lookup minds letter case.
    a->Attributes.push_back({"href", "x"});
    a->Attributes.push_back({"href", "y"});
    EXPECT_EQ(a->GetAttribute("href"), "x");
    EXPECT_FALSE(a->HasAttribute("HREF"));
    // The copy takes both href entries, not only the one GetAttribute finds, and has the same tag
    // id.
    std::unique_ptr<TZendraHtmlNode> clone = a->Clone();
    EXPECT_EQ(clone->Name, "a");
    EXPECT_EQ(clone->Attributes.size(), 2u);
    EXPECT_EQ(clone->TagId, a->TagId);
    // The parent still holds b and i; both move under taken, and their Parent pointers must
    // follow.
    taken->MoveChildrenFrom(parent.get());
    EXPECT_TRUE(parent->Children.empty());
    EXPECT_EQ(taken->Children.size(), 2u);
    EXPECT_EQ(b->Parent, taken.get());
    // The count must stay 2: moving a node's children to itself may neither lose nor double them.
    taken->MoveChildrenFrom(taken.get()); // itself: nothing
    EXPECT_EQ(taken->Children.size(), 2u);
}

} // namespace
