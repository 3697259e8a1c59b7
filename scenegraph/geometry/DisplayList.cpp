/*
 * Gathers what a view shows and draws it as sorted render parts. BeginView opens a context, the
 * Add calls queue sub-views, light nodes and renderables in it, and EndView calls those nodes
 * back; from the callbacks AddLight fills the light records and AddGeometry makes parts, which are
 * then sorted and passed to a part renderer. Views may nest up to the number of contexts, but the
 * parts, bone palette and light records are shared by all levels and emptied as a view opens or
 * closes. The indices that identify parts from frame to frame are managed separately, with
 * BeginFrame recycling them.
 */
#include "scenegraph/geometry/DisplayList.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

#include "framework/core/JQCOM.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "framework/util/JQLog.h"
#include "scenegraph/geometry/DisplayListDump.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/materials/MaterialManager.h"

namespace {

struct sSwitch {
  const char* name;
  uint32 message;
};
constexpr sSwitch kSwitches[5] = {{"perfAddLights", kMsgPerfAddLights},
                                  {"perfRenderParts", kMsgPerfRenderParts},
                                  {"perfLightCaching", kMsgPerfLightCaching},
                                  {"perfEnableSkinning", kMsgPerfEnableSkinning},
                                  {"perfEnableMorphing", kMsgPerfEnableMorphing}};
// These values index both kSwitches and mSwitches, so their order must follow the table above;
// DoMessage relies on the same order.
enum { kSwitchAddLights, kSwitchRenderParts, kSwitchLightCaching, kSwitchSkinning, kSwitchMorphing };

// Rounds to the nearest integer, a value exactly halfway going down.
sint32 RoundHalfDown(float v) { return sint32(std::ceil(v - 0.5f)); }

cIJQGraphic4DeviceDX* ActiveDevice() {
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  return device ? static_cast<cIJQGraphic4DeviceDX*>(device) : nullptr;
}

// Makes room for `needed` entries in a store the parts point into; when that moves the
// store, the pointers of the parts into it are moved along.
template <class T>
void GrowStore(std::vector<T>& store, size_t needed, cRenderPart* parts, uint32 partCount,
               const T* cRenderPart::*field) {
  if (store.size() >= needed) return;
  const T* oldBegin = store.data();
  const T* oldEnd = store.data() + store.size();
  // Growing to at least double the size keeps repeated small requests from moving the store each
  // time.
  std::vector<T> grown(std::max(needed, store.size() * 2));
  std::copy(store.begin(), store.end(), grown.begin());
  // After the swap the old memory lives on in grown until the function returns, so the old
  // addresses can still be compared below. Pointers to something else, such as a renderable's
  // world transform, fall outside the old range and stay as they are.
  store.swap(grown);
  for (uint32 p = 0; p < partCount; ++p)
    if (parts[p].*field >= oldBegin && parts[p].*field < oldEnd)
      parts[p].*field = store.data() + (parts[p].*field - oldBegin);
}

cTransform FromRigid(const cRigidTransform& r) {
  cTransform t;
  t.SetRotation(r.mqRotation);
  t.mvTranslation = r.mvTranslation;
  // The translation is written straight into the member, so its flag has to be set by hand.
  t.muFlags |= cTransform::kTranslation;
  return t;
}

// The display list's own part renderer: binds the view's targets, sets its viewport, depth
// range and projection, clears as the viewer asks and draws each part through its shader.
class cDefaultPartRenderer final : public cPartRenderer {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || (iid != kIIDJQUnknown && iid != kIIDPartRenderer)) return false;
    *out = static_cast<cPartRenderer*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    // The count starts at zero, so the object lives from its first AddRef to the matching last
    // Release.
    if (--mnRefCount) return mnRefCount;
    delete this;
    return 0;
  }
  void Begin(cViewContext*) override {}
  void Render(cViewContext* context, cRenderPart* parts, uint32 count) override {
    cJQGraphic4DeviceStateDX* state = context->mpDeviceState;
    if (!state) return;
    // A device that is not ready (lost, or let go to be made again) has no
    // targets to bind, clear or draw into: the view draws nothing.
    auto* device = dynamic_cast<cJQGraphic4Device*>(context->mpDevice);
    if (device && !device->IsReady()) return;
    void* target = nullptr;
    if (context->mpRenderTargetObject &&
        context->mpRenderTargetObject->QueryInterface(kIIDDisplayListRenderTarget, &target) && target) {
      auto* object = static_cast<cIDisplayListRenderTarget*>(target);
      object->Bind(state, 0);
      // The query returned the target with a reference, which is needed no longer than the binding
      // takes.
      object->Release();
    } else {
      state->ResetToDefaults(8);
    }
    state->SetProjectionTransform(context->mProjection.m);
    // The record holds edges: origin and origin + size.
    cViewportState viewport(context->mViewport[0], context->mViewport[1], context->mViewport[0] + context->mViewport[2],
                            context->mViewport[1] + context->mViewport[3]);
    // An origin of 0.25 with a size of 0.5 gives the edges 0.25 and 0.75.
    state->ApplyState(viewport);
    cViewportDepthRangeState depth(context->mDepthRange[0], context->mDepthRange[1]);
    state->ApplyState(depth);
    cViewClearSettings clear;
    // The cast holds because the display list passes its own contexts; a context of another type
    // must not be handed to this renderer.
    auto* view = static_cast<cDisplayListViewContext*>(context);
    if (view->mpViewerFace) view->mpViewerFace->GetClearSettings(clear);
    const uint32 flags = cDisplayList::DeviceClearFlags(clear.mnFlags);
    // Clearing comes after the target is bound and before the first part is drawn, so it hits this
    // view's target and wipes none of its parts.
    if (flags && device) device->Clear(flags, clear.mColor, clear.mfDepth, clear.mnStencil);
    // Parts without a shader are counted here as well, although the loop below passes over them.
    context->mnPartsDrawn += count;
    for (uint32 i = 0; i < count; ++i)
      if (parts[i].mpShader) parts[i].mpShader->Draw(context, &parts[i]);
  }

 private:
  ~cDefaultPartRenderer() = default;
  uint32 mnRefCount = 0;
};

}  // namespace

// ---------------------------------------------------------------- view context

uint32 cDisplayListViewContext::AddRenderable(cISGRenderable* node, const cTransform& transform,
                                               const cSphere& sphere, uint8 argument) {
  if (!mpDisplayList) return 0;
  // The sphere becomes the box around it: centre (1, 2, 3) with radius 2 gives the corners (-1, 0,
  // 1) and (3, 4, 5).
  const cVector3 r(sphere.mfRadius, sphere.mfRadius, sphere.mfRadius);
  return mpDisplayList->AddRenderable(node, transform, cBoundingBox(sphere.mvCenter - r, sphere.mvCenter + r),
                                      argument);
}

// ---------------------------------------------------------------- object

cDisplayList::cDisplayList() {
  // Even places hold vertex buffers and odd ones index buffers. ReloadDeviceResources casts by the
  // same rule, so the two must agree. The buffers come first because the calls below use them:
  // SetMaxViewDepth copies their pointers into the contexts and SetDynamicBufferSizes creates
  // their device objects.
  for (uint32 i = 0; i < 4; ++i) {
    if (i % 2 == 0)
      mpBuffers[i] = new cJQGraphic4DynamicVertexBuffer();
    else
      mpBuffers[i] = new cJQGraphic4DynamicIndexBuffer();
    mpBuffers[i]->AddRef();
  }
  SetDefaultRenderer(nullptr);
  SetMaxViewDepth(2);
  SetDynamicBufferSizes(600, 100);
  uint32 ignored[6];
  // Called for its reset alone, to start the counters at zero.
  GetStatistics(ignored, true);
  if (cJQGraphic4System* system = JQGraphic4GetCurrentSystem())
    system->Connect(kMsgCurrentDeviceEvent, this, kMsgCurrentDeviceEvent);
}

cDisplayList::~cDisplayList() {
  if (mpDump) std::fclose(mpDump);
  mpDefaultRenderer.Clear();
  mpScreenGrid.Clear();
  for (cIJQGraphic4Buffer*& b : mpBuffers) {
    if (b) b->Release();
    b = nullptr;
  }
}

bool cDisplayList::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDDisplayList || iid == kIIDJQUnknown) {
    *out = static_cast<cISGDisplayList*>(this);
    AddRef();
    return true;
  }
  return cJQAttributeObject::QueryInterface(iid, out);
}

