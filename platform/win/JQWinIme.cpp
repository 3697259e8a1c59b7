/*
 * Input-method state is kept in two copies per top-level window: what has been fed by the display
 * or the program, and what the window reads through the Imm calls. A feed updates the first copy
 * at once and makes messages that each carry a change; JQImeExpect queues that change just before
 * the message is delivered. JQImeMessageTaken finds the change again when the message leaves the
 * queue and applies it to the second copy. A window handling a message thus reads the state of
 * that moment, even if later input has already been fed. One mutex guards both copies.
 */
#include "platform/win/JQWinIme.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/win/JQWinMessages.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "platform/win/display/JQDisplayIme.h"
#include "platform/win/display/JQDisplayInput.h"

namespace nJQWin {

namespace {

// A change waiting for its message to be taken from the queue.
struct sPending {
  // These three values are the only key by which JQImeMessageTaken recognises the message, so they
  // must equal exactly what is posted.
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<const sJQImeChange> change;
};

// One top-level window's input context.
struct sContext {
  // What the window reads: the state of the last message taken.
  std::u16string composition;
  // One byte per UTF-16 unit of composition; Fit sees to the equal length before a change is made.
  std::vector<BYTE> attributes;
  LONG cursor = 0;
  // Survives the end of the composition, so it can still be read while the end message is handled;
  // the next composition change empties it.
  std::u16string result;
  std::map<DWORD, sJQImeCandidateList> lists;
  // Cleared by ImmSetOpenStatus and set again when a new composition starts from a feed.
  bool open = true;
  // What was fed and not necessarily taken yet.
  bool fedComposing = false;
  std::u16string fedComposition;
  std::map<DWORD, sJQImeCandidateList> fedLists;
  // In feeding order, which JQImeMessageTaken relies on when two messages look alike.
  std::deque<sPending> pending;
};

// Guarded by Lock(); never held while calling into the message layer.
std::mutex& Lock() {
  // Allocated and not deleted, so no destructor runs at exit and a thread still calling in then
  // finds a live mutex. The map in Contexts is kept the same way.
  static std::mutex* m = new std::mutex;
  return *m;
}
std::map<HWND, sContext>& Contexts() {
  static auto* contexts = new std::map<HWND, sContext>;
  return *contexts;
}

// Child windows share the context of their outermost parent, so the state is keyed by that window.
// Null for a handle that is no window. It calls the window layer, so call it before taking Lock().
HWND TopLevel(HWND hwnd) {
  if (!hwnd || !IsWindow(hwnd)) return nullptr;
  for (HWND up = GetParent(hwnd); up; up = GetParent(up)) hwnd = up;
  return hwnd;
}

// The context handle is the top-level window handle itself, so a context goes stale with its
// window and gives null here.
HWND WindowOf(HIMC context) {
  HWND hwnd = static_cast<HWND>(context);
  return hwnd && IsWindow(hwnd) ? hwnd : nullptr;
}

// A composition cut to the limit at a character boundary, its attributes one per unit.
void Fit(std::u16string& text, std::vector<BYTE>& attributes, LONG& cursor) {
  if (text.size() > kJQImeMaxComposition) {
    size_t keep = kJQImeMaxComposition;
    // A high surrogate as the last kept unit would lose its low half to the cut, so it goes too
    // and the text ends one unit shorter.
    if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    text.resize(keep);
  }
  // Missing attributes count as plain input: 5 units with 2 attributes gain three ATTR_INPUT
  // bytes, and surplus ones are cut. The cursor is clamped after the cut, so it cannot point past
  // the shortened text.
  attributes.resize(text.size(), ATTR_INPUT);
  cursor = std::clamp<LONG>(cursor, 0, LONG(text.size()));
}

std::shared_ptr<sJQImeChange> Change(sJQImeChange::eKind kind) {
  auto change = std::make_shared<sJQImeChange>();
  change->kind = kind;
  return change;
}

void Add(std::vector<sJQImeMessage>& out, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
         std::shared_ptr<sJQImeChange> change) {
  out.push_back({hwnd, message, wParam, lParam, std::move(change)});
}

// The start message when no composition was fed; under the lock.
void StartLocked(sContext& c, HWND hwnd, std::vector<sJQImeMessage>& out) {
  if (c.fedComposing) return;
  c.fedComposing = true;
  c.fedComposition.clear();
  Add(out, hwnd, WM_IME_STARTCOMPOSITION, 0, 0, Change(sJQImeChange::kStart));
}

// Drops the fed text as well, so a caller holding a reference to fedComposition must have copied
// it before.
void EndLocked(sContext& c, HWND hwnd, std::vector<sJQImeMessage>& out) {
  c.fedComposing = false;
  c.fedComposition.clear();
  Add(out, hwnd, WM_IME_ENDCOMPOSITION, 0, 0, Change(sJQImeChange::kEnd));
}

// An empty composition message goes out before the end message, so a window that draws from
// WM_IME_COMPOSITION alone also erases its text. Makes nothing when no composition is fed.
void CancelLocked(sContext& c, HWND hwnd, std::vector<sJQImeMessage>& out) {
  if (!c.fedComposing) return;
  Add(out, hwnd, WM_IME_COMPOSITION, 0, LPARAM(GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS),
      Change(sJQImeChange::kCompose));
  EndLocked(c, hwnd, out);
}

// A result fed without a composition is still wrapped in start and end messages, so the window
// sees a whole sequence. With one under way, StartLocked adds nothing and only the result and the
// end follow.
void ResultLocked(sContext& c, HWND hwnd, const std::u16string& text, std::vector<sJQImeMessage>& out) {
  StartLocked(c, hwnd, out);
  auto change = Change(sJQImeChange::kResult);
  change->text = text;
  Add(out, hwnd, WM_IME_COMPOSITION, text.empty() ? 0 : WPARAM(text.back()), LPARAM(GCS_RESULTSTR), change);
  EndLocked(c, hwnd, out);
}

void CandidatesLocked(sContext& c, HWND hwnd, DWORD index, const sJQImeCandidateList& list,
                      std::vector<sJQImeMessage>& out) {
  // The messages name a list by one bit of a 32-bit mask (index 3 gives 8), so higher indexes have
  // no bit and are dropped.
  if (index >= 32) return;
  const bool known = c.fedLists.count(index) != 0;
  c.fedLists[index] = list;
  auto change = Change(sJQImeChange::kCandidates);
  change->listIndex = index;
  change->list = list;
  // A list that opens is announced open, then changed, as the system's input methods do.
  if (!known) Add(out, hwnd, WM_IME_NOTIFY, IMN_OPENCANDIDATE, LPARAM(DWORD(1) << index), change);
  Add(out, hwnd, WM_IME_NOTIFY, IMN_CHANGECANDIDATE, LPARAM(DWORD(1) << index), change);
}

// One message closes all fed lists together, its mask holding a bit for each: lists 0 and 2 give 1
// | 4 = 5.
void CloseCandidatesLocked(sContext& c, HWND hwnd, std::vector<sJQImeMessage>& out) {
  DWORD bits = 0;
  for (const auto& [index, list] : c.fedLists) bits |= DWORD(1) << index;
  c.fedLists.clear();
  Add(out, hwnd, WM_IME_NOTIFY, IMN_CLOSECANDIDATE, LPARAM(bits), Change(sJQImeChange::kCloseCandidates));
}

// Moves the window's view on by one change; the fed fields are not touched. Start and end leave
// result alone, while a composition change clears it, so a result stays readable until new
// composing text is taken.
void ApplyLocked(sContext& c, const sJQImeChange& change) {
  switch (change.kind) {
    case sJQImeChange::kStart:
    case sJQImeChange::kEnd:
      c.composition.clear();
      c.attributes.clear();
      c.cursor = 0;
      break;
    case sJQImeChange::kCompose:
      c.composition = change.text;
      c.attributes = change.attributes;
      c.cursor = change.cursor;
      c.result.clear();
      break;
    case sJQImeChange::kResult:
      c.result = change.text;
      c.composition.clear();
      c.attributes.clear();
      c.cursor = 0;
      break;
    case sJQImeChange::kCandidates:
      c.lists[change.listIndex] = change.list;
      break;
    case sJQImeChange::kCloseCandidates:
      c.lists.clear();
      break;
  }
}

// Queues made messages behind the window's other posted messages.
void PostAll(const std::vector<sJQImeMessage>& messages) {
  for (const sJQImeMessage& m : messages) {
    // Must come before the post: another thread may take the message at once, and a change not yet
    // pending would be missed.
    JQImeExpect(m);
    PostMessageA(m.hwnd, m.message, m.wParam, m.lParam);
  }
}

// The convention of the Imm getters: a zero buffer size asks for the length in bytes, otherwise as
// much as fits is copied, without a terminator, and the copied byte count is returned.
LONG CopyOut(const void* data, size_t bytes, void* buffer, DWORD bufferBytes) {
  if (bufferBytes == 0) return LONG(bytes);
  if (!buffer) return IMM_ERROR_GENERAL;
  const size_t n = std::min<size_t>(bytes, bufferBytes);
  if (n) std::memcpy(buffer, data, n);
  return LONG(n);
}

// Feeds for a headless window: the messages go through the headless display's queue.
template <class Make>
BOOL HeadlessFeed(HWND hwnd, Make make) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (std::strcmp(JQGetDisplayBackend()->Name(), "headless") != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<sJQImeMessage> messages;
  make(TopLevel(hwnd), messages);
  for (const sJQImeMessage& m : messages) {
    JQImeExpect(m);
    if (!JQHeadlessPushInput(m.hwnd, m.message, m.wParam, m.lParam)) return FALSE;
  }
  return TRUE;
}

}  // namespace

// ---- The back ends' side ----

void JQImeFeedComposition(HWND hwnd, std::u16string text, std::vector<BYTE> attributes, LONG cursor,
                          std::vector<sJQImeMessage>& out) {
  Fit(text, attributes, cursor);
  std::lock_guard lk(Lock());
  sContext& c = Contexts()[hwnd];
  // Only the first feed of a composition reopens the context; later ones leave the status as it
  // is.
  if (!c.fedComposing) c.open = true;
  StartLocked(c, hwnd, out);
  // Copied before the move below, because ImmNotifyIME completes a composition from this text.
  c.fedComposition = text;
  auto change = Change(sJQImeChange::kCompose);
  change->text = std::move(text);
  change->attributes = std::move(attributes);
  change->cursor = cursor;
  const WPARAM last = change->text.empty() ? 0 : WPARAM(change->text.back());
  Add(out, hwnd, WM_IME_COMPOSITION, last, LPARAM(GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS), change);
}

void JQImeFeedResult(HWND hwnd, const std::u16string& text, std::vector<sJQImeMessage>& out) {
  std::lock_guard lk(Lock());
  ResultLocked(Contexts()[hwnd], hwnd, text, out);
}

void JQImeFeedCancel(HWND hwnd, std::vector<sJQImeMessage>& out) {
  std::lock_guard lk(Lock());
  CancelLocked(Contexts()[hwnd], hwnd, out);
}

void JQImeFeedCandidates(HWND hwnd, DWORD listIndex, const sJQImeCandidateList& list,
                         std::vector<sJQImeMessage>& out) {
  std::lock_guard lk(Lock());
  CandidatesLocked(Contexts()[hwnd], hwnd, listIndex, list, out);
}

void JQImeFeedCloseCandidates(HWND hwnd, std::vector<sJQImeMessage>& out) {
  std::lock_guard lk(Lock());
  CloseCandidatesLocked(Contexts()[hwnd], hwnd, out);
}

// Answers from the fed side, so it can be true before the window has taken its start message.
// Looks up with find so that asking makes no context.
bool JQImeFeedComposing(HWND hwnd) {
  std::lock_guard lk(Lock());
  auto it = Contexts().find(hwnd);
  return it != Contexts().end() && it->second.fedComposing;
}

void JQImeExpect(const sJQImeMessage& message) {
  if (!message.change) return;
  std::lock_guard lk(Lock());
  Contexts()[message.hwnd].pending.push_back({message.message, message.wParam, message.lParam, message.change});
}

bool JQImeIsMessage(UINT message) {
  // The end message's number lies between the start and composition ones, so the range covers all
  // three. WM_IME_CHAR is left out, as it carries no change.
  return (message >= WM_IME_STARTCOMPOSITION && message <= WM_IME_COMPOSITION) || message == WM_IME_NOTIFY;
}

// Compositions that end in the same character look alike: "ka" and "kaa" both arrive with 'a' and
// the same flags. Taking the oldest match pairs each with its own text as long as messages are
// taken in the order they were queued.
void JQImeMessageTaken(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lk(Lock());
  auto it = Contexts().find(hwnd);
  if (it == Contexts().end()) return;
  auto& pending = it->second.pending;
  // The first change waiting for this very message; one posted by the program itself has none.
  auto found = std::find_if(pending.begin(), pending.end(), [&](const sPending& p) {
    return p.message == message && p.wParam == wParam && p.lParam == lParam;
  });
  if (found == pending.end()) return;
  // Held by its own pointer, since the erase destroys the queue entry.
  const std::shared_ptr<const sJQImeChange> change = found->change;
  pending.erase(found);
  ApplyLocked(it->second, *change);
}

// Drops pending changes too: messages of the window taken afterwards find no context and are
// ignored, and a later window with the same handle value starts empty.
void JQImeForgetWindow(HWND hwnd) {
  std::lock_guard lk(Lock());
  Contexts().erase(hwnd);
}

// Turns a result into typed characters in two steps: each UTF-16 unit is sent as WM_IME_CHAR, and
// a window that passes that on here gets WM_CHAR. A character beyond U+FFFF therefore comes as two
// messages.
LRESULT JQImeDefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_IME_CHAR) {
    SendMessageA(hwnd, WM_CHAR, wParam, lParam);
    return 0;
  }
  if (message != WM_IME_COMPOSITION || !(DWORD(lParam) & GCS_RESULTSTR)) return 0;
  // The result this message announces, read as the window would have read it.
  const HWND top = TopLevel(hwnd);
  std::u16string result;
  {
    std::lock_guard lk(Lock());
    auto it = Contexts().find(top);
    if (it == Contexts().end()) return 0;
    // Copied so the lock is free during the sends below; a window procedure calling an Imm
    // function would otherwise deadlock on the mutex.
    result = it->second.result;
  }
  for (char16_t unit : result) SendMessageA(hwnd, WM_IME_CHAR, WPARAM(unit), 1);
  return 0;
}

