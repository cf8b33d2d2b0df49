/*
 * Holds the state that bound controls share and pushes each change to them through callbacks.
 * Setters store the value and call Changed, which walks the clients. A list ties actions together
 * for check groups, shortcut lookup and idle updates. Either side may go first: each destructor
 * clears the links that the other holds.
 */
#include "actions.h"

#include "form.h"
#include "forms_native.h"
#include "screen.h"

#include "components/loop/application.h"

namespace tvui {

TAction::TAction(TActionList *list) : List(list) {
    if (List)
        List->Actions.push_back(this);
}

TAction::~TAction() {
    if (List)
        std::erase(List->Actions, this);
    // Moved out first, so a client that unbinds itself from OnFree does not disturb this walk.
    std::vector<TClient> clients = std::move(Clients);
    for (const TClient &c : clients)
        c.OnFree();
}

void TAction::Changed() {
    // A client may unbind itself while it hears: walk a copy.
    std::vector<TClient> clients = Clients;
    for (const TClient &c : clients)
        c.OnChange();
}

void TAction::SetCaption(const std::string &caption) {
    Caption = caption;
    Changed();
}
void TAction::SetHint(const std::string &hint) {
    Hint = hint;
    Changed();
}
void TAction::SetShortCut(TShortCut shortCut) {
    Short = shortCut;
    Changed();
}
void TAction::SetEnabled(bool enabled) {
    if (enabled == Enabled)
        return;
    Enabled = enabled;
    Changed();
}
void TAction::SetChecked(bool checked) {
    if (checked == Checked)
        return;
    // Stored before the group is walked. The nested calls pass false and so skip the group branch:
    // checking B while A is checked tells A's clients first, then B's.
    Checked = checked;
    if (checked && GroupIndex > 0 && List)
        for (TAction *other : List->Actions)
            if (other != this && other->GroupIndex == GroupIndex)
                other->SetChecked(false);
    Changed();
}
void TAction::SetVisible(bool visible) {
    if (visible == Visible)
        return;
    Visible = visible;
    Changed();
}
void TAction::SetImageIndex(int index) {
    ImageIndex = index;
    Changed();
}

void TAction::Update() {
    if (OnUpdate)
        OnUpdate(*this);
}

bool TAction::Execute() {
    // OnUpdate gets the chance to set Enabled and Visible just before they are tested.
    Update();
    if (!Enabled || !Visible)
        return false;
    // Toggled before OnExecute, so the handler reads the new state.
    if (AutoCheck)
        SetChecked(!Checked);
    if (OnExecute)
        OnExecute(*this);
    return true;
}

void TAction::AddClient(const void *client, std::function<void()> changed, std::function<void()> freed) {
    Clients.push_back({client, std::move(changed), std::move(freed)});
}

void TAction::RemoveClient(const void *client) {
    std::erase_if(Clients, [&](const TClient &c) { return c.Client == client; });
}

TActionList::TActionList() {
    Application.AddIdleHandler(this, [this] { UpdateActions(); });
}

TActionList::~TActionList() {
    Application.RemoveIdleHandler(this);
    // Forms keep plain pointers to their lists, so each must drop this one before it goes.
    for (TForm *form : Screen.GetForms())
        form->RemoveActionList(this);
    for (TAction *a : Actions)
        a->List = nullptr;
}

void TActionList::UpdateActions() {
    // Walks a copy, since a handler that adds an action could reallocate the vector.
    for (TAction *a : std::vector<TAction *>(Actions))
        a->Update();
}

bool TActionList::IsShortCut(TShortCut shortCut) {
    // Zero means no shortcut; without that test it would match actions that have none.
    for (TAction *a : Actions)
        if (a->GetShortCut() == shortCut && shortCut != 0)
            return a->Execute();
    return false;
}

std::string ShortCutToText(TShortCut shortCut) {
    // The low 16 bits carry the key, the bits above them the modifiers.
    const guint keyval = KeyvalFromVk(static_cast<uint16_t>(shortCut & 0xFFFF));
    if (keyval == 0)
        return "";
    gchar *label = gtk_accelerator_get_label(keyval, ModifiersFromShortCut(shortCut));
    std::string text = label ? label : "";
    g_free(label);
    return text;
}

} // namespace tvui