const cAttributeInfoTable& cDisplayList::GetAttributeInfoTable() {
  static const cAttributeInfoTable table(
      JQAttributeObjectInfoTable(),
      {cAttributeInfo{kMsgCurrentDeviceEvent, "CurrentDeviceEvent", 1, kTypeIdDeviceEventData, 2, 4}});
  return table;
}

void cDisplayList::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  if (eventId == kMsgCurrentDeviceEvent) {
    // A device event of another kind is swallowed here without effect and does not reach the base
    // class.
    if (p2 && p2->GetTypeId() == kTypeIdDeviceEventData &&
        static_cast<cJQGraphic4DeviceEventData*>(p2)->data.kind == 1)
      ReloadDeviceResources(true);
    return;
  }
  cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
}

bool cDisplayList::DoMessage(cIJQMessage* message) {
  if (!message) return false;
  for (uint32 i = 0; i < 5; ++i) {
    if (message->GetType() != kSwitches[i].message) continue;
    const auto* value = reinterpret_cast<const AnyValue*>(message->GetData1());
    // The value starts as the present setting, and a message without a value or with one that
    // cannot be converted leaves the switch alone. The message still counts as handled.
    AnyBoolean b(mSwitches[i]);
    if (value && b.Assign(*value)) mSwitches[i] = b.Get();
    return true;
  }
  return false;
}

bool cDisplayList::Start() {
  mpMaterials = &MaterialManagerInstance();
  void* p = nullptr;
  if (JQLookupService(kPropertyService, kIIDJQPropertyListenerRegistry, &p) && p) {
    auto* registry = static_cast<cIJQPropertyListenerRegistry*>(p);
    // The property arrives as the switch's message, which DoMessage looks up in the same table.
    for (const sSwitch& s : kSwitches) registry->AddPropertyListener(this, s.message, s.name, nullptr);
    mbListening = true;
    registry->Release();
  }
  return true;
}

bool cDisplayList::Shutdown() {
  mpMaterials = nullptr;
  void* p = nullptr;
  // Without a successful registration in Start there is nothing to take back, so the service is
  // not even looked up.
  if (mbListening && JQLookupService(kPropertyService, kIIDJQPropertyListenerRegistry, &p) && p) {
    auto* registry = static_cast<cIJQPropertyListenerRegistry*>(p);
    registry->RemovePropertyListenerEverywhere(this);
    registry->Release();
  }
  mbListening = false;
  return true;
}

void cDisplayList::ReloadDeviceResources(bool deviceEvent) {
  // The flag is cleared first, so without a ready device, or after a failed creation, it stays
  // false and EndView drops its views instead of drawing from missing buffers.
  mbBuffersValid = false;
  cIJQGraphic4DeviceDX* device = ActiveDevice();
  if (device && device->IsReady()) {
    bool ok = true;
    try {
      for (uint32 i = 0; i < 4; ++i) {
        mpBuffers[i]->ReleaseDeviceObject();
        const uint32 bytes = i % 2 == 0 ? mnVertexBytes : mnIndexBytes;
        const uint32 mode = i < 2 ? 1 : 2;
        bool made;
        if (i % 2 == 0)
          made = static_cast<cJQGraphic4DynamicVertexBuffer*>(mpBuffers[i])->CreateBuffer(device, bytes, mode);
        else
          made = static_cast<cJQGraphic4DynamicIndexBuffer*>(mpBuffers[i])->CreateBuffer(device, bytes, mode);
        // One failed buffer makes the whole set invalid, yet the loop goes on, so the others are
        // renewed as well.
        ok = ok && made;
      }
    } catch (...) {
      ok = false;
    }
    mbBuffersValid = ok;
  }
  // SetDynamicBufferSizes passes false, so the screen grid that EndView uses for its extra parts
  // is made on a device event and not on a change of size.
  if (deviceEvent) mpScreenGrid.Attach(new cScreenGridGeometry()), mpScreenGrid->AddRef();
}

void cDisplayList::SetDynamicBufferSizes(uint32 vertexKilobytes, uint32 indexKilobytes) {
  // Sizes come in kilobytes: the constructor's 600 and 100 give 614400 and 102400 bytes.
  mnVertexBytes = (vertexKilobytes & 0xFFFFFF) * 1024;
  mnIndexBytes = indexKilobytes * 1024;
  ReloadDeviceResources(false);
}

void cDisplayList::SetDefaultRenderer(cPartRenderer* renderer) {
  // Setting the present renderer again changes nothing, while null installs a new built-in one.
  if (renderer && renderer == mpDefaultRenderer.get()) return;
  mpDefaultRenderer = renderer ? renderer : new cDefaultPartRenderer();
}

// Throws away the contexts along with the stack, so it must not be called while a view is open:
// the pointer BeginView returned would dangle.
void cDisplayList::SetMaxViewDepth(uint32 count) {
  mContexts.clear();
  mStack.clear();
  mnRefusedViews = 0;
  for (uint32 i = 0; i < count; ++i) {
    // The contexts are allocated singly because the stack and the parent pointers hold their
    // addresses, which must survive growth of the vector.
    mContexts.push_back(std::make_unique<cDisplayListViewContext>());
    ResetContext(*mContexts.back());
    mContexts.back()->mpParent = i ? mContexts[i - 1].get() : nullptr;
  }
}

void cDisplayList::GetStatistics(uint32 out[6], bool reset) {
  for (int i = 0; i < 6; ++i) out[i] = mStatistics[i];
  if (reset)
    for (uint32& s : mStatistics) s = 0;
}

void cDisplayList::DumpFrames(const char* fileName, uint32 frameCount) {
  if (mpDump) std::fclose(mpDump);
  mpDump = fileName ? std::fopen(fileName, "w") : nullptr;
  // A file that cannot be opened: no dump, drawing goes on.
  if (fileName && !mpDump)
    JQLogMessage(__FILE__, __LINE__, "DisplayList", kJQLogWarning, "Cannot open the dump file '%s'\n", fileName);
  // EndScene counts this down and closes the file when it reaches zero. A count of 0 is never
  // counted down, so the file then stays open until the next DumpFrames or the destructor.
  mnDumpFramesLeft = frameCount;
}

// ---------------------------------------------------------------- part indices

void cDisplayList::BeginFrame(uint32 value) {
  ++mnFrameNumber;
  mnFrameValue = value;
  // An entry of mPartIndices is -2 when free, -3 when in use, and otherwise a link to the next
  // freed index, with -1 ending the list. Indices freed during frame 5 move to the last-frame list
  // when frame 6 begins and become free when frame 7 begins.
  std::swap(mFreedThisFrame, mFreedLastFrame);
  // What now sits in the this-frame head was freed two frames ago: free it.
  sint32 i = mFreedThisFrame;
  while (i >= 0 && size_t(i) < mPartIndices.size()) {
    const sint32 next = mPartIndices[size_t(i)];
    mPartIndices[size_t(i)] = -2;
    i = next;
  }
  mFreedThisFrame = -1;
}

// Takes the first free run that is long enough and returns its first index. For a count of 0 the
// result is also 0, which is a valid index too, so callers have to go by the count.
uint32 cDisplayList::AllocatePartIndices(uint32 count) {
  if (!count) return 0;
  uint32 run = 0;
  for (uint32 i = 0; i < mPartIndices.size(); ++i) {
    run = mPartIndices[i] == -2 ? run + 1 : 0;
    if (run == count) {
      // With a count of 3 and a run ending at index 6, the first index is 4.
      const uint32 first = i + 1 - count;
      std::fill(mPartIndices.begin() + first, mPartIndices.begin() + first + count, -3);
      return first;
    }
  }
  // A free run at the very end is used as the start of the new one: with 10 entries, the last 2
  // free and 5 wanted, the run begins at 8 and the table grows to 13.
  const uint32 first = uint32(mPartIndices.size()) - run;
  mPartIndices.resize(size_t(first) + count, -2);
  std::fill(mPartIndices.begin() + first, mPartIndices.end(), -3);
  return first;
}

uint32 cDisplayList::ReallocatePartIndices(uint32 first, uint32 oldCount, uint32 newCount) {
  // Freeing first does not hand the same indices back: they are links of the freed list now, not
  // -2, so the allocation below passes over them until two more frames have begun.
  if (oldCount) FreePartIndices(first, oldCount);
  return newCount ? AllocatePartIndices(newCount) : 0;
}

