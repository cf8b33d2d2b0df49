/*
 * Decides from a rule and a set of counts whether an action is enabled, and turns menu captions
 * into plain text. The functions hold no state, so the caller has to ask again when the context
 * changes. Apart from Always, each rule first requires ChangeAllowed.
 */
#include "action_rules.h"

namespace mgr {

bool IsActionEnabled(TEnableRule rule, const TActionContext &c) {
    switch (rule) {
    case TEnableRule::Always:
        return true;
    case TEnableRule::Change:
        return c.ChangeAllowed();
    case TEnableRule::IfSelected:
        return c.ChangeAllowed() && c.Selected > 0;
    case TEnableRule::IfNotEmpty:
        return c.ChangeAllowed() && c.Disks > 0;
    // With three disks selected and two of them mounted, neither this rule nor the unmounted one
    // holds, so a mixed selection enables neither kind of action.
    case TEnableRule::IfSelectedAndMounted:
        return c.ChangeAllowed() && c.Selected > 0 && c.SelectedMounted == c.Selected;
    case TEnableRule::IfSelectedAndUnmounted:
        return c.ChangeAllowed() && c.Selected > 0 && c.SelectedMounted == 0;
    case TEnableRule::IfOneMounted:
        return c.ChangeAllowed() && c.Selected == 1 && c.SelectedMounted == 1;
    }
    // Reached only by a value outside the enumeration.
    return false;
}

// The second "&" of a pair is consumed with the first: "Cut && &Paste" gives "Cut & Paste". A
// single "&" at the end is dropped.
std::string StripHotKeys(const std::string &caption) {
    std::string result;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] != '&') {
            result += caption[i];
        } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
            result += '&';
            ++i;
        }
    }
    return result;
}

std::string CleanActionCaption(const std::string &caption) {
    std::string result = StripHotKeys(caption);
    while (!result.empty() && result.back() == '.')
        result.pop_back();
    // The UTF-8 bytes of U+2026. Dots go first and one ellipsis after them, so dots in front of
    // the ellipsis stay.
    static const std::string ellipsis = "\xE2\x80\xA6";
    if (result.size() >= ellipsis.size() &&
        result.compare(result.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
        result.erase(result.size() - ellipsis.size());
    return result;
}

} // namespace mgr
