#pragma once
// The debug display: components register live data with cJQRTDService
// (class kJQRTDServiceClassID, service kServiceIdProduct, interface
// cIJQRTDService); cJQWinDebugDisplay (class kJQWinDebugDisplayClassID)
// listens to the service's announcements and keeps one entry window per
// registration, stacked top to bottom: a text line (cJQWinRTDEntry) per text
// object, a thin stacked bar (cJQWinRTDGraphEntry) per set of numbers. The
// service and the windows only point at the registered data.
#include <list>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "framework/core/JQValueMessage.h"
#include "ui/window/JQWin.h"

class cIJQFont;
class cIJQDrawSurface;

constexpr uint32 kIIDJQRTDService = kIIDProductService;  // 0x6054A2FB
constexpr sint32 kRTDServicePriority = 4000000;
constexpr uint32 kRTDMsgEntriesChanged = 0x428E9072;
constexpr uint32 kRTDMsgShow = 0x628FF806;
constexpr uint32 kRTDMsgHide = 0xE28FF811;
constexpr uint32 kDebugDisplayWindowID = 0x4AAB9145;
// The bar palette's size: a graph entry has at most this many values.
constexpr uint32 kRTDGraphMaxValues = 16;

enum : uint8 { kRTDEntryText = 0, kRTDEntryGraph = 1, kRTDEntryValue = 2 };

// A registration (counted; the service's list holds one reference).
class cJQRTDRecord {
 public:
  uint8 kind = kRTDEntryText;
  cIJQString* text = nullptr;  // not counted
  const float32* values = nullptr;
  uint32 count = 0;
  cIJQString** labels = nullptr;
  uint32 labelCount = 0;
  std::vector<float32> lastValues;
  std::vector<cJQString> labelTexts;

  void AddRef() { ++mnRefs; }
  // Deletes the record when the count is below 2.
  void Release();
  // True when the values moved by more than 1.0 since the last call (or
  // their number changed); the last values are then taken over.
  bool ValuesChanged();

 private:
  ~cJQRTDRecord();
  friend class cJQRTDService;
  uint8 mnRefs = 1;
};

class cIJQRTDService : public cIJQUnknown {
 public:
  virtual bool Show() = 0;
  virtual bool Hide() = 0;
  virtual bool IsShown() = 0;
  virtual bool AddTextEntry(cIJQString* text) = 0;
  virtual bool RemoveTextEntry(cIJQString* text) = 0;
  virtual bool AddGraphEntryLabelled(const float32* values, uint32 count, cIJQString** labels,
                                     uint32 labelCount) = 0;
  virtual bool AddGraphEntry(const float32* values, uint32 count) = 0;
  virtual bool RemoveGraphEntry(const float32* values) = 0;
  virtual bool AddValueEntryLabelled(const float32* values, uint32 count, cIJQString** labels,
                                     uint32 labelCount) = 0;
  virtual bool AddValueEntry(const float32* values, uint32 count) = 0;
  virtual bool RemoveValueEntry(const float32* values) = 0;
  // The records in order (no references added).
  virtual const std::list<cJQRTDRecord*>& GetRecords() = 0;

 protected:
  ~cIJQRTDService() = default;
};

class cJQRTDService : public cJQSystemService, public cIJQRTDService {
 public:
  cJQRTDService();
  ~cJQRTDService() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQSystemService::AddRef(); }
  uint32 Release() override { return cJQSystemService::Release(); }
  bool Start() override;
  bool Stop() override;

  bool Show() override;
  bool Hide() override;
  bool IsShown() override { return mbShown; }
  bool AddTextEntry(cIJQString* text) override;
  bool RemoveTextEntry(cIJQString* text) override;
  bool AddGraphEntryLabelled(const float32* values, uint32 count, cIJQString** labels, uint32 labelCount) override;
  bool AddGraphEntry(const float32* values, uint32 count) override;
  bool RemoveGraphEntry(const float32* values) override;
  bool AddValueEntryLabelled(const float32* values, uint32 count, cIJQString** labels, uint32 labelCount) override;
  bool AddValueEntry(const float32* values, uint32 count) override;
  bool RemoveValueEntry(const float32* values) override;
  const std::list<cJQRTDRecord*>& GetRecords() override { return mRecords; }

 private:
  bool AddNumbers(uint8 kind, const float32* values, uint32 count, cIJQString** labels, uint32 labelCount);
  bool Remove(uint8 kind, const void* key);
  void Announce(uint32 type, bool post);
  cIJQValueMessageServer* Values();

  bool mbShown = false;
  cIJQValueMessageServer* mpValues = nullptr;  // counted
  std::list<cJQRTDRecord*> mRecords;
};

