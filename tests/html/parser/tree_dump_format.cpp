/*
 * Turns a parsed HTML tree and a suite's expected dump into the same list of strings, so that the
 * two can be compared entry by entry. Both paths gather flat entries of depth, text and attribute
 * flag, sort the attribute runs and render the result. SerializeTree takes depth and flag from the
 * nodes, while NormalizeExpectedTree recovers them from indentation and first characters. Sorting
 * on both sides makes the source order of attributes irrelevant.
 */
#include "tree_dump_format.h"

#include <algorithm>
#include <utility>

namespace tvtest {

using zendra::TZendraHtmlNode;

namespace {

struct Entry {
    size_t depth;
    std::string text;
    bool attribute;
};

// Node entries open with '<' or a quote, so other non-empty text counts as an attribute. Pass the
// whole entry, since a continuation line of a text may start with anything.
bool IsAttributeText(const std::string &text) {
    return !text.empty() && text[0] != '<' && text[0] != '"';
}

// Sorts every run of attribute entries that share a depth (the attributes of one element).
void SortAttributeRuns(std::vector<Entry> &entries) {
    for (size_t i = 0; i < entries.size();) {
        if (!entries[i].attribute) {
            ++i;
            continue;
        }
        // The run stops at a node entry or another depth, so attributes stay with their element.
        size_t j = i;
        while (j < entries.size() && entries[j].attribute && entries[j].depth == entries[i].depth)
            ++j;
        std::sort(entries.begin() + ptrdiff_t(i), entries.begin() + ptrdiff_t(j),
                  [](const Entry &a, const Entry &b) { return a.text < b.text; });
        i = j;
    }
}

std::vector<std::string> Render(const std::vector<Entry> &entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const Entry &e : entries)
        out.push_back("| " + std::string(2 * e.depth, ' ') + e.text);
    return out;
}

std::string ElementText(const TZendraHtmlNode &node) {
    switch (node.Namespace) {
    case zendra::nsSvg:
        return "<svg " + node.Name + ">";
    case zendra::nsMathMl:
        return "<math " + node.Name + ">";
    case zendra::nsHtml:
        break;
    }
    return "<" + node.Name + ">";
}

} // namespace

std::vector<std::string> SerializeTree(const TZendraHtmlNode &root) {
    std::vector<Entry> entries;
    // Iterative walk: (node, depth), children pushed in reverse.
    std::vector<std::pair<const TZendraHtmlNode *, size_t>> work;
    // The root gets no entry; its children start at depth 0. Counting down pushes the first child
    // last, so it is popped first and document order holds.
    for (size_t i = root.Children.size(); i-- > 0;)
        work.emplace_back(root.Children[i].get(), 0);
    while (!work.empty()) {
        auto [node, depth] = work.back();
        work.pop_back();
        switch (node->Kind) {
        case zendra::nkElement:
            entries.push_back({depth, ElementText(*node), false});
            for (const zendra::TZendraHtmlAttribute &a : node->Attributes)
                entries.push_back({depth + 1, a.Name + "=\"" + a.Value + "\"", true});
            break;
        case zendra::nkText:
        case zendra::nkWhitespace:
            entries.push_back({depth, "\"" + node->Data + "\"", false});
            break;
        case zendra::nkComment:
            entries.push_back({depth, "<!-- " + node->Data + " -->", false});
            break;
        case zendra::nkDocument:
            break;
        }
        for (size_t i = node->Children.size(); i-- > 0;)
            work.emplace_back(node->Children[i].get(), depth + 1);
    }
    SortAttributeRuns(entries);
    return Render(entries);
}

std::vector<std::string> NormalizeExpectedTree(const std::vector<std::string> &lines) {
    // Gather entries: a line starting with "| " opens one, other lines continue it.
    std::vector<Entry> raw;
    for (const std::string &line : lines) {
        if (line.rfind("| ", 0) == 0) {
            size_t spaces = 0;
            while (2 + spaces < line.size() && line[2 + spaces] == ' ')
                ++spaces;
            // Two spaces make a level, so four after the prefix give depth 2. The flag is a
            // placeholder until the text is complete.
            raw.push_back({spaces / 2, line.substr(2 + spaces), false});
        } else if (!raw.empty()) {
            raw.back().text += "\n" + line;
        }
    }
    std::vector<Entry> entries;
    std::vector<size_t> contentDepths; // open template "content" levels
    for (Entry e : raw) {
        // Entries at a content level's depth or above it lie outside it. The depths that remain
        // increase strictly and stay below e.depth, so the subtraction further down cannot wrap.
        while (!contentDepths.empty() && contentDepths.back() >= e.depth)
            contentDepths.pop_back();
        if (e.text == "content") {
            contentDepths.push_back(e.depth);
            continue;
        }
        if (e.depth == 0 && e.text.rfind("<!DOCTYPE", 0) == 0)
            continue;
        // With a template at depth 1 and its content at 2, a child at 3 moves to 3 - 1 = 2,
        // directly below the template.
        e.depth -= contentDepths.size();
        e.attribute = IsAttributeText(e.text);
        if (e.text.rfind("<svg ", 0) == 0) {
            for (char &c : e.text)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
        } else if (e.attribute) {
            // The space must come before the equals sign to separate a prefix: xlink href="a b"
            // becomes xlink:href="a b", and the space in the value stays.
            size_t space = e.text.find(' ');
            size_t equals = e.text.find("=\"");
            if (space != std::string::npos && space < equals) {
                std::string prefix = e.text.substr(0, space);
                if (prefix == "xlink" || prefix == "xml" || prefix == "xmlns")
                    e.text[space] = ':';
            }
        }
        entries.push_back(std::move(e));
    }
    SortAttributeRuns(entries);
    return Render(entries);
}

std::string JoinEntries(const std::vector<std::string> &entries) {
    std::string out;
    for (const std::string &e : entries)
        out += e + "\n";
    return out;
}

} // namespace tvtest
