// The html5lib tree-construction format ("| " + two spaces per level + node) for the parser's
// node tree, and the reading of a suite's expected tree into the same form, adjusted for what
// this parser keeps differently by design: no DOCTYPE node, template children as ordinary
// children, SVG tag names in lower case, prefixed foreign attribute names without namespaces.
#pragma once

#include <string>
#include <vector>

#include "zendra_node.h"

namespace tvtest {

// One entry per node or attribute; a multi-line text stays one entry.
std::vector<std::string> SerializeTree(const zendra::TZendraHtmlNode &root);

// The #document section of a case (its lines, "| " prefixes included), in the same entries.
std::vector<std::string> NormalizeExpectedTree(const std::vector<std::string> &lines);

std::string JoinEntries(const std::vector<std::string> &entries);

} // namespace tvtest
