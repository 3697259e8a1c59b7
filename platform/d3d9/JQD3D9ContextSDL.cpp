// On-screen GL context: one SDL OpenGL 3.3 core context, current on a hidden window of its own
// while drawing into framebuffer objects, and on the device window while presenting.
#include <SDL.h>

#include "platform/d3d9/JQD3D9Device.h"
#include "platform/win/display/JQDisplayBackend.h"

namespace nJQD3D9 {

namespace {

class cSDLContext final : public cGLContext {
 public:
  ~cSDLContext() override {
    if (mContext) SDL_GL_DeleteContext(mContext);
    if (mHidden) SDL_DestroyWindow(mHidden);
  }
  const char* Name() const override { return "sdl"; }
  bool Open(std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      error = std::string("SDL video: ") + SDL_GetError();
      return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    mHidden = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!mHidden) {
      error = std::string("SDL window: ") + SDL_GetError();
      return false;
    }
    mContext = SDL_GL_CreateContext(mHidden);
    if (!mContext) {
      error = std::string("SDL GL context: ") + SDL_GetError();
      return false;
    }
    mCurrentWindow = mHidden;
    return MakeCurrent();
  }
  bool MakeCurrent() override {
    if (SDL_GL_GetCurrentContext() == mContext && SDL_GL_GetCurrentWindow() == mCurrentWindow) return true;
    return SDL_GL_MakeCurrent(mCurrentWindow, mContext) == 0;
  }
  bool PresentTexture(HWND window, GLuint texture, UINT width, UINT height) override {
    SDL_Window* w = window ? static_cast<SDL_Window*>(nJQWin::JQGetDisplayBackend()->GetNativeHandle(window))
                           : nullptr;
    if (!w || !(SDL_GetWindowFlags(w) & SDL_WINDOW_OPENGL)) {
      glFlush();  // nothing on screen to show it in
      return true;
    }
    // The framebuffer bindings and the scissor change here, behind the devices' backs.
    JQD3D9ForgetGLState();
    if (SDL_GL_MakeCurrent(w, mContext) != 0) return false;
    mCurrentWindow = w;
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(w, &dw, &dh);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    // Row 0 of the back buffer is the top: flip into the window's bottom-up framebuffer.
    glBlitFramebuffer(0, 0, GLint(width), GLint(height), 0, dh, dw, 0, GL_COLOR_BUFFER_BIT,
                      (GLint(width) == dw && GLint(height) == dh) ? GL_NEAREST : GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    SDL_GL_SwapWindow(w);
    // Back to our own window: the device window may go away before the next frame.
    mCurrentWindow = mHidden;
    return SDL_GL_MakeCurrent(mHidden, mContext) == 0;
  }

 private:
  SDL_Window* mHidden = nullptr;
  SDL_Window* mCurrentWindow = nullptr;
  SDL_GLContext mContext = nullptr;
};

}  // namespace

std::unique_ptr<cGLContext> JQD3D9CreateSDLContext(std::string& error) {
  auto c = std::make_unique<cSDLContext>();
  if (!c->Open(error)) return nullptr;
  return c;
}

}  // namespace nJQD3D9
