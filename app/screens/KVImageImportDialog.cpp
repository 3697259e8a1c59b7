#include "app/screens/KVImageImportDialog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/screens/KVScriptDialog.h"
#include "app/screens/KVTileView.h"
#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQImageSurfaceAdapter.h"
#include "fonts/JQFontIf.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQHash.h"
#include "pattern/KVPatternExport.h"
#include "pattern/KVPatternHelpers.h"
#include "persist/KVDataFolders.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVStringSet.h"
#include "scenegraph/core/SGImageData.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/manager/JQWinMgr.h"
#include "ui/window/JQWinUtil.h"

namespace {

// Text groups of the dialog's texts.
constexpr uint32 kEditorTexts = 0x7FFFBB23;
constexpr uint32 kNoticeTexts = 0x7F8760BB;

template <class T>
cJQRefPtr<T> ImportQuery(cIJQUnknown* object, uint32 iid) {
  cJQRefPtr<T> out;
  if (object) object->QueryInterface(iid, out.AsOutVoid());
  return out;
}

std::string ImportText(uint16 list, uint16 entry, uint32 group) {
  cKVLocalizedString text(list, entry, group, kTypeTextEntry);
  return text.StdString();
}

std::string ImportUserDataFolder() {
  cJQString path;
  if (!GetDataFolderPath(kDataFolderUserData, &path)) return std::string();
  std::string s = path.StdString();
  if (!s.empty() && s.back() != '/' && s.back() != '\\') s += '/';
  return s;
}

// A listed name holding '\' cannot be named by a path: the platform reads it
// as a separator, so folder + name would name another file.
bool NameableByPath(const cIJQString& name) { return !std::memchr(name.Data(), '\\', name.Length()); }

bool EndsWithBmp(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return tail == ".bmp";
}

// The drawn width of a text in a font, for the path shortening.
class cFontMeasure final : public cIKVTextMeasure {
 public:
  explicit cFontMeasure(cIJQFont* font) : mpFont(font) {}
  sint32 TextWidth(const char* text, uint32 length) override {
    return nJQWinText::Width(mpFont, std::string(text, length).c_str());
  }

 private:
  cIJQFont* mpFont;
};

// A 32-bit drawing surface holding an image surface's ARGB pixels (for
// image surfaces that are not views of a drawing surface).
cJQRefPtr<cIJQDrawSurface> CopyToDrawSurface(cIJQImageSurface* image) {
  cJQRefPtr<cIJQDrawSurface> out;
  sint32 code = 0, bits = 0;
  image->GetPixelFormat(code, bits);
  cIJQUnknown* object = JQNewDrawSurface();
  if (code != kPixelFormatARGB32 || !object || !object->QueryInterface(kIIDJQDrawSurface, out.AsOutVoid()) || !out)
    return {};
  const sint32 w = image->GetWidth(), h = image->GetHeight();
  if (!out->Create(w, h, kPixelFormatA8R8G8B8, 32) || !image->Lock(kJQSurfaceLockRead)) return {};
  const uint8* row = image->GetBits();
  for (sint32 y = 0; row && y < h; ++y, row += image->GetPitch())
    for (sint32 x = 0; x < w; ++x) {
      uint32 pixel;
      std::memcpy(&pixel, row + 4 * x, 4);
      out->SetPixel(x, y, pixel);
    }
  image->Unlock(kJQSurfaceLockRead);
  return out;
}

// The picture's size fitted into the control with its proportions kept, and
// the side of the pixel blocks a large picture is first averaged over: whole
// blocks down to no less than the fitted size, so that the fitting filter
// works on a picture of about the control's size.
struct sFit {
  sint32 width = 0, height = 0, block = 1;
  bool Set(sint32 w, sint32 h, sint32 cw, sint32 ch) {
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return false;
    const double scale = std::min(double(cw) / w, double(ch) / h);
    width = std::clamp(sint32(std::lround(w * scale)), 1, cw);
    height = std::clamp(sint32(std::lround(h * scale)), 1, ch);
    block = std::min(w / width, h / height);
    return true;
  }
};

// The block average of the picture, each band of blocks taken as soon as the
// pattern reader reports its rows final (they are still in the cache then,
// instead of being read back from memory after the whole picture).
class cBlockAverage {
 public:
  cBlockAverage(sint32 controlWidth, sint32 controlHeight)
      : mnControlWidth(controlWidth), mnControlHeight(controlHeight) {}
  ~cBlockAverage() { Unlock(); }