void cDisplayList::FreePartIndices(uint32 first, uint32 count) {
  // Subtracting instead of adding keeps a large count from wrapping around and passing the test.
  if (!count || first >= mPartIndices.size() || mPartIndices.size() - first < count) return;
  for (uint32 i = first; i < first + count; ++i) {
    // Each index is pushed on the front of the list, so freeing 4 and 5 gives 5, then 4, then the
    // former head.
    mPartIndices[i] = mFreedThisFrame;
    mFreedThisFrame = sint32(i);
  }
}

// ---------------------------------------------------------------- scenes and views

void cDisplayList::BeginScene() {
  if (auto* device = GetActiveGraphicsDevice()) {
    try {
      // An exception from the device is swallowed: the scene still opens, and the views can be
      // queued and closed as usual.
      device->BeginScene();
    } catch (...) {
    }
  }
  mbInScene = true;
  // Views left open by an earlier scene are forgotten here, as are refused ones still waiting for
  // their EndView.
  mStack.clear();
  mnRefusedViews = 0;
  if (mpDump) std::fputs(nDisplayListDump::SceneHeaderText(mnFrameNumber).c_str(), mpDump);
}

void cDisplayList::EndScene() {
  mStack.clear();
  mnRefusedViews = 0;
  mbInScene = false;
  if (auto* device = GetActiveGraphicsDevice()) {
    if (cJQGraphic4DeviceStateDX* state = device->GetStateCache()) state->ResetToDefaults(8);
    try {
      device->EndScene();
    } catch (...) {
    }
  }
  // With a frame count of 1 the file is closed at the first EndScene after DumpFrames.
  if (mnDumpFramesLeft > 0 && --mnDumpFramesLeft == 0 && mpDump) {
    std::fclose(mpDump);
    mpDump = nullptr;
  }
}

// Returns a context to its starting state without giving up its place in the chain or its queues'
// memory. BeginView uses it before filling the context, and EndView uses it again when the view
// closes.
void cDisplayList::ResetContext(cDisplayListViewContext& c) {
  cViewContext* parent = c.mpParent;
  std::vector<cViewQueueItem> subViews = std::move(c.mSubViews), lights = std::move(c.mLightNodes);
  std::vector<cRenderableEntry> renderables = std::move(c.mRenderables);
  // This assigns the base class part alone, so a member of the derived context is reset only if a
  // line of this function does it. The parent is saved beforehand because the assignment
  // overwrites it.
  static_cast<cViewContext&>(c) = cViewContext();
  c.mpParent = parent;
  c.mpViewerFace = nullptr;
  // The queues keep their storage.
  c.mSubViews = std::move(subViews);
  c.mSubViews.clear();
  c.mLightNodes = std::move(lights);
  c.mLightNodes.clear();
  c.mRenderables = std::move(renderables);
  c.mRenderables.clear();
  c.mpDisplayList = this;
  c.mnFrameNumber = mnFrameNumber;
  c.mfFrameValue = float(mnFrameValue);
  // Points into the context itself and therefore has to be set after the assignment above.
  c.mpViewerEntryPointer = &c.mViewerEntry;
  c.mViewerEntry.mBoundingBox = cBoundingBox(cVector3(0, 0, 0), cVector3(0, 0, 0));
  c.mViewerEntry.mnClipMask = 0;
  c.mViewerEntry.mbModified = 1;
  if (cJQGraphic4Device* device = GetActiveGraphicsDevice()) {
    c.mpDevice = device;
    c.mpDeviceState = device->GetStateCache();
  }
  for (uint32 i = 0; i < 4; ++i) c.mpDynamicBuffers[i] = mpBuffers[i];
}

// Only the counters go back; the arrays keep their memory and old contents, so anything at or past
// a counter is stale. Nested views share these counters, so opening or closing one wipes the parts
// of the view around it.
void cDisplayList::ResetPerView() {
  mnCurrentLight = mnCurrentRenderable = 0;
  mnPaletteUsed = 0;
  mnBoneIndicesUsed = 0;
  mnPartCount = 0;
  mnFirstPartOfRenderable = 0;
}

// Opens the next context and fills it from the viewer and the given matrices. The result is null
// when every context is in use, but EndView must be called for such a view too, because it
// balances the count of refused views.
cViewContext* cDisplayList::BeginView(cIDisplayListViewer* viewer, const float origin[2], const float size[2],
                                      const float depthRange[2], const cTransform& camera,
                                      const cMatrix4& projection, const cMatrix4& second) {
  // Every context in use: the view is refused rather than written past the contexts.
  if (mStack.size() >= mContexts.size() || mnRefusedViews) {
    // With two contexts open, two further views bring this to 2, and the next two EndView calls
    // just count it down again. Only the third closes the inner real view.
    ++mnRefusedViews;
    return nullptr;
  }
  cDisplayListViewContext& c = *mContexts[mStack.size()];
  mStack.push_back(&c);
  ResetContext(c);
  ResetPerView();
  ResetLights();
  c.mpViewerFace = viewer;
  if (viewer) {
    // The viewer's light-set cache; one whose viewer skipped a frame is emptied so that
    // nothing of it is reused.
    if (cIJQUnknown* holder = viewer->GetLightSetCacheHolder()) {
      void* cache = nullptr;
      if (holder->QueryInterface(kIIDLightSetCache, &cache) && cache) {
        // The pointer is taken back through cIJQUnknown, so QueryInterface of the cache must hand
        // out exactly that base pointer.
        c.mpLightSetCache = static_cast<cLightSetCache*>(static_cast<cIJQUnknown*>(cache));
        // The viewer holds the cache for as long as it lives.
        static_cast<cIJQUnknown*>(cache)->Release();
        // A cache stamped in frame 11 is kept in frame 12, while one stamped in frame 10 gives a
        // difference of 2 and is emptied.
        if (mnFrameNumber - c.mpLightSetCache->GetStamp() > 1) {
          c.mpLightSetCache->Advance(0, 0);
          c.mpLightSetCache->Advance(0, 0);
        }
        c.mpLightSetCache->StartView();
      }
    }
    c.mpViewer = viewer->GetViewerNode();
    c.mnViewerRenderType = viewer->GetViewerRenderType() & 0xF;
    uint32 pair[2];
    viewer->GetLightMaskPair(pair);
    c.mnViewLightMask = pair[0];
    c.mnViewLightGroup = pair[1];
    c.mnViewLightMatchMode = viewer->GetLightMatchMode();
    c.mnViewerValue = viewer->GetViewerValue();
    c.mpColorTarget = viewer->GetColorTarget();
    c.mpDepthTarget = viewer->GetDepthTarget();
    // The limit guards the fixed target array of the context, which is filled up to this count
    // below.
    c.mnRenderTargetCount = std::min<uint32>(viewer->GetRenderTargetCount(), 4);
    c.mpFurtherTarget = viewer->GetFurtherTarget();
    c.mpRenderTargetObject = viewer->GetRenderTargetObject();
    for (uint32 i = 0; i < c.mnRenderTargetCount; ++i) c.mpRenderTargets[i] = viewer->GetRenderTarget(i);
    uint32 sizes[3] = {0, 0, 0};
    viewer->GetRenderTargetSize(sizes);
    c.mnTargetWidth = sizes[0];
    c.mnTargetHeight = sizes[1];
    c.mnTargetThird = sizes[2];
  }
  c.mViewport[0] = origin[0];
  c.mViewport[1] = origin[1];
  c.mViewport[2] = size[0];
  c.mViewport[3] = size[1];
  c.mDepthRange[0] = depthRange[0];
  c.mDepthRange[1] = depthRange[1];
  const float w = float(c.mnTargetWidth), h = float(c.mnTargetHeight);
  // The viewport is given in fractions of the target: an origin of 0.25 on a target 640 wide is
  // pixel 160. A product of 2.5 becomes 2.
  c.mViewportPixels[0] = RoundHalfDown(w * origin[0]);
  c.mViewportPixels[1] = RoundHalfDown(h * origin[1]);
  c.mViewportPixels[2] = RoundHalfDown(w * size[0]);
  c.mViewportPixels[3] = RoundHalfDown(h * size[1]);
  c.mCameraTransform = camera;
  c.mViewTransform = camera;
  // The camera transform places the camera in the world, so its inverse takes world positions into
  // camera space.
  c.mViewTransform.Invert();
  c.mProjection = projection;
  c.mSecondMatrix = second;
  // The right-hand matrix acts first: world to camera, then projection. GetClipPlane reads its
  // rows on that understanding.
  c.mViewProjection = projection * c.mViewTransform.ToMatrix4();
  c.mProjectionSecond = second * projection;
  c.mViewProjectionSecond = second * c.mViewProjection;
  // Made from the projection alone, the frustum is in camera space, which is also where the
  // renderables' transforms place their boxes.
  c.mFrustum.SetFromMatrix(projection);
  c.mViewerEntry.mpNode = c.mpViewer;
  c.mViewerEntry.mnLightMask = c.mnViewLightMask;
  c.mViewerEntry.mnLightGroup = c.mnViewLightGroup;
  c.mViewerEntry.mWorldTransform = cTransform();
  // Asked for last, since the viewer needs the finished view transform.
  if (viewer) c.mViewerEntry.mBoundingBox = viewer->GetViewBoundingBox(c.mViewTransform);
  return &c;
}

