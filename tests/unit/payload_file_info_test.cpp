// The file-info section: building it, reading it back, refusing bad ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "payload/payload.h"
#include "payload/payload_pool.h"
#include "payload/request_kind.h"
#include "platform/fake/fake_platform.h"
#include "tests/unit/payload_test_support.h"

namespace {

using namespace payload_test;

// Exercises the file-info section of a payload: a two-byte port and three texts, each stored as a
// length-prefixed field behind the body. Sections get in either through SetFileInfo and
// SetFileInfoRecord or as received bytes through Unpack, and ReadFileInfo parses them back into a
// FileInfo record. Unpack takes malformed sections as they come; ReadFileInfo is where they are
// refused. Records are pre-filled with 0xEE so that bytes the reader leaves alone can be told from
// the zeros it writes. The payloads are owned by locals of each test, so they are back in the pool
// when TearDown counts it.
class FileInfoTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { EXPECT_EQ(hl::PayloadPool::InUse(), 0u); }

    // A response payload holding the given sections.
    PayloadPtr Received(const Bytes& body, const Bytes& section, uint32_t kind = hl::kKindUser) {
        // The body goes in as given, without being compressed, since these tests look at the
        // section and the lengths.
        PayloadPtr p = Make(2, kind);
        const Bytes w = Wire(body, section);
        EXPECT_EQ(p->Unpack(w.data(), static_cast<uint32_t>(w.size())), 1);
        return p;
    }
    static hl::FileInfo Filled() {
        hl::FileInfo info;
        std::memset(&info, 0xEE, sizeof info);
        return info;
    }
};

TEST_F(FileInfoTest, SectionRoundTrip) {
    PayloadPtr p = Make(1, hl::kKindFileTransfer);
    ASSERT_EQ(p->SetFileInfo(0x1389, "dir", "name.txt", ""), 1);
    const Bytes expected = FileInfoSection(0x1389, "dir", "name.txt", "");
    EXPECT_EQ(p->FileInfoLength(), expected.size());
    // With no body the section starts at the beginning of the content. Its size here is 6 + 8 + 13
    // + 5 = 32 bytes.
    EXPECT_EQ(Bytes(p->Content(), p->Content() + expected.size()), expected);

    hl::FileInfo info = Filled();
    ASSERT_EQ(p->ReadFileInfo(&info), 1);
    EXPECT_EQ(info.port, 0x1389);
    EXPECT_STREQ(info.directory, "dir");
    EXPECT_STREQ(info.fileName, "name.txt");
    EXPECT_EQ(info.extra[0], 0);
    EXPECT_EQ(info.directory[126], 0);              // zero-padded to 127
    EXPECT_EQ(uint8_t(info.directory[127]), 0xEE);  // the 128th byte is not written
    EXPECT_EQ(uint8_t(info.fileName[127]), 0xEE);
    EXPECT_EQ(info.extra[35], 0);

    p->ClearFileInfo();
    // Without a section the read fails instead of giving an empty record.
    EXPECT_EQ(p->ReadFileInfo(&info), 0);
}

TEST_F(FileInfoTest, EmptyTextsReadBackEmpty) {
    PayloadPtr p = Received(Bytes(12, 1), FileInfoSection(7, "", "", ""));
    hl::FileInfo info = Filled();
    ASSERT_EQ(p->ReadFileInfo(&info), 1);
    EXPECT_EQ(info.port, 7);
    EXPECT_EQ(info.directory[0], 0);
    EXPECT_EQ(info.fileName[0], 0);
    EXPECT_EQ(info.extra[0], 0);
}

TEST_F(FileInfoTest, LongTextsAreCutToTheirSlots) {
    // With their zero bytes these fields announce 201 and 51 bytes, more than the 127 and 36 that
    // are copied.
    const std::string longDir(200, 'd'), longExtra(50, 'x');
    PayloadPtr p = Received({}, FileInfoSection(1, longDir, "n", longExtra));
    hl::FileInfo info = Filled();
    ASSERT_EQ(p->ReadFileInfo(&info), 1);
    // A cut text has no terminator, so it is compared by count and not as a C string.
    EXPECT_EQ(std::string(info.directory, 127), std::string(127, 'd'));
    EXPECT_EQ(uint8_t(info.directory[127]), 0xEE);
    // Reading the name correctly shows that the whole directory field was skipped, not just the
    // part copied.
    EXPECT_STREQ(info.fileName, "n");
    EXPECT_EQ(std::string(info.extra, 36), std::string(36, 'x'));
}