// unitOfCharacter receives the starting unit of each kept character, then the total length. "a",
// U+1F600, "b" gives 4 units and the map 0, 1, 3, 4. It lets a position counted in characters be
// turned into one in units.
std::u16string JQImeUtf16(const char* utf8, std::vector<LONG>* unitOfCharacter) {
  std::u16string out;
  if (unitOfCharacter) unitOfCharacter->clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
  while (*p) {
    unsigned cp;
    int n;
    if (*p < 0x80) {
      cp = *p;
      n = 1;
    } else if ((*p >> 5) == 6) {
      cp = *p & 0x1f;
      n = 2;
    } else if ((*p >> 4) == 14) {
      cp = *p & 0x0f;
      n = 3;
    } else if ((*p >> 3) == 30) {
      cp = *p & 0x07;
      n = 4;
    } else {
      // A stray continuation byte or an impossible lead byte is skipped alone, and reading goes on
      // at the next byte.
      ++p;
      continue;
    }
    int i = 1;
    // The terminating NUL is no continuation byte, so a sequence cut off by the end of the string
    // stops here and is not read past it.
    for (; i < n && (p[i] & 0xc0) == 0x80; ++i) cp = (cp << 6) | (p[i] & 0x3f);
    // Advances only over the bytes that belonged together: E3 81 41 loses the first two and keeps
    // 'A'.
    p += i;
    // Malformed (cut short, over-long, a surrogate or past U+10FFFF): dropped. An
    // over-long form read as a character would type the ASCII character it spells.
    static constexpr unsigned kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (i < n || cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    if (unitOfCharacter) unitOfCharacter->push_back(LONG(out.size()));
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200 give
      // DE00.
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3ff));
    } else {
      out += char16_t(cp);
    }
  }
  if (unitOfCharacter) unitOfCharacter->push_back(LONG(out.size()));
  return out;
}

