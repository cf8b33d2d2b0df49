// Command lines to what each command reads from them, or to the exact message that ends it.
#include <gtest/gtest.h>

#include "cli_output.h"
#include "cli_requests.h"
#include "cli_usage.h"
#include "fake_tvapi.h"
#include "tool_run.h"

namespace {

// Puts the request on one line, so a single string comparison covers all the fields it prints.
// "(none)" follows the code when no --fs was read, which keeps two cases apart: create with "zfs"
// gives "fs=0", load without --fs gives "fs=0(none)". The flags appear only when set and in a
// fixed order, so "--hdd --dynamic --trim" still ends in " hdd trim dynamic".
std::string Describe(const CliVolumeConfig &c) {
    // The size is cast because a variadic argument must have exactly the type that %llu names.
    return CliFormat("path=%s size=%llu fs=%d%s%s letter=%s label=%s cluster=%u numa=%d%s%s%s", c.Path.c_str(),
                     (unsigned long long)c.Size, c.FsCode, c.FsGiven ? "" : "(none)", c.Compression ? "+c" : "",
                     c.Letter.c_str(), c.VolumeLabel.c_str(), c.ClusterSize, c.NumaNode, c.Hdd ? " hdd" : "",
                     c.Trim ? " trim" : "", c.Dynamic ? " dynamic" : "");
}

// "ok: " and the request, or the text on standard error.
std::string Parse(const std::string &command, std::vector<std::string> words) {
    // The pointers lead into the strings of words, which is this function's own copy. Both vectors
    // must stay unchanged while w is in use.
    std::vector<char *> pointers;
    CliWords w = WordsOf(words, pointers);
    // A fresh pair of streams for each call, so a message from one command line can't show up in
    // the result of the next.
    CapturedRun captured;
    CliRun &run = captured.Run;
    // Stays false for a command that no branch below knows. The result is then an empty string,
    // which matches no row of the tables, so a misspelt command in a row fails its test.
    bool ok = false;
    std::string text;
    if (command == "create" || command == "load") {
        // What the words leave out keeps its default, and the expected lines show those defaults:
        // empty strings, "cluster=0" and "numa=-1".
        CliVolumeConfig config;
        // Both commands fill the same type, but each reader takes its own options. Load has no
        // --size, so its lines show "size=0", and it refuses --hdd, which create accepts.
        ok = command == "create" ? CliReadCreate(run, w, config) : CliReadLoad(run, w, config);
        // Built even after a refusal, when the fields may be half filled. That does no harm, since
        // the text is returned only when ok is true.
        text = Describe(config);
    } else if (command == "destroy" || command == "unmount-image") {
        CliRemoveRequest request;
        // Two commands share this reader, so it gets the command's name for its messages: the same
        // empty command line gives "destroy requires a label or letter" or "unmount-image requires
        // a label or letter".
        ok = CliReadRemove(run, w, command.c_str(), request);
        text = CliFormat("letter=%s force=%d", request.Letter.c_str(), request.Force);
    } else if (command == "resize" || command == "resize-image") {
        CliResizeRequest request;
        // Here too the name goes into the message. A size of 0 counts as none, so "resize-image R
        // --size 0" ends in "--size is required for resize-image".
        ok = CliReadResize(run, w, command.c_str(), request);
        text = CliFormat("letter=%s size=%llu", request.Letter.c_str(), (unsigned long long)request.Size);
    } else if (command == "status") {
        std::string letter;
        // Only the first word matters to this reader: "r whatever" gives "letter=r", where the
        // other readers would refuse the extra word as an unknown option.
        ok = CliReadStatus(run, w, letter);
        text = "letter=" + letter;
    } else if (command == "save") {
        CliSaveRequest request;
        // Without --to the target stays empty and the read still succeeds, so "to=" at the end of
        // a line means that no target was named.
        ok = CliReadSave(run, w, request);
        text = CliFormat("letter=%s to=%s", request.Letter.c_str(), request.Target.c_str());
    } else if (command == "create-image") {
        CliCreateImageRequest request;
        // The compressed names are refused as soon as they are read: "--fs ntfsc --bogus" ends in
        // the message about ntfsc, not in the one about the unknown word.
        ok = CliReadCreateImage(run, w, request);
        text = CliFormat("path=%s size=%llu fs=%d label=%s", request.Path.c_str(), (unsigned long long)request.Size,
                         request.FsCode, request.VolumeLabel.c_str());
    } else if (command == "mount-image") {
        CliMountRequest request;
        ok = CliReadMountImage(run, w, request);
        // The file system isn't printed, so the row with "--fs ntfs" proves only that the option
        // is accepted together with its value.
        text = CliFormat("path=%s letter=%s", request.Path.c_str(), request.Letter.c_str());
    } else if (command == "set-settings") {
        bool adminOnly = false;
        ok = CliReadSetSettings(run, w, adminOnly);
        text = CliFormat("admin_only=%d", adminOnly);
    }
    // Err() closes its stream as it reads, so it may be called just once. The text is kept because
    // both outcomes below need it.
    std::string err = captured.Err();
    // The text is dropped. The call is made because reading back is what closes the stream, and
    // without it each command line would leave a temporary file open until the process ends.
    captured.Out();
    if (ok) {
        // A command line that is accepted must also print nothing on standard error. This is an
        // EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
        EXPECT_EQ(err, "") << command;
        return "ok: " + text;
    }
    // The message comes back whole, with its line end and without a prefix, so a refusal can't be
    // mistaken for an "ok: " line.
    return err;
}

// The refusal of a word the command doesn't take. It repeats the word as typed, so "--hdd=1"
// appears with its value, and the usage text follows it, unlike the other refusals in the table,
// which are a single line.
std::string Unknown(const std::string &word) {
    return "tvcmd: unknown option: " + word + "\n" + CliUsageText;
}

// The refusal when an option that takes a value is the last word. An empty word after the option
// is a value, though, and gets the message for a bad value instead.
std::string NoValue(const std::string &option) {
    return "tvcmd: " + option + " needs a value\n";
}

// One command line and its outcome. The name serves only to identify the row when it fails, while
// the command picks the branch in Parse.
struct RequestCase {
    const char *Name;
    std::string Command;
    // The words after the command's name, as UTF-8 bytes. A literal is split where a letter from a
    // to f follows a hex escape, since "\x9fe" would take the "e" as one more hex digit.
    std::vector<std::string> Words;
    // Either the "ok: " line or the full message. Labels are expected in Latin-1, so the UTF-8
    // pair C3 B6 in the words becomes the single byte F6 here.
    std::string Expected;
};

// One byte more than a letter word or a label may have. These strings must stand above kCases,
// which copies them: objects in one source file are initialized in the order of their definitions.
const std::string kLong64(64, 'R');
// The longest letter word that is accepted.
const std::string kLong63(63, 'R');
// The slash and 255 letters make 256 bytes, one more than an image path may have.
const std::string kPath256 = "/" + std::string(255, 'p');
// The slash and 254 letters make 255 bytes, the longest path that is accepted.
const std::string kPath255 = "/" + std::string(254, 'p');

// The rows also fix the order of the checks. Words are judged from the left and the first bad one
// ends the read: "--cluster-size 3000 --bogus" reports the cluster size. Missing options are
// noticed only after the last word, so load with "--size" but no letter reports the unknown
// option. Limits are tried on both sides where possible: 256t is 262144g and passes with
// --dynamic, 262145g doesn't. Label limits count characters: twelve two-byte letters are 12, one
// too many for exfat.
const RequestCase kCases[] = {
    // create
    {"create, two-word options",
     "create",
     {"--size", "256M", "--fs", "exfat", "--letter", "R"},
     "ok: path= size=268435456 fs=6 letter=R label= cluster=0 numa=-1"},
    {"create, one-word options",
     "create",
     {"--size=256M", "--fs=exfat", "--letter=R"},
     "ok: path= size=268435456 fs=6 letter=R label= cluster=0 numa=-1"},
    {"create, --label names the letter",
     "create",
     {"--label", "rdisk", "--size", "1g", "--fs", "ntfsc"},
     "ok: path= size=1073741824 fs=7+c letter=rdisk label= cluster=0 numa=-1"},
    {"create, every option",
     "create",
     {"--size", "4G", "--fs", "exfat", "--letter", "S", "--volume-label", "Work", "--cluster-size", "128k", "--numa",
      "0", "--hdd", "--dynamic", "--trim"},
     "ok: path= size=4294967296 fs=6 letter=S label=Work cluster=131072 numa=0 hdd trim dynamic"},
    {"create, later value wins",
     "create",
     {"--size", "1G", "--fs", "ntfsc", "--letter", "R", "--size=128m", "--fs", "ntfs"},
     "ok: path= size=134217728 fs=7 letter=R label= cluster=0 numa=-1"},
    {"create, unknown file system is read",
     "create",
     {"--size", "1G", "--fs", "zfs", "--letter", "R"},
     "ok: path= size=1073741824 fs=0 letter=R label= cluster=0 numa=-1"},
    {"create, longest letter word",
     "create",
     {"--size", "1G", "--fs", "ntfs", "--letter", kLong63},
     "ok: path= size=1073741824 fs=7 letter=" + kLong63 + " label= cluster=0 numa=-1"},
    {"create, nothing", "create", {}, "tvcmd: --size, --label or --letter, and --fs are required\n"},
    {"create, no size",
     "create",
     {"--fs", "ntfs", "--letter", "R"},
     "tvcmd: --size, --label or --letter, and --fs are required\n"},
    {"create, zero size counts as none",
     "create",
     {"--size", "0", "--fs", "ntfs", "--letter", "R"},
     "tvcmd: --size, --label or --letter, and --fs are required\n"},
    {"create, no --fs",
     "create",
     {"--size", "1G", "--letter", "R"},
     "tvcmd: --size, --label or --letter, and --fs are required\n"},
    {"create, no letter",
     "create",
     {"--size", "1G", "--fs", "ntfs"},
     "tvcmd: --size, --label or --letter, and --fs are required\n"},
    {"create, --size as the last word", "create", {"--fs", "ntfs", "--letter", "R", "--size"}, NoValue("--size")},
    {"create, flag with a value", "create", {"--hdd=1"}, Unknown("--hdd=1")},
    {"create, option in other case", "create", {"--Size", "1G"}, Unknown("--Size")},
    {"create, stray word", "create", {"R", "--size", "1G"}, Unknown("R")},
    {"create, load-only word", "create", {"--to", "x"}, Unknown("--to")},
    {"create, trim without dynamic",
     "create",
     {"--size", "1G", "--fs", "ntfs", "--letter", "R", "--trim"},
     "tvcmd: --trim requires --dynamic\n"},
    {"create, too small",
     "create",
     {"--size", "63m", "--fs", "ntfs", "--letter", "R"},
     "tvcmd: --size too small (minimum 64 MB)\n"},
    {"create, size not whole sectors",
     "create",
     {"--size", "100000000", "--fs", "ntfs", "--letter", "R"},
     "tvcmd: --size must be a multiple of 512 bytes\n"},
    {"create, dynamic at its largest",
     "create",
     {"--size", "256t", "--fs", "ntfs", "--letter", "R", "--dynamic"},
     "ok: path= size=281474976710656 fs=7 letter=R label= cluster=0 numa=-1 dynamic"},
    {"create, dynamic above its largest",
     "create",
     {"--size", "262145g", "--fs", "ntfs", "--letter", "R", "--dynamic"},
     "tvcmd: --size too large for --dynamic (maximum 256 TB)\n"},
    {"create, label in Latin-1",
     "create",
     {"--size", "1G", "--fs", "exfat", "--letter", "R", "--volume-label",
      "Gr\xc3\xb6\xc3\x9f"
      "e"},
     "ok: path= size=1073741824 fs=6 letter=R label=Gr\xf6\xdf"
     "e cluster=0 numa=-1"},
    {"create, label outside Latin-1",
     "create",
     {"--size", "1G", "--fs", "exfat", "--letter", "R", "--volume-label", "5\xe2\x82\xac"},
     "tvcmd: a volume label can hold only ISO 8859-1 (Latin-1) characters (got '5\xe2\x82\xac')\n"},
    {"create, label not UTF-8",
     "create",
     {"--size", "1G", "--fs", "exfat", "--letter", "R", "--volume-label", "\xff"},
     "tvcmd: the volume label is not valid UTF-8\n"},
    {"create, label of 11 on fat32",
     "create",
     {"--size", "1G", "--fs", "fat32", "--letter", "R", "--volume-label", "ABCDEFGHIJK"},
     "ok: path= size=1073741824 fs=5 letter=R label=ABCDEFGHIJK cluster=0 numa=-1"},
    {"create, label of 12 on fat32",
     "create",
     {"--size", "1G", "--fs", "vfat", "--letter", "R", "--volume-label", "ABCDEFGHIJKL"},
     "tvcmd: --volume-label too long for fat32 (at most 11 characters)\n"},
    {"create, label of 12 on exfat, counted in characters",
     "create",
     {"--size", "1G", "--fs", "exfat", "--letter", "R", "--volume-label",
      "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"},
     "tvcmd: --volume-label too long for exfat (at most 11 characters)\n"},
    {"create, label of 33 on ntfs",
     "create",
     {"--size", "1G", "--fs", "ntfs", "--letter", "R", "--volume-label", std::string(33, 'N')},
     "tvcmd: --volume-label too long for ntfs (at most 32 characters)\n"},
    {"create, too small for xfs",
     "create",
     {"--size", "299m", "--fs", "xfs", "--letter", "R"},
     "tvcmd: --size too small for xfs (minimum 300 MB)\n"},
    {"create, bad cluster size stops at once",
     "create",
     {"--cluster-size", "3000", "--bogus"},
     "tvcmd: --cluster-size must be a power of 2 between 512 and 32M\n"},
    {"create, bad numa", "create", {"--numa", "-1"}, "tvcmd: --numa expects a non-negative integer (got '-1')\n"},
    {"create, letter word too long",
     "create",
     {"--letter", kLong64},
     "tvcmd: the value of --letter is too long (at most 63 bytes)\n"},
    {"create, label too long",
     "create",
     {"--volume-label=" + kLong64},
     "tvcmd: the value of --volume-label is too long (at most 63 bytes)\n"},
    // load
    {"load",
     "load",
     {"/img/a.img", "--letter", "L", "--fs", "ntfs", "--dynamic", "--trim", "--numa", "2"},
     "ok: path=/img/a.img size=0 fs=7 letter=L label= cluster=0 numa=2 trim dynamic"},
    {"load, longest path",
     "load",
     {kPath255, "--letter", "L"},
     "ok: path=" + kPath255 + " size=0 fs=0(none) letter=L label= cluster=0 numa=-1"},
    {"load, no path", "load", {}, "tvcmd: load requires an image path\n"},
    {"load, no letter", "load", {"/img/a.img"}, "tvcmd: --label or --letter is required for load\n"},
    {"load, trim without dynamic",
     "load",
     {"/img/a.img", "--letter", "L", "--trim"},
     "tvcmd: --trim requires --dynamic\n"},
    {"load, --size is not an option", "load", {"/img/a.img", "--size", "1G"}, Unknown("--size")},
    {"load, --hdd is not an option", "load", {"/img/a.img", "--hdd"}, Unknown("--hdd")},
    {"load, path too long",
     "load",
     {kPath256, "--letter", "L"},
     "tvcmd: the image path is too long (at most 255 bytes)\n"},
    // destroy, unmount-image
    {"destroy", "destroy", {"r"}, "ok: letter=r force=0"},
    {"destroy, forced", "destroy", {"R", "--force"}, "ok: letter=R force=1"},
    {"destroy, no letter", "destroy", {}, "tvcmd: destroy requires a label or letter\n"},
    {"destroy, other word", "destroy", {"R", "--forced"}, Unknown("--forced")},
    {"destroy, letter word too long",
     "destroy",
     {kLong64},
     "tvcmd: the label or letter is too long (at most 63 bytes)\n"},
    {"unmount-image, no letter", "unmount-image", {}, "tvcmd: unmount-image requires a label or letter\n"},
    // resize
    {"resize", "resize", {"R", "--size", "2g"}, "ok: letter=R size=2147483648"},
    {"resize-image, one word", "resize-image", {"R", "--size=2g"}, "ok: letter=R size=2147483648"},
    {"resize, no letter", "resize", {}, "tvcmd: resize requires a label or letter\n"},
    {"resize, no size", "resize", {"R"}, "tvcmd: --size is required for resize\n"},
    {"resize-image, zero size", "resize-image", {"R", "--size", "0"}, "tvcmd: --size is required for resize-image\n"},
    {"resize, other option", "resize", {"R", "--fs", "ntfs"}, Unknown("--fs")},
    {"resize, size not whole sectors",
     "resize",
     {"R", "--size", "1000000001"},
     "tvcmd: --size must be a multiple of 512 bytes\n"},
    // status
    {"status, first word only", "status", {"r", "whatever"}, "ok: letter=r"},
    {"status, no letter", "status", {}, "tvcmd: status requires a label or letter\n"},
    // save
    {"save", "save", {"R"}, "ok: letter=R to="},
    {"save, target", "save", {"R", "--to", "/img/r.vhdx"}, "ok: letter=R to=/img/r.vhdx"},
    {"save, no letter", "save", {}, "tvcmd: save requires a label or letter\n"},
    {"save, --to without a value", "save", {"R", "--to"}, NoValue("--to")},
    {"save, target too long",
     "save",
     {"R", "--to", kPath256},
     "tvcmd: the value of --to is too long (at most 255 bytes)\n"},
    // create-image
    {"create-image",
     "create-image",
     {"/img/n.vhdx", "--size", "1G", "--fs", "ntfs", "--volume-label", "N"},
     "ok: path=/img/n.vhdx size=1073741824 fs=7 label=N"},
    {"create-image, no path", "create-image", {}, "tvcmd: create-image requires an image path\n"},
    {"create-image, no size", "create-image", {"/img/n.img", "--fs", "ntfs"}, "tvcmd: --size and --fs are required\n"},
    {"create-image, no fs", "create-image", {"/img/n.img", "--size", "1G"}, "tvcmd: --size and --fs are required\n"},
    {"create-image, compression",
     "create-image",
     {"/img/n.img", "--fs", "ntfsc", "--bogus"},
     "tvcmd: ntfsc/btrfsc are create/load only; create-image stores the base FS\n"},
    {"create-image, too small",
     "create-image",
     {"/img/n.img", "--size", "1m", "--fs", "ntfs"},
     "tvcmd: --size too small (minimum 64 MB)\n"},
    {"create-image, --letter is not an option", "create-image", {"/img/n.img", "--letter", "R"}, Unknown("--letter")},
    // mount-image
    {"mount-image", "mount-image", {"/img/m.img", "--letter", "M", "--fs", "ntfs"}, "ok: path=/img/m.img letter=M"},
    {"mount-image, no path", "mount-image", {}, "tvcmd: mount-image requires an image path\n"},
    {"mount-image, no letter",
     "mount-image",
     {"/img/m.img"},
     "tvcmd: --label or --letter is required for mount-image\n"},
    {"mount-image, --fs without a value", "mount-image", {"/img/m.img", "--letter", "M", "--fs"}, NoValue("--fs")},
    {"mount-image, compression",
     "mount-image",
     {"/img/m.img", "--fs", "btrfsc"},
     "tvcmd: ntfsc/btrfsc are create/load only; the image already carries its compression state\n"},
    // set-settings
    {"set-settings yes", "set-settings", {"--admin-only=yes"}, "ok: admin_only=1"},
    {"set-settings TRUE", "set-settings", {"--admin-only", "TRUE"}, "ok: admin_only=1"},
    {"set-settings 1", "set-settings", {"--admin-only=1"}, "ok: admin_only=1"},
    {"set-settings 2", "set-settings", {"--admin-only=2"}, "tvcmd: --admin-only expects yes or no (got '2')\n"},
    {"set-settings, a bad value after a good one",
     "set-settings",
     {"--admin-only=no", "--admin-only=nope"},
     "tvcmd: --admin-only expects yes or no (got 'nope')\n"},
    {"set-settings, last counts", "set-settings", {"--admin-only=yes", "--admin-only=no"}, "ok: admin_only=0"},
    {"set-settings, nothing", "set-settings", {}, "tvcmd: set-settings requires --admin-only=<yes|no>\n"},
    {"set-settings, no value", "set-settings", {"--admin-only"}, NoValue("--admin-only")},
};

// A typo must never turn into "every user may change volumes": only these words count.
TEST(CliRequests, AdminOnlyValues) {
    // Expected is null for a word that must be refused. The message is then made from the word
    // itself, so the table doesn't repeat it.
    struct Value {
        const char *Word;
        const char *Expected;
    };
    // Case doesn't matter, but the whole word must match: "1" counts and "01" doesn't, nor does
    // "yes" with a blank on either side. The empty word is in the list because "--admin-only="
    // does give a value, just not a valid one.
    const Value values[] = {
        {"yes", "ok: admin_only=1"},
        {"YES", "ok: admin_only=1"},
        {"Yes", "ok: admin_only=1"},
        {"true", "ok: admin_only=1"},
        {"tRuE", "ok: admin_only=1"},
        {"1", "ok: admin_only=1"},
        {"no", "ok: admin_only=0"},
        {"NO", "ok: admin_only=0"},
        {"false", "ok: admin_only=0"},
        {"FALSE", "ok: admin_only=0"},
        {"0", "ok: admin_only=0"},
        {"", nullptr},
        {"y", nullptr},
        {"n", nullptr},
        {"yess", nullptr},
        {"noo", nullptr},
        {"on", nullptr},
        {"off", nullptr},
        {"01", nullptr},
        {" yes", nullptr},
        {"yes ", nullptr},
        {"2", nullptr},
        {"-1", nullptr},
        {"ja", nullptr},
    };
    for (const Value &v : values) {
        // The std::string in the second branch makes the whole expression a string, and it lets
        // the literal be joined to the word.
        std::string expected =
            v.Expected ? v.Expected : std::string("tvcmd: --admin-only expects yes or no (got '") + v.Word + "')\n";
        // Each word is tried in both spellings, which must give the same result.
        EXPECT_EQ(Parse("set-settings", {std::string("--admin-only=") + v.Word}), expected) << v.Word;
        // As a word of its own the value is taken whatever it looks like: "-1" isn't read as an
        // option, and "" isn't read as a missing value.
        EXPECT_EQ(Parse("set-settings", {"--admin-only", v.Word}), expected) << v.Word;
    }
}

// A value that is no size is named as such, never taken for a missing size; one too large to
// count is named too large.
TEST(CliRequests, SizesThatAreNoSizes) {
    // The last two words are well formed but don't fit in 64 bits: 18446744073709551616 is 2^64,
    // and 16777216t is 2^24 times 2^40, which is 2^64 again.
    const char *words[] = {"-1", "1e30", "1.5g", "+5", " 5", "12x", "", "g", "18446744073709551616", "16777216t"};
    // Picks the words that get the "too large" message. "1e30" isn't one of them: its "e" is no
    // suffix, so it counts as no whole number at all. The string_view makes == compare the
    // characters and not the pointers.
    auto tooLarge = [](std::string_view word) { return word == "18446744073709551616" || word == "16777216t"; };
    // The words in Before satisfy everything else the command requires, which leaves the size as
    // the only reason for a refusal.
    struct Command {
        const char *Name;
        std::vector<std::string> Before; // the words before "--size"
    } commands[] = {
        {"create", {"--fs", "ntfs", "--letter", "R"}},
        {"resize", {"R"}},
        {"resize-image", {"R"}},
        {"create-image", {"/img/n.img", "--fs", "ntfs"}},
    };
    for (const Command &command : commands) {
        for (const char *word : words) {
            // A copy, because the same list is the start for each of the words.
            std::vector<std::string> args = command.Before;
            args.push_back("--size");
            // Passed as a separate word, so "-1", " 5" and "" also show that the word after --size
            // is taken as its value unseen.
            args.push_back(word);
            // These words must not end in "--size is required", the answer to a plain "0",
            // although CliParseSize returns 0 for them as well.
            std::string expected =
                tooLarge(word)
                    ? std::string("tvcmd: --size too large: '") + word + "' is more bytes than a size can count\n"
                    : std::string("tvcmd: --size expects a whole number of bytes with an optional k, m, g "
                                  "or t suffix (got '") +
                          word + "')\n";
            EXPECT_EQ(Parse(command.Name, args), expected) << command.Name << " " << word;
        }
    }
}

// Runs the whole table. A row that fails doesn't stop the ones after it, and its name is printed
// with the difference.
TEST(CliRequests, CommandLines) {
    // Begins with the fake library reset, so that state set by an earlier test doesn't carry over.
    FakeReset();
    for (const RequestCase &c : kCases)
        EXPECT_EQ(Parse(c.Command, c.Words), c.Expected) << c.Name;
}

} // namespace
