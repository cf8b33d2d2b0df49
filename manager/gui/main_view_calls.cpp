#include "main_view_calls.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "components/forms/dialogs.h"
#include "components/loop/application.h"
#include "language.h"
#include "volume_error.h"

namespace mgr {

namespace {

void WriteBox(const char *kind, const std::string &text, const std::string &detail = {}) {
    std::fprintf(stderr, "tvmanager: %s: %s%s%s\n", kind, text.c_str(), detail.empty() ? "" : ": ", detail.c_str());
}

[[noreturn]] void NotBuilt(const char *dialog) {
    throw EFormattedError(std::string("The ") + dialog + " dialog is not part of this build yet.");
}

std::atomic<int> WaitCards{0};

} // namespace

void ShowErrorBox(const std::string &text, const std::string &detail) {
    WriteBox("error", text, detail);
}

void ShowWarningBox(const std::string &text) {
    WriteBox("warning", text);
}

void ShowInformationBox(const std::string &text) {
    WriteBox("information", text);
}

void ShowSuccessBox(const std::string &text) {
    WriteBox("success", text);
}

bool AskChoice(const std::string &question, const std::string &first, const std::string &second, bool warning) {
    WriteBox(warning ? "warning" : "question", question, "answered " + second);
    (void)first;
    return false;
}

bool AskRestartNow() {
    WriteBox("question",
             Tr("Your changes have been saved and will take effect after the application is restarted. Do you want "
                "to restart now?"),
             "answered No");
    return false;
}

void ShowExceptionBox(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        WriteBox("error", e.what());
    } catch (...) {
        WriteBox("error", "an unknown exception");
    }
}

void RunWaitCard(const std::string &text, const std::function<void()> &job) {
    (void)text;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    ++WaitCards;
    std::thread worker([&] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        tvui::Application.Wake();
    });
    tvui::Application.RunModalLoop([&] { return done.load(); });
    worker.join();
    --WaitCards;
    if (failure)
        std::rethrow_exception(failure);
}

bool WaitCardShowing() {
    return WaitCards > 0;
}

bool RunDiskDialog(TUserVolume &, bool, uint64_t) {
    NotBuilt("Add Disk");
}

bool RunResizeDialog(const std::string &, uint64_t, int, uint64_t &) {
    NotBuilt("Resize");
}

bool RunCreateImageDialog(std::string &) {
    NotBuilt("Create Image");
}

bool RunMountImageDialog(std::string &, char16_t &, bool &) {
    NotBuilt("Mount Image");
}

void RunMountedImagesDialog() {
    NotBuilt("Mounted Images");
}

bool RunSettingsDialog(TSettingsChoice &) {
    NotBuilt("Settings");
}

bool RunTempFolderDialog(std::string &) {
    NotBuilt("Temporary Folder");
}

void RunAboutDialog() {
    NotBuilt("About");
}

namespace {

bool RunFileDialog(tvui::TFileDialog &dialog, const std::string &filter, const std::string &ext, std::string &path) {
    dialog.Filter = filter;
    dialog.DefaultExt = ext;
    if (!dialog.Execute())
        return false;
    path = dialog.FileName;
    return true;
}

} // namespace

bool ChooseImageFile(std::string &path) {
    tvui::TSaveDialog dialog;
    return RunFileDialog(dialog, Tr("Image files") + "|*.img|" + Tr("All files") + "|*.*", "img", path);
}

bool ChooseExportFile(std::string &path) {
    tvui::TSaveDialog dialog;
    return RunFileDialog(dialog, "JSON|*.json|" + Tr("All files") + "|*.*", "json", path);
}

bool ChooseImportFile(std::string &path) {
    tvui::TOpenDialog dialog;
    return RunFileDialog(dialog, "JSON|*.json|" + Tr("All files") + "|*.*", "json", path);
}

} // namespace mgr