  sKVPatternRowsWatch Watch() {
    sKVPatternRowsWatch watch;
    watch.rowsReady = &cBlockAverage::Ready;
    watch.context = this;
    return watch;
  }
  // The averaged picture once every band is in (empty otherwise).
  cJQRefPtr<cIJQImageSurface> Take() {
    Unlock();
    if (mnFirstDone > 0 || mnEndDone < mnBands) return {};
    return std::move(mSurface);
  }

 private:
  static void Ready(void* context, const uint8* level, sint32 pitch, sint32 width, sint32 height, sint32 first,
                    sint32 end) {
    static_cast<cBlockAverage*>(context)->Rows(level, pitch, width, height, first, end);
  }
  void Rows(const uint8* level, sint32 pitch, sint32 width, sint32 height, sint32 first, sint32 end) {
    if (!mbStarted) {
      mbStarted = true;
      sFit fit;
      if (!fit.Set(width, height, mnControlWidth, mnControlHeight) || fit.block < 2) return;
      mnBlock = fit.block;
      mSurface.Attach(KVCreateSurface(width / mnBlock, height / mnBlock));
      if (!mSurface || !mSurface->Lock(kJQSurfaceLockWrite)) {
        mSurface.Clear();
        return;
      }
      mbLocked = true;
      mView = KVSurfaceView(mSurface.get());
      if (!mView.bits) return;
      mnBands = mView.height;
      mnFirstDone = mnEndDone = mnBands;  // nothing done yet
    }
    if (!mView.bits) return;
    // Bands lying wholly in [first, end): those not done before are the ones
    // below the done run and those above it (each range holds the one before).
    const sint32 b0 = (first + mnBlock - 1) / mnBlock, b1 = std::min(end / mnBlock, mnBands);
    if (b0 >= b1) return;
    if (mnFirstDone >= mnEndDone) {
      Average(level, pitch, b0, b1);
      mnFirstDone = b0;
      mnEndDone = b1;
      return;
    }
    Average(level, pitch, b0, std::min(mnFirstDone, b1));
    Average(level, pitch, std::max(mnEndDone, b0), b1);
    mnFirstDone = std::min(mnFirstDone, b0);
    mnEndDone = std::max(mnEndDone, b1);
  }
  void Average(const uint8* level, sint32 pitch, sint32 b0, sint32 b1) {
    if (b0 >= b1) return;
    BoxReduceImage32(mView.bits + size_t(b0) * size_t(mView.pitch), mView.pitch,
                     level + size_t(b0) * size_t(mnBlock) * size_t(pitch), pitch, mView.width, b1 - b0, mnBlock);
  }
  void Unlock() {
    if (mbLocked) mSurface->Unlock(kJQSurfaceLockWrite);
    mbLocked = false;
  }

  sint32 mnControlWidth, mnControlHeight;
  bool mbStarted = false, mbLocked = false;
  sint32 mnBlock = 1, mnBands = 0;
  sint32 mnFirstDone = 0, mnEndDone = 0;  // the bands averaged: [first, end)
  cJQRefPtr<cIJQImageSurface> mSurface;
  sKVPixelView mView;
};

}  // namespace

cKVImageImportDialog::cKVImageImportDialog(bool mode) : mbMode(mode) {}

cKVImageImportDialog::~cKVImageImportDialog() = default;

bool cKVImageImportDialog::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVImageImportDialog) {
    *out = static_cast<cIKVImageImportDialog*>(this);
    AddRef();
    return true;
  }
  return cKVWinEventHandler::QueryInterface(iid, out);
}

void cKVImageImportDialog::GetFolder(cIJQString* out) {
  if (out) out->AssignStr(msFolder);
}

void cKVImageImportDialog::GetFileName(cIJQString* out) {
  if (out) out->AssignStr(msFileName);
}

cIJQWin* cKVImageImportDialog::GetPreview() const { return mPreview ? mPreview->GetWindow() : nullptr; }

std::string cKVImageImportDialog::FolderPath() const {
  std::string folder = msFolder.StdString();
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return ImportUserDataFolder() + folder;
}

// ---------------------------------------------------------------- window

bool cKVImageImportDialog::CreateDialogWindow(cIJQWinScriptItemList** out) {
  if (out) *out = nullptr;
  cIJQWinScriptItemList* list = nullptr;
  if (!CreateWindowFromScript(kKVScriptImageImport, nullptr, nullptr, &list, true) || !list) return false;
  cJQRefPtr<cIJQWinScriptItemList> hold;
  hold.Attach(list);
  // The dialog keeps its window; the list no longer takes it down.
  list->SetOwnsWindows(false);
  cIJQWin* root = list->Count() > 0 ? list->GetWindowAt(0) : nullptr;
  bool attached = false;
  if (root) {
    cJQRefPtr<cIJQWin> keep(root);
    if (cIJQWin* parent = root->GetParent()) parent->RemoveChild(root);
    if (auto gen = ImportQuery<cIJQWinGen>(root, kIIDJQWinGen)) {
      gen->SetHandler(this);
      attached = mWindow.get() == root;
    }
    if (!attached) root->Destroy();
  }
  if (out) *out = hold.Detach();
  return attached;
}

