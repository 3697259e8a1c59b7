// The debug console on the UI test stack: its window made by the start-up
// message, completion, history browsing and its file, the console commands,
// collapsing and hiding after lines, the characters kept out of the input
// line, the output pane fed from another thread, the output limits, the
// monospaced face, and the console without a cheat system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/KVDebugConsole.h"
#include "app/tests/app_console_stack.h"
#include "command/KVSimpleCommand.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinTextEntryIf.h"

using namespace nAppConsoleTest;
namespace fs = std::filesystem;

namespace {

// A visible console command that does nothing.
class cZetaCommand final : public cKVSimpleCommand {
 public:
  explicit cZetaCommand(const char* name) : msName(name) {}
  const char* GetName() override { return msName.c_str(); }
  const char* GetHelpText() override { return "A test command."; }
  sint32 Execute(cJQCommandArguments&) override { return 0; }

 private:
  std::string msName;
};

class Console : public testing::Test, protected cConsoleStack {
 protected:
  void SetUp() override { Make(true); }
  void Make(bool withCheats) {
    StartConsoleStack(nullptr, withCheats);
    if (HasFatalFailure()) return;
    console = new cKVDebugConsole();
    console->AddRef();
    framework.RegisterService(console);
    ASSERT_TRUE(console->Start());
    SendFrameworkMessage(kMsgCreateDebugConsole);
    ASSERT_NE(console->GetWindow(), nullptr);
  }
  void TearDown() override {
    if (console) {
      console->Stop();
      framework.UnregisterService(console);
      console->Release();
      console = nullptr;
    }
    StopConsoleStack();
  }
  std::string Input() {
    cIJQWinTextEdit* edit = console->GetInputLine();
    return std::string(edit->GetTextData(), edit->GetTextLength());
  }
  std::string Pane() {
    cIJQWinTextEdit* edit = console->GetOutputPane();
    return std::string(edit->GetTextData(), edit->GetTextLength());
  }
  void SetInput(const std::string& text) {
    console->GetInputLine()->SetText(text.data(), uint32(text.size()), false);
  }
  // A line typed into the input line and entered.
  void Enter(const std::string& line) {
    SetInput("");
    Chars(line);
    Key(13);
  }
  std::vector<std::string> History() {
    return std::vector<std::string>(console->GetHistory().begin(), console->GetHistory().end());
  }
  void RegisterZetas() {
    for (const char* name : {"zeta1", "zeta2", "zeta3"}) {
      cJQRefPtr<cIJQCommandParserCommand> command(new cZetaCommand(name));
      cheats->RegisterCommand(command.get());
      ASSERT_TRUE(cheats->Parser().CommandExists(name));
    }
  }

  cKVDebugConsole* console = nullptr;
};

}  // namespace

TEST_F(Console, TheStartUpMessageMakesACollapsedConsoleAcrossTheTopOfTheMainWindow) {
  cIJQWin* win = console->GetWindow();
  EXPECT_EQ(win->GetParent(), main);
  EXPECT_EQ(win->GetWidth(), main->GetWidth());
  EXPECT_TRUE(console->IsVisible());
  EXPECT_FALSE(console->IsExpanded());
  EXPECT_FALSE(console->GetOutputPane()->GetWindow()->IsVisible());
  EXPECT_EQ(console->GetInputLine()->GetMaxText(), kKVConsoleMaxInput);
  EXPECT_EQ(win->GetCaption().StdString(), "Debug Console");
  EXPECT_TRUE(console->GetFramedWindow()->HasStyle(kGenNoTitleBar));
  EXPECT_FALSE(console->GetFramedWindow()->HasStyle(kGenMoveable));
  // Expanding gives the 200-pixel window with the input line at the bottom.
  console->ToggleExpand();
  EXPECT_EQ(win->GetHeight(), kKVConsoleHeight);
  cJQRect content;
  console->GetFramedWindow()->GetClientRect(&content);
  EXPECT_EQ(console->GetInputLine()->GetWindow()->GetBottom(), content.bottom);
  EXPECT_TRUE(console->GetOutputPane()->GetWindow()->IsVisible());
  // A second start-up message makes no second window.
  SendFrameworkMessage(kMsgCreateDebugConsole);
  EXPECT_EQ(console->GetWindow(), win);
  // The four commands are the cheat system's; only "expand" is offered.
  for (const char* name : {"clear", "hide", "expand", "history"}) EXPECT_TRUE(cheats->Parser().CommandExists(name)) << name;
  std::vector<const char*> names;
  cheats->GetCompletions("", &names);
  std::vector<std::string> ours;
  for (const char* n : names)
    if (std::string(n) == "clear" || std::string(n) == "hide" || std::string(n) == "expand" ||
        std::string(n) == "history")
      ours.push_back(n);
  EXPECT_EQ(ours, std::vector<std::string>{"expand"});
  // Stopping takes them away again.
  console->Stop();
  EXPECT_FALSE(cheats->Parser().CommandExists("history"));
  EXPECT_EQ(console->GetWindow(), nullptr);
}

