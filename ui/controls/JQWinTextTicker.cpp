/*
 * Scrolls queued messages through an off-screen line and copies that line to the window. Add puts
 * records in mWaiting; Advance moves the front one to mRunning, or restarts the newest running
 * one, and makes it the message being fed. Draw calls Step when the interval has passed, and Step
 * shifts the pixels and the records' positions together, so a click can be matched to a message by
 * its x range. mpCurrent and mpCurrentFont are uncounted pointers into a running record and must
 * be reset before that record goes. Create has to make the line before anything scrolls.
 */
#include "ui/controls/JQWinTextTicker.h"

#include <algorithm>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "fonts/JQFontIf.h"
#include "framework/core/JQValueMessage.h"
#include "framework/util/JQCursor.h"
#include "ui/controls/JQWinOffscreen.h"
#include "ui/controls/JQWinTextEntryUtil.h"

namespace {
constexpr uint32 kTickerCursor = 18;
}

// Gives back the record's own font reference, so whoever fills in the font must have added one.
sJQTickerMessage::~sJQTickerMessage() {
  if (font) font->Release();
}

cJQWinTextTicker::~cJQWinTextTicker() {
  mpCurrent = nullptr;
  mRunning.clear();
  mWaiting.clear();
  if (mpBuffer2) mpBuffer2->Release();
  mpBuffer2 = nullptr;
  if (mpFont) mpFont->Release();
  mpFont = nullptr;
}