// ---- The input-method manager calls ----

HIMC ImmGetContext(HWND hwnd) { return static_cast<HIMC>(TopLevel(hwnd)); }

// Nothing is counted or freed, since the context is just the window handle.
BOOL ImmReleaseContext(HWND hwnd, HIMC context) { return hwnd && context ? TRUE : FALSE; }

// Open needs both the window's own flag and the display's text input to be on. A window without
// stored state counts as open.
BOOL ImmGetOpenStatus(HIMC context) {
  HWND hwnd = WindowOf(context);
  if (!hwnd) return FALSE;
  {
    std::lock_guard lk(Lock());
    auto it = Contexts().find(hwnd);
    if (it != Contexts().end() && !it->second.open) return FALSE;
  }
  return JQGetDisplayInput()->TextInputOn() ? TRUE : FALSE;
}

// Closing cancels a running composition but leaves the display's text input on; opening turns it
// on if needed. The display and the message layer are called only after the lock is released.
BOOL ImmSetOpenStatus(HIMC context, BOOL open) {
  HWND hwnd = WindowOf(context);
  if (!hwnd) return FALSE;
  std::vector<sJQImeMessage> messages;
  bool cancelled = false;
  {
    std::lock_guard lk(Lock());
    sContext& c = Contexts()[hwnd];
    c.open = open != FALSE;
    if (!open && c.fedComposing) {
      CancelLocked(c, hwnd, messages);
      cancelled = true;
    }
  }
  cIJQDisplayInput* input = JQGetDisplayInput();
  if (open && !input->TextInputOn()) input->SetTextInput(true);
  if (cancelled) input->ClearComposition();
  PostAll(messages);
  return TRUE;
}

BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value) {
  HWND hwnd = WindowOf(context);
  if (!hwnd) return FALSE;
  std::vector<sJQImeMessage> messages;
  BOOL done = TRUE;
  bool clear = false;
  {
    std::lock_guard lk(Lock());
    sContext& c = Contexts()[hwnd];
    switch (action) {
      case NI_COMPOSITIONSTR:
        if (index == CPS_CANCEL) {
          // Read before CancelLocked resets the flag.
          clear = c.fedComposing;
          CancelLocked(c, hwnd, messages);
        } else if (index == CPS_COMPLETE) {
          if (c.fedComposing) {
            clear = true;
            // A copy, because ResultLocked takes the text by reference and EndLocked clears
            // fedComposition.
            const std::u16string text = c.fedComposition;
            ResultLocked(c, hwnd, text, messages);
          }
        } else {
          done = FALSE;
        }
        break;
      case NI_OPENCANDIDATE:
      case NI_CLOSECANDIDATE: {
        auto it = c.fedLists.find(index);
        if (it == c.fedLists.end()) {
          done = FALSE;
        } else if (action == NI_OPENCANDIDATE) {
          auto change = Change(sJQImeChange::kCandidates);
          change->listIndex = index;
          change->list = it->second;
          Add(messages, hwnd, WM_IME_NOTIFY, IMN_OPENCANDIDATE, LPARAM(DWORD(1) << index), change);
        } else {
          CloseCandidatesLocked(c, hwnd, messages);
        }
        break;
      }
      case NI_SELECTCANDIDATESTR: {
        auto it = c.fedLists.find(index);
        if (it == c.fedLists.end() || value >= it->second.entries.size()) {
          done = FALSE;
        } else {
          // The list is known already, so CandidatesLocked stores the new selection and announces
          // a change without an open message.
          sJQImeCandidateList list = it->second;
          list.selection = value;
          CandidatesLocked(c, hwnd, index, list, messages);
        }
        break;
      }
      default:
        done = FALSE;
        break;
    }
  }
  if (clear) JQGetDisplayInput()->ClearComposition();
  PostAll(messages);
  return done;
}

