/*
 * Turns a message box request into a button ID without drawing a window. MessageBoxA passes each
 * request to the installed backend, or, when none is installed, to one picked by the JQ_DISPLAY
 * environment variable: the scripted box for "headless", else the terminal box. Both take their
 * fallback answer from the same two helpers, which decode the button set and the default button
 * from the type bits. The scripted box guards its answers and records with one mutex.
 */
#include "platform/win/JQWinMessageBox.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nJQWin {

std::vector<int> JQMessageBoxButtons(UINT type) {
  switch (type & 0xF) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

// Bits 8 to 11 hold the default button's zero-based position. MB_YESNO with 0x100 gives index 1,
// so IDNO; MB_OK with 0x100 is past its single button and falls back to IDOK.
int JQMessageBoxDefaultAnswer(UINT type) {
  std::vector<int> buttons = JQMessageBoxButtons(type);
  std::size_t index = (type & 0xF00) >> 8;
  return index < buttons.size() ? buttons[index] : buttons[0];
}

// ---- scripted ----
int cJQScriptedMessageBox::Show(HWND owner, const char* text, const char* caption, UINT type) {
  std::lock_guard lk(mLock);
  int answer = JQMessageBoxDefaultAnswer(type);
  // Answers are used up in the order queued and returned even if the box has no such button.
  if (!mAnswers.empty()) {
    answer = mAnswers.front();
    mAnswers.pop_front();
  }
  mRecords.push_back({owner, text ? text : "", caption ? caption : "Error", type, answer});
  return answer;
}

void cJQScriptedMessageBox::QueueAnswer(int answer) {
  std::lock_guard lk(mLock);
  mAnswers.push_back(answer);
}

// Returns a copy, so the caller can read it while other threads show boxes.
std::vector<sJQMessageBoxRecord> cJQScriptedMessageBox::Records() const {
  std::lock_guard lk(mLock);
  return mRecords;
}

void cJQScriptedMessageBox::Clear() {
  std::lock_guard lk(mLock);
  mRecords.clear();
  mAnswers.clear();
}

// ---- terminal ----
namespace {
const char* ButtonName(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
  }
}
}  // namespace

int cJQTerminalMessageBox::Show(HWND, const char* text, const char* caption, UINT type) {
  std::vector<int> buttons = JQMessageBoxButtons(type);
  int def = JQMessageBoxDefaultAnswer(type);
  std::fprintf(stderr, "\n=== %s ===\n%s\n", caption ? caption : "Error", text ? text : "");
  bool interactive = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
  std::fputs("[", stderr);
  for (std::size_t i = 0; i < buttons.size(); ++i)
    std::fprintf(stderr, "%s%s%s", i ? " / " : "", ButtonName(buttons[i]), buttons[i] == def ? "*" : "");
  std::fputs("]", stderr);
  // Without a terminal on both stdin and stderr nothing is read, so an unattended run can't block
  // here.
  if (!interactive) {
    std::fprintf(stderr, " -> %s\n", ButtonName(def));
    return def;
  }
  std::fputs(" ? ", stderr);
  std::fflush(stderr);
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) return def;
  char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
  if (c == '\n' || c == 0) return def;
  // Only the first character counts, in either case: "nope" picks No. Initials are unique within
  // each button set.
  for (int b : buttons)
    if (std::tolower(static_cast<unsigned char>(ButtonName(b)[0])) == c) return b;
  return def;
}

// ---- selection ----
namespace {
// Null means none installed. The pointer isn't owned, so a backend must outlive its use.
std::atomic<cIJQMessageBoxBackend*> gBackend{nullptr};

cIJQMessageBoxBackend* DefaultBackend() {
  static cJQTerminalMessageBox terminal;
  const char* display = std::getenv("JQ_DISPLAY");
  if (display && std::strcmp(display, "headless") == 0) return &JQScriptedMessageBox();
  return &terminal;
}
}  // namespace

cJQScriptedMessageBox& JQScriptedMessageBox() {
  // Never deleted, so it stays usable during static destruction.
  static cJQScriptedMessageBox* box = new cJQScriptedMessageBox;
  return *box;
}

cIJQMessageBoxBackend* JQGetMessageBoxBackend() {
  cIJQMessageBoxBackend* b = gBackend.load();
  return b ? b : DefaultBackend();
}

void JQSetMessageBoxBackend(cIJQMessageBoxBackend* backend) { gBackend = backend; }

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  return JQGetMessageBoxBackend()->Show(owner, text, caption ? caption : "Error", type);
}

}  // namespace nJQWin
