/*
 * Decides which level of detail shapes may use, from two listened-to properties and a table of
 * size thresholds that command files fill. Init makes the LOD parser and hands it to the
 * command-file parser, so LoadFile and Reload do nothing before it has run. Running the files
 * appends entries through the "LOD" command, and the table is sorted afterwards because
 * GetLODLevel finds its entry by binary search. A changed useLODs value is pushed out to the live
 * scenes, while shapes pull the current state through IsLODEnabled, which reaches the settings by
 * way of the scene-graph service.
 */
#include "scenegraph/core/SGLODSettings.h"

#include <algorithm>
#include <cmath>

#include "framework/core/JQCOM.h"
#include "framework/core/JQIteratorRange.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGBoundedNode.h"
#include "scenegraph/core/SGSceneAccess.h"
#include "scenegraph/core/SGSystem.h"

namespace {

// "LOD level size": both integer expressions.
class cLODCommand final : public cJQCommandParserCommand {
 public:
  explicit cLODCommand(cLODParser* parser) : mpTable(parser) {}
  const char* GetName() override { return "LOD"; }
  sint32 Execute(cJQCommandArguments& arguments) override {
    const char* const* a = arguments.GetArguments(2);
    const sint32 level = mpParserInterface->EvaluateInt(a[0]);
    const sint32 size = mpParserInterface->EvaluateInt(a[1]);
    // The command names the level first, the entry takes the size first. Levels above kMaxLODLevel
    // are lowered to it, so "LOD 40 128" stores size 128 with level 30.
    mpTable->AddEntry(size, std::min(level, kMaxLODLevel));
    return 0;
  }

 private:
  cLODParser* mpTable;  // the parser owns the command
};

// A float size truncated toward zero, kept inside 32 bits.
sint32 Truncate(float32 v) {
  // NaN is the value that differs from itself; converting it to an integer would be undefined, so
  // it counts as size 0.
  if (!(v == v)) return 0;
  // The literal rounds to 2147483648 as a float, so a value that passes this test and the next one
  // fits the cast below.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return sint32(v);
}

}  // namespace

// ---------------------------------------------------------------- parser

bool cLODParser::RegisterBuiltinCommands(bool caseSensitive) {
  if (!cJQCommandParser::RegisterBuiltinCommands(caseSensitive)) return false;
  RegisterCommand(new cLODCommand(this));
  return true;
}

bool cLODParser::Shutdown() {
  const bool done = cJQCommandParser::Shutdown();
  mTable.clear();
  return done;
}

void cLODParser::Reset() {
  cJQCommandParser::Reset();
  mTable.clear();
}

void cLODParser::SortTable() {
  // Entries of equal size end up in no particular order, since std::sort is not stable.
  std::sort(mTable.begin(), mTable.end(), [](const sEntry& a, const sEntry& b) { return a.size < b.size; });
}

// ---------------------------------------------------------------- settings

cLODSettings::~cLODSettings() = default;

bool cLODSettings::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != 1 && iid != kIIDLODSettings) return false;
  *out = static_cast<cILODSettings*>(this);
  AddRef();
  return true;
}

uint32 cLODSettings::Release() {
  // The count starts at 0, so a Release without an earlier AddRef also deletes the object instead
  // of wrapping the count.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cLODSettings::Init() {
  cJQServicePtr<cIJQPropertyListenerRegistry> registry(kPropertyService, kIIDJQPropertyListenerRegistry);
  if (registry) {
    AnyBoolean useLODs(false);
    // Registering can call DoMessage at once, before the parsers exist. A told false differs from
    // the initial true of mbUseLODs and starts a scene refresh from here; IsEnabled copes because
    // it tests mpLODParser first.
    registry->AddPropertyListener(this, kPropUseLODs, "useLODs", &useLODs);
    AnyUint32 lodOverride(0);
    registry->AddPropertyListener(this, kPropLODOverride, "lodOverride", &lodOverride);
  }
  mpLODParser = new cLODParser();
  void* p = nullptr;
  cIJQCOM* com = JQCOMInstance();
  // The registered class is preferred; without a COM instance, or when it cannot make the object,
  // the parser is created directly.
  if (com && com->CreateObject(kClassJQCommandFileParser, kIIDJQCommandFileParser, &p) && p)
    mpFileParser.Attach(static_cast<cIJQCommandFileParser*>(p));
  else
    mpFileParser = static_cast<cIJQCommandFileParser*>(JQCreateCommandFileParserObject());
  mpFileParser->Init();
  mpFileParser->SetParser(mpLODParser.get(), true);
  return true;
}

bool cLODSettings::Shutdown() {
  // The file parser goes first because it was given the LOD parser to run. Once both are cleared,
  // LoadFile and Reload return false and GetLODLevel returns 0.
  if (mpFileParser) {
    mpFileParser->Shutdown();
    mpFileParser.Clear();
  }
  if (mpLODParser) {
    mpLODParser->Shutdown();
    mpLODParser.Clear();
  }
  cJQServicePtr<cIJQPropertyListenerRegistry> registry(kPropertyService, kIIDJQPropertyListenerRegistry);
  if (registry) {
    registry->RemovePropertyListener(this, kPropUseLODs, "useLODs");
    registry->RemovePropertyListener(this, kPropLODOverride, "lodOverride");
  }
  return true;
}

