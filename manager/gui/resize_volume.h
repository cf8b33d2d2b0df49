// The Resize dialog: the new size of a mounted disk, checked as it is typed. Only NTFS grows, only
// to a larger size, and only while the machine's free memory leaves 1 GiB over.
#pragma once

#include <string>

#include "dialog_form.h"
#include "user_volume.h"

namespace mgr {

class TfmResizeVolume : public TDialogForm {
public:
    explicit TfmResizeVolume(tvui::TForm *owner);
    void Open(const std::string &letterText, uint64_t currentSize, TFileSystem fileSystem);
    uint64_t GetNewSize() const;
    // Checks the size and shows the status; OK follows.
    void Validate();

    tvui::TGroupBox gbVolumeInfo, gbNewSize;
    tvui::TLabel lbVolume, lbVolumeValue, lbCurrentSize, lbCurrentSizeValue, lbFileSystem, lbFileSystemValue,
        lbResizeStatus;
    tvui::TSpinEdit seNewSize;
    tvui::TComboBox cbSizeUnit;

private:
    void ApplyUnitRange();
    uint64_t CurrentSize = 0;
    TFileSystem FileSystem = fsRAW;
};

bool ShowResizeVolumeDialog(tvui::TForm *owner, const std::string &letterText, uint64_t currentSize,
                            TFileSystem fileSystem, uint64_t &newSize);

} // namespace mgr
