// The file dialogs: open and save, with filters in the component library's form
// ("JSON|*.json|All files|*.*"), the default extension and the chosen name.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tvui {

class TForm;

class TFileDialog {
public:
    std::string Title;
    std::string Filter;
    int FilterIndex = 1;    // 1-based, as the component library counts
    std::string DefaultExt; // without the dot; added to a typed name without an extension
    std::string FileName;
    std::string InitialDir;
    // Runs the dialog modal to the active form; true when a file was chosen (FileName holds it).
    bool Execute();
    // The filter's (name, patterns) pairs; the patterns split at ';'.
    static std::vector<std::pair<std::string, std::vector<std::string>>> ParseFilter(const std::string &filter);
    // The name with the default extension added when it has none.
    static std::string WithDefaultExt(const std::string &name, const std::string &defaultExt);

protected:
    explicit TFileDialog(bool save) : Save(save) {}

private:
    bool Save;
};

class TOpenDialog : public TFileDialog {
public:
    TOpenDialog() : TFileDialog(false) {}
};

class TSaveDialog : public TFileDialog {
public:
    TSaveDialog() : TFileDialog(true) {}
};

} // namespace tvui
