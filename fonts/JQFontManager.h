#pragma once
// The font manager service: the faces of registered font files and folders,
// face aliases, size ranges drawn without anti-aliasing, and the settings every
// new font receives. Fonts are asked for by face-name lists, by file or by
// pitch; shared fonts are kept and handed out again.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fonts/JQFontManagerIf.h"

constexpr sint32 kFontManagerPriority = 900000;

class cJQFontManager : public cIJQFontManager, public cIJQSystemService {
 public:
  cJQFontManager();
  cJQFontManager(const cJQFontManager&) = delete;
  cJQFontManager& operator=(const cJQFontManager&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;

  // cIJQFontManager
  bool Init() override;
  bool Shutdown() override;
  bool SetTextEncoding(sint32 encoding) override;
  void SetGlyphRenderer(cIJQGlyphRenderer* renderer) override;
  void SetDefaultRenderMode(sint32 mode) override { mnDefaultRenderMode = mode; }
  void SetSizeRange(sint32 minimum, sint32 maximum, const char* faceName) override;
  cIJQFont* CreateFontByPitch(sint32 pitchClass, sint32 size, uint32 style, uint32 textColor, bool shared) override;
  cIJQFont* CreateFontFromFile(const cIJQString& path, sint32 size, uint32 style, bool shared) override;
  cIJQFont* CreateFont(const cIJQString& faces, sint32 pitchClass, sint32 size, uint32 style, bool shared) override;
  uint32 ReleaseFont(cIJQFont* font) override;
  bool AddFont(cIJQFont* font) override;
  bool AddFontFile(const cIJQString& path) override;
  sint32 AddFontDirectory(const cIJQString& directory) override;
  bool Reserved(uint32) override { return false; }
  bool RemoveFace(const char* faceName) override;
  sint32 GetFaceList(cJQFontFaceInfo* records, sint32 capacity) override;
  sint32 GetFontList(cIJQFont** fonts, sint32 capacity) override;
  bool AddFaceAlias(const char* name, const char* alias) override;
  sint32 GetFaceAliases(const char* name, cIJQString** strings, sint32 capacity) override;
  bool HasFace(const char* faceName, uint32 ignored, uint32 style) override;
  bool FindAliasedFace(const char* name, cIJQString* out) override;

  // cIJQSystemService
  uint32 GetServiceId() override { return mnServiceId; }
  void SetServiceId(uint32 id) override { mnServiceId = id; }
  sint32 GetPriority() override { return kFontManagerPriority; }
  bool IsRunning() override { return true; }
  void SetRunning(bool) override {}
  bool Start() override { return Init(); }
  bool Stop() override { return Shutdown(); }
  bool Tick(uint32) override { return true; }
  bool Idle(uint32) override { return false; }
  sint32 GetTickPriority() override { return kFontManagerPriority; }

  // Test view.
  bool IsStarted() const { return mbStarted; }
  sint32 GetTextEncoding() const { return mnEncoding; }
  sint32 GetDefaultRenderMode() const { return mnDefaultRenderMode; }
  const std::vector<std::string>& FilePatterns() const { return mPatterns; }

 protected:
  virtual ~cJQFontManager();

 private:
  struct cFontEntry {
    cIJQFont* font;
    uint32 style;
  };
  struct cFaceRecord {
    std::vector<cFontEntry> fonts;
    std::string faceName;
    uint32 style = 0;
    sint32 pitchClass = kFontPitchProportional;
  };

  // A path that names no file is looked for in the system's "Fonts" folder.
  std::string ResolveFontPath(const std::string& path) const;
  sint32 RenderModeFor(sint32 size, const cIJQString& faceName) const;

  volatile sint32 mnRefCount = 0;
  uint32 mnServiceId = kServiceIdFontManager;
  bool mbStarted = false;
  sint32 mnDefaultRenderMode = 0;
  sint32 mnMonoMinimum = 0, mnMonoMaximum = 0;
  sint32 mnEncoding;
  cIJQGlyphRenderer* mpRenderer = nullptr;
  std::set<std::string> mFaceNames;             // lower-cased
  std::map<std::string, cFaceRecord> mRecords;  // by file path
  std::map<std::string, std::vector<std::string>> mAliases;
  std::vector<std::string> mPatterns;
  std::map<std::string, std::pair<sint32, sint32>> mSizeRanges;
};

// A new font manager with no reference yet (the factory of kServiceIdFontManager).
cIJQUnknown* JQNewFontManager();
