#include "scenegraph/geometry/TangentSpaceBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "scenegraph/geometry/GeometryElementAccess.h"

namespace {

float FromBits(uint32 bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
// The determinant threshold and its square.
const float kDetEpsilon = FromBits(0x2F03126F);
const float kLengthEpsilon = FromBits(0x1E8637BE);

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(float s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Products and lengths in double: the square of a float vector overflows
// float once its entries pass about 1e19 (the frames of a mesh of large
// coordinates grow with the cube of its size), and would lose its direction.
double Dot(V3 a, V3 b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }
double Length(V3 a) { return std::sqrt(Dot(a, a)); }
V3 Normalised(V3 a) {
  const double l = Length(a);
  return {float(a.x / l), float(a.y / l), float(a.z / l)};
}
V3 Of(const cGeomFloat3& f) { return {f.v[0], f.v[1], f.v[2]}; }

// The accumulated frame of one vertex: tangent, binormal and normal columns.
struct Frame {
  V3 t, b, n;
};

bool LessNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }

}  // namespace

bool cTangentSpaceBuilder::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDTangentSpaceBuilder) {
    *out = static_cast<cGeometryBuilder*>(this);
    AddRef();
    return true;
  }
  return cGeometryBuilder::QueryInterface(iid, out);
}

void cTangentSpaceBuilder::AddTangentGroupName(const char* name) {
  if (!name) return;
  const std::string key = name;
  auto at = std::lower_bound(mNames.begin(), mNames.end(), key, LessNoCase);
  if (at != mNames.end() && strcasecmp(at->c_str(), name) == 0) return;
  mNames.insert(at, key);
}