BOOL ImmSetCompositionStringW(HIMC context, DWORD index, const void* composition, DWORD compositionBytes,
                              const void*, DWORD) {
  HWND hwnd = WindowOf(context);
  // Only setting the composing text is supported; the reading string parameters are ignored.
  if (!hwnd || index != SCS_SETSTR || (!composition && compositionBytes)) return FALSE;
  if (!JQGetDisplayInput()->TakesCompositionString()) return FALSE;
  // The size is in bytes, so an odd last byte is dropped.
  std::u16string text(compositionBytes / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), composition, text.size() * 2);
  std::vector<sJQImeMessage> messages;
  // Empty attributes are filled with ATTR_INPUT by Fit, and the cursor goes to the end. The feed
  // takes the lock itself, so it must not be held here.
  JQImeFeedComposition(hwnd, text, {}, LONG(text.size()), messages);
  PostAll(messages);
  return TRUE;
}

LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD bufferBytes) {
  HWND hwnd = WindowOf(context);
  if (!hwnd) return IMM_ERROR_GENERAL;
  std::lock_guard lk(Lock());
  const sContext& c = Contexts()[hwnd];
  switch (index) {
    case GCS_COMPSTR: return CopyOut(c.composition.data(), c.composition.size() * 2, buffer, bufferBytes);
    case GCS_RESULTSTR: return CopyOut(c.result.data(), c.result.size() * 2, buffer, bufferBytes);
    case GCS_COMPATTR: return CopyOut(c.attributes.data(), c.attributes.size(), buffer, bufferBytes);
    // The cursor is the return value itself; the buffer is not used.
    case GCS_CURSORPOS: return c.cursor;
    default: return IMM_ERROR_GENERAL;
  }
}