TEST_F(Console, TabCyclesTheCompletionsAndAnyOtherKeyMakesTheNextTabAskAgain) {
  RegisterZetas();
  mgr->SetFocus(console->GetInputLine()->GetWindow());
  Chars("zeta");
  const struct {
    uint32 key, modifiers;
    const char* input;
  } steps[] = {
      {9, 0, "zeta1"}, {9, 0, "zeta2"}, {9, 0, "zeta3"}, {9, 0, "zeta1"},  // forwards, wrapping
      {35, 0, "zeta1"},                                                    // End drops the candidates
      {9, kWinModShift, "zeta1"},                                          // asked again: "zeta1" has one
  };
  for (const auto& s : steps) {
    Key(s.key, s.modifiers);
    EXPECT_EQ(Input(), s.input) << s.key;
  }
  // Shift+Tab on a fresh prefix starts at the last candidate and goes backwards.
  SetInput("zeta");
  Key(35);
  for (const char* expected : {"zeta3", "zeta2", "zeta1", "zeta3"}) {
    Key(9, kWinModShift);
    EXPECT_EQ(Input(), expected);
  }
  // A prefix nothing completes leaves the line alone.
  SetInput("qqq");
  Key(35);
  Key(9);
  EXPECT_EQ(Input(), "qqq");
  EXPECT_TRUE(console->GetCandidates().empty());
}

TEST_F(Console, HistoryStylesLimitsAndBrowsing) {
  mgr->SetFocus(console->GetInputLine()->GetWindow());
  // "dos" drops a repeat of the newest entry, "unix" keeps it.
  for (const char* line : {"a", "a", "b"}) Enter(line);
  EXPECT_EQ(History(), (std::vector<std::string>{"a", "b"}));
  Enter("history -unix");
  EXPECT_TRUE(console->GetHistoryStyle());
  for (const char* line : {"a", "a", "b"}) Enter(line);
  EXPECT_EQ(History(), (std::vector<std::string>{"a", "b", "history -unix", "a", "a", "b"}));

  // Up walks back to the oldest and stops there; Down past the newest empties the line.
  const size_t count = console->GetHistory().size();
  for (size_t i = 0; i < count + 2; ++i) Key(38);
  EXPECT_EQ(Input(), "a");
  EXPECT_EQ(console->GetHistoryPosition(), 0u);
  Key(40);
  EXPECT_EQ(Input(), "b");
  for (size_t i = 0; i < count; ++i) Key(40);
  EXPECT_EQ(Input(), "");
  EXPECT_EQ(console->GetHistoryPosition(), count);

  // The 101st entry removes the oldest.
  for (int i = 0; i < 101; ++i) Enter("line" + std::to_string(i));
  ASSERT_EQ(console->GetHistory().size(), 100u);
  EXPECT_EQ(console->GetHistory().front(), "line1");
  // A lowered maximum trims at the next line, not at once.
  Enter("history -max 3");
  EXPECT_EQ(console->GetMaxHistory(), 3u);
  EXPECT_EQ(console->GetHistory().size(), 3u);
  Enter("x");
  EXPECT_EQ(History(), (std::vector<std::string>{"line100", "history -max 3", "x"}));
  // A maximum of 0 keeps nothing more.
  console->SetMaxHistory(0);
  Enter("y");
  EXPECT_EQ(History(), (std::vector<std::string>{"line100", "history -max 3", "x"}));
}

