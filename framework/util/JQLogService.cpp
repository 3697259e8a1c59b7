/*
 * Implements the logging service: a record goes from JQLogMessage through Log to the reporters
 * whose filters let it pass, and each reporter turns it into text with its formatter and writes it
 * out. Cheap per-thread tables come first, so an unwanted record is usually dropped before its
 * message is formatted. The configuration lock guards the reporter list and is held for a whole
 * walk over it, while the group lock guards group names and presets. Changes to filters or
 * reporters raise a shared generation number, which makes cached answers stale. Stop ends the
 * output thread before it gives up the lists, and the destructor relies on the same order.
 */
#include "framework/util/JQLogService.h"

#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "framework/core/JQEvent.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQString.h"
#include "framework/core/JQThread.h"
#include "framework/util/JQFileStream.h"
#include "framework/util/JQMemoryReport.h"
#include "framework/util/JQPath.h"
#include "platform/win/JQWinMessages.h"

namespace {

// Set at the end of the service's constructor and cleared by its destructor. It holds no
// reference, so it does not keep the service alive.
std::atomic<cJQLogService*> gpLogService{nullptr};
// Starts at 1 because a fresh sAnswer has generation 0 and must not look like a valid answer.
std::atomic<uint32> gnConfigGeneration{1};

// The constructor adds 1 to the value it fetches, so the first service gets serial 1 and an unused
// table slot, serial 0, matches none.
std::atomic<uint32> gnServiceSerial{0};

// The length of a text cut to `length` bytes, shortened so that it does not
// end inside a UTF-8 character the cut split.
size_t WholeCharacters(const char* text, size_t length) {
  // Steps back over the continuation bytes (10xxxxxx) at the end, which leaves start - 1 at the
  // lead byte. For 'a' E2 82 with length 3, start goes to 2, the lead E2 promises 3 bytes, only 2
  // are there, and the result is 1.
  size_t start = length;
  while (start > 0 && length - start < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  // No lead byte was found before the beginning of the text, so there is nothing to judge the cut
  // by and the length stays.
  if (start == 0) return length;
  const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  // A byte below 0xC0 counts as a whole character of size 1, so plain ASCII endings are never
  // shortened.
  const size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return size > 1 && length - (start - 1) < size ? start - 1 : length;
}

// Per-thread memory of recent answers, so that a record nobody wants costs
// a few comparisons: groups already registered, and IsLogged answers of the
// current configuration generation. Both are kept per service by its serial
// number (a later service may live at the same address), and keep the group's
// text (a buffer at the same address may hold another text later).
struct sGroupText {
  // Holds at most 47 characters and the terminator.
  char text[48] = {};
  bool isLong = false;  // 48 characters or more: the text is in LongText
};
struct sGroupSeen {
  uint32 service = 0;
  const char* pointer = nullptr;
  sGroupText name;
};
struct sAnswer {
  uint32 generation = 0;
  uint32 service = 0;
  const char* group = nullptr;
  sint32 level = 0;
  bool logged = false;
  sGroupText name;
};
// Each thread has its own tables, so they need no lock. A slot holds one entry: another group that
// falls on the same slot replaces it, which costs a new lookup but never a wrong answer.
thread_local sGroupSeen tGroups[8];
thread_local sAnswer tAnswers[8];

// Texts of long group names, one per slot of either table; reached only for
// such names, so the slots themselves stay plain data. Remembering a name
// reuses the slot's storage (an allocation at most when a longer name comes).
std::string& LongText(int table, size_t slot) {
  // The first index is the table: 0 for tGroups, 1 for tAnswers. Callers must pass the same table
  // and slot to SameText and Remember.
  thread_local std::string tTexts[2][8];
  return tTexts[table][slot];
}

// Kept out of line so that the inline comparison in SameText does not carry the thread-local
// string access with it.
__attribute__((noinline)) bool SameLongText(int table, size_t slot, const char* group) {
  return LongText(table, slot) == group;
}

// A short name has its terminator inside the 48 bytes, so a longer group with the same beginning
// still differs there and the bounded comparison is exact.
inline bool SameText(const sGroupText& name, int table, size_t slot, const char* group) {
  return name.isLong ? SameLongText(table, slot, group) : std::strncmp(name.text, group, sizeof name.text) == 0;
}

// Stores a copy of the text, since the caller's buffer may change later. 47 characters still fit
// in the slot with their terminator; 48 go to LongText.
void Remember(sGroupText& name, int table, size_t slot, const char* group) {
  const size_t n = std::strlen(group);
  name.isLong = n >= sizeof name.text;
  if (name.isLong) {
    LongText(table, slot).assign(group, n);
    name.text[0] = 0;
  } else {
    std::memcpy(name.text, group, n + 1);
  }
}

// Drops the low 3 bits of the address and keeps the next 3, giving 0 to 7: address 0x1010 shifted
// is 0x202, slot 2. Only the address decides the slot; the text is compared afterwards.
size_t Slot(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 3) & 7; }

// Ignores case. A null name matches nothing, not even another null.
bool SameName(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// Level slots of a formatter: ERROR, WARNING, ALWAYS, DEBUG, INFO.
int SlotOf(sint32 level) {
  // The slot order is not the level order: DEBUG (6) has slot 3 and INFO (5) slot 4. NONE and ALL
  // are thresholds without a format of their own and give -1, which callers must check before
  // indexing.
  switch (level) {
    case kJQLogError: return 0;
    case kJQLogWarning: return 1;
    case kJQLogAlways: return 2;
    case kJQLogDebug: return 3;
    case kJQLogInfo: return 4;
    default: return -1;
  }
}

const char* LevelName(sint32 level) {
  switch (level) {
    case kJQLogNone: return "NONE";
    case kJQLogError: return "ERROR";
    case kJQLogWarning: return "WARNING";
    case kJQLogAlways: return "ALWAYS";
    case kJQLogInfo: return "INFO";
    case kJQLogDebug: return "DEBUG";
    case kJQLogAll: return "ALL";
    default: return "";
  }
}

void Put(cJQOStream& s, const std::string& text) { s.WriteCString(text.c_str()); }

// Appends the decimal text of n (as std::to_string writes it).
void AppendNumber(std::string& out, sint32 n) {
  // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of room.
  // No terminator is written, hence the explicit length below.
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, size_t(end - digits));
}

// Debugger output (stderr here) for messages the log cannot carry.
void DebugOutput(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// The depth of records being reported on this thread, per service. A few
// slots serve without hashing; a slot whose depth is 0 is free for any
// service (no record of its service is being reported here), so slots left by
// ended services are taken again. More services nested at once than there
// are slots go to a map.
sint32& NestingOfThread(const void* service) {
  // Returns a reference that the caller raises and lowers itself. A slot counts as taken only once
  // its depth is above 0, so the caller must raise it before anything else on this thread asks for
  // another service's depth.
  struct sSlot {
    const void* service = nullptr;
    sint32 depth = 0;
  };
  constexpr int kSlots = 4;
  thread_local sSlot tSlots[kSlots];
  for (sSlot& s : tSlots)
    if (s.service == service && s.depth != 0) return s.depth;
  // References into an unordered_map stay valid when it grows, so a depth handed out from here
  // survives later insertions. An entry stays after its depth returns to 0 and is found again by
  // the next lookup.
  thread_local std::unordered_map<const void*, sint32> tMore;
  if (!tMore.empty()) {
    auto it = tMore.find(service);
    if (it != tMore.end()) return it->second;
  }
  // Runs only after both searches failed, so a service with a count in progress is never given a
  // second, fresh one.
  for (sSlot& s : tSlots)
    if (s.depth == 0) {
      s.service = service;
      return s.depth;
    }
  return tMore[service];
}

}  // namespace

cIJQLogService* JQGetLogService() { return gpLogService.load(); }

// To be called by whatever changes which records are let through; otherwise threads go on using
// old IsLogged answers. Nothing is cleared: each thread notices the new number at its next lookup.
void JQLogConfigurationChanged() { gnConfigGeneration.fetch_add(1, std::memory_order_relaxed); }

void JQLogMessage(const char* file, sint32 line, const char* group, sint32 level,
                  const char* format, ...) {
  // Read once into a local, so the null test and the call use the same pointer.
  cIJQLogService* service = JQGetLogService();
  if (!service) return;
  va_list args;
  va_start(args, format);
  // The argument list goes by pointer and Log reads only copies of it, so it is still intact for
  // va_end here.
  service->Log(file, line, group, level, format, &args);
  va_end(args);
}

// ---- record ----

bool cJQLogRecord::QueryInterface(uint32 iid, void** out) {
  // Adds no reference, unlike the other QueryInterface methods here: a record lives on the stack
  // of the logging call or in the service's pool and is not owned through this pointer.
  if (iid != kIIDJQUnknown && iid != kIIDJQLogRecord) return false;
  *out = static_cast<cIJQLogRecord*>(this);
  return true;
}

// ---- clocks ----

cJQLogClock::cJQLogClock() : mnBaseWall(static_cast<sint64>(::time(nullptr))), mStart(std::chrono::steady_clock::now()) {
  // The base pairs a wall-clock second with the millisecond count read at that moment; MakeTexts
  // works out every date and time from this pair.
  mnBaseMs = Now();
}

// The count is 32 bits and wraps after about 49.7 days, so compare two values by unsigned
// subtraction, not by which is larger.
uint32 cJQLogClock::Now() const {
  if (mpSource) return mpSource(mpSourceContext);
  auto d = std::chrono::steady_clock::now() - mStart;
  return static_cast<uint32>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void cJQLogClock::SetBase(sint64 wallSeconds, uint32 baseMs) {
  mnBaseWall = wallSeconds;
  mnBaseMs = baseMs;
  // The same millisecond count now stands for another time, so the texts made from the old base
  // must not be reused.
  mbCached = false;
}

void cJQLogClock::SetSource(uint32 (*source)(void*), void* context) {
  mpSource = source;
  mpSourceContext = context;
  mbCached = false;
}

// Takes the base, the start and the UTC choice, but not the source: the copy's Now runs on the
// steady clock even if the other clock has a source.
void cJQLogClock::CopyBase(const cJQLogClock& other) {
  mnBaseWall = other.mnBaseWall;
  mnBaseMs = other.mnBaseMs;
  mStart = other.mStart;
  mbUTC = other.mbUTC;
  mbCached = false;
}

// Hours wrap at 24 and days are not shown: 90061001 ms is 25 h 1 min 1 s 1 ms and prints as
// 01:01:01:001. The 12 characters and the terminator fit the buffer.
void cJQLogClock::FormatElapsed(uint32 m, char out[16]) {
  std::snprintf(out, 16, "%02u:%02u:%02u:%03u", (m / 3600000u) % 24u, (m / 60000u) % 60u,
                (m / 1000u) % 60u, m % 1000u);
}

void cJQLogClock::MakeTexts(uint32 ms) {
  // Several time tokens in one format, or several reporters on one record, ask for the same
  // millisecond, so the calendar conversion is done once for them.
  if (mbCached && ms == mnCachedMs) return;
  mbCached = true;
  mnCachedMs = ms;
  // Unsigned subtraction stays right when the counter wraps: base 4294967000 and ms 704 give 1000,
  // one second after the base.
  uint32 d = ms - mnBaseMs;
  // Only whole seconds move the wall time. The milliseconds printed below come from the distance
  // to the base, since the base itself is known only to the second.
  time_t seconds = static_cast<time_t>(d / 1000u) + mnBaseWall;
  struct tm t;
  if (mbUTC)
    gmtime_r(&seconds, &t);
  else
    localtime_r(&seconds, &t);
  if (mbDate) std::strftime(mDate, sizeof mDate, "%Y/%m/%d", &t);
  // The elapsed text is made together with the time text, so switching mbTime off freezes both at
  // their last contents.
  if (mbTime) {
    std::snprintf(mTime, sizeof mTime, "%02d:%02d:%02d:%03u", t.tm_hour % 100, t.tm_min % 100,
                  t.tm_sec % 100, d % 1000u);
    FormatElapsed(d, mElapsed);
  }
}

cJQLogCpuClock::cJQLogCpuClock() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf can return -1; falling back to 1 keeps Read from dividing by zero.
  mnProcessors = n > 0 ? static_cast<uint32>(n) : 1;
}

namespace {

// The reporters of one walk; a few fit on the stack, so a record allocates
// nothing for its walk. The walk runs under the service's configuration lock,
// so only the walking thread itself can change the list meanwhile (a reporter
// that removes reporters from inside Report); while any walk is under way the
// service keeps removed reporters alive and releases them when the last walk
// ends, so a walk adds no reference of its own.
class cReporterWalk {
 public:
  // Create the walk after taking the configuration lock and in the same scope, so that it is
  // destroyed first: both the count and the retired list are changed in its destructor and need
  // that lock.
  cReporterWalk(const std::vector<cIJQLogReporter*>& reporters, sint32& walks,
                std::vector<cIJQLogReporter*>& retired)
      : mnCount(reporters.size()), mnWalks(walks), mRetired(retired) {
    if (mnCount > kSmall) {
      mHeap.assign(reporters.begin(), reporters.end());
      mpItems = mHeap.data();
    } else {
      std::copy(reporters.begin(), reporters.end(), mSmall);
      mpItems = mSmall;
    }
    ++mnWalks;
  }
  ~cReporterWalk() {
    if (--mnWalks == 0 && !mRetired.empty()) {
      // The list is emptied into a local before any Release, because a reporter's destructor may
      // lead back into the service and must not change the vector being walked.
      std::vector<cIJQLogReporter*> retired;
      retired.swap(mRetired);
      for (cIJQLogReporter* r : retired) r->Release();
    }
  }
  cReporterWalk(const cReporterWalk&) = delete;
  cReporterWalk& operator=(const cReporterWalk&) = delete;
  cIJQLogReporter** begin() { return mpItems; }
  cIJQLogReporter** end() { return mpItems + mnCount; }
  // True when the list still holds exactly the reporters of the walk.
  bool Matches(const std::vector<cIJQLogReporter*>& reporters) const {
    // Order counts too: the same reporters in another order do not match.
    return reporters.size() == mnCount && std::equal(reporters.begin(), reporters.end(), mpItems);
  }

