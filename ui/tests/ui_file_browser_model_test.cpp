// The file browser against a model of it, in seeded lives on a real folder
// tree: names of many kinds (UTF-8, spaces, dots, wildcard characters, names
// that differ only in case, very long names, empty folders), links that loop
// or lead nowhere, a named pipe, entries that appear and vanish between
// listings, the shown folder removed, and real input (row clicks with and
// without modifiers, double clicks that open folders, the up and new-folder
// buttons, the look-in list, arrow and paging keys, the wheel, typing in the
// name edit) pushed into the output window, mixed with the owner's calls
// (folders and files given in many spellings, styles, sorts, filters, default
// selections, folder removal, resizes). After every step the current folder,
// the listing and its order, the path rows, the current row, the selection
// and the owner's notices are compared with the model; the name cells and
// the drawn highlight are checked now and then.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fonts/JQFontIf.h"
#include "framework/core/JQText.h"
#include "framework/util/JQPath.h"
#include "platform/win/JQWinSystem.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/tests/support/UIFileBrowserFixture.h"

using namespace nUITest;

namespace {

constexpr uint32 kBack = kFileBrowserEntryBack, kFolder = kFileBrowserEntryFolder, kFile = kFileBrowserEntryFile;

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string Extension(const std::string& name) {
  cJQString out;
  JQGetPathExtension(cJQString(name.c_str(), uint32(name.size())), out);
  return Lower(out.StdString());
}

// '*' any run, '?' any one byte; both sides already lowered.
bool Match(const char* text, const char* pattern) {
  if (!*pattern) return !*text;
  if (*pattern == '*') return Match(text, pattern + 1) || (*text && Match(text + 1, pattern));
  return *text && (*pattern == '?' || *pattern == *text) && Match(text + 1, pattern + 1);
}

bool ValidUTF8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t need = c < 0x80 ? 0 : (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : 9;
    if (need == 9 || i + need >= s.size() + (need ? 0 : 1)) return false;
    for (size_t k = 1; k <= need; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += need + 1;
  }
  return true;
}

struct sEntryModel {
  uint32 kind;
  std::string name;
  bool operator==(const sEntryModel&) const = default;
};

// The browser as its owner and its user should see it.
struct sBrowserModel {
  std::string folder, fallback;
  uint32 style = 0xD, primary = 0, secondary = 0, directory = 0;
  std::vector<std::string> patterns;  // of type 0, the only type used
  uint32 defaultKind = 0;
  std::string defaultText;
  std::vector<sEntryModel> entries;
  sint32 currentRow = 0;
  bool updateNeeded = false;
  bool upEnabled = true;
  // The selection and the owner's notices since the last comparison.
  uint32 kind = 0;
  std::string fullPath, selFolder, name;
  struct sNote {
    uint32 type;
    uint32 kind = 0;
    std::string fullPath, folder, name;
  };
  std::vector<sNote> notes;

  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  static bool IsRoot(const std::string& folder) { return folder.find_first_not_of('/') == std::string::npos; }
  static bool Selectable(const sEntryModel& e) {
    return e.kind == kBack || e.name.find_first_of("/\\") == std::string::npos;
  }
  bool Before(const sEntryModel& a, const sEntryModel& b) const {
    if (a.kind == kBack) return b.kind != kBack;
    if (b.kind == kBack) return false;
    const uint32 ga = a.kind & 0xF, gb = b.kind & 0xF;
    if (ga != gb) return directory <= 1 ? ga < gb : ga > gb;
    const std::string an = Lower(a.name), bn = Lower(b.name);
    if (a.kind == kFolder) return (directory == 0 || directory == 2) ? an < bn : bn < an;
    const std::string ae = Extension(a.name), be = Extension(b.name);
    const bool equal = (primary <= 1 && an == bn) || ((primary == 2 || primary == 3) && ae == be);
    switch (equal ? secondary : primary) {
      case 0: return an < bn;
      case 1: return bn < an;
      case 2: return ae < be;
      case 3: return be < ae;
      default: return false;
    }
  }
  // The entries of the folder, unsorted.
  std::vector<sEntryModel> List() const {
    std::vector<sEntryModel> out;
    std::vector<std::pair<std::string, bool>> found;
    if (DIR* d = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        const bool dir = ::lstat((folder + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        found.push_back({n, dir});
      }
      ::closedir(d);
    }
    if (style & 0x4) {
      if (!IsRoot(folder) && (style & 0x1)) out.push_back({kBack, ".."});
      for (const auto& [n, dir] : found)
        if (dir) out.push_back({kFolder, n});
    }
    if (style & 0x8) {
      for (const auto& [n, dir] : found) {
        if (dir) continue;
        bool listed = patterns.empty();
        for (const std::string& p : patterns) listed = listed || Match(Lower(n).c_str(), Lower(p).c_str());
        if (listed) out.push_back({kFile, n});
      }
    }
    return out;
  }
  void Note(uint32 type, uint32 k, const std::string& full, const std::string& in, const std::string& n) {
    notes.push_back({type, k, full, in, n});
  }
  // The entry's selection; true when it was selectable.
  bool Fill(const sEntryModel& e, uint32 type) {
    if (!Selectable(e)) return false;
    selFolder = folder;
    if (e.kind == kFile) {
      kind = 2;
      name = e.name;
    } else {
      kind = e.kind == kBack ? 0 : 1;
      name = e.name;
      if (name.empty() || name.back() != '/') name += "/";
    }
    fullPath = selFolder + name;
    Note(type, kind, fullPath, selFolder, name);
    return true;
  }
  bool Select(sint32 row) {
    if (row < 0 || row >= sint32(entries.size())) return false;
    if (!Fill(entries[size_t(row)], kFileBrowserNotifySelect)) return false;
    if (entries[size_t(row)].kind == kFile) editText = entries[size_t(row)].name;
    currentRow = row;
    return true;
  }
  // Scan: `actual` is the browser's order, checked as a sort of the model's
  // entries by the caller; the default selection follows it.
  void Scan(const std::vector<sEntryModel>& actual) {
    entries = actual;
    if (style & 0x4) upEnabled = !IsRoot(folder);
    sint32 chosen = -1;
    const uint32 wanted = defaultKind == 2 ? kFile : defaultKind == 1 ? kFolder : 0;
    for (size_t j = 0; wanted && chosen < 0 && j < entries.size(); ++j)
      if (entries[j].kind == wanted && (defaultText.empty() || Lower(entries[j].name) == Lower(defaultText)))
        chosen = sint32(j);
    if (chosen < 0) chosen = 0;
    gridRow = chosen;
    if (!entries.empty()) Select(chosen);
  }
  sint32 gridRow = 0;  // the row the list shows selected
  std::string editText;  // the file-name edit's text
};

class FileBrowserModel : public cFileBrowserFixture, public testing::WithParamInterface<uint32> {
 protected:
  void MakeFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fclose(f);
  }
  // The model's listing of the current folder, then the browser's order
  // checked against it and taken.
  void ExpectListing(const char* step) {
    std::vector<sEntryModel> expected = model.List(), actual;
    for (const auto* e : browser->GetEntries()) actual.push_back({e->kind, e->name.StdString()});
    std::vector<sEntryModel> a = actual;
    for (sEntryModel& e : a)
      if (e.kind == kBack) e.name = "..";
    const auto byText = [](const sEntryModel& x, const sEntryModel& y) {
      return std::tie(x.kind, x.name) < std::tie(y.kind, y.name);
    };
    std::vector<sEntryModel> sortedA = a, sortedE = expected;
    std::sort(sortedA.begin(), sortedA.end(), byText);
    std::sort(sortedE.begin(), sortedE.end(), byText);
    EXPECT_EQ(sortedA, sortedE) << step << " in " << model.folder;
    for (size_t i = 1; i < a.size(); ++i)
      EXPECT_FALSE(model.Before(a[i], a[i - 1])) << step << ": " << a[i - 1].name << " before " << a[i].name;
    model.Scan(a);
  }
  void Refresh(const char* step) {
    if (!sBrowserModel::Exists(model.folder)) model.folder = model.fallback;
    model.Note(kFileBrowserNotifyFolder, 0, {}, model.folder, {});
    ExpectListing(step);
  }
  void Draw(const char* step) {
    Frame();
    if (model.updateNeeded) Refresh(step);
    model.updateNeeded = false;
  }
  void Mark() { model.updateNeeded = true; }
  bool ChangeFolder(const std::string& path, const char* step) {
    if (!sBrowserModel::Exists(path)) return false;
    model.folder = path;
    Refresh(step);
    return true;
  }
  void GoUp(const char* step) {
    if (sBrowserModel::IsRoot(model.folder)) return;
    std::string parent = model.folder.substr(0, model.folder.size() - 1);
    parent = parent.substr(0, parent.find_last_of('/') + 1);
    ChangeFolder(parent, step);
  }

