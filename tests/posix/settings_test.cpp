// Reading the settings file: values, defaults, and what is reported for
// lines the reader cannot use.
#include <cstring>
#include <functional>
#include <random>

#include "platform/byte_io.h"
#include "terminal_fixture.h"

namespace {

using hl::TerminalSettings;

// Counts line ends, so text after the last one is not counted.
int CountLines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Zero times gives an empty string.
std::string Repeat(const std::string& text, uint32_t times) {
    std::string out;
    for (uint32_t i = 0; i < times; ++i) out += text;
    return out;
}

// A literal with its NUL bytes.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    // N includes the NUL that closes the literal, so N - 1 drops that one and keeps those inside.
    // Building the string from the pointer alone would stop at the first NUL.
    return std::string(literal, N - 1);
}

// One content for the settings file, with the settings it must lead to and the reports it must
// cause.
struct SettingsCase {
    const char* name;
    std::string content;
    std::function<void(const TerminalSettings&)> check;
    std::vector<std::string> reported;  // each must appear in stderr
    // An exact number, so that a report nobody expected fails the case even when all the expected
    // texts are there.
    int reportLines;                    // lines written to stderr
};

// Checks the defaults for a file that sets nothing usable. The root is left out, because its
// default depends on the settings file and its folder.
void ExpectDefaults(const TerminalSettings& s) {
    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(0, memcmp(s.hostAddress, loopback, 4));
    EXPECT_EQ(5000, s.hostPort);
    EXPECT_EQ(5001, s.filePort);
    EXPECT_EQ(0, memcmp(s.ownAddress, loopback, 4));
    EXPECT_EQ(7, s.osMajorVersion);
    EXPECT_EQ(0, s.sysValue);
    EXPECT_EQ(1.0, s.timeScale);
    // The count is asserted before the entry is read. A failed ASSERT leaves this helper but not
    // the test that called it.
    ASSERT_EQ(1u, s.rfOpenResults.count);
    EXPECT_EQ(0, s.rfOpenResults.values[0]);
    ASSERT_EQ(1u, s.networkOpenResults.count);
    EXPECT_EQ(0, s.networkOpenResults.values[0]);
    EXPECT_EQ(0, s.updateLevel);
    // Empty by default, unlike the two lists above, which start with a single 0.
    EXPECT_EQ(0u, s.updateNotifyResults.count);
    EXPECT_STREQ("", s.updateName);
    EXPECT_EQ(0, s.updateVersion[0]);
    EXPECT_EQ(0, s.updateVersion[1]);
    EXPECT_FALSE(s.hasMessageBoxAnswer);
    EXPECT_EQ(hl::RestartAction::kExit, s.restart);
    // 64 * 1024 * 1024 bytes.
    EXPECT_EQ(67108864u, s.fileMaxBytes);
}

// Each value differs from its default, so a key that the reader ignored would show up. The blanks
// around '=' vary on purpose, and root has tests of its own.
const std::string kAllKeys =
    "# every key\n"
    "host_address = 10.1.2.3\n"
    "host_port = 6000\n"
    "file_port=6001\n"
    "own_address =192.168.0.9\n"
    "os_major_version = 6\n"
    "sys_value = -7\n"
    "time_scale = 0.25\n"
    "rf_open_results = 5, -3\n"
    "network_open_results = -2\n"
    "update_level = 3\n"
    "update_notify_results = -3,2\n"
    "update_name = NEWAPP.EXE\n"
    "update_version = 1.12\n"
    "message_box_answer = 16\n"
    "restart = return\n"
    "file_max_bytes = 1024\n";

