// Reads a settings file line by line through a fixed buffer. Each line is
// seen as its first kSettingsLineMax bytes (the head); the rest of a longer
// line is either skipped or copied unchanged, so that a rewrite keeps every
// line it does not replace byte for byte.
#ifndef HOSTLINK_PLATFORM_TERMINAL_SETTINGS_LINE_READER_H
#define HOSTLINK_PLATFORM_TERMINAL_SETTINGS_LINE_READER_H

#include <stdint.h>

#include "platform/terminal/terminal_os.h"

namespace hl {

// Longest line head that is parsed; longer lines are reported as malformed.
constexpr uint32_t kSettingsLineMax = 2048;

class SettingsLineReader {
public:
    explicit SettingsLineReader(OsHandle file) : file_(file) {}

    // Reads the head of the next line. Returns false at the end of the file
    // or on a read error (see failed() and error()).
    bool Next();
    // Moves past the rest of the current line without copying it.
    bool Skip();
    // Writes the whole current line, its line end included, to out.
    bool CopyTo(OsHandle out);

    const char* head() const { return head_; }  // not terminated
    uint32_t headLength() const { return headLength_; }
    bool cut() const { return cut_; }  // the line is longer than its head
    bool endedWithNewline() const { return newline_; }
    uint32_t lineNumber() const { return lineNumber_; }
    bool failed() const { return failed_; }
    int error() const { return error_; }  // system error of the failed read

private:
    int Get();  // next byte, or -1 at the end or on error

    OsHandle file_;
    char buf_[4096];
    uint32_t pos_ = 0;
    uint32_t len_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    int error_ = 0;

    char head_[kSettingsLineMax];
    uint32_t headLength_ = 0;
    bool cut_ = false;
    bool newline_ = false;
    uint32_t lineNumber_ = 0;
};

// What one settings line holds, after blanks around key and value are cut.
enum class SettingsLineKind : uint8_t { kBlank, kComment, kNoEquals, kKeyValue };
struct SettingsLineParts {
    const char* key;
    uint32_t keyLength;
    const char* value;
    uint32_t valueLength;
};
SettingsLineKind SplitSettingsLine(const char* head, uint32_t n, SettingsLineParts* parts);

// True when the n bytes at text are exactly the zero-terminated word.
bool SameWord(const char* text, uint32_t n, const char* word);

// Writes all n bytes to file; false on any failure.
bool WriteAll(OsHandle file, const void* data, uint32_t n);

// Opening or reading the settings file is tried this many times when it
// fails with an error that a later attempt may not meet.
constexpr uint32_t kSettingsReadAttempts = 3;
bool TransientReadError(int error);
// Pauses before attempt number attempt (2 and up) of kSettingsReadAttempts.
void PauseBeforeReadAttempt(uint32_t attempt);

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_TERMINAL_SETTINGS_LINE_READER_H
