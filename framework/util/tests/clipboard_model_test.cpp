// The clipboard service against an independent model: seeded streams of
// texts and data items set, replaced, re-set and removed on the system and
// private clipboards through every kind of clipboard argument, clipboards added,
// replaced and removed, notices switched on and off. After every step the
// items, change counts, notices (and their order), reference counts of items
// and held objects, the desktop text and the service's answers are compared
// with the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQValueMessageServer.h"
#include "framework/util/JQClipboardService.h"
#include "clipboard_notice_log.h"
#include "platform/win/JQWinClipboard.h"
#include "platform/win/display/headless/JQHeadlessInput.h"

using namespace nJQWin;

namespace {

using Notice = nUtilTestSupport::sClipboardNotice;

// A held object that only counts its references; it is never deleted here so
// that a count that drops too far shows instead of crashing.
class Probe final : public cIJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown) return false;
    *out = this;
    ++refs;
    return true;
  }
  uint32 AddRef() override { return static_cast<uint32>(++refs); }
  uint32 Release() override { return static_cast<uint32>(--refs); }
  sint32 refs = 0;
};

uint32 RefCount(cIJQUnknown* object) {
  const uint32 n = object->AddRef();
  object->Release();
  return n - 1;
}

// An item as the model sees it.
struct ItemM {
  uint32 format = 0;
  cJQClipboardData* item = nullptr;  // null for the items SetText makes
  bool owned = false;                // the test keeps a reference of its own
  Probe* probe = nullptr;            // the held object, when it is not a string
  cJQString* string = nullptr;       // the held string of an item the test made
  std::string text;                  // when the held object is a string
  bool isText() const { return !probe; }
};

struct ClipM {
  cJQClipboard* clipboard = nullptr;
  bool active = false, notify = false;
  uint32 changes = 0;
  std::map<uint32, int> items;  // format -> index into the model's items
};

const uint32 kFormats[] = {0, 0x10, 0x20, 0x7FFFFFFF, kClipboardFormatText};
const sint32 kTargets[] = {0, 2, 5, 7, kClipboardAll, kClipboardFirstAnswer};

std::string RandomText(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0: return "";
    case 1: return std::string(1, static_cast<char>('a' + rng() % 26));
    case 2: return "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80";
    case 3: return std::string(1000 + rng() % 20000, static_cast<char>('A' + rng() % 26));
    case 4:
      return std::string("nul\0inside", 10);
    case 5:
      return "bad\xFF\xC0 bytes";
    default: return "text " + std::to_string(rng() % 1000);
  }
}

struct ClipboardModelTest : nUtilTestSupport::cClipboardServiceFixture {};

class Model {
 public:
  // Held objects first: they outlive every item and clipboard below.
  std::vector<std::unique_ptr<Probe>> probes;
  std::vector<std::unique_ptr<cJQString>> strings;
  std::map<sint32, ClipM> clips;  // in the service, by id
  std::vector<ItemM> items;
  std::vector<cJQRefPtr<cJQClipboard>> mine;      // clipboards the test made and keeps
  std::vector<cJQRefPtr<cJQClipboardData>> keep;  // items the test keeps
  std::vector<Notice> sent, posted;
  std::string desktop;
  bool desktopKnown = true;

  void Post(const ClipM& c, sint32 id, uint32 value) {
    if (c.notify && value != 0)
      posted.push_back({c.clipboard, id, value == kClipboardAllFormats ? -1 : static_cast<sint64>(value)});
  }
  void Send(const ClipM& c, sint32 id, sint64 value) {
    if (c.notify) sent.push_back({c.clipboard, id, value});
  }

  // One clipboard's SetData: true.
  bool SetData(sint32 id, int item, bool replaceAll) {
    ClipM& c = clips[id];
    bool changed = false;
    uint32 value = 0;
    if (replaceAll && !c.items.empty()) {
      c.items.clear();
      changed = true;
      value = kClipboardAllFormats;
    }
    if (item >= 0) {
      const ItemM& it = items[static_cast<size_t>(item)];
      c.items[it.format] = item;
      changed = true;
      value = it.format;
      if (id == 0 && it.format == kClipboardFormatText && it.isText()) {
        desktop = it.text;
        // Empty text, a zero byte or bytes that are no UTF-8 do not come back
        // from the desktop as they went.
        desktopKnown = !it.text.empty() && it.text.find_first_of(std::string("\0\xFF\xC0", 3)) == std::string::npos;
      }
    }
    if (changed) {
      ++c.changes;
      Post(c, id, value);
    }
    return true;
  }

