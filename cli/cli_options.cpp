/*
 * Reads a command's words one option at a time against the table of options that command accepts.
 * Each call of Next tries the table's entries in order on the current word and moves on by one or
 * two words only after the value has passed its length check. A failure prints its message here,
 * so callers just stop.
 */
#include "cli_options.h"

#include <cstdio>
#include <cstring>

#include "cli_usage.h"

void CliUnknownOption(CliRun &run, const char *word) {
    fprintf(run.Err, "tvcmd: unknown option: %s\n", word);
    CliPrintUsage(run.Err);
}

bool CliCheckLength(CliRun &run, std::string_view word, size_t maxLength, const char *what) {
    if (word.size() <= maxLength)
        return true;
    fprintf(run.Err, "tvcmd: %s is too long (at most %zu bytes)\n", what, maxLength);
    return false;
}

CliOptionResult CliOptionReader::Next(int &id, std::string &value) {
    if (next_ >= words_.Count)
        return CLI_OPTION_END;
    const char *word = words_.Words[next_];
    for (size_t i = 0; i < specCount_; ++i) {
        const CliOptionSpec &spec = specs_[i];
        size_t nameLength = strlen(spec.Name);
        const char *found = nullptr;
        int used = 0;
        if (spec.Kind == CLI_OPTION_FLAG) {
            if (strcmp(word, spec.Name) == 0) {
                // Empty rather than null, because null means that this entry did not match; it
                // also passes a flag's MaxLength of 0.
                found = "";
                used = 1;
            }
        } else if (strncmp(word, spec.Name, nameLength) == 0 && word[nameLength] == '=') {
            found = word + nameLength + 1;
            used = 1;
        } else if (strcmp(word, spec.Name) == 0 && next_ + 1 < words_.Count) {
            // The next word is taken whatever it looks like: "--size --trim" gives --size the
            // value "--trim".
            found = words_.Words[next_ + 1];
            used = 2;
        } else if (strcmp(word, spec.Name) == 0) {
            // A known option at the end, its value left out: not an unknown one.
            fprintf(run_.Err, "tvcmd: %s needs a value\n", spec.Name);
            return CLI_OPTION_FAILED;
        }
        if (found == nullptr)
            continue;
        std::string what = std::string("the value of ") + spec.Name;
        if (!CliCheckLength(run_, found, spec.MaxLength, what.c_str()))
            return CLI_OPTION_FAILED;
        next_ += used;
        id = spec.Id;
        value = found;
        return CLI_OPTION_FOUND;
    }
    CliUnknownOption(run_, word);
    return CLI_OPTION_FAILED;
}
