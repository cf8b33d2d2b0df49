// tvlegacy PARAMETER...: the old /add and /del switches, run through tvcmd.
#include <string>
#include <vector>

#include "legacy_program.h"

int main(int argc, char **argv) {
    return tvlegacy::LegacyMain(std::vector<std::string>(argv + 1, argv + argc));
}
