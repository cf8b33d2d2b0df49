// A sample form with every standard control, drawn at 96 and at 144 pixels per inch in a child
// process with the pinned fonts and the Adwaita theme, against golden pictures. TVUI_UPDATE_GOLDEN=1
// writes the pictures instead (look at them before committing).
#include "components/controls/window_services.h"
#include "components/forms/actions.h"
#include "components/forms/menus.h"
#include "components/forms/std_controls.h"
#include "components/forms/tool_bar.h"
#include "child_test_run.h"
#include "test_host.h"

#include <cmath>
#include <filesystem>

namespace tvui {
namespace {

// Builds the form; everything lives as long as the form.
struct TSampleForm {
    // Members are destroyed in reverse order of declaration, so Form, declared first, outlives the
    // menu, the bar and the controls that the constructor attaches to it. Keep it at the top.
    TForm Form;
    TMainMenu Menu;
    TActionList Actions;
    // Takes its list in its initializer, so Actions has to be declared before it. AddButton comes
    // later and so is gone before the action it refers to.
    TAction Add{&Actions};
    TToolBar Bar;
    TToolButton AddButton;
    TLabel Title, Wrapped, SizeLabel;
    TEdit Name, Password;
    TLabeledEdit Labelled;
    TSpinEdit Size;
    TComboBox FileSystem{TComboBoxStyle::csDropDownList}, Temp{TComboBoxStyle::csDropDown};
    TCheckBox Compress;
    TRadioButton Memory, Image;
    TMemo Notes;
    TGroupBox Group;
    TCheckBox InGroup;
    TNotebook Book;
    TLabel OnPage;
    TFileNameEdit File;
    TSpeedButton Speed;
    TButton Ok, Cancel;

    // Answers the control under its own type, not as a base class, so that a call such as
    // SetTextHint or SetRange can follow on the same line. Without a parent argument the control
    // goes on Form. The bounds are set before the parent.
    template <typename T> T &Put(T &c, int l, int t, int w, int h, TWinControl *parent = nullptr) {
        c.SetBounds(l, t, w, h);
        c.SetParent(parent ? parent : &Form);
        return c;
    }