  bool RemoveData(sint32 id, uint32 format) {
    ClipM& c = clips[id];
    if (c.items.empty()) return false;
    if (format == kClipboardAllFormats) {
      c.items.clear();
    } else if (!c.items.erase(format)) {
      return false;
    }
    ++c.changes;
    Post(c, id, format);
    return true;
  }

  void Close(sint32 id) {
    ClipM& c = clips[id];
    if (!c.active) return;
    Send(c, id, 0);
    RemoveData(id, kClipboardAllFormats);
    c.active = false;
  }

  // The clipboard argument: every clipboard (false), the first that answers
  // true, or the one named.
  template <class F>
  bool ForTarget(sint32 target, F&& call) {
    std::vector<sint32> ids;
    for (auto& [id, c] : clips) ids.push_back(id);
    if (target == kClipboardAll) {
      for (sint32 id : ids) call(id);
      return false;
    }
    if (target == kClipboardFirstAnswer) {
      for (sint32 id : ids)
        if (call(id)) return true;
      return false;
    }
    return clips.count(target) ? call(target) : false;
  }

  bool Alive(int index) const {
    const ItemM& it = items[static_cast<size_t>(index)];
    if (it.owned) return true;
    for (auto& [id, c] : clips)
      for (auto& [f, i] : c.items)
        if (i == index) return true;
    for (auto& c : removed)
      for (auto& [f, i] : c.items)
        if (i == index) return true;
    return false;
  }
  uint32 Holders(int index) const {
    uint32 n = 0;
    for (auto& [id, c] : clips)
      for (auto& [f, i] : c.items) n += i == index;
    return n;
  }
  std::vector<ClipM> removed;  // clipboards of ours out of the service (closed, so empty)
};

}  // namespace

