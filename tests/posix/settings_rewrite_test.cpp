// Storing the host ports: only the port lines of a changed port change, the
// file is replaced atomically, a failed write leaves the old file as it was,
// and temporary files of ended processes do not stay.
#include "platform/byte_io.h"
#include "terminal_fixture.h"
#include "tests/support/ended_process.h"

namespace {

// Sets port pairs through qxSetHostPorts and checks the result from three sides: the bytes of the
// settings file, the names left in its folder and the ports this process then reports. Tests that
// start from a file write it first and then load it, because a new port is compared with the
// loaded one and not with the text on disk. The failure tests expect -1, with file, folder and
// loaded ports as they were.
class SettingsRewriteTest : public TerminalTest {
protected:
    // The host port sits at byte 0 and the file port at byte 6; the four bytes between stay zero.
    // Returns 0 when the ports were stored and -1 when not.
    static int32_t SetPorts(uint16_t host, uint16_t file) {
        uint8_t record[8] = {};
        hl::StoreU16(record, host);
        hl::StoreU16(record + 6, file);
        return qxSetHostPorts(record);
    }

    static void ExpectPorts(uint16_t host, uint16_t file) {
        uint8_t record[8];
        // The fill exposes bytes the getter leaves unwritten: an untouched middle field would read
        // 0xAAAAAAAA instead of 0.
        memset(record, 0xAA, sizeof(record));
        qxGetHostPorts(record);
        EXPECT_EQ(host, hl::LoadU16(record));
        EXPECT_EQ(0u, hl::LoadU32(record + 2));
        EXPECT_EQ(file, hl::LoadU16(record + 6));
    }
};

// A port line is found by its key, whatever its value or length: "host_port = 5000" followed by
// 3000 more zeros becomes one short line. As that file has no file_port line, one is appended.
TEST_F(SettingsRewriteTest, ReplacesOnlyThePortLines) {
    struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"both keys present",
         "# terminal settings\nhost_address = 10.0.0.1\nhost_port = 5000\n\n  # ports\nfile_port = "
         "5001\nroot = files\n",
         "# terminal settings\nhost_address = 10.0.0.1\nhost_port = 6000\n\n  # ports\nfile_port = "
         "6001\nroot = files\n"},
        {"CRLF lines keep their line ends", "host_port=1\r\nother = x\r\nfile_port=2\r\n",
         "host_port = 6000\r\nother = x\r\nfile_port = 6001\r\n"},
        {"missing keys are appended", "host_address = 10.0.0.1\n",
         "host_address = 10.0.0.1\nhost_port = 6000\nfile_port = 6001\n"},
        {"appended after a last line without line end", "# note",
         "# note\nhost_port = 6000\nfile_port = 6001\n"},
        {"every line of a repeated key", "host_port = 1\nfile_port = 2\nhost_port = 3\n",
         "host_port = 6000\nfile_port = 6001\nhost_port = 6000\n"},
        {"long and malformed lines are kept byte for byte",
         std::string(5000, 'z') + "\nno equals here\n\x01\xff junk = \x80\nhost_port = 5000" +
             std::string(3000, '0') + "\n",
         std::string(5000, 'z') +
             "\nno equals here\n\x01\xff junk = \x80\nhost_port = 6000\nfile_port = 6001\n"},
        {"empty file", "", "host_port = 6000\nfile_port = 6001\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(settingsPath_, c.before);
        // Without the reload, each case after the first would still hold 6000 and 6001 from the
        // case before, so neither port would count as changed.
        ReloadCapturingStderr();
        EXPECT_EQ(0, SetPorts(6000, 6001));
        EXPECT_EQ(c.after, ReadFile(settingsPath_));
        ExpectPorts(6000, 6001);
        EXPECT_EQ(std::vector<std::string>{"terminal.ini"}, FolderNames());
    }
}

// The library stores the record it read, with only the file port changed: a
// host port edited in the file since it was loaded must survive that.
TEST_F(SettingsRewriteTest, KeepsTheFilesLineForAPortThatDidNotChange) {
    UseSettings("host_port = 5100\nfile_port = 5101\n");
    // Edited without a reload, so the file says 8300 while the process still holds 5100.
    WriteFile(settingsPath_, "host_port = 8300\n# edited\nfile_port = 5101\n");
    // 5100 equals the loaded host port, so the 8300 line stays; 5101 to 6101 is a change, so that
    // line is rewritten.
    EXPECT_EQ(0, SetPorts(5100, 6101));
    EXPECT_EQ("host_port = 8300\n# edited\nfile_port = 6101\n", ReadFile(settingsPath_));
    ExpectPorts(5100, 6101);  // this process goes on with what it loaded
    // 5200 differs from the loaded 5100, so this time the edited 8300 is overwritten.
    EXPECT_EQ(0, SetPorts(5200, 6101));
    EXPECT_EQ("host_port = 5200\n# edited\nfile_port = 6101\n", ReadFile(settingsPath_));
}

