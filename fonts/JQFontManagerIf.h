#pragma once
// The font manager interface (service kServiceIdFontManager) and its face
// records. Operations in interface order. Header-only.
#include "fonts/JQFontIf.h"
#include "framework/core/JQSystemService.h"  // kServiceIdFontManager, kIIDFontManager

constexpr uint32 kIIDJQFontManager = kIIDFontManager;  // 0x00673960

// Pitch classes of faces.
constexpr sint32 kFontPitchProportional = 1;
constexpr sint32 kFontPitchFixed = 2;

// One face as GetFaceList gives it.
struct cJQFontFaceInfo {
  char name[128];
  uint32 style;
  sint32 pitchClass;
};

class cIJQFontManager : public cIJQUnknown {
 public:
  virtual bool Init() = 0;
  virtual bool Shutdown() = 0;
  virtual bool SetTextEncoding(sint32 encoding) = 0;
  // Holds the renderer by reference, releasing the one held before.
  virtual void SetGlyphRenderer(cIJQGlyphRenderer* renderer) = 0;
  virtual void SetDefaultRenderMode(sint32 mode) = 0;
  virtual void SetSizeRange(sint32 minimum, sint32 maximum, const char* faceName) = 0;
  virtual cIJQFont* CreateFontByPitch(sint32 pitchClass, sint32 size, uint32 style, uint32 textColor,
                                      bool shared) = 0;
  virtual cIJQFont* CreateFontFromFile(const cIJQString& path, sint32 size, uint32 style, bool shared) = 0;
  virtual cIJQFont* CreateFont(const cIJQString& faces, sint32 pitchClass, sint32 size, uint32 style,
                               bool shared) = 0;
  virtual uint32 ReleaseFont(cIJQFont* font) = 0;
  virtual bool AddFont(cIJQFont* font) = 0;
  virtual bool AddFontFile(const cIJQString& path) = 0;
  virtual sint32 AddFontDirectory(const cIJQString& directory) = 0;
  // Answers false.
  virtual bool Reserved(uint32 value) = 0;
  virtual bool RemoveFace(const char* faceName) = 0;
  virtual sint32 GetFaceList(cJQFontFaceInfo* records, sint32 capacity) = 0;
  virtual sint32 GetFontList(cIJQFont** fonts, sint32 capacity) = 0;
  virtual bool AddFaceAlias(const char* name, const char* alias) = 0;
  virtual sint32 GetFaceAliases(const char* name, cIJQString** strings, sint32 capacity) = 0;
  virtual bool HasFace(const char* faceName, uint32 ignored, uint32 style) = 0;
  virtual bool FindAliasedFace(const char* name, cIJQString* out) = 0;

 protected:
  virtual ~cIJQFontManager() = default;
};
