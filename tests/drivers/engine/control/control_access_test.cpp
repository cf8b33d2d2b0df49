// The access rule: while "AllowUserAccess" is 0 only administrators send the codes that
// change volumes, images or auto volumes; absent counts as 1; the setting itself always
// needs an administrator. Each code is sent with an input its checks refuse, so a caller
// that passes the rule sees the check's status and nothing happens.
#include "engine_driver_fixture.h"

#include "registry.h"

namespace {

constexpr ULONG kCodes[] = {
    IOCTL_TV_CREATE_IMAGE_FILE, IOCTL_TV_MOUNT_IMAGE,         IOCTL_TV_CREATE_MEMORY_VOLUME,
    IOCTL_TV_UNMOUNT,           IOCTL_TV_SAVE_IMAGE,          IOCTL_TV_GET_DEVICE_NAME,
    IOCTL_TV_REGISTER_CLIENT,   IOCTL_TV_QUERY_VOLUME,        IOCTL_TV_ENUM_VOLUMES,
    IOCTL_TV_SET_LINK,          IOCTL_TV_GET_IMAGE_PATH,      IOCTL_TV_SET_PROPERTIES,
    IOCTL_TV_ADD_AUTO_VOLUME,   IOCTL_TV_GET_AUTO_VOLUMES,    IOCTL_TV_DELETE_AUTO_VOLUME,
    IOCTL_TV_DELETE_ALL_AUTO_VOLUMES, IOCTL_TV_FORMAT_VOLUME, IOCTL_TV_SET_FLUSH_STATE,
    IOCTL_TV_RESIZE_VOLUME,     IOCTL_TV_GET_SETTINGS,        IOCTL_TV_SET_SETTINGS,
};
static_assert(std::size(kCodes) == 21);

// The thirteen codes the rule gates.
bool Gated(ULONG code)
{
    switch (code) {
    case IOCTL_TV_CREATE_IMAGE_FILE: case IOCTL_TV_MOUNT_IMAGE: case IOCTL_TV_CREATE_MEMORY_VOLUME:
    case IOCTL_TV_UNMOUNT: case IOCTL_TV_SAVE_IMAGE: case IOCTL_TV_SET_LINK: case IOCTL_TV_SET_PROPERTIES:
    case IOCTL_TV_ADD_AUTO_VOLUME: case IOCTL_TV_DELETE_AUTO_VOLUME: case IOCTL_TV_DELETE_ALL_AUTO_VOLUMES:
    case IOCTL_TV_FORMAT_VOLUME: case IOCTL_TV_SET_FLUSH_STATE: case IOCTL_TV_RESIZE_VOLUME:
        return true;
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

const Cell kCells[] = {
    {"user, AllowUserAccess 0", Setting::Zero, false},   {"user, AllowUserAccess 1", Setting::One, false},
    {"user, AllowUserAccess absent", Setting::Absent, false}, {"admin, AllowUserAccess 0", Setting::Zero, true},
    {"admin, AllowUserAccess 1", Setting::One, true},    {"admin, AllowUserAccess absent", Setting::Absent, true},
};

class ControlAccessTest : public EngineDriverTest {
protected:
    void Apply(Setting setting)
    {
        ULONG value = setting == Setting::One ? 1 : 0;
        if (setting == Setting::Absent) {
            DeleteOption(u"AllowUserAccess");
        } else {
            SetOption(u"AllowUserAccess", REG_DWORD, &value, sizeof(value));
        }
        RestartEngine(); // read once at start
    }
};

TEST_F(ControlAccessTest, Matrix)
{
    for (const Cell &cell : kCells) {
        SCOPED_TRACE(cell.name);
        Apply(cell.setting);
        EngineCaller caller(4242 + (cell.administrator ? 1 : 0), cell.administrator);
        bool usersAllowed = cell.setting != Setting::Zero;
        for (ULONG code : kCodes) {
            SCOPED_TRACE(code);
            bool denied = code == IOCTL_TV_SET_SETTINGS ? !cell.administrator
                                                        : Gated(code) && !usersAllowed && !cell.administrator;
            ControlReply reply = ControlAs(caller, code, std::vector<UCHAR>(1, 0), 0);
            if (denied) {
                EXPECT_EQ(reply.Status, STATUS_ACCESS_DENIED);
                EXPECT_EQ(reply.Information, 0u);
            } else {
                EXPECT_NE(reply.Status, STATUS_ACCESS_DENIED);
            }
        }
        ControlReply settings = ControlAs(caller, IOCTL_TV_GET_SETTINGS, {}, 4);
        ASSERT_EQ(settings.Status, STATUS_SUCCESS);
        EXPECT_EQ(Read<ULONG>(settings.Output), usersAllowed ? 1u : 0u);
    }
}

// The codes at work, not only refused: an ordinary user queries a volume but may not
// change it while users are kept out, and does once they are let in.
TEST_F(ControlAccessTest, UserChangesVolumesOnlyWhenAllowed)
{
    Apply(Setting::Zero);
    TvVolumeHandle volume = CreateVolume();
    ASSERT_NE(volume, 0u);
    EngineCaller user(4242, false);
    EngineCaller admin(4243, true);
    EXPECT_EQ(ControlAs(user, IOCTL_TV_QUERY_VOLUME, Bytes(volume), 144).Status, STATUS_SUCCESS);
    TvSetPropertiesRequest properties = {volume, 0x1, 0};
    EXPECT_EQ(ControlAs(user, IOCTL_TV_SET_PROPERTIES, Bytes(properties)).Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(+Query(volume).Properties, 0u);

    // Value 5 counts as "allowed" and is stored as it came.
    TvSettings five = {5};
    EXPECT_EQ(ControlAs(user, IOCTL_TV_SET_SETTINGS, Bytes(five)).Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(ControlAs(admin, IOCTL_TV_SET_SETTINGS, Bytes(five)).Status, STATUS_SUCCESS);
    EXPECT_EQ(Read<ULONG>(ControlAs(user, IOCTL_TV_GET_SETTINGS, {}, 4).Output), 1u);
    {
        HANDLE options = OpenKey(kOptions);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"AllowUserAccess");
        ULONG stored = 0;
        EXPECT_EQ(PxQueryValueFixed(options, &name, REG_DWORD, &stored, sizeof(stored)), STATUS_SUCCESS);
        EXPECT_EQ(stored, 5u);
        ZwClose(options);
    }

    EXPECT_EQ(ControlAs(user, IOCTL_TV_SET_PROPERTIES, Bytes(properties)).Status, STATUS_SUCCESS);
    EXPECT_EQ(+Query(volume).Properties, 0x1u);
    Unmount(volume);
}

} // namespace