 private:
  // Up to 8 reporters use the array on the stack; from the ninth on the copy goes to the heap.
  static constexpr size_t kSmall = 8;
  size_t mnCount;
  sint32& mnWalks;
  std::vector<cIJQLogReporter*>& mRetired;
  cIJQLogReporter* mSmall[kSmall];
  std::vector<cIJQLogReporter*> mHeap;
  cIJQLogReporter** mpItems;
};

}  // namespace

// Reads the CPU clock only when first asked, so records whose format has no %c do not pay for the
// system call. Clearing the pointer fixes the value, and later reporters of the same record see
// the same number.
uint32 cJQLogRecord::GetCpuTime() const {
  if (mpCpuClock) {
    mnCpuTime = mpCpuClock->Read();
    mpCpuClock = nullptr;
  }
  return mnCpuTime;
}

// CPU time of the whole process in milliseconds, divided by the number of processors: 2 s of CPU
// time on 4 processors is 20000000 / 40000 = 500. Returns 0 if the clock cannot be read.
uint32 cJQLogCpuClock::Read() const {
  struct timespec ts;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
  uint64 hundredNs = static_cast<uint64>(ts.tv_sec) * 10000000ull + static_cast<uint64>(ts.tv_nsec) / 100;
  return static_cast<uint32>(hundredNs / (10000ull * mnProcessors));
}

// ---- formatter ----

cJQLogFormatter::cJQLogFormatter(const JQLogPresetTable* presets, cJQLogClock* clock)
    : mpPresets(nullptr), mpClock(clock) {
  SetPresetTable(presets);
}

bool cJQLogFormatter::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQLogFormatter) return false;
  *out = static_cast<cIJQLogFormatter*>(this);
  AddRef();
  return true;
}

