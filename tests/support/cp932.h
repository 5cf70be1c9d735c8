// The CP932 bytes of a UTF-8 text, converted independently of the library
// (iconv on POSIX, the system's code pages on Windows), so tests can compare
// the texts the library shows.
#ifndef HOSTLINK_TESTS_SUPPORT_CP932_H
#define HOSTLINK_TESTS_SUPPORT_CP932_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <string>

#include <gtest/gtest.h>

#if defined(_WIN32)
inline std::string Cp932(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    }
    BOOL lossy = FALSE;
    int m = WideCharToMultiByte(932, 0, wide.data(), n, nullptr, 0, nullptr, &lossy);
    std::string out(static_cast<size_t>(m), '\0');
    if (m > 0) WideCharToMultiByte(932, 0, wide.data(), n, &out[0], m, nullptr, &lossy);
    EXPECT_FALSE(lossy) << utf8;
    if (n == 0 && !utf8.empty()) ADD_FAILURE() << "no UTF-8 to CP932 conversion here";
    return out;
}
#else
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
#endif

#endif  // HOSTLINK_TESTS_SUPPORT_CP932_H