void cKVImageImportDialog::CentreOnScreen() {
  cIJQWinMgr* mgr = JQGetWinMgr();
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  if (!main || !mWindow) return;
  mWindow->MoveTo((main->GetWidth() - mWindow->GetWidth()) / 2, (main->GetHeight() - mWindow->GetHeight()) / 2);
}

void cKVImageImportDialog::ChoosePreview() {
  if (!mWindow) return;
  nJQWinUtil::ShowChildByID(mWindow, kKVImportPreviewMenu, mbMode, true);
  nJQWinUtil::ShowChildByID(mWindow, kKVImportPreview, !mbMode, true);
  mPreview = ImportQuery<cIJQWinBMP>(mWindow->FindDescendantByID(mbMode ? kKVImportPreviewMenu : kKVImportPreview),
                                     kIIDJQWinBMP);
}

sint32 cKVImageImportDialog::Run() {
  cIJQWinMgr* mgr = JQGetWinMgr();
  if (!mWindow || mbRunning || !mgr) return 0;
  cJQRefPtr<cKVImageImportDialog> self(this);
  cJQRefPtr<cIJQWin> window(mWindow);
  mbRunning = true;
  mbEnding = false;
  ChoosePreview();
  CentreOnScreen();
  if (cIJQWin* preview = GetPreview()) preview->Hide();
  FillList();
  nJQWinUtil::EnableChildByID(window, kKVImportButton, false);
  const uint32 result = mgr->DoModal(window);
  mbRunning = false;
  mbEnding = false;
  return result == 1 ? 1 : 0;
}

// ---------------------------------------------------------------- list

bool cKVImageImportDialog::OnHandlerAttached(cIJQWin* window, cJQWinMessage*) {
  mWindow = window;
  mImportButton = window ? window->FindDescendantByID(kKVImportButton) : nullptr;
  if (!mSettings.Load(window, kKVImportSettings)) return false;
  const sint32 thumb = mSettings.GetInt("kListBoxScrollbarThumb", true);
  const sint32 container = mSettings.GetInt("kListBoxScrollbarContainer", true);
  mThumbImage.Clear();
  mContainerImage.Clear();
  if (thumb) LoadUIImageResource(uint32(thumb), kIIDJQDrawSurface, mThumbImage.AsOutVoid());
  if (container) LoadUIImageResource(uint32(container), kIIDJQDrawSurface, mContainerImage.AsOutVoid());
  mSettings.GetColor("kListBoxTextColorNormal", &mnTextColours[kTileStateNormal]);
  mSettings.GetColor("kListBoxTextColorSelected", &mnTextColours[kTileStateSelected]);
  mSettings.GetColor("kListBoxTextColorHighlited", &mnTextColours[kTileStateHighlighted]);
  mSettings.GetColor("kListBoxTextColorDisabled", &mnTextColours[kTileStateDisabled]);
  mSettings.GetColor("kListBoxSelectedRowColor", &mnSelectedRowColour);
  mSettings.GetColor("kListBoxBgColorNormal", &mnNormalRowColour);
  mSettings.GetColor("kListBoxBgColorHighlited", &mnHighlightedRowColour);
  mSettings.GetColor("kListBoxBgColorDisabled", &mnDisabledRowColour);
  mpFont = nullptr;
  if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) {
    mpFont = controls->GetFont(uint32(mSettings.GetInt("kListBoxFont", true)));
    if (!mpFont) mpFont = controls->GetFont(kKVImportFallbackFont);
  }
  // A missing or non-positive row height takes the font's (the visible rows
  // are the list's height over it).
  mnRowHeight = mSettings.GetInt("kListBoxRowHeight", false);
  if (mnRowHeight <= 0) mnRowHeight = nJQWinText::LineHeight(mpFont);
  cIKVTileView* list = nullptr;
  if (SetUpList(kKVImportList, kIIDKVTileView, reinterpret_cast<void**>(&list)) && list) {
    mList.Attach(list);
    mList->AddColumn(3);
    mList->AddColumn(mList->GetWindow()->GetWidth() - 3);
  }
  return true;
}

