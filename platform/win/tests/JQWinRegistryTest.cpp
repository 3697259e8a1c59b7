#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/win/JQWinRegistry.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;
using nJQWinTest::cTempDir;

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    mFile = mDir / "registry.txt";
    JQSetRegistryFile(mFile.c_str());
  }
  void TearDown() override { JQSetRegistryFile(nullptr); }

  HKEY Create(const char* path, DWORD access = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    DWORD disp = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access, nullptr, &k, &disp), ERROR_SUCCESS);
    return k;
  }
  void SetString(HKEY k, const char* name, const char* text, DWORD type = REG_SZ) {
    EXPECT_EQ(RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(std::strlen(text) + 1)),
              ERROR_SUCCESS);
  }

  cTempDir mDir;
  std::string mFile;
};

TEST_F(Registry, TypedValuesRoundTripThroughTheFile) {
  HKEY k = Create("Software\\HV Games\\The Qels 2");
  SetString(k, "DisplayName", "The Qels 2 \"Deluxe\" \\ edition");
  SetString(k, "Path", "%HOME%\\Games", REG_EXPAND_SZ);
  DWORD one = 1;
  EXPECT_EQ(RegSetValueExA(k, "Installed", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  SetString(k, nullptr, "C:\\Games\\Qels2.exe");
  RegCloseKey(k);

  // A fresh read of the file (as another process would see it).
  JQSetRegistryFile(mFile.c_str());
  HKEY r = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\hv games\\THE QELS 2", 0, KEY_READ, &r), ERROR_SUCCESS);
  char buf[259];
  DWORD type = 0, size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(r, "displayname", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(buf, "The Qels 2 \"Deluxe\" \\ edition");
  EXPECT_EQ(size, std::strlen(buf) + 1) << "the size counts the terminating zero";
  size = sizeof buf;
  RegQueryValueExA(r, "Path", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  DWORD value = 0;
  size = 4;
  EXPECT_EQ(RegQueryValueExA(r, "Installed", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(r, "", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "C:\\Games\\Qels2.exe");
  RegCloseKey(r);
}

TEST_F(Registry, QueryResultsForMissingKeysValuesAndSmallBuffers) {
  HKEY k = Create("Software\\Tool");
  std::string big(300, 'x');
  SetString(k, "Long", big.c_str());
  HKEY none = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Missing", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
  BYTE buf[259];
  DWORD type = 0, size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "Absent", nullptr, &type, buf, &size), ERROR_FILE_NOT_FOUND);
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "Long", nullptr, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 301u) << "the size needed comes back";
  size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "Long", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 301u);
  DWORD d = 0;
  EXPECT_EQ(RegSetValueExA(k, "Short", 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 2), ERROR_INVALID_PARAMETER);
  RegCloseKey(k);
  EXPECT_EQ(RegQueryValueExA(k, "Long", nullptr, &type, buf, &size), ERROR_INVALID_HANDLE) << "a closed key";
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, KeysOpenedForReadingRefuseWrites) {
  RegCloseKey(Create("Software\\Tool"));
  HKEY r = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tool", 0, KEY_READ, &r), ERROR_SUCCESS);
  DWORD d = 5;
  EXPECT_EQ(RegSetValueExA(r, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(r, "x"), ERROR_ACCESS_DENIED);
  RegCloseKey(r);
}

TEST_F(Registry, EnumerationInOrderOfMakingAndDeletion) {
  HKEY k = Create("Software\\Enum");
  RegCloseKey(Create("Software\\Enum\\Zeta"));
  RegCloseKey(Create("Software\\Enum\\alpha"));
  SetString(k, "b", "2");
  SetString(k, "a", "1");
  char name[64];
  DWORD n = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Zeta");
  EXPECT_EQ(n, 4u);
  n = 3;
  EXPECT_EQ(RegEnumKeyExA(k, 1, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  n = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(k, 2, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  DWORD type = 0, dataSize = 8;
  BYTE data[8];
  n = sizeof name;
  ASSERT_EQ(RegEnumValueA(k, 0, name, &n, nullptr, &type, data, &dataSize), ERROR_SUCCESS);
  EXPECT_STREQ(name, "b");
  EXPECT_EQ(dataSize, 2u);
  n = sizeof name;
  EXPECT_EQ(RegEnumValueA(k, 2, name, &n, nullptr, &type, data, &dataSize), ERROR_NO_MORE_ITEMS);

  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Enum"), ERROR_ACCESS_DENIED) << "it has sub-keys";
  EXPECT_EQ(RegDeleteKeyA(k, "ZETA"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(k, "Zeta"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(k, "B"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(k, "b"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);
}

TEST_F(Registry, HandWrittenFileIsReadAndBadLinesAreSkipped) {
  nJQWinTest::WriteText(mFile,
                        "; comment\n"
                        "stray line before any key\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Qels2.exe]\n"
                        "\"Game Registry\"=sz:\"Software\\\\HV Games\\\\The Qels 2\"\n"
                        "\"Installed\"=dword:00000001\n"
                        "\"Broken\"=dword\n"
                        "garbage line\n"
                        "\"Blob\"=hex:01,ff\n");
  JQSetRegistryFile(mFile.c_str());
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\qels2.EXE", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  char buf[260];
  DWORD type, size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(k, "Game Registry", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "Software\\HV Games\\The Qels 2");
  BYTE blob[4];
  size = sizeof blob;
  ASSERT_EQ(RegQueryValueExA(k, "Blob", nullptr, &type, blob, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(blob[1], 0xFF);
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "Broken", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_FILE_NOT_FOUND);
  // A change rewrites the file; the lines it could not read survive as comments.
  DWORD two = 2;
  HKEY w = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Qels2.exe", 0, KEY_ALL_ACCESS, &w),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(w, "Installed", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
  std::string text = nJQWinTest::ReadText(mFile);
  EXPECT_NE(text.find("garbage line"), std::string::npos);
  EXPECT_NE(text.find("\"Broken\"=dword"), std::string::npos);
  EXPECT_NE(text.find("dword:00000002"), std::string::npos);
  for (int round = 0; round < 2; ++round) {  // read back and save again: still kept, once
    JQSetRegistryFile(mFile.c_str());
    EXPECT_EQ(RegSetValueExA(w, "Installed", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
    text = nJQWinTest::ReadText(mFile);
    EXPECT_EQ(text.find("garbage line"), text.rfind("garbage line"));
    EXPECT_NE(text.find("garbage line"), std::string::npos);
    EXPECT_EQ(text.find("stray line"), text.rfind("stray line"));
  }
  RegCloseKey(w);
  RegCloseKey(k);
}

TEST_F(Registry, UnwritableFileReportsAccessDeniedAndKeepsNoChange) {
  std::string blocker = mDir / "blocker";
  nJQWinTest::WriteText(blocker, "not a folder");
  JQSetRegistryFile((blocker + "/registry.txt").c_str());
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryDefault, FileFollowsXdgConfigHome) {
  cTempDir dir;
  setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
  unsetenv("JQ_REGISTRY_FILE");
  JQSetRegistryFile(nullptr);
  EXPECT_EQ(JQGetRegistryFile(), dir / "roomwright/registry.txt");
  setenv("JQ_REGISTRY_FILE", (dir / "other.txt").c_str(), 1);
  EXPECT_EQ(JQGetRegistryFile(), dir / "other.txt");
  unsetenv("JQ_REGISTRY_FILE");
}

TEST(RegistryExpand, EnvironmentReferencesAreReplaced) {
  setenv("JQ_EXPAND_TEST", "value", 1);
  char out[64];
  DWORD n = ExpandEnvironmentStringsA("a %JQ_EXPAND_TEST% b %UNKNOWN_JQ_VAR%", out, sizeof out);
  EXPECT_STREQ(out, "a value b %UNKNOWN_JQ_VAR%");
  EXPECT_EQ(n, std::strlen(out) + 1);
  EXPECT_EQ(ExpandEnvironmentStringsA("%JQ_EXPAND_TEST%", out, 2), 6u) << "too small: the size needed";
}

}  // namespace
