// The file browser's parts: making and laying them out, the look-in box and
// its drop-down list, the painted pictures, the background and the messages
// of the parts.
#include <algorithm>
#include <new>

#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQPaintContextIf.h"
#include "fonts/JQFontIf.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQGraphicsCanvasIf.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinFileBrowser.h"
#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinText.h"
#include "ui/controls/JQWinTextEdit.h"

namespace {

// One row of the part table. CreateParts hands each row to MakePart, and the switch there sets up
// the part by its id.
struct sFBPartLayout {
  uint32 id;
  uint32 classId;
  uint32 iid;
  // Left, top, right and bottom inside the browser window: {64, 4, 310, 26} is 246 wide and 22
  // high.
  cJQRect area;
};

// The parts CreateParts makes, in the order of making.
constexpr sFBPartLayout kFBParts[] = {
    {kFileBrowserLookInBox, kJQWinGridClassID, kIIDJQWinGrid, {64, 4, 310, 26}},
    {kFileBrowserLookInButton, kJQWinBtnClassID, kIIDJQWinBtn, {312, 7, 326, 25}},
    {kFileBrowserFileList, kJQWinGridClassID, kIIDJQWinGrid, {4, 32, 390, 170}},
    {kFileBrowserUpButton, kJQWinBtnClassID, kIIDJQWinBtn, {335, 4, 356, 26}},
    {kFileBrowserNewFolderButton, kJQWinBtnClassID, kIIDJQWinBtn, {360, 4, 381, 26}},
    {kFileBrowserNameEdit, kJQWinTextEditClassID, kIIDJQWinTextEdit, {86, 180, 302, 200}},
    {kFileBrowserTypeCombo, kJQWinComboClassID, kIIDJQWinCombo, {86, 210, 302, 230}},
    {kFileBrowserOKButton, kJQWinBtnClassID, kIIDJQWinBtn, {316, 178, 390, 200}},
    {kFileBrowserCancelButton, kJQWinBtnClassID, kIIDJQWinBtn, {316, 208, 390, 230}},
    {kFileBrowserLookInLabel, kJQWinTextClassID, kIIDJQWinText, {8, 4, 64, 24}},
    {kFileBrowserNameLabel, kJQWinTextClassID, kIIDJQWinText, {8, 180, 86, 200}},
    {kFileBrowserTypeLabel, kJQWinTextClassID, kIIDJQWinText, {8, 210, 86, 230}},
};

// The part constructed directly when the framework cannot make its class,
// as the interface asked for.
void* FBConstructPart(uint32 classId) {
  // Each case takes one reference, which the mParts slot later owns. The cast to the interface
  // must come before the pointer turns into void*, because FBUnknownOf casts it back to exactly
  // that interface and the object's own address may differ. A failed allocation gives null.
  switch (classId) {
    case kJQWinGridClassID: {
      auto* grid = new (std::nothrow) cJQWinGrid(kGridStyleDefault);
      if (grid) grid->AddRef();
      return grid ? static_cast<cIJQWinGrid*>(grid) : nullptr;
    }
    case kJQWinBtnClassID: {
      auto* button = new (std::nothrow) cJQWinBtn();
      if (button) button->AddRef();
      return button ? static_cast<cIJQWinBtn*>(button) : nullptr;
    }
    case kJQWinTextEditClassID: {
      auto* edit = new (std::nothrow) cJQWinTextEdit(kTextEditFactoryFlags);
      if (edit) edit->AddRef();
      return edit ? static_cast<cIJQWinTextEdit*>(edit) : nullptr;
    }
    case kJQWinComboClassID: {
      auto* combo = new (std::nothrow) cJQWinCombo(true);
      if (combo) combo->AddRef();
      return combo ? static_cast<cIJQWinCombo*>(combo) : nullptr;
    }
    case kJQWinTextClassID: {
      auto* text = new (std::nothrow) cJQWinText();
      if (text) text->AddRef();
      return text ? static_cast<cIJQWinText*>(text) : nullptr;
    }
    default:
      return nullptr;
  }
}

// The part interface's cIJQUnknown face and its window.
cIJQUnknown* FBUnknownOf(uint32 classId, void* part, cIJQWin** window) {
  // The void* carries no type, so classId must be the one the part was made with. A class added to
  // the table needs a case here as well as in FBConstructPart, since MakePart uses the window
  // found here.
  switch (classId) {
    case kJQWinGridClassID:
      *window = static_cast<cIJQWinGrid*>(part)->GetWindow();
      return static_cast<cIJQWinGrid*>(part);
    case kJQWinBtnClassID:
      *window = static_cast<cIJQWinBtn*>(part)->GetWindow();
      return static_cast<cIJQWinBtn*>(part);
    case kJQWinTextEditClassID:
      *window = static_cast<cIJQWinTextEdit*>(part)->GetWindow();
      return static_cast<cIJQWinTextEdit*>(part);
    case kJQWinComboClassID:
      *window = static_cast<cIJQWinCombo*>(part)->GetWindow();
      return static_cast<cIJQWinCombo*>(part);
    case kJQWinTextClassID:
      *window = static_cast<cIJQWinText*>(part)->GetWindow();
      return static_cast<cIJQWinText*>(part);
    default:
      *window = nullptr;
      return nullptr;
  }
}

}  // namespace

