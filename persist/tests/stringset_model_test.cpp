// Text lists against a small independent model: seeded edit sequences
// (set, insert, remove, descriptions) applied to a list and to the model,
// then every look-up compared, the written record compared byte for byte
// with the model's own encoding, and that record (whole, cut at every byte
// and with bytes after it) read back for every language.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "persist/KVMemoryRecord.h"
#include "persist/KVCatalogStrings.h"
#include "persist/KVResourceFile.h"
#include "persist/KVStringSet.h"
#include "persist/tests/support/ResourceTestSupport.h"

// A named namespace: this file shares unity batches with others.
namespace stringset_model {

using Texts = std::vector<std::string>;

// The model of an in-memory list (no group): languages present in a map,
// descriptions of language 0 only.
struct Model {
  std::map<int, Texts> texts;
  Texts descriptions;
  bool hasDescriptions = false;

  const Texts* Lang(int l) const {
    auto f = texts.find(l);
    return f == texts.end() ? nullptr : &f->second;
  }
  // A language without texts counts as language 0.
  int Count(int l) const {
    if (const Texts* t = Lang(l); t && !t->empty()) return int(t->size());
    if (const Texts* t = Lang(0)) return int(t->size());
    return 0;
  }
  // Requested language, then language 0; the requested one must give a
  // non-empty text unless it is language 0.
  bool Get(int index, int l, std::string& out) const {
    for (int lang : {l, 0}) {
      const Texts* t = Lang(lang);
      if (!t || index < 1 || index > int(t->size())) continue;
      const std::string& s = (*t)[size_t(index - 1)];
      if (lang == l && lang != 0 && s.empty()) continue;
      out = s;
      return true;
    }
    return false;
  }
  void Set(const std::string& s, int index, int l) {
    if (index < 1) return;
    const Texts* t = Lang(l);
    if (!t || t->empty()) {
      Texts base;
      if (l != 0 && Lang(0)) base = *Lang(0);
      texts[l] = base;
    }
    Texts& v = texts[l];
    if (int(v.size()) < index) {
      v.resize(size_t(index - 1));
      v.push_back(s);
    } else {
      v[size_t(index - 1)] = s;
    }
  }
  void Insert(const std::string& s, int index) {
    if (index < 1) return;
    Texts& zero = texts[0];
    if (int(zero.size()) < index - 1) zero.resize(size_t(index - 1));
    zero.insert(zero.begin() + (index - 1), s);
    for (auto& [l, v] : texts) {
      if (l == 0) continue;
      while (int(v.size()) < index - 1) v.push_back(zero[v.size()]);
      v.insert(v.begin() + (index - 1), s);
    }
    hasDescriptions = true;
    if (int(descriptions.size()) < index - 1) descriptions.resize(size_t(index - 1));
    descriptions.insert(descriptions.begin() + (index - 1), "");
  }
  void Remove(int index) {
    if (index < 1) return;
    for (auto& [l, v] : texts)
      if (int(v.size()) >= index) v.erase(v.begin() + (index - 1));
    if (hasDescriptions && int(descriptions.size()) >= index) descriptions.erase(descriptions.begin() + (index - 1));
  }
  void SetDescription(const std::string& s, int index) {
    if (index < 1) return;
    hasDescriptions = true;
    if (int(descriptions.size()) < index) descriptions.resize(size_t(index));
    descriptions[size_t(index - 1)] = s;
  }
};

void Put16(std::string& out, unsigned v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}

// A zero-terminated field keeps the bytes before the first zero.
std::string Field(const std::string& s) { return s.substr(0, s.find('\0')); }

std::string Encode(const Model& m, const std::string& name) {
  std::string out = name;
  out.resize(64, '\0');
  unsigned total = 0;
  for (auto& [l, v] : m.texts) total += unsigned(v.size());
  Put16(out, 0xFFFD);
  Put16(out, total);
  for (auto& [l, v] : m.texts) {
    for (size_t i = 0; i < v.size(); ++i) {
      out += char(l + 1);
      out += Field(v[i]) + std::string(1, '\0');
      if (m.hasDescriptions && i < m.descriptions.size()) out += Field(m.descriptions[i]);
      out += '\0';
    }
  }
  return out;
}

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    size_t n = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : c < 0xFC ? 5 : c < 0xFE ? 6 : 0;
    if (n == 0 || i + n > s.size()) return false;
    static const unsigned char kMinSecond[7] = {0, 0, 0x80, 0xA0, 0x90, 0x88, 0x84};
    const unsigned char second = n > 1 ? s[i + 1] : 0x80;
    if (n > 1 && (c == 0xE0 || c == 0xF0 || c == 0xF8 || c == 0xFC) && second < kMinSecond[n]) return false;
    for (size_t k = 1; k < n; ++k)
      if ((unsigned char)(s[i + k]) < 0x80 || (unsigned char)(s[i + k]) > 0xBF) return false;
    i += n;
  }
  return true;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

