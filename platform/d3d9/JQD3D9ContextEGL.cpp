// Headless GL context: EGL on Mesa's surfaceless platform, an OpenGL 3.3 core context with no
// surface (drawing goes into framebuffer objects only).
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/d3d9/JQD3D9Internal.h"

namespace nJQD3D9 {
namespace {

class cEGLContext final : public cGLContext {
 public:
  ~cEGLContext() override {
    if (mDisplay != EGL_NO_DISPLAY) {
      eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      if (mContext != EGL_NO_CONTEXT) eglDestroyContext(mDisplay, mContext);
      eglTerminate(mDisplay);
    }
  }
  const char* Name() const override { return "egl"; }
  bool Open(std::string& error) {
    const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!ext || !std::strstr(ext, "EGL_MESA_platform_surfaceless")) {
      error = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)";
      return false;
    }
    auto getDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay) {
      error = "eglGetPlatformDisplayEXT is missing";
      return false;
    }
    mDisplay = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (mDisplay == EGL_NO_DISPLAY || !eglInitialize(mDisplay, &major, &minor)) {
      error = "eglInitialize failed on the surfaceless platform";
      mDisplay = EGL_NO_DISPLAY;
      return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
      error = "EGL cannot bind the OpenGL API";
      return false;
    }
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    mContext = eglCreateContext(mDisplay, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (mContext == EGL_NO_CONTEXT) {
      char text[80];
      std::snprintf(text, sizeof text, "eglCreateContext failed (0x%x)", unsigned(eglGetError()));
      error = text;
      return false;
    }
    if (!MakeCurrent()) {
      error = "eglMakeCurrent failed";
      return false;
    }
    return true;
  }
  bool MakeCurrent() override {
    if (eglGetCurrentContext() == mContext) return true;
    return eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, mContext) == EGL_TRUE;
  }
  bool PresentTexture(HWND, GLuint, UINT, UINT) override {
    glFlush();
    return true;
  }

 private:
  EGLDisplay mDisplay = EGL_NO_DISPLAY;
  EGLContext mContext = EGL_NO_CONTEXT;
};

std::mutex gContextLock;
std::string gContextError;
}  // namespace

std::unique_ptr<cGLContext> JQD3D9CreateEGLContext(std::string& error) {
  auto c = std::make_unique<cEGLContext>();
  if (!c->Open(error)) return nullptr;
  return c;
}

void JQD3D9SetContextError(const std::string& error) {
  std::lock_guard<std::mutex> hold(gContextLock);
  gContextError = error;
}

const char* JQD3D9LastContextError() {
  std::lock_guard<std::mutex> hold(gContextLock);
  static thread_local std::string copy;
  copy = gContextError;
  return copy.c_str();
}

}  // namespace nJQD3D9