// Makes one part and stores it, but does not add it as a child: the caller does that with
// AddChild. False means an unknown id, a part switched off, one that exists already, or a failure
// to make it.
bool cJQWinFileBrowser::MakePart(uint32 id, uint32 classId, uint32 iid, const cJQRect& area) {
  const sint32 index = PartIndex(id);
  if (index < 0 || !mPartEnabled[index] || mParts[index]) return false;
  void* part = nullptr;
  cIJQFrameWork* framework = JQFrameWorkInstance();
  cIJQCOM* com = framework ? framework->GetCOM() : nullptr;
  // The framework's class factory is tried first. A missing framework, a failed call or an empty
  // result all lead to direct construction.
  if (!com || !com->CreateObject(classId, iid, &part) || !part) part = FBConstructPart(classId);
  if (!part) return false;
  cIJQWin* window = nullptr;
  // The slot takes over the reference that came with the part, so nothing is released here.
  // EnableChild and CloseDriveList give it back.
  mParts[index] = FBUnknownOf(classId, part, &window);
  mPartWindows[index] = window;
  window->SetID(id);
  window->SetAreaRect(area);
  window->SetOwner(this);
  return true;
}

// Parts that are switched off or already made are skipped, so a second call adds only what is
// still absent. The drop-down list is not in the table; OpenDriveList makes it on demand. The
// result is true even when a part could not be made.
bool cJQWinFileBrowser::CreateParts() {
  cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr();
  const uint32 black = MapRGB(0, 0, 0), white = MapRGB(255, 255, 255);
  for (const sFBPartLayout& layout : kFBParts) {
    if (!MakePart(layout.id, layout.classId, layout.iid, layout.area)) continue;
    const sint32 index = PartIndex(layout.id);
    if (index < 0) continue;
    cIJQWin* window = mPartWindows[index];
    switch (layout.id) {
      case kFileBrowserLookInBox: {
        auto* box = static_cast<cIJQWinGrid*>(mParts[index]);
        // Two columns: ShowLookInRow puts the icon in column 0 and the text in column 1.
        box->SetListMode(2, 0, true);
        if (mpFont) box->SetFont(mpFont);
        box->SetGridLineColorsNative(kGridNoColor, kGridNoColor);
        box->SetFillColorNative(white);
        box->SetMargins(1, 1, 1, 1);
        box->SetOutline(mbOutline, 0);
        box->SetColorNative(black, 0);
        box->SetColorNative(white, 1);
        box->RemoveStyle(kGridCellWrap);
        box->RemoveStyle(kGridHScroll);
        box->RemoveStyle(kGridVScroll);
        box->AddStyle(kGridCellOverlap);
        // Replaces the height from the table, so the box follows the row height. OpenDriveList
        // adds the same 2 pixels to the height of its list.
        window->SetHeight(mnRowHeight + 2);
        box->SetStyleRecord(-1, -1, mStyles[3]);
        break;
      }
      case kFileBrowserLookInButton: {
        auto* button = static_cast<cIJQWinBtn*>(mParts[index]);
        button->SetStyle(kBtnAutoSize, false);
        cIJQDrawSurface* image = ctrl ? ctrl->GetImage(kFileBrowserArrowImageID) : nullptr;
        // The manager's image is borrowed while a painted one comes with a reference of its own.
        // Taking one here lets both end in the same Release below.
        if (image)
          image->AddRef();
        else
          image = MakeLookInArrowImage();
        if (image) {
          const cJQRect whole{0, 0, image->GetWidth(), image->GetHeight()};
          button->SetImage(kBtnKindStandard, image, &whole);
          image->Release();
        }
        break;
      }
      case kFileBrowserFileList: {
        auto* list = static_cast<cIJQWinGrid*>(mParts[index]);
        list->SetListMode(mnColumnCount, 1, false);
        if (mpFont) list->SetFont(mpFont);
        // A set flag turns the lines off: the line colour is used only while its flag is false.
        list->SetGridLineColorsNative(mbColumnLineFlag ? kGridNoColor : MapColor(mnColumnLineColor),
                                      mbRowLineFlag ? kGridNoColor : MapColor(mnRowLineColor));
        list->SetFillColorNative(white);
        list->SetColorNative(black, 0);
        list->SetColorNative(white, 1);
        list->SetMargins(1, 1, 1, 1);
        list->SetOutline(mbOutline, 0);
        list->RemoveStyle(kGridHScroll);
        list->AddStyle(kGridCellOverlap);
        break;
      }
      case kFileBrowserUpButton:
      case kFileBrowserNewFolderButton: {
        auto* button = static_cast<cIJQWinBtn*>(mParts[index]);
        button->SetStyle(kBtnAutoSize, false);
        // Slots 0 to 3 of mButtonImages belong to OK, Cancel, up and new folder, the same order as
        // kButtonOf in SetButtonImage. An empty slot leaves the button without a picture.
        if (cIJQDrawSurface* image = mButtonImages[layout.id == kFileBrowserUpButton ? 2 : 3]) {
          button->ReplaceImage(image);
          button->SetImage(kBtnKindStandard, image, nullptr);
        }
        break;
      }
      case kFileBrowserNameEdit: {
        auto* edit = static_cast<cIJQWinTextEdit*>(mParts[index]);
        edit->AddFlags(kTextEditSingleLine);
        edit->AddFlags(kTextEditNotifyChange);
        edit->SetFont(mpFont);
        edit->SetColorNative(kTextEditColorText, black);
        edit->SetColorNative(kTextEditColorTextBkg, white);
        edit->SetColorNative(kTextEditColorHilited, white);
        edit->SetColorNative(kTextEditColorHilitedBkg, black);
        break;
      }
      case kFileBrowserTypeCombo: {
        auto* combo = static_cast<cIJQWinCombo*>(mParts[index]);
        combo->SetEditable(false);
        combo->SetFont(mpFont);
        window->SetFillColorNative(white);
        // The combo joins the children before its colours and items are set, so this case must end
        // with continue. A break would reach the AddChild after the switch and add the window a
        // second time.
        AddChild(window);
        combo->SetColorNative(0, black);
        combo->SetColorNative(2, white);
        combo->SetColorNative(3, black);
        // The item position equals the index into mTypeNames, which is why ProcessMessage can
        // compare the combo's selection directly with mnCurrentType.
        for (size_t t = 0; t < mTypeNames.size(); ++t) combo->InsertItem(mTypeNames[t], sint32(t), 0);
        combo->SetSelection(mnCurrentType, false);
        continue;  // added already
      }
      case kFileBrowserOKButton:
      case kFileBrowserCancelButton: {
        auto* button = static_cast<cIJQWinBtn*>(mParts[index]);
        window->SetCaption(cJQString(layout.id == kFileBrowserOKButton ? "OK" : "Cancel"));
        button->SetImage(kBtnKindStandard, nullptr, nullptr);
        button->SetStyle(kBtnAutoSize, false);
        if (cIJQDrawSurface* image = mButtonImages[layout.id == kFileBrowserOKButton ? 0 : 1]) button->ReplaceImage(image);
        break;
      }
      // Any id without a case of its own lands here and is cast to a text part, so a new kind of
      // part in the table needs its own case.
      default: {  // the labels
        auto* label = static_cast<cIJQWinText*>(mParts[index]);
        const char* caption = layout.id == kFileBrowserLookInLabel ? "Look in:"
                              : layout.id == kFileBrowserNameLabel ? "File name:"
                                                                 : "Files of type:";
        window->SetCaption(cJQString(caption));
        label->SetTextColorNative(black);
        label->SetStyle(kWinTextOpaque, false);
        break;
      }
    }
    AddChild(window);
  }
  return true;
}

