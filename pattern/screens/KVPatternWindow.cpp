/*
 * Runs what the pattern screens share: it builds the controls from a UI script, fills them from
 * the selected catalogue entry and keeps the edited picture in a BMP file on disk. Create comes
 * first: it takes the controller, finds the entry and the fields and ends in Refresh; Destroy lets
 * them go again. In between, ProcessMessage handles keys and field texts itself and hands button
 * commands to HandleScreenCommand. msImageName links the picture steps: reload, export, save and
 * delete rebuild the file path from it. Menu, discard, a finished save and the quit message delete
 * that file.
 */
#include "pattern/screens/KVPatternWindow.h"

#include <cstring>

#include "app/screens/KVScriptDialog.h"
#include "draw2d/JQImageSurfaceAdapter.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFileSystem.h"
#include "pattern/KVPatternExport.h"
#include "pattern/KVPatternHelpers.h"
#include "persist/JQResourceManager.h"
#include "persist/KVDataFolders.h"
#include "persist/KVStringSet.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/TextureManager.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/manager/JQWinMgr.h"
#include "ui/script/JQWinScriptIf.h"
#include "ui/window/JQWinUtil.h"

namespace {

// Gives an empty reference for a null object or an interface it does not have, so callers test the
// result and need no check of their own before the lookup.
template <class T>
cJQRefPtr<T> Query(cIJQUnknown* object, uint32 iid) {
  cJQRefPtr<T> out;
  if (object) object->QueryInterface(iid, out.AsOutVoid());
  return out;
}

constexpr uint32 kVK_Tab = 9, kVK_Escape = 27;
// Windows virtual-key codes: 107 and 109 are plus and minus on the number pad, 187 to 190 the same
// signs, comma and period on the main keys.
constexpr uint32 kVK_Add = 107, kVK_Subtract = 109, kVK_Plus = 187, kVK_Minus = 189, kVK_Comma = 188,
                 kVK_Period = 190;
// The framework message listener's interface id.
constexpr uint32 kIIDMessageListener = 0x452294AA;

// The preview buttons, in the order they are looked up.
constexpr uint32 kPreviewButtonIDs[7] = {0x1107, 0x1108, 0x1109, 0x110A, 0x1106, 0x110B, 0x110C};
// The settings groups whose buttons command the screen.
constexpr uint32 kSettingsGroups[3] = {kKVPatternWallGroupID, kKVPatternFloorGroupID, kKVPatternTerrainGroupID};

// Takes the text by its length, not up to a terminator. A missing field and an empty one both give
// an empty string.
cJQString FieldText(cIJQWinTextEdit* field) {
  if (!field) return cJQString();
  const char* data = field->GetTextData();
  return data ? cJQString(data, field->GetTextLength()) : cJQString();
}

std::string FieldString(cIJQWinTextEdit* field) {
  if (!field) return std::string();
  const char* data = field->GetTextData();
  return data ? std::string(data, field->GetTextLength()) : std::string();
}

void SetFieldText(cIJQWinTextEdit* field, const std::string& text) {
  if (field) field->SetText(text.data(), uint32(text.size()), false);
}

void CaretToEnd(cIJQWinTextEdit* field) {
  if (field) field->SetCaretPos(field->GetTextLength());
}

// Buttons inside a settings group send their commands to the group's
// parent: the screen decides what a selection means.
bool RouteToScreen(cIJQWin*, uint32, void* child, void* user) {
  auto* button = static_cast<cIJQWinBtn*>(child);
  if (cIJQWin* w = button ? button->GetWindow() : nullptr) w->SetOwner(static_cast<cIJQWin*>(user));
  return true;
}

}  // namespace

// Returns a copy, because the localized string object ends with this call.
cJQString KVPatternScreenText(uint16 list, uint16 entry, uint32 group) {
  cKVLocalizedString text(list, entry, group, kPatternTextType);
  return cJQString(text.ToChar(), text.Length());
}

