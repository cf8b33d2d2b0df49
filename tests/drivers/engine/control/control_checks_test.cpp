// The checks of every control code, in their order: each rejected request gets its exact
// status and transferred length, and nothing changes in the engine.
#include "engine_driver_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "volume/volume_handles.h"

namespace {

// The short names keep a table row on one or two lines. A wrong length does not give the same
// status everywhere: a wrong output length is IBS for mounting, memory volumes and reading
// settings, but BTS for image creation, device name, query, enumeration and resize.
constexpr NTSTATUS IBS = STATUS_INVALID_BUFFER_SIZE;
constexpr NTSTATUS BTS = STATUS_BUFFER_TOO_SMALL;
constexpr NTSTATUS IUB = STATUS_INVALID_USER_BUFFER;
constexpr NTSTATUS IP = STATUS_INVALID_PARAMETER;
constexpr NTSTATUS PSB = STATUS_OBJECT_PATH_SYNTAX_BAD;
constexpr NTSTATUS IH = STATUS_INVALID_HANDLE;
constexpr NTSTATUS IDS = STATUS_INVALID_DEVICE_STATE;
constexpr NTSTATUS IDR = STATUS_INVALID_DEVICE_REQUEST;

// Non-zero, so the rows that use it exercise the lookup of a handle and not the case of handle 0,
// which the unmount rows send separately. The rows hold only while no live volume has this value.
constexpr TvVolumeHandle kBogusHandle = 0x1234567812345678ull;

// What a rejected request must leave as it was.
struct EngineState {
    // Compared as a vector, so a changed order counts as a difference just as an added or missing
    // handle does.
    std::vector<TvVolumeHandle> volumes;
    // Information on the one volume the test creates, which is the target of the rows that need a
    // valid handle.
    TvVolumeInfo volume;
    size_t autoVolumes;
    ULONG settings;
    ULONG64 clients;
    // Whether new.img exists. The create rows name it as their target, so a file left behind by a
    // refused request shows here.
    bool imageExists;
    // Full contents of existing.img, so that a create request which truncated or rewrote the file
    // before reporting the collision would be noticed.
    std::string collisionBytes;

