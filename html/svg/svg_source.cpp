#include "svg_source.h"

#include <vector>

namespace zendra {

namespace {

struct TEntity {
    std::string_view Name, Value;
};

// The quoted "<!ENTITY name 'value'>" declarations of the subset, in order; parameter, external
// and malformed declarations give none.
std::vector<TEntity> ReadEntities(std::string_view subset) {
    std::vector<TEntity> entities;
    constexpr std::string_view kEntity = "<!ENTITY";
    size_t at = 0;
    while ((at = subset.find(kEntity, at)) != std::string_view::npos) {
        size_t i = at + kEntity.size();
        at = i;
        while (i < subset.size() && static_cast<unsigned char>(subset[i]) < '!')
            ++i;
        size_t nameStart = i;
        while (i < subset.size() && static_cast<unsigned char>(subset[i]) >= '!' && subset[i] != '"' &&
               subset[i] != '\'')
            ++i;
        std::string_view name = subset.substr(nameStart, i - nameStart);
        while (i < subset.size() && static_cast<unsigned char>(subset[i]) < '!')
            ++i;
        if (i >= subset.size() || (subset[i] != '"' && subset[i] != '\''))
            continue;
        size_t close = subset.find(subset[i], i + 1);
        if (close == std::string_view::npos)
            continue;
        if (!name.empty())
            entities.push_back({name, subset.substr(i + 1, close - i - 1)});
        at = close + 1;
    }
    return entities;
}

// One entity's pass over the text: the output is built once, so a pass costs the text's length
// whatever the number of replacements. False when the budget ran out (the rest stays as it is).
bool ExpandEntity(std::string &text, const TEntity &entity, long &budget) {
    std::string reference(1, '&');
    reference.append(entity.Name);
    reference.push_back(';');
    size_t found = text.find(reference);
    if (found == std::string::npos)
        return true;
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    bool withinBudget = true;
    for (; found != std::string::npos; found = text.find(reference, copied)) {
        if (budget - long(entity.Value.size()) < 0) {
            withinBudget = false;
            break;
        }
        budget -= long(entity.Value.size());
        out.append(text, copied, found - copied);
        out.append(entity.Value);
        copied = found + reference.size();
    }
    out.append(text, copied, std::string::npos);
    text = std::move(out);
    return withinBudget;
}

} // namespace

std::string PrepareSvgSource(std::string_view text) {
    constexpr std::string_view kDoctype = "<!DOCTYPE";
    size_t start = text.find(kDoctype);
    if (start == std::string_view::npos)
        return std::string(text);
    size_t subsetStart = std::string_view::npos, subsetEnd = std::string_view::npos;
    size_t i = start + kDoctype.size();
    size_t end = text.size(); // the DOCTYPE's '>', or the end of the text when it has none
    while (i < text.size()) {
        if (text[i] == '>') {
            end = i;
            break;
        }
        if (text[i] == '[') {
            size_t close = text.find(']', i + 1);
            if (close == std::string_view::npos)
                break;
            if (subsetStart == std::string_view::npos) {
                subsetStart = i + 1;
                subsetEnd = close;
            }
            i = close + 1;
            continue;
        }
        ++i;
    }
    std::string body(end < text.size() ? text.substr(end + 1) : std::string_view());
    if (subsetStart != std::string_view::npos && end < text.size()) {
        long budget = kSvgEntityBudget;
        for (const TEntity &entity : ReadEntities(text.substr(subsetStart, subsetEnd - subsetStart)))
            if (!ExpandEntity(body, entity, budget))
                break;
    }
    std::string out(text.substr(0, start));
    out += body;
    return out;
}

} // namespace zendra