// Stores the pointer without a reference, so the controller must live until Create takes its
// counted one.
cKVPatternWindow::cKVPatternWindow(cIKVMainWindow* controller) : mpGivenController(controller) {}

cKVPatternWindow::~cKVPatternWindow() {
  // Covers a window that goes away without Destroy; the message server would otherwise keep a
  // pointer to a member of a dead object.
  if (mbListening) JQRemoveListenerTypes({kMsgKVToolQuit}, &mQuitListener);
}

bool cKVPatternWindow::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVPatternWindowLink) {
    *out = static_cast<cIKVPatternWindowLink*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// Answers for the listener's own two interfaces and not for the window's. The reference it adds
// lands on the window, since the listener is a member and has no count of its own.
bool cKVPatternWindow::cQuitListener::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDMessageListener)) return false;
  *out = static_cast<cIJQMessageListener*>(this);
  AddRef();
  return true;
}

// ---- Life cycle ---------------------------------------------------------------------------------

bool cKVPatternWindow::Create() {
  if (mbCreated) return true;
  // The flag outlives a Create that failed, so a second try does not register the listener twice.
  if (!mbListening) {
    JQAddListenerTypes({kMsgKVToolQuit}, &mQuitListener);
    mbListening = true;
  }
  mbCreated = cJQWin::Create();
  if (!mController) mController = mpGivenController ? mpGivenController : KVGetMainWindow();
  // A document of another type, or none, leaves the entry null. The screen then edits a new
  // pattern, and FillTextsFromEntry asks the controller for the image name.
  mEntry = nullptr;
  if (mController) {
    if (cIJQUnknown* document = mController->GetDocument())
      mEntry = dynamic_cast<cKVPatternCatalogEntry*>(document);
  }
  // The script call stands on the left of the || so that it runs even when the base Create has
  // already succeeded. Either success counts.
  mbCreated = CreateWindowFromScript(kKVScriptPatternEditor, this, nullptr, nullptr, true) || mbCreated;
  // The window is cast to cIJQWin before it becomes a void pointer, because RouteToScreen casts it
  // back to exactly that type. With several base classes, a plain this could give another address.
  for (uint32 group : kSettingsGroups)
    if (cIJQWin* w = FindDescendantByID(group)) w->ForEachChild(kIIDJQWinBtn, &RouteToScreen, static_cast<cIJQWin*>(this));

  // Runs before the text fields and the preview are looked up, so an override must not count on
  // them. A failed ExportEntryTexture in here clears mbCreated, which turns the result of Create
  // into false.
  LoadFromEntry();

  mPrice = Query<cIJQWinTextEdit>(FindDescendantByID(kKVPatternPriceID), kIIDJQWinTextEdit);
  mName = Query<cIJQWinTextEdit>(FindDescendantByID(kKVPatternNameID), kIIDJQWinTextEdit);
  mDescription = Query<cIJQWinTextEdit>(FindDescendantByID(kKVPatternDescriptionID), kIIDJQWinTextEdit);
  // (An existing entry's price field would switch the input method to plain
  // digits here; the platform's text input has no conversion modes.)
  for (cIJQWinTextEdit* field : {mPrice.get(), mName.get(), mDescription.get()}) {
    if (!field) continue;
    // These flags ask the field for the notices that ProcessMessage acts on: a change filters the
    // price, and gaining focus clears a placeholder.
    field->AddFlags(kTextEditNotifyChange);
    field->AddFlags(kTextEditNotifyGotFocus);
    field->AddFlags(kTextEditNotifyLostFocus);
  }

  // The editor script gives a text field no first text: each empty field
  // starts with its placeholder.
  for (auto [field, entry] : {std::pair{mName.get(), uint16(18)}, std::pair{mPrice.get(), uint16(14)},
                              std::pair{mDescription.get(), uint16(37)}})
    if (field && field->GetTextLength() == 0) SetFieldText(field, KVPatternScreenText(2, entry).ToChar());

  mPreview = Query<cIKVPreviewView>(FindChildByID(kKVPreviewViewChildId), kIIDKVPreviewView);
  for (uint32 i = 0; i < 7; ++i) {
    mPreviewButtons[i] = Query<cIJQWinBtn>(FindDescendantByID(kPreviewButtonIDs[i]), kIIDJQWinBtn);
    // The preview becomes the owner of its buttons, so their commands go to it and not to this
    // screen.
    if (mPreviewButtons[i] && mPreview)
      if (cIJQWin* w = mPreviewButtons[i]->GetWindow()) w->SetOwner(mPreview->GetWindow());
  }
  // Comes last because the entry's texts must replace the placeholders set above. A text the entry
  // lacks leaves its placeholder standing.
  Refresh();
  return mbCreated;
}

