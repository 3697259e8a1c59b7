// The file browser on a temporary folder tree: the listing (which entries, in
// which order, links as files, repaired names), sorts, type filters, columns,
// the drive list and path rows, navigation, new folders, folder removal kept
// to strict descendants, selections and their notifications, bad input, the
// parts drawn through the headless device and read back, and synthetic input.
#include <gtest/gtest.h>

#include <array>
#include <climits>

#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/tests/support/UIFileBrowserFixture.h"

using namespace nUITest;

namespace {

using FileBrowser = cFileBrowserFixture;

std::vector<std::string> BrowserSplit(const std::string& folder) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    if (end > start) out.push_back(folder.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST_F(FileBrowser, ListsFoldersThenFilesWithLinksAsFilesAndNamesRepaired) {
  Open();
  EXPECT_EQ(Folder(), root);
  EXPECT_EQ(Names(), (std::vector<std::string>{"..", "Alpha", "back\\slash", "docs", "docs2", ".hidden", "alpha.txt",
                                               "bad\xFF.txt", "beta.TXT", "Gamma.png", "link", "zeta"}));
  EXPECT_EQ(browser->GetEntries()[size_t(Row("link"))]->kind, kFileBrowserEntryFile);
  // Shown repaired, kept as bytes for the path.
  const sint32 bad = Row("bad\xFF.txt");
  EXPECT_EQ(Cell(bad), "bad\xEF\xBF\xBD.txt");
  EXPECT_EQ(Cell(bad, 3), "");  // the extension column is not shown by default
  ASSERT_TRUE(browser->SelectEntry(bad));
  sJQFileBrowserSelection selection;
  ASSERT_TRUE(browser->GetSelection(&selection));
  EXPECT_EQ(selection.kind, 2u);
  EXPECT_EQ(selection.name->StdString(), "bad\xFF.txt");
  EXPECT_EQ(selection.fullPath->StdString(), root + "bad\xFF.txt");
  EXPECT_EQ(std::string(browser->GetNameEdit()->GetTextData()), "bad\xEF\xBF\xBD.txt");
  // A name holding '\' is shown but never entered.
  const sint32 slash = Row("back\\slash");
  EXPECT_EQ(Cell(slash), "back\\slash");
  EXPECT_FALSE(browser->ActivateEntry(slash));
  EXPECT_EQ(Folder(), root);
}

// The platform reads '\' as a separator: a listed name holding one would hand
// out a path naming another file (here "..\alpha.txt" in docs/ names the
// alpha.txt beside docs/). Such rows are listed but give no selection.
TEST_F(FileBrowser, NamesHoldingABackslashGiveNoSelection) {
  File("docs/..\\alpha.txt");
  Dir("docs/..\\Alpha");
  nJQWin::JQFlushPathCache();
  std::string real;
  ASSERT_EQ(nJQWin::JQResolvePath((root + "docs/..\\alpha.txt").c_str(), real), nJQWin::kJQResolveFound);
  ASSERT_TRUE(std::filesystem::equivalent(real, root + "alpha.txt"));
  Open("docs");
  ASSERT_TRUE(browser->SelectEntry(Row("sub")));
  for (const char* name : {"..\\alpha.txt", "..\\Alpha"}) {
    const sint32 row = Row(name);
    ASSERT_GE(row, 0) << name;
    notes.clear();
    EXPECT_FALSE(browser->SelectEntry(row)) << name;
    EXPECT_FALSE(browser->ChooseEntry(row)) << name;
    EXPECT_TRUE(notes.empty()) << name;
    sJQFileBrowserSelection s;
    ASSERT_TRUE(browser->GetSelection(&s));
    EXPECT_EQ(s.fullPath->StdString(), root + "docs/sub/") << name;
    EXPECT_EQ(std::string(browser->GetNameEdit()->GetTextData()), "") << name;
  }
}

// The single-line name edit cannot hold every byte a Linux name may hold (it
// drops control characters and text it cannot show); the edit still showing
// the listed name as it took it means that name, not a file of the shown text.
TEST_F(FileBrowser, NamesTheEditCannotHoldStillSelectTheListedFile) {
  const std::string names[] = {"new\nline.txt", "tab\t.txt", "cr\r.txt", "bell\x07.txt",
                               "emoji\xF0\x9F\x98\x80.txt", "bad\xFF\n.txt", "\x01"};
  for (const std::string& name : names) File(name);
  File("newline.txt");  // what the edit shows for the first one
  nJQWin::JQFlushPathCache();
  Open();
  for (const std::string& name : names) {
    const sint32 row = Row(name);
    ASSERT_GE(row, 0) << name;
    ASSERT_TRUE(browser->SelectEntry(row)) << name;
    sJQFileBrowserSelection s;
    ASSERT_TRUE(browser->GetSelection(&s));
    EXPECT_EQ(s.kind, 2u) << name;
    EXPECT_EQ(s.name->StdString(), name);
    EXPECT_EQ(s.fullPath->StdString(), root + name);
  }
  // A name typed over it still counts.
  ASSERT_TRUE(browser->SelectEntry(Row("new\nline.txt")));
  browser->GetNameEdit()->SetText("zeta", 4, false);
  sJQFileBrowserSelection s;
  ASSERT_TRUE(browser->GetSelection(&s));
  EXPECT_EQ(s.fullPath->StdString(), root + "zeta");
}

TEST_F(FileBrowser, SortsTable) {
  Dir("s");
  Dir("s/X");
  Dir("s/y");
  for (const char* f : {"s/b.txt", "s/a.txt", "s/c.doc", "s/noext"}) File(f);
  Open("s");
  struct sCase {
    uint32 primary, secondary, directory;
    std::vector<std::string> order;
  };
  const sCase cases[] = {
      {0, 0, 0, {"..", "X", "y", "a.txt", "b.txt", "c.doc", "noext"}},
      {1, 0, 1, {"..", "y", "X", "noext", "c.doc", "b.txt", "a.txt"}},
      // Extension ascending (none first), equal extensions by name descending; files before folders.
      {2, 1, 2, {"..", "noext", "c.doc", "b.txt", "a.txt", "X", "y"}},
      {3, 0, 3, {"..", "a.txt", "b.txt", "c.doc", "noext", "y", "X"}},
  };
  for (const sCase& c : cases) {
    browser->SetFileSort(c.primary, c.secondary);
    browser->SetDirectorySort(c.directory);
    browser->Refresh();
    EXPECT_EQ(Names(), c.order) << c.primary << "," << c.secondary << "," << c.directory;
  }
  // The compare function itself: the parent entry is before everything, never before itself.
  cJQWinFileBrowser::sEntry back{kFileBrowserEntryBack, 0, nullptr, cJQString("..")};
  cJQWinFileBrowser::sEntry file{kFileBrowserEntryFile, 0, nullptr, cJQString("a")};
  EXPECT_TRUE(cJQWinFileBrowser::CompareEntries(back, file, 0, 0, 3));
  EXPECT_FALSE(cJQWinFileBrowser::CompareEntries(file, back, 0, 0, 3));
  EXPECT_FALSE(cJQWinFileBrowser::CompareEntries(back, back, 0, 0, 0));
  EXPECT_FALSE(cJQWinFileBrowser::CompareEntries(file, file, 9, 9, 0));
}

TEST_F(FileBrowser, RootHasNoParentEntryAndNoUpButton) {
  Open();
  cIJQWin* up = browser->GetChild(kFileBrowserUpButton);
  ASSERT_NE(up, nullptr);
  EXPECT_TRUE(up->IsEnabled());
  ASSERT_TRUE(browser->ChangeFolder(cJQString("/")));
  EXPECT_EQ(Folder(), "/");
  EXPECT_TRUE(browser->GetEntries().empty() || Names()[0] != "..");
  EXPECT_FALSE(up->IsEnabled());
  EXPECT_FALSE(browser->GoUp());
  ASSERT_EQ(browser->GetDriveRows().size(), 1u);
  EXPECT_EQ(browser->GetDriveRows()[0]->text.StdString(), "/");
  EXPECT_EQ(browser->GetLookInRow(), 0);
  // One level down the parent entry is first whatever the sort.
  browser->SetDirectorySort(3);
  browser->SetFileSort(1, 1);
  ASSERT_TRUE(browser->ChangeFolder(cJQString(root.c_str())));
  EXPECT_EQ(Names()[0], "..");
  EXPECT_TRUE(up->IsEnabled());
}

TEST_F(FileBrowser, DriveListPathRowsAndNavigation) {
  Open("docs/sub");
  const std::vector<std::string> parts = BrowserSplit(root + "docs/sub");
  const auto& rows = browser->GetDriveRows();
  ASSERT_EQ(rows.size(), parts.size() + 1);
  EXPECT_EQ(rows[0]->text.StdString(), "/");
  EXPECT_EQ(rows[0]->depth, 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(rows[i + 1]->text.StdString(), parts[i]);
    EXPECT_EQ(rows[i + 1]->kind, 5u);
    EXPECT_EQ(rows[i + 1]->depth, sint32(i + 1));
  }
  EXPECT_EQ(browser->GetLookInRow(), sint32(parts.size()));
  EXPECT_EQ(browser->GetLookInIndent(), sint32(2 + parts.size()));
  cJQString shown;
  browser->GetLookInBox()->GetCellText(1, 0, &shown);
  EXPECT_EQ(shown.StdString(), "sub");
  // The look-in row itself changes nothing; a row above goes there.
  EXPECT_TRUE(browser->ChooseDriveRow(browser->GetLookInRow()));
  EXPECT_EQ(Folder(), root + "docs/sub/");
  EXPECT_TRUE(browser->ChooseDriveRow(sint32(parts.size()) - 1));
  EXPECT_EQ(Folder(), root + "docs/");
  EXPECT_TRUE(browser->GoUp());
  EXPECT_EQ(Folder(), root);
  // Another letter case opens the real folder.
  EXPECT_TRUE(browser->ChangeFolder(cJQString((root + "ALPHA").c_str())));
  EXPECT_EQ(Folder(), root + "Alpha/");
  EXPECT_FALSE(browser->ChangeFolder(cJQString((root + "missing").c_str())));
  EXPECT_EQ(Folder(), root + "Alpha/");
  browser->SetDriveListSize(2);
  EXPECT_EQ(browser->GetDriveListSize(), 4);
  browser->SetDriveListSize(9);
  EXPECT_EQ(browser->GetDriveListSize(), 9);
}

TEST_F(FileBrowser, TypeFiltersMatchWithoutCaseAndRefuseHugeIndexes) {
  Open();
  EXPECT_TRUE(browser->AddFilterPattern(cJQString("*.txt"), nullptr, 7, 0));
  EXPECT_TRUE(browser->SetFilterName(cJQString("Text"), 0));
  EXPECT_TRUE(browser->SetFilterName(cJQString("All"), 1));
  sint32 items = 0;
  browser->GetTypeCombo()->GetItemCount(&items);
  EXPECT_EQ(items, 2);
  browser->Refresh();
  const std::vector<std::string> folders{"..", "Alpha", "back\\slash", "docs", "docs2"};
  std::vector<std::string> expected = folders;
  for (const char* f : {"alpha.txt", "bad\xFF.txt", "beta.TXT"}) expected.push_back(f);
  EXPECT_EQ(Names(), expected);
  // A type without patterns lists every file.
  EXPECT_TRUE(browser->SetFilterIndex(1));
  EXPECT_EQ(browser->GetTypeCombo()->GetSelection(), 1);
  browser->Refresh();
  EXPECT_EQ(Names().size(), folders.size() + 7);
  EXPECT_FALSE(browser->SetFilterIndex(2));
  EXPECT_EQ(browser->GetFilterPatternCount(-1), 0);
  EXPECT_EQ(browser->GetFilterPatternCount(0), 1);
  EXPECT_EQ(browser->GetFilterPatternCount(9), 0);
  // Indexes above 1023 are refused rather than growing the lists.
  EXPECT_FALSE(browser->AddFilterPattern(cJQString("*"), nullptr, 0, 1024));
  EXPECT_FALSE(browser->SetFilterName(cJQString("x"), 5000));
  EXPECT_FALSE(browser->AddFilterPattern(cJQString("*"), nullptr, 0, -2));
  EXPECT_EQ(browser->GetFilterPatternCount(1023), 0);
  EXPECT_TRUE(browser->RemoveFilterPatternByValue(7, 0));
  EXPECT_FALSE(browser->RemoveFilterPatternByValue(7, 0));
  EXPECT_FALSE(browser->RemoveFilterPatternByText(cJQString("*.txt"), 0));
  EXPECT_TRUE(browser->RemoveFilterPatterns(5, 1, 9));
}

TEST_F(FileBrowser, SetColumnsTable) {
  Open();
  struct sCase {
    std::vector<sint32> kinds;
    bool result;
    std::array<sint32, 3> columns;
  };
  const sCase cases[] = {
      {{}, false, {0, 1, 5}},
      {{0, 5, 1}, true, {0, 5, 1}},
      {{1, 2}, true, {1, 2, 5}},
      {{-1, 1, 7}, true, {5, 1, 5}},  // unknown kinds, a negative one too, leave their place empty
      // Without the name: icon and name at 0 and 1, the extension keeps its place 1.
      {{INT_MIN, 2}, false, {0, 2, 5}},
  };
  for (const sCase& c : cases) {
    EXPECT_EQ(browser->SetColumns(c.kinds.data(), sint32(c.kinds.size())), c.result);
    std::array<sint32, 3> got{};
    browser->GetColumns3(&got[0], &got[1], &got[2]);
    EXPECT_EQ(got, c.columns) << c.kinds.size();
  }
  // The extension column shows lower-cased extensions without the dot.
  const sint32 kinds[3] = {0, 1, 2};
  EXPECT_TRUE(browser->SetColumns(kinds, 3));
  browser->SetExtensionColumnWidth(40);
  browser->Refresh();
  EXPECT_EQ(Cell(Row("beta.TXT"), 2), "txt");
  EXPECT_EQ(Cell(Row("beta.TXT"), 1), "beta.TXT");
  EXPECT_EQ(Cell(Row("zeta"), 2), "");
  EXPECT_EQ(cJQWinFileBrowser::ExtensionText(cJQString("x.")).StdString(), ".");
}

TEST_F(FileBrowser, NewFolderSuffixesAndOnlyFoldersItMade) {
  Dir("docs/New Folder");
  Dir("docs/New Folder (2)");
  File("docs/nf");
  Open("docs");
  EXPECT_TRUE(browser->CreateNewFolder());
  EXPECT_TRUE(Exists("docs/New Folder (3)"));
  EXPECT_GE(Row("New Folder (3)"), 0);
  // A file holds the name too.
  browser->SetNewFolderName(cJQString("nf"));
  EXPECT_TRUE(browser->CreateNewFolder());
  struct stat st {};
  ASSERT_EQ(lstat((root + "docs/nf (2)").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Every name up to " (256)" taken: nothing made, false.
  Dir("docs/t");
  for (int n = 2; n <= 256; ++n) Dir("docs/t (" + std::to_string(n) + ")");
  nJQWin::JQFlushPathCache();
  browser->SetNewFolderName(cJQString("t"));
  EXPECT_FALSE(browser->CreateNewFolder());
  EXPECT_FALSE(Exists("docs/t (257)"));
  // Names that would climb or nest are refused.
  browser->SetNewFolderName(cJQString("../up"));
  EXPECT_FALSE(browser->CreateNewFolder());
  EXPECT_FALSE(Exists("up"));
}

TEST_F(FileBrowser, DeleteFolderRemovesOnlyStrictDescendants) {
  Dir("docs/sub/inner");
  File("docs/sub/inner/f");
  Dir("outside");
  File("outside/keep");
  ASSERT_EQ(symlink((root + "outside").c_str(), (root + "docs/sub/out").c_str()), 0);
  ASSERT_EQ(symlink((root + "outside").c_str(), (root + "docs/ln").c_str()), 0);
  Open("docs");
  struct sCase {
    std::string path;
    bool result;
  };
  const sCase cases[] = {
      {root + "docs2", false},                 // beside the current folder, sharing its text
      {root + "docs2/", false},
      {root + "docs/", false},                 // the current folder itself
      {root + "docs", false},
      {root + "docs/sub/../../docs2", false},  // dot components
      {root + "docs/./sub", false},
      {root + "docs/ln", false},               // a link
      {root + "docs/ln/keep", false},          // a link on the way down
      {root + "docs/missing", false},
      {"", false},
  };
  for (const sCase& c : cases) EXPECT_EQ(browser->DeleteFolder(cJQString(c.path.c_str())), c.result) << c.path;
  for (const char* kept : {"docs2", "docs/sub/inner/f", "outside/keep", "docs/ln"}) EXPECT_TRUE(Exists(kept)) << kept;
  // Another letter case names the same folder; the link inside is removed, not followed.
  EXPECT_TRUE(browser->DeleteFolder(cJQString((root + "DOCS/SUB").c_str())));
  EXPECT_FALSE(Exists("docs/sub"));
  EXPECT_TRUE(Exists("outside/keep"));
}

TEST_F(FileBrowser, NotificationsFolderThenSelectPerListing) {
  Open();
  notes.clear();
  browser->SetFolder(cJQString((root + "docs").c_str()));
  EXPECT_TRUE(browser->IsUpdateNeeded());
  EXPECT_TRUE(notes.empty());
  Frame();
  EXPECT_FALSE(browser->IsUpdateNeeded());
  ASSERT_EQ(NoteTypes(), (std::vector<uint32>{kFileBrowserNotifyFolder, kFileBrowserNotifySelect}));
  EXPECT_EQ(notes[0].folder, root + "docs/");
  EXPECT_EQ(notes[1].kind, 0u);
  EXPECT_EQ(notes[1].fullPath, root + "docs/../");
  // The default selection picks a file by name, without regard to case.
  browser->ChangeFolder(cJQString(root.c_str()));
  notes.clear();
  browser->SetDefaultSelection(2, cJQString("GAMMA"), cJQString(".PNG"));
  Frame();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].name, "Gamma.png");
  EXPECT_EQ(browser->GetCurrentRow(), Row("Gamma.png"));
  // An empty folder: only the folder notice.
  Dir("empty");
  browser->SetStyle(kFileBrowserListFolders | kFileBrowserListFiles);  // no parent entry
  notes.clear();
  browser->ChangeFolder(cJQString((root + "empty").c_str()));
  EXPECT_EQ(NoteTypes(), (std::vector<uint32>{kFileBrowserNotifyFolder}));
}

TEST_F(FileBrowser, GetSelectionTakesTheTypedName) {
  Open();
  ASSERT_TRUE(browser->SelectEntry(Row("docs")));
  browser->GetNameEdit()->SetText("typed.txt", 9, false);
  sJQFileBrowserSelection s;
  ASSERT_TRUE(browser->GetSelection(&s));
  EXPECT_EQ(s.kind, 2u);
  EXPECT_EQ(s.name->StdString(), "typed.txt");
  EXPECT_EQ(s.fullPath->StdString(), root + "typed.txt");
  browser->GetSelectionRecord(&s);
  EXPECT_EQ(s.kind, 1u);  // the stored kind stays
  EXPECT_EQ(s.name->StdString(), "docs/");
  // A folder selection with an empty edit stays a folder.
  browser->GetNameEdit()->SetText("", 0, false);
  ASSERT_TRUE(browser->GetSelection(&s));
  EXPECT_EQ(s.kind, 1u);
  // SetSelectedFile goes to the file's folder.
  EXPECT_TRUE(browser->SetSelectedFile(cJQString((root + "DOCS/x.bin").c_str())));
  EXPECT_EQ(Folder(), root + "docs/");
  EXPECT_FALSE(browser->SetSelectedFile(cJQString((root + "nowhere/x.bin").c_str())));
}

TEST_F(FileBrowser, BadInputFallsBackOrRefuses) {
  Open("docs/sub");
  // A current folder that vanishes: the fallback.
  ASSERT_EQ(rmdir((root + "docs/sub").c_str()), 0);
  nJQWin::JQFlushPathCache();
  browser->Refresh();
  const std::string fallback = browser->GetFallbackFolder().StdString();
  EXPECT_EQ(Folder(), fallback);
  EXPECT_EQ(fallback.back(), '/');
  // Rows and IDs out of range.
  ASSERT_TRUE(browser->ChangeFolder(cJQString(root.c_str())));
  const sint32 n = sint32(browser->GetEntries().size());
  for (sint32 row : {-1, n, INT_MAX, INT_MIN}) {
    EXPECT_FALSE(browser->SelectEntry(row));
    EXPECT_FALSE(browser->ChooseEntry(row));
    EXPECT_FALSE(browser->ActivateEntry(row));
  }
  EXPECT_FALSE(browser->ChooseDriveRow(99));
  EXPECT_EQ(Folder(), root);
  browser->EnableChild(0xBAA55D4F, false);
  browser->EnableChild(kFileBrowserFileList, false);
  EXPECT_NE(browser->GetChild(kFileBrowserFileList), nullptr);
  browser->EnableChild(kFileBrowserLookInLabel, false);
  EXPECT_EQ(browser->GetChild(kFileBrowserLookInLabel), nullptr);
  browser->EnableChild(kFileBrowserLookInLabel, true);
  EXPECT_EQ(browser->GetChild(kFileBrowserLookInLabel), nullptr);
  // An unreadable folder lists nothing but the parent entry.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((root + "docs").c_str(), 0), 0);
    EXPECT_TRUE(browser->ChangeFolder(cJQString((root + "docs").c_str())));
    EXPECT_EQ(Names(), std::vector<std::string>{".."});
  }
}

// ---- Drawing --------------------------------------------------------------------------------

TEST_F(FileBrowser, PartsDrawAtTheirAreasOverATransparentBackground) {
  Open();
  EXPECT_EQ(browser->GetWidth(), 396);
  EXPECT_EQ(browser->GetHeight(), 236);
  Frame(0xFF808080);
  const auto px = [this](sint32 x, sint32 y) { return At(x, y) & 0xFFFFFF; };
  EXPECT_EQ(px(2, 2), 0x808080u);            // no background by default
  EXPECT_EQ(px(300, 165), 0xFFFFFFu);        // the file list's white fill
  EXPECT_EQ(px(300, 15), 0xFFFFFFu);         // the look-in box
  EXPECT_EQ(px(4, 100), 0x000000u);          // the list's black outline
  for (const cJQRect& label : {cJQRect{8, 4, 64, 24}, cJQRect{8, 180, 86, 200}, cJQRect{8, 210, 86, 230}}) {
    EXPECT_LT(InkBox(0x808080, label).left, label.right) << label.left << "," << label.top;
  }
  for (const cJQRect& button : {cJQRect{316, 178, 390, 200}, cJQRect{316, 208, 390, 230}}) {
    EXPECT_LT(InkBox(0x808080, button).left, button.right);
  }
  // No magenta reaches the screen: every picture is keyed.
  for (sint32 y = 0; y < 236; ++y)
    for (sint32 x = 0; x < 396; ++x) ASSERT_NE(px(x, y), 0xFF00FFu) << x << "," << y;
  // The folder picture's light yellow in the icon cell of a folder row.
  const auto [cx, cy] = CellPoint(Row("Alpha"), 0);
  bool yellow = false;
  for (sint32 y = cy - 9; y <= cy + 9; ++y)
    for (sint32 x = cx - 10; x <= cx + 10; ++x) yellow = yellow || px(x, y) == 0xFFF890u;
  EXPECT_TRUE(yellow);
  // The background colour fills what the parts leave.
  browser->SetBackgroundColor(0xFF7C90FF);
  Frame(0xFF808080);
  EXPECT_EQ(px(2, 2), 0x7C90FFu);
  EXPECT_EQ(px(300, 165), 0xFFFFFFu);
  browser->SetBackgroundTransparent(true);
  EXPECT_TRUE(browser->IsBackgroundTransparent());
}

TEST_F(FileBrowser, PaintedPicturesAreKeyedMagenta) {
  Open();
  const uint32 magenta = browser->MapRGB(255, 0, 255);
  struct sCase {
    uint32 icon;
    uint32 rgb[3];
  };
  const sCase cases[] = {{0, {255, 248, 144}}, {1, {255, 248, 144}}, {2, {255, 255, 255}}, {3, {0, 200, 0}},
                         {4, {255, 255, 0}},   {5, {0, 120, 0}},     {6, {0, 200, 0}}};
  for (const sCase& c : cases) {
    cIJQDrawSurface* icon = browser->GetListIcon(c.icon);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->GetWidth(), 18);
    EXPECT_EQ(icon->GetHeight(), 17);
    uint32 key = 0;
    ASSERT_TRUE(icon->GetColorKeyPixel(&key));
    EXPECT_EQ(key, magenta);
    EXPECT_EQ(icon->GetPixel(0, 0), magenta);
    bool found = false;
    const uint32 want = browser->MapRGB(uint8(c.rgb[0]), uint8(c.rgb[1]), uint8(c.rgb[2]));
    for (sint32 y = 0; y < 17; ++y)
      for (sint32 x = 0; x < 18; ++x) found = found || icon->GetPixel(x, y) == want;
    EXPECT_TRUE(found) << c.icon;
  }
  for (uint32 k : {2u, 3u}) {
    cIJQDrawSurface* strip = browser->GetButtonImage(k);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->GetWidth(), 84);
    EXPECT_EQ(strip->GetHeight(), 22);
    EXPECT_EQ(strip->GetPixel(0, 0), magenta);
    EXPECT_EQ(strip->GetPixel(70, 0), browser->MapRGB(255, 255, 255));  // the fourth frame's raised edge
    EXPECT_EQ(strip->GetPixel(70, 21), browser->MapRGB(100, 100, 100));
  }
  // The up arrow crosses the folder where the new-folder picture shows the folder.
  EXPECT_NE(browser->GetButtonImage(2)->GetPixel(12, 10), browser->GetButtonImage(3)->GetPixel(12, 10));
}

