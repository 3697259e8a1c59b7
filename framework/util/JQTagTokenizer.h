#pragma once
// The tag tokenizer: reads a small angle-bracket markup whose tag and
// attribute names are numbers or predefined symbols, and drives document, tag
// and complete-tag handlers. It builds no tree and knows no closing tags.
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "framework/util/JQResourceRecord.h"

class cIJQString;
class cJQVariant;

constexpr uint32 kIIDJQTagTokenizer = 0x5A2C1570;
constexpr uint32 kIIDJQTagAttributeMap = 0x1A2BDEBB;
constexpr uint32 kIIDJQTagDocumentHandler = 0x1A2BDEB8;
constexpr uint32 kIIDJQTagHandler = 0x1A2BDEB9;
constexpr uint32 kIIDJQTagListHandler = 0x1A2BDEBA;
constexpr uint32 kClsidJQTagTokenizer = 0xBA2E7953;
constexpr uint32 kClsidJQTagAttributeMap = 0xBA2E7954;
constexpr uint32 kJQTagTokenizerDirectorID = 0xFA2E78C2;

class cJQTagTokenizer;

// (attribute number, value or null) in the order written.
using JQTagAttributeList = std::vector<std::pair<uint32, cJQRefPtr<cIJQUnknown>>>;

// An attribute as written, read in place: what its entry in the attribute
// list holds, without the value object (see cIJQTagListHandler::TakesViews).
struct sJQTagAttributeView {
  enum eKind : uint8 {
    kNone = 0,    // written without "=": the list holds null
    kNumber = 1,  // a word of digits: the list holds a 32-bit number variant
    kText = 2,    // a quoted text or another word: the list holds a char-array variant
    kObject = 3,  // the list holds this object (a word's defined object, or any list value)
  };
  uint32 id = 0;
  eKind kind = kNone;
  uint32 number = 0;
  // The text's bytes (entities replaced), valid while the tag's
  // attributes are.
  std::string_view text;
  // Not counted: held by the tokenizer (or the list) while the view is valid.
  cIJQUnknown* object = nullptr;
};
// The views of a tag's attributes, in the order written.
class cJQTagAttributeViews {
 public:
  cJQTagAttributeViews() = default;
  explicit cJQTagAttributeViews(size_t count) { Resize(count); }
  cJQTagAttributeViews(cJQTagAttributeViews&& other) noexcept
      : mp(std::move(other.mp)), mnSize(std::exchange(other.mnSize, 0)), mnRoom(std::exchange(other.mnRoom, 0)) {}
  cJQTagAttributeViews& operator=(cJQTagAttributeViews&& other) noexcept {
    mp = std::move(other.mp);
    mnSize = std::exchange(other.mnSize, 0);
    mnRoom = std::exchange(other.mnRoom, 0);
    return *this;
  }
  cJQTagAttributeViews(const cJQTagAttributeViews&) = delete;
  cJQTagAttributeViews& operator=(const cJQTagAttributeViews&) = delete;

  const sJQTagAttributeView* begin() const { return mp.get(); }
  const sJQTagAttributeView* end() const { return mp.get() + mnSize; }
  size_t size() const { return mnSize; }
  bool empty() const { return mnSize == 0; }
  const sJQTagAttributeView& operator[](size_t i) const { return mp[i]; }
  sJQTagAttributeView& operator[](size_t i) { return mp[i]; }
  sJQTagAttributeView& back() { return mp[mnSize - 1]; }
  // A new last view of the attribute, holding nothing.
  sJQTagAttributeView& Add(uint32 id) {
    if (mnSize == mnRoom) [[unlikely]]
      Grow(mnRoom * 2 + 16);
    sJQTagAttributeView& view = mp[mnSize++];
    view = sJQTagAttributeView();
    view.id = id;
    return view;
  }
  void Resize(size_t count) {
    if (count > mnRoom) Grow(count);
    for (size_t i = mnSize; i < count; ++i) mp[i] = sJQTagAttributeView();
    mnSize = count;
  }
  void Clear() { mnSize = 0; }

