#pragma once
// The interfaces of the window controls built so far and of the control
// manager: class ids, interface ids and the operation order of each
// interface (fixed: later controls and products call by position).
//
// Every control is one counted object with two faces, its window (cIJQWin)
// and its own interface; both share one count, and QueryInterface on either
// face answers the control's interface id with the control interface and
// every other id as the window does.
#include "framework/core/JQRect.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "ui/window/JQWinIf.h"

class cIJQFont;
class cIJQDrawSurface;
// Controls of later issues; the presets hand them out by these types.
class cIJQWinBtn;
class cIJQWinOptGrp;
class cIJQWinSlider;
class cIJQWinScrollbar;
class cIJQWinSpinner;
class cIJQWinLineInput;

// -- Class ids of the window-class directory.
constexpr uint32 kJQWinCtrlMgrClassID = 0xC2C2EB0F;
constexpr uint32 kJQWinDragDropMgrClassID = 0xAC0874D8;
constexpr uint32 kJQWinToolTipMgrClassID = 0x22C010CE;
constexpr uint32 kJQWinGenClassID = 0x4386D516;
constexpr uint32 kJQWinFlatRectClassID = 0xC2AFA76E;
constexpr uint32 kJQWinTextClassID = 0x00000592;
constexpr uint32 kJQWinTextEditClassID = 0x231A1C58;
constexpr uint32 kJQWinListBoxClassID = 0x00000598;
constexpr uint32 kJQWinComboClassID = 0x0000059B;
constexpr uint32 kJQWinFileBrowserClassID = 0x1AA52EA4;
constexpr uint32 kJQWinTreeViewClassID = 0x3AE8BAE1;
constexpr uint32 kJQWinPieMenuClassID = 0x86CB8B28;
constexpr uint32 kJQWinBtnClassID = 0x22ECFC47;
constexpr uint32 kJQWinBMPClassID = 0x82FE68C4;
constexpr uint32 kJQWinSliderClassID = 0x21325208;
constexpr uint32 kJQWinScrollbarClassID = 0x61325A2E;
constexpr uint32 kJQWinScrollbar2ClassID = 0x4B42DA5D;
constexpr uint32 kJQWinLineInputClassID = 0x21335C5A;
constexpr uint32 kJQWinOptGrpClassID = 0xA1336CC1;
constexpr uint32 kJQWinSpinnerClassID = 0x612CE0C4;
constexpr uint32 kJQWinOutlineClassID = 0x4303E5B6;
constexpr uint32 kJQWinTextTickerClassID = 0xE32F0B31;
constexpr uint32 kJQWinFoldersClassID = 0x078E8055;
constexpr uint32 kJQWinGridClassID = 0xDAA6B9BF;
constexpr uint32 kJQWinIMEWatcherClassID = 0x2AC4516D;
constexpr uint32 kJQWinIMECompositionClassID = 0x2AC45170;
constexpr uint32 kJQWinIMECandidatesClassID = 0x2AC45173;
constexpr uint32 kJQWinAcceleratorClassID = 0x42E967BE;
constexpr uint32 kJQRTDServiceClassID = 0x0414A2B1;
constexpr uint32 kJQWinDebugDisplayClassID = 0xC414BAE9;
constexpr uint32 kJQWinIMEManagerClassID = 0x2AC4516B;

// An opaque 0xAARRGGBB colour of r, g, b.
inline uint32 JQWinOpaque(uint8 r, uint8 g, uint8 b) { return 0xFF000000u | uint32(r) << 16 | uint32(g) << 8 | b; }

// -- Interface ids.
constexpr uint32 kIIDJQWinCtrlHandler = 0xA2ED067F;
constexpr uint32 kIIDJQWinText = 0x212CDC1F;
constexpr uint32 kIIDJQWinFlatRect = 0xC2AFA76F;
constexpr uint32 kIIDJQWinOutline = 0xE303E5AE;
constexpr uint32 kIIDJQWinBMP = 0xC12CEA13;
constexpr uint32 kIIDJQWinBtn = 0x00008810;
constexpr uint32 kIIDJQWinOptGrp = 0xA1336CC0;
constexpr uint32 kIIDJQWinSlider = 0x21325207;
constexpr uint32 kIIDJQWinScrollbar = 0x61325A2D;
constexpr uint32 kIIDJQWinSpinner = 0x612CE0C3;
constexpr uint32 kIIDJQWinLineInput = 0x21335C59;
constexpr uint32 kIIDJQWinListBox = 0x4132242B;
constexpr uint32 kIIDJQWinTextEdit = 0x231A1C57;
constexpr uint32 kIIDJQWinGen = 0x5386D516;

