/*
 * Checks how graphics failures become text, from numeric error codes and Direct3D results up to
 * the message chosen for an escaping exception. Direct3D names come from a graphics system found
 * through the global framework, so the tests publish a fake one for a limited scope and compare
 * the text with and without it. The last test feeds exception pointers through the classifier and
 * builds the box text from the kind it reports.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQRunFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/JQGraphic4Interfaces.h"

namespace {

// A graphics system that answers only the error-text query, from the layer's result names.
class SystemFake final : public cJQSystemService, public cIJQGraphic4SystemDX {
 public:
  SystemFake() : cJQSystemService(kJQGraphic4SystemService, 1500000) {}
  JQ_SERVICE_REFCOUNT()
  bool QueryInterface(uint32 iid, void** out) override {
    // Other ids go to the base class. The cast matters because this class has two bases and a void
    // pointer can't be adjusted later; the reference added here belongs to the caller.
    if (iid != kIIDJQGraphic4SystemDX) return cJQSystemService::QueryInterface(iid, out);
    *out = static_cast<cIJQGraphic4SystemDX*>(this);
    AddRef();
    return true;
  }
  const char* GetErrorText(nJQD3D9::HRESULT result) override { return nJQD3D9::D3DResultName(result); }
};

// Publishes the fake for the lifetime of one object and holds its own reference, so the pointer
// stays usable until the destructor has unregistered it.
class ScopedSystem {
 public:
  ScopedSystem() : mpSystem(new SystemFake()) {
    mpSystem->AddRef();
    EXPECT_TRUE(mFrameWork.RegisterService(mpSystem));
    JQSetFrameWork(&mFrameWork);
  }
  ~ScopedSystem() {
    // The global pointer is cleared first, since the framework it points to is a member that dies
    // right after this body.
    JQSetFrameWork(nullptr);
    mFrameWork.UnregisterService(mpSystem);
    mpSystem->Release();
  }

 private:
  cJQFrameWork mFrameWork;
  SystemFake* mpSystem;
};

TEST(GraphicsErrors, CodeNames) {
  // Codes 0 to 2 have names; 3 is the first past them and -1 tests the lower bound.
  const struct {
    sint32 code;
    const char* name;
  } cases[] = {{0, "kInternalDriverError"}, {1, "kDirect3DCreateFailure"}, {2, "kNoAdapters"},
               {7, "UNKNOWN"},              {-1, "UNKNOWN"},              {3, "UNKNOWN"}};
  for (const auto& c : cases) {
    nJQGraphic4::cError e(c.code);
    EXPECT_STREQ(e.GetCodeName(), c.name) << c.code;
    const cIJQExceptionBase& base = e;
    EXPECT_STREQ(base.GetText(), c.name);
  }
}

TEST(GraphicsErrors, Direct3DTextWithoutAndWithTheGraphicsSystem) {
  const nJQD3D9::HRESULT invalidCall = nJQD3D9::D3DERR_INVALIDCALL;
  // Must run before the scoped system exists, as the fallback text appears only while no graphics
  // system can be reached.
  EXPECT_STREQ(GetDirect3DErrorText(invalidCall), "unknown Direct3D error");
  EXPECT_STREQ(nWKGraphic4::cD3DException(invalidCall).GetText(), "unknown Direct3D error");
  ScopedSystem system;
  EXPECT_STREQ(GetDirect3DErrorText(invalidCall), "D3DERR_INVALIDCALL");
  EXPECT_STREQ(nWKGraphic4::cD3DException(nJQD3D9::D3DERR_NOTAVAILABLE).GetText(), "D3DERR_NOTAVAILABLE");
  // A code the error-string table does not know.
  EXPECT_STREQ(GetDirect3DErrorText(static_cast<nJQD3D9::HRESULT>(0x80001234u)), "unknown Direct3D error");
}

TEST(GraphicsErrors, ThrowIfFailedOnlyOnFailures) {
  EXPECT_NO_THROW(nWKGraphic4::ThrowIfFailed(0));
  // A positive HRESULT is still a success; failures have the top bit set and so are negative.
  EXPECT_NO_THROW(nWKGraphic4::ThrowIfFailed(1));
  try {
    nWKGraphic4::ThrowIfFailed(nJQD3D9::D3DERR_INVALIDCALL);
    FAIL();
  } catch (const nWKGraphic4::cD3DException& e) {
    EXPECT_EQ(e.GetResult(), nJQD3D9::D3DERR_INVALIDCALL);
  }
}

// The text of the box the run wrapper shows for each escaping error.
std::string BoxText(const std::exception_ptr& error) {
  sJQGraphicsFailure f = JQGraphic4ClassifyError(error);
  switch (f.kind) {
    case sJQGraphicsFailure::kGraphicsError: return JQGraphicsErrorText(f.code);
    case sJQGraphicsFailure::kD3DException: return JQD3DErrorText(f.resultName.c_str());
    default: return "(not graphics)";
  }
}

TEST(GraphicsErrors, RunWrapperBoxTextPerError) {
  ScopedSystem system;
  const struct {
    std::exception_ptr error;
    std::string text;
  } cases[] = {
      {std::make_exception_ptr(nJQGraphic4::cError(0)), JQGraphicsErrorText(0)},
      {std::make_exception_ptr(nJQGraphic4::cError(1)),
       "Failed to initialize Direct3D!\n\nPlease make sure DirectX 9 has been installed on this system.\n\n"
       "The application will now terminate..."},
      {std::make_exception_ptr(nJQGraphic4::cError(2)), JQGraphicsErrorText(2)},
      {std::make_exception_ptr(nJQGraphic4::cError(9)),
       "The application experienced a rendering error!\n\nThe application will now terminate..."},
      {std::make_exception_ptr(nWKGraphic4::cD3DException(nJQD3D9::D3DERR_DEVICELOST)),
       "Direct3D returned an error: D3DERR_DEVICELOST!\n\nThe application will now terminate..."},
      {std::make_exception_ptr(std::runtime_error("x")), "(not graphics)"},
      {std::exception_ptr(), "(not graphics)"},
  };
  for (const auto& c : cases) EXPECT_EQ(BoxText(c.error), c.text);
  // Checked directly because the text comparison for code 2 would miss a wrong code that shared
  // its wording.
  EXPECT_EQ(JQGraphic4ClassifyError(std::make_exception_ptr(nJQGraphic4::cError(2))).code, 2);
}

}  // namespace
