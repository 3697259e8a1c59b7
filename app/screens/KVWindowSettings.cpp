/*
 * Fills a text table from window captions and converts a value only when a getter asks for it.
 * Load hands the children to TakeCaption, which stores through the virtual Set, so a derived class
 * can see or change each pair. Loading does not clear the table first, so a second Load merges
 * into the first. The typed getters all look up through GetString.
 */
#include "app/screens/KVWindowSettings.h"

#include <cstdlib>
#include <cstring>

#include "framework/core/JQNumber.h"

namespace {

struct sLoadState {
  cKVWindowSettings* table;
};

bool TakeCaption(cIJQWin*, uint32, void* child, void* user) {
  auto* window = static_cast<cIJQWin*>(child);
  if (!window) return true;
  const cJQString& caption = window->GetCaption();
  const char* text = caption.ToChar();
  const char* equals = text ? std::strchr(text, '=') : nullptr;
  if (!equals) return true;  // a caption without '=' is no setting
  // Copied because the key is not terminated inside the caption. "a=b=c" gives key "a" and value
  // "b=c".
  const std::string key(text, size_t(equals - text));
  static_cast<sLoadState*>(user)->table->Set(key.c_str(), equals + 1);
  return true;
}

}  // namespace

bool cKVWindowSettings::Load(cIJQWin* window, uint32 id) {
  cIJQWin* settings = window ? window->FindDescendantByID(id) : nullptr;
  if (!settings) return false;
  sLoadState state{this};
  settings->ForEachChild(kIIDJQWin, &TakeCaption, &state);
  return true;
}

void cKVWindowSettings::Set(const char* key, const char* value) {
  if (!key) return;
  // A null value is stored as empty text, so the key then counts as present.
  mValues[key] = value ? value : "";
}

const char* cKVWindowSettings::GetString(const char* key) const {
  if (!key) return nullptr;
  auto it = mValues.find(key);
  // The pointer belongs to the table: setting the same key again or calling Clear can invalidate
  // it.
  return it == mValues.end() ? nullptr : it->second.c_str();
}

float cKVWindowSettings::GetFloat(const char* key) const {
  const char* value = GetString(key);
  return value ? float(std::strtod(value, nullptr)) : 0.0f;
}

sint32 cKVWindowSettings::GetInt(const char* key, bool hex) const {
  const char* value = GetString(key);
  if (!value) return 0;
  return hex ? sint32(JQHexToUint32(value)) : sint32(std::atoi(value));
}

bool cKVWindowSettings::GetColor(const char* key, uint8 out[3]) const {
  const char* value = GetString(key);
  if (!value || !out) return false;
  // Cut at the first and the second ','; a missing part reads 0.
  const char* second = std::strchr(value, ',');
  const char* third = second ? std::strchr(second + 1, ',') : nullptr;
  // The cast wraps rather than clamps: "300,20" gives out[2] = 44, out[1] = 20, out[0] = 0.
  out[2] = uint8(std::atoi(value));
  out[1] = uint8(second ? std::atoi(second + 1) : 0);
  out[0] = uint8(third ? std::atoi(third + 1) : 0);
  return true;
}

bool cKVWindowSettings::GetColor(const char* key, uint32* colour) const {
  uint8 bytes[3];
  // The bytes are uninitialised until the call succeeds. "255,128,0" over 0x80000000 gives
  // 0x80FF8000.
  if (!colour || !GetColor(key, bytes)) return false;
  *colour = (*colour & 0xFF000000u) | uint32(bytes[2]) << 16 | uint32(bytes[1]) << 8 | bytes[0];
  return true;
}