// Keeps a pointer to the table, which must outlive the formatter. The slots are reset because
// their texts were copied from the former table.
void cJQLogFormatter::SetPresetTable(const JQLogPresetTable* presets) {
  mpPresets = presets;
  for (int i = 0; i < 5; ++i) {
    mFormats[i].clear();
    mPresetNames[i] = "NoPreset";
  }
}

// The preset name must be in the table for every level, even NONE, which then ignores the preset
// and empties all slots. An unknown name or a level without a slot changes nothing.
void cJQLogFormatter::SetPreset(sint32 level, const char* presetName) {
  if (!mpPresets || !presetName) return;
  auto it = mpPresets->find(presetName);
  if (it == mpPresets->end()) return;
  if (level == kJQLogAll) {
    for (int i = 0; i < 5; ++i) {
      // The text is copied, so redefining the preset later does not alter this formatter until the
      // preset is set again.
      mFormats[i] = it->second;
      mPresetNames[i] = presetName;
    }
  } else if (level == kJQLogNone) {
    for (int i = 0; i < 5; ++i) {
      mFormats[i].clear();
      mPresetNames[i] = "NoPreset";
    }
  } else if (int slot = SlotOf(level); slot >= 0) {
    mFormats[slot] = it->second;
    mPresetNames[slot] = presetName;
  }
}

const std::string& cJQLogFormatter::GetFormat(sint32 level) const {
  // Shared empty text for levels without a slot, so that a reference can always be returned.
  static const std::string kEmpty;
  int slot = SlotOf(level);
  return slot < 0 ? kEmpty : mFormats[slot];
}

const std::string& cJQLogFormatter::GetPresetName(sint32 level) const {
  static const std::string kEmpty;
  int slot = SlotOf(level);
  return slot < 0 ? kEmpty : mPresetNames[slot];
}

// Builds the text in mOutput, whose storage is reused from record to record; the next call
// overwrites it. With the format "%L: %G", a warning in group Net gives "WARNING: Net".
const char* cJQLogFormatter::Format(const cIJQLogRecord& record) {
  mOutput.clear();
  int slot = SlotOf(record.GetLevel());
  if (slot < 0) return mOutput.c_str();
  const std::string& f = mFormats[slot];
  const char* p = f.data();
  const char* const end = p + f.size();
  char elapsed[16];
  while (p < end) {
    // Plain text up to the next token or escape goes over in one piece.
    const char* run = p;
    while (p < end && *p != '%' && *p != '\\') ++p;
    if (p > run) mOutput.append(run, size_t(p - run));
    if (p == end) break;
    const char c = *p++;
    if (p == end) break;  // a lone last '%' or '\' is dropped
    const char t = *p++;
    if (c == '\\') {
      // Escapes are for formats that arrive with a backslash and a letter, as WriteSettings writes
      // them. A character other than n or t stands for itself, so a doubled backslash gives one.
      mOutput += t == 'n' ? '\n' : (t == 't' ? '\t' : t);
      continue;
    }
    switch (t) {
      case '%': mOutput += '%'; break;
      case 'r': AppendNumber(mOutput, record.GetRecordNumber()); break;
      case 'D':
        // The clock is shared and keeps only its latest texts, so MakeTexts must run for this
        // record right before the text is read.
        if (mpClock) { mpClock->MakeTexts(record.GetTime()); mOutput += mpClock->DateText(); }
        break;
      case 't':
        if (mpClock) { mpClock->MakeTexts(record.GetTime()); mOutput += mpClock->TimeText(); }
        break;
      case 'e':
        if (mpClock) { mpClock->MakeTexts(record.GetTime()); mOutput += mpClock->ElapsedText(); }
        break;
      case 'c':
        cJQLogClock::FormatElapsed(record.GetCpuTime(), elapsed);
        mOutput += elapsed;
        break;
      case 'f': AppendNumber(mOutput, record.GetFrameNumber()); break;
      case 'L': mOutput += LevelName(record.GetLevel()); break;
      case 'G': mOutput += record.GetGroup() ? record.GetGroup() : ""; break;
      case 'F':
        // A record without a file gives nothing, not an empty pair of brackets.
        if (record.GetFile()) {
          mOutput += record.GetFile();
          mOutput += '(';
          AppendNumber(mOutput, record.GetLine());
          mOutput += ')';
        }
        break;
      case 'M': {
        const char* m = record.GetMessage() ? record.GetMessage() : "";
        size_t n = std::strlen(m);
        // Takes off one final newline, so that a format ending in a newline does not leave a blank
        // line after a message that brought its own.
        if (n && m[n - 1] == '\n') --n;
        mOutput.append(m, n);
        break;
      }
      case 'N': {
        // Remembers where the message begins, so that only its newlines become spaces and those
        // the format put in earlier stay. A final newline also becomes a space: "a\nb\n" gives "a
        // b ".
        const size_t from = mOutput.size();
        mOutput += record.GetMessage() ? record.GetMessage() : "";
        std::replace(mOutput.begin() + std::ptrdiff_t(from), mOutput.end(), '\n', ' ');
        break;
      }
      case 'C': AppendNumber(mOutput, static_cast<sint32>(record.GetReservedCount())); break;
      case 'p':
        cJQLogClock::FormatElapsed(record.GetTimeSincePrevious(), elapsed);
        mOutput += elapsed;
        break;
      case 'R': {
        // Without a memory report the token adds nothing.
        if (cJQMemoryReport* report = JQGetMemoryReport()) {
          cJQString stack;
          report->StackText(stack, 9, 57, 0);
          mOutput.append(stack.Data(), stack.Length());
        }
        break;
      }
      // An unknown token disappears together with its percent sign.
      default: break;
    }
  }
  return mOutput.c_str();
}

// Writes the names of the presets, not their texts; those are written by the service's own
// WriteSettings. An empty slot appears as NoPreset.
void cJQLogFormatter::WriteSettings(cJQOStream& s) {
  Put(s, "logFormatter " + msName + "\n");
  static const sint32 kOrder[] = {kJQLogDebug, kJQLogInfo, kJQLogAlways, kJQLogWarning, kJQLogError};
  for (sint32 level : kOrder)
    Put(s, "logFormatterPreset " + msName + " " + GetPresetName(level) + " " + LevelName(level) + "\n");
}

// The copy shares the preset table and the clock but has its own slots. Its name is not copied,
// and the caller takes the first reference, as AddReporter does.
cIJQLogFormatter* cJQLogFormatter::Clone() const {
  auto* f = new cJQLogFormatter(mpPresets, mpClock);
  for (int i = 0; i < 5; ++i) {
    f->mFormats[i] = mFormats[i];
    f->mPresetNames[i] = mPresetNames[i];
  }
  return f;
}

// ---- filter ----

bool cJQLogFilter::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQLogFilter && iid != kIIDJQLogFilter2) return false;
  *out = static_cast<cIJQLogFilter*>(this);
  AddRef();
  return true;
}

// AnyGroup is a ceiling above every group: with AnyGroup at INFO (5) and a group at DEBUG (6), a
// debug record is refused and an info record passes.
bool cJQLogFilter::Accepts(const cIJQLogRecord& record) {
  sint32 level = record.GetLevel();
  if (level > mnAnyGroup) return false;
  return level <= GetGroupLevel(record.GetGroup());
}

// A group without an entry gets the NoGroup level. The view avoids building a string for each
// record, and a null group is looked up as the empty name.
sint32 cJQLogFilter::GetGroupLevel(const char* group) const {
  auto it = mGroups.find(std::string_view(group ? group : ""));
  return it == mGroups.end() ? mnNoGroup : it->second;
}

