// hcResultName and hcResultDescription, the header-only result names.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "hostlink_results.h"

namespace {

// Every result code the public header defines, read from its text, gets its
// own name back: a code added to the header without a table entry fails here.
TEST(ResultNamesTest, EveryCodeOfThePublicHeaderHasItsNameAndADescription) {
    std::ifstream header(HOSTLINK_SOURCE_DIR "/include/hostlink.h");
    ASSERT_TRUE(header.is_open()) << "include/hostlink.h not found";
    const std::regex define(R"(^#define (HC_(?:OK|E_\w+)) +\(?(-?[0-9]+)\)?)");
    std::set<std::string> descriptions;
    int codes = 0;
    for (std::string line; std::getline(header, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, define)) continue;
        ++codes;
        const HcResult code = static_cast<HcResult>(std::stol(m[2].str()));
        EXPECT_STREQ(hcResultName(code), m[1].str().c_str()) << code;
        const std::string description = hcResultDescription(code);
        EXPECT_NE(description, HC_RESULT_UNKNOWN_DESCRIPTION) << m[1];
        EXPECT_TRUE(descriptions.insert(description).second)
            << "shared description: " << description;
    }
    EXPECT_GT(codes, 0) << "no result codes read from include/hostlink.h";
}

TEST(ResultNamesTest, UnknownCodesGetTheGenericTexts) {
    const HcResult unknown[] = {1, -1, -405, -2000, -2022, -2256, INT32_MIN, INT32_MAX};
    for (HcResult code : unknown) {
        ASSERT_NE(hcResultName(code), nullptr) << code;
        ASSERT_NE(hcResultDescription(code), nullptr) << code;
        EXPECT_STREQ(hcResultName(code), HC_RESULT_UNKNOWN_NAME) << code;
        EXPECT_STREQ(hcResultDescription(code), HC_RESULT_UNKNOWN_DESCRIPTION) << code;
    }
}

}  // namespace
