// Storage of every exported variable and record.
#include "hostlink.h"

extern "C" {

// In seconds; RequestCall reads both at each request, so a change by hcTimeOutSet applies from the
// next one.
HC_API int16_t gReqTimeOut = 7;
HC_API int16_t gFTPTimeOut = 30;
HC_API HcTAT gTAT;
HC_API HcFindTroubleRecord gResFindTrouble;

HC_API HcReqDB gReqDB;
HC_API HcReqFAccess gReqFAccess;
HC_API HcReqFTrance gReqFTrance;
HC_API HcReqUSER gReqUSER;
HC_API HcResDB gResDB;
HC_API HcResFAccess gResFAccess;
HC_API HcResFTrance gResFTrance;
HC_API HcResUSER gResUSER;

// hcInit zeroes these four together with gVarPoolUsed, because their slots hold references into
// the pool.
HC_API HcReqDB2 gReqDB2;
HC_API HcReqFAccess2 gReqFAccess2;
HC_API HcReqFTrance2 gReqFTrance2;
HC_API HcReqUSER2 gReqUSER2;
HC_API HcResDB2 gResDB2;
HC_API HcResFAccess2 gResFAccess2;
HC_API HcResFTrance2 gResFTrance2;
HC_API HcResUSER2 gResUSER2;

}  // extern "C"