void AppendUtf8(std::string& u, unsigned cp) {
  if (cp < 0x80) {
    u += char(cp);
  } else if (cp < 0x800) {
    u += char(0xC0 | (cp >> 6));
    u += char(0x80 | (cp & 0x3F));
  } else {
    u += char(0xE0 | (cp >> 12));
    u += char(0x80 | ((cp >> 6) & 0x3F));
    u += char(0x80 | (cp & 0x3F));
  }
}

// Reading a text: anything but valid UTF-8 is Windows-1252 (its five unused
// bytes kept as the code points of the same value).
std::string Convert(std::string s, int language) {
  static const unsigned k1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                     0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  if (!ValidUtf8(s)) {
    std::string u;
    for (unsigned char c : s) AppendUtf8(u, c >= 0x80 && c < 0xA0 ? k1252[c - 0x80] : c);
    s = u;
  }
  ReplaceAll(s, "\r\n", "\r");
  if (language == 18) ReplaceAll(s, "\xE2\x80\xA2", "\xE2\x80\x8B");
  return s;
}

// Reads the body (after the 64-byte name) of a record in forms 0xFFFD,
// 0xFFFE or 0xFFFF for one language. An entry whose bytes stop early keeps
// what is there; a count of 0x8000 or more is no entries.
bool Decode(const std::string& body, int language, bool descriptions, Texts& out) {
  if (body.size() < 2) return false;
  const unsigned tag = (unsigned char)body[0] | (unsigned char)body[1] << 8;
  if (tag != 0xFFFD && tag != 0xFFFE && tag != 0xFFFF) return false;  // not produced here
  if (tag != 0xFFFD && language != 0) return false;
  if (body.size() < 4 || (descriptions && tag == 0xFFFF)) return true;
  int count = int(short((unsigned char)body[2] | (unsigned char)body[3] << 8));
  size_t pos = 4;
  auto z = [&]() {
    const size_t end = std::min(body.find('\0', pos), body.size());
    std::string s = body.substr(pos, end - pos);
    pos = end < body.size() ? end + 1 : end;
    return s;
  };
  for (int i = 0; i < count && pos < body.size(); ++i) {
    const int lang = tag == 0xFFFD ? int((unsigned char)body[pos++]) - 1 : 0;
    const std::string text = z();
    const std::string description = tag != 0xFFFF ? z() : std::string();
    if (lang != language) continue;
    out.push_back(descriptions ? description : Convert(text, language));
  }
  return true;
}

// Seeded texts: empty, plain, every UTF-8 sequence length, line breaks,
// bullets, Windows-1252 bytes, zero bytes and very long texts.
std::string RandomText(std::mt19937& rng) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  auto cont = [&]() { return char(0x80 + pick(0x40)); };
  const int kind = pick(10);
  if (kind == 0) return "";
  if (kind == 1) return std::string(size_t(300 + pick(3000)), char('a' + pick(26)));
  std::string s;
  const int parts = 1 + pick(8);
  for (int p = 0; p < parts; ++p) {
    switch (pick(kind == 2 ? 9 : 7)) {
      case 0: s += char('A' + pick(26)); break;
      case 1: s += char(0xC2 + pick(0x1E)), s += cont(); break;
      case 2: s += char(0xE1 + pick(0x0C)), s += cont(), s += cont(); break;
      case 3: s += char(0xF1 + pick(3)), s += cont(), s += cont(), s += cont(); break;
      case 4: s += char(0xF9 + pick(3)); for (int k = 0; k < 4; ++k) s += cont(); break;
      case 5: s += char(0xFD); for (int k = 0; k < 5; ++k) s += cont(); break;
      case 6: s += pick(2) ? "\r\n" : "\xE2\x80\xA2"; break;
      case 7: s += char(0xA0 + pick(0x60)), s += 'x'; break;  // makes the text invalid UTF-8
      case 8: s += '\0'; break;
    }
  }
  return s;
}

