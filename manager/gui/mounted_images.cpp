/*
 * Lists the mounted image files in a tree and unmounts or resizes the selected ones. Reload
 * refreshes the volume list and recreates the nodes; each node is then bound to the volume at its
 * index, and the cell text, double click, unmount and resize code all get their volume back from
 * the node. The nodes point into Images, so they must not outlive a refresh of it.
 */
#include "mounted_images.h"

#include "common.h"
#include "language.h"
#include "main_images.h"
#include "os_util.h"
#include "resize_volume.h"
#include "wide_text.h"

#include "treegrid/header.h"

namespace mgr {

TfmMountedImages::TfmMountedImages(tvui::TForm *owner, tvui::TImageList *images)
    : TDialogForm(owner, "Mounted Images", 750, 366, 15) {
    Name = "fmMountedImages";
    Put(stImages, 15, 15, 720, 280);
    stImages.Name = "stImages";
    stImages.SetImages(images);
    // The image column takes the rest of the tree's width as the tree is sized. Auto resize waits
    // for the four columns: with fewer, the last one so far would be sized to the rest.
    arbolix::TATHeader &header = stImages.Header();
    header.SetOptions(header.GetOptions() & ~uint32_t(arbolix::hoAutoResize));
    for (const auto &[caption, width] :
         {std::pair{"Drive Letter", 120}, {"Size", 150}, {"On Disk", 150}, {"Image File", 240}}) {
        arbolix::TArbolixTreeColumn &column = header.Columns().Add();
        column.SetText(Tr(caption));
        column.SetWidth(width);
    }
    // Index 3 is the image file column; the other three keep their 120 + 150 + 150 = 420.
    header.SetAutoSizeIndex(3);
    header.SetOptions(header.GetOptions() | uint32_t(arbolix::hoAutoResize));
    btResize.SetCaption(Tr("Resize"));
    Put(btResize, 15, 318, 160, 33);
    btResize.SetEnabled(false);
    fmModalButtons.btOk.SetCaption(Tr("Unmount"));
    // The old bounds are read before the frame is widened, because its right edge has to stay in
    // place: with a right edge of 735, the left becomes 735 - 275 = 460. The width is 165 for
    // Unmount, a gap of 16 and 94 for Cancel.
    const tvui::TRect frame = fmModalButtons.GetDesignBounds();
    fmModalButtons.btOk.SetBounds(0, 0, 165, 31);
    fmModalButtons.btCancel.SetBounds(181, 0, 94, 31);
    fmModalButtons.DesignClientSize = {275, 31};
    fmModalButtons.SetBounds(frame.Right - 275, frame.Top, 275, 31);
    SetButtonEnabled(fmModalButtons, false);

    stImages.OnInitNode = [this](arbolix::TBaseArbolixTree &tree, arbolix::PArbolixNode, arbolix::PArbolixNode node,
                                 uint8_t &) {
        // The index test keeps a node without a matching volume unbound; the text handler shows
        // such a node as empty cells.
        if (node->Index < Images.Count())
            SetNodeObject(tree, node, &Images[node->Index]);
    };
    stImages.OnGetText = [this](arbolix::TBaseArbolixTree &tree, arbolix::PArbolixNode node,
                                arbolix::TColumnIndex column, arbolix::TASTTextType, std::string &text) {
        const auto *volume = GetNodeObjectAs<TOpenVolume>(tree, node);
        text = volume ? CellText(*volume, column) : std::string();
    };
    stImages.OnGetImageIndex = [](arbolix::TBaseArbolixTree &, arbolix::PArbolixNode, arbolix::TATImageKind kind,
                                  arbolix::TColumnIndex column, bool &, int32_t &index) {
        // Only the first column gets a picture; for other columns and image kinds the index is
        // left as it came.
        if (column == 0 && (kind == arbolix::TATImageKind::ikNormal || kind == arbolix::TATImageKind::ikSelected))
            index = imgDiskMounted;
    };
    stImages.OnChange = [this](arbolix::TBaseArbolixTree &, arbolix::PArbolixNode node) { SelectionChanged(node); };
    stImages.OnNodeDblClick = [this](arbolix::TBaseArbolixTree &tree, const arbolix::THitInfo &hit) {
        if (const auto *volume = GetNodeObjectAs<TOpenVolume>(tree, hit.HitNode))
            if (const std::string root = volume->GetMountPoint(); !root.empty())
                GetOSUtil().OpenDocument(root);
    };
    btResize.OnClick = [this] { ResizeSelected(); };
    OnAccept = [this] {
        UnmountSelected();
        return true;
    };
    // Comes after the handlers are assigned, since the nodes created here get their volumes
    // through OnInitNode.
    Reload();
}

std::string TfmMountedImages::CellText(const TOpenVolume &volume, int column) const {
    switch (column) {
    case 0:
        // The letter is a single UTF-16 unit, converted before the colon is added; a volume with
        // letter 0 shows an empty cell.
        return volume.GetLetter() ? Narrow(std::u16string(1, volume.GetLetter())) + ":" : std::string();
    case 1:
        return FormatSize(volume.Info.Size);
    case 2:
        // Without a path there is no file to measure, so the cell stays empty rather than showing
        // a size of zero.
        return volume.GetImagePath().empty() ? std::string()
                                             : FormatSize(uint64_t(GetFileSizeOnDisk(volume.GetImagePath())));
    case 3:
        return volume.GetImagePath();
    default:
        return {};
    }
}

void TfmMountedImages::Reload() {
    stImages.BeginUpdate();
    // The nodes go before Refresh, because they hold pointers to the volumes of the old list. The
    // new count is set only after the list is filled, so that every index finds its volume.
    stImages.SetRootNodeCount(0);
    Images.Refresh();
    stImages.SetRootNodeCount(uint32_t(Images.Count()));
    stImages.EndUpdate();
    stImages.Invalidate();
    // The rebuild can change what is selected, so the buttons are brought in line here and not
    // left to a change event.
    SelectionChanged(stImages.GetFirstSelected());
}

void TfmMountedImages::SelectionChanged(arbolix::PArbolixNode node) {
    SetButtonEnabled(fmModalButtons, node != nullptr);
    btResize.SetEnabled(node != nullptr);
}

TOpenVolume *TfmMountedImages::Selected() {
    return GetNodeObjectAs<TOpenVolume>(stImages, stImages.GetFirstSelected());
}

void TfmMountedImages::UnmountSelected() {
    // The list is not reloaded inside the loop, so the nodes and their volume pointers stay usable
    // while the selection is walked.
    for (arbolix::PArbolixNode node = stImages.GetFirstSelected(); node; node = stImages.GetNextSelected(node)) {
        auto *volume = GetNodeObjectAs<TOpenVolume>(stImages, node);
        if (!volume)
            continue;
        try {
            // The first attempt is without force; only when it raises is the user asked. An
            // exception from the forced attempt below is not caught here and ends the loop.
            volume->Unmount(false);
        } catch (const std::exception &) {
            const std::string letter = Narrow(std::u16string(1, volume->GetLetter())) + ":";
            if (!AskWarningFmt(
                    Tr("Unable to unmount volume %s. It may contain open files or be locked. Force unmount?"), {letter},
                    Tr("Force Unmount"), Tr("Cancel")))
                return; // the rest stay mounted, without a further word
            volume->Unmount(true);
        }
    }
}

void TfmMountedImages::ResizeSelected() {
    TOpenVolume *volume = Selected();
    if (!volume)
        return;
    TFileSystem fileSystem = fsRAW;
    // A name that is not recognised counts as fsRAW, which the Resize dialog refuses, since it
    // accepts only NTFS.
    if (!FileSystemFromName(volume->GetFileSystemName(), fileSystem))
        fileSystem = fsRAW;
    uint64_t newSize = 0;
    const std::string letter = Narrow(std::u16string(1, volume->GetLetter())) + ":";
    if (!ShowResizeVolumeDialog(this, letter, volume->Info.Size, fileSystem, newSize))
        return;
    ULONGLONG actual = 0;
    if (TvapiResizeVolume(volume->GetHandle(), newSize, &actual))
        Reload();
    else
        ShowErrorText(Tr("Failed to resize volume"));
}

} // namespace mgr
