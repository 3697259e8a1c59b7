#pragma once
// The key/value dictionary service: configuration entries as category ->
// (key, value) pairs, filled from entry texts "category://key/value".
// Categories used in the program: "CN_PRF", "CN_PDBS", "CN_DBSDF".
//
// Readers fetch the service once (JQGetDictionary) and ask it by category:
//
//   cIJQDictionary* dictionary = JQGetDictionary();
//   if (dictionary) dictionary->Enumerate("CN_DBSDF", &OnEntry, &myState);
#include <functional>
#include <map>

#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"

constexpr uint32 kDictionaryService = kServiceIdDictionary;  // 0x25076B9E
constexpr sint32 kJQDictionaryPriority = 10000010;

// The program-wide separators of an entry text.
extern const cJQString kJQDictionaryCategorySeparator;  // "://"
extern const cJQString kJQDictionaryKeySeparator;       // "/"

// Called for every entry of a category, in order; the answer is ignored.
using tJQDictionaryCallback = bool (*)(const cIJQString& key, const cIJQString& value, void* userData);

class cIJQDictionary : public cIJQUnknown {
 public:
  // Parses "category://key/value" and inserts the entry after the entries of
  // its category. A part whose separator is missing comes out empty and the
  // rest stays whole: "abc" is key "" and value "abc" of category "".
  virtual bool Add(const char* text) = 0;
  // Removes the first entry of the empty category, when there is one.
  virtual bool RemoveUncategorized() = 0;
  // The value of the first entry of the category whose key equals the key
  // (byte for byte); false when none does.
  virtual bool Find(const char* category, const cIJQString& key, cIJQString* out) = 0;
  // out = category + "://" + key + "/" + value; false for a null category.
  virtual bool Compose(const char* category, const cIJQString& key, const cIJQString& value, cIJQString* out) = 0;
  // Calls back for every entry of the category in order; false when the
  // callback or the user data is missing.
  virtual bool Enumerate(const char* category, tJQDictionaryCallback callback, void* userData) = 0;

 protected:
  ~cIJQDictionary() = default;
};

class cJQDictionaryService : public cJQSystemService, public cIJQDictionary {
 public:
  cJQDictionaryService() : cJQSystemService(kDictionaryService, kJQDictionaryPriority) {}
  ~cJQDictionaryService() override = default;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  bool Add(const char* text) override;
  bool RemoveUncategorized() override;
  bool Find(const char* category, const cIJQString& key, cIJQString* out) override;
  bool Compose(const char* category, const cIJQString& key, const cIJQString& value, cIJQString* out) override;
  bool Enumerate(const char* category, tJQDictionaryCallback callback, void* userData) override;

  size_t Size() const { return mEntries.size(); }

 private:
  struct sEntry {
    cJQString key;
    cJQString value;
  };
  std::multimap<cJQString, sEntry> mEntries;  // categories in byte order, entries in insertion order
};

// The dictionary of the running framework (no reference added; valid while
// the framework holds the service); null without one.
cIJQDictionary* JQGetDictionary();

// Enumerate with a callable, for readers that keep state in a closure.
bool JQEnumerateDictionary(cIJQDictionary* dictionary, const char* category,
                           const std::function<void(const cIJQString& key, const cIJQString& value)>& fn);
