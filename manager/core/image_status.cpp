/*
 * Explains image problems in words, examines image files and creates new ones. Virtual disks are
 * examined by the engine library through ProbeImageFile, which yields a problem code for the text
 * functions; raw images are examined here by CheckRawImage, which reads the block where a
 * partition table would be. The texts come back untranslated, so callers pass them through Tr.
 */
#include "image_status.h"

#include <cstdio>
#include <cstring>

#include "host_file.h"
#include "language.h"
#include "virtual_volume.h"
#include "volume_error.h"
#include "wide_text.h"

namespace mgr {
namespace {

struct ProblemText {
    uint32_t Code;
    const char *Text;
};

// Codes up to 19 without an entry, namely 11, 16 and 17, get kDamaged from ImageStatusText.
constexpr ProblemText kLongTexts[] = {
    {0, "Image load succeeded"},
    {1, "The file is not a Tellvane volume image"},
    {2, "Incorrect block size detected"},
    {3, "Image header is corrupted or not accessible"},
    {4, "Version of the image file does not match current kernel"},
    {5, "Key or password is invalid"},
    {6, "Unknown algorithm detected"},
    {7, "Image file could not be opened"},
    {8, "Image was not formatted"},
    {9, "Image is too big for the operation"},
    {10, "Unknown reason"},
    {12, "Differencing virtual hard disks are not supported"},
    {13, "The VHDX was not closed cleanly. Attach and detach it in Windows first."},
    {14, "Only a virtual hard disk with a single data partition can be used"},
    {15, "Virtual hard disks with 4096-byte sectors are not supported"},
    {18, "The virtual hard disk is too large to be loaded"},
    {19, "Hard disk emulation is not available for virtual hard disks"},
};

constexpr ProblemText kShortTexts[] = {
    {12, "Differencing disk, not supported"},
    {13, "VHDX not closed cleanly"},
    {14, "More than one partition"},
    {15, "4K sectors, not supported"},
    {16, "Damaged or unsupported"},
    {17, "Damaged or unsupported"},
    {18, "Image too large"},
};

constexpr const char *kDamaged = "The virtual hard disk is damaged or uses an unsupported feature";

constexpr uint64_t kLayoutOffset = 4096;
// 4096 + 512 = 4608 bytes, the least that lets CheckRawImage read a full block at the layout
// offset.
constexpr uint64_t kSmallestRawImage = kLayoutOffset + 512;

// Reads byte by byte, so the pointer needs no alignment: 00 08 00 00 gives 2048. The casts keep
// the top byte from being shifted into a sign bit.
uint32_t Le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A valid MBR: signature, status bytes, entries that are either empty or have a start and a
// length, at most one active; hasLayout when any entry is used.
bool ValidPartitionTable(const unsigned char *block, bool &anyUsed) {
    anyUsed = false;
    if (block[510] != 0x55 || block[511] != 0xAA)
        return false;
    int active = 0;
    for (int i = 0; i < 4; ++i) {
        // Four entries of 16 bytes fill offsets 446 to 509, right up to the signature.
        const unsigned char *entry = block + 446 + 16 * i;
        if (entry[0] != 0 && entry[0] != 0x80)
            return false;
        uint8_t type = entry[4];
        uint32_t start = Le32(entry + 8), count = Le32(entry + 12);
        if (type != 0) {
            // Type 0xEE is the protective entry of a GPT disk and the one type allowed to start at
            // sector 0.
            if ((start == 0 && type != 0xEE) || count == 0)
                return false;
            anyUsed = true;
        } else if (start != 0 || count != 0) {
            return false;
        }
        if (entry[0] == 0x80 && ++active > 1)
            return false;
    }
    return true;
}

} // namespace

std::string ImageStatusText(uint32_t code) {
    for (const ProblemText &entry : kLongTexts)
        if (entry.Code == code)
            return entry.Text;
    if (code <= 19)
        return kDamaged;
    // Other codes are shown in hexadecimal, padded with spaces to eight places: 31 becomes six
    // spaces and 1f. Eight digits are the most a 32-bit code needs, so the buffer suffices.
    char text[16];
    std::snprintf(text, sizeof text, "%8x", code);
    return text;
}

// Codes without a short text fall back to the long one.
std::string ImageStatusShortText(uint32_t code) {
    for (const ProblemText &entry : kShortTexts)
        if (entry.Code == code)
            return entry.Text;
    return ImageStatusText(code);
}

// False has two meanings: the probe failed, with Problem set here, or the file is not a virtual
// disk. A caller that must tell them apart looks at probe.Problem.
bool ProbeImageFile(const std::string &path, TvapiProbeResult &probe) {
    probe = TvapiProbeResult{};
    if (!TvapiProbeImage(Wide(path).c_str(), &probe)) {
        probe.Problem = TV_PROBLEM_PATH_OR_FILE;
        return false;
    }
    return probe.Kind != TVAPI_IMAGE_NOT_VIRTUAL_DISK;
}

// The result says whether the file can be used, not whether it has partitions: an image without a
// table returns true with hasLayout false. The message is filled only on failure.
bool CheckRawImage(const std::string &path, bool &hasLayout, std::string &message) {
    message.clear();
    hasLayout = false;
    if (!HostFileExists(path)) {
        message = "File not found";
        return false;
    }
    THostFile file(path);
    if (!file.Opened()) {
        message = "The file could not be opened";
        return false;
    }
    int64_t size = file.Size();
    if (size < 0) {
        message = "The file could not be read";
        return false;
    }
    if ((uint64_t)size < kSmallestRawImage) {
        message = "File too small";
        return false;
    }
    unsigned char block[512];
    if (file.ReadAt(kLayoutOffset, block, sizeof block) != (int64_t)sizeof block) {
        message = "The file could not be read";
        return false;
    }
    bool anyUsed = false;
    // A well-formed table whose four entries are all empty counts as no layout.
    hasLayout = ValidPartitionTable(block, anyUsed) && anyUsed;
    return true;
}

// The file name outranks PartitionTable: the flag picks between the raw kinds 2 and 1 and is not
// consulted for a VHDX name.
void TImageCreator::Execute() const {
    UCHAR kind;
    if (IsVhdxFileName(FileName))
        kind = 3;
    else if (IsVhdFileName(FileName))
        throw EVolumeError::Formatted(Tr("New virtual hard disks are created as VHDX. Use the .vhdx extension."));
    else
        kind = PartitionTable ? 2 : 1;
    if (!TvapiCreateImage(Wide(FileName).c_str(), Overwrite ? 1 : 0, kind, Size, FormatSpec, VolumeLabel.c_str()))
        throw EVolumeError("Creation of image file failed");
}

} // namespace mgr
