// The import of disk definitions on any file: every refusal is one of its errors, and what is
// accepted holds only checked definitions. Nothing is stored: the import is only read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "disk_export.h"
#include "json.h"
#include "volume_error.h"
#include "xmljson_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = "/tmp/mgr_import_fuzz." + std::to_string(getpid()) + ".json";
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    try {
        for (const auto &disk : mgr::ImportDisksJson(path))
            if (disk->Letter < u'A' || disk->Letter > u'Z' || (disk->ImageFile.empty() && disk->Size < (64u << 20)))
                std::abort();
    } catch (const mgr::EFormattedError &) {
    } catch (const mgr::EJsonError &) {
    } catch (const mgr::EXmlJsonUnicodeError &) {
    } catch (const mgr::EStreamError &) {
    }
    ::unlink(path.c_str());
    return 0;
}
