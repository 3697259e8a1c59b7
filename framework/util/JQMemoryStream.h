#pragma once
// A growable byte buffer that is an output stream, an input stream and a
// self-writing buffer object at once; one reference count serves all three.
#include <cstring>

#include "framework/util/JQStream.h"

constexpr uint32 kIIDJQMemoryBuffer = 0x853D26DE;

// The buffer interface of the memory stream. As a stream object it writes
// itself as a 32-bit size followed by the bytes and reads itself back.
class cIJQMemoryBuffer : public cIJQStreamObject {
 public:
  virtual cJQOStream* GetOutputStream() = 0;
  virtual cJQIStream* GetInputStream() = 0;
  virtual bool SetByteOrder(bool byteOrder) = 0;
  virtual bool Reset() = 0;
  virtual uint8* GetData() = 0;
  virtual uint32 GetSize() = 0;
  virtual uint32 GetCapacity() = 0;
  virtual bool HasError() = 0;

 protected:
  ~cIJQMemoryBuffer() = default;
};

class cJQMemoryStream : public cJQOStream, public cJQIStream, public cIJQMemoryBuffer {
 public:
  explicit cJQMemoryStream(bool byteOrder = true);
  ~cJQMemoryStream() override;

  // All three interfaces.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;
  bool HasError() override { return mbError || cJQIStream::mbDataError; }
  // Only while no data is allocated; true either way.
  bool SetByteOrder(bool byteOrder) override;
  // Frees the data; size, capacity and read position become 0.
  bool Reset() override;

  // Output part.
  bool Flush() override { return true; }
  bool WriteBytes(const void* data, uint32 count) override;
  // The typed writes store straight into the storage while there is room (as
  // WriteBytes would, without its call).
  bool WriteInt8(sint8 value) override { return Put(value); }
  bool WriteUInt8(uint8 value) override { return Put(value); }
  bool WriteInt16(sint16 value) override { return Put(Ordered(value)); }
  bool WriteUInt16(uint16 value) override { return Put(Ordered(value)); }
  bool WriteInt32(sint32 value) override { return Put(Ordered(value)); }
  bool WriteUInt32(uint32 value) override { return Put(Ordered(value)); }
  bool WriteInt64(sint64 value) override { return Put(Ordered(value)); }
  bool WriteUInt64(uint64 value) override { return Put(Ordered(value)); }
  bool WriteFloat32(float32 value) override { return Put(value); }
  bool WriteFloat64(float64 value) override { return Put(value); }
  virtual void SetError(bool error) { mbError = error; }

  // Input part.
  bool Skip(uint32 count) override;
  bool ReadBytes(void* data, uint32 count) override;
  void SetDataError() override { mbError = true; }

  // Buffer part.
  bool Write(cJQOStream& stream) override;
  bool Read(cJQIStream& stream) override;
  uint32 GetClassID() override { return 0; }
  cJQOStream* GetOutputStream() override { return this; }
  cJQIStream* GetInputStream() override { return this; }
  uint8* GetData() override { return mpData; }
  uint32 GetSize() override { return mnSize; }
  uint32 GetCapacity() override { return mnCapacity; }

  uint32 GetReadPosition() const { return mnReadPosition; }

  // A run of small writes: `write` is called with a writer whose Int8 ...
  // Float64 and Bytes append exactly as the typed writes and WriteBytes do
  // (byte order, capacity rule, error flag), and the stream is brought up to
  // date when it returns. The writer keeps the size, capacity and data pointer
  // in locals (a lone write must load them again each time, as the byte it
  // stores could alias them for all the compiler knows) and the byte order is
  // chosen once for the whole run. The stream must not be used otherwise while
  // `write` runs. Returns false when the stream is in error afterwards.
  template <bool kReversed>
  class cRun;
  template <class F>
  bool WriteRun(F&& write);
  // Unambiguous names for code that holds the concrete class.
  cJQOStream& Out() { return *this; }
  cJQIStream& In() { return *this; }

