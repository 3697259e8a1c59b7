// Data-list extensions found and removed by name, and key=value lists in
// texts, each checked against a small independent model driven by seeded
// cases: extension lists with names that differ only in case, and texts
// with empty items, duplicates, keys that are prefixes of one another,
// spaces, empty keys and values, and very long lines.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"

namespace {

// ---- the model of a key=value list ----

// The key matches at `at` when the text there starts with key + "=",
// compared without regard to case.
bool ModelMatches(const std::string& text, size_t at, const std::string& key) {
  const std::string prefix = key + "=";
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string ModelSet(const std::string& text, const std::string& key, const char* value, char sep) {
  const std::string prefix = key + "=";
  std::string out;
  bool replaced = false;
  auto closeWithSeparator = [&] {
    if (out.empty() || out.back() != sep) out += sep;
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(sep, at);
    const bool hasSep = end != std::string::npos;
    if (!hasSep) end = text.size();
    if (ModelMatches(text, at, key)) {
      if (value) {
        out += prefix + value;
        closeWithSeparator();
        replaced = true;
      }
    } else {
      out += text.substr(at, end - at);
      if (hasSep) out += sep;
    }
    at = hasSep ? end + 1 : end;
  }
  if (value && !replaced) {
    if (out.empty() || out.back() != sep) out += sep;
    out += prefix + value;
    closeWithSeparator();
  }
  return out;
}

std::string ModelGet(const std::string& text, const std::string& key, char sep) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(sep, at);
    if (end == std::string::npos) end = text.size();
    if (ModelMatches(text, at, key)) return text.substr(at + key.size() + 1, end - at - key.size() - 1);
    at = end < text.size() ? end + 1 : end;
  }
  return "";
}

// A seeded text of items drawn from a small pool, so that keys repeat,
// differ in case, and empty and malformed items occur.
std::string SeededText(std::mt19937& rng, char sep) {
  static const char* const kItems[] = {"a=1", "A=2", "ab=3", "b=", "=x", "", "a", "a b=4", " a=5", "abc=6",
                                       "B=7=8", "Ab=9", "k=v w"};
  std::string text;
  const int count = int(rng() % 7);
  for (int i = 0; i < count; ++i) {
    text += kItems[rng() % std::size(kItems)];
    if (i + 1 < count || rng() % 2) text += sep;
  }
  return text;
}

TEST(KeyValueTextModel, SeededTextsAgreeWithTheModel) {
  static const char* const kKeys[] = {"a", "A", "ab", "b", "abc", "", "a b", "k", "missing"};
  static const char* const kValues[] = {nullptr, "", "1", "x=y", "long value"};
  std::mt19937 rng(20261221);
  for (char sep : {';', '\n', ','}) {
    for (int round = 0; round < 400; ++round) {
      const std::string before = SeededText(rng, sep);
      const char* key = kKeys[rng() % std::size(kKeys)];
      const char* value = kValues[rng() % std::size(kValues)];
      cJQString text(before.c_str());
      SetKeyValueInText(text, key, value, sep);
      EXPECT_EQ(std::string(text.ToChar() ? text.ToChar() : ""), ModelSet(before, key, value, sep))
          << "[" << before << "] " << key << " " << (value ? value : "(null)");
      cJQString out("stale");
      GetKeyValueFromText(before.c_str(), key, out, sep);
      EXPECT_EQ(std::string(out.ToChar() ? out.ToChar() : ""), ModelGet(before, key, sep))
          << "[" << before << "] " << key;
    }
  }
}