// Runs the queued callbacks, sorts the resulting parts, adds the extra screen-grid parts, draws
// the lot and closes the view. The numbered steps depend on their order: sub-views wipe the shared
// arrays, lights must be registered before parts choose among them, and sorting must come before
// parts are inserted in order.
void cDisplayList::EndView(uint32 extraCount, const sint32* materialHandles, uint32 firstGlobalIndex) {
  if (mnRefusedViews) {
    --mnRefusedViews;
    return;
  }
  cDisplayListViewContext* c = Innermost();
  if (!c) return;
  // Closing the view empties its lights too: a view nested in another closes before the
  // outer one registers its own lights, which must not find the nested view's there.
  auto pop = [&] {
    ResetContext(*c);
    mStack.pop_back();
    ResetPerView();
    ResetLights();
  };
  // 1. Without valid buffers the view's queues are dropped.
  if (!mbBuffersValid) {
    pop();
    return;
  }
  // 2. Sub-views, while one more level is free. The queues are walked by index: a callback
  // may queue more.
  if (mStack.size() != mContexts.size()) {
    // A sub-view may open and close a view of its own, which resets the shared parts and lights.
    // It therefore has to run before this view has registered a light or made a part. When all
    // contexts are in use the queue is skipped, as BeginView would refuse the nested views.
    for (size_t i = 0; i < c->mSubViews.size(); ++i)
      if (cISGRenderable* r = c->mSubViews[i].mpRenderable) r->SubmitRenderParts(c, c->mSubViews[i].mnValue);
  }
  // 3. Light nodes.
  for (size_t i = 0; i < c->mLightNodes.size(); ++i) {
    // AddLight takes the node from this entry of the queue when its caller passes none.
    mnCurrentLight = uint32(i);
    if (cISGRenderable* r = c->mLightNodes[i].mpRenderable) r->SubmitRenderParts(c, c->mLightNodes[i].mnValue);
  }
  // 4. Renderables.
  for (size_t i = 0; i < c->mRenderables.size(); ++i) {
    // AddGeometry reads its transform, box and light masks from this entry. The part count noted
    // next marks where the renderable's parts begin, so that later parts can copy the lights of
    // the first.
    mnCurrentRenderable = uint32(i);
    mnFirstPartOfRenderable = mnPartCount;
    if (cISGRenderable* r = c->mRenderables[i].mpRenderable) r->SubmitRenderParts(c, c->mRenderables[i].mnClipMask);
  }
  // 5. The cache keeps this view's sets for the viewer's next view; 6. the light nodes
  // registered nothing in the next view yet.
  if (c->mpLightSetCache) {
    // This happens after the last renderable, because ChooseLights compares against the previous
    // view's sets and lights while parts are being made.
    c->mpLightSetCache->Advance(uint32(mPartIndices.size()), mnFrameNumber);
    c->mpLightSetCache->RememberLights(mLightRecords, mnLightRecords, mAmbientRecords);
  }
  mLightIndexOf.clear();
  // 7. View order.
  if (mnPartCount) std::sort(mParts.begin(), mParts.begin() + mnPartCount, &ViewOrderBefore);
  // 8. Extra parts of the screen grid.
  if (mParts.size() < size_t(mnPartCount) + extraCount) mParts.resize(size_t(mnPartCount) + extraCount);
  for (uint32 i = 0; i < extraCount && materialHandles; ++i) {
    cRenderPart part;
    // A part that cannot be made is left out, but the numbering goes on: handle i keeps the global
    // index firstGlobalIndex + i whatever happens to its neighbours.
    if (!mpScreenGrid || !BuildMaterialPart(part, mpScreenGrid.get(), materialHandles[i], c)) continue;
    part.mnGlobalPartIndex = firstGlobalIndex + i;
    InsertInViewOrder(part);
  }
  // 9. Dump.
  if (mpDump) {
    cMaterialManager* materials = mpMaterials ? mpMaterials : &MaterialManagerInstance();
    auto name = [materials](sint32 handle) {
      const cMaterialEntry* entry = materials->GetEntry(handle);
      const char* text = entry ? entry->name.GetString() : nullptr;
      return std::string(text ? text : "");
    };
    std::fputs(nDisplayListDump::ViewBlockText(c->mnViewerRenderType, mParts.data(), mnPartCount, name, mpLightAccess)
                   .c_str(),
               mpDump);
  }
  // 10. Render.
  if (mSwitches[kSwitchRenderParts]) {
    // The viewer's own part renderer goes before the display list's default one.
    cPartRenderer* renderer = c->mpViewerFace ? c->mpViewerFace->GetPartRenderer() : nullptr;
    if (!renderer) renderer = mpDefaultRenderer.get();
    c->mpCurrentShader = nullptr;
    // The counters start at zero for each view because they are added to the running statistics
    // after drawing, also when drawing ended in an exception.
    c->mnPartsDrawn = c->mnShaderChanges = c->mnPassesDrawn = 0;
    try {
      renderer->Begin(c);
      renderer->Render(c, mParts.data(), mnPartCount);
    } catch (const std::exception&) {
      // A device lost while drawing: the view is dropped; the next frame works again.
    } catch (const cIJQExceptionBase&) {
    }
    // Slot 0 counts parts drawn, 1 light records, 4 shader changes and 5 passes. Slots 2 and 3 are
    // filled by ChooseLights with lights reused and lights newly chosen.
    mStatistics[0] += c->mnPartsDrawn;
    mStatistics[4] += c->mnShaderChanges;
    mStatistics[5] += c->mnPassesDrawn;
    mStatistics[1] += mnLightRecords;
  }
  pop();
}

uint32 cDisplayList::AddRenderable(cISGRenderable* node, const cTransform& world, const cBoundingBox& box,
                                   uint8 clipMask) {
  cDisplayListViewContext* c = Innermost();
  // A refused view must not queue into the view around it, which is still the innermost one on the
  // stack. The result is the new queue length, so 0 means that nothing was queued.
  if (!c || mnRefusedViews) return 0;
  cRenderableEntry e;
  e.mpRenderable = node;
  if (node) {
    e.mpNode = node->GetRenderableTreeNode();
    // A node that leaves the pair alone counts as being in every mask bit and in group 0.
    uint32 pair[2] = {0xFFFFFFFF, 0};
    node->GetRenderGroupMaskAndId(pair);
    e.mnLightMask = pair[0];
    e.mnLightGroup = pair[1];
    // A renderable changed in this frame marks its parts as modified, and ChooseLights then does
    // not look for their cached light sets.
    e.mbModified = node->GetLastModifiedFrame() == mnFrameNumber;
  }
  e.mnClipMask = clipMask;
  e.mWorldTransform = world;
  e.mBoundingBox = box;
  c->mRenderables.push_back(e);
  return uint32(c->mRenderables.size());
}

uint32 cDisplayList::AddLightNode(cISGRenderable* node, uint8 value) {
  cDisplayListViewContext* c = Innermost();
  // With the perfAddLights switch off no light node is queued, so none is called back to register
  // its lights.
  if (!c || mnRefusedViews || !mSwitches[kSwitchAddLights]) return 0;
  c->mLightNodes.push_back({node ? node->GetRenderableTreeNode() : nullptr, value, node});
  return uint32(c->mLightNodes.size());
}

uint32 cDisplayList::AddSubViewNode(cISGRenderable* node, uint8 value) {
  cDisplayListViewContext* c = Innermost();
  if (!c || mnRefusedViews) return 0;
  c->mSubViews.push_back({node ? node->GetRenderableTreeNode() : nullptr, value, node});
  return uint32(c->mSubViews.size());
}

// ---------------------------------------------------------------- parts

