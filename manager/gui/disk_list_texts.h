// What the disk list shows of a disk, column by column, and the geometry and colours of the usage
// bar its "Disk Usage" cell paints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "components/loop/geometry.h"
#include "user_volume.h"

namespace mgr {

enum TDiskColumn : int { dcLetter = 0, dcSize, dcUsage, dcFileSystem, dcFlags, dcImage };
constexpr int kDiskColumnCount = 6;

// The header texts and the 96-DPI widths (0: the list's default width).
struct TDiskColumnDef {
    const char *Header;
    int32_t Width;
};
const TDiskColumnDef &DiskColumn(int column);

// Free and total bytes of a mounted disk as its file system reports them.
struct TVolumeSpace {
    uint64_t Free = 0, Total = 0;
};

// The cell's text; space is the disk's cached figures when it is mounted and they are known, now
// the local time in days since 1899-12-30.
std::string DiskCellText(const TUserVolume &disk, int column, const TVolumeSpace *space, double now);
// D, T, P, C, H, N + node, M.
std::string DiskFlagsText(const TUserVolume &disk);
// The path and its save state.
std::string ImageCellText(const std::string &imageFile, double lastSaved, double now);

// round((total - min(free, total)) / total x 100); 0 for a total of 0.
int UsagePercent(uint64_t free, uint64_t total);
// The bar inside a cell: 1 pixel in on the sides, 5 at top and bottom; nothing when it is not
// wider and taller than 2 pixels.
std::optional<tvui::TRect> UsageBarRect(const tvui::TRect &cell);
// The gradient's three stops (0x00RRGGBB at 0, 0.5 and 1) of the light or dark theme.
struct TUsageGradient {
    uint32_t Start, Middle, End;
};
TUsageGradient UsageGradient(bool dark);

} // namespace mgr
