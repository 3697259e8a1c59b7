/*
 * Holds one node of a data tree: a type code with its payload as raw bytes in mStorage, or counted
 * child pointers in mChildren. The scalar, string and byte setters go through SetScalar, which
 * drops the children, while SetList keeps them. Binary reading and writing exist once, as the
 * templates WriteBinary and ReadBinary; four small adaptors give both kinds of stream the same
 * calls. WriteText and ReadTextLine do the same work for text, recursing into lists. Read,
 * ReadStream and ReadText parse into a new value and swap contents after success, so pointers to
 * this object stay good.
 */
#include "scenegraph/core/SGDataListValue.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "framework/core/JQCOM.h"
#include "framework/core/JQString.h"
#include "framework/util/JQTextStream.h"

namespace {

// The index is the type code, so the order must follow eDataListType: List is entry 7 and
// Quaternionf entry 8. ReadTextLine searches this table to turn a word back into a code.
const char* const kTypeNames[] = {"Undefined", "Bool",   "Sint32", "Float32",     "Vector2f",
                                  "Vector3f",  "String", "List",   "Quaternionf", "ByteArray"};
// Must equal the number of names above; it bounds both the lookup by code and the search by word.
constexpr uint32 kTypeCount = 10;

// Byte blocks are read in pieces of this size, so that a count read from a
// stream of unknown length allocates no more than the stream really holds
// (plus one piece).
constexpr uint32 kReadPiece = 64 * 1024;

// ---- binary sinks and sources over the two kinds of stream ----

struct sResourceOut {
  // The four adaptors are template arguments, so a call used by WriteBinary or ReadBinary has to
  // exist under the same name in both sinks or both sources.
  cISGResourceWriter& w;
  bool U8(uint8 v) { return w.WriteUint8(v); }
  bool U32(uint32 v) { return w.WriteUint32(v); }
  bool F32(float32 v) { return w.WriteFloat(v); }
  // A count of 0 succeeds without a call, so the possibly null data pointer of an empty vector
  // does not reach the writer.
  bool Bytes(const void* p, uint32 n) { return n == 0 || w.WriteBytes(p, n); }
  bool Str(const char* text, uint32 n) { return w.WriteString(text, n); }
};

struct sStreamOut {
  cJQOStream& s;
  bool U8(uint8 v) { return s.WriteUInt8(v); }
  bool U32(uint32 v) { return s.WriteUInt32(v); }
  bool F32(float32 v) { return s.WriteFloat32(v); }
  bool Bytes(const void* p, uint32 n) { return n == 0 || s.WriteBytes(p, n); }
  // The length prefix is written here by hand, whereas the resource writer's WriteString gets text
  // and length in one call.
  bool Str(const char* text, uint32 n) { return JQWriteVarUInt(s, n) && Bytes(text, n); }
};

struct sResourceIn {
  cISGResourceReader& r;
  bool U8(uint8& v) { return r.ReadUint8(v); }
  bool U32(uint32& v) { return r.ReadUint32(v); }
  bool F32(float32& v) { return r.ReadFloat(v); }
  bool Bytes(void* p, uint32 n) { return n == 0 || r.ReadBytes(p, n); }
  uint64 Left() { return r.BytesLeft(); }
  // Decodes a base-128 length, low seven bits first; a set top bit means another byte follows.
  // Bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300. The shift test refuses a sixth byte, so a
  // run of continuation bytes cannot loop on.
  bool Length(uint32& n) {
    n = 0;
    for (int shift = 0;; shift += 7) {
      uint8 b = 0;
      if (shift > 28 || !U8(b)) return false;
      n |= uint32(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
  }
};

struct sStreamIn {
  cJQIStream& s;
  // A read counts as good when the call succeeds and the stream carries no error, so an error left
  // by an earlier read also stops the parse here.
  bool U8(uint8& v) { return s.ReadUInt8(v) && !s.HasError(); }
  bool U32(uint32& v) { return s.ReadUInt32(v) && !s.HasError(); }
  bool F32(float32& v) { return s.ReadFloat32(v) && !s.HasError(); }
  bool Bytes(void* p, uint32 n) { return n == 0 || (s.ReadBytes(p, n) && !s.HasError()); }
  // Only the scene graph's record adaptor knows how much is left.
  uint64 Left() {
    auto* adaptor = dynamic_cast<cSGStreamAdaptor*>(&s);
    // With an unknown length the answer is the largest uint64, which lets the checks against
    // Left() pass. ReadBlock's piecewise growth is then what limits the memory taken.
    return adaptor ? adaptor->BytesLeft() : ~uint64(0);
  }
  bool Length(uint32& n) { return JQReadVarUInt(s, n) && !s.HasError(); }
};

// n bytes after a check against what is left, in pieces.
template <class tIn>
bool ReadBlock(tIn& in, uint32 n, std::vector<uint8>& out) {
  out.clear();
  // Refuses an oversized count before anything is allocated, where the source knows its length.
  if (n > in.Left()) return false;
  while (out.size() < n) {
    const size_t at = out.size();
    // For n = 150000 the pieces are 65536, 65536 and 18928. If the stream ends early, the read of
    // the current piece fails and the later ones are not allocated.
    const uint32 piece = std::min<uint32>(kReadPiece, uint32(n - at));
    out.resize(at + piece);
    if (!in.Bytes(out.data() + at, piece)) return false;
  }
  return true;
}

// ---- text helpers ----

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  // Text made of blanks alone leaves b equal to e and yields an empty string.
  return s.substr(b, e - b);
}

// The front word of s from pos: up to the next space, which is consumed; the
// rest of the text when no space follows.
std::string NextWord(const std::string& s, size_t& pos) {
  if (pos >= s.size()) return std::string();
  const size_t space = s.find(' ', pos);
  std::string word = s.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
  // On "Sint32 speed = 5" successive calls give "Sint32", "speed" and "=", with pos at 7, 13 and
  // 15. Two spaces in a row give an empty word, since just one is consumed.
  pos = space == std::string::npos ? s.size() : space + 1;
  return word;
}

// "%d": leading blanks, a sign and at least one digit; what follows the
// digits is ignored. Values outside 32 bits do not convert.
bool ParseInt(const std::string& s, sint32& out) {
  const char* p = s.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  const long long v = std::strtoll(p, &end, 10);
  // The ERANGE test covers values beyond 64 bits and the comparisons those beyond 32: "3000000000"
  // fits a long long yet is refused. end == p means no digit was found.
  if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = sint32(v);
  return true;
}

bool WriteFloats(cJQOTextStream& out, const float32* v, uint32 n) {
  bool ok = true;
  // The separator has to stay a comma and a blank to suit the sscanf patterns in ReadTextLine.
  // After a failed write the loop stops.
  for (uint32 i = 0; ok && i < n; ++i) ok = (i == 0 || out.WriteCString(", ")) && out.WriteFloat32(v[i]);
  return ok;
}

}  // namespace

const char* GetDataListTypeName(uint32 type) { return type < kTypeCount ? kTypeNames[type] : nullptr; }

cDataListValue* NewDataListValue() {
  void* p = nullptr;
  // The void pointer can be cast straight to cDataListValue because QueryInterface stores exactly
  // that type for this id.
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(kClsidDataListValue, kIIDDataListValue, &p) && p) return static_cast<cDataListValue*>(p);
  // A new value starts with count 0, so the AddRef gives the caller the one reference it has to
  // release.
  auto* value = new cDataListValue();
  value->AddRef();
  return value;
}