TEST_F(FileBrowser, LongNamesEndInTheEllipsis) {
  const std::string name = "a_very_long_file_name_that_will_never_fit_into_the_name_column.txt";
  File(name);
  Open();
  const std::string shown = Cell(Row(name));
  ASSERT_GT(shown.size(), 3u);
  EXPECT_LT(shown.size(), name.size());
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  EXPECT_EQ(shown.substr(0, shown.size() - 3), name.substr(0, shown.size() - 3));
  cJQRect cell{};
  ASSERT_TRUE(browser->GetFileList()->GetCellRect(2, Row(name), &cell));
  EXPECT_LE(nJQWinText::Width(font, shown.c_str()), cell.right - cell.left - 2);
  Frame();
  // Edge cases of the shortening.
  EXPECT_EQ(cJQWinFileBrowser::FitText(cJQString("abc"), 1000, font).StdString(), "abc");
  EXPECT_EQ(cJQWinFileBrowser::FitText(cJQString("abcdef"), 0, font).StdString(), "");
  EXPECT_EQ(cJQWinFileBrowser::FitText(cJQString("WWWWWW"), 12, font).StdString(), "");  // wider ellipsis
  EXPECT_EQ(cJQWinFileBrowser::FitText(cJQString("abc"), 1, nullptr).StdString(), "abc");
}

