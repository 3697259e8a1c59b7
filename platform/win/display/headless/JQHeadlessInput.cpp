// Headless back end: the desktop clipboard's change notices, mouse-button swap and cursor
// images as plain records.
#include "platform/win/display/headless/JQHeadlessInput.h"

#include <atomic>
#include <mutex>

#include "platform/win/display/JQDisplayInput.h"
#include "platform/win/display/headless/JQHeadlessDisplay.h"

namespace nJQWin {

namespace {

// What a cursor handle of this back end points to: a system cursor keeps its id, a colour cursor
// keeps its frame and has id 0.
struct sHeadlessCursor {
  unsigned systemId = 0;
  sJQCursorFrame frame;
};

// One object serves both the display calls and the test functions below. The watcher and the two
// flags are atomics that stand alone; mLock guards the shown cursor and the text rectangle.
class cJQHeadlessInput final : public cIJQDisplayInput {
 public:
  void WatchClipboard(void (*changed)()) override { mWatcher.store(changed); }
  int LockKeyToggled(int) override { return -1; }
  bool MouseButtonsSwapped() override { return mSwapped.load(); }
  void* CreateSystemCursor(unsigned systemId) override { return new sHeadlessCursor{systemId, {}}; }
  void* CreateColorCursor(const sJQCursorFrame& frame) override {
    if (frame.width <= 0 || frame.height <= 0) return nullptr;
    return new sHeadlessCursor{0, frame};
  }
  void DestroyCursor(void* cursor) override {
    std::lock_guard lk(mLock);
    // A shown cursor is forgotten before it is deleted, as ShownSystemCursor would otherwise read
    // freed memory.
    if (cursor == mShown) mShown = nullptr;
    delete static_cast<sHeadlessCursor*>(cursor);
  }
  void SetCursor(void* cursor) override {
    std::lock_guard lk(mLock);
    // Only the pointer is kept: the image must stay alive until it is replaced here or ended by
    // DestroyCursor.
    mShown = static_cast<sHeadlessCursor*>(cursor);
  }

  bool TextInputOn() override { return mTextInput.load(); }
  void SetTextInput(bool on) override { mTextInput.store(on); }
  void ClearComposition() override {}
  void SetTextInputRect(HWND, const RECT& area) override {
    std::lock_guard lk(mLock);
    mTextRect = area;
  }
  bool TakesCompositionString() override { return true; }

  void (*Watcher())() { return mWatcher.load(); }
  RECT TextRect() {
    std::lock_guard lk(mLock);
    return mTextRect;
  }
  void SetSwapped(bool swapped) { mSwapped.store(swapped); }
  unsigned ShownSystemCursor() {
    std::lock_guard lk(mLock);
    return mShown ? mShown->systemId : 0;
  }

 private:
  std::atomic<void (*)()> mWatcher{nullptr};
  std::atomic<bool> mSwapped{false};
  // Text input counts as running from the start, until SetTextInput turns it off.
  std::atomic<bool> mTextInput{true};
  RECT mTextRect{0, 0, 0, 0};
  std::mutex mLock;
  sHeadlessCursor* mShown = nullptr;
};

cJQHeadlessInput& Input() {
  // Made on the first call and never deleted, so it can still be used while the process shuts
  // down.
  static cJQHeadlessInput* input = new cJQHeadlessInput;  // lives for the whole process
  return *input;
}

}  // namespace

cIJQDisplayInput* JQHeadlessDisplayInput() { return &Input(); }

BOOL JQHeadlessCopyFromOtherProgram(const char* text) {
  auto* headless = dynamic_cast<cJQHeadlessDisplay*>(JQGetDisplayBackend());
  if (!headless) return FALSE;
  headless->SetClipboardText(text ? text : "");
  // The text is stored first, so a watcher that reads the clipboard gets the new contents. It runs
  // on the calling thread with no display lock held.
  if (auto watcher = Input().Watcher()) watcher();
  return TRUE;
}

// Goes straight to the input object, so unlike the copy above it does not ask which back end is in
// use.
void JQHeadlessSetMouseButtonsSwapped(bool swapped) { Input().SetSwapped(swapped); }

unsigned JQHeadlessShownSystemCursor() { return Input().ShownSystemCursor(); }

RECT JQHeadlessTextInputRect() { return Input().TextRect(); }

}  // namespace nJQWin