TEST_F(Console, LinesThatFailOrAskForHelpExpandACollapsedConsoleAndGoodLinesHideIt) {
  mgr->SetFocus(console->GetInputLine()->GetWindow());
  const struct {
    const char* line;
    bool expandedBefore, expandedAfter, visibleAfter;
  } cases[] = {
      {"history -unix -dos", false, true, true},  // "-dos" is never read: unhandled switch
      {"history x", false, true, true},           // no positional argument
      {"HELP", false, true, true},
      {"clear", false, false, false},  // a good line hides a collapsed console
      {"clear", true, true, true},     // and leaves an expanded one open
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    console->RequestShow(true);
    Tick();
    if (console->IsExpanded() != c.expandedBefore) console->ToggleExpand();
    const size_t before = console->GetHistory().size();
    Enter(c.line);
    Tick();
    EXPECT_EQ(console->IsExpanded(), c.expandedAfter) << c.line;
    EXPECT_EQ(console->IsVisible(), c.visibleAfter) << c.line;
    EXPECT_EQ(console->GetHistory().size(), before + (c.line[0] ? 1 : 0)) << c.line;
    EXPECT_EQ(Input(), "") << c.line;
    // Echoed into the pane on the tick ("clear" empties the pane after its echo was written).
    if (std::string(c.line) != "clear") {
      EXPECT_NE(Pane().find(">" + std::string(c.line) + "\n"), std::string::npos) << c.line;
    }
  }
  // 'history -unix -dos' set the unix style before failing.
  EXPECT_TRUE(console->GetHistoryStyle());
}

TEST_F(Console, EscapeAndTheBackquoteNeverEnterTheInputLine) {
  console->RequestShow(true);
  Tick();
  ASSERT_EQ(mgr->GetFocus(), console->GetInputLine()->GetWindow());
  Chars("ab`");
  EXPECT_EQ(Input(), "ab");
  EXPECT_TRUE(console->IsExpanded()) << "the backquote toggles the output pane";
  Chars("`");
  EXPECT_FALSE(console->IsExpanded());
  Chars("\x1b");
  EXPECT_EQ(Input(), "ab");
  EXPECT_TRUE(console->IsVisible()) << "hidden on the next tick";
  Tick();
  EXPECT_FALSE(console->IsVisible());
  EXPECT_FALSE(console->HasHideRequest());
}

TEST_F(Console, HistoryListsIntoThePaneAndClearEmptiesIt) {
  mgr->SetFocus(console->GetInputLine()->GetWindow());
  Enter("alpha");
  Enter("beta");
  Tick();
  console->ClearOutput();
  EXPECT_EQ(console->ListHistory(), 2u);
  EXPECT_EQ(Pane(), "  1  alpha\n  2  beta\n");
  Enter("clear");
  EXPECT_EQ(Pane(), "");
}

TEST_F(Console, LogTextFromAnotherThreadReachesThePaneOnTheTick) {
  std::thread writer([this] {
    for (int i = 0; i < 200; ++i) console->WriteCString(("record " + std::to_string(i) + "\n").c_str());
  });
  for (int i = 0; i < 20; ++i) Tick();
  writer.join();
  Tick();
  const std::string pane = Pane();
  EXPECT_EQ(console->GetPendingOutput(), "");
  size_t at = 0;
  for (int i = 0; i < 200; ++i) {
    at = pane.find("record " + std::to_string(i) + "\n", at);
    ASSERT_NE(at, std::string::npos) << i;
  }
}

TEST_F(Console, PendingOutputAndThePaneKeepTheirNewestText) {
  std::string block(1000, 'x');
  block.back() = '\n';
  for (int i = 0; i < 100; ++i) console->WriteCString(block.c_str());
  console->WriteCString("newest\n");
  const std::string pending = console->GetPendingOutput();
  EXPECT_LE(pending.size(), kKVConsoleMaxPending);
  EXPECT_EQ(pending.substr(pending.size() - 7), "newest\n");
  for (int i = 0; i < 300; ++i) {
    console->WriteCString(block.c_str());
    if (i % 50 == 0) Tick();
  }
  console->WriteCString("last\n");
  Tick();
  const std::string pane = Pane();
  EXPECT_LE(pane.size(), size_t(kKVConsoleMaxPane));
  EXPECT_GT(pane.size(), size_t(kKVConsoleMaxPane) - 2000);
  EXPECT_EQ(pane.substr(pane.size() - 5), "last\n");
  // Stopped, the stream drops text but still succeeds (the log keeps its reporter).
  console->Stop();
  EXPECT_TRUE(console->WriteCString("dropped\n"));
  EXPECT_EQ(console->GetPendingOutput(), "");
}

