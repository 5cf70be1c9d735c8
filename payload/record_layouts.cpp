// The field lists of every record, in wire order.
#include <stddef.h>

#include "hostlink.h"
#include "payload/record_codec.h"

namespace hl {

namespace {

// The tables store offsets in 16 bits. The cast would silently cut a larger offset before
// ValidFields sees it, so a record must stay below 64 KB.
#define AT(record, field) static_cast<uint16_t>(offsetof(record, field))

// The last three values belong to lists only and stay zero here. recordWidth and wireWidth are
// separate so that a slot can send less than it holds.
constexpr FieldLayout Fixed(uint16_t offset, uint16_t recordWidth, uint16_t wireWidth) {
    return {kFieldFixed, offset, recordWidth, wireWidth, 0, nullptr, 0};
}
// A 128-byte text slot travels as 127 bytes; its last byte is never written.
constexpr FieldLayout Text128(uint16_t offset) {
    return Fixed(offset, 128, 127);
}
// Sends the whole slot, whatever it contains, so the receiver gets the bytes after a terminator
// too.
constexpr FieldLayout Bytes(uint16_t offset, uint16_t width) {
    return Fixed(offset, width, width);
}
constexpr FieldLayout U8(uint16_t offset) {
    return Fixed(offset, 1, 1);
}
constexpr FieldLayout U16(uint16_t offset) {
    return Fixed(offset, 2, 2);
}
constexpr FieldLayout U32(uint16_t offset) {
    return Fixed(offset, 4, 4);
}
// Takes no room in the record: offset and width are 0, so it passes ValidFields for a record of
// any size.
constexpr FieldLayout ZeroByte() {
    return {kFieldZeroByte, 0, 0, 1, 0, nullptr, 0};
}
// Describes only the count byte. The matching List names the same offset again as its countOffset,
// and the two must agree.
constexpr FieldLayout Count(uint16_t offset) {
    return {kFieldCount, offset, 1, 1, 0, nullptr, 0};
}
// The 8 bytes are the slot in the record, not the text. The wire width stays 0 because the length
// is read from the slot when encoding and from the field when decoding.
constexpr FieldLayout Var(uint16_t offset) {
    return {kFieldVar, offset, 8, 0, 0, nullptr, 0};
}
// N is deduced from the entry table, so adding a field to an entry needs no change here. The
// stride must be the size of the entry type, since the codec steps from entry to entry by it.
template <size_t N>
constexpr FieldLayout List(uint16_t offset, uint16_t stride, uint16_t countOffset,
                           const FieldLayout (&entry)[N]) {
    return {kFieldList, offset, stride, 0, countOffset, entry, static_cast<uint8_t>(N)};
}

// Every field lies inside its record (or entry) and sends no more than it holds.
constexpr bool ValidFields(const FieldLayout* fields, size_t n, uint32_t size) {
    for (size_t i = 0; i < n; ++i) {
        const FieldLayout& f = fields[i];
        // A wire width above the record width would make encoding read, and decoding write, the
        // bytes of the next field.
        if (f.kind == kFieldFixed && (f.wireWidth == 0 || f.wireWidth > f.recordWidth))
            return false;
        if (f.kind == kFieldList) {
            // A list is checked at its full 36 entries, whatever its count will be at run time. A
            // list at offset 260 with 132-byte entries needs 260 + 36 * 132 = 5012 bytes.
            if (f.offset + kMaxListEntries * f.recordWidth > size || f.countOffset >= size)
                return false;
            // Entry fields are measured against the stride, so none can reach into the following
            // entry.
            if (!ValidFields(f.entry, f.entryFields, f.recordWidth)) return false;
        } else if (f.offset + f.recordWidth > size) {
            // Ending exactly at the record's end is allowed: an 8-byte slot at offset 92 fits a
            // 100-byte record, at offset 93 it does not.
            return false;
        }
    }
    return true;
}

// Used in the static_asserts below, so a field outside its record stops the build. The order of
// the fields is not checked: a Count has to be placed before its List by hand.
template <size_t N>
constexpr bool Valid(const FieldLayout (&fields)[N], uint32_t size) {
    return ValidFields(fields, N, size);
}

// Takes the field count from the array, so the table and its length cannot disagree. The size also
// tells DecodeRecordV2 where the variable data begins.
template <size_t N>
constexpr RecordLayout Record(const FieldLayout (&fields)[N], uint16_t size,
                              FileInfoPlan fileInfo) {
    return {fields, static_cast<uint8_t>(N), size, fileInfo};
}

// AttachFileInfo returns before it uses any text for this rule, so the zero offsets have no
// meaning.
constexpr FileInfoPlan kNone = {kNoFileInfo, 0, 0, 0, 0, 0};

// ------------------------------------------------------------------- DB

constexpr FieldLayout kListEntryV1[] = {Text128(AT(ListEntry, text)), U16(AT(ListEntry, wordValue)),
                                        U8(AT(ListEntry, byteValue))};
// Same three fields in the same order as kListEntryV1; only the text changes, from a fixed slot to
// a variable one.
constexpr FieldLayout kListEntryV2[] = {
    Var(AT(VarListEntry, text)), U16(AT(VarListEntry, wordValue)), U8(AT(VarListEntry, byteValue))};

// The line order is the wire order for both directions, so moving a line changes the message
// format. Each list follows its own count because decoding reads that count back from the record.
constexpr FieldLayout kDbRequestV1Fields[] = {
    Text128(AT(HcReqDB, text1)),
    Text128(AT(HcReqDB, text2)),
    ZeroByte(),  // where version 2 sends varText
    Count(AT(HcReqDB, countA)),
    List(AT(HcReqDB, listA), sizeof(ListEntry), AT(HcReqDB, countA), kListEntryV1),
    Count(AT(HcReqDB, countB)),
    List(AT(HcReqDB, listB), sizeof(ListEntry), AT(HcReqDB, countB), kListEntryV1),
    Bytes(AT(HcReqDB, downloadTag), 16),
    Bytes(AT(HcReqDB, trailer[0]), 127),
    Bytes(AT(HcReqDB, trailer[1]), 127),
    Bytes(AT(HcReqDB, trailer[2]), 127),
};
// The size must be that of the record named in the table's AT calls; another record's size would
// make the check meaningless.
static_assert(Valid(kDbRequestV1Fields, sizeof(HcReqDB)), "gReqDB fields");

// Each list entry adds three fields. With a count of 2 the body has 1 + 1 + 2 * 3 + 3 = 11 fields;
// with a count of 0 it has 5.
constexpr FieldLayout kDbResponseV1Fields[] = {
    U32(AT(HcResDB, value1)),
    Count(AT(HcResDB, count)),
    List(AT(HcResDB, list), sizeof(ListEntry), AT(HcResDB, count), kListEntryV1),
    Bytes(AT(HcResDB, trailer[0]), 127),
    Bytes(AT(HcResDB, trailer[1]), 127),
    Bytes(AT(HcResDB, trailer[2]), 127),
};
static_assert(Valid(kDbResponseV1Fields, sizeof(HcResDB)), "gResDB fields");

// Runs parallel to version 1 line by line: varText stands where the zero byte was, the tag grows
// from 16 to 36 bytes, and list texts and trailers become variable.
constexpr FieldLayout kDbRequestV2Fields[] = {
    Text128(AT(HcReqDB2, text1)),
    Text128(AT(HcReqDB2, text2)),
    Var(AT(HcReqDB2, varText)),
    Count(AT(HcReqDB2, countA)),
    List(AT(HcReqDB2, listA), sizeof(VarListEntry), AT(HcReqDB2, countA), kListEntryV2),
    Count(AT(HcReqDB2, countB)),
    List(AT(HcReqDB2, listB), sizeof(VarListEntry), AT(HcReqDB2, countB), kListEntryV2),
    Bytes(AT(HcReqDB2, downloadTag), 36),
    Var(AT(HcReqDB2, trailer[0])),
    Var(AT(HcReqDB2, trailer[1])),
    Var(AT(HcReqDB2, trailer[2])),
};
static_assert(Valid(kDbRequestV2Fields, sizeof(HcReqDB2)), "gReqDB2 fields");

// Keeps the order of the version-1 response; the entry texts and the three trailers now travel
// with their own lengths.
constexpr FieldLayout kDbResponseV2Fields[] = {
    U32(AT(HcResDB2, value1)),
    Count(AT(HcResDB2, count)),
    List(AT(HcResDB2, list), sizeof(VarListEntry), AT(HcResDB2, count), kListEntryV2),
    Var(AT(HcResDB2, trailer[0])),
    Var(AT(HcResDB2, trailer[1])),
    Var(AT(HcResDB2, trailer[2])),
};
static_assert(Valid(kDbResponseV2Fields, sizeof(HcResDB2)), "gResDB2 fields");

// ---------------------------------------------------------- file access

constexpr FieldLayout kFileAccessRequestV1Fields[] = {
    Text128(AT(HcReqFAccess, text1)),
    Text128(AT(HcReqFAccess, text2)),
    U8(AT(HcReqFAccess, byte1)),
    U32(AT(HcReqFAccess, value1)),
    U8(AT(HcReqFAccess, byte2)),
    Bytes(AT(HcReqFAccess, data), 126),
    Bytes(AT(HcReqFAccess, trailer[0]), 127),
    Bytes(AT(HcReqFAccess, trailer[1]), 127),
    Bytes(AT(HcReqFAccess, trailer[2]), 127),
};
static_assert(Valid(kFileAccessRequestV1Fields, sizeof(HcReqFAccess)), "gReqFAccess fields");

// The data area always travels as 126 bytes, however much of it is in use.
constexpr FieldLayout kFileAccessResponseV1Fields[] = {
    U32(AT(HcResFAccess, value1)),
    U32(AT(HcResFAccess, value2)),
    U8(AT(HcResFAccess, byte1)),
    Bytes(AT(HcResFAccess, data), 126),
    Bytes(AT(HcResFAccess, trailer[0]), 127),
    Bytes(AT(HcResFAccess, trailer[1]), 127),
    Bytes(AT(HcResFAccess, trailer[2]), 127),
};
static_assert(Valid(kFileAccessResponseV1Fields, sizeof(HcResFAccess)), "gResFAccess fields");

// Two fields may share a line here; the wire order runs left to right, then down. Compared with
// version 1, word1 replaces byte2 and data becomes variable.
constexpr FieldLayout kFileAccessRequestV2Fields[] = {
    Text128(AT(HcReqFAccess2, text1)),  Text128(AT(HcReqFAccess2, text2)),
    U8(AT(HcReqFAccess2, byte1)),  // sent before value1, which the record holds first
    U32(AT(HcReqFAccess2, value1)),     U16(AT(HcReqFAccess2, word1)),
    Var(AT(HcReqFAccess2, data)),       Var(AT(HcReqFAccess2, trailer[0])),
    Var(AT(HcReqFAccess2, trailer[1])), Var(AT(HcReqFAccess2, trailer[2])),
};
static_assert(Valid(kFileAccessRequestV2Fields, sizeof(HcReqFAccess2)), "gReqFAccess2 fields");

// As in the request, a 16-bit word1 takes the place of the version-1 byte in front of the data.
constexpr FieldLayout kFileAccessResponseV2Fields[] = {
    U32(AT(HcResFAccess2, value1)),     U32(AT(HcResFAccess2, value2)),
    U16(AT(HcResFAccess2, word1)),      Var(AT(HcResFAccess2, data)),
    Var(AT(HcResFAccess2, trailer[0])), Var(AT(HcResFAccess2, trailer[1])),
    Var(AT(HcResFAccess2, trailer[2])),
};
static_assert(Valid(kFileAccessResponseV2Fields, sizeof(HcResFAccess2)), "gResFAccess2 fields");

// -------------------------------------------------------- file transfer

constexpr FieldLayout kFileTransferRequestV1Fields[] = {
    Text128(AT(HcReqFTrance, directory)),     Text128(AT(HcReqFTrance, fileName)),
    Bytes(AT(HcReqFTrance, fileExtra), 16),   Bytes(AT(HcReqFTrance, trailer[0]), 127),
    Bytes(AT(HcReqFTrance, trailer[1]), 127), Bytes(AT(HcReqFTrance, trailer[2]), 127),
};
static_assert(Valid(kFileTransferRequestV1Fields, sizeof(HcReqFTrance)), "gReqFTrance fields");

// Each single byte is a field of its own. The contents add up to 4 + 2 + 5 + 3 * 127 = 392 bytes,
// with ten field headers on top.
constexpr FieldLayout kFileTransferResponseV1Fields[] = {
    U32(AT(HcResFTrance, value1)),
    U16(AT(HcResFTrance, word1)),
    U8(AT(HcResFTrance, byte1)),
    U8(AT(HcResFTrance, byte2)),
    U8(AT(HcResFTrance, byte3)),
    U8(AT(HcResFTrance, byte4)),
    U8(AT(HcResFTrance, byte5)),
    Bytes(AT(HcResFTrance, trailer[0]), 127),
    Bytes(AT(HcResFTrance, trailer[1]), 127),
    Bytes(AT(HcResFTrance, trailer[2]), 127),
};
static_assert(Valid(kFileTransferResponseV1Fields, sizeof(HcResFTrance)), "gResFTrance fields");

// The directory, file name and extra text travel in the body and are also copied to the file
// section through this record's FileInfoPlan.
constexpr FieldLayout kFileTransferRequestV2Fields[] = {
    Text128(AT(HcReqFTrance2, directory)),   Text128(AT(HcReqFTrance2, fileName)),
    Bytes(AT(HcReqFTrance2, fileExtra), 36), Var(AT(HcReqFTrance2, trailer[0])),
    Var(AT(HcReqFTrance2, trailer[1])),      Var(AT(HcReqFTrance2, trailer[2])),
};
static_assert(Valid(kFileTransferRequestV2Fields, sizeof(HcReqFTrance2)), "gReqFTrance2 fields");

// Only the trailers differ from version 1; the numbers keep their widths and order.
constexpr FieldLayout kFileTransferResponseV2Fields[] = {
    U32(AT(HcResFTrance2, value1)),     U16(AT(HcResFTrance2, word1)),
    U8(AT(HcResFTrance2, byte1)),       U8(AT(HcResFTrance2, byte2)),
    U8(AT(HcResFTrance2, byte3)),       U8(AT(HcResFTrance2, byte4)),
    U8(AT(HcResFTrance2, byte5)),       Var(AT(HcResFTrance2, trailer[0])),
    Var(AT(HcResFTrance2, trailer[1])), Var(AT(HcResFTrance2, trailer[2])),
};
static_assert(Valid(kFileTransferResponseV2Fields, sizeof(HcResFTrance2)), "gResFTrance2 fields");

// ----------------------------------------------------------------- user

constexpr FieldLayout kUserRequestV1Fields[] = {
    U32(AT(HcReqUSER, value1)),
    U8(AT(HcReqUSER, fileFlag)),
    Text128(AT(HcReqUSER, directory)),
    Text128(AT(HcReqUSER, fileName)),
    Bytes(AT(HcReqUSER, fileExtra), 16),
    Bytes(AT(HcReqUSER, trailer[0]), 127),
    Bytes(AT(HcReqUSER, trailer[1]), 127),
    Bytes(AT(HcReqUSER, trailer[2]), 127),
};
static_assert(Valid(kUserRequestV1Fields, sizeof(HcReqUSER)), "gReqUSER fields");

// The flag travels as an ordinary byte and, when encoding, also decides on the file section. The
// three file texts are sent in the body even when the flag is 0.
constexpr FieldLayout kUserResponseV1Fields[] = {
    U32(AT(HcResUSER, value1)),
    U32(AT(HcResUSER, value2)),
    U8(AT(HcResUSER, fileFlag)),
    Text128(AT(HcResUSER, directory)),
    Text128(AT(HcResUSER, fileName)),
    Bytes(AT(HcResUSER, fileExtra), 16),
    Bytes(AT(HcResUSER, trailer[0]), 127),
    Bytes(AT(HcResUSER, trailer[1]), 127),
    Bytes(AT(HcResUSER, trailer[2]), 127),
};
static_assert(Valid(kUserResponseV1Fields, sizeof(HcResUSER)), "gResUSER fields");

// Differs from version 1 in the 36-byte extra text and the variable trailers.
constexpr FieldLayout kUserRequestV2Fields[] = {
    U32(AT(HcReqUSER2, value1)),          U8(AT(HcReqUSER2, fileFlag)),
    Text128(AT(HcReqUSER2, directory)),   Text128(AT(HcReqUSER2, fileName)),
    Bytes(AT(HcReqUSER2, fileExtra), 36), Var(AT(HcReqUSER2, trailer[0])),
    Var(AT(HcReqUSER2, trailer[1])),      Var(AT(HcReqUSER2, trailer[2])),
};
static_assert(Valid(kUserRequestV2Fields, sizeof(HcReqUSER2)), "gReqUSER2 fields");

constexpr FieldLayout kUserResponseV2Fields[] = {
    U32(AT(HcResUSER2, value1)),       U32(AT(HcResUSER2, value2)),
    U8(AT(HcResUSER2, fileFlag)),      Text128(AT(HcResUSER2, directory)),
    Text128(AT(HcResUSER2, fileName)), Bytes(AT(HcResUSER2, fileExtra), 36),
    Var(AT(HcResUSER2, trailer[0])),   Var(AT(HcResUSER2, trailer[1])),
    Var(AT(HcResUSER2, trailer[2])),
};
static_assert(Valid(kUserResponseV2Fields, sizeof(HcResUSER2)), "gResUSER2 fields");

// For rules that read no flag. The flag offset is 0, so a flagged rule used with this macro would
// test the record's first byte. The width limits the scan of fileExtra and must match the width in
// the field list.
#define FILE_TEXTS(record, rule, width)                                                    \
    FileInfoPlan {                                                                         \
        rule, 0, AT(record, directory), AT(record, fileName), AT(record, fileExtra), width \
    }
// For the two rules that test fileFlag. Any nonzero value of that byte counts as set.
#define FLAGGED_FILE_TEXTS(record, rule, width)                                  \
    FileInfoPlan {                                                               \
        rule, AT(record, fileFlag), AT(record, directory), AT(record, fileName), \
            AT(record, fileExtra), width                                         \
    }

}  // namespace

// The extern declarations in the header give these const objects external linkage, which they
// would not have otherwise. The directory and name offsets stay 0 because the download rule makes
// up both texts itself and takes only the tag from the record.
const RecordLayout kDbRequestV1 =
    Record(kDbRequestV1Fields, sizeof(HcReqDB),
           {kDownloadFileInfo, 0, 0, 0, AT(HcReqDB, downloadTag), 16});
const RecordLayout kDbResponseV1 = Record(kDbResponseV1Fields, sizeof(HcResDB), kNone);
// The tag is scanned over 36 bytes, the width its field has in version 2.
const RecordLayout kDbRequestV2 =
    Record(kDbRequestV2Fields, sizeof(HcReqDB2),
           {kDownloadFileInfo, 0, 0, 0, AT(HcReqDB2, downloadTag), 36});
const RecordLayout kDbResponseV2 = Record(kDbResponseV2Fields, sizeof(HcResDB2), kNone);

const RecordLayout kFileAccessRequestV1 =
    Record(kFileAccessRequestV1Fields, sizeof(HcReqFAccess), kNone);
const RecordLayout kFileAccessResponseV1 =
    Record(kFileAccessResponseV1Fields, sizeof(HcResFAccess), kNone);
const RecordLayout kFileAccessRequestV2 =
    Record(kFileAccessRequestV2Fields, sizeof(HcReqFAccess2), kNone);
const RecordLayout kFileAccessResponseV2 =
    Record(kFileAccessResponseV2Fields, sizeof(HcResFAccess2), kNone);

// A file section is attached to each encoded request, even when its texts are empty.
const RecordLayout kFileTransferRequestV1 =
    Record(kFileTransferRequestV1Fields, sizeof(HcReqFTrance),
           FILE_TEXTS(HcReqFTrance, kFileInfoAlways, 16));
const RecordLayout kFileTransferResponseV1 =
    Record(kFileTransferResponseV1Fields, sizeof(HcResFTrance), kNone);
const RecordLayout kFileTransferRequestV2 =
    Record(kFileTransferRequestV2Fields, sizeof(HcReqFTrance2),
           FILE_TEXTS(HcReqFTrance2, kFileInfoAlways, 36));
const RecordLayout kFileTransferResponseV2 =
    Record(kFileTransferResponseV2Fields, sizeof(HcResFTrance2), kNone);

// A request with the flag clear still carries a section, with empty texts.
const RecordLayout kUserRequestV1 = Record(kUserRequestV1Fields, sizeof(HcReqUSER),
                                           FLAGGED_FILE_TEXTS(HcReqUSER, kFileInfoTextsIfFlag, 16));
// Unlike the request, a response with the flag clear gets no file section at all.
const RecordLayout kUserResponseV1 = Record(kUserResponseV1Fields, sizeof(HcResUSER),
                                            FLAGGED_FILE_TEXTS(HcResUSER, kFileInfoIfFlag, 16));
const RecordLayout kUserRequestV2 =
    Record(kUserRequestV2Fields, sizeof(HcReqUSER2),
           FLAGGED_FILE_TEXTS(HcReqUSER2, kFileInfoTextsIfFlag, 36));
const RecordLayout kUserResponseV2 = Record(kUserResponseV2Fields, sizeof(HcResUSER2),
                                            FLAGGED_FILE_TEXTS(HcResUSER2, kFileInfoIfFlag, 36));

}  // namespace hl