// -- Font, image and colour ids the controls ask the control manager for.
constexpr uint32 kDefaultFontID = 0x68963C4C;
constexpr uint32 kButtonFontID = 0x68963C54;
constexpr uint32 kOptGrpFontID = 0xC8963C5C;
constexpr uint32 kSpinnerImageID = 0x68963ED6;
constexpr uint32 kColorDarkEdge = 0xA8963FAD;
constexpr uint32 kColorLightEdge = 0x08963FAF;
constexpr uint32 kColorButtonFace = 0x28963F93;
constexpr uint32 kColorFill = 0xA8963FB2;
constexpr uint32 kColorHighlight = 0x88963FB4;

// The unset marker of the static text's colours, and the font's "use your own
// colour" argument.
constexpr uint32 kJQWinTextColorUnset = 0xDEADBEEF;
constexpr uint32 kJQWinFontOwnColor = 0x08000000;

// A handler a product adds to the control manager: asked first for the
// controls of a style id.
class cIJQWinCtrlHandler : public cIJQUnknown {
 public:
  virtual bool Attach() = 0;
  virtual void Detach() = 0;
  virtual bool CreateControl(uint32 styleId, uint32 iid, void** out) = 0;

 protected:
  ~cIJQWinCtrlHandler() = default;
};

// The item table's matcher: Compare (matcher, object, 1) of FindItemID.
class cIJQWinItemMatcher {
 public:
  virtual bool Compare(cIJQWinItemMatcher* self, cIJQUnknown* object, uint32 mode) = 0;

 protected:
  ~cIJQWinItemMatcher() = default;
};

// The control manager (service kServiceIdWinCtrlMgr, interface kIIDJQWinCtrlMgr).
class cIJQWinCtrlMgr : public cIJQUnknown {
 public:
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual cIJQFont* GetFont(uint32 id) = 0;
  virtual void SetFont(uint32 id, cIJQFont* font) = 0;
  virtual cIJQDrawSurface* GetImage(uint32 id) = 0;
  virtual void SetImage(uint32 id, cIJQDrawSurface* image) = 0;
  virtual cIJQWinBtn* CreatePushButton(uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                                       const cJQRect* rect, uint32 tag) = 0;
  virtual cIJQWinBtn* CreateButton(uint32 kind, uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                                   const cJQRect* rect, uint32 tag) = 0;
  virtual cIJQWinBtn* CreateToggleButton(uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                                         const cJQRect* rect, uint32 tag) = 0;
  virtual cIJQWinBtn* CreateCheckButton(uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                                        const cJQRect* rect, uint32 tag) = 0;
  virtual class cIJQWinText* CreateText(uint32 id, const cIJQString* caption) = 0;
  virtual cIJQWinOptGrp* CreateOptionGroup(uint32 id, const cIJQString* caption, const cJQRect* rect) = 0;
  virtual class cIJQWinBMP* CreateImageWindow(uint32 id, cIJQDrawSurface* image, bool sizeToImage) = 0;
  virtual cIJQWinSlider* CreateSlider(uint32 id, sint32 orientation, sint32 minimum, sint32 maximum,
                                      sint32 value) = 0;
  virtual cIJQWinScrollbar* CreateScrollbar(uint32 id, sint32 orientation, sint32 minimum, sint32 maximum,
                                            sint32 value) = 0;
  virtual cIJQWinSpinner* CreateSpinner(uint32 id, sint32 digitPlacement, sint32 minimum, sint32 maximum,
                                        sint32 step, sint32 value) = 0;
  virtual cIJQWinLineInput* CreateLineInput(uint32 id, bool editable) = 0;
  // Four more entries to the same operations.
  virtual cIJQWinBtn* CreatePushButton2(uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                                        const cJQRect* rect, uint32 tag) = 0;
  virtual cIJQWinBtn* CreateToggleButton2(uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                                          const cJQRect* rect, uint32 tag) = 0;
  virtual cIJQWinBtn* CreateCheckButton2(uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                                         const cJQRect* rect, uint32 tag) = 0;
  virtual cIJQWinBtn* CreateCheckButton3(uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                                         const cJQRect* rect, uint32 tag) = 0;
  virtual bool AddControlHandler(cIJQWinCtrlHandler* handler) = 0;
  virtual bool RemoveControlHandler(cIJQWinCtrlHandler* handler) = 0;
  virtual bool CreateControl(uint32 styleId, uint32 iid, void** out) = 0;
  virtual void SetSoundValue(uint32 value) = 0;
  virtual uint32 GetSoundValue() = 0;
  virtual uint32 FindSound(uint32 key) = 0;
  virtual void SetSound(uint32 key, uint32 value) = 0;
  virtual void GetColorRGB(uint32 id, uint8* r, uint8* g, uint8* b) = 0;
  virtual uint32 GetColorNative(uint32 id) = 0;
  virtual void SetColor(uint32 id, uint32 r, uint32 g, uint32 b) = 0;
  virtual void SetColorNative(uint32 id, uint32 pixel) = 0;
  // No reference added by the getters.
  virtual cIJQUnknown* GetObject(uint32 id) = 0;
  virtual void SetObject(uint32 id, cIJQUnknown* object) = 0;
  virtual cIJQUnknown* GetItem(uint32 id) = 0;
  virtual uint32 FindItemID(cIJQWinItemMatcher* matcher) = 0;
  virtual void SetItem(uint32 id, cIJQUnknown* object) = 0;
  virtual uint32 GetSetting() = 0;
  virtual void SetSetting(uint32 value) = 0;
  virtual bool CreateStandardControl(uint32 styleId, uint32 iid, void** out) = 0;

