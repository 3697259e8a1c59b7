#pragma once
// cKVWindowSettings: a key-and-value table read from the captions of a
// hidden settings window of a UI script. Each child of the settings window
// whose caption holds a '=' gives one pair: the text before the first '=' is
// the key, the rest the value (a later equal key replaces the value). Keys
// are compared exactly. The preview view reads its camera tuning this way,
// the image import dialog its list look.
#include <string>
#include <unordered_map>

#include "framework/core/JQString.h"
#include "ui/window/JQWinIf.h"

class cKVWindowSettings {
 public:
  cKVWindowSettings() { mValues.rehash(50); }
  virtual ~cKVWindowSettings() = default;

  // Reads the children of the descendant `id` of `window` (depth first,
  // children before the window itself). False, the table unchanged, when
  // there is no such window.
  bool Load(cIJQWin* window, uint32 id);
  virtual void Set(const char* key, const char* value);
  // The value text, or null when the key is missing.
  const char* GetString(const char* key) const;
  // As strtod; 0 when missing.
  float GetFloat(const char* key) const;
  // Hexadecimal (JQHexToUint32) with `hex`, else decimal as atoi; 0 when
  // missing.
  sint32 GetInt(const char* key, bool hex) const;
  // "red,green,blue" into out[2], out[1], out[0] (each as atoi, kept to its
  // low byte), so a colour word read little-endian has blue in its low
  // byte. False, out unchanged, when the key is missing.
  bool GetColor(const char* key, uint8 out[3]) const;
  // The same into the three low bytes of a colour word; its top byte keeps
  // its value.
  bool GetColor(const char* key, uint32* colour) const;
  size_t Count() const { return mValues.size(); }
  void Clear() { mValues.clear(); }

 private:
  std::unordered_map<std::string, std::string> mValues;
};