bool cKVImageImportDialog::SetUpList(uint32 id, uint32 iid, void** out) {
  if (!out) return false;
  *out = nullptr;
  cIJQWin* control = mWindow ? mWindow->FindDescendantByID(id) : nullptr;
  auto list = ImportQuery<cIKVTileView>(control, kIIDKVTileView);
  if (!list) return false;
  list->SetFont(mpFont);
  list->SetRowHeight(mnRowHeight);
  const sint32 rowHeight = list->GetRowHeight();
  if (rowHeight > 0) list->SetVisibleRows(control->GetHeight() / rowHeight);
  list->SetNoBackground(true);
  if (mContainerImage && mThumbImage)
    list->SetScrollBar(true, false, nullptr, mContainerImage.get(), mThumbImage.get(), 3);
  list->SetSelectedRowColour(mnSelectedRowColour, true);
  list->SetHighlightedRowColour(mnHighlightedRowColour, true);
  list->SetNormalRowColour(mnNormalRowColour, true);
  list->SetDisabledRowColour(mnDisabledRowColour, true);
  return list->QueryInterface(iid, out);
}

void cKVImageImportDialog::FillList() {
  if (!mList || !mWindow) return;
  mList->RemoveAllItems(true);
  bool any = false;
  if (!msFolder.IsEmpty()) {
    nJQWinUtil::ShowChildByID(mWindow, kKVImportNoPictureNote, false, true);
    const std::string folder = FolderPath();
    if (auto field = ImportQuery<cIJQWinTextEdit>(mWindow->FindDescendantByID(kKVImportFolderText), kIIDJQWinTextEdit)) {
      // Shown with '/' as every path the tool shows on this system.
      std::string shown = folder;
      std::replace(shown.begin(), shown.end(), '\\', '/');
      std::string text = ImportText(2, 38, kEditorTexts) + " " + shown;
      cIJQFont* font = field->GetFont();
      cFontMeasure measure(font);
      if (font) ElideTextToWidth(text, &measure, 1, field->GetWindow()->GetWidth());
      field->SetTextString(cJQString(text.c_str()), false);
      field->GetWindow()->Show();
    }
    cJQDirectoryList listing(folder.c_str());
    std::vector<cJQString> names;
    listing.GetFiles(names);
    const sKVTileColours colours{{mnTextColours[0], mnTextColours[1], mnTextColours[2], mnTextColours[3]}};
    for (const cJQString& name : names) {
      if (!EndsWithBmp(name.StdString())) continue;
      if (!mList->AddTextItem(cJQString(""), colours, nullptr, 0, HashStringCRC24(name.ToChar(), false))) continue;
      mList->AddTextCell(mList->GetItemCount() - 1, name, colours, nullptr, 0);
      any = true;
    }
  }
  if (!any) {
    nJQWinUtil::EnableChildByID(mWindow, kKVImportButton, false);
    nJQWinUtil::ShowChildByID(mWindow, kKVImportNoPictureNote, true, true);
  }
}

// ---------------------------------------------------------------- input

bool cKVImageImportDialog::ShowPicture(const std::string& path) {
  cIJQWin* preview = GetPreview();
  if (!preview) return false;
  cJQRefPtr<cImageData> image;
  cBlockAverage average(preview->GetWidth(), preview->GetHeight());
  const sKVPatternRowsWatch watch = average.Watch();
  if (!LoadPatternImage(path.c_str(), image.AsOutParam(), false, &watch) || !image) return false;
  // The picture fitted into the control, its proportions kept.
  sFit fit;
  if (!fit.Set(sint32(image->GetWidth(0)), sint32(image->GetHeight(0)), preview->GetWidth(), preview->GetHeight()))
    return false;
  cJQRefPtr<cIJQImageSurface> surface;
  if (fit.block >= 2)
    surface = average.Take();
  else
    MakeSurfaceFromImageData(image.get(), surface.AsOutParam(), false);
  if (!surface) return false;
  cJQRefPtr<cIJQImageSurface> fitted;
  if (!CreateScaledSurface(surface.get(), fit.width, fit.height, kIIDJQDrawSurface,
                           reinterpret_cast<void**>(fitted.AsOutParam())) ||
      !fitted)
    return false;
  cJQRefPtr<cIJQDrawSurface> shown(JQDrawSurfaceOfImage(fitted.get()));
  if (!shown) shown = CopyToDrawSurface(fitted.get());
  return shown && mPreview->SetImage(shown.get());
}