 private:
  // Makes the capacity `capacity` (new bytes zeroed); false when the storage
  // cannot be had.
  bool Grow(uint64 capacity);
  uint32 Unread() const;
  template <class T>
  T Ordered(T value) const {
    if (cJQOStream::mbByteOrder) return value;
    if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(static_cast<uint16>(value)));
    else if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(static_cast<uint32>(value)));
    else return static_cast<T>(__builtin_bswap64(static_cast<uint64>(value)));
  }
  template <class T>
  bool Put(T value) {
    // Members are read into locals and the size stored before the bytes: a
    // store through the byte pointer could change any member for all the
    // compiler knows, so it would otherwise load them all again after it.
    const uint32 size = mnSize;
    if (sizeof(T) >= mnCapacity - size) {
      // The capacity rule of WriteBytes (count plus 128 more), while the
      // bytes it takes in are already zero; else WriteBytes grows it.
      const uint64 capacity = static_cast<uint64>(mnCapacity) + sizeof(T) + 128;
      if (capacity > mnZeroed) return PutGrowing(value);
      mnCapacity = static_cast<uint32>(capacity);
    }
    uint8* const data = mpData;
    mnSize = size + sizeof(T);
    std::memcpy(data + size, &value, sizeof(T));
    return !(mbError || cJQIStream::mbDataError);
  }

  // Put's way through WriteBytes, kept out of line so that the value needs no
  // place in memory on the usual way.
  template <class T>
  __attribute__((noinline)) bool PutGrowing(T value) {
    return WriteBytes(&value, sizeof(T));
  }

  // Where a run's writer is: its stretch of the stream's members.
  struct sCursor {
    uint8* data;
    uint32 size, capacity, zeroed;
  };
  // A write the run's cursor has no zeroed room for: made by WriteBytes, with
  // the cursor handed over and back by value so that the run's locals never
  // have their address taken.
  __attribute__((noinline)) sCursor RunWriteBytes(sCursor cursor, const void* data, uint32 count);

  uint32 mnSize = 0;
  uint32 mnCapacity = 0;
  // Bytes actually allocated: grows geometrically under the capacity rule so
  // that many small writes do not copy the data again and again. The bytes
  // past the size up to the capacity are zero; those past the capacity are
  // zeroed a stretch at a time just before the capacity takes them in: the
  // ones from the capacity up to mnZeroed are zero already.
  uint32 mnAllocated = 0;
  uint32 mnZeroed = 0;
  uint32 mnReadPosition = 0;
  bool mbError = false;
  uint8* mpData = nullptr;
};

template <bool kReversed>
class cJQMemoryStream::cRun {
 public:
  void Int8(sint8 value) { Put(value); }
  void UInt8(uint8 value) { Put(value); }
  void Int16(sint16 value) { Put(Ordered(value)); }
  void UInt16(uint16 value) { Put(Ordered(value)); }
  void Int32(sint32 value) { Put(Ordered(value)); }
  void UInt32(uint32 value) { Put(Ordered(value)); }
  void Int64(sint64 value) { Put(Ordered(value)); }
  void UInt64(uint64 value) { Put(Ordered(value)); }
  void Float32(float32 value) { Put(value); }
  void Float64(float64 value) { Put(value); }
  void Bytes(const void* data, uint32 count) {
    if (data && count) mCursor = mStream.RunWriteBytes(mCursor, data, count);
  }

 private:
  friend class cJQMemoryStream;
  explicit cRun(cJQMemoryStream& stream)
      : mStream(stream), mCursor{stream.mpData, stream.mnSize, stream.mnCapacity, stream.mnZeroed} {}

  template <class T>
  static T Ordered(T value) {
    if constexpr (!kReversed) return value;
    else if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(static_cast<uint16>(value)));
    else if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(static_cast<uint32>(value)));
    else return static_cast<T>(__builtin_bswap64(static_cast<uint64>(value)));
  }
  template <class T>
  void Put(T value) {
    // The capacity rule of WriteBytes; while the bytes it takes in are zero
    // already the capacity moves here, else WriteBytes grows the storage.
    if (sizeof(T) >= mCursor.capacity - mCursor.size) {
      const uint64 capacity = static_cast<uint64>(mCursor.capacity) + sizeof(T) + 128;
      if (capacity > mCursor.zeroed) {
        mCursor = mStream.RunWriteBytes(mCursor, &value, sizeof(T));
        return;
      }
      mCursor.capacity = static_cast<uint32>(capacity);
    }
    std::memcpy(mCursor.data + mCursor.size, &value, sizeof(T));
    mCursor.size += sizeof(T);
  }

  cJQMemoryStream& mStream;
  sCursor mCursor;
};

template <class F>
bool cJQMemoryStream::WriteRun(F&& write) {
  if (cJQOStream::mbByteOrder) {
    cRun<false> run(*this);
    write(run);
    mnSize = run.mCursor.size;
    mnCapacity = run.mCursor.capacity;
  } else {
    cRun<true> run(*this);
    write(run);
    mnSize = run.mCursor.size;
    mnCapacity = run.mCursor.capacity;
  }
  return !HasError();
}
