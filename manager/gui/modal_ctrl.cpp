/*
 * Builds a frame with an OK and a Cancel button, passes their default and cancel roles to the form
 * it is placed in, and withdraws them on destruction.
 */
#include "modal_ctrl.h"

#include "language.h"

namespace mgr {

TfmModalCtrl::TfmModalCtrl() {
    AttachWidget(CreateLayoutBox());
    Name = "fmModalButtons";
    SetBounds(0, 0, 204, 31);
    DesignClientSize = {204, 31};
    btOk.Name = "btOk";
    btOk.SetCaption(Tr("OK"));
    btOk.SetBounds(0, 0, 94, 31);
    btOk.ModalResult = tvui::mrOk;
    btOk.SetParent(this);
    btCancel.Name = "btCancel";
    btCancel.SetCaption(Tr("Cancel"));
    btCancel.SetBounds(110, 0, 94, 31);
    btCancel.ModalResult = tvui::mrCancel;
    btCancel.SetParent(this);
    btOk.SetDefault(true);
    btCancel.SetCancel(true);
}

TfmModalCtrl::~TfmModalCtrl() {
    // Both buttons still exist here, since members are destroyed only after this body.
    btOk.SetDefault(false);
    btCancel.SetCancel(false);
}

void TfmModalCtrl::ParentChanged() {
    // The flags keep their values; setting them again applies them under the new parent.
    btOk.SetDefault(btOk.GetDefault());
    btCancel.SetCancel(btCancel.GetCancel());
}

void TfmModalCtrl::PlaceAtBottomRight(tvui::TForm &form, int32_t margin) {
    const tvui::TRect b = GetDesignBounds();
    // In a 500 x 255 client area with margin 15, the 204 x 31 frame gets left 500 - 15 - 204 = 281
    // and top 255 - 15 - 31 = 209.
    SetBounds(form.DesignClientSize.Width - margin - b.Width(), form.DesignClientSize.Height - margin - b.Height(),
              b.Width(), b.Height());
    Anchors = tvui::akRight | tvui::akBottom;
    SetParent(&form);
}

void SetButtonEnabled(TfmModalCtrl &frame, bool enabled) {
    frame.btOk.SetEnabled(enabled);
}

} // namespace mgr
