/*
 * Keeps shared fonts, images, objects and colours in tables keyed by 32-bit id and builds
 * ready-made controls that draw their look from them. Start fetches the canvas and fills the
 * colour table; the preset methods then read fonts, images and native colours by id while they set
 * up a new control. CreateControl offers a style id to the registered handlers first and falls
 * back to CreateStandardControl, which leans on the presets. Native colours need the canvas, so
 * presets made before Start or after Stop get 0 for them. Controls are handed out with one
 * reference that the caller must release.
 */
#include "ui/controls/JQWinCtrlMgr.h"

#include <new>

#include "fonts/JQFontIf.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/KVAudioServiceIf.h"
#include "ui/controls/JQWinBMP.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinText.h"
// Value controls.
#include "ui/controls/JQWinOptGrp.h"
#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinSlider.h"
#include "ui/controls/JQWinSpinner.h"
// Text entry.
#include "ui/controls/JQWinLineInput.h"
#include "ui/controls/JQWinTextEdit.h"
// Lists.
#include "ui/controls/JQWinListBox.h"

namespace {

// The colours Start registers, in registration order.
struct sNamedColor {
  uint32 id;
  uint8 r, g, b;
};
// Start passes these rows to SetColor one by one, so with a repeated id the later row would win.
// Different ids may share a value; the ids, not the colours, have to be unique.
constexpr sNamedColor kStartColors[] = {
    {0x68963F7D, 0, 0, 0},       {0x28963FC5, 128, 0, 0},     {0xA8963F82, 0, 128, 0},
    {0x48963F84, 128, 128, 64},  {0x68963F8A, 0, 0, 128},     {0xA8963F8C, 128, 0, 128},
    {0x68963F8F, 0, 128, 128},   {0x08963F91, 128, 128, 128}, {0x28963F93, 192, 192, 192},
    {0xE8963F95, 255, 0, 0},     {0x28963F98, 0, 255, 0},     {0xE8963F9A, 255, 255, 0},
    {0xC8963FA2, 0, 0, 255},     {0x08963FA5, 0, 255, 255},   {0x28963FA8, 255, 255, 255},
    {0x88963FAB, 64, 64, 64},    {0xA8963FAD, 64, 64, 64},    {0x08963FAF, 192, 192, 192},
    {0xA8963FB2, 255, 255, 255}, {0x88963FB4, 192, 192, 192}, {0x08963FB9, 160, 160, 160},
    {0x28963FBC, 255, 255, 255},
};

// Standard control style ids.
constexpr uint32 kStylePushButton = 0x88963E15;
constexpr uint32 kStylePushButton2 = 0xC8963E1D;
constexpr uint32 kStyleToggleButton = 0x68963E21;
constexpr uint32 kStyleToggleButton2 = 0xE8963E24;
constexpr uint32 kStyleLineInput = 0x48963E28;
constexpr uint32 kStyleScrollbarH = 0x28963E2C;
constexpr uint32 kStyleScrollbarV = 0x48963E30;
constexpr uint32 kStyleText = 0x48963E33;
constexpr uint32 kStyleListBox = 0x28963E36;
constexpr uint32 kStyleGeneric = 0x88963E39;
constexpr uint32 kStyleOptionGroup = 0xC8963E3C;
constexpr uint32 kStyleTextEdit = 0xE8963E41;
constexpr uint32 kStyleLineTextEdit = 0x68963E45;
constexpr uint32 kStyleImageButton = 0x68963E48;
constexpr uint32 kStyleImageCheckButton = 0xA8963E4B;
constexpr uint32 kStyleImageWindow = 0xE8963E4D;
// The two image ids are looked up in the image table by CreateImageCheckButton. Start stores no
// images, so until SetImage has been called for them the lookup gives null and the button gets a
// size based on the font.
constexpr uint32 kImageButtonImageID = 0xA8963EF3;
constexpr uint32 kImageCheckButtonImageID = 0xC8963EF6;

// Images of the value control presets.
constexpr uint32 kSliderImageH = 0x88963EC1;
constexpr uint32 kSliderImageV = 0xA8963EC4;
constexpr uint32 kScrollbarImage = 0xE8963EC7;

// Asks the framework's object factory for the class; null when it cannot make it.
template <class T>
T* CreateByClass(uint32 clsid, uint32 iid) {
  cIJQFrameWork* framework = JQFrameWorkInstance();
  cIJQCOM* com = framework ? framework->GetCOM() : nullptr;
  T* object = nullptr;
  // Both a true answer and a non-null object are needed. The presets take null as the cue to
  // construct the class directly, which lets them work without a framework or a registered class.
  if (com && com->CreateObject(clsid, iid, reinterpret_cast<void**>(&object)) && object) return object;
  return nullptr;
}

}  // namespace

