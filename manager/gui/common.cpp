/*
 * Wraps the message box, the size limits, the image filters and the engine's counters for the
 * windows of the manager. Each box function ends in ShowMessageBox; plain text passes TextToHtml
 * on the way and a format with arguments passes FormatHtml, so callers need not escape anything.
 * InitGuiCommon has to run first, because it gives the boxes their title and translation and
 * stores the administrator flag that IsAdminUser returns.
 */
#include "common.h"

#include <atomic>

#include "format_settings.h"
#include "language.h"
#include "os_util.h"
#include "registry_values.h"
#include "shared_style.h"

#include "components/forms/std_controls.h"
#include "components/loop/application.h"

namespace mgr {
namespace {

// False until InitGuiCommon has run, so an earlier IsAdminUser answers false even for an
// administrator.
std::atomic<bool> AdminUser{false};

// Only button 0 counts as agreement, so the agreeing caption has to be passed first; every other
// result means no.
bool AskWith(TBoxKind kind, const std::string &html, const std::string &first, const std::string &second) {
    return ShowMessageBox(kind, html, {first, second}) == 0;
}

} // namespace

void InitGuiCommon() {
    BoxSetup().Title = "Tellvane Ardeno";
    BoxSetup().TranslateHook = [](const std::string &text) { return Tr(text); };
    AdminUser = GetOSUtil().IsAdmin();
    LoadFormatSettings();
}

bool IsAdminUser() {
    return AdminUser;
}

// The html reaches the box as it is: text that may hold markup characters must be escaped by the
// caller.
int ShowMessageBox(TBoxKind kind, const std::string &html, const TBoxStrings &buttons) {
    return MessageBoxEx(kind, "", html, buttons, -1, -1);
}

void ShowInformation(const std::string &text) {
    ShowMessageBox(bkInformation, TextToHtml(text), {});
}

void ShowWarning(const std::string &text) {
    ShowMessageBox(bkWarning, TextToHtml(text), {});
}

void ShowErrorText(const std::string &text) {
    ShowMessageBox(bkError, TextToHtml(text), {});
}

void ShowSuccess(const std::string &format, const std::vector<std::string> &arguments) {
    ShowMessageBox(bkSuccess, FormatHtml(format, arguments), {});
}

bool AskYesNo(const std::string &text, const std::string &first, const std::string &second) {
    return AskWith(bkQuestion, TextToHtml(text), first, second);
}

bool AskQuestionFmt(const std::string &format, const std::vector<std::string> &arguments, const std::string &first,
                    const std::string &second) {
    return AskWith(bkQuestion, FormatHtml(format, arguments), first, second);
}

bool AskWarningFmt(const std::string &format, const std::vector<std::string> &arguments, const std::string &first,
                   const std::string &second) {
    return AskWith(bkWarning, FormatHtml(format, arguments), first, second);
}

// Only asks: the restart itself is left to the caller when this answers true.
bool AskRestart() {
    return AskYesNo(Tr("Your changes have been saved and will take effect after the application is restarted. Do you "
                       "want to restart now?"),
                    Tr("Restart Now"), Tr("Later"));
}

// A formatted error with an empty Format is treated like an ordinary one and shows its what()
// text.
std::string ErrorHtml(const std::exception &error) {
    if (const auto *formatted = dynamic_cast<const EFormattedError *>(&error); formatted && !formatted->Format.empty())
        return FormatHtml(formatted->Format, formatted->Arguments);
    return TextToHtml(error.what());
}

void ShowException(const std::exception &error) noexcept {
    try {
        ShowMessageBox(bkError, ErrorHtml(error), {});
    } catch (...) {
        // Reached when building or showing the box itself raised. The exception passed on is that
        // new one, not the error that was to be shown.
        tvui::TApplication::ShowException(std::current_exception());
    }
}

// Rethrows to learn the type behind the pointer, which must not be null. Anything not derived from
// std::exception has no text to show and gets a fixed one.
void ShowException(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unknown error"));
    }
}

TSpinRange SizeSpinRange(TSizeUnit unit) {
    // The limits are cut to int for the spin edit. The larger of them, 268435456 MB, is 2^28 and
    // still fits.
    return unit == suGB ? TSpinRange{0, int(kLargestDisk / kGiB), 2} : TSpinRange{0, int(kLargestDisk / kMiB), 64};
}

// Changes limits and step only. The number in the box is not converted: this function does not
// turn 2 GB into 2048 MB when the unit changes.
void SetSizeSpinRange(TSizeUnit unit, tvui::TSpinEdit &spinEdit) {
    const TSpinRange range = SizeSpinRange(unit);
    spinEdit.SetRange(range.Minimum, range.Maximum);
    spinEdit.SetIncrement(range.Step);
}

std::string GetImageFilterNative() {
    return Tr("Tellvane Volume Image") + " (*.img)|*.img|" + Tr("Windows Disk Image") + " (*.vhdx)|*.vhdx";
}

// Captions and patterns alternate between the bars, so a translated caption must not contain a
// bar. The first pair joins the patterns of the two after it.
std::string GetImageFilterAll() {
    return Tr("All supported images") + "|*.img;*.vhd;*.vhdx|" + Tr("Tellvane Volume Image") + " (*.img)|*.img|" +
           Tr("Windows Disk Image") + " (*.vhd;*.vhdx)|*.vhd;*.vhdx";
}

TLifetimeStatistics ReadLifetimeStatistics() {
    TLifetimeStatistics statistics;
    TRegistryKey key(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\TvEngine\\LifetimeStatistics", false,
                     KEY_READ);
    key.ReadInteger("MemoryRead", statistics.Read);
    key.ReadInteger("MemoryWrite", statistics.Write);
    key.ReadInteger("MaxReadSpeed", statistics.MaxReadSpeed);
    key.ReadInteger("MaxWriteSpeed", statistics.MaxWriteSpeed);
    return statistics;
}

std::string StatsSummaryHtml(const TLifetimeStatistics &statistics) {
    std::string html = "<div class=\"note plain\"><b>" + EscapeHtml(Tr("Since installation, Ardeno has:")) + "</b>";
    const uint64_t total = statistics.Read + statistics.Write;
    const uint64_t top = std::max(statistics.MaxReadSpeed, statistics.MaxWriteSpeed);
    // Both a byte count and a speed are needed. With data counted but both speeds 0, the text for
    // no activity appears instead of a speed of zero. Reading 3 GB and writing 1 GB gives 4 GB
    // processed but 1 GB saved, as only writes count as wear.
    if (total != 0 && top != 0) {
        html += StatLine("STATS_PROCESSED",
                         FormatHtml(Tr("Processed %s of data at up to %s"), {FormatSize(total), FormatSpeed(top)}));
        html += StatLine("STATS_SAVED",
                         FormatHtml(Tr("Saved your SSD from %s of additional wear"), {FormatSize(statistics.Write)}));
    } else {
        html +=
            StatLine("STATS_NONE", TextToHtml(Tr("No activity recorded yet — create a Ardeno and start using it.")));
    }
    return html + "</div>";
}

std::string GetStatsSummaryHtml() {
    return StatsSummaryHtml(ReadLifetimeStatistics());
}

} // namespace mgr
