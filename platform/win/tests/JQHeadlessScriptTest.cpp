// The headless display's scripted input: the script's steps as read, the
// malformed lines refused with their number, and a back end that will not
// open on a script it cannot use.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/win/display/headless/JQHeadlessDisplay.h"
#include "platform/win/display/headless/JQHeadlessScript.h"

namespace nJQWin {
namespace {

TEST(HeadlessScript, ReadsEveryStep) {
  sJQHeadlessScript script;
  std::string error;
  ASSERT_TRUE(JQParseHeadlessScript("# leave\n\nwait 500\r\nclick 462 -3\nmove 1 2\nkey 13\n"
                                    "type Rug \xC3\xA9\xF0\x9F\x98\x80\nclose\nend 1500\n",
                                    script, error))
      << error;
  ASSERT_EQ(script.steps.size(), 6u);
  EXPECT_EQ(script.steps[0].kind, sJQScriptStep::kWait);
  EXPECT_EQ(script.steps[0].a, 500);
  EXPECT_EQ(script.steps[1].kind, sJQScriptStep::kClick);
  EXPECT_EQ(script.steps[1].a, 462);
  EXPECT_EQ(script.steps[1].b, -3);
  EXPECT_EQ(script.steps[2].kind, sJQScriptStep::kMove);
  EXPECT_EQ(script.steps[3].kind, sJQScriptStep::kKey);
  EXPECT_EQ(script.steps[3].a, 13);
  EXPECT_EQ(script.steps[4].kind, sJQScriptStep::kType);
  EXPECT_EQ(script.steps[4].text, u"Rug \u00E9\U0001F600");
  EXPECT_EQ(script.steps[5].kind, sJQScriptStep::kClose);
  EXPECT_EQ(script.endAfter, 1500u);
  // Without an end step a run is ended a minute after its last step.
  ASSERT_TRUE(JQParseHeadlessScript("close\n", script, error));
  EXPECT_EQ(script.endAfter, kJQDefaultScriptEnd);
}

TEST(HeadlessScript, RefusesMalformedLinesWithTheirNumber) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"jump 3\n", "line 1: unknown step \"jump\""},
      {"close\nwait\n", "line 2:"},
      {"wait -1\n", "line 1:"},
      {"wait 5x\n", "line 1:"},
      {"wait 3600001\n", "line 1:"},
      {"click 1\n", "line 1:"},
      {"click 1 2 3\n", "line 1:"},
      {"click 40000 1\n", "line 1:"},
      {"key 0\n", "line 1:"},
      {"key 255\n", "line 1:"},
      {"type\n", "line 1:"},
      {"type \xC3\n", "line 1:"},
      {"type \xED\xA0\x80\n", "line 1:"},
      {"close now\n", "line 1:"},
      {"\n\nend\n", "line 3:"},
  };
  for (const auto& c : cases) {
    sJQHeadlessScript script;
    std::string error;
    EXPECT_FALSE(JQParseHeadlessScript(c.text, script, error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
  }
}

TEST(HeadlessScript, TheBackEndDoesNotOpenOnAScriptItCannotUse) {
  char name[] = "/tmp/jq_script_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  std::ofstream(name) << "wait 10\nfly away\n";
  setenv(kJQHeadlessInputVariable, name, 1);
  {
    cJQHeadlessDisplay display;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(display.Init());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("line 2: unknown step \"fly\""), std::string::npos);
  }
  std::ofstream(name) << "wait 10\nclose\n";
  {
    cJQHeadlessDisplay display;
    EXPECT_TRUE(display.Init());
  }
  setenv(kJQHeadlessInputVariable, "/nonexistent/script", 1);
  {
    cJQHeadlessDisplay display;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(display.Init());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be"), std::string::npos);
  }
  unsetenv(kJQHeadlessInputVariable);
  {
    cJQHeadlessDisplay display;
    EXPECT_TRUE(display.Init()) << "no script: nothing to read";
  }
  ::close(fd);
  std::remove(name);
}

// A scripted run's pump looks for the window the script drives while another thread
// posts to that window's queue (a socket's notices, a worker's requests): neither may
// wait for the other. The display opens in a fresh process, so that it reads the script.
TEST(HeadlessScript, PostsFromAnotherThreadWhileTheScriptRunsDoNotStopThePump) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(10);  // a pump and a post waiting for each other end here
        char name[] = "/tmp/jq_script_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::_Exit(2);
        std::ofstream(name) << "wait 3600000\nclose\n";
        setenv(kJQHeadlessInputVariable, name, 1);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "JQScriptPostWindow";
        RegisterClassA(&wc);
        HWND w = CreateWindowExA(0, "JQScriptPostWindow", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 64, 32, nullptr,
                                 nullptr, nullptr, nullptr);
        std::remove(name);
        if (!w || std::string(JQGetDisplayBackend()->Name()) != "headless") std::_Exit(3);
        constexpr int kPosts = 100000;
        std::atomic<bool> posted{false};
        std::thread poster([&] {
          for (int i = 0; i < kPosts; ++i) PostMessageA(w, WM_USER, 0, 0);
          posted = true;
        });
        int got = 0;
        MSG m;
        while (got < kPosts) {
          if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            got += m.message == WM_USER;
            DispatchMessageA(&m);  // the first paint is validated
          } else if (posted) {
            break;
          }
        }
        poster.join();
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
          got += m.message == WM_USER;
          DispatchMessageA(&m);
        }
        std::_Exit(got == kPosts ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A scripted click comes to the queue at once (move, press, release); the press's
// handler still reads the button down, and the release's handler reads it up.
TEST(HeadlessScript, AScriptedClicksHandlersReadTheButtonAsTheirMessageLeftIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(10);
        char name[] = "/tmp/jq_script_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::_Exit(2);
        std::ofstream(name) << "click 5 6\nend 0\n";
        setenv(kJQHeadlessInputVariable, name, 1);
        static int seen = 0;  // bit 0: down read in the press, bit 1: up read in the release
        WNDCLASSA wc{};
        wc.lpfnWndProc = [](HWND h, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
          if (message == WM_LBUTTONDOWN && GetKeyState(VK_LBUTTON) < 0) seen |= 1;
          if (message == WM_LBUTTONUP && GetKeyState(VK_LBUTTON) >= 0) seen |= 2;
          return DefWindowProcA(h, message, wParam, lParam);
        };
        wc.lpszClassName = "JQScriptClickWindow";
        RegisterClassA(&wc);
        HWND w = CreateWindowExA(0, "JQScriptClickWindow", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 64, 32, nullptr,
                                 nullptr, nullptr, nullptr);
        std::remove(name);
        if (!w) std::_Exit(3);
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
        std::_Exit(seen == 3 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nJQWin