cShader* cDisplayList::LookUpShader(sint32 handle, const cRenderShaderContext& key, bool preCreate, uint32 bones,
                                    uint32 morphs) {
  // A lookup that was set on the list replaces the material manager entirely, also when it returns
  // no shader.
  if (mpShaderLookup) return mpShaderLookup->GetShader(handle, key, preCreate, bones, morphs);
  cMaterialManager* m = mpMaterials ? mpMaterials : &MaterialManagerInstance();
  return m->GetShader(handle, key, preCreate, bones, morphs);
}

bool cDisplayList::BuildMaterialPart(cRenderPart& part, cIRenderData* geometry, sint32 handle,
                                     cViewContext* context) {
  // Adapts LookUpShader to the interface InitRenderPart takes. The object lives on the stack, so
  // the pointer to it is good for the length of that call and no longer.
  struct sLookup final : cIRenderPartShaderLookup {
    cDisplayList* list;
    cShader* GetShader(sint32 h, const cRenderShaderContext& key, bool preCreate, uint32 bones,
                       uint32 morphs) override {
      return list->LookUpShader(h, key, preCreate, bones, morphs);
    }
  } lookup;
  lookup.list = this;
  return InitRenderPart(part, geometry, &lookup, handle, context);
}

uint32 cDisplayList::AddMaterialPart(cIRenderData* geometry, sint32 materialHandle, cViewContext* context,
                                     uint32 globalIndex) {
  if (materialHandle == -1 || !context) return 0;
  cRenderPart part;
  if (!BuildMaterialPart(part, geometry, materialHandle, context)) return 0;
  part.mnGlobalPartIndex = globalIndex;
  InsertInViewOrder(part);
  // The part count is at least 1 here, so it cannot be mistaken for the 0 that reports failure.
  return mnPartCount;
}

// Puts one part into its sorted place. The parts below mnPartCount must be in view order already,
// or the binary search finds a wrong place.
void cDisplayList::InsertInViewOrder(const cRenderPart& part) {
  auto end = mParts.begin() + mnPartCount;
  auto at = std::lower_bound(mParts.begin(), end, part, &ViewOrderBefore);
  // The place is kept as a number because the resize below may invalidate the iterators.
  const size_t index = size_t(at - mParts.begin());
  if (mParts.size() <= mnPartCount) mParts.resize(size_t(mnPartCount) + 1);
  // Copying from the back lets the ranges overlap: with 5 parts and a new one at place 2, parts 2
  // to 4 move to 3 to 5.
  std::move_backward(mParts.begin() + index, mParts.begin() + mnPartCount, mParts.begin() + mnPartCount + 1);
  mParts[index] = part;
  ++mnPartCount;
}

// Makes the parts of one geometry for the renderable EndView is submitting. A part is left out
// when it has no material, fails the light mask, lies outside the frustum or gets no usable
// shader. The rest are appended unsorted, and EndView sorts them once the last renderable is done.
void cDisplayList::AddGeometry(cIRenderData* geometry, uint32 flags, const sint32* materialHandles,
                               const uint32* const* partValues, const float* const* morphWeights,
                               const uint32 (*lightMasks)[2], const cRigidTransform* bones,
                               uint32 firstGlobalIndex) {
  cDisplayListViewContext* c = Innermost();
  if (!c || !geometry || !materialHandles || mnCurrentRenderable >= c->mRenderables.size()) return;
  const cGeometryRenderInfo* info = geometry->GetRenderInfo();
  if (!info) return;
  cRenderableEntry& entry = c->mRenderables[mnCurrentRenderable];
  // 1. Room for the parts. Parts hold pointers into the palette, not into the part array.
  const uint32 firstNew = mnPartCount;
  if (mParts.size() < size_t(mnPartCount) + info->mnPartCount) mParts.resize(size_t(mnPartCount) + info->mnPartCount);
  // 2. Skinning and morphing.
  const bool skinning = (flags & kGeometrySkinning) && bones && mSwitches[kSwitchSkinning];
  const bool morphing = (flags & kGeometryMorphing) && morphWeights && *morphWeights && mSwitches[kSwitchMorphing];
  // 3. Bone palette: bind pose, then the bone, then the view. Growing moves the palette: the
  // parts that point into it move along.
  uint32 paletteBase = mnPaletteUsed;
  if (skinning && info->mnTransformCount) {
    // Only parts already stored need their pointers moved; the parts of this geometry take theirs
    // from the palette after it has grown.
    GrowStore(mPalette, size_t(mnPaletteUsed) + info->mnTransformCount, mParts.data(), mnPartCount,
              &cRenderPart::mpTransform);
    for (uint32 b = 0; b < info->mnTransformCount; ++b) {
      cTransform t = info->mpTransforms ? FromRigid(info->mpTransforms[b]) : cTransform();
      t.Concatenate(FromRigid(bones[b]));
      t.Concatenate(c->mViewTransform);
      mPalette[size_t(mnPaletteUsed) + b] = t;
    }
    mnPaletteUsed += info->mnTransformCount;
  }
  bool alphaAdded = false;
  // 4. Whether the lights changed: kept from part to part of this geometry, so that the parts
  // that copy the renderable's lights are marked changed when those lights were chosen afresh.
  bool lightsChanged = false;
  const cMatrix4 projectionSecond = c->mProjectionSecond;
  // 5. The parts.
  for (uint32 i = 0; i < info->mnPartCount; ++i) {
    const sint32 handle = materialHandles[i];
    if (handle == -1) continue;
    // A pair that names no render group (a shape's subset without render groups of its own:
    // the shape gives {0, 0} or only a value for it) leaves the part in the renderable's.
    const bool ownPair = lightMasks && lightMasks[i][0] != 0;
    // A part's own mask and group replace the renderable's together, never one without the other.
    // The same pair is used again below when the part's lights are chosen.
    const uint32 mask = ownPair ? lightMasks[i][0] : entry.mnLightMask;
    const uint32 group = ownPair ? lightMasks[i][1] : entry.mnLightGroup;
    if (!(mask & c->mnViewLightMask)) continue;
    // Mode 2 ignores the groups, mode 1 wants them to differ and any other mode wants them equal.
    // A part of group 3 in a view of group 3 thus passes with mode 0 and is left out with mode 1.
    if (!(((group == c->mnViewLightGroup) != (c->mnViewLightMatchMode == 1)) || c->mnViewLightMatchMode == 2)) continue;
    const cGeometryRenderPartInfo* pi = geometry->GetPart(i);
    if (!pi) continue;
    // A mask of 63 has all six bits set: the frustum test is skipped and the clipping flag below
    // stays off. Working on a copy leaves the renderable's mask as it is for the next part.
    uint8 clip = entry.mnClipMask;
    if (clip != 63 && (flags & kGeometryFrustumTest) &&
        c->mFrustum.ClassifyBoundingBox(clip, pi->mBounds, entry.mWorldTransform) > 0)
      continue;
    cRenderPart part;
    part.mpGeometry = geometry;
    part.mnGlobalPartIndex = firstGlobalIndex + i;
    part.mnPartIndex = uint16(i);
    part.mnFlags = uint16((clip != 63 ? cRenderPart::kFlagClippingRequired : 0) |
                          ((pi->mbModified || entry.mbModified) ? cRenderPart::kFlagModifiedThisFrame : 0));
    part.mnAlphaSortGroup = pi->mnFlags;
    part.mnPartValue = partValues && *partValues ? (*partValues)[i] : 0;
    part.mpMorphWeights = morphWeights ? *morphWeights : nullptr;
    part.mpTransform = &entry.mWorldTransform;
    part.mpRenderable = &entry;
    part.mnMaterialHandle = handle;
    const uint32 format = pi->mpFormat ? pi->mpFormat->GetId() & 0x7F : 0;
    // The word is packed from the low end: feature bits in 0 to 2, format in 3 to 9, viewer render
    // type in 10 to 13, bone count in 14 to 20 and morph count in 21 to 26. Format 5, render type
    // 2 and feature bits 1 give 40 + 2048 + 1 = 2089.
    uint32 w2 = (format << 3) | ((c->mnViewerRenderType & 0xF) << 10) | (pi->mnFeatureBits & 7u);
    bool skinned = false;
    if (skinning && pi->mnBoneCount && info->mnTransformCount) {
      part.mpTransform = mPalette.data() + paletteBase;
      // The part's vertices name slots of its own bone index table, whose entries name the
      // geometry's palette entries: the poses go through a 16-bit copy of it kept with the
      // part. 0xFFFF lies past every palette a copy can name, and stands for an entry past this
      // geometry's (whose pose is the identity).
      const uint32 entries = std::min<uint32>(info->mnTransformCount, 0xFFFF);
      part.mnPaletteEntryCount = entries;
      if (pi->mpBones) {
        GrowStore(mBoneIndices, size_t(mnBoneIndicesUsed) + pi->mnBoneCount, mParts.data(), mnPartCount,
                  &cRenderPart::mpBoneIndices);
        // Taken after the store has grown, as growing may move it. Once the part is stored, later
        // growth moves this pointer along with those of the other parts.
        uint16* table = mBoneIndices.data() + mnBoneIndicesUsed;
        for (uint32 b = 0; b < pi->mnBoneCount; ++b)
          table[b] = pi->mpBones[b] < entries ? uint16(pi->mpBones[b]) : uint16(0xFFFF);
        mnBoneIndicesUsed += pi->mnBoneCount;
        part.mpBoneIndices = table;
        part.mnBoneIndexCount = pi->mnBoneCount;
      }
      // Bit 1 marks the part as skinned. Three bones add 49152 and that bit, so the 2089 above
      // becomes 51243. The mask keeps the count out of the morph field.
      w2 |= ((pi->mnBoneCount & 0x7F) << 14) | 2;
      skinned = true;
    }
    if (morphing && pi->mnMorphCount) w2 |= ((pi->mnMorphCount & 0x3F) << 21) | 4;
    part.mContext.w[2] = w2;
    // f. Lights: per part with flag 0x2, else once per renderable (later parts copy the
    // renderable's first part, and with it whether the lights changed).
    if (!(flags & kGeometryNoLights)) {
      if (flags & kGeometryLightsPerPart) {
        lightsChanged = ChooseLights(part, pi->mBounds, entry.mWorldTransform, mask, group);
      } else if (mnFirstPartOfRenderable == mnPartCount) {
        // The lights are chosen for the box of the whole renderable, since its later parts copy
        // them. If this part is dropped further down, the part count does not move and the next
        // part chooses instead.
        lightsChanged = ChooseLights(part, entry.mBoundingBox, entry.mWorldTransform, mask, group);
      } else {
        const cRenderPart& first = mParts[mnFirstPartOfRenderable];
        part.mContext.w[0] = first.mContext.w[0];
        part.mContext.w[1] = first.mContext.w[1];
        part.mpLights = first.mpLights;
        part.mpShaderLights = first.mpShaderLights;
      }
    }
    // The lookup has to follow the choice of lights, because the first two words of the key come
    // from the light set.
    cShader* shader = LookUpShader(handle, part.mContext, true, pi->mnBoneCount, pi->mnMorphCount);
    const cShaderLayerInfo* layer = shader ? shader->GetLayerInfo() : nullptr;
    // A part without a shader, a pass or prepared vertex data is skipped before it is stored, so
    // it leaves no gap in the array.
    if (!layer || !layer->mnPassCount || !geometry->PrepareFor(layer->mbSoftwareVertexData)) continue;
    part.mpShader = shader;
    part.mnLayer = layer->mnLayer;
    // The renderable's own copy of the part's material parameters (its part table entry: what
    // animation drives per node), which the shader controllers read in place of the material's
    // constants.
    if (partValues && partValues[i]) {
      cMaterialManager* materials = mpMaterials ? mpMaterials : &MaterialManagerInstance();
      cMaterialInfo material;
      const cMaterialInfo* found = materials->GetMaterialInfo(&material, handle);
      if (found && found->attributes) {
        // The part keeps the pointer and not a copy, so the values must stay in place until
        // EndView has drawn the view.
        part.mpAttributeData = reinterpret_cast<const uint8*>(partValues[i]);
        part.mnAttributeDataSize = found->attributes->GetTotalSize();
      }
    }
    // Odd layers are the ones sorted by depth; parts on even layers need no depth, as the
    // comparisons never look at it.
    if (part.mnLayer & 1) {
      alphaAdded = true;
      // A skinned part is placed by the palette entry of the first bone of its table; a bone
      // past the geometry's is drawn as the identity pose.
      static const cTransform kIdentity;
      const cTransform* placed = part.mpTransform;
      if (skinned && part.mpBoneIndices) {
        const uint32 first = part.mpBoneIndices[0];
        placed = first < part.mnPaletteEntryCount ? part.mpTransform + first : &kIdentity;
      }
      // Part placement, then projection and second matrix. The placement is
      // in camera space already: the renderable's transform is its world
      // transform followed by the view, a palette entry ends with the view.
      const cMatrix4 m = projectionSecond * placed->ToMatrix4();
      if (flags & kGeometrySecondDepthMethod)
        GetBoxCentreDepth(part.mfAlphaDepth, pi->mBounds, m);
      else
        GetBoxMinDepth(part.mfAlphaDepth, pi->mBounds, m);
    }
    // Set after the lights were chosen, because ChooseLights ignores cached sets for parts
    // carrying this flag. Set earlier, it would cost a shader that is modified each frame its
    // cached lights.
    if (layer->mbModifiedEachFrame || lightsChanged) part.mnFlags |= cRenderPart::kFlagModifiedThisFrame;
    if (layer->mbRenderEachFrame || (flags & kGeometryRenderAlways)) part.mnFlags |= cRenderPart::kFlagRenderAlways;
    mParts[mnPartCount++] = part;
  }
  // 6. Alpha depths handed out in geometry order.
  if (alphaAdded) AssignAlphaDepths(mParts.data() + firstNew, mnPartCount - firstNew, mScratch);
}

