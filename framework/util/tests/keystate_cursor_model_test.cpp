// Key state and the cursor manager against small reference models, driven by
// seeded sequences (headless display, no framework).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/util/JQCursor.h"
#include "framework/util/JQKeyState.h"
#include "platform/win/JQWinCursor.h"

using namespace nJQWin;

namespace {

// ---------------------------------------------------------------- key state

TEST(KeyStateModel, SeededPressesAndReleases) {
  // Codes of every kind: modifiers, ordinary keys, the table's edges and
  // codes past its end.
  const uint32 pool[] = {0, 1, 16, 17, 18, 19, 65, 90, 160, 254, 255, 256, 257, 300, 0x10000, 0x7FFFFFFF,
                         0xFFFFFFFF};
  constexpr size_t kPool = sizeof pool / sizeof pool[0];
  for (uint32 seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    cJQKeyState keys;
    std::vector<uint32> down;  // the model: in the order they went down
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      const uint32 op = rng() % 20;
      const uint32 key = rng() % 4 ? pool[rng() % kPool] : static_cast<uint32>(rng() % 512);
      const bool known = key < 256;
      const bool isDown = std::find(down.begin(), down.end(), key) != down.end();
      if (op == 0) {
        keys.Clear();
        down.clear();
      } else if (op < 11) {
        keys.KeyDown(key);
        if (known && !isDown) down.push_back(key);
      } else {
        keys.KeyUp(key);
        if (isDown) down.erase(std::find(down.begin(), down.end(), key));
      }
      ASSERT_EQ(keys.GetDownKeys(), down);
      auto has = [&](uint32 k) { return std::find(down.begin(), down.end(), k) != down.end(); };
      const uint32 modifiers = (has(16) ? 1u : 0u) | (has(17) ? 2u : 0u) | (has(18) ? 4u : 0u);
      ASSERT_EQ(keys.GetModifiers(), modifiers);
      for (uint32 k : pool) {
        ASSERT_EQ(keys.IsDown(k), has(k)) << k;
        ASSERT_EQ(keys.IsModifier(k), k == 16 || k == 17 || k == 18) << k;
        for (uint32 m = 0; m < 9; ++m) ASSERT_EQ(keys.IsDownWith(k, m), has(k) && m == modifiers) << k << " " << m;
      }
    }
  }
}