bool cDataListValue::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDDataListValue) {
    *out = this;
    AddRef();
    return true;
  }
  return cSGObject::QueryInterface(iid, out);
}

// ---------------------------------------------------------------- values

void cDataListValue::ReleaseChildren() {
  // The list is moved out first, so mChildren is already empty while the releases run and may
  // destroy whole subtrees.
  std::vector<cDataListValue*> children;
  children.swap(mChildren);
  for (cDataListValue* c : children) c->Release();
}

// Replaces type and bytes together and drops the children, so a value that stops being a list
// keeps none. The bytes are in the machine's own layout; the streams get them number by number
// instead.
void cDataListValue::SetScalar(uint32 type, const void* data, uint32 size) {
  mnType = type;
  mStorage.assign(static_cast<const uint8*>(data), static_cast<const uint8*>(data) + size);
  ReleaseChildren();
}

// Copies what the storage holds of `size` bytes; the rest reads as zero.
void cDataListValue::ReadScalar(void* out, uint32 size) const {
  // The stored type is not checked. GetVector3f on a Vector2f yields x, y and 0, and GetSint32 on
  // the Float32 1.0 yields its bit pattern, 1065353216. Callers that care compare GetType first.
  std::memset(out, 0, size);
  std::memcpy(out, mStorage.data(), std::min<size_t>(size, mStorage.size()));
}

