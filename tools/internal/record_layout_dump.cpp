// Prints the library's own record descriptions (the field tables its codecs
// walk) and its rank table, one tab-separated line per item, for
// tools/gen-protocol-tables, which turns them into the tables of
// docs/protocol.md:
//   record NAME VERSION DIRECTION SIZE FILEINFO
//   field  NAME INDEX MEMBER OFFSET RECORDWIDTH WIREWIDTH KIND CTYPE
//   entry  NAME ...        the same columns, for the entries of a list
//   ranks  R0 R1 ... R255
// Offsets, widths and kinds come from the descriptions; member names and C
// types come from include/hostlink.h, looked up by offset. A field whose
// offset names no member is an error (exit status 1).
#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "hostlink.h"
#include "payload/body_compression.h"
#include "payload/record_codec.h"

namespace {

// ------------------------------------------------------------ C types

template <typename T>
struct TypeText;
// The general template is declared but has no body, so a member whose type lacks a specialization
// stops the build instead of printing a wrong name. A new member type in the header therefore
// needs its own entry here.
template <>
struct TypeText<char> {
    static std::string Get() { return "char"; }
};
// uint8_t is only an alias of a built-in type, so its spelling cannot be recovered from the type
// itself; each Get() returns the spelling the output is to show.
template <>
struct TypeText<uint8_t> {
    static std::string Get() { return "uint8_t"; }
};
template <>
struct TypeText<uint16_t> {
    static std::string Get() { return "uint16_t"; }
};
template <>
struct TypeText<int32_t> {
    static std::string Get() { return "int32_t"; }
};
template <>
struct TypeText<VarField> {
    static std::string Get() { return "VarField"; }
};
template <>
struct TypeText<ListEntry> {
    static std::string Get() { return "ListEntry"; }
};
template <>
struct TypeText<VarListEntry> {
    static std::string Get() { return "VarListEntry"; }
};
// Builds an array's text from its element's text and its length, so uint8_t[4] gives "uint8_t[4]".
// ElementOf later relies on the element name standing before the first bracket.
template <typename T, size_t N>
struct TypeText<T[N]> {
    static std::string Get() { return TypeText<T>::Get() + "[" + std::to_string(N) + "]"; }
};

// One row of the offset lookup. The offset counts bytes from the start of the enclosing structure,
// the same base a field description must use for the two to meet.
struct Member {
    const char* name;
    uint32_t offset;
    std::string type;
};

// Makes one Member from a structure and a member expression: the expression's own text becomes the
// name, offsetof gives the offset and decltype selects the TypeText. For an element such as
// trailer[0] decltype yields a reference, which has to be stripped before a specialization
// matches; a whole array keeps its length.
#define MEMBER(record, field)                                                               \
    Member {                                                                                \
#field, static_cast < uint32_t>(offsetof(record, field)),                           \
            TypeText < std::remove_reference_t < decltype(std::declval <record&>().field)>> \
                ::Get()                                                                     \
    }
// Lists the trailer elements one by one because FindMember accepts exact offsets only; a single
// row for the whole array would match just its first element. The expansion has no comma at the
// end, so it stands last in a member list.
#define TRAILERS_OF(record) \
    MEMBER(record, trailer[0]), MEMBER(record, trailer[1]), MEMBER(record, trailer[2])

// The name serves as the lookup key, both for the structure column of kDescribed and for the
// element type text of a list.
struct Structure {
    const char* name;
    std::vector<Member> members;
};

// The members of every record and entry that a description may name.
const std::vector<Structure>& Structures() {
    // Built on the first call and kept until the program ends, so the pointers that FindStructure
    // and FindMember hand out stay valid. The two list entry types stand beside the records
    // because main looks them up by name in the same way.
    static const std::vector<Structure> all = {
        {"ListEntry",
         {MEMBER(ListEntry, wordValue), MEMBER(ListEntry, byteValue), MEMBER(ListEntry, text)}},
        {"VarListEntry",
         {MEMBER(VarListEntry, wordValue), MEMBER(VarListEntry, byteValue),
          MEMBER(VarListEntry, text)}},
        {"HcReqDB",
         {MEMBER(HcReqDB, text1), MEMBER(HcReqDB, text2), MEMBER(HcReqDB, countA),
          MEMBER(HcReqDB, listA), MEMBER(HcReqDB, countB), MEMBER(HcReqDB, listB),
          MEMBER(HcReqDB, downloadTag), TRAILERS_OF(HcReqDB)}},
        {"HcResDB",
         {MEMBER(HcResDB, value1), MEMBER(HcResDB, count), MEMBER(HcResDB, list),
          TRAILERS_OF(HcResDB)}},
        {"HcReqDB2",
         {MEMBER(HcReqDB2, text1), MEMBER(HcReqDB2, text2), MEMBER(HcReqDB2, varText),
          MEMBER(HcReqDB2, countA), MEMBER(HcReqDB2, listA), MEMBER(HcReqDB2, countB),
          MEMBER(HcReqDB2, listB), MEMBER(HcReqDB2, downloadTag), TRAILERS_OF(HcReqDB2)}},
        {"HcResDB2",
         {MEMBER(HcResDB2, value1), MEMBER(HcResDB2, count), MEMBER(HcResDB2, list),
          TRAILERS_OF(HcResDB2)}},
        {"HcReqFAccess",
         {MEMBER(HcReqFAccess, text1), MEMBER(HcReqFAccess, text2), MEMBER(HcReqFAccess, byte1),
          MEMBER(HcReqFAccess, value1), MEMBER(HcReqFAccess, byte2), MEMBER(HcReqFAccess, data),
          TRAILERS_OF(HcReqFAccess)}},
        {"HcResFAccess",
         {MEMBER(HcResFAccess, value1), MEMBER(HcResFAccess, value2), MEMBER(HcResFAccess, byte1),
          MEMBER(HcResFAccess, data), TRAILERS_OF(HcResFAccess)}},
        {"HcReqFAccess2",
         {MEMBER(HcReqFAccess2, text1), MEMBER(HcReqFAccess2, text2), MEMBER(HcReqFAccess2, value1),
          MEMBER(HcReqFAccess2, byte1), MEMBER(HcReqFAccess2, word1), MEMBER(HcReqFAccess2, data),
          TRAILERS_OF(HcReqFAccess2)}},
        {"HcResFAccess2",
         {MEMBER(HcResFAccess2, value1), MEMBER(HcResFAccess2, value2),
          MEMBER(HcResFAccess2, word1), MEMBER(HcResFAccess2, data), TRAILERS_OF(HcResFAccess2)}},
        {"HcReqFTrance",
         {MEMBER(HcReqFTrance, directory), MEMBER(HcReqFTrance, fileName),
          MEMBER(HcReqFTrance, fileExtra), TRAILERS_OF(HcReqFTrance)}},
        {"HcResFTrance",
         {MEMBER(HcResFTrance, value1), MEMBER(HcResFTrance, word1), MEMBER(HcResFTrance, byte1),
          MEMBER(HcResFTrance, byte2), MEMBER(HcResFTrance, byte3), MEMBER(HcResFTrance, byte4),
          MEMBER(HcResFTrance, byte5), TRAILERS_OF(HcResFTrance)}},
        {"HcReqFTrance2",
         {MEMBER(HcReqFTrance2, directory), MEMBER(HcReqFTrance2, fileName),
          MEMBER(HcReqFTrance2, fileExtra), TRAILERS_OF(HcReqFTrance2)}},
        {"HcResFTrance2",
         {MEMBER(HcResFTrance2, value1), MEMBER(HcResFTrance2, word1), MEMBER(HcResFTrance2, byte1),
          MEMBER(HcResFTrance2, byte2), MEMBER(HcResFTrance2, byte3), MEMBER(HcResFTrance2, byte4),
          MEMBER(HcResFTrance2, byte5), TRAILERS_OF(HcResFTrance2)}},
        {"HcReqUSER",
         {MEMBER(HcReqUSER, value1), MEMBER(HcReqUSER, fileFlag), MEMBER(HcReqUSER, directory),
          MEMBER(HcReqUSER, fileName), MEMBER(HcReqUSER, fileExtra), TRAILERS_OF(HcReqUSER)}},
        {"HcResUSER",
         {MEMBER(HcResUSER, value1), MEMBER(HcResUSER, value2), MEMBER(HcResUSER, fileFlag),
          MEMBER(HcResUSER, directory), MEMBER(HcResUSER, fileName), MEMBER(HcResUSER, fileExtra),
          TRAILERS_OF(HcResUSER)}},
        {"HcReqUSER2",
         {MEMBER(HcReqUSER2, value1), MEMBER(HcReqUSER2, fileFlag), MEMBER(HcReqUSER2, directory),
          MEMBER(HcReqUSER2, fileName), MEMBER(HcReqUSER2, fileExtra), TRAILERS_OF(HcReqUSER2)}},
        {"HcResUSER2",
         {MEMBER(HcResUSER2, value1), MEMBER(HcResUSER2, value2), MEMBER(HcResUSER2, fileFlag),
          MEMBER(HcResUSER2, directory), MEMBER(HcResUSER2, fileName),
          MEMBER(HcResUSER2, fileExtra), TRAILERS_OF(HcResUSER2)}},
    };
    return all;
}

#undef TRAILERS_OF
#undef MEMBER

// Compares by content and returns null for an unknown name, which main turns into exit status 1.
const Structure* FindStructure(const std::string& name) {
    for (const Structure& s : Structures()) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

// Only the start of a member counts: with a 4-byte member at offset 8, offset 8 finds it and
// offset 10 gives null.
const Member* FindMember(const Structure& s, uint32_t offset) {
    for (const Member& m : s.members) {
        if (m.offset == offset) return &m;
    }
    return nullptr;
}

// ------------------------------------------- the library's descriptions

// The one place that knows where the descriptions live.
struct Described {
    const char* exported;  // the exported record's name
    // Must equal a name in Structures() exactly, since it is matched as text at run time and the
    // compiler cannot check it.
    const char* structure;
    int version;
    const char* direction;
    // Points at the library's own object, so the printed sizes and offsets follow the library
    // without a copy to maintain here.
    const hl::RecordLayout* layout;
};

// The order of the rows is the order of the record lines in the output, and it also decides which
// list field is met first for each element type.
const Described kDescribed[] = {
    {"gReqDB", "HcReqDB", 1, "request", &hl::kDbRequestV1},
    {"gResDB", "HcResDB", 1, "response", &hl::kDbResponseV1},
    {"gReqFAccess", "HcReqFAccess", 1, "request", &hl::kFileAccessRequestV1},
    {"gResFAccess", "HcResFAccess", 1, "response", &hl::kFileAccessResponseV1},
    {"gReqFTrance", "HcReqFTrance", 1, "request", &hl::kFileTransferRequestV1},
    {"gResFTrance", "HcResFTrance", 1, "response", &hl::kFileTransferResponseV1},
    {"gReqUSER", "HcReqUSER", 1, "request", &hl::kUserRequestV1},
    {"gResUSER", "HcResUSER", 1, "response", &hl::kUserResponseV1},
    {"gReqDB2", "HcReqDB2", 2, "request", &hl::kDbRequestV2},
    {"gResDB2", "HcResDB2", 2, "response", &hl::kDbResponseV2},
    {"gReqFAccess2", "HcReqFAccess2", 2, "request", &hl::kFileAccessRequestV2},
    {"gResFAccess2", "HcResFAccess2", 2, "response", &hl::kFileAccessResponseV2},
    {"gReqFTrance2", "HcReqFTrance2", 2, "request", &hl::kFileTransferRequestV2},
    {"gResFTrance2", "HcResFTrance2", 2, "response", &hl::kFileTransferResponseV2},
    {"gReqUSER2", "HcReqUSER2", 2, "request", &hl::kUserRequestV2},
    {"gResUSER2", "HcResUSER2", 2, "response", &hl::kUserResponseV2},
};

// The returned words are part of the output that the table generator reads, so changing one
// changes that format.
const char* KindText(hl::FieldKind kind) {
    switch (kind) {
        case hl::kFieldFixed:
            return "fixed";
        case hl::kFieldZeroByte:
            return "zero";
        case hl::kFieldCount:
            return "count";
        case hl::kFieldList:
            return "list";
        case hl::kFieldVar:
            return "var";
    }
    // Reached only for a value that none of the cases above names; the line is still printed, with
    // this mark in the kind column.
    return "?";
}

// Gives the last column of a record line; like the kinds, these words belong to the output format.
const char* FileInfoText(hl::FileInfoRule rule) {
    switch (rule) {
        case hl::kNoFileInfo:
            return "none";
        case hl::kDownloadFileInfo:
            return "download";
        case hl::kFileInfoAlways:
            return "always";
        case hl::kFileInfoTextsIfFlag:
            return "texts-if-flag";
        case hl::kFileInfoIfFlag:
            return "if-flag";
    }
    return "?";
}

// The element type of an array type text ("ListEntry[36]" -> "ListEntry").
std::string ElementOf(const std::string& type) {
    // Without a bracket find returns npos, and substr then keeps the whole text, so a type that is
    // no array comes back unchanged.
    return type.substr(0, type.find('['));
}

// Serves both passes of main: tag and owner fill the first two columns, and s must be the
// structure that the offsets in fields are relative to. List fields add their element type to
// entries. It stops at the first offset without a member, but lines already printed stay on
// stdout, so a reader of the output has to check the exit status.
bool PrintFields(const char* tag, const char* owner, const Structure& s,
                 const hl::FieldLayout* fields, uint32_t n,
                 std::vector<std::pair<std::string, const hl::FieldLayout*>>* entries) {
    for (uint32_t i = 0; i < n; ++i) {
        const hl::FieldLayout& f = fields[i];
        std::string name = "-";
        std::string type = "-";
        // A zero byte is printed without a member lookup, so name and type stay "-" and its offset
        // need not belong to any member.
        if (f.kind != hl::kFieldZeroByte) {
            const Member* m = FindMember(s, f.offset);
            if (m == nullptr) {
                std::fprintf(stderr,
                             "record_layout_dump: %s field %u at offset %u names no member of %s\n",
                             owner, i + 1, f.offset, s.name);
                return false;
            }
            name = m->name;
            type = m->type;
        }
        // Each element type is recorded once, with the first list field that uses it; later lists
        // of the same type add nothing. The stored address refers to the description's own array,
        // not to a loop copy, so it remains usable after this call.
        if (f.kind == hl::kFieldList) {
            const std::string element = ElementOf(type);
            bool seen = false;
            for (const auto& e : *entries) seen = seen || e.first == element;
            if (!seen) entries->push_back({element, &f});
        }
        // The index column counts from 1, as does the error message above, so fields[0] appears as
        // field 1. For a list the type column keeps the full array text, while entries holds only
        // the element name.
        std::printf("%s\t%s\t%u\t%s\t%u\t%u\t%u\t%s\t%s\n", tag, owner, i + 1, name.c_str(),
                    f.offset, f.recordWidth, f.wireWidth, KindText(f.kind), type.c_str());
    }
    return true;
}

}  // namespace

int main() {
    // Filled while the records are printed and read by the second loop, so the record pass has to
    // come first. Its order, that of first appearance, is the order of the entry blocks.
    std::vector<std::pair<std::string, const hl::FieldLayout*>> entries;
    for (const Described& d : kDescribed) {
        const Structure* s = FindStructure(d.structure);
        if (s == nullptr) return 1;
        // The size is the one the description states, not sizeof of the C structure.
        std::printf("record\t%s\t%d\t%s\t%u\t%s\n", d.exported, d.version, d.direction,
                    d.layout->size, FileInfoText(d.layout->fileInfo.rule));
        if (!PrintFields("field", d.exported, *s, d.layout->fields, d.layout->fieldCount,
                         &entries)) {
            return 1;
        }
    }
    for (const auto& e : entries) {
        // The key is an element type such as "ListEntry", which has to be listed in Structures()
        // as well.
        const Structure* s = FindStructure(e.first);
        if (s == nullptr) return 1;
        // The offsets of these fields are relative to one list entry, not to the record that holds
        // the list, so they are looked up in the entry's own structure.
        if (!PrintFields("entry", e.first.c_str(), *s, e.second->entry, e.second->entryFields,
                         &entries)) {
            return 1;
        }
    }
    std::printf("ranks");
    // The counter is wider than a byte on purpose: an 8-bit one would wrap from 255 to 0 and the
    // loop would not end. The line holds the word "ranks" and 256 numbers, each preceded by a tab.
    for (uint32_t b = 0; b < 256; ++b) std::printf("\t%u", hl::RankTable[b]);
    std::printf("\n");
    // Reached only when every structure and member lookup has succeeded.
    return 0;
}
