// The Add/Edit Disk dialog: one disk definition (size or image file, letter, start-up mount,
// memory options, file system and folders) with the Advanced page (label, cluster size,
// compression, NUMA node, the image's save options). OK checks the definition; with Shift held,
// the checks that may be skipped are.
#pragma once

#include <string>
#include <vector>

#include "dialog_form.h"
#include "user_volume.h"

namespace mgr {

class TfmAddDiskMoreSettings : public TDialogForm {
public:
    explicit TfmAddDiskMoreSettings(tvui::TForm *owner);
    // Enables the controls as the switches and the autoflush box say.
    void UpdateControls();

    bool FormatEnabled = true, CompressionEnabled = true, AutoFlushEnabled = true, FlushOnSleepEnabled = true;
    tvui::TGroupBox gbDiskInfo, gbNumaNode, gbImageOptions;
    tvui::TLabeledEdit leVolumeLabel;
    tvui::TLabel lbClusterSize;
    tvui::TComboBox cmbClusterSize, cmbNumaNode;
    tvui::TCheckBox cbEnableCompression, cbSpecificNumaOnly, cbAutoFlush, cbFlushOnSleep;
    tvui::TSpinEdit seAutoFlushTime;
    tvui::TButton btMountOptions;
};

class TfmAddDisk : public TDialogForm {
public:
    TfmAddDisk(tvui::TForm *owner, uint64_t currentSize);

    void SetMountAtStartup(bool on) { cmbCreation.SetItemIndex(on ? 0 : 1); }
    bool GetMountAtStartup() const { return cmbCreation.GetItemIndex() == 0; }
    void SetSizeBytes(uint64_t bytes);
    uint64_t GetSizeBytes() const;
    void SetImageFile(const std::string &path) { feImageFile.SetText(path); }
    std::string GetImageFile() const { return feImageFile.GetText(); }
    void SetSaveToImage(bool on) { cbSaveToImage.SetChecked(on); }
    bool GetSaveToImage() const { return cbSaveToImage.GetChecked() && cbSaveToImage.GetEnabled(); }
    void SetFileSystem(TFileSystem fileSystem);
    TFileSystem GetFileSystem() const;
    void SetFolders(const std::vector<std::string> &folders) { mmCreateFolders.SetLines(folders); }
    std::vector<std::string> GetFolders() const;
    // Adds the letter to the list when it is not free (the edited disk's own).
    void SelectLetter(char letter);
    char GetLetter() const;
    void SetHddEmulation(bool on) { cbDiskEmulation.SetChecked(on); }
    bool GetHddEmulation() const { return cbDiskEmulation.GetChecked(); }
    void SetDynamic(bool on) { cbDynamicAllocation.SetChecked(on); }
    bool GetDynamic() const { return cbDynamicAllocation.GetChecked() && cbDynamicAllocation.GetEnabled(); }
    void SetTrim(bool on) { cbAutomaticTrim.SetChecked(on); }
    bool GetTrim() const { return cbAutomaticTrim.GetChecked() && cbAutomaticTrim.GetEnabled(); }
    // The Advanced page's values, shown there and kept here.
    void ShowAdvanced();
    // The OK checks; Shift held (read as each check runs) skips those that may be skipped.
    bool Check();
    void UpdateControls();

    uint64_t CurrentSize;
    std::string VolumeLabel;
    bool Compression = false, AutoFlush = false, NumaSpecified = false, FlushOnSleep = false;
    uint32_t AutoFlushMinutes = 60, NumaNode = 0, ClusterSize = 0;

    tvui::TGroupBox gbDiskInfo, gbMountOptions, gbFileSystem;
    tvui::TLabel lbSize, lbSizeInfo, lbImageFile, lbImageSize, lbImageType, lbDriveLetter, lbCreation, lbFileSystem,
        lbCreateFolders;
    tvui::TSpinEdit seSize;
    tvui::TComboBox cbSizeUnit, cmbDriveLetter, cmbCreation, cmbFileSystem;
    tvui::TFileNameEdit feImageFile;
    tvui::TSpeedButton sbCreateImage;
    tvui::TCheckBox cbDynamicAllocation, cbDiskEmulation, cbAutomaticTrim, cbSaveToImage;
    tvui::TMemo mmCreateFolders;
    tvui::TButton btAdvanced;

private:
    void ImageFileChanged();
};

// The first line holding a character a folder name cannot (< > : " / | ? *); empty when none.
std::string FirstBadFolder(const std::vector<std::string> &folders);

} // namespace mgr
