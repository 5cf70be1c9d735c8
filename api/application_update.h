// The application update: what the application registered about itself, the
// newest application the update service reported, the check after a request
// and the fetch over the file service.
#ifndef HOSTLINK_API_APPLICATION_UPDATE_H
#define HOSTLINK_API_APPLICATION_UPDATE_H

#include <stdint.h>

namespace hl {

// Application names: 63 characters and a terminator.
constexpr uint32_t kAppNameSize = 64;

// Update levels of qxQuNotify that ask for a fetch.
constexpr int32_t QX_RF_APLIUPDATE_MOST = 2;  // fetch without asking
constexpr int32_t QX_RF_APLIUPDATE_HIGH = 3;  // show a notice, then fetch
constexpr int32_t QX_RF_APLIUPDATE_NORM = 4;  // fetch when the user accepts

// Fetch attempts of RunUpdate, and the budget of each transfer in seconds.
constexpr int32_t kUpdateAttempts = 12;
constexpr int32_t kUpdateTransferSeconds = 20;

// Styles of qxMessageBox used by the prompts.
constexpr int32_t kMessageBoxNotice = 2;
constexpr int32_t kMessageBoxQuestion = 68;

// 1 after hcNotifyNebuSCBinfo registered the application, 0 after a withdrawal.
extern uint32_t gUpdateRegistered;
extern uint8_t gAppVersion[2];  // major, minor
extern char gAppName[kAppNameSize];
// As qxQuNotify last reported them.
extern char gNewAppName[kAppNameSize];
extern uint8_t gNewAppVersion[2];  // major, minor

// Asks the update service and decides, by level and where asked by the
// user's answer, whether to fetch: 1 fetch, 0 not.
[[nodiscard]] int32_t CheckUpdate();

// Fetches the new application in up to twelve transfers and hands over to
// the terminal with qxRestart. 0 when nothing is registered, HC_E_UPDATE when
// no application arrived.
[[nodiscard]] int32_t RunUpdate();

// Request calls, before the request: hands the registration to the service.
void UpdateRegisterStep();

// Request calls, after the request: with result 0 and a registration, checks
// and fetches. The request keeps its own result.
void UpdateCheckStep(int32_t result);

}  // namespace hl

#endif  // HOSTLINK_API_APPLICATION_UPDATE_H