TEST_F(ClipboardModelTest, SeededStreamsMatchTheModel) {
  for (uint32 seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    JQHeadlessCopyFromOtherProgram("");  // the previous run's text is not taken over
    Pump();
    service = new cJQClipboardService();
    ASSERT_TRUE(service->Start());
    Pump();
    log.notices.clear();
    Model model;
    model.desktopKnown = false;
    ClipM system;
    system.clipboard = static_cast<cJQClipboard*>(service->GetClipboard(0));
    system.active = true;
    model.clips[0] = system;

    auto addClipboard = [&](sint32 id, cJQClipboard* c, bool notify) {
      c->SetNotifying(notify);
      // The one it replaces is closed and let go (itself, when it is added again).
      ClipM m;
      bool known = false;
      if (model.clips.count(id)) {
        if (model.clips[id].clipboard == c) model.clips[id].notify = notify;
        model.Close(id);
        ClipM old = model.clips[id];
        model.clips.erase(id);
        if (old.clipboard == c) {
          m = old;
          known = true;
        } else {
          model.removed.push_back(old);
        }
      }
      for (auto it = model.removed.begin(); !known && it != model.removed.end(); ++it)
        if (it->clipboard == c) {
          m = *it;
          model.removed.erase(it);
          break;
        }
      m.clipboard = c;
      m.notify = notify;
      m.active = true;
      model.Send(m, id, 1);
      model.clips[id] = m;
      service->AddClipboard(c);
    };

    for (int step = 0; step < 250; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      log.notices.clear();
      model.sent.clear();
      model.posted.clear();
      const sint32 target = kTargets[rng() % std::size(kTargets)];
      const bool replaceAll = rng() % 3 == 0;
      const uint32 op = rng() % 100;
      SCOPED_TRACE("op " + std::to_string(op) + " target " + std::to_string(target));
      if (op < 22) {
        const std::string text = RandomText(rng);
        const bool answer = service->SetText(cJQString(std::string_view(text)), replaceAll, target);
        const bool want = model.ForTarget(target, [&](sint32 id) {
          ItemM it;
          it.format = kClipboardFormatText;
          it.text = text;
          model.items.push_back(it);
          return model.SetData(id, static_cast<int>(model.items.size() - 1), replaceAll);
        });
        EXPECT_EQ(answer, want);
      } else if (op < 45) {
        ItemM it;
        it.format = kFormats[rng() % std::size(kFormats)];
        it.owned = rng() % 2;
        cJQClipboardData* data;
        if (it.format == kClipboardFormatText && rng() % 3) {
          it.text = RandomText(rng);
          model.strings.push_back(std::make_unique<cJQString>(std::string_view(it.text)));
          it.string = model.strings.back().get();
          it.string->AddRef();  // the test's own: the item's release never frees it
          it.owned = true;
          data = new cJQClipboardData(it.format, it.string);
        } else {
          model.probes.push_back(std::make_unique<Probe>());
          it.probe = model.probes.back().get();
          data = new cJQClipboardData(it.format, it.probe);
        }
        it.item = data;
        cJQRefPtr<cJQClipboardData> hold(data);
        if (it.owned) model.keep.push_back(hold);
        model.items.push_back(it);
        const int index = static_cast<int>(model.items.size() - 1);
        const bool answer = service->SetData(data, replaceAll, target);
        EXPECT_EQ(answer, model.ForTarget(target, [&](sint32 id) { return model.SetData(id, index, replaceAll); }));
      } else if (op < 50) {
        const bool answer = service->SetData(nullptr, true, target);
        EXPECT_EQ(answer, model.ForTarget(target, [&](sint32 id) { return model.SetData(id, -1, true); }));
      } else if (op < 60) {
        // An item the clipboard holds is set again (as an editor does after a
        // paste); it may be the only reference there is to it.
        std::vector<std::pair<sint32, uint32>> held;
        for (auto& [id, c] : model.clips)
          for (auto& [f, i] : c.items) held.emplace_back(id, f);
        if (held.empty()) continue;
        const auto [id, format] = held[rng() % held.size()];
        cIJQClipboard* c = service->GetClipboard(id);
        ASSERT_NE(c, nullptr);
        const int index = model.clips[id].items[format];
        EXPECT_TRUE(c->SetData(c->GetData(format), replaceAll));
        model.SetData(id, index, replaceAll);
      } else if (op < 72) {
        const uint32 format = rng() % 4 ? kFormats[rng() % std::size(kFormats)] : kClipboardAllFormats;
        const bool answer = service->RemoveData(format, target);
        EXPECT_EQ(answer, model.ForTarget(target, [&](sint32 id) { return model.RemoveData(id, format); }));
      } else if (op < 80) {
        const sint32 ids[] = {2, 5, 7};
        sint32 id = ids[rng() % 3];
        cJQClipboard* c = nullptr;
        if (!model.removed.empty() && rng() % 2) {
          c = model.removed[rng() % model.removed.size()].clipboard;
          id = c->GetId();
        } else if (model.clips.count(id) && rng() % 4 == 0) {
          c = model.clips[id].clipboard;  // added again under its own id
        } else {
          model.mine.emplace_back(new cJQClipboard());
          c = model.mine.back().get();
          c->SetId(id);
        }
        addClipboard(id, c, rng() % 3 != 0);
      } else if (op < 86) {
        const sint32 id = target == kClipboardFirstAnswer || (target == kClipboardAll && rng() % 4) ? 5 : target;
        const bool found = model.clips.count(id) || id == kClipboardAll;
        std::vector<sint32> gone;
        if (id == kClipboardAll)
          for (auto& [i, c] : model.clips) gone.push_back(i);
        else if (model.clips.count(id))
          gone.push_back(id);
        for (sint32 i : gone) {
          model.Close(i);
          if (i != 0) model.removed.push_back(model.clips[i]);
          model.clips.erase(i);
        }
        EXPECT_EQ(service->RemoveClipboard(id), found);
      } else if (op < 90) {
        if (model.clips.size() < 2) continue;
        auto it = std::next(model.clips.begin(), 1 + rng() % (model.clips.size() - 1));
        const sint32 id = it->first;
        cJQClipboard* c = it->second.clipboard;
        model.Close(id);
        model.removed.push_back(model.clips[id]);
        model.clips.erase(id);
        EXPECT_TRUE(service->RemoveClipboardObject(c));
        EXPECT_FALSE(service->RemoveClipboardObject(c));
      } else if (op < 95) {
        // Another program copies text: it arrives in clipboard 0 (replacing
        // everything there) and is not written back. Each copy is a text this
        // program never wrote (the desktop cannot tell that one from an echo).
        const std::string text = "copied " + std::to_string(step) + (rng() % 2 ? " caf\xC3\xA9 \xE2\x82\xAC" : "");
        ASSERT_TRUE(JQHeadlessCopyFromOtherProgram(text.c_str()));
        model.desktop = text;
        model.desktopKnown = true;
        if (model.clips.count(0)) {
          ItemM it;
          it.format = kClipboardFormatText;
          it.text = text;
          model.items.push_back(it);
          model.SetData(0, static_cast<int>(model.items.size() - 1), true);
        }
      } else {
        if (model.clips.empty()) continue;
        auto it = std::next(model.clips.begin(), rng() % model.clips.size());
        const bool notify = rng() % 2;
        it->second.clipboard->SetNotifying(notify);
        it->second.notify = notify;
      }
      if (HasFatalFailure()) return;

      // Notices: the sent ones at once, the posted ones when the queue runs;
      // nothing comes back from the desktop.
      std::vector<Notice> want = model.sent;
      EXPECT_EQ(log.notices, want);
      Pump();
      want.insert(want.end(), model.posted.begin(), model.posted.end());
      EXPECT_EQ(log.notices, want);

      // The clipboards, their items and the references.
      EXPECT_EQ(service->GetClipboardCount(), model.clips.size());
      {
        std::vector<cIJQClipboard*> handed(model.clips.size() + 1, nullptr);
        uint32 count = static_cast<uint32>(rng() % (model.clips.size() + 2));
        const uint32 room = count;
        EXPECT_EQ(service->EnumClipboards(handed.data(), &count), std::min<size_t>(room, model.clips.size()));
        auto m = model.clips.begin();
        for (uint32 i = 0; i < count; ++i, ++m) {
          EXPECT_EQ(handed[i], m->second.clipboard);
          handed[i]->Release();
        }
        for (auto& [id, c] : model.clips) {
          bool ours = false;
          for (auto& mine : model.mine) ours = ours || mine.get() == c.clipboard;
          EXPECT_EQ(RefCount(c.clipboard), (ours ? 2u : 1u)) << "clipboard " << id;
          uint32 n = 0;
          EXPECT_EQ(service->EnumFormats(nullptr, &n, id), c.items.size());
        }
        sint32 firstWithItems = kClipboardNone;
        for (auto& [id, c] : model.clips)
          if (!c.items.empty()) {
            firstWithItems = id;
            break;
          }
        uint32 n = 0;
        EXPECT_EQ(service->EnumFormats(nullptr, &n, kClipboardFirstAnswer),
                  firstWithItems == kClipboardNone ? 0u : model.clips[firstWithItems].items.size());
      }
      for (auto& [id, c] : model.clips) {
        SCOPED_TRACE("clipboard " + std::to_string(id));
        ASSERT_EQ(service->GetClipboard(id), c.clipboard);
        EXPECT_EQ(c.clipboard->GetChangeCount(), c.changes);
        EXPECT_EQ(c.clipboard->IsNotifying(), c.notify);
        uint32 count = 0;
        EXPECT_EQ(c.clipboard->EnumFormats(nullptr, &count), c.items.size());
        std::vector<uint32> formats(c.items.size() + 1, 0xDEAD);
        count = static_cast<uint32>(formats.size());
        c.clipboard->EnumFormats(formats.data(), &count);
        std::vector<uint32> wantFormats;
        for (auto& [f, i] : c.items) wantFormats.push_back(f);
        formats.resize(count);
        EXPECT_EQ(formats, wantFormats);
        for (uint32 f : kFormats) {
          auto held = c.items.find(f);
          cIJQClipboardData* data = c.clipboard->GetData(f);
          EXPECT_EQ(c.clipboard->HasData(f), held != c.items.end());
          if (held == c.items.end()) {
            EXPECT_EQ(data, nullptr) << "format " << f;
            void* out = nullptr;
            EXPECT_FALSE(c.clipboard->QueryData(f, kIIDJQUnknown, &out));
            continue;
          }
          const ItemM& it = model.items[static_cast<size_t>(held->second)];
          ASSERT_NE(data, nullptr) << "format " << f;
          EXPECT_EQ(data->GetFormat(), f);
          if (it.item) {
            EXPECT_EQ(data, it.item) << "format " << f << ": another item";
          }
          if (it.probe) {
            EXPECT_EQ(data->GetObject(), it.probe);
          } else {
            void* s = nullptr;
            ASSERT_TRUE(data->QueryObject(kIIDJQString, &s));
            EXPECT_EQ(std::string(static_cast<cIJQString*>(s)->Data(), static_cast<cIJQString*>(s)->Length()),
                      it.text);
            static_cast<cIJQString*>(s)->Release();
          }
        }
        cJQString text;
        const auto textItem = c.items.find(kClipboardFormatText);
        const bool hasText =
            textItem != c.items.end() && model.items[static_cast<size_t>(textItem->second)].isText();
        EXPECT_EQ(c.clipboard->GetText(text), hasText);
        if (hasText) {
          EXPECT_EQ(std::string(text.Data(), text.Length()),
                    model.items[static_cast<size_t>(textItem->second)].text);
        }
      }
      for (size_t i = 0; i < model.items.size(); ++i) {
        const ItemM& it = model.items[i];
        const bool alive = model.Alive(static_cast<int>(i));
        if (it.probe) {
          EXPECT_EQ(it.probe->refs, alive ? 1 : 0) << "item " << i;
        }
        if (it.string) {
          EXPECT_EQ(it.string->GetRefCount(), alive ? 2u : 1u) << "item " << i;
        }
        if (it.owned && it.item) {
          EXPECT_EQ(RefCount(it.item), 1 + model.Holders(static_cast<int>(i))) << "item " << i;
        }
      }
      if (model.desktopKnown && model.clips.count(0)) {
        std::string desktop;
        ASSERT_TRUE(JQGetClipboardText(desktop));
        EXPECT_EQ(desktop, model.desktop);
      }

      // The service's answers over clipboard arguments.
      for (uint32 f : kFormats) {
        sint32 first = kClipboardNone;
        for (auto& [id, c] : model.clips)
          if (c.items.count(f)) {
            first = id;
            break;
          }
        EXPECT_EQ(service->FindClipboardWithFormat(f), first);
        EXPECT_EQ(service->HasData(f, kClipboardFirstAnswer), first != kClipboardNone);
        EXPECT_FALSE(service->HasData(f, kClipboardAll));
        void* out = nullptr;
        const bool query = service->QueryData(f, kIIDJQUnknown, &out, kClipboardFirstAnswer);
        EXPECT_EQ(query, first != kClipboardNone);
        if (query) static_cast<cIJQUnknown*>(out)->Release();
      }
      std::vector<uint32> all;
      for (auto& [id, c] : model.clips)
        for (auto& [f, i] : c.items) all.push_back(f);
      const uint32 room = static_cast<uint32>(rng() % (all.size() + 2));
      std::vector<uint32> got(room + 1, 0xDEAD);
      uint32 count = room;
      EXPECT_EQ(service->EnumFormats(got.data(), &count, kClipboardAll), std::min<size_t>(room, all.size()));
      got.resize(count);
      EXPECT_EQ(got, std::vector<uint32>(all.begin(), all.begin() + std::min<size_t>(room, all.size())));
      count = 0;
      EXPECT_EQ(service->EnumFormats(nullptr, &count, kClipboardAll), all.size());
      cJQString text;
      std::string firstText = "<none>";
      for (auto& [id, c] : model.clips) {
        auto t = c.items.find(kClipboardFormatText);
        if (t != c.items.end() && model.items[static_cast<size_t>(t->second)].isText()) {
          firstText = model.items[static_cast<size_t>(t->second)].text;
          break;
        }
      }
      EXPECT_EQ(service->GetText(text, kClipboardFirstAnswer) ? std::string(text.Data(), text.Length()) : "<none>",
                firstText);
      if (HasFatalFailure()) return;
    }
    service->Stop();
    Pump();
  }
}

