// A fresh emulated terminal per test: a temporary folder holding the
// settings file, HOSTLINK_TERMINAL pointing at it, and every state reset.
#ifndef HOSTLINK_TESTS_POSIX_TERMINAL_FIXTURE_H
#define HOSTLINK_TESTS_POSIX_TERMINAL_FIXTURE_H

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/qx.h"
#include "platform/terminal/terminal_settings.h"
#include "platform/terminal/terminal_state.h"

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hostlink_posix_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        settingsPath_ = dir_ + "/terminal.ini";
        setenv("HOSTLINK_TERMINAL", settingsPath_.c_str(), 1);
        hl::ResetTerminalForTest();
    }

    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        hl::ResetTerminalForTest();  // closes files and sockets; no settings file is left to report
                                     // on
    }

    // Writes the settings file and reloads the terminal.
    void UseSettings(const std::string& content) {
        WriteFile(settingsPath_, content);
        hl::ResetTerminalForTest();
    }

    // Reloads the terminal and returns what it wrote to stderr meanwhile.
    std::string ReloadCapturingStderr() {
        ::testing::internal::CaptureStderr();
        hl::ResetTerminalForTest();
        return ::testing::internal::GetCapturedStderr();
    }

    static void WriteFile(const std::string& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Names in the test folder, sorted.
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        DIR* d = opendir(dir_.c_str());
        if (d == nullptr) return names;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
    std::string settingsPath_;
};

#endif  // HOSTLINK_TESTS_POSIX_TERMINAL_FIXTURE_H
