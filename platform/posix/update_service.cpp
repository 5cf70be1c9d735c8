// The update service and the prompts of the emulated terminal.
//
// The service offers what the settings say (update_level or, call by call,
// update_notify_results; update_name; update_version) and records the rest in
// memory. It never runs, loads or opens as code a file that came from the
// host: qxRestart only reports and ends the process (or returns, for tests).
// Prompts are code page 932; they are shown on stderr in UTF-8, and a
// question is answered by message_box_answer or, when that is unset and
// stdin is a terminal, by the user on the console.
#include "platform/posix/update_service.h"

#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix/file_service.h"
#include "platform/posix/terminal_report.h"
#include "platform/posix/terminal_settings.h"
#include "platform/qx.h"

namespace hl {
namespace {

constexpr uint32_t kNameSize = 64;            // 63 characters and a terminator
constexpr uint32_t kPromptTextMax = 1024;     // CP932 bytes of a prompt we look at
constexpr uint32_t kPromptOutputSize = 4096;  // UTF-8 takes at most three bytes per input byte
constexpr uint32_t kAnswerSize = 64;
constexpr int32_t kQuestionStyle = 68;
constexpr int32_t kAccepted = 16;
constexpr int32_t kNoticeResult = 1;  // the OK of a notice

struct UpdateState {
    uint32_t registers;
    char name[kNameSize];
    uint8_t version[2];
    uint32_t notifies;
    uint32_t prepares;
    uint32_t restarts;
    uint32_t prompts;
};

UpdateState gUpdate;

void CopyName(char* out, const char* name) {
    uint32_t i = 0;
    for (; name != nullptr && i + 1 < kNameSize && name[i] != '\0'; ++i) out[i] = name[i];
    out[i] = '\0';
}

void WriteAll(const char* data, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        ssize_t w = write(2, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += static_cast<uint32_t>(w);
    }
}

// Appends text to out (at *used, keeping a byte spare), cut when full.
void Append(char* out, uint32_t size, uint32_t* used, const char* text, uint32_t n) {
    for (uint32_t i = 0; i < n && *used + 1 < size; ++i) out[(*used)++] = text[i];
}

// Appends the CP932 text converted to UTF-8. A byte that does not convert
// becomes '?', and so does every control character but the line feed, so
// that nothing reaching the console can drive it.
void AppendUtf8(char* out, uint32_t size, uint32_t* used, const char* text) {
    if (text == nullptr) return;
    size_t left = strnlen(text, kPromptTextMax);
    uint32_t start = *used;
    iconv_t cd = iconv_open("UTF-8", "CP932");
    char* in = const_cast<char*>(text);
    while (left > 0 && *used + 1 < size) {
        if (cd == reinterpret_cast<iconv_t>(-1)) {  // no converter: ASCII only
            unsigned char c = static_cast<unsigned char>(*in);
            out[(*used)++] = c < 0x80 ? static_cast<char>(c) : '?';
            ++in;
            --left;
            continue;
        }
        char* dst = out + *used;
        size_t room = size - 1 - *used;
        size_t r = iconv(cd, &in, &left, &dst, &room);
        *used = static_cast<uint32_t>(dst - out);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) break;
        // EILSEQ or a cut sequence at the end: mark it and go on after it.
        if (*used + 1 >= size) break;
        out[(*used)++] = '?';
        ++in;
        --left;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    for (uint32_t i = start; i < *used; ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f) out[i] = '?';
    }
}

void AppendText(char* out, uint32_t size, uint32_t* used, const char* text) {
    Append(out, size, used, text, static_cast<uint32_t>(strlen(text)));
}

// Shows "terminal: <label>: <title>" and the text on the lines below it.
void ShowPrompt(const char* label, const char* title, const char* text) {
    char out[kPromptOutputSize];
    uint32_t used = 0;
    AppendText(out, sizeof(out), &used, "terminal: ");
    AppendText(out, sizeof(out), &used, label);
    if (title != nullptr) {
        AppendText(out, sizeof(out), &used, ": ");
        AppendUtf8(out, sizeof(out), &used, title);
    }
    AppendText(out, sizeof(out), &used, "\n");
    AppendUtf8(out, sizeof(out), &used, text);
    out[used++] = '\n';  // Append keeps this byte spare
    WriteAll(out, used);
}

// Reads one line from the console: "y" or "yes", in any case, accepts.
int32_t AskOnConsole() {
    static const char kAsk[] = "terminal: answer yes or no: ";
    WriteAll(kAsk, sizeof(kAsk) - 1);
    char answer[kAnswerSize];
    uint32_t n = 0;
    for (;;) {
        char c;
        ssize_t r = read(0, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || c == '\n') break;
        if (n + 1 < sizeof(answer)) answer[n++] = c;  // the rest of a long line is dropped
    }
    while (n > 0 && (answer[n - 1] == '\r' || answer[n - 1] == ' ')) --n;
    answer[n] = '\0';
    if (strcasecmp(answer, "y") == 0 || strcasecmp(answer, "yes") == 0) return kAccepted;
    return 0;
}

}  // namespace