std::string Std(const cJQString& s) { return std::string(s.ToChar(), s.Length()); }

class StringSetModelTest : public ::testing::Test {
 protected:
  void TearDown() override { KVSetCurrentLanguageIndex(-2); }
};

TEST_F(StringSetModelTest, SeededEditsLookupsAndRecordsMatchTheModel) {
  const int kLanguages[] = {0, 0, 0, 1, 2, 17, 18, 43};
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const int current = kLanguages[pick(8)];
    KVSetCurrentLanguageIndex(current);
    cJQRefPtr<cKVStringSet> set(new cKVStringSet());
    Model m;
    const int steps = 1 + pick(40);
    for (int step = 0; step < steps; ++step) {
      const std::string text = RandomText(rng);
      const cJQString s(text.data(), uint32(text.size()));
      const int size = m.Count(0);
      const int index = pick(size + 4) - 1;  // -1 to past the end
      switch (pick(6)) {
        case 0:
        case 1: {
          const int language = kLanguages[pick(8)];
          set->SetString(s, index, language);
          m.Set(text, index, language);
          break;
        }
        case 2:
          set->InsertText(s, index);
          m.Insert(text, index);
          break;
        case 3:
          set->RemoveString(index);
          m.Remove(index);
          break;
        case 4:
          set->SetDescription(s, index);
          m.SetDescription(text, index);
          break;
        case 5: {  // the current language stands for its index
          set->SetString(s, index, kLanguageCurrent);
          m.Set(text, index, current);
          break;
        }
      }
    }

    // Look-ups over every language and index, with the fallback.
    for (int l = -1; l < kLanguageCount; ++l) {
      const int resolved = l == -1 ? current : l;
      ASSERT_EQ(set->GetCount(l), m.Count(resolved)) << "language " << l;
      for (int i = -1; i <= m.Count(0) + 2; ++i) {
        std::string want;
        const bool has = m.Get(i, resolved, want);
        cJQString got("stale");
        ASSERT_EQ(set->GetString(got, i, l), has) << "language " << l << " index " << i;
        if (has) {
          ASSERT_EQ(Std(got), want) << "language " << l << " index " << i;
        }
        ASSERT_EQ(Std(set->GetStringRef(i, l)), has ? want : "") << "language " << l << " index " << i;
      }
    }
    for (int i = -1; i <= int(m.descriptions.size()) + 1; ++i) {
      cJQString d;
      const bool has = m.hasDescriptions && i >= 1 && i <= int(m.descriptions.size());
      ASSERT_EQ(set->GetDescription(d, i), has) << "description " << i;
      if (has) {
        ASSERT_EQ(Std(d), m.descriptions[size_t(i - 1)]);
      }
    }

    // The written record.
    const std::string name = "list " + std::to_string(seed);
    set->SetName(cJQString(name.c_str()));
    cJQRefPtr<cKVMemoryRecord> out(new cKVMemoryRecord());
    ASSERT_TRUE(set->WriteRecord(*out));
    const std::string written(reinterpret_cast<const char*>(out->GetData()), out->GetSize());
    const std::string expected = Encode(m, name);
    ASSERT_EQ(written, expected);

    // Read back, whole, cut at every byte and with bytes after it.
    const std::string body = written.substr(64);
    std::vector<std::string> inputs;
    for (size_t cut = 0; cut <= body.size(); ++cut) inputs.push_back(body.substr(0, cut));
    inputs.push_back(body + std::string("\x01" "extra\0\0", 8));
    for (size_t k = 0; k < inputs.size(); ++k) {
      const std::string& in = inputs[k];
      const bool whole = in.size() >= body.size();
      // Every language on the whole record, a few on the cut ones.
      for (int l : whole ? std::vector<int>{0, 1, 2, 3, 17, 18, 42, 43} : std::vector<int>{0, kLanguages[pick(8)]}) {
        for (bool descriptions : {false, true}) {
          Texts want;
          const bool ok = Decode(in, l, descriptions, want);
          std::vector<cJQString> got;
          cKVStringSet reader;
          ASSERT_EQ(reader.ParseTexts(reinterpret_cast<const uint8*>(in.data()), uint32(in.size()), l, got,
                                      descriptions),
                    ok)
              << "cut " << in.size() << " language " << l;
          ASSERT_EQ(got.size(), want.size()) << "cut " << in.size() << " language " << l << " d " << descriptions;
          for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(Std(got[i]), want[i]) << "cut " << in.size();
        }
      }
    }
  }
}

