/*
 * Runs the program from its arguments to its exit status. Install and uninstall requests are
 * carried out without a window; otherwise only the instance that owns the single-instance object
 * goes on to start the GUI and run the message loop.
 */
#include "run_manager.h"

#include <cstdio>

#include "app_instance.h"
#include "common.h"
#include "components/loop/application.h"
#include "components/loop/component_error.h"
#include "install_actions.h"
#include "svg_startup.h"
#include "main_view.h"

namespace mgr {

int RunManager(const TParams &arguments) {
    const bool install = HasSwitch(arguments, "install");
    if (install || HasSwitch(arguments, "uninstall")) {
        bool failed = false;
        // Failure is known only through this callback: any message it receives turns the exit
        // status into 1.
        RunInstallAction(install, [&failed](const std::string &message) {
            failed = true;
            std::fprintf(stderr, "tvmanager: %s\n", message.c_str());
        });
        return failed ? 1 : 0;
    }
    // A later start hands its arguments to the first one before any window opens, and ends.
    InitAppInstance(arguments);
    if (!GAppInstance->IsOwner())
        return 0;
    try {
        tvui::Application.Initialize();
    } catch (const tvui::EDisplayError &e) {
        std::fprintf(stderr, "tvmanager: %s\n", e.what());
        // Status 2 tells a display that cannot be opened from a failed install action.
        return 2;
    }
    tvui::Application.Title = "Tellvane Ardeno";
    InitGuiCommon();
    // Inline SVG in the pages (the status view's icons).
    zendra::ZendraSvgStartup();
    // "restart" overrides "hide", so with both switches the window is shown.
    const bool showAtStart = !HasSwitch(arguments, "hide") || HasSwitch(arguments, "restart");
    {
        TfmMainView view;
        GAppInstance->OnSecondInstance = [&view](TAppInstance &instance, const TParams &params) {
            view.SecondInstanceHandler(instance, params);
        };
        if (showAtStart)
            view.Show();
        tvui::Application.Run();
        // The handler refers to view, so it is cleared before the block ends and destroys the
        // window.
        GAppInstance->OnSecondInstance = nullptr;
        GAppInstance->StopServer();
    }
    return 0;
}

} // namespace mgr
