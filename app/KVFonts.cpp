/*
 * Connects the font manager service to the program's folders and to the scene graph. KVSetUpFonts
 * configures the manager, adds folders and aliases, then provides one process-wide font source.
 * That source makes a wrapper for a face and size on first request and keeps it; the wrapper
 * measures through the manager's font and draws into the memory of a locked level. KVShutDownFonts
 * withdraws the source and then empties it, after which pointers from GetFont are dead.
 */
#include "app/KVFonts.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/KVInstallPaths.h"
#include "draw2d/JQDrawSurface.h"
#include "fonts/JQFontManagerIf.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQText.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPath.h"
#include "persist/KVDataFolders.h"
#include "scenegraph/core/SGCore.h"

namespace {

// The font manager service with a reference, or null.
cJQRefPtr<cIJQFontManager> FontManager() {
  cJQRefPtr<cIJQFontManager> manager;
  if (cIJQFrameWork* framework = JQFrameWorkInstance())
    framework->LookupService(kServiceIdFontManager, kIIDJQFontManager, manager.AsOutVoid());
  return manager;
}

// "C:/Game" becomes "C:/Game/" and "C:/Game/" stays as it is. An empty folder becomes "/", the
// root, so KVSetUpFonts tests the install path for emptiness first.
std::string WithSeparator(std::string folder) {
  if (folder.empty() || !JQIsPathSeparator(folder.back())) folder += '/';
  return folder;
}

// One font of the manager as the scene graph sees it: text drawn into a
// 32-bit level through a drawing surface laid over the level's memory.
class cKVSceneFont final : public cISGFont {
 public:
  // Takes over the caller's reference to the font: nothing is added here, yet the destructor
  // releases it. Without a backing surface mpSurface stays null; measuring still works and
  // DrawText draws nothing.
  explicit cKVSceneFont(cIJQFont* font) : mpFont(font) {
    cIJQUnknown* object = JQNewBackedDrawSurface();
    void* backing = nullptr;
    if (object && object->QueryInterface(kIIDJQSurfaceBacking, &backing))
      mpSurface = static_cast<cIJQSurfaceBacking*>(backing);
  }
  ~cKVSceneFont() {
    if (mpSurface) mpSurface->Release();
    mpFont->Release();
  }
  // A copy would release the same font and surface a second time.
  cKVSceneFont(const cKVSceneFont&) = delete;
  cKVSceneFont& operator=(const cKVSceneFont&) = delete;

  uint32 GetTextWidth(const char* text, uint32 length) override {
    const sint32 width = mpFont->MeasureText(text, sint32(length));
    // A negative result is cut to 0 before the cast, since -1 would turn into a width of
    // 4294967295.
    return width > 0 ? uint32(width) : 0;
  }
  uint32 GetLineHeight() override {
    const sint32 height = mpFont->GetLineAdvance();
    return height > 0 ? uint32(height) : 0;
  }
  uint32 GetLineAdvance() override {
    const sint32 advance = mpFont->GetLineAdvance();
    return advance > 0 ? uint32(advance) : 0;
  }
  // Asks the font for its line height, whereas GetLineHeight above answers the line advance.
  uint32 GetGlyphLineHeight() override {
    const sint32 height = mpFont->GetLineHeight(0, 0);
    return height > 0 ? uint32(height) : 0;
  }
  void SetRenderMode(sint32 mode) override { mpFont->SetRenderMode(mode); }
  void DrawText(const sSGLockedLevel& level, sint32 x, sint32 y, const char* text, uint32 length,
                uint32 color) override {
    if (!mpSurface || !level.mpBits || length == 0) return;
    if (!mpSurface->AttachPixels(level.mpBits, sint32(level.mnPitch), sint32(level.mnWidth), sint32(level.mnHeight),
                                 kPixelFormatA8R8G8B8, nullptr))
      return;
    mpFont->DrawText(mpSurface->GetSurface(), x, y, text, sint32(length), color, kFontNoColor, nullptr, nullptr);
    // The pixels belong to the caller's level, so the shared surface lets go of them before the
    // call ends.
    mpSurface->AttachPixels(nullptr, 0, 0, 0, kPixelFormatA8R8G8B8, nullptr);
  }

 private:
  cIJQFont* mpFont;
  cIJQSurfaceBacking* mpSurface = nullptr;
};

// The scene graph's font source: shared fonts of the manager by face and size.
class cKVSceneFontSource final : public cISGFontSource {
 public:
  cISGFont* GetFont(const char* face, uint32 size) override {
    // Sizes 1 to 2048 are accepted; 0 and 2049 give null before the manager is asked.
    if (!face || size == 0 || size > 2048) return nullptr;
    const auto key = std::make_pair(std::string(face), size);
    const auto found = mFonts.find(key);
    if (found != mFonts.end()) return found->second.get();
    cJQRefPtr<cIJQFontManager> manager = FontManager();
    cIJQFont* font = manager ? manager->CreateFont(cJQString(face), kFontPitchProportional, sint32(size), 0, true)
                             : nullptr;
    // A failure is not stored, so a later request for the same face and size tries again.
    if (!font) return nullptr;
    // The map owns the wrapper; callers get a plain pointer that holds until Clear.
    return (mFonts[key] = std::make_unique<cKVSceneFont>(font)).get();
  }
  void Clear() { mFonts.clear(); }

 private:
  std::map<std::pair<std::string, uint32>, std::unique_ptr<cKVSceneFont>> mFonts;
};

cKVSceneFontSource& SceneFontSource() {
  // Never deleted, so no destructor releases fonts during static destruction; Clear is what
  // releases them.
  static cKVSceneFontSource* source = new cKVSceneFontSource();
  return *source;
}

}  // namespace

cJQString KVSetUpFonts(cIKVDataFolders* folders) {
  cJQRefPtr<cIJQFontManager> manager = FontManager();
  if (!manager) return cJQString();
  manager->SetTextEncoding(kJQEncodingString);
  manager->SetDefaultRenderMode(kFontRenderBlend);
  cJQString install;
  if (LookupGameInstall(nullptr, &install) && !install.IsEmpty()) {
    const std::string folder = WithSeparator(install.StdString()) + "KVData/Res/UI/Fonts/";
    manager->AddFontDirectory(cJQString(folder.c_str()));
  }
  std::string styleFile;
  // The fallback answer, given without checking that the file exists. The base directory is joined
  // as it stands, so it must already end in a separator.
  if (folders) styleFile = std::string(folders->GetBaseDirectory0()) + "Res/UI/Fonts/FontStyle.ini";
  cJQString uiFonts;
  if (folders && folders->IsFolderDefined(kDataFolderUIFonts) && folders->GetFolderPath(kDataFolderUIFonts, &uiFonts)) {
    manager->AddFontDirectory(uiFonts);
    const std::string candidate = WithSeparator(uiFonts.StdString()) + "FontStyle.ini";
    if (JQFileExists(cJQString(candidate.c_str()))) styleFile = candidate;
  }
  // The debug console asks for these monospaced faces by name; here they are DejaVu's.
  manager->AddFaceAlias("DejaVu Sans Mono", "Letter Gothic Std");
  manager->AddFaceAlias("DejaVu Sans Mono", "Lucida Sans Typewriter Std");
  SGProvideFontSource(&SceneFontSource());
  return cJQString(styleFile.c_str());
}

void KVShutDownFonts() {
  // A source that someone else has provided since stays in place; the cached fonts are released
  // either way.
  if (SGProvidedFontSource() == &SceneFontSource()) SGProvideFontSource(nullptr);
  SceneFontSource().Clear();
}
