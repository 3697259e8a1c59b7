#pragma once
// cKVPatternWindow: the common base of the four screens that show one
// pattern (the floor, wall and terrain-paint editors and the roof viewer).
// It loads the screen's controls from the editor script, owns the three text
// fields (name, price, description), the working image (the BMP file that
// holds the user's picture while the pattern is edited), the image thumbnail
// and the 3D preview control, and handles what the four screens share:
// placeholder texts, the digits-only price field, keyboard focus and the
// preview keys, the back and quit buttons, and removing the working image
// when the tool quits.
#include <string>

#include "app/screens/KVPreviewViewIf.h"
#include "app/screens/KVScreensIf.h"
#include "framework/core/JQMessage.h"
#include "pattern/KVCatalogEntries.h"
#include "pattern/KVPatternBuild.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/window/JQWin.h"

class cImageData;

// The window's link interface: the screen controller holds the screen
// through it.
constexpr uint32 kIIDKVPatternWindowLink = 0xCE8DE1A8;
// The editor screens' UI script.
constexpr uint32 kKVScriptPatternEditor = 0xBECA0007;
// Sent through the framework's message server when the user agreed to quit
// the tool.
constexpr uint32 kMsgKVToolQuit = 0xCEA6F2DB;

// Screen numbers of the pattern screens and their lists.
enum : sint32 {
  kKVPatternModeMainMenu = 1,
  kKVPatternModeWallList = 2,
  kKVPatternModeFloorList = 3,
  kKVPatternModeRoofList = 4,
  kKVPatternModeTerrainList = 5,
  kKVPatternModeWallEditor = 6,
  kKVPatternModeFloorEditor = 7,
  kKVPatternModeRoofViewer = 8,
  kKVPatternModeTerrainEditor = 9,
  kKVPatternModeQuitRequest = 12,
};

// Control ids of the editor script.
enum : uint32 {
  kKVPatternImagePathID = 0x1002,
  kKVPatternSaveID = 0x1008,
  kKVPatternDiscardID = 0x1009,
  kKVPatternPriceID = 0x1101,
  kKVPatternNameID = 0x1102,
  kKVPatternDescriptionID = 0x1103,
  kKVPatternThumbnailID = 0x1104,
  kKVPatternReloadID = 0x1105,
  kKVPatternTitleID = 0x8EA73EA7,
  kKVPatternWallGroupID = 0x1200,
  kKVPatternFloorGroupID = 0x1300,
  kKVPatternTerrainGroupID = 0x1500,
  kKVPatternTerrainHiddenID = 0xCEBAAEC3,
  kKVPatternQuitButtonID = 0x2E8C7F61,
  kKVPatternMenuButtonID = 0x4E8C7F75,
  // The floor tiling buttons the thumbnail scale follows.
  kKVFloorTiling2ID = 0x1322,
  kKVFloorTiling5ID = 0x1323,
};
// The source word of a button's command.
constexpr uint32 kKVButtonCommandSource = 0x287259F6;
// Key kinds of a key preview.
constexpr uint32 kKVKeyDown = 5, kKVKeyUp = 6;

class cIKVPatternWindowLink : public cIJQUnknown {
 public:
  // No reference added.
  virtual cIJQWin* GetWindow() = 0;

 protected:
  ~cIKVPatternWindowLink() = default;
};

class cKVPatternWindow : public cJQWin, public cIKVPatternWindowLink {
 public:
  // The screen controller (counted once Create took it); null: the
  // application's main window, found at Create.
  explicit cKVPatternWindow(cIKVMainWindow* controller = nullptr);
  ~cKVPatternWindow() override;

  // kIIDKVPatternWindowLink besides the window's own.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }
  cIJQWin* GetWindow() override { return this; }

  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  bool Draw() override { return true; }
  bool OnKeyDown(JQValueWord, JQValueWord) override { return false; }
  // The base part of every screen's command handler.
  bool OnCommand(JQValueWord p1, JQValueWord p2) override;

  // Shows the current screen's settings group and title and fills the fields.
  virtual void Refresh();
  // The editors export the selected entry's texture into the working image.
  virtual void LoadFromEntry() {}
  // The editors show the image on the 3D preview.
  virtual void ShowPreview(cImageData*) {}

  // The working image's file: the user-data folder's "Projects/", the two
  // localized folder names and the image name reduced to one safe file-name
  // component, with ".bmp" appended unless it ends so. The folders are made.
  void GetWorkingImagePath(std::string& out);
  // Control 0x1002 shows the path with backslashes.
  void ShowImagePath(const std::string& path);
  void FillTextsFromEntry();
  // Reads the working image and shows it as thumbnail and preview; an
  // unreadable file changes nothing. Always 0.
  sint32 ReloadImage();
  void UpdateImageThumbnail(cImageData* image);
  // The discard question; true when it ended with the third button.
  bool ConfirmDiscard();
  // The replace question of the save road; true on the third button.
  bool ConfirmReplace();
  bool HandleButtonCommand(uint32 source, uint32 id);
  // The tool's quit message deletes the working image.
  bool OnToolQuit(cIJQMessage* message);

