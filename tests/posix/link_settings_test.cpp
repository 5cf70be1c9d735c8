// Link results, addresses, ports, the sys value, the version query, and the
// link code that must never leave memory.
#include "platform/byte_io.h"
#include "terminal_fixture.h"

namespace {

class LinkSettingsTest : public TerminalTest {};

// Each open takes the next entry of its own list, and the last entry stays in force once the list
// is used up: 5, -3 gives 5, -3, -3.
TEST_F(LinkSettingsTest, OpenResultsFollowTheirListsAndTheLastRepeats) {
    UseSettings("rf_open_results = 5, -3\nnetwork_open_results = -1,-1,0\n");
    EXPECT_EQ(5, qxRfOpen());
    EXPECT_EQ(-3, qxRfOpen());
    EXPECT_EQ(-3, qxRfOpen());
    EXPECT_EQ(-1, qxNetworkOpen(5, 2));
    EXPECT_EQ(-1, qxNetworkOpen(5, 2));
    EXPECT_EQ(0, qxNetworkOpen(5, 2));
    EXPECT_EQ(0, qxNetworkOpen(5, 2));
    qxRfClose();
    qxNetworkClose(5);
    qxNetworkClose(5);
    // The record counts calls, not successes: the two opens that returned -3 are among the three,
    // and a second close of the same network counts again.
    hl::LinkRecordForTest r = hl::LinkRecord();
    EXPECT_EQ(3u, r.rfOpens);
    EXPECT_EQ(1u, r.rfCloses);
    EXPECT_EQ(4u, r.networkOpens);
    EXPECT_EQ(2u, r.networkCloses);
}

TEST_F(LinkSettingsTest, DefaultsBringTheLinkUpAtOnce) {
    EXPECT_EQ(0, qxRfOpen());
    EXPECT_EQ(0, qxNetworkOpen(5, 2));
}

TEST_F(LinkSettingsTest, AddressesAndPortsComeFromTheSettings) {
    UseSettings(
        "host_address = 10.20.30.40\nown_address = 192.168.1.2\nhost_port = 4660\nfile_port = "
        "65535\n");
    uint8_t host[4];
    uint8_t own[4];
    qxGetHostAddress(host);
    qxGetLocalAddress(own);
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 40}), std::vector<uint8_t>(host, host + 4));
    EXPECT_EQ((std::vector<uint8_t>{192, 168, 1, 2}), std::vector<uint8_t>(own, own + 4));
    uint8_t ports[8];
    // The filler shows that the call writes all eight bytes, including the zeros in the middle.
    memset(ports, 0xAA, sizeof(ports));
    qxGetHostPorts(ports);
    // The host port is in bytes 0 and 1, low byte first, so 4660 = 0x1234 becomes 34 12. Bytes 2
    // to 5 are zero and the file port follows in bytes 6 and 7.
    EXPECT_EQ((std::vector<uint8_t>{0x34, 0x12, 0, 0, 0, 0, 0xFF, 0xFF}),
              std::vector<uint8_t>(ports, ports + 8));
}

TEST_F(LinkSettingsTest, SysValueStartsFromTheSettingsAndIsChangedInMemory) {
    UseSettings("sys_value = 12\n");
    EXPECT_EQ(12, qxGetSysValue(5, 0));
    // The first argument selects the value: 4 gives 0 even while the setting is 12.
    EXPECT_EQ(0, qxGetSysValue(4, 0));
    qxSetSysValue(0);
    EXPECT_EQ(0, qxGetSysValue(5, 0));
    qxSetSysValue(-2);
    EXPECT_EQ(-2, qxGetSysValue(5, 0));
    // Unlike the host ports, a changed sys value is not stored in the settings file.
    EXPECT_EQ("sys_value = 12\n", ReadFile(settingsPath_));
}

