/*
 * Checks the Windows-style system calls for environment, module path, user and computer names,
 * special folders, GUIDs, debug output, version, process exit and message boxes. Much of it
 * concerns buffer rules: what is returned, whether the NUL counts and what a short buffer holds
 * afterwards. Several tests change process-wide state such as environment variables, the debug
 * hook or the message box backend. A hook or backend that a test installs is taken out again
 * before the test ends.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "platform/win/JQWinFile.h"
#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinSystem.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;

namespace {

TEST(Environment, WindowsLengthRules) {
  ASSERT_TRUE(SetEnvironmentVariableA("JQ_ENV_TEST", "12345"));
  char buf[16];
  EXPECT_EQ(GetEnvironmentVariableA("JQ_ENV_TEST", buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "12345");
  std::memset(buf, 'z', sizeof buf);
  // Five characters need 6 bytes with the NUL, so a buffer of 5 is one short. A successful call
  // returns the length without the NUL, so here a result larger than the buffer size means
  // failure.
  EXPECT_EQ(GetEnvironmentVariableA("JQ_ENV_TEST", buf, 5), 6u) << "too small: the size needed, with the NUL";
  EXPECT_EQ(buf[0], 'z') << "nothing copied";
  // A null value removes the variable; reading it then returns 0 with its own error code. A name
  // containing '=' is refused.
  EXPECT_TRUE(SetEnvironmentVariableA("JQ_ENV_TEST", nullptr));
  EXPECT_EQ(GetEnvironmentVariableA("JQ_ENV_TEST", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
}

TEST(Module, FileNameIsTheExecutableAndCutWhenTooLong) {
  char path[4096];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(path[0], '/');
  // Ties the test to the name of the test executable; renaming that target means changing this
  // string.
  EXPECT_NE(std::string(path).find("platform_win_tests"), std::string::npos);
  char small[8];
  // A short buffer is filled with 7 characters and a NUL, and the return value is the full buffer
  // size, 8. The cut shows in that value and in the last error.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[7], 0);
  EXPECT_EQ(std::string(small), std::string(path).substr(0, 7));
}

TEST(Names, UserAndComputerNamesReportSizesLikeWindows) {
  char buf[256];
  DWORD size = sizeof buf;
  ASSERT_TRUE(GetUserNameA(buf, &size));
  EXPECT_EQ(size, std::strlen(buf) + 1) << "the user name size counts the NUL";
  // The size is both input and output: the failing call replaces 1 with the size needed, which
  // equals the one reported by the successful call.
  DWORD tiny = 1;
  EXPECT_FALSE(GetUserNameA(buf, &tiny));
  EXPECT_EQ(tiny, size);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Set again because the call for the user name overwrote it with the length of that name.
  size = sizeof buf;
  ASSERT_TRUE(GetComputerNameA(buf, &size));
  EXPECT_EQ(size, std::strlen(buf)) << "the computer name size does not";
  EXPECT_GT(size, 0u);
}

TEST(SpecialFolders, FollowXdgAndCreateOnRequest) {
  nJQWinTest::cTempDir dir;
  setenv("HOME", dir.Path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
  // With these two variables unset, the documents folder has to come from the user-dirs.dirs file
  // written below, and the data folder from its default under HOME.
  unsetenv("XDG_DOCUMENTS_DIR");
  unsetenv("XDG_DATA_HOME");
  mkdir((dir / "cfg").c_str(), 0700);
  // The value holds a literal $HOME, which the lookup must expand to the temporary directory set
  // above.
  nJQWinTest::WriteText(dir / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  char path[kJQFolderPathBytes];
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), dir / "Dokumente");
  EXPECT_FALSE(nJQWinTest::Exists(path)) << "not made without the create flag";
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_TRUE(nJQWinTest::Exists(path));
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), dir / "cfg");
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), dir / ".local/share");
  // The file has no entry for the desktop, so the result falls back to Desktop under HOME.
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), dir / "Desktop");
  // An unknown folder number and the recycle bin, which has no path to give, must both fail.
  EXPECT_NE(SHGetFolderPathA(nullptr, 99, nullptr, 0, path), S_OK);
  EXPECT_NE(SHGetFolderPathA(nullptr, CSIDL_BITBUCKET, nullptr, 0, path), S_OK);
}

TEST(Guid, RandomVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The top four bits of Data3 hold the version and the top two bits of Data4[0] the variant.
    // For example 0x4A1B >> 12 is 4, and 0x9C >> 6 is 2.
    EXPECT_EQ(g.Data3 >> 12, 4) << "version 4";
    EXPECT_EQ(g.Data4[0] >> 6, 2) << "variant 1";
    // Taken as raw bytes with an explicit length, since a GUID may contain zero bytes that would
    // end a C string early.
    seen.insert(std::string(reinterpret_cast<char*>(&g), sizeof g));
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(DebugOutput, ReachesTheHook) {
  // Static so that the lambda can reach it without capturing, which lets it convert to a plain
  // function pointer.
  static std::string captured;
  captured.clear();
  JQSetDebugOutputHook([](const char* text, void*) { captured += text; }, nullptr);
  OutputDebugStringA("file.cpp (12): trace\n");
  JQSetDebugOutputHook(nullptr, nullptr);
  OutputDebugStringA("not captured\n");
  EXPECT_EQ(captured, "file.cpp (12): trace\n");
}

// A debugger shows each text as a message of its own; on stderr, each ends
// its line, so that a trace text (which has no line end of its own) does not
// run into what is written next. The hook gets the text as it was given.
TEST(DebugOutput, EachTextEndsItsLineOnStderr) {
  static std::string captured;
  captured.clear();
  JQSetDebugOutputHook([](const char* text, void*) { captured += text; }, nullptr);
  testing::internal::CaptureStderr();
  OutputDebugStringA("file.cpp (12): a trace");
  std::fputs("the next writer\n", stderr);
  OutputDebugStringA("ends its own line\n");
  // Empty and null texts add nothing, not even a line end; otherwise the expected output would
  // show blank lines.
  OutputDebugStringA("");
  OutputDebugStringA("two\nlines");
  OutputDebugStringA(nullptr);
  const std::string written = testing::internal::GetCapturedStderr();
  JQSetDebugOutputHook(nullptr, nullptr);
  // A line end is added only where the text lacks one: the first and the last traced text gain
  // one, the second keeps its own, and the break inside "two\nlines" is left alone.
  EXPECT_EQ(written, "file.cpp (12): a trace\nthe next writer\nends its own line\ntwo\nlines\n");
  EXPECT_EQ(captured, "file.cpp (12): a traceends its own line\ntwo\nlines");
}

TEST(Version, ReportsACurrentSystem) {
  DWORD v = GetVersion();
  // The top bit must be clear, and the lowest byte, which holds the major version, must be at
  // least 5.
  EXPECT_EQ(v & 0x80000000u, 0u);
  EXPECT_GE(v & 0xFF, 5u);
}

TEST(ProcessExit, EndsWithTheCode) {
  // The exit runs in a child process of the test framework, so the test program itself goes on.
  EXPECT_EXIT(ExitProcess(3), ::testing::ExitedWithCode(3), "");
}

TEST(MessageBox, ScriptedBackendRecordsAndAnswers) {
  cJQScriptedMessageBox box;
  JQSetMessageBoxBackend(&box);
  // The second of the buttons abort, retry and ignore is the default here, hence IDRETRY.
  EXPECT_EQ(MessageBoxA(nullptr, "text", "Title", MB_ABORTRETRYIGNORE | MB_DEFBUTTON2 | MB_ICONWARNING), IDRETRY)
      << "no script: the default button";
  // A queued answer serves one box: the next call gets IDIGNORE, and the one after it falls back
  // to its default button, IDYES.
  box.QueueAnswer(IDIGNORE);
  EXPECT_EQ(MessageBoxA(nullptr, "again", nullptr, MB_ABORTRETRYIGNORE), IDIGNORE);
  EXPECT_EQ(MessageBoxA(nullptr, "yes?", "Q", MB_YESNO), IDYES);
  auto records = box.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].caption, "Title");
  EXPECT_EQ(records[1].caption, "Error") << "a null caption reads as on Windows";
  EXPECT_EQ(records[1].answer, IDIGNORE);
  // The box is a local object, so the backend must be reset before it goes out of scope.
  JQSetMessageBoxBackend(nullptr);
}

TEST(MessageBox, HeadlessRunsUseTheScriptedBackendAndTheTerminalOneNeverBlocks) {
  setenv("JQ_DISPLAY", "headless", 1);
  EXPECT_EQ(JQGetMessageBoxBackend(), &JQScriptedMessageBox());
  cJQTerminalMessageBox terminal;
  // Checked only when standard input is no terminal, where no one can answer and the box must
  // return its default at once: the third button, cancel.
  if (!isatty(STDIN_FILENO)) {
    EXPECT_EQ(terminal.Show(nullptr, "body", "caption", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
  }
  // MB_OK has a single button, so a default of the third one cannot apply and the answer is IDOK.
  EXPECT_EQ(JQMessageBoxDefaultAnswer(MB_OK | MB_DEFBUTTON3), IDOK) << "a default beyond the buttons falls back";
}

}  // namespace
