// The access rule: while "AllowUserAccess" is 0 only administrators send the codes that
// change volumes, images or auto volumes; absent counts as 1; the setting itself always
// needs an administrator. Each code is sent with an input its checks refuse, so a caller
// that passes the rule sees the check's status and nothing happens.
#include "engine_driver_fixture.h"

#include "registry.h"

#include <algorithm>
#include <functional>
#include <string>

namespace {

// Matrix sends each of these in every cell, gated or not, so it checks both what is refused and
// what is let through.
constexpr ULONG kCodes[] = {
    IOCTL_TV_CREATE_IMAGE_FILE,    IOCTL_TV_MOUNT_IMAGE,
    IOCTL_TV_CREATE_MEMORY_VOLUME, IOCTL_TV_UNMOUNT,
    IOCTL_TV_SAVE_IMAGE,           IOCTL_TV_GET_DEVICE_NAME,
    IOCTL_TV_REGISTER_CLIENT,      IOCTL_TV_QUERY_VOLUME,
    IOCTL_TV_ENUM_VOLUMES,         IOCTL_TV_SET_LINK,
    IOCTL_TV_GET_IMAGE_PATH,       IOCTL_TV_SET_PROPERTIES,
    IOCTL_TV_ADD_AUTO_VOLUME,      IOCTL_TV_GET_AUTO_VOLUMES,
    IOCTL_TV_DELETE_AUTO_VOLUME,   IOCTL_TV_DELETE_ALL_AUTO_VOLUMES,
    IOCTL_TV_FORMAT_VOLUME,        IOCTL_TV_SET_FLUSH_STATE,
    IOCTL_TV_RESIZE_VOLUME,        IOCTL_TV_GET_SETTINGS,
    IOCTL_TV_SET_SETTINGS,
};
// A new code needs this count raised and, if the rule covers it, a case in Gated; without one it
// falls to the default there and Matrix expects ordinary users to pass.
static_assert(std::size(kCodes) == 21);

// The thirteen codes the rule gates.
bool Gated(ULONG code) {
    switch (code) {
    case IOCTL_TV_CREATE_IMAGE_FILE:
    case IOCTL_TV_MOUNT_IMAGE:
    case IOCTL_TV_CREATE_MEMORY_VOLUME:
    case IOCTL_TV_UNMOUNT:
    case IOCTL_TV_SAVE_IMAGE:
    case IOCTL_TV_SET_LINK:
    case IOCTL_TV_SET_PROPERTIES:
    case IOCTL_TV_ADD_AUTO_VOLUME:
    case IOCTL_TV_DELETE_AUTO_VOLUME:
    case IOCTL_TV_DELETE_ALL_AUTO_VOLUMES:
    case IOCTL_TV_FORMAT_VOLUME:
    case IOCTL_TV_SET_FLUSH_STATE:
    case IOCTL_TV_RESIZE_VOLUME:
        return true;
    // Eight codes of kCodes end here: seven that read or register, and IOCTL_TV_SET_SETTINGS,
    // which Matrix judges by its own stricter condition.
    default:
        return false;
    }
}

enum class Setting { Zero, One, Absent };

struct Cell {
    const char *name;
    Setting setting;
    bool administrator;
};

// Each of the three settings is paired with both kinds of caller. The name goes into the trace, so
// a failure tells which cell it came from.
const Cell kCells[] = {
    {"user, AllowUserAccess 0", Setting::Zero, false},        {"user, AllowUserAccess 1", Setting::One, false},
    {"user, AllowUserAccess absent", Setting::Absent, false}, {"admin, AllowUserAccess 0", Setting::Zero, true},
    {"admin, AllowUserAccess 1", Setting::One, true},         {"admin, AllowUserAccess absent", Setting::Absent, true},
};

class ControlAccessTest : public EngineDriverTest {
protected:
    // Puts the registry value into the wanted state and restarts the engine, so each cell begins
    // with a freshly read setting.
    void Apply(Setting setting) {
        ULONG value = setting == Setting::One ? 1 : 0;
        if (setting == Setting::Absent) {
            // The cell before may have stored a value, so absence has to be made by deleting it.
            DeleteOption(u"AllowUserAccess");
        } else {
            SetOption(u"AllowUserAccess", REG_DWORD, &value, sizeof(value));
        }
        RestartEngine(); // read once at start
    }
};

TEST_F(ControlAccessTest, Matrix) {
    for (const Cell &cell : kCells) {
        SCOPED_TRACE(cell.name);
        Apply(cell.setting);
        EngineCaller caller(4242 + (cell.administrator ? 1 : 0), cell.administrator);
        // Absent is grouped with One here; only a stored 0 keeps users out.
        bool usersAllowed = cell.setting != Setting::Zero;
        for (ULONG code : kCodes) {
            SCOPED_TRACE(code);
            // For a user with the setting at 0, IOCTL_TV_UNMOUNT gives true && true && true, so it
            // is denied; with the setting absent the middle term is false and it passes.
            // IOCTL_TV_SET_SETTINGS skips the setting and is denied to a user even at 1.
            bool denied = code == IOCTL_TV_SET_SETTINGS ? !cell.administrator
                                                        : Gated(code) && !usersAllowed && !cell.administrator;
            ControlReply reply = ControlAs(caller, code, std::vector<UCHAR>(1, 0), 0);
            if (denied) {
                EXPECT_EQ(reply.Status, STATUS_ACCESS_DENIED);
                EXPECT_EQ(reply.Information, 0u);
            } else {
                // Past the rule each code fails its own checks with its own status, so only the
                // access status is ruled out.
                EXPECT_NE(reply.Status, STATUS_ACCESS_DENIED);
            }
        }
        // Read after the loop, this also shows that no code changed the setting: had the single
        // zero byte been accepted by IOCTL_TV_SET_SETTINGS, an administrator's cell at 1 would now
        // read 0.
        ControlReply settings = ControlAs(caller, IOCTL_TV_GET_SETTINGS, {}, 4);
        ASSERT_EQ(settings.Status, STATUS_SUCCESS);
        EXPECT_EQ(Read<ULONG>(settings.Output), usersAllowed ? 1u : 0u);
    }
}

// A memory volume of 8 MiB made by the caller's own request; its handle, or 0.
TvVolumeHandle CreateVolumeAs(EngineCaller &caller) {
    ControlReply reply = EngineDriverTest::ControlAs(
        caller, IOCTL_TV_CREATE_MEMORY_VOLUME, EngineDriverTest::MemoryVolumeRequest(8ull << 20, 0x8 | 0x800), 16);
    // The result carries a status of its own beside the request's, so both are checked before the
    // handle is used.
    EXPECT_EQ(reply.Status, STATUS_SUCCESS);
    auto result = EngineDriverTest::Read<TvCreateResult>(reply.Output);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    return result.Handle;
}

// The codes at work, not only refused: an ordinary user queries its volume but may not
// change it while users are kept out, and does once they are let in.
TEST_F(ControlAccessTest, UserChangesVolumesOnlyWhenAllowed) {
    EngineCaller user(4242, false);
    EngineCaller admin(4243, true);
    // The volume has to exist before users are shut out, since creating one is gated too.
    TvVolumeHandle volume = CreateVolumeAs(user);
    ASSERT_NE(volume, 0u);
    TvSettings zero = {0};
    // Set through the control device rather than the registry: the new value must take effect at
    // once, without a restart.
    ASSERT_EQ(ControlAs(admin, IOCTL_TV_SET_SETTINGS, Bytes(zero)).Status, STATUS_SUCCESS);
    EXPECT_EQ(ControlAs(user, IOCTL_TV_QUERY_VOLUME, Bytes(volume), 144).Status, STATUS_SUCCESS);
    // A property bit the engine keeps and reports; saving at shutdown needs an image.
    TvSetPropertiesRequest properties = {volume, 0x100, 0};
    EXPECT_EQ(ControlAs(user, IOCTL_TV_SET_PROPERTIES, Bytes(properties)).Status, STATUS_ACCESS_DENIED);
    // The refused request must leave no trace. The unary plus hands the macro a copy of the field
    // instead of a reference to it.
    EXPECT_EQ(+Query(volume).Properties, 0u);

    // Value 5 counts as "allowed" and is stored as it came.
    TvSettings five = {5};
    // Owning a volume gives no right over the setting, so the same bytes succeed only from the
    // administrator.
    EXPECT_EQ(ControlAs(user, IOCTL_TV_SET_SETTINGS, Bytes(five)).Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(ControlAs(admin, IOCTL_TV_SET_SETTINGS, Bytes(five)).Status, STATUS_SUCCESS);
    // The reply is reduced to 0 or 1, so a stored 5 reads as 1.
    EXPECT_EQ(Read<ULONG>(ControlAs(user, IOCTL_TV_GET_SETTINGS, {}, 4).Output), 1u);
    {
        // Since the reply hides the exact number, the stored value is read straight from the
        // registry.
        HANDLE options = OpenKey(kOptions);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"AllowUserAccess");
        ULONG stored = 0;
        EXPECT_EQ(PxQueryValueFixed(options, &name, REG_DWORD, &stored, sizeof(stored)), STATUS_SUCCESS);
        EXPECT_EQ(stored, 5u);
        ZwClose(options);
    }

    // The very request refused above, sent again by the same user; only the setting has changed.
    EXPECT_EQ(ControlAs(user, IOCTL_TV_SET_PROPERTIES, Bytes(properties)).Status, STATUS_SUCCESS);
    EXPECT_EQ(+Query(volume).Properties, 0x100u);
    Unmount(volume);
}

// Who may change a volume: its owner (the user whose request made it), an administrator
// and the kernel; another ordinary user is refused and the volume stays as it was. Each
// code is sent with a request that does something when it is let through.
TEST_F(ControlAccessTest, OnlyOwnerAdministratorOrKernelChangesAVolume) {
    enum class Who { Owner, OtherUser, Administrator, Kernel };
    const struct {
        const char *name;
        Who who;
        bool allowed;
    } callers[] = {
        {"owner", Who::Owner, true},
        {"other user", Who::OtherUser, false},
        {"administrator", Who::Administrator, true},
        {"kernel", Who::Kernel, true},
    };
    struct Code {
        const char *name;
        ULONG code;
        // Builds the request from a handle, because each cell of the test makes a new volume and
        // its handle is not known beforehand.
        std::function<std::vector<UCHAR>(TvVolumeHandle)> input;
        ULONG output;
    };
    const Code codes[] = {
        {"unmount", IOCTL_TV_UNMOUNT,
         [](TvVolumeHandle h) {
             return Bytes(TvUnmountRequest{h, 1});
         },
         0},
        {"save", IOCTL_TV_SAVE_IMAGE,
         [](TvVolumeHandle h) {
             std::vector<UCHAR> save = Bytes(TvSaveImageRequest{h, 0, 0});
             save.resize(save.size() + 2); // the terminator of a path that is not there
             return save;
         },
         0},
        {"delete links", IOCTL_TV_SET_LINK,
         [](TvVolumeHandle h) {
             TvLinkRequest link = {};
             link.Operation = TV_LINK_DELETE;
             link.Handle = h;
             return Bytes(link);
         },
         0},
        {"properties", IOCTL_TV_SET_PROPERTIES,
         [](TvVolumeHandle h) {
             return Bytes(TvSetPropertiesRequest{h, 0x1, 0});
         },
         0},
        {"format", IOCTL_TV_FORMAT_VOLUME,
         [](TvVolumeHandle h) {
             TvFormatVolumeRequest format = {};
             format.Handle = h;
             format.FormatSpec = TV_FS_FAT;
             return Bytes(format);
         },
         0},
        {"flush state", IOCTL_TV_SET_FLUSH_STATE,
         [](TvVolumeHandle h) {
             return Bytes(TvFlushStateRequest{h, 0, 0});
         },
         0},
        {"resize", IOCTL_TV_RESIZE_VOLUME,
         [](TvVolumeHandle h) {
             // Asks for 16 MiB on a volume of 8 MiB, so a resize that slipped through would show
             // in the size check below.
             return Bytes(TvResizeRequest{h, 16ull << 20});
         },
         12},
    };
    EngineCaller owner(4242, false);
    // Both are ordinary users and differ only in their number, so a refusal of this one comes from
    // ownership and not from privilege.
    EngineCaller other(4244, false);
    EngineCaller admin(4243, true);
    for (const auto &caller : callers) {
        for (const Code &code : codes) {
            SCOPED_TRACE(std::string(caller.name) + ", " + code.name);
            // A fresh volume for each of the 4 x 7 pairs: an allowed unmount, format or resize
            // would otherwise spoil the state the next pair relies on.
            TvVolumeHandle volume = CreateVolumeAs(owner);
            ASSERT_NE(volume, 0u);
            std::vector<UCHAR> input = code.input(volume);
            ControlReply reply;
            switch (caller.who) {
            case Who::Owner:
                reply = ControlAs(owner, code.code, input, code.output);
                break;
            case Who::OtherUser:
                reply = ControlAs(other, code.code, input, code.output);
                break;
            case Who::Administrator:
                reply = ControlAs(admin, code.code, input, code.output);
                break;
            case Who::Kernel:
                // Control takes no EngineCaller; this is the kernel's own request.
                reply = Control(code.code, input, code.output);
                break;
            }
            if (caller.allowed) {
                // A permitted request may still fail for a reason of its own, such as a save
                // without a path, so only the access status is excluded.
                EXPECT_NE(reply.Status, STATUS_ACCESS_DENIED);
            } else {
                EXPECT_EQ(reply.Status, STATUS_ACCESS_DENIED);
                EXPECT_EQ(reply.Information, 0u);
                // The status alone would not show a change made before the refusal, so the volume
                // is compared with how it was created: still listed, no properties, 8 MiB.
                TvVolumeInfo info = Query(volume);
                EXPECT_NE(info.State & TV_STATE_LISTED, 0u);
                EXPECT_EQ(info.Properties, 0u);
                EXPECT_EQ(info.Size, 8ull << 20);
            }
            // An allowed unmount may already have removed the volume, so it is unmounted here only
            // if it is still listed.
            std::vector<TvVolumeHandle> listed = ListVolumes();
            if (std::find(listed.begin(), listed.end(), volume) != listed.end()) {
                Unmount(volume);
            }
        }
    }
}

// Another user still sees every volume and what it is.
TEST_F(ControlAccessTest, AnyUserQueriesAnotherUsersVolume) {
    EngineCaller owner(4242, false);
    EngineCaller other(4244, false);
    TvVolumeHandle volume = CreateVolumeAs(owner);
    ASSERT_NE(volume, 0u);
    // Listed for others once it has its letter.
    TvLinkRequest link = {};
    link.DriveLetter = u'Q';
    link.Operation = TV_LINK_CREATE;
    link.Handle = volume;
    link.PartitionSelector = TV_ALL_PARTITIONS;
    ASSERT_EQ(ControlAs(owner, IOCTL_TV_SET_LINK, Bytes(link)).Status, STATUS_SUCCESS);
    // The reply has room for eight bytes, from which one handle is read; the volume made above is
    // the one expected there.
    ControlReply list = ControlAs(other, IOCTL_TV_ENUM_VOLUMES, {}, 8);
    EXPECT_EQ(list.Status, STATUS_SUCCESS);
    EXPECT_EQ(Read<TvVolumeHandle>(list.Output), volume);
    EXPECT_EQ(ControlAs(other, IOCTL_TV_QUERY_VOLUME, Bytes(volume), 144).Status, STATUS_SUCCESS);
    EXPECT_EQ(ControlAs(other, IOCTL_TV_GET_DEVICE_NAME, Bytes(volume), 256).Status, STATUS_SUCCESS);
    EXPECT_EQ(ControlAs(other, IOCTL_TV_GET_IMAGE_PATH, Bytes(volume), 256).Status, STATUS_SUCCESS);
    Unmount(volume);
}

// An auto volume made at boot belongs to the user who stored its definition; one an
// administrator stored belongs to no user.
TEST_F(ControlAccessTest, AutoVolumeBelongsToItsDefinitionsOwner) {
    EngineCaller owner(4242, false);
    EngineCaller other(4244, false);
    EngineCaller admin(4243, true);
    ASSERT_EQ(ControlAs(owner, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'M', 0x8, 8ull << 20)).Status,
              STATUS_SUCCESS);
    ASSERT_EQ(ControlAs(admin, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'N', 0x8, 8ull << 20)).Status,
              STATUS_SUCCESS);
    // Handles do not carry over from the definitions: the restart creates the volumes, and they
    // are then found by drive letter.
    RestartEngine();
    TvVolumeHandle stored = 0, administered = 0;
    // Every letter other than M counts as the administrator's, which holds because only M and N
    // were stored.
    for (TvVolumeHandle handle : ListVolumes()) {
        (Query(handle).DriveLetter == u'M' ? stored : administered) = handle;
    }
    ASSERT_NE(stored, 0u);
    ASSERT_NE(administered, 0u);
    const struct {
        const char *name;
        // A reference, so the callers declared above must outlive the table.
        EngineCaller &caller;
        TvVolumeHandle volume;
        NTSTATUS expected;
    } cells[] = {
        {"owner, own definition", owner, stored, STATUS_SUCCESS},
        {"other user, owner's definition", other, stored, STATUS_ACCESS_DENIED},
        {"owner, administrator's definition", owner, administered, STATUS_ACCESS_DENIED},
        {"administrator, owner's definition", admin, stored, STATUS_SUCCESS},
    };
    // The third row is the telling one: a user who owns one auto volume still gets no right to a
    // volume that belongs to no user.
    for (const auto &cell : cells) {
        EXPECT_EQ(ControlAs(cell.caller, IOCTL_TV_SET_PROPERTIES, Bytes(TvSetPropertiesRequest{cell.volume, 0x100, 0}))
                      .Status,
                  cell.expected)
            << cell.name;
    }
}

