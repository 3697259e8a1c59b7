// SDL2 back end: opening the display and the top-level windows.
#include "platform/win/display/sdl/JQSdlDisplay.h"

namespace nJQWin {

bool cJQSdlDisplay::Init() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
  // Windows are drawn into with an OpenGL 3.3 core context.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  mWakeEvent = SDL_RegisterEvents(1);
  // Compositions longer than an editing event holds come whole in the extended event.
  SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
  // A second click is a double click only near the first, as on Windows (a 4-pixel square
  // around it), not within SDL's 32 pixels meant for touch screens: quick clicks on
  // neighbouring cells stay single clicks.
  SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "2");
  SDL_StartTextInput();
  return mWakeEvent != Uint32(-1);
}

void cJQSdlDisplay::Shutdown() {
  std::lock_guard lk(mLock);
  for (auto& w : mWindows) SDL_DestroyWindow(w.second);
  mWindows.clear();
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

bool cJQSdlDisplay::CreateNativeWindow(HWND hwnd, const sJQNativeWindowDesc& desc) {
  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL;
  SDL_Window* w = SDL_CreateWindow(desc.title ? desc.title : "", desc.x, desc.y, desc.width > 0 ? desc.width : 1,
                                   desc.height > 0 ? desc.height : 1, flags);
  if (!w) {
    // Without OpenGL (e.g. a display that offers none) the window still exists for messages.
    w = SDL_CreateWindow(desc.title ? desc.title : "", desc.x, desc.y, desc.width > 0 ? desc.width : 1,
                         desc.height > 0 ? desc.height : 1, flags & ~Uint32(SDL_WINDOW_OPENGL));
  }
  if (!w) return false;
  std::lock_guard lk(mLock);
  mWindows[hwnd] = w;
  return true;
}

void cJQSdlDisplay::DestroyNativeWindow(HWND hwnd) {
  std::lock_guard lk(mLock);
  auto it = mWindows.find(hwnd);
  if (it == mWindows.end()) return;
  SDL_DestroyWindow(it->second);
  mWindows.erase(it);
}

void cJQSdlDisplay::ShowNativeWindow(HWND hwnd, int showCommand) {
  SDL_Window* w = static_cast<SDL_Window*>(GetNativeHandle(hwnd));
  if (!w) return;
  switch (showCommand) {
    case SW_HIDE: SDL_HideWindow(w); break;
    case SW_SHOWMINIMIZED: case SW_MINIMIZE: SDL_MinimizeWindow(w); break;
    case SW_MAXIMIZE: SDL_ShowWindow(w); SDL_MaximizeWindow(w); break;
    default: SDL_ShowWindow(w); break;
  }
}

void cJQSdlDisplay::SetNativeTitle(HWND hwnd, const char* title) {
  if (SDL_Window* w = static_cast<SDL_Window*>(GetNativeHandle(hwnd))) SDL_SetWindowTitle(w, title ? title : "");
}

void cJQSdlDisplay::SetNativeGeometry(HWND hwnd, int x, int y, int width, int height) {
  SDL_Window* w = static_cast<SDL_Window*>(GetNativeHandle(hwnd));
  if (!w) return;
  SDL_SetWindowPosition(w, x, y);
  SDL_SetWindowSize(w, width > 0 ? width : 1, height > 0 ? height : 1);
}

void cJQSdlDisplay::SetNativeMinimumSize(HWND hwnd, int width, int height) {
  // The desktop's window manager keeps the user from sizing the window below this.
  if (SDL_Window* w = static_cast<SDL_Window*>(GetNativeHandle(hwnd)))
    SDL_SetWindowMinimumSize(w, width > 0 ? width : 1, height > 0 ? height : 1);
}

void* cJQSdlDisplay::GetNativeHandle(HWND hwnd) {
  std::lock_guard lk(mLock);
  auto it = mWindows.find(hwnd);
  return it == mWindows.end() ? nullptr : it->second;
}

HWND cJQSdlDisplay::WindowOf(Uint32 id) {
  std::lock_guard lk(mLock);
  for (auto& w : mWindows)
    if (SDL_GetWindowID(w.second) == id) return w.first;
  return nullptr;
}

}  // namespace nJQWin