bool cJQWinTextTicker::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinTextTicker) {
    *out = static_cast<cIJQWinTextTicker*>(this);
    // The count is kept in cJQWin, so references taken through either interface keep the same
    // object alive.
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

sint32 cJQWinTextTicker::TextWidth(const cJQString& text, cIJQFont* fallback) {
  cIJQFont* font = mpFont ? mpFont : fallback;
  if (!font) return 0;
  // Measuring has to use the encoding of the stored text; the font gets its former encoding back
  // on return.
  nJQTextEntry::cUTF8Scope scope(font);
  return nJQTextEntry::Measure(font, text.Data(), text.Length());
}

uint32 cJQWinTextTicker::FillPixel() { return JQWinOffscreenPixel(mpBuffer2, GetFillColorOpaque()); }

uint32 cJQWinTextTicker::LinePixel(uint32 native) { return JQWinOffscreenPixel(mpBuffer2, UnmapColor(native)); }

sint32 cJQWinTextTicker::Add(const cIJQString& text, uint32 foreground, uint32 background, uint32 flags,
                             const cJQValueMessage* message, tJQTickerCallback callback, uint32 user) {
  // Ids start at 1, which leaves 0 free to report that nothing was added.
  if (!mpFont) return 0;
  auto record = std::make_unique<sJQTickerMessage>();
  record->id = mnNextId++;
  record->flags = flags;
  record->text.Assign(text);
  record->font = mpFont;
  // The record holds its own reference, so a later SetFont does not take the font away from a
  // message already queued.
  mpFont->AddRef();
  record->foreground = foreground;
  record->background = background;
  if (message) record->message = *message;
  record->callback = callback;
  record->user = user;
  const sint32 id = record->id;
  mWaiting.push_back(std::move(record));
  return id;
}

sint32 cJQWinTextTicker::AddMessage(const cIJQString& text, uint32 foreground, uint32 background, uint32 flags,
                                    const cJQValueMessage* message) {
  return Add(text, foreground, background, flags, message, nullptr, 0);
}

sint32 cJQWinTextTicker::AddMessageCallback(const cIJQString& text, uint32 foreground, uint32 background,
                                            uint32 flags, tJQTickerCallback callback, uint32 user) {
  return Add(text, foreground, background, flags, nullptr, callback, user);
}

bool cJQWinTextTicker::RemoveMessage(sint32 id) {
  for (auto it = mWaiting.begin(); it != mWaiting.end(); ++it) {
    if ((*it)->id != id) continue;
    mWaiting.erase(it);
    return true;
  }
  return false;
}

void cJQWinTextTicker::Clear() {
  // The message being fed goes with the others: nothing is current any more.
  mpCurrent = nullptr;
  mpCurrentFont = nullptr;
  mnTextPos = 0;
  mnFeed = 0;
  mRunning.clear();
  mWaiting.clear();
  if (mpBuffer2) mpBuffer2->Fill(FillPixel(), nullptr);
}

void cJQWinTextTicker::SetFont(cIJQFont* font) {
  if (font == mpFont) return;
  // The new font is counted before the old one is released. Null is accepted and leaves the ticker
  // without a font, after which Add refuses messages.
  if (font) font->AddRef();
  if (mpFont) mpFont->Release();
  mpFont = font;
}

void cJQWinTextTicker::ShowNextMessage() {
  if (mWaiting.empty()) return;
  std::unique_ptr<sJQTickerMessage> record = std::move(mWaiting.front());
  mWaiting.pop_front();
  // The raw pointer stays good after the move, because only ownership passes to the list;
  // StartMessage then finds the record in mRunning and makes no copy.
  sJQTickerMessage* raw = record.get();
  mRunning.push_back(std::move(record));
  StartMessage(raw);
}

void cJQWinTextTicker::StartMessage(sJQTickerMessage* message) {
  if (!message) return;
  // The text begins one gap beyond the right edge: in a window 200 wide, startX is 220, and a text
  // 50 wide ends at 270.
  message->startX = GetWidth() + kTickerGap;
  message->endX = message->startX + TextWidth(message->text, message->font);
  const bool running = std::any_of(mRunning.begin(), mRunning.end(),
                                   [message](const auto& r) { return r.get() == message; });
  if (!running) {
    // A record handed in from outside joins the running line as a copy the
    // ticker owns.
    auto copy = std::make_unique<sJQTickerMessage>();
    copy->id = message->id;
    copy->flags = message->flags;
    copy->text = message->text;
    copy->font = message->font;
    // Both records release the font when they are destroyed, so the copy needs a reference of its
    // own. The caller keeps its record.
    if (copy->font) copy->font->AddRef();
    copy->startX = message->startX;
    copy->endX = message->endX;
    copy->foreground = message->foreground;
    copy->background = message->background;
    copy->message = message->message;
    copy->callback = message->callback;
    copy->user = message->user;
    message = copy.get();
    mRunning.push_back(std::move(copy));
  }
  // While another message is being fed, its font, flags and colours stay in force; Advance sets
  // them when it changes the current message.
  if (!mpCurrent) {
    mpCurrentFont = message->font;
    mnCurrentFlags = message->flags;
    mnCurrentFg = message->foreground;
    mnCurrentBg = message->background;
  }
}

void cJQWinTextTicker::Advance() {
  ShowNextMessage();
  if (mRunning.empty()) {
    mpCurrent = nullptr;
    mpCurrentFont = nullptr;
    return;
  }
  // The newest record is the one just taken from the queue or, if none waited, the last one run,
  // which is then fed again from its first byte.
  sJQTickerMessage* newest = mRunning.back().get();
  mpCurrent = newest;
  mnTextPos = 0;
  newest->startX = GetWidth() + kTickerGap;
  newest->endX = newest->startX + TextWidth(newest->text, newest->font);
  // The feed begins below zero to make the gap: with a step of 2 it takes ten steps to reach 0,
  // and the eleventh draws the first pixels.
  mnFeed = -kTickerGap;
  mpCurrentFont = newest->font;
  mnCurrentFlags = newest->flags;
  mnCurrentFg = newest->foreground;
  mnCurrentBg = newest->background;
}

void cJQWinTextTicker::Step() {
  if (!mpBuffer2) return;
  const sint32 w = mpBuffer2->GetWidth(), h = mpBuffer2->GetHeight();
  const sint32 step = mnScrollStep;
  // 1. The line moves left; the strip opened at the right is blank.
  if (step > 0 && step < w) {
    // With a width of 200 and a step of 2, columns 2 to 199 move to 0 to 197, and columns 198 and
    // 199 are blanked.
    mpBuffer2->Blit(mpBuffer2, {step, 0, w, h}, {0, 0, w - step, h}, nullptr);
    const cJQDrawRect opened{w - step, 0, w, h};
    mpBuffer2->Fill(FillPixel(), &opened);
  }
  // A step as wide as the line leaves none of the old picture to move.
  if (step >= w && step > 0) mpBuffer2->Fill(FillPixel(), nullptr);
  mnFeed += step;
  // 2. Every message moves, then those that have left the line go. (Moved
  // first: a message that starts in this step, or that starts again, when the
  // one being fed leaves, stands where it starts, not a step further on.)
  for (const auto& running : mRunning) {
    running->startX -= step;
    running->endX -= step;
  }
  for (auto it = mRunning.begin(); it != mRunning.end();) {
    sJQTickerMessage* record = it->get();
    if (record->endX >= 0) {
      ++it;
      continue;
    }
    if (record == mpCurrent) {
      // Advance may append to mRunning; a std::list keeps the iterator valid, and the loop then
      // reaches the new record, whose end lies beyond the right edge.
      Advance();
      // With nothing waiting, Advance can pick this same record again. It is about to be erased,
      // so the pointers into it are dropped first.
      if (mpCurrent == record) {
        mpCurrent = nullptr;
        mpCurrentFont = nullptr;
      }
    }
    it = mRunning.erase(it);
  }
  // 3. Nothing running: the next message (if any) starts.
  if (mRunning.empty()) Advance();
  if (!mpCurrent) return;
  // 4. The current message fully fed: the next one.
  const char* text = mpCurrent->text.Data();
  const uint32 length = mpCurrent->text.Length();
  if (mnTextPos >= length) {
    Advance();
    return;
  }
  // 5. The strip still to be filled takes the message's background.
  const sint32 x = w - mnFeed;
  if (mnFeed > 0) {
    const cJQDrawRect strip{std::max(0, x), 0, w, h};
    // A background equal to the key colour is not painted, which leaves the fill colour in the
    // strip.
    if (mnCurrentBg != mnKey) mpBuffer2->Fill(LinePixel(mnCurrentBg), &strip);
    if (mnCurrentFlags & kTickerUnderline) {
      const cJQDrawRect line{std::max(0, x), h - 1, w, h};
      mpBuffer2->Fill(LinePixel(mnCurrentFg), &line);
    }
  }
  // 6. The next character, at the left end of that strip.
  if (mnFeed >= 1 && mpCurrentFont) {
    const uint32 next = nJQTextEntry::NextChar(text, length, mnTextPos);
    nJQTextEntry::cUTF8Scope scope(mpCurrentFont);
    const sint32 cw = nJQTextEntry::Measure(mpCurrentFont, text + mnTextPos, next - mnTextPos);
    const cJQDrawRect clip{0, 0, w, h};
    // A character wider than the strip is cut off by the clip and drawn again on later steps,
    // further left each time, until it fits.
    mpCurrentFont->DrawText(mpBuffer2, x, 0, text + mnTextPos, sint32(next - mnTextPos), LinePixel(mnCurrentFg),
                            LinePixel(mnCurrentBg), &clip, nullptr);
    // With a step of 2 and a character 7 wide, the feed runs 2, 4, 6, 8; at 8 the character is
    // complete and 1 is carried over. The next step makes it 3, so the next character starts
    // exactly where this one ends.
    if (mnFeed >= cw) {
      mnTextPos = next;
      mnFeed -= cw;
    }
  } else if (mnFeed >= 1) {
    // Without a font nothing can be drawn: the text counts as fed.
    mnTextPos = length;
  }
}

bool cJQWinTextTicker::Create() {
  if (IsCreated()) return true;
  mnFeed = 0;
  mStopwatch.Restart();
  sint32 lineHeight = GetHeight();
  if (mpFont) lineHeight = mpFont->GetLineHeight(0, 0);
  // With a font set, its line height replaces the window's height, and the line is made to the
  // same size.
  SetHeight(lineHeight);
  if (mpBuffer2) mpBuffer2->Release();
  mpBuffer2 = JQWinMakeOffscreen(GetWidth(), lineHeight);
  if (!mpBuffer2) return false;
  mnKey = 0;
  if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) mnKey = controls->GetColorNative(kTickerKeyColor);
  // The control manager answers 0 for a colour it does not have: the line
  // then has no key.
  if (mnKey) mpBuffer2->SetColorKeyPixel(LinePixel(mnKey));
  mpBuffer2->Fill(FillPixel(), nullptr);
  if (cIJQCursorManager* cursors = GetCursorManager()) SetCursor(cursors->Find(kTickerCursor), false);
  return cJQWin::Create();
}