void cDataListValue::SetBool(bool v) {
  const uint8 b = v ? 1 : 0;
  SetScalar(kDataListBool, &b, 1);
}
bool cDataListValue::GetBool() const {
  uint8 b;
  ReadScalar(&b, 1);
  return b != 0;
}
void cDataListValue::SetSint32(sint32 v) { SetScalar(kDataListSint32, &v, 4); }
sint32 cDataListValue::GetSint32() const {
  sint32 v;
  ReadScalar(&v, 4);
  return v;
}
void cDataListValue::SetFloat32(float32 v) { SetScalar(kDataListFloat32, &v, 4); }
float32 cDataListValue::GetFloat32() const {
  float32 v;
  ReadScalar(&v, 4);
  return v;
}
void cDataListValue::SetVector2f(const float32 v[2]) { SetScalar(kDataListVector2f, v, 8); }
void cDataListValue::GetVector2f(float32 out[2]) const { ReadScalar(out, 8); }
void cDataListValue::SetVector3f(const float32 v[3]) { SetScalar(kDataListVector3f, v, 12); }
void cDataListValue::GetVector3f(float32 out[3]) const { ReadScalar(out, 12); }
void cDataListValue::SetQuaternionf(const float32 v[4]) { SetScalar(kDataListQuaternionf, v, 16); }
void cDataListValue::GetQuaternionf(float32 out[4]) const { ReadScalar(out, 16); }

// The terminator is stored too: "abc" takes four bytes and "" takes one. That is how an empty text
// differs from a null one, which takes none.
void cDataListValue::SetString(const char* text) {
  if (text)
    SetScalar(kDataListString, text, uint32(std::strlen(text)) + 1);
  else
    SetScalar(kDataListString, nullptr, 0);
}

const char* cDataListValue::GetString() const {
  // The last byte must be zero, so that whoever scans the text stops inside mStorage. The pointer
  // returned is borrowed and ends with the next setter call.
  if (mStorage.empty() || mStorage.back() != 0) return nullptr;
  return reinterpret_cast<const char*>(mStorage.data());
}

void cDataListValue::SetByteArray(const void* data, uint32 count) {
  // Null data forces the count to 0, which keeps SetScalar from forming a range on a null pointer.
  SetScalar(kDataListByteArray, data, data ? count : 0);
}

const uint8* cDataListValue::GetByteArray(uint32& count) const {
  count = uint32(mStorage.size());
  return mStorage.empty() ? nullptr : mStorage.data();
}

// Scalar bytes are cleared so that none remain behind a list. Calling this on a value that is
// already a list changes nothing.
void cDataListValue::SetList() {
  mnType = kDataListList;
  mStorage.clear();
}

// ---------------------------------------------------------------- children

cDataListValue* cDataListValue::GetChild(uint32 index) const {
  return index < mChildren.size() ? mChildren[index] : nullptr;
}

