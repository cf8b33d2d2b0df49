/*
 * Runs a form's visible texts through a translating function, covering its controls, its menu and
 * its action lists. Texts are replaced in place, and an object is told through TextsChanged only
 * when one of them really changed.
 */
#include "translation.h"

#include "actions.h"
#include "form.h"
#include "menus.h"

namespace tvui {

namespace {

// Translates the non-empty texts; answers whether any changed.
bool Apply(const TControlTexts &texts, const TTranslateText &translate) {
    bool changed = false;
    // A null pointer marks a text the object does not have. Since the source is overwritten, a
    // second pass is handed the already translated text.
    for (std::string *text : {texts.Caption, texts.Hint, texts.Placeholder}) {
        if (!text || text->empty())
            continue;
        std::string translated = translate(*text);
        if (translated != *text) {
            *text = std::move(translated);
            changed = true;
        }
    }
    return changed;
}

} // namespace

void TranslateControls(TWinControl &root, const TTranslateText &translate) {
    root.ForEachControl([&](TControl &c) {
        if (Apply(c.GetTexts(), translate))
            c.TextsChanged();
    });
}

void TranslateMenu(TMenuItem &item, const TTranslateText &translate) {
    // An item with an action is left to TranslateActions, and "-" is not a caption to translate.
    // Its children are still visited below.
    if (!item.GetAction() && item.GetCaption() != "-" && Apply(item.GetTexts(), translate))
        item.TextsChanged();
    for (auto &child : item.GetItems())
        TranslateMenu(*child, translate);
}

void TranslateActions(TActionList &list, const TTranslateText &translate) {
    for (TAction *a : list.GetActions())
        if (Apply(a->GetTexts(), translate))
            a->TextsChanged();
}

void TranslateForm(TForm &form, const TTranslateText &translate) {
    TranslateControls(form, translate);
    if (form.GetMenu())
        TranslateMenu(form.GetMenu()->Items, translate);
    for (TActionList *list : form.GetActionLists())
        TranslateActions(*list, translate);
}

} // namespace tvui