 private:
  void Grow(size_t room);
  std::unique_ptr<sJQTagAttributeView[]> mp;
  size_t mnSize = 0;
  size_t mnRoom = 0;
};
using JQTagAttributeViews = cJQTagAttributeViews;
// The views of a list's entries (each value an object, or none), valid while
// the list lives and is not changed.
JQTagAttributeViews JQTagAttributeViewsOf(const JQTagAttributeList& list);

class cIJQTagDocumentHandler : public cIJQUnknown {
 public:
  virtual void StartDocument(cJQTagTokenizer* tokenizer) = 0;
  virtual void EndDocument(cJQTagTokenizer* tokenizer, bool success) = 0;
  virtual void Text(cJQTagTokenizer* tokenizer, const cIJQString& text) = 0;
  // False for a handler whose Text does nothing: the tokenizer then does not
  // call it (asked when the handler is set).
  virtual bool TakesText() const { return true; }

 protected:
  ~cIJQTagDocumentHandler() = default;
};

class cIJQTagHandler : public cIJQUnknown {
 public:
  virtual void BeginTag(cJQTagTokenizer* tokenizer, uint32 tag) = 0;
  virtual void EndTag(cJQTagTokenizer* tokenizer, uint32 tag) = 0;
  // value: usually a cJQVariant; an object defined under the written name is
  // passed as it is; null for an attribute written without "=".
  virtual void Attribute(cJQTagTokenizer* tokenizer, uint32 attribute, cIJQUnknown* value) = 0;
  // False for a handler whose Attribute does nothing (one that reads a tag's
  // attributes from its complete list): the tokenizer then does not call it
  // (asked when the handler is set).
  virtual bool TakesAttributes() const { return true; }

 protected:
  ~cIJQTagHandler() = default;
};

class cIJQTagListHandler : public cIJQUnknown {
 public:
  virtual void TagComplete(cJQTagTokenizer* tokenizer, uint32 tag,
                           const JQTagAttributeList& attributes) = 0;
  // True for a handler that reads a tag's attributes in place: the tokenizer
  // then calls TagCompleteViews instead of TagComplete, and makes the list
  // (its value objects) only when the handler asks for it
  // (cJQTagTokenizer::AttributeList). Asked when the handler is set.
  virtual bool TakesViews() const { return false; }
  // The views are valid during the call. By default the list is made and
  // handed to TagComplete.
  virtual void TagCompleteViews(cJQTagTokenizer* tokenizer, uint32 tag, const JQTagAttributeViews& attributes);

 protected:
  ~cIJQTagListHandler() = default;
};

// Opens the record of a resource key and closes it again; the resource
// manager provides it (mode 0 reads).
class cIJQResourceRecordOpener {
 public:
  virtual bool OpenRecord(const cJQResourceKey& key, cIJQUnknown** record, uint32 mode) = 0;
  virtual void CloseRecord(const cJQResourceKey& key, cIJQUnknown* record) = 0;
  // Reads the whole record into out, followed by a zero byte (out is resized
  // to hold both). An opener that cannot read a record in one go answers
  // false, and the record is opened and read through its stream instead.
  virtual bool ReadRecordText(const cJQResourceKey& key, std::vector<char>& out) {
    (void)key;
    (void)out;
    return false;
  }

 protected:
  ~cIJQResourceRecordOpener() = default;
};
// The process's record opener for ParseResource (none until the resource
// manager sets one).
void JQSetResourceRecordOpener(cIJQResourceRecordOpener* opener);
cIJQResourceRecordOpener* JQGetResourceRecordOpener();

// A name with its case-insensitive hash, computed once for a lookup through
// several tables.
struct sJQTagName {
  std::string_view text;
  size_t hash;
  uint64 head[2] = {0, 0};  // the first sixteen bytes, case folded, zero padded
  explicit sJQTagName(std::string_view name);
};

