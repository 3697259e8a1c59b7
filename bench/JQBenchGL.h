// What the benchmarks' hand-written OpenGL paths share: a program made from two shader
// texts, and a frame buffer to draw into. They run on the device's own context, beside the
// layer's drawing, so each path leaves the default frame buffer bound when it is done.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

namespace {

// The linked program of a vertex and a fragment shader, or 0 when it does not link.
inline GLuint Compile(const char* vs, const char* fs) {
  auto shader = [](GLenum type, const char* text) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
  };
  GLuint p = glCreateProgram(), v = shader(GL_VERTEX_SHADER, vs), f = shader(GL_FRAGMENT_SHADER, fs);
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  return ok ? p : 0;
}

// A BGRA colour texture of the given size (with a depth-stencil buffer when asked), bound as
// the frame buffer with a viewport over all of it for as long as the object lives.
struct sBenchGLTarget {
  GLuint fbo = 0, color = 0, depth = 0;
  sBenchGLTarget(GLsizei width, GLsizei height, bool withDepth) {
    glGenFramebuffers(1, &fbo);
    glGenTextures(1, &color);
    glBindTexture(GL_TEXTURE_2D, color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    if (withDepth) {
      glGenRenderbuffers(1, &depth);
      glBindRenderbuffer(GL_RENDERBUFFER, depth);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    glViewport(0, 0, width, height);
  }
  ~sBenchGLTarget() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &color);
    if (depth) glDeleteRenderbuffers(1, &depth);
  }
  sBenchGLTarget(const sBenchGLTarget&) = delete;
  sBenchGLTarget& operator=(const sBenchGLTarget&) = delete;
};

}  // namespace
