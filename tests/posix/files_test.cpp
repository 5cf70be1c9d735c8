// The terminal's files below the root: open modes, appending, the seek that
// the trace log's wrap relies on, handles, and names that would leave the root.
#include "terminal_fixture.h"

namespace {

// The root lies one level below dir_, so a name that climbs out of it still lands in a folder
// where the test can put a real file.
class FilesTest : public TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        // The relative value resolves against the folder of the settings file, which makes root_
        // and the terminal's root the same folder.
        UseSettings("root = files\n");
        root_ = dir_ + "/files";
        ASSERT_EQ(0, mkdir(root_.c_str(), 0755));
    }
    std::string root_;
};

TEST_F(FilesTest, ReadModeFailsWhenTheFileIsMissing) {
    // Read mode must not create the file. Failure is any negative value, because 0 is a valid
    // handle, as the second open shows.
    EXPECT_LT(qxFileOpen("__reqlog.l0g", "r"), 0);
    WriteFile(root_ + "/__reqlog.l0g", "");
    int32_t h = qxFileOpen("__reqlog.l0g", "r");
    EXPECT_EQ(0, h);
    EXPECT_EQ(0, qxFileClose(h));
}

TEST_F(FilesTest, AppendModeWritesAtTheEndAndTellsThePosition) {
    WriteFile(root_ + "/log.txt", "xyz");
    int32_t h = qxFileOpen("log.txt", "a");
    ASSERT_GE(h, 0);
    // The position is asked for before any write, so the open itself has to move to the end: 3
    // bytes are there, and 3 more bring it to 6.
    EXPECT_EQ(3, qxFileTell(h));
    EXPECT_EQ(3, qxFileWriteText(h, "abc"));
    EXPECT_EQ(6, qxFileTell(h));
    EXPECT_EQ(0, qxFileClose(h));
    EXPECT_EQ("xyzabc", ReadFile(root_ + "/log.txt"));
}

TEST_F(FilesTest, AppendModeCreatesAMissingFile) {
    int32_t h = qxFileOpen("new.txt", "a");
    ASSERT_GE(h, 0);
    EXPECT_EQ(0, qxFileTell(h));
    qxFileWriteText(h, "first");
    qxFileClose(h);
    EXPECT_EQ("first", ReadFile(root_ + "/new.txt"));
}

TEST_F(FilesTest, SeekToTheStartMovesLaterWrites) {
    WriteFile(root_ + "/log.txt", "xyzabc");
    int32_t h = qxFileOpen("log.txt", "a");
    ASSERT_GE(h, 0);
    // An append mode built on O_APPEND would fail here, since the system then sends each write to
    // the end whatever the seek. "12" has to replace "xy" and leave "zabc" in place.
    EXPECT_EQ(0, qxFileSeek(h, 0, 0));
    EXPECT_EQ(0, qxFileTell(h));
    qxFileWriteText(h, "12");
    EXPECT_EQ(2, qxFileTell(h));
    qxFileClose(h);
    EXPECT_EQ("12zabc", ReadFile(root_ + "/log.txt"));
}

TEST_F(FilesTest, SeekOrigins) {
    WriteFile(root_ + "/log.txt", "0123456789");
    int32_t h = qxFileOpen("log.txt", "a");
    ASSERT_GE(h, 0);
    // Origin 0 counts from the start, 1 from the current position and 2 from the end: 4, then 4 +
    // 2 = 6, then 10 - 1 = 9.
    EXPECT_EQ(0, qxFileSeek(h, 4, 0));
    EXPECT_EQ(0, qxFileSeek(h, 2, 1));
    EXPECT_EQ(6, qxFileTell(h));
    EXPECT_EQ(0, qxFileSeek(h, -1, 2));
    EXPECT_EQ(9, qxFileTell(h));
    // An unknown origin and a target before the start are both refused, and neither moves the
    // position from 9.
    EXPECT_EQ(-1, qxFileSeek(h, 0, 3));
    EXPECT_EQ(-1, qxFileSeek(h, -100, 0));
    EXPECT_EQ(9, qxFileTell(h));
    qxFileClose(h);
}

TEST_F(FilesTest, HandlesAreSmallNumbersFromAFixedTable) {
    WriteFile(root_ + "/f", "");
    std::vector<int32_t> handles;
    for (int i = 0; i < 8; ++i) handles.push_back(qxFileOpen("f", "r"));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}), handles);
    EXPECT_LT(qxFileOpen("f", "r"), 0);  // table full
    EXPECT_EQ(0, qxFileClose(3));
    EXPECT_EQ(3, qxFileOpen("f", "r"));  // the freed slot is used again
}

TEST_F(FilesTest, OperationsOnBadHandlesFail) {
    // Nothing is open yet, so 0 and 7 must fail although they lie within the table of eight; the
    // others lie outside it.
    for (int32_t h : {-2, -1, 0, 7, 8, 1000}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(-1, qxFileClose(h));
        EXPECT_EQ(-1, qxFileWriteText(h, "x"));
        EXPECT_EQ(-1, qxFileSeek(h, 0, 0));
        EXPECT_EQ(-1, qxFileTell(h));
    }
    int32_t h = qxFileOpen("f", "a");
    ASSERT_GE(h, 0);
    // The null text is refused without harm to the handle, which can still be closed.
    EXPECT_EQ(-1, qxFileWriteText(h, nullptr));
    EXPECT_EQ(0, qxFileClose(h));
    EXPECT_EQ(-1, qxFileClose(h));  // closed twice
}

TEST_F(FilesTest, UnknownModesFail) {
    WriteFile(root_ + "/f", "");
    // The mode must match as a whole and in case, so "ra" and "A" fail too. The file exists, which
    // leaves the mode as the reason.
    for (const char* mode : {"w", "r+", "", "ra", "A"}) {
        SCOPED_TRACE(mode);
        EXPECT_LT(qxFileOpen("f", mode), 0);
    }
    EXPECT_LT(qxFileOpen("f", nullptr), 0);
}

TEST_F(FilesTest, NamesAreConfinedBelowTheRoot) {
    ASSERT_EQ(0, mkdir((root_ + "/sub").c_str(), 0755));
    WriteFile(root_ + "/sub/inner.txt", "");
    // With a real file above the root, "../outside.txt" cannot fail merely because nothing is
    // there.
    WriteFile(dir_ + "/outside.txt", "");
    struct {
        const char* name;
        bool opens;
    } cases[] = {
        {"sub/inner.txt", true},
        {"sub\\inner.txt", true},
        {"./sub//inner.txt", true},
        {"sub/./inner.txt", true},
        {"../outside.txt", false},
        {"sub/../../outside.txt", false},
        {"sub/../inner.txt", false},
        {"..", false},
        {"/etc/hostname", false},
        {"/sub/inner.txt", false},  // refused, though the root holds that name
        {"\\outside.txt", false},
        {"C:outside.txt", false},
        {"sub/inner.txt:stream", false},
        {"sub/in\x01ner.txt", false},
        {"", false},
        {".", false},
        {"sub/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t h = qxFileOpen(c.name, "r");
        EXPECT_EQ(c.opens, h >= 0);
        if (h >= 0) qxFileClose(h);
    }
    EXPECT_LT(qxFileOpen(nullptr, "r"), 0);
    // Append mode would create a missing file, so this failure comes from the length of the name
    // and not from its absence.
    EXPECT_LT(qxFileOpen(std::string(300, 'n').c_str(), "a"), 0);
}

}  // namespace
