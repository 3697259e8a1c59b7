/*
 * Draws a live debug overlay of text rows and bar graphs from data that other code registers and
 * keeps owning. The service holds one counted record per registration and sends or posts a value
 * message when its list or its visibility changes. The display listens for those messages, matches
 * its child windows to the service's records, stacks them from the top down and resizes itself to
 * fit. The rows read the registered string or floats again at each draw and invalidate themselves,
 * so new contents show without a message. Colours, sizes and the shown and outline switches sit in
 * one shared struct, so they apply to all displays at once.
 */
#include "ui/debug/JQWinDebugDisplay.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "fonts/JQFontIf.h"
#include "fonts/JQFontManagerIf.h"
#include "ui/controls/JQWinOffscreen.h"
#include "ui/controls/JQWinTextEntryUtil.h"

namespace {

constexpr uint32 kTextEntryCreateID = 0x4AAB911C;
constexpr uint32 kTextEntryID = 0x8A0AF5A2;
constexpr uint32 kGraphEntryID = 0x4AAB912C;
constexpr uint32 kDisplayMessages[] = {kRTDMsgEntriesChanged, kRTDMsgShow, kRTDMsgHide};

// Clearing the slot makes a second Drop harmless, which matters because Destroy and the
// destructors drop the same members.
template <class T>
void Drop(T*& slot) {
  if (slot) slot->Release();
  slot = nullptr;
}

// Set for the whole process, not per display: the first text entry created fills in the shared
// colours and sizes, and later ones leave them alone.
bool gFirstTextEntry = true;

// The width of the render canvas: the screen surface's, else the main window's.
sint32 CanvasWidth(cIJQWin* window) {
  if (cIJQDrawSurface* screen = JQWinScreenSurface()) return screen->GetWidth();
  cIJQWin* main = window ? window->GetMainWindow() : nullptr;
  return main ? main->GetWidth() : 0;
}

}  // namespace

sJQRTDShared& JQRTDShared() {
  static sJQRTDShared shared;
  return shared;
}

// -- Records.

cJQRTDRecord::~cJQRTDRecord() {
  // Gives back the counts AddNumbers took. It reads them through the caller's own labels array,
  // which is not copied, so that array must stay valid until the last holder of the record lets
  // go.
  for (uint32 i = 0; labels && i < labelCount; ++i)
    if (labels[i]) labels[i]->Release();
}

// A count of 1 or 0 deletes the record. The service's list and each entry window hold their own
// count, so a removed record lives on until its window is gone.
void cJQRTDRecord::Release() {
  if (mnRefs < 2) {
    delete this;
    return;
  }
  --mnRefs;
}

// Compares with the values of the last reported change, not of the last call, so slow drift adds
// up. From 10.0, a step to 10.6 reports nothing and keeps 10.0; a further step to 11.2 differs by
// 1.2 and reports. A difference of exactly 1 is not a change. The first call on a record with
// values reports true because nothing is stored yet.
bool cJQRTDRecord::ValuesChanged() {
  bool changed = false;
  if (lastValues.size() != count) {
    lastValues.resize(count);
    changed = true;
  } else {
    for (uint32 i = 0; i < count; ++i) {
      const float32 d = values[i] - lastValues[i];
      // A value that became a number, or stopped being one, has no difference
      // to compare: it changed.
      if (d > 1.0f || d < -1.0f || std::isnan(values[i]) != std::isnan(lastValues[i])) {
        changed = true;
        break;
      }
    }
  }
  // All values are stored, not just the one that ended the loop, so that the next comparison
  // starts from a single moment.
  if (changed)
    for (uint32 i = 0; i < count; ++i) lastValues[i] = values[i];
  return changed;
}

// -- The service.

cJQRTDService::cJQRTDService() : cJQSystemService(kServiceIdProduct, kRTDServicePriority) {}

cJQRTDService::~cJQRTDService() { Stop(); }