// Definitions have owners too: only the owner or an administrator replaces or deletes one,
// and an ordinary user's "delete all" deletes only that user's own.
TEST_F(ControlAccessTest, AutoVolumeDefinitionsChangeOnlyForTheirOwner) {
    EngineCaller owner(4242, false);
    EngineCaller other(4244, false);
    EngineCaller admin(4243, true);
    // Lists the stored letters as the administrator, sorted so that comparisons do not depend on
    // the order in which the engine returns them.
    auto definitions = [&] {
        std::u16string letters;
        // Sent without an output buffer, this call only learns the size needed, which comes back
        // in Information; the second call fetches the list.
        ControlReply size = ControlAs(admin, IOCTL_TV_GET_AUTO_VOLUMES);
        ControlReply list = ControlAs(admin, IOCTL_TV_GET_AUTO_VOLUMES, {}, (ULONG)size.Information);
        ULONG count = Read<ULONG>(list.Output);
        // The records follow the count directly, the first at offset 4.
        size_t at = sizeof(ULONG);
        for (ULONG i = 0; i < count; i++) {
            TvAutoVolumeRecord head;
            // Copied out because a record may start at an unaligned offset.
            std::memcpy(&head, list.Output.data() + at, sizeof(head));
            letters += (char16_t)head.DriveLetter;
            // Records vary in length, so the step to the next one is worked out from the head just
            // read.
            at += TvAutoVolumeRecordSize(head);
        }
        std::sort(letters.begin(), letters.end());
        return letters;
    };
    auto add = [&](EngineCaller &caller, WCHAR letter) {
        return ControlAs(caller, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(letter, 0x8, 8ull << 20)).Status;
    };
    auto remove = [&](EngineCaller &caller, WCHAR letter) {
        return ControlAs(caller, IOCTL_TV_DELETE_AUTO_VOLUME, Bytes(letter)).Status;
    };
    ASSERT_EQ(add(owner, u'M'), STATUS_SUCCESS);
    ASSERT_EQ(add(admin, u'N'), STATUS_SUCCESS);
    ASSERT_EQ(add(other, u'O'), STATUS_SUCCESS);
    // Storing under a letter already taken is a replacement, so it needs the same right as a
    // deletion.
    EXPECT_EQ(add(other, u'M'), STATUS_ACCESS_DENIED);
    EXPECT_EQ(add(other, u'N'), STATUS_ACCESS_DENIED);
    EXPECT_EQ(remove(other, u'M'), STATUS_ACCESS_DENIED);
    EXPECT_EQ(remove(owner, u'N'), STATUS_ACCESS_DENIED);
    EXPECT_EQ(add(owner, u'M'), STATUS_SUCCESS) << "the owner replaces its own";
    // All three remain after four refusals, and the owner's second store replaced M rather than
    // adding another.
    EXPECT_EQ(definitions(), u"MNO");
    // Succeeds although M and N stay: definitions of others are passed over, not reported as an
    // error.
    EXPECT_EQ(ControlAs(other, IOCTL_TV_DELETE_ALL_AUTO_VOLUMES).Status, STATUS_SUCCESS);
    EXPECT_EQ(definitions(), u"MN");
    EXPECT_EQ(remove(admin, u'M'), STATUS_SUCCESS);
    // Only N is left by now; an empty list has a count of 0, so the helper returns an empty
    // string.
    EXPECT_EQ(ControlAs(admin, IOCTL_TV_DELETE_ALL_AUTO_VOLUMES).Status, STATUS_SUCCESS);
    EXPECT_EQ(definitions(), u"");
}

} // namespace