std::vector<SettingsCase> Cases() {
    return {
        {"empty file", "", ExpectDefaults, {}, 0},
        {"only comments and blanks",
         "# a comment\n\n   \n\t# indented comment\n",
         ExpectDefaults,
         {},
         0},
        {"every key",
         kAllKeys,
         [](const TerminalSettings& s) {
             const uint8_t host[4] = {10, 1, 2, 3};
             const uint8_t own[4] = {192, 168, 0, 9};
             EXPECT_EQ(0, memcmp(s.hostAddress, host, 4));
             EXPECT_EQ(6000, s.hostPort);
             EXPECT_EQ(6001, s.filePort);
             EXPECT_EQ(0, memcmp(s.ownAddress, own, 4));
             EXPECT_EQ(6, s.osMajorVersion);
             EXPECT_EQ(-7, s.sysValue);
             EXPECT_DOUBLE_EQ(0.25, s.timeScale);
             ASSERT_EQ(2u, s.rfOpenResults.count);
             EXPECT_EQ(5, s.rfOpenResults.values[0]);
             EXPECT_EQ(-3, s.rfOpenResults.values[1]);
             ASSERT_EQ(1u, s.networkOpenResults.count);
             EXPECT_EQ(-2, s.networkOpenResults.values[0]);
             EXPECT_EQ(3, s.updateLevel);
             ASSERT_EQ(2u, s.updateNotifyResults.count);
             EXPECT_EQ(-3, s.updateNotifyResults.values[0]);
             EXPECT_EQ(2, s.updateNotifyResults.values[1]);
             EXPECT_STREQ("NEWAPP.EXE", s.updateName);
             EXPECT_EQ(1, s.updateVersion[0]);
             EXPECT_EQ(12, s.updateVersion[1]);
             EXPECT_TRUE(s.hasMessageBoxAnswer);
             EXPECT_EQ(16, s.messageBoxAnswer);
             EXPECT_EQ(hl::RestartAction::kReturn, s.restart);
             EXPECT_EQ(1024u, s.fileMaxBytes);
         },
         {},
         0},
        {"CRLF line ends and blanks around key and value",
         "\thost_port\t=  6100 \r\nfile_port = 6101\r\n",
         [](const TerminalSettings& s) {
             EXPECT_EQ(6100, s.hostPort);
             EXPECT_EQ(6101, s.filePort);
         },
         {},
         0},
        {"no line end after the last line",
         "host_port = 6200",
         [](const TerminalSettings& s) { EXPECT_EQ(6200, s.hostPort); },
         {},
         0},
        {"the last of two lines for a key wins",
         "host_port = 6300\nhost_port = 6301\n",
         [](const TerminalSettings& s) { EXPECT_EQ(6301, s.hostPort); },
         {},
         0},
        {"unknown key",
         "colour = blue\nhost_port = 6400\n",
         [](const TerminalSettings& s) { EXPECT_EQ(6400, s.hostPort); },
         {"terminal.ini:1: unknown key \"colour\""},
         1},
        {"line without '='",
         "host_port = 6500\njust some words\n",
         [](const TerminalSettings& s) { EXPECT_EQ(6500, s.hostPort); },
         {"terminal.ini:2: malformed line (no '=')"},
         1},
        {"number that does not parse",
         "host_port = 60x0\nfile_port = 6601\n",
         [](const TerminalSettings& s) {
             EXPECT_EQ(5000, s.hostPort);
             EXPECT_EQ(6601, s.filePort);
         },
         {"terminal.ini:1: bad value, default used for \"host_port\": \"60x0\" (expected a port "
          "number, 0 to 65535)"},
         1},
        {"values out of range",
         "host_port = 65536\nsys_value = 40000\ntime_scale = 1001\nupdate_version = "
         "1.256\nos_major_version = -1\n",
         [](const TerminalSettings& s) { ExpectDefaults(s); },
         {":1: bad value, default used for \"host_port\"",
          ":2: bad value, default used for \"sys_value\"",
          ":3: bad value, default used for \"time_scale\"",
          ":4: bad value, default used for \"update_version\"",
          ":5: bad value, default used for \"os_major_version\""},
         5},
        {"address groups of 255 and 0",
         "host_address = 10.0.0.255\nown_address = 255.0.0.0\n",
         [](const TerminalSettings& s) {
             const uint8_t host[4] = {10, 0, 0, 255};
             const uint8_t own[4] = {255, 0, 0, 0};
             EXPECT_EQ(0, memcmp(s.hostAddress, host, 4));
             EXPECT_EQ(0, memcmp(s.ownAddress, own, 4));
         },
         {},
         0},
        {"malformed value after a good one leaves the default",
         "host_port = 6700\nhost_port = oops\n",
         [](const TerminalSettings& s) { EXPECT_EQ(5000, s.hostPort); },
         {":2: bad value, default used for \"host_port\""},
         1},
        {"empty values",
         "host_port =\nrf_open_results = \nupdate_notify_results =\nmessage_box_answer =\n",
         [](const TerminalSettings& s) {
             EXPECT_EQ(5000, s.hostPort);
             EXPECT_EQ(1u, s.rfOpenResults.count);
             EXPECT_EQ(0u, s.updateNotifyResults.count);
             EXPECT_FALSE(s.hasMessageBoxAnswer);
         },
         {":1: bad value", ":2: bad value"},
         2},
        {"malformed lists, addresses, versions and words",
         "rf_open_results = 1,,2\nnetwork_open_results = 1,2,x\nhost_address = 1.2.3\nown_address "
         "= 1.2.3.4.5\n"
         "update_version = 3\nrestart = reboot\ntime_scale = 0.1.2\nhost_address = 256.0.0.1\n",
         [](const TerminalSettings& s) { ExpectDefaults(s); },
         {":1:", ":2:", ":3:", ":4:", ":5:", ":6:", ":7:", ":8:"},
         8},
        {"too many list entries",
         "rf_open_results = 1" + Repeat(",1", hl::kResultListMax),
         [](const TerminalSettings& s) { EXPECT_EQ(1u, s.rfOpenResults.count); },
         {":1: bad value, default used for \"rf_open_results\""},
         1},
        {"as many list entries as fit",
         "rf_open_results = 1" + Repeat(",2", hl::kResultListMax - 1),
         [](const TerminalSettings& s) {
             ASSERT_EQ(hl::kResultListMax, s.rfOpenResults.count);
             EXPECT_EQ(2, s.rfOpenResults.values[hl::kResultListMax - 1]);
         },
         {},
         0},
        {"update name longer than 63 characters",
         "update_name = " + std::string(64, 'N') + "\n",
         [](const TerminalSettings& s) { EXPECT_STREQ("", s.updateName); },
         {"bad value, default used for \"update_name\": \"" + std::string(64, 'N') +
          "\" (expected up to 63 characters without control characters)"},
         1},
        {"long rejected value is cut, binary shown as '?'",
         "restart = \x01" + std::string(100, 'r') + "\n",
         [](const TerminalSettings& s) { EXPECT_EQ(hl::RestartAction::kExit, s.restart); },
         {"for \"restart\": \"?" + std::string(66, 'r') + "\" (cut) (expected exit or return)"},
         1},
        {"line longer than the line buffer",
         "host_port = 6800\nhost_port = 6" + std::string(5000, '0') + "\nfile_port = 6801\n",
         [](const TerminalSettings& s) {
             EXPECT_EQ(5000, s.hostPort);
             EXPECT_EQ(6801, s.filePort);
         },
         {":2: line too long, default used for \"host_port\""},
         1},
        {"long line without '='",
         std::string(10000, 'x') + "\nfile_port = 6901\n",
         [](const TerminalSettings& s) { EXPECT_EQ(6901, s.filePort); },
         {":1: line too long, ignored"},
         1},
        {"binary junk",
         Bytes("\x01\x02=\xff\xfe\n\0\0\0host_port = 1\n\x80\x81\x82") + "\nfile_port = 6951\n",
         [](const TerminalSettings& s) {
             EXPECT_EQ(5000, s.hostPort);
             EXPECT_EQ(6951, s.filePort);
         },
         {":1: unknown key \"??\"", ":2: unknown key \"???host_port\"", ":3: malformed line"},
         3},
        {"nothing before '='",
         " = 5\n",
         ExpectDefaults,
         {":1: malformed line (no key before '=')"},
         1},
    };
}

