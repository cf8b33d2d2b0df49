// When the main window's actions are enabled: the rights of the user, whether start-up
// succeeded, and what the disk list holds and has selected.
#pragma once

#include <cstddef>
#include <string>

namespace mgr {

struct TActionContext {
    bool StartupOk = false;
    bool IsAdmin = false;
    // The engine lets standard users change volumes.
    bool AllowUserAccess = false;
    size_t Disks = 0, Selected = 0, SelectedMounted = 0;

    bool ChangeAllowed() const { return StartupOk && (IsAdmin || AllowUserAccess); }
};

enum class TEnableRule {
    Always,
    Change,
    IfSelected,
    IfNotEmpty,
    IfSelectedAndMounted,
    IfSelectedAndUnmounted,
    IfOneMounted,
};

bool IsActionEnabled(TEnableRule rule, const TActionContext &context);

// The caption as a menu path shows it: hot-key markers removed, then trailing dots, then a
// trailing ellipsis character.
std::string CleanActionCaption(const std::string &caption);
// "&" dropped, "&&" kept as "&".
std::string StripHotKeys(const std::string &caption);

} // namespace mgr