bool cLODSettings::DoMessage(cIJQMessage* message) {
  if (!message) return false;
  const uint32 type = message->GetType();
  if (type != kPropUseLODs && type != kPropLODOverride) return false;
  const auto* value = message->HasData1() ? reinterpret_cast<const AnyValue*>(message->GetData1()) : nullptr;
  if (type == kPropLODOverride) {
    if (value && value->GetTypeId() == kAnyTypeUint32) {
      const uint32 v = static_cast<const AnyUint32*>(value)->Get();
      // The property uses 0 for no forced level, while the field uses -1.
      mnOverride = v == 0 ? -1 : sint32(v);
    }
    // A message of this type counts as handled even when it carries no value or one of another
    // type; the stored level then stays.
    return true;
  }
  if (value && value->GetTypeId() == kAnyTypeBoolean) {
    const bool use = static_cast<const AnyBoolean*>(value)->Get();
    // Refreshing walks every live scene, so a repeated value is ignored.
    if (use != mbUseLODs) {
      mbUseLODs = use;
      RefreshScenes();
    }
  }
  return true;
}

bool cLODSettings::LoadFile(const char* path) {
  if (!path || !mpFileParser || !mpLODParser) return false;
  // Required: a file that cannot be read or stops at an error makes the run,
  // and so this load, report failure (the lines before the error still count).
  mpFileParser->AddFile(path, kJQCommandFileRequired | kJQCommandFileWatch);
  const bool ok = mpFileParser->ParseFileList();
  // Sorted even after a failed run, because entries added before the error stay in use and the
  // lookup needs them in order.
  mpLODParser->SortTable();
  return ok;
}

bool cLODSettings::Reload() {
  if (!mpFileParser || !mpLODParser || !mpFileParser->IsDirty()) return false;
  const bool ok = mpFileParser->ParseFileList();
  mpLODParser->SortTable();
  return ok;
}

sint32 cLODSettings::GetLODLevel(float32 width, float32 height) {
  if (!mpLODParser || mpLODParser->GetTable().empty()) return 0;
  const auto& table = mpLODParser->GetTable();
  // The larger side decides. With thresholds 64 (level 2) and 256 (level 1), a 100.9 by 50 shape
  // gives 100 and gets level 1 from the 256 entry; a size of 300 lies past the end and takes the
  // last entry's level, again 1.
  const sint32 s = std::max(Truncate(width), Truncate(height));
  auto it = std::lower_bound(table.begin(), table.end(), s,
                             [](const cLODParser::sEntry& e, sint32 size) { return e.size < size; });
  return it != table.end() ? it->level : table.back().level;
}

bool cLODSettings::IsEnabled() { return mbUseLODs && mpLODParser && !mpLODParser->GetTable().empty(); }

void cLODSettings::RefreshScenes() {
  cISceneGraphSystem* system = nullptr;
  if (!JQLookupService(kSceneGraphService, kIIDSceneGraphSystem, reinterpret_cast<void**>(&system)) || !system)
    return;
  cJQRefPtr<cISceneGraphSystem> hold;
  hold.Attach(system);
  cJQIteratorRange range;
  system->GetSceneIterator(range);
  std::vector<cJQRefPtr<cCompositionTreeNode>> nodes;
  for (; !range.AtEnd(); range.Next()) {
    auto* scene = static_cast<cPartitionNode*>(reinterpret_cast<void*>(range.Current()));
    auto* search = dynamic_cast<cISceneNodeSearch*>(scene);
    if (!search) continue;
    // The vector is reused for both searches and all scenes, so it is emptied before each one.
    nodes.clear();
    search->FindNodesByInterface(kIIDShapeRefNode, nodes);
    for (auto& node : nodes) {
      auto* parts = dynamic_cast<cIShapeRefParts*>(node.get());
      if (!parts) continue;
      for (uint32 i = 0; i < parts->GetPartCount(); ++i)
        if (cILODRefreshable* part = parts->GetPart(i)) part->RefreshLOD();
    }
    nodes.clear();
    search->FindNodesByInterface(kIIDBoundedNode, nodes);
    for (auto& node : nodes) {
      cINodeExtension* start = nullptr;
      // Walks the node's skins: each search resumes from the extension after the skin just
      // handled, with null meaning the head of the chain.
      for (;;) {
        cISkin* skin = nullptr;
        if (!node->FindExtension(kIIDSkinExtension, reinterpret_cast<void**>(&skin), start) || !skin) break;
        cJQRefPtr<cISkin> held;
        held.Attach(skin);
        for (uint32 i = 0; i < skin->GetPairCount(); ++i)
          if (auto* second = dynamic_cast<cILODRefreshable*>(skin->GetPairSecond(i))) second->RefreshLOD();
        cINodeExtension* extension = nullptr;
        if (!skin->QueryInterface(kIIDExtension, reinterpret_cast<void**>(&extension)) || !extension) break;
        start = extension->GetNext();
        extension->Release();  // the node's chain keeps it
        // A null start would search from the head again and never finish, so the end of the chain
        // has to leave the loop.
        if (!start) break;
      }
    }
  }
}

bool IsLODEnabled(sint32* override) {
  static sJQServiceCache<cISceneGraphSystem> cache;
  cISceneGraphSystem* system = JQCachedService(cache, kSceneGraphService, kIIDSceneGraphSystem);
  auto* settings = system ? dynamic_cast<cILODSettings*>(system->GetLODSettings()) : nullptr;
  if (!settings || !settings->IsEnabled()) return false;
  if (override) {
    // No forced level is -1 inside the settings but 0 for the caller, whose variable is left
    // untouched when the function returns false.
    const sint32 o = settings->GetOverride();
    *override = o == -1 ? 0 : o;
  }
  return true;
}