class SettingsTest : public TerminalTest {};

TEST_F(SettingsTest, CasesTable) {
    for (const SettingsCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        WriteFile(settingsPath_, c.content);
        // The terminal reads its file once, so each case needs a reload to see the new content.
        std::string reported = ReloadCapturingStderr();
        c.check(hl::Settings());
        for (const std::string& text : c.reported)
            EXPECT_NE(std::string::npos, reported.find(text)) << reported;
        // Together with the searches above this fixes the whole report: the expected texts are
        // there, and no line is left over.
        EXPECT_EQ(c.reportLines, CountLines(reported)) << reported;
    }
}

TEST_F(SettingsTest, MissingFileGivesDefaultsAndTheCurrentFolderAsRoot) {
    std::string reported = ReloadCapturingStderr();
    EXPECT_EQ("terminal: cannot read " + settingsPath_ + " (" +
                  SystemText(hl::OsErrorKind::kMissing) + "), defaults used\n",
              reported);
    ExpectDefaults(hl::Settings());
    EXPECT_STREQ(".", hl::Settings().root);
}

TEST_F(SettingsTest, FileIsReadOnceAndLaterChangesAreNotSeen) {
    UseSettings("host_port = 6000\n");
    uint8_t ports[8];
    // This first query is made with 6000 in the file; the same query after the edit must give the
    // same answer.
    qxGetHostPorts(ports);
    EXPECT_EQ(6000, hl::LoadU16(ports));
    WriteFile(settingsPath_, "host_port = 6100\n");
    qxGetHostPorts(ports);
    EXPECT_EQ(6000, hl::LoadU16(ports));
    // The settings object agrees with the query, so the two cannot drift apart after an edit.
    EXPECT_EQ(6000, hl::Settings().hostPort);
}