bool cTangentSpaceBuilder::Build(cGeometryDataContainer* container) {
  if (!container) return false;
  cGeometryDataContainer& c = *container;
  const uint32 first = c.GetElementCount();
  std::vector<sint32> arrayOf(c.GetLinkageCount(), -1);
  std::vector<std::vector<Frame>> frames;
  std::vector<uint32> linkageOf;

  for (const std::string& name : mNames) {
    cGeomGroupIndexList list;
    BuildGroupIndexList(list, container, kGeomAny, name.c_str(), kGeomTriangleList);
    for (uint32 gi = 0; gi < list.Count(); ++gi) {
      const cGeomGroup& g = c.GetGroupInfo(list.mIndices[gi]);
      const uint32 l = g.mnLinkage;
      if (l >= c.GetLinkageCount()) continue;
      cGeomElementDescriptor pos, norm, tc;
      FindGeometryElement(pos, container, l, kUsagePosition, 0, kGeomFloat3);
      FindGeometryElement(norm, container, l, kUsageNormal, 0, kGeomFloat3);
      FindGeometryElement(tc, container, l, kUsageTexCoord, 0, kGeomFloat2);
      if (pos.mnIndex < 0 || norm.mnIndex < 0 || tc.mnIndex < 0 || norm.mnItemCount == 0) continue;
      const uint32 vertices = c.GetLinkageInfo(l).mnVertexCount;
      // 16-bit vertex numbers address at most 65536 vertices; a larger
      // count is damaged data and would only cost memory.
      if (vertices > 65536) continue;
      if (arrayOf[l] < 0) {
        arrayOf[l] = sint32(frames.size());
        frames.emplace_back(vertices);
        linkageOf.push_back(l);
        const uint32 e = c.AddElement(kUsageTangent, 0, kGeomFloat3, kGeomClassVertex);
        c.AddLinkageElement(l, e);
      }
      std::vector<Frame>& acc = frames[size_t(arrayOf[l])];
      // The element values are read through the ranges after AddElement so
      // that no view outlives a change of the element array.
      const cGeomRange<uint16> pMap = c.GetLinkageClassIndexRange(l, pos.mnClass);
      const cGeomRange<uint16> nMap = c.GetLinkageClassIndexRange(l, norm.mnClass);
      const cGeomRange<uint16> tMap = c.GetLinkageClassIndexRange(l, tc.mnClass);
      const cGeomRange<cGeomFloat3> pv = c.GetElementFloat3Range(uint32(pos.mnIndex));
      const cGeomRange<cGeomFloat3> nv = c.GetElementFloat3Range(uint32(norm.mnIndex));
      const cGeomRange<cGeomFloat2> tv = c.GetElementFloat2Range(uint32(tc.mnIndex));
      // A vertex usable when it lies in the linkage and each of its class
      // indices lies inside its element.
      auto usable = [&](uint16 v) {
        return v < vertices && v < acc.size() && v < pMap.Count() && v < nMap.Count() && v < tMap.Count() &&
               pMap[v] < pv.Count() && nMap[v] < nv.Count() && tMap[v] < tv.Count();
      };
      const std::vector<uint16>& idx = g.mVertexIndices;
      for (size_t k = 0; k + 3 <= idx.size(); k += 3) {
        const uint16 i[3] = {idx[k], idx[k + 1], idx[k + 2]};
        if (!usable(i[0]) || !usable(i[1]) || !usable(i[2])) continue;
        const V3 p0 = Of(pv[pMap[i[0]]]), p1 = Of(pv[pMap[i[1]]]), p2 = Of(pv[pMap[i[2]]]);
        const cGeomFloat2 t0 = tv[tMap[i[0]]], t1 = tv[tMap[i[1]]], t2 = tv[tMap[i[2]]];
        const V3 e1 = p1 - p0, e2 = p2 - p0;
        const float ds1 = t1.v[0] - t0.v[0], dt1 = t1.v[1] - t0.v[1];
        const float ds2 = t2.v[0] - t0.v[0], dt2 = t2.v[1] - t0.v[1];
        const float det = ds1 * dt2 - dt1 * ds2;
        Frame f;
        if (std::fabs(det) > kDetEpsilon) {
          const float r = 1.0f / det;
          f.t = r * (dt2 * e1 - dt1 * e2);
          f.b = r * (ds1 * e2 - ds2 * e1);
        }
        f.n = Cross(e1, e2);
        const float area = float(0.5 * Length(f.n));
        f.t = area * f.t, f.b = area * f.b, f.n = area * f.n;
        for (uint16 v : i) {
          acc[v].t = acc[v].t + f.t;
          acc[v].b = acc[v].b + f.b;
          acc[v].n = acc[v].n + f.n;
        }
        for (uint16 v : i) acc[v].n = Of(nv[nMap[v]]);
      }
    }
  }

  for (size_t k = 0; k < frames.size(); ++k) {
    std::vector<float> out;
    out.reserve(frames[k].size() * 3);
    for (const Frame& f : frames[k]) {
      V3 n = f.n, t = f.t, b = f.b;
      // A normal that is zero or not a number stands for +z.
      const double nn = Dot(n, n);
      if (!(nn > kLengthEpsilon) || !std::isfinite(nn)) n = {0, 0, 1};
      bool fallback = true;
      if (Dot(t, t) > kLengthEpsilon && Dot(b, b) > kLengthEpsilon) {
        // Projections onto the normal's direction: a normal of another length than 1 would
        // otherwise take off too much or too little and leave the tangent leaning on it.
        const V3 u = Normalised(n);
        const V3 t1 = t - float(Dot(t, u)) * u;
        // A tangent along the normal (to a thousandth of its length) leaves
        // little more than rounding once the normal's part is taken off: no
        // direction to keep, so it falls back like a zero tangent.
        if (Dot(t1, t1) > 1e-6 * Dot(t, t)) {
          t = Normalised(t1);
          const V3 b1 = b - float(Dot(b, u)) * u;
          const V3 b2 = b1 - float(Length(t) * Dot(t, b1)) * t;
          b = Normalised(b2);
          fallback = !(Dot(b, b) > kLengthEpsilon);
        }
      }
      if (fallback) {
        const float v = std::fabs(n.y) > std::fabs(n.x) ? n.y : n.x;
        t = std::fabs(n.z) > std::fabs(v) ? V3{n.z, 0, -n.x} : V3{n.y, -n.x, 0};
        t = Normalised(t);
      }
      out.push_back(t.x);
      out.push_back(t.y);
      out.push_back(t.z);
    }
    c.SetElementData(first + uint32(k), c.GetLinkageInfo(linkageOf[k]).mnVertexCount, out.data(),
                     uint32(out.size() * 4), nullptr, 0);
  }
  return true;
}

bool cTangentSpaceBuilder::Write(cISGResourceWriter& out) {
  out.WriteClassDescriptor(ClassDescriptor());
  WriteBaseBlock(out);
  out.WriteUint32(uint32(mNames.size()));
  for (const std::string& n : mNames) out.WriteString(n.data(), uint32(n.size()));
  return !out.Failed();
}

bool cTangentSpaceBuilder::Read(cISGResourceReader& in) {
  cSGClassDescriptor header;
  uint32 count = 0;
  if (!in.ReadClassDescriptor(header) || !ReadBaseBlock(in) || !in.ReadUint32(count)) return false;
  if (count > in.BytesLeft()) {  // every name takes at least its length byte
    in.Fail();
    return false;
  }
  std::vector<std::string> names;
  for (uint32 k = 0; k < count; ++k)
    if (!in.ReadString(names.emplace_back())) return false;
  for (const std::string& n : names) AddTangentGroupName(n.c_str());
  return !in.Failed();
}

bool cTangentSpaceBuilder::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  return Read(in);
}

bool cTangentSpaceBuilder::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return Write(out);
}