    // The volume information is compared byte by byte, reserved fields and padding included. Any
    // field that changed between two queries without a request having caused it would make
    // unrelated rows fail.
    bool operator==(const EngineState &other) const {
        return volumes == other.volumes && std::memcmp(&volume, &other.volume, sizeof(volume)) == 0 &&
               autoVolumes == other.autoVolumes && settings == other.settings && clients == other.clients &&
               imageExists == other.imageExists && collisionBytes == other.collisionBytes;
    }
};

// One request with the answer expected for it. The last two members have defaults, so rows that
// are refused through the request status alone leave them out.
struct Row {
    const char *name;
    ULONG code;
    // Builds the input when the row runs, not when the table is initialised, because the volume
    // handle and the two paths exist only once the test has started.
    std::function<std::vector<UCHAR>(TvVolumeHandle volume, const std::u16string &image,
                                     const std::u16string &existing)>
        input;
    // Size of the output buffer offered with the request. Some rows make this the only fault, such
    // as 15 where mounting wants 16, or 143 where a query wants 144.
    ULONG outputLength;
    NTSTATUS status;
    // Expected transferred length: 0 for a request refused by its status, 16 where the refusal is
    // delivered inside a TvCreateResult.
    ULONG_PTR information;
    // Mount and creation report a refusal in TvCreateResult: its status and problem code.
    NTSTATUS createStatus = STATUS_SUCCESS;
    // Compared only if createStatus is a failure, so setting it alone in a row checks nothing.
    ULONG problem = 0;
};

// Copies the record into a zeroed buffer of the wanted length. A longer length leaves zero bytes
// after the record and a shorter one cuts it off; the minimum keeps the copy inside both. T must
// be trivially copyable. Raw(volume) without a length gives the 8 bytes of a handle, right for a
// query but too short for unmount, which wants 9.
template <typename T> std::vector<UCHAR> Raw(const T &record, size_t length = sizeof(T)) {
    std::vector<UCHAR> bytes(length, 0);
    std::memcpy(bytes.data(), &record, std::min(length, sizeof(T)));
    return bytes;
}

// Zero bytes are enough where the length is what gets refused. At the correct length they test a
// zero field instead: 9 bytes make an unmount of handle 0, and 16 bytes a client with thread 0.
std::vector<UCHAR> Sized(size_t length) {
    return std::vector<UCHAR>(length, 0);
}

// Lays out the header, then the path, then extra zero bytes that no length field accounts for.
// pathLength counts bytes, not characters, and must not exceed twice path.size(), because that
// many bytes are read from the path. Passing 1 sends half a UTF-16 character with a matching total
// length, so the path itself is what gets refused.
std::vector<UCHAR> CreateImage(const std::u16string &path, UCHAR overwrite, USHORT pathLength, size_t extra = 0) {
    TvCreateImageFileRequest head = {};
    head.Kind = TV_IMAGE_FILE_NATIVE;
    head.VolumeSize = 1ull << 20;
    head.Overwrite = overwrite;
    head.PathLength = pathLength;
    std::vector<UCHAR> bytes(sizeof(head) + pathLength + extra, 0);
    std::memcpy(bytes.data(), &head, sizeof(head));
    if (pathLength != 0)
        std::memcpy(bytes.data() + sizeof(head), path.data(), pathLength);
    return bytes;
}

// The declared path length and the real total are given separately so that they can disagree. (0,
// 2, 10) is consistent, being 8 + 2, while (0, 2, 12) is two bytes too long. No characters are
// written, so the path bytes are zero.
std::vector<UCHAR> MountImage(ULONG flags, USHORT pathLength, size_t total) {
    TvMountImageRequest head = {flags, pathLength};
    return Raw(head, total);
}

// The label length stays 0, so a consistent total is 30 + pathLength. (0x8, 1, 31) passes the
// length check and fails on its path, while (0x8, 4, 30) declares four bytes that are not there.
std::vector<UCHAR> MemoryVolume(ULONG flags, USHORT pathLength, size_t total) {
    TvCreateMemoryVolumeRequest head = {};
    head.VolumeSize = 8ull << 20;
    head.MountFlags = flags;
    head.PathLength = pathLength;
    return Raw(head, total);
}

// A consistent total is 16 + pathLength: (volume, 1, 17) gets as far as the path check, while
// (volume, 4, 16) stops at the length check. A path length of 0 with 16 bytes names no file, which
// a volume without an image refuses with IDS.
std::vector<UCHAR> Save(TvVolumeHandle handle, USHORT pathLength, size_t total) {
    TvSaveImageRequest head = {handle, 0, pathLength};
    return Raw(head, total);
}

// Only the count of additional letters is set; the letters themselves stay zero. A count of 27 is
// one more than the alphabet has, and is refused without the record being any longer than usual.
std::vector<UCHAR> Link(TvVolumeHandle handle, ULONG operation, UCHAR count) {
    TvLinkRequest link = {};
    link.DriveLetter = u'Q';
    link.Operation = operation;
    link.Handle = handle;
    link.PartitionSelector = TV_ALL_PARTITIONS;
    link.AdditionalLetterCount = count;
    return Raw(link);
}

// The fixed part is 95 bytes, followed by the folders and by pad bytes that no length field
// covers. With pad 2 the total is 97 where the fields add up to 95, so the length check refuses
// it.
std::vector<UCHAR> Auto(WCHAR letter, ULONG fileSystem, UCHAR count, ULONG foldersLength,
                        const std::vector<UCHAR> &folders, size_t pad = 0) {
    TvAutoVolumeRecord head = {};
    head.DriveLetter = letter;
    head.MountFlags = 0x8;
    head.VolumeSize = 8ull << 20;
    head.FileSystem = fileSystem;
    // Taken from the caller and not from folders.size(), so the two have to be kept equal by hand.
    // In the row with 9 bytes the total of 104 is correct, and the fault lies inside: the first
    // entry takes 2 + 4 bytes, and the 3 left hold a length of 4 with only one byte behind it.
    head.FoldersLength = foldersLength;
    head.AdditionalLetterCount = count;
    std::vector<UCHAR> bytes(sizeof(head) + folders.size() + pad, 0);
    std::memcpy(bytes.data(), &head, sizeof(head));
    std::copy(folders.begin(), folders.end(), bytes.begin() + sizeof(head));
    return bytes;
}

// A consistent total is 22 + labelLength, so (volume, 1, 3, 22) is three bytes short. Label bytes
// are left zero.
std::vector<UCHAR> Format(TvVolumeHandle handle, ULONG spec, USHORT labelLength, size_t total) {
    TvFormatVolumeRequest head = {};
    head.Handle = handle;
    head.FormatSpec = spec;
    head.LabelLength = labelLength;
    return Raw(head, total);
}

// Serves the records of 16 bytes that have a Handle member; the other fields stay zero. Totals of
// 15 and 17 miss the length by one on either side. The flush row for a volume without an image
// therefore sends period 0, and still expects IDS.
template <typename T> std::vector<UCHAR> Record16(TvVolumeHandle handle, size_t total = 16) {
    T record = {};
    record.Handle = handle;
    return Raw(record, total);
}

// The whole input of a delete request is one two-byte character, so these rows pass the length
// check and are judged by the character alone.
std::vector<UCHAR> Letter(WCHAR letter) {
    return Raw(letter);
}

// "D:" as u16 length 4 and the characters, twice; the folders length says 9.
const std::vector<UCHAR> kFolders = {4, 0, 'D', 0, ':', 0, 4, 0, 'E', 0};

// Rows are grouped by control code and run in turn against the same volume. A new row should break
// one thing and keep the rest well formed, or an earlier check may answer in its place. A bad path
// in a mount or memory volume request is special: the request succeeds with 16 bytes, and the
// refusal is in the result record. Bad flags or lengths in the same requests fail the request
// itself.
const std::vector<Row> kRows = {
    // IOCTL_TV_CREATE_IMAGE_FILE
    {"create image: input below 18", IOCTL_TV_CREATE_IMAGE_FILE, [](auto, auto &, auto &) { return Sized(17); }, 4, IBS,
     0},
    {"create image: output not 4", IOCTL_TV_CREATE_IMAGE_FILE,
     [](auto, auto &image, auto &) { return CreateImage(image, 0, (USHORT)(image.size() * 2)); }, 8, BTS, 0},
    {"create image: no output", IOCTL_TV_CREATE_IMAGE_FILE,
     [](auto, auto &image, auto &) { return CreateImage(image, 0, (USHORT)(image.size() * 2)); }, 0, BTS, 0},
    {"create image: length not 18 + path + label", IOCTL_TV_CREATE_IMAGE_FILE,
     [](auto, auto &image, auto &) { return CreateImage(image, 0, (USHORT)(image.size() * 2), 2); }, 4, IBS, 0},
    {"create image: path of 1 byte", IOCTL_TV_CREATE_IMAGE_FILE,
     [](auto, auto &image, auto &) { return CreateImage(image, 0, 1); }, 4, PSB, 0},
    {"create image: existing file without overwrite", IOCTL_TV_CREATE_IMAGE_FILE,
     [](auto, auto &, auto &existing) { return CreateImage(existing, 0, (USHORT)(existing.size() * 2)); }, 4,
     STATUS_OBJECT_NAME_COLLISION, 0},
    // IOCTL_TV_MOUNT_IMAGE
    {"mount: output not 16", IOCTL_TV_MOUNT_IMAGE, [](auto, auto &, auto &) { return MountImage(0, 2, 10); }, 15, IBS,
     0},
    {"mount: input below 8", IOCTL_TV_MOUNT_IMAGE, [](auto, auto &, auto &) { return Sized(7); }, 16, IBS, 0},
    {"mount: length not path + 8", IOCTL_TV_MOUNT_IMAGE, [](auto, auto &, auto &) { return MountImage(0, 2, 12); }, 16,
     IP, 0},
    {"mount: memory flag", IOCTL_TV_MOUNT_IMAGE, [](auto, auto &, auto &) { return MountImage(0x8, 2, 10); }, 16, IP,
     0},
    {"mount: path below 2", IOCTL_TV_MOUNT_IMAGE, [](auto, auto &, auto &) { return MountImage(0, 0, 8); }, 16,
     STATUS_SUCCESS, 16, PSB, 7},
    // IOCTL_TV_CREATE_MEMORY_VOLUME
    {"memory: output not 16", IOCTL_TV_CREATE_MEMORY_VOLUME,
     [](auto, auto &, auto &) { return MemoryVolume(0x8, 0, 30); }, 0, IBS, 0},
    {"memory: input below 30", IOCTL_TV_CREATE_MEMORY_VOLUME, [](auto, auto &, auto &) { return Sized(29); }, 16, IBS,
     0},
    {"memory: length not 30 + label + path", IOCTL_TV_CREATE_MEMORY_VOLUME,
     [](auto, auto &, auto &) { return MemoryVolume(0x8, 4, 30); }, 16, IUB, 0},
    {"memory: memory flag clear", IOCTL_TV_CREATE_MEMORY_VOLUME,
     [](auto, auto &, auto &) { return MemoryVolume(0, 0, 30); }, 16, IP, 0},
    {"memory: path of 1 byte", IOCTL_TV_CREATE_MEMORY_VOLUME,
     [](auto, auto &, auto &) { return MemoryVolume(0x8, 1, 31); }, 16, STATUS_SUCCESS, 16, PSB, 7},
    // IOCTL_TV_UNMOUNT
    {"unmount: input not 9", IOCTL_TV_UNMOUNT, [](auto volume, auto &, auto &) { return Raw(volume); }, 0, IBS, 0},
    {"unmount: handle 0", IOCTL_TV_UNMOUNT, [](auto, auto &, auto &) { return Sized(9); }, 0, IH, 0},
    {"unmount: unknown handle", IOCTL_TV_UNMOUNT,
     [](auto, auto &, auto &) {
         // Has the required length and a non-zero handle, so the refusal has to come from looking
         // the handle up.
         return Raw(TvUnmountRequest{kBogusHandle, 1});
     },
     0, IH, 0},
    // IOCTL_TV_SAVE_IMAGE
    {"save: input below 16", IOCTL_TV_SAVE_IMAGE, [](auto volume, auto &, auto &) { return Save(volume, 0, 15); }, 0,
     IBS, 0},
    {"save: length not path + 16", IOCTL_TV_SAVE_IMAGE, [](auto volume, auto &, auto &) { return Save(volume, 4, 16); },
     0, IBS, 0},
    {"save: path of 1 byte", IOCTL_TV_SAVE_IMAGE, [](auto volume, auto &, auto &) { return Save(volume, 1, 17); }, 0,
     PSB, 0},
    {"save: unknown handle", IOCTL_TV_SAVE_IMAGE, [](auto, auto &, auto &) { return Save(kBogusHandle, 0, 16); }, 0, IH,
     0},
    {"save: a memory volume without image", IOCTL_TV_SAVE_IMAGE,
     [](auto volume, auto &, auto &) { return Save(volume, 0, 16); }, 0, IDS, 0},
    // IOCTL_TV_GET_DEVICE_NAME
    {"device name: input not 8", IOCTL_TV_GET_DEVICE_NAME, [](auto, auto &, auto &) { return Sized(9); }, 64, IBS, 0},
    {"device name: unknown handle", IOCTL_TV_GET_DEVICE_NAME, [](auto, auto &, auto &) { return Raw(kBogusHandle); },
     64, IH, 0},
    {"device name: output too short", IOCTL_TV_GET_DEVICE_NAME, [](auto volume, auto &, auto &) { return Raw(volume); },
     4, BTS, 0},
    // IOCTL_TV_REGISTER_CLIENT
    {"client: input not 16", IOCTL_TV_REGISTER_CLIENT, [](auto, auto &, auto &) { return Sized(8); }, 0, IBS, 0},
    {"client: thread 0", IOCTL_TV_REGISTER_CLIENT, [](auto, auto &, auto &) { return Sized(16); }, 0, IP, 0},
    {"client: not a thread handle", IOCTL_TV_REGISTER_CLIENT,
     [](auto, auto &, auto &) {
         // Non-zero values get past the check that refuses thread 0 with IP, so that resolving the
         // handle is what fails, with IH.
         return Raw(TvRegisterClientRequest{0x4242, 0x1000});
     },
     0, IH, 0},
    // IOCTL_TV_QUERY_VOLUME
    {"query: input not 8", IOCTL_TV_QUERY_VOLUME, [](auto, auto &, auto &) { return Sized(7); }, 144, IBS, 0},
    {"query: output not 144", IOCTL_TV_QUERY_VOLUME, [](auto volume, auto &, auto &) { return Raw(volume); }, 143, BTS,
     0},
    {"query: unknown handle", IOCTL_TV_QUERY_VOLUME, [](auto, auto &, auto &) { return Raw(kBogusHandle); }, 144, IH,
     0},
    // IOCTL_TV_ENUM_VOLUMES
    {"enum: output too short", IOCTL_TV_ENUM_VOLUMES, [](auto, auto &, auto &) { return Sized(0); }, 4, BTS, 0},
    {"enum: input neither 0 nor 4", IOCTL_TV_ENUM_VOLUMES, [](auto, auto &, auto &) { return Sized(3); }, 8, IP, 0},
    {"enum: unknown flag", IOCTL_TV_ENUM_VOLUMES,
     [](auto, auto &, auto &) { return Raw(TvEnumVolumesRequest{TV_ENUM_RECORDS | 0x2}); }, 152, IP, 0},
    {"enum: records output too short", IOCTL_TV_ENUM_VOLUMES,
     [](auto, auto &, auto &) { return Raw(TvEnumVolumesRequest{TV_ENUM_RECORDS}); }, 151, BTS, 0},
    // IOCTL_TV_SET_LINK
    {"link: input not 80", IOCTL_TV_SET_LINK, [](auto, auto &, auto &) { return Sized(79); }, 0, IBS, 0},
    {"link: 27 additional letters", IOCTL_TV_SET_LINK, [](auto volume, auto &, auto &) { return Link(volume, 1, 27); },
     0, IP, 0},
    {"link: unknown handle", IOCTL_TV_SET_LINK, [](auto, auto &, auto &) { return Link(kBogusHandle, 1, 0); }, 0, IH,
     0},
    {"link: operation 3", IOCTL_TV_SET_LINK, [](auto volume, auto &, auto &) { return Link(volume, 3, 0); }, 0, IDR, 0},
    // IOCTL_TV_GET_IMAGE_PATH
    {"image path: input not 8", IOCTL_TV_GET_IMAGE_PATH, [](auto, auto &, auto &) { return Sized(16); }, 64, IBS, 0},
    {"image path: unknown handle", IOCTL_TV_GET_IMAGE_PATH, [](auto, auto &, auto &) { return Raw(kBogusHandle); }, 64,
     IH, 0},
    // IOCTL_TV_SET_PROPERTIES
    {"properties: input not 16", IOCTL_TV_SET_PROPERTIES,
     [](auto volume, auto &, auto &) { return Record16<TvSetPropertiesRequest>(volume, 15); }, 0, IBS, 0},
    {"properties: unknown handle", IOCTL_TV_SET_PROPERTIES,
     [](auto, auto &, auto &) { return Record16<TvSetPropertiesRequest>(kBogusHandle); }, 0, IH, 0},
    // IOCTL_TV_ADD_AUTO_VOLUME
    {"auto: input below 95", IOCTL_TV_ADD_AUTO_VOLUME, [](auto, auto &, auto &) { return Sized(94); }, 0, IBS, 0},
    {"auto: length not 95 + parts", IOCTL_TV_ADD_AUTO_VOLUME,
     [](auto, auto &, auto &) { return Auto(u'E', 0, 0, 0, {}, 2); }, 0, IBS, 0},
    {"auto: 27 additional letters", IOCTL_TV_ADD_AUTO_VOLUME,
     [](auto, auto &, auto &) { return Auto(u'E', 0, 27, 0, {}); }, 0, IP, 0},
    {"auto: folders do not fill their length", IOCTL_TV_ADD_AUTO_VOLUME,
     [](auto, auto &, auto &) { return Auto(u'E', 0, 0, 9, {4, 0, 'D', 0, ':', 0, 4, 0, 'E'}); }, 0, IBS, 0},
    {"auto: letter not A-Z", IOCTL_TV_ADD_AUTO_VOLUME, [](auto, auto &, auto &) { return Auto(u'1', 0, 0, 0, {}); }, 0,
     IP, 0},
    {"auto: file system 5", IOCTL_TV_ADD_AUTO_VOLUME, [](auto, auto &, auto &) { return Auto(u'E', 5, 0, 0, {}); }, 0,
     IP, 0},
    // IOCTL_TV_GET_AUTO_VOLUMES
    {"auto list: output too short", IOCTL_TV_GET_AUTO_VOLUMES, [](auto, auto &, auto &) { return Sized(0); }, 3, BTS,
     0},
    // IOCTL_TV_DELETE_AUTO_VOLUME
    {"auto delete: input not 2", IOCTL_TV_DELETE_AUTO_VOLUME, [](auto, auto &, auto &) { return Sized(3); }, 0, IBS, 0},
    {"auto delete: a digit", IOCTL_TV_DELETE_AUTO_VOLUME, [](auto, auto &, auto &) { return Letter(u'1'); }, 0, IP, 0},
    {"auto delete: a path separator", IOCTL_TV_DELETE_AUTO_VOLUME, [](auto, auto &, auto &) { return Letter(u'\\'); },
     0, IP, 0},
    {"auto delete: a letter beyond Z", IOCTL_TV_DELETE_AUTO_VOLUME,
     [](auto, auto &, auto &) { return Letter(u'\u00C4'); }, 0, IP, 0},
    // IOCTL_TV_DELETE_ALL_AUTO_VOLUMES has no checks; an unknown code stands in its place.
    {"unknown code", 0x222050, [](auto, auto &, auto &) { return Sized(0); }, 0, IDR, 0},
    // IOCTL_TV_FORMAT_VOLUME
    {"format: input below 22", IOCTL_TV_FORMAT_VOLUME,
     [](auto volume, auto &, auto &) { return Format(volume, 1, 0, 21); }, 0, IBS, 0},
    {"format: length not 22 + label", IOCTL_TV_FORMAT_VOLUME,
     [](auto volume, auto &, auto &) { return Format(volume, 1, 3, 22); }, 0, IBS, 0},
    {"format: unknown handle", IOCTL_TV_FORMAT_VOLUME,
     [](auto, auto &, auto &) { return Format(kBogusHandle, 1, 0, 22); }, 0, IH, 0},
    {"format: file system 5", IOCTL_TV_FORMAT_VOLUME,
     [](auto volume, auto &, auto &) { return Format(volume, 5, 0, 22); }, 0, IP, 0},
    // IOCTL_TV_SET_FLUSH_STATE
    {"flush: input not 16", IOCTL_TV_SET_FLUSH_STATE,
     [](auto volume, auto &, auto &) { return Record16<TvFlushStateRequest>(volume, 17); }, 0, IBS, 0},
    {"flush: unknown handle", IOCTL_TV_SET_FLUSH_STATE,
     [](auto, auto &, auto &) { return Record16<TvFlushStateRequest>(kBogusHandle); }, 0, IH, 0},
    {"flush: a memory volume without image", IOCTL_TV_SET_FLUSH_STATE,
     [](auto volume, auto &, auto &) { return Record16<TvFlushStateRequest>(volume); }, 0, IDS, 0},
    // IOCTL_TV_RESIZE_VOLUME
    {"resize: input not 16", IOCTL_TV_RESIZE_VOLUME, [](auto volume, auto &, auto &) { return Raw(volume); }, 12, IBS,
     0},
    {"resize: output not 12", IOCTL_TV_RESIZE_VOLUME,
     [](auto volume, auto &, auto &) { return Raw(TvResizeRequest{volume, 16ull << 20}); }, 16, BTS, 0},
    {"resize: unknown handle", IOCTL_TV_RESIZE_VOLUME,
     [](auto, auto &, auto &) { return Raw(TvResizeRequest{kBogusHandle, 16ull << 20}); }, 12, IH, 0},
    // IOCTL_TV_GET_SETTINGS, IOCTL_TV_SET_SETTINGS
    {"get settings: output below 4", IOCTL_TV_GET_SETTINGS, [](auto, auto &, auto &) { return Sized(0); }, 3, IBS, 0},
    {"set settings: input below 4", IOCTL_TV_SET_SETTINGS, [](auto, auto &, auto &) { return Sized(3); }, 0, IBS, 0},
};

class ControlChecksTest : public EngineDriverTest {
protected:
    // Gathers the state through control codes, the client count and the files on disk. It runs
    // before the first row and again after each one, so anything added here must only read; a side
    // effect would be blamed on the row just run.
    EngineState Snapshot(TvVolumeHandle volume) {
        EngineState state = {};
        state.volumes = ListVolumes();
        state.volume = Query(volume);
        state.autoVolumes = AutoVolumes().size();
        ControlReply settings = Control(IOCTL_TV_GET_SETTINGS, {}, 4);
        state.settings = Read<ULONG>(settings.Output);
        // Read by calling the engine directly and not through a control code. The client rows must
        // leave this count alone.
        state.clients = VolClientCount();
        state.imageExists = std::filesystem::exists(folder_ + "/new.img");
        std::ifstream in(folder_ + "/existing.img", std::ios::binary);
        // The empty braces stand for the end-of-stream iterator, so the whole file is read. Binary
        // mode keeps the bytes as they are on disk.
        state.collisionBytes.assign(std::istreambuf_iterator<char>(in), {});
        return state;
    }
};

TEST_F(ControlChecksTest, EveryRejectionHasItsStatusAndChangesNothing) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // first snapshot reads it and before a row tries to create over it.
    std::ofstream(folder_ + "/existing.img") << "not an image";
    // A memory volume without an image, which the save and flush rows expecting IDS depend on.
    TvVolumeHandle volume = CreateVolume();
    ASSERT_NE(volume, 0u);
    // One auto volume, so that its list and count show a change.
    ASSERT_EQ(Control(IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'K', 0x8, 8ull << 20)).Status, STATUS_SUCCESS);
    // The two file names must match those in Snapshot, otherwise it would watch files that the
    // rows do not touch.
    const std::u16string image = NtPath(folder_ + "/new.img");
    const std::u16string existing = NtPath(folder_ + "/existing.img");
    // Taken after the volume and the auto volume are set up, and not refreshed in the loop. A
    // change that stays is reported again by the rows after it, so the first failing row is the
    // one to look at.
    const EngineState before = Snapshot(volume);

    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        ControlReply reply = Control(row.code, row.input(volume, image, existing), row.outputLength);
        // Expectations and not assertions inside the loop, so one wrong answer does not hide the
        // results of the remaining rows; the trace names the row.
        EXPECT_EQ(reply.Status, row.status);
        EXPECT_EQ(reply.Information, row.information);
        // Only these rows return a TvCreateResult. The others may have no output to read it from.
        if (row.createStatus != STATUS_SUCCESS) {
            auto result = Read<TvCreateResult>(reply.Output);
            // The unary plus hands the macro a plain value instead of a reference to a field of
            // the record.
            EXPECT_EQ(+result.Status, row.createStatus);
            // Handle 0 means that no volume was made, in agreement with the checks for a non-zero
            // handle after a successful creation.
            EXPECT_EQ(+result.Handle, 0u);
            EXPECT_EQ(+result.Problem, row.problem);
        }
        EXPECT_TRUE(Snapshot(volume) == before);
    }
    Unmount(volume);
}

