// Class reader of the file browser: sorts, columns, the three text styles,
// grids, colours, the background and the filters with their image keys.
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "ui/controls/JQWinFileBrowser.h"
#include "ui/script/JQWinScriptKeyForms.h"
#include "ui/script/JQWinScriptKeys.h"

namespace nJQScriptKeys::nBrowser {

// The three style blocks have eight keys each: the font, six colours at +1 to +6 and the alignment
// at +7. The file name block thus runs from 0x131C to 0x1323 and the next begins at 0x1324. The
// reader computes these keys by offset, so the spacing must stay. The three column keys are 0x1319
// to 0x131B in the same way.
enum : uint32 {
  kKeyOutline = 0xF019,
  kKeyDefaultPath = 0x1301,
  kKeyDefaultSelectionType = 0x1305,
  kKeyDefaultSelectionName = 0x1306,
  kKeyDefaultSelectionExtension = 0x1307,
  kKeyFileSortPrimary = 0x130C,
  kKeyFileSortSecondary = 0x130D,
  kKeyDirectorySort = 0x1312,
  kKeyColumn1Data = 0x1319,
  kKeyFileNameFont = 0x131C,       // then six colours and the alignment
  kKeyFileExtensionFont = 0x1324,  // the same for the extension
  kKeyDriveNameFont = 0x132C,      // and for the drive name
  kKeyIconColumnWidth = 0x1334,
  kKeyExtensionColumnWidth = 0x1335,
  kKeyRowHeight = 0x1336,
  kKeyLineGridEnabled = 0x1337,
  kKeyLineGridColor = 0x1338,
  kKeyColumnGridEnabled = 0x1339,
  kKeyColumnGridColor = 0x133A,
  kKeyHighlightForeground = 0x133B,
  kKeyHighlightBackground = 0x133C,
  kKeyBackDirText = 0x133D,
  kKeyDriveListSize = 0x133E,
  kKeyBackgroundColor = 0x133F,
  kKeyBackgroundImage = 0x1340,
  kKeyBackgroundTransparent = 0x1341,
  kKeyFilter = 0x1342,
};
// Values.
enum : uint32 {
  // The selection types and the sort words are turned into values by subtracting the first word of
  // their run, so each run has to stay consecutive.
  kWordBackDir = 0x1302,
  kWordDir = 0x1303,
  kWordFile = 0x1304,
  kWordByNameAscending = 0x1308,  // to 0x130B
  kWordTopAscending = 0x130E,     // to 0x1311
  kWordIcon = 0x1313,
  kWordName = 0x1314,
  kWordExtension = 0x1315,
  kWordEmpty = 0x1316,
  kWordUnused = 0x1317,
  kWordDefault = 0x1318,
  kWordLeft = 0xF006,
  kWordRight = 0xF007,
  kWordCenter = 0xF008,
};

constexpr uint32 kBrowserBackgroundKeyProperty = 0xEC64C1B3;
constexpr uint32 kBrowserFilterKeysProperty = 0x2C64E5C4;

// A file-sort key: its word replaces the current value.
void FileSortWord(const JQTagAttributeViews& list, uint32 key, uint32* value) {
  // A missing key or a word outside the four leaves the value alone. The word 0x130A, for example,
  // gives 2.
  uint32 word = 0;
  if (JQWinScriptGetUInt(list, key, &word) && word >= kWordByNameAscending && word <= kWordByNameAscending + 3)
    *value = word - kWordByNameAscending;
}

void ColumnWord(const JQTagAttributeViews& list, uint32 key, sint32* column) {
  // The empty column is number 5, not 3. A missing key or an unlisted word keeps the column the
  // browser already has.
  uint32 word = 0;
  if (!JQWinScriptGetUInt(list, key, &word)) return;
  if (word == kWordIcon) *column = 0;
  else if (word == kWordName) *column = 1;
  else if (word == kWordExtension) *column = 2;
  else if (word == kWordEmpty) *column = 5;
}

void ReadFilters(cIJQWin* window, cIJQWinFileBrowser* b, const JQTagAttributeViews& list);

// One text style's operations.
struct sStyle {
  // The member pointers let one loop serve the file name, the extension and the drive name. fontN,
  // 0 to 2, is handed to ReadFontKey to tell the three fonts apart.
  uint32 firstKey;
  uint32 fontN;
  void (cIJQWinFileBrowser::*setFont)(cIJQFont*);
  bool (cIJQWinFileBrowser::*setColor)(uint32, uint32);
  void (cIJQWinFileBrowser::*setAlignment)(uint8);
};

// Before Create: the path, the default selection, the sorts and the
// filters (file types known at Create get their entry in the files-of-type
// box).
void ReadBrowserBefore(cIJQWin* window, cIJQWinFileBrowser* b, const JQTagAttributeViews& list) {
  uint32 value = 0;
  std::string text;

  // 1.-2. Default path and selection.
  if (Text(list, kKeyDefaultPath, &text)) b->SetDefaultPath(cJQString(text.c_str()));
  // The type decides: without a valid one the name and extension keys are not looked at. The word
  // 0x1303 gives type 1. The name and extension start empty, so a record may give the type alone.
  if (JQWinScriptGetUInt(list, kKeyDefaultSelectionType, &value) && value >= kWordBackDir && value <= kWordFile) {
    std::string name, extension;
    Text(list, kKeyDefaultSelectionName, &name);
    Text(list, kKeyDefaultSelectionExtension, &extension);
    b->SetDefaultSelection(value - kWordBackDir, cJQString(name.c_str()), cJQString(extension.c_str()));
  }
  // 3.-4. Sorts.
  uint32 primary = 0, secondary = 0;
  // SetFileSort takes both sorts at once, so the current pair is fetched first. A record with only
  // the secondary key then keeps the primary sort.
  b->GetFileSort(&primary, &secondary);
  FileSortWord(list, kKeyFileSortPrimary, &primary);
  FileSortWord(list, kKeyFileSortSecondary, &secondary);
  b->SetFileSort(primary, secondary);
  // The word 0x1310 gives 2; a word outside the run leaves the directory sort as it is.
  if (JQWinScriptGetUInt(list, kKeyDirectorySort, &value) && value >= kWordTopAscending &&
      value <= kWordTopAscending + 3)
    b->SetDirectorySort(value - kWordTopAscending);
  ReadFilters(window, b, list);
}

// After Create: the browser's Create gives the columns, column widths, grids,
// highlight colours, background colour and outline their defaults, so the
// keys of the look are applied once it has run.
void ReadBrowserAfter(cIJQWin* window, cIJQWinFileBrowser* b, const JQTagAttributeViews& list) {
  uint32 value = 0;
  sint32 number = 0;
  uint32 pixel = 0;
  std::string text;
  // 5. Columns.
  sint32 columns[3] = {0, 0, 0};
  // The three columns are also set together, so those without a key are written back with their
  // current values.
  b->GetColumns3(&columns[0], &columns[1], &columns[2]);
  for (uint32 i = 0; i < 3; ++i) ColumnWord(list, kKeyColumn1Data + i, &columns[i]);
  b->SetColumns3(columns[0], columns[1], columns[2]);
  // 6. The three text styles: font, six colours, alignment.
  static const sStyle kStyles[] = {
      {kKeyFileNameFont, 0, &cIJQWinFileBrowser::SetNameFont, &cIJQWinFileBrowser::SetNameColorNative,
       &cIJQWinFileBrowser::SetNameAlignment},
      {kKeyFileExtensionFont, 1, &cIJQWinFileBrowser::SetExtensionFont, &cIJQWinFileBrowser::SetExtensionColorNative,
       &cIJQWinFileBrowser::SetExtensionAlignment},
      {kKeyDriveNameFont, 2, &cIJQWinFileBrowser::SetDriveNameFont, &cIJQWinFileBrowser::SetDriveNameColorNative,
       &cIJQWinFileBrowser::SetDriveNameAlignment},
  };
  for (const sStyle& s : kStyles) {
    uint32 fontId = 0;
    // Only a font given by id is set here; for the other results of ReadFontKey the style keeps
    // its font.
    if (ReadFontKey(window, list, s.firstKey, s.fontN, &fontId) == kFontId) (b->*s.setFont)(FontOfId(fontId));
    // Each colour has its own key and is set only if that key gives one. For the extension style,
    // colour 2 comes from 0x1324 + 1 + 2 = 0x1327.
    for (uint32 i = 0; i < 6; ++i)
      if (NativeColor(window, list, s.firstKey + 1 + i, &pixel)) (b->*s.setColor)(i, pixel);
    if (JQWinScriptGetUInt(list, s.firstKey + 7, &value)) {
      // The alignment words are not consecutive and their values do not follow their order: centre
      // is 3 and right is 4. Hence a table instead of a subtraction. An unlisted word matches no
      // row and changes nothing.
      static const uint32 kAlignments[][2] = {
          {kWordUnused, 0}, {kWordDefault, 1}, {kWordLeft, 2}, {kWordCenter, 3}, {kWordRight, 4}};
      for (const auto& a : kAlignments)
        if (value == a[0]) (b->*s.setAlignment)(uint8(a[1]));
    }
  }
  // 7. Sizes.
  if (JQWinScriptGetInt(list, kKeyIconColumnWidth, &number)) b->SetIconColumnWidth(number);
  if (JQWinScriptGetInt(list, kKeyExtensionColumnWidth, &number)) b->SetExtensionColumnWidth(number);
  if (JQWinScriptGetInt(list, kKeyRowHeight, &number)) b->SetRowHeight(number);
  // 8. Grids.
  bool flag = false;
  // The flag and the pixel are filled from the browser first, which also replaces the colour left
  // over from the styles above. Either key can then be given alone and the other half keeps its
  // setting.
  b->GetLineGrid(&flag, &pixel);
  if (JQWinScriptGetUInt(list, kKeyLineGridEnabled, &value)) flag = value != 0;
  NativeColor(window, list, kKeyLineGridColor, &pixel);
  b->SetLineGrid(flag, pixel);
  // The same two variables are loaded anew, so the line grid's values do not spill into the column
  // grid.
  b->GetColumnGrid(&flag, &pixel);
  if (JQWinScriptGetUInt(list, kKeyColumnGridEnabled, &value)) flag = value != 0;
  NativeColor(window, list, kKeyColumnGridColor, &pixel);
  b->SetColumnGrid(flag, pixel);
  // 9. Highlight colours.
  uint32 foreground = 0, background = 0;
  // Both colours go in with one call; a missing key writes the current colour back.
  b->GetHighlightColors(&foreground, &background);
  NativeColor(window, list, kKeyHighlightForeground, &foreground);
  NativeColor(window, list, kKeyHighlightBackground, &background);
  b->SetHighlightColors(foreground, background);
  // 10.-11.
  if (Text(list, kKeyBackDirText, &text)) b->SetBackDirText(cJQString(text.c_str()));
  if (JQWinScriptGetInt(list, kKeyDriveListSize, &number)) b->SetDriveListSize(number);
  if (NativeColor(window, list, kKeyBackgroundColor, &pixel)) b->SetBackgroundColorNative(pixel);
  if (JQWinScriptGetUInt(list, kKeyBackgroundTransparent, &value)) b->SetBackgroundTransparent(value != 0);
  if (JQWinScriptGetUInt(list, kKeyOutline, &value)) b->SetOutline(value != 0);
  // 12. Background image.
  cJQRefPtr<cIJQDrawSurface> image;
  // The image is tested as well as the result, so a null image never replaces the browser's
  // background.
  if (ReadImageRef(window, list, kKeyBackgroundImage, kBrowserBackgroundKeyProperty, 0, &image) && image)
    b->SetBackgroundImage(image.get());
}

void ReadFileBrowser(cIJQWin* window, const JQTagAttributeViews& list, bool beforeCreate) {
  // Both passes ask for the browser's interface anew, and a window without it is left untouched.
  cJQRefPtr<cIJQWinFileBrowser> browser = Query<cIJQWinFileBrowser>(window, kIIDJQWinFileBrowser);
  if (!browser) return;
  if (beforeCreate) ReadBrowserBefore(window, browser.get(), list);
  else ReadBrowserAfter(window, browser.get(), list);
}

// 13. Filters "pattern:value:{group,instance}", their image keys in one array.
void ReadFilters(cIJQWin* window, cIJQWinFileBrowser* b, const JQTagAttributeViews& list) {
  // index counts the filters added, not the attributes seen, so four words at index * 4 belong to
  // the filter of that position. Attributes that are skipped do not shift it.
  std::vector<uint32> keys;
  uint32 index = 0;
  for (const sJQTagAttributeView& a : list) {
    if (a.id != kKeyFilter) continue;
    cJQString line;
    if (!JQWinScriptAttributeText(a, line)) continue;
    // A line such as "*.txt:2:{1,A}" gives the pattern "*.txt", the value 2 and the image of group
    // 1, instance 0xA.
    const std::vector<std::string> f = Split(std::string(line.ToChar(), line.Length()), ':', 3);
    sint32 filterValue = 0;
    // An unreadable value counts as 0 and the filter is still added.
    if (f.size() > 1 && JQWinScriptScan(f[1].c_str(), "%d", &filterValue, 1) != 1) filterValue = 0;
    sint32 ref[2] = {0, 0};
    cJQRefPtr<cIJQDrawSurface> filterImage;
    if (f.size() > 2 && JQWinScriptScan(f[2].c_str(), "{%x,%x}", ref, 2) == 2) {
      filterImage = UIImage(uint32(ref[0]), uint32(ref[1]));
      // Growing with zeros leaves an empty entry for earlier filters without an image reference.
      // With references on filters 0 and 2 the array has 12 words, and words 4 to 7 stay 0.
      // Filters after the last reference get no entry.
      keys.resize(size_t(index + 1) * 4, 0);
      const uint32 key[4] = {kTypeUIImage, uint32(ref[0]), uint32(ref[1]), 0};
      std::copy(key, key + 4, keys.begin() + ptrdiff_t(index) * 4);
    }
    // The filter is added with or without an image; without a reference the image pointer is null.
    b->AddFilterPattern(cJQString(f[0].c_str()), filterImage.get(), uint32(filterValue), 0);
    ++index;
  }
  // The property is written only if some filter named an image. Three entries make 12 words, which
  // is 48 bytes.
  if (!keys.empty()) StoreBytes(window, kBrowserFilterKeysProperty, keys.data(), uint32(keys.size() * sizeof(uint32)));
}

}  // namespace nJQScriptKeys::nBrowser

// The reader is filed under the interface id, which is what a record looks up, so this has to run
// before browser records are read.
void JQWinScriptRegisterBrowserReader() { JQWinScriptRegisterClassReader(kIIDJQWinFileBrowser, &nJQScriptKeys::nBrowser::ReadFileBrowser); }