// Case-insensitive symbol table from a name to a counted object.
class cJQTagAttributeMap final : public cJQUnknown {
 public:
  cJQTagAttributeMap();
  ~cJQTagAttributeMap() override;
  bool QueryInterface(uint32 iid, void** out) override;
  // A new 32-bit integer variant; false (and nothing changes) when the name exists.
  bool DefineValue(const char* name, uint32 value);
  bool DefineObject(const char* name, cIJQUnknown* object);
  // Room for `count` names (a table filled in one go).
  void Reserve(uint32 count);
  bool Remove(const char* name);
  // Hands the object out with a new reference.
  bool Lookup(const char* name, cIJQUnknown** out);
  // The same without a new reference (the object lives while it is defined).
  cIJQUnknown* Find(std::string_view name) const;
  cIJQUnknown* Find(const sJQTagName& name) const;
  // The same, and the variant when the object is one DefineValue made (null
  // otherwise).
  cIJQUnknown* Find(const sJQTagName& name, cJQVariant** madeValue) const;
  bool Clear();
  // Counts every change of the names (a define, a removal, a clear), so that
  // a holder of a built table can tell whether it is still as built.
  uint32 ChangeCount() const { return mnChanges; }
  // A number no other table of the process has had (tables that come and
  // go at one address are told apart by it).
  uint64 Serial() const { return mnSerial; }
  // Counts every change of any table of the process.
  static uint64 AnyChangeCount() { return gnAnyChange.load(std::memory_order_relaxed); }
  // Whether any name begins with a digit (a number written in a script is
  // looked up only in the tables that have such names).
  bool HasDigitNames() const { return mnDigitNames != 0; }

 private:
  // Names hashed and compared without regard to ASCII letter case, in an
  // open-addressed table (linear probing, a power-of-two number of slots at
  // most half taken): a look-up is a masked index and, mostly, one slot, and
  // is made without making a string.
  struct sSlot {
    size_t hash = 0;
    uint64 head[2] = {0, 0};  // as in sJQTagName
    std::string name;
    cIJQUnknown* object = nullptr;  // counted; null for a free or removed slot
    cJQVariant* madeValue = nullptr;  // the object, when DefineValue made it
    bool removed = false;           // a removed name: probing goes on past it
  };
  static bool SameName(std::string_view a, std::string_view b);
  // The slot holding the name, or null.
  sSlot* FindSlot(const sJQTagName& name) const;
  // Re-seats every name into `slots` slots (a power of two).
  void Rehash(size_t slots);
  std::vector<sSlot> mSlots;
  uint32 mnUsed = 0;     // names held
  uint32 mnRemoved = 0;  // removed slots still on probe paths
  uint32 mnDigitNames = 0;  // names held that begin with a digit
  uint32 mnChanges = 0;
  uint64 mnSerial;
  static std::atomic<uint64> gnAnyChange;
};

class cJQTagTokenizer final : public cJQUnknown {
 public:
  cJQTagTokenizer();
  ~cJQTagTokenizer() override;
  bool QueryInterface(uint32 iid, void** out) override;

  bool SetHandler(cIJQUnknown* handler);
  bool SetUserObject(cIJQUnknown* object);
  cIJQUnknown* GetUserObject() const { return mpUser; }
  bool ParseText(const cIJQString& text);
  bool ParseFile(const char* path);
  bool ParseResource(const cJQResourceKey& key);
  bool DefineValue(const char* name, uint32 value);
  bool DefineObject(const char* name, cIJQUnknown* object);
  bool Undefine(const char* name);
  bool ClearSymbols();
  bool PushSymbols(cJQTagAttributeMap* table);
  bool PopSymbols();

  // Parses zero-terminated text (ParseText reads through it).
  bool ParseMarkup(const char* text);
  // Called by a handler: the text being read stops after the current
  // callback and ends as failed (as a syntax error would). False when no
  // text is being read.
  bool Abort();
  bool IsParsing() const { return mnState != 0; }
  // During TagCompleteViews: the attribute list of the tag, as TagComplete
  // would have been given it (made on the first call for the tag). Otherwise
  // the list of the last tag, while it is kept.
  const JQTagAttributeList& AttributeList();

