// The CP932 bytes of a UTF-8 text, converted with iconv independently of the
// library, so tests can compare the texts the library shows.
#ifndef HOSTLINK_TESTS_SUPPORT_CP932_H
#define HOSTLINK_TESTS_SUPPORT_CP932_H

#include <iconv.h>

#include <string>

#include <gtest/gtest.h>

inline std::string Cp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no UTF-8 to CP932 conversion here (the C library's gconv modules)";
        return std::string();
    }
    std::string out(utf8.size() * 2 + 1, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* dst = &out[0];
    size_t outLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &dst, &outLeft), static_cast<size_t>(-1)) << utf8;
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

#endif  // HOSTLINK_TESTS_SUPPORT_CP932_H
