/*
 * Asks for a larger size for a mounted disk and allows OK only while that size passes the checks.
 * Open fills in the current values and proposes a size, and each change of the number or the unit
 * runs Validate again. ShowResizeVolumeDialog wraps the whole exchange and returns the size in
 * bytes.
 */
#include "resize_volume.h"

#include "common.h"
#include "language.h"
#include "os_util.h"

namespace mgr {
namespace {

TSpinRange ResizeRange(bool gigabytes) {
    // The members are minimum, maximum and step, counted in the chosen unit: gigabytes start at 1
    // and move by 1, megabytes start at 16 and move by 64.
    return gigabytes ? TSpinRange{1, int(kLargestDisk / kGiB), 1} : TSpinRange{16, int(kLargestDisk / kMiB), 64};
}

} // namespace

TfmResizeVolume::TfmResizeVolume(tvui::TForm *owner) : TDialogForm(owner, "Resize", 450, 380, 15) {
    Name = "fmResizeVolume";
    gbVolumeInfo.SetCaption(Tr("Disk Information"));
    Put(gbVolumeInfo, 15, 15, 420, 130);
    PutLabel(lbVolume, "Drive Letter", 12, 12, 200, &gbVolumeInfo);
    PutLabel(lbCurrentSize, "Current Size", 12, 44, 200, &gbVolumeInfo);
    PutLabel(lbFileSystem, "File System", 12, 76, 200, &gbVolumeInfo);
    for (auto [value, top] : {std::pair{&lbVolumeValue, 12}, {&lbCurrentSizeValue, 44}, {&lbFileSystemValue, 76}}) {
        PutLabel(*value, "", 210, top, 190, &gbVolumeInfo);
        value->SetBold(true);
        value->SetAlignment(tvui::TAlignment::taRightJustify);
        value->AutoSize = false; // the width given, so that the text sits at its right edge
    }
    gbNewSize.SetCaption(Tr("New Size"));
    Put(gbNewSize, 15, 160, 420, 80);
    Put(seNewSize, 12, 12, 200, 28, &gbNewSize);
    Put(cbSizeUnit, 220, 12, 90, 28, &gbNewSize);
    cbSizeUnit.AddItem(Tr("MB"), suMB);
    cbSizeUnit.AddItem(Tr("GB"), suGB);
    // The item index is compared with suGB throughout, so the items must be added in the order of
    // the unit values.
    cbSizeUnit.SetItemIndex(suGB);
    ApplyUnitRange();
    PutLabel(lbResizeStatus, "", 15, 255, 420);
    lbResizeStatus.SetWordWrap(true);
    fmModalButtons.btOk.SetCaption(Tr("Resize"));
    fmModalButtons.btOk.SetDefault(false);
    const tvui::TRect frame = fmModalButtons.GetDesignBounds();
    fmModalButtons.btOk.SetBounds(0, 0, 160, 31);
    fmModalButtons.btCancel.SetBounds(176, 0, 94, 31);
    // The right edge stays where it was while the frame grows to 160 + 16 + 94 = 270.
    fmModalButtons.SetBounds(frame.Right - 270, frame.Top, 270, 31);
    fmModalButtons.DesignClientSize = {270, 31};
    // The handlers are assigned last, so filling the controls above does not run Validate before
    // Open has supplied a size.
    seNewSize.OnChange = [this] { Validate(); };
    cbSizeUnit.OnChange = [this] {
        // The number is not converted to the new unit; only its range and its meaning change.
        ApplyUnitRange();
        Validate();
    };
}

void TfmResizeVolume::ApplyUnitRange() {
    const TSpinRange range = ResizeRange(cbSizeUnit.GetItemIndex() == suGB);
    seNewSize.SetRange(range.Minimum, range.Maximum);
    seNewSize.SetIncrement(range.Step);
}

uint64_t TfmResizeVolume::GetNewSize() const {
    // The value is widened to 64 bits before the multiplication, as 5 GB is already 5368709120
    // bytes.
    return uint64_t(std::max(0, seNewSize.GetValue())) * (cbSizeUnit.GetItemIndex() == suGB ? kGiB : kMiB);
}

void TfmResizeVolume::Open(const std::string &letterText, uint64_t currentSize, TFileSystem fileSystem) {
    CurrentSize = currentSize;
    FileSystem = fileSystem;
    lbVolumeValue.SetCaption(letterText);
    lbCurrentSizeValue.SetCaption(FormatSize(currentSize));
    lbFileSystemValue.SetCaption(FileSystemName(fileSystem));
    // A whole number of GiB is edited in GB and proposes one more: 10 GiB gives 11. Any other size
    // is edited in MB and proposes 512 more: 1536 MiB gives 2048.
    const bool whole = currentSize % kGiB == 0;
    cbSizeUnit.SetItemIndex(whole ? suGB : suMB);
    // The range has to match the unit before the value is set; the proposal is capped at its
    // maximum.
    ApplyUnitRange();
    const TSpinRange range = ResizeRange(whole);
    const uint64_t proposed = whole ? currentSize / kGiB + 1 : currentSize / kMiB + 512;
    seNewSize.SetValue(int(std::min<uint64_t>(proposed, uint64_t(range.Maximum))));
    Validate();
}

void TfmResizeVolume::Validate() {
    std::string status = "Ready to resize";
    const uint64_t size = GetNewSize();
    uint64_t available = 0, total = 0;
    // The order matters: size is known to exceed CurrentSize before the two are subtracted, and
    // available to exceed 1 GiB before that is taken off, so neither unsigned difference wraps.
    // With 5 GiB available, growth by 4 GiB passes and by 5 GiB does not. When the memory status
    // cannot be read, the size is accepted without this test.
    if (FileSystem != fsNTFS)
        status = "Incompatible file system in use";
    else if (size <= CurrentSize)
        status = "New size must be larger than the current size";
    else if (GetOSUtil().GetMemoryStatus(available, total) &&
             (available <= kGiB || available - kGiB < size - CurrentSize))
        status = "Not enough free memory";
    lbResizeStatus.SetCaption(Tr(status));
    // Compares the English text, which is translated only for display.
    SetButtonEnabled(fmModalButtons, status == "Ready to resize");
}

bool ShowResizeVolumeDialog(tvui::TForm *owner, const std::string &letterText, uint64_t currentSize,
                            TFileSystem fileSystem, uint64_t &newSize) {
    // A dialog that is not accepted leaves 0 here.
    newSize = 0;
    TfmResizeVolume form(owner);
    form.Open(letterText, currentSize, fileSystem);
    if (form.ShowModal() != tvui::mrOk)
        return false;
    newSize = form.GetNewSize();
    return true;
}

} // namespace mgr
