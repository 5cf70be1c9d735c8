// A fresh emulated terminal per test: a temporary folder holding the
// settings file, HOSTLINK_TERMINAL pointing at it, and every state reset.
// The tests of the shared terminal that include it also run on Windows.
#ifndef HOSTLINK_TESTS_POSIX_TERMINAL_FIXTURE_H
#define HOSTLINK_TESTS_POSIX_TERMINAL_FIXTURE_H

#if defined(_WIN32)
#include <direct.h>
#include <time.h>
#include <windows.h>

#include <tlhelp32.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/qx.h"
#include "platform/terminal/terminal_os.h"
#include "platform/terminal/terminal_settings.h"
#include "platform/terminal/terminal_state.h"

#if defined(_WIN32)
inline int mkdir(const char* path, int) {
    return _mkdir(path);
}
inline void setenv(const char* name, const char* value, int) {
    _putenv_s(name, value);
}
inline void unsetenv(const char* name) {
    _putenv_s(name, "");
}
inline struct tm* localtime_r(const time_t* when, struct tm* out) {
    return localtime_s(out, when) == 0 ? out : nullptr;
}
// The parent's id: a process that runs while the test does.
inline unsigned long getppid() {
    unsigned long parent = 0;
    HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(all, &entry); more; more = Process32Next(all, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    }
    CloseHandle(all);
    return parent;
}
// Removes folder with everything below it.
inline void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    RemoveDirectoryA(folder.c_str());
}
#endif

// The system's words for an error of a kind, as the terminal reports it.
inline std::string SystemText(hl::OsErrorKind kind) {
#if defined(_WIN32)
    int error = kind == hl::OsErrorKind::kMissing ? ERROR_FILE_NOT_FOUND : ERROR_DIRECTORY;
#else
    int error = kind == hl::OsErrorKind::kMissing ? ENOENT : ENOTDIR;
#endif
    char text[128];
    return hl::OsErrorText(error, text, sizeof text);
}

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        static int counter = 0;
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        dir_ = std::string(temp) + "hostlink_terminal_" + std::to_string(GetCurrentProcessId()) +
               "_" + std::to_string(++counter);
        RemoveTree(dir_);
        ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
#else
        char pattern[] = "/tmp/hostlink_posix_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
#endif
        settingsPath_ = dir_ + "/terminal.ini";
        setenv("HOSTLINK_TERMINAL", settingsPath_.c_str(), 1);
        hl::ResetTerminalForTest();
    }

    void TearDown() override {
#if defined(_WIN32)
        RemoveTree(dir_);
#else
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
#endif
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
#if defined(_WIN32)
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((dir_ + "\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return names;
        do {
            std::string name = found.cFileName;
            if (name != "." && name != "..") names.push_back(name);
        } while (FindNextFileA(h, &found));
        FindClose(h);
#else
        DIR* d = opendir(dir_.c_str());
        if (d == nullptr) return names;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
#endif
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
    std::string settingsPath_;
};

#endif  // HOSTLINK_TESTS_POSIX_TERMINAL_FIXTURE_H
