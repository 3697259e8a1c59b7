/*
 * Keeps a registry of font files keyed by path and hands out font objects built from them. A
 * record holds the face name, style and pitch class of one file plus a list of fonts, where each
 * list entry owns one reference. Records come from reading a file, from a live font, or as a
 * by-product of opening a shared font. Creation by name scores the records, then passes the
 * winning path to creation by file, which reuses a listed font or opens a new one with the
 * manager's encoding, renderer and render mode. Aliases only redirect names that are absent from
 * the lower-case set of registered faces.
 */
#include "fonts/JQFontManager.h"

#include <algorithm>
#include <cstring>

#include "fonts/JQFont.h"
#include "fonts/JQFontFile.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQText.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPath.h"
#include "platform/win/JQWinSystem.h"

namespace {

// Sizes the array in CreateFont and is also the capacity passed to JQSplitText, so the two must
// stay the same.
constexpr sint32 kMaxFaceNames = 32;
// Shared fonts are matched by the size they keep: sizes above the largest are
// that size, and a negative size, which a font refuses, leaves its default.
// Size 0 matches no font (it is answered with no font at all).
sint32 KeptSize(sint32 size) { return size < 0 ? kJQDefaultFontSize : std::min(size, kJQMaxFontSize); }

// Folds only ASCII letters. Bytes of multi-byte UTF-8 characters are 0x80 or above and pass
// through unchanged.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::string FaceNameOf(cIJQFont* font) {
  cJQString name;
  font->GetFaceName(&name);
  return name.StdString();
}

std::string FilePathOf(cIJQFont* font) {
  cJQString path;
  font->GetFilePath(&path);
  return path.StdString();
}

// The system's "Fonts" folder followed by a separator, or empty.
std::string SystemFontsFolder() {
  char buffer[512] = {};
  const nJQWin::DWORD n = nJQWin::GetWindowsDirectoryA(buffer, sizeof(buffer));
  // On success the call answers the length without the terminator, and on a short buffer the size
  // it needs. Anything above 511 therefore means the buffer was not filled.
  if (n == 0 || n > sizeof(buffer) - 1) return std::string();
  std::string folder(buffer, n);
  if (folder.empty() || !JQIsPathSeparator(folder.back())) folder += '/';
  return folder + "Fonts/";
}

}  // namespace

cJQFontManager::cJQFontManager()
    : mnEncoding(JQGetStringEncoding()), mPatterns{"*.tt?", "*.pfb", "*.tvf", "*.otf"} {}

cJQFontManager::~cJQFontManager() {
  // After a started manager shuts down, the map is empty and the renderer null, so the releases
  // below cannot drop a reference twice.
  Shutdown();
  // A manager that never started still lets go of what it was given.
  for (auto& [path, record] : mRecords) {
    for (cFontEntry& entry : record.fonts) entry.font->Release();
  }
  if (mpRenderer) mpRenderer->Release();
}

// A successful query takes a reference for the caller; an unknown id leaves *out untouched. The
// casts matter because the two interfaces are separate bases and may lie at different addresses.
bool cJQFontManager::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDJQFontManager) {
    *out = static_cast<cIJQFontManager*>(this);
  } else if (iid == kIIDJQSystemService) {
    *out = static_cast<cIJQSystemService*>(this);
  } else {
    return false;
  }
  AddRef();
  return true;
}

uint32 cJQFontManager::AddRef() { return uint32(JQAtomicAdd(&mnRefCount, 1)); }

uint32 cJQFontManager::Release() {
  if (mnRefCount >= 2) return uint32(JQAtomicAdd(&mnRefCount, -1));
  // This is the last reference: the count is not lowered any more, the manager lets go of its
  // fonts and deletes itself.
  Shutdown();
  delete this;
  return 0;
}

bool cJQFontManager::Init() {
  mbStarted = true;
  return true;
}