// An item the clipboard holds, set again with the clipboard's own pointer, is
// kept (not freed by its own replacement), counted as one change and
// announced once, with and without replace-all.
TEST_F(ClipboardModelTest, AnItemSetAgainIsKept) {
  for (const bool replaceAll : {false, true}) {
    SCOPED_TRACE(replaceAll ? "replace-all" : "one format");
    cJQRefPtr<cJQClipboard> c(new cJQClipboard());
    c->SetId(4);
    c->Open();
    c->SetNotifying(true);
    Probe probe;
    c->SetData(cJQRefPtr<cJQClipboardData>(new cJQClipboardData(0x20, &probe)).get(), false);
    ASSERT_EQ(probe.refs, 1) << "the clipboard holds the only reference to the item";
    server->ProcessQueued(0);
    log.notices.clear();
    const uint32 changes = c->GetChangeCount();

    EXPECT_TRUE(c->SetData(c->GetData(0x20), replaceAll));
    EXPECT_EQ(probe.refs, 1);
    ASSERT_NE(c->GetData(0x20), nullptr);
    EXPECT_EQ(c->GetData(0x20)->GetObject(), &probe);
    EXPECT_EQ(c->GetChangeCount(), changes + 1);
    server->ProcessQueued(0);
    EXPECT_EQ(log.notices, (std::vector<Notice>{{c.get(), 4, 0x20}}));
    c->Close();
    EXPECT_EQ(probe.refs, 0);
  }
}