// ---- Input ----------------------------------------------------------------------------------

TEST_F(FileBrowser, DoubleClickEntersAFolderAndTheUpButtonLeavesIt) {
  Open();
  Frame();
  const auto [x, y] = CellPoint(Row("docs"));
  Click(x, y);
  Deliver();
  EXPECT_EQ(browser->GetCurrentRow(), Row("docs"));
  gBrowserClock += 100;
  notes.clear();
  Click(x, y);
  Deliver();
  EXPECT_EQ(Folder(), root + "docs/");
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0].type, kFileBrowserNotifyChoose);
  EXPECT_EQ(notes[0].fullPath, root + "docs/");
  Frame();
  gBrowserClock += 1000;
  Click(345, 15);
  Deliver();
  EXPECT_EQ(Folder(), root);
}

// The listing of the folder a double click entered holds other entries at the
// rows of the old one: a click on the row the double click was on selects the
// entry now shown there.
TEST_F(FileBrowser, AClickAfterEnteringAFolderSelectsTheEntryNowAtItsRow) {
  for (const char* name : {"docs/one.txt", "docs/three.txt", "docs/two.txt"}) File(name);
  nJQWin::JQFlushPathCache();
  Open();
  Frame();
  const sint32 row = Row("docs");
  ASSERT_GE(row, 1);
  const auto [x, y] = CellPoint(row);
  Click(x, y);
  gBrowserClock += 100;
  Click(x, y);
  Deliver();
  ASSERT_EQ(Folder(), root + "docs/");
  ASSERT_GT(Names().size(), size_t(row));
  ASSERT_EQ(browser->GetCurrentRow(), 0);
  const std::string shown = Names()[size_t(row)];
  Frame();
  gBrowserClock += 1000;
  notes.clear();
  Click(x, y);
  Deliver();
  EXPECT_EQ(browser->GetCurrentRow(), row);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back().type, kFileBrowserNotifySelect);
  EXPECT_EQ(notes.back().name.substr(0, shown.size()), shown);
  sJQFileBrowserSelection selection;
  ASSERT_TRUE(browser->GetSelection(&selection));
  EXPECT_EQ(selection.name->StdString().substr(0, shown.size()), shown);
}

