/*
 * Lists one folder in a grid and lets the user walk folders, filter, sort, and pick or type a
 * name. Create builds drive rows, fallback folder, defaults and child parts, then calls Refresh,
 * which checks the current folder, tells the owner, rebuilds the path rows and runs ScanFolder.
 * ScanFolder reads, filters, sorts and shows the entries, then selects one through SelectEntry.
 * Most setters store a value and mark the window for a later update, while navigation refreshes at
 * once. Drive rows borrow the list icons, so the icons are made before the rows and released after
 * them.
 */
#include "ui/controls/JQWinFileBrowser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "fonts/JQFontIf.h"
#include "framework/core/JQText.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQPath.h"
#include "platform/win/JQWinFile.h"
#include "platform/win/JQWinPath.h"
#include "platform/win/JQWinSystem.h"
#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinTextEdit.h"

namespace {

// Lowers A to Z and passes other bytes through, so the bytes of a multi-byte UTF-8 character stay
// intact and the result does not depend on the locale.
char FBLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string FBLower(const cJQString& text) {
  std::string out(text.Data(), text.Length());
  for (char& c : out) c = FBLowerAscii(c);
  return out;
}

// A C text lowered with the C library's tolower, as the case-blind wildcard
// match lowers text and pattern.
void FBLowerC(const char* text, std::string& out) {
  out.assign(text);
  // tolower is defined for unsigned char values and EOF; where char is signed, a byte such as 0xC3
  // would arrive negative without the cast.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
}
std::string FBLowerC(const char* text) {
  std::string out;
  FBLowerC(text, out);
  return out;
}

std::string FBStr(const cIJQString& text) { return std::string(text.Data(), text.Length()); }

// The names below the root of a folder path ('/' separators): "/a/b/" gives
// {"a", "b"}.
std::vector<std::string> FBComponents(const std::string& folder) {
  // An empty stretch between two separators is skipped, so "//a///b" gives {"a", "b"} and "/"
  // gives an empty list. Callers rely on the empty list as the test for the root folder.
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

// A listed name holding '\' or '/': the platform reads either as a separator,
// so the name joined to its folder would name another file.
bool FBHoldsSeparator(const cJQString& name) {
  return std::memchr(name.Data(), '\\', name.Length()) || std::memchr(name.Data(), '/', name.Length());
}

bool FBEndsWithSeparator(const cJQString& text) {
  return text.Length() > 0 && JQIsPathSeparator(text.Data()[text.Length() - 1]);
}

// The lowered sort keys of an entry: its name and its extension.
struct sFBKeys {
  std::string name;
  std::string extension;
};

sFBKeys FBKeysOf(const cJQWinFileBrowser::sEntry& entry) {
  sFBKeys keys{FBLower(entry.name), {}};
  cJQString extension;
  JQGetPathExtension(entry.name, extension);
  keys.extension = FBLower(extension);
  return keys;
}

// Key 0 sorts names upward, 1 names downward, 2 extensions upward, 3 extensions downward. The
// downward keys swap the operands instead of negating the result: equal texts then still answer
// false, as std::sort requires. Any other key puts no file before another.
bool FBFileKeyBefore(const sFBKeys& a, const sFBKeys& b, uint32 key) {
  switch (key) {
    case 0:
      return a.name < b.name;
    case 1:
      return b.name < a.name;
    case 2:
      return a.extension < b.extension;
    case 3:
      return b.extension < a.extension;
    default:
      return false;
  }
}

// Tells whether the primary key leaves two files tied. An unknown key answers false, so the
// secondary key is not consulted for it and FBFileKeyBefore then leaves the files unordered.
bool FBFileKeysEqual(const sFBKeys& a, const sFBKeys& b, uint32 key) {
  if (key == 0 || key == 1) return a.name == b.name;
  if (key == 2 || key == 3) return a.extension == b.extension;
  return false;
}

// Orders in three steps: the parent entry, then the group in the low four bits of the kind, then
// the names or keys within the group. The keys must be those FBKeysOf gives for the same entries.
bool FBCompareKeyed(const cJQWinFileBrowser::sEntry& a, const sFBKeys& ka, const cJQWinFileBrowser::sEntry& b,
                  const sFBKeys& kb, uint32 primary, uint32 secondary, uint32 directorySort) {
  // The parent entry goes first; compared with itself it is not before itself
  // (the sort needs a strict order).
  if (a.kind == kFileBrowserEntryBack) return b.kind != kFileBrowserEntryBack;
  if (b.kind == kFileBrowserEntryBack) return false;
  const uint32 ga = a.kind & 0xF, gb = b.kind & 0xF;
  // A directorySort of 0 or 1 puts the group with the smaller number first, a higher value the
  // larger one. The same setting gives the folder name order below: 0 and 2 run upward, other
  // values downward.
  if (ga != gb) return directorySort <= 1 ? ga < gb : ga > gb;
  if (a.kind == kFileBrowserEntryFolder) {
    return (directorySort == 0 || directorySort == 2) ? ka.name < kb.name : kb.name < ka.name;
  }
  // With primary 2 and secondary 0, "b.txt" and "a.txt" tie on the extension, so the names decide
  // and "a.txt" comes first. "z.doc" and "a.txt" differ in extension, so the primary key puts
  // "z.doc" first.
  const uint32 key = FBFileKeysEqual(ka, kb, primary) ? secondary : primary;
  return FBFileKeyBefore(ka, kb, key);
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------

cJQWinFileBrowser::cJQWinFileBrowser() {
  for (cJQWinGridStyle& style : mStyles) style.mark = 0;
}

cJQWinFileBrowser::~cJQWinFileBrowser() { ReleaseAll(); }

// Runs from both Destroy and the destructor, so each pointer is nulled after its release and a
// second pass finds nothing to do. The drive rows are cleared before the list icons are released
// because they hold those icons without a count. Part windows are just nulled, as the count is
// held through mParts.
void cJQWinFileBrowser::ReleaseAll() {
  ClearEntries();
  ClearDriveList();
  ClearFilterPatterns();
  for (uint32 i = 0; i < kFileBrowserPartCount; ++i) {
    if (mParts[i]) mParts[i]->Release();
    mParts[i] = nullptr;
    mPartWindows[i] = nullptr;
  }
  if (mpFont) mpFont->Release();
  mpFont = nullptr;
  for (cIJQDrawSurface*& icon : mListIcons) {
    if (icon) icon->Release();
    icon = nullptr;
  }
  for (cIJQDrawSurface*& image : mButtonImages) {
    if (image) image->Release();
    image = nullptr;
  }
  if (mpBackgroundImage) mpBackgroundImage->Release();
  mpBackgroundImage = nullptr;
  for (cJQWinGridStyle& style : mStyles) {
    if (style.font) style.font->Release();
    style.font = nullptr;
  }
}

bool cJQWinFileBrowser::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinFileBrowser) {
    *out = static_cast<cIJQWinFileBrowser*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

void cJQWinFileBrowser::Delete() { Destroy(); }

// Guards the cast: mParts also holds parts that are not grids, so only the three ids that stand
// for grids get through. Null comes back for another id and while the part does not exist.
cIJQWinGrid* cJQWinFileBrowser::GridPart(uint32 id) const {
  const sint32 i = PartIndex(id);
  if (i < 0 || (id != kFileBrowserLookInBox && id != kFileBrowserLookInList && id != kFileBrowserFileList)) {
    return nullptr;
  }
  return static_cast<cIJQWinGrid*>(mParts[i]);
}

// Null while the parts are not made and again after ReleaseAll, so callers test the result before
// use.
cIJQWinTextEdit* cJQWinFileBrowser::GetNameEdit() const {
  return static_cast<cIJQWinTextEdit*>(mParts[PartIndex(kFileBrowserNameEdit)]);
}

cIJQWinCombo* cJQWinFileBrowser::GetTypeCombo() const {
  return static_cast<cIJQWinCombo*>(mParts[PartIndex(kFileBrowserTypeCombo)]);
}

// Raises the flag and invalidates, without reading the folder. A run of setters therefore costs no
// listing per call; Create clears the flag at its end because it has just refreshed.
void cJQWinFileBrowser::MarkForUpdate() {
  mbUpdateNeeded = true;
  Invalidate();
}

// The first word is this window's id, the second the event's data. SelectEntry and ChooseEntry
// pass the address of a record on their own stack, so a receiver must copy what it wants to keep
// before it returns.
void cJQWinFileBrowser::Notify(uint32 type, JQValueWord p2) {
  if (!mpOwner) return;
  cJQWinMessage message(type, JQValueWord(GetID()), p2, 0);
  SendMessageRecordTo(mpOwner, &message);
}

// A modal window posts its end with the result to the window manager; otherwise the parent is
// asked to delete this child and the result is not passed on. Both requests are posted, and false
// means that there was nobody to post to or that posting failed.
bool cJQWinFileBrowser::EndDialog(uint32 result) {
  if (GetFlag(winflag_modal)) {
    return mpMgr && mpMgr->PostEvent(kWinMsgDlgEnd, reinterpret_cast<JQValueWord>(static_cast<cIJQWin*>(this)),
                                     JQValueWord(result));
  }
  return mpParent && PostMessageTo(mpParent, kWinMsgChildDelete,
                                   reinterpret_cast<JQValueWord>(static_cast<cIJQWin*>(this)), 0, 0);
}

// ---- Style ---------------------------------------------------------------------------------

void cJQWinFileBrowser::AddStyle(uint32 bits) {
  if (!(mnStyle & bits)) SetStyle(mnStyle | bits);
}

void cJQWinFileBrowser::RemoveStyle(uint32 bits) {
  if (mnStyle & bits) SetStyle(mnStyle & ~bits);
}

void cJQWinFileBrowser::SetStyle(uint32 style) {
  if (style == mnStyle) return;
  // The exclusive-or keeps just the bits that differ: going from binary 0110 to 0011 gives 0101.
  // The tests below can then react to a changed bit without regard to its direction.
  const uint32 changed = mnStyle ^ style;
  mnStyle = style;
  if (!(changed & kFileBrowserBuffered)) {
    // These three bits decide which entries ScanFolder adds, so a change to one of them needs a
    // new listing at once.
    if (changed & (kFileBrowserShowBack | kFileBrowserListFolders | kFileBrowserListFiles)) Refresh();
    return;
  }
  if (style & kFileBrowserBuffered) {
    SetFlag(winflag_pbufftrans, false);
    SetFlag(winflag_pbufferase, false);
    SetFlag(winflag_pbuff, true);
  } else {
    SetFlag(winflag_pbufftrans, true);
    SetFlag(winflag_pbufferase, true);
  }
  Invalidate();
}

// ---- Folder and selection ------------------------------------------------------------------

// The path as a folder path: separators '/', one trailing '/', no "." or "..".
static cJQString FBFolderText(const cIJQString& path) {
  // Rebuilds the path name by name. "/a/./b/../c" becomes "/a/c/", "\a\b" becomes "/a/b/" and
  // "../../x" becomes "../../x/". This works on the text alone, so neither the folder nor its
  // parents need to exist.
  std::string text = FBStr(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // "." and ".." are taken away by the text, as a Windows path is made full:
  // kept, a ".." would make the parent of "a/../" the folder "a/", so that
  // going up would go down. A ".." at the root stays at the root; a relative
  // path keeps its leading ".." names.
  const bool absolute = !text.empty() && text[0] == '/';
  std::vector<std::string> kept;
  size_t leading = 0;  // ".." names a relative path starts with
  for (const std::string& part : FBComponents(text)) {
    if (part == ".") continue;
    if (part == "..") {
      // Only an ordinary name may be cancelled. In "../a/.." the "a" is popped because kept holds
      // 2 names against 1 leading; a further ".." finds 1 against 1 and is kept as another leading
      // name.
      if (kept.size() > leading) {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);
        ++leading;
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (const std::string& part : kept) out += part + "/";
  // Only a relative or empty path can get here, since an absolute one starts with "/". Empty text
  // means the root, while a path that cancels itself out, such as "a/..", means the folder it
  // started from.
  if (out.empty()) out = text.empty() ? "/" : "./";
  return cJQString(out.c_str(), uint32(out.size()));
}

cJQString cJQWinFileBrowser::FolderText(const cIJQString& path) { return FBFolderText(path); }

bool cJQWinFileBrowser::FolderExists(const cIJQString& path) const {
  // Empty text must be refused before FolderText sees it, because FolderText would turn it into
  // "/" and the root would be reported as found.
  if (path.Length() == 0) return false;
  std::string real;
  struct stat found {};
  if (nJQWin::JQResolvePath(FolderText(path).ToChar(), real, &found) != nJQWin::kJQResolveFound) return false;
  return S_ISDIR(found.st_mode) || DirectoryExists(cJQString(real.c_str()));
}

// The folder's real spelling ('/' separators, one trailing '/'); the text as
// given when it does not resolve.
static cJQString FBRealFolder(const cIJQString& path) {
  // The path is tidied before it is resolved, then runs of "/" are collapsed and a closing one is
  // added. The other methods append names straight to the result, so they depend on that closing
  // separator.
  const cJQString folder = FBFolderText(path);
  std::string real;
  if (nJQWin::JQResolvePath(folder.ToChar(), real) != nJQWin::kJQResolveFound) real = folder.StdString();
  std::string out;
  for (char c : real) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.empty() || out.back() != '/') out += '/';
  return cJQString(out.c_str(), uint32(out.size()));
}

void cJQWinFileBrowser::GetDefaultPath(cIJQString* out) {
  if (out) out->Assign(msCurrentFolder);
}

// A path that is not a folder puts the fallback folder in its place and answers false. Before
// Create the fallback may still be empty; Create and Refresh both fill in a folder in that case.
bool cJQWinFileBrowser::SetDefaultPath(const cIJQString& path) {
  if (FolderExists(path)) {
    msCurrentFolder = FBRealFolder(path);
    return true;
  }
  msCurrentFolder = msFallbackFolder;
  return false;
}

// Answers true even when the path was not found and the fallback was taken, and leaves the listing
// to a later update. ChangeFolder, by contrast, refuses such a path, keeps the current folder and
// lists at once.
bool cJQWinFileBrowser::SetFolder(const cIJQString& path) {
  SetDefaultPath(path);
  MarkForUpdate();
  return true;
}

// Hands out the addresses of the member strings, not copies. The texts change with the next
// selection and go away with this object, so a caller that needs them longer must copy them.
void cJQWinFileBrowser::GetSelectionRecord(sJQFileBrowserSelection* out) {
  if (!out) return;
  out->kind = mnSelectionKind;
  out->value = mnSelectionValue;
  out->fullPath = &msSelectionPath;
  out->folder = &msSelectionFolder;
  out->name = &msSelectionName;
}

// Starts from the listed selection and lets text typed in the name edit take its place. With
// folder "/home/a/", "b.txt" selected and "c.txt" typed, the answer is a file with the path
// "/home/a/c.txt".
bool cJQWinFileBrowser::GetSelection(sJQFileBrowserSelection* out) {
  if (!out) return false;
  GetSelectionRecord(out);
  cIJQWinTextEdit* edit = GetNameEdit();
  if (!edit) return true;
  const cJQString typed(edit->GetTextData() ? edit->GetTextData() : "", edit->GetTextLength());
  // The edit shows a listed name repaired, and without the control characters
  // a single line drops: that text still means the listed bytes.
  if (mnSelectionKind == 2 && (typed == RepairUTF8(msSelectionName.Data(), msSelectionName.Length()) ||
                               (msSelectionName == msEditName && typed == msEditText))) {
    return true;
  }
  // With a folder or the parent entry selected, an empty edit means that nothing was typed, so
  // that selection stands. For a selected file, an emptied edit differs from its name and goes on
  // as a typed, empty name.
  if (mnSelectionKind != 2 && typed.Length() == 0) return true;
  // Typed text goes into strings of its own, so the listed selection survives and is reported
  // again once the edit shows its name.
  msTypedName = typed;
  msTypedPath = msSelectionFolder;
  msTypedPath += typed;
  out->kind = 2;
  out->name = &msTypedName;
  out->fullPath = &msTypedPath;
  return true;
}

// Only the folder part has to exist; the file may be one that is yet to be written. "/a/b.txt" is
// cut after the second separator into "/a/" and "b.txt", and a text without a separator is
// refused.
bool cJQWinFileBrowser::SetSelectedFile(const cIJQString& path) {
  // Split at the last separator (the text splitter cuts each part to 255
  // bytes; paths here may be longer).
  const std::string text = FBStr(path);
  const size_t cut = text.find_last_of("/\\");
  if (cut == std::string::npos) return false;
  const cJQString folder(text.c_str(), uint32(cut + 1));
  if (!FolderExists(folder)) return false;
  // The folder is kept in its real spelling and the path is rebuilt from it, so folder plus name
  // equals the path here just as in FillSelection.
  msSelectionFolder = FBRealFolder(folder);
  msSelectionName = cJQString(text.c_str() + cut + 1, uint32(text.size() - cut - 1));
  msSelectionPath = msSelectionFolder;
  msSelectionPath += msSelectionName;
  mnSelectionKind = 2;
  msCurrentFolder = msSelectionFolder;
  MarkForUpdate();
  return true;
}

// ---- File types ----------------------------------------------------------------------------

sint32 cJQWinFileBrowser::TypeIndex(sint32 type) const {
  // Resolves the value -1 to the current type and answers -1 for an index without a pattern list.
  // The current type itself can give -1: it is 0 at first, while there may be no types yet.
  if (type == -1) type = mnCurrentType;
  return type >= 0 && type < sint32(mTypePatterns.size()) ? type : -1;
}

// Setting type 3 first also creates types 0 to 2 with no patterns and empty names, so the type
// number stays the index. The two lists grow separately because ClearFilterPatterns empties the
// patterns but leaves the names.
bool cJQWinFileBrowser::GrowTypes(sint32 type) {
  if (type < 0 || type >= kFileBrowserMaxTypes) return false;
  if (sint32(mTypePatterns.size()) <= type) mTypePatterns.resize(size_t(type) + 1);
  if (sint32(mTypeNames.size()) <= type) mTypeNames.resize(size_t(type) + 1);
  return true;
}

sint32 cJQWinFileBrowser::GetFilterPatternCount(sint32 type) {
  const sint32 t = TypeIndex(type);
  return t < 0 ? 0 : sint32(mTypePatterns[size_t(t)].size());
}

// The image is handed out without a count of its own. A caller that keeps it beyond the pattern's
// life must add one.
bool cJQWinFileBrowser::GetFilterPattern(sint32 index, cIJQString* text, cIJQDrawSurface** image, uint32* value,
                                         sint32 type) {
  const sint32 t = TypeIndex(type);
  if (t < 0 || index < 0 || index >= sint32(mTypePatterns[size_t(t)].size())) return false;
  const sPattern* pattern = mTypePatterns[size_t(t)][size_t(index)];
  if (text) text->Assign(pattern->text);
  if (image) *image = pattern->image;
  if (value) *value = pattern->value;
  return true;
}

// The pattern takes one count on its image, which the removal methods and ClearFilterPatterns give
// back. Nothing stops the same text being added twice.
bool cJQWinFileBrowser::AddFilterPattern(const cIJQString& text, cIJQDrawSurface* image, uint32 value,
                                         sint32 type) {
  if (type == -1) type = mnCurrentType;
  if (!GrowTypes(type)) return false;
  auto* pattern = new (std::nothrow) sPattern;
  if (!pattern) return false;
  pattern->value = value;
  pattern->image = image;
  if (image) image->AddRef();
  pattern->text.Assign(text);
  mTypePatterns[size_t(type)].push_back(pattern);
  MarkForUpdate();
  return true;
}

bool cJQWinFileBrowser::SetFilterName(const cIJQString& text, sint32 type) {
  if (type == -1) type = mnCurrentType;
  if (!GrowTypes(type)) return false;
  mTypeNames[size_t(type)].Assign(text);
  cIJQWinCombo* combo = GetTypeCombo();
  if (!combo) return true;
  // The combo keeps item i equal to type i: a name below its count replaces
  // the item, one beyond it first gets the missing types' (empty) names.
  sint32 count = 0;
  combo->GetItemCount(&count);
  if (type < count) {
    // Replacing the item takes it out of the combo first, so a selection on it is remembered and
    // set again afterwards.
    const sint32 selected = combo->GetSelection();
    combo->RemoveItem(type);
    combo->InsertItem(text, type, 0);
    if (selected == type) combo->SetSelection(type, false);
    return true;
  }
  // With one item in the combo and a name for type 3, items 1 and 2 are inserted first and then
  // item 3. GrowTypes has already made mTypeNames long enough for these reads.
  for (sint32 i = count; i < type; ++i) combo->InsertItem(mTypeNames[size_t(i)], i, 0);
  combo->InsertItem(text, type, 0);
  return true;
}

// Removes the first pattern with this text and leaves later duplicates. The loop must end right
// after the erase, since that invalidates the iterator.
bool cJQWinFileBrowser::RemoveFilterPatternByText(const cIJQString& text, sint32 type) {
  const sint32 t = TypeIndex(type);
  if (t < 0) return false;
  auto& list = mTypePatterns[size_t(t)];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->text == cJQString(text)) {
      if ((*it)->image) (*it)->image->Release();
      delete *it;
      list.erase(it);
      MarkForUpdate();
      return true;
    }
  }
  return false;
}

bool cJQWinFileBrowser::RemoveFilterPatternByValue(uint32 value, sint32 type) {
  const sint32 t = TypeIndex(type);
  if (t < 0) return false;
  auto& list = mTypePatterns[size_t(t)];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->value == value) {
      if ((*it)->image) (*it)->image->Release();
      delete *it;
      list.erase(it);
      MarkForUpdate();
      return true;
    }
  }
  return false;
}

bool cJQWinFileBrowser::RemoveFilterPatterns(sint32 first, sint32 count, sint32 type) {
  const sint32 t = TypeIndex(type);
  if (t < 0) return true;
  auto& list = mTypePatterns[size_t(t)];
  if (first < 0 || first >= sint32(list.size()) || count <= 0) return true;
  // The sum is taken in 64 bits so that a huge count cannot overflow: with 5 patterns, first 3 and
  // count 2147483647, the end is cut to 5 and patterns 3 and 4 go.
  const size_t end = size_t(std::min<sint64>(sint64(first) + count, sint64(list.size())));
  for (size_t i = size_t(first); i < end; ++i) {
    if (list[i]->image) list[i]->image->Release();
    delete list[i];
  }
  list.erase(list.begin() + first, list.begin() + sint64(end));
  MarkForUpdate();
  return true;
}

// Releases the images and patterns of the types and goes back to type 0. The type names stay, and
// no update is requested here.
void cJQWinFileBrowser::ClearFilterPatterns() {
  for (auto& list : mTypePatterns) {
    for (sPattern* pattern : list) {
      if (pattern->image) pattern->image->Release();
      delete pattern;
    }
  }
  mTypePatterns.clear();
  mnCurrentType = 0;
}

// Accepts only a type that has a pattern list, even an empty one. The type number doubles as the
// combo's item number, which SetFilterName keeps in step.
bool cJQWinFileBrowser::SetFilterIndex(sint32 type) {
  if (type == -1) type = mnCurrentType;
  if (type < 0 || type >= sint32(mTypePatterns.size())) return false;
  mnCurrentType = type;
  if (cIJQWinCombo* combo = GetTypeCombo()) combo->SetSelection(type, false);
  MarkForUpdate();
  return true;
}

// ---- Defaults, names, navigation -----------------------------------------------------------

void cJQWinFileBrowser::GetDefaultSelection(uint32* kind, cIJQString* text) {
  if (kind) *kind = mnDefaultSelectionKind;
  if (text) text->Assign(msDefaultSelection);
}

// Joins name and extension as they are, so the extension must bring its own dot: "a" and ".txt"
// give "a.txt". ScanFolder looks for the joined text, as a folder for kind 1 and as a file for
// kind 2.
void cJQWinFileBrowser::SetDefaultSelection(uint32 kind, const cIJQString& name, const cIJQString& extension) {
  mnDefaultSelectionKind = kind;
  msDefaultSelection.Assign(name);
  msDefaultSelection += cJQString(extension);
  MarkForUpdate();
}

// "/a/b/" splits into "a" and "b" and gives "/a/"; at the root there are no names and the call
// fails. True says that there was a parent to go to, not that ChangeFolder could enter it.
bool cJQWinFileBrowser::GoUp() {
  const std::vector<std::string> parts = FBComponents(msCurrentFolder.StdString());
  if (parts.empty()) return false;
  std::string parent = "/";
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent += parts[i] + "/";
  ChangeFolder(cJQString(parent.c_str(), uint32(parent.size())));
  return true;
}

bool cJQWinFileBrowser::ChangeFolder(const cIJQString& path) {
  if (!FolderExists(path)) return false;
  msCurrentFolder = FBRealFolder(path);
  Refresh();
  return true;
}

// Finds a free name, makes the folder, lists again and scrolls to the new row. The path rows and
// the scan are run directly instead of through Refresh, so the owner gets no folder notification
// for a folder that has not changed.
bool cJQWinFileBrowser::CreateNewFolder() {
  // A name is taken by any entry (a file of that name blocks the folder too).
  const auto taken = [](const std::string& path) {
    return nJQWin::GetFileAttributesA(path.c_str()) != nJQWin::INVALID_FILE_ATTRIBUTES;
  };
  const std::string folder = msCurrentFolder.StdString();
  std::string name = msNewFolderName.StdString();
  // The name is joined to the current folder as text, so an empty name, a separator, "." or ".."
  // would point somewhere other than a new child of that folder.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") return false;
  bool found = !taken(folder + name);
  // The plain name is tried first, then "name (2)" up to "name (256)", which makes 256 candidates
  // in all. When every one is taken, nothing is created.
  for (sint32 n = 2; !found && n <= 256; ++n) {
    cJQString suffixed;
    suffixed.Format("%s (%d)", msNewFolderName.ToChar(), n);
    name = suffixed.StdString();
    found = !taken(folder + name);
  }
  if (!found) return false;
  // The folder itself is made exclusively: a name taken meanwhile fails.
  if (!FolderExists(msCurrentFolder) || !nJQWin::CreateDirectoryA((folder + name).c_str(), nullptr)) return false;
  UpdatePathRows();
  ScanFolder();
  if (cIJQWinGrid* list = GetFileList()) {
    const sint32 row = FindListRow(cJQString(name.c_str(), uint32(name.size())));
    list->SetTopRow(row);
    if (!list->IsCellVisible(0, row)) list->SetTopLeft(0, row);
  }
  return true;
}

// Searches the name column for a cell with exactly this text. Zero also stands for "not found", so
// the caller scrolls to the top in that case.
sint32 cJQWinFileBrowser::FindListRow(const cJQString& text) {
  cIJQWinGrid* list = GetFileList();
  const sColumn& name = mColumns[kFileBrowserColumnName];
  if (!list || !name.shown) return 0;
  cJQRect used{};
  sint32 last = list->GetUsedRange(&used) ? used.bottom : -1;
  // Without a known used range, the first 1024 rows are searched.
  if (last < 0) last = 1023;
  for (sint32 row = 0; row <= last; ++row) {
    cJQString cell;
    if (list->GetCellText(name.position, row, &cell) && cell == text) return row;
  }
  return 0;
}

bool cJQWinFileBrowser::DeleteFolder(const cIJQString& path) {
  // Only a strict descendant of the current folder, compared by the real
  // spelling component by component; no "." or ".." components and no link
  // on the way down.
  const std::string given = FBStr(path);
  std::string text = given;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // The names are checked on the text as given, because resolving the path would already have
  // worked out any "." or ".." in it.
  for (const std::string& part : FBComponents(text)) {
    if (part == "." || part == "..") return false;
  }
  std::string current, target;
  if (nJQWin::JQResolvePath(msCurrentFolder.ToChar(), current) != nJQWin::kJQResolveFound) return false;
  if (nJQWin::JQResolvePath(text.c_str(), target) != nJQWin::kJQResolveFound) return false;
  const std::vector<std::string> base = FBComponents(current), below = FBComponents(target);
  if (current.empty() || current[0] != '/' || target.empty() || target[0] != '/') return false;
  // The size test comes first: it rules out the current folder itself and keeps std::equal within
  // the longer list. For "/a/b", the target "/a/b/c" passes, while "/a/bc/d" fails at "bc", which
  // a plain text prefix test would let through.
  if (below.size() <= base.size() || !std::equal(base.begin(), base.end(), below.begin())) return false;
  std::string walk = "/";
  for (const std::string& part : base) walk += part + "/";
  for (size_t i = base.size(); i < below.size(); ++i) {
    walk += below[i];
    struct stat st {};
    // lstat describes a link itself instead of what it points to, so a link fails the directory
    // test. The "/" is added only after this check, because with a trailing separator the link
    // would be followed.
    if (::lstat(walk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    walk += "/";
  }
  if (!RemoveDirectoryTree(cJQString(walk.c_str()), true)) return false;
  Refresh();
  return true;
}

// ---- Sorting and columns -------------------------------------------------------------------

void cJQWinFileBrowser::GetFileSort(uint32* primary, uint32* secondary) {
  if (primary) *primary = mnFileSortPrimary;
  if (secondary) *secondary = mnFileSortSecondary;
}

void cJQWinFileBrowser::SetFileSort(uint32 primary, uint32 secondary) {
  mnFileSortPrimary = primary;
  mnFileSortSecondary = secondary;
  MarkForUpdate();
}

void cJQWinFileBrowser::SetDirectorySort(uint32 value) {
  mnDirectorySort = value;
  MarkForUpdate();
}

// Builds both key sets anew for one comparison. It must give the same order as FBCompareKeyed with
// stored keys, because ScanFolder takes that faster way when this function is the comparison in
// use.
bool cJQWinFileBrowser::CompareEntries(const sEntry& a, const sEntry& b, uint32 primary, uint32 secondary,
                                       uint32 directorySort) {
  return FBCompareKeyed(a, FBKeysOf(a), b, FBKeysOf(b), primary, secondary, directorySort);
}

void cJQWinFileBrowser::GetColumns3(sint32* c1, sint32* c2, sint32* c3) {
  sint32 kinds[3] = {5, 5, 5};
  sint32 count = 3;
  GetColumns(kinds, &count);
  if (c1) *c1 = kinds[0];
  if (c2) *c2 = kinds[1];
  if (c3) *c3 = kinds[2];
}

// Writes the column kind shown at each position and 5 where no shown column sits. On return the
// count is cut to the number of positions in use.
void cJQWinFileBrowser::GetColumns(sint32* kinds, sint32* count) {
  if (!kinds || !count || *count < 0) return;
  // This fill runs over the caller's full count before it is cut, so positions beyond the columns
  // in use also read 5.
  for (sint32 i = 0; i < *count; ++i) kinds[i] = 5;
  *count = std::min(*count, mnColumnCount);
  for (sint32 kind = 0; kind < 6; ++kind) {
    const sColumn& column = mColumns[kind];
    if (column.shown && column.position >= 0 && column.position < *count) kinds[column.position] = kind;
  }
}

bool cJQWinFileBrowser::SetColumns3(sint32 c1, sint32 c2, sint32 c3) {
  const sint32 kinds[3] = {c1, c2, c3};
  return SetColumns(kinds, 3);
}

bool cJQWinFileBrowser::SetColumns(const sint32* kinds, sint32 count) {
  if (count < 0 || (count > 0 && !kinds)) count = 0;
  for (sColumn& column : mColumns) {
    column.shown = false;
    column.position = -1;
  }
  for (sint32 i = 0; i < count; ++i) {
    // Compared unsigned: a negative kind leaves its position empty.
    const uint32 kind = uint32(kinds[i]);
    // A negative kind such as -1 becomes 4294967295 and is skipped here. A kind given twice keeps
    // its later position.
    if (kind > 5) continue;
    mColumns[kind].shown = true;
    mColumns[kind].position = i;
  }
  mnColumnCount = count;
  MarkForUpdate();
  // The list needs a name column. Without one, the icon goes to position 0 and the name to
  // position 1 with their widths kept, and the result tells the caller that the request was not
  // used as given.
  if (count == 0 || !mColumns[kFileBrowserColumnName].shown) {
    mColumns[kFileBrowserColumnIcon] = {true, 0, mColumns[kFileBrowserColumnIcon].width};
    mColumns[kFileBrowserColumnName] = {true, 1, mColumns[kFileBrowserColumnName].width};
    mnColumnCount = 2;
    return false;
  }
  return true;
}

// ---- Text styles ---------------------------------------------------------------------------

bool cJQWinFileBrowser::GetStyleColor(uint32 style, uint32 index, uint32* out) {
  if (index >= 6) return false;
  if (out) *out = UnmapColor(mStyles[style].colors[index]);
  return true;
}

void cJQWinFileBrowser::SetStyleFont(uint32 style, cIJQFont* font) {
  cJQWinGridStyle& s = mStyles[style];
  if (s.font == font) return;
  // The new font gets its count before the old one gives its count up, so a font kept alive only
  // through the old one is not lost in between. A null font clears the style.
  if (font) font->AddRef();
  if (s.font) s.font->Release();
  s.font = font;
  MarkForUpdate();
}

void cJQWinFileBrowser::SetStyleFontId(uint32 style, uint32 id) {
  // Styles 2 and 3 share one stored id. The id is kept even before Create; the font itself is
  // fetched only when the window exists or the style already has a font, and id 0 asks for the
  // default font.
  uint32& stored = mFontIds[style == 3 ? 2 : style];
  if (stored == id) return;
  stored = id;
  if (!IsCreated() && !mStyles[style].font) return;
  if (cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr()) SetStyleFont(style, ctrl->GetFont(id ? id : kDefaultFontID));
}

bool cJQWinFileBrowser::SetStyleColor(uint32 style, uint32 index, uint32 rgb) {
  return SetStyleColorNative(style, index, MapColor(rgb));
}

bool cJQWinFileBrowser::SetStyleColorNative(uint32 style, uint32 index, uint32 pixel) {
  if (index >= 6) return false;
  mStyles[style].colors[index] = pixel;
  MarkForUpdate();
  return true;
}

void cJQWinFileBrowser::SetStyleAlignment(uint32 style, uint8 value) {
  mStyles[style].horizontal = value;
  MarkForUpdate();
}

// ---- Column widths and list look -----------------------------------------------------------

void cJQWinFileBrowser::SetIconColumnWidth(sint32 width) {
  mColumns[kFileBrowserColumnIcon].width = width;
  MarkForUpdate();
}

void cJQWinFileBrowser::SetExtensionColumnWidth(sint32 width) {
  mColumns[kFileBrowserColumnExtension].width = width;
  MarkForUpdate();
}

void cJQWinFileBrowser::SetRowHeight(sint32 height) {
  mnRowHeight = height;
  MarkForUpdate();
}

// A set flag sends kGridNoColor to the grid in place of the line colour. The colour stays stored,
// so clearing the flag brings it back.
void cJQWinFileBrowser::SetGridLineColors() {
  if (cIJQWinGrid* list = GetFileList()) {
    list->SetGridLineColorsNative(mbColumnLineFlag ? kGridNoColor : MapColor(mnColumnLineColor),
                                  mbRowLineFlag ? kGridNoColor : MapColor(mnRowLineColor));
  }
  MarkForUpdate();
}

void cJQWinFileBrowser::GetLineGrid(bool* flag, uint32* pixel) {
  if (flag) *flag = mbRowLineFlag;
  if (pixel) *pixel = MapColor(mnRowLineColor);
}

// Takes a native pixel and stores it converted back, while SetLineGridColor stores a colour word
// as given. SetGridLineColors maps the stored word again for the grid, and the column versions
// work the same way.
void cJQWinFileBrowser::SetLineGrid(bool flag, uint32 pixel) {
  mbRowLineFlag = flag;
  mnRowLineColor = UnmapColor(pixel);
  SetGridLineColors();
}

void cJQWinFileBrowser::SetLineGridColor(uint32 argb) {
  mnRowLineColor = argb;
  SetGridLineColors();
}

void cJQWinFileBrowser::GetColumnGrid(bool* flag, uint32* pixel) {
  if (flag) *flag = mbColumnLineFlag;
  if (pixel) *pixel = MapColor(mnColumnLineColor);
}

void cJQWinFileBrowser::SetColumnGrid(bool flag, uint32 pixel) {
  mbColumnLineFlag = flag;
  mnColumnLineColor = UnmapColor(pixel);
  SetGridLineColors();
}

void cJQWinFileBrowser::SetColumnGridColor(uint32 argb) {
  mnColumnLineColor = argb;
  SetGridLineColors();
}

// Reads slots 4 and 5 of the first style, which stands for the others because SetHighlightColors
// writes those slots in each style. The values are native pixels and are not converted.
void cJQWinFileBrowser::GetHighlightColors(uint32* foreground, uint32* background) {
  if (foreground) *foreground = mStyles[0].colors[4];
  if (background) *background = mStyles[0].colors[5];
}

void cJQWinFileBrowser::SetHighlightColors(uint32 foreground, uint32 background) {
  for (cJQWinGridStyle& style : mStyles) {
    style.colors[4] = foreground;
    style.colors[5] = background;
  }
  MarkForUpdate();
}

void cJQWinFileBrowser::GetSpacing(sint32* a, sint32* b, sint32* c) {
  if (a) *a = mSpacing[0];
  if (b) *b = mSpacing[1];
  if (c) *c = mSpacing[2];
}

void cJQWinFileBrowser::SetSpacing(sint32 a, sint32 b, sint32 c) {
  mSpacing[0] = a;
  mSpacing[1] = b;
  mSpacing[2] = c;
  MarkForUpdate();
}

void cJQWinFileBrowser::SetFont(cIJQFont* font) {
  if (font != mpFont) {
    if (font) font->AddRef();
    if (mpFont) mpFont->Release();
    mpFont = font;
  }
  MarkForUpdate();
}

void cJQWinFileBrowser::GetBackDirText(cIJQString* out) {
  if (out) out->Assign(msBackText);
}

void cJQWinFileBrowser::SetBackDirText(const cIJQString& text) {
  msBackText.Assign(text);
  MarkForUpdate();
}

void cJQWinFileBrowser::SetOutline(bool on) {
  if (mbOutline == on) return;
  mbOutline = on;
  MarkForUpdate();
}

// ---- Listing -------------------------------------------------------------------------------

bool cJQWinFileBrowser::BuildDriveList() {
  std::vector<cJQString> roots;
  std::vector<sint32> types;
  if (!ListLogicalDrives(roots, types)) return false;
  for (size_t i = 0; i < roots.size(); ++i) {
    // The one root "/" is a drive of its own here (a Windows root "c:\" gives "c:").
    const cJQString& root = roots[i];
    if (root.Length() == 0) continue;
    auto* row = new (std::nothrow) sDriveRow;
    if (!row) return false;
    row->text = root.Length() > 1 ? cJQString(root.Data(), 2) : root;
    // The type list may be shorter than the root list; a root without a type counts as an other
    // drive.
    const sint32 type = i < types.size() ? types[i] : kDriveTypeOther;
    uint32 icon = 3;
    switch (type) {
      case kDriveTypeFixed:
        row->kind = 0;
        icon = 3;
        break;
      case kDriveTypeRemovable:
        row->kind = 1;
        icon = 6;
        break;
      case kDriveTypeCDROM:
        row->kind = 2;
        icon = 5;
        break;
      case kDriveTypeRemote:
        row->kind = 3;
        icon = 4;
        break;
      default:
        row->kind = 4;
        icon = 3;
        break;
    }
    row->icon = mListIcons[icon];
    row->depth = 0;
    mDriveList.push_back(row);
  }
  return true;
}

// Looks the folder up anew on each call and remembers it. A candidate is used only if it exists,
// and the root needs no such test.
const cJQString& cJQWinFileBrowser::GetFallbackFolder() {
  // The user's documents folder (XDG), else the home folder, else the root.
  char path[nJQWin::kJQFolderPathBytes] = {};
  cJQString folder;
  if (nJQWin::SHGetFolderPathA(nullptr, nJQWin::CSIDL_PERSONAL, nullptr, 0, path) == nJQWin::S_OK &&
      FolderExists(cJQString(path))) {
    folder = FBRealFolder(cJQString(path));
  } else if (const std::string home = nJQWin::JQHomeDirectory(); FolderExists(cJQString(home.c_str()))) {
    folder = FBRealFolder(cJQString(home.c_str()));
  } else {
    folder = "/";
  }
  msFallbackFolder = folder;
  return msFallbackFolder;
}

// The folder is made valid first, because the later steps all read it. The owner hears of the
// folder before ScanFolder sends the selection notification, so the two arrive in that order.
bool cJQWinFileBrowser::Refresh() {
  if (!FolderExists(msCurrentFolder)) {
    if (msFallbackFolder.Length() == 0) GetFallbackFolder();
    msCurrentFolder = msFallbackFolder;
  }
  Notify(kFileBrowserNotifyFolder, reinterpret_cast<JQValueWord>(&msCurrentFolder));
  UpdatePathRows();
  ScanFolder();
  return true;
}

// mEntries points into mEntryStore, so both are emptied together. The icons are released first,
// while the entries can still be read.
void cJQWinFileBrowser::ClearEntries() {
  for (sEntry* entry : mEntries) {
    if (entry->icon) entry->icon->Release();
  }
  mEntries.clear();
  mEntryStore.clear();  // keeps its room for the next listing
}

void cJQWinFileBrowser::ClearDriveList() {
  for (sDriveRow* row : mDriveList) delete row;
  mDriveList.clear();
}

// Gives the lowered extension without its dot, so ".TXT" becomes "txt". A lone "." keeps its dot,
// since the size test requires something after it.
cJQString cJQWinFileBrowser::ExtensionText(const cJQString& name) {
  cJQString extension;
  JQGetPathExtension(name, extension);
  std::string text = FBLower(extension);
  if (text.size() > 1 && text[0] == '.') text.erase(0, 1);
  return cJQString(text.c_str(), uint32(text.size()));
}

// Returns false with nothing added when the scan fails. ScanFolder does not test the result, so a
// folder that cannot be read is shown without folders or files.
bool cJQWinFileBrowser::ReadFolder(std::vector<sListed>& out) {
  // One scan gives folders and files alike.
  cJQDirectoryList lister(msCurrentFolder.ToChar(), false, false, false);
  lister.SetPattern("*", false);
  if (!lister.Scan()) return false;
  out.reserve(size_t(lister.GetEntryCount()));
  for (sint32 i = 0; i < lister.GetEntryCount(); ++i) {
    if (cJQDirectoryEntry* found = lister.GetEntry(i)) {
      // The lister goes with this call: its names are taken, not copied.
      out.push_back({std::move(found->msName), found->mnKind == kDirEntryDirectory});
    }
  }
  return true;
}

bool cJQWinFileBrowser::ScanFolder() {
  std::vector<sListed> listing;
  ReadFolder(listing);
  cIJQWinGrid* list = GetFileList();
  if (list) {
    // The grid's cells were given the icon pointers of the old entries, so the grid is emptied
    // before ClearEntries releases those icons.
    list->ClearSelection();
    list->ClearAll();
  }
  ClearEntries();

  // The entries live in one store, reserved for every name so none moves.
  mEntryStore.reserve(listing.size() + 1);
  mEntries.reserve(listing.size() + 1);
  const auto add = [this](uint32 kind, const cJQString& name) {
    // The entry's address goes into mEntries, so the store must not grow beyond its reserve. The
    // extra place in that reserve is for the parent entry, which is not in the listing.
    sEntry& entry = mEntryStore.emplace_back();
    entry.kind = kind;
    entry.name = name;
    mEntries.push_back(&entry);
  };
  const bool root = FBComponents(msCurrentFolder.StdString()).empty();
  if (mnStyle & kFileBrowserListFolders) {
    if (!root && (mnStyle & kFileBrowserShowBack)) add(kFileBrowserEntryBack, msBackText);
    // The button follows the same root test as the parent entry, so neither offers a way above the
    // root.
    if (cIJQWin* up = mPartWindows[PartIndex(kFileBrowserUpButton)]) up->SetFlag(winflag_enabled, !root);
    for (const sListed& found : listing) {
      if (found.folder) add(kFileBrowserEntryFolder, found.name);
    }
  }
  if (mnStyle & kFileBrowserListFiles) {
    // The type's patterns match without regard to case: patterns and each
    // name are lowered once (as the wildcard match lowers them).
    std::vector<std::string> patterns;
    bool filtered = false;
    // A current type without patterns, or no type at all, lists every file; filtering needs at
    // least one pattern, and one match is enough.
    if (const sint32 t = TypeIndex(-1); t >= 0 && !mTypePatterns[size_t(t)].empty()) {
      filtered = true;
      for (const sPattern* pattern : mTypePatterns[size_t(t)]) patterns.push_back(FBLowerC(pattern->text.ToChar()));
    }
    std::string lowered;
    for (const sListed& found : listing) {
      if (found.folder) continue;
      if (filtered) {
        FBLowerC(found.name.ToChar(), lowered);
        bool match = false;
        for (const std::string& pattern : patterns) {
          if (JQMatchWildcardText(lowered.c_str(), pattern.c_str())) {
            match = true;
            break;
          }
        }
        if (!match) continue;
      }
      add(kFileBrowserEntryFile, found.name);
    }
  }

  // Sort on keys lowered once per entry; the sort moves small (entry, keys)
  // pointer pairs, not the keys.
  {
    const uint32 primary = mnFileSortPrimary, secondary = mnFileSortSecondary, directory = mnDirectorySort;
    // The stored keys are an equivalent of CompareEntries alone. Any other comparison is called on
    // the entries themselves and must give a strict order, as std::sort requires.
    if (mpCompare == &CompareEntries) {
      std::vector<sFBKeys> keys;
      keys.reserve(mEntries.size());
      for (sEntry* entry : mEntries) keys.push_back(FBKeysOf(*entry));
      std::vector<std::pair<sEntry*, const sFBKeys*>> keyed;
      keyed.reserve(mEntries.size());
      for (size_t i = 0; i < mEntries.size(); ++i) keyed.emplace_back(mEntries[i], &keys[i]);
      std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return FBCompareKeyed(*a.first, *a.second, *b.first, *b.second, primary, secondary, directory);
      });
      for (size_t i = 0; i < keyed.size(); ++i) mEntries[i] = keyed[i].first;
    } else {
      std::sort(mEntries.begin(), mEntries.end(), [&](const sEntry* a, const sEntry* b) {
        return mpCompare(*a, *b, primary, secondary, directory);
      });
    }
  }

  sint32 chosen = -1;
  const std::string wanted = FBLower(msDefaultSelection);
  // Kind 2 looks for a file and kind 1 for a folder; any other kind gives 0, which skips the
  // search.
  const uint32 wantedKind = mnDefaultSelectionKind == 2   ? kFileBrowserEntryFile
                            : mnDefaultSelectionKind == 1 ? kFileBrowserEntryFolder
                                                          : 0;
  for (size_t j = 0; wantedKind && chosen < 0 && j < mEntries.size(); ++j) {
    // The search follows the sorted order and ignores ASCII case. With an empty wanted name, the
    // first entry of the kind is taken, for example the first file below the folders.
    if (mEntries[j]->kind == wantedKind && (wanted.empty() || FBLower(mEntries[j]->name) == wanted)) {
      chosen = sint32(j);
    }
  }
  // Without a match the first row is selected, which may be the parent entry.
  if (chosen < 0) chosen = 0;

  if (list) {
    const sint32 count = sint32(mEntries.size());
    const sColumn& icon = mColumns[kFileBrowserColumnIcon];
    const sColumn& name = mColumns[kFileBrowserColumnName];
    const sColumn& extension = mColumns[kFileBrowserColumnExtension];
    const sColumn& empty = mColumns[kFileBrowserColumnEmpty];
    cIJQWin* window = mPartWindows[PartIndex(kFileBrowserFileList)];
    sint32 nameWidth = window->GetWidth() - 2;
    // Room for the scroll bar is set aside only when the rows do not all fit. At a height of 200
    // and a row height of 16, 200 / 16 gives 12 rows, so a 13th entry narrows the name column. The
    // test for zero guards the division.
    if (mnRowHeight > 0 && window->GetHeight() / mnRowHeight < count) nameWidth -= mnScrollAllowance;
    if (icon.shown) nameWidth -= icon.width;
    if (empty.shown) nameWidth -= empty.width;
    if (extension.shown) nameWidth -= extension.width;
    if (icon.shown) list->SetColumnsWidth(icon.position, 1, icon.width);
    if (empty.shown) list->SetColumnsWidth(empty.position, 1, empty.width);
    if (name.shown) list->SetColumnsWidth(name.position, 1, nameWidth);
    if (extension.shown) list->SetColumnsWidth(extension.position, 1, extension.width);
    cIJQFont* nameFont = StyleFontOrDefault(0);
    cIJQFont* extensionFont = StyleFontOrDefault(1);
    for (sint32 j = 0; j < count; ++j) {
      const sEntry& entry = *mEntries[size_t(j)];
      list->SetStyleRecord(empty.shown ? empty.position : -1, j, mStyles[2]);
      cIJQDrawSurface* picture = entry.kind == kFileBrowserEntryBack     ? mListIcons[0]
                                 : entry.kind == kFileBrowserEntryFolder ? mListIcons[1]
                                 : entry.icon                            ? entry.icon
                                                                         : mListIcons[2];
      if (icon.shown && picture) {
        list->SetCellImage(icon.position, j, picture, 1);
        list->SetStyleRecord(icon.position, j, mStyles[2]);
      }
      if (extension.shown) {
        if (entry.kind == kFileBrowserEntryFile) {
          const cJQString text = FitText(ExtensionText(entry.name), extension.width - 2, extensionFont);
          if (text.Length() > 0) list->SetCellText(extension.position, j, text.ToChar(), sint32(text.Length()), 1, false);
        }
        list->SetStyleRecord(extension.position, j, mStyles[1]);
      }
      if (name.shown) {
        // The text is cut to fit two pixels less than the column, and a name of which nothing fits
        // leaves its cell without text.
        const cJQString text = FitText(entry.name, nameWidth - 2, nameFont);
        if (text.Length() > 0) list->SetCellText(name.position, j, text.ToChar(), sint32(text.Length()), 1, false);
        list->SetStyleRecord(name.position, j, mStyles[0]);
      }
    }
    if (count > 0) list->SetRowsHeight(0, count, mnRowHeight);
    list->SetTopRow(0);
    if (count > 0) list->SetSelected(0, chosen, true);
    // The layout is brought up to date before the visibility test, which would otherwise judge the
    // chosen row by the state before the new rows and heights.
    list->UpdateLayout();
    if (count > 0 && !list->IsCellVisible(0, chosen)) list->SetTopLeft(0, chosen);
  }
  // Stands outside the grid block, so the selection is filled and the owner told even without a
  // list part. An empty listing leaves the previous selection record as it was.
  if (!mEntries.empty()) SelectEntry(chosen);
  return true;
}

// Drops the folder rows of the previous path, finds the drive the current folder is on and inserts
// one row per folder name below it. For "/a/b/" with the single drive "/", the rows are "/", "a"
// and "b", the current row is 2 and the indent 4.
bool cJQWinFileBrowser::UpdatePathRows() {
  for (auto it = mDriveList.begin(); it != mDriveList.end();) {
    if ((*it)->depth > 0) {
      delete *it;
      it = mDriveList.erase(it);
    } else {
      ++it;
    }
  }
  mnLookInRow = 0;
  mnLookInIndent = 2;
  if (msCurrentFolder.Length() == 0) return false;
  const char first = FBLowerAscii(msCurrentFolder.Data()[0]);
  size_t drive = 0;
  for (; drive < mDriveList.size(); ++drive) {
    const cJQString& text = mDriveList[drive]->text;
    // Drives are matched by their first character without regard to ASCII case, so "C:/x/" finds
    // "c:" and an absolute path finds "/".
    if (text.Length() > 0 && FBLowerAscii(text.Data()[0]) == first) break;
    ++mnLookInRow;
  }
  if (drive == mDriveList.size()) {
    mnLookInRow = 0;
    return false;
  }
  // At most 48 rows: a deeper folder shows its last 47 names below the front.
  std::vector<std::string> parts = FBComponents(msCurrentFolder.StdString());
  if (parts.size() > 47) {
    std::string front;
    // With 50 names the cut is 4: the first four are joined into one row such as "a/b/c/d" and 46
    // remain, 47 in all. The joined row keeps its separators, so ChooseDriveRow still rebuilds the
    // right path from it.
    const size_t cut = parts.size() - 46;
    for (size_t i = 0; i < cut; ++i) front += (i ? "/" : "") + parts[i];
    parts.erase(parts.begin(), parts.begin() + sint64(cut));
    parts.insert(parts.begin(), front);
  }
  size_t at = drive + 1;
  sint32 depth = 1;
  for (const std::string& part : parts) {
    auto* row = new (std::nothrow) sDriveRow;
    if (!row) break;
    row->text = cJQString(part.c_str(), uint32(part.size()));
    row->kind = 5;
    row->icon = mListIcons[1];
    row->depth = depth++;
    // Inserted right behind the drive's own row, so drives further down move back. The current row
    // grows with each insertion and ends on the innermost folder.
    mDriveList.insert(mDriveList.begin() + sint64(at++), row);
    ++mnLookInRow;
    ++mnLookInIndent;
  }
  ShowLookInRow();
  return true;
}

// Goes up for the parent entry and into a folder; for a file it does nothing and still answers
// true. The entry must not be used after GoUp or ChangeFolder, because their refresh replaces the
// entries.
bool cJQWinFileBrowser::ActivateEntry(sint32 row) {
  if (row < 0 || row >= sint32(mEntries.size())) return false;
  const sEntry& entry = *mEntries[size_t(row)];
  if (entry.kind == kFileBrowserEntryBack) {
    GoUp();
  } else if (entry.kind == kFileBrowserEntryFolder) {
    // A name holding a separator would name another folder: never entered.
    if (FBHoldsSeparator(entry.name)) return false;
    cJQString path = msCurrentFolder;
    path += entry.name;
    path += "/";
    ChangeFolder(path);
  }
  return true;
}

bool cJQWinFileBrowser::ChooseDriveRow(sint32 row) {
  if (row == mnLookInRow) return true;
  if (row < 0 || row >= sint32(mDriveList.size())) return false;
  cJQString path;
  // A row of depth 0 starts the path anew, so only the nearest drive above the chosen row counts.
  // For rows "/", "a", "b", choosing row 1 gives "/a/".
  for (sint32 i = 0; i <= row; ++i) {
    const sDriveRow& r = *mDriveList[size_t(i)];
    if (r.depth == 0) {
      path = r.text;
      if (!FBEndsWithSeparator(path)) path += "/";
    } else {
      path += r.text;
      path += "/";
    }
  }
  // The path is complete before it is stored and refreshed, since Refresh deletes the folder rows
  // it was built from. Refresh also puts in the fallback folder if this one no longer exists.
  msCurrentFolder = path;
  Refresh();
  return true;
}

// Fills the selection members from an entry: kind 2 for a file, 1 for a folder, 0 for the parent.
// Only a selection writes the name edit; a choice passes false and leaves what the user typed
// there.
void cJQWinFileBrowser::FillSelection(const sEntry& entry, bool forSelect) {
  msSelectionFolder = msCurrentFolder;
  if (entry.kind == kFileBrowserEntryFile) {
    mnSelectionKind = 2;
    mnSelectionValue = entry.value;
    msSelectionName = entry.name;
    if (forSelect) {
      if (cIJQWinTextEdit* edit = GetNameEdit()) {
        const cJQString shown = RepairUTF8(entry.name.Data(), entry.name.Length());
        edit->SetText(shown.Data(), shown.Length(), false);
        msEditName = entry.name;
        // The edit is read back because it may hold something other than the text it was given.
        // GetSelection compares with this copy to tell an untouched name from a typed one.
        msEditText = cJQString(edit->GetTextData() ? edit->GetTextData() : "", edit->GetTextLength());
      }
    }
  } else {
    mnSelectionKind = entry.kind == kFileBrowserEntryBack ? 0 : 1;
    mnSelectionValue = 0;
    msSelectionName = entry.name;
    // A folder's name ends with a separator in the selection, so "docs" in "/a/" gives the path
    // "/a/docs/".
    if (!FBEndsWithSeparator(msSelectionName)) msSelectionName += "/";
  }
  msSelectionPath = msSelectionFolder;
  msSelectionPath += msSelectionName;
}

bool cJQWinFileBrowser::SelectEntry(sint32 row) {
  if (row < 0 || row >= sint32(mEntries.size())) return false;
  // Its path would name another file: listed, but never the selection.
  if (mEntries[size_t(row)]->kind != kFileBrowserEntryBack && FBHoldsSeparator(mEntries[size_t(row)]->name)) {
    return false;
  }
  FillSelection(*mEntries[size_t(row)], true);
  mnCurrentRow = row;
  sJQFileBrowserSelection record;
  GetSelectionRecord(&record);
  Notify(kFileBrowserNotifySelect, reinterpret_cast<JQValueWord>(&record));
  return true;
}

// Works like SelectEntry, but sends the choose notification and changes neither the current row
// nor the name edit.
bool cJQWinFileBrowser::ChooseEntry(sint32 row) {
  if (row < 0 || row >= sint32(mEntries.size())) return false;
  if (mEntries[size_t(row)]->kind != kFileBrowserEntryBack && FBHoldsSeparator(mEntries[size_t(row)]->name)) {
    return false;
  }
  FillSelection(*mEntries[size_t(row)], false);
  sJQFileBrowserSelection record;
  GetSelectionRecord(&record);
  Notify(kFileBrowserNotifyChoose, reinterpret_cast<JQValueWord>(&record));
  return true;
}

// ---- Texts ---------------------------------------------------------------------------------

cJQString cJQWinFileBrowser::RepairUTF8(const char* text, uint32 length) {
  std::string out;
  out.reserve(length);
  const auto* bytes = reinterpret_cast<const uint8*>(text ? text : "");
  uint32 i = 0;
  while (i < length) {
    const uint8 lead = bytes[i];
    uint32 need = 0;
    uint32 code = 0;
    if (lead < 0x80) {
      out += char(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      code = lead & 0x07;
    }
    // Lead bytes 80 to C1 and F5 to FF match no branch above and leave need at 0, so they fail
    // here. A sequence cut off by the end of the text fails as well.
    bool good = need > 0 && i + need < length + 1 && i + need <= length;
    for (uint32 k = 1; good && k <= need; ++k) {
      if (i + k >= length || (bytes[i + k] & 0xC0) != 0x80) {
        good = false;
      } else {
        // Each following byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 41 = 233,
        // which is U+00E9.
        code = code << 6 | (bytes[i + k] & 0x3F);
      }
    }
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if (good && ((need == 2 && code < 0x800) || (need == 3 && code < 0x10000) || code > 0x10FFFF ||
                 (code >= 0xD800 && code <= 0xDFFF))) {
      good = false;
    }
    if (good) {
      out.append(reinterpret_cast<const char*>(bytes + i), need + 1);
      i += need + 1;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by a single byte, so a valid character right after the bad byte is still found.
      // The overlong form E0 80 80 thus gives three replacements.
      ++i;
    }
  }
  return cJQString(out.c_str(), uint32(out.size()));
}

// Returns the text if it fits, else as much of its start as leaves room for the ellipsis. Without
// a font nothing can be measured and the repaired text comes back whole.
cJQString cJQWinFileBrowser::FitText(const cJQString& text, sint32 width, cIJQFont* font) {
  // ASCII text (most names) needs no repair and widens byte for byte.
  const char* bytes = text.Data();
  const uint32 size = text.Length();
  bool ascii = true;
  for (uint32 i = 0; ascii && i < size; ++i) ascii = static_cast<uint8>(bytes[i]) < 0x80;
  const cJQString shown = ascii ? text : RepairUTF8(bytes, size);
  if (!font || shown.Length() == 0) return shown;
  nJQWinText::cUTF16 scope(font);
  thread_local cJQWString units;  // kept between calls: no allocation per name
  if (ascii) {
    units.assign(bytes, bytes + size);
  } else {
    units = JQToUTF16(shown);
  }
  const sint32 length = sint32(units.size());
  if (font->MeasureText(units.data(), length) <= width) return shown;
  // Counts UTF-16 units, not bytes. When not even one fits, the result is empty instead of a lone
  // ellipsis.
  const sint32 fits = width > 0 ? font->CharsInWidth(units.data(), length, width, nullptr) : 0;
  if (fits <= 0) return cJQString();
  if (fits >= length) return shown;
  cJQString ellipsis;
  if (!nJQWinText::ControlText(nJQWinText::kEllipsisTextID, &ellipsis)) ellipsis = cJQString("...");
  const cJQString ellipsisShown = RepairUTF8(ellipsis.Data(), ellipsis.Length());
  sint32 e = 0;
  if (ellipsisShown.Length() > 0) {
    const cJQWString u = JQToUTF16(ellipsisShown);
    cJQDrawRect r{0, 0, 0, 0};
    font->MeasureRect(u.data(), sint32(u.size()), &r);
    e = r.right - r.left;
  }
  // An ellipsis that fills the width by itself leaves no room for text, so nothing is shown.
  // Otherwise, with a width of 100 and an ellipsis of 12, the text gets the remaining 88.
  if (e >= width) return cJQString();
  sint32 keep = font->CharsInWidth(units.data(), length, width - e, nullptr);
  // Never half a surrogate pair.
  if (keep > 0 && units[size_t(keep - 1)] >= 0xD800 && units[size_t(keep - 1)] <= 0xDBFF) --keep;
  cJQString out = JQFromUTF16(units.data(), std::max<sint32>(keep, 0));
  out += ellipsisShown;
  return out;
}

// ---- Window operations ---------------------------------------------------------------------

void cJQWinFileBrowser::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  MarkForUpdate();
  cJQWin::SetArea(left, top, right, bottom);
}

// Sets the defaults first, then makes the parts and lists the folder. A second call on a created
// window changes nothing, and the result stays true even when the parts could not be made.
bool cJQWinFileBrowser::Create() {
  if (IsCreated()) return true;
  cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr();
  if (!cJQWin::Create()) return false;
  SetWidth(396);
  SetHeight(236);
  // Comes before BuildDriveList, whose rows copy the icon pointers.
  for (uint32 n = 0; n < 7; ++n) MakeListIcon(n);
  BuildDriveList();
  GetFallbackFolder();
  // A folder set before Create is kept; the fallback is used only when there is none.
  if (msCurrentFolder.Length() == 0) msCurrentFolder = msFallbackFolder;
  mnBackgroundColor = 0xFF7C90FF;
  SetColumns3(kFileBrowserColumnIcon, kFileBrowserColumnEmpty, kFileBrowserColumnName);
  if (!mpFont && ctrl) {
    if (cIJQFont* font = ctrl->GetFont(kDefaultFontID)) {
      font->AddRef();
      mpFont = font;
      const sint32 line = font->GetLineAdvance();
      // The row height is raised to the font's line advance when that is larger, so a line of text
      // fits its row.
      if (uint32(line) > uint32(mnRowHeight)) mnRowHeight = line;
    }
  }
  SetSpacing(5, 5, 5);
  SetIconColumnWidth(20);
  SetExtensionColumnWidth(20);
  SetRowHeight(mnRowHeight);
  SetLineGrid(false, 0);
  SetColumnGrid(false, 0);
  mnRowLineColor = mnColumnLineColor = 0xFF000000;
  mStyles[2].vertical = 6;
  mStyles[3].vertical = 6;
  SetHighlightColors(MapRGB(255, 255, 255), MapRGB(8, 36, 107));
  SetOutline(true);
  if (mnStyle & kFileBrowserBuffered) {
    SetFlag(winflag_pbufftrans, false);
    SetFlag(winflag_pbufferase, false);
    SetFlag(winflag_pbuff, true);
  } else {
    SetFlag(winflag_pbufftrans, true);
    SetFlag(winflag_pbufferase, true);
  }
  for (uint32 k = 2; k < 4; ++k) {
    cIJQDrawSurface* image = ctrl ? ctrl->GetImage(k == 2 ? kFileBrowserUpImageID : kFileBrowserNewFolderImageID)
                                  : nullptr;
    if (image) {
      SetButtonImage(k, image);
    } else if ((image = MakeToolButtonImage(k))) {
      SetButtonImage(k, image);
      // MakeToolButtonImage hands over a count that must be given back once the button has its
      // image. The image from the control manager is borrowed and is not released here.
      image->Release();
    }
  }
  if (CreateParts()) {
    // The type combo exists only from here on, so a type chosen earlier is shown in it now, before
    // the listing is filtered by it.
    SetFilterIndex(mnCurrentType);
    PrepareUpdate();
    Refresh();
  }
  mbUpdateNeeded = false;
  return true;
}

bool cJQWinFileBrowser::Destroy() {
  // A window that was not created goes straight to the base; whatever its setters have stored is
  // released by the destructor.
  if (!IsCreated()) return cJQWin::Destroy();
  // The drop-down list is closed while the parts still exist, since ReleaseAll lets go of them.
  CloseDriveList();
  ReleaseAll();
  return cJQWin::Destroy();
}

cIJQUnknown* JQNewWinFileBrowser() {
  cJQWinFileBrowser* browser = new (std::nothrow) cJQWinFileBrowser();
  // The object is returned through its window face, which settles which of its interfaces serves
  // as the cIJQUnknown. No count is added here, and null means that there was no memory.
  return browser ? static_cast<cIJQWin*>(browser) : nullptr;
}
