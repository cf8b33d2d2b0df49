// The OK and Cancel frame every dialog embeds at its bottom right: OK (the default button, modal
// result OK) and, 16 to its right, Cancel (the cancel button, modal result Cancel), 94 x 31 each.
#pragma once

#include "components/forms/std_controls.h"

namespace mgr {

class TfmModalCtrl : public tvui::TWinControl {
public:
    TfmModalCtrl();
    ~TfmModalCtrl() override;
    // Places the frame in the form at its bottom right, margin from the client edges (96 DPI).
    void PlaceAtBottomRight(tvui::TForm &form, int32_t margin);

    tvui::TButton btOk, btCancel;

protected:
    // The form's default and cancel buttons are known only once the frame sits in the form.
    void ParentChanged() override;
};

void SetButtonEnabled(TfmModalCtrl &frame, bool enabled);

} // namespace mgr