bool cKVPatternWindow::Destroy() {
  // Holds the window through its own teardown: removing the listener or destroying the children
  // may drop the last outside reference while members are still in use.
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  if (cJQRefPtr<cIKVPreviewView> preview = std::move(mPreview)) {
    if (cIJQWin* w = preview->GetWindow()) w->Destroy();
  }
  for (auto& button : mPreviewButtons) button = nullptr;
  if (mbListening) {
    JQRemoveListenerTypes({kMsgKVToolQuit}, &mQuitListener);
    mbListening = false;
  }
  // Cleared before the base Destroy, so handlers that run during it find no controller and ask for
  // no screen. A later Create looks the controller up again.
  mController = nullptr;
  mbCreated = false;
  const bool result = cJQWin::Destroy();
  // The fields are let go after the base Destroy, so messages sent while the children close can
  // still be matched against them.
  mPrice = mName = mDescription = nullptr;
  mEntry = nullptr;
  return result;
}

// Without a controller the mode is 0, which is none of the screen numbers, so every comparison
// with an editor mode fails.
sint32 cKVPatternWindow::CurrentMode() { return mController ? mController->GetCurrentScreen() : 0; }

// ---- Texts and the working image ---------------------------------------------------------------

void cKVPatternWindow::Refresh() {
  if (!mController) return;
  const sint32 mode = CurrentMode();
  nJQWinUtil::ShowChildByID(this, kKVPatternWallGroupID, mode == kKVPatternModeWallEditor, false);
  nJQWinUtil::ShowChildByID(this, kKVPatternFloorGroupID, mode == kKVPatternModeFloorEditor, false);
  // The terrain-paint editor's sound buttons live in the terrain settings
  // group: hidden there, a terrain paint's sound could never be chosen.
  nJQWinUtil::ShowChildByID(this, kKVPatternTerrainGroupID, mode == kKVPatternModeTerrainEditor, false);
  if (auto title = Query<cIJQWinText>(FindDescendantByID(kKVPatternTitleID), kIIDJQWinText)) {
    // Entry 0 stands for no title. The wall editor (mode 6) shows text 2, the floor editor (7)
    // text 3 and the terrain editor (9) text 5; the roof viewer (8) matches none, so its title is
    // emptied and the three groups stay hidden.
    uint16 entry = 0;
    if (mode == kKVPatternModeWallEditor) entry = 2;
    if (mode == kKVPatternModeFloorEditor) entry = 3;
    if (mode == kKVPatternModeTerrainEditor) entry = 5;
    title->SetText(entry ? KVPatternScreenText(1, entry) : cJQString());
  }
  FillTextsFromEntry();
}

void cKVPatternWindow::FillTextsFromEntry() {
  if (!mController) return;
  // Without an entry the fields keep what they show, and just the image name is fetched. With an
  // entry the name is left alone here, since ExportEntryTexture sets it from the texture.
  if (!mEntry) {
    mController->GetImageName(msImageName);
    return;
  }
  cJQServicePtr<cIJQResourceManager> resources(kServiceIdResourceManager, kIIDJQResourceManager);
  cJQRefPtr<cKVStringSet> texts;
  if (!resources || !resources->GetResource(mEntry->GetStringSetKey(), kIIDKVStringSet, texts.AsOutVoid(), 0, 0) ||
      !texts)
    return;
  cJQString text;
  // The set holds the name as string 1, the description as 2 and the price as 3. The text is
  // emptied between the lookups so that nothing of one string can reach the next field.
  if (texts->GetString(text, 1, 0)) SetFieldText(mName.get(), text.ToChar());
  text = cJQString();
  if (texts->GetString(text, 3, 0)) SetFieldText(mPrice.get(), text.ToChar());
  text = cJQString();
  if (texts->GetString(text, 2, 0)) SetFieldText(mDescription.get(), text.ToChar());
}

