// The standard controls' own behaviour: what they hold, the limits they keep, a label's weight
// and colour, the translation walk over their texts, image lists and the file dialogs' filters.
#include "components/controls/window_services.h"
#include "components/forms/actions.h"
#include "components/forms/dialogs.h"
#include "components/forms/image_list.h"
#include "components/forms/menus.h"
#include "components/forms/std_controls.h"
#include "components/forms/translation.h"
#include "test_host.h"

namespace tvui {
namespace {

// The display check stands here once for the tests that create controls. The FileDialogs test at
// the end works on strings alone and so does without this fixture.
class StdControls : public ::testing::Test {
protected:
    void SetUp() override { TVUI_NEED_DISPLAY(); }
};

// None of these controls has a parent or is shown. Their GTK widgets can be asked all the same,
// and for an edit the GtkEntry is Native().Events.
TEST_F(StdControls, EditsKeepTheirLimitsAndPlaceholders) {
    TEdit edit;
    edit.SetMaxLength(4);
    edit.SetText("123456");
    EXPECT_EQ(edit.GetText(), "1234");
    edit.SetTextHint("Label");
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(edit.Native().Events)), "Label");
    edit.SetPasswordChar('*');
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(edit.Native().Events)));
    int changes = 0;
    edit.OnChange = [&] { ++changes; };
    edit.SetText("ab");
    // At least one, not exactly one: putting "ab" in place of "1234" takes a deletion and an
    // insertion, and the test doesn't fix how many notifications they make.
    EXPECT_GE(changes, 1);
    EXPECT_FALSE(edit.HasSelection());
    gtk_editable_select_region(GTK_EDITABLE(edit.Native().Events), 0, 1);
    EXPECT_TRUE(edit.HasSelection());

    TSpinEdit spin;
    spin.SetRange(1, 64);
    // A value outside the range is moved to the nearer end, not refused: in 1 to 64, 100 becomes
    // 64 and -3 becomes 1.
    spin.SetValue(100);
    EXPECT_EQ(spin.GetValue(), 64);
    spin.SetValue(-3);
    EXPECT_EQ(spin.GetValue(), 1);

    TMemo memo;
    // The empty line in the middle has to survive the way into one text and back, and no extra
    // line may appear at the end.
    memo.SetLines({"first", "", "third"});
    EXPECT_EQ(memo.GetLines(), (std::vector<std::string>{"first", "", "third"}));
}

// A label's text colour as 0x00BBGGRR (-1 for none) and whether it is bold, from its attributes.
std::pair<TColor, bool> LabelLook(TLabel &label) {
    std::pair<TColor, bool> look{-1, false};
    // The list belongs to the label, so it isn't released here. It is null for a label without
    // attributes, which gives the answer {-1, false}.
    PangoAttrList *attributes = gtk_label_get_attributes(GTK_LABEL(label.Native().Outer));
    if (!attributes)
        return look;
    // A new iterator stands on the first range of the text and is not moved on, so the answer
    // describes how the label begins. The attributes it hands out stay the list's property; the
    // iterator itself has to be destroyed.
    PangoAttrIterator *it = pango_attr_list_get_iterator(attributes);
    // Pango keeps 16 bits a channel, and the shift by 8 leaves the upper byte. Red goes into the
    // lowest byte and blue into the third: for 0x00336699 red is 0x99, green 0x66 and blue 0x33.
    if (auto *color = reinterpret_cast<PangoAttrColor *>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND)))
        look.first =
            TColor((color->color.red >> 8) | ((color->color.green >> 8) << 8) | ((color->color.blue >> 8) << 16));
    if (auto *weight = reinterpret_cast<PangoAttrInt *>(pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT)))
        look.second = weight->value == PANGO_WEIGHT_BOLD;
    pango_attr_iterator_destroy(it);
    return look;
}

