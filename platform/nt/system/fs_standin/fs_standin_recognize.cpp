// Which file system a volume holds, by its first sector.
#include "fs_standin.h"

namespace tvnt::fsstandin {

bool RecognizeVolume(const VolumeRead &read, VolumeFacts *facts) {
    Bytes boot;
    if (!NT_SUCCESS(read(0, 512, &boot)) || boot.size() < 512)
        return false;
    // The first recognizer to accept ends the search. FAT comes last: RecognizeFat looks for no
    // file-system name, only for numbers that fit together.
    return RecognizeExFat(boot, read, facts) || RecognizeNtfs(boot, read, facts) || RecognizeFat(boot, read, facts);
}

std::u16string FileSystemName(FsKind kind) {
    switch (kind) {
    case FsKind::Fat:
        return u"FAT";
    case FsKind::Fat32:
        return u"FAT32";
    case FsKind::ExFat:
        return u"exFAT";
    case FsKind::Ntfs:
        return u"NTFS";
    }
    return u"";
}

} // namespace tvnt::fsstandin
