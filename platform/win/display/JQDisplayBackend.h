#pragma once
// The display back-end interface: the few operations the window and message layer
// needs of a real display. One back end per folder (display/headless/, display/sdl/ ...),
// one file per concern; the back end is chosen once at start-up by name.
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

// The back end in use: chosen on first use from JQSelectDisplayBackend's name, else the
// environment variable JQ_DISPLAY, else the first available of the built-in ones (an
// on-screen back end, when built, else "headless"). Never null.
cIJQDisplayBackend* JQGetDisplayBackend();
// Chooses by name before first use ("headless", "sdl" ...); false when unknown or when a
// back end is already in use.
bool JQSelectDisplayBackend(const char* name);
// Names of the built-in back ends.
std::string JQDisplayBackendNames();

}  // namespace nJQWin
