#pragma once
// cKVImageImportDialog: the modal dialog in which the user picks the source
// picture of a new pattern. It lists the BMP pictures of a folder under the
// user's data folder in a tile view, shows the selected one in a preview
// control and, on import, copies it into the tool's folder of old patterns
// ("Projects/<patterns>/<old patterns>/"). Its layout is the UI script
// 0xBECA0008; the list's colours, font, row height and scroll-bar images
// are the "kListBox..." captions of the script's hidden settings window
// 0xCCCC.
//
// The dialog is the tool's list box: it answers the list-box interface
// (kIIDKVToolListBox) whose generic operations 3, 4 and 6 are its
// CreateDialogWindow, Run and CentreOnScreen, and whose selected name is
// the imported file's name.
#include <string>

#include "app/screens/KVWindowSettings.h"
#include "app/screens/KVWinEventHandler.h"
#include "framework/core/JQString.h"
#include "ui/controls/KVToolListBox.h"
#include "ui/script/JQWinScriptIf.h"

class cIKVTileView;
class cIJQFont;
class cIJQDrawSurface;
class cIJQWinBMP;

constexpr uint32 kIIDKVImageImportDialog = kIIDKVToolListBox;
constexpr uint32 kKVScriptImageImport = 0xBECA0008;

// Control IDs of the script.
enum : uint32 {
  kKVImportFolderText = 0x1002,
  kKVImportList = 0x1003,
  kKVImportButton = 0x1005,
  kKVImportCancelButton = 0x1006,
  kKVImportPreview = 0x1007,
  kKVImportPreviewMenu = 0x1077,
  kKVImportNoPictureNote = 0x1008,
  kKVImportUnreadableNote = 0x1009,
  kKVImportSettings = 0xCCCC,
};
// The font the list takes when the settings name none the control manager
// knows.
constexpr uint32 kKVImportFallbackFont = 0x6C17C8F0;
// The largest picture side the import takes.
constexpr sint32 kKVImportMaxSide = 2048;

class cIKVImageImportDialog : public cIKVToolListBox {
 public:
  // Builds the dialog window; the caller may take the script's window list
  // (one reference). False when the script gave no framed dialog window.
  virtual bool CreateDialogWindow(cIJQWinScriptItemList** out) = 0;
  // Runs the dialog modally: 1 after an import, 0 otherwise (also when it
  // cannot run).
  virtual sint32 Run() = 0;
  virtual void CentreOnScreen() = 0;
  virtual void GetFileName(cIJQString* out) = 0;

 protected:
  ~cIKVImageImportDialog() = default;
};

class cKVImageImportDialog : public cKVWinEventHandler, public cIKVImageImportDialog {
 public:
  // `mode` true: the dialog is opened from the main menu (preview 0x1077).
  explicit cKVImageImportDialog(bool mode);
  ~cKVImageImportDialog() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cKVWinEventHandler::AddRef(); }
  uint32 Release() override { return cKVWinEventHandler::Release(); }

  // -- The list-box interface.
  bool ListOperation3() override { return CreateDialogWindow(nullptr); }
  bool ListOperation4() override { return Run() != 0; }
  cIJQWin* GetWindow() override { return mWindow.get(); }
  bool ListOperation6() override {
    CentreOnScreen();
    return true;
  }
  void SetFolder(const cIJQString& folder) override { msFolder.Assign(folder); }
  void GetFolder(cIJQString* out) override;
  void GetSelectedName(cIJQString* out) override { GetFileName(out); }
  bool CreateDialogWindow(cIJQWinScriptItemList** out) override;
  sint32 Run() override;
  void CentreOnScreen() override;
  void GetFileName(cIJQString* out) override;

  // -- Handler.
  // A Character message of Escape cancels; Enter imports the selected row.
  bool HandleMessage(cIJQWin* window, cJQWinMessage* message) override;
  bool OnHandlerAttached(cIJQWin* window, cJQWinMessage* message) override;
  bool OnHandlerDetached(cIJQWin* window, cJQWinMessage* message) override;
  bool OnCommand(cIJQWin* window, cJQWinMessage* message) override;
  virtual bool OnButton(cIJQWin* window, cJQWinMessage* message);
  // Sets up the tile view `id` with the list's look and hands out its
  // interface `iid`.
  virtual bool SetUpList(uint32 id, uint32 iid, void** out);

  // -- For the screens' tests.
  cIKVTileView* GetList() const { return mList.get(); }
  sint32 GetRowHeight() const { return mnRowHeight; }
  const uint32* GetTextColours() const { return mnTextColours; }
  uint32 GetSelectedRowColour() const { return mnSelectedRowColour; }
  const cKVWindowSettings& GetSettings() const { return mSettings; }
  // The preview control in use (null before Run).
  cIJQWin* GetPreview() const;
  // The steps Run takes before its loop: the preview control of the mode
  // shown (the other hidden) and taken; the list filled from the folder.
  void ChoosePreview();
  void FillList();

 private:
  // Shows the selected row's picture; false when it cannot be read.
  bool ShowPicture(const std::string& path);
  void Import();
  // Asks the run to end with a result (once: see mbEnding).
  void End(uint32 result);
  std::string FolderPath() const;

  cJQRefPtr<cIJQWin> mWindow;
  cJQRefPtr<cIJQWin> mImportButton;
  bool mbRunning = false;
  // An end of the run was asked for: the keys and clicks still queued in the
  // same frame neither import nor change the answer.
  bool mbEnding = false;
  cJQRefPtr<cIKVTileView> mList;
  cIJQFont* mpFont = nullptr;  // the control manager's
  cJQRefPtr<cIJQDrawSurface> mContainerImage, mThumbImage;
  uint32 mnTextColours[4] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
  uint32 mnSelectedRowColour = 0xFF000000;
  uint32 mnHighlightedRowColour = 0xFF000000;
  uint32 mnNormalRowColour = 0xFF000000;
  uint32 mnDisabledRowColour = 0xFF000000;
  sint32 mnRowHeight = 0;
  cJQString msFolder;
  cJQString msFileName{""};
  bool mbMode;
  cKVWindowSettings mSettings;
  cJQRefPtr<cIJQWinBMP> mPreview;
};

