#pragma once
// The file browser's fixture: the UI device stack with a started control
// manager (DejaVu Sans as the default font), an owner window that keeps what
// the browser tells it (the records copied while they are sent), the
// controls' test clock, and a temporary folder tree made per test:
//
//   Alpha/  back\slash/  docs/sub/  docs2/
//   .hidden  alpha.txt  beta.TXT  Gamma.png  zeta  bad<0xFF>.txt
//   link -> docs (a symbolic link, listed as a file)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/util/JQDirectoryList.h"
#include "platform/win/JQWinPath.h"
#include "ui/controls/JQWinFileBrowser.h"
#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/tests/support/UIControlsStack.h"

namespace nUITest {

inline uint32 gBrowserClock = 0;
inline uint32 BrowserClock() { return gBrowserClock; }

class cFileBrowserFixture : public testing::Test, protected cUIControlsStack {
 protected:
  // A notification as the owner got it.
  struct sNote {
    uint32 type;
    uint32 kind = 0;
    std::string fullPath, folder, name;
  };

  void SetUp() override {
    char pattern[] = "/tmp/jq_browser_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = std::string(pattern) + "/";
    for (const char* folder : {"Alpha", "back\\slash", "docs", "docs/sub", "docs2"}) Dir(folder);
    for (const char* file : {".hidden", "alpha.txt", "beta.TXT", "Gamma.png", "zeta", "bad\xFF.txt"}) File(file);
    ASSERT_EQ(symlink((root + "docs").c_str(), (root + "link").c_str()), 0);
    nJQWin::JQFlushPathCache();

    StartControls(400, 240);
    ASSERT_FALSE(HasFatalFailure());
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
    owner = new cLogWin(90, {0, 0, 400, 240});
    ASSERT_TRUE(main->AddChild(owner));
    gBrowserClock = 10000;
    JQWinSetControlClock(&BrowserClock);
    owner->onMessage = [this](cLogWin*, cJQWinMessage* m) {
      if (m->type == kFileBrowserNotifySelect || m->type == kFileBrowserNotifyChoose) {
        const auto* r = reinterpret_cast<const sJQFileBrowserSelection*>(m->p2);
        notes.push_back({m->type, r->kind, r->fullPath->StdString(), r->folder->StdString(), r->name->StdString()});
      } else if (m->type == kFileBrowserNotifyFolder) {
        notes.push_back({m->type, 0, {}, reinterpret_cast<const cJQString*>(m->p2)->StdString(), {}});
      }
    };
  }
  void TearDown() override {
    JQWinSetControlClock(nullptr);
    browser = nullptr;
    owner = nullptr;
    StopControls();
    chmod((root + "docs").c_str(), 0755);
    // Not the framework's tree removal: it takes the '\' of a name for a separator.
    std::error_code error;
    std::filesystem::remove_all(root, error);
    nJQWin::JQFlushPathCache();
  }

  void Dir(const std::string& name) { ASSERT_EQ(mkdir((root + name).c_str(), 0755), 0) << name; }
  void File(const std::string& name) {
    FILE* f = std::fopen((root + name).c_str(), "w");
    ASSERT_NE(f, nullptr) << name;
    std::fclose(f);
  }
  bool Exists(const std::string& name) const {
    struct stat st {};
    return lstat((root + name).c_str(), &st) == 0;
  }

  // A created browser on the owner, listing `folder` below the tree's root.
  void Open(const std::string& folder = "") {
    browser = new cJQWinFileBrowser();
    browser->SetID(77);
    browser->SetOwner(owner);
    browser->SetDefaultPath(cJQString((root + folder).c_str()));
    ASSERT_TRUE(owner->AddChild(browser));
    ASSERT_TRUE(browser->IsCreated());
  }
  // The names of the listed entries, in display order.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto* entry : browser->GetEntries()) out.push_back(entry->name.StdString());
    return out;
  }
  sint32 Row(const std::string& name) const {
    const auto& entries = browser->GetEntries();
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i]->name.StdString() == name) return sint32(i);
    return -1;
  }
  std::string Folder() const {
    cJQString out;
    browser->GetFolder(&out);
    return out.StdString();
  }
  // The name column's text of a row of the file list.
  std::string Cell(sint32 row, sint32 column = 2) const {
    cJQString text;
    browser->GetFileList()->GetCellText(column, row, &text);
    return text.StdString();
  }
  // The centre of a cell of the file list, in screen coordinates.
  std::pair<sint32, sint32> CellPoint(sint32 row, sint32 column = 2) const {
    cJQRect r{};
    EXPECT_TRUE(browser->GetFileList()->GetCellRect(column, row, &r));
    cIJQWin* list = browser->GetFileList()->GetWindow();
    return {list->GetLeft() + (r.left + r.right) / 2, list->GetTop() + (r.top + r.bottom) / 2};
  }
  std::vector<uint32> NoteTypes() const {
    std::vector<uint32> out;
    for (const sNote& n : notes) out.push_back(n.type);
    return out;
  }

  std::string root;
  cIJQFont* font = nullptr;
  cJQRefPtr<cLogWin> owner;
  cJQRefPtr<cJQWinFileBrowser> browser;
  std::vector<sNote> notes;
};

}  // namespace nUITest
