// How every window of the manager that is a dialog starts: a dialog's border, centred on its
// owner, or on the screen when it has none.
#pragma once

#include "components/forms/form.h"

namespace mgr {

inline void MakeDialog(tvui::TForm &form, tvui::TForm *owner) {
    form.SetBorderStyle(tvui::TFormBorderStyle::bsDialog);
    form.Position = owner ? tvui::TPosition::poOwnerFormCenter : tvui::TPosition::poScreenCenter;
}

} // namespace mgr