void cKVPatternWindow::GetWorkingImagePath(std::string& out) {
  cJQString base;
  GetDataFolderPath(kDataFolderUserData, &base);
  const std::string folder = KVWorkingImageFolder(std::string(base.ToChar(), base.Length()),
                                                  KVPatternScreenText(5, 2).ToChar(), KVPatternScreenText(2, 45).ToChar());
  // Asking for the path also makes the folder, even when the caller is about to delete the file.
  // The result is not looked at; a folder that could not be made shows up when the file itself is
  // used.
  EnsureDirectoryExists(cJQString(folder.c_str()));
  // The name comes from the user or from a catalogue entry: only its last
  // component, cleaned up, ever names the file.
  out = KVWorkingImagePath(folder, msImageName.ToChar());
}

void cKVPatternWindow::ShowImagePath(const std::string& path) {
  auto field = Query<cIJQWinTextEdit>(FindDescendantByID(kKVPatternImagePathID), kIIDJQWinTextEdit);
  if (!field) return;
  // Shown as this system writes paths, with '/': the same path with
  // backslashes is no path a user here could type or find.
  std::string shown = path;
  // Changes the shown copy alone; the caller's path keeps its separators for the file functions.
  for (char& c : shown)
    if (c == '\\') c = '/';
  SetFieldText(field.get(), shown);
}

bool cKVPatternWindow::DeleteWorkingImage() {
  // Without a name there is no working image: nothing is deleted.
  if (msImageName.IsEmpty()) return false;
  std::string path;
  GetWorkingImagePath(path);
  const cJQString file(path.c_str());
  // The image name stays set after the delete, so a second call finds no file and gives false, and
  // a later reload looks at the same path.
  return JQFileExists(file) && JQDeleteFile(file);
}

sint32 cKVPatternWindow::ReloadImage() {
  if (msImageName.IsEmpty()) return 0;
  std::string path;
  GetWorkingImagePath(path);
  // The path is shown before the load, so the user sees which file was meant even when it cannot
  // be read.
  ShowImagePath(path);
  cImageData* image = nullptr;
  if (LoadPatternImage(path.c_str(), &image, false) && image) {
    UpdateImageThumbnail(image);
    ShowPreview(image);
    // The loader's reference belongs to this method and is dropped once thumbnail and preview are
    // done. An override of ShowPreview that keeps the image needs a reference of its own.
    image->Release();
  }
  return 0;
}