// Makes the depths of one geometry's alpha parts follow the geometry's own order. The parts are
// sorted, their depths collected and sorted upwards, and handed back in part order. Take two parts
// on one layer: sort group 2 at depth 0.3 and group 1 at 0.8. Group 2 comes first and receives
// 0.3, group 1 receives 0.80001, and as the view draws larger depths first, group 2 is drawn last.
void cDisplayList::AssignAlphaDepths(cRenderPart* parts, uint32 count, std::vector<float>& scratch) {
  std::sort(parts, parts + count, &GeometryOrderBefore);
  // The vector belongs to the caller and is reused from call to call for its memory.
  scratch.clear();
  for (uint32 k = 0; k < count; ++k)
    if (parts[k].mnLayer & 1) scratch.push_back(parts[k].mfAlphaDepth + float(k) * 0.00001f);
  std::sort(scratch.begin(), scratch.end());
  size_t n = 0;
  for (uint32 k = 0; k < count; ++k)
    if (parts[k].mnLayer & 1) parts[k].mfAlphaDepth = scratch[n++];
}

// Orders by layer, then odd layers from the largest depth to the smallest. Even layers are grouped
// by shader and then by geometry, which keeps parts that share state next to each other.
bool cDisplayList::ViewOrderBefore(const cRenderPart& a, const cRenderPart& b) {
  if (a.mnLayer != b.mnLayer) return a.mnLayer < b.mnLayer;
  if (a.mnLayer & 1) return a.mfAlphaDepth > b.mfAlphaDepth;
  // Addresses serve merely to bring equal shaders together; which shader comes first can differ
  // from run to run.
  if (a.mpShader != b.mpShader) return uintptr_t(a.mpShader) < uintptr_t(b.mpShader);
  if (a.mpGeometry != b.mpGeometry) return uintptr_t(a.mpGeometry) < uintptr_t(b.mpGeometry);
  return a.mnPartIndex < b.mnPartIndex;
}

// Orders the parts of a single geometry, so the geometry itself is not compared. On odd layers the
// sort group decides before depth, the higher group first.
bool cDisplayList::GeometryOrderBefore(const cRenderPart& a, const cRenderPart& b) {
  if (a.mnLayer != b.mnLayer) return a.mnLayer < b.mnLayer;
  if (a.mnLayer & 1) {
    if (a.mnAlphaSortGroup != b.mnAlphaSortGroup) return a.mnAlphaSortGroup > b.mnAlphaSortGroup;
    return a.mfAlphaDepth > b.mfAlphaDepth;
  }
  if (a.mpShader != b.mpShader) return uintptr_t(a.mpShader) < uintptr_t(b.mpShader);
  return a.mnPartIndex < b.mnPartIndex;
}

uint32 cDisplayList::DeviceClearFlags(uint32 viewerFlags) {
  // Bit 0 asks for colour, and bit 1 for depth and stencil together, so 3 clears all three. Other
  // bits are ignored.
  return ((viewerFlags & 1) ? cJQGraphic4Device::kClearColor : 0) |
         ((viewerFlags & 2) ? cJQGraphic4Device::kClearDepth | cJQGraphic4Device::kClearStencil : 0);
}