// ---- Parts switched on and off, images -----------------------------------------------------

void cJQWinFileBrowser::EnableChild(uint32 id, bool on) {
  // Switching a part on only records it; the part appears with the next CreateParts. Switching it
  // off also removes an existing part at once, and an unknown id is ignored.
  const sint32 index = PartIndex(id);
  if (index < 0) return;
  if (mPartEnabled[index] == uint8(on)) return;
  mPartEnabled[index] = on;
  // The file list and the drop-down list survive being switched off. For them the flag only stops
  // MakePart from making a new one.
  if (on || id == kFileBrowserFileList || id == kFileBrowserLookInList || !mParts[index]) return;
  // The window goes out of the children before the Release, because it belongs to the part and may
  // end with it.
  RemoveChild(mPartWindows[index]);
  mParts[index]->Release();
  mParts[index] = nullptr;
  mPartWindows[index] = nullptr;
}

void cJQWinFileBrowser::SetListIcon(uint32 index, cIJQDrawSurface* surface) {
  // Valid slots are 0 to 6. Setting the surface already held changes nothing, so its reference
  // count stays right.
  if (index >= 7 || mListIcons[index] == surface) return;
  if (surface) surface->AddRef();
  // Drive rows point at the icons without a count: they follow the new one.
  for (sDriveRow* row : mDriveList) {
    // This has to run while mListIcons still holds the old pointer. Later than that, the rows
    // showing the old icon could not be found and would point at a released surface.
    if (row->icon == mListIcons[index]) row->icon = surface;
  }
  if (mListIcons[index]) mListIcons[index]->Release();
  mListIcons[index] = surface;
}