bool cJQRTDService::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQRTDService) {
    *out = static_cast<cIJQRTDService*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

// Looks the server up on first need and keeps it. A failed lookup leaves the pointer null, so the
// next call tries again; that is why Start can succeed without a server.
cIJQValueMessageServer* cJQRTDService::Values() {
  if (!mpValues)
    JQLookupService(kServiceIdValueMessageServer, kIIDJQValueMessageServer, reinterpret_cast<void**>(&mpValues));
  return mpValues;
}

bool cJQRTDService::Start() {
  Values();
  return true;
}

bool cJQRTDService::Stop() {
  // The list is emptied before the message goes out, because a display that rebuilds on it reads
  // this same list and must find no records. A second Stop, such as the destructor's, finds
  // nothing to release and sends nothing.
  std::list<cJQRTDRecord*> records = std::move(mRecords);
  mRecords.clear();
  for (cJQRTDRecord* r : records) r->Release();
  // The registrations are gone as if each had been removed: the displays are
  // told at once, so that no row keeps pointing at data whose owner can no
  // longer remove it.
  if (!records.empty() && mpValues) {
    cJQValueMessage message(kRTDMsgEntriesChanged);
    mpValues->Send(&message);
  }
  Drop(mpValues);
  return true;
}

// Posting is used where the displays may catch up later, sending where they must have let go
// before the caller continues. Without a server the change is still made, just not announced.
void cJQRTDService::Announce(uint32 type, bool post) {
  cIJQValueMessageServer* server = Values();
  if (!server) return;
  cJQValueMessage message(type);
  if (post)
    server->Post(&message, false);
  else
    server->Send(&message);
}

bool cJQRTDService::Show() {
  mbShown = true;
  Announce(kRTDMsgShow, true);
  return true;
}

bool cJQRTDService::Hide() {
  mbShown = false;
  Announce(kRTDMsgHide, true);
  return true;
}

bool cJQRTDService::AddTextEntry(cIJQString* text) {
  cJQRTDRecord* record = new (std::nothrow) cJQRTDRecord();
  if (!record) return false;
  record->kind = kRTDEntryText;
  // The string is neither copied nor counted. Its owner must keep it until RemoveTextEntry, and
  // may change its text in between, since each draw reads it afresh.
  record->text = text;
  mRecords.push_back(record);
  Announce(kRTDMsgEntriesChanged, true);
  return true;
}

bool cJQRTDService::AddNumbers(uint8 kind, const float32* values, uint32 count, cIJQString** labels,
                               uint32 labelCount) {
  // The bar has a colour for at most 16 values.
  if (kind == kRTDEntryGraph && count > kRTDGraphMaxValues) return false;
  // A null array is accepted with a count of 0, where it is never read.
  if (!values && count) return false;
  cJQRTDRecord* record = new (std::nothrow) cJQRTDRecord();
  if (!record) return false;
  record->kind = kind;
  record->values = values;
  record->count = count;
  if (labels && labelCount) {
    record->labels = labels;
    record->labelCount = labelCount;
    for (uint32 i = 0; i < labelCount; ++i) {
      if (labels[i]) labels[i]->AddRef();
      // The text is copied as it is now; later changes to the caller's label do not reach
      // labelTexts.
      record->labelTexts.emplace_back(labels[i] ? cJQString(*labels[i]) : cJQString());
    }
  }
  mRecords.push_back(record);
  Announce(kRTDMsgEntriesChanged, true);
  return true;
}

bool cJQRTDService::AddGraphEntryLabelled(const float32* values, uint32 count, cIJQString** labels,
                                          uint32 labelCount) {
  return AddNumbers(kRTDEntryGraph, values, count, labels, labelCount);
}
bool cJQRTDService::AddGraphEntry(const float32* values, uint32 count) {
  return AddNumbers(kRTDEntryGraph, values, count, nullptr, 0);
}
bool cJQRTDService::AddValueEntryLabelled(const float32* values, uint32 count, cIJQString** labels,
                                          uint32 labelCount) {
  return AddNumbers(kRTDEntryValue, values, count, labels, labelCount);
}
bool cJQRTDService::AddValueEntry(const float32* values, uint32 count) {
  return AddNumbers(kRTDEntryValue, values, count, nullptr, 0);
}

// Finds the record by the address registered, not by its contents, and takes out the first match.
// Data registered twice therefore has two rows and needs two removals.
bool cJQRTDService::Remove(uint8 kind, const void* key) {
  for (auto it = mRecords.begin(); it != mRecords.end(); ++it) {
    cJQRTDRecord* r = *it;
    const void* own = kind == kRTDEntryText ? static_cast<const void*>(r->text) : static_cast<const void*>(r->values);
    if (r->kind != kind || own != key) continue;
    mRecords.erase(it);
    r->Release();
    // Sent rather than posted: once this returns the caller may free the data, so the rows drawing
    // from it have to be gone. It follows the erase so that the rebuild sees the shortened list.
    Announce(kRTDMsgEntriesChanged, false);
    return true;
  }
  return false;
}

bool cJQRTDService::RemoveTextEntry(cIJQString* text) { return Remove(kRTDEntryText, text); }
bool cJQRTDService::RemoveGraphEntry(const float32* values) { return Remove(kRTDEntryGraph, values); }
bool cJQRTDService::RemoveValueEntry(const float32* values) { return Remove(kRTDEntryValue, values); }

// -- Entry windows.

cJQWinRTDEntry::cJQWinRTDEntry(cJQRTDRecord* record) : mpRecord(record) {
  // This count keeps the record's address from being reused while the window exists, which lets
  // Rebuild match windows to records by pointer alone.
  if (mpRecord) mpRecord->AddRef();
}

cJQWinRTDEntry::~cJQWinRTDEntry() {
  Drop(mpSurface);
  Drop(mpFont);
  Drop(mpRecord);
}

bool cJQWinRTDEntry::Create() {
  if (IsCreated()) return true;
  msCaption = "cJQWinRTDEntry";
  // The window carries one ID while the base class creates it and another from then on.
  SetID(kTextEntryCreateID);
  EnableBuffer(false);
  const bool ok = cJQWin::Create();
  SetID(kTextEntryID);
  if (!mpFont) {
    cIJQFontManager* fonts = nullptr;
    if (JQLookupService(kServiceIdFontManager, kIIDFontManager, reinterpret_cast<void**>(&fonts)) && fonts) {
      mpFont = fonts->CreateFont(msFace, 0, 11, 0, true);
      fonts->Release();
    }
  }
  if (gFirstTextEntry) {
    gFirstTextEntry = false;
    sJQRTDShared& shared = JQRTDShared();
    shared.textColor = MapRGB(8, 220, 154);
    shared.black = MapRGB(0, 0, 0);
    shared.colorsSet = true;
    // Leaves 260 pixels of the canvas free: a width of 1024 gives 764, and a canvas narrower than
    // 260 gives 0 instead of wrapping round in the unsigned field.
    shared.textWidth = uint16(std::max(0, CanvasWidth(this) - 260));
    if (mpFont) shared.lineHeight = uint16(mpFont->GetLineHeight(0, 0));
  }
  return ok;
}

bool cJQWinRTDEntry::Destroy() {
  // Surface and font go with the window and are made again after a new Create or draw; the record
  // stays until the destructor.
  Drop(mpSurface);
  Drop(mpFont);
  return cJQWin::Destroy();
}

void cJQWinRTDEntry::DrawOutline(cIJQDrawSurface*) {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc || !JQRTDShared().outline) return;
  const sint32 w = GetWidth(), h = GetHeight();
  pc->SetColor(0xFFFFFFFF);
  // Right and bottom edges are exclusive, so in a window 100 wide the last strip covers column 99.
  pc->FillRect({0, 0, w, 1});
  pc->FillRect({0, h - 1, w, h});
  pc->FillRect({0, 0, 1, h});
  pc->FillRect({w - 1, 0, w, h});
}

