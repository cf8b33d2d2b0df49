// What every window of the manager shares: the message-box wrappers and the display of
// exceptions, the spin ranges of disk sizes, the image-file filters, the lifetime statistics the
// About box shows. The size limits and FormatSize/FormatSpeed are the core's (disk_limits).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "disk_limits.h"
#include "message_box.h"
#include "volume_error.h"

namespace mgr {

// The setup's title and translation, and whether the user is an administrator.
void InitGuiCommon();
// Set by InitGuiCommon.
bool IsAdminUser();

// Every wrapper but ShowMessageBox takes plain text (or a format and its arguments) that the
// caller has translated.
int ShowMessageBox(TBoxKind kind, const std::string &html, const TBoxStrings &buttons);
void ShowInformation(const std::string &text);
void ShowWarning(const std::string &text);
void ShowErrorText(const std::string &text);
void ShowSuccess(const std::string &format, const std::vector<std::string> &arguments);
bool AskYesNo(const std::string &text, const std::string &first, const std::string &second);
bool AskQuestionFmt(const std::string &format, const std::vector<std::string> &arguments, const std::string &first,
                    const std::string &second);
bool AskWarningFmt(const std::string &format, const std::vector<std::string> &arguments, const std::string &first,
                   const std::string &second);
bool AskRestart();

// The message of an error as HTML: the values of a formatted error in bold, else the text.
std::string ErrorHtml(const std::exception &error);
// Shows any exception in an error box; never raises.
void ShowException(const std::exception &error) noexcept;
void ShowException(std::exception_ptr error) noexcept;

// Size units of the spin edits.
enum TSizeUnit { suMB = 0, suGB = 1 };
struct TSpinRange {
    int Minimum, Maximum, Step;
};
// 0 to 262144 GB in steps of 2, or 0 to 268435456 MB in steps of 64.
TSpinRange SizeSpinRange(TSizeUnit unit);
void SetSizeSpinRange(TSizeUnit unit, tvui::TSpinEdit &spinEdit);

std::string GetImageFilterNative();
std::string GetImageFilterAll();

struct TLifetimeStatistics {
    uint64_t Read = 0, Write = 0, MaxReadSpeed = 0, MaxWriteSpeed = 0;
};
// The engine's lifetime counters; 0 for each that cannot be read.
TLifetimeStatistics ReadLifetimeStatistics();
std::string StatsSummaryHtml(const TLifetimeStatistics &statistics);
std::string GetStatsSummaryHtml();

} // namespace mgr