// Keeps its own reference, so the caller still has to release the one it holds. Slots run from 0
// to 3.
void cJQWinFileBrowser::SetButtonImage(uint32 index, cIJQDrawSurface* surface) {
  if (index >= 4 || mButtonImages[index] == surface) return;
  if (surface) surface->AddRef();
  if (mButtonImages[index]) mButtonImages[index]->Release();
  mButtonImages[index] = surface;
  static constexpr uint32 kButtonOf[4] = {kFileBrowserOKButton, kFileBrowserCancelButton, kFileBrowserUpButton,
                                          kFileBrowserNewFolderButton};
  // A button that does not exist yet is passed over; CreateParts gives it the stored picture when
  // it is made.
  if (auto* button = static_cast<cIJQWinBtn*>(mParts[PartIndex(kButtonOf[index])])) button->ReplaceImage(surface);
}

// ---- Background ----------------------------------------------------------------------------

void cJQWinFileBrowser::SetBackgroundColor(uint32 argb) {
  // Draw prefers a background image, so this colour shows only while no image is set.
  mnBackgroundColor = argb;
  mbDrawBackground = true;
  Invalidate();
}

void cJQWinFileBrowser::SetBackgroundColorNative(uint32 pixel) {
  // Stored as ARGB like in SetBackgroundColor, since Draw hands the value to the paint context in
  // that form.
  mnBackgroundColor = UnmapColor(pixel);
  mbDrawBackground = true;
  Invalidate();
}

void cJQWinFileBrowser::SetBackgroundImage(cIJQDrawSurface* surface) {
  // The same surface again skips the exchange of references but still turns the background on and
  // repaints. Null drops the image, and Draw goes back to the background colour.
  if (surface != mpBackgroundImage) {
    if (surface) surface->AddRef();
    if (mpBackgroundImage) mpBackgroundImage->Release();
    mpBackgroundImage = surface;
  }
  mbDrawBackground = true;
  Invalidate();
}

void cJQWinFileBrowser::SetBackgroundTransparent(bool on) {
  // The colour and the image are kept, so turning transparency off again shows the background that
  // was set before.
  mbDrawBackground = !on;
  if (on) {
    SetFlag(winflag_pbufftrans, true);
    SetFlag(winflag_pbufferase, true);
  }
  Invalidate();
}

bool cJQWinFileBrowser::Draw() {
  if (mbDrawBackground) {
    if (cIJQPaintContext* pc = GetDrawContext()) {
      const cJQDrawRect all{0, 0, GetWidth(), GetHeight()};
      pc->PushAttributes();
      if (mpBackgroundImage) {
        pc->SetColor(0xFFFFFFFF);
        // The source is the whole image and the target the whole window, so an image of another
        // size is stretched, not tiled.
        pc->DrawImage(mpBackgroundImage, {0, 0, mpBackgroundImage->GetWidth(), mpBackgroundImage->GetHeight()}, all);
      } else {
        pc->SetColor(mnBackgroundColor);
        pc->FillRect(all);
      }
      pc->PopAttributes();
    }
  }
  // Pending changes are worked off here even when no background is drawn. The flag is cleared
  // last, so a request raised during the two calls counts as served.
  if (mbUpdateNeeded) {
    PrepareUpdate();
    Refresh();
    mbUpdateNeeded = false;
  }
  return true;
}

// ---- Pictures ------------------------------------------------------------------------------

cIJQDrawSurface* cJQWinFileBrowser::MakeSurface(sint32 width, sint32 height) {
  // 32-bit like the screen, so that the window's MapRGB values fit it.
  cIJQDrawSurface* surface = nullptr;
  // The canvas service is tried first; without it, or when it yields nothing, a surface is made
  // directly and asked for the interface. The caller receives one reference and must release it.
  cIJQCanvas* canvas = JQGetGraphicsCanvasService();
  if (!canvas || !canvas->CreateDrawSurface(&surface) || !surface) {
    surface = nullptr;
    cIJQUnknown* object = JQNewDrawSurface();
    if (!object || !object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&surface)) || !surface) {
      return nullptr;
    }
  }
  // A surface without its pixels is of no use to the callers, so it is released and they see null.
  if (!surface->Create(width, height, kPixelFormatA8R8G8B8, 32)) {
    surface->Release();
    return nullptr;
  }
  return surface;
}