// Lays the list out as one block: the fixed fields, one offset per entry, then the strings with
// their terminators. With "ab" and "c" the header is 24 + 2 * 4 = 32 bytes and the strings 6 and
// 4, so the size is 42 and the offsets are 32 and 38. A buffer that is too small gets nothing
// written and returns 0.
DWORD ImmGetCandidateListW(HIMC context, DWORD index, CANDIDATELIST* list, DWORD bufferBytes) {
  HWND hwnd = WindowOf(context);
  if (!hwnd) return 0;
  std::lock_guard lk(Lock());
  const sContext& c = Contexts()[hwnd];
  auto it = c.lists.find(index);
  if (it == c.lists.end()) return 0;
  const sJQImeCandidateList& from = it->second;
  const size_t count = from.entries.size();
  // A code list of one entry carries the code in its offset word and no strings.
  const bool code = from.style == IME_CAND_CODE && count == 1;
  // An empty list still takes room for one offset, as the structure declares one.
  const size_t header = offsetof(CANDIDATELIST, dwOffset) + std::max<size_t>(count, 1) * sizeof(DWORD);
  size_t size = header;
  if (!code)
    for (const std::u16string& entry : from.entries) size += (entry.size() + 1) * 2;
  if (size > 0xFFFFFFFFu) return 0;
  if (!list || bufferBytes == 0) return DWORD(size);
  if (bufferBytes < size) return 0;
  std::memset(list, 0, size);
  list->dwSize = DWORD(size);
  list->dwStyle = from.style;
  list->dwCount = DWORD(count);
  list->dwSelection = from.selection;
  list->dwPageStart = from.pageStart;
  list->dwPageSize = from.pageSize;
  unsigned char* base = reinterpret_cast<unsigned char*>(list);
  if (code) {
    list->dwOffset[0] = from.entries[0].empty() ? 0 : DWORD(from.entries[0][0]);
    return DWORD(size);
  }
  size_t at = header;
  for (size_t i = 0; i < count; ++i) {
    const DWORD offset = DWORD(at);
    // Written by byte position because the entries may outnumber the single declared array
    // element.
    std::memcpy(base + offsetof(CANDIDATELIST, dwOffset) + i * sizeof(DWORD), &offset, sizeof offset);
    const std::u16string& entry = from.entries[i];
    std::memcpy(base + at, entry.c_str(), (entry.size() + 1) * 2);
    at += (entry.size() + 1) * 2;
  }
  return DWORD(size);
}

BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) {
  HWND hwnd = WindowOf(context);
  if (!hwnd || !form) return FALSE;
  // Without CFS_RECT the area is an empty rectangle at the given point.
  RECT area{form->ptCurrentPos.x, form->ptCurrentPos.y, form->ptCurrentPos.x, form->ptCurrentPos.y};
  if (form->dwStyle & CFS_RECT) area = form->rcArea;
  JQGetDisplayInput()->SetTextInputRect(hwnd, area);
  return TRUE;
}

// ---- Headless feeds ----

BOOL JQHeadlessPushComposition(HWND hwnd, const std::u16string& text, const std::vector<BYTE>& attributes,
                               LONG cursor) {
  return HeadlessFeed(hwnd, [&](HWND top, std::vector<sJQImeMessage>& out) {
    JQImeFeedComposition(top, text, attributes, cursor, out);
  });
}

BOOL JQHeadlessPushResult(HWND hwnd, const std::u16string& text) {
  return HeadlessFeed(hwnd, [&](HWND top, std::vector<sJQImeMessage>& out) { JQImeFeedResult(top, text, out); });
}

BOOL JQHeadlessPushCancel(HWND hwnd) {
  return HeadlessFeed(hwnd, [&](HWND top, std::vector<sJQImeMessage>& out) { JQImeFeedCancel(top, out); });
}

BOOL JQHeadlessPushCandidates(HWND hwnd, DWORD listIndex, const sJQImeCandidateList& list) {
  // Refused here because the feed would make no messages for such an index and still report TRUE.
  if (listIndex >= 32) return FALSE;
  return HeadlessFeed(hwnd, [&](HWND top, std::vector<sJQImeMessage>& out) {
    JQImeFeedCandidates(top, listIndex, list, out);
  });
}

BOOL JQHeadlessPushCloseCandidates(HWND hwnd) {
  return HeadlessFeed(hwnd, [&](HWND top, std::vector<sJQImeMessage>& out) { JQImeFeedCloseCandidates(top, out); });
}

}  // namespace nJQWin