bool cJQWinRTDEntry::Draw() {
  sJQRTDShared& shared = JQRTDShared();
  // Returning before Invalidate ends the repaint cycle while the overlay is hidden.
  if (!shared.shown) return true;
  cIJQPaintContext* pc = GetDrawContext();
  cIJQDrawSurface* surface = GetTargetSurface();
  if (mpRecord && mpRecord->text && mpFont && pc && surface) {
    const cIJQString& text = *mpRecord->text;
    nJQTextEntry::cUTF8Scope scope(mpFont);
    // The row ends at the width limit: a longer text is cut there rather than
    // drawn over whatever lies beyond the display.
    const sint32 w = std::min(nJQTextEntry::Measure(mpFont, text.Data(), text.Length()), mnWidthLimit);
    pc->SetColor(UnmapColor(shared.black));
    pc->FillRect({0, 0, w, shared.lineHeight});
    // The background goes through the paint context but the text straight to the surface. Flushing
    // puts the background down first; otherwise it could land on top of the text.
    pc->Flush();
    cJQDrawPoint pen{2, 0};
    const cJQDrawRect clip{0, 0, mnWidthLimit, shared.lineHeight};
    mpFont->DrawText(surface, 2, 0, text.Data(), sint32(text.Length()), shared.textColor, shared.black, &clip, &pen);
    // The pen started at 2, so a pen left at 122 means 120 pixels of text. The window is then
    // widened to the widest text drawn so far and does not shrink again for a shorter one.
    sint32 drawn = std::min(pen.x - 2, mnWidthLimit);
    if (drawn > mnWidest) {
      mnWidest = drawn;
      SetWidth(drawn);
    }
  }
  DrawOutline(surface);
  Invalidate();
  return true;
}

