// The command error's message (cut, copies) and the simple console command
// base run by the command parser.
#include <gtest/gtest.h>

#include <string>

#include "command/JQCommandArguments.h"
#include "command/JQCommandError.h"
#include "command/KVSimpleCommand.h"
#include "command/tests/command_test_util.h"

namespace nSimpleCommandTest {

TEST(CommandError, MessageIsCutAndCopied) {
  std::string longText(3000, 'x');
  nJQCommandParser::cError cut("%s", longText.c_str());
  EXPECT_EQ(std::string(cut.GetText()), longText.substr(0, 2047));
  nJQCommandParser::cError plain("options: -on|-off\n");
  EXPECT_STREQ(plain.GetText(), "options: -on|-off\n");
  nJQCommandParser::cError formatted("Not expecting any arguments for switch '%s'", "on");
  nJQCommandParser::cError copy(formatted);
  EXPECT_STREQ(copy.GetText(), "Not expecting any arguments for switch 'on'");
  try {
    // Throwing makes one more copy, so the text has to survive two copies in a row, from formatted
    // to copy to the thrown object.
    throw copy;
  } catch (const nJQCommandParser::cError& caught) {
    EXPECT_STREQ(caught.GetText(), formatted.GetText());
  }
}

class cEchoCommand : public cKVSimpleCommand {
 public:
  explicit cEchoCommand(int* destroyed) : mpDestroyed(destroyed) {}
  ~cEchoCommand() override { ++*mpDestroyed; }
  sint32 Execute(cJQCommandArguments& arguments) override {
    // Adds up words rather than runs: the command name counts as an argument, so "echoCount a b"
    // adds 3.
    mnRuns += arguments.GetArgumentCount();
    return 1;
  }
  const char* GetName() override { return "echoCount"; }
  const char* GetHelpText() override { return "counts its words"; }
  int mnRuns = 0;

 private:
  // Belongs to the test and is written in the destructor, so it must outlive the command.
  int* mpDestroyed;
};

// Follows one reference count to its end: AddRef and the two successful queries make three, two
// Releases leave one, and the last Release must destroy the command. This balances only if the
// failed queries add no reference.
TEST(SimpleCommand, InterfaceCountingAndParserUse) {
  int destroyed = 0;
  auto* command = new cEchoCommand(&destroyed);
  command->AddRef();
  void* out = nullptr;
  EXPECT_TRUE(command->QueryInterface(kIIDJQCommandParserCommand, &out));
  EXPECT_EQ(out, static_cast<cIJQCommandParserCommand*>(command));
  EXPECT_TRUE(command->QueryInterface(kIIDJQUnknown, &out));
  EXPECT_FALSE(command->QueryInterface(0x12345678, &out));
  EXPECT_FALSE(command->QueryInterface(kIIDJQCommandParserCommand, nullptr));
  command->Release();
  command->Release();
  EXPECT_STREQ(command->GetHelp(0), "counts its words");
  EXPECT_STREQ(command->GetHelp(2), "counts its words");
  EXPECT_FALSE(command->ChecksSwitchesAfterExecute());
  EXPECT_EQ(command->GetConditionalLevelOffset(), 0);
  {
    // The fixture ends with this block, before destroyed is checked, so the test's own reference
    // must be what keeps the command alive.
    ParserFixture f;
    f.parser->RegisterCommand(command);
    EXPECT_EQ(command->GetParser(), static_cast<cIJQCommandParser*>(f.parser));
    EXPECT_EQ(f.Run("echoCount a b\n"), "");
    EXPECT_EQ(command->mnRuns, 3);
  }
  EXPECT_EQ(destroyed, 0);
  command->Release();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace nSimpleCommandTest
