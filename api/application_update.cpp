// hcUpdateApplication, hcNotifyNebuSCBinfo, hcGetNewSCBinfo: the application
// update, and the two steps the request calls run around every request.
#include "api/application_update.h"

#include "api/port_flags.h"
#include "diag/trace_log.h"
#include "hostlink.h"
#include "platform/qx.h"
#include "transport/file_connection.h"

namespace hl {

uint32_t gUpdateRegistered = 0;
uint8_t gAppVersion[2] = {0, 0};
char gAppName[kAppNameSize] = {};
char gNewAppName[kAppNameSize] = {};
uint8_t gNewAppVersion[2] = {0, 0};

namespace {

// Texts shown to the user, code page 932.
// "Quick Update", twelve half-width characters.
constexpr char kPromptTitle[] = "\xB8\xB2\xAF\xB8\xB1\xAF\xCC\xDF\xC3\xDE\xB0\xC4";
// "The application will be updated", with the new title and version.
constexpr char kNoticeFormat[] =
    "\x83\x41\x83\x76\x83\x8A\x8D\x58\x90\x56\x82\xF0\x82\xA8\x82\xB1\x82\xC8\x82\xA2\x82\xDC"
    "\x82\xB7"
    "\n\nTitle:%s\n\nVer:%02d.%02d";
// "Do you want to update the application?", with the new title and version.
constexpr char kQuestionFormat[] =
    "\x83\x41\x83\x76\x83\x8A\x8D\x58\x90\x56\x82\xF0\x82\xA8\x82\xB1\x82\xC8\x82\xA2\x82\xDC"
    "\x82\xB7\x82\xA9"
    "\n\nTitle:%s\n\nVer:%02d.%02d";
// "The application update failed".
constexpr char kFailureText[] =
    "\x83\x41\x83\x76\x83\x8A\x8D\x58\x90\x56\x82\xC9\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5"
    "\x82\xBD";

constexpr uint32_t kPromptSize = 128;       // the formatted prompt, also the query scratch
constexpr uint32_t kQueryScratchSize = 40;  // scratch of the explicit update's queries
constexpr int32_t kCheckRetries = 2;
constexpr int32_t kQueriesBeforeFetch = 3;
constexpr int32_t kSysValueId = 5;

constexpr char kUpdateCall[] = "hcUpdateApplication";
constexpr char kUpdateSubCall[] = "hcUpdateApplication_sub";

// The service promises a terminated name; a name that fills the buffer is
// cut rather than read past.
int32_t QueryService(uint8_t* scratch, uint32_t scratchSize) {
    int32_t r = qxQuNotify(gNewAppName, scratch, scratchSize, gNewAppVersion);
    gNewAppName[kAppNameSize - 1] = '\0';
    return r;
}

void RegisterCurrent() {
    qxQuRegister(gAppName, gAppVersion);
}

void FormatPrompt(char* text, const char* format) {
    qxSprintf(text, kPromptSize, format, gNewAppName, gNewAppVersion[0], gNewAppVersion[1]);
}

// Length of name when it is at most max characters, or -1.
int32_t BoundedLength(const char* name, uint32_t max) {
    for (uint32_t i = 0; i <= max; ++i) {
        if (name[i] == '\0') return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace

int32_t CheckUpdate() {
    HL_TRACE("check update\r\n");
    char text[kPromptSize];
    uint8_t* scratch = reinterpret_cast<uint8_t*>(text);
    int32_t r = QueryService(scratch, sizeof(text));
    for (int32_t retries = 0; r < 0 && retries < kCheckRetries; ++retries) {
        HL_TRACE("qxQuNotify Retry (%d)\r\n", r);
        RegisterCurrent();
        qxSleep(1, 0);
        r = QueryService(scratch, sizeof(text));
    }

    switch (r) {
        case QX_RF_APLIUPDATE_MOST:
            HL_TRACE("QX_RF_APLIUPDATE_MOST\r\n");
            return 1;
        case QX_RF_APLIUPDATE_HIGH:
            FormatPrompt(text, kNoticeFormat);
            qxMessageBox(text, kMessageBoxNotice, kPromptTitle, 1);
            HL_TRACE("QX_RF_APLIUPDATE_HIGH\r\n");
            return 1;
        case QX_RF_APLIUPDATE_NORM: {
            FormatPrompt(text, kQuestionFormat);
            int32_t answer = qxMessageBox(text, kMessageBoxQuestion, kPromptTitle, 1);
            if (static_cast<int16_t>(answer) != QX_MB_ACCEPTED) return 0;
            HL_TRACE("QX_RF_APLIUPDATE_NORM\r\n");
            return 1;
        }
        default:
            return 0;
    }
}

int32_t RunUpdate() {
    TraceCallStart(kUpdateSubCall);
    if (gUpdateRegistered == 0) {
        TraceCallEnd(kUpdateSubCall, -1);
        return HC_OK;
    }

    FileTransfer transfer;
    for (int32_t attempt = 0; attempt < kUpdateAttempts; ++attempt) {
        qxQuPrepare(0);
        int32_t x = transfer.Listen(kUpdateTransferSeconds);
        if (x == 0) {
            // The arrival is the service's to install; the library only hands over.
            qxQuRegister(gNewAppName, gNewAppVersion);
            qxSleep(10, 0);
            qxQuRegister(gNewAppName, gNewAppVersion);
            TraceCallEnd(kUpdateCall, HC_OK);
            qxRestart(0);
            continue;  // the terminal came back: keep trying
        }
        if (x == QXCOMM_FILENOTFOUND) break;
    }

    qxShowMessage(kFailureText, 2);
    TraceCallEnd(kUpdateSubCall, HC_E_UPDATE);
    return HC_E_UPDATE;
}

void UpdateRegisterStep() {
    RegisterCurrent();
}

void UpdateCheckStep(int32_t result) {
    if (result != HC_OK || gUpdateRegistered == 0) return;
    // A failed update is shown and traced by RunUpdate; the request's own
    // result stands either way.
    if (CheckUpdate() == 1) (void)RunUpdate();
}

}  // namespace hl

extern "C" {

HC_API HcResult hcUpdateApplication(void) {
    hl::TraceCallStart(hl::kUpdateCall);
    if (hl::gPortOpen == 0) {
        hl::TraceCallEnd(hl::kUpdateCall, HC_E_NOT_OPEN);
        return HC_E_NOT_OPEN;
    }
    int16_t saved = qxGetSysValue(hl::kSysValueId, 0);
    qxSetSysValue(0);

    hl::RegisterCurrent();
    qxSleep(2, 0);
    // The level does not matter here: an explicit update always fetches.
    uint8_t scratch[hl::kQueryScratchSize];
    for (int32_t i = 0; i < hl::kQueriesBeforeFetch; ++i) {
        if (hl::QueryService(scratch, sizeof(scratch)) >= 0) continue;
        HL_TRACE("qxQuNotify Retry\r\n");
        hl::RegisterCurrent();
        qxSleep(2, 0);
    }

    HcResult result = hl::RunUpdate();
    qxSetSysValue(saved);
    hl::TraceCallEnd(hl::kUpdateCall, result);
    return result;
}

// A name longer than 63 characters is refused rather than cut: a cut name
// would register a different application with the update service.
HC_API HcResult hcNotifyNebuSCBinfo(const char* name, int16_t version) {
    if (name == nullptr) {
        if (version != -1) return HC_E_ARG1;
        hl::gUpdateRegistered = 0;  // name and version stay for the register step
        return HC_OK;
    }
    if (hl::BoundedLength(name, hl::kAppNameSize - 1) < 0) return HC_E_ARG1;
    qxStrCopy(hl::gAppName, hl::kAppNameSize, name);
    uint16_t bits = static_cast<uint16_t>(version);
    hl::gAppVersion[0] = static_cast<uint8_t>(bits >> 8);
    hl::gAppVersion[1] = static_cast<uint8_t>(bits & 0xFF);
    hl::gUpdateRegistered = 1;
    return HC_OK;
}

HC_API HcResult hcGetNewSCBinfo(char* name, uint16_t* version) {
    if (name == nullptr) return HC_E_ARG1;
    if (version == nullptr) return HC_E_ARG2;
    qxStrCopy(name, hl::kAppNameSize, hl::gNewAppName);
    *version = static_cast<uint16_t>(hl::gNewAppVersion[0] * 256 + hl::gNewAppVersion[1]);
    return HC_OK;
}

}  // extern "C"