void cKVPatternWindow::UpdateImageThumbnail(cImageData* image) {
  const bool wall = CurrentMode() == kKVPatternModeWallEditor;
  cJQRefPtr<cIJQImageSurface> surface;
  // The wall editor turns the whole image into a surface first and scales that; the other screens
  // scale straight from the image further down.
  if (wall) {
    cIJQImageSurface* made = nullptr;
    if (!MakeSurfaceFromImageData(image, &made, true) || !made) return;
    surface.Attach(made);
  } else if (!image) {
    return;
  }
  auto thumbnail = Query<cIJQWinBMP>(FindDescendantByID(kKVPatternThumbnailID), kIIDJQWinBMP);
  if (!thumbnail) return;
  // The picture grows with the floor tiling and stays at 1 on the other screens. A 64 by 64
  // thumbnail window with the button for 5 pressed gets a picture of 320 by 320.
  sint32 factor = 1;
  if (CurrentMode() == kKVPatternModeFloorEditor) {
    if (nJQWinUtil::IsButtonToggledByID(this, kKVFloorTiling2ID))
      factor = 2;
    else if (nJQWinUtil::IsButtonToggledByID(this, kKVFloorTiling5ID))
      factor = 5;
  }
  cIJQWin* w = thumbnail->GetWindow();
  if (!w) return;
  cJQRefPtr<cIJQImageSurface> scaled;
  if (wall) {
    void* out = nullptr;
    if (!CreateScaledSurface(surface.get(), w->GetWidth() * factor, w->GetHeight() * factor, kIIDJQDrawSurface, &out,
                             true) ||
        !out)
      return;
    scaled.Attach(static_cast<cIJQImageSurface*>(out));
  } else {
    // The picture is resampled straight from the image: no full-size copy.
    if (!CreateScaledSurfaceFromImageData(image, w->GetWidth() * factor, w->GetHeight() * factor,
                                          scaled.AsOutParam(), true) ||
        !scaled)
      return;
  }
  if (cIJQDrawSurface* picture = JQDrawSurfaceOfImage(scaled.get())) thumbnail->SetImage(picture);
}

// ---- Dialogs ------------------------------------------------------------------------------------

cIJQWin* cKVPatternWindow::DialogParent() {
  cIJQWin* parent = mController ? mController->GetWindow() : nullptr;
  return parent ? parent : static_cast<cIJQWin*>(this);
}

sint32 cKVPatternWindow::ShowTextDialog(uint32 script, uint16 list, uint16 entry, uint32 group, cIJQWin* parent) {
  // The reference keeps the dialog alive for the length of DoModal. Messages go on being handled
  // meanwhile, so callers must expect the state of the screen to have changed when it returns.
  cJQRefPtr<cKVMessageDialog> dialog(new cKVMessageDialog(script));
  dialog->SetText(list, entry, group);
  return dialog->DoModal(parent, true);
}

bool cKVPatternWindow::ConfirmDiscard() {
  // Anything but the confirm result counts as no, including a dialog closed in some other way.
  return ShowTextDialog(kKVScriptQuestion, 3, 8, kPatternTextGroup, this) == kDialogConfirm;
}

bool cKVPatternWindow::ConfirmReplace() { return mDialogs.ShowMessage(kPatternMsgReplaceQuestion) == kDialogConfirm; }

sint32 cKVPatternWindow::cDialogs::ShowMessage(eKVPatternMessage message) {
  const sKVPatternMessageText& text = KVPatternMessageText(message);
  // The save messages take this screen as parent, unlike the export notice, which goes through
  // DialogParent.
  return mpOwner->ShowTextDialog(text.script, text.table, text.entry, text.group, mpOwner);
}

void cKVPatternWindow::cDialogs::SetCursor(uint32 cursor) {
  KVSetWindowCursor(mpOwner, cursor);
}

// ---- Messages -----------------------------------------------------------------------------------