// The size queries answer a zero-length output with the size they need.
TEST_F(ControlChecksTest, SizeQueriesReportTheirSize) {
    TvVolumeHandle volume = CreateVolume();
    ASSERT_NE(volume, 0u);
    ControlReply name = Control(IOCTL_TV_GET_DEVICE_NAME, Bytes(volume));
    EXPECT_EQ(name.Status, STATUS_SUCCESS);
    // A two-byte prefix and two bytes per character. The name has 16 characters, 8 for the device
    // prefix and 8 digits, so 2 + 32 = 34 bytes. Only the length of this sample name matters, not
    // its digits.
    EXPECT_EQ(name.Information, 2u + 2u * std::u16string(u"\\Device\\00000000").size());
    // One volume is mounted, and the size asked for equals that of one handle. The 4-byte output
    // in the table is refused because it is neither empty nor large enough.
    EXPECT_EQ(Control(IOCTL_TV_ENUM_VOLUMES).Information, 8u);
    // A record is the 8-byte handle followed by the 144 bytes that a query returns, 152 together.
    EXPECT_EQ(Control(IOCTL_TV_ENUM_VOLUMES, Raw(TvEnumVolumesRequest{TV_ENUM_RECORDS})).Information, 152u);
    // Even with no auto volume added by this test the list takes 4 bytes, which is why the table's
    // 3-byte output is too short.
    EXPECT_EQ(Control(IOCTL_TV_GET_AUTO_VOLUMES).Information, 4u);
    ControlReply path = Control(IOCTL_TV_GET_IMAGE_PATH, Bytes(volume));
    EXPECT_EQ(path.Status, STATUS_SUCCESS);
    // A volume without an image is not an error here: the request succeeds and needs no bytes.
    EXPECT_EQ(path.Information, 0u);
    Unmount(volume);
}