  // The rows whose name cell lies wholly inside the list window.
  std::vector<sint32> VisibleRows() {
    std::vector<sint32> out;
    cIJQWinGrid* list = browser->GetFileList();
    const sint32 height = list->GetWindow()->GetHeight();
    for (sint32 r = 0; r < sint32(model.entries.size()); ++r) {
      cJQRect rect{};
      if (list->IsCellVisible(2, r) && list->GetCellRect(2, r, &rect) && rect.top >= 1 && rect.bottom <= height - 1)
        out.push_back(r);
    }
    return out;
  }

  void Compare(const std::string& step) {
    ASSERT_EQ(Folder(), model.folder) << step;
    EXPECT_EQ(browser->GetCurrentRow(), model.currentRow) << step;
    sJQFileBrowserSelection s;
    ASSERT_TRUE(browser->GetSelection(&s));
    // The edit shows a selected file's name; GetSelection reads it back.
    EXPECT_EQ(s.folder->StdString(), model.selFolder) << step;
    // The edit's text is the name GetSelection hands out for a file, and for
    // a folder once it holds any text.
    if (model.kind != 2 && model.editText.empty()) {
      EXPECT_EQ(s.kind, model.kind) << step;
      EXPECT_EQ(s.name->StdString(), model.name) << step;
      EXPECT_EQ(s.fullPath->StdString(), model.fullPath) << step;
    } else if (ValidUTF8(model.editText) && (model.kind != 2 || ValidUTF8(model.name))) {
      EXPECT_EQ(s.kind, 2u) << step;
      EXPECT_EQ(s.name->StdString(), model.editText) << step;
      EXPECT_EQ(s.fullPath->StdString(), model.selFolder + model.editText) << step;
    }
    ASSERT_EQ(notes.size(), model.notes.size()) << step;
    for (size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].type, model.notes[i].type) << step << " notice " << i;
      EXPECT_EQ(notes[i].folder, model.notes[i].folder) << step << " notice " << i;
      if (notes[i].type != kFileBrowserNotifyFolder) {
        EXPECT_EQ(notes[i].kind, model.notes[i].kind) << step << " notice " << i;
        EXPECT_EQ(notes[i].fullPath, model.notes[i].fullPath) << step << " notice " << i;
        EXPECT_EQ(notes[i].name, model.notes[i].name) << step << " notice " << i;
      }
    }
    notes.clear();
    model.notes.clear();
    // The path rows: the root, then one row per folder name below it.
    std::vector<std::string> rows;
    for (const auto* r : browser->GetDriveRows()) rows.push_back(r->text.StdString());
    std::vector<std::string> expected{"/"};
    size_t start = 1;
    while (start < model.folder.size()) {
      const size_t end = model.folder.find('/', start);
      expected.push_back(model.folder.substr(start, end - start));
      start = end + 1;
    }
    if (expected.size() <= 48) {
      EXPECT_EQ(rows, expected) << step;
      EXPECT_EQ(browser->GetLookInRow(), sint32(expected.size()) - 1) << step;
    }
    if (cIJQWin* up = browser->GetChild(kFileBrowserUpButton)) {
      EXPECT_EQ(up->GetFlag(winflag_enabled), model.upEnabled) << step;
    }
  }

  // The name cells: the name itself when it fits, else a shortened text.
  void CompareCells(const std::string& step) {
    const sint32 count = sint32(model.entries.size());
    nJQWinText::cUTF16 scope(font);  // the font measures UTF-16 units
    sint32 width = 386 - 2 - 20 - 2;
    if (138 / browser->GetRowHeight() < count) width -= 20;
    for (sint32 r = 0; r < count; ++r) {
      const std::string& n = r == 0 && model.entries[0].kind == kBack ? std::string("..") : model.entries[size_t(r)].name;
      if (!ValidUTF8(n)) continue;
      const cJQWString units = JQToUTF16(cJQString(n.c_str(), uint32(n.size())));
      const std::string cell = Cell(r);
      if (font->MeasureText(units.data(), sint32(units.size())) <= width - 2) {
        EXPECT_EQ(cell, n) << step << " row " << r;
      } else if (!cell.empty()) {
        ASSERT_GE(cell.size(), 3u) << step;
        EXPECT_EQ(cell.substr(cell.size() - 3), "...") << step << " row " << r;
        EXPECT_EQ(n.compare(0, cell.size() - 3, cell, 0, cell.size() - 3), 0) << step << " row " << r;
      }
    }
  }

  // The selected row drawn in the highlight colour, another row not.
  void ComparePixels(const std::string& step) {
    cIJQWinGrid* list = browser->GetFileList();
    cIJQWin* window = list->GetWindow();
    if (model.gridRow < 0) return;
    const uint32 highlight = browser->MapRGB(8, 36, 107) & 0xFFFFFF;
    for (sint32 r : VisibleRows()) {
      // A long name's text reaches the cell's end.
      if (model.entries[size_t(r)].name.size() > 24) continue;
      cJQRect rect{};
      list->GetCellRect(2, r, &rect);
      const sint32 x = window->GetLeft() + rect.right - 3, y = window->GetTop() + (rect.top + rect.bottom) / 2;
      const bool lit = (At(x, y) & 0xFFFFFF) == highlight;
      EXPECT_EQ(lit, r == model.gridRow) << step << " row " << r << " pixel " << std::hex << At(x, y) << std::dec
                                         << " selected " << list->IsSelected(0, r);
    }
  }

  void Life(uint32 seed);
  static size_t FBDepth(const std::string& folder) { return size_t(std::count(folder.begin(), folder.end(), '/')) - 1; }

  sBrowserModel model;
  std::mt19937 rng;
  sint32 Pick(sint32 n) { return n <= 0 ? 0 : sint32(rng() % uint32(n)); }
};