// Does nothing unless Init ran since the last shutdown. Only the list's own references are
// dropped, so a font that a caller still holds lives on. Size ranges and the encoding are kept.
bool cJQFontManager::Shutdown() {
  if (!mbStarted) return true;
  for (auto& [path, record] : mRecords) {
    for (cFontEntry& entry : record.fonts) entry.font->Release();
  }
  mRecords.clear();
  mFaceNames.clear();
  mAliases.clear();
  SetGlyphRenderer(nullptr);
  mbStarted = false;
  return true;
}

bool cJQFontManager::SetTextEncoding(sint32 encoding) {
  mnEncoding = encoding;
  return true;
}

void cJQFontManager::SetGlyphRenderer(cIJQGlyphRenderer* renderer) {
  // The new renderer is referenced before the old one is released, so setting the same renderer
  // again cannot destroy it in between. Fonts already created are not told of the change.
  if (renderer) renderer->AddRef();
  if (mpRenderer) mpRenderer->Release();
  mpRenderer = renderer;
}

// Without a face name the range applies to all faces, and equal bounds are valid: 12 to 12 makes
// just size 12 mono. With a face name equal or reversed bounds remove that face's range instead.
void cJQFontManager::SetSizeRange(sint32 minimum, sint32 maximum, const char* faceName) {
  if (!faceName) {
    mnMonoMinimum = minimum;
    mnMonoMaximum = maximum;
  } else if (minimum < maximum) {
    mSizeRanges[faceName] = {minimum, maximum};
  } else {
    mSizeRanges.erase(faceName);
  }
}

// The general range is tried before the face's own, and both include their end points. Sizes
// outside both get the default mode.
sint32 cJQFontManager::RenderModeFor(sint32 size, const cIJQString& faceName) const {
  if (mnMonoMinimum <= size && size <= mnMonoMaximum) return kFontRenderMono;
  const auto range = mSizeRanges.find(faceName.ToChar());
  if (range != mSizeRanges.end() && range->second.first <= size && size <= range->second.second)
    return kFontRenderMono;
  return mnDefaultRenderMode;
}

// The system folder is a fallback that is not checked here; a file missing there too shows up when
// opening fails.
std::string cJQFontManager::ResolveFontPath(const std::string& path) const {
  if (JQFileExists(cJQString(path.c_str()))) return path;
  const std::string folder = SystemFontsFolder();
  return folder.empty() ? path : folder + path;
}

// ---- creating fonts ----

cIJQFont* cJQFontManager::CreateFontByPitch(sint32 pitchClass, sint32 size, uint32 style, uint32 textColor,
                                            bool shared) {
  cIJQFont* font = CreateFont(cJQString(""), pitchClass, size, style, shared);
  if (font) font->SetColors(textColor, kFontNoColor);
  return font;
}

cIJQFont* cJQFontManager::CreateFontFromFile(const cIJQString& pathText, sint32 size, uint32 style, bool shared) {
  const std::string path = ResolveFontPath(std::string(pathText.Data(), pathText.Length()));
  if (size == 0) return nullptr;
  if (shared) {
    // Records are looked up by the resolved path, the same key AddFontFile stores.
    const auto record = mRecords.find(path);
    if (record != mRecords.end()) {
      for (const cFontEntry& entry : record->second.fonts) {
        // The style compared is the one asked for at creation, kept in the entry, not what the
        // font reports now.
        if (entry.font->GetSize() == KeptSize(size) && entry.style == style) {
          entry.font->AddRef();
          return entry.font;
        }
      }
    }
  }
  cIJQFont* font = nullptr;
  cIJQCOM* com = JQCOMInstance();
  if (!com || !com->CreateObject(kClsidJQFont, kIIDJQFont, reinterpret_cast<void**>(&font)) || !font) {
    font = new cJQFont();
    font->AddRef();
  }
  const cJQString pathString(path.c_str());
  font->SetFilePath(pathString);
  font->SetSize(size);
  font->SetStyle(style, true);
  font->SetTextEncoding(mnEncoding);
  font->SetGlyphRenderer(mpRenderer);
  if (!font->Open()) {
    font->Release();
    return nullptr;
  }
  // The face name is known once the file is open (the per-face ranges need it).
  cJQString face;
  font->GetFaceName(&face);
  // Uses the size the font kept, which can differ from the requested one.
  font->SetRenderMode(RenderModeFor(font->GetSize(), face));
  if (shared) {
    auto record = mRecords.find(path);
    // A path not registered before gets its record here, so CreateFont can find the face by name
    // from now on.
    if (record == mRecords.end()) {
      cFaceRecord fresh;
      fresh.faceName = FaceNameOf(font);
      fresh.style = font->GetStyle();
      fresh.pitchClass = font->GetPitchClass();
      mFaceNames.insert(Lower(fresh.faceName));
      record = mRecords.emplace(path, std::move(fresh)).first;
    }
    record->second.fonts.push_back({font, style});  // the list keeps the creation reference
    // This second reference is the caller's. A new shared font thus leaves with two, which
    // ReleaseFont relies on.
    font->AddRef();
  }
  return font;
}