bool cKVImageImportDialog::OnCommand(cIJQWin* window, cJQWinMessage* message) {
  if (!message) return false;
  const uint32 code = uint32(message->p1);
  if (code == kMsgTileViewSelect && uint32(message->p2) == kKVImportList) {
    if (!mWindow) return true;
    if (cIJQWinMgr* mgr = JQGetWinMgr()) mgr->SetFocus(mWindow);
    nJQWinUtil::ShowChildByID(mWindow, kKVImportUnreadableNote, false, true);
    nJQWinUtil::EnableChildByID(mWindow, kKVImportButton, false);
    if (cIJQWin* preview = GetPreview()) preview->Hide();
    const sint32 row = mList ? mList->GetSelected() : -1;
    if (row >= 0) {
      cJQString name;
      mList->GetCellText(row, 1, name);
      msFileName.Assign(name);
      if (NameableByPath(name) && ShowPicture(FolderPath() + name.StdString())) {
        if (cIJQWin* preview = GetPreview()) preview->Show();
        nJQWinUtil::EnableChildByID(mWindow, kKVImportButton, true);
      } else {
        nJQWinUtil::ShowChildByID(mWindow, kKVImportUnreadableNote, true, true);
      }
    }
    return true;
  }
  if (code == kBtnNotifyClick) return OnButton(window, message);
  return false;
}

void cKVImageImportDialog::Import() {
  if (mbEnding) return;
  if (!mList || mList->GetSelected() < 0 || msFileName.IsEmpty() || !NameableByPath(msFileName)) return;
  const std::string source = FolderPath() + msFileName.StdString();
  const std::string folder =
      KVWorkingImageFolder(ImportUserDataFolder(), ImportText(5, 2, kEditorTexts), ImportText(2, 45, kEditorTexts));
  // The copy goes where the pattern editor looks for its working image: the
  // name cleaned up as a file name and ending in ".bmp" as written, so that
  // pictures such as "Brick.BMP" or "a..b.bmp" are found there.
  const cJQString target(KVWorkingImagePath(folder, msFileName.ToChar()).c_str());
  // The copy keeps the picture's attributes: a read-only picture would give
  // a working image the editor could never delete and that no later import
  // of the same picture could replace. The working image is the tool's own
  // file, so it is made writable before and after the copy.
  if (JQFileExists(target)) JQSetFileAttributes(target, kJQAttrReadOnly, false);
  if (EnsureDirectoryExists(cJQString(folder.c_str())) && JQCopyFile(cJQString(source.c_str()), target, true)) {
    JQSetFileAttributes(target, kJQAttrReadOnly, false);
    End(1);
    return;
  }
  // Ending now: what is queued behind this key or click waits for the notice
  // and must find the dialog ending, not import a second time.
  mbEnding = true;
  cJQRefPtr<cKVMessageDialog> notice(new cKVMessageDialog(kKVScriptNotice));
  notice->SetText(8, 3, kNoticeTexts);
  notice->DoModal(mWindow, true);
  EndModalDialog(mWindow, 0);
}

void cKVImageImportDialog::End(uint32 result) {
  mbEnding = true;
  EndModalDialog(mWindow, result);
}

bool cKVImageImportDialog::OnButton(cIJQWin*, cJQWinMessage* message) {
  switch (uint32(message->p2)) {
    case kKVImportButton:
      Import();
      return true;
    case kKVImportCancelButton:
      if (!mbEnding) End(0);
      return true;
    default:
      return false;
  }
}

bool cKVImageImportDialog::HandleMessage(cIJQWin* window, cJQWinMessage* message) {
  if (message && message->type == kWinMsgCharacter) {
    const uint32 c = uint32(message->p1) & 0xFF;
    if (c == 27) {
      if (!mbEnding) End(0);
      return true;
    }
    if (c == 13) {
      if (!mList || mList->GetSelected() < 0) return false;
      // Enter is a click on the import button, and a button that is off
      // takes no click: a picture the dialog could not read is not imported.
      if (mImportButton && !mImportButton->IsEnabled()) return true;
      cJQWinMessage click(kWinMsgCommand, JQValueWord(kBtnNotifyClick), JQValueWord(kKVImportButton), 0);
      OnButton(window, &click);
      return true;
    }
  }
  return cKVWinEventHandler::HandleMessage(window, message);
}

bool cKVImageImportDialog::OnHandlerDetached(cIJQWin* window, cJQWinMessage* message) {
  mWindow.Clear();
  mImportButton.Clear();
  mList.Clear();
  mpFont = nullptr;
  mThumbImage.Clear();
  mContainerImage.Clear();
  mPreview.Clear();
  return cKVWinEventHandler::OnHandlerDetached(window, message);
}