    TSampleForm() {
        Form.SetCaption("Sample");
        Form.SetBorderStyle(TFormBorderStyle::bsDialog);
        Form.SetClientSize(560, 400);
        Menu.Items.Add("&File").Add("E&xit");
        Menu.Items.Add("&Help");
        Form.SetMenu(&Menu);
        Add.SetCaption("&Add");
        Add.SetHint("Add a disk");
        Bar.SetShowCaptions(true);
        Bar.SetBounds(0, 0, 560, 30);
        Bar.SetParent(&Form);
        AddButton.SetAction(&Add);
        AddButton.SetParent(&Bar);
        Put(Title, 8, 40, 200, 17).SetCaption("Add Disk");
        Title.SetBold(true);
        Put(Wrapped, 8, 60, 200, 34).SetCaption("A label that wraps its words onto a second line.");
        Wrapped.SetWordWrap(true);
        Put(SizeLabel, 8, 104, 60, 17).SetCaption("&Size:");
        SizeLabel.SetAlignment(TAlignment::taRightJustify);
        SizeLabel.AutoSize = false;
        Put(Size, 72, 100, 136, 27);
        // The range comes before the value because a spin edit clamps what it is given to the
        // range it has: 512 lies within 1 to 1024 and stays as it is.
        Size.SetRange(1, 1024);
        Size.SetValue(512);
        SizeLabel.SetFocusControl(&Size);
        Put(Name, 8, 136, 200, 27).SetTextHint("Volume label");
        Put(Password, 8, 170, 200, 27).SetPasswordChar('*');
        Password.SetText("secret");
        Put(Labelled, 8, 204, 200, 48).SetCaption("&Folder:");
        Labelled.SetText("Temp");
        Put(FileSystem, 8, 262, 200, 27);
        // Only the first element names std::pair. The loop's list takes its element type from that
        // one, a pair of const char * and int, and the plain braces after it convert to the same
        // type.
        for (auto [text, data] : {std::pair{"NTFS", 3}, {"FAT32", 2}, {"exFAT", 4}})
            FileSystem.AddItem(text, data);
        // Index 0 is NTFS, the first item added, so this has to follow the loop that fills the
        // list.
        FileSystem.SetItemIndex(0);
        Put(Temp, 8, 296, 200, 27).SetText("R:\\Temp");
        Put(File, 8, 330, 200, 27).SetFileName("/tmp/disk.img");
        File.DialogKind = TDialogKind::dkSave;
        Put(Compress, 224, 40, 150, 21).SetCaption("&Compression");
        Compress.SetChecked(true);
        Put(Memory, 224, 64, 150, 21).SetCaption("&Memory");
        Put(Image, 224, 88, 150, 21).SetCaption("&Image file");
        // Memory and Image share Form as their parent and so make one group: checking this one
        // leaves Image drawn unchecked.
        Memory.SetChecked(true);
        Put(Notes, 224, 116, 150, 80).SetLines({"First line", "Second line"});
        Put(Group, 224, 204, 150, 60).SetCaption("Options");
        // The parent here is Group, so 8, 4 counts from inside the group box and not from the
        // form's corner. OnPage is placed in Book the same way.
        Put(InGroup, 8, 4, 130, 21, &Group).SetCaption("Flush on sleep");
        Put(Book, 390, 40, 160, 120).SetCaption("General");
        Put(OnPage, 8, 8, 140, 17, &Book).SetCaption("On the page");
        Put(Speed, 390, 170, 26, 26).SetCaption("…");
        Put(Ok, 390, 365, 75, 27).SetCaption("OK");
        Ok.SetDefault(true);
        Put(Cancel, 475, 365, 75, 27).SetCaption("Cancel");
        Cancel.SetCancel(true);
    }
};

// Shows the sample and writes what its window draws as a PNG; answers the exit status.
int DrawSample(const std::string &path) {
    // The status tells the failures apart: 2 for a display that can't be opened, 1 for a PNG that
    // couldn't be written. The test in the parent process accepts 0 alone.
    try {
        Application.Initialize();
    } catch (const EDisplayError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    UseTheme("Adwaita");
    GtkSettings *settings = gtk_settings_get_default();
    // Animations and a blinking cursor would make the picture depend on the moment it is taken,
    // and the user's font would change the text's size. They are set before the sample is built,
    // so its controls are measured with these settings from the start.
    g_object_set(settings, "gtk-enable-animations", FALSE, "gtk-cursor-blink", FALSE, "gtk-font-name", "Sans 10",
                 nullptr);
    TSampleForm sample;
    sample.Form.Show();
    GtkWidget *window = sample.Form.Native().Outer;
    testing::PumpUntil([&] { return gtk_widget_get_mapped(window); });
    // With no widget focused, neither a focus ring nor a text cursor gets into the picture.
    gtk_window_set_focus(GTK_WINDOW(window), nullptr);
    // Let every size request settle.
    for (int i = 0; i < 20; ++i) {
        // Twenty rounds with a sleep of 5000 microseconds make at least 100 ms. The sleep gives
        // new events time to come in, since size requests and redraws can lead to further ones
        // after a round has handled what was waiting.
        Application.ProcessMessages();
        g_usleep(5000);
    }
    // The size is what GTK allocated to the whole window, not the 560 by 400 asked for the client
    // area, so that nothing outside that area is cut off.
    const int w = gtk_widget_get_allocated_width(window), h = gtk_widget_get_allocated_height(window);
    // The widgets draw straight into a surface in memory. What lies over the window on the screen,
    // or the frame a window manager puts around it, therefore can't get into the picture.
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t *cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok ? 0 : 1;
}

// The DISABLED_ prefix keeps googletest from running this in an ordinary run. RunSample starts it
// in a child process and passes the path of the picture in TVUI_SAMPLE_PNG.
TEST(Child, DISABLED_DrawSample) {
    const char *out = std::getenv("TVUI_SAMPLE_PNG");
    ASSERT_NE(out, nullptr);
    // Ends the process inside the test, so the parent sees the status of DrawSample rather than
    // googletest's own.
    std::exit(DrawSample(out));
}

// GDK and fontconfig read these variables when they start up, so a different scale or font file
// needs a fresh process. With a null dpiScale no GDK_DPI_SCALE is passed on.
int RunSample(const std::string &png, const char *dpiScale) {
    std::vector<std::string> vars = {"TVUI_SAMPLE_PNG=" + png,
                                     std::string("FONTCONFIG_FILE=") + TVUI_TEST_DIR + "/../fonts.conf"};
    if (dpiScale)
        vars.push_back(std::string("GDK_DPI_SCALE=") + dpiScale);
    return testing::RunDisabledTest("Child.DISABLED_DrawSample", vars, {"GDK_DPI_SCALE", "GDK_SCALE"});
}

class SampleForm : public ::testing::TestWithParam<int> {};

TEST_P(SampleForm, MatchesItsGoldenPicture) {
    TVUI_NEED_DISPLAY();
    const int dpi = GetParam();
    const std::string name = "sample-form-" + std::to_string(dpi) + ".png";
    const std::string drawn = std::string(TV_BINARY_DIR) + "/tests/" + name;
    const std::string golden = std::string(TVUI_TEST_DIR) + "/golden/" + name;
    // 144 / 96 gives the scale 1.5, and 96 is the unscaled case. The picture is drawn into the
    // build directory, so a failed comparison leaves it there to look at.
    ASSERT_EQ(RunSample(drawn, dpi == 144 ? "1.5" : nullptr), 0);
    const char *update = std::getenv("TVUI_UPDATE_GOLDEN");
    // The value has to be exactly "1". The fresh picture then replaces the golden one and the test
    // reports itself as skipped, because comparing a picture with its own copy would prove
    // nothing.
    if (update && std::string(update) == "1") {
        std::filesystem::copy_file(drawn, golden, std::filesystem::copy_options::overwrite_existing);
        GTEST_SKIP() << "wrote " << golden;
    }
    tvui::testing::TPictureDifference d = tvui::testing::ComparePictures(drawn, golden);
    // A Share of up to 0.002 passes, so the pictures needn't be identical. Largest decides nothing
    // and only helps to read a failure.
    EXPECT_LE(d.Share, 0.002) << drawn << " against " << golden << ": largest difference " << d.Largest;
}

// Googletest numbers the cases by position: Dpi/SampleForm.MatchesItsGoldenPicture/0 is 96 and /1
// is 144.
INSTANTIATE_TEST_SUITE_P(Dpi, SampleForm, ::testing::Values(96, 144));

} // namespace
} // namespace tvui
