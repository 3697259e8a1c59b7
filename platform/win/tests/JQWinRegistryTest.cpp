/*
 * Exercises the registry calls (create, open, set, query, enumerate, delete) against the text file
 * that stands behind them. The fixture gives a test its own folder and points the registry at a
 * path in it. A test then goes round a loop: write or change through one side, calls or file text,
 * and check on the other. Naming the path again with JQSetRegistryFile drops what is held in
 * memory, so the next call sees the disk; handles opened before that stay usable. Further parts
 * replace the file system beneath a save, take away permissions, and check the default path and
 * environment expansion.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/JQWinRegistry.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;
using nJQWinTest::cTempDir;

namespace {

// The path is set but no file is written, so a test starts from an empty registry. The path and
// any environment choice are process-wide state, which is why TearDown passes null: the next test
// must not inherit a path into this test's folder.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    mFile = mDir / "registry.txt";
    JQSetRegistryFile(mFile.c_str());
  }
  void TearDown() override { JQSetRegistryFile(nullptr); }

  // Makes the key or opens the one already there, so tests also use it on keys that a prepared
  // file holds. The caller owns the handle and closes it with RegCloseKey. A failure is recorded
  // without ending the test, as EXPECT_EQ does not return.
  HKEY Create(const char* path, DWORD access = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    DWORD disp = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access, nullptr, &k, &disp), ERROR_SUCCESS);
    return k;
  }
  // The length passed includes the terminating zero, so "2" is stored as 2 bytes; later size
  // checks rely on that. A null name sets the key's default value.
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
  // Quotes and backslashes are the characters the file form itself uses for quoting, so this text
  // comes back whole only if writing and reading agree on the escapes.
  SetString(k, "DisplayName", "The Qels 2 \"Deluxe\" \\ edition");
  SetString(k, "Path", "%HOME%\\Games", REG_EXPAND_SZ);
  DWORD one = 1;
  EXPECT_EQ(RegSetValueExA(k, "Installed", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  SetString(k, nullptr, "C:\\Games\\Qels2.exe");
  RegCloseKey(k);

  // A fresh read of the file (as another process would see it).
  JQSetRegistryFile(mFile.c_str());
  HKEY r = nullptr;
  // The key is asked for in other letter case than it was made with; the lookup has to match both
  // path parts regardless of case.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\hv games\\THE QELS 2", 0, KEY_READ, &r), ERROR_SUCCESS);
  char buf[259];
  // The size goes both ways: the room in the buffer on the way in, the bytes stored on the way
  // out. It has to be set again before the next query, or the previous result would pass for the
  // buffer's size.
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
  // An empty name reaches the value that was set with a null name: both mean the key's default
  // value.
  EXPECT_EQ(RegQueryValueExA(r, "", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "C:\\Games\\Qels2.exe");
  RegCloseKey(r);
}

// Texts outside ASCII (two- to four-byte characters, bytes that are no UTF-8,
// controls and the characters the file form quotes) come back byte for byte
// after a fresh read, under names that match without regard to letter case.
TEST_F(Registry, NonAsciiNamesAndTextsComeBackByteForByte) {
  // The second text has an overlong zero (C0 80), a surrogate (ED A0 80), a lone continuation byte
  // and a sequence cut short, so any step that decodes and repairs the text would change it. The
  // third has a line break inside, which would split the value's line if written raw. The first
  // literal is broken before the "e" because a hex escape takes in all hex digits that follow it.
  const std::string texts[] = {
      "Gr\xC3\xB6\xC3\x9F" "e \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBD \xEF\xBF\xBF",
      "bad \xFF\xFE \xC0\x80 \xED\xA0\x80 \x80 end\xE2\x82",
      "ctl \x01\t\x1F \r\n \\ \" ] [ = ; \xC2\x85",
      "cafe\xCC\x81",
  };
  HKEY k = Create("Software\\Spiele\\\xC3\x84rger \xF0\x9F\x98\x80");
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const std::string name = "Wert \xC3\x84" + std::to_string(i);
    SetString(k, name.c_str(), texts[i].c_str());
  }
  // Zeros at the start and in the middle show that binary data is kept by its length and does not
  // end at the first zero.
  const BYTE blob[] = {0x00, 0xC3, 0xA4, 0x00, 0xFF};
  EXPECT_EQ(RegSetValueExA(k, "\xC3\x96l", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  RegCloseKey(k);

  JQSetRegistryFile(mFile.c_str());
  HKEY r = nullptr;
  // C3 84 and C3 A4 are the upper and lower case of one letter, so matching has to fold case
  // beyond ASCII. The four-byte character has no case and must match as it is.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\SPIELE\\\xC3\xA4RGER \xF0\x9F\x98\x80", 0, KEY_READ, &r),
            ERROR_SUCCESS);
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const std::string name = "WERT \xC3\xA4" + std::to_string(i);
    char buf[128];
    DWORD type = 0, size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(r, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS)
        << i;
    // Both strings are built with their full length, so the comparison covers the terminating zero
    // that SetString stored as well.
    EXPECT_EQ(std::string(buf, size), texts[i] + '\0') << i;
  }
  BYTE back[8];
  DWORD type = 0, size = sizeof back;
  ASSERT_EQ(RegQueryValueExA(r, "\xC3\xB6L", nullptr, &type, back, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), size), std::string(reinterpret_cast<const char*>(blob), 5));
  // Names that differ only in their normalization are different names.
  size = sizeof back;
  EXPECT_EQ(RegQueryValueExA(r, "O\xCC\x88l", nullptr, &type, back, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(r);
}

TEST_F(Registry, QueryResultsForMissingKeysValuesAndSmallBuffers) {
  HKEY k = Create("Software\\Tool");
  // 300 characters and the terminating zero make 301 bytes, more than the 259-byte buffer below
  // can take.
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
  // With a null data pointer the call is a question about the size: it succeeds although the size
  // passed in is 0, where a real buffer that is too small gives ERROR_MORE_DATA.
  size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "Long", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 301u);
  DWORD d = 0;
  // A REG_DWORD must be exactly four bytes long; two are refused before anything is stored.
  EXPECT_EQ(RegSetValueExA(k, "Short", 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 2), ERROR_INVALID_PARAMETER);
  RegCloseKey(k);
  // Closing ends the handle at once. A query through it and a second close both report an invalid
  // handle, so the layer has to recognise handles it has already let go.
  EXPECT_EQ(RegQueryValueExA(k, "Long", nullptr, &type, buf, &size), ERROR_INVALID_HANDLE) << "a closed key";
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, KeysOpenedForReadingRefuseWrites) {
  RegCloseKey(Create("Software\\Tool"));
  HKEY r = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tool", 0, KEY_READ, &r), ERROR_SUCCESS);
  DWORD d = 5;
  EXPECT_EQ(RegSetValueExA(r, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4), ERROR_ACCESS_DENIED);
  // No value "x" exists here, yet the answer is access denied and not file not found: the handle's
  // rights are checked before the name is looked up.
  EXPECT_EQ(RegDeleteValueA(r, "x"), ERROR_ACCESS_DENIED);
  RegCloseKey(r);
}

TEST_F(Registry, EnumerationInOrderOfMakingAndDeletion) {
  HKEY k = Create("Software\\Enum");
  // "Zeta" is made before "alpha", and value "b" before "a", so sorted order and order of making
  // differ and the checks below can tell them apart.
  RegCloseKey(Create("Software\\Enum\\Zeta"));
  RegCloseKey(Create("Software\\Enum\\alpha"));
  SetString(k, "b", "2");
  SetString(k, "a", "1");
  char name[64];
  DWORD n = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Zeta");
  // The name length comes back without the terminating zero, unlike the data size of a string
  // value, which counts it.
  EXPECT_EQ(n, 4u);
  // Going in, the length is the room including the terminating zero: "alpha" needs 6, so 3 is too
  // small. That gives ERROR_MORE_DATA, which a caller must tell apart from the end of the list.
  n = 3;
  EXPECT_EQ(RegEnumKeyExA(k, 1, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  n = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(k, 2, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  DWORD type = 0, dataSize = 8;
  BYTE data[8];
  n = sizeof name;
  ASSERT_EQ(RegEnumValueA(k, 0, name, &n, nullptr, &type, data, &dataSize), ERROR_SUCCESS);
  EXPECT_STREQ(name, "b");
  // "2" and its terminating zero.
  EXPECT_EQ(dataSize, 2u);
  n = sizeof name;
  EXPECT_EQ(RegEnumValueA(k, 2, name, &n, nullptr, &type, data, &dataSize), ERROR_NO_MORE_ITEMS);

  // A key goes only once its sub-keys are gone; nothing is deleted along with it. The refusal
  // leaves "Zeta" in place, which the next call then deletes by a path relative to the open
  // handle.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Enum"), ERROR_ACCESS_DENIED) << "it has sub-keys";
  EXPECT_EQ(RegDeleteKeyA(k, "ZETA"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(k, "Zeta"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(k, "B"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(k, "b"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);
}

TEST_F(Registry, HandWrittenFileIsReadAndBadLinesAreSkipped) {
  // The bad lines are of three kinds: text before any key, a value with a type but no data, and
  // text that is no value at all. The good line after them shows that reading goes on past a bad
  // one. In a string, a backslash is written doubled.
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
  // A second handle to the same key is needed, since the first was opened with KEY_READ and would
  // refuse the change.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Qels2.exe", 0, KEY_ALL_ACCESS, &w),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(w, "Installed", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
  std::string text = nJQWinTest::ReadText(mFile);
  EXPECT_NE(text.find("garbage line"), std::string::npos);
  EXPECT_NE(text.find("\"Broken\"=dword"), std::string::npos);
  EXPECT_NE(text.find("dword:00000002"), std::string::npos);
  // The handle "w" is used across the fresh reads, so an open handle must find its key again after
  // the file has been reloaded.
  for (int round = 0; round < 2; ++round) {  // read back and save again: still kept, once
    JQSetRegistryFile(mFile.c_str());
    EXPECT_EQ(RegSetValueExA(w, "Installed", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
    text = nJQWinTest::ReadText(mFile);
    // Equal results from find and rfind rule out a second copy, but they are also equal when the
    // text is absent; the npos check below supplies the other half, so the line is there exactly
    // once.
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
  // The path leads through a regular file, so the folder for the registry file cannot be made.
  // This fails for root too, which a test based on permissions would not.
  JQSetRegistryFile((blocker + "/registry.txt").c_str());
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_ACCESS_DENIED);
  // The key was refused by the save, so it must not linger in memory either. File not found shows
  // that the change was undone and that the registry counts as empty, not unreadable.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, SavingKeepsCommentsBlankLinesLeadingBlanksAndLineEndings) {
  const std::string before =
      "; kept by hand\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tool]\r\n"
      "  ; the value below is changed\r\n"
      "  \"Level\"=dword:00000001\r\n"
      "\t\"Name\"=sz:\"x\"\r\n"
      "\r\n"
      "   [HKEY_CURRENT_USER\\Other]\r\n"
      "@=sz:\"d\"";  // last line without an ending
  nJQWinTest::WriteText(mFile, before);
  JQSetRegistryFile(mFile.c_str());
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tool", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  DWORD two = 2;
  ASSERT_EQ(RegSetValueExA(k, "Level", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
  SetString(k, "Added", "y");
  RegCloseKey(k);
  RegCloseKey(Create("Software\\New"));
  // The changed value keeps its two leading blanks. The added one goes after the last value of its
  // key, before the blank line that separates the next key. The old last line gains the ending it
  // lacked, because another key now follows, and the new key's line is followed by a blank one.
  // New lines use the file's own CRLF.
  EXPECT_EQ(nJQWinTest::ReadText(mFile),
            "; kept by hand\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Tool]\r\n"
            "  ; the value below is changed\r\n"
            "  \"Level\"=dword:00000002\r\n"
            "\t\"Name\"=sz:\"x\"\r\n"
            "\"Added\"=sz:\"y\"\r\n"
            "\r\n"
            "   [HKEY_CURRENT_USER\\Other]\r\n"
            "@=sz:\"d\"\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\New]\r\n"
            "\r\n");
  // Deleting a value takes its line only.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tool", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(k, "Name"), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(nJQWinTest::ReadText(mFile).find("\t\"Name\""), std::string::npos);
  EXPECT_NE(nJQWinTest::ReadText(mFile).find("  ; the value below is changed\r\n"), std::string::npos);
}

// Builds a key line with that many one-letter keys below the root: 2 gives
// "[HKEY_CURRENT_USER\k\k]" and a line feed.
std::string NestedKeyLine(std::size_t levels) {
  std::string line = "[HKEY_CURRENT_USER";
  for (std::size_t i = 0; i < levels; ++i) line += "\\k";
  return line + "]\n";
}

TEST_F(Registry, KeysDeeperThan512LevelsAreRefusedAndKeptAndSavingIsNotRecursive) {
  // One key line of 10,000 levels (refused) and one of 512 levels (read).
  nJQWinTest::WriteText(mFile, NestedKeyLine(10000) + "\"deep\"=dword:00000001\n" + NestedKeyLine(512) +
                                   "\"ok\"=dword:00000002\n");
  JQSetRegistryFile(mFile.c_str());
  std::string path512, path513;
  // The first level has no backslash before it, as a path handed to a call is relative to its
  // root: three rounds would give "k\k\k".
  for (int i = 0; i < 512; ++i) path512 += i ? "\\k" : "k";
  path513 = path512 + "\\k";
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path512.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "ok", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  HKEY deeper = nullptr;
  // One level too many is answered differently by the two calls: opening says the key is not
  // there, creating calls the path itself invalid.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path513.c_str(), 0, KEY_READ, &deeper), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path513.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  // Saving writes the 512 levels and keeps the refused line as it was.
  SetString(k, "more", "1");
  RegCloseKey(k);
  const std::string text = nJQWinTest::ReadText(mFile);
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with the refused key line. The value below that line must stay with it; otherwise it
  // would slip under another key at the next read.
  EXPECT_EQ(text.rfind(NestedKeyLine(10000) + "\"deep\"=dword:00000001\n", 0), 0u);
  EXPECT_NE(text.find("\"more\"=sz:\"1\""), std::string::npos);
  // A tree made by calls, 512 levels deep, is written without recursion and read back.
  std::string chain;
  for (int i = 0; i < 512; ++i) chain += i ? "\\c" : "c";
  HKEY c = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, chain.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &c, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(c);
  JQSetRegistryFile(mFile.c_str());
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, chain.c_str(), 0, KEY_READ, &c), ERROR_SUCCESS);
  RegCloseKey(c);
}

TEST_F(Registry, UnreadableFileFailsEveryCallAndIsNeverReplaced) {
  struct sCase {
    const char* name;
    bool folder;  // a folder where the file should be (also unreadable for root)
  } const cases[] = {{"folder in its place", true}, {"no read permission", false}};
  for (const auto& c : cases) {
    if (!c.folder && nJQWinTest::RunningAsRoot()) continue;  // root reads it anyway
    SCOPED_TRACE(c.name);
    const std::string file = mDir / (std::string(c.folder ? "dir" : "locked") + ".txt");
    // A folder cannot be read as a file even by root, so this case works for any user. The other
    // takes the permission away and needs an ordinary user.
    if (c.folder) {
      ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    } else {
      nJQWinTest::WriteText(file, "[HKEY_LOCAL_MACHINE\\Software\\Keep]\n\"Path\"=sz:\"/games\"\n");
      ASSERT_EQ(chmod(file.c_str(), 0), 0);
    }
    JQSetRegistryFile(file.c_str());
    std::string message;
    // The function returns true when there is a problem and puts the text, with the path, into its
    // argument.
    ASSERT_TRUE(JQGetRegistryFileProblem(message));
    EXPECT_NE(message.find(file), std::string::npos) << message;
    HKEY k = nullptr;
    // Access denied, not file not found: a caller that took an unreadable registry for an empty
    // one might go on to set up defaults over the user's values.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Keep", 0, KEY_READ, &k), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_ACCESS_DENIED);
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(S_ISDIR(st.st_mode), c.folder) << "still what it was";
    // A save writes to this neighbouring name before renaming, so its absence shows that the
    // refused create left nothing behind.
    EXPECT_FALSE(nJQWinTest::Exists(file + ".new"));
    if (!c.folder) {
      // The permission is given back for the comparison below. The problem check after it runs
      // without naming the path again, so it has to look at the file anew and not repeat its
      // earlier answer.
      chmod(file.c_str(), 0600);
      EXPECT_EQ(nJQWinTest::ReadText(file), "[HKEY_LOCAL_MACHINE\\Software\\Keep]\n\"Path\"=sz:\"/games\"\n");
      EXPECT_FALSE(JQGetRegistryFileProblem(message)) << "readable again";
    }
  }
  JQSetRegistryFile(mFile.c_str());
  std::string message;
  EXPECT_FALSE(JQGetRegistryFileProblem(message)) << "a missing file is an empty registry";
}

// Fails the n-th call of one save step.
class cFailingSaveFS final : public cIJQSaveFileSystem {
 public:
  // The test counts through these values from 0, so kSteps has to stay last. As the default for
  // failStep it matches no call and lets everything through.
  enum eStep { kRemove, kCreate, kWrite, kSync, kClose, kRename, kSyncDir, kSteps };
  eStep failStep = kSteps;
  // Whichever step is chosen fails on each of its calls for as long as failStep names it; nothing
  // is counted down.
  bool Hit(eStep s) { return s == failStep; }
  // The host's file is wrapped so that writing, syncing and closing can fail as well. A refused
  // create does not touch the disk.
  std::unique_ptr<cIJQSaveFile> CreateNew(const std::string& path) override {
    if (Hit(kCreate)) return nullptr;
    auto f = mHost->CreateNew(path);
    if (!f) return nullptr;
    return std::make_unique<File>(*this, std::move(f));
  }
  // The test for failure comes first, so a rename meant to fail does not reach the host and the
  // old file stays as it was. Remove and SyncDirectory work the same way.
  bool Rename(const std::string& a, const std::string& b) override { return !Hit(kRename) && mHost->Rename(a, b); }
  bool Remove(const std::string& p) override { return !Hit(kRemove) && mHost->Remove(p); }
  bool Exists(const std::string& p) override { return mHost->Exists(p); }
  bool SyncDirectory(const std::string& d) override { return !Hit(kSyncDir) && mHost->SyncDirectory(d); }

 private:
  struct File final : cIJQSaveFile {
    File(cFailingSaveFS& fs, std::unique_ptr<cIJQSaveFile> f) : mFs(fs), mF(std::move(f)) {}
    // The "&& false" throws away the host's result but not its effect: for 10 bytes, 5 are written
    // and the caller is told of a failure.
    bool Write(const void* d, std::size_t n) override {
      // A failed write leaves half of it behind, as a full disk does.
      if (mFs.Hit(kWrite)) return mF->Write(d, n / 2) && false;
      return mF->Write(d, n);
    }
    bool Sync() override { return !mFs.Hit(kSync) && mF->Sync(); }
    // The order is the reverse of Sync: the host's file is closed first and the failure reported
    // afterwards, so a simulated error does not leave a descriptor open.
    bool Close() override { return mF->Close() && !mFs.Hit(kClose); }
    cFailingSaveFS& mFs;
    std::unique_ptr<cIJQSaveFile> mF;
  };
  cIJQSaveFileSystem* mHost = JQHostSaveFileSystem();
};

TEST_F(Registry, EveryFailedSaveStepLeavesTheOldOrTheNewFile) {
  cFailingSaveFS fs;
  for (int step = 0; step < cFailingSaveFS::kSteps; ++step) {
    SCOPED_TRACE(step);
    const std::string old = "; mine\n[HKEY_LOCAL_MACHINE\\Software\\Tool]\n\"Level\"=dword:00000001\n";
    nJQWinTest::WriteText(mFile, old);
    // A leftover from an earlier save gives the remove step something to do. Without it, a failing
    // remove could not be told from one that had nothing to remove.
    nJQWinTest::WriteText(mFile + ".new", "left by a save that was cut off");
    JQSetRegistryFile(mFile.c_str());
    JQSetRegistryFileSystem(&fs);
    fs.failStep = static_cast<cFailingSaveFS::eStep>(step);
    // The key is already in the file, so this has nothing to save and succeeds even though the
    // chosen save step is failing.
    HKEY k = Create("Software\\Tool");
    DWORD two = 2;
    // The call reports failure for the folder sync too, although the rename has then put the new
    // file in place. So a failed call does not prove that the file is unchanged.
    EXPECT_EQ(RegSetValueExA(k, "Level", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_ACCESS_DENIED);
    const std::string now = nJQWinTest::ReadText(mFile);
    const std::string changed = "; mine\n[HKEY_LOCAL_MACHINE\\Software\\Tool]\n\"Level\"=dword:00000002\n";
    if (step == cFailingSaveFS::kSyncDir)
      EXPECT_EQ(now, changed) << "renamed before the folder sync failed";
    else
      EXPECT_EQ(now, old);
    // When removing fails, the old leftover is still there. For the later steps the save has to
    // clear away its own unfinished file.
    EXPECT_EQ(nJQWinTest::Exists(mFile + ".new"), step == cFailingSaveFS::kRemove) << "no new file left behind";
    // The next read gives what the file holds.
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(k, "Level", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, step == cFailingSaveFS::kSyncDir ? 2u : 1u);
    RegCloseKey(k);
    // Puts the host's file system back. The registry was given a pointer to the local "fs", which
    // must not be used after the test returns.
    JQSetRegistryFileSystem(nullptr);
  }
}

// Hand-written lines a run did not change come back byte for byte when the run
// adds a key and a value: only the new lines are in the layer's own form.
TEST_F(Registry, HandWrittenLinesAreKeptByteForByteWhenARunAddsKeys) {
  const std::string kBom = "\xEF\xBB\xBF";
  // In each case "First" reads as "one"; with duplicate lines, the later one counts.
  struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"byte order mark", kBom + "[HKEY_LOCAL_MACHINE\\Software\\Tool]\n\"First\"=sz:\"one\"\n"},
      {"trailing comment", "[HKEY_LOCAL_MACHINE\\Software\\Tool]\n\"First\"=sz:\"one\" ; set by hand\n"},
      {"duplicate lines", "[HKEY_LOCAL_MACHINE\\Software\\Tool]\n\"First\"=sz:\"old\"\n\"First\"=sz:\"one\"\n"},
      {"escapes", "[HKEY_LOCAL_MACHINE\\Software\\Tool]\n\"Tab\"=sz:\"C:\\temp\"\n\"First\"=sz:\"one\"\n"},
      {"short dword and upper-case hex",
       "[HKEY_LOCAL_MACHINE\\Software\\Tool]\n\"D\"=dword:1\n\"B\"=hex:0A,FF\n\"First\"=sz:\"one\"\n"},
      {"CRLF endings and a BOM", kBom + "; mine\r\n[HKEY_LOCAL_MACHINE\\Software\\Tool]\r\n\"First\"=sz:\"one\"\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nJQWinTest::WriteText(mFile, c.file);
    JQSetRegistryFile(mFile.c_str());
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tool", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    char buf[32] = {};
    DWORD size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(k, "First", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS)
        << "the first key is read";
    EXPECT_STREQ(buf, "one");
    SetString(k, "Added", "new");
    SetString(k, "First", "one");  // set again to what it is: still the hand-written line
    RegCloseKey(k);
    RegCloseKey(Create("Software\\Other"));
    // A file that has CRLF anywhere gets CRLF on the added lines, others a plain line feed.
    const std::string nl = c.file.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // The whole original text comes first, unchanged. "Added" follows at the end of its key, then
    // the new key's line and a blank line.
    EXPECT_EQ(nJQWinTest::ReadText(mFile),
              c.file + "\"Added\"=sz:\"new\"" + nl + "[HKEY_LOCAL_MACHINE\\Software\\Other]" + nl + nl);
  }
  // A value the run changes is written in the layer's form in its own line's
  // place; the earlier line of the same name stays, and the byte order mark too.
  nJQWinTest::WriteText(mFile, kBom + "[HKEY_LOCAL_MACHINE\\Software\\Tool]\n\"First\"=sz:\"old\"\n"
                                      "  \"First\"=sz:\"one\" ; by hand\n\"D\"=dword:1\n");
  JQSetRegistryFile(mFile.c_str());
  HKEY k = Create("Software\\Tool");
  // The second "First" line is the one in force, so it is the one rewritten. It keeps its leading
  // blanks but loses the comment behind the value, while "dword:1" on an untouched line is not
  // brought into the eight-digit form.
  SetString(k, "First", "two");
  RegCloseKey(k);
  EXPECT_EQ(nJQWinTest::ReadText(mFile), kBom + "[HKEY_LOCAL_MACHINE\\Software\\Tool]\n\"First\"=sz:\"old\"\n"
                                                "  \"First\"=sz:\"two\"\n\"D\"=dword:1\n");
  // Deleted, every line of the name goes (an earlier one would come back).
  k = Create("Software\\Tool");
  EXPECT_EQ(RegDeleteValueA(k, "first"), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(nJQWinTest::ReadText(mFile), kBom + "[HKEY_LOCAL_MACHINE\\Software\\Tool]\n\"D\"=dword:1\n");
}

// Many siblings are found by name without regard to case, also after others
// were deleted, and enumerate in the order they were made.
TEST_F(Registry, ManySiblingKeysAndValuesStayFoundAfterDeletions) {
  std::string text = "[HKEY_LOCAL_MACHINE\\Software\\Wide]\n";
  // The number is written in decimal digits but the file's dword is hexadecimal, so V2999 holds
  // 0x2999. The check further down expects that value, not 2999.
  for (int i = 0; i < 3000; ++i) text += "\"V" + std::to_string(i) + "\"=dword:" + std::to_string(i) + "\n";
  for (int i = 0; i < 3000; ++i) text += "[HKEY_LOCAL_MACHINE\\Software\\Wide\\K" + std::to_string(i) + "]\n";
  nJQWinTest::WriteText(mFile, text);
  JQSetRegistryFile(mFile.c_str());
  HKEY wide = Create("Software\\Wide");
  EXPECT_EQ(RegDeleteKeyA(wide, "k10"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(wide, "v10"), ERROR_SUCCESS);
  HKEY sub = nullptr;
  EXPECT_EQ(RegOpenKeyExA(wide, "K10", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExA(wide, "k2999", 0, KEY_READ, &sub), ERROR_SUCCESS);
  RegCloseKey(sub);
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(wide, "V10", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_FILE_NOT_FOUND);
  size = 4;
  ASSERT_EQ(RegQueryValueExA(wide, "v2999", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 0x2999u);
  char name[16];
  DWORD n = sizeof name;
  // K0 to K9 take indexes 0 to 9, and with K10 deleted the next one, K11, moves up to index 10.
  // Deleting leaves no gap in the enumeration.
  ASSERT_EQ(RegEnumKeyExA(wide, 10, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "K11");
  RegCloseKey(wide);
}

// A registry file that is a symbolic link (or a link to a file not made yet) is
// saved to the link's target with the target's mode; the link stays a link. A
// read-only file is not replaced, and the refusal says so.
TEST_F(Registry, SavesGoThroughLinksKeepTheModeAndRefuseReadOnlyFiles) {
  ::mkdir((mDir / "dotfiles").c_str(), 0700);
  const std::string target = mDir / "dotfiles/registry.txt";
  nJQWinTest::WriteText(target, "; mine\n");
  ::chmod(target.c_str(), 0640);
  // The link's target is relative to the folder the link is in, not to the working directory, so a
  // save has to resolve it from there.
  ASSERT_EQ(::symlink("dotfiles/registry.txt", mFile.c_str()), 0);
  JQSetRegistryFile(mFile.c_str());
  RegCloseKey(Create("Software\\Linked"));
  struct stat st{};
  // lstat looks at the link itself, stat further down at the file it leads to. A save that renamed
  // over the link would turn it into a regular file and fail here.
  ASSERT_EQ(::lstat(mFile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept";
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file's mode is kept";
  EXPECT_EQ(nJQWinTest::ReadText(target), "; mine\n[HKEY_LOCAL_MACHINE\\Software\\Linked]\n\n");
  EXPECT_FALSE(nJQWinTest::Exists(target + ".new"));

  // A dangling link: the file is made where it leads.
  const std::string dangling = mDir / "dangling.txt";
  ASSERT_EQ(::symlink("dotfiles/later.txt", dangling.c_str()), 0);
  JQSetRegistryFile(dangling.c_str());
  RegCloseKey(Create("Software\\Later"));
  ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(nJQWinTest::ReadText(mDir / "dotfiles/later.txt").find("[HKEY_LOCAL_MACHINE\\Software\\Later]"),
            std::string::npos);

  // Read-only (even for root, as the read-only attribute is on Windows).
  const std::string readOnly = mDir / "readonly.txt";
  const std::string kept = "[HKEY_LOCAL_MACHINE\\Software\\Tool]\n\"Level\"=dword:1\n";
  nJQWinTest::WriteText(readOnly, kept);
  ::chmod(readOnly.c_str(), 0444);
  JQSetRegistryFile(readOnly.c_str());
  HKEY k = nullptr;
  // Opening with full access works on a read-only file; the refusal comes when a change has to be
  // saved.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tool", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  DWORD two = 2;
  // Output to stderr is held back from here until GetCapturedStderr, so just the one refused call
  // is made in between.
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegSetValueExA(k, "Level", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_ACCESS_DENIED);
  const std::string said = testing::internal::GetCapturedStderr();
  RegCloseKey(k);
  EXPECT_NE(said.find("\"" + readOnly + "\" is read-only"), std::string::npos) << said;
  EXPECT_EQ(nJQWinTest::ReadText(readOnly), kept);
  ASSERT_EQ(::stat(readOnly.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// A registry folder that cannot be written is named before anything is set up
// (asked as an unprivileged user: root writes every folder).
TEST_F(Registry, UnwritableFolderIsNamedBeforeAnythingIsMade) {
  std::string message;
  JQSetRegistryFile((mDir / "missing/deeper/registry.txt").c_str());
  EXPECT_FALSE(JQGetRegistrySaveProblem(message)) << "missing folders are made in a writable one";
  const std::string locked = mDir / "locked";
  ::mkdir(locked.c_str(), 0555);
  ::chmod(mDir.Path().c_str(), 0755);
  // The temporary folder was opened to 0755 so that the child process can still reach the locked
  // folder inside it once it has given up root.
  JQSetRegistryFile((locked + "/roomwright/registry.txt").c_str());
  // The question is asked in a child process because giving up root cannot be taken back, and the
  // tests that follow may need it.
  pid_t pid = fork();
  if (pid == 0) {
    // The group is changed before the user: after setuid the process no longer has the right to
    // change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    std::string m;
    if (!JQGetRegistrySaveProblem(m)) _exit(1);
    // _exit ends the child without running the test program's own exit handling a second time. The
    // codes tell the outcomes apart: 0 is as expected, 1 no problem reported, 2 root could not be
    // given up, 3 a message that does not name the locked folder.
    _exit(m.find("\"" + locked + "\" cannot be written") != std::string::npos ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
  EXPECT_FALSE(nJQWinTest::Exists(locked + "/roomwright"));
}

// Every key and value under the roots, in enumeration order, as text.
std::string DumpTree() {
  std::string out;
  const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  // Keys still to be printed, as open handles with their paths. An explicit stack takes the place
  // of recursion, so deep trees do not use up the call stack.
  std::vector<std::pair<HKEY, std::string>> stack;
  for (HKEY root : roots) stack.push_back({root, "root"});
  while (!stack.empty()) {
    // The pair is copied, not bound by reference, because pop_back destroys the element.
    auto [key, path] = stack.back();
    stack.pop_back();
    out += "[" + path + "]\n";
    char name[256];
    BYTE data[256];
    for (DWORD i = 0;; ++i) {
      DWORD n = sizeof name, size = sizeof data, type = 0;
      if (RegEnumValueA(key, i, name, &n, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
      // The data is taken by its length, so a string's terminating zero becomes part of the dump
      // and a difference there shows up.
      out += std::string(name) + "=" + std::to_string(type) + ":" + std::string(data, data + size) + "\n";
    }
    std::vector<std::pair<HKEY, std::string>> children;
    for (DWORD i = 0;; ++i) {
      DWORD n = sizeof name;
      if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY child = nullptr;
      if (RegOpenKeyExA(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) children.push_back({child, path + "\\" + name});
    }
    // Children go on the stack in reverse, so the first one enumerated is popped first and is
    // printed with all its descendants before its next sibling.
    stack.insert(stack.end(), children.rbegin(), children.rend());
    // The predefined roots were not opened here and are left alone. A child's path begins with
    // "root\", so it cannot be equal to "root".
    if (path != "root") RegCloseKey(key);
  }
  return out;
}

// A run of changes keeps what it saved in memory instead of reading its own file
// again: after every change the file and the keys are the same as when the file
// is read afresh before each change.
TEST_F(Registry, ChangesWithoutReadingAgainGiveTheSameFileAndKeys) {
  // The text gathers awkward cases: a value given twice in different letter case, a key that
  // appears in two places, "Deep", which exists only as the parent of "Leaf" and has no line of
  // its own, and a bad line among good ones.
  const std::string start =
      "\xEF\xBB\xBF; mine\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tool]\r\n"
      "  \"Dup\"=sz:\"old\" ; first\r\n"
      "\"Level\"=dword:1\r\n"
      "garbage\r\n"
      "\"dup\"=sz:\"one\"\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Gone]\r\n"
      "\"x\"=hex:0A\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Deep\\Leaf]\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tool]\r\n"
      "\"Later\"=expand:\"%HOME%\"\r\n"
      "\"Tail\"=hex:01\r";  // a last line without a line feed, ending in a carriage return
  // Results are ignored here and in deleteValue: the test does not ask whether a change succeeds,
  // but whether it leaves the same file and keys in both runs.
  auto setString = [](const char* key, const char* name, const char* text) {
    HKEY k = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1));
    RegCloseKey(k);
  };
  auto deleteValue = [](const char* key, const char* name) {
    HKEY k = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k);
    RegDeleteValueA(k, name);
    RegCloseKey(k);
  };
  // The order matters, as later changes build on earlier ones: "Dup" is deleted and then set
  // again, and "Gone" is deleted as a key and then made anew by setting a value.
  const std::vector<std::function<void()>> changes = {
      [&] { setString("Software\\Tool", "Dup", "two"); },
      [&] { setString("Software\\Tool", "dup", "two"); },  // the same again
      [&] { setString("Software\\Tool", "New", "n"); },
      [&] { deleteValue("Software\\Tool", "DUP"); },
      [&] { setString("Software\\Tool", "Dup", "back"); },
      [&] { RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Gone"); },
      [&] { setString("Software\\Gone", "x", "again"); },
      [&] { setString("Software\\Deep", "OnAKeyWithoutALine", "v"); },
      [&] { RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Deep\\Leaf"); },
      [&] { setString("Software\\Made\\Two\\Levels", nullptr, "d"); },
      [&] { setString("Software\\Line\nBreak", "k", "v"); },  // a key name that breaks the line
      [&] { deleteValue("Software\\Tool", "Tail"); },
  };
  // Index 0 holds the run that relies on memory, index 1 the one that reads the file again before
  // each change.
  std::vector<std::string> texts[2], trees[2];
  for (int afresh = 0; afresh < 2; ++afresh) {
    nJQWinTest::WriteText(mFile, start);
    JQSetRegistryFile(mFile.c_str());
    for (const auto& change : changes) {
      if (afresh) JQSetRegistryFile(mFile.c_str());
      change();
      texts[afresh].push_back(nJQWinTest::ReadText(mFile));
      trees[afresh].push_back(DumpTree());
    }
  }
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(texts[0][i], texts[1][i]);
    EXPECT_EQ(trees[0][i], trees[1][i]);
  }
  // Two runs that both did nothing would also be equal, so this checks that the changes really
  // reached the file: "back" is set by the fifth change and left alone after it.
  EXPECT_NE(texts[0].back().find("\"Dup\"=sz:\"back\""), std::string::npos) << texts[0].back();
}

TEST(RegistryDefault, FileFollowsXdgConfigHome) {
  cTempDir dir;
  setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
  unsetenv("JQ_REGISTRY_FILE");
  // Null drops any path set by a call, so the environment decides. With no JQ_REGISTRY_FILE, the
  // path is made from XDG_CONFIG_HOME.
  JQSetRegistryFile(nullptr);
  EXPECT_EQ(JQGetRegistryFile(), dir / "roomwright/registry.txt");
  setenv("JQ_REGISTRY_FILE", (dir / "other.txt").c_str(), 1);
  // The variable wins over XDG_CONFIG_HOME, and it is noticed without another JQSetRegistryFile,
  // so the path is worked out when asked for.
  EXPECT_EQ(JQGetRegistryFile(), dir / "other.txt");
  unsetenv("JQ_REGISTRY_FILE");
}

TEST(RegistryExpand, EnvironmentReferencesAreReplaced) {
  setenv("JQ_EXPAND_TEST", "value", 1);
  char out[64];
  // A name that is not set in the environment stays in the text with its percent signs. The result
  // counts the terminating zero.
  DWORD n = ExpandEnvironmentStringsA("a %JQ_EXPAND_TEST% b %UNKNOWN_JQ_VAR%", out, sizeof out);
  EXPECT_STREQ(out, "a value b %UNKNOWN_JQ_VAR%");
  EXPECT_EQ(n, std::strlen(out) + 1);
  // "value" and its terminating zero need 6 bytes and the buffer is said to hold 2. The return
  // value is then the size needed, so a caller must compare it with the room it gave before using
  // the text.
  EXPECT_EQ(ExpandEnvironmentStringsA("%JQ_EXPAND_TEST%", out, 2), 6u) << "too small: the size needed";
}

}  // namespace