TEST(KeyStateModel, CodesPastTheTableAreNeitherDownNorToggled) {
  cJQKeyState keys;
  for (uint32 key : {256u, 257u, 511u, 0x10000u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(keys.IsDownNow(key)) << key;
    EXPECT_FALSE(keys.IsToggled(key)) << key;
  }
}

// ---------------------------------------------------------------- cursors

// Tells the test when it goes (the model says when it should).
struct cTracedCursor : cJQCursor {
  explicit cTracedCursor(std::vector<bool>* gone, size_t index) : mpGone(gone), mnIndex(index) {}
  ~cTracedCursor() override { (*mpGone)[mnIndex] = true; }
  std::vector<bool>* mpGone;
  size_t mnIndex;
};

HCURSOR MakeHandle() {
  std::vector<unsigned char> andPlane(32, 0xFF), xorPlane(32, 0x00);
  andPlane[0] = 0x7F;  // one black pixel
  return CreateCursor(nullptr, 0, 0, 16, 16, andPlane.data(), xorPlane.data());
}

// The manager's reference: its map, stack and current cursor; references per
// cursor follow from them; the Windows cursor shown is the handle of the last
// cursor applied that had one, until that cursor goes.
struct sCursorModel {
  bool initialised = false;
  std::map<uint32, cIJQCursor*> map;
  std::vector<cIJQCursor*> stack;
  cIJQCursor* current = nullptr;
  std::map<cIJQCursor*, HCURSOR> handles;  // every live cursor
  std::vector<cIJQCursor*> system;         // their handles are shared, never destroyed
  HCURSOR shown = nullptr;

  int Count(cIJQCursor* c) const {
    int n = current == c ? 1 : 0;
    for (const auto& e : map) n += e.second == c;
    n += static_cast<int>(std::count(stack.begin(), stack.end(), c));
    return n;
  }
  // Cursors no longer referenced go (with their handle when it is shown).
  void Collect(std::vector<cIJQCursor*>* gone) {
    for (auto it = handles.begin(); it != handles.end();) {
      if (Count(it->first) == 0) {
        const bool shared = std::count(system.begin(), system.end(), it->first) != 0;
        if (!shared && it->second && it->second == shown) shown = nullptr;
        gone->push_back(it->first);
        it = handles.erase(it);
      } else {
        ++it;
      }
    }
  }
  void Apply(cIJQCursor* c) {
    if (c && handles[c]) shown = handles[c];
  }
  bool SetCurrent(cIJQCursor* c) {
    Apply(c);
    current = c;
    return true;
  }
};

TEST(CursorManagerModel, SeededOperationsKeepReferencesAndTheShownCursor) {
  const uint32 ids[] = {1, 2, 3, 15, 16, 17, 40, 41};
  for (uint32 seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32 n) { return static_cast<uint32>(rng() % n); };
    std::vector<bool> gone;
    std::vector<cIJQCursor*> traced;  // by index, for the destruction check
    std::vector<bool> modelGone;      // (addresses come back once freed)
    SetCursor(nullptr);
    auto* manager = new cJQCursorManager();
    manager->AddRef();
    sCursorModel model;
    for (int step = 0; step < 250; ++step) {
      const uint32 op = pick(12);
      const uint32 id = ids[pick(8)];
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(op) +
                   " id " + std::to_string(id));
      std::vector<cIJQCursor*> expectGone;
      bool answer = false, expected = false;
      switch (op) {
        case 0:
          answer = manager->Init();
          expected = true;
          if (!model.initialised) {
            model.initialised = true;
            // The system cursors the manager makes, found through it.
            for (uint32 type : {1u, 3u, 15u, 16u, 17u}) {
              cIJQCursor* c = manager->Find(type);
              ASSERT_NE(c, nullptr);
              if (model.map.count(type)) model.map.erase(type);
              model.handles[c] = static_cast<cJQCursor*>(c)->GetHandle();
              model.system.push_back(c);
              model.map[type] = c;
            }
            model.SetCurrent(model.map[1]);
          }
          break;
        case 1:
          answer = manager->Shutdown();
          expected = true;
          model.current = nullptr;
          model.stack.clear();
          model.map.clear();
          model.initialised = false;
          break;
        case 2:
        case 3: {
          // A new cursor (half of them with a Windows cursor of their own), or
          // one the manager already has under another id.
          cIJQCursor* c = nullptr;
          if (op == 2 || model.handles.empty()) {
            gone.push_back(false);
            auto* t = new cTracedCursor(&gone, gone.size() - 1);
            if (pick(2)) t->SetHandle(MakeHandle());
            traced.push_back(t);
            modelGone.push_back(false);
            model.handles[t] = t->GetHandle();
            c = t;
          } else {
            auto it = model.handles.begin();
            std::advance(it, pick(static_cast<uint32>(model.handles.size())));
            c = it->first;
          }
          answer = manager->Register(c, id);
          expected = true;
          model.map[id] = c;
          break;
        }
        case 4:
          answer = manager->Unregister(id);
          expected = model.map.erase(id) == 1;
          break;
        case 5:
          answer = manager->SetCurrentById(id);
          expected = model.map.count(id) == 1;
          if (expected) model.SetCurrent(model.map[id]);
          break;
        case 6: {
          // Setting the current cursor again, another one, or none.
          cIJQCursor* c = pick(3) == 0 ? nullptr : pick(2) ? model.current : manager->Find(id);
          answer = manager->SetCurrent(c);
          expected = true;
          model.SetCurrent(c);
          break;
        }
        case 7:
        case 8:
          answer = manager->PushCursor(id);
          expected = model.map.count(id) == 1;
          if (expected) {
            model.stack.push_back(model.current);
            model.SetCurrent(model.map[id]);
          }
          break;
        default:
          answer = manager->PopCursor();
          expected = !model.stack.empty();
          if (expected) {
            cIJQCursor* top = model.stack.back();
            model.stack.pop_back();
            model.SetCurrent(top);
          }
          break;
      }
      model.Collect(&expectGone);
      ASSERT_EQ(answer, expected);
      ASSERT_EQ(manager->GetCurrent(), model.current);
      ASSERT_EQ(manager->GetStackDepth(), model.stack.size());
      ASSERT_EQ(manager->IsInitialised(), model.initialised);
      for (uint32 i : ids) {
        auto it = model.map.find(i);
        ASSERT_EQ(manager->Find(i), it == model.map.end() ? nullptr : it->second) << i;
      }
      // References of every live cursor, and the traced ones gone exactly
      // when the model lets them go.
      for (const auto& e : model.handles) {
        e.first->AddRef();
        ASSERT_EQ(static_cast<int>(e.first->Release()), model.Count(e.first));
      }
      for (cIJQCursor* c : expectGone)
        for (size_t i = 0; i < traced.size(); ++i)
          if (traced[i] == c && !modelGone[i]) modelGone[i] = true;
      for (size_t i = 0; i < traced.size(); ++i) ASSERT_EQ(gone[i], modelGone[i]) << "cursor " << i;
      ASSERT_EQ(GetCursor(), model.shown);
    }
    manager->Release();
    for (size_t i = 0; i < traced.size(); ++i) EXPECT_TRUE(gone[i]) << "cursor " << i << " outlived its manager";
    SetCursor(nullptr);
  }
}

}  // namespace
