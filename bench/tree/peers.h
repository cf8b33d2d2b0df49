// The peers of the tree benchmark, each over a model of its own toolkit that keeps nothing per row:
// row r of the top level (or child r of the one parent) shows RowText(r).
#pragma once

#include <cstdint>
#include <string>

// "Item " and a scrambled seven-digit number, so that sorting moves rows.
std::string RowText(uint32_t row);

// One operation's best time in seconds, for each peer; the model has `rows` top-level rows, or
// one top-level row with `rows` children for the expand and delete figures.
struct TPeerTimes {
    double Sort = 0, SelectAll = 0, ExpandCollapse = 0, Delete = 0, SearchMiss = 0;
};
TPeerTimes TimeGtkTreeView(uint32_t rows);
TPeerTimes TimeQTreeView(uint32_t rows, int &argc, char **argv);
