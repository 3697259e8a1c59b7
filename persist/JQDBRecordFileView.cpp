/*
 * Presents an open record stream through the framework's file interface. File calls reach the
 * inner face, which forwards them to the stream the view currently holds and fails when there is
 * none. The view owns one reference to that stream; closing the face, or destroying the view while
 * it still holds a stream, closes the record through its segment.
 */
#include "persist/JQDBRecordFileView.h"

#include "persist/JQDBPackageFile.h"

bool cJQDBRecordFileView::QueryInterface(uint32 iid, void** out) {
  void* face = nullptr;
  if (iid == kIIDJQUnknown || iid == kIIDJQDBRecordFileView) face = this;
  else if (iid == kIIDJQFile) face = static_cast<cIJQFile*>(&mFace);
  else return false;
  *out = face;
  AddRef();
  return true;
}

cJQDBRecordFileView::~cJQDBRecordFileView() {
  // A view already closed through its face holds no stream, so the record is not closed a second
  // time here.
  if (mpStream) {
    mpStream->Close();
    mpStream->Release();
  }
}

bool cJQDBRecordFileView::SetRecordStream(cJQDBRecordStream* stream) {
  // The new reference comes first, so passing the stream already held cannot drop its last
  // reference.
  if (stream) stream->AddRef();
  if (mpStream) mpStream->Release();
  mpStream = stream;
  return true;
}

bool cJQDBRecordFileView::cFace::Close() {
  cJQDBRecordStream* s = S();
  if (!s) return false;
  // The segment commits what was written; a commit that failed (the key
  // keeps its previous contents) is reported, not taken for a save. A record
  // already closed elsewhere has nothing left to commit.
  cJQDBSegment* segment = nullptr;
  const bool attached = s->GetSegment(kIIDJQDBSegment, reinterpret_cast<void**>(&segment));
  // Only the answer in attached is needed, so the reference is given back at once.
  if (segment) segment->Release();
  const bool ok = s->Close() || !attached;
  mOwner.SetRecordStream(nullptr);
  return ok;
}

sint32 cJQDBRecordFileView::cFace::SeekToEnd() {
  if (!S()) return -1;
  const uint32 size = S()->GetSize();
  return S()->SeekTo(size) ? sint32(size) : -1;
}

sint32 cJQDBRecordFileView::cFace::SeekFrom(sint32 offset, sint32 origin) {
  if (!S()) return -1;
  if (origin == 1) return SeekBy(offset);
  if (origin == 2) {
    // The sum is formed in 64 bits: size 10 with offset -3 seeks to 7, while offset -11 gives -1
    // and is refused.
    const sint64 target = sint64(S()->GetSize()) + offset;
    if (target < 0 || target > 0x7FFFFFFF) return -1;
    return Seek(sint32(target));
  }
  return Seek(offset);
}

bool cJQDBRecordFileView::cFace::ReadPartial(void* buffer, uint32& count) {
  if (!S()) return false;
  const uint32 size = S()->GetSize(), pos = S()->GetPosition();
  const uint32 left = pos < size ? size - pos : 0;
  // With size 100 and position 90, a request for 32 bytes is cut to 10; at or past the end it
  // becomes 0.
  if (count > left) count = left;
  return S()->ReadBytes(buffer, count);
}

bool cJQDBRecordFileView::cFace::WritePartial(const void* buffer, uint32& count) {
  if (!S()) return false;
  // A failed write is reported as a count of 0, not through the return value.
  if (!S()->WriteBytes(buffer, count)) count = 0;
  return true;
}

bool cJQDBRecordFileView::cFace::GetOpenFlags(sint32& access, sint32& creationMode, sint32& share) {
  if (!S()) return false;
  const uint8 a = S()->GetAccess();
  access = ((a & 1) ? kJQFileRead : 0) | ((a & 2) ? kJQFileWrite : 0);
  creationMode = kJQFileOpenAlways;
  share = kJQFileShareRead;
  return true;
}

// The package's own service: a view over an open record.
bool cJQDBSegmentPackedFile::MakeRecordFileView(cJQDBRecord* record, cJQDBRecordFileView** out) {
  auto* view = new cJQDBRecordFileView;
  view->AddRef();
  view->SetRecordStream(dynamic_cast<cJQDBRecordStream*>(record));
  *out = view;
  return true;
}