// The enumeration's records are what a query of each listed volume reports.
TEST_F(ControlChecksTest, EnumerationRecordsAnswerAsQueriesDo) {
    // Two volumes, so that the order of the records and the distance between them are tested as
    // well as their contents.
    TvVolumeHandle first = CreateVolume();
    TvVolumeHandle second = CreateVolume();
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    // Room for four records, 608 bytes, where two are needed. The transferred length must then be
    // the 304 bytes filled and not the size of the buffer.
    ControlReply list = Control(IOCTL_TV_ENUM_VOLUMES, Raw(TvEnumVolumesRequest{TV_ENUM_RECORDS}), 4 * 152);
    ASSERT_EQ(list.Status, STATUS_SUCCESS);
    // An assertion, because the loop below copies two records out of the output.
    ASSERT_EQ(list.Information, 2u * sizeof(TvVolumeRecord));
    std::vector<TvVolumeHandle> listed = ListVolumes();
    ASSERT_EQ(listed.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        TvVolumeRecord record;
        // Copied into a local record because the output is a plain byte buffer with no promise of
        // alignment for the structure.
        std::memcpy(&record, list.Output.data() + i * sizeof(record), sizeof(record));
        // Records and plain handles must come in the same order, since they are matched by index.
        EXPECT_EQ(record.Handle, listed[i]);
        TvVolumeInfo queried = Query(listed[i]);
        // Compares the raw bytes, so a field filled by only one of the two requests is caught even
        // if no test names it.
        EXPECT_EQ(std::memcmp(&record.Info, &queried, sizeof(queried)), 0) << "volume " << i;
    }
    Unmount(first);
    Unmount(second);
}

} // namespace