// The cache is a function static, so it is shared by all callers and outlives a single call.
// Callers have to allow for null, as the service may not be there.
cIJQWinCtrlMgr* JQGetWinCtrlMgr() {
  static sJQServiceCache<cIJQWinCtrlMgr> cache;
  return JQCachedService(cache, kServiceIdWinCtrlMgr, kIIDJQWinCtrlMgr);
}

cJQWinCtrlMgr::cJQWinCtrlMgr() : cJQSystemService(kServiceIdWinCtrlMgr, 0) {}

// After a Stop the tables are empty and both service pointers are null, so this finds nothing left
// to release. Without one, the handlers get only their Release here; Detach is called from
// RemoveControlHandler, which Stop uses.
cJQWinCtrlMgr::~cJQWinCtrlMgr() {
  // A manager freed without Stop still lets go of what it holds.
  Empty(mFonts);
  Empty(mImages);
  Empty(mObjects);
  Empty(mItems);
  for (cIJQWinCtrlHandler* h : mHandlers) h->Release();
  if (mpCanvas) mpCanvas->Release();
  if (mpSoundFiles) mpSoundFiles->Release();
}

// On success the caller owns a new reference. A null out is refused before anything is written.
bool cJQWinCtrlMgr::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinCtrlMgr) {
    *out = static_cast<cIJQWinCtrlMgr*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

// A second Start returns at once, so colours changed since the first one are kept and the service
// pointers are not fetched over references already held. A failed lookup does not fail Start: the
// pointer stays null and the code that uses it checks for that.
bool cJQWinCtrlMgr::Start() {
  if (mbStarted) return true;
  mbStarted = true;
  JQLookupService(kServiceIdGraphicsCanvas, kIIDGraphicsCanvas, reinterpret_cast<void**>(&mpCanvas));
  JQLookupService(kServiceIdSoundFile, kIIDSoundFileService, reinterpret_cast<void**>(&mpSoundFiles));
  for (const sNamedColor& c : kStartColors) SetColor(c.id, c.r, c.g, c.b);
  return true;
}

// Undoes Start and also drops whatever was stored or added since. The setting value is left as it
// is. Because mbStarted is cleared at the end, a later Start looks the services up again and
// registers the start colours anew.
bool cJQWinCtrlMgr::Stop() {
  mColors.clear();
  Empty(mFonts);
  Empty(mImages);
  Empty(mObjects);
  Empty(mItems);
  // RemoveControlHandler erases the entry, so the front is a new handler on the next pass. The
  // break keeps the loop from running forever should a removal fail. Fonts and images are already
  // gone when a handler's Detach runs, but the canvas is still held.
  while (!mHandlers.empty()) {
    if (!RemoveControlHandler(mHandlers.front())) break;
  }
  if (mpCanvas) mpCanvas->Release();
  mpCanvas = nullptr;
  if (mpSoundFiles) mpSoundFiles->Release();
  mpSoundFiles = nullptr;
  mbStarted = false;
  return true;
}

// The one way into the four object tables, and the keeper of their rule that an entry is non-null
// and owns one reference. A null object removes the entry; a null for an id that has none changes
// nothing.
void cJQWinCtrlMgr::Store(tObjectTable& table, uint32 id, cIJQUnknown* object) {
  auto it = table.find(id);
  if (object) object->AddRef();  // before the old one goes: storing the same object again is safe
  if (it != table.end()) {
    cIJQUnknown* old = it->second;
    if (object)
      it->second = object;
    else
      table.erase(it);
    // The old object goes last, once the table no longer points to it. If this Release destroys
    // the object and its destructor calls back into the manager, the table is already up to date.
    old->Release();
  } else if (object) {
    table.emplace(id, object);
  }
}

// The entries are swapped into a local table before any is released. A Release that ends up
// calling Store would otherwise change the map while it is being walked.
void cJQWinCtrlMgr::Empty(tObjectTable& table) {
  tObjectTable old;
  old.swap(table);
  for (auto& entry : old) entry.second->Release();
}

// The result is borrowed: no reference is added, so a caller that keeps the font beyond the table
// entry must AddRef it. The downcast holds because SetFont is the only way into mFonts and takes a
// cIJQFont. GetImage rests on the same rule for mImages.
cIJQFont* cJQWinCtrlMgr::GetFont(uint32 id) {
  auto it = mFonts.find(id);
  return it == mFonts.end() ? nullptr : static_cast<cIJQFont*>(it->second);
}
void cJQWinCtrlMgr::SetFont(uint32 id, cIJQFont* font) { Store(mFonts, id, font); }

cIJQDrawSurface* cJQWinCtrlMgr::GetImage(uint32 id) {
  auto it = mImages.find(id);
  return it == mImages.end() ? nullptr : static_cast<cIJQDrawSurface*>(it->second);
}
void cJQWinCtrlMgr::SetImage(uint32 id, cIJQDrawSurface* image) { Store(mImages, id, image); }

cIJQUnknown* cJQWinCtrlMgr::GetObject(uint32 id) {
  auto it = mObjects.find(id);
  return it == mObjects.end() ? nullptr : it->second;
}
void cJQWinCtrlMgr::SetObject(uint32 id, cIJQUnknown* object) { Store(mObjects, id, object); }

// Items and objects live in separate tables, so the same id can stand for a different object in
// each. FindItemID searches only the items.
cIJQUnknown* cJQWinCtrlMgr::GetItem(uint32 id) {
  auto it = mItems.find(id);
  return it == mItems.end() ? nullptr : it->second;
}
void cJQWinCtrlMgr::SetItem(uint32 id, cIJQUnknown* object) { Store(mItems, id, object); }

// Returns the id of the first entry the matcher accepts, or 0 for none, so an item stored under id
// 0 cannot be told from a miss. The map is unordered: when several items match, which one is found
// is not defined.
uint32 cJQWinCtrlMgr::FindItemID(cIJQWinItemMatcher* matcher) {
  if (!matcher) return 0;
  for (auto& entry : mItems)
    if (matcher->Compare(matcher, entry.second, 1)) return entry.first;
  return 0;
}

// Still null when neither the id nor the default font has been stored, so callers check the result
// before they ask it for a line height.
cIJQFont* cJQWinCtrlMgr::GetFontOrDefault(uint32 id) {
  cIJQFont* font = GetFont(id);
  return font ? font : GetFont(kDefaultFontID);
}

// -- Colours.

void cJQWinCtrlMgr::GetColorRGB(uint32 id, uint8* r, uint8* g, uint8* b) {
  // An unknown id reads as black. Any of the three pointers may be null when the caller does not
  // want that part. A stored 0x808040 gives r 128, g 128 and b 64, the narrowing casts cutting off
  // the higher bytes.
  auto it = mColors.find(id);
  const uint32 rgb = it == mColors.end() ? 0 : it->second;
  if (r) *r = uint8(rgb >> 16);
  if (g) *g = uint8(rgb >> 8);
  if (b) *b = uint8(rgb);
}

// Converts on demand rather than storing native values, so the table stays independent of the
// canvas format. The answer is 0 both for an unknown id and for a missing canvas, and a caller
// cannot tell the two apart.
uint32 cJQWinCtrlMgr::GetColorNative(uint32 id) {
  auto it = mColors.find(id);
  if (it == mColors.end() || !mpCanvas) return 0;
  const uint32 rgb = it->second;
  return mpCanvas->MakeNativeColor(uint8(rgb >> 16), uint8(rgb >> 8), uint8(rgb));
}

// Parts above 255 are masked, not clamped: 300 is 0x12C and is stored as 0x2C, or 44. The mask
// also keeps one part from spilling into its neighbour.
void cJQWinCtrlMgr::SetColor(uint32 id, uint32 r, uint32 g, uint32 b) {
  mColors[id] = (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

// The pixel is split into its parts first, because the table holds RGB. With no canvas to split
// it, the id is set to black instead of being left alone.
void cJQWinCtrlMgr::SetColorNative(uint32 id, uint32 pixel) {
  uint8 r = 0, g = 0, b = 0;
  if (mpCanvas) mpCanvas->SplitColor(pixel, &r, &g, &b);
  SetColor(id, r, g, b);
}

// -- Sounds: the sound-file service's interface comes with the sound
// modules; until it is there the pass-throughs have no target.

void cJQWinCtrlMgr::SetSoundValue(uint32) {}
uint32 cJQWinCtrlMgr::GetSoundValue() { return 0; }
uint32 cJQWinCtrlMgr::FindSound(uint32) { return 0; }
void cJQWinCtrlMgr::SetSound(uint32, uint32) {}

// Sound id 0 stands for no sound and gives false before the audio service is asked for. The result
// tells only whether the request was posted, not whether anything was heard.
bool JQWinPlayControlSound(uint32 kind, uint32 soundId) {
  if (soundId == 0) return false;
  cIKVAudioService* audio = JQGetAudioService();
  if (!audio) return false;
  cIKVSoundRequest* request = nullptr;
  if (!audio->CreateRequest(kind, kIIDSoundRequest, reinterpret_cast<void**>(&request), soundId, 0, 0, 0) ||
      !request)
    return false;
  const bool queued = audio->PostRequest(request);
  // The reference from CreateRequest is dropped whether or not the post succeeded, so neither
  // outcome leaks the request.
  request->Release();
  return queued;
}

// -- Handlers.

bool cJQWinCtrlMgr::AddControlHandler(cIJQWinCtrlHandler* handler) {
  if (!handler) return false;
  cIJQWinCtrlHandler* asked = nullptr;
  if (!handler->QueryInterface(kIIDJQWinCtrlHandler, reinterpret_cast<void**>(&asked)) || !asked) return false;
  // The query only proves that the object supports the interface, so its reference goes straight
  // back. The one the manager keeps is taken after Attach succeeds.
  asked->Release();
  // Adding a handler again moves it to the end of the list and runs Detach before the new Attach,
  // so it is held once. The removal drops the manager's reference, so the caller must hold its
  // own. If Attach then fails, the handler is no longer registered at all.
  RemoveControlHandler(handler);
  if (!handler->Attach()) return false;
  handler->AddRef();
  mHandlers.push_back(handler);
  return true;
}

bool cJQWinCtrlMgr::RemoveControlHandler(cIJQWinCtrlHandler* handler) {
  for (auto it = mHandlers.begin(); it != mHandlers.end(); ++it) {
    if (*it != handler) continue;
    // The entry leaves the list before Detach runs, so a call back into the manager from there no
    // longer finds it. The erase ends the life of the iterator, which is why the loop returns
    // instead of going on. Release comes last because Detach still needs the object.
    mHandlers.erase(it);
    handler->Detach();
    handler->Release();
    return true;
  }
  return false;
}

bool cJQWinCtrlMgr::CreateControl(uint32 styleId, uint32 iid, void** out) {
  // A copy: a handler may add or remove handlers while it is asked.
  std::vector<cIJQWinCtrlHandler*> handlers = mHandlers;
  // The extra references keep a handler alive through the loop even if another one removes it in
  // the meantime. The first to answer true settles the control and later ones are not asked, yet
  // the final loop still releases the whole copy.
  for (cIJQWinCtrlHandler* h : handlers) h->AddRef();
  bool made = false;
  for (cIJQWinCtrlHandler* h : handlers)
    if (!made && h->CreateControl(styleId, iid, out)) made = true;
  for (cIJQWinCtrlHandler* h : handlers) h->Release();
  return made || CreateStandardControl(styleId, iid, out);
}

// -- Presets. Controls of classes that have not landed yet answer null.

// -- Buttons.

namespace {

// A button of the class (through the object factory, else made directly),
// with one reference for the caller.
cIJQWinBtn* NewButton() {
  cIJQWinBtn* button = CreateByClass<cIJQWinBtn>(kJQWinBtnClassID, kIIDJQWinBtn);
  if (button) return button;
  cJQWinBtn* made = new (std::nothrow) cJQWinBtn();
  if (!made) return nullptr;
  // A freshly constructed object starts with a count of 0, so this AddRef makes the caller's
  // reference and matches what the factory path returns.
  made->AddRef();
  return made;
}

}  // namespace

// The shared body of the button presets, which differ only in the kind they pass. A null image
// falls back to the stored button image and a null caption becomes an empty one. The font and even
// the fallback image may be null and are passed on as they are.
cIJQWinBtn* cJQWinCtrlMgr::CreateButton(uint32 kind, uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                                        const cJQRect* rect, uint32 tag) {
  cIJQWinBtn* button = NewButton();
  if (!button) return nullptr;
  cIJQFont* font = GetFont(kButtonFontID);
  if (!image) image = GetImage(kButtonImageID);
  cIJQWin* window = button->GetWindow();
  window->SetID(id);
  if (caption)
    window->SetCaption(*caption);
  else
    window->SetCaption(cJQString());
  window->SetFillColorNative(GetColorNative(kColorButtonFace));
  button->SetFont(font);
  button->SetImage(kind, image, rect);
  window->SetTag(tag);
  return button;
}

// The check button with an image of the style ids 0xA8963E4B (check-box
// image) and 0x68963E48 (button image).
cIJQWinBtn* cJQWinCtrlMgr::CreateImageCheckButton(uint32 imageId) {
  cIJQWinBtn* button = NewButton();
  if (!button) return nullptr;
  cIJQDrawSurface* image = GetImage(imageId);
  cIJQFont* font = GetFontOrDefault(kOptGrpFontID);
  // Without an image the button area is 128 wide and one text line high, so a font with a line
  // height of 20 gives 128 by 20, and 32 stands in for a missing font. An image replaces this with
  // its own full size.
  cJQRect rect{0, 0, 128, font ? font->GetLineHeight(0, 0) : 32};
  if (image) rect = {0, 0, image->GetWidth(), image->GetHeight()};
  button->SetFont(font);
  button->SetColor(4, GetColorNative(0x08963FB9));
  button->SetColor(2, GetColorNative(0x28963FBC));
  button->SetColor(0, GetColorNative(0x08963FB7));
  button->SetCaptionAlign(2);
  button->SetGuttersHV(2, 2);
  button->SetImage(kBtnKindCheck, image, &rect);
  return button;
}

cIJQWinBtn* cJQWinCtrlMgr::CreatePushButton(uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                                            const cJQRect* rect, uint32 tag) {
  return CreateButton(2, id, caption, image, rect, tag);
}
cIJQWinBtn* cJQWinCtrlMgr::CreateToggleButton(uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                                              const cJQRect* rect, uint32 tag) {
  return CreateButton(3, id, caption, image, rect, tag);
}
cIJQWinBtn* cJQWinCtrlMgr::CreateCheckButton(uint32 id, const cIJQString* caption, cIJQDrawSurface* image,
                                             const cJQRect* rect, uint32 tag) {
  return CreateButton(4, id, caption, image, rect, tag);
}

cIJQWinText* cJQWinCtrlMgr::CreateText(uint32 id, const cIJQString* caption) {
  cIJQWinText* text = CreateByClass<cIJQWinText>(kJQWinTextClassID, kIIDJQWinText);
  if (!text) {
    cJQWinText* made = new (std::nothrow) cJQWinText();
    if (!made) return nullptr;
    text = made;
    text->AddRef();
  }
  cIJQFont* font = GetFont(kDefaultFontID);
  // The text takes its colour from the default font, or 0 when no such font is stored. The colour
  // is read here and set on the control, so storing another font later does not recolour texts
  // already made.
  const uint32 color = font ? font->GetTextColor() : 0;
  cIJQWin* window = text->GetWindow();
  window->SetID(id);
  if (caption)
    window->SetCaption(*caption);
  else
    window->SetCaption(cJQString());
  text->SetFont(font);
  text->SetTextColorNative(color);
  text->SetAlignment(1);
  text->SetOpaque(false);
  text->SetStyle(0x2, false);
  text->AutoFit(false, false);
  return text;
}

// The image may be null, in which case sizeToImage has no effect. With an image the window takes
// its width and height; otherwise the size is left to the class.
cIJQWinBMP* cJQWinCtrlMgr::CreateImageWindow(uint32 id, cIJQDrawSurface* image, bool sizeToImage) {
  cIJQWinBMP* bmp = CreateByClass<cIJQWinBMP>(kJQWinBMPClassID, kIIDJQWinBMP);
  if (!bmp) {
    cJQWinBMP* made = new (std::nothrow) cJQWinBMP();
    if (!made) return nullptr;
    bmp = made;
    bmp->AddRef();
  }
  bmp->GetWindow()->SetID(id);
  bmp->SetImage(image);
  if (sizeToImage && image) bmp->GetWindow()->SetSize(image->GetWidth(), image->GetHeight());
  return bmp;
}

// -- Value control presets.

// The option group's look: caption on, no fill, dark edges but a light right one.
static void JQWinStyleOptionGroup(cJQWinCtrlMgr* mgr, cIJQWinOptGrp* group) {
  group->SetStyle(0x1, true);
  group->SetStyle(0x4, false);
  group->SetStyle(0x8, true);
  const uint32 dark = mgr->GetColorNative(kColorDarkEdge), light = mgr->GetColorNative(kColorLightEdge);
  group->SetEdgeColorsNative(dark, dark, light, dark);
}

static cIJQWinOptGrp* JQWinMakeOptionGroup() {
  cIJQWinOptGrp* group = CreateByClass<cIJQWinOptGrp>(kJQWinOptGrpClassID, kIIDJQWinOptGrp);
  if (!group) {
    cJQWinOptGrp* made = new (std::nothrow) cJQWinOptGrp();
    if (!made) return nullptr;
    group = made;
    group->AddRef();
  }
  return group;
}

cIJQWinOptGrp* cJQWinCtrlMgr::CreateOptionGroup(uint32 id, const cIJQString* caption, const cJQRect* rect) {
  cIJQWinOptGrp* group = JQWinMakeOptionGroup();
  if (!group) return nullptr;
  cIJQWin* window = group->GetWindow();
  window->SetID(id);
  if (caption)
    window->SetCaption(*caption);
  else
    window->SetCaption(cJQString());
  // Without a rectangle the area is left as the class made it, and the auto fill below uses 128 in
  // place of the height.
  if (rect) window->SetArea(rect->left, rect->top, rect->right, rect->bottom);
  JQWinStyleOptionGroup(this, group);
  group->SetAutoFill(0, rect ? rect->Height() : 128);
  return group;
}

cIJQWinSlider* cJQWinCtrlMgr::CreateSlider(uint32 id, sint32 orientation, sint32 minimum, sint32 maximum,
                                           sint32 value) {
  cIJQWinSlider* slider = CreateByClass<cIJQWinSlider>(kJQWinSliderClassID, kIIDJQWinSlider);
  if (!slider) {
    cJQWinSlider* made = new (std::nothrow) cJQWinSlider();
    if (!made) return nullptr;
    slider = made;
    slider->AddRef();
  }
  slider->GetWindow()->SetID(id);
  slider->SetOrientation(orientation);
  // Only orientation 1 picks the horizontal thumb; any other value gets the vertical one. The
  // limits are set ahead of the value, so the value meets its final range and not the class
  // default.
  slider->SetThumbImage(GetImage(orientation == 1 ? kSliderImageH : kSliderImageV), nullptr);
  slider->SetMin(minimum);
  slider->SetMax(maximum);
  slider->SetValue(value);
  return slider;
}

cIJQWinScrollbar* cJQWinCtrlMgr::CreateScrollbar(uint32 id, sint32 orientation, sint32 minimum, sint32 maximum,
                                                 sint32 value) {
  cIJQWinScrollbar* bar = CreateByClass<cIJQWinScrollbar>(kJQWinScrollbarClassID, kIIDJQWinScrollbar);
  if (!bar) {
    cJQWinScrollbar* made = new (std::nothrow) cJQWinScrollbar();
    if (!made) return nullptr;
    bar = made;
    bar->AddRef();
  }
  bar->GetWindow()->SetID(id);
  // Orientation, thumb and limits belong to the slider inside the bar, but the value is set
  // through the bar itself. One thumb image serves both orientations.
  cIJQWinSlider* slider = bar->GetSlider();
  slider->SetOrientation(orientation);
  slider->SetThumbImage(GetImage(kScrollbarImage), nullptr);
  slider->SetMin(minimum);
  slider->SetMax(maximum);
  bar->SetValue(value);
  return bar;
}

cIJQWinSpinner* cJQWinCtrlMgr::CreateSpinner(uint32 id, sint32 digitPlacement, sint32 minimum, sint32 maximum,
                                             sint32 step, sint32 value) {
  cIJQWinSpinner* spinner = CreateByClass<cIJQWinSpinner>(kJQWinSpinnerClassID, kIIDJQWinSpinner);
  if (!spinner) {
    cJQWinSpinner* made = new (std::nothrow) cJQWinSpinner();
    if (!made) return nullptr;
    spinner = made;
    spinner->AddRef();
  }
  spinner->SetButtonImageRect(GetImage(kSpinnerImageID), nullptr);
  spinner->SetRange(minimum, maximum);
  spinner->SetValue(value);
  spinner->SetStep(step);
  spinner->SetDigitsPlacement(digitPlacement);
  // The first two edges are dark and the last two light, unlike the option group, where only one
  // edge is light. Colours are resolved now, so a later SetColor does not reach a spinner already
  // made.
  const uint32 dark = GetColorNative(kColorDarkEdge), light = GetColorNative(kColorLightEdge);
  spinner->SetEdgeColorsNative(dark, dark, light, light);
  spinner->SetTextColorNative(2, GetColorNative(kColorButtonFace));
  spinner->GetWindow()->SetID(id);
  return spinner;
}
// -- Text entry presets.

cIJQWinLineInput* cJQWinCtrlMgr::CreateLineInput(uint32 id, bool editable) {
  cIJQWinLineInput* input = CreateByClass<cIJQWinLineInput>(kJQWinLineInputClassID, kIIDJQWinLineInput);
  if (!input) {
    cJQWinLineInput* made = new (std::nothrow) cJQWinLineInput(true);
    if (!made) return nullptr;
    input = made;
    input->AddRef();
  }
  // Set for both paths, since the directly made input is constructed with true whatever the caller
  // asked for.
  input->SetEditable(editable);
  input->SetOutlineStyle(2);
  input->SetOutlineColorNative(0, GetColorNative(kColorDarkEdge));
  input->SetOutlineColorNative(1, GetColorNative(kColorLightEdge));
  input->GetWindow()->SetID(id);
  return input;
}

// The text edit of the style 0xE8963E41: multi-line, the control colours.
static cIJQWinTextEdit* JQWinMakeTextEdit(cJQWinCtrlMgr* mgr) {
  cIJQWinTextEdit* edit = CreateByClass<cIJQWinTextEdit>(kJQWinTextEditClassID, kIIDJQWinTextEdit);
  if (!edit) {
    cJQWinTextEdit* made = new (std::nothrow) cJQWinTextEdit(kTextEditFactoryFlags);
    if (!made) return nullptr;
    edit = made;
    edit->AddRef();
  }
  edit->SetFont(mgr->GetFont(kDefaultFontID));
  // The flag is taken off explicitly because the edit may come from the factory or from the
  // constructor with its own flags. The single-line style puts it back on afterwards.
  edit->RemoveFlags(kTextEditSingleLine);
  edit->SetFillColorNative(mgr->GetColorNative(kColorFill));
  edit->SetHighlightColor(mgr->GetColorNative(kColorHighlight));
  edit->SetColorNative(kTextEditColorHilited, mgr->GetColorNative(kColorTextSelected));
  // One colour serves text, caret and outline, so changing that id alters the three together for
  // edits made later.
  const uint32 c = mgr->GetColorNative(kColorTextEdit);
  edit->SetColorNative(kTextEditColorText, c);
  edit->SetTextColorNative(c);
  edit->SetCaretColor(c);
  edit->SetOutline(true, c);
  return edit;
}

// -- Standard controls by style id.

bool cJQWinCtrlMgr::CreateStandardControl(uint32 styleId, uint32 iid, void** out) {
  if (!out) return false;
  cIJQUnknown* made = nullptr;
  switch (styleId) {
    case kStyleText: {
      cJQString empty;
      made = CreateText(0, &empty);
      break;
    }
    case kStyleImageWindow: {
      // Built directly instead of through CreateImageWindow, so neither an id nor an image is set.
      // The cast in the fallback goes through the same interface the factory path yields.
      made = CreateByClass<cIJQWinBMP>(kJQWinBMPClassID, kIIDJQWinBMP);
      if (!made) {
        cJQWinBMP* bmp = new (std::nothrow) cJQWinBMP();
        if (bmp) {
          made = static_cast<cIJQWinBMP*>(bmp);
          made->AddRef();
        }
      }
      break;
    }
    // Value controls.
    case kStyleScrollbarH:
      // Orientation 1 is horizontal and 2 vertical. The bar covers 0 to 200 and starts in the
      // middle, at 100.
      made = CreateScrollbar(0, 1, 0, 200, 100);
      break;
    case kStyleScrollbarV:
      made = CreateScrollbar(0, 2, 0, 200, 100);
      break;
    case kStyleOptionGroup: {
      cIJQWinOptGrp* group = JQWinMakeOptionGroup();
      if (group) JQWinStyleOptionGroup(this, group);
      made = group;
      break;
    }
    // ---- Buttons and the generic window.
    case kStylePushButton:
    case kStylePushButton2:
    case kStyleToggleButton:
    case kStyleToggleButton2: {
      cJQString empty;
      if (styleId == kStylePushButton) made = CreatePushButton(0, &empty, nullptr, nullptr, 0);
      if (styleId == kStylePushButton2) made = CreateButton(kBtnKindStandard, 0, &empty, nullptr, nullptr, 0);
      if (styleId == kStyleToggleButton) made = CreateToggleButton(0, &empty, nullptr, nullptr, 0);
      if (styleId == kStyleToggleButton2) made = CreateButton(kBtnKindToggle, 0, &empty, nullptr, nullptr, 0);
      break;
    }
    case kStyleImageButton:
      made = CreateImageCheckButton(kImageButtonImageID);
      break;
    case kStyleImageCheckButton:
      made = CreateImageCheckButton(kImageCheckButtonImageID);
      break;
    case kStyleGeneric: {
      made = CreateByClass<cIJQWinGen>(kJQWinGenClassID, kIIDJQWinGen);
      if (!made) {
        cJQWinGen* gen = new (std::nothrow) cJQWinGen();
        if (gen) {
          made = static_cast<cIJQWinGen*>(gen);
          made->AddRef();
        }
      }
      break;
    }
    // Text entry.
    case kStyleLineInput:
      made = CreateLineInput(0, true);
      break;
    case kStyleTextEdit:
      made = JQWinMakeTextEdit(this);
      break;
    case kStyleLineTextEdit: {
      cIJQWinTextEdit* edit = nullptr;
      // This goes back through CreateControl so that a handler which supplies its own text edit
      // also supplies the base of the single-line one. A handler's edit then gets the same font,
      // flag and size as the built-in one.
      if (!CreateControl(kStyleTextEdit, kIIDJQWinTextEdit, reinterpret_cast<void**>(&edit)) || !edit) return false;
      cIJQFont* font = GetFont(kDefaultFontID);
      // The height is one and a half text lines, cut to a whole number: a line height of 15 gives
      // 22.5 and so 22. Without a font it is 16.
      const sint32 height = font ? sint32(font->GetLineHeight(0, 0) * 1.5) : 16;
      edit->SetFont(font);
      edit->AddFlags(kTextEditSingleLine);
      edit->SetArea(0, 0, 16, height);
      edit->FitHeightToLines();
      made = edit;
      break;
    }
    // Lists.
    case kStyleListBox:
      made = JQWinMakeStyledListBox(this);
      break;
    default:
      // An unknown style leaves out untouched.
      return false;
  }
  if (!made) return false;
  // QueryInterface adds the caller's reference and the Release drops the one from creation, so a
  // new control goes from 1 to 2 and back to 1. If the interface is not supported, the same
  // Release frees the control and the answer is false.
  const bool answered = made->QueryInterface(iid, out);
  made->Release();
  return answered;
}

// Returned without an AddRef, so the first reference is up to the caller. The cast names the
// service side because the manager has two base classes.
cIJQUnknown* JQNewWinCtrlMgr() {
  cJQWinCtrlMgr* mgr = new (std::nothrow) cJQWinCtrlMgr();
  return mgr ? static_cast<cIJQSystemService*>(mgr) : nullptr;
}