// ---------------------------------------------------------------- lights

cVector3 cDisplayListViewContext::GetEyePosition() { return mCameraTransform.mvTranslation; }

void cDisplayListViewContext::GetClipPlane(uint32 i, float out[4]) {
  // From the rows of world-to-clip: -w <= x, y <= w and 0 <= z <= w.
  const float* m = mViewProjection.m;
  const float* w = m + 12;
  // Planes 0 and 1 use the x row, 2 and 3 the y row, 4 and 5 the z row. Plane 0 is w + x and plane
  // 1 is w - x; plane 4 is the z row by itself, because the near limit is 0 and not -w. A point is
  // inside where the result is not negative.
  const float* row = m + 4 * ((i < 4 ? i / 2 : 2u));
  const float sign = (i < 4 && (i & 1)) || i == 5 ? -1.0f : 1.0f;
  for (int k = 0; k < 4; ++k) out[k] = i == 4 ? row[k] : w[k] + sign * row[k];
}

uint32 cDisplayListViewContext::AddViewerNode(cISGRenderable* node, uint8 clipFlags) {
  // A viewer node is queued as a sub-view, so EndView calls it before the lights and renderables.
  return mpDisplayList ? mpDisplayList->AddSubViewNode(node, clipFlags) : 0;
}

uint32 cDisplayListViewContext::AddLightNode(cISGRenderable* node, uint8 argument) {
  return mpDisplayList ? mpDisplayList->AddLightNode(node, argument) : 0;
}

uint32 cDisplayListViewContext::AddLight(cILight* light, cISGRenderable* node, const cTransform& lightToView) {
  return mpDisplayList ? mpDisplayList->AddLight(light, node, lightToView) : 0;
}

void cDisplayList::ResetLights() {
  // The records and light chunks keep their memory and are overwritten by the next view. Pointers
  // a part holds to its lights are therefore good until its view closes.
  mnLightRecords = 0;
  mChangedLights.clear();
  mAmbientRecords.clear();
  mnAmbientChanged = 0;
  mLightIndexOf.clear();
  mnLightChunk = 0;
  mnLightChunkUsed = 0;
}

sint32 cDisplayList::GetLightIndex(cISGRenderable* node) const {
  auto it = mLightIndexOf.find(node);
  return it == mLightIndexOf.end() ? -1 : it->second;
}

namespace {
cIDisplayListLightAccess* gDefaultLightAccess = nullptr;
}

// Sets the fallback for display lists that have no light access of their own. A list picks it up
// in AddLight or ChooseLights and then keeps it, so a later change does not reach that list.
void cDisplayList::SetDefaultLightAccess(cIDisplayListLightAccess* access) { gDefaultLightAccess = access; }

// Registers a light with the innermost view. The result is the number of non-ambient records on
// every path, so it does not tell whether this light was taken.
uint32 cDisplayList::AddLight(cILight* light, cISGRenderable* node, const cTransform& lightToView) {
  if (!mpLightAccess) mpLightAccess = gDefaultLightAccess;
  cDisplayListViewContext* c = Innermost();
  if (!c || !light || !mpLightAccess || mnRefusedViews) return mnLightRecords;
  // A light passed without its node belongs to the light node EndView is calling at the moment.
  if (!node && mnCurrentLight < c->mLightNodes.size()) node = c->mLightNodes[mnCurrentLight].mpRenderable;
  if (!node) return mnLightRecords;
  uint32 pair[2];
  node->GetRenderGroupMaskAndId(pair);
  if (!LightMaskPasses(pair[0], pair[1], c->mnViewLightMask, c->mnViewLightGroup, c->mnViewLightMatchMode))
    return mnLightRecords;
  const uint32 type = mpLightAccess->GetLightType(light);
  // Only types 0 to 11 are lights a part can carry.
  if (type > 11) return mnLightRecords;
  const uint8 modified = node->GetLastModifiedFrame() == mnFrameNumber ? 1 : 0;
  const uint8 mode = uint8(node->GetRenderGroupMatchMode());
  cLightSetCache* cache = c->mpLightSetCache;
  // Ambient lights get no record among the weighed ones; SumAmbient adds them up for the parts
  // their masks allow.
  if (type == 0) {
    mAmbientRecords.push_back({light, pair[0], pair[1], mode, modified});
    if (modified) ++mnAmbientChanged;
    if (cache) cache->NoteAmbient(uint32(mAmbientRecords.size() - 1), mAmbientRecords.back());
    return mnLightRecords;
  }
  // Records are allocated singly so that their addresses hold while the vector grows: the list of
  // changed lights and the cache both keep pointers to them.
  if (mnLightRecords == mLightRecords.size()) mLightRecords.push_back(std::make_unique<cLightRecord>());
  cLightRecord& r = *mLightRecords[mnLightRecords];
  mLightIndexOf[node] = sint32(mnLightRecords);
  ++mnLightRecords;
  r.mpLight = light;
  r.mpNode = node;
  r.mnType = type;
  r.mnMask = pair[0];
  r.mnGroup = pair[1];
  r.mnMatchMode = mode;
  r.mbModified = modified;
  r.mTransform = lightToView;
  r.mInverse = lightToView;
  // The inverse is worked out once here, as WeighLight needs it for each part the light is weighed
  // against.
  r.mInverse.Invert();
  r.mpShaderLight = mpLightAccess->GetShaderLight(light);
  r.mPlaced.mpLight = r.mpShaderLight;
  r.mPlaced.mToView = lightToView;
  r.mbUnseen = 0;
  // A light changed this frame and one the cache does not know from the previous view both count
  // as new. ChooseLights weighs just these two lists against a cached set that still holds.
  if (modified) {
    mChangedLights.push_back(&r);
  } else if (cache && !cache->Remembers(r)) {
    r.mbUnseen = 1;
    cache->NoteUnseen(&r);
  }
  return mnLightRecords;
}

void cDisplayList::SumAmbient(const cRenderPart& part, uint32 mask, uint32 group, float out[3]) {
  // The sum starts at black, so a part that no ambient light reaches gets zeros. Lights of (0.1,
  // 0.1, 0.1) and (0.2, 0, 0) give (0.3, 0.1, 0.1).
  out[0] = out[1] = out[2] = 0.0f;
  for (const cAmbientLightRecord& a : mAmbientRecords) {
    if (!LightMaskPasses(mask, group, a.mnMask, a.mnGroup, a.mnMatchMode)) continue;
    float p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (!mpLightAccess->GetLightParameters(a.mpLight, &part, p)) continue;
    for (int k = 0; k < 3; ++k) out[k] += p[k];
  }
}

void cDisplayList::WeighLight(cLightSelectionList& a, cLightSelectionList& b, const cLightRecord& record,
                              const cBoundingBox& box, const cTransform& partTransform, bool* inserted) {
  // Box to light: the part's placement, then back out of the light's. Both
  // are placements in camera space (a renderable hands its world transform
  // followed by the view, a light node its light-to-view transform), so the
  // view is in both already.
  cTransform toLight = partTransform;
  toLight.Concatenate(record.mInverse);
  const float weight = mpLightAccess->GetLightInfluence(record.mpLight, box, toLight);
  // Types 1 to 3 compete for the first list and 4 to 11 for the second; AddLight has already kept
  // ambient and higher types out of the records.
  const bool in = record.mnType < 4 ? a.Insert(&record, weight) : b.Insert(&record, weight);
  // The flag can only be raised, so one caller can pass it along for many lights and learn whether
  // any of them got in.
  if (inserted) *inserted = *inserted || in;
}

// Cuts blocks from chunks one after another and never frees a single block; ResetLights starts
// again at the first chunk. A block holds its header followed by two arrays of n pointers, which
// ChooseLights fills.
float* cDisplayList::AllocateLightBlock(uint32 n, cPartLightBlock** block) {
  constexpr uint32 kChunkWords = 2048;
  const uint32 bytes = uint32(sizeof(cPartLightBlock)) + n * uint32(sizeof(void*)) * 2;
  // Rounded up to whole 8-byte words, so that the next block starts aligned: 100 bytes take 13
  // words.
  const uint32 words = (bytes + 7) / 8;
  // A block is never split: when it does not fit, the rest of the chunk stays unused until the
  // next reset.
  if (mnLightChunk < mLightChunks.size() && mnLightChunkUsed + words > kChunkWords) {
    ++mnLightChunk;
    mnLightChunkUsed = 0;
  }
  if (mnLightChunk == mLightChunks.size()) mLightChunks.push_back(std::make_unique<uint64[]>(kChunkWords));
  uint64* at = mLightChunks[mnLightChunk].get() + mnLightChunkUsed;
  mnLightChunkUsed += words;
  *block = new (at) cPartLightBlock();
  return (*block)->mShader.ambient;
}

