// The translation walk: every caption, hint and placeholder of a form's controls, its menu and
// its action lists goes through one function, and each control takes its new texts.
#pragma once

#include <functional>
#include <string>

namespace tvui {

class TForm;
class TWinControl;
class TMenuItem;
class TActionList;

using TTranslateText = std::function<std::string(const std::string &)>;

void TranslateControls(TWinControl &root, const TTranslateText &translate);
void TranslateMenu(TMenuItem &item, const TTranslateText &translate);
void TranslateActions(TActionList &list, const TTranslateText &translate);
// The form's controls, menu and action lists.
void TranslateForm(TForm &form, const TTranslateText &translate);

} // namespace tvui