TEST_F(StdControls, LabelsTakeAFontColourThatFollowsTheTheme) {
    UseTheme("Adwaita");
    // Fixes the starting point, so the first grey read is the light theme's whatever ran before in
    // this process.
    SetDarkTheme(false);
    testing::TTestHost host(200, 40);
    TLabel label;
    label.SetCaption("Recommended for most uses.");
    label.SetParent(&host);
    host.Show();
    EXPECT_EQ(LabelLook(label), std::pair(TColor(-1), false));
    // Names a system colour by its index instead of giving an RGB value. The label has to show
    // what GetSysColor answers for that index, and look it up again when the theme changes.
    const TColor grey = clSystemColor | COLOR_GRAYTEXT;
    label.SetFontColor(grey);
    label.SetBold(true); // the weight and the colour together
    EXPECT_EQ(LabelLook(label), std::pair(GetSysColor(COLOR_GRAYTEXT), true));
    label.SetBold(false);
    EXPECT_EQ(LabelLook(label), std::pair(GetSysColor(COLOR_GRAYTEXT), false));
    label.SetFontColor(0x00336699); // an RGB value as it is
    EXPECT_EQ(LabelLook(label).first, 0x00336699);
    label.SetFontColor(grey);
    const TColor lightGrey = GetSysColor(COLOR_GRAYTEXT);
    SetDarkTheme(true);
    const TColor darkGrey = GetSysColor(COLOR_GRAYTEXT);
    // Guards the check after it: if both themes had the same grey, a label that never followed the
    // theme would pass.
    EXPECT_NE(darkGrey, lightGrey);
    // Waits with the loop running, so the label may take up the new colour in a later event
    // instead of within SetDarkTheme. The label's colour is not set again here.
    EXPECT_TRUE(testing::PumpUntil([&] { return LabelLook(label).first == darkGrey; }));
    // Checks the way back too, and leaves the process in the light theme for later tests.
    SetDarkTheme(false);
    EXPECT_TRUE(testing::PumpUntil([&] { return LabelLook(label).first == lightGrey; }));
    label.SetFontColor(clDefault); // the theme's own again
    EXPECT_EQ(LabelLook(label).first, -1);
}

TEST_F(StdControls, ComboBoxesCarryDataPerItem) {
    TComboBox list(TComboBoxStyle::csDropDownList);
    list.AddItem("NTFS", 3);
    list.AddItem("FAT32", 2);
    list.AddItem("exFAT", 4);
    int selected = 0;
    list.OnSelect = [&] { ++selected; };
    // In a csDropDownList, setting the text picks the item that reads the same: "FAT32" is index 1
    // with data 2. OnSelect runs for this although no user chose anything.
    list.SetText("FAT32");
    EXPECT_EQ(list.GetItemIndex(), 1);
    EXPECT_EQ(list.GetItemData(static_cast<size_t>(list.GetItemIndex())), 2);
    EXPECT_EQ(selected, 1);
    // No item reads "ext4", so the selection is cleared to -1 instead of staying on FAT32. The
    // csDropDown box below keeps a text that isn't among its items.
    list.SetText("ext4");
    EXPECT_EQ(list.GetItemIndex(), -1);

    TComboBox editable(TComboBoxStyle::csDropDown);
    editable.AddItem("/tmp");
    editable.SetText("R:\\Temp");
    EXPECT_EQ(editable.GetText(), "R:\\Temp");
}

// Nothing but the common parent ties the two together, so both get it before either is checked.
TEST_F(StdControls, RadioButtonsOfOneParentFormAGroup) {
    testing::TTestHost host(200, 100);
    TRadioButton a, b;
    a.SetParent(&host);
    b.SetParent(&host);
    a.SetChecked(true);
    b.SetChecked(true);
    EXPECT_FALSE(a.GetChecked());
    EXPECT_TRUE(b.GetChecked());
}

TEST_F(StdControls, TheTranslationWalkReachesCaptionsHintsPlaceholdersMenusAndActions) {
    TForm form;
    form.SetCaption("Add Disk");
    TLabel label;
    label.SetCaption("&Size");
    label.SetParent(&form);
    TEdit edit;
    edit.SetTextHint("Label");
    edit.SetHint("The volume label");
    edit.SetParent(&form);
    TGroupBox group;
    group.SetCaption("File system");
    group.SetParent(&form);
    TCheckBox check;
    check.SetCaption("Compression");
    check.SetParent(&group);
    TMainMenu menu;
    TMenuItem &file = menu.Items.Add("&File");
    file.Add("-");
    file.Add("E&xit");
    form.SetMenu(&menu);
    TActionList actions;
    TAction about(&actions);
    about.SetCaption("About");
    // A form knows the action lists it was given: this call is what brings "About" into the walk.
    form.AddActionList(&actions);

    std::vector<std::string> seen;
    // Records the order of the walk and marks each text with brackets, so the checks below can
    // tell a translated text from an untouched one.
    TranslateForm(form, [&](const std::string &text) {
        seen.push_back(text);
        return "[" + text + "]";
    });
    // The form's caption comes first, then the controls in the order they were added, a hint
    // before its placeholder and a group's children straight after its caption, then the menu and
    // last the actions. The separator "-" is not offered for translation.
    EXPECT_EQ(seen, (std::vector<std::string>{"Add Disk", "&Size", "The volume label", "Label", "File system",
                                              "Compression", "&File", "E&xit", "About"}));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(form.Native().Outer)), "[Add Disk]");
    // The translator was given "&Size" with its ampersand; the change to GTK's underscore comes
    // after translation.
    EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(label.Native().Outer)), "[_Size]");
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(edit.Native().Events)), "[Label]");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(edit.Native().Outer), nullptr); // hints show only with ShowHint
    EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(group.Native().Outer)), "[File system]");
    EXPECT_EQ(about.GetCaption(), "[About]");
    // Index 0 is the separator, so E&xit is item 1.
    EXPECT_EQ(file.GetItems()[1]->GetCaption(), "[E&xit]");
}