sint32 cDataListValue::IndexOfChild(const cDataListValue* value) const {
  // Compares pointers, not contents, and answers the first position if a value was added twice.
  for (size_t i = 0; i < mChildren.size(); ++i)
    if (mChildren[i] == value) return sint32(i);
  return -1;
}

sint32 cDataListValue::IndexOfChildByName(const char* name) const {
  if (!name) return -1;
  // Unnamed children are skipped, so searching for "" finds nothing. With duplicate names the
  // lowest index wins.
  for (size_t i = 0; i < mChildren.size(); ++i)
    if (!mChildren[i]->msName.empty() && mChildren[i]->msName == name) return sint32(i);
  return -1;
}

uint32 cDataListValue::AddChild(cDataListValue* value) {
  if (!value) return uint32(-1);
  // The list takes its own reference and the caller keeps the one it had. A value with count 0,
  // such as a DeepCopy result, becomes owned by the list alone.
  value->AddRef();
  mChildren.push_back(value);
  return uint32(mChildren.size() - 1);
}

void cDataListValue::RemoveChildAt(uint32 index) {
  if (index >= mChildren.size()) return;
  // The pointer is saved before the erase and released last, so the list is consistent again when
  // the child is possibly destroyed.
  cDataListValue* child = mChildren[index];
  mChildren.erase(mChildren.begin() + index);
  child->Release();
}

void cDataListValue::RemoveChild(const cDataListValue* value) {
  const sint32 index = IndexOfChild(value);
  if (index >= 0) RemoveChildAt(uint32(index));
}

cDataListValue* cDataListValue::DeepCopy() const {
  auto* copy = new cDataListValue();
  copy->msName = msName;
  copy->mnType = mnType;
  copy->mStorage = mStorage;
  // Each copied child arrives with count 0 and gets its single reference from AddChild, so nothing
  // is shared with the source tree.
  for (const cDataListValue* c : mChildren) copy->AddChild(c->DeepCopy());
  return copy;
}

// Contents change places but the reference counts do not, since they belong to the objects. After
// a read the temporary value holds the old contents and frees them when it goes.
void cDataListValue::SwapWith(cDataListValue& other) {
  std::swap(msName, other.msName);
  std::swap(mnType, other.mnType);
  std::swap(mStorage, other.mStorage);
  std::swap(mChildren, other.mChildren);
}

// ---------------------------------------------------------------- binary form

template <class tOut>
bool cDataListValue::WriteBinary(tOut& out, bool inList) const {
  // An Undefined root writes no bytes and still reports success, so a true result does not mean
  // that there is something to read back.
  if (mnType == kDataListUndefined && !inList) return true;
  if (!out.U8(uint8(mnType)) || !out.Str(msName.data(), uint32(msName.size()))) return false;
  switch (mnType) {
    case kDataListBool: return out.U8(GetBool() ? 1 : 0);
    case kDataListSint32: return out.U32(uint32(GetSint32()));
    case kDataListFloat32: return out.F32(GetFloat32());
    case kDataListVector2f:
    case kDataListVector3f:
    case kDataListQuaternionf: {
      const uint32 n = mnType == kDataListVector2f ? 2 : mnType == kDataListVector3f ? 3 : 4;
      float32 v[4];
      // ReadScalar zero-fills first, so the n components are defined even when the storage is
      // shorter than n * 4 bytes.
      ReadScalar(v, n * 4);
      for (uint32 i = 0; i < n; ++i)
        if (!out.F32(v[i])) return false;
      return true;
    }
    case kDataListString: {
      const char* text = GetString();
      // The terminator is not written. Null text and empty text both become length 0, so a null
      // string comes back as an empty one.
      return out.Str(text ? text : "", text ? uint32(std::strlen(text)) : 0);
    }
    case kDataListList: {
      if (!out.U32(uint32(mChildren.size()))) return false;
      // Passing true makes an Undefined child write its type and name. Otherwise the count would
      // promise more children than follow, and the reader would take the next bytes for a child.
      for (const cDataListValue* c : mChildren)
        if (!c->WriteBinary(out, true)) return false;
      return true;
    }
    case kDataListByteArray:
      return out.U32(uint32(mStorage.size())) && out.Bytes(mStorage.data(), uint32(mStorage.size()));
    default: return true;  // Undefined and unknown codes carry no payload
  }
}

