// The Mounted Images dialog: the image files mounted directly now, with their letter, size, the
// space the file takes and its path; unmounts the selected ones (offering force when a volume is
// busy) or grows the first through the Resize dialog. Its rows show the main window's image of a
// mounted disk.
#pragma once

#include "common_tree.h"
#include "dialog_form.h"
#include "user_volume_list.h"

namespace mgr {

class TfmMountedImages : public TDialogForm {
public:
    // images: the main window's image list, none for rows without pictures.
    explicit TfmMountedImages(tvui::TForm *owner, tvui::TImageList *images = nullptr);
    TOpenVolume *Selected();
    // The cell's text as the list shows it.
    std::string CellText(const TOpenVolume &volume, int column) const;
    void Reload();
    void UnmountSelected();
    void ResizeSelected();

    TArbolixStringTree stImages;
    tvui::TButton btResize;
    TOpenVolumeList Images{ovImage};

private:
    void SelectionChanged(arbolix::PArbolixNode node);
};

} // namespace mgr