TEST_F(LinkSettingsTest, VersionQueryReportsTheMajorVersion) {
    UseSettings("os_major_version = 6\n");
    uint8_t record[QX_VERSION_RECORD_SIZE];
    memset(record, 0xAA, sizeof(record));
    // The caller states the record's size in its first four bytes, and the query fills the record
    // when that size matches.
    hl::StoreU32(record, QX_VERSION_RECORD_SIZE);
    EXPECT_EQ(1, qxGetVersionEx(record));
    EXPECT_EQ(QX_VERSION_RECORD_SIZE, hl::LoadU32(record));
    EXPECT_EQ(6u, hl::LoadU32(record + QX_VERSION_MAJOR_OFFSET));
    EXPECT_EQ(0u, hl::LoadU32(record + 8));

    hl::StoreU32(record, 100);  // a record of another size is not filled
    // The marker would be overwritten if the query filled the record before it checked the size.
    record[QX_VERSION_MAJOR_OFFSET] = 0x55;
    EXPECT_EQ(0, qxGetVersionEx(record));
    EXPECT_EQ(0x55, record[QX_VERSION_MAJOR_OFFSET]);
    EXPECT_EQ(0, qxGetVersionEx(nullptr));
}

TEST_F(LinkSettingsTest, LinkProfileIsKept) {
    uint8_t profile[36];
    // The bytes run from 1 to 36, all different and none zero, so a shifted or shortened copy
    // cannot compare equal.
    for (int i = 0; i < 36; ++i) profile[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(0, qxSetLinkProfile(0, profile));
    hl::LinkRecordForTest r = hl::LinkRecord();
    EXPECT_TRUE(r.hasProfile);
    EXPECT_EQ(0, memcmp(profile, r.profile, 36));
    EXPECT_EQ(-1, qxSetLinkProfile(0, nullptr));
}

TEST_F(LinkSettingsTest, LinkCodeLengthIsChecked) {
    uint8_t record[17] = {};
    // The first four bytes hold the length and 13 bytes remain for the code, so 14 is one too
    // many. The refusal must leave no code behind.
    hl::StoreU32(record, 14);
    EXPECT_EQ(-1, qxSetLinkCode(record));
    EXPECT_FALSE(hl::LinkRecord().hasLinkCode);
    // An empty code is accepted and differs from having none: hasLinkCode turns true with a length
    // of 0.
    hl::StoreU32(record, 0);
    EXPECT_EQ(0, qxSetLinkCode(record));
    EXPECT_TRUE(hl::LinkRecord().hasLinkCode);
    EXPECT_EQ(0u, hl::LinkRecord().linkCodeLength);
    EXPECT_EQ(-1, qxSetLinkCode(nullptr));
}

// The code is a radio key: whatever else happens, it shows up in no file
// and on no console.
TEST_F(LinkSettingsTest, LinkCodeIsNeverWrittenOrPrinted) {
    WriteFile(settingsPath_, "host_port = 5000\nbad line\nunknown = 1\n");
    ReloadCapturingStderr();
    const char kCode[] = "SECRETRADIO13";
    uint8_t record[17];
    hl::StoreU32(record, 13);
    // The 13 characters fill bytes 4 to 16 exactly, without the closing NUL of the literal.
    memcpy(record + 4, kCode, 13);

    ::testing::internal::CaptureStderr();
    // The code is set before the steps that write or print, so the port rewrite, the text file and
    // the reload all run while the terminal holds it.
    EXPECT_EQ(0, qxSetLinkCode(record));
    uint8_t ports[8] = {};
    hl::StoreU16(ports, 6000);
    hl::StoreU16(ports + 6, 6001);
    EXPECT_EQ(0, qxSetHostPorts(ports));
    int32_t h = qxFileOpen("trace.txt", "a");
    ASSERT_GE(h, 0);
    qxFileWriteText(h, "line\n");
    qxFileClose(h);
    hl::ReloadSettingsForTest();  // reports the bad lines again
    std::string console = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(13u, hl::LinkRecord().linkCodeLength);
    // This proves that the console output was really captured; an empty capture would pass the
    // next check for nothing.
    EXPECT_NE(std::string::npos, console.find("unknown key"));
    // A search for the first letters alone also finds a copy that was cut short.
    EXPECT_EQ(std::string::npos, console.find("SECRET"));
    // No root is set, so trace.txt lies in the settings folder as well and is searched along with
    // the rewritten settings.
    for (const std::string& name : FolderNames()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::string::npos, ReadFile(dir_ + "/" + name).find("SECRET"));
    }
}

}  // namespace