// Fills this value in place and may stop half way on failure, which is why the public readers call
// it on a new value. Depth is 0 for the root and grows by one per list.
template <class tIn>
bool cDataListValue::ReadBinary(tIn& in, uint32 depth) {
  uint8 type = 0;
  uint32 length = 0;
  std::vector<uint8> bytes;
  if (!in.U8(type) || !in.Length(length) || !ReadBlock(in, length, bytes)) return false;
  // The setters below store the type again; for codes without a payload this is the line that
  // keeps it.
  mnType = type;
  msName.assign(bytes.begin(), bytes.end());
  switch (type) {
    case kDataListBool: {
      uint8 b = 0;
      if (!in.U8(b)) return false;
      SetBool(b != 0);
      return true;
    }
    case kDataListSint32: {
      uint32 v = 0;
      if (!in.U32(v)) return false;
      SetSint32(sint32(v));
      return true;
    }
    case kDataListFloat32:
    case kDataListVector2f:
    case kDataListVector3f:
    case kDataListQuaternionf: {
      const uint32 n = type == kDataListFloat32 ? 1 : type == kDataListVector2f ? 2 : type == kDataListVector3f ? 3 : 4;
      float32 v[4] = {};
      for (uint32 i = 0; i < n; ++i)
        if (!in.F32(v[i])) return false;
      SetScalar(type, v, n * 4);
      return true;
    }
    case kDataListString: {
      if (!in.Length(length) || !ReadBlock(in, length, bytes)) return false;
      const std::string text(bytes.begin(), bytes.end());
      // The std::string adds the terminator that the stream does not carry. SetString measures the
      // text anew, so bytes after an embedded zero are dropped.
      SetString(text.c_str());
      return true;
    }
    case kDataListList: {
      SetList();
      // SetList keeps children, so they are released separately before the stored ones are added.
      ReleaseChildren();
      uint32 count = 0;
      // The count is widened to 64 bits before doubling: 0x80000000 * 2 would wrap to 0 in 32 bits
      // and pass. A count of 1000 needs at least 2000 bytes left.
      if (!in.U32(count)) return false;
      // Every child takes at least its type byte and its name's length.
      if (uint64(count) * 2 > in.Left()) return false;
      // Bounds the recursion, and so the stack. The deepest value allowed is at depth 127; a list
      // there is accepted when it is empty.
      if (count && depth + 1 >= kMaxDataListDepth) return false;
      for (uint32 i = 0; i < count; ++i) {
        // The holder has the first reference and AddChild a second, so the list is sole owner
        // after each round. If the child fails to read, the holder frees it.
        cJQRefPtr<cDataListValue> child(new cDataListValue());
        if (!child->ReadBinary(in, depth + 1)) return false;
        AddChild(child.get());
      }
      return true;
    }
    case kDataListByteArray: {
      uint32 count = 0;
      if (!in.U32(count) || !ReadBlock(in, count, bytes)) return false;
      SetByteArray(bytes.data(), count);
      return true;
    }
    default: return true;  // Undefined and unknown codes: the type is kept, no payload
  }
}

bool cDataListValue::Write(cISGResourceWriter& out) const {
  sResourceOut sink{out};
  return WriteBinary(sink, false);
}

bool cDataListValue::Read(cISGResourceReader& in) {
  cJQRefPtr<cDataListValue> fresh(new cDataListValue());
  sResourceIn source{in};
  if (!fresh->ReadBinary(source, 0) || in.Failed()) {
    // Structural damage, such as nesting that is too deep, does not fail a single read. Marking
    // the reader lets callers that test Failed() see it.
    in.Fail();
    return false;
  }
  SwapWith(*fresh);
  return true;
}

