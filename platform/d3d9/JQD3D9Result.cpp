// Names and descriptions of the result codes the device layer reports.
#include "platform/d3d9/JQD3D9Types.h"

namespace nJQD3D9 {
namespace {
// One row of the table. The strings are literals, so pointers to them stay valid for the whole run
// and callers never free them.
struct sResultName {
  HRESULT code;
  const char* name;
  const char* description;
};
// Searched from the top by exact code, so the rows need no particular order as long as each code
// appears once. Success codes such as S_FALSE and D3DOK_NOAUTOGEN are listed as well, so finding a
// row does not mean that a call failed.
constexpr sResultName kResultNames[] = {
    {D3D_OK, "D3D_OK", "No error"},
    {S_FALSE, "S_FALSE", "Success, with a negative answer"},
    {E_FAIL, "E_FAIL", "Unspecified failure"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "Out of memory"},
    {E_NOINTERFACE, "E_NOINTERFACE", "Interface not supported"},
    {E_NOTIMPL, "E_NOTIMPL", "Not implemented"},
    {E_INVALIDARG, "E_INVALIDARG", "Invalid argument"},
    {D3DERR_WRONGTEXTUREFORMAT, "D3DERR_WRONGTEXTUREFORMAT", "Wrong texture format"},
    {D3DERR_UNSUPPORTEDCOLOROPERATION, "D3DERR_UNSUPPORTEDCOLOROPERATION", "Unsupported colour operation"},
    {D3DERR_UNSUPPORTEDCOLORARG, "D3DERR_UNSUPPORTEDCOLORARG", "Unsupported colour argument"},
    {D3DERR_UNSUPPORTEDALPHAOPERATION, "D3DERR_UNSUPPORTEDALPHAOPERATION", "Unsupported alpha operation"},
    {D3DERR_UNSUPPORTEDALPHAARG, "D3DERR_UNSUPPORTEDALPHAARG", "Unsupported alpha argument"},
    {D3DERR_TOOMANYOPERATIONS, "D3DERR_TOOMANYOPERATIONS", "Too many texture operations"},
    {D3DERR_CONFLICTINGTEXTUREFILTER, "D3DERR_CONFLICTINGTEXTUREFILTER", "Conflicting texture filter"},
    {D3DERR_UNSUPPORTEDFACTORVALUE, "D3DERR_UNSUPPORTEDFACTORVALUE", "Unsupported factor value"},
    {D3DERR_CONFLICTINGRENDERSTATE, "D3DERR_CONFLICTINGRENDERSTATE", "Conflicting render state"},
    {D3DERR_UNSUPPORTEDTEXTUREFILTER, "D3DERR_UNSUPPORTEDTEXTUREFILTER", "Unsupported texture filter"},
    {D3DERR_CONFLICTINGTEXTUREPALETTE, "D3DERR_CONFLICTINGTEXTUREPALETTE", "Conflicting texture palette"},
    {D3DERR_DRIVERINTERNALERROR, "D3DERR_DRIVERINTERNALERROR", "Driver internal error"},
    {D3DERR_NOTFOUND, "D3DERR_NOTFOUND", "Not found"},
    {D3DERR_MOREDATA, "D3DERR_MOREDATA", "More data than fits the buffer"},
    {D3DERR_DEVICELOST, "D3DERR_DEVICELOST", "The device is lost"},
    {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET", "The device is lost and can be reset"},
    {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE", "Not available"},
    {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY", "Out of video memory"},
    {D3DERR_INVALIDDEVICE, "D3DERR_INVALIDDEVICE", "Invalid device"},
    {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL", "Invalid call"},
    {D3DERR_WASSTILLDRAWING, "D3DERR_WASSTILLDRAWING", "Still drawing"},
    {D3DOK_NOAUTOGEN, "D3DOK_NOAUTOGEN", "Success, but mipmaps are not generated automatically"},
};
// A linear scan is enough for a table this short. The result points into the static table, or is
// null for a code without a row.
const sResultName* Find(HRESULT hr) {
  for (const auto& r : kResultNames)
    if (r.code == hr) return &r;
  return nullptr;
}
}  // namespace

// Returns null for an unknown code, so callers must check before printing and can fall back to the
// number.
const char* D3DResultName(HRESULT hr) {
  const sResultName* r = Find(hr);
  return r ? r->name : nullptr;
}
// Unlike D3DResultName this never returns null: an unlisted code gets a fixed text, so the result
// can be printed directly.
const char* D3DResultDescription(HRESULT hr) {
  const sResultName* r = Find(hr);
  return r ? r->description : "Unknown result";
}

}  // namespace nJQD3D9
