/*
 * Sits between the code under test and a real or test device, keeping a text log of the state
 * changes that pass through. A logged call first adds its line and then goes on to the wrapped
 * device, whose result is returned unchanged, so a call that fails leaves a line as well. Queries,
 * resource creation, draws and clears pass through without a line. A test typically runs some
 * code, takes the lines gathered so far and compares them with the expected ones; a switch stops
 * the logging without stopping the calls.
 */
#pragma once
// A Direct3D device that forwards every call to a layer device and writes each Set call (and
// LightEnable) as a line, so tests can compare exact call streams.
#include <string>
#include <vector>

#include "platform/d3d9/JQD3D9.h"

namespace nGraphicsTest {

using namespace nJQD3D9;

// Lines come in two forms. Calls such as render states carry their numbers, so a test can check
// values; others, such as SetTexture, carry only the method name, so a test can check just that
// they happened and in what order. Changing the text of a line breaks each test that compares it.
class RecordingDevice : public IDirect3DDevice9 {
 public:
  // Keeps the bare pointer and takes no reference, so the wrapped device must be non-null and
  // outlive this object.
  explicit RecordingDevice(IDirect3DDevice9* device) : mp(device) {}
  // Lines in call order, oldest first. They pile up until Take empties them or a test clears them.
  std::vector<std::string> calls;
  // While false, calls still reach the device but leave no line. This lets a test do its setup
  // unlogged, though the device state then holds changes that the log does not show.
  bool recording = true;
  // The swap hands over the lines and leaves the log empty, so each Take returns just what was
  // logged since the one before. With nothing logged it returns an empty vector.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }

  // The answer comes from the wrapped device, so calls made through an interface obtained here do
  // not pass through this log.
  HRESULT QueryInterface(const IID& iid, void** out) override { return mp->QueryInterface(iid, out); }
  // Reference counts are not kept or forwarded: Release neither destroys this object nor touches
  // the count of the wrapped device. Whoever creates the recorder decides how long it lives.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT TestCooperativeLevel() override {return mp->TestCooperativeLevel(); }
  UINT GetAvailableTextureMem() override {return mp->GetAvailableTextureMem(); }
  HRESULT EvictManagedResources() override {return mp->EvictManagedResources(); }
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override {return mp->GetDeviceCaps(caps); }
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override {return mp->GetDisplayMode(swapChain, mode); }
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override {return mp->GetCreationParameters(params); }
  // Writes no line, although a Direct3D 9 reset also returns device states to their defaults. Code
  // that sets its states again afterwards shows up as ordinary lines.
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override {return mp->Reset(params); }
  HRESULT Present(const RECT* src, const RECT* dst, HWND window, const void* dirtyRegion) override {return mp->Present(src, dst, window, dirtyRegion); }
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override {return mp->GetBackBuffer(swapChain, index, type, surface); }
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture, void* sharedHandle) override {return mp->CreateTexture(width, height, levels, usage, format, pool, texture, sharedHandle); }
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9** texture, void* sharedHandle) override {return mp->CreateCubeTexture(edge, levels, usage, format, pool, texture, sharedHandle); }
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer, void* sharedHandle) override {return mp->CreateVertexBuffer(length, usage, fvf, pool, buffer, sharedHandle); }
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer, void* sharedHandle) override {return mp->CreateIndexBuffer(length, usage, format, pool, buffer, sharedHandle); }
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD msQuality, BOOL lockable, IDirect3DSurface9** surface, void* sharedHandle) override {return mp->CreateRenderTarget(width, height, format, ms, msQuality, lockable, surface, sharedHandle); }
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD msQuality, BOOL discard, IDirect3DSurface9** surface, void* sharedHandle) override {return mp->CreateDepthStencilSurface(width, height, format, ms, msQuality, discard, surface, sharedHandle); }
  HRESULT UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst, const POINT* dstPoint) override {return mp->UpdateSurface(src, srcRect, dst, dstPoint); }
  HRESULT UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst) override {return mp->UpdateTexture(src, dst); }
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dst) override {return mp->GetRenderTargetData(renderTarget, dst); }
  HRESULT StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst, const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) override {return mp->StretchRect(src, srcRect, dst, dstRect, filter); }
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override {return mp->ColorFill(surface, rect, color); }
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** surface, void* sharedHandle) override {return mp->CreateOffscreenPlainSurface(width, height, format, pool, surface, sharedHandle); }
  // The line has the target index but not the surface: setting target 0 gives "RenderTarget 0" for
  // any surface, null included.
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override { Log("RenderTarget " + std::to_string(index)); return mp->SetRenderTarget(index, surface); }
  // In Direct3D 9 the returned surface carries a reference that the caller must release. The
  // recorder passes it on without adding or dropping one.
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override {return mp->GetRenderTarget(index, surface); }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override { Log("SetDepthStencilSurface"); return mp->SetDepthStencilSurface(surface); }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override {return mp->GetDepthStencilSurface(surface); }
  HRESULT BeginScene() override {return mp->BeginScene(); }
  HRESULT EndScene() override {return mp->EndScene(); }
  // Clears, like draws, leave no mark in the log. To see which states were set before one, a test
  // has to call Take at that point.
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override {return mp->Clear(count, rects, flags, color, z, stencil); }
  // Logs the number of the transform state only; the matrix values are not part of the line.
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override { Log("Transform " + std::to_string(state)); return mp->SetTransform(state, matrix); }
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override {return mp->GetTransform(state, matrix); }
  // A viewport at 10,20 of size 100 x 50 logs "Viewport 10,20,100,50"; its depth range is left
  // out. The null check protects only the building of the text, and a null pointer is still
  // forwarded.
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override { Log(viewport ? "Viewport " + std::to_string(viewport->X) + "," + std::to_string(viewport->Y) + "," + std::to_string(viewport->Width) + "," + std::to_string(viewport->Height) : std::string("Viewport")); return mp->SetViewport(viewport); }
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override {return mp->GetViewport(viewport); }
  HRESULT SetMaterial(const D3DMATERIAL9* material) override { Log("SetMaterial"); return mp->SetMaterial(material); }
  HRESULT GetMaterial(D3DMATERIAL9* material) override {return mp->GetMaterial(material); }
  // Neither the index nor the light data is logged, unlike LightEnable, whose line has both of its
  // arguments: enabling light 2 with TRUE gives "LightEnable 2=1".
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override { Log("SetLight"); return mp->SetLight(index, light); }
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override {return mp->GetLight(index, light); }
  HRESULT LightEnable(DWORD index, BOOL enable) override { Log("LightEnable " + std::to_string(index) + "=" + std::to_string(enable)); return mp->LightEnable(index, enable); }
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override {return mp->GetLightEnable(index, enable); }
  // State and value are written as decimal numbers, so turning on the depth test (state 7) logs
  // "RS 7=1". States that take a float receive its bits in the DWORD: 1.0f appears as 1065353216.
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override { Log("RS " + std::to_string(state) + "=" + std::to_string(value)); return mp->SetRenderState(state, value); }
  // Reads from the device and not from the log, so it also reflects states set while recording was
  // off.
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {return mp->GetRenderState(state, value); }
  // The block is handed out unwrapped. Applying it changes device state without going through the
  // Set methods here, so those changes leave no lines.
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) override {return mp->CreateStateBlock(type, block); }
  // In Direct3D 9, Set calls between this and EndStateBlock are captured into the block instead of
  // taking effect. They are still logged here like any others.
  HRESULT BeginStateBlock() override {return mp->BeginStateBlock(); }
  HRESULT EndStateBlock(IDirect3DStateBlock9** block) override {return mp->EndStateBlock(block); }
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override {return mp->GetTexture(stage, texture); }
  // Stage and texture are not in the line, so binding a texture and unbinding it with null look
  // the same.
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override { Log("SetTexture"); return mp->SetTexture(stage, texture); }
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override {return mp->GetTextureStageState(stage, type, value); }
  // The stage follows the prefix directly, then type and value: setting the colour operation (1)
  // of stage 0 to modulate (4) logs "TSS0 1=4".
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override { Log("TSS" + std::to_string(stage) + " " + std::to_string(type) + "=" + std::to_string(value)); return mp->SetTextureStageState(stage, type, value); }
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override {return mp->GetSamplerState(sampler, type, value); }
  // Built like the stage state line: linear (2) as the magnification filter (5) of sampler 0 logs
  // "SAMP0 5=2".
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override { Log("SAMP" + std::to_string(sampler) + " " + std::to_string(type) + "=" + std::to_string(value)); return mp->SetSamplerState(sampler, type, value); }
  HRESULT ValidateDevice(DWORD* passes) override {return mp->ValidateDevice(passes); }
  // The last two numbers are the right and bottom edges, not a size as in the viewport line. The
  // same area, 100 x 50 at 10,20, logs "Scissor 10,20,110,70". A null rectangle logs the bare word
  // and is forwarded.
  HRESULT SetScissorRect(const RECT* rect) override { Log(rect ? "Scissor " + std::to_string(rect->left) + "," + std::to_string(rect->top) + "," + std::to_string(rect->right) + "," + std::to_string(rect->bottom) : std::string("Scissor")); return mp->SetScissorRect(rect); }
  HRESULT GetScissorRect(RECT* rect) override {return mp->GetScissorRect(rect); }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override {return mp->DrawPrimitive(type, startVertex, primitiveCount); }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int baseVertexIndex, UINT minVertexIndex, UINT numVertices, UINT startIndex, UINT primitiveCount) override {return mp->DrawIndexedPrimitive(type, baseVertexIndex, minVertexIndex, numVertices, startIndex, primitiveCount); }
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride) override {return mp->DrawPrimitiveUP(type, primitiveCount, data, stride); }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices, UINT primitiveCount, const void* indexData, D3DFORMAT indexFormat, const void* vertexData, UINT stride) override {return mp->DrawIndexedPrimitiveUP(type, minVertexIndex, numVertices, primitiveCount, indexData, indexFormat, vertexData, stride); }
  HRESULT ProcessVertices(UINT srcStart, UINT dstIndex, UINT vertexCount, IDirect3DVertexBuffer9* dst, IDirect3DVertexDeclaration9* decl, DWORD flags) override {return mp->ProcessVertices(srcStart, dstIndex, vertexCount, dst, decl, flags); }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) override {return mp->CreateVertexDeclaration(elements, decl); }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override { Log("SetVertexDeclaration"); return mp->SetVertexDeclaration(decl); }
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) override {return mp->GetVertexDeclaration(decl); }
  // The vertex format code is not logged, so switching between two codes gives two equal lines.
  HRESULT SetFVF(DWORD fvf) override { Log("SetFVF"); return mp->SetFVF(fvf); }
  HRESULT GetFVF(DWORD* fvf) override {return mp->GetFVF(fvf); }
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override {return mp->CreateVertexShader(function, shader); }
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override { Log("SetVertexShader"); return mp->SetVertexShader(shader); }
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override {return mp->GetVertexShader(shader); }
  // Logs the first register and the number of four-float registers: two registers from 4 give
  // "VSConstF 4+2". The floats are left out, so uploads of different data to the same range look
  // alike.
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count4) override { Log("VSConstF " + std::to_string(start) + "+" + std::to_string(count4)); return mp->SetVertexShaderConstantF(start, data, count4); }
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count4) override {return mp->GetVertexShaderConstantF(start, data, count4); }
  // Stream number, buffer, offset and stride are all left out; a test sees only that some stream
  // was bound.
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override { Log("SetStreamSource"); return mp->SetStreamSource(stream, buffer, offset, stride); }
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override {return mp->GetStreamSource(stream, buffer, offset, stride); }
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override { Log("SetIndices"); return mp->SetIndices(buffer); }
  HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override {return mp->GetIndices(buffer); }
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override {return mp->CreatePixelShader(function, shader); }
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override { Log("SetPixelShader"); return mp->SetPixelShader(shader); }
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override {return mp->GetPixelShader(shader); }
  // Unlike the vertex version, this line has no register range, so uploads to different registers
  // cannot be told apart.
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count4) override { Log("SetPixelShaderConstantF"); return mp->SetPixelShaderConstantF(start, data, count4); }
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count4) override {return mp->GetPixelShaderConstantF(start, data, count4); }
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override {return mp->CreateQuery(type, query); }
  HRESULT GetDirect3D(IDirect3D9** d3d) override {return mp->GetDirect3D(d3d); }
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** chain) override {return mp->GetSwapChain(index, chain); }
  UINT GetNumberOfSwapChains() override {return mp->GetNumberOfSwapChains(); }
  HRESULT SetSoftwareVertexProcessing(BOOL software) override { Log("SetSoftwareVertexProcessing"); return mp->SetSoftwareVertexProcessing(software); }
  BOOL GetSoftwareVertexProcessing() override {return mp->GetSoftwareVertexProcessing(); }
  HRESULT SetNPatchMode(float segments) override { Log("SetNPatchMode"); return mp->SetNPatchMode(segments); }
  float GetNPatchMode() override {return mp->GetNPatchMode(); }
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override { Log("SetStreamSourceFreq"); return mp->SetStreamSourceFreq(stream, setting); }
  HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override {return mp->GetStreamSourceFreq(stream, setting); }
  HRESULT SetPaletteEntries(UINT palette, const PALETTEENTRY* entries) override { Log("SetPaletteEntries"); return mp->SetPaletteEntries(palette, entries); }
  HRESULT GetPaletteEntries(UINT palette, PALETTEENTRY* entries) override {return mp->GetPaletteEntries(palette, entries); }
  HRESULT SetCurrentTexturePalette(UINT palette) override { Log("SetCurrentTexturePalette"); return mp->SetCurrentTexturePalette(palette); }
  HRESULT GetCurrentTexturePalette(UINT* palette) override {return mp->GetCurrentTexturePalette(palette); }
  HRESULT SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface9* bitmap) override { Log("SetCursorProperties"); return mp->SetCursorProperties(hotX, hotY, bitmap); }
  // Returns nothing, as the interface declares it, so a caller gets no result to check.
  void SetCursorPosition(int x, int y, DWORD flags) override { Log("SetCursorPosition"); mp->SetCursorPosition(x, y, flags); }
  BOOL ShowCursor(BOOL show) override {return mp->ShowCursor(show); }
  void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override { Log("SetGammaRamp"); mp->SetGammaRamp(swapChain, flags, ramp); }
  void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override {mp->GetGammaRamp(swapChain, ramp); }
  // The integer and boolean constants of both shader types log only the method name; just the
  // float constants of the vertex shader show their range.
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count4) override { Log("SetVertexShaderConstantI"); return mp->SetVertexShaderConstantI(start, data, count4); }
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count4) override {return mp->GetVertexShaderConstantI(start, data, count4); }
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override { Log("SetVertexShaderConstantB"); return mp->SetVertexShaderConstantB(start, data, count); }
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override {return mp->GetVertexShaderConstantB(start, data, count); }
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count4) override { Log("SetPixelShaderConstantI"); return mp->SetPixelShaderConstantI(start, data, count4); }
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count4) override {return mp->GetPixelShaderConstantI(start, data, count4); }
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override { Log("SetPixelShaderConstantB"); return mp->SetPixelShaderConstantB(start, data, count); }
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override {return mp->GetPixelShaderConstantB(start, data, count); }
 private:
  // The one place where lines are added, so the recording switch works for all logging methods.
  // The text is built before this check, so switching off saves storage but not the formatting.
  void Log(const std::string& line) {
    if (recording) calls.push_back(line);
  }
  // Borrowed, not owned: it is set once by the constructor and never released here.
  IDirect3DDevice9* mp;
};

}  // namespace nGraphicsTest