cIJQFont* cJQFontManager::CreateFont(const cIJQString& faces, sint32 pitchClass, sint32 size, uint32 style,
                                     bool shared) {
  cJQString parts[kMaxFaceNames];
  sint32 count = kMaxFaceNames;
  const std::string list = Lower(std::string(faces.Data(), faces.Length()));
  JQSplitText(list.c_str(), sint32(list.size()), ',', parts, &count);
  std::vector<std::string> names;
  for (sint32 i = 0; i < count; ++i) names.push_back(parts[i].StdString());

  // A name that is not a registered face may stand for the face it aliases.
  for (size_t i = names.size(); i-- > 0;) {
    for (const auto& [key, aliases] : mAliases) {
      for (const std::string& alias : aliases) {
        if (!EqualsIgnoringCase(alias, names[i])) continue;
        // The break leaves only this alias list. Later entries are compared with the new name and
        // may replace it again if it is not registered either.
        if (!mFaceNames.count(names[i])) names[i] = Lower(key);
        break;
      }
    }
  }

  // Owner bits play no part in choosing a face, but the search for a shared font below compares
  // the full style.
  const uint32 wanted = style & ~kFontStyleOwnerBits;
  sint32 best = 1000;
  std::map<std::string, cFaceRecord>::iterator chosen = mRecords.end();
  for (auto it = mRecords.begin(); it != mRecords.end(); ++it) {
    const cFaceRecord& record = it->second;
    sint32 score;
    if (names.empty()) {
      score = record.pitchClass == pitchClass ? 0 : 4;
    } else {
      const std::string face = Lower(record.faceName);
      score = 32;
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == face) {
          score = i == 0 ? 0 : 2;
          break;
        }
      }
    }
    // Lower is better. Lacking wanted bits costs 8, having unwanted ones 16: for wanted 3 a record
    // of style 1 pays 8, for wanted 1 a record of style 3 pays 16. So the second name in the right
    // style (2) beats the first name in a wrong one (8 or more).
    if (record.style != wanted) score += (record.style & ~wanted) == 0 ? 8 : 16;
    // A tie keeps the earlier path. The worst score is 32 + 16 = 48, so any registered record can
    // be chosen, even when no name matches.
    if (score < best) {
      best = score;
      chosen = it;
    }
  }
  if (chosen == mRecords.end()) return nullptr;
  if (shared) {
    for (const cFontEntry& entry : chosen->second.fonts) {
      if (entry.font->GetSize() == KeptSize(size) && entry.style == style) {
        entry.font->AddRef();
        return entry.font;
      }
    }
  }
  return CreateFontFromFile(cJQString(chosen->first.c_str()), size, style, shared);
}