 protected:
  ~cIJQWinCtrlMgr() = default;
};

// The cached control manager (no reference); null without the service.
cIJQWinCtrlMgr* JQGetWinCtrlMgr();

// The controls' sound hook: posts a sound request of the kind (1 for the
// buttons, 5 for the text entry and the grid) with the sound id as its first
// word to the audio service. False for the id 0, without an audio service,
// or when the service did not queue it.
constexpr uint32 kJQWinSoundButton = 1;
constexpr uint32 kJQWinSoundEntry = 5;
bool JQWinPlayControlSound(uint32 kind, uint32 soundId);

// Static text.
class cIJQWinText : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual bool SetText(const cIJQString& text) = 0;
  virtual bool AutoFit(bool fitWidth, bool byLines) = 0;
  virtual bool HasStyle(uint32 bits) = 0;
  virtual bool SetStyle(uint32 bits, bool on) = 0;
  virtual bool SetColor(uint32 index, uint32 argb) = 0;
  virtual bool SetColorNative(uint32 index, uint32 pixel) = 0;
  virtual bool SetTextColorNative(uint32 pixel) = 0;
  virtual bool GetColor(uint32 index, uint32* out) = 0;
  virtual bool GetColorNative(uint32 index, uint32* out) = 0;
  virtual bool GetTextColorNative(uint32* out) = 0;
  virtual bool ResetColor(uint32 index) = 0;
  virtual bool ResetTextColor() = 0;
  virtual bool SetOpaque(bool on) = 0;
  virtual bool IsOpaque() = 0;
  virtual bool SetFont(cIJQFont* font) = 0;
  virtual bool SetFontID(uint32 id) = 0;
  virtual bool GetFontID(uint32* out) = 0;
  virtual bool SetAlignment(uint32 alignment) = 0;
  virtual bool GetAlignment(uint32* out) = 0;
  virtual bool SetGutters(sint32 x, sint32 y) = 0;
  virtual bool GetGutters(sint32* x, sint32* y) = 0;
  virtual bool SetTextOffsets(sint32 x, sint32 y) = 0;
  virtual bool GetTextOffsets(sint32* x, sint32* y) = 0;
  virtual bool SetDebugOutline(bool on, uint32 rgb) = 0;
  virtual bool GetDebugOutline(bool* on, uint32* rgb) = 0;

 protected:
  ~cIJQWinText() = default;
};

