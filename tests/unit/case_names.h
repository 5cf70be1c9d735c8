// Names the cases of a parameterised test by their position. The default name
// prints the parameter's bytes, which hold addresses that change from run to
// run, so a test runner that lists cases first and runs them later would find
// none of them.
#ifndef HOSTLINK_TESTS_UNIT_CASE_NAMES_H
#define HOSTLINK_TESTS_UNIT_CASE_NAMES_H

#include <string>

#include <gtest/gtest.h>

struct CaseByIndex {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return "case" + std::to_string(info.index);
    }
};

#endif  // HOSTLINK_TESTS_UNIT_CASE_NAMES_H