// Two system clipboards in the desktop's viewer chain (two services, as two
// parts of a program may have): copied text reaches both, passed along the
// chain; when either leaves, the other keeps receiving and nothing is passed
// to the window that left.
TEST_F(ClipboardModelTest, TwoViewersShareTheChainAndEitherMayLeave) {
  for (const bool firstLeaves : {true, false}) {
    SCOPED_TRACE(firstLeaves ? "the earlier viewer leaves" : "the later viewer leaves");
    JQHeadlessCopyFromOtherProgram("");
    Pump();
    cJQRefPtr<cJQClipboardService> earlier(new cJQClipboardService()), later(new cJQClipboardService());
    earlier->Start();
    later->Start();
    Pump();
    auto text = [](cJQClipboardService* s) {
      cJQString out;
      return s->GetText(out, 0) ? std::string(out.ToChar()) : "<none>";
    };
    JQHeadlessCopyFromOtherProgram("to both");
    Pump();
    EXPECT_EQ(text(earlier.get()), "to both");
    EXPECT_EQ(text(later.get()), "to both");
    // Text set in one reaches the other through the desktop, and does not come
    // back to the first as a change of its own.
    const uint32 changes = earlier->GetClipboard(0)->GetChangeCount();
    ASSERT_TRUE(earlier->SetText(cJQString("from earlier"), true, 0));
    Pump();
    EXPECT_EQ(text(later.get()), "from earlier");
    EXPECT_EQ(earlier->GetClipboard(0)->GetChangeCount(), changes + 1);

    cJQClipboardService* stays = firstLeaves ? later.get() : earlier.get();
    cJQClipboardService* leaves = firstLeaves ? earlier.get() : later.get();
    leaves->Stop();
    Pump();
    JQHeadlessCopyFromOtherProgram("to one");
    Pump();
    EXPECT_EQ(text(stays), "to one");
    EXPECT_EQ(leaves->GetClipboardCount(), 0u);
    stays->Stop();
    Pump();
    JQHeadlessCopyFromOtherProgram("to none");
    Pump();
    EXPECT_EQ(stays->GetClipboardCount(), 0u);
  }
}