// Flat rectangle.
class cIJQWinFlatRect : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual void SetFillColorNative(uint32 pixel) = 0;
  virtual void SetFillColor(uint8 r, uint8 g, uint8 b) = 0;
  virtual uint32 GetFillColorNative() = 0;
  virtual void GetFillColor(uint8* r, uint8* g, uint8* b) = 0;
  virtual void SetAllEdgeColorsNative(uint32 pixel) = 0;
  virtual void SetAllEdgeColors(uint8 r, uint8 g, uint8 b) = 0;
  virtual void SetEdgeColor(uint32 edge, uint8 r, uint8 g, uint8 b) = 0;
  virtual bool GetEdgeColor(uint32 edge, uint8* r, uint8* g, uint8* b) = 0;
  virtual void SetStyle(uint8 style) = 0;
  virtual uint8 GetStyle() = 0;
  virtual bool HasStyle(uint8 bits) = 0;
  virtual void SetEdgeColorsNative(uint32 left, uint32 top, uint32 right, uint32 bottom) = 0;
  virtual void GetEdgeColorsNative(uint32* left, uint32* top, uint32* right, uint32* bottom) = 0;
  virtual bool FitToRect(const cJQRect& rect) = 0;
  virtual void SetFitMode(uint8 mode) = 0;
  virtual uint8 GetFitMode() = 0;

 protected:
  ~cIJQWinFlatRect() = default;
};

// A point of an outline polygon.
struct cJQWinPoint {
  sint32 x = 0, y = 0;
  bool operator==(const cJQWinPoint&) const = default;
};

// Outline shape.
class cIJQWinOutline : public cIJQUnknown {
 public:
  virtual void SetStyle(uint32 style) = 0;
  virtual uint32 GetStyle() = 0;
  virtual void SetColor(uint32 which, uint8 r, uint8 g, uint8 b) = 0;
  virtual void GetColor(uint32 which, uint8* r, uint8* g, uint8* b) = 0;
  virtual uint32 GetFillColorNative() = 0;
  virtual void SetFillColorNative(uint32 pixel) = 0;
  virtual void SetColor1Native(uint32 pixel) = 0;
  virtual uint32 GetColor1Native() = 0;
  virtual uint32 GetColor2Native() = 0;
  virtual void SetColor2Native(uint32 pixel) = 0;
  virtual bool SetPoints(sint32 count, const cJQWinPoint* points, bool resize, bool exact) = 0;
  virtual void SizeToPoints(bool exact) = 0;
  virtual void GetBounds(cJQRect* out) = 0;
  virtual sint32 GetPointCount() = 0;
  virtual void GetPoints(cJQWinPoint* out) = 0;
  virtual bool Reserved19() = 0;

 protected:
  ~cIJQWinOutline() = default;
};

// Image window.
class cIJQWinBMP : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual bool SetImage(cIJQDrawSurface* image) = 0;
  virtual bool QueryImage(uint32 iid, void** out) = 0;
  virtual bool SetAlpha(bool on, float32 alpha) = 0;
  virtual bool GetAlpha(bool* on, float32* alpha) = 0;
  virtual bool SetSourceRect(const cJQRect& rect) = 0;
  virtual bool GetSourceRect(cJQRect* out) = 0;
  virtual bool HasStyle(uint32 bits) = 0;
  virtual bool SetStyle(uint32 bits, bool on) = 0;

 protected:
  ~cIJQWinBMP() = default;
};

// Messages the image window sends to its owner: p1 x, p2 y, p3 window ID.
constexpr uint32 kMsgBMPMouseDown = 0x68915615;
constexpr uint32 kMsgBMPMouseUp = 0x28916985;
constexpr uint32 kMsgBMPMouseMove = 0xC89155E3;

// Shifts the x and y of a mouse message (types MouseDownL to MouseWheel) by
// (dx, dy): the low halves of p1 and p2, or the whole words of a wheel message.
void JQWinShiftMouseMessage(cJQWinMessage* message, sint32 dx, sint32 dy);