bool cKVPatternWindow::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  // A command can open a dialog or ask for another screen, either of which may release this
  // window. The reference keeps it valid until the handler has returned and mbInCommand is reset.
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  cIJQWinMgr* mgr = GetWindowMgr();
  auto windowOf = [](cIJQWinTextEdit* field) { return field ? field->GetWindow() : nullptr; };
  switch (message->type) {
    case kWinMsgKeyPreview: {
      if (!message->p3) return false;
      // The preview wraps the real key message: p1 is the window the key is meant for, p2 the kind
      // of key event, and p3 points to the inner message, whose p1 is the key code.
      const auto* key = reinterpret_cast<const cJQWinMessage*>(message->p3);
      auto* source = reinterpret_cast<cIJQWin*>(message->p1);
      const uint32 kind = uint32(message->p2);
      const uint32 code = uint32(key->p1);
      // The test for a null source matters: windowOf gives null for a missing field, so a key
      // without a source would otherwise count as typed into that field.
      const bool field = source && (source == windowOf(mPrice.get()) || source == windowOf(mName.get()) ||
                                    source == windowOf(mDescription.get()));
      // Tab goes from name to price to description and back to name. A disabled or missing price
      // field is passed over, so name leads straight to description. From any other window the
      // focus is not moved here.
      if (kind == kKVKeyDown && code == kVK_Tab) {
        if (mgr && source) {
          cIJQWin* next = nullptr;
          if (source == windowOf(mPrice.get())) {
            next = windowOf(mDescription.get());
          } else if (source == windowOf(mName.get())) {
            cIJQWin* price = windowOf(mPrice.get());
            next = price && price->IsEnabled() ? price : windowOf(mDescription.get());
          } else if (source == windowOf(mDescription.get())) {
            next = windowOf(mName.get());
          }
          if (next) mgr->SetFocus(next);
        }
        return cJQWin::ProcessMessage(message);
      }
      // Escape in a text field ends the typing by giving the focus to the screen itself; elsewhere
      // the base window decides.
      if (kind == kKVKeyDown && code == kVK_Escape) {
        if (!field) return cJQWin::ProcessMessage(message);
        if (mgr) mgr->SetFocus(this);
        return true;
      }
      if (!mPreview) return cJQWin::ProcessMessage(message);
      if (kind == kKVKeyDown) {
        // A key press sets a lasting rate, and the key-up branch below sets it back to 0. Plus
        // zooms at 1 and minus at -1; period rotates at 1 and comma at -1.
        float rate = 0.0f;
        bool zoom = false;
        switch (code) {
          case kVK_Add:
          case kVK_Plus:
            zoom = true, rate = 1.0f;
            break;
          case kVK_Subtract:
          case kVK_Minus:
            zoom = true, rate = -1.0f;
            break;
          case kVK_Comma:
            rate = -1.0f;
            break;
          case kVK_Period:
            rate = 1.0f;
            break;
          default:
            return cJQWin::ProcessMessage(message);
        }
        // In a text field these keys are characters, so the press is taken without moving the
        // preview.
        if (field) return true;
        if (zoom)
          mPreview->SetZoomRate(rate);
        else
          mPreview->SetRotationRate(rate);
        return true;
      }
      if (kind == kKVKeyUp) {
        // There is no field test on release: if the focus moved into a text field while the key
        // was held, the motion must still stop.
        if (code == kVK_Add || code == kVK_Subtract || code == kVK_Plus || code == kVK_Minus) {
          mPreview->SetZoomRate(0.0f);
          return true;
        }
        if (code == kVK_Comma || code == kVK_Period) {
          mPreview->SetRotationRate(0.0f);
          return true;
        }
      }
      return cJQWin::ProcessMessage(message);
    }
    case kMsgTextEditGotFocus: {
      auto* field = reinterpret_cast<cIJQWinTextEdit*>(message->p1);
      if (!field) break;
      if (field == mName.get() || field == mDescription.get() || field == mPrice.get()) {
        const cJQString placeholder = field == mName.get()          ? KVPatternScreenText(2, 18)
                                      : field == mDescription.get() ? KVPatternScreenText(2, 37)
                                                                    : KVPatternScreenText(2, 14);
        // The text itself is the mark of an untouched field, so a user's text that equals the
        // placeholder is cleared as well.
        if (FieldText(field) == placeholder) {
          // The price field would also switch the input method to digits;
          // the platform's text input has no conversion modes.
          SetFieldText(field, std::string());
        } else {
          CaretToEnd(field);
        }
        return true;
      }
      break;
    }
    case kMsgTextEditChanged: {
      auto* field = reinterpret_cast<cIJQWinTextEdit*>(message->p1);
      if (!field || field != mPrice.get()) break;
      std::string text = FieldString(field);
      // Both searches give npos for an empty or blank text, and substr would throw on that start,
      // hence the test. For two blanks, 45 and one blank, first is 2, last is 3 and the length 2.
      const size_t first = text.find_first_not_of(" \t");
      const size_t last = text.find_last_not_of(" \t");
      text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
      // Signs and separators are dropped, not refused: -12.50 becomes 1250. Nothing limits the
      // number of digits here.
      std::string digits;
      for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
      SetFieldText(field, digits);
      // The text was set anew, so the caret is put behind the last digit, also after an edit in
      // the middle.
      CaretToEnd(field);
      return true;
    }
    case kWinMsgCommand:
      if (uint32(message->p1) == kKVButtonCommandSource) {
        // A command that comes while one of this screen's commands still
        // runs (its dialog's loop is open) was posted by a click taken before
        // the dialog showed, the second click of a double click on save:
        // run then, it would start a second save inside the first one's
        // question. The screen's controls take no input while the dialog is
        // open, so no command of the user's own is lost.
        if (mbInCommand) return true;
        // Every path from here must reach the reset below; a return in between would leave the
        // flag set and make the screen ignore its buttons from then on.
        mbInCommand = true;
        const bool taken = HandleScreenCommand(message);
        mbInCommand = false;
        return taken;
      }
      break;
    default:
      break;
  }
  return cJQWin::ProcessMessage(message);
}