TEST_F(SettingsTest, UnreadableFileIsReportedAndGivesDefaults) {
    // On many systems a folder can be opened for reading and fails at the first read, so a check
    // of the open alone would not be enough.
    ASSERT_EQ(0, mkdir(settingsPath_.c_str(), 0755));  // a folder cannot be read as a file
    std::string reported = ReloadCapturingStderr();
    EXPECT_NE(std::string::npos, reported.find("cannot read")) << reported;
    EXPECT_EQ(1, CountLines(reported));
    ExpectDefaults(hl::Settings());
    // The flag tells these defaults from those of a file that was read but sets nothing.
    EXPECT_TRUE(hl::SettingsFileUnreadable());
}

TEST_F(SettingsTest, PathDefaultsToTerminalIniInTheCurrentFolder) {
    // Without the variable the terminal falls back to a bare file name, which the system resolves
    // against the current folder.
    unsetenv("HOSTLINK_TERMINAL");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(0, chdir(dir_.c_str()));
    WriteFile("terminal.ini", "host_port = 7100\n");
    // The reset comes after the change of folder and the new file, so the next access finds the
    // path and content anew.
    hl::ResetTerminalForTest();
    EXPECT_STREQ("terminal.ini", hl::SettingsPath());
    EXPECT_EQ(7100, hl::Settings().hostPort);
    // A bare file name has no folder part, so the root becomes "." and not the full path of dir_.
    EXPECT_STREQ(".", hl::Settings().root);
    // The current folder belongs to the whole process, and tests that run later would otherwise
    // start in dir_.
    ASSERT_EQ(0, chdir(cwd));
}

// A relative root is joined to the folder of the settings file and loses a slash at its end, while
// an absolute one is taken as it is.
TEST_F(SettingsTest, RootDefaultsToTheSettingsFolderAndResolvesRelativeValues) {
    struct {
        std::string line;
        std::string root;
    } cases[] = {
        {"", dir_},
        {"root = files\n", dir_ + "/files"},
        {"root = files/\n", dir_ + "/files"},
        {"root = /var/terminal\n", "/var/terminal"},
        {"root = " + std::string(2000, 'r') + "\n", dir_},  // too long for a path: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteFile(settingsPath_, c.line);
        // The folders named here need not exist. An unusable root is reported but keeps its value,
        // so the report is captured and left unchecked.
        ReloadCapturingStderr();
        EXPECT_EQ(c.root, hl::Settings().root);
    }
}

// The settings block of docs/integration.md sets every key to its default.
TEST_F(SettingsTest, IntegrationGuideBlockHoldsTheDefaults) {
    const std::string doc = ReadFile(HOSTLINK_SOURCE_DIR "/docs/integration.md");
    const size_t start = doc.find("```ini\n");
    ASSERT_NE(std::string::npos, start) << "no ini block in docs/integration.md";
    // 7 is the length of the opening fence with its line end, so the search for the closing fence
    // starts at the first line of the block.
    const size_t end = doc.find("```\n", start + 7);
    ASSERT_NE(std::string::npos, end);
    // The length leaves out both fences, so just the settings lines reach the file.
    WriteFile(settingsPath_, doc.substr(start + 7, end - start - 7));
    // No report at all: each key in the guide is known and each value is accepted.
    EXPECT_EQ("", ReloadCapturingStderr());
    ExpectDefaults(hl::Settings());
    struct stat root;
    struct stat folder;
    ASSERT_EQ(0, stat(hl::Settings().root, &root)) << hl::Settings().root;
    ASSERT_EQ(0, stat(dir_.c_str(), &folder));
    // Device and inode identify a folder however its path is written, so a root that spells the
    // settings folder in another way passes, where a comparison of the two texts would fail.
    EXPECT_TRUE(root.st_dev == folder.st_dev && root.st_ino == folder.st_ino)
        << hl::Settings().root << " is not the settings folder";
}