  // Deletes the working image file; false without an image name or file.
  bool DeleteWorkingImage();
  // A button command of the screen (the quit and menu buttons here, the rest
  // through the window's command handler).
  bool HandleScreenCommand(cJQWinMessage* message);

  cIKVMainWindow* GetController() const { return mController.get(); }
  cKVPatternCatalogEntry* GetSelectedEntry() const { return mEntry.get(); }
  const cJQString& GetImageName() const { return msImageName; }
  bool IsPatternWindowCreated() const { return mbCreated; }
  cIKVPreviewView* GetPreview() const { return mPreview.get(); }

 protected:
  class cQuitListener : public cIJQMessageListener {
   public:
    explicit cQuitListener(cKVPatternWindow* owner) : mpOwner(owner) {}
    bool QueryInterface(uint32 iid, void** out) override;
    uint32 AddRef() override { return mpOwner->AddRef(); }
    uint32 Release() override { return mpOwner->Release(); }
    bool DoMessage(cIJQMessage* message) override { return mpOwner->OnToolQuit(message); }

   private:
    cKVPatternWindow* mpOwner;
  };
  // What the save road asks of the editor: its messages and the cursor.
  class cDialogs : public cIKVPatternDialogs {
   public:
    explicit cDialogs(cKVPatternWindow* owner) : mpOwner(owner) {}
    sint32 ShowMessage(eKVPatternMessage message) override;
    void SetCursor(uint32 cursor) override;

   private:
    cKVPatternWindow* mpOwner;
  };

  sint32 CurrentMode();
  cIJQWinTextEdit* PriceField() const { return mPrice.get(); }
  cIJQWinTextEdit* NameField() const { return mName.get(); }
  cIJQWinTextEdit* DescriptionField() const { return mDescription.get(); }
  // The window the notices of this screen centre on: the controller's, else this.
  cIJQWin* DialogParent();
  // Shows a notice or question (script) with the localized text; its result.
  sint32 ShowTextDialog(uint32 script, uint16 list, uint16 entry, uint32 group, cIJQWin* parent);

  // The editors' export of the entry's texture into the working image; on
  // failure the failure notice, the working image removed and the list
  // screen asked for. True on success.
  bool ExportEntryTexture(const std::string& textureName, sint32 listScreen);
  // Registers the preview texture and material from the image; false when
  // the scene graph's managers are missing.
  bool MakePreviewMaterial(cImageData* image);
  // The discard button: asks, then deletes the working image and goes to the list.
  void DiscardAndReturn(sint32 listScreen);
  // The save: the road with the screen's fields and the running services;
  // after a build that succeeded the working image goes, the saved notice
  // shows and its third button leads to the list screen.
  bool SaveThroughRoad(sKVPatternInputs& inputs, sint32 listScreen);
  // Toggles the group's button of `value` on and the others off.
  void SetRadioGroup(const uint32* ids, const sint32* values, uint32 count, sint32 value);

  bool mbCreated = false;
  cJQRefPtr<cIKVMainWindow> mController;
  cIKVMainWindow* mpGivenController = nullptr;  // not counted
  cJQString msImageName;
  cJQRefPtr<cKVPatternCatalogEntry> mEntry;
  cJQRefPtr<cIJQWinTextEdit> mPrice, mName, mDescription;
  cJQRefPtr<cIJQWinBtn> mPreviewButtons[7];
  cJQRefPtr<cIKVPreviewView> mPreview;
  cQuitListener mQuitListener{this};
  cDialogs mDialogs{this};
  bool mbListening = false;
  bool mbInCommand = false;  // a button command runs (with its dialogs)
};

// Sets the window manager's cursor (by id) of the window's manager.
void KVSetWindowCursor(cIJQWin* window, uint32 id);

// The placeholder texts and screen titles.
cJQString KVPatternScreenText(uint16 list, uint16 entry, uint32 group = kPatternTextGroup);

// A screen of class T made for the screen-maker table and counted for the
// caller; one whose Create fails (an entry whose texture cannot be exported
// asked for its list already) is destroyed and leaves nothing registered.
template <class T>
cIJQWin* KVMakePatternScreen(cIKVMainWindow* mainWindow) {
  cJQRefPtr<T> screen(new T(mainWindow));
  if (!screen->Create()) {
    screen->Destroy();
    return nullptr;
  }
  cIJQWin* window = static_cast<cIJQWin*>(screen.get());
  window->AddRef();
  return window;
}