// A text or description holding a zero byte is stored up to that byte; the
// entries after it keep their place.
TEST_F(StringSetModelTest, ZeroBytesInTextsKeepTheRecordReadable) {
  KVSetCurrentLanguageIndex(0);
  cJQRefPtr<cKVStringSet> set(new cKVStringSet());
  set->SetString(cJQString("ab\0cd", 5), 1, 0);
  set->SetString(cJQString("next"), 2, 0);
  set->SetDescription(cJQString("d\0e", 3), 1);
  cJQRefPtr<cKVMemoryRecord> out(new cKVMemoryRecord());
  ASSERT_TRUE(set->WriteRecord(*out));
  const std::string body(reinterpret_cast<const char*>(out->GetData()) + 64, out->GetSize() - 64);
  EXPECT_EQ(body, std::string("\xFD\xFF\x02\x00\x01" "ab\0d\0\x01next\0\0", 17));
  for (bool descriptions : {false, true}) {
    std::vector<cJQString> back;
    cKVStringSet reader;
    ASSERT_TRUE(reader.ParseTexts(reinterpret_cast<const uint8*>(body.data()), uint32(body.size()), 0, back,
                                  descriptions));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(Std(back[0]), descriptions ? "d" : "ab");
    EXPECT_EQ(Std(back[1]), descriptions ? "" : "next");
  }
}

// The count word carries at most 32767 texts over all languages.
TEST_F(StringSetModelTest, CountsAtAndPastTheLimit) {
  KVSetCurrentLanguageIndex(0);
  cJQRefPtr<cKVStringSet> set(new cKVStringSet());
  set->SetString(cJQString("last"), sint32(kMaxTextListEntries), 0);
  cJQRefPtr<cKVMemoryRecord> out(new cKVMemoryRecord());
  ASSERT_TRUE(set->WriteRecord(*out));
  const std::string written(reinterpret_cast<const char*>(out->GetData()), out->GetSize());
  ASSERT_EQ(written.size(), 64u + 4u + 3u * (kMaxTextListEntries - 1) + 7u);
  EXPECT_EQ(written.substr(64, 4), std::string("\xFD\xFF\xFF\x7F", 4));
  std::vector<cJQString> back;
  cKVStringSet reader;
  ASSERT_TRUE(reader.ParseTexts(reinterpret_cast<const uint8*>(written.data() + 64), uint32(written.size() - 64), 0,
                                back, false));
  ASSERT_EQ(back.size(), size_t(kMaxTextListEntries));
  EXPECT_EQ(Std(back.back()), "last");

  set->SetString(cJQString("one more"), 1, 1);  // language 1 starts as a copy of language 0
  cJQRefPtr<cKVMemoryRecord> refused(new cKVMemoryRecord());
  EXPECT_FALSE(set->WriteRecord(*refused));
  EXPECT_EQ(refused->GetSize(), 0u) << "nothing written for a list the count cannot carry";
}

// What a list reads as from a record the model encoded: texts converted,
// fields cut at a zero byte, descriptions of language 0.
Model Stored(const Model& m) {
  Model r;
  for (auto& [l, v] : m.texts)
    for (const std::string& t : v) r.texts[l].push_back(Convert(Field(t), l));
  r.hasDescriptions = true;
  const size_t n = m.Lang(0) ? m.Lang(0)->size() : 0;
  for (size_t i = 0; i < n; ++i)
    r.descriptions.push_back(m.hasDescriptions && i < m.descriptions.size() ? Field(m.descriptions[i]) : "");
  return r;
}

// Seeded lists stored as packages by the model's encoder, read through the
// resource manager, as localized strings and as string lists; then edited,
// saved by the list and the stored bytes compared with the model's.
class StringSetModelPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    mTree.MakeDir("User/Downloads");
  }
  void TearDown() override {
    jqrestest::StopPersistSystem(mSystem);
    JQSetPersistSystem(nullptr);
    JQSetDataFolders(nullptr);
    KVSetCurrentLanguageIndex(-2);
  }
  jqrestest::TempTree mTree;
  jqrestest::TestDataFolders mFolders{mTree};
  cKVPersistSystem* mSystem = nullptr;
};

