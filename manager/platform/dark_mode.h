// Dark mode: when the desktop prefers dark, the manager's windows take the toolkit's dark theme
// and the system colours that the tree, the disk list and the pages read come from the dark
// palette. Once applied it stays on until the process ends.
#pragma once

#include <cstdint>
#include <vector>

namespace mgr {

using TColor = int32_t; // 0x00BBGGRR

// The 32 dark colours by system-colour index; indexes 27 and 28 (the caption gradients) keep
// the system's own values, given here.
std::vector<TColor> DarkPalette(TColor gradientActive, TColor gradientInactive);

// HSV value scaled by p / 100 (LightenColor) or divided by it (DarkenColor); p below 1 leaves
// the colour, p below 100 turns to the other with 10000 / p.
TColor LightenColor(TColor color, int p);
TColor DarkenColor(TColor color, int p);

class TDarkMode {
public:
    // The toolkit always has a dark variant of its theme.
    bool IsDarkModeAvailable() const { return true; }
    // The dark theme and palette, once; main thread.
    void Apply();
    bool Applied() const { return Done; }
    // Palette entries 5 and 8, which the disk list's usage bar reads.
    static TColor WindowColor();
    static TColor WindowTextColor();

private:
    bool Done = false;
};

} // namespace mgr
