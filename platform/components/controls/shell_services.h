// The desktop's shell services the manager uses: opening a document, folder or URI with the
// user's default application, and showing files selected in the file manager.
#pragma once

#include <string>
#include <vector>

namespace tvui {

// "file://" URI of an absolute path (its bytes escaped as URIs need); empty for a relative one.
std::string FileUri(const std::string &path);
// Opens the URI with the desktop's default application for it; false when none took it.
bool LaunchDefaultForUri(const std::string &uri);
// Asks the file manager over the session bus (org.freedesktop.FileManager1.ShowItems) to show
// the files selected; false when no file manager answers.
bool ShowItemsInFileManager(const std::vector<std::string> &uris);

} // namespace tvui