UpdateRecordForTest UpdateRecord() {
    UpdateRecordForTest r;
    r.registers = gUpdate.registers;
    memcpy(r.name, gUpdate.name, sizeof(r.name));
    r.version[0] = gUpdate.version[0];
    r.version[1] = gUpdate.version[1];
    r.notifies = gUpdate.notifies;
    r.prepares = gUpdate.prepares;
    r.restarts = gUpdate.restarts;
    r.prompts = gUpdate.prompts;
    return r;
}

void ResetUpdateServiceForTest() {
    memset(&gUpdate, 0, sizeof(gUpdate));
}

}  // namespace hl

extern "C" {

int32_t qxQuRegister(const char* name, const uint8_t version[2]) {
    hl::LeaveFileService();
    ++hl::gUpdate.registers;
    hl::CopyName(hl::gUpdate.name, name);
    hl::gUpdate.version[0] = version != nullptr ? version[0] : 0;
    hl::gUpdate.version[1] = version != nullptr ? version[1] : 0;
    return 0;
}

int32_t qxQuNotify(char name[64], uint8_t* /*scratch*/, uint32_t /*scratchSize*/,
                   uint8_t version[2]) {
    hl::LeaveFileService();
    const hl::TerminalSettings& s = hl::Settings();
    uint32_t call = hl::gUpdate.notifies++;
    int32_t level = s.updateLevel;
    const hl::ResultList& list = s.updateNotifyResults;
    if (list.count > 0) level = list.values[call < list.count ? call : list.count - 1];
    if (name != nullptr) hl::CopyName(name, s.updateName);
    if (version != nullptr) {
        version[0] = s.updateVersion[0];
        version[1] = s.updateVersion[1];
    }
    return level;
}

int32_t qxQuPrepare(int32_t /*unused*/) {
    hl::LeaveFileService();
    ++hl::gUpdate.prepares;
    return 0;
}

int32_t qxRestart(int32_t /*unused*/) {
    hl::LeaveFileService();
    if (hl::Settings().restart == hl::RestartAction::kExit) {
        hl::TerminalReport("restart: the new application takes over; ending the process");
        exit(0);
    }
    hl::TerminalReport("restart: the new application would take over; returning");
    ++hl::gUpdate.restarts;
    return 0;
}

int32_t qxMessageBox(const char* text, int32_t style, const char* title, int32_t /*unused*/) {
    hl::LeaveFileService();
    ++hl::gUpdate.prompts;
    bool question = style == hl::kQuestionStyle;
    hl::ShowPrompt(question ? "question" : "notice", title, text);
    if (!question) return hl::kNoticeResult;
    const hl::TerminalSettings& s = hl::Settings();
    if (s.hasMessageBoxAnswer) return s.messageBoxAnswer;
    if (isatty(0)) return hl::AskOnConsole();
    return 0;
}

int32_t qxShowMessage(const char* text, int32_t /*unused*/) {
    hl::LeaveFileService();
    ++hl::gUpdate.prompts;
    hl::ShowPrompt("message", nullptr, text);
    return 0;
}

}  // extern "C"
