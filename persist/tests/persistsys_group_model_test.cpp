// Models of the open pass and of "Groups.cache". A seeded data tree changes
// between passes (packages added, removed, renamed, touched, rewritten and
// damaged, names that differ only in case, UTF-8 and long names, folders
// removed and made again, files that are no packages) and after every pass
// the manager's segments (order, paths, origin, own and context groups) and
// the stored cache (every field, read by a reference reader) are compared
// with a model of what the pass must set up. A second model feeds the pass
// cache files cut at every byte, with trailing bytes, of other versions and
// stale against the folders, and checks that no segment is lost or invented
// and that exactly the entries a reference reader takes whole are trusted.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "framework/util/JQHash.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQPersistResource.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

using namespace jqrestest;

constexpr uint32 kTypeBlob = 0x0B10B000;
constexpr uint32 kDefaultGroup = 0x1C0532FA;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
bool EndsNoCase(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && Lower(s.substr(s.size() - suffix.size())) == suffix;
}
uint32 NameGroup(const std::string& name) {
  const std::string part = name.substr(0, name.find('.'));
  return HashStringCRC24(part.c_str(), true) | 0x7F000000;
}

// ---------------------------------------------------------------- reference codec of the cache record

struct CacheEntry {
  uint32 stamp = 0, own = 0;
  std::vector<uint32> groups;
  bool operator==(const CacheEntry&) const = default;
};
using CacheMap = std::map<std::string, CacheEntry>;

