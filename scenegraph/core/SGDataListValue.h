#pragma once
// cDataListValue: a named, typed value that can also be a list of further
// values, so that a tree of them carries free-form data (numbers, vectors,
// quaternions, strings, byte blobs). It reads and writes itself in three
// forms: through the scene-graph resource streams, through framework binary
// streams (the same bytes), and as indented text lines.
//
// Stored form: type byte, name (base-128 length and bytes), then the payload
// of the type (a List: u32 count and the children in this same form; a
// ByteArray: u32 count and the bytes). A lone Undefined value writes nothing;
// inside a List it writes its type byte and name, so that the count matches.
//
// The readers check every count against the bytes the stream has left, bound
// the nesting and read into a fresh tree: a failed read leaves the value as
// it was.
#include <string>
#include <vector>

#include "framework/util/JQStream.h"
#include "scenegraph/core/SGObject.h"
#include "scenegraph/core/SGResource.h"

class cJQOTextStream;
class cIJQString;

constexpr uint32 kClsidDataListValue = 0x6A7B33C3;
constexpr uint32 kIIDDataListValue = 0x6A7B33BB;

// Lists nest no deeper than this when read (binary or text).
constexpr uint32 kMaxDataListDepth = 128;

enum eDataListType : uint32 {
  kDataListUndefined = 0,
  kDataListBool = 1,
  kDataListSint32 = 2,
  kDataListFloat32 = 3,
  kDataListVector2f = 4,
  kDataListVector3f = 5,
  kDataListString = 6,
  kDataListList = 7,
  kDataListQuaternionf = 8,
  kDataListByteArray = 9,
};

// The type's name in the text form ("Undefined", "Bool", ...), null past 9.
const char* GetDataListTypeName(uint32 type);

class cDataListValue final : public cSGObject {
 public:
  cDataListValue() = default;

  // kIIDDataListValue with the value, then the attribute-object ids.
  bool QueryInterface(uint32 iid, void** out) override;

  const char* GetName() const { return msName.c_str(); }
  void SetName(const char* text) { msName = text ? text : ""; }
  uint32 GetType() const { return mnType; }

  bool Write(cISGResourceWriter& out) const;
  bool Read(cISGResourceReader& in);
  bool WriteStream(cJQOStream& out) const;
  bool ReadStream(cJQIStream& in);
  // One line per value (nothing for an Undefined one), children indented by
  // three more spaces.
  bool WriteText(cJQOTextStream& out, uint32 indent) const;
  // Reads one value (a List: its lines and its children's) through the
  // stream's string read, one line per call.
  bool ReadText(cJQIStream& in);

  void SetBool(bool v);
  bool GetBool() const;
  void SetSint32(sint32 v);
  sint32 GetSint32() const;
  void SetFloat32(float32 v);
  float32 GetFloat32() const;
  void SetVector2f(const float32 v[2]);
  void GetVector2f(float32 out[2]) const;
  void SetVector3f(const float32 v[3]);
  void GetVector3f(float32 out[3]) const;
  // x, y, z, w.
  void SetQuaternionf(const float32 v[4]);
  void GetQuaternionf(float32 out[4]) const;
  // Null leaves the storage empty (GetString then answers null).
  void SetString(const char* text);
  const char* GetString() const;
  void SetByteArray(const void* data, uint32 count);
  // Null and 0 when empty.
  const uint8* GetByteArray(uint32& count) const;
  // The type becomes List; the children are kept.
  void SetList();

  // Null at or past the end; no reference added.
  cDataListValue* GetChild(uint32 index) const;
  sint32 IndexOfChild(const cDataListValue* value) const;
  // Exact (case-sensitive) match; -1 when none.
  sint32 IndexOfChildByName(const char* name) const;
  // Appends with a reference; the new index.
  uint32 AddChild(cDataListValue* value);
  void RemoveChildAt(uint32 index);
  void RemoveChild(const cDataListValue* value);
  uint32 GetChildCount() const { return uint32(mChildren.size()); }

  // A new value (count 0) with this one's name, type, value and, for a List,
  // copies of its children.
  cDataListValue* DeepCopy() const;

 protected:
  ~cDataListValue() override { ReleaseChildren(); }

 private:
  template <class tOut>
  bool WriteBinary(tOut& out, bool inList) const;
  template <class tIn>
  bool ReadBinary(tIn& in, uint32 depth);
  bool ReadTextLine(cJQIStream& in, uint32 depth);
  void SetScalar(uint32 type, const void* data, uint32 size);
  void ReadScalar(void* out, uint32 size) const;
  void ReleaseChildren();
  void SwapWith(cDataListValue& other);

  std::string msName;
  uint32 mnType = kDataListUndefined;
  std::vector<uint8> mStorage;
  std::vector<cDataListValue*> mChildren;  // counted
};

// A new value through the COM object (class kClsidDataListValue), made
// directly when the class is not registered; one reference.
cDataListValue* NewDataListValue();