// Gives back the caller's reference and answers the count left. A font that is not in a list is
// not released.
uint32 cJQFontManager::ReleaseFont(cIJQFont* font) {
  uint32 last = 0;
  if (!font) return last;
  for (auto& [path, record] : mRecords) {
    for (auto entry = record.fonts.begin(); entry != record.fonts.end(); ++entry) {
      if (entry->font != font) continue;
      last = font->Release();
      // One left means only the list still holds the font, so that goes too. With one user the
      // count runs 2, 1, 0 and the entry is erased; with two users it runs 3, 2 and the font
      // stays.
      if (last == 1) last = font->Release();
      // Gone (the list held the last reference, or the caller had let go of
      // its own already): the entry must not keep the freed font.
      if (last == 0) record.fonts.erase(entry);
      // The erase made the iterator invalid, so the loop must not advance it.
      break;
    }
  }
  return last;
}

// ---- registering faces ----

bool cJQFontManager::AddFont(cIJQFont* font) {
  if (!font) return false;
  const std::string path = FilePathOf(font);
  auto record = mRecords.find(path);
  if (record == mRecords.end()) {
    cFaceRecord fresh;
    fresh.faceName = FaceNameOf(font);
    fresh.style = font->GetStyle();
    fresh.pitchClass = font->GetPitchClass();
    fresh.fonts.push_back({font, font->GetStyle()});
    mFaceNames.insert(Lower(fresh.faceName));
    mRecords.emplace(path, std::move(fresh));
    // The list owns this reference; the caller keeps its own.
    font->AddRef();
    return true;
  }
  for (const cFontEntry& entry : record->second.fonts)
    if (entry.font->GetSize() == font->GetSize()) return false;
  font->AddRef();
  // Reached only when no listed font of this path has the same size, whatever its style.
  record->second.fonts.push_back({font, font->GetStyle()});
  return true;
}

bool cJQFontManager::AddFontFile(const cIJQString& pathText) {
  std::string path = std::string(pathText.Data(), pathText.Length());
  // Checks the path as given before touching the disk; the resolved path is checked again below,
  // since it may be registered already.
  if (mRecords.count(path)) return false;
  path = ResolveFontPath(path);
  cJQFontFile file;
  if (!file.Open(path.c_str())) return false;
  cJQString face;
  file.GetFaceName(face, 1);
  bool added = false;
  if (face.Length() != 0 && !mRecords.count(path)) {
    cFaceRecord record;
    record.faceName = face.StdString();
    record.style = file.GetStyle();
    record.pitchClass = file.Instance() && file.Instance()->fixedPitch ? kFontPitchFixed : kFontPitchProportional;
    mFaceNames.insert(Lower(record.faceName));
    // The record starts with no fonts; the first shared request for this path adds one.
    mRecords.emplace(path, std::move(record));
    added = true;
  }
  file.Close();
  return added;
}

sint32 cJQFontManager::AddFontDirectory(const cIJQString& directoryText) {
  std::string directory = std::string(directoryText.Data(), directoryText.Length());
  if (directory.empty()) {
    directory = SystemFontsFolder();
    if (directory.empty()) return 0;
  }
  if (!JQIsPathSeparator(directory.back())) directory += '/';
  sint32 count = 0;
  cJQDirectoryList listing(directory.c_str());
  for (const std::string& pattern : mPatterns) {
    listing.SetPattern(pattern.c_str(), true);
    std::vector<cJQString> names;
    listing.GetFiles(names);
    for (const cJQString& name : names) {
      // A file that matches several patterns is registered once, as AddFontFile refuses a known
      // path.
      if (static_cast<cIJQFontManager*>(this)->AddFontFile(cJQString((directory + name.StdString()).c_str()))) ++count;
      if (std::strstr(name.ToChar(), ".PFB")) ++count;
    }
  }
  return count;
}

bool cJQFontManager::RemoveFace(const char* faceName) {
  if (!faceName) return false;
  const std::string name = faceName;
  mFaceNames.erase(Lower(name));
  for (auto it = mRecords.begin(); it != mRecords.end();) {
    if (!EqualsIgnoringCase(it->second.faceName, name)) {
      ++it;
      continue;
    }
    // Drops the list's references only; fonts held elsewhere stay alive. Aliases and size ranges
    // of the face remain.
    for (cFontEntry& entry : it->second.fonts) entry.font->Release();
    it = mRecords.erase(it);
  }
  return false;
}