TEST_F(FileInfoTest, MalformedSectionsAreRefused) {
    struct Case {
        const char* name;
        Bytes section;
    };
    Bytes missingLast = FileInfoSection(1, "a", "b", "c");
    missingLast.pop_back();
    // The four fields must use up the section exactly, so a single trailing byte is enough for a
    // refusal.
    Bytes extraByte = FileInfoSection(1, "a", "b", "c");
    extraByte.push_back(0);
    Bytes threeFields;
    PutField(threeFields, {1, 0});
    PutText(threeFields, "a", true);
    PutText(threeFields, "b", true);
    Bytes hugeLength;
    PutField(hugeLength, {1, 0});
    // Adding the four length bytes to this value wraps to 0, so a check on that sum would let it
    // pass.
    PutU32(hugeLength, 0xFFFFFFFCu);
    const Case cases[] = {
        {"one byte", {5}},
        {"length only", {2, 0, 0}},
        {"missing last byte", missingLast},
        {"one byte more", extraByte},
        {"three fields", threeFields},
        {"length past the end", hugeLength},
    };
    for (const Case& c : cases) {
        PayloadPtr p = Received(Bytes(12, 1), c.section);
        hl::FileInfo info = Filled();
        EXPECT_EQ(p->ReadFileInfo(&info), 0) << c.name;
    }
}

TEST_F(FileInfoTest, SetFileInfoRefusesASectionThatDoesNotFitBehindTheBody) {
    // A body that leaves 30 bytes of content free.
    PayloadPtr p = Received(Bytes(hl::kContentSize - 30, 0x55), {}, hl::kKindFileTransfer);
    // The port takes 6 bytes, each five-letter text 4 + 6 and the empty one 4 + 1. One letter less
    // in the name brings the sum from 31 to the 30 that are free.
    EXPECT_EQ(p->SetFileInfo(1, "abcde", "abcde", ""), 0);  // 31 bytes
    EXPECT_EQ(p->FileInfoLength(), 0u);
    EXPECT_EQ(p->BodyLength(), hl::kContentSize - 30);
    EXPECT_EQ(p->SetFileInfo(1, "abcde", "abcd", ""), 1);  // exactly 30
    EXPECT_EQ(p->FileInfoLength(), 30u);
}

TEST_F(FileInfoTest, SetFileInfoRecordTakesTextsOnlyUpToTheirSlots) {
    hl::FileInfo info;
    info.port = 99;
    // The copy has to stop at the slot's limit by itself; 127 of these bytes come back.
    std::memset(info.directory, 'D', sizeof info.directory);  // no terminator anywhere
    std::memset(info.fileName, 0, sizeof info.fileName);
    std::memcpy(info.fileName, "f.txt", 5);
    std::memset(info.extra, 'E', sizeof info.extra);
    PayloadPtr p = Make(1, hl::kKindFileTransfer);
    ASSERT_EQ(p->SetFileInfoRecord(info), 1);
    hl::FileInfo back = Filled();
    ASSERT_EQ(p->ReadFileInfo(&back), 1);
    EXPECT_EQ(back.port, 99);
    EXPECT_EQ(std::string(back.directory, 127), std::string(127, 'D'));
    EXPECT_STREQ(back.fileName, "f.txt");
    EXPECT_EQ(std::string(back.extra, 36), std::string(36, 'E'));
}

TEST_F(FileInfoTest, UserResponseRecordReplacesOnlyThePort) {
    PayloadPtr p = Received(Bytes(12, 1), FileInfoSection(1, "dir", "file", "ex"));
    hl::FileInfo info;
    std::memset(&info, 0, sizeof info);
    info.port = 4242;
    // This text must not show up in the user response, which keeps the texts it received and takes
    // just the port from the record.
    std::strcpy(info.directory, "other");
    ASSERT_EQ(p->SetFileInfoRecord(info), 1);
    hl::FileInfo back = Filled();
    ASSERT_EQ(p->ReadFileInfo(&back), 1);
    EXPECT_EQ(back.port, 4242);
    EXPECT_STREQ(back.directory, "dir");
    EXPECT_STREQ(back.fileName, "file");
    EXPECT_STREQ(back.extra, "ex");

    PayloadPtr none = Make(2, hl::kKindUser);
    EXPECT_EQ(none->SetFileInfoRecord(info), 0);  // nothing to take the texts from
    EXPECT_EQ(none->FileInfoLength(), 0u);

    // Same type and bytes as the first payload; the kind alone makes the record replace the texts
    // too.
    PayloadPtr other =
        Received(Bytes(12, 1), FileInfoSection(1, "dir", "file", "ex"), hl::kKindFileTransfer);
    ASSERT_EQ(other->SetFileInfoRecord(info), 1);  // the other classes take the whole record
    ASSERT_EQ(other->ReadFileInfo(&back), 1);
    EXPECT_STREQ(back.directory, "other");
}

}  // namespace
