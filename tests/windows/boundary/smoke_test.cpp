/*
 * Loads the DLL by file name and checks that both exports resolve by plain name.
 */
#include <windows.h>

#include <gtest/gtest.h>

TEST(Library, LoadsAndExportsByName) {
  HMODULE dll = LoadLibraryA("ov kelbrin2.dll");
  ASSERT_NE(dll, nullptr);
  EXPECT_NE(GetProcAddress(dll, "GetInfo"), nullptr);
  EXPECT_NE(GetProcAddress(dll, "CreateMachine"), nullptr);
  FreeLibrary(dll);
}