TEST_F(SettingsRewriteTest, TemporaryFilesOfEndedProcessesAreRemovedWhenTheSettingsLoad) {
    const std::string ended = std::to_string(EndedProcessId());
    // The parent serves as a running process other than this one.
    const std::string running = std::to_string(getppid());
    WriteFile(settingsPath_, "host_port = 5100\n");
    const std::vector<std::string> kept = {
        "terminal.ini",
        "terminal.ini.tmp-" + running + "-0",  // its writer still runs
        "terminal.ini.tmpAb12Cd",              // no process id in the name
        "terminal.ini.tmp-" + ended + "-x",    // not a name the rewrite makes
        "other.ini.tmp-" + ended + "-0",       // beside another file
    };
    // Starts at 1 because entry 0 is the settings file, already written with its real content.
    for (size_t i = 1; i < kept.size(); ++i) WriteFile(dir_ + "/" + kept[i], "half written");
    // Two numbers, one with two digits, so the whole numeric ending has to be accepted; these are
    // the 2 files in the message below.
    for (const char* n : {"0", "17"})
        WriteFile(dir_ + "/terminal.ini.tmp-" + ended + "-" + n, "half written");

    std::string reported = ReloadCapturingStderr();
    std::vector<std::string> expected = kept;
    // The process ids differ from run to run, so the order of the names can't be fixed in the
    // list.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, FolderNames());
    EXPECT_NE(std::string::npos, reported.find("removed 2 temporary files of ended processes"))
        << reported;
    EXPECT_EQ(5100, hl::Settings().hostPort);
}

TEST_F(SettingsRewriteTest, CreatesAMissingFileThatReadsBack) {
    // No file exists yet, and both ports differ from the defaults 5000 and 5001, so both lines are
    // written.
    EXPECT_EQ(0, SetPorts(7000, 7001));
    EXPECT_EQ("host_port = 7000\nfile_port = 7001\n", ReadFile(settingsPath_));
#if !defined(_WIN32)  // POSIX modes
    struct stat st;
    ASSERT_EQ(0, stat(settingsPath_.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
#endif
    // Drops the loaded settings, so the ports checked next must come from the new file.
    hl::ResetTerminalForTest();
    ExpectPorts(7000, 7001);
}

TEST_F(SettingsRewriteTest, KeepsTheFileMode) {
#if defined(_WIN32)
    GTEST_SKIP() << "file modes are POSIX modes here";
#endif
    UseSettings("host_port = 1\n");
    // 0600 differs from the 0644 a new file gets, so a replacement that ignored the old mode would
    // show.
    ASSERT_EQ(0, chmod(settingsPath_.c_str(), 0600));
    EXPECT_EQ(0, SetPorts(7000, 7001));
    struct stat st;
    ASSERT_EQ(0, stat(settingsPath_.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(SettingsRewriteTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string before = "# keep me\nhost_port = 5100\nfile_port = 5101\n";
    // The faults cover the stages of a write in turn. At kRename the temporary is already complete
    // and must still be removed.
    for (hl::SettingsWriteFault fault :
         {hl::SettingsWriteFault::kCreate, hl::SettingsWriteFault::kWrite,
          hl::SettingsWriteFault::kFsync, hl::SettingsWriteFault::kRename}) {
        SCOPED_TRACE(static_cast<int>(fault));
        UseSettings(before);
        hl::SetSettingsWriteFaultForTest(fault);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(-1, SetPorts(6000, 6001));
        const std::string reported = ::testing::internal::GetCapturedStderr();
        // Position 0 means the message starts with this text; the cause after it differs by fault
        // and is not compared.
        EXPECT_EQ(0u, reported.find("terminal: ports not stored in " + settingsPath_ +
                                    " (cannot write it: "))
            << reported;
        EXPECT_EQ(before, ReadFile(settingsPath_));
        EXPECT_EQ(std::vector<std::string>{"terminal.ini"}, FolderNames());
        ExpectPorts(5100, 5101);  // the loaded settings did not move either
    }
}

TEST_F(SettingsRewriteTest, FailedCreateOfAMissingFileLeavesNothing) {
    hl::SetSettingsWriteFaultForTest(hl::SettingsWriteFault::kRename);
    EXPECT_EQ(-1, SetPorts(6000, 6001));
    EXPECT_TRUE(FolderNames().empty());
    // With no file, the defaults stay in effect.
    ExpectPorts(5000, 5001);
}

TEST_F(SettingsRewriteTest, FolderThatCannotTakeATemporaryFails) {
    // The parent folder does not exist, so no temporary can be created beside the file, and the
    // folder must not be created either.
    settingsPath_ = dir_ + "/missing/terminal.ini";
    // The path must be set before the reset, so that the next load looks there.
    setenv("HOSTLINK_TERMINAL", settingsPath_.c_str(), 1);
    hl::ResetTerminalForTest();
    EXPECT_EQ(-1, SetPorts(6000, 6001));
    EXPECT_TRUE(FolderNames().empty());
}

TEST_F(SettingsRewriteTest, NullRecordIsRefused) {
    UseSettings("host_port = 5100\n");
    EXPECT_EQ(-1, qxSetHostPorts(nullptr));
    EXPECT_EQ("host_port = 5100\n", ReadFile(settingsPath_));
}

}  // namespace