void Put32(std::vector<uint8>& out, uint32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8(v >> (8 * i)));
}
void PutText(std::vector<uint8>& out, const std::string& s) {
  Put32(out, uint32(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}
std::vector<uint8> EncodeCache(const CacheMap& entries, uint32 version = 4) {
  std::vector<uint8> b;
  Put32(b, version);
  Put32(b, uint32(entries.size()));
  for (const auto& [path, e] : entries) {
    PutText(b, path);
    Put32(b, e.stamp);
    Put32(b, e.own);
    Put32(b, uint32(e.groups.size()));
    for (uint32 g : e.groups) Put32(b, g);
  }
  return b;
}

// What a reader takes from the record: the entries read whole before the
// first field that is cut; nothing for another version. `exact` tells
// whether the record is exactly the count's entries and nothing more.
struct Decoded {
  CacheMap entries;
  bool exact = false;
};
Decoded DecodeCache(const std::vector<uint8>& b) {
  Decoded d;
  size_t at = 0;
  auto get = [&](uint32& v) {
    if (at + 4 > b.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32(b[at + i]) << (8 * i);
    at += 4;
    return true;
  };
  uint32 version = 0, count = 0;
  if (!get(version) || version != 4 || !get(count)) return d;
  uint32 i = 0;
  for (; i < count; ++i) {
    uint32 length = 0, n = 0;
    CacheEntry e;
    if (!get(length) || b.size() - at < length) break;
    std::string path(reinterpret_cast<const char*>(b.data() + at), length);
    at += length;
    if (!get(e.stamp) || !get(e.own) || !get(n) || (b.size() - at) / 4 < n) break;
    e.groups.resize(n);
    for (uint32& g : e.groups) get(g);
    d.entries[path] = std::move(e);
  }
  d.exact = i == count && at == b.size();
  return d;
}

// ---------------------------------------------------------------- packages on disk

struct PackageContent {
  std::vector<cJQResourceKey> keys;
};

std::vector<uint32> GroupsOf(const PackageContent& c, uint32 own) {
  std::vector<uint32> g;
  for (const cJQResourceKey& k : c.keys) {
    g.push_back(k.mnGroup);
    if (k.mnGroup == kDefaultGroup) g.push_back(k.mnType);
  }
  if (own) g.push_back(own);
  std::sort(g.begin(), g.end());
  g.erase(std::unique(g.begin(), g.end()), g.end());
  return g;
}

void SetTime(const std::string& path, time_t t) {
  struct utimbuf times {t, t};
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

uint32 FileTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return uint32(st.st_mtime);
}

// Entries of a folder in the order the system reads them, folders (4) and
// plain files (8).
std::vector<std::pair<std::string, int>> ListFolder(const std::string& folder) {
  std::vector<std::pair<std::string, int>> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat((folder + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) out.push_back({name, 4});
    else if (S_ISREG(st.st_mode)) out.push_back({name, 8});
  }
  ::closedir(dir);
  return out;
}

// ---------------------------------------------------------------- model of the open pass

struct ModelSegment {
  std::string path;  // as the scan built it
  uint32 kind = 0, origin = 0, own = 0, context = 0;
};

class PassModel {
 public:
  explicit PassModel(const TempTree& tree) : mTree(tree) {}
  // Packages known sound, by exact path (written by the test).
  std::map<std::string, PackageContent> sound;
  std::map<uint32, std::vector<std::string>> exclusions;
  // Entries of each kind the last pass met (one met twice counts twice).
  uint32 counts[4] = {0, 0, 0, 0};

  // The manager's list after a pass over `mask` in a system that had `list`.
  void Pass(uint32 mask, std::vector<ModelSegment>& list) {
    std::set<std::string> known;
    for (const ModelSegment& s : list) known.insert(Portable(s.path));
    mCreated.clear();
    mFront.clear();
    for (uint32& n : counts) n = 0;
    const std::string res = mTree.Path("Game/Res/");
    const std::string loc = res + "Locale/English/";
    struct Category {
      uint32 mask, origin;
      bool recursive;
      std::vector<std::string> paths;
    } categories[] = {
        {0xF, 2, true,
         {res + "Objects/", res + "Catalog/", res + "Catalog/Bins/", loc + "Bins/", res + "Catalog/Skins/",
          loc + "Skins/", res + "LotTemplates/", res + "GlobalLots/"}},
        {0xF0, 2, false, {res + "Materials/", res + "Qels3D/", loc + "Qels3D/"}},
        {0xF00, 1, true, {mTree.Path("User/")}},
        {0xF000, 2, true, {res + "Text/", res + "UI/"}},
        {0xF0000, 2, true, {res + "Sound/", loc + "Sound/"}},
        {0xF00000, 2, true, {mTree.Path("KV2Downloads/")}},
    };
    for (const Category& c : categories) {
      if (!(mask & c.mask)) continue;
      auto ex = exclusions.find(c.mask);
      for (const std::string& p : c.paths)
        Scan(c.origin, p, c.recursive, ex == exclusions.end() ? nullptr : &ex->second, known);
    }
    // Created segments go to the front, the last created first; the others
    // keep their places (those not found again are taken back).
    std::vector<ModelSegment> out(mFront.rbegin(), mFront.rend());
    out.insert(out.end(), list.begin(), list.end());
    list = std::move(out);
  }

  std::string Portable(const std::string& path) const {
    std::string p = Lower(path);
    while (!p.empty() && p.back() == '/') p.pop_back();
    const std::string user = Lower(mTree.Path("User")), root = Lower(mTree.Path("Game"));
    if (p.compare(0, user.size(), user) == 0) return "%UserDataDir%" + p.substr(user.size());
    if (p.compare(0, root.size(), root) == 0) return "%GameDataDir%" + p.substr(root.size());
    return p;
  }

 private:
  void Scan(uint32 origin, const std::string& folder, bool recursive, const std::vector<std::string>* ex,
            const std::set<std::string>& known) {
    for (const auto& [name, kind] : ListFolder(folder)) {
      const std::string path = folder + name;
      const std::string lower = Lower(name);
      const size_t dot = name.rfind('.');
      const std::string ext = dot == std::string::npos ? "" : Lower(name.substr(dot));
      uint32 k = 0;
      std::string segmentPath = path;
      if (kind == 4) {
        static const std::set<std::string> loose = {"mkvface", "lightrigs", "objects", "qels", "textures"};
        if (ext == ".files") k = 2;
        else if ((!recursive && ext.empty() && loose.count(lower)) || lower == "thumbnails") k = 3;
        else {
          if (recursive && (!ex || std::find(ex->begin(), ex->end(), lower) == ex->end()))
            Scan(origin, path + "/", recursive, ex, known);
          continue;
        }
        segmentPath += "/";
      } else {
        if (ext != ".package" || !sound.count(path)) continue;
        k = 1;
      }
      ++counts[k];
      const std::string portable = Portable(segmentPath);
      if (known.count(portable) || mCreated.count(portable)) continue;
      mCreated.insert(portable);
      ModelSegment s;
      s.path = segmentPath;
      s.kind = k;
      s.origin = origin;
      const uint32 g = NameGroup(lower);
      s.own = k == 3 ? kDefaultGroup : g;
      const std::string res = mTree.Path("Game/Res/");
      auto under = [&](const std::string& f) { return Lower(path).compare(0, f.size(), Lower(f)) == 0; };
      // Only package segments take a context group.
      if (k != 1) s.context = 0;
      else if (under(res + "Qels3D/") || under(res + "Locale/English/Qels3D/")) s.context = 0;
      else if (under(res + "Objects/") && g == NameGroup("objects")) s.context = 0xFFFFFFFF;
      else if (EndsNoCase(path, ".bundle.package")) s.context = 0xFFFFFFFF;
      else s.context = g;
      mFront.push_back(s);
    }
  }

  const TempTree& mTree;
  std::set<std::string> mCreated;
  std::vector<ModelSegment> mFront;
};

class GroupModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    mTree.MakeDir("User");
    mSystem = StartPersistSystem();
  }
  void TearDown() override {
    StopPersistSystem(mSystem);
    JQSetDataFolders(nullptr);
  }

  std::vector<uint8> CacheRecord() { return ReadGroupCacheRecord(mTree.Path("User/Groups.cache")); }
  void WriteCacheRecord(const std::vector<uint8>& bytes) {
    ASSERT_TRUE(WriteGroupCacheRecord(mTree.Path("User/Groups.cache"), bytes));
  }


  // The manager's segments as the model describes them.
  std::vector<ModelSegment> Actual() {
    std::vector<ModelSegment> out;
    for (uint32 i = 0; i < mSystem->GetSegmentCount(); ++i) {
      cJQDBSegment* s = mSystem->GetSegmentAt(i);
      ModelSegment m;
      cJQString path;
      s->GetPath(path);
      m.path = path.StdString();
      if (auto* p = JQQuery<cIKVPersistSegment>(s, kIIDKVPersistSegment)) {
        m.origin = p->GetOriginClass();
        m.own = p->GetOwnGroup();
        p->Release();
      }
      if (auto* c = JQQuery<cIJQPersistContext>(s, kIIDJQPersistContext)) {
        m.context = c->GetContextGroup();
        c->Release();
      }
      if (auto* f = JQQuery<cJQDBSegmentPackedFile>(s, kIIDJQDBSegmentPackedFile)) {
        m.kind = 1;
        f->Release();
      } else {
        m.kind = EndsNoCase(m.path, ".files/") ? 2 : 3;
      }
      out.push_back(m);
    }
    return out;
  }

  static std::string Describe(const std::vector<ModelSegment>& list) {
    std::string out;
    for (const ModelSegment& s : list) {
      char line[64];
      snprintf(line, sizeof line, " kind %u origin %u own %08x context %08x\n", s.kind, s.origin, s.own, s.context);
      out += s.path + line;
    }
    return out;
  }

  TempTree mTree;
  TestDataFolders mFolders{mTree};
  cKVPersistSystem* mSystem = nullptr;
};

// ---------------------------------------------------------------- the seeded runs

TEST_F(GroupModelTest, SeededTreesAcrossPassesMatchTheModel) {
  const std::string longName = std::string(200, 'L') + ".package";
  const std::vector<std::string> places = {
      "Game/Res/Objects/",         "Game/Res/Objects/Sub/",         "Game/Res/Catalog/",
      "Game/Res/Catalog/Deep/Er/", "Game/Res/Catalog/Bins/",        "Game/Res/Locale/English/Skins/",
      "Game/Res/Materials/",       "Game/Res/Materials/Other/",     "Game/Res/Qels3D/",
      "Game/Res/Locale/English/Qels3D/", "User/",                   "User/Downloads/",
      "User/Lots/",                "Game/Res/Text/",                "Game/Res/UI/",
      "Game/Res/Sound/",           "KV2Downloads/",                 "Game/Res/GlobalLots/Deep/",
  };
  const std::vector<std::string> names = {
      "Chairs.package", "chairs.package", "CHAIRS.package", "objects.package", "Objects.PACKAGE",
      "set.bundle.package", "Stühle.package", "stÜhle.package", "日本語.package", longName,
      "a.b.c.package", "x.package", "X.package", "texts.string.package", "plain.Package"};
  const std::vector<std::string> foreign = {"notes.txt", "x.package.bak", "package", "y.packag"};
  const std::vector<uint32> groups = {0x7F000101, 0x7F000102, 0x7F000103, 0x7F000104, kDefaultGroup};
  const std::vector<uint32> types = {kTypeBlob, 0x0C0C0C0C, 0x0D0D0D0D};
  // Fixed folders of the kinds that are no packages.
  for (const char* f : {"User/Some.files/", "User/THUMBNAILS/", "Game/Res/Materials/Textures/",
                        "Game/Res/Qels3D/MKVFace/", "Game/Res/Catalog/Objects/", "Game/Res/Text/Words.FILES/"})
    mTree.MakeDir(f);

  PassModel model(mTree);
  model.exclusions[0xF00] = {"lots"};
  mSystem->AddScanExclusion(0xF00, "Lots");
  std::vector<ModelSegment> list;
  CacheMap everStored;
  time_t clock = 1700000000;

  for (uint32 seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    auto write = [&](const std::string& path) {
      PackageContent c;
      const size_t n = 1 + pick(4);
      for (size_t i = 0; i < n; ++i)
        c.keys.push_back({types[pick(types.size())], groups[pick(groups.size())], uint32(i + 1), 0});
      std::vector<Rec> recs;
      for (const cJQResourceKey& k : c.keys) recs.push_back({k, "r"});
      std::filesystem::remove(path);  // the writer adds to a package that is there
      WritePackage(path, recs);
      SetTime(path, clock += 7);
      model.sound[path] = c;
    };
    for (int run = 0; run < 8; ++run) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " run " + std::to_string(run));
      // Changes between passes.
      const int changes = run == 0 ? 10 : 1 + int(pick(5));
      for (int i = 0; i < changes; ++i) {
        std::vector<std::string> present;
        for (auto& e : model.sound) present.push_back(e.first);
        const int what = int(pick(9));
        if (what <= 2 || present.empty()) {
          write(mTree.Path(places[pick(places.size())]) + names[pick(names.size())]);
        } else if (what == 3) {  // removed
          const std::string p = present[pick(present.size())];
          std::filesystem::remove(p);
          model.sound.erase(p);
        } else if (what == 4) {  // renamed
          const std::string p = present[pick(present.size())];
          const std::string to = mTree.Path(places[pick(places.size())]) + names[pick(names.size())];
          if (to == p || std::filesystem::exists(to)) continue;
          std::filesystem::create_directories(std::filesystem::path(to).parent_path());
          std::filesystem::rename(p, to);
          SetTime(to, clock += 7);
          model.sound[to] = model.sound[p];
          model.sound.erase(p);
        } else if (what == 5) {  // touched
          SetTime(present[pick(present.size())], clock += 7);
        } else if (what == 6) {  // rewritten
          write(present[pick(present.size())]);
        } else if (what == 7) {  // damaged, or a file that is no package
          if (pick(2)) {
            const std::string p = present[pick(present.size())];
            std::ofstream(p, std::ios::binary | std::ios::trunc) << "not a package at all, just text";
            SetTime(p, clock += 7);
            model.sound.erase(p);
          } else {
            const std::string f = mTree.Path(places[pick(places.size())]);
            std::filesystem::create_directories(f);
            std::ofstream(f + foreign[pick(foreign.size())]) << "x";
          }
        } else {  // a folder removed with all it holds (made again by a later write)
          static const char* folders[] = {"User/Downloads/", "Game/Res/Catalog/Deep/", "Game/Res/Objects/Sub/",
                                          "KV2Downloads/"};
          const std::string f = mTree.Path(folders[pick(4)]);
          std::filesystem::remove_all(f);
          for (auto it = model.sound.begin(); it != model.sound.end();)
            it = it->first.compare(0, f.size(), f) == 0 ? model.sound.erase(it) : std::next(it);
        }
      }
      // Now and then the program starts again (the cache file stays).
      if (run == 4) {
        StopPersistSystem(mSystem);
        mSystem = StartPersistSystem();
        mSystem->AddScanExclusion(0xF00, "Lots");
        list.clear();
      }
      const uint32 masks[] = {0xFFFF, 0xFFFFFF, 0xF0F, 0xFFFF00FF};
      const uint32 mask = masks[pick(4)];
      ASSERT_TRUE(mSystem->OpenResources(mask));
      model.Pass(mask, list);
      const std::vector<ModelSegment> actual = Actual();
      ASSERT_EQ(Describe(actual), Describe(list)) << "mask " << std::hex << mask;
      EXPECT_EQ(mSystem->GetRegisteredCount(), list.size());
      for (uint32 k = 1; k < 4; ++k) EXPECT_EQ(mSystem->GetSegmentCountOfKind(k), model.counts[k]) << "kind " << k;

      // The stored cache: sound, holding every entry it ever held, and for
      // every registered package on disk its time, own group and groups.
      const Decoded d = DecodeCache(CacheRecord());
      ASSERT_TRUE(d.exact) << "the cache record is whole";
      for (const auto& [path, e] : everStored) EXPECT_TRUE(d.entries.count(path)) << "entry lost: " << path;
      for (const auto& [path, e] : d.entries) {
        EXPECT_NE(e.stamp, 0u) << path;
        EXPECT_TRUE(std::is_sorted(e.groups.begin(), e.groups.end()) &&
                    std::adjacent_find(e.groups.begin(), e.groups.end()) == e.groups.end())
            << path;
        everStored[path] = e;
      }
      for (const ModelSegment& s : list) {
        if (s.kind != 1) continue;
        // The file the segment reads: its own, or, when that is gone, the one
        // name in the folder that differs from it only in case.
        std::string file = s.path;
        if (!std::filesystem::exists(file)) {
          const std::string folder = s.path.substr(0, s.path.rfind('/') + 1);
          std::vector<std::string> alike;
          for (const auto& [n, k] : ListFolder(folder))
            if (Lower(folder + n) == Lower(s.path)) alike.push_back(folder + n);
          if (alike.size() == 1) file = alike.front();
        }
        if (!model.sound.count(file)) continue;
        auto e = d.entries.find(model.Portable(s.path));
        ASSERT_NE(e, d.entries.end()) << s.path;
        EXPECT_EQ(e->second.stamp, FileTime(file)) << file;
        EXPECT_EQ(e->second.own, s.own) << file;
        EXPECT_EQ(e->second.groups, GroupsOf(model.sound[file], s.own)) << file;
      }
    }
    // A fresh tree for the next seed.
    StopPersistSystem(mSystem);
    for (const char* f : {"Game", "User", "KV2Downloads"}) std::filesystem::remove_all(mTree.Path(f));
    for (const char* f : {"User/Some.files/", "User/THUMBNAILS/", "Game/Res/Materials/Textures/",
                          "Game/Res/Qels3D/MKVFace/", "Game/Res/Catalog/Objects/", "Game/Res/Text/Words.FILES/"})
      mTree.MakeDir(f);
    model.sound.clear();
    list.clear();
    everStored.clear();
    mSystem = StartPersistSystem();
    mSystem->AddScanExclusion(0xF00, "Lots");
  }
}

}  // namespace