TEST_F(Console, TheHistoryFileRoundTripsAndBadFilesLoseNothing) {
  const fs::path dir = fs::temp_directory_path() / ("kvconsole-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "history.txt").string();
  mgr->SetFocus(console->GetInputLine()->GetWindow());
  Enter("history -file \"" + file + "\"");
  EXPECT_EQ(console->GetHistoryFile(), file);
  Enter("first");
  Enter("zweite \xC3\xA4");
  Enter("third");  // saved with the next line or when the console goes
  console->Stop();
  framework.UnregisterService(console);
  console->Release();
  console = nullptr;

  cJQRefPtr<cKVDebugConsole> again(new cKVDebugConsole());
  again->SetHistoryFile(file.c_str());
  EXPECT_EQ(std::vector<std::string>(again->GetHistory().begin(), again->GetHistory().end()),
            (std::vector<std::string>{"history -file \"" + file + "\"", "first", "zweite \xC3\xA4", "third"}));
  EXPECT_EQ(again->GetHistoryPosition(), 4u);

  // UTF-16 with its mark; a long line cut at 256 bytes without splitting a character.
  const std::string wide = (dir / "wide.txt").string();
  {
    std::ofstream out(wide, std::ios::binary);
    const std::u16string text = u"\uFEFFeins\r\nzwei\u00E4\r\n";
    out.write(reinterpret_cast<const char*>(text.data()), std::streamsize(text.size() * 2));
  }
  const std::string longFile = (dir / "long.txt").string();
  {
    std::ofstream out(longFile, std::ios::binary);
    out << std::string(255, 'a') << "\xC3\xA4" << "tail\n" << std::string(300, 'b') << "\n";
  }
  cJQRefPtr<cKVDebugConsole> other(new cKVDebugConsole());
  other->SetHistoryFile(wide.c_str());
  other->SetHistoryFile(longFile.c_str());
  other->SetHistoryFile((dir / "missing.txt").string().c_str());
  other->SetHistoryFile(dir.string().c_str());  // a folder: cannot be read
  const auto& h = other->GetHistory();
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0], "eins");
  EXPECT_EQ(h[1], "zwei\xC3\xA4");
  EXPECT_EQ(h[2], std::string(255, 'a'));
  EXPECT_EQ(h[3], std::string(256, 'b'));
  other->SetHistoryFile("");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(ConsoleHistoryLine, CutsOnlyBetweenCharacters) {
  const struct {
    std::string line;
    size_t limit;
    std::string cut;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"ab\xC3\xA4", 3, "ab"},
      {"a\xE2\x82\xAC" "b", 3, "a"},
      {"a\xE2\x82\xAC" "b", 4, "a\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(KVCutHistoryLine(c.line, c.limit), c.cut) << c.line;
}

TEST_F(Console, AFaceThatIsNotMonospacedGivesWayToTheSecondFace) {
  // Without aliases the font manager answers the nearest face, DejaVu Sans,
  // which is proportional; with the program's aliases the first face is DejaVu Sans Mono.
  ASSERT_TRUE(fonts->AddFontFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")));
  ASSERT_TRUE(fonts->AddFontFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf")));
  auto remake = [this] {
    console->Stop();
    ASSERT_TRUE(console->Start());
    SendFrameworkMessage(kMsgCreateDebugConsole);
  };
  remake();
  EXPECT_EQ(console->GetFaceName(), "Lucida Sans Typewriter Std");
  ASSERT_NE(console->GetInputLine()->GetFont(), nullptr);
  fonts->AddFaceAlias("DejaVu Sans Mono", "Letter Gothic Std");
  remake();
  EXPECT_EQ(console->GetFaceName(), "Letter Gothic Std");
  cJQString face;
  ASSERT_NE(console->GetInputLine()->GetFont(), nullptr);
  console->GetInputLine()->GetFont()->GetFaceName(&face);
  EXPECT_EQ(face.StdString(), "DejaVu Sans Mono");
  EXPECT_EQ(console->GetOutputPane()->GetFont(), console->GetInputLine()->GetFont());
}

class ConsoleWithoutCheats : public Console {
 protected:
  void SetUp() override { Make(false); }
};

TEST_F(ConsoleWithoutCheats, EchoesLinesAndOffersNoCompletion) {
  mgr->SetFocus(console->GetInputLine()->GetWindow());
  Chars("anything");
  Key(9);
  EXPECT_EQ(Input(), "anything");
  Key(13);
  EXPECT_EQ(console->GetPendingOutput(), ">anything\n");
  EXPECT_EQ(History(), std::vector<std::string>{"anything"});
  // Without the cheat system the line counts as failed: the console expands.
  EXPECT_TRUE(console->IsExpanded());
}
