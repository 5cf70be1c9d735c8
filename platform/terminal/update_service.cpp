// The update service and the prompts of the emulated terminal.
//
// The service offers what the settings say (update_level or, call by call,
// update_notify_results; update_name; update_version) and records the rest in
// memory. It never runs, loads or opens as code a file that came from the
// host: qxRestart only reports and ends the process (or returns, for tests).
// Prompts are code page 932. With message_box_answer set they are shown on
// stderr in UTF-8 and answered by it; otherwise a session with a desktop
// shows a message box, and any other shows them on stderr and, when stdin is
// a terminal, asks the user on the console.
#include "platform/terminal/update_service.h"

#include <string.h>

#include "platform/qx.h"
#include "platform/terminal/file_service.h"
#include "platform/terminal/terminal_os.h"
#include "platform/terminal/terminal_report.h"
#include "platform/terminal/terminal_settings.h"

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
    OsWriteError(data, n);
}

// Appends text to out (at *used, keeping a byte spare), cut when full.
void Append(char* out, uint32_t size, uint32_t* used, const char* text, uint32_t n) {
    for (uint32_t i = 0; i < n && *used + 1 < size; ++i) out[(*used)++] = text[i];
}

// Appends the CP932 text converted to UTF-8. A byte that does not convert
// becomes '?', and so does every control character but the line feed, so
// that nothing reaching the console can drive it.
void AppendUtf8(char* out, uint32_t size, uint32_t* used, const char* text) {
    if (text == nullptr || *used + 1 >= size) return;
    uint32_t start = *used;
    // The converter terminates its output, so the byte kept spare stays free.
    *used += OsCp932ToUtf8(text, static_cast<uint32_t>(strnlen(text, kPromptTextMax)), out + *used,
                           size - *used);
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
        if (!OsReadConsoleByte(&c) || c == '\n') break;
        if (n + 1 < sizeof(answer)) answer[n++] = c;  // the rest of a long line is dropped
    }
    while (n > 0 && (answer[n - 1] == '\r' || answer[n - 1] == ' ')) --n;
    answer[n] = '\0';
    for (uint32_t i = 0; i < n; ++i) {
        if (answer[i] >= 'A' && answer[i] <= 'Z')
            answer[i] = static_cast<char>(answer[i] - 'A' + 'a');
    }
    if (strcmp(answer, "y") == 0 || strcmp(answer, "yes") == 0) return kAccepted;
    return 0;
}

// Without a scripted answer, a session with a desktop shows the prompt in a
// message box; true when it did, with the result in *result.
bool ShownOnDesktop(const char* title, const char* text, bool question, int32_t* result) {
    if (Settings().hasMessageBoxAnswer) return false;
    bool accepted = false;
    if (!OsShowOnDesktop(title, text, question, &accepted)) return false;
    *result = !question ? kNoticeResult : accepted ? kAccepted : 0;
    return true;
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
        hl::OsExit(0);
    }
    hl::TerminalReport("restart: the new application would take over; returning");
    ++hl::gUpdate.restarts;
    return 0;
}

int32_t qxMessageBox(const char* text, int32_t style, const char* title, int32_t /*unused*/) {
    hl::LeaveFileService();
    ++hl::gUpdate.prompts;
    bool question = style == hl::kQuestionStyle;
    int32_t result = 0;
    if (hl::ShownOnDesktop(title, text, question, &result)) return result;
    hl::ShowPrompt(question ? "question" : "notice", title, text);
    if (!question) return hl::kNoticeResult;
    const hl::TerminalSettings& s = hl::Settings();
    if (s.hasMessageBoxAnswer) return s.messageBoxAnswer;
    if (hl::OsConsoleIsInteractive()) return hl::AskOnConsole();
    return 0;
}

int32_t qxShowMessage(const char* text, int32_t /*unused*/) {
    hl::LeaveFileService();
    ++hl::gUpdate.prompts;
    int32_t result = 0;
    if (hl::ShownOnDesktop(nullptr, text, false, &result)) return 0;
    hl::ShowPrompt("message", nullptr, text);
    return 0;
}

}  // extern "C"
