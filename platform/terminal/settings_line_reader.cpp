#include "platform/terminal/settings_line_reader.h"

#include "platform/terminal/terminal_state.h"

namespace hl {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

void Trim(const char** text, uint32_t* n) {
    while (*n > 0 && IsBlank(**text)) {
        ++*text;
        --*n;
    }
    while (*n > 0 && IsBlank((*text)[*n - 1])) --*n;
}

}  // namespace

SettingsLineKind SplitSettingsLine(const char* head, uint32_t n, SettingsLineParts* parts) {
    const char* text = head;
    Trim(&text, &n);
    parts->key = text;
    parts->keyLength = 0;
    parts->value = text;
    parts->valueLength = 0;
    if (n == 0) return SettingsLineKind::kBlank;
    if (text[0] == '#') return SettingsLineKind::kComment;
    uint32_t eq = 0;
    while (eq < n && text[eq] != '=') ++eq;
    if (eq == n) return SettingsLineKind::kNoEquals;
    parts->key = text;
    parts->keyLength = eq;
    Trim(&parts->key, &parts->keyLength);
    parts->value = text + eq + 1;
    parts->valueLength = n - eq - 1;
    Trim(&parts->value, &parts->valueLength);
    return SettingsLineKind::kKeyValue;
}

bool SameWord(const char* text, uint32_t n, const char* word) {
    uint32_t i = 0;
    for (; i < n; ++i) {
        if (word[i] == '\0' || word[i] != text[i]) return false;
    }
    return word[i] == '\0';
}

bool WriteAll(OsHandle file, const void* data, uint32_t n) {
    int error = 0;
    return OsWriteAll(file, data, n, &error);
}

bool TransientReadError(int error) {
    OsErrorKind kind = OsErrorKindOf(error);
    return kind == OsErrorKind::kTransient || kind == OsErrorKind::kWouldBlock;
}

void PauseBeforeReadAttempt(uint32_t attempt) {
    // 10 ms, then 40 ms: long enough for a busy file server, short enough
    // that a start with a broken file is not noticeably slower.
    SleepMilliseconds(attempt <= 2 ? 10.0 : 40.0);
}

int SettingsLineReader::Get() {
    if (pos_ == len_) {
        if (eof_ || failed_) return -1;
        int32_t r = OsRead(file_, buf_, sizeof(buf_), &error_);
        if (r < 0) {
            failed_ = true;
            return -1;
        }
        if (r == 0) {
            eof_ = true;
            return -1;
        }
        pos_ = 0;
        len_ = static_cast<uint32_t>(r);
    }
    return static_cast<unsigned char>(buf_[pos_++]);
}

bool SettingsLineReader::Next() {
    headLength_ = 0;
    cut_ = false;
    newline_ = false;
    int c = Get();
    if (c < 0) return false;
    ++lineNumber_;
    while (c >= 0) {
        if (c == '\n') {
            newline_ = true;
            return true;
        }
        if (headLength_ == kSettingsLineMax) {
            cut_ = true;
            --pos_;  // the byte belongs to the tail; Get() filled it, so it is still there
            return true;
        }
        head_[headLength_++] = static_cast<char>(c);
        c = Get();
    }
    return !failed_;
}

bool SettingsLineReader::Skip() {
    if (!cut_) return !failed_;
    for (int c = Get(); c >= 0; c = Get()) {
        if (c == '\n') {
            newline_ = true;
            break;
        }
    }
    cut_ = false;
    return !failed_;
}

bool SettingsLineReader::CopyTo(OsHandle out) {
    if (!WriteAll(out, head_, headLength_)) return false;
    if (cut_) {
        // Copy the tail in runs straight out of the read buffer.
        for (;;) {
            int c = Get();
            if (c < 0) break;
            uint32_t start = pos_ - 1;
            uint32_t end = start;
            while (end < len_ && buf_[end] != '\n') ++end;
            bool found = end < len_;
            if (!WriteAll(out, buf_ + start, end - start)) return false;
            pos_ = found ? end + 1 : end;
            if (found) {
                newline_ = true;
                break;
            }
        }
        cut_ = false;
        if (failed_) return false;
    }
    return !newline_ || WriteAll(out, "\n", 1);
}

}  // namespace hl