bool cDataListValue::WriteStream(cJQOStream& out) const {
  sStreamOut sink{out};
  return WriteBinary(sink, false) && !out.HasError();
}

bool cDataListValue::ReadStream(cJQIStream& in) {
  cJQRefPtr<cDataListValue> fresh(new cDataListValue());
  sStreamIn source{in};
  // On this path the return value alone reports structural damage. The stream is not moved back
  // after a failure.
  if (!fresh->ReadBinary(source, 0) || in.HasError()) return false;
  SwapWith(*fresh);
  return true;
}

// ---------------------------------------------------------------- text form

bool cDataListValue::WriteText(cJQOTextStream& out, uint32 indent) const {
  const char* typeName = GetDataListTypeName(mnType);
  // A value without a line is a success here, and the parent leaves it out of its count by the
  // same test.
  if (mnType == kDataListUndefined || !typeName) return true;
  bool ok = out.WriteCString(std::string(size_t(indent) * 3, ' ').c_str()) && out.WriteCString(typeName) &&
            out.WriteCString(" ") && out.WriteCString(msName.c_str());
  if (!ok) return false;
  if (mnType == kDataListList) {
    // Children without a line (Undefined ones) are not counted, so that the
    // text reads back.
    uint32 lines = 0;
    for (const cDataListValue* c : mChildren)
      if (c->mnType != kDataListUndefined && GetDataListTypeName(c->mnType)) ++lines;
    // A list line has no "=": a list called items with two lines reads "List items   2". The extra
    // blanks are trimmed by the reader.
    ok = out.WriteCString("   ") && out.WriteUInt32(lines) && out.WriteCString("\r\n");
    for (const cDataListValue* c : mChildren)
      if (ok) ok = c->WriteText(out, indent + 1);
    return ok;
  }
  // The reader demands "=" as the third word, so the blanks on both sides are part of the format.
  ok = out.WriteCString(" = ");
  switch (mnType) {
    case kDataListBool: ok = ok && out.WriteCString(GetBool() ? "true" : "false"); break;
    case kDataListSint32: ok = ok && out.WriteInt32(GetSint32()); break;
    case kDataListFloat32: ok = ok && out.WriteFloat32(GetFloat32()); break;
    case kDataListVector2f:
    case kDataListVector3f:
    case kDataListQuaternionf: {
      const uint32 n = mnType == kDataListVector2f ? 2 : mnType == kDataListVector3f ? 3 : 4;
      float32 v[4];
      ReadScalar(v, n * 4);
      ok = ok && WriteFloats(out, v, n);
      break;
    }
    case kDataListString: {
      const char* text = GetString();
      ok = ok && out.WriteCString("'") && out.WriteCString(text ? text : "") && out.WriteCString("'");
      break;
    }
    case kDataListByteArray: {
      ok = ok && out.WriteUInt32(uint32(mStorage.size()));
      // Bytes are written as decimal numbers after the count: 1, 2, 255 become "3 1 2 255".
      for (uint8 b : mStorage) ok = ok && out.WriteCString(" ") && out.WriteUInt8(b);
      break;
    }
    default: break;
  }
  return ok && out.WriteCString("\r\n");
}

bool cDataListValue::ReadText(cJQIStream& in) {
  cJQRefPtr<cDataListValue> fresh(new cDataListValue());
  // Lines already taken from the stream stay consumed when this fails.
  if (!fresh->ReadTextLine(in, 0)) return false;
  SwapWith(*fresh);
  return true;
}