void cJQWinFileBrowser::MakeListIcon(uint32 index) {
  cIJQDrawSurface* surface = MakeSurface(18, 17);
  if (!surface) return;
  cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr();
  cIJQDrawSurface* strip = ctrl ? ctrl->GetImage(kFileBrowserIconStripID) : nullptr;
  if (strip) {
    // The strip holds the icons side by side, each 18 wide and 17 high: index 3 copies the columns
    // from 54 up to 72.
    surface->Blit(strip, {sint32(18 * index), 0, sint32(18 * index) + 18, 17}, {0, 0, 18, 17}, nullptr);
    surface->SetColorKeyPixel(MapRGB(255, 0, 255));
  } else {
    PaintListIcon(surface, index);
  }
  SetListIcon(index, surface);
  // SetListIcon took its own reference, so the one from MakeSurface is given back here.
  surface->Release();
}

void cJQWinFileBrowser::PaintListIcon(cIJQDrawSurface* s, uint32 index) {
  const uint32 magenta = MapRGB(255, 0, 255);
  // Magenta marks the see-through pixels, so the picture has to cover it wherever something should
  // show. The strip icons use the same key.
  s->Fill(magenta, nullptr);
  s->SetColorKeyPixel(magenta);
  const uint32 black = MapRGB(0, 0, 0), yellow = MapRGB(255, 248, 144), white = MapRGB(255, 255, 255);
  const auto box = [s](sint32 l, sint32 t, sint32 r, sint32 b, uint32 pixel) {
    s->FillRectCoords(pixel, l, t, r, b, nullptr);
  };
  const auto line = [s](sint32 x0, sint32 y0, sint32 x1, sint32 y1, uint32 pixel) {
    s->DrawLine(x0, y0, x1, y1, pixel, 1);
  };
  // Shared by the parent entry and the plain folder. The black lines come after the yellow areas,
  // and the white line last lights the top edge of the body.
  const auto folder = [&]() {
    // A tab and a body, outlined in black, light yellow inside.
    box(2, 4, 8, 6, yellow);
    line(2, 3, 7, 3, black);
    line(1, 4, 1, 14, black);
    line(8, 4, 9, 5, black);
    box(2, 6, 16, 14, yellow);
    line(1, 5, 16, 5, black);
    line(16, 5, 16, 14, black);
    line(1, 14, 16, 14, black);
    line(2, 6, 15, 6, white);
  };
  switch (index) {
    case 0:  // parent entry: a folder with a bent arrow
      folder();
      line(11, 8, 11, 12, black);
      line(8, 8, 11, 8, black);
      line(9, 7, 9, 9, black);
      line(8, 8, 8, 8, black);
      break;
    case 1:
      folder();
      break;
    case 2: {  // a page with a turned corner
      box(4, 1, 11, 16, white);
      box(11, 5, 14, 16, white);
      line(3, 1, 10, 1, black);
      line(3, 1, 3, 16, black);
      line(3, 16, 14, 16, black);
      line(14, 5, 14, 16, black);
      line(10, 1, 14, 5, black);
      line(10, 1, 10, 5, MapRGB(127, 120, 127));
      line(10, 5, 14, 5, MapRGB(127, 120, 127));
      for (sint32 y = 7; y <= 13; y += 2) line(5, y, 12, y, MapRGB(191, 184, 191));
      break;
    }
    default: {  // drives: a grey box with a green light; the network drive with a yellow mark
      // Lighter lines at the top and left and darker ones at the bottom and right make the box
      // look raised. Index 3 is this plain box; 4, 5 and 6 each get one extra mark below.
      box(1, 6, 17, 13, MapRGB(191, 191, 191));
      line(1, 6, 16, 6, MapRGB(208, 208, 208));
      line(1, 6, 1, 12, MapRGB(208, 208, 208));
      line(1, 13, 16, 13, MapRGB(112, 112, 112));
      line(16, 6, 16, 13, MapRGB(112, 112, 112));
      box(3, 10, 12, 11, MapRGB(144, 144, 144));
      // Index 5 gets a darker lamp, but the bright line that follows is drawn on its top edge for
      // every drive.
      box(13, 9, 15, 11, index == 5 ? MapRGB(0, 120, 0) : MapRGB(0, 200, 0));
      line(13, 9, 14, 9, MapRGB(0, 248, 0));
      if (index == 4) box(3, 2, 7, 6, MapRGB(255, 255, 0));
      if (index == 5) box(4, 7, 10, 9, MapRGB(175, 176, 175));
      if (index == 6) line(3, 8, 11, 8, MapRGB(127, 120, 127));
      break;
    }
  }
}

