// Every terminal-library operation exists in the emulated terminal (this file
// would not link otherwise).
#include "terminal_fixture.h"

namespace {

// Taking an address makes the linker look for a definition without running the operation, so those
// that sleep, restart or open sockets have no effect here. No settings or folders are needed,
// hence a plain TEST without the fixture.
TEST(OperationsTest, EveryOperationIsDefined) {
    // The operations have different signatures, and the cast to a plain pointer lets one array
    // hold them all. POSIX systems support this cast from function to object pointer; dlsym
    // depends on it. The list is kept by hand: an operation that is declared but not entered here
    // goes unchecked by this test.
    const void* operations[] = {
        reinterpret_cast<const void*>(&qxMemCopy),
        reinterpret_cast<const void*>(&qxMemSet),
        reinterpret_cast<const void*>(&qxMemCmp),
        reinterpret_cast<const void*>(&qxStrCopy),
        reinterpret_cast<const void*>(&qxStrCmp),
        reinterpret_cast<const void*>(&qxStrLength),
        reinterpret_cast<const void*>(&qxSprintf),
        reinterpret_cast<const void*>(&qxVsprintf),
        reinterpret_cast<const void*>(&qxGetLocalTime),
        reinterpret_cast<const void*>(&qxSetLocalTime),
        reinterpret_cast<const void*>(&qxGetTickCount),
        reinterpret_cast<const void*>(&qxSleep),
        reinterpret_cast<const void*>(&qxRfOpen),
        reinterpret_cast<const void*>(&qxRfClose),
        reinterpret_cast<const void*>(&qxNetworkOpen),
        reinterpret_cast<const void*>(&qxNetworkClose),
        reinterpret_cast<const void*>(&qxGetHostAddress),
        reinterpret_cast<const void*>(&qxGetLocalAddress),
        reinterpret_cast<const void*>(&qxGetHostPorts),
        reinterpret_cast<const void*>(&qxSetHostPorts),
        reinterpret_cast<const void*>(&qxSetLinkProfile),
        reinterpret_cast<const void*>(&qxSetLinkCode),
        reinterpret_cast<const void*>(&qxGetSysValue),
        reinterpret_cast<const void*>(&qxSetSysValue),
        reinterpret_cast<const void*>(&qxGetVersionEx),
        reinterpret_cast<const void*>(&qxSocketOpen),
        reinterpret_cast<const void*>(&qxSocketBind),
        reinterpret_cast<const void*>(&qxSocketConnect),
        reinterpret_cast<const void*>(&qxSocketSend),
        reinterpret_cast<const void*>(&qxSocketRecv),
        reinterpret_cast<const void*>(&qxSocketSelect),
        reinterpret_cast<const void*>(&qxSocketFdZero),
        reinterpret_cast<const void*>(&qxSocketFdSet),
        reinterpret_cast<const void*>(&qxSocketFdIsSet),
        reinterpret_cast<const void*>(&qxSocketShutdown),
        reinterpret_cast<const void*>(&qxSocketClose),
        reinterpret_cast<const void*>(&qxSocketGetLastError),
        reinterpret_cast<const void*>(&qxSocketInetAddr),
        reinterpret_cast<const void*>(&qxSocketHtons),
        reinterpret_cast<const void*>(&qxCommListen),
        reinterpret_cast<const void*>(&qxCommWait),
        reinterpret_cast<const void*>(&qxQuRegister),
        reinterpret_cast<const void*>(&qxQuNotify),
        reinterpret_cast<const void*>(&qxQuPrepare),
        reinterpret_cast<const void*>(&qxRestart),
        reinterpret_cast<const void*>(&qxMessageBox),
        reinterpret_cast<const void*>(&qxShowMessage),
        reinterpret_cast<const void*>(&qxFileOpen),
        reinterpret_cast<const void*>(&qxFileClose),
        reinterpret_cast<const void*>(&qxFileWriteText),
        reinterpret_cast<const void*>(&qxFileSeek),
        reinterpret_cast<const void*>(&qxFileTell),
    };
    // A missing ordinary definition already stops the link. A weak symbol would link without one
    // and have a null address, which this loop would report.
    for (const void* op : operations) EXPECT_NE(nullptr, op);
}

// A wait without a listen fails plainly; it is no time-out that could be waited out.
TEST(OperationsTest, FileWaitWithoutAListenFails) {
    // The result depends on no listen being open in the process. A plain TEST runs no fixture code
    // that could close one left by an earlier test.
    EXPECT_EQ(-1, qxCommWait(1, 0, 0));
}

}  // namespace