// Parses one line into this value, then calls itself for the children of a list. Nesting comes
// from the counts alone, as the indentation is trimmed away.
bool cDataListValue::ReadTextLine(cJQIStream& in, uint32 depth) {
  cJQString read;
  in.ReadString(read);
  std::string line(read.Data() ? read.Data() : "", read.Length());
  if (!line.empty() && line.back() == '\n') line.pop_back();
  line = Trim(line);
  size_t pos = 0;
  const std::string typeWord = NextWord(line, pos);
  uint32 type = 0;
  while (type < kTypeCount && typeWord != kTypeNames[type]) ++type;
  // Refuses both the word "Undefined" and a word not in the table; an empty line ends here too.
  if (type == kDataListUndefined || type >= kTypeCount) return false;
  const std::string name = NextWord(line, pos);
  // The name is one non-empty word, so a second blank after the type word makes the line fail.
  if (name.empty()) return false;
  msName = name;
  if (type != kDataListList && NextWord(line, pos) != "=") return false;
  const std::string rest = Trim(pos < line.size() ? line.substr(pos) : std::string());
  switch (type) {
    // Text without "true" in it reads as false, an empty rest included.
    case kDataListBool: SetBool(rest.find("true") != std::string::npos); return true;
    case kDataListSint32: {
      sint32 v = 0;
      if (!ParseInt(rest, v)) return false;
      SetSint32(v);
      return true;
    }
    case kDataListFloat32: {
      float32 v = 0;
      if (std::sscanf(rest.c_str(), "%f", &v) != 1) return false;
      SetFloat32(v);
      return true;
    }
    case kDataListVector2f: {
      float32 v[2];
      // The blank in the pattern matches any run of blanks or none, so "1,2" and "1, 2" both
      // convert. A short line gives a smaller result and is refused.
      if (std::sscanf(rest.c_str(), "%f, %f", &v[0], &v[1]) != 2) return false;
      SetVector2f(v);
      return true;
    }
    case kDataListVector3f: {
      float32 v[3];
      if (std::sscanf(rest.c_str(), "%f, %f, %f", &v[0], &v[1], &v[2]) != 3) return false;
      SetVector3f(v);
      return true;
    }
    case kDataListQuaternionf: {
      float32 v[4];
      if (std::sscanf(rest.c_str(), "%f, %f, %f, %f", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
      SetQuaternionf(v);
      return true;
    }
    case kDataListString: {
      // The text between the leading quote and the last one, so that texts
      // with quotes inside read back; a lone quote is damage.
      if (rest.empty() || rest[0] != '\'') {
        // Text without a leading quote is accepted as an empty string.
        SetString("");
        return true;
      }
      const size_t close = rest.rfind('\'');
      if (close == 0) return false;
      // For 'it's' the last quote is at index 5, so four characters from index 1 give it's.
      SetString(rest.substr(1, close - 1).c_str());
      return true;
    }
    case kDataListList: {
      sint32 count = 0;
      if (!ParseInt(rest, count) || count < 0) return false;
      if (count && depth + 1 >= kMaxDataListDepth) return false;
      SetList();
      ReleaseChildren();
      // The count is not compared with the stream's length; too large a count fails at the first
      // line that is missing.
      for (sint32 i = 0; i < count; ++i) {
        cJQRefPtr<cDataListValue> child(new cDataListValue());
        if (!child->ReadTextLine(in, depth + 1)) return false;
        AddChild(child.get());
      }
      return true;
    }
    case kDataListByteArray: {
      size_t at = 0;
      sint32 count = 0;
      if (!ParseInt(NextWord(rest, at), count) || count < 0) return false;
      std::vector<uint8> bytes;
      for (sint32 i = 0; i < count; ++i) {
        // For "3 1 2" the position reaches the end after the second byte, so the third round
        // fails. Numbers beyond the count are ignored.
        if (at >= rest.size()) return false;
        sint32 b = 0;
        if (!ParseInt(NextWord(rest, at), b) || b < 0 || b > 255) return false;
        bytes.push_back(uint8(b));
      }
      SetByteArray(bytes.data(), uint32(bytes.size()));
      return true;
    }
    default: return false;
  }
}
