/*
 * Lets the user pick an image file and a drive letter, and examines the file each time its name
 * changes. The result of that check sets the type label, HardDisk and the state of OK. Accepting
 * tests once more that the file exists.
 */
#include "mount_image.h"

#include "image_status.h"
#include "language.h"
#include "shared_style.h"

namespace mgr {

TfmMountImage::TfmMountImage(tvui::TForm *owner) : TDialogForm(owner, "Mount Image", 500, 255, 15) {
    Name = "fmMountImage";
    PutLabel(lbFileName, "Image File Name", 15, 15, 470);
    Put(feFileName, 15, 37, 470, 28);
    feFileName.Filter = Tr("Tellvane Volume Image") + "|*.img";
    feFileName.DefaultExt = "img";
    feFileName.OnChange = [this] { FileNameChanged(); };
    PutLabel(lbDriveLetter, "Drive Letter", 15, 80, 200);
    Put(cmbDriveLetter, 15, 102, 150, 28);
    for (const std::string &item : FreeLetterItems())
        cmbDriveLetter.AddItem(item, item[0]);
    cmbDriveLetter.SetItemIndex(0);
    PutLabel(lbImageType, "Image Type", 15, 150, 200);
    PutLabel(lbImageTypeValue, "", 215, 150, 270);
    lbImageTypeValue.SetBold(true);
    lbImageTypeValue.SetAlignment(tvui::TAlignment::taRightJustify);
    lbImageTypeValue.AutoSize = false;
    SetButtonEnabled(fmModalButtons, false);
    // OK is also enabled for an absolute path to a missing file, so this test is what stops such a
    // name; returning false refuses the accept.
    OnAccept = [this] {
        if (ImageFileExists(GetFileName()))
            return true;
        Refuse(TextToHtml(Tr("Specified image file does not exist")));
        return false;
    };
}

// Gives 0 when the combo box has no text; otherwise the first character, as each item starts with
// its letter.
char TfmMountImage::GetLetter() const {
    const std::string text = cmbDriveLetter.GetText();
    return text.empty() ? 0 : text[0];
}

void TfmMountImage::FileNameChanged() {
    const std::string name = GetFileName();
    if (!ImageFileExists(name)) {
        lbImageTypeValue.SetCaption("");
        SetButtonEnabled(fmModalButtons, IsAbsolutePath(name));
        return;
    }
    bool layout = false;
    std::string message;
    // HardDisk changes only when the check succeeds; on failure the message takes the place of the
    // type and OK is disabled.
    if (CheckRawImage(name, layout, message)) {
        HardDisk = layout;
        lbImageTypeValue.SetCaption(Tr(layout ? "Hard Disk" : "Volume"));
        SetButtonEnabled(fmModalButtons, IsAbsolutePath(name));
    } else {
        lbImageTypeValue.SetCaption(Tr(message));
        SetButtonEnabled(fmModalButtons, false);
    }
}

} // namespace mgr
