/*
 * Turns a UTF-8 volume label into the engine's one byte per character and says why a label is
 * refused. CliConvertLabel runs CliLabelToAnsi, which widens the text, narrows it and then
 * measures it, and prints one message for each kind of failure.
 */
#include "cli_labels.h"

#include <cstdio>

#include "cli_paths.h"
#include "cli_values.h"

size_t CliLabelLimit(int fsCode) {
    switch (fsCode) {
    case CLI_FS_FAT32:
    case CLI_FS_EXFAT:
        return 11;
    case CLI_FS_NTFS:
        return 32;
    default:
        return 0;
    }
}

CliLabelResult CliLabelToAnsi(std::string_view utf8, int fsCode, std::string &ansi) {
    ansi.clear();
    std::u16string wide;
    if (!CliUtf8ToUtf16(utf8, wide))
        return CLI_LABEL_BAD_UTF8;
    for (char16_t c : wide) {
        if (c > 0xFF)
            return CLI_LABEL_NOT_LATIN1;
        ansi.push_back((char)(unsigned char)c);
    }
    // Measured after narrowing, so "é" counts as one character though it takes two bytes in UTF-8;
    // a limit of 0 skips the check.
    size_t limit = CliLabelLimit(fsCode);
    return limit != 0 && ansi.size() > limit ? CLI_LABEL_TOO_LONG : CLI_LABEL_OK;
}

// utf8 is a copy, so clearing ansi cannot wipe the label when the caller passes one string for
// both.
bool CliConvertLabel(CliRun &run, std::string utf8, int fsCode, std::string &ansi) {
    switch (CliLabelToAnsi(utf8, fsCode, ansi)) {
    case CLI_LABEL_OK:
        return true;
    case CLI_LABEL_BAD_UTF8:
        fprintf(run.Err, "tvcmd: the volume label is not valid UTF-8\n");
        break;
    case CLI_LABEL_NOT_LATIN1:
        fprintf(run.Err, "tvcmd: a volume label can hold only ISO 8859-1 (Latin-1) characters (got '%s')\n",
                utf8.c_str());
        break;
    case CLI_LABEL_TOO_LONG:
        fprintf(run.Err, "tvcmd: --volume-label too long for %s (at most %zu characters)\n", CliFsName(fsCode),
                CliLabelLimit(fsCode));
        break;
    }
    return false;
}
