#pragma once
// The display back-end interface: the few operations the window and message layer
// needs of a real display. One back end per folder (display/headless/, display/sdl/ ...),
// one file per concern; the back end is chosen once at start-up by name.
#include <functional>
#include <string>

#include "platform/win/JQWinTypes.h"

namespace nJQWin {

// What the message layer hands a back end about a top-level window.
struct sJQNativeWindowDesc {
  const char* title;
  int x, y, width, height;  // client area; CW_USEDEFAULT already replaced
  DWORD style;
  DWORD exStyle;
};

// Where a back end delivers input and window events. Implemented by the message layer;
// safe to call from the thread that runs PumpEvents.
class cIJQDisplayEventSink {
 public:
  virtual ~cIJQDisplayEventSink() = default;
  // Input (keys, characters, mouse, wheel, IME) and window notices (WM_SIZE, WM_MOVE,
  // WM_ACTIVATE, WM_CLOSE, WM_PAINT requests, ...) for a window: queued to its owner
  // thread in order. Key and button messages also update the key state; mouse
  // messages the cursor position.
  virtual void DeliverInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // The window's client area changed on screen (moved or resized by the user).
  virtual void NativeGeometryChanged(HWND hwnd, int x, int y, int width, int height) = 0;
};

class cIJQDisplayBackend {
 public:
  virtual ~cIJQDisplayBackend() = default;
  virtual const char* Name() const = 0;
  // Opens the display; false when no display can be had (the caller falls back).
  virtual bool Init() = 0;
  virtual void Shutdown() = 0;

  // Native windows (top-level windows only).
  virtual bool CreateNativeWindow(HWND hwnd, const sJQNativeWindowDesc& desc) = 0;
  virtual void DestroyNativeWindow(HWND hwnd) = 0;
  virtual void ShowNativeWindow(HWND hwnd, int showCommand) = 0;
  virtual void SetNativeTitle(HWND hwnd, const char* title) = 0;
  virtual void SetNativeGeometry(HWND hwnd, int x, int y, int width, int height) = 0;
  // The smallest client area the user may size the window to (0 x 0: no limit).
  virtual void SetNativeMinimumSize(HWND hwnd, int width, int height) = 0;
  // The back end's own window object (SDL_Window* for sdl, null for headless).
  virtual void* GetNativeHandle(HWND hwnd) = 0;

  // Events: PumpEvents hands every pending native event to the sink and returns at once;
  // WaitEvents blocks until a native event is pending, Wake is called (from any thread),
  // or the milliseconds passed (INFINITE: no limit). True when woken by an event or Wake.
  virtual void PumpEvents(cIJQDisplayEventSink& sink) = 0;
  virtual bool WaitEvents(DWORD milliseconds) = 0;
  virtual void Wake() = 0;

  // Clipboard text (UTF-8), cursor.
  virtual bool SetClipboardText(const char* text) = 0;
  virtual bool GetClipboardText(std::string& out) = 0;
  virtual void SetCursorVisible(bool visible) = 0;
  virtual void WarpCursor(HWND hwnd, int x, int y) = 0;
};

// The outcome of choosing a back end.
struct sJQDisplayChoice {
  std::string name;     // the back end to use; empty when the choice failed
  std::string message;  // the one log line of a fall-back to "headless", or why the choice failed
};
// Opens the named back end; on failure may set `error` to the back end's reason.
using tJQDisplayOpener = std::function<bool(const std::string& name, std::string& error)>;
// The choice itself. `requested` is JQSelectDisplayBackend's name, else JQ_DISPLAY (null or
// empty: unset); `desktop` is whether DISPLAY or WAYLAND_DISPLAY is set.
// - A requested back end is used when it opens; an unknown name, or one that does not open
//   (e.g. "sdl" without a desktop display), fails with a message: no silent fall-back.
// - Unset: "sdl" when there is a desktop display and SDL2 opens it, otherwise "headless"
//   with a message saying why.
sJQDisplayChoice JQChooseDisplayBackend(const char* requested, bool desktop, const tJQDisplayOpener& open);
// Chooses and opens the back end now (from the selection and the environment) when none is
// in use yet; false with the reason when the choice fails. The program calls it at start so
// that a back end that cannot be had stops it with a clear message.
bool JQOpenDisplayBackend(std::string& error);
// The back end in use, chosen and opened on first use as JQOpenDisplayBackend does. Never
// null: when the choice fails here, the reason is written to stderr and the process ends
// with kJQExitNoDisplay.
cIJQDisplayBackend* JQGetDisplayBackend();
constexpr int kJQExitNoDisplay = 4;
// Chooses by name before first use ("headless", "sdl" ...); false when unknown or when a
// back end is already in use.
bool JQSelectDisplayBackend(const char* name);
// Names of the built-in back ends.
std::string JQDisplayBackendNames();

}  // namespace nJQWin
