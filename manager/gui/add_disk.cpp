/*
 * Runs the dialog that adds or edits a disk, and a second form for its advanced settings. The
 * image path steers the main form: once one is named, the size comes from the file, and the size,
 * file system and folder controls are disabled. Change handlers lead to UpdateControls or
 * ImageFileChanged, and accepting goes through Check. The advanced values live in members of the
 * main form; ShowAdvanced copies them into the second form and back only after OK.
 */
#include "add_disk.h"

#include "common.h"
#include "create_image.h"
#include "image_status.h"
#include "language.h"
#include "os_util.h"
#include "shared_style.h"

#include "components/controls/keys.h"

namespace mgr {
namespace {

// A negative key state means the key is down. Check uses this to let the user override most of its
// refusals.
bool ShiftHeld() {
    return tvui::GetKeyState(tvui::VK_SHIFT) < 0;
}

} // namespace

// Builds the controls with their defaults; ShowAdvanced then puts in the disk's values and sets
// the flags that UpdateControls reads.
TfmAddDiskMoreSettings::TfmAddDiskMoreSettings(tvui::TForm *owner)
    : TDialogForm(owner, "Advanced Disk Properties", 545, 605, 10) {
    Name = "fmAddDiskMoreSettings";
    gbDiskInfo.SetCaption(Tr("Disk Information"));
    Put(gbDiskInfo, 10, 10, 525, 170);
    leVolumeLabel.SetCaption(Tr("Volume Label"));
    // 32 is also the NTFS limit in SanitizeVolumeLabel, which allows only 11 for FAT, FAT32 and
    // exFAT.
    leVolumeLabel.SetMaxLength(32);
    Put(leVolumeLabel, 12, 8, 300, 50, &gbDiskInfo);
    PutLabel(lbClusterSize, "Allocation Unit Size", 12, 70, 300, &gbDiskInfo);
    Put(cmbClusterSize, 12, 92, 220, 28, &gbDiskInfo);
    // The data of each item is the size in bytes, with 0 for the default. This item has to stay
    // first, because ShowAdvanced falls back to index 0 for a size that is not listed.
    cmbClusterSize.AddItem(Tr("Default allocation size"), 0);
    for (const auto &[text, size] : {std::pair{"512", 512},
                                     {"1K", 1024},
                                     {"2K", 2048},
                                     {"4K", 4096},
                                     {"8K", 8192},
                                     {"16K", 16384},
                                     {"32K", 32768},
                                     {"64K", 65536}})
        cmbClusterSize.AddItem(text, size);
    cmbClusterSize.SetItemIndex(0);
    cbEnableCompression.SetCaption(Tr("Enable compression to save disk space"));
    Put(cbEnableCompression, 12, 128, 490, 26, &gbDiskInfo);

    gbNumaNode.SetCaption(Tr("NUMA Node"));
    Put(gbNumaNode, 10, 190, 525, 110);
    cbSpecificNumaOnly.SetCaption(Tr("Allocate in specified NUMA node only"));
    Put(cbSpecificNumaOnly, 12, 10, 490, 26, &gbNumaNode);
    Put(cmbNumaNode, 12, 44, 150, 28, &gbNumaNode);
    uint32_t highest = 0;
    // The highest node is itself a valid one, so a highest node of 1 lists 0 and 1. If the query
    // fails the list stays empty, which disables both NUMA controls below.
    if (GetNumaHighestNode(highest))
        for (uint32_t node = 0; node <= highest; ++node)
            cmbNumaNode.AddItem(std::to_string(node), node);
    const bool numa = IsWindows8OrLater() && cmbNumaNode.GetCount() > 0;
    cmbNumaNode.SetEnabled(numa);
    cbSpecificNumaOnly.SetEnabled(numa);

    gbImageOptions.SetCaption(Tr("Image Options"));
    Put(gbImageOptions, 10, 310, 525, 110);
    cbAutoFlush.SetCaption(Tr("Save contents every (minutes)"));
    Put(cbAutoFlush, 12, 12, 300, 26, &gbImageOptions);
    Put(seAutoFlushTime, 320, 10, 110, 28, &gbImageOptions);
    // In minutes, so the upper end is one day.
    seAutoFlushTime.SetRange(1, 1440);
    seAutoFlushTime.SetIncrement(10);
    seAutoFlushTime.SetValue(60);
    cbAutoFlush.OnChange = [this] { UpdateControls(); };
    cbFlushOnSleep.SetCaption(Tr("Save contents before system sleep"));
    Put(cbFlushOnSleep, 12, 52, 490, 26, &gbImageOptions);

    btMountOptions.SetCaption(Tr("Mount Options..."));
    Put(btMountOptions, 10, 564, 140, 31);
    btMountOptions.SetVisible(false);
    // The flags are set after construction, so the enabled states can be settled only when the
    // form is shown.
    OnShow = [this] { UpdateControls(); };
}

// Changes only what is enabled and leaves the values alone; ShowAdvanced reads back the disabled
// controls as well.
void TfmAddDiskMoreSettings::UpdateControls() {
    leVolumeLabel.SetEnabled(FormatEnabled);
    lbClusterSize.SetEnabled(FormatEnabled);
    cmbClusterSize.SetEnabled(FormatEnabled);
    cbEnableCompression.SetEnabled(CompressionEnabled);
    cbAutoFlush.SetEnabled(AutoFlushEnabled);
    // Needs both the permission from the main form and the tick beside it, hence the handler on
    // cbAutoFlush.
    seAutoFlushTime.SetEnabled(AutoFlushEnabled && cbAutoFlush.GetChecked());
    cbFlushOnSleep.SetEnabled(FlushOnSleepEnabled);
}

// currentSize is the memory to count as free on top of what the system reports, so that a disk
// being edited is not charged for what it already holds.
TfmAddDisk::TfmAddDisk(tvui::TForm *owner, uint64_t currentSize)
    : TDialogForm(owner, "Add/Edit Disk", 700, 605, 15), CurrentSize(currentSize) {
    Name = "fmAddDisk";
    gbDiskInfo.SetCaption(Tr("Disk Information"));
    Put(gbDiskInfo, 15, 15, 670, 160);
    PutLabel(lbSize, "Size", 12, 8, 150, &gbDiskInfo);
    Put(seSize, 12, 30, 160, 28, &gbDiskInfo);
    Put(cbSizeUnit, 180, 30, 80, 28, &gbDiskInfo);
    // The item index itself is cast to TSizeUnit, so the items must be added in the order of that
    // enumeration.
    cbSizeUnit.AddItem(Tr("MB"), suMB);
    cbSizeUnit.AddItem(Tr("GB"), suGB);
    cbSizeUnit.SetItemIndex(suGB);
    cbSizeUnit.OnChange = [this] { SetSizeSpinRange(TSizeUnit(cbSizeUnit.GetItemIndex()), seSize); };
    PutLabel(lbSizeInfo, "", 275, 35, 370, &gbDiskInfo);
    PutLabel(lbImageFile, "Image File Name (optional)", 12, 68, 500, &gbDiskInfo);
    Put(feImageFile, 12, 90, 598, 28, &gbDiskInfo);
    sbCreateImage.SetCaption("+");
    sbCreateImage.SetHint(Tr("Create Image"));
    sbCreateImage.SetShowHint(true);
    Put(sbCreateImage, 616, 90, 30, 28, &gbDiskInfo);
    PutLabel(lbImageSize, "", 12, 124, 300, &gbDiskInfo);
    PutLabel(lbImageType, "", 330, 124, 316, &gbDiskInfo);
    lbImageType.SetAlignment(tvui::TAlignment::taRightJustify);
    // Keeps the width given by Put, against which the right-justified text is aligned.
    lbImageType.AutoSize = false;

    gbMountOptions.SetCaption(Tr("Mount Options"));
    Put(gbMountOptions, 15, 185, 670, 150);
    PutLabel(lbDriveLetter, "Drive Letter", 12, 8, 200, &gbMountOptions);
    Put(cmbDriveLetter, 12, 30, 150, 28, &gbMountOptions);
    PutLabel(lbCreation, "Creation", 230, 8, 200, &gbMountOptions);
    Put(cmbCreation, 230, 30, 180, 28, &gbMountOptions);
    cmbCreation.AddItem(Tr("At Startup"));
    cmbCreation.AddItem(Tr("Manual"));
    cmbCreation.SetItemIndex(0);
    cbDynamicAllocation.SetCaption(Tr("Dynamic memory allocation"));
    Put(cbDynamicAllocation, 12, 72, 320, 26, &gbMountOptions);
    cbDiskEmulation.SetCaption(Tr("Hard Disk Emulation (slower)"));
    Put(cbDiskEmulation, 340, 72, 310, 26, &gbMountOptions);
    cbAutomaticTrim.SetCaption(Tr("Automatically release memory (TRIM)"));
    Put(cbAutomaticTrim, 12, 104, 320, 26, &gbMountOptions);
    cbSaveToImage.SetCaption(Tr("Save to File on Shutdown"));
    Put(cbSaveToImage, 340, 104, 310, 26, &gbMountOptions);

    gbFileSystem.SetCaption(Tr("File System Options"));
    Put(gbFileSystem, 15, 345, 670, 195);
    PutLabel(lbFileSystem, "File System", 12, 8, 150, &gbFileSystem);
    Put(cmbFileSystem, 12, 30, 150, 28, &gbFileSystem);
    PutLabel(lbCreateFolders, "Create Folders", 180, 8, 300, &gbFileSystem);
    Put(mmCreateFolders, 180, 30, 466, 135, &gbFileSystem);
    mmCreateFolders.SetWordWrap(false);

    btAdvanced.SetCaption(Tr("Advanced"));
    Put(btAdvanced, 15, 559, 120, 31);
    fmModalButtons.btOk.SetDefault(false);

    // The form's own start.
    lbSizeInfo.SetBold(true);
    lbImageSize.SetBold(true);
    lbImageType.SetBold(true);
    lbImageType.SetVisible(false);
    lbImageSize.SetVisible(false);
    // With 4 GiB in CurrentSize and 10 GiB available, the label shows 14 GiB as free. It stays
    // blank when the memory query fails.
    uint64_t available = 0, total = 0;
    if (GetOSUtil().GetMemoryStatus(available, total))
        lbSizeInfo.SetCaption(FormatText(Tr("%s free"), {FormatSize(CurrentSize + available)}));
    FillFileSystems(cmbFileSystem);
    // The item's data is its first character, the key by which SelectLetter finds it.
    for (const std::string &item : FreeLetterItems())
        cmbDriveLetter.AddItem(item, item[0]);
    cmbDriveLetter.SetItemIndex(0);
    // Must agree with the GB unit selected above, since the unit's handler was attached after that
    // selection.
    SetSizeSpinRange(suGB, seSize);
    feImageFile.Filter = GetImageFilterAll();

    // These handlers are attached after the initial values are in place, so filling the controls
    // does not run them.
    feImageFile.OnChange = [this] { ImageFileChanged(); };
    cbDynamicAllocation.OnChange = [this] { UpdateControls(); };
    cmbFileSystem.OnChange = [this] { UpdateControls(); };
    // The path in the box is replaced only when RunCreateImage reports success.
    sbCreateImage.OnClick = [this] {
        std::string created;
        if (RunCreateImage(this, created))
            feImageFile.SetText(created);
    };
    btAdvanced.OnClick = [this] { ShowAdvanced(); };
    OnShow = [this] { UpdateControls(); };
    OnAccept = [this] { return Check(); };
}

// Shows whole GiB in GB and other sizes in MB: 2 GiB becomes 2 GB, while 1.5 GiB becomes 1536 MB.
// A remainder below one MiB is dropped. The range is switched before the value is set, because the
// number belongs to the new unit.
void TfmAddDisk::SetSizeBytes(uint64_t bytes) {
    const bool whole = bytes % kGiB == 0;
    cbSizeUnit.SetItemIndex(whole ? suGB : suMB);
    SetSizeSpinRange(whole ? suGB : suMB, seSize);
    seSize.SetValue(int(whole ? bytes / kGiB : bytes / kMiB));
}

// The clamp keeps a negative value from wrapping to a huge size, and the cast comes before the
// multiplication so that 8 GB is computed in 64 bits.
uint64_t TfmAddDisk::GetSizeBytes() const {
    return uint64_t(std::max(0, seSize.GetValue())) * (cbSizeUnit.GetItemIndex() == suGB ? kGiB : kMiB);
}

// A file system that is not in the list clears the selection instead of leaving the earlier choice
// standing.
void TfmAddDisk::SetFileSystem(TFileSystem fileSystem) {
    if (!SelectItemData(cmbFileSystem, fileSystem))
        cmbFileSystem.SetItemIndex(-1);
}

TFileSystem TfmAddDisk::GetFileSystem() const {
    return TFileSystem(SelectedData(cmbFileSystem));
}

// Lines of nothing but spaces, tabs or carriage returns are skipped; the others are returned
// untrimmed.
std::vector<std::string> TfmAddDisk::GetFolders() const {
    std::vector<std::string> folders;
    for (const std::string &line : mmCreateFolders.GetLines())
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            folders.push_back(line);
    return folders;
}

// The list holds only free letters, so one that a mounted disk already occupies may be missing. It
// is then appended and selected, which lets an edited disk keep its letter.
void TfmAddDisk::SelectLetter(char letter) {
    // toupper is undefined for negative values, hence the cast to unsigned char.
    letter = char(std::toupper(static_cast<unsigned char>(letter)));
    if (!SelectItemData(cmbDriveLetter, letter)) {
        cmbDriveLetter.AddItem(std::string(1, letter) + ":", letter);
        cmbDriveLetter.SetItemIndex(int(cmbDriveLetter.GetCount() - 1));
    }
}

// Returns 0 when the box has no text.
char TfmAddDisk::GetLetter() const {
    const std::string text = cmbDriveLetter.GetText();
    return text.empty() ? 0 : text[0];
}

// Derives the enabled states from the path, the file system and the dynamic allocation box. It
// changes no values, so a disabled box can still be ticked; a reader has to look at both, as
// ShowAdvanced does with cbSaveToImage. The state of cbDiskEmulation is left to ImageFileChanged.
void TfmAddDisk::UpdateControls() {
    const bool image = !feImageFile.GetText().empty();
    for (tvui::TControl *control :
         std::initializer_list<tvui::TControl *>{&lbSize, &seSize, &cbSizeUnit, &lbFileSystem, &cmbFileSystem})
        control->SetEnabled(!image);
    // Folders can be created only on a volume that gets formatted, so fsRAW rules them out as an
    // image does.
    lbCreateFolders.SetEnabled(!image && GetFileSystem() != fsRAW);
    mmCreateFolders.SetEnabled(!image && GetFileSystem() != fsRAW);
    cbSaveToImage.SetEnabled(image);
    cbAutomaticTrim.SetEnabled(cbDynamicAllocation.GetEnabled() && cbDynamicAllocation.GetChecked());
}

// Sorts the path into three cases: an image the probe recognizes, another file with a data size,
// and a path with nothing to measure. Each case sets both labels and the state of cbDiskEmulation,
// so nothing is left over from the previous path.
void TfmAddDisk::ImageFileChanged() {
    UpdateControls();
    const std::string path = feImageFile.GetText();
    TvapiProbeResult probe{};
    if (!path.empty() && ProbeImageFile(path, probe)) {
        lbImageSize.SetCaption(FormatText(Tr("Size %s"), {FormatSize(probe.DiskSize)}));
        lbImageSize.SetVisible(probe.DiskSize != 0 && probe.Problem == 0);
        // When the probe recognizes the image but finds a problem, the short status text takes the
        // place of the type and the size is hidden.
        lbImageType.SetCaption(probe.Problem != 0
                                   ? Tr(ImageStatusShortText(probe.Problem))
                                   : Tr("Image Type") + ": " + (probe.Kind == TVAPI_IMAGE_VHD ? "VHD" : "VHDX"));
        lbImageType.SetVisible(true);
        // Emulation is not a choice for a probed image, so the box is cleared as well as disabled.
        cbDiskEmulation.SetChecked(false);
        cbDiskEmulation.SetEnabled(false);
        return;
    }
    // A missing file counts as size 0 without being measured and falls through to the last case.
    const uint64_t dataSize = ImageFileExists(path) ? GetImageVolumeSize(path) : 0;
    if (dataSize != 0) {
        lbImageSize.SetCaption(FormatText(Tr("Size %s"), {FormatSize(dataSize)}));
        lbImageSize.SetVisible(true);
        bool layout = false;
        std::string message;
        // The contents decide here: a hard disk layout ticks the emulation box, and the box is
        // then locked whether or not the check succeeded.
        if (CheckRawImage(path, layout, message)) {
            if (layout)
                cbDiskEmulation.SetChecked(true);
            lbImageType.SetCaption(Tr("Image Type") + ": " + Tr(layout ? "Hard Disk" : "Volume"));
            lbImageType.SetVisible(true);
        } else {
            lbImageType.SetVisible(false);
        }
        cbDiskEmulation.SetEnabled(false);
        return;
    }
    lbImageSize.SetVisible(false);
    lbImageType.SetVisible(false);
    // With no contents to go by, the user may choose emulation, except for a .vhd path.
    cbDiskEmulation.SetEnabled(!HasExtension(path, ".vhd"));
}

// Works on a temporary form: the flags and values go in before ShowModal, and the results come
// back only after OK.
void TfmAddDisk::ShowAdvanced() {
    TfmAddDiskMoreSettings more(this);
    const bool image = !feImageFile.GetText().empty();
    const TFileSystem fileSystem = GetFileSystem();
    more.FormatEnabled = fileSystem != fsRAW && !image;
    more.CompressionEnabled = fileSystem == fsNTFS && !image;
    // Periodic saving and saving before sleep need an image to write to and saving to it switched
    // on. GetEnabled is tested too, because a disabled box keeps its tick.
    more.AutoFlushEnabled = more.FlushOnSleepEnabled =
        image && cbSaveToImage.GetEnabled() && cbSaveToImage.GetChecked();
    more.leVolumeLabel.SetText(VolumeLabel);
    more.cbEnableCompression.SetChecked(Compression);
    SelectItemData(more.cmbNumaNode, NumaNode);
    more.cbSpecificNumaOnly.SetChecked(NumaSpecified);
    if (!SelectItemData(more.cmbClusterSize, ClusterSize))
        more.cmbClusterSize.SetItemIndex(0);
    more.cbFlushOnSleep.SetChecked(FlushOnSleep);
    more.cbAutoFlush.SetChecked(AutoFlush);
    // The spin box starts at 1, so an unset interval of 0 is shown as 60. OK then stores 60 even
    // if AutoFlush is off.
    more.seAutoFlushTime.SetValue(AutoFlushMinutes == 0 ? 60 : int(AutoFlushMinutes));
    // Leaving the form other than by OK drops the edits and keeps the members as they were.
    if (more.ShowModal() != tvui::mrOk)
        return;
    VolumeLabel = more.leVolumeLabel.GetText();
    Compression = more.cbEnableCompression.GetChecked();
    NumaSpecified = more.cbSpecificNumaOnly.GetChecked();
    FlushOnSleep = more.cbFlushOnSleep.GetChecked();
    AutoFlush = more.cbAutoFlush.GetChecked();
    NumaNode = uint32_t(SelectedData(more.cmbNumaNode));
    ClusterSize = uint32_t(SelectedData(more.cmbClusterSize));
    AutoFlushMinutes = uint32_t(more.seAutoFlushTime.GetValue());
}

// Returns the line as typed, for the message in Check, or an empty string when none is bad. The
// characters are the ones IsSafeFolder refuses; the backslash is absent because it separates
// folder names.
std::string FirstBadFolder(const std::vector<std::string> &folders) {
    for (const std::string &line : folders)
        if (line.find_first_of("<>:\"/|?*") != std::string::npos)
            return line;
    return {};
}

// Tests in order the image, the size limits, the machine's memory and the folders, and stops at
// the first refusal. Shift is asked anew at each test, so holding it passes them all except the
// file system's own size check.
bool TfmAddDisk::Check() {
    const std::string image = feImageFile.GetText();
    uint64_t size = 0;
    if (!image.empty()) {
        TvapiProbeResult probe{};
        // A false result from the probe is not a refusal: other image files go on to the existence
        // and size tests below.
        if (ProbeImageFile(image, probe) && probe.Problem != 0 && !ShiftHeld()) {
            Refuse(TextToHtml(Tr(ImageStatusText(probe.Problem))));
            return false;
        }
        // When Shift lets a missing file through, size stays 0 and the limit test below depends on
        // Shift again.
        if (!ImageFileExists(image)) {
            if (!ShiftHeld()) {
                Refuse(TextToHtml(Tr("Specified image file does not exist")));
                return false;
            }
        } else {
            size = GetImageVolumeSize(image);
        }
    } else {
        size = GetSizeBytes();
        // Only EFormattedError is turned into a refusal; another exception type would leave Check.
        try {
            CheckFileSystemSize(GetFileSystem(), size); // not skipped with Shift
        } catch (const EFormattedError &error) {
            Refuse(ErrorHtml(error));
            return false;
        }
    }
    uint64_t available = 0, total = 0;
    // From here on size has the same meaning for both kinds of disk, the measured image or the
    // number entered.
    if ((size < kSmallestDisk || size > kLargestDisk) && !ShiftHeld()) {
        Refuse(FormatHtml(Tr("Ardeno size must be between %s and %s"),
                          {FormatSize(kSmallestDisk), FormatSize(kLargestDisk)}));
        return false;
    }
    // One GiB of physical memory is kept back: with 16 GiB installed, 15 GiB passes and 15 GiB
    // plus 1 MiB is refused. total > kGiB comes first so that the subtraction cannot wrap. If the
    // memory query fails, this test is skipped.
    if (size >= kSmallestDisk && size <= kLargestDisk && GetOSUtil().GetMemoryStatus(available, total) &&
        total > kGiB && size > total - kGiB && !ShiftHeld()) {
        Refuse(FormatHtml(Tr("The maximum Ardeno size on this system is %s"), {FormatSize(total - kGiB)}));
        return false;
    }
    // An image has passed all its tests by now, so clearing the file system and folders cannot
    // lose entries in a dialog that is then refused. Folder names are checked only when there is
    // no image.
    if (!image.empty()) {
        cmbFileSystem.SetItemIndex(-1);
        mmCreateFolders.SetLines({});
    } else if (const std::string bad = FirstBadFolder(GetFolders()); !bad.empty() && !ShiftHeld()) {
        Refuse(FormatHtml(Tr("Incorrect parameter: \"%s\""), {bad}));
        return false;
    }
    return true;
}

} // namespace mgr