// A root the terminal cannot use is named with the system's reason.
TEST_F(SettingsTest, UnusableRootIsReported) {
    WriteFile(dir_ + "/plain_file", "");
    const struct {
        std::string line;
        std::string reported;
    } cases[] = {
        {"root = missing\n", "root folder " + dir_ + "/missing cannot be used (" +
                                 SystemText(hl::OsErrorKind::kMissing) + ")"},
        {"root = plain_file\n", "root folder " + dir_ + "/plain_file cannot be used (" +
                                    SystemText(hl::OsErrorKind::kNotFolder) + ")"},
        {"root = .\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteFile(settingsPath_, c.line);
        std::string reported = ReloadCapturingStderr();
        if (c.reported.empty()) {
            EXPECT_EQ("", reported);
        } else {
            EXPECT_NE(std::string::npos, reported.find("terminal: " + c.reported)) << reported;
            EXPECT_EQ(1, CountLines(reported)) << reported;
        }
    }
}

// Write permission is what the check looks at; the superuser has it everywhere.
TEST_F(SettingsTest, RootWithoutWritePermissionIsReported) {
#if defined(_WIN32)
    GTEST_SKIP() << "folder permissions are POSIX modes here";
#else
    if (geteuid() == 0) GTEST_SKIP() << "running as root: every folder can be written";
    ASSERT_EQ(0, mkdir((dir_ + "/locked").c_str(), 0555));
    WriteFile(settingsPath_, "root = locked\n");
    std::string reported = ReloadCapturingStderr();
    EXPECT_NE(std::string::npos, reported.find("root folder " + dir_ +
                                               "/locked cannot be written (Permission denied)"))
        << reported;
#endif
}

// Whatever the file holds, loading ends and the terminal stays usable.
TEST_F(SettingsTest, RandomContentNeverCrashes) {
    // The fixed seed gives the same sequence of numbers on each run, so a failing round can be
    // repeated.
    std::mt19937 random(12345);
    // Real keys and separators lead to lines that get past the key lookup and reach the value
    // parsers, which random bytes alone would seldom do.
    const char* pieces[] = {"host_port",
                            "=",
                            "\n",
                            "\r\n",
                            "#",
                            " ",
                            ",",
                            ".",
                            "-",
                            "9999999999999999999999",
                            "rf_open_results",
                            "time_scale",
                            "root",
                            "update_name",
                            "\0",
                            "\xff"};
    for (int round = 0; round < 200; ++round) {
        std::string content;
        int parts = static_cast<int>(random() % 400);
        for (int i = 0; i < parts; ++i) {
            // About one part in three is a single random byte, which breaks up the well-formed
            // pieces.
            if (random() % 3 == 0) {
                content += static_cast<char>(random() % 256);
            } else {
                const char* piece = pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
                // strlen gives 0 for the "\0" piece, so the minimum of 1 is what adds its NUL
                // byte. The other pieces go in at their full length.
                content.append(piece, std::max<size_t>(1, strlen(piece)));
            }
        }
        // Every twentieth round adds a run of up to 19999 equal bytes, enough to go past the line
        // buffer: 5000 digits are already too long.
        if (round % 20 == 0)
            content += std::string(random() % 20000, static_cast<char>(random() % 256));
        WriteFile(settingsPath_, content);
        ReloadCapturingStderr();
        const TerminalSettings& s = hl::Settings();
        // The count must stay within the array whatever the lists hold. For the two strings, a
        // length below the buffer size means that the closing NUL lies inside the buffer.
        EXPECT_LE(s.rfOpenResults.count, hl::kResultListMax);
        EXPECT_LT(strlen(s.updateName), sizeof(s.updateName));
        EXPECT_LT(strlen(s.root), sizeof(s.root));
    }
}

}  // namespace