bool cJQWinRTDEntry::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  return mpParent ? mpParent->OnKeyDown(key, modifiers) : false;
}

bool cJQWinRTDEntry::OnMouseMove(sint32 x, sint32 y, uint32 modifiers) {
  if (!mpParent) return false;
  // The parent expects its own coordinates, so the point is converted before it is passed on.
  MapPointTo(mpParent, &x, &y);
  return mpParent->OnMouseMove(x, y, modifiers);
}

cJQWinRTDGraphEntry::cJQWinRTDGraphEntry(cJQRTDRecord* record) : cJQWinRTDEntry(record) {
  // The palette is made again on the next graph draw.
  JQRTDShared().paletteMade = false;
}

bool cJQWinRTDGraphEntry::Create() {
  if (IsCreated()) return true;
  msCaption = "cJQWinRTDGraphEntry";
  SetID(kGraphEntryID);
  SetFlag(winflag_pbuff, true);
  // Calls the base window directly, so the one-time setup of shared colours and sizes stays with
  // the text entries.
  return cJQWin::Create();
}

bool cJQWinRTDGraphEntry::Draw() {
  sJQRTDShared& shared = JQRTDShared();
  if (!shared.shown) return true;
  if (!shared.paletteMade) {
    static const uint8 kPalette[kRTDGraphMaxValues][3] = {
        {77, 164, 23}, {226, 218, 52}, {198, 32, 28}, {0, 0, 127},   {63, 0, 127},   {0, 63, 127},
        {127, 0, 63},  {127, 63, 0},   {0, 63, 127},  {0, 127, 63},  {255, 0, 255},  {255, 255, 0},
        {0, 255, 255}, {0, 255, 255},  {0, 255, 255}, {0, 255, 255}};
    for (uint32 i = 0; i < kRTDGraphMaxValues; ++i)
      shared.palette[i] = MapRGB(kPalette[i][0], kPalette[i][1], kPalette[i][2]);
    shared.paletteMade = true;
  }
  const sint32 gw = shared.textWidth, gh = shared.graphHeight;
  // Made at the first draw, when the shared sizes are read; the window then takes the surface's
  // size and keeps its position.
  if (!mpSurface) {
    mpSurface = JQWinMakeOffscreen(gw, gh);
    if (!mpSurface) return true;
    SetArea(GetLeft(), GetTop(), GetLeft() + gw, GetTop() + gh);
    mpSurface->Fill(mpSurface->ColorToPixel(0, 0, 0), nullptr);
  }
  const sint32 w = mpSurface->GetWidth(), h = mpSurface->GetHeight();
  // The bars are kept in the offscreen surface and filled again after a reported change; other
  // draws just copy the image.
  if (mpRecord && mpRecord->ValuesChanged()) {
    ++mnRedraws;
    mpSurface->Fill(mpSurface->ColorToPixel(0, 0, 0), nullptr);
    sint32 x0 = 0;
    const uint32 n = std::min<uint32>(mpRecord->count, kRTDGraphMaxValues);
    for (uint32 i = 0; i < n; ++i) {
      const float32 v = mpRecord->values[i];
      // Values that are not finite or below 0 take no room.
      const float64 room = std::isfinite(v) && v > 0 ? std::floor(float64(v)) : 0.0;
      // Bars stand side by side, one pixel per unit. With w = 764, the values 100.7, 50 and 2000
      // fill 0 to 100, 100 to 150 and 150 to 764. Clamping in floating point before the cast keeps
      // a huge value from overflowing sint32.
      const sint32 x1 = sint32(std::min<float64>(float64(x0) + room, float64(w)));
      const cJQDrawRect bar{x0, 0, x1, h};
      if (x1 > x0) mpSurface->Fill(JQWinOffscreenPixel(mpSurface, UnmapColor(shared.palette[i])), &bar);
      x0 = x1;
    }
  }
  if (mpRecord && mpRecord->text && mpFont) {
    nJQTextEntry::cUTF8Scope scope(mpFont);
    const cJQDrawRect clip{0, 0, w, h};
    mpFont->DrawText(mpSurface, 0, 0, mpRecord->text->Data(), sint32(mpRecord->text->Length()),
                     JQWinOffscreenPixel(mpSurface, UnmapColor(shared.textColor)),
                     JQWinOffscreenPixel(mpSurface, UnmapColor(shared.black)), &clip, nullptr);
  }
  if (cIJQPaintContext* pc = GetDrawContext()) {
    // Saves the context's attributes so that the white set for the copy does not leak into later
    // drawing.
    pc->PushAttributes();
    pc->SetColor(0xFFFFFFFF);
    pc->DrawImage(mpSurface, {0, 0, w, h}, {0, 0, w, h});
    pc->PopAttributes();
  }
  DrawOutline(GetTargetSurface());
  Invalidate();
  return true;
}