TEST_F(StdControls, ImageListsTakePngsAndPixelsAtTheirSize) {
    TImageList images(16, 16);
    // A 2 x 1 PNG: one opaque red pixel, one transparent.
    const uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                           0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xF4,
                           0x22, 0x7F, 0x8A, 0x00, 0x00, 0x00, 0x0F, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
                           0xCF, 0xC0, 0x00, 0x44, 0x0C, 0x0C, 0x00, 0x0C, 0xFC, 0x01, 0xFF, 0x5C, 0xFD, 0x14, 0x95,
                           0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    int changes = 0;
    // The first argument is a key by which RemoveChangeLink finds this watcher again.
    images.AddChangeLink(this, [&] { ++changes; });
    const int first = images.AddPng(png, sizeof png);
    const uint8_t garbage[] = {1, 2, 3};
    // Data that isn't a picture answers -1 and adds nothing. It doesn't notify either: the count
    // of changes below is 2, one for each picture taken.
    EXPECT_EQ(images.AddPng(garbage, sizeof garbage), -1);
    // 4 by 4 pixels of 4 bytes make 64 bytes, with a row length of 16 as passed to AddPixels.
    // Bytes 0 and 3 of each pixel are set to 255.
    std::vector<uint8_t> blue(4 * 4 * 4);
    for (size_t i = 0; i < blue.size(); i += 4)
        blue[i] = blue[i + 3] = 255;
    const int second = images.AddPixels(blue.data(), 4, 4, 16);
    images.RemoveChangeLink(this);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(images.GetCount(), 2);
    std::vector<uint8_t> p = images.GetPixels(second);
    // The 4 by 4 picture comes back at the list's own size, 16 * 16 * 4 = 1024 bytes, with the
    // byte order it was given in.
    ASSERT_EQ(p.size(), 16u * 16 * 4);
    EXPECT_EQ((std::vector<uint8_t>{p[0], p[1], p[2], p[3]}), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(first, 0);
    // An index past the end gives an empty result and does not throw.
    EXPECT_TRUE(images.GetPixels(7).empty());
    // A watcher hears of the list's end once, after its last change.
    int ended = 0;
    {
        // The block ends the list's life before the check. The counter is declared outside it, so
        // it still exists when the destructor calls the watcher's last function.
        tvui::TImageList going(4, 4);
        going.AddChangeLink(
            &ended, [] {}, [&] { ++ended; });
    }
    EXPECT_EQ(ended, 1);
}

TEST(FileDialogs, FiltersAndTheDefaultExtension) {
    // Names and patterns alternate between the bars, so the six pieces make three filters.
    // Semicolons separate the patterns within one.
    auto filters = TFileDialog::ParseFilter("JSON|*.json|Images|*.img;*.vhd;*.vhdx|All files|*.*");
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[1].first, "Images");
    EXPECT_EQ(filters[1].second, (std::vector<std::string>{"*.img", "*.vhd", "*.vhdx"}));
    // An extension already there is kept, and an empty default adds nothing. A dot in a
    // directory's name (u.d) or at the start of a file's name (.hidden) doesn't count as an
    // extension. The default may be given with its own dot: ".json" does not yield two.
    struct {
        const char *Name, *Ext, *Expected;
    } cases[] = {
        {"/home/u/disks", "json", "/home/u/disks.json"},
        {"/home/u/disks.txt", "json", "/home/u/disks.txt"},
        {"/home/u.d/disks", ".json", "/home/u.d/disks.json"},
        {"/home/u/.hidden", "json", "/home/u/.hidden.json"},
        {"/home/u/disks", "", "/home/u/disks"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TFileDialog::WithDefaultExt(c.Name, c.Ext), c.Expected) << c.Name;
}

} // namespace
} // namespace tvui
