// The screen: the application's forms, the active one and a hook for each form added, with the
// monitors, their work areas and the screen's resolution.
#pragma once

#include "components/loop/monitors.h"

#include <functional>
#include <vector>

namespace tvui {

class TForm;

class TScreen {
public:
    const std::vector<TForm *> &GetForms() const { return Forms; }
    // The form whose window is active, else the last one activated that still shows.
    TForm *GetActiveForm() const;
    std::function<void(TForm &)> OnFormAdded;

    std::vector<TMonitor> GetMonitors() const { return tvui::GetMonitors(); }
    TMonitor GetPrimaryMonitor() const { return tvui::GetPrimaryMonitor(); }
    TRect GetWorkAreaRect() const { return GetPrimaryMonitor().WorkareaRect; }
    int GetPixelsPerInch() const { return GetScreenPixelsPerInch(); }
    TPoint GetCursorPos() const { return tvui::GetCursorPos(); }

    // The layer's own bookkeeping.
    void AddForm(TForm &form);
    void RemoveForm(TForm &form);
    void Activated(TForm &form);

private:
    std::vector<TForm *> Forms;
    TForm *LastActive = nullptr;
};

extern TScreen Screen;

} // namespace tvui
