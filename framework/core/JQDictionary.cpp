/*
 * Keeps category, key and value entries in one multimap and converts them from and to entry texts.
 * Add splits a text into its three parts, and Compose joins them with the same two separators.
 * Find and Enumerate walk the equal range of one category, so both see its entries in insertion
 * order. The free functions at the end fetch the service and let a closure stand in for the plain
 * callback.
 */
#include "framework/core/JQDictionary.h"

#include <vector>

const cJQString kJQDictionaryCategorySeparator("://");
const cJQString kJQDictionaryKeySeparator("/");

bool cJQDictionaryService::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQDictionary) {
    *out = static_cast<cIJQDictionary*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cJQDictionaryService::Add(const char* text) {
  cJQString rest(text ? text : "");
  cJQString category = rest.PopToken(kJQDictionaryCategorySeparator.ToChar());
  cJQString key = rest.PopToken(kJQDictionaryKeySeparator.ToChar());
  sint32 end = rest.FindChars(kJQDictionaryKeySeparator.ToChar());
  cJQString value = end < 0 ? rest : rest.Left(static_cast<uint32>(end));
  mEntries.emplace(std::move(category), sEntry{std::move(key), std::move(value)});
  return true;
}

bool cJQDictionaryService::RemoveUncategorized() {
  auto it = mEntries.find(cJQString());
  // Erasing by iterator takes out one entry; erasing by key would empty the whole category.
  if (it != mEntries.end()) mEntries.erase(it);
  return true;
}

bool cJQDictionaryService::Find(const char* category, const cIJQString& key, cIJQString* out) {
  auto range = mEntries.equal_range(cJQString(category ? category : ""));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.key.Equals(key)) {
      // A match with a null out still returns true, so Find also works as an existence test.
      if (out) out->AssignChars(it->second.value.Data(), it->second.value.Length());
      return true;
    }
  }
  return false;
}

bool cJQDictionaryService::Compose(const char* category, const cIJQString& key, const cIJQString& value,
                                   cIJQString* out) {
  if (!category || !out) return false;
  cJQString text(category);
  text += kJQDictionaryCategorySeparator;
  text += key;
  text += kJQDictionaryKeySeparator;
  text += value;
  out->AssignChars(text.Data(), text.Length());
  return true;
}

bool cJQDictionaryService::Enumerate(const char* category, tJQDictionaryCallback callback, void* userData) {
  if (!callback || !userData) return false;
  // The category's entries are copied first: a callback may add or remove
  // entries, and an enumeration reports those there were when it began.
  auto range = mEntries.equal_range(cJQString(category ? category : ""));
  std::vector<sEntry> entries;
  for (auto it = range.first; it != range.second; ++it) entries.push_back(it->second);
  for (const sEntry& entry : entries) callback(entry.key, entry.value, userData);
  return true;
}

cIJQDictionary* JQGetDictionary() {
  cJQServicePtr<cIJQDictionary> holder(kDictionaryService, kIIDJQDictionary);
  return holder.get();  // the framework keeps the service
}

bool JQEnumerateDictionary(cIJQDictionary* dictionary, const char* category,
                           const std::function<void(const cIJQString& key, const cIJQString& value)>& fn) {
  if (!dictionary || !fn) return false;
  // A lambda without captures converts to the plain function pointer, so fn travels as the user
  // data. Its address is not null, which Enumerate requires.
  auto call = [](const cIJQString& key, const cIJQString& value, void* user) {
    (*static_cast<const std::function<void(const cIJQString&, const cIJQString&)>*>(user))(key, value);
    return true;
  };
  return dictionary->Enumerate(category, call, const_cast<void*>(static_cast<const void*>(&fn)));
}
