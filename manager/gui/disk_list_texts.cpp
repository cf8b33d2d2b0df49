/*
 * Turns a disk definition and its state into the cell texts of the disk list, and works out the
 * fill, bounds and colours of the usage bar. DiskCellText picks the text by column and leaves
 * flags and image state to their own functions. The current time is passed in, so nothing here
 * reads the clock.
 */
#include "disk_list_texts.h"

#include <algorithm>
#include <cmath>

#include "disk_limits.h"
#include "language.h"
#include "volume_error.h"

namespace mgr {

namespace {

const TDiskColumnDef kColumns[kDiskColumnCount] = {
    {"Letter", 0}, {"Size", 100}, {"Disk Usage", 125}, {"File System", 100}, {"Flags", 75}, {"Image File", 150},
};

} // namespace

const TDiskColumnDef &DiskColumn(int column) {
    // A column out of range gets the nearest row, so -1 gives Letter.
    return kColumns[std::clamp(column, 0, kDiskColumnCount - 1)];
}

// The order of the letters is fixed: a dynamic disk saved to its image on NUMA node 1 shows
// "DPN1". M is the reverse of its field and marks a disk that is not mountable.
std::string DiskFlagsText(const TUserVolume &disk) {
    std::string flags;
    if (disk.Dynamic)
        flags += 'D';
    if (disk.Trim)
        flags += 'T';
    if (disk.SaveToImage)
        flags += 'P';
    if (disk.Compression)
        flags += 'C';
    if (disk.HddEmulation)
        flags += 'H';
    if (disk.NumaSpecified)
        flags.append("N").append(std::to_string(disk.NumaNode));
    if (!disk.Mountable)
        flags += 'M';
    return flags;
}

// A lastSaved of 0 adds no state, a negative one means a save is running, and a positive one is a
// time in days.
std::string ImageCellText(const std::string &imageFile, double lastSaved, double now) {
    if (imageFile.empty() || lastSaved == 0)
        return imageFile;
    std::string state;
    if (lastSaved < 0) {
        state = Tr("Saving to image...");
    } else {
        // Days become whole minutes, rounded down: 0.004 days is 5.76 minutes and shows 5. Less
        // than a minute, or a save time later than now, gives "just now".
        const int64_t minutes = static_cast<int64_t>(std::floor((now - lastSaved) * 24 * 60));
        state = minutes > 0 ? FormatText(Tr("Last updated %d min ago"), {std::to_string(minutes)})
                            : Tr("Last updated just now");
    }
    return imageFile + ": " + state;
}

std::string DiskCellText(const TUserVolume &disk, int column, const TVolumeSpace *space, double now) {
    switch (column) {
    case dcLetter:
        return disk.GetCaption();
    case dcSize: {
        const uint64_t size = disk.GetVolumeSize();
        std::string text = FormatSize(size);
        // The volume was grown beyond its definition.
        if (space && size < space->Total)
            text += " \xE2\x96\xB2";
        return text;
    }
    case dcFileSystem:
        return FileSystemName(disk.GetEffectiveFileSystem());
    case dcFlags:
        return DiskFlagsText(disk);
    case dcImage:
        return ImageCellText(disk.ImageFile, disk.LastSaved, now);
    // Columns without a case, such as Disk Usage, have no text.
    default:
        return {};
    }
}

int UsagePercent(uint64_t free, uint64_t total) {
    if (total == 0)
        return 0;
    // Free space above the total is cut to it, or the unsigned subtraction would wrap. With 25
    // free of 200, 175 are used, and 87.5 percent rounds to 88.
    const double used = static_cast<double>(total - std::min(free, total));
    return static_cast<int>(std::lround(used / static_cast<double>(total) * 100));
}

// A cell of 100 by 20 gives a bar of 98 by 10; at a height of 12 only 2 would remain, so there is
// no bar.
std::optional<tvui::TRect> UsageBarRect(const tvui::TRect &cell) {
    tvui::TRect bar{cell.Left + 1, cell.Top + 5, cell.Right - 1, cell.Bottom - 5};
    if (bar.Width() <= 2 || bar.Height() <= 2)
        return std::nullopt;
    return bar;
}

TUsageGradient UsageGradient(bool dark) {
    return dark ? TUsageGradient{0x5AA51D, 0xCCA300, 0xCC3A00} : TUsageGradient{0x71CE24, 0xFFCC00, 0xFF4800};
}

} // namespace mgr