TEST_F(FileBrowser, LookInListOpensMovesByKeysAndClosesOnAnOutsideClick) {
  Open("docs");
  Frame();
  Click(319, 16);
  Deliver();
  cIJQWinGrid* list = browser->GetLookInList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(mgr->GetFocus(), list->GetWindow());
  Frame();
  // An outside click closes it and changes nothing.
  Click(200, 234);
  Deliver();
  EXPECT_EQ(browser->GetLookInList(), nullptr);
  EXPECT_EQ(Folder(), root + "docs/");
  mgr->ProcessDeleteLater();
  // A click on the box opens it too; Up and Enter choose the row above.
  Frame();
  Click(150, 15);
  Deliver();
  ASSERT_NE(browser->GetLookInList(), nullptr);
  Push(nJQWin::WM_KEYDOWN, nJQWin::VK_UP, 0);
  Push(nJQWin::WM_KEYDOWN, nJQWin::VK_RETURN, 0);
  Deliver();
  EXPECT_EQ(browser->GetLookInList(), nullptr);
  EXPECT_EQ(Folder(), root);
  mgr->ProcessDeleteLater();
}

TEST_F(FileBrowser, TypingANameNotifiesAndOKAndCancelReachTheOwner) {
  Open();
  Frame();
  Click(150, 190);
  Deliver();
  notes.clear();
  Type(u"ab");
  Deliver();
  EXPECT_EQ(NoteTypes(), (std::vector<uint32>{kFileBrowserNotifySelect, kFileBrowserNotifySelect}));
  sJQFileBrowserSelection s;
  ASSERT_TRUE(browser->GetSelection(&s));
  EXPECT_EQ(s.kind, 2u);
  EXPECT_EQ(s.fullPath->StdString(), root + "ab");
  owner->got.clear();
  Click(350, 189);
  Deliver();
  gBrowserClock += 1000;
  Click(350, 219);
  Deliver();
  std::vector<uint32> clicked;
  for (const cJQWinMessage& m : owner->Of(kWinMsgCommand))
    if (uint32(m.p1) == kBtnNotifyClick) clicked.push_back(uint32(m.p2));
  EXPECT_EQ(clicked, (std::vector<uint32>{kFileBrowserOKButton, kFileBrowserCancelButton}));
  // Ended outside a modal loop, the browser asks its parent to delete it.
  EXPECT_TRUE(browser->EndDialog(1));
  Deliver();
  const std::vector<cJQWinMessage> deletes = owner->Of(kWinMsgChildDelete);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].p1, reinterpret_cast<JQValueWord>(static_cast<cIJQWin*>(browser.get())));
}

}  // namespace