// Gives a part its lights and ambient colour and tells whether they may differ from the previous
// view's. It tries the cached set first, next the cached set with new lights weighed in, and last
// a full weighing of all records. When it has no light access the part gets no lights and the
// answer is true.
bool cDisplayList::ChooseLights(cRenderPart& part, const cBoundingBox& box, const cTransform& partTransform,
                                uint32 mask, uint32 group) {
  cDisplayListViewContext* c = Innermost();
  part.mpLights = nullptr;
  part.mpShaderLights = nullptr;
  if (!mpLightAccess) mpLightAccess = gDefaultLightAccess;
  if (!c || !mpLightAccess) return true;
  cLightSetCache* cache = c->mpLightSetCache;
  const uint32 x = part.mnGlobalPartIndex;
  // At most 8 lights of the one kind and 4 of the other; localRecords below has room for exactly
  // these 12.
  cLightSelectionList listA(8), listB(4);
  const cLightSet* set = nullptr;
  const cLightRef* refs = nullptr;
  bool changed = true;
  float ambient[3];
  auto passes = [&](const cLightRecord& r) { return LightMaskPasses(mask, group, r.mnMask, r.mnGroup, r.mnMatchMode); };
  // 1. The cache, for a part that did not change.
  const cLightSet* prev = nullptr;
  // A modified part may have moved or changed its box, so the old choice says nothing about it.
  if (cache && mSwitches[kSwitchLightCaching] && !(part.mnFlags & cRenderPart::kFlagModifiedThisFrame))
    prev = cache->GetReusable(x);
  bool afresh = !prev;
  if (prev) {
    // The set was chosen against the lights of the viewer's previous view. It holds while
    // every light it has is still there unchanged and no light that could reach the part is
    // new to it: changed this frame, or not among that view's lights (shown again, back in
    // view); then only those new lights are weighed. The ambient sum is taken again when an
    // ambient light changed, came, went or was replaced.
    for (int k = 0; k < 3; ++k) ambient[k] = prev->mAmbient[k];
    if (mnAmbientChanged > 0 || cache->AmbientDiffers(uint32(mAmbientRecords.size())))
      SumAmbient(part, mask, group, ambient);
    const uint32 n = prev->GetLightCount();
    const cLightRef* prevRefs = cache->GetPreviousRefs(*prev);
    const std::vector<const cLightRecord*>& unseen = cache->GetUnseen();
    bool valid = true;
    for (uint32 k = 0; k < n && valid; ++k) {
      // Lights are followed by node, since the position of a record can change from view to view.
      const sint32 index = GetLightIndex(prevRefs[k].mpNode);
      valid = index != -1 && !mLightRecords[size_t(index)]->mbModified && !mLightRecords[size_t(index)]->mbUnseen;
    }
    bool reuse = valid;
    if (valid && (!mChangedLights.empty() || !unseen.empty())) {
      // The lights the set has, with the weights they had, and the new ones weighed: when no
      // new one enters the lists the set stands.
      for (uint32 k = 0; k < n; ++k) {
        // The old weights can be used again because neither the part nor these lights have
        // changed.
        const cLightRecord* r = mLightRecords[size_t(GetLightIndex(prevRefs[k].mpNode))].get();
        if (r->mnType < 4)
          listA.Insert(r, prevRefs[k].mfWeight);
        else
          listB.Insert(r, prevRefs[k].mfWeight);
      }
      bool inserted = false;
      const std::vector<const cLightRecord*>* newLights[2] = {&mChangedLights, &unseen};
      for (const std::vector<const cLightRecord*>* news : newLights)
        for (const cLightRecord* r : *news)
          if (passes(*r)) WeighLight(listA, listB, *r, box, partTransform, &inserted);
      reuse = !inserted;
    }
    if (reuse) {
      // The copy is needed because the ambient sum may be new while the previous set is constant.
      cLightSet copy = *prev;
      for (int k = 0; k < 3; ++k) copy.mAmbient[k] = ambient[k];
      set = &cache->Reuse(x, copy);
      mStatistics[2] += n;
      changed = false;
    } else if (valid) {
      mStatistics[3] += listA.GetCount() + listB.GetCount();
      // The lists already hold the old lights together with the new ones that got in, so no full
      // weighing is needed.
      set = &cache->MakeSet(x, ambient, listA, listB);
    } else {
      // A light of the set is gone or changed: a light left out for want of room may fit
      // now, so every light is weighed again.
      afresh = true;
    }
  }
  if (afresh) {
    // 2. From scratch.
    listA.Clear();
    listB.Clear();
    SumAmbient(part, mask, group, ambient);
    for (uint32 k = 0; k < mnLightRecords; ++k) {
      const cLightRecord& r = *mLightRecords[k];
      // No flag is passed for insertions, as the set is made from whatever the lists hold at the
      // end.
      if (passes(r)) WeighLight(listA, listB, r, box, partTransform, nullptr);
    }
    mStatistics[3] += listA.GetCount() + listB.GetCount();
    if (cache) set = &cache->MakeSet(x, ambient, listA, listB);
  }
  // Without a cache the set is made here, the same way.
  cLightSet local;
  const cLightRecord* localRecords[12];
  if (set) {
    // A set at this point came from the cache, so the cache pointer cannot be null here.
    refs = cache->GetCurrentRefs(*set);
  } else {
    // The scratch cache ends with this block and takes its references with it. The set is
    // therefore copied and the references are turned into record pointers beforehand; refs stays
    // null, which sends the loop below to those pointers.
    cLightSetCache scratch;
    const cLightSet& s = scratch.MakeSet(0, ambient, listA, listB);
    local = s;
    local.mnFirst = 0;
    const cLightRef* r = scratch.GetCurrentRefs(s);
    for (uint32 k = 0; k < s.GetLightCount(); ++k) {
      const sint32 index = GetLightIndex(r[k].mpNode);
      localRecords[k] = index >= 0 ? mLightRecords[size_t(index)].get() : nullptr;
    }
    set = &local;
  }
  // 3. The counts; 4. no block for no lights and no ambient.
  part.mContext.w[0] = set->mWords[0];
  // These words are part of the key by which AddGeometry looks up the shader.
  part.mContext.w[1] = set->mWords[1];
  const uint32 n = set->GetLightCount();
  // The part's light pointers are still null from the start of the function, so whoever reads them
  // has to allow for that.
  if (n == 0 && IsNearZeroUlps(set->mAmbient[0]) && IsNearZeroUlps(set->mAmbient[1]) &&
      IsNearZeroUlps(set->mAmbient[2]))
    return changed;
  // 5. The block: ambient colour, then the lights in set order.
  cPartLightBlock* block = nullptr;
  float* colour = AllocateLightBlock(n, &block);
  for (int k = 0; k < 3; ++k) colour[k] = set->mAmbient[k];
  // The two arrays lie directly behind the header. With 3 lights and 8-byte pointers, the shader
  // lights take the first 24 bytes and the records the next 24.
  auto* shaderLights = reinterpret_cast<const cIShaderLight**>(block + 1);
  auto* records = reinterpret_cast<const cLightRecord**>(shaderLights + n);
  for (uint32 k = 0; k < n; ++k) {
    const cLightRecord* r = nullptr;
    if (refs) {
      const sint32 index = GetLightIndex(refs[k].mpNode);
      r = index >= 0 ? mLightRecords[size_t(index)].get() : nullptr;
    } else {
      r = localRecords[k];
    }
    records[k] = r;
    // Both arrays keep the same order and length, so place k means the same light in each. A light
    // without a shader counterpart leaves a null entry instead of closing the gap.
    shaderLights[k] = r && r->mpShaderLight ? &r->mPlaced : nullptr;
  }
  block->mShader.count = n;
  block->mShader.lights = shaderLights;
  block->mpRecords = records;
  part.mpLights = block;
  part.mpShaderLights = &block->mShader;
  return changed;
}

// No reference is added here, so taking one is up to the caller.
cIJQUnknown* NewDisplayList() { return static_cast<cISGDisplayList*>(new cDisplayList()); }