// -- The display.

cJQWinDebugDisplay::cJQWinDebugDisplay() : mnEntryWidth(JQRTDShared().textWidth) {}

cJQWinDebugDisplay::~cJQWinDebugDisplay() {
  // The server holds a pointer to the listener member, so it has to be taken off before this
  // object goes.
  Listen(false);
  for (cJQWinRTDEntry* e : mEntries) e->Release();
  mEntries.clear();
  Drop(mpService);
}

void cJQWinDebugDisplay::Listen(bool on) {
  if (on == mbListening) return;
  cIJQValueMessageServer* server = JQGetValueMessageServer();
  // Without a server mbListening keeps its old value, so a later call tries again.
  if (!server) return;
  for (uint32 type : kDisplayMessages) {
    if (on)
      server->AddListener(&mListener, type);
    else
      server->RemoveListener(&mListener, type);
  }
  mbListening = on;
}

bool cJQWinDebugDisplay::Create() {
  if (IsCreated()) return true;
  msCaption = "cJQWinDebugDisplay";
  SetID(kDebugDisplayWindowID);
  Drop(mpService);
  JQLookupService(kServiceIdProduct, kIIDJQRTDService, reinterpret_cast<void**>(&mpService));
  Listen(true);
  return cJQWin::Create();
}

bool cJQWinDebugDisplay::Destroy() {
  // Listening stops first so that no message rebuilds rows during the teardown. The vector is
  // moved out for the same reason: anything called from the loop finds no entries.
  Listen(false);
  std::vector<cJQWinRTDEntry*> entries = std::move(mEntries);
  mEntries.clear();
  for (cJQWinRTDEntry* e : entries) {
    RemoveChild(e);
    e->Destroy();
    e->Release();
  }
  Drop(mpService);
  return cJQWin::Destroy();
}

// A positive delta grows the window, a negative one shrinks it. Growing upward keeps the bottom
// edge in place: top 500 with delta 12 becomes 488.
void cJQWinDebugDisplay::Resize(sint32 delta) {
  if (delta == 0) return;
  if (mbGrowUpward)
    SetArea(GetLeft(), GetTop() - delta, GetRight(), GetBottom());
  else
    SetArea(GetLeft(), GetTop(), GetRight(), GetBottom() + delta);
}

