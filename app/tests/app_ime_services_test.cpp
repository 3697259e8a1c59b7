// The application's input-method services on the UI test stack: the manager
// and the watcher made through the framework's object factory and registered,
// then started as the system band starts them; the manager hooked into the
// output window and a commit typed into the focus through it.
#include <gtest/gtest.h>

#include "app/KVApplication.h"
#include "app/tests/app_console_stack.h"
#include "platform/win/JQWinIme.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/manager/JQWinIMESupport.h"

using namespace nAppConsoleTest;

namespace {

class cIMEApplication : public cKVApplication {
 public:
  cIMEApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  using cKVApplication::CreateInputMethodServices;
};

class cAppIME : public testing::Test, protected cConsoleStack {
 protected:
  void SetUp() override { StartConsoleStack(nullptr, false); }
  void TearDown() override { StopConsoleStack(); }
};

TEST_F(cAppIME, CreateInputMethodServicesRegistersWorkingManagerAndWatcher) {
  ASSERT_FALSE(HasFatalFailure());
  cIMEApplication app;
  app.CreateInputMethodServices();
  cJQRefPtr<cIJQSystemService> manager, watcher;
  ASSERT_TRUE(JQLookupService(kServiceIdIMEManager, kIIDJQSystemService, manager.AsOutVoid()));
  ASSERT_TRUE(JQLookupService(kServiceIdIMEWatcher, kIIDJQSystemService, watcher.AsOutVoid()));
  // The system band starts them in priority order: the manager first.
  EXPECT_GT(manager->GetPriority(), watcher->GetPriority());
  ASSERT_TRUE(manager->Start());
  ASSERT_TRUE(watcher->Start());
  cJQRefPtr<cIJQWinIMEManager> ime;
  ASSERT_TRUE(manager->QueryInterface(kIIDJQWinIMEManager, ime.AsOutVoid()));
  EXPECT_TRUE(ime->IsEnabled());

  cJQRefPtr<cJQWinTextEdit> edit(new cJQWinTextEdit(kTextEditFactoryFlags | kTextEditSingleLine));
  edit->SetAreaRect({20, 40, 300, 60});
  ASSERT_TRUE(main->AddChild(static_cast<cIJQWin*>(edit.get())));
  mgr->SetFocus(static_cast<cIJQWin*>(edit.get()));
  ASSERT_TRUE(nJQWin::JQHeadlessPushComposition(Handle(), u"\x306B", {}, 1));
  ASSERT_TRUE(nJQWin::JQHeadlessPushResult(Handle(), u"\x65E5\x672C"));
  Pump();
  char text[32] = {};
  uint32 size = sizeof text;
  edit->GetText(text, &size);
  EXPECT_STREQ(text, "\xE6\x97\xA5\xE6\x9C\xAC");

  watcher->Stop();
  manager->Stop();
  EXPECT_FALSE(ime->IsEnabled());
  cIJQFrameWork* framework = JQFrameWorkInstance();
  framework->UnregisterService(watcher.get());
  framework->UnregisterService(manager.get());
}

}  // namespace