cIJQDrawSurface* cJQWinFileBrowser::MakeLookInArrowImage() {
  cIJQDrawSurface* s = MakeSurface(64, 15);
  if (!s) return nullptr;
  const uint32 magenta = MapRGB(255, 0, 255), black = MapRGB(0, 0, 0);
  s->Fill(magenta, nullptr);
  s->SetColorKeyPixel(magenta);
  // The same arrow in four frames of 16 pixels. Each row starts one pixel further right and ends
  // one earlier: in the second frame they run 20 to 27, 21 to 26, 22 to 25 and 23 to 24, which
  // forms the downward point.
  for (sint32 x0 = 4; x0 < 64; x0 += 16) {
    s->DrawLine(x0, 5, x0 + 7, 5, black, 1);
    s->DrawLine(x0 + 1, 6, x0 + 6, 6, black, 1);
    s->DrawLine(x0 + 2, 7, x0 + 5, 7, black, 1);
    s->DrawLine(x0 + 3, 8, x0 + 4, 8, black, 1);
  }
  return s;
}

cIJQDrawSurface* cJQWinFileBrowser::MakeToolButtonImage(uint32 kind) {
  cIJQDrawSurface* s = MakeSurface(84, 22);
  if (!s) return nullptr;
  const uint32 magenta = MapRGB(255, 0, 255), black = MapRGB(0, 0, 0), white = MapRGB(255, 255, 255);
  const uint32 grey = MapRGB(125, 125, 125), light = MapRGB(170, 170, 170), yellow = MapRGB(255, 248, 144);
  s->Fill(magenta, nullptr);
  s->SetColorKeyPixel(magenta);
  // Four frames of 21 by 22 pixels, the size the table gives the up and new-folder buttons.
  for (sint32 frame = 0; frame < 4; ++frame) {
    const sint32 x = frame * 21;
    // Frames 2 and 3 (pressed) draw the picture one pixel lower and right.
    const sint32 d = frame == 2 ? 1 : 0;
    // Frame 3 keeps the picture in place, as d is 1 for frame 2 alone, and gets a light and dark
    // edge around it instead.
    if (frame == 3) {
      s->DrawLine(x, 0, x + 20, 0, white, 1);
      s->DrawLine(x, 0, x, 21, white, 1);
      s->DrawLine(x, 21, x + 20, 21, MapRGB(100, 100, 100), 1);
      s->DrawLine(x + 20, 0, x + 20, 21, MapRGB(100, 100, 100), 1);
    }
    // Top left corner of the folder; everything below is placed from it. Frame 0 gives l = 3 and t
    // = 6, frame 2 starts at x = 42 and gives l = 46 and t = 7.
    const sint32 l = x + 3 + d, t = 6 + d;
    s->FillRectCoords(yellow, l + 1, t + 2, l + 13, t + 11, nullptr);
    s->FillRectCoords(light, l + 1, t + 1, l + 6, t + 2, nullptr);
    s->DrawLine(l, t, l + 5, t, black, 1);
    s->DrawLine(l, t, l, t + 11, black, 1);
    s->DrawLine(l, t + 11, l + 13, t + 11, black, 1);
    s->DrawLine(l + 13, t + 2, l + 13, t + 11, black, 1);
    s->DrawLine(l + 6, t + 2, l + 13, t + 2, grey, 1);
    // Kind 2 is the up button, the same number as its slot in mButtonImages; any other value draws
    // the star.
    if (kind == 2) {
      // An arrow pointing up, over the folder's right half.
      s->DrawLine(l + 9, t - 4, l + 9, t + 7, black, 1);
      s->DrawLine(l + 7, t - 2, l + 11, t - 2, black, 1);
      s->DrawLine(l + 8, t - 3, l + 10, t - 3, black, 1);
    } else {
      // A star for the new folder.
      s->DrawLine(l + 12, t - 5, l + 12, t + 1, black, 1);
      s->DrawLine(l + 9, t - 2, l + 15, t - 2, black, 1);
      s->DrawLine(l + 10, t - 4, l + 14, t, black, 1);
      s->DrawLine(l + 14, t - 4, l + 10, t, black, 1);
    }
  }
  return s;
}

// ---- Look-in box and list ------------------------------------------------------------------

void cJQWinFileBrowser::ShowLookInRow() {
  cIJQWinGrid* box = GetLookInBox();
  // Without a box or a valid row the box keeps what it shows.
  if (!box || mnLookInRow < 0 || mnLookInRow >= sint32(mDriveList.size())) return;
  const sDriveRow& row = *mDriveList[size_t(mnLookInRow)];
  box->ClearSelection();
  sint32 iconWidth = 0;
  if (row.icon) {
    box->SetCellImage(0, 0, row.icon, 1);
    box->SetStyleRecord(0, 0, mStyles[2]);
    iconWidth = row.icon->GetWidth() + 2;
    box->SetColumnsWidth(0, 1, iconWidth);
  }
  // The text gets what the icon column leaves, less 3 pixels. A box 246 wide with an 18 pixel icon
  // has an icon column of 20 and 223 left for text.
  const sint32 width = mPartWindows[PartIndex(kFileBrowserLookInBox)]->GetWidth() - iconWidth - 3;
  // Measured with the font of style 3, the style the text cell gets below, so that the cut matches
  // what is drawn.
  const cJQString text = FitText(row.text, width, StyleFontOrDefault(3));
  box->SetCellText(1, 0, text.ToChar(), sint32(text.Length()), 1, false);
  box->SetStyleRecord(1, 0, mStyles[3]);
  box->UpdateLayout();
}