// Brings the rows in line with the service's records, in their order. Existing windows are moved,
// new records get a window, and windows without a record are destroyed. With two rows of 12 pixels
// and the first one removed, the second moves to 0, y ends at 12 and the height of 24 shrinks by
// 12. Running it again without changes leaves the layout as it is.
void cJQWinDebugDisplay::Rebuild() {
  if (!mpService) return;
  const sJQRTDShared& shared = JQRTDShared();
  const std::list<cJQRTDRecord*>& records = mpService->GetRecords();
  sint32 y = 0;
  for (cJQRTDRecord* record : records) {
    cJQWinRTDEntry* entry = nullptr;
    for (cJQWinRTDEntry* e : mEntries)
      if (e->GetRecord() == record) entry = e;
    if (entry) {
      entry->MoveTo(0, y);
      y += entry->GetHeight();
    } else {
      sint32 w = 0, h = 0;
      if (record->kind == kRTDEntryText) {
        entry = new (std::nothrow) cJQWinRTDEntry(record);
        w = mnEntryWidth;
        h = shared.lineHeight;
        if (entry) entry->SetWidthLimit(mnEntryWidth);
      } else if (record->kind == kRTDEntryGraph) {
        entry = new (std::nothrow) cJQWinRTDGraphEntry(record);
        w = shared.textWidth;
        h = shared.graphHeight;
      }
      // A record of another kind, or a failed allocation, gets no window and takes no height.
      if (!entry) continue;
      // This count belongs to mEntries and is given back when the entry leaves it.
      entry->AddRef();
      entry->SetArea(0, y, w, y + h);
      entry->SetFontFace(msFace);
      AddChild(entry);
      mEntries.push_back(entry);
      y += entry->GetHeight();
    }
    if (y > GetHeight()) Resize(y - GetHeight());
  }
  // Entries whose record has gone.
  for (auto it = mEntries.begin(); it != mEntries.end();) {
    cJQWinRTDEntry* e = *it;
    if (std::find(records.begin(), records.end(), e->GetRecord()) != records.end()) {
      ++it;
      continue;
    }
    // Taken out of the vector first, so it holds no window that is being destroyed.
    it = mEntries.erase(it);
    RemoveChild(e);
    e->Destroy();
    e->Release();
  }
  // Shrinking waits until the old rows are gone; growing already happened in the loop.
  if (y < GetHeight()) Resize(y - GetHeight());
}

bool cJQWinDebugDisplay::OnValueMessage(cJQValueMessage* message) {
  if (!message) return false;
  // Repacks the value message so that messages from the server and from the window system share
  // one handler.
  cJQWinMessage m(message->mnType, message->mnWord1, message->mnWord2, message->mnWord3);
  return ProcessMessage(&m);
}

bool cJQWinDebugDisplay::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  sJQRTDShared& shared = JQRTDShared();
  switch (message->type) {
    case kRTDMsgEntriesChanged:
      // Rows are updated even while the overlay is hidden, because removed data must be let go at
      // once. The service's own flag then decides between hiding and going on to the show case.
      Rebuild();
      if (!mpService || !mpService->IsShown()) {
        mbShown = false;
        shared.shown = false;
        cJQWin::Hide();
        return true;
      }
      [[fallthrough]];
    case kRTDMsgShow:
      mbShown = true;
      // The rows' Draw tests this flag, so it is set before the window is shown.
      shared.shown = true;
      Show();
      BringToFront();
      return true;
    case kRTDMsgHide:
      mbShown = false;
      shared.shown = false;
      cJQWin::Hide();
      return true;
    default:
      // Everything else is the parent's.
      return mpParent ? mpParent->ProcessMessage(message) : false;
  }
}

void cJQWinDebugDisplay::Show() {
  Rebuild();
  BringToFront();
  cJQWin::Show();
}

bool cJQWinDebugDisplay::Draw() {
  // While shown, the display asks for another paint each time and moves back to the front, above
  // windows raised since.
  if (mbShown) {
    BringToFront();
    Invalidate();
  }
  return true;
}

bool cJQWinDebugDisplay::OnKeyDown(JQValueWord key, JQValueWord) {
  if (key == 27) {
    // Hides just the window. The shown flags and the service's state stay set, so the next show
    // message, or a change of entries while the service is shown, brings it back.
    cJQWin::Hide();
    return true;
  }
  if (key == 82) {
    // The switch is shared, so it turns the outline on or off for rows of both kinds in all
    // displays.
    JQRTDShared().outline = !JQRTDShared().outline;
    return true;
  }
  return false;
}

bool cJQWinDebugDisplay::OnMouseMove(sint32 x, sint32 y, uint32 modifiers) {
  if (!mpParent) return false;
  MapPointTo(mpParent, &x, &y);
  return mpParent->OnMouseMove(x, y, modifiers);
}

cIJQUnknown* JQNewRTDService() {
  cJQRTDService* service = new (std::nothrow) cJQRTDService();
  // Returned without an AddRef, and null when memory runs out. The cast settles which base
  // interface the caller's pointer refers to.
  return service ? static_cast<cIJQSystemService*>(service) : nullptr;
}

cIJQUnknown* JQNewWinDebugDisplay() {
  cJQWinDebugDisplay* display = new (std::nothrow) cJQWinDebugDisplay();
  return display ? static_cast<cIJQWin*>(display) : nullptr;
}