 private:
  enum Kind { kText = 0, kWord = 1, kOpen = 2, kClose = 3, kEquals = 4 };
  // Parses zero-terminated text whose terminator is followed by fifteen
  // readable bytes (the shared step of the parse calls).
  bool ParsePadded(const char* text);
  // ParsePadded's reading, in the view mode or not.
  template <bool kViews>
  bool ParseTags(const char* text);
  // The token is a view into the text (or into mDecoded when entities were
  // replaced), valid until the next call.
  bool NextToken(const char*& read, bool textMode, Kind& kind, std::string_view& token);
  bool Lookup(std::string_view name, cIJQUnknown** out);
  // The object defined under the name (a word of the text: never empty) in
  // the topmost table that has it, not counted (the table holds it), or null.
  cIJQUnknown* FindSymbol(std::string_view name) const;
  cIJQUnknown* FindSymbol(std::string_view name, cJQVariant** madeValue) const;
  bool ResolveNumber(std::string_view word, uint32& number);
  cIJQUnknown* MakeValue(Kind kind, std::string_view token);
  // A value for an attribute (a text or a number), with one reference for
  // the caller: a new variant, or one of that kind kept from an earlier tag
  // when no one else holds it (still holding its old value: the caller sets
  // the new one).
  cJQVariant* NewValue(bool text, size_t length = 0);
  cJQVariant* MakeVariant();  // a new one, held by the tokenizer
  void RecycleValues();
  // Values made for attributes of one kind: the first `used` were handed
  // out since the attributes were last cleared, the rest are ready for
  // reuse. The tokenizer holds one reference to each.
  struct sValuePool {
    std::vector<cJQVariant*> values;
    size_t used = 0;
  };
  // Keeps the values of the pool that only the tokenizer still holds
  // (emptied unless still of the pool's kind), and lets go of the others.
  static void Recycle(sValuePool& pool, uint16 kind);
  template <bool kViews>
  void CommitAttribute();
  template <bool kViews>
  void EndTagIfOpen();
  template <bool kViews>
  void ClearTagAttributes();
  void ClearAttributes();
  // The value of an attribute as a view (the view mode's MakeValue), made
  // in the last view.
  void MakeView(Kind kind, std::string_view token);
  // The object the list holds for a view, with one reference for the caller.
  cIJQUnknown* ValueOfView(const sJQTagAttributeView& view);
  // Lets go of the object a view of the tokenizer holds.
  static void ReleaseView(sJQTagAttributeView& view) {
    if (view.kind == sJQTagAttributeView::kObject && view.object) view.object->Release();
    view.kind = sJQTagAttributeView::kNone;
    view.object = nullptr;
  }
  __attribute__((noinline)) void CommitViewToHandler();
  void ClearViews();
  // Notes that the view at the index holds an object (ClearViews lets go of
  // those only).
  void NoteObjectView(size_t index) {
    if (index < 64) [[likely]]
      mnObjectViews |= uint64(1) << index;
    else
      mbManyObjectViews = true;
  }