TEST(KeyValueTextModel, SetThenGetAndVeryLongTexts) {
  // What is set reads back; removal leaves no item of the key, whatever
  // case the stored items had.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::string before = SeededText(rng, ';');
    cJQString text(before.c_str());
    SetKeyValueInText(text, "ab", "v1", ';');
    cJQString out;
    GetKeyValueFromText(text.ToChar(), "AB", out, ';');
    EXPECT_STREQ(out.ToChar(), "v1") << before;
    SetKeyValueInText(text, "aB", nullptr, ';');
    const std::string after = text.ToChar() ? text.ToChar() : "";
    EXPECT_EQ(ModelGet(after, "ab", ';'), "") << before;
    GetKeyValueFromText(after.c_str(), "ab", out, ';');
    EXPECT_STREQ(out.ToChar(), "") << before;
  }
  // Long items and many items: values of 100000 characters, a key far
  // down a list of 5000 items.
  const std::string big(100000, 'z');
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  cJQString text(many.c_str());
  SetKeyValueInText(text, "K4999", big.c_str(), '\n');
  EXPECT_EQ(std::string(text.ToChar()), ModelSet(many, "K4999", big.c_str(), '\n'));
  cJQString out;
  GetKeyValueFromText(text.ToChar(), "k4999", out, '\n');
  EXPECT_EQ(std::string(out.ToChar()), big);
  GetKeyValueFromText(text.ToChar(), "k2500", out, '\n');
  EXPECT_STREQ(out.ToChar(), "2500");
  SetKeyValueInText(text, big.c_str(), "1", '\n');
  GetKeyValueFromText(text.ToChar(), big.c_str(), out, '\n');
  EXPECT_STREQ(out.ToChar(), "1");
}

// ---- data-list extensions by name ----

cJQRefPtr<cDataListExtension> Named(const char* name) {
  cJQRefPtr<cDataListExtension> e(new cDataListExtension());
  e->SetListName(name);
  return e;
}

TEST(DataListExtensionModel, SeededListsFindAndRemoveByNameWithoutCase) {
  static const char* const kNames[] = {"anim", "ANIM", "Anim", "other", "anim2", "", "ani"};
  std::mt19937 rng(99);
  for (int round = 0; round < 150; ++round) {
    cJQRefPtr<cTransformNode> node(new cTransformNode());
    // The node's list from its head, as the model sees it.
    std::vector<std::pair<cINodeExtension*, std::string>> list;
    const int count = int(rng() % 8);
    for (int i = 0; i < count; ++i) {
      cJQRefPtr<cDataListExtension> e = Named(kNames[rng() % std::size(kNames)]);
      ASSERT_TRUE(node->AddExtension(e.get()));
      list.insert(list.begin(), {static_cast<cINodeExtension*>(e.get()), e->GetName() ? e->GetName() : ""});
    }
    // Now and then a tag extension among them, which is never a match.
    if (rng() % 3 == 0) {
      cJQRefPtr<cTagExtension> tag(new cTagExtension());
      ASSERT_TRUE(node->AddExtension(tag.get()));
      list.insert(list.begin(), {static_cast<cINodeExtension*>(tag.get()), "\x01tag"});
    }
    const std::string wanted = kNames[rng() % std::size(kNames)];
    auto same = [&](const std::string& a) {
      if (a.size() != wanted.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(wanted[i])))
          return false;
      return true;
    };
    std::vector<cINodeExtension*> expected, found;
    for (const auto& [e, name] : list)
      if (same(name)) expected.push_back(e);
    for (cINodeExtension* e = FindDataListExtension(node.get(), wanted.c_str(), nullptr); e;
         e = FindDataListExtension(node.get(), wanted.c_str(), e)) {
      found.push_back(e);
      ASSERT_LE(found.size(), list.size());
    }
    EXPECT_EQ(found, expected) << "round " << round << " name [" << wanted << "]";

    RemoveDataListExtensions(node.get(), wanted.c_str());
    std::vector<cINodeExtension*> left, kept;
    for (const auto& [e, name] : list)
      if (!same(name)) kept.push_back(e);
    for (cINodeExtension* e = node->GetFirstExtension(); e; e = e->GetNext()) left.push_back(e);
    EXPECT_EQ(left, kept) << "round " << round << " name [" << wanted << "]";
  }
}

}  // namespace