bool cJQWinFileBrowser::OpenDriveList() {
  const sint32 index = PartIndex(kFileBrowserLookInList);
  cIJQWin* boxWindow = mPartWindows[PartIndex(kFileBrowserLookInBox)];
  // Fails when the list is open already or when there is no look-in box to hang it under.
  if (mParts[index] || !boxWindow) return false;
  const sint32 n = sint32(mDriveList.size());
  const bool scrolls = n > mnDriveListSize;
  const sint32 shown = scrolls ? mnDriveListSize : n;
  // The empty area is only a placeholder; the real one depends on the box and the number of rows
  // and is set below.
  if (!MakePart(kFileBrowserLookInList, kJQWinGridClassID, kIIDJQWinGrid, {})) return false;
  auto* list = static_cast<cIJQWinGrid*>(mParts[index]);
  cIJQWin* window = mPartWindows[index];
  list->SetListMode(mnLookInIndent + 8, 1, false);
  if (mpFont) list->SetFont(mpFont);
  list->SetGridLineColorsNative(kGridNoColor, kGridNoColor);
  list->SetFillColorNative(MapRGB(255, 255, 255));
  list->SetMargins(1, 1, 1, 1);
  list->SetOutline(mbOutline, 0);
  list->RemoveStyle(kGridCellWrap);
  list->RemoveStyle(kGridHScroll);
  list->AddStyle(kGridCellOverlap);
  list->AddStyle(kGridHighlightData);
  const sint32 width = boxWindow->GetWidth();
  // The list starts one pixel above the bottom of the box, so the two borders overlap. With rows
  // of 16 pixels and 8 shown it is 8 * 16 + 2 = 130 high.
  window->SetAreaRect({boxWindow->GetLeft(), boxWindow->GetBottom() - 1, boxWindow->GetLeft() + width,
                       boxWindow->GetBottom() - 1 + mnRowHeight * shown + 2});
  const sint32 iconColumn = mColumns[kFileBrowserColumnIcon].width;
  // Each level of depth indents by 9/16 of the icon column, rounded down: a width of 18 gives 162
  // / 16 = 10.
  if (mnLookInIndent > 0) list->SetColumnsWidth(0, mnLookInIndent, iconColumn * 9 / 16);
  list->SetColumnsWidth(mnLookInIndent, 1, 300);
  cIJQFont* font = StyleFontOrDefault(3);
  for (sint32 i = 0; i < n; ++i) {
    const sDriveRow& row = *mDriveList[size_t(i)];
    list->SetStyleRecord(-1, i, mStyles[3]);
    if (row.icon) {
      // The depth of the row picks the icon's column, and the text goes two columns further right,
      // so deeper entries step to the right.
      list->SetCellImage(row.depth, i, row.icon, 1);
      list->SetStyleRecord(row.depth, i, mStyles[2]);
    }
    // At depth 1 with an icon column of 18, 2 * 18 + 2 = 38 pixels are taken from the width, and
    // the scroll allowance too when the list scrolls.
    sint32 room = width - ((row.depth + 1) * iconColumn + 2);
    if (scrolls) room -= mnScrollAllowance;
    const cJQString text = FitText(row.text, room, font);
    if (text.Length() > 0) list->SetCellText(row.depth + 2, i, text.ToChar(), sint32(text.Length()), 1, false);
  }
  if (n > 0) list->SetRowsHeight(0, n, mnRowHeight);
  AddChild(window);
  list->SetTopRow(0);
  list->SelectCell(0, mnLookInRow);
  list->UpdateLayout();
  // Scrolls just far enough to make the current row the last one shown: row 12 with 8 shown gives
  // top row 5, so rows 5 to 12 are seen.
  if (!list->IsCellVisible(0, mnLookInRow)) list->SetTopRow(std::max(0, mnLookInRow - shown + 1));
  // With the focus on the list, Enter and Escape reach ProcessMessage as its key messages.
  if (mpMgr) mpMgr->SetFocus(window);
  list->EnableDropDown();
  return true;
}

bool cJQWinFileBrowser::CloseDriveList() {
  const sint32 index = PartIndex(kFileBrowserLookInList);
  // A list that is not open counts as closed, so callers need not check first.
  if (!mParts[index]) return true;
  auto* list = static_cast<cIJQWinGrid*>(mParts[index]);
  cIJQWin* window = mPartWindows[index];
  list->RemoveStyle(kGridDropDown);  // gives the mouse capture back
  // With the slots empty, ProcessMessage no longer takes messages as coming from this list, and
  // OpenDriveList can make a new one.
  mParts[index] = nullptr;
  mPartWindows[index] = nullptr;
  // Closing mostly happens while a message from this very list is being handled, so its window
  // must outlive the call and is deleted later.
  DeleteChildLater(window);
  list->Release();
  return true;
}