  cIJQTagDocumentHandler* mpDocument = nullptr;
  cIJQTagHandler* mpTag = nullptr;
  cIJQTagListHandler* mpList = nullptr;
  // The handlers' Text and Attribute, when they take them.
  cIJQTagDocumentHandler* mpTextHandler = nullptr;
  cIJQTagHandler* mpAttributeHandler = nullptr;
  // Handler references given up by SetHandler while a text is being read:
  // released when the text ends, so that a handler that replaces itself
  // from inside one of its calls lives until that call has returned.
  std::vector<cIJQUnknown*> mRetiredHandlers;
  std::vector<cJQTagAttributeMap*> mTables;
  cIJQUnknown* mpUser = nullptr;
  sint32 mnState = 0;  // 0 while no text is being read
  uint32 mnTag = 0;
  bool mbTagOpen = false;
  bool mbPending = false;
  bool mbAborted = false;
  uint32 mnAttribute = 0;  // the pending attribute (in the view mode its view has it)
  cIJQUnknown* mpValue = nullptr;
  JQTagAttributeList mAttributes;
  // The view mode: the list handler takes views and no handler takes
  // attributes one by one (set with the handler); for the text being read
  // (or last read), as it was when the reading began.
  bool mbViews = false;
  bool mbTagViews = false;
  bool mbListMade = false;  // mAttributes made from mViews for the tag
  // In the view mode the attribute being read (mbPending) is the last view.
  JQTagAttributeViews mViews;
  uint64 mnObjectViews = 0;        // bit i: view i may hold an object
  bool mbManyObjectViews = false;  // a view from the 65th on may hold one
  // Texts of the tag's views whose entities were replaced (not moved when
  // more are added).
  std::deque<std::string> mDecodedTexts;
  std::string mDecoded;  // a quoted text with its entities replaced
  // The text between tags handed to the document handler, set anew for
  // each call (a handler may read it only during the call).
  cJQString mText;
  // The text being read (a resource's, or a copy of one given), with the
  // padding after it; kept so that the next one mostly needs no new buffer.
  std::vector<char> mReadText;
  void KeepReadTextSmall();
  sValuePool mNumbers;
  sValuePool mTexts;      // short texts
  sValuePool mLongTexts;  // long texts
  // Recent look-ups of names up to sixteen bytes long: a script names the
  // same few keys again and again. An entry answers only over the table
  // stack it was made over (the same tables, by serial, in the same order)
  // while no table of the process has changed since.
  static constexpr size_t kMemoSets = 256;  // of two entries each
  static constexpr size_t kMemoStacks = 8;
  struct sMemo {
    // The name's bytes, zero padded: a word has no zero byte, so they give
    // its length too; and it is never empty, so {0, 0} is no entry.
    alignas(16) uint64 head[2] = {0, 0};
    uint64 when = 0;  // AnyChangeCount when made, times kMemoStacks, plus the stack's index
    // The object found (not counted: valid while the tables are unchanged),
    // or, with the lowest bit set, the variant a table's DefineValue made.
    uintptr_t found = 0;
  };
  // A set's two entries fill one cache line.
  struct alignas(64) sMemoSet {
    sMemo way[2];
  };
  static_assert(sizeof(sMemoSet) == 64);
  cIJQUnknown* FindInTables(std::string_view name, bool number, cJQVariant** madeValue) const;
  // FindSymbol's answer as the memo keeps it (sMemo::found): 0 for none.
  uintptr_t FindSymbolFound(std::string_view name) const;
  uintptr_t FindFoundInTables(std::string_view name, bool number) const;
  // A look-up the memo did not answer: the tables' answer, kept as the
  // set's first entry (the one it displaces goes second).
  uintptr_t FindAndRemember(std::string_view name, bool number, sMemo* set, uint64 head0, uint64 head1,
                            uint64 when) const;
  // Finds (or adds) the current stack among the known ones, after a table
  // was pushed on (or popped off) the one before, when no link between the
  // two stacks is known yet.
  void NoteStack(bool pushed);
  void EnterStack(uint32 index) {
    mnMemoStack = index;
    mbDigitNames = mMemoStacks[index].digitNames;
    mnDigitNamesChanges = mMemoStacks[index].digitNamesChanges;
  }
  // Whether any table of the stack holds a name that begins with a digit,
  // found again after any table has changed.
  bool StackHasDigitNames() const {
    if (mnDigitNamesChanges == cJQTagAttributeMap::AnyChangeCount()) return mbDigitNames;
    return FindDigitNames();
  }
  bool FindDigitNames() const;
  // The current stack's answer, and AnyChangeCount when it was found (~0:
  // not found yet).
  mutable uint64 mnDigitNamesChanges = ~uint64(0);
  mutable bool mbDigitNames = false;
  mutable std::vector<sMemoSet> mMemo;
  struct sMemoStack {
    std::vector<uint64> serials;  // of its tables, bottom first
    uint64 top = 0;               // the last serial
    uint32 below = ~0u;           // the index of the stack without its top table, when known
    mutable uint64 digitNamesChanges = ~uint64(0);  // as mnDigitNamesChanges, for this stack
    mutable bool digitNames = false;
  };
  std::vector<sMemoStack> mMemoStacks;
  uint32 mnMemoStack = 0;  // the current stack's index
};