TEST_F(StringSetModelPackageTest, SeededRecordsReadAndWriteThroughPackages) {
  const int current = 2;
  KVSetCurrentLanguageIndex(current);
  mSystem = jqrestest::StartPersistSystem();
  JQSetPersistSystem(mSystem);
  const uint32 group = mSystem->GroupIdFromName("model texts");
  const int kLanguages[] = {0, 0, 1, 2, 2, 18, 43};
  std::vector<Model> models;
  std::vector<jqrestest::Rec> records;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    std::mt19937 rng(seed * 7919u);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    Model m;
    const int languages = pick(4);
    for (int k = 0; k < languages; ++k) {
      Texts& v = m.texts[kLanguages[pick(7)]];
      const int n = pick(6);
      for (int i = 0; i < n; ++i) v.push_back(pick(4) ? RandomText(rng) : "");
    }
    if (pick(2)) {
      m.hasDescriptions = true;
      for (int i = pick(5); i > 0; --i) m.descriptions.push_back(RandomText(rng));
    }
    models.push_back(m);
    records.push_back({{kTypeTextList, group, seed, 0}, Encode(m, "list " + std::to_string(seed))});
  }
  jqrestest::WritePackage(mTree.Path("User/Downloads/model.package"), records);
  mSystem->OpenResources(0xF00);

  for (unsigned id = 1; id <= models.size(); ++id) {
    SCOPED_TRACE("list " + std::to_string(id));
    const Model want = Stored(models[id - 1]);
    cKVStringSet* set = nullptr;
    ASSERT_TRUE(mSystem->GetResource({kTypeTextList, group, id, 0}, kIIDKVStringSet, reinterpret_cast<void**>(&set)));
    // Languages the record has no entries for read as none and fall back.
    Model read = want;
    for (int l = 0; l < kLanguageCount; ++l) read.texts.try_emplace(l);
    for (int l = -1; l < kLanguageCount; ++l) {
      const int resolved = l == -1 ? current : l;
      const int count = read.texts[resolved].empty() ? int(read.texts[0].size()) : int(read.texts[resolved].size());
      EXPECT_EQ(set->GetCount(l), count) << "language " << l;
      for (int i = -1; i <= count + 1; ++i) {
        std::string text;
        const bool has = read.Get(i, resolved, text);
        cJQString got;
        ASSERT_EQ(set->GetString(got, i, l), has) << "language " << l << " index " << i;
        if (has) {
          EXPECT_EQ(Std(got), text) << "language " << l << " index " << i;
        }
      }
    }

    // Entries as localized strings in the current language, bullets made
    // zero-width spaces; past the end and entry 0 give nothing.
    cKVLocalizedString used(uint16(id), 1, group, kTypeTextEntry);
    for (int entry = 0; entry <= int(read.texts[0].size()) + 1; ++entry) {
      std::string text;
      const bool has = read.Get(entry, current, text);
      ReplaceAll(text, "\xE2\x80\xA2", "\xE2\x80\x8B");
      cKVLocalizedString label(uint16(id), uint16(entry), group, kTypeTextEntry);
      EXPECT_EQ(label.IsLoaded(), has) << "entry " << entry;
      EXPECT_EQ(Std(label), has ? text : "") << "entry " << entry;
      used = label;  // assigned over a used one: text, key and flag all follow
      EXPECT_EQ(Std(used), Std(label));
      EXPECT_EQ(used.IsLoaded(), label.IsLoaded());
      EXPECT_EQ(used.GetKey().mnInstance, uint32(id) << 16 | uint32(entry));
    }

    // The same texts counted from 0 in language 0.
    cJQRefPtr<cKVStringList> list(new cKVStringList());
    EXPECT_EQ(list->Load(group, id), 0);
    EXPECT_EQ(list->GetCount(), sint32(read.texts[0].size()));
    for (int i = -2; i <= int(read.texts[0].size()); ++i) {
      std::string text;
      const bool has = read.Get(i + 1, 0, text);
      cJQString got;
      ASSERT_EQ(list->GetText(got, i), has) << "index " << i;
      if (has) {
        EXPECT_EQ(Std(got), text);
      }
      EXPECT_EQ(Std(list->GetTextRef(i)), has ? text : "");
      cJQString d;
      const bool hasD = i + 1 >= 1 && i + 1 <= int(want.descriptions.size());
      ASSERT_EQ(list->GetDescription(d, i), hasD) << "index " << i;
      if (hasD) {
        EXPECT_EQ(Std(d), want.descriptions[size_t(i)]);
      }
    }

    // Edited and saved by the list: the stored record is the model's.
    std::mt19937 rng(id);
    Model edited = want;
    for (int step = 0; step < 4; ++step) {
      const std::string text = Field(RandomText(rng));
      const int index = int(rng() % 6u);
      const int language = kLanguages[rng() % 7u];
      set->SetString(cJQString(text.c_str()), index, language);
      edited.Set(text, index, language);
    }
    ASSERT_TRUE(set->Save());
    set->Release();
    mSystem->FlushSegments();
    cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
    ASSERT_EQ(file->Open(group, 4), 0);
    cKVMemoryRecord* back = nullptr;
    ASSERT_TRUE(file->OpenResource(kTypeTextList, id, &back));
    const std::string raw(reinterpret_cast<const char*>(back->GetRawData()), back->GetRawSize());
    back->Release();
    EXPECT_EQ(raw, Encode(edited, "list " + std::to_string(id)));
  }

  // A list that is not there.
  cKVLocalizedString missing(999, 1, group, kTypeTextEntry);
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_EQ(Std(missing), "");
}

