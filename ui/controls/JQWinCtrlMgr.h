#pragma once
// cJQWinCtrlMgr: the control manager service (kServiceIdWinCtrlMgr, priority
// 0). It holds the toolkit's shared look by 32-bit id (colours as 0x00RRGGBB,
// counted fonts and images), two spare object tables, a 32-bit setting (the
// double-click time in ms that list box and tree view read), the handlers a
// product adds to supply controls for style ids, and the ready-made controls
// (presets and standard controls by style id). Window thread only.
#include <unordered_map>
#include <vector>

#include "framework/util/JQCanvasIf.h"
#include "ui/controls/JQWinControlsIf.h"

class cJQWinCtrlMgr : public cJQSystemService, public cIJQWinCtrlMgr {
 public:
  cJQWinCtrlMgr();
  ~cJQWinCtrlMgr() override;
  cJQWinCtrlMgr(const cJQWinCtrlMgr&) = delete;
  cJQWinCtrlMgr& operator=(const cJQWinCtrlMgr&) = delete;

  // kIIDJQWinCtrlMgr: the manager; other ids go to the service base.
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  bool Start() override;
  bool Stop() override;
  cIJQFont* GetFont(uint32 id) override;
  void SetFont(uint32 id, cIJQFont* font) override;
  cIJQDrawSurface* GetImage(uint32 id) override;
  void SetImage(uint32 id, cIJQDrawSurface* image) override;
  cIJQWinBtn* CreatePushButton(uint32 id, const cIJQString* caption, cIJQDrawSurface* image, const cJQRect* rect,
                               uint32 tag) override;
  cIJQWinBtn* CreateButton(uint32 kind, uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                           const cJQRect* rect, uint32 tag) override;
  cIJQWinBtn* CreateToggleButton(uint32 id, const cIJQString* caption, cIJQDrawSurface* image, const cJQRect* rect,
                                 uint32 tag) override;
  cIJQWinBtn* CreateCheckButton(uint32 id, const cIJQString* caption, cIJQDrawSurface* image, const cJQRect* rect,
                                uint32 tag) override;
  cIJQWinText* CreateText(uint32 id, const cIJQString* caption) override;
  cIJQWinOptGrp* CreateOptionGroup(uint32 id, const cIJQString* caption, const cJQRect* rect) override;
  cIJQWinBMP* CreateImageWindow(uint32 id, cIJQDrawSurface* image, bool sizeToImage) override;
  cIJQWinSlider* CreateSlider(uint32 id, sint32 orientation, sint32 minimum, sint32 maximum, sint32 value) override;
  cIJQWinScrollbar* CreateScrollbar(uint32 id, sint32 orientation, sint32 minimum, sint32 maximum,
                                    sint32 value) override;
  cIJQWinSpinner* CreateSpinner(uint32 id, sint32 digitPlacement, sint32 minimum, sint32 maximum, sint32 step,
                                sint32 value) override;
  cIJQWinLineInput* CreateLineInput(uint32 id, bool editable) override;
  cIJQWinBtn* CreatePushButton2(uint32 id, const cIJQString* caption, cIJQDrawSurface* image, const cJQRect* rect,
                                uint32 tag) override {
    return CreatePushButton(id, caption, image, rect, tag);
  }
  cIJQWinBtn* CreateToggleButton2(uint32 id, const cIJQString* caption, cIJQDrawSurface* image, const cJQRect* rect,
                                  uint32 tag) override {
    return CreateToggleButton(id, caption, image, rect, tag);
  }
  cIJQWinBtn* CreateCheckButton2(uint32 id, const cIJQString* caption, cIJQDrawSurface* image, const cJQRect* rect,
                                 uint32 tag) override {
    return CreateCheckButton(id, caption, image, rect, tag);
  }
  cIJQWinBtn* CreateCheckButton3(uint32 id, const cIJQString* caption, cIJQDrawSurface* image, const cJQRect* rect,
                                 uint32 tag) override {
    return CreateCheckButton(id, caption, image, rect, tag);
  }
  bool AddControlHandler(cIJQWinCtrlHandler* handler) override;
  bool RemoveControlHandler(cIJQWinCtrlHandler* handler) override;
  bool CreateControl(uint32 styleId, uint32 iid, void** out) override;
  void SetSoundValue(uint32 value) override;
  uint32 GetSoundValue() override;
  uint32 FindSound(uint32 key) override;
  void SetSound(uint32 key, uint32 value) override;
  void GetColorRGB(uint32 id, uint8* r, uint8* g, uint8* b) override;
  uint32 GetColorNative(uint32 id) override;
  void SetColor(uint32 id, uint32 r, uint32 g, uint32 b) override;
  void SetColorNative(uint32 id, uint32 pixel) override;
  cIJQUnknown* GetObject(uint32 id) override;
  void SetObject(uint32 id, cIJQUnknown* object) override;
  cIJQUnknown* GetItem(uint32 id) override;
  uint32 FindItemID(cIJQWinItemMatcher* matcher) override;
  void SetItem(uint32 id, cIJQUnknown* object) override;
  uint32 GetSetting() override { return mnSetting; }
  void SetSetting(uint32 value) override { mnSetting = value; }
  bool CreateStandardControl(uint32 styleId, uint32 iid, void** out) override;

  bool IsStarted() const { return mbStarted; }

 private:
  using tObjectTable = std::unordered_map<uint32, cIJQUnknown*>;  // counted entries
  static void Store(tObjectTable& table, uint32 id, cIJQUnknown* object);
  static void Empty(tObjectTable& table);
  // GetFont (id), or the default font when that gives null.
  cIJQFont* GetFontOrDefault(uint32 id);
  // The check button with an image of two style ids; null when none is made.
  cIJQWinBtn* CreateImageCheckButton(uint32 imageId);

  bool mbStarted = false;
  cIJQCanvas* mpCanvas = nullptr;        // counted
  cIJQUnknown* mpSoundFiles = nullptr;   // counted
  std::unordered_map<uint32, uint32> mColors;
  tObjectTable mFonts;
  tObjectTable mImages;
  tObjectTable mObjects;
  tObjectTable mItems;
  std::vector<cIJQWinCtrlHandler*> mHandlers;  // counted
  uint32 mnSetting = 750;
};

// The class factory of kJQWinCtrlMgrClassID (count 0).
cIJQUnknown* JQNewWinCtrlMgr();