// AnyGroup and NoGroup are reserved names in any case: they set the ceiling and the default
// instead of making an entry for a group.
void cJQLogFilter::SetGroupLevel(const char* group, sint32 level) {
  if (!group) return;
  JQLogConfigurationChanged();
  if (SameName(group, "AnyGroup"))
    mnAnyGroup = level;
  else if (SameName(group, "NoGroup"))
    mnNoGroup = level;
  else
    mGroups[group] = level;
}

void cJQLogFilter::WriteSettings(cJQOStream& s) {
  Put(s, "logFilter " + msName + "\n");
  Put(s, "logFilterLevel " + msName + " AnyGroup " + LevelName(mnAnyGroup) + "\n");
  Put(s, "logFilterLevel " + msName + " NoGroup " + LevelName(mnNoGroup) + "\n");
  for (const auto& [group, level] : mGroups)
    Put(s, "logFilterLevel " + msName + " " + group + " " + LevelName(level) + "\n");
}

// Copies the levels, so later changes to one filter do not reach the other. As with the formatter,
// the name and the first reference are left to the caller.
cIJQLogFilter* cJQLogFilter::Clone() const {
  auto* f = new cJQLogFilter();
  f->mnNoGroup = mnNoGroup;
  f->mnAnyGroup = mnAnyGroup;
  f->mGroups = mGroups;
  return f;
}

// ---- reporters ----

cJQLogReporter::~cJQLogReporter() {
  if (mpStream) mpStream->Release();
  if (mpFilter) mpFilter->Release();
  if (mpFormatter) mpFormatter->Release();
}

bool cJQLogReporter::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQLogReporter) return false;
  *out = static_cast<cIJQLogReporter*>(this);
  AddRef();
  return true;
}

// Asks the question before there is a message; the service calls it with a probe that carries only
// group and level. A reporter without a formatter takes nothing, while one without a filter takes
// everything.
bool cJQLogReporter::WouldReport(const cIJQLogRecord& record) {
  return mbEnabled && mpFormatter && (!mpFilter || mpFilter->WouldAccept(record));
}

bool cJQLogReporter::Accepts(const cIJQLogRecord& record) {
  return mbEnabled && mpFormatter && (!mpFilter || mpFilter->Accepts(record));
}

void cJQLogReporter::SetFormatter(cIJQLogFormatter* formatter) {
  JQLogConfigurationChanged();
  // The new object gets its reference before the old one loses its own; in the other order,
  // setting the same formatter again could destroy it.
  if (formatter) formatter->AddRef();
  if (mpFormatter) mpFormatter->Release();
  mpFormatter = formatter;
}

void cJQLogReporter::SetFilter(cIJQLogFilter* filter) {
  JQLogConfigurationChanged();
  if (filter) filter->AddRef();
  if (mpFilter) mpFilter->Release();
  mpFilter = filter;
}

bool cJQLogReporter::ShouldFlush() {
  // The count starts the test from its old value: if it begins at 0 with an interval of 10,
  // records 0, 10 and 20 flush and those between do not.
  uint32 n = mnReportCount++;
  if (mnFlushInterval <= 0) return true;  // guarded: an interval of 0 flushes every record
  return n % static_cast<uint32>(mnFlushInterval) == 0;
}

sint32 cJQLogReporter::GetGroupLevel(const char* group) {
  return mpFilter ? mpFilter->GetGroupLevel(group) : 0;
}

void cJQLogReporter::WriteSettings(cJQOStream& s) {
  // A pair of quotes stands for a missing name, so that each option in the line still has a value.
  std::string formatter = mpFormatter ? mpFormatter->GetName() : "\"\"";
  std::string filter = mpFilter ? mpFilter->GetName() : "\"\"";
  Put(s, "logReporterProp " + msName + " -formatter " + formatter + " -filter " + filter +
             " -flush " + std::to_string(mnFlushInterval) + " -synch " +
             (mbSynch ? "true" : "false") + " -enabled " + (mbEnabled ? "true" : "false") + "\n");
}

// Only stores the title; Update puts it on the window. Records that arrive between two updates
// replace each other and the last one wins.
void cJQLogTitleReporter::Report(const cIJQLogRecord& record) {
  if (!mpFormatter) return;
  std::string title = mpFormatter->Format(record);
  // Cuts by bytes, after formatting and before the newlines become spaces.
  if (title.size() > 80) title.resize(80);
  for (char& c : title)
    if (c == '\n') c = ' ';
  cJQLockHolder<> hold(mLock);
  msPending = title;
}

void cJQLogTitleReporter::Update() {
  cJQLockHolder<> hold(mLock);
  if (msPending.empty()) return;
  // Without a framework or a main window the title stays pending and a later Update tries again;
  // it is cleared only once it has been handed to the window.
  cIJQFrameWork* framework = JQFrameWorkInstance();
  if (!framework) return;
  void* p = nullptr;
  if (!framework->QueryInterface(kIIDJQFrameWorkW32, &p)) return;
  auto* w32 = static_cast<cIJQFrameWorkW32*>(p);
  tJQWindowHandle window = w32->GetMainWindow();
  w32->Release();
  if (window && nJQWin::IsWindow(window)) {
    nJQWin::SetWindowTextA(window, msPending.c_str());
    msPending.clear();
  }
}

std::string cJQLogTitleReporter::GetPendingTitle() {
  cJQLockHolder<> hold(mLock);
  return msPending;
}

cJQLogStreamReporter::cJQLogStreamReporter(const char* name, cJQOStream* stream) {
  SetName(name);
  SetStream(stream);
}

// A null stream just lets go of the present one. The reference order is the same as in
// SetFormatter, for the same reason.
void cJQLogStreamReporter::SetStream(cJQOStream* stream) {
  if (stream) stream->AddRef();
  if (mpStream) mpStream->Release();
  mpStream = stream;
}

void cJQLogStreamReporter::Report(const cIJQLogRecord& record) {
  if (!mpStream || !mpFormatter) return;
  // The line object is a member so that its storage can serve again for the next record.
  msLine.AssignCString(mpFormatter->Format(record));
  Written(mpStream->WriteString(msLine));
}

// After a failed write the reporter gives up its stream and disables itself, so a full disk or
// closed target is not tried again for each record. Call it only after a write, while mpStream is
// set.
void cJQLogStreamReporter::Written(bool ok) {
  if (!ok) {
    SetStream(nullptr);
    SetEnabled(false);
    return;
  }
  if (ShouldFlush()) mpStream->Flush();
}

cJQLogFileReporter::cJQLogFileReporter(const char* name, const char* fileName, bool append,
                                       bool openOnFirstEntry)
    : cJQLogStreamReporter(name, nullptr),
      msFileName(fileName ? fileName : ""),
      mbAppend(append),
      mbOpenOnFirstEntry(openOnFirstEntry) {
  // A reporter that waits for its first entry does not create a file as long as nothing is logged
  // to it.
  if (!mbOpenOnFirstEntry) Open();
}

void cJQLogFileReporter::Open() {
  // The local pointer keeps the new stream alive until SetStream has added the reporter's own
  // reference, and lets it go if opening failed.
  cJQRefPtr<cJQOFileStream> stream(new cJQOFileStream(msFileName.c_str(), false, true, false, mbAppend));
  if (stream->HasError()) {
    // Disabled with one message; the record that asked for the file is lost.
    DebugOutput("log file reporter " + msName + ": cannot open \"" + msFileName + "\"\n");
    SetStream(nullptr);
    SetEnabled(false);
    return;
  }
  SetStream(stream.get());
}

void cJQLogFileReporter::Report(const cIJQLogRecord& record) {
  // A failed Open disables the reporter, so the service's Accepts check keeps further records from
  // trying the file again.
  if (mbOpenOnFirstEntry && !mpStream) {
    Open();
    if (!mpStream) return;
  }
  if (!mpStream || !mpFormatter) return;
  // The stream is this reporter's own text file, where a string is written
  // as its plain text: the formatted text goes to it without a copy.
  Written(mpStream->WriteCString(mpFormatter->Format(record)));
}