namespace {

// A package registered by one pass and then replaced on disk (other records,
// a later time) while its segment holds the old file open: the next pass,
// which finds it again or (its folder not scanned) takes it back, lists its
// groups, in the registry and in "Groups.cache", as the file has them now.
TEST_F(GroupModelTest, APackageReplacedBetweenPassesIsListedAsItIsNow) {
  const std::string path = mTree.Path("User/Downloads/Chairs.package");
  const uint32 a = 0x7F000101, b = 0x7F000102, own = NameGroup("chairs");
  for (uint32 secondMask : {0xF00u, 0xFu}) {
    SCOPED_TRACE(secondMask == 0xF00 ? "found again" : "taken back");
    StopPersistSystem(mSystem);
    std::filesystem::remove(mTree.Path("User/Groups.cache"));
    mSystem = StartPersistSystem();
    std::filesystem::remove(path);
    WritePackage(path, {{{kTypeBlob, a, 1, 0}, "old"}});
    SetTime(path, 1700000000);
    ASSERT_TRUE(mSystem->OpenResources(0xF00));
    std::filesystem::remove(path);
    WritePackage(path, {{{kTypeBlob, b, 2, 0}, "new"}});
    SetTime(path, 1700000100);
    ASSERT_TRUE(mSystem->OpenResources(secondMask));
    ASSERT_EQ(mSystem->GetRegisteredCount(), 1u);
    cJQDBSegment* s = mSystem->GetSegmentAt(0);
    EXPECT_TRUE(mSystem->SegmentHasGroup(s, b));
    EXPECT_FALSE(mSystem->SegmentHasGroup(s, a));
    cJQResourceKeyList keys;
    s->GetKeyList(&keys, nullptr);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.front().mnGroup, b);
    const Decoded d = DecodeCache(CacheRecord());
    const CacheEntry want{1700000100, own, GroupsOf(PackageContent{{{kTypeBlob, b, 2, 0}}}, own)};
    ASSERT_TRUE(d.entries.count("%UserDataDir%/downloads/chairs.package"));
    EXPECT_EQ(d.entries.at("%UserDataDir%/downloads/chairs.package"), want);
  }
}

