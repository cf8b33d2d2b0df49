/*
 * Turns the configured disks into a JSON file and back. Export walks the list and writes one
 * object per disk. Import goes the other way through ReadDisk, whose typed readers stop at the
 * first missing or malformed member, and then through CheckDisk, which judges the fields together.
 * ImportDisks calls that reading step before it touches the live list, so a refused file costs
 * nothing. Only then does it unmount, copy the old definitions, delete them and add the new ones,
 * with the copies as its way back.
 */
#include "disk_export.h"

#include <set>

#include "disk_limits.h"
#include "image_status.h"
#include "host_file.h"
#include "json.h"
#include "language.h"
#include "volume_error.h"
#include "wide_text.h"

namespace mgr {
namespace {

// Written by the export and compared exactly by the import, so changing it makes files exported
// earlier unreadable.
constexpr const char16_t *kPlatform = u"windows";
// The longest autoflush period whose seconds the engine's 32-bit field holds.
constexpr int64_t kMaxFlushMinutes = 35791394;
// These bounds apply to a cluster size that is given; CheckDisk lets 0 through before it compares
// with them.
constexpr uint64_t kSmallestCluster = 512;
constexpr uint64_t kLargestCluster = 32 * kMiB;

std::u16string Number(uint64_t value) {
    return Wide(std::to_string(value));
}

// The member, or a refusal naming it.
const TJsonNode &RequireJsonMember(const TJsonNode &object, const char *name) {
    // The reference returned below points into the parsed document and is valid only as long as
    // that document.
    const TJsonNode *member = object.FindMember(Wide(name));
    if (!member)
        throw EFormattedError(FormatText(Tr("The imported file is missing a required field: %s"), {name}));
    return *member;
}

// Being noreturn lets ReadUnsigned end with this call and no return value after it.
[[noreturn]] void BadValue(const char *name, const std::string &value) {
    throw EFormattedError(FormatText(Tr("Incorrect value for %s: %s"), {name, value}));
}

std::string ValueText(const TJsonNode &node) {
    return Narrow(node.WriteToString(false));
}

bool ReadBoolean(const TJsonNode &object, const char *name) {
    const TJsonNode &member = RequireJsonMember(object, name);
    if (member.Kind != TJsonKind::Boolean)
        BadValue(name, ValueText(member));
    return member.AsBoolean();
}

std::string ReadJsonString(const TJsonNode &object, const char *name) {
    const TJsonNode &member = RequireJsonMember(object, name);
    if (member.Kind != TJsonKind::String)
        BadValue(name, ValueText(member));
    return Narrow(member.AsString());
}

// A value that cannot be converted and one above largest end in the same refusal. The conversion's
// EJsonError is swallowed here so that the user sees the field name instead.
uint64_t ReadUnsigned(const TJsonNode &object, const char *name, uint64_t largest) {
    const TJsonNode &member = RequireJsonMember(object, name);
    try {
        uint64_t value = member.AsUInt64();
        if (value <= largest)
            return value;
    } catch (const EJsonError &) {
    }
    BadValue(name, ValueText(member));
}

TFileSystem ReadJsonFileSystem(const TJsonNode &object) {
    std::string name = ReadJsonString(object, "fileSystem");
    TFileSystem fileSystem;
    if (!FileSystemFromName(name, fileSystem))
        throw EFormattedError(FormatText(Tr("The imported file contains an unsupported file system: %s"), {name}));
    return fileSystem;
}

char16_t ReadLetter(const TJsonNode &object) {
    std::string letter = ReadJsonString(object, "letter");
    // The size test comes first, so an empty string is refused before its first character is
    // looked at.
    if (letter.size() != 1 || !((letter[0] >= 'A' && letter[0] <= 'Z') || (letter[0] >= 'a' && letter[0] <= 'z')))
        BadValue("letter", "\"" + letter + "\"");
    // Clearing bit 0x20 makes an ASCII letter upper case: 'd' is 0x64 and becomes 0x44, 'D'.
    // ImportDisksJson relies on this to see "d" and "D" as the same letter.
    return (char16_t)(letter[0] & ~0x20);
}

// The checks of the Add Disk dialog, on a disk read from the file.
void CheckDisk(const TUserVolume &disk) {
    // An image-backed disk is judged by its file alone; the size, memory and folder checks belong
    // to disks without an image.
    if (!disk.ImageFile.empty()) {
        TvapiProbeResult probe;
        // The probe refuses only what it recognised as a virtual disk with a problem. A raw image,
        // or a file the probe could not examine, makes ProbeImageFile return false and goes on to
        // the plain existence check.
        if (ProbeImageFile(disk.ImageFile, probe) && probe.Problem != 0)
            throw EFormattedError(Tr(ImageStatusText(probe.Problem)));
        if (!HostFileExists(disk.ImageFile))
            throw EFormattedError(Tr("Specified image file does not exist"));
    } else {
        // Runs before the general limits so that the message gives the narrower range: a 3 GiB FAT
        // disk is told about 2 GiB. A disk with no file system passes here and meets only the
        // general limits.
        CheckFileSystemSize(disk.FileSystem, disk.Size);
        if (disk.Size < kSmallestDisk || disk.Size > kLargestDisk)
            throw EFormattedError(FormatText(Tr("Ardeno size must be between %s and %s"),
                                             {FormatSize(kSmallestDisk), FormatSize(kLargestDisk)}));
        ULONGLONG available = 0, total = 0;
        // One GiB of memory is left to the system: with 16 GiB in total, a disk may have up to 15.
        // Testing total first keeps the unsigned subtraction from wrapping around.
        if (TvapiGetMemoryInformation(&available, &total) && total > kGiB && disk.Size > total - kGiB)
            throw EFormattedError(
                FormatText(Tr("The maximum Ardeno size on this system is %s"), {FormatSize(total - kGiB)}));
        for (const std::string &folder : disk.Folders)
            if (!IsSafeFolder(folder))
                throw EFormattedError(FormatText(Tr("Incorrect parameter: \"%s\""), {folder}));
    }
    uint64_t cluster = disk.ClusterSize;
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 & 6143
    // is 4096 and is refused.
    if (cluster != 0 && (cluster < kSmallestCluster || cluster > kLargestCluster || (cluster & (cluster - 1))))
        BadValue("clusterSize", std::to_string(cluster));
    // The interval counts only while autoflush is on, so a file may carry 0 together with
    // autoFlush false.
    if (disk.AutoFlush && disk.AutoFlushMinutes == 0)
        BadValue("flushInterval", "0");
}

// Every field read here is required, so a new one must be added to ExportDisksJson under the same
// name, and files written before that will be refused. A throw midway frees the half-filled disk
// through its unique_ptr.
std::unique_ptr<TUserVolume> ReadDisk(const TJsonNode &object) {
    if (object.Kind != TJsonKind::Object)
        BadValue("disks", ValueText(object));
    auto disk = std::make_unique<TUserVolume>();
    disk->FileSystem = ReadJsonFileSystem(object);
    // The file holds MiB. Dividing the limit first, 2^48 / 2^20 = 268435456, bounds the number
    // before it is multiplied, so the product cannot overflow.
    disk->Size = ReadUnsigned(object, "size", kLargestDisk / kMiB) * kMiB;
    disk->SaveToImage = ReadBoolean(object, "saveToImage");
    disk->ImageFile = ReadJsonString(object, "imageFile");
    disk->AutoFlush = ReadBoolean(object, "autoFlush");
    // The limit passed in fits 32 bits, so the cast loses nothing; the same holds for the cluster
    // size and the NUMA node below.
    disk->AutoFlushMinutes = (uint32_t)ReadUnsigned(object, "flushInterval", kMaxFlushMinutes);
    disk->Mountable = ReadBoolean(object, "mountable");
    const TJsonNode &folders = RequireJsonMember(object, "folders");
    if (folders.Kind != TJsonKind::Array)
        BadValue("folders", ValueText(folders));
    for (const TJsonNode *line = folders.FirstChild; line; line = line->NextSibling) {
        if (line->Kind != TJsonKind::String)
            BadValue("folders", ValueText(*line));
        disk->Folders.push_back(Narrow(line->Text));
    }
    disk->SetLetter(ReadLetter(object));
    disk->HddEmulation = ReadBoolean(object, "hddEmulation");
    disk->VolumeLabel = ReadJsonString(object, "volumeLabel");
    disk->Dynamic = ReadBoolean(object, "dynamic");
    disk->Trim = ReadBoolean(object, "trim");
    disk->Compression = ReadBoolean(object, "compression");
    disk->FlushOnSleep = ReadBoolean(object, "flushOnSleep");
    disk->ClusterSize = (uint32_t)ReadUnsigned(object, "clusterSize", kLargestCluster);
    disk->NumaNode = (uint32_t)ReadUnsigned(object, "numaNode", UINT32_MAX);
    disk->NumaSpecified = ReadBoolean(object, "numaSpecified");
    // Last, because the checks combine fields, such as autoFlush with flushInterval.
    CheckDisk(*disk);
    return disk;
}

} // namespace

void ExportDisksJson(const TUserVolumeList &volumes, const std::string &fileName) {
    TJsonDocument document;
    TJsonNode *root = document.NewRoot(TJsonKind::Object);
    root->AddString(u"platform", kPlatform);
    root->AddNumber(u"version", u"1");
    TJsonNode *disks = root->AddArray(u"disks");
    for (const auto &disk : volumes) {
        TJsonNode *item = disks->AddObject();
        item->AddString(u"fileSystem", Wide(FileSystemName(disk->FileSystem)));
        // Whole MiB, undone by the multiplication in ReadDisk: 67108864 bytes are written as 64.
        item->AddNumber(u"size", Number(disk->Size / kMiB));
        item->AddBoolean(u"saveToImage", disk->SaveToImage);
        item->AddString(u"imageFile", Wide(disk->ImageFile));
        item->AddBoolean(u"autoFlush", disk->AutoFlush);
        item->AddNumber(u"flushInterval", Number(disk->AutoFlushMinutes));
        item->AddBoolean(u"mountable", disk->Mountable);
        TJsonNode *folders = item->AddArray(u"folders");
        for (const std::string &line : disk->Folders)
            folders->AddArrayString(Wide(line));
        item->AddString(u"letter", std::u16string(1, disk->Letter));
        item->AddBoolean(u"hddEmulation", disk->HddEmulation);
        item->AddString(u"volumeLabel", Wide(disk->VolumeLabel));
        item->AddBoolean(u"dynamic", disk->Dynamic);
        item->AddBoolean(u"trim", disk->Trim);
        item->AddBoolean(u"compression", disk->Compression);
        item->AddBoolean(u"flushOnSleep", disk->FlushOnSleep);
        item->AddNumber(u"clusterSize", Number(disk->ClusterSize));
        item->AddNumber(u"numaNode", Number(disk->NumaNode));
        item->AddBoolean(u"numaSpecified", disk->NumaSpecified);
    }
    document.SaveToFile(fileName, true);
}

std::vector<std::unique_ptr<TUserVolume>> ImportDisksJson(const std::string &fileName) {
    TJsonDocument document;
    document.LoadFromFile(fileName);
    if (document.Root->Kind != TJsonKind::Object)
        throw EFormattedError(Tr("The configuration file could not be read."));
    // The platform is settled before the disks are looked at, so a foreign file gets that message
    // and not a complaint about some field.
    const TJsonNode &platform = RequireJsonMember(*document.Root, "platform");
    if (platform.Kind != TJsonKind::String || platform.Text != kPlatform)
        throw EFormattedError(Tr("This configuration was created on a different platform and cannot be imported."));
    const TJsonNode &disks = RequireJsonMember(*document.Root, "disks");
    if (disks.Kind != TJsonKind::Array)
        BadValue("disks", ValueText(disks));
    std::vector<std::unique_ptr<TUserVolume>> result;
    std::set<char16_t> letters;
    for (const TJsonNode *item = disks.FirstChild; item; item = item->NextSibling) {
        result.push_back(ReadDisk(*item));
        // The insertion reports false when the letter is already there, so two disks of one file
        // cannot claim the same letter.
        if (!letters.insert(result.back()->Letter).second)
            BadValue("letter", Narrow(std::u16string(1, result.back()->Letter)).insert(0, 1, '"') + '"');
    }
    return result;
}

// The order matters: reading and checking may throw freely because nothing has been changed by
// then. The unmount stands outside the try block, so an exception from it passes on without the
// restore being run.
void ImportDisks(TUserVolumeList &volumes, const std::string &fileName) {
    if (!volumes.Loaded)
        throw EFormattedError("The disks configured in the engine could not be read, so they cannot be replaced.");
    std::vector<std::unique_ptr<TUserVolume>> imported = ImportDisksJson(fileName);
    volumes.UnmountAll();
    // The old definitions, to be stored again when the new ones cannot all be.
    std::vector<TUserVolume> previous;
    // Copies by value, because Clear drops the list's own objects.
    for (const auto &disk : volumes)
        previous.push_back(*disk);
    try {
        volumes.DeleteAll();
        volumes.Clear();
        for (auto &disk : imported)
            volumes.Add(std::move(disk));
    } catch (...) {
        // Some new disks may already be stored: if the third of five fails, the first two must go
        // before the old ones return, or both sets would be mixed.
        TvapiDeleteAllAutoVolumes();
        volumes.Clear();
        for (const TUserVolume &disk : previous) {
            try {
                volumes.Add(std::make_unique<TUserVolume>(disk));
            } catch (const EVolumeError &) {
                // Keep storing the others; the first failure is the one reported.
            }
        }
        // Passes on the error that began the restore; those caught inside the loop are finished
        // with by now.
        throw;
    }
}

} // namespace mgr