// Goes around the enabled flag and the filter, for messages that must reach the file. A reporter
// without a formatter borrows the fallback for this one record and does not keep it.
void cJQLogFileReporter::ReportAlways(const cIJQLogRecord& record, cIJQLogFormatter* fallback) {
  if (!mpStream) Open();  // also a reporter not opened yet or disabled by its settings
  cIJQLogFormatter* formatter = mpFormatter ? mpFormatter : fallback;
  if (!mpStream || !formatter) return;
  Written(mpStream->WriteCString(formatter->Format(record)));
}

// In append mode an open stream can go on as it is. Otherwise the old stream is let go before the
// file is opened again, so that two streams of this reporter never write to it together.
void cJQLogFileReporter::Reopen() {
  if (mbAppend && mpStream) return;
  SetStream(nullptr);
  Open();
}

cJQLogStream::cJQLogStream(bool error, const char* name) : mbError(error), msName(name ? name : "") {}

bool cJQLogStream::WriteCString(const char* text) {
  cIJQLogService* service = JQGetLogService();
  if (!service) return false;
  // The null argument list makes the text the message as it stands, so percent signs in stream
  // output do no harm.
  service->Log(nullptr, 0, msName.c_str(), mbError ? kJQLogError : kJQLogAlways, text ? text : "",
               nullptr);
  return true;
}

// ---- service ----

cJQLogService::cJQLogService()
    : cJQSystemService(kLogService, kLogServicePriority), mnSerial(gnServiceSerial.fetch_add(1) + 1) {
  // The constructing thread counts as the main thread; Log updates the reporters after a record
  // only there.
  JQGetCurrentThreadId(&mnMainThread);
  mPool.reserve(200);
  for (int i = 0; i < 100; ++i) mPool.push_back(new cJQLogRecord());
  mQueue.reserve(200);
  // Must be filled before the default formatter below picks presets from it, because SetPreset
  // ignores names it does not find.
  mPresets = {
      {"AllTokens",
       "recordnum %r, date %D, time %t, elapsed %e, cputime %c, framenum %f, level %L, group %G, "
       "fileline %F, message %M, message(single line) %N"},
      {"NoPreset", ""},
      {"OldDebug", "%L: %G\n%M\n"},
      {"OldTimestampOn", "%t %G: %M\n"},
      {"OldTimestampOff", "%G: %M\n"},
      {"DebugFormat", "#%r %t %f %L %G\n%F\n%M\n"},
      {"DebugFormatNoFilename", "#%r %t %f %L %G\n%M\n"},
      {"ServerFormat", "#%r %D %t %f\n%L %G\n%F\n%M\n"},
      {"ServerFormatNoFilename", "#%r %D %t %f\n%L %G\n%M\n"},
      {"SingleLine", "#%r %t %c %f %L %G %N\n"},
      {"ShortTitle", "%L %G %N\n"},
      {"MessageOnly", "%M\n"},
  };
  mpDefaultFormatter = new cJQLogFormatter(&mPresets, &mClock);
  mpDefaultFormatter->AddRef();
  mpDefaultFormatter->SetName("Default");
  mpDefaultFormatter->SetPreset(kJQLogError, "DebugFormat");
  mpDefaultFormatter->SetPreset(kJQLogWarning, "DebugFormat");
  mpDefaultFormatter->SetPreset(kJQLogAlways, "DebugFormatNoFilename");
  mpDefaultFormatter->SetPreset(kJQLogInfo, "DebugFormatNoFilename");
  mpDefaultFormatter->SetPreset(kJQLogDebug, "DebugFormatNoFilename");
  // A second reference, for the list. Stop releases the lists, but mpDefaultFormatter and
  // mpDefaultFilter keep their own references until the destructor.
  mpDefaultFormatter->AddRef();
  mFormatters.push_back(mpDefaultFormatter);
  mpDefaultFilter = new cJQLogFilter();
  mpDefaultFilter->AddRef();
  mpDefaultFilter->SetName("Default");
  mpDefaultFilter->AddRef();
  mFilters.push_back(mpDefaultFilter);
  SetRunning(true);
  // Published only when the default formatter and filter exist, since other threads can log
  // through the pointer from here on.
  gpLogService.store(this);
  StartOutputThread();
}

cJQLogService::~cJQLogService() {
  // The thread goes first: it reads the reporters, the queue and the pool that are released below.
  StopOutputThread();
  cJQLogService* self = this;
  // Clears the pointer only if it still names this service; a later one that has taken the place
  // stays. The exchange writes to its first argument on failure, hence the local copy.
  gpLogService.compare_exchange_strong(self, nullptr);
  for (cIJQLogReporter* r : mReporters) r->Release();
  for (cIJQLogReporter* r : mRetired) r->Release();
  for (cIJQLogFilter* f : mFilters) f->Release();
  for (cIJQLogFormatter* f : mFormatters) f->Release();
  mpDefaultFormatter->Release();
  mpDefaultFilter->Release();
  for (cJQLogRecord* r : mQueue) delete r;
  for (cJQLogRecord* r : mPool) delete r;
}

