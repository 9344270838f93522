// Where Windows keeps the user's data.
#include "base/TimeAndPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ktv {
namespace {

TEST(TimeAndPaths, DataFolderIsInTheLocalApplicationData)
{
    const wchar_t* saved = _wgetenv(L"LOCALAPPDATA");
    const std::wstring keep = saved ? saved : L"";
    _wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\u\\AppData\\Local");
    EXPECT_EQ(DataDirectory(), "C:\\Users\\u\\AppData\\Local\\ktvtune");
    // A user name outside the ANSI code page comes back whole, in UTF-8.
    _wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\\u5f20\u4f1f\\AppData\\Local");
    EXPECT_EQ(DataDirectory(), "C:\\Users\\张伟\\AppData\\Local\\ktvtune");
    _wputenv_s(L"LOCALAPPDATA", keep.c_str()); // an empty value removes it again
}

} // namespace
} // namespace ktv