// The values all displays share.
struct sJQRTDShared {
  uint32 textColor = 0, black = 0;
  bool colorsSet = false;
  uint16 textWidth = 384;
  uint16 lineHeight = 15;
  sint32 graphHeight = 4;
  bool shown = false;
  bool outline = false;
  bool paletteMade = false;
  uint32 palette[kRTDGraphMaxValues] = {};
};
sJQRTDShared& JQRTDShared();

class cJQWinRTDEntry : public cJQWin {
 public:
  explicit cJQWinRTDEntry(cJQRTDRecord* record);
  ~cJQWinRTDEntry() override;
  bool Create() override;
  bool Destroy() override;
  bool Draw() override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;

  cJQRTDRecord* GetRecord() const { return mpRecord; }
  void SetFontFace(const cJQString& face) { msFace = face; }
  void SetWidthLimit(sint32 limit) { mnWidthLimit = limit; }
  sint32 GetWidestText() const { return mnWidest; }

 protected:
  void DrawOutline(cIJQDrawSurface* target);
  cJQRTDRecord* mpRecord = nullptr;   // counted
  cIJQDrawSurface* mpSurface = nullptr;  // counted (graph entries)
  sint32 mnWidthLimit = 0;
  sint32 mnWidest = 0;
  cIJQFont* mpFont = nullptr;  // counted
  cJQString msFace;
};

class cJQWinRTDGraphEntry : public cJQWinRTDEntry {
 public:
  explicit cJQWinRTDGraphEntry(cJQRTDRecord* record);
  bool Create() override;
  bool Draw() override;
  cIJQDrawSurface* GetSurface() const { return mpSurface; }
  // How often the bars were drawn into the surface.
  uint32 GetRedrawCount() const { return mnRedraws; }

 private:
  uint32 mnRedraws = 0;
};

class cJQWinDebugDisplay : public cJQWin {
 public:
  cJQWinDebugDisplay();
  ~cJQWinDebugDisplay() override;

  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  void Show() override;
  bool Draw() override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;

  virtual void SetTitle(const cIJQString& text) { msTitle.Assign(text); }
  virtual void SetGrowUpward(bool on) { mbGrowUpward = on; }
  virtual void Rebuild();

  bool OnValueMessage(cJQValueMessage* message);
  bool IsShownFlag() const { return mbShown; }
  const std::vector<cJQWinRTDEntry*>& GetEntries() const { return mEntries; }

 private:
  class cListener final : public cIJQValueMessageListener {
   public:
    explicit cListener(cJQWinDebugDisplay* owner) : mpOwner(owner) {}
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 2; }
    uint32 Release() override { return 1; }
    bool DoMessage(cJQValueMessage* message) override { return mpOwner->OnValueMessage(message); }

   private:
    cJQWinDebugDisplay* mpOwner;
  };
  void Listen(bool on);
  void Resize(sint32 delta);

  bool mbShown = false;
  bool mbGrowUpward = true;
  cIJQRTDService* mpService = nullptr;  // counted
  cJQString msTitle;
  sint32 mnEntryWidth = 0;
  cJQString msFace{"Arial, Arial MT"};
  std::vector<cJQWinRTDEntry*> mEntries;  // counted
  cListener mListener{this};
  bool mbListening = false;
};

cIJQUnknown* JQNewRTDService();
cIJQUnknown* JQNewWinDebugDisplay();