bool cJQLogService::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQLogService) {
    *out = static_cast<cIJQLogService*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

uint32 cJQLogService::OutputThreadMain(void* p) {
  auto* self = static_cast<cJQLogService*>(p);
  JQGetCurrentThreadId(nullptr);
  uint32 id = 0;
  JQGetCurrentThreadId(&id);
  // Lets Log recognise this thread and drop what reporters log while they run on it.
  self->mnOutputThread.store(id);
  bool left = false;
  // After mbRun turns false the loop still goes on while records are left in the queue.
  while (self->mbRun.load() || left) {
    if (self->mpEvent->Wait(cJQEvent::kInfinite) != cJQEvent::kWaitSignalled) continue;
    cJQLockHolder<> queue(self->mQueueLock);
    size_t count = self->mQueue.size();
    for (size_t i = 0; i < count; ++i) {
      cJQLogRecord* record = self->mQueue.front();
      self->mQueue.erase(self->mQueue.begin());
      {
        // The configuration lock is taken inside the queue lock. Code that needs both must take
        // them in this order, or two threads can block each other.
        cJQLockHolder<> config(self->mConfigLock);
        for (cIJQLogReporter* r : self->mReporters) {
          // Synchronous reporters are not served from the queue.
          if (r->IsSynch()) continue;
          try {
            // An exception from one reporter must not keep the record from the others or end the
            // thread.
            if (r->Accepts(*record)) r->Report(*record);
          } catch (...) {
          }
        }
      }
      self->mPool.push_back(record);
    }
    left = !self->mQueue.empty();
    // The event stays signalled as long as records are left, so the next Wait returns at once. It
    // is reset only with the queue empty and its lock still held.
    if (!left) self->mpEvent->Reset();
  }
  return 0;
}

void cJQLogService::StartOutputThread() {
  mpEvent = new cJQEvent(true);
  // Set before the thread starts, because the thread's loop tests it first.
  mbRun.store(true);
  AddRef();  // the thread's reference, released when the service stops
  mpThread = new cJQThread();
  mpThread->SetName("cJQLogAsynchOutput");
  if (!mpThread->Start(&OutputThreadMain, this)) {
    // A thread that did not start needs no reference, so the one taken above is given back. The
    // null pointer tells StopOutputThread that there is nothing to join.
    delete mpThread;
    mpThread = nullptr;
    RemoveRef();
  }
}

// Can be called twice, as happens when Stop is followed by the destructor: the second call finds
// null pointers.
void cJQLogService::StopOutputThread() {
  if (mpThread) {
    // The flag must fall before the event is set, or the woken thread could see it still true and
    // wait again. Join comes before the event is deleted, since the thread waits on it.
    mbRun.store(false);
    mpEvent->Set();
    mpThread->Join();
    delete mpThread;
    mpThread = nullptr;
    RemoveRef();
  }
  delete mpEvent;
  mpEvent = nullptr;
}

bool cJQLogService::Start() {
  // The flag keeps a second Start from joining the tick list again.
  if (!mbTicking) {
    if (cIJQFrameWork* framework = JQFrameWorkInstance())
      framework->JoinTickList(static_cast<cIJQSystemService*>(this));
    mbTicking = true;
  }
  return true;
}

bool cJQLogService::Stop() {
  JQLogConfigurationChanged();
  StopOutputThread();
  // A last update while the reporters are still listed, so that output they hold back, such as a
  // pending title, can still go out.
  UpdateReporters();
  if (mbTicking) {
    mbTicking = false;
    if (cIJQFrameWork* framework = JQFrameWorkInstance())
      framework->LeaveTickList(static_cast<cIJQSystemService*>(this));
  }
  std::vector<cIJQLogReporter*> reporters;
  std::vector<cIJQLogFilter*> filters;
  std::vector<cIJQLogFormatter*> formatters;
  {
    cJQLockHolder<> hold(mConfigLock);
    // Only the swap happens under the lock; the releases below run without it, so destructors do
    // not execute inside it. If a walk is under way, RetireReporters empties the local list and
    // the walk releases the reporters later.
    reporters.swap(mReporters);
    RetireReporters(reporters);
    filters.swap(mFilters);
    formatters.swap(mFormatters);
  }
  for (cIJQLogReporter* r : reporters) r->Release();
  for (cIJQLogFilter* f : filters) f->Release();
  for (cIJQLogFormatter* f : formatters) f->Release();
  return true;
}

bool cJQLogService::Tick(uint32 passNumber) {
  // The pass number becomes the frame number that later records carry and %f prints.
  SetFrameNumber(static_cast<sint32>(passNumber));
  UpdateReporters();
  return true;
}

const char* cJQLogService::GetLevelName(sint32 level) { return LevelName(level); }

sint32 cJQLogService::GetLevelFromName(const char* text) {
  if (!text) return -1;
  static const struct {
    const char* name;
    sint32 level;
  } kSearch[] = {{"ERROR", kJQLogError}, {"WARNING", kJQLogWarning}, {"ALWAYS", kJQLogAlways},
                 {"INFO", kJQLogInfo},   {"DEBUG", kJQLogDebug},     {"NONE", kJQLogNone},
                 {"ALL", kJQLogAll}};
  // The order of the table decides, not the place in the text: "warning or error" gives ERROR.
  for (const auto& s : kSearch)
    if (strcasestr(text, s.name)) return s.level;
  return -1;
}

void cJQLogService::SetPreset(const char* name, const char* tokens) {
  if (!name || !tokens) return;
  // The group lock also covers the preset table. Formatters hold copies of the texts, so those
  // already set up keep the old one.
  cJQLockHolder<> hold(mGroupLock);
  mPresets[name] = tokens;
}

// Returns a borrowed pointer; a caller that keeps it must add a reference.
cIJQLogFormatter* cJQLogService::FindFormatter(const char* name) {
  for (cIJQLogFormatter* f : mFormatters)
    if (SameName(f->GetName(), name)) return f;
  return nullptr;
}

cIJQLogFilter* cJQLogService::FindFilter(const char* name) {
  for (cIJQLogFilter* f : mFilters)
    if (SameName(f->GetName(), name)) return f;
  return nullptr;
}

cIJQLogReporter* cJQLogService::FindReporter(const char* name) {
  for (cIJQLogReporter* r : mReporters)
    if (SameName(r->GetName(), name)) return r;
  return nullptr;
}

void cJQLogService::CreateFormatter(const char* name) {
  // A name already in use keeps its formatter. A new one starts with empty slots and produces no
  // text until presets are set, unlike the copies of the default that AddReporter makes.
  if (!name || FindFormatter(name)) return;
  auto* f = new cJQLogFormatter(&mPresets, &mClock);
  f->AddRef();
  f->SetName(name);
  mFormatters.push_back(f);
}

void cJQLogService::SetFormatterPreset(const char* formatter, sint32 level, const char* preset) {
  if (cIJQLogFormatter* f = FindFormatter(formatter)) f->SetPreset(level, preset);
}

bool cJQLogService::SetFilterGroupLevel(const char* pattern, const char* group, sint32 level) {
  if (!pattern || !group) return false;
  // The two reserved names are settings of a filter, not groups, so they stay out of the list of
  // group names.
  if (!SameName(group, "AnyGroup") && !SameName(group, "NoGroup")) {
    // The group lock is released at the end of this block, before the configuration lock is taken,
    // so the two are never held together here. The group is registered even if no filter matches.
    cJQLockHolder<> hold(mGroupLock);
    mGroups.insert(group);
  }
  bool matched = false;
  cJQLockHolder<> hold(mConfigLock);
  for (cIJQLogFilter* f : mFilters) {
    if (JQMatchWildcard(f->GetName(), pattern, false)) {
      f->SetGroupLevel(group, level);
      matched = true;
    }
  }
  return matched;
}

void cJQLogService::CreateFilter(const char* name) {
  if (!name || FindFilter(name)) return;
  auto* f = new cJQLogFilter();
  f->AddRef();
  f->SetName(name);
  mFilters.push_back(f);
}

bool cJQLogService::AddReporter(const char* name, cIJQLogReporter* reporter) {
  if (!name || !reporter) return false;
  cJQLockHolder<> hold(mConfigLock);
  if (FindReporter(name)) return false;
  // The reporter's own filter comes first, then one listed under the reporter's name, then a copy
  // of the default. The copy gets the reporter's name and goes into the list, so
  // SetFilterGroupLevel can reach it by that name. The formatter is chosen the same way.
  cIJQLogFilter* filter = reporter->GetFilter();
  if (!filter) filter = FindFilter(name);
  if (!filter) {
    filter = mpDefaultFilter->Clone();
    filter->AddRef();
    filter->SetName(name);
    mFilters.push_back(filter);
  }
  cIJQLogFormatter* formatter = reporter->GetFormatter();
  if (!formatter) formatter = FindFormatter(name);
  if (!formatter) {
    formatter = mpDefaultFormatter->Clone();
    formatter->AddRef();
    formatter->SetName(name);
    mFormatters.push_back(formatter);
  }
  reporter->SetName(name);
  reporter->SetFormatter(formatter);
  reporter->SetFilter(filter);
  // Switches on every reporter it adds; one that should stay off must be disabled after this call,
  // as CreateFileReporter does.
  reporter->SetEnabled(true);
  reporter->AddRef();
  mReporters.push_back(reporter);
  // Raised once the reporter is in the list, so that "not logged" answers found without it are
  // thrown away.
  JQLogConfigurationChanged();
  return true;
}

bool cJQLogService::GetReporter(const char* name, cIJQLogReporter** out) {
  cJQLockHolder<> hold(mConfigLock);
  cIJQLogReporter* r = FindReporter(name);
  if (!r || !out) return false;
  // This reference belongs to the caller, who must release it.
  r->AddRef();
  *out = r;
  return true;
}

// Call with the configuration lock held. While a walk is under way it takes over the list's
// references and empties the vector, so the caller's release loop finds nothing; otherwise it
// returns false and the caller releases them.
bool cJQLogService::RetireReporters(std::vector<cIJQLogReporter*>& reporters) {
  if (mnWalks == 0) return false;
  mRetired.insert(mRetired.end(), reporters.begin(), reporters.end());
  reporters.clear();
  return true;
}

bool cJQLogService::RemoveReporter(const char* name) {
  JQLogConfigurationChanged();
  std::vector<cIJQLogReporter*> removed;
  bool found = false;
  {
    cJQLockHolder<> hold(mConfigLock);
    for (auto it = mReporters.begin(); it != mReporters.end(); ++it) {
      if (SameName((*it)->GetName(), name)) {
        // The list's reference moves along with the pointer, so no count changes until the release
        // after the lock.
        removed.push_back(*it);
        mReporters.erase(it);
        found = true;
        break;
      }
    }
    RetireReporters(removed);
  }
  for (cIJQLogReporter* r : removed) r->Release();
  return found;
}

void cJQLogService::RemoveAllReporters() {
  JQLogConfigurationChanged();
  std::vector<cIJQLogReporter*> old;
  {
    cJQLockHolder<> hold(mConfigLock);
    old.swap(mReporters);
    RetireReporters(old);
  }
  for (cIJQLogReporter* r : old) r->Release();
}

void cJQLogService::SetReporterEnabled(const char* name, bool enabled) {
  if (cIJQLogReporter* r = FindReporter(name)) r->SetEnabled(enabled);
}

void cJQLogService::SetReporterFilter(const char* reporter, const char* filter) {
  // An unknown filter name gives null, which removes the filter and makes the reporter accept
  // every record while it is enabled.
  if (cIJQLogReporter* r = FindReporter(reporter)) r->SetFilter(FindFilter(filter));
}

void cJQLogService::SetReporterFormatter(const char* reporter, const char* formatter) {
  // An unknown formatter name gives null, and a reporter without a formatter reports nothing.
  if (cIJQLogReporter* r = FindReporter(reporter)) r->SetFormatter(FindFormatter(formatter));
}

void cJQLogService::SetReporterFlushInterval(const char* name, sint32 count) {
  if (cIJQLogReporter* r = FindReporter(name)) r->SetFlushInterval(count);
}

void cJQLogService::SetReporterSynch(const char* name, bool synch) {
  if (cIJQLogReporter* r = FindReporter(name)) r->SetSynch(synch);
}

bool cJQLogService::SetReporterGroupLevel(const char* pattern, const char* group, sint32 level) {
  if (!pattern || !group) return false;
  if (!SameName(group, "AnyGroup") && !SameName(group, "NoGroup")) {
    cJQLockHolder<> hold(mGroupLock);
    mGroups.insert(group);
  }
  bool matched = false;
  cJQLockHolder<> hold(mConfigLock);
  for (cIJQLogReporter* r : mReporters) {
    if (JQMatchWildcard(r->GetName(), pattern, false)) {
      // Changes the filter object itself, so other reporters that share it get the new level too.
      // A matching reporter counts as matched even if it has no filter.
      if (cIJQLogFilter* f = r->GetFilter()) f->SetGroupLevel(group, level);
      matched = true;
    }
  }
  return matched;
}

void cJQLogService::CreateStreamReporter(const char* name, cJQOStream* stream) {
  // The local pointer holds the reporter until AddReporter adds its own reference. If the name is
  // taken, the new reporter goes away at the end of this function.
  cJQRefPtr<cJQLogStreamReporter> r(new cJQLogStreamReporter(name, stream));
  AddReporter(name, r.get());
}

void cJQLogService::CreateFileReporter(const char* name, const char* fileName, bool append,
                                       bool openOnFirstEntry) {
  cJQRefPtr<cJQLogFileReporter> r(new cJQLogFileReporter(name, fileName, append, openOnFirstEntry));
  // Must be worked out before AddReporter, which would enable a reporter whose file could not be
  // opened.
  bool disabled = !openOnFirstEntry && !r->GetStream();
  if (AddReporter(name, r.get()) && disabled) r->SetEnabled(false);
}

void cJQLogService::MakeTimestampedFileName(cIJQString& fileName) {
  // A clock of its own, so that the texts cached in the shared clock are left alone. It is asked
  // for the base moment, not the present, so names made in one run carry the same time while the
  // base stays.
  cJQLogClock clock;
  clock.CopyBase(mClock);
  clock.MakeTexts(clock.GetBaseMs());
  std::string date = clock.DateText(), time = clock.TimeText();
  // Slashes and colons do not belong in file names: a time of 14:07:09:000 becomes 14.07.09.000.
  for (char& c : date)
    if (c == '/') c = '.';
  for (char& c : time)
    if (c == ':') c = '.';
  std::string name(fileName.Data(), fileName.Length());
  // Only the last dot separates the extension, so "a.b.log" keeps "a.b" in front of the date.
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  std::string out = stem + " " + date + " " + time + "." + ext;
  fileName.AssignChars(out.data(), static_cast<uint32>(out.size()));
}

void cJQLogService::WriteSettings(cJQOStream& s) {
  {
    cJQLockHolder<> hold(mGroupLock);
    Put(s, "\n# Group Names --------------\n\n");
    for (const std::string& g : mGroups) Put(s, "# " + g + "\n");
    Put(s, "\n# Presets --------------\n\n");
    for (const auto& [name, tokens] : mPresets) {
      std::string quoted;
      for (char c : tokens) {
        // Turns newlines and tabs into the escapes that Format understands, so each preset stays
        // on one line and still gives the same output when set from that text.
        if (c == '\n') quoted += "\\n";
        else if (c == '\t') quoted += "\\t";
        else quoted += c;
      }
      Put(s, "logPreset " + name + " \"" + quoted + "\"\n");
    }
  }
  Put(s, "\n# Formatters --------------\n\n");
  for (cIJQLogFormatter* f : mFormatters) f->WriteSettings(s);
  Put(s, "\n# Filters --------------\n\n");
  for (cIJQLogFilter* f : mFilters) f->WriteSettings(s);
  Put(s, "\n# Reporters --------------\n\n");
  cJQLockHolder<> hold(mConfigLock);
  for (cIJQLogReporter* r : mReporters) r->WriteSettings(s);
}

void cJQLogService::ForEachGroup(void* context, void (*callback)(void*, const char*)) {
  if (!callback) return;
  // The callback runs with the group lock held; other threads that log a group new to them wait
  // until the walk is over, so keep it short.
  cJQLockHolder<> hold(mGroupLock);
  for (const std::string& g : mGroups) callback(context, g.c_str());
}

bool cJQLogService::IsLogged(const char* group, sint32 level) {
  // Tested before the cache and never stored in it, so a new overall level takes effect without
  // raising the generation.
  if (level > mnLevel) return false;
  if (!group) group = "";
  // Read before the reporters are asked. If the configuration changes meanwhile, the answer is
  // stored under the old generation and is not used again.
  const uint32 generation = gnConfigGeneration.load(std::memory_order_relaxed);
  // Mixing in the level spreads one group's levels over different slots: address slot 2 gives slot
  // 1 for level 3 and slot 7 for level 5.
  const size_t slot = Slot(group) ^ (static_cast<uint32>(level) & 7);
  sAnswer& answer = tAnswers[slot];
  // A group text at a reused address must not inherit another text's answer.
  if (answer.generation == generation && answer.service == mnSerial && answer.group == group &&
      answer.level == level && SameText(answer.name, 1, slot, group))
    return answer.logged;
  bool logged = WouldAnyReport(group, level);
  answer.generation = generation;
  answer.service = mnSerial;
  answer.group = group;
  answer.level = level;
  answer.logged = logged;
  Remember(answer.name, 1, slot, group);
  return logged;
}

bool cJQLogService::WouldAnyReport(const char* group, sint32 level) {
  // The probe has no message, file or time, so its answer holds for every record of this group and
  // level and may be cached.
  cJQLogRecord probe;
  probe.mpGroup = group ? group : "";
  probe.mnLevel = level;
  cJQLockHolder<> hold(mConfigLock);
  for (cIJQLogReporter* r : mReporters)
    if (r->WouldReport(probe)) return true;
  return false;
}

// Registers the group, asks whether anybody wants the record, formats the message and then walks
// the reporters under the configuration lock. Reporting happens on the calling thread, so a slow
// reporter delays the caller.
void cJQLogService::Log(const char* file, sint32 line, const char* group, sint32 level,
                        const char* format, va_list* args) {
  if (!IsRunning()) return;
  if (!group) group = "";
  const size_t slot = Slot(group);
  sGroupSeen& seen = tGroups[slot];
  if (seen.service != mnSerial || seen.pointer != group || !SameText(seen.name, 0, slot, group)) {
    {
      cJQLockHolder<> hold(mGroupLock);
      // The lookup uses a view, so a string is built only for a group that is really new.
      // Registration comes before the level check, so groups whose records are all refused still
      // appear in the settings.
      if (mGroups.find(std::string_view(group)) == mGroups.end()) mGroups.emplace(group);
    }
    seen.service = mnSerial;
    seen.pointer = group;
    Remember(seen.name, 0, slot, group);
  }
  if (!IsLogged(group, level)) return;
  uint32 thread = 0;
  JQGetCurrentThreadId(&thread);
  // A reporter that logs while running on the output thread would otherwise feed itself with new
  // records.
  if (thread == mnOutputThread.load()) return;
  // Records made while this thread reports one of this service's records are
  // dropped. The depth lives with the thread: no lock, no allocation per record.
  sint32& nesting = NestingOfThread(this);
  // A record logged from inside Report finds depth 1 here, skips the block and lowers the count
  // again at the end, so every path is balanced.
  const sint32 depth = nesting++;
  if (depth == 0) {
    char stackBuffer[1024];
    std::unique_ptr<char[]> heap;
    const char* message = format ? format : "";
    if (args) {
      va_list copy;
      // Formatting uses up an argument list. A long message needs a second pass and the caller
      // still owns the original, so each pass works on a copy.
      va_copy(copy, *args);
      int n = std::vsnprintf(stackBuffer, sizeof stackBuffer, message, copy);
      va_end(copy);
      // The result excludes the terminator: 1023 characters still fit the stack buffer, 1024 do
      // not.
      if (n >= static_cast<int>(sizeof stackBuffer)) {
        // Messages are formatted up to 64 KB; a longer one is cut to 65535 characters.
        size_t size = n < 65536 ? static_cast<size_t>(n) + 1 : 65536;
        // A length of 1500 takes 1501 bytes; 70000 takes 65536 and loses the rest.
        heap.reset(new char[size]);
        va_copy(copy, *args);
        std::vsnprintf(heap.get(), size, message, copy);
        va_end(copy);
        // Runs only when the text was really cut, and moves the end back if the cut fell inside a
        // UTF-8 character.
        if (size_t(n) >= size) heap[WholeCharacters(heap.get(), size - 1)] = 0;
        message = heap.get();
      } else if (n < 0) {
        // A negative result means the format failed, so the record goes out with an empty message
        // and not with whatever the buffer holds.
        stackBuffer[0] = 0;
        message = stackBuffer;
      } else {
        message = stackBuffer;
      }
    }
    // The record lives on the stack and points at the caller's group and file and at the local
    // message. A reporter that needs any text after Report returns must copy it.
    cJQLogRecord record;
    record.mpCpuClock = &mCpuClock;
    record.mnFrame = mnFrame;
    record.mnTime = mClock.Now();
    record.mnLevel = level;
    record.mpGroup = group;
    record.mpMessage = message;
    record.mpFile = file;
    record.mnLine = line;
    bool updated = false;
    {
      // Record numbers are given out under this lock, so reporters receive them in rising order.
      cJQLockHolder<> hold(mConfigLock);
      // Walk a held copy: a reporter may change the list from inside Report.
      record.mnNumber = ++mnRecordCounter;
      cReporterWalk walk(mReporters, mnWalks, mRetired);
      for (cIJQLogReporter* r : walk) {
        try {
          // Each reporter is asked again, because IsLogged only said that at least one of them
          // wants this group and level.
          if (!r->Accepts(record)) continue;
          uint32 last = r->GetLastTime();
          // Measured separately for each reporter and written into the shared record just before
          // its turn. A last time of 0 means nothing was reported yet, and the gap is then 0.
          record.mnSincePrevious = last ? record.mnTime - last : 0;
          r->SetLastTime(record.mnTime);
          r->Report(record);
        } catch (...) {
        }
      }
      // The main thread updates the reporters after each record; while the
      // list is unchanged that walk is this one, under the same lock.
      if (thread == mnMainThread && walk.Matches(mReporters)) {
        // Saves the second lock and copy that UpdateReporters would need. If a reporter changed
        // the list during the walk, this stays false and the update below runs on the new list.
        updated = true;
        for (cIJQLogReporter* r : walk) {
          try {
            r->Update();
          } catch (...) {
          }
        }
      }
    }
    if (thread == mnMainThread && !updated) UpdateReporters();
  }
  --nesting;
}

// Like Log, but file reporters get the record whatever their filter or enabled flag says; the
// others still apply theirs. Returns false when the record was dropped, true once the walk is
// done, even if a file could not be written. The message is taken as finished text.
bool cJQLogService::LogToLogFiles(const char* file, sint32 line, const char* group, sint32 level,
                                  const char* message) {
  if (!IsRunning()) return false;
  if (!group) group = "";
  {
    cJQLockHolder<> hold(mGroupLock);
    if (mGroups.find(std::string_view(group)) == mGroups.end()) mGroups.emplace(group);
  }
  uint32 thread = 0;
  JQGetCurrentThreadId(&thread);
  if (thread == mnOutputThread.load()) return false;
  sint32& nesting = NestingOfThread(this);
  // Leaves before the depth is raised, so nothing has to be undone on this path.
  if (nesting > 0) return false;
  ++nesting;
  // Kept as a value and not used to return early, since file reporters receive the record either
  // way.
  const bool logged = IsLogged(group, level);
  cJQLogRecord record;
  record.mpCpuClock = &mCpuClock;
  record.mnFrame = mnFrame;
  record.mnTime = mClock.Now();
  record.mnLevel = level;
  record.mpGroup = group;
  record.mpMessage = message ? message : "";
  record.mpFile = file;
  record.mnLine = line;
  {
    cJQLockHolder<> hold(mConfigLock);
    record.mnNumber = ++mnRecordCounter;
    cReporterWalk walk(mReporters, mnWalks, mRetired);
    for (cIJQLogReporter* r : walk) {
      try {
        auto* fileReporter = dynamic_cast<cJQLogFileReporter*>(r);
        // Skips only reporters that are neither file reporters nor willing to take the record.
        if (!(logged && r->Accepts(record)) && !fileReporter) continue;
        uint32 last = r->GetLastTime();
        record.mnSincePrevious = last ? record.mnTime - last : 0;
        r->SetLastTime(record.mnTime);
        if (fileReporter) fileReporter->ReportAlways(record, mpDefaultFormatter);
        else r->Report(record);
      } catch (...) {
      }
    }
  }
  --nesting;
  return true;
}

bool JQLogUserFileNotice(const char* file, sint32 line, const char* group, sint32 level, const char* format, ...) {
  cIJQLogService* service = JQGetLogService();
  if (!service || !format) return false;
  va_list args;
  va_start(args, format);
  bool taken = true;
  // Only this implementation can write past the filters. Another service gets the record through
  // its ordinary Log, and the function then returns true without knowing what became of it.
  if (auto* own = dynamic_cast<cJQLogService*>(service)) {
    char buffer[2048];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    std::string text;
    if (n >= static_cast<int>(sizeof buffer)) {
      // The extra character is room for the terminator: a length of 3000 gives 3001, and pop_back
      // takes the terminator off again. Longer texts are cut to 65535 characters.
      text.resize(static_cast<size_t>(n < 65536 ? n : 65535) + 1);
      va_copy(copy, args);
      std::vsnprintf(text.data(), text.size(), format, copy);
      va_end(copy);
      text.pop_back();
    } else {
      text = n < 0 ? "" : buffer;
    }
    taken = own->LogToLogFiles(file, line, group, level, text.c_str());
  } else {
    service->Log(file, line, group, level, format, &args);
  }
  va_end(args);
  return taken;
}

// Lets reporters finish work they put off in Report, such as the window title. Tick calls it for
// each pass and Stop once at the end; Log calls it on the main thread when its own walk could not
// do the updates.
void cJQLogService::UpdateReporters() {
  cJQLockHolder<> hold(mConfigLock);
  cReporterWalk walk(mReporters, mnWalks, mRetired);
  for (cIJQLogReporter* r : walk) {
    // One reporter's exception must not keep the rest from their update.
    try {
      r->Update();
    } catch (...) {
    }
  }
}