bool cKVPatternWindow::HandleScreenCommand(cJQWinMessage* message) {
  const uint32 id = uint32(message->p2);
  if (id == kKVPatternQuitButtonID) {
    // Only asks to quit. The working image stays until kMsgKVToolQuit arrives, so a user who stays
    // in the tool after all keeps the picture.
    if (mController) mController->RequestScreen(kKVPatternModeQuitRequest);
    return true;
  }
  if (id == kKVPatternMenuButtonID) {
    if (ConfirmDiscard()) {
      DeleteWorkingImage();
      if (mController) mController->RequestScreen(kKVPatternModeMainMenu);
    }
    return true;
  }
  // Other buttons go on to the base window while mbInCommand is still set, so the commands of the
  // derived editors are guarded too.
  return cJQWin::ProcessMessage(message);
}

bool cKVPatternWindow::OnCommand(JQValueWord p1, JQValueWord p2) {
  return HandleButtonCommand(uint32(p1), uint32(p2));
}

bool cKVPatternWindow::HandleButtonCommand(uint32 source, uint32 id) {
  if (source != kKVButtonCommandSource) return false;
  // A button command that arrives without a controller, as after Destroy, counts as taken and does
  // nothing.
  if (!mController) return true;
  if (id != kKVPatternReloadID) return false;
  ReloadImage();
  return true;
}

bool cKVPatternWindow::OnToolQuit(cIJQMessage* message) {
  if (!message) return false;
  cJQRefPtr<cIJQUnknown> face;
  // The second interface is queried just as a test of the message's kind; the type is then read
  // from the message itself.
  if (!message->QueryInterface(kIIDJQMessage2, face.AsOutVoid()) || message->GetType() != kMsgKVToolQuit)
    return false;
  DeleteWorkingImage();
  return true;
}

// ---- What the editors share ----------------------------------------------------------------------

bool cKVPatternWindow::ExportEntryTexture(const std::string& textureName, sint32 listScreen) {
  // Must be set before the path is asked for, because the path is built from it. The export still
  // gets the unchanged texture name, while the file name is the cleaned form.
  msImageName = cJQString(textureName.c_str());
  std::string path;
  GetWorkingImagePath(path);
  if (ExportTextureToBMP(path.c_str(), textureName.c_str(), false, nullptr)) {
    ShowImagePath(path);
    return true;
  }
  ShowTextDialog(kKVScriptNotice, 8, 3, kPatternFailureTextGroup, DialogParent());
  // Tells a Create that is still running to report failure, so that KVMakePatternScreen destroys
  // the screen and returns null.
  mbCreated = false;
  DeleteWorkingImage();
  if (mController) mController->RequestScreen(listScreen);
  return false;
}