bool cJQWinTextTicker::Destroy() {
  // Clear comes first because it frees the running records and still fills the line, which is
  // released next.
  Clear();
  if (mpBuffer2) mpBuffer2->Release();
  mpBuffer2 = nullptr;
  if (mpFont) mpFont->Release();
  mpFont = nullptr;
  return cJQWin::Destroy();
}

bool cJQWinTextTicker::Draw() {
  // At most one step runs per pass, and time lost is not made up: after a pause of 200 ms with an
  // interval of 50, the line still moves by one step.
  if (mStopwatch.GetElapsed() > mnStepInterval) {
    Step();
    mStopwatch.Restart();
  }
  cIJQPaintContext* pc = GetDrawContext();
  if (pc && mpBuffer2) {
    // A copy at the buffer's scale: a window resized after Create shows the
    // part of the line that fits (the line keeps its size until then).
    const sint32 w = std::min(mpBuffer2->GetWidth(), GetWidth()), h = std::min(mpBuffer2->GetHeight(), GetHeight());
    pc->PushAttributes();
    pc->SetColor(mnKey ? UnmapColor(mnKey) : 0xFFFFFFFF);
    if (w > 0 && h > 0) pc->DrawImage(mpBuffer2, {0, 0, w, h}, {0, 0, w, h});
    pc->PopAttributes();
  }
  // Drawn on every pass of the window manager.
  Invalidate();
  return true;
}