// The names the lives make and remove, and the folders they visit.
const char* const kFileNames[] = {
    "plain.txt", "with space.TXT", "dots.in.name.png", "trailing.", ".dotfile", "UPPER.Txt", "upper.txt",
    "\xC3\xBCn\xC3\xAF\x63\xC3\xB8\x64\xC3\xA9.txt", "\xE6\x97\xA5\xE6\x9C\xAC.png", "noext", "a..b", "..weird",
    "Zed.PNG", "zed.png", "*", "?.txt", "[x].txt", " lead.txt", "trail.txt ",
};
const char* const kFolderNames[] = {"Sub Folder", "Case", "case", "\xC3\x84\xC3\x96\xC3\x9C", "empty", "x..y",
                                    "..dotdir", "...", "deep", "wild*card", "q?mark", "[brackets]", " lead", "trail "};
const char* const kPatterns[] = {"*.txt", "*.PNG", "?eta*", "*", "*.", "u*"};

void FileBrowserModel::Life(uint32 seed) {
  rng.seed(seed);
  // The fixture's tree plus names of many kinds, a long name, links that
  // loop and a deep chain of folders.
  for (const char* n : kFolderNames) Dir(n);
  for (const char* n : kFileNames) File(n);
  File(std::string(200, 'L') + ".txt");
  std::string wide;
  for (int i = 0; i < 83; ++i) wide += "\xE6\x97\xA5";
  File(wide + ".txt");  // 253 bytes, one character short of the longest name
  for (const char* n : {"wild*card/in.txt", "q?mark/in.txt", "[brackets]/in.txt", " lead/in.txt"}) File(n);
  File("docs/inner.txt");
  ASSERT_EQ(symlink(".", (root + "loop").c_str()), 0);
  ASSERT_EQ(symlink((root + "nowhere").c_str(), (root + "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((root + "pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink((root + "knot2").c_str(), (root + "knot1").c_str()), 0);
  ASSERT_EQ(symlink((root + "knot1").c_str(), (root + "knot2").c_str()), 0);
  std::string deep = "deep";
  for (int i = 0; i < 6; ++i) {
    deep += "/d" + std::to_string(i);
    Dir(deep);
  }
  nJQWin::JQFlushPathCache();

  char documents[nJQWin::kJQFolderPathBytes] = {};
  std::string fallback;
  if (nJQWin::SHGetFolderPathA(nullptr, nJQWin::CSIDL_PERSONAL, nullptr, 0, documents) == nJQWin::S_OK &&
      sBrowserModel::Exists(documents)) {
    fallback = documents;
  } else {
    fallback = nJQWin::JQHomeDirectory();
  }
  if (fallback.empty() || fallback.back() != '/') fallback += '/';

  model = {};
  model.fallback = fallback;
  model.folder = root;
  Open();
  if (HasFatalFailure()) return;
  // Create's listing.
  model.Note(kFileBrowserNotifyFolder, 0, {}, root, {});
  model.folder = root;
  ExpectListing("create");
  Frame();
  Compare("create");

  std::vector<std::string> steps;
  for (int step = 0; step < 80 && !HasFatalFailure(); ++step) {
    const sint32 op = Pick(24);
    std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(op);
    const bool inTree = model.folder.compare(0, root.size(), root) == 0;
    switch (op) {
      case 0:
      case 1: {  // a click on a row
        const std::vector<sint32> rows = VisibleRows();
        if (rows.empty()) break;
        const sint32 r = rows[size_t(Pick(sint32(rows.size())))];
        what += " click row " + std::to_string(r);
        const auto [x, y] = CellPoint(r);
        Click(x, y);
        Deliver();
        gBrowserClock += 1000;
        model.gridRow = r;
        if (r != model.currentRow) model.Select(r);
        break;
      }
      case 2:
      case 3: {  // a double click on a row
        if (!inTree) break;
        const std::vector<sint32> rows = VisibleRows();
        if (rows.empty()) break;
        const sint32 r = rows[size_t(Pick(sint32(rows.size())))];
        // Never above the tree: other programs change what is there.
        if (model.entries[size_t(r)].kind == kBack && model.folder == root) break;
        what += " double click row " + std::to_string(r) + " " + model.entries[size_t(r)].name;
        const auto [x, y] = CellPoint(r);
        Click(x, y);
        gBrowserClock += 100;
        Click(x, y);
        Deliver();
        gBrowserClock += 1000;
        model.gridRow = r;
        if (r != model.currentRow) model.Select(r);
        const sEntryModel e = model.entries[size_t(r)];
        if (!model.Fill(e, kFileBrowserNotifyChoose)) break;
        if (e.kind == kBack) {
          GoUp(what.c_str());
        } else if (e.kind == kFolder) {
          ChangeFolder(model.folder + e.name + "/", what.c_str());
        }
        break;
      }
      case 4: {  // the up button
        if (!inTree || model.folder == root) break;
        what += " up button";
        Click(345, 15);
        Deliver();
        gBrowserClock += 1000;
        if (model.upEnabled) GoUp(what.c_str());
        break;
      }
      case 5: {  // the owner sets a folder, in one of many spellings
        static const char* const kWays[] = {"", "docs", "docs/sub", "DOCS", "docs\\sub", "docs//sub//", "Case",
                                            "case", "deep/d0/d1/d2", "missing", "docs/../Alpha", "./docs",
                                            "loop", "knot1", "Sub Folder", "..dotdir", "x..y"};
        const std::string way = kWays[Pick(sint32(std::size(kWays)))];
        what += " set folder " + way;
        browser->SetFolder(cJQString((root + way).c_str()));
        // The folder as the browser should keep it: its real spelling with
        // '/' separators and one trailing '/', "." and ".." taken away.
        std::string norm;
        std::string text = root + way;
        std::replace(text.begin(), text.end(), '\\', '/');
        std::filesystem::path p(text);
        norm = p.lexically_normal().string();
        if (norm.empty() || norm.back() != '/') norm += '/';
        if (way == "DOCS") norm = root + "docs/";
        struct stat st {};
        model.folder = ::stat(norm.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? norm : model.fallback;
        Mark();
        Draw(what.c_str());
        break;
      }
      case 6: {  // a file or folder appears
        if (!inTree) break;
        const bool folder = Pick(2);
        const std::string n = folder ? kFolderNames[Pick(sint32(std::size(kFolderNames)))]
                                     : kFileNames[Pick(sint32(std::size(kFileNames)))];
        what += " appear " + n;
        struct stat st {};
        if (::lstat((model.folder + n).c_str(), &st) == 0) break;
        if (folder) {
          ASSERT_EQ(mkdir((model.folder + n).c_str(), 0755), 0);
        } else {
          MakeFile(model.folder + n);
        }
        break;
      }
      case 7: {  // an entry vanishes, the selected one as often as not
        if (!inTree || model.entries.empty()) break;
        const sint32 r = Pick(2) ? model.currentRow : Pick(sint32(model.entries.size()));
        if (r >= sint32(model.entries.size()) || model.entries[size_t(r)].kind == kBack) break;
        what += " vanish " + model.entries[size_t(r)].name;
        std::error_code error;
        std::filesystem::remove_all(model.folder + model.entries[size_t(r)].name, error);
        break;
      }
      case 8: {  // the shown folder removed (never the tree's root)
        if (!inTree || model.folder == root || Pick(3)) break;
        // Never through a link: that would remove what the link leads to.
        std::error_code error;
        if (std::filesystem::canonical(model.folder, error).string() + "/" != model.folder) break;
        what += " remove shown folder";
        std::filesystem::remove_all(model.folder, error);
        break;
      }
      case 9: {  // the owner asks for a new listing
        what += " refresh";
        browser->SetFileSort(model.primary, model.secondary);
        Mark();
        Draw(what.c_str());
        break;
      }
      case 10: {  // sorts
        model.primary = uint32(Pick(5));
        model.secondary = uint32(Pick(5));
        model.directory = uint32(Pick(5));
        what += " sort " + std::to_string(model.primary) + std::to_string(model.secondary) +
                std::to_string(model.directory);
        browser->SetFileSort(model.primary, model.secondary);
        browser->SetDirectorySort(model.directory);
        Mark();
        if (Pick(2)) Draw(what.c_str());
        break;
      }
      case 11: {  // style bits 0x1, 0x4, 0x8: a new listing at once
        const uint32 style = uint32(Pick(8)) == 0 ? 0xD : (uint32(Pick(2)) | uint32(Pick(2)) << 2 | uint32(Pick(2)) << 3);
        what += " style " + std::to_string(style);
        const bool changed = ((style ^ model.style) & 0xD) != 0;
        browser->SetStyle(style);
        model.style = style;
        if (changed) Refresh(what.c_str());
        break;
      }
      case 12: {  // filters
        if (Pick(3) == 0) {
          what += " clear filters";
          browser->ClearFilters();
          model.patterns.clear();
        } else {
          const std::string p = kPatterns[Pick(sint32(std::size(kPatterns)))];
          what += " filter " + p;
          browser->AddFilterPattern(cJQString(p.c_str()), nullptr, 0, 0);
          model.patterns.push_back(p);
          Mark();
        }
        break;
      }
      case 13: {  // default selection
        model.defaultKind = uint32(Pick(3));
        std::string n;
        if (!model.entries.empty() && Pick(3)) n = model.entries[size_t(Pick(sint32(model.entries.size())))].name;
        if (Pick(2)) n = Lower(n);
        model.defaultText = n;
        what += " default " + std::to_string(model.defaultKind) + " " + n;
        browser->SetDefaultSelection(model.defaultKind, cJQString(n.c_str(), uint32(n.size())), cJQString(""));
        Mark();
        break;
      }
      case 14: {  // a resize (the parts keep their places)
        what += " resize";
        browser->SetArea(0, 0, 396 + Pick(3), 236);
        Mark();
        Draw(what.c_str());
        break;
      }
      case 15: {  // keys in the list after a click: arrows (with and without shift) and paging
        const std::vector<sint32> rows = VisibleRows();
        if (rows.empty()) break;
        const sint32 r = rows[size_t(Pick(sint32(rows.size())))];
        const auto [x, y] = CellPoint(r);
        Click(x, y);
        Deliver();
        gBrowserClock += 1000;
        model.gridRow = r;
        if (r != model.currentRow) model.Select(r);
        static const nJQWin::WPARAM kKeys[] = {nJQWin::VK_DOWN, nJQWin::VK_UP,  nJQWin::VK_DOWN,
                                               nJQWin::VK_NEXT, nJQWin::VK_PRIOR, nJQWin::VK_END};
        const nJQWin::WPARAM key = kKeys[Pick(6)];
        const bool arrow = key == nJQWin::VK_DOWN || key == nJQWin::VK_UP;
        const bool shift = arrow && Pick(3) == 0;
        what += " click row " + std::to_string(r) + " then key " + std::to_string(key) + (shift ? " shift" : "");
        if (shift) Push(nJQWin::WM_KEYDOWN, nJQWin::VK_SHIFT, 0);
        Push(nJQWin::WM_KEYDOWN, key, 0);
        Push(nJQWin::WM_KEYUP, key, 0xC0000001);
        if (shift) Push(nJQWin::WM_KEYUP, nJQWin::VK_SHIFT, 0xC0000001);
        Deliver();
        const sint32 count = sint32(model.entries.size());
        sint32 to = r;
        if (arrow) {
          to = std::clamp(r + (key == nJQWin::VK_DOWN ? 1 : -1), 0, count - 1);
        } else {
          // Where the page keys lead is the list's business: the row it lit.
          sint32 column = 0;
          ASSERT_TRUE(browser->GetFileList()->GetFirstSelected(&column, &to)) << what;
        }
        model.gridRow = shift ? -1 : to;
        if (to != r) model.Select(to);
        break;
      }
      case 16: {  // the new-folder button
        if (!inTree) break;
        what += " new folder";
        // Not in a folder removed meanwhile: that is not made again.
        if (!sBrowserModel::Exists(model.folder)) {
          Click(370, 15);
          Deliver();
          gBrowserClock += 1000;
          EXPECT_FALSE(sBrowserModel::Exists(model.folder)) << what;
          break;
        }
        std::string n = "New Folder";
        struct stat st {};
        for (int k = 2; ::lstat((model.folder + n).c_str(), &st) == 0 && k <= 256; ++k)
          n = "New Folder (" + std::to_string(k) + ")";
        Click(370, 15);
        Deliver();
        gBrowserClock += 1000;
        EXPECT_TRUE(sBrowserModel::Exists(model.folder + n)) << what;
        ExpectListing(what.c_str());
        break;
      }
      case 17: {  // the wheel over the list: it scrolls, nothing is selected
        const sint32 delta = Pick(2) ? 120 : -120;
        what += " wheel " + std::to_string(delta);
        Wheel(200, 100, delta);
        Deliver();
        Draw(what.c_str());
        break;
      }
      case 18: {  // a click with shift or control: the row under it is the selection
        const std::vector<sint32> rows = VisibleRows();
        if (rows.empty()) break;
        const sint32 r = rows[size_t(Pick(sint32(rows.size())))];
        const nJQWin::WPARAM mods = Pick(2) ? nJQWin::MK_SHIFT : nJQWin::MK_CONTROL;
        what += " click row " + std::to_string(r) + " mods " + std::to_string(mods);
        const auto [x, y] = CellPoint(r);
        Push(nJQWin::WM_LBUTTONDOWN, nJQWin::MK_LBUTTON | mods, nJQWin::MAKELPARAM(x, y));
        Push(nJQWin::WM_LBUTTONUP, mods, nJQWin::MAKELPARAM(x, y));
        Deliver();
        gBrowserClock += 1000;
        model.gridRow = -1;  // the list's own business which rows it lights
        if (r != model.currentRow) model.Select(r);
        break;
      }
      case 19: {  // the look-in list: up a few rows and Enter
        if (!inTree) break;
        const sint32 depth = browser->GetLookInRow(), rootDepth = sint32(FBDepth(root));
        const sint32 ups = Pick(std::max(depth - rootDepth, 0) + 1);
        what += " look-in up " + std::to_string(ups);
        Click(319, 16);
        Deliver();
        ASSERT_NE(browser->GetLookInList(), nullptr) << what;
        for (sint32 i = 0; i < ups; ++i) Push(nJQWin::WM_KEYDOWN, nJQWin::VK_UP, 0);
        Push(nJQWin::WM_KEYDOWN, nJQWin::VK_RETURN, 0);
        Deliver();
        mgr->ProcessDeleteLater();
        EXPECT_EQ(browser->GetLookInList(), nullptr) << what;
        if (ups > 0) {
          std::string path = "/";
          size_t start = 1;
          for (sint32 i = 0; i < depth - ups; ++i) {
            const size_t end = model.folder.find('/', start);
            path += model.folder.substr(start, end - start) + "/";
            start = end + 1;
          }
          model.folder = path;
          Refresh(what.c_str());
        }
        break;
      }
      case 20: {  // typing into the name edit
        what += " type";
        Click(150, 190);
        Deliver();
        Push(nJQWin::WM_KEYDOWN, nJQWin::VK_END, 0);
        Deliver();
        const std::u16string typed = Pick(2) ? u"x" : u"q.r";
        Type(typed);
        Deliver();
        gBrowserClock += 1000;
        for (size_t i = 0; i < typed.size(); ++i)
          model.Note(kFileBrowserNotifySelect, model.kind, model.fullPath, model.selFolder, model.name);
        cIJQWinTextEdit* edit = browser->GetNameEdit();
        model.editText.assign(edit->GetTextData() ? edit->GetTextData() : "", edit->GetTextLength());
        break;
      }
      case 21: {  // the owner sets the selected file
        static const char* const kWays[] = {"docs/inner.txt", "docs/../alpha.txt", "missing/x.txt", "DOCS/new.txt",
                                            "Case/none.png", "docs\\sub\\deep.txt"};
        const std::string way = kWays[Pick(sint32(std::size(kWays)))];
        what += " select file " + way;
        std::string text = root + way;
        std::replace(text.begin(), text.end(), '\\', '/');
        std::string folder = std::filesystem::path(text.substr(0, text.find_last_of('/') + 1)).lexically_normal().string();
        if (way == "DOCS/new.txt") folder = root + "docs/";
        const std::string name = text.substr(text.find_last_of('/') + 1);
        const bool exists = sBrowserModel::Exists(folder);
        EXPECT_EQ(browser->SetSelectedFile(cJQString((root + way).c_str())), exists) << what;
        if (!exists) break;
        model.kind = 2;
        model.selFolder = folder;
        model.name = name;
        model.fullPath = folder + name;
        model.folder = folder;
        Mark();
        Draw(what.c_str());
        break;
      }
      case 22: {  // the owner removes a folder: only one below the shown folder
        if (!inTree) break;
        std::vector<std::string> folders;
        for (const sEntryModel& e : model.entries)
          if (e.kind == kFolder && sBrowserModel::Selectable(e)) folders.push_back(e.name);
        std::string path;
        const sint32 way = folders.empty() ? 0 : Pick(4);
        if (way == 0 || folders.empty()) {
          path = model.folder;
        } else if (way == 1) {
          path = model.folder + folders[size_t(Pick(sint32(folders.size())))] + "/../x";
        } else {
          path = model.folder + folders[size_t(Pick(sint32(folders.size())))];
        }
        what += " delete folder " + path;
        // A listed folder may have vanished since.
        const bool removable = way >= 2 && sBrowserModel::Exists(path);
        std::string held;  // what the folder held, for the message
        std::error_code error;
        for (const auto& e : std::filesystem::recursive_directory_iterator(path, error)) held += " [" + e.path().string() + "]";
        EXPECT_EQ(browser->DeleteFolder(cJQString(path.c_str())), removable) << what << " holding" << held;
        EXPECT_FALSE(removable && sBrowserModel::Exists(path)) << what;
        if (way == 0) {
          EXPECT_TRUE(sBrowserModel::Exists(path)) << what;  // never the shown folder itself
        }
        if (removable) Refresh(what.c_str());
        break;
      }
      case 23: {  // the drive's root: no way up from it
        what += " root";
        browser->SetFolder(cJQString("/"));
        model.folder = "/";
        Mark();
        Draw(what.c_str());
        Compare(what);
        EXPECT_FALSE(browser->GoUp()) << what;
        EXPECT_TRUE(browser->ChangeFolder(cJQString(root.c_str())));
        model.folder = root;
        Refresh(what.c_str());
        break;
      }
    }
    steps.push_back(what);
    if (!HasFatalFailure()) {
      if (Pick(2)) Draw(what.c_str());
      Compare(what);
    }
    if (HasFailure()) {
      std::string trail;
      for (const std::string& s : steps) trail += s + "\n";
      ADD_FAILURE() << "life:\n" << trail;
      return;
    }
    if (step % 3 == 0) {
      CompareCells(what);
      if (!model.updateNeeded) {
        Frame();
        ComparePixels(what);
      }
    }
  }
}

// A folder given with "." and ".." names is kept without them: kept, the
// parent of ".../docs/../" would be ".../docs/", and the up button would go
// down into docs.
TEST_F(FileBrowserModel, DotNamesInAGivenFolderAreTakenAwaySoThatUpGoesUp) {
  Open();
  const std::string above = std::filesystem::path(root.substr(0, root.size() - 1)).parent_path().string() + "/";
  const struct {
    const char* given;
    std::string folder;
  } kCases[] = {
      {"docs/../Alpha", root + "Alpha/"},   {"./docs/./sub/", root + "docs/sub/"},
      {"docs\\sub\\..", root + "docs/"}, {"docs/sub/../..", root},
      {"missing/../docs", root + "docs/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.given);
    EXPECT_TRUE(browser->SetDefaultPath(cJQString((root + c.given).c_str())));
    EXPECT_EQ(Folder(), c.folder);
  }
  ASSERT_TRUE(browser->ChangeFolder(cJQString((root + "docs/..").c_str())));
  EXPECT_EQ(Folder(), root);
  for (const auto* row : browser->GetDriveRows()) EXPECT_NE(row->text.StdString(), "..");
  Frame();
  Click(345, 15);
  Deliver();
  EXPECT_EQ(Folder(), above);
  // ".." above the root stays at the root.
  EXPECT_TRUE(browser->SetDefaultPath(cJQString("/../..")));
  EXPECT_EQ(Folder(), "/");
}

// The list reports a new current cell for a click only when it lands on
// another cell than the last click: a click back on the row the arrow keys
// left still selects that row, as the list then shows it.
TEST_F(FileBrowserModel, AClickBackOnTheRowTheKeysLeftSelectsIt) {
  Open();
  Frame();
  const sint32 row = Row("docs");
  ASSERT_EQ(row + 1, Row("docs2"));
  const auto [x, y] = CellPoint(row);
  Click(x, y);
  Deliver();
  gBrowserClock += 1000;
  Push(nJQWin::WM_KEYDOWN, nJQWin::VK_DOWN, 0);
  Push(nJQWin::WM_KEYUP, nJQWin::VK_DOWN, 0xC0000001);
  Deliver();
  ASSERT_EQ(browser->GetCurrentRow(), row + 1);
  notes.clear();
  Click(x, y);
  Deliver();
  EXPECT_EQ(browser->GetCurrentRow(), row);
  EXPECT_TRUE(browser->GetFileList()->IsSelected(0, row));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].type, kFileBrowserNotifySelect);
  EXPECT_EQ(notes[0].name, "docs/");
  EXPECT_EQ(notes[0].fullPath, root + "docs/");
}

// A folder deeper than the look-in list's rows: its outer names share one
// row, and every row chosen leads to a folder on the way.
TEST_F(FileBrowserModel, DeepFoldersShareTheirOuterRowAndEveryRowLeadsUp) {
  std::string deep;
  for (int i = 0; i < 60; ++i) {
    deep += (i ? "/f" : "f") + std::to_string(i);
    Dir(deep);
  }
  nJQWin::JQFlushPathCache();
  Open(deep);
  ASSERT_EQ(Folder(), root + deep + "/");
  const sint32 rows = sint32(browser->GetDriveRows().size());
  EXPECT_LE(rows, 48);
  EXPECT_EQ(browser->GetLookInRow(), rows - 1);
  for (const sint32 row : {rows - 2, 1, 0}) {
    SCOPED_TRACE(row);
    browser->SetFolder(cJQString((root + deep).c_str()));
    Frame();
    std::string expected;
    for (sint32 i = 0; i <= row; ++i) {
      const std::string text = browser->GetDriveRows()[size_t(i)]->text.StdString();
      expected += text + (text.back() == '/' ? "" : "/");
    }
    ASSERT_TRUE(browser->ChooseDriveRow(row));
    EXPECT_EQ(Folder(), expected);
    EXPECT_TRUE(sBrowserModel::Exists(Folder()));
    EXPECT_EQ(Folder().compare(0, Folder().size(), (root + deep + "/").substr(0, Folder().size())), 0);
  }
}

TEST_P(FileBrowserModel, SeededLifeOnARealTree) { Life(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Seeds, FileBrowserModel, testing::Range(1u, 25u));

}  // namespace
