/*
 * Runs the GTK file chooser as a blocking dialog and gives back one file name. Execute builds the
 * chooser from the public fields, runs it, stores the result in FileName and destroys the widget.
 * ParseFilter and WithDefaultExt are plain string helpers that need no window.
 */
#include "dialogs.h"

#include "form.h"
#include "forms_native.h"
#include "screen.h"

#include "components/controls/hints.h"
#include "components/loop/main_thread.h"

#include <sstream>

namespace tvui {

std::vector<std::pair<std::string, std::vector<std::string>>> TFileDialog::ParseFilter(const std::string &filter) {
    std::vector<std::string> parts;
    std::stringstream in(filter);
    for (std::string part; std::getline(in, part, '|');)
        parts.push_back(part);
    std::vector<std::pair<std::string, std::vector<std::string>>> result;
    // Steps through name and pattern pairs. A last name without patterns is dropped:
    // "JSON|*.json|All" yields only the JSON pair.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::vector<std::string> patterns;
        std::stringstream p(parts[i + 1]);
        for (std::string pattern; std::getline(p, pattern, ';');)
            if (!pattern.empty())
                patterns.push_back(pattern);
        result.push_back({parts[i], patterns});
    }
    return result;
}

std::string TFileDialog::WithDefaultExt(const std::string &name, const std::string &defaultExt) {
    if (defaultExt.empty() || name.empty())
        return name;
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // The dot must lie in the last path part and not start it. In "/a.b/file" the dot (2) precedes
    // the slash (4), and in "/a/.rc" the dot (3) directly follows the slash (2), so both get the
    // extension.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        return name;
    // A leading dot in the extension is dropped, so "json" and ".json" give the same name.
    return name + "." + (defaultExt.front() == '.' ? defaultExt.substr(1) : defaultExt);
}

bool TFileDialog::Execute() {
    CheckMainThread("TFileDialog::Execute");
    TForm *parent = Screen.GetActiveForm();
    GtkWidget *dialog = gtk_file_chooser_dialog_new(
        Title.empty() ? nullptr : Title.c_str(), parent ? GTK_WINDOW(parent->Native().Outer) : nullptr,
        Save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
        Save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    int index = 1;
    for (const auto &[name, patterns] : ParseFilter(Filter)) {
        GtkFileFilter *f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, name.c_str());
        for (const std::string &pattern : patterns)
            gtk_file_filter_add_pattern(f, pattern.c_str());
        // The chooser takes ownership of the filter, so it is not released here.
        gtk_file_chooser_add_filter(chooser, f);
        // Counts from 1, like FilterIndex. An index that matches no filter preselects none.
        if (index++ == FilterIndex)
            gtk_file_chooser_set_filter(chooser, f);
    }
    if (!InitialDir.empty())
        gtk_file_chooser_set_current_folder(chooser, InitialDir.c_str());
    // Saving only suggests a name, which need not exist yet; opening selects an existing file.
    if (!FileName.empty()) {
        if (Save)
            gtk_file_chooser_set_current_name(chooser, FileName.c_str());
        else
            gtk_file_chooser_set_filename(chooser, FileName.c_str());
    }
    HideHints();
    const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    if (accepted) {
        // Must be read before the chooser is destroyed. The returned string belongs to the caller.
        gchar *name = gtk_file_chooser_get_filename(chooser);
        FileName = name ? WithDefaultExt(name, Save ? DefaultExt : std::string()) : std::string();
        g_free(name);
    }
    gtk_widget_destroy(dialog);
    // Cancelling leaves FileName as it was.
    return accepted && !FileName.empty();
}

} // namespace tvui