// ---- Messages of the parts -----------------------------------------------------------------

bool cJQWinFileBrowser::ProcessMessage(cJQWinMessage* message) {
  if (!message) return cJQWin::ProcessMessage(message);
  // Grid messages carry the sender's interface pointer in p1. A part that does not exist matches
  // nothing.
  const auto from = [&](uint32 id) {
    cIJQWinGrid* grid = GridPart(id);
    return grid && message->p1 == reinterpret_cast<JQValueWord>(grid);
  };
  switch (message->type) {
    case kWinMsgCommand:
      if (uint32(message->p1) == kBtnNotifyClick) {
        switch (uint32(message->p2)) {
          case kFileBrowserLookInButton:
            OpenDriveList();
            break;
          case kFileBrowserUpButton:
            GoUp();
            break;
          case kFileBrowserNewFolderButton:
            CreateNewFolder();
            break;
          case kFileBrowserOKButton:
          case kFileBrowserCancelButton:
            // OK and Cancel are left to the owner: the browser passes the message on unchanged and
            // does nothing else with it.
            if (mpOwner) SendMessageRecordTo(mpOwner, message);
            break;
          default:
            break;
        }
      } else if (uint32(message->p1) == kComboNotifySelChanged && uint32(message->p2) == kFileBrowserTypeCombo) {
        if (cIJQWinCombo* combo = GetTypeCombo()) {
          const sint32 selected = combo->GetSelection();
          if (selected != mnCurrentType) SetFilterIndex(selected);
        }
      }
      break;
    case kGridMsgCurrentCell:
      if (from(kFileBrowserFileList) && message->p2) {
        const auto* pos = reinterpret_cast<const cJQWinGridPos*>(message->p2);
        // Skipping the row that is already current avoids selecting it twice when a click brings
        // both this message and kGridMsgClick.
        if (pos->row != mnCurrentRow) SelectEntry(pos->row);
      }
      break;
    case kGridMsgClick:
      if (from(kFileBrowserLookInList)) {
        const auto* hit = reinterpret_cast<const cJQWinGridHit*>(message->p2);
        // A click on another part of the grid chooses nothing, yet the list closes all the same.
        if (hit && hit->part == kGridHitCell) ChooseDriveRow(hit->row);
        CloseDriveList();
      } else if (from(kFileBrowserLookInBox)) {
        GetLookInBox()->ClearSelection();
        OpenDriveList();
      } else if (from(kFileBrowserFileList) && message->p2) {
        // The list tells of a new current cell only when a click lands on
        // another cell than the last click; after the arrow keys moved away,
        // a click back on that cell lights it without telling: the row under
        // the click is the selection all the same.
        const auto* hit = reinterpret_cast<const cJQWinGridHit*>(message->p2);
        if (hit->part == kGridHitCell && hit->row != mnCurrentRow) SelectEntry(hit->row);
      }
      break;
    case kGridMsgDoubleClick:
      if (from(kFileBrowserFileList) && message->p2) {
        const auto* hit = reinterpret_cast<const cJQWinGridHit*>(message->p2);
        if (hit->part == kGridHitCell) {
          // Read once before ChooseEntry runs, so that both calls work on the same row.
          const sint32 row = hit->row;
          ChooseEntry(row);
          ActivateEntry(row);
        }
      }
      break;
    case kGridMsgKey:
      if (from(kFileBrowserLookInList)) {
        // 13 is Enter and takes the highlighted row, if there is one; 27 is Escape and closes
        // without choosing.
        if (message->p2 == 13) {
          sint32 column = 0, row = -1;
          if (GetLookInList()->GetFirstSelected(&column, &row)) ChooseDriveRow(row);
          CloseDriveList();
        } else if (message->p2 == 27) {
          CloseDriveList();
        }
      }
      break;
    case kGridMsgOutsideClick:
      if (from(kFileBrowserLookInList)) CloseDriveList();
      break;
    case kMsgTextEditChanged:
      if (cIJQWinTextEdit* edit = GetNameEdit(); edit && message->p1 == reinterpret_cast<JQValueWord>(edit)) {
        // The record lives on the stack, so whoever receives the notice may use the pointer only
        // during the call.
        sJQFileBrowserSelection record;
        GetSelectionRecord(&record);
        Notify(kFileBrowserNotifySelect, reinterpret_cast<JQValueWord>(&record));
      }
      break;
    default:
      break;
  }
  // Messages handled above still go on to the base class, and its answer is the result.
  return cJQWin::ProcessMessage(message);
}
