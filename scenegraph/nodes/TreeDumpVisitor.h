#pragma once
// cCompositionTreeDumpVisitor: a diagnostic visitor that writes a readable
// description of a composition tree to a text stream: one line per node with
// its type and the details a flag word chooses, then the number of nodes and
// the number of nodes of each type. It is made by class id; the tool's
// screens do not use it.
//
// Also the small range helpers other modules share with it.
#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/geometry/GeometryElementAccess.h"

class cJQOTextStream;

// Dump flag bits.
constexpr uint32 kDumpMaskBits = 0x1;
constexpr uint32 kDumpAddress = 0x2;
constexpr uint32 kDumpRefCount = 0x4;
constexpr uint32 kDumpExtensions = 0x8;
constexpr uint32 kDumpExtensionTexts = 0x10;
constexpr uint32 kDumpAttributes = 0x20;
constexpr uint32 kDumpPartition = 0x40;
constexpr uint32 kDumpRenderGroups = 0x80;
constexpr uint32 kDumpTransforms = 0x100;
constexpr uint32 kDumpPartFormats = 0x200;
constexpr uint32 kDumpMaterialBindings = 0x400;
constexpr uint32 kDumpTag = 0x800;
constexpr uint32 kDumpBoneId = 0x1000;
constexpr uint32 kDumpBoundingBox = 0x2000;
constexpr uint32 kDumpGeometryFlags = 0x4000;
constexpr uint32 kDumpViewers = 0x8000;
constexpr uint32 kDumpLights = 0x10000;
constexpr uint32 kDumpShapeBones = 0x20000;
constexpr uint32 kDumpGeometryStorage = 0x40000;
constexpr uint32 kDumpDefaultFlags = 0x7DA80;

// Chooses the nodes a dump describes (the children of a refused node are
// still walked).
class cDumpNodePredicate : public cJQUnknown {
 public:
  virtual bool Accept(cCompositionTreeNode* node) = 0;

 protected:
  ~cDumpNodePredicate() override = default;
};

class cCompositionTreeDumpVisitor final : public cNodeVisitor, public cIJQUnknown {
 public:
  cCompositionTreeDumpVisitor() = default;

  // 1 (the framework face), kIIDCompositionTreeDumpVisitor and
  // kIIDNodeVisitor, each with a reference added.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cNodeVisitor::AddRef(); }
  uint32 Release() override { return cNodeVisitor::Release(); }

  // Writes the dump of the tree below `root`. Without an output a debugger
  // stream is made and kept.
  void Dump(cCompositionTreeNode* root);
  void Traverse(cCompositionTreeNode* node) override { Dump(node); }
  void SetOutput(cJQOTextStream* output);
  void SetFlags(uint32 flags) { mnFlags = flags; }
  void SetFilter(cDumpNodePredicate* filter);
  uint32 GetFlags() const { return mnFlags; }
  cJQOTextStream* GetOutput() const { return mpOutput.get(); }
  const sNodeTypeCounts& GetCounts() const { return mCounts; }

  void VisitCompositionTreeNode(cCompositionTreeNode* node) override;
  void VisitTransformNode(cCompositionTreeNode* node) override;
  void VisitShapeRefNode(cCompositionTreeNode* node) override;
  void VisitLightRefNode(cCompositionTreeNode* node) override;
  void VisitViewerRefNodeBase(cCompositionTreeNode* node) override;
  void VisitViewerRefNode(cCompositionTreeNode* node) override;
  void VisitResourceNode(cCompositionTreeNode* node) override;
  void VisitPartitionNode(cCompositionTreeNode* node) override;
  void VisitSceneNode(cCompositionTreeNode* node) override;
  void VisitExplicitBoundNode(cCompositionTreeNode* node) override;

 private:
  ~cCompositionTreeDumpVisitor() override = default;
  void Walk(cCompositionTreeNode* node, uint32 depth);
  void Put(const char* text);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line break, then two blanks for each of k + depth levels.
  void NewLine(uint32 k);
  void Label(const char* text) {
    NewLine(0);
    Put(text);
  }
  void Count(cCompositionTreeNode* node) { CountNodeTypes(node, mCounts); }
  // Address, reference count and tag of any object (each by its flag).
  void Identity(const void* address, cIJQUnknown* object, const char* tag);
  void Extensions(cObjectGraphNode* node);
  void Common(cCompositionTreeNode* node);
  void Partition(cCompositionTreeNode* node);
  void Attributes(cCompositionTreeNode* node, std::initializer_list<uint32> ids);
  void RenderGroups(cCompositionTreeNode* node, bool comparison);
  void Light(cCompositionTreeNode* node);
  void ClearSettings(cCompositionTreeNode* node);
  void Views(cCompositionTreeNode* node);
  void Shapes(cCompositionTreeNode* node);

  cJQRefPtr<cJQOTextStream> mpOutput;
  sNodeTypeCounts mCounts;
  uint32 mnDepth = 0;
  uint32 mnFlags = kDumpDefaultFlags;
  cJQRefPtr<cDumpNodePredicate> mpFilter;
};

cIJQUnknown* SGNewCompositionTreeDumpVisitor();

// "n/1024" followed by "K" when n is above 2047, else n followed by "B".
std::string DumpStorageText(uint32 bytes);

// Releases the three iterators of a range, the last one first.
void ReleaseNodeRange(cNodeRange& range);
// The four-word value at the range's current position (zeros when the range
// has no accessor).
cGeomFloat4 GetRangeValue(const cGeomElementRange4& range);
// Gives an index list's storage back and lets go of its container.
void FreeIndexList(cGeomElementIndexList& list);
