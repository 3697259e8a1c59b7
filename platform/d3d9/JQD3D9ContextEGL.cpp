// Headless GL context: EGL on Mesa's surfaceless platform, an OpenGL 3.3 core context with no
// surface (drawing goes into framebuffer objects only).
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d9/JQD3D9Internal.h"

namespace nJQD3D9 {
namespace {

// Keeps the GL driver that eglInitialize loaded (Mesa's "*_dri.so" or "libgallium*", with the
// libraries it needs) in memory until the process ends. eglTerminate, run when the shared
// context goes at exit, would unload it while blocks it allocated are still referenced from
// its own data: leak checkers then find them unreferenced, with a call stack in a module that
// is no longer there to name.
void KeepDriverLoaded() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        const char* name = info->dlpi_name;
        if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium")))
          static_cast<std::vector<std::string>*>(data)->push_back(name);
        return 0;
      },
      &names);
  // Opened outside the walk (which holds the loader's list lock); the handles are kept.
  for (const std::string& name : names) (void)dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// The context this thread last made current through this file, by serial (0: none). Only this
// file calls eglMakeCurrent in the process, so the answer stays true until it calls it again;
// asking EGL instead costs a dispatch-table look-up (and a process-id check) on every draw.
// Serials are never reused, so a context made current here and then destroyed is never taken
// for a newer one that EGL might hand the same handle.
thread_local uint64_t tCurrentSerial = 0;
std::atomic<uint64_t> gNextSerial{0};

class cEGLContext final : public cGLContext {
 public:
  ~cEGLContext() override {
    if (mDisplay != EGL_NO_DISPLAY) {
      eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      tCurrentSerial = 0;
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
    KeepDriverLoaded();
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
    if (tCurrentSerial == mSerial) return true;
    if (eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, mContext) != EGL_TRUE) return false;
    tCurrentSerial = mSerial;
    return true;
  }
  bool PresentTexture(HWND, GLuint, UINT, UINT) override {
    glFlush();
    return true;
  }

 private:
  EGLDisplay mDisplay = EGL_NO_DISPLAY;
  EGLContext mContext = EGL_NO_CONTEXT;
  const uint64_t mSerial = ++gNextSerial;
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