// String lists lower their texts once per load; their key follows the list
// and cannot be set.
TEST_F(StringSetModelPackageTest, StringListLowerCasingAndKey) {
  KVSetCurrentLanguageIndex(0);
  mSystem = jqrestest::StartPersistSystem();
  JQSetPersistSystem(mSystem);
  const uint32 group = mSystem->GroupIdFromName("list texts");
  Model m;
  m.texts[0] = {"Oak FLOOR", "", "Two Words"};
  m.texts[1] = {"Eiche"};
  jqrestest::WritePackage(mTree.Path("User/Downloads/list.package"),
                          {{{kTypeTextList, group, 0x8000, 0}, Encode(m, "l")}});
  mSystem->OpenResources(0xF00);
  const uint32 empty = mSystem->GroupIdFromName("no segments");
  cJQRefPtr<cKVStringList> none(new cKVStringList());
  EXPECT_EQ(none->Load(empty, 1), -98);

  cJQRefPtr<cKVStringList> list(new cKVStringList());
  ASSERT_EQ(list->Load(group, 0x8000), 0);
  cJQResourceKey key;
  list->GetKey(&key);
  EXPECT_EQ(key, (cJQResourceKey{kCLSIDKVStringList, group, 0xFFFF8000u, 0}));
  EXPECT_FALSE(list->SetKey({1, 2, 3, 4}));
  list->GetKey(&key);
  EXPECT_EQ(key.mnInstance, 0xFFFF8000u) << "SetKey changes nothing";

  EXPECT_FALSE(list->IsLowerCased());
  EXPECT_EQ(list->LowerCaseAll(), 3);
  EXPECT_TRUE(list->IsLowerCased());
  EXPECT_EQ(Std(list->GetTextRef(0)), "oak floor");
  EXPECT_EQ(Std(list->GetTextRef(2)), "two words");
  cJQString de;
  list->GetStringSet()->GetString(de, 1, 1);
  EXPECT_EQ(Std(de), "Eiche") << "only the default language is lowered";

  list->GetStringSet()->SetString(cJQString("UP"), 1, 0);
  EXPECT_EQ(list->LowerCaseAll(), 1) << "already done: the flag";
  EXPECT_EQ(Std(list->GetTextRef(0)), "UP");
  cJQRefPtr<cKVResourceFile> file(new cKVResourceFile());
  ASSERT_EQ(file->Open(group, 4), 0);
  EXPECT_EQ(list->LoadFrom(file.get(), 0x8000), 0);
  EXPECT_FALSE(list->IsLowerCased());
  EXPECT_EQ(list->LowerCaseAll(), 3);
  EXPECT_EQ(Std(list->GetTextRef(0)), "up");

  cKVStringList* copy = nullptr;
  ASSERT_TRUE(list->Clone(&copy));
  EXPECT_EQ(copy->GetCount(), 3);
  EXPECT_EQ(Std(copy->GetTextRef(0)), "up");
  EXPECT_EQ(copy->GetInstance(), 0u) << "a copy has no key of its own";
  copy->Release();
}

}  // namespace stringset_model