bool cJQWinTextTicker::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  // Keys go to the owner, and its answer is returned as the ticker's own.
  return SendMessageTo(mpOwner, kWinMsgKeyDown, key, modifiers, 0);
}

bool cJQWinTextTicker::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  return SendMessageTo(mpOwner, kWinMsgKeyUp, key, modifiers, 0);
}

bool cJQWinTextTicker::OnMouseDownL(sint32 x, sint32, uint32) {
  for (const auto& record : mRunning) {
    // The range includes startX but not endX, and a click in the gap between messages matches
    // neither.
    if (x < record->startX || x >= record->endX) continue;
    // What is needed is copied before the callback runs, since the callback may call Clear and
    // free the record. For the same reason the loop ends without touching the list again.
    const sint32 id = record->id;
    const uint32 user = record->user;
    const tJQTickerCallback callback = record->callback;
    const cJQValueMessage message = record->message;
    if (callback) callback(id, user);
    if (message.mnType != 0) {
      if (cIJQValueMessageServer* server = JQGetValueMessageServer()) server->Post(&message, false);
    }
    break;
  }
  return true;
}

cIJQUnknown* JQNewWinTextTicker() {
  cJQWinTextTicker* ticker = new (std::nothrow) cJQWinTextTicker();
  // The ticker has two cIJQUnknown bases, so the cast names the window side. When memory runs out
  // the result is null.
  return ticker ? static_cast<cIJQWin*>(ticker) : nullptr;
}