bool cKVPatternWindow::MakePreviewMaterial(cImageData* image) {
  static constexpr const char* kTextureName = "tempImageDataName";
  static constexpr const char* kMaterialName = "temp_pattern_thumbnail";
  auto* textures = dynamic_cast<cTextureManager*>(GetTextureManager());
  auto* materials = dynamic_cast<cMaterialManager*>(GetMaterialManager());
  if (!image || !textures || !materials) return false;
  // The internal name only: a resource name would make the texture let the
  // image go once it is on the device and fetch it back by that name when
  // the device texture is made again, and no resource has that name, so the
  // preview would lose its picture.
  image->SetText(kTextureName);
  cJQRefPtr<cSGTexture> texture(new cSGTexture());
  texture->SetImage(image, 0);
  // Flags 1: the entry goes when its last reference does; a texture of the
  // same name is replaced behind its handle.
  textures->RegisterTexture(texture.get(), kTextureName, 1);
  cJQRefPtr<cMaterialDefinition> definition(new cMaterialDefinition());
  definition->SetDefinitionName("StandardMaterial");
  // The material finds its texture by this name, so it must equal the one registered above. Both
  // names are fixed: a new preview takes the place of the earlier one.
  definition->SetParameter("stdMatBaseTextureName", kTextureName);
  definition->SetParameter("stdMatLightingEnabled", "false");
  definition->SetParameter("stdMatAlphaBlendMode", "blend");
  definition->SetParameter("stdMatBaseTextureEnabled", "true");
  definition->SetParameter("stdMatFillMode", "solid");
  definition->SetMaterialName(kMaterialName);
  materials->RegisterMaterialDefinition(definition.get(), 2);
  materials->RebuildShaders(kMaterialName, 0);
  return true;
}

void cKVPatternWindow::DiscardAndReturn(sint32 listScreen) {
  if (!ConfirmDiscard()) return;
  DeleteWorkingImage();
  if (mController) mController->RequestScreen(listScreen);
}

bool cKVPatternWindow::SaveThroughRoad(sKVPatternInputs& in, sint32 listScreen) {
  // These flags let the builder tell a field the screen does not have from one the user left
  // empty.
  in.hasNameField = mName != nullptr;
  in.hasPriceField = mPrice != nullptr;
  in.hasDescriptionField = mDescription != nullptr;
  in.name = FieldString(mName.get());
  in.price = FieldString(mPrice.get());
  in.description = FieldString(mDescription.get());
  // The placeholders travel with the texts so that a field still showing its hint can be told from
  // one that was filled in.
  in.namePlaceholder = KVPatternScreenText(2, 18).ToChar();
  in.pricePlaceholder = KVPatternScreenText(2, 14).ToChar();
  in.descriptionPlaceholder = KVPatternScreenText(2, 37).ToChar();
  if (!msImageName.IsEmpty()) GetWorkingImagePath(in.imagePath);
  in.editFlag = mController ? mController->GetValue1() : 0;
  in.selectedEntry = mEntry.get();

  cJQServicePtr<cIKVPatternCatalog> catalog(kPatternCatalogService, kIIDPatternCatalog);
  sKVPatternServices services;
  // The services hold plain pointers; the local catalog reference must outlive the build call.
  services.catalog = catalog.get();
  services.registry = KVRegisteredPackageRegistry();
  services.dialogs = &mDialogs;
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  // A failed or cancelled build returns before the delete, so the picture is still there for
  // another try.
  if (!KVBuildPattern(in, services)) return false;
  DeleteWorkingImage();
  // The controller is tested after the dialog because the screen may have been destroyed while it
  // was open. Any other answer stays on this screen, and the save still counts as done.
  if (ShowTextDialog(kKVScriptNotice, 3, 6, kPatternTextGroup, this) == kDialogConfirm && mController)
    mController->RequestScreen(listScreen);
  return true;
}

void cKVPatternWindow::SetRadioGroup(const uint32* ids, const sint32* values, uint32 count, sint32 value) {
  // ids and values run in parallel and need count elements each. With values 1, 2, 5 and value 2,
  // the second button goes on and the others off; a value not in the list turns them all off.
  for (uint32 i = 0; i < count; ++i) nJQWinUtil::SetButtonToggleByID(this, ids[i], values[i] == value);
}
