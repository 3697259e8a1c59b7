#pragma once
// The geometry node ("_gmnd", cGeometryNode) and the base of the geometry
// builders (cGeometryBuilder). The node holds its geometry in a geometry data
// container and gets it back from memory, from the resource manager by the
// container's key, or by running its chain of builders on a fresh container;
// after each rebuild it tells its listeners that the geometry changed.
#include <memory>
#include <vector>

#include "framework/core/JQAttributeInfo.h"
#include "framework/util/JQResourceRecord.h"
#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGObject.h"
#include "scenegraph/geometry/GeometryDataContainer.h"

constexpr uint32 kClsidGeometryNode = 0x7BA3838C;
constexpr uint32 kIIDGeometryNode = 0x5BA38381;
constexpr uint32 kIIDGeometryNodeNoRef = 0x9BA38357;
constexpr uint32 kIIDGeometryBuilder = 0xBBB79C90;
constexpr uint32 kIIDProcessDeformationsBuilder = 0x7CE7E022;

// "GeometryNodeUpdated", "HandleGeometryNodeUpdated" and "CurrentDeviceEvent"
// come from the framework core.
constexpr uint32 kMsgGeometryBuilderChanged = 0xBBB112F6;  // "BuildGeometry"

// Flag bit 1: the device build adds the normal, tangent and binormal
// visualisation.
constexpr uint32 kGeometryNodeShowVectors = 2;

class cGeometryNode;
class cGeometryNodeRenderData;
class cIRenderData;

// The base of every geometry builder. Builders are attached to at most one
// node and hold no reference to it.
class cGeometryBuilder : public cSGObject {
 public:
  // kIIDGeometryBuilder with the builder, 0x5B0AAA74 with the serializable
  // face, then the attribute-object ids.
  bool QueryInterface(uint32 iid, void** out) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override;

  // Hands the message to the owner node (the builder as sender), then to the
  // builder's own listeners.
  void PostToOwner(uint32 type, uintptr_t p1, cAttributeValue* p2);
  void SetOwner(cGeometryNode* node) { mpOwner = node; }
  cGeometryNode* GetOwner() const { return mpOwner; }
  // Fills or rewrites the container; the node does not look at the answer.
  virtual bool Build(cGeometryDataContainer* container) = 0;
  virtual const char* GetName() = 0;

  // The base block {"cGeometryBuilder", 0, 3} a derived builder stores before
  // its own fields; reading takes any header and discards it.
  static cSGClassDescriptor BaseDescriptor() { return {"cGeometryBuilder", 0, 3}; }
  bool WriteBaseBlock(cISGResourceWriter& out) { return out.WriteClassDescriptor(BaseDescriptor()); }
  bool ReadBaseBlock(cISGResourceReader& in) {
    cSGClassDescriptor d;
    return in.ReadClassDescriptor(d);
  }

 protected:
  ~cGeometryBuilder() override = default;

 private:
  cGeometryNode* mpOwner = nullptr;
};

class cGeometryNode : public cObjectGraphNode {
 public:
  // Listens to the graphics system's "CurrentDeviceEvent" (when there is one).
  cGeometryNode();

  // The stored form "_gmnd": read at every version up to 12, written at 12.
  static cSGClassDescriptor ClassDescriptor() { return {"cGeometryNode", kClsidGeometryNode, 12}; }
  // `reader` resolves the embedded builders of old versions and the
  // container reference; a stream whose builder list holds anything but
  // builders, or that ends early, fails.
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader);
  // Fails when the key names a container the resource manager cannot
  // provide (writing a null reference would lose the geometry).
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer);
  // The node's resource part: name, key and home segment.
  cSGResource& GetResourcePart() { return mResource; }

  // kIIDGeometryNode with a reference, kIIDGeometryNodeNoRef without; then the
  // object-graph node's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  // "BuildGeometry" rebuilds; "CurrentDeviceEvent" with code 1 and an active device remakes
  // the device data; the rest goes to the base.
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;
  // Mode 2 makes an empty node; modes 0 and 1 copy the name, extensions,
  // flags, container and key (builders belong to one node and stay).
  bool Clone(uint32 mode, uint32 iid, void** out, cCloneContext* context) override;

  // Rebuilds when the flags change.
  void SetFlags(uint32 flags);
  uint32 GetFlags() const { return mnFlags; }
  // Appends the builder (reference added) and makes this node its owner.
  void AddGeometryBuilder(cGeometryBuilder* builder);
  // Detaches every builder in order, then empties the chain.
  void ClearBuilders();
  uint32 GetBuilderCount() const { return uint32(mBuilders.size()); }
  cGeometryBuilder* GetBuilder(uint32 i) const { return mBuilders[i].get(); }
  // True at the first builder that answers iid (reference added to *out).
  bool HasBuilder(uint32 iid, void** out);
  // EnsureContainer, the device build, the drop policy, then
  // "GeometryNodeUpdated" to the listeners and "HandleGeometryNodeUpdated"
  // asked of them. Nothing without a container.
  void Rebuild();
  void AddContext(void* context) { mContexts.push_back(context); }
  void RemoveContext(void* context);
  // Holds the container (reference added) and clears the container key.
  void SetDataContainer(cGeometryDataContainer* container);
  // The container with a reference added (null when there is none); the node
  // then lets go of its own reference when it can get the container back.
  cGeometryDataContainer* GetDataContainer();
  const cJQResourceKey& GetContainerKey() const { return mContainerKey; }
  void SetContainerKey(const cJQResourceKey& key) { mContainerKey = key; }
  bool HoldsContainer() const { return bool(mContainer); }

  // A fresh container, or the one the key names, or none.
  void EnsureContainer();
  // Each builder in chain order on the container, with the container's
  // self-check after each when "geomCheckGeomDataIntegrity" is true.
  void RunBuilders(cGeometryDataContainer* container);

  // The device side (render data, kIIDRenderData): what the last build made.
  cGeometryNodeRenderData& GetRenderData() { return *mpRenderData; }
  // The render-data interface shapes draw through (kIIDRenderData): the
  // render data itself, unless a derived node draws its parts its own way.
  virtual cIRenderData* GetDrawData();

 protected:
  ~cGeometryNode() override;
  // The device build from the container on the active device.
  virtual void BuildDeviceData(cGeometryDataContainer* container);
  void ApplyDropPolicy();

  std::vector<cJQRefPtr<cGeometryBuilder>> mBuilders;
  cJQRefPtr<cGeometryDataContainer> mContainer;
  cJQResourceKey mContainerKey;
  uint32 mnFlags = 0;
  std::vector<void*> mContexts;
  std::unique_ptr<cGeometryNodeRenderData> mpRenderData;

 private:
  // The resource part: its count is the node's, and every interface it does
  // not answer itself is the node's.
  class cResourcePart final : public cSGResource {
   public:
    explicit cResourcePart(cGeometryNode& node) : mNode(node) {}
    ~cResourcePart() override = default;
    bool QueryInterface(uint32 iid, void** out) override;
    uint32 AddRef() override { return mNode.AddRef(); }
    uint32 Release() override { return mNode.Release(); }
    bool ReadObject(cIJQPersistReader* reader) override;
    bool WriteObject(cIJQPersistWriter* writer) override;
    cSGClassDescriptor GetClassDescriptor() const override { return cGeometryNode::ClassDescriptor(); }
    const char* GetNameSuffix() const override { return "_gmnd"; }
    const char* GetTypeCode() const override { return "5gn"; }

   private:
    cGeometryNode& mNode;
  };
  friend class cResourcePart;
  cResourcePart mResource{*this};
};
