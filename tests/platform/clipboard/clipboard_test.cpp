// The clipboard keeps its text for the process until a backend takes over, and then goes through
// the backend alone.
#include <gtest/gtest.h>

#include "clipboard.h"

namespace tvplatform {
namespace {

std::string BackendText;

TEST(Clipboard, ProcessTextThenBackend) {
    TvClipboardSetText("caf\xC3\xA9");
    EXPECT_EQ(TvClipboardGetText(), "caf\xC3\xA9");
    TvClipboardSetBackend({[] { return BackendText; }, [](std::string_view t) { BackendText = t; }});
    TvClipboardSetText("x");
    EXPECT_EQ(BackendText, "x");
    EXPECT_EQ(TvClipboardGetText(), "x");
    TvClipboardSetBackend({[] { return BackendText; }, nullptr}); // half a backend is none
    EXPECT_EQ(TvClipboardGetText(), "caf\xC3\xA9");
}

} // namespace
} // namespace tvplatform