// ---- lists and aliases ----

sint32 cJQFontManager::GetFaceList(cJQFontFaceInfo* records, sint32 capacity) {
  const sint32 total = sint32(mRecords.size());
  // Capacity 0 asks for the number of records, so a caller can size its array first.
  if (capacity == 0) return total;
  if (!records || capacity < 0) return 0;
  sint32 filled = 0;
  for (auto it = mRecords.begin(); it != mRecords.end() && filled < capacity; ++it, ++filled) {
    cJQFontFaceInfo& info = records[filled];
    // Clearing the record also supplies the terminator, as at most 127 bytes are copied.
    std::memset(&info, 0, sizeof(info));
    const std::string& name = it->second.faceName;
    // At most 127 bytes, never ending inside a UTF-8 character.
    size_t n = std::min<size_t>(name.size(), sizeof(info.name) - 1);
    // name[n] is the first byte left out. If a two-byte character fills bytes 126 and 127, n goes
    // from 127 to 126 and the character is dropped whole.
    if (n < name.size())
      while (n > 0 && JQIsUTF8TrailByte(uint8(name[n]))) --n;
    std::memcpy(info.name, name.data(), n);
    info.style = it->second.style;
    info.pitchClass = it->second.pitchClass;
  }
  return filled;
}

sint32 cJQFontManager::GetFontList(cIJQFont** fonts, sint32 capacity) {
  sint32 total = 0;
  for (const auto& [path, record] : mRecords) total += sint32(record.fonts.size());
  if (capacity == 0) return total;
  if (!fonts || capacity < 0) return 0;
  sint32 filled = 0;
  for (const auto& [path, record] : mRecords) {
    for (const cFontEntry& entry : record.fonts) {
      if (filled == capacity) return filled;
      // The pointers are handed out without a reference; a caller that keeps one must add its own.
      fonts[filled++] = entry.font;
    }
  }
  return filled;
}

bool cJQFontManager::AddFaceAlias(const char* name, const char* alias) {
  if (!name || !alias) return true;
  // Aliases keep the order they were added in, which decides the one FindAliasedFace prefers.
  mAliases[name].push_back(alias);
  return true;
}

sint32 cJQFontManager::GetFaceAliases(const char* name, cIJQString** strings, sint32 capacity) {
  if (!name) return 0;
  const auto entry = mAliases.find(name);
  if (entry == mAliases.end() || !strings || capacity <= 0) return 0;
  const sint32 n = std::min<sint32>(sint32(entry->second.size()), capacity);
  // Fills string objects the caller supplies. A null slot is skipped but still counted: three
  // aliases with one null slot answer 3.
  for (sint32 i = 0; i < n; ++i)
    if (strings[i]) strings[i]->AssignCString(entry->second[size_t(i)].c_str());
  return n;
}

bool cJQFontManager::HasFace(const char* faceName, uint32, uint32 style) {
  if (!faceName) return false;
  const std::string name = Lower(faceName);
  // The name set rejects unknown faces quickly; the records are then searched for the style.
  if (!mFaceNames.count(name)) return false;
  for (const auto& [path, record] : mRecords)
    if (record.style == (style & 3) && Lower(record.faceName) == name) return true;
  return false;
}

bool cJQFontManager::FindAliasedFace(const char* name, cIJQString* out) {
  if (!name) return false;
  const auto entry = mAliases.find(name);
  if (entry == mAliases.end()) return false;
  for (const std::string& alias : entry->second) {
    // Style 0 is asked for, so an alias registered only in other styles is passed over.
    if (!HasFace(alias.c_str(), 0, 0)) continue;
    if (out) out->AssignCString(alias.c_str());
    return true;
  }
  return false;
}

cIJQUnknown* JQNewFontManager() { return static_cast<cIJQFontManager*>(new cJQFontManager()); }