// "Groups.cache" fed to a fresh start in every damaged form: its record cut
// at every byte, with bytes after its entries, of other versions, with counts
// that promise more than it holds, and the whole file cut at every byte or
// followed by other bytes; its entries claim a group the packages do not
// hold, one entry is stale against its file and one unstamped. Every start
// registers exactly the segments of the tree, in the same order; a package
// carries the claimed group exactly when the reference reader takes its
// entry whole with a stamp that holds (and its own group), else its real
// group; and the pass leaves a whole cache that lists every package.
TEST_F(GroupModelTest, DamagedAndStaleCacheFilesNeverLoseOrInventASegment) {
  const uint32 claimed = 0x7F0000EE;
  const std::vector<std::string> files = {
      "Game/Res/Objects/Chairs.package",    "Game/Res/Objects/objects.package",
      "Game/Res/Catalog/Sub/set.bundle.package", "User/Downloads/Stühle.package",
      "User/Downloads/stühle.package",      "KV2Downloads/" + std::string(180, 'n') + ".package",
      "Game/Res/Locale/English/Qels3D/日本.package"};
  PassModel model(mTree);
  std::map<std::string, uint32> realGroup;  // by portable path
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = mTree.Path(files[i]);
    const cJQResourceKey key{kTypeBlob, uint32(0x7F000201 + i), 1, 0};
    WritePackage(path, {{key, "r"}});
    SetTime(path, time_t(1700000000 + 10 * i));
    model.sound[path] = PackageContent{{key}};
  }
  const uint32 mask = 0xFFFFFF;
  ASSERT_TRUE(mSystem->OpenResources(mask));
  std::vector<ModelSegment> expected;
  model.Pass(mask, expected);
  ASSERT_EQ(Describe(Actual()), Describe(expected));
  for (const ModelSegment& s : expected)
    if (s.kind == 1) realGroup[model.Portable(s.path)] = model.sound[s.path].keys.front().mnGroup;
  ASSERT_EQ(realGroup.size(), files.size() - 1) << "the two names in different case are one package";

  // The claiming cache: every entry as stored, its groups replaced.
  const Decoded stored = DecodeCache(CacheRecord());
  ASSERT_TRUE(stored.exact);
  CacheMap claim = stored.entries;
  std::map<std::string, uint32> fileTime;
  for (const ModelSegment& s : expected) fileTime[model.Portable(s.path)] = FileTime(s.path);
  int i = 0;
  for (auto& [path, e] : claim) {
    if (!realGroup.count(path)) continue;
    e.groups = {claimed, e.own};
    std::sort(e.groups.begin(), e.groups.end());
    if (i == 1) e.stamp -= 5;  // stale
    if (i == 2) e.stamp = 0;   // unstamped: taken and stamped now
    ++i;
  }
  // An entry of a package that is not there: kept, and no segment for it.
  const std::string ghost = "%UserDataDir%/downloads/ghost.package";
  claim[ghost] = CacheEntry{1700000000, NameGroup("ghost"), {claimed}};
  const std::vector<uint8> record = EncodeCache(claim);

  auto check = [&](const std::optional<CacheMap>& known, const std::string& what) {
    SCOPED_TRACE(what);
    StopPersistSystem(mSystem);
    mSystem = StartPersistSystem();
    ASSERT_TRUE(mSystem->OpenResources(mask));
    ASSERT_EQ(Describe(Actual()), Describe(expected));
    for (uint32 n = 0; n < mSystem->GetSegmentCount(); ++n) {
      cJQDBSegment* s = mSystem->GetSegmentAt(n);
      cJQString p;
      s->GetPath(p);
      const std::string portable = model.Portable(p.StdString());
      if (!realGroup.count(portable)) continue;
      const bool hasClaimed = mSystem->SegmentHasGroup(s, claimed);
      EXPECT_NE(hasClaimed, mSystem->SegmentHasGroup(s, realGroup[portable])) << portable;
      if (!known) continue;
      auto e = known->find(portable);
      const bool trusted = e != known->end() && e->second.own == claim[portable].own &&
                           (e->second.stamp == 0 || e->second.stamp == fileTime[portable]);
      EXPECT_EQ(hasClaimed, trusted && std::count(e->second.groups.begin(), e->second.groups.end(), claimed))
          << portable;
    }
    const Decoded after = DecodeCache(CacheRecord());
    EXPECT_TRUE(after.exact);
    for (const auto& [portable, g] : realGroup) {
      auto e = after.entries.find(portable);
      ASSERT_NE(e, after.entries.end()) << portable;
      EXPECT_EQ(e->second.stamp, fileTime[portable]) << portable;
    }
    if (known) {
      for (const auto& [portable, e] : *known) EXPECT_TRUE(after.entries.count(portable)) << "entry lost: " << portable;
    }
  };

  WriteCacheRecord(record);
  check(DecodeCache(record).entries, "whole");
  for (size_t cut = 0; cut < record.size(); ++cut) {
    const std::vector<uint8> part(record.begin(), record.begin() + cut);
    WriteCacheRecord(part);
    check(DecodeCache(part).entries, "record cut at " + std::to_string(cut));
  }
  {
    std::vector<uint8> more = record;
    more.insert(more.end(), {1, 2, 3, 4, 5});
    WriteCacheRecord(more);
    check(DecodeCache(more).entries, "bytes after the entries");
  }
  {
    // An entry whose own group is not the package's any more, and an entry
    // given twice (the later one, here with the real groups, counts).
    CacheMap other = claim;
    other.begin()->second.own ^= 1;
    WriteCacheRecord(EncodeCache(other));
    check(other, "own group changed");
    std::vector<uint8> twice = record;
    const auto& [firstPath, firstEntry] = *claim.begin();
    const CacheEntry& real = stored.entries.at(firstPath);
    PutText(twice, firstPath);
    Put32(twice, real.stamp);
    Put32(twice, real.own);
    Put32(twice, uint32(real.groups.size()));
    for (uint32 g : real.groups) Put32(twice, g);
    const uint32 count = uint32(claim.size() + 1);
    for (int k = 0; k < 4; ++k) twice[4 + k] = uint8(count >> (8 * k));
    WriteCacheRecord(twice);
    const Decoded d = DecodeCache(twice);
    ASSERT_TRUE(d.exact);
    ASSERT_EQ(d.entries.at(firstPath), real);
    check(d.entries, "an entry given twice");
  }
  for (uint32 version : {0u, 3u, 5u, 0xFFFFFFFFu}) {
    WriteCacheRecord(EncodeCache(claim, version));
    check(CacheMap{}, "version " + std::to_string(version));
  }
  for (uint32 count : {uint32(claim.size() + 3), 0xFFFFFFFFu}) {
    std::vector<uint8> b = record;
    for (int k = 0; k < 4; ++k) b[4 + k] = uint8(count >> (8 * k));
    WriteCacheRecord(b);
    check(DecodeCache(b).entries, "count " + std::to_string(count));
  }
  {
    // The first entry's path length, then its group count, far past the end.
    const uint32 length = uint32(claim.begin()->first.size());
    for (size_t at : {size_t(8), size_t(8 + 4 + length + 8)}) {
      std::vector<uint8> b = record;
      for (int k = 0; k < 4; ++k) b[at + k] = uint8(0x40000000u >> (8 * k));
      WriteCacheRecord(b);
      check(DecodeCache(b).entries, "a length far past the end at " + std::to_string(at));
    }
  }
  // The file itself cut at every byte, and followed by other bytes: whatever
  // the package reader makes of it, no segment is lost or invented.
  WriteCacheRecord(record);
  std::vector<char> file;
  {
    std::ifstream in(mTree.Path("User/Groups.cache"), std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(file.empty());
  auto writeFile = [&](const std::vector<char>& bytes) {
    std::ofstream out(mTree.Path("User/Groups.cache"), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  };
  for (size_t cut = 0; cut < file.size(); ++cut) {
    writeFile(std::vector<char>(file.begin(), file.begin() + cut));
    check(std::nullopt, "file cut at " + std::to_string(cut));
  }
  std::vector<char> longer = file;
  longer.insert(longer.end(), 37, 'z');
  writeFile(longer);
  check(std::nullopt, "bytes after the file");
}

}  // namespace

namespace {

// Types of the folder segments a pass sets up: a folder of records takes one
// type per extension of its files (up to four characters shifted in, "_"
// read as "#"; a longer one read as hexadecimal, its first eight digits);
// a loose resource folder takes the fixed table of extensions.
TEST_F(GroupModelTest, FolderSegmentsTakeTheTypesOfTheirExtensions) {
  mTree.MakeDir("User/Words.files");
  mTree.MakeDir("User/Thumbnails");
  for (const char* f : {"a.STR_", "b.abc", "c.0123456789", "d.x"})
    std::ofstream(mTree.Path("User/Words.files/") + f) << "r";
  ASSERT_TRUE(mSystem->OpenResources(0xF00));
  auto typeIn = [&](const std::string& folder, const char* extension) -> std::optional<uint32> {
    for (uint32 i = 0; i < mSystem->GetSegmentCount(); ++i) {
      cJQDBSegment* s = mSystem->GetSegmentAt(i);
      cJQString path;
      s->GetPath(path);
      if (path.StdString() != mTree.Path(folder)) continue;
      auto* d = JQQuery<cIJQDBSegmentDirectoryFiles>(s, kIIDJQDBSegmentDirectoryFiles);
      if (!d) return std::nullopt;
      uint32 type = 0;
      const bool known = d->TypeFromExtension(extension, type);
      d->Release();
      return known ? std::optional<uint32>(type) : std::nullopt;
    }
    ADD_FAILURE() << "no segment " << folder;
    return std::nullopt;
  };
  const struct {
    const char* folder;
    const char* extension;
    std::optional<uint32> type;
  } cases[] = {
      {"User/Words.files/", "STR_", 0x53545223},   {"User/Words.files/", "abc", 0x00616263},
      {"User/Words.files/", "0123456789", 0x01234567}, {"User/Words.files/", "x", 0x78},
      {"User/Thumbnails/", "5sc", 0x25232B11},      {"User/Thumbnails/", "6ty", 0x6AEDE879},
      {"User/Thumbnails/", "5gn", 0x7BA3838C},      {"User/Thumbnails/", "abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(typeIn(c.folder, c.extension), c.type) << c.folder << c.extension;
}

}  // namespace
