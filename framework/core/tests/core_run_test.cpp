/*
 * Runs whole application life cycles through JQRunFrameWork and checks the exit code, the error
 * box and the state of the framework afterwards. A case table picks the behaviour of a test
 * application, which quits normally, refuses to start or throws one of two local error types. The
 * fixture sends message boxes to a scripted backend and installs a classifier that translates
 * those errors, then undoes both after each case. Separate tests check the error texts alone and
 * run an unclassified exception in a child process, because that path ends the process.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "framework/core/JQRunFrameWork.h"
#include "framework/core/tests/core_test_recorder.h"
#include "platform/win/JQWinMessageBox.h"

using namespace nCoreTest;

namespace {

struct sFakeGraphicsError {
  sint32 code;
};
struct sFakeD3DError {
  std::string resultName;
};

// Rethrows the stored exception so that the catch clauses can sort it by type. The catch-all
// swallows other types and leaves failure with its default members, so no exception leaves the
// classifier.
sJQGraphicsFailure Classify(const std::exception_ptr& error) {
  sJQGraphicsFailure failure;
  try {
    std::rethrow_exception(error);
  } catch (const sFakeGraphicsError& e) {
    failure.kind = sJQGraphicsFailure::kGraphicsError;
    failure.code = e.code;
  } catch (const sFakeD3DError& e) {
    failure.kind = sJQGraphicsFailure::kD3DException;
    failure.resultName = e.resultName;
  } catch (...) {
  }
  return failure;
}

enum eAppBehaviour { kQuitWith3, kRefuseStart, kThrowGraphics7, kThrowGraphics1, kThrowD3D };

struct sRunCase {
  const char* title;
  eAppBehaviour behaviour;
  sint32 exitCode;
  const char* boxText;  // null: no box
};

const sRunCase kRunCases[] = {
    {"a normal run ends with the quit code", kQuitWith3, 3, nullptr},
    {"a refused start gives -1", kRefuseStart, -1, nullptr},
    {"an unlisted graphics error code shows the rendering text", kThrowGraphics7, -1,
     "The application experienced a rendering error!\n\nThe application will now terminate..."},
    {"graphics error 1 names Direct3D initialisation", kThrowGraphics1, -1,
     "Failed to initialize Direct3D!\n\nPlease make sure DirectX 9 has been installed on this system.\n\n"
     "The application will now terminate..."},
    {"a Direct3D exception names the failed call's result", kThrowD3D, -1,
     "Direct3D returned an error: D3DERR_DEVICELOST!\n\nThe application will now terminate..."},
};

class RunWrapper : public FrameWorkTest, public ::testing::WithParamInterface<sRunCase> {
 protected:
  void SetUp() override {
    FrameWorkTest::SetUp();
    nJQWin::JQSetMessageBoxBackend(&nJQWin::JQScriptedMessageBox());
    nJQWin::JQScriptedMessageBox().Clear();
    JQSetGraphicsErrorClassifier(Classify);
  }
  void TearDown() override {
    // Both hooks are set for the whole process and would reach into later tests if left in place.
    JQSetGraphicsErrorClassifier(nullptr);
    nJQWin::JQSetMessageBoxBackend(nullptr);
    FrameWorkTest::TearDown();
  }
};

class cBehavingApp : public cRecordingApp {
 public:
  cBehavingApp(sLog* log, eAppBehaviour behaviour) : cRecordingApp(log), meBehaviour(behaviour) {}
  bool Start() override {
    // The base version logs the start before the behaviour is chosen, so a start that refuses or
    // throws still leaves its entry.
    cRecordingApp::Start();
    switch (meBehaviour) {
      case kRefuseStart: return false;
      case kThrowGraphics7: throw sFakeGraphicsError{7};
      case kThrowGraphics1: throw sFakeGraphicsError{1};
      case kThrowD3D: throw sFakeD3DError{"D3DERR_DEVICELOST"};
      default: return true;
    }
  }
  bool OnStarted() override {
    cRecordingApp::OnStarted();
    GetFrameWork()->RequestQuit(3);
    return true;
  }
  eAppBehaviour meBehaviour;
};

}  // namespace

TEST_P(RunWrapper, ExitCodesBoxesAndShutdown) {
  const sRunCase& c = GetParam();
  cBehavingApp app(&mLog, c.behaviour);
  cRecorder* service = Make("S", 0x51, 100);
  app.onCreateServices = [&] { app.RegisterService(service); };

  EXPECT_EQ(JQRunFrameWork(mpFrameWork.get(), static_cast<cIJQApp*>(&app), nullptr), c.exitCode) << c.title;
  auto boxes = nJQWin::JQScriptedMessageBox().Records();
  if (c.boxText) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.boxText);
    EXPECT_EQ(boxes[0].caption, "The Qels 2 Roomwright Plus");
    // The mask keeps bits 4 to 7, where Windows puts the icon of a message box, so button and
    // modality flags do not disturb the comparison.
    EXPECT_EQ(boxes[0].type & 0xF0, nJQWin::MB_ICONERROR);
  } else {
    EXPECT_TRUE(boxes.empty());
  }
  // Shutdown ran in every case: the services were stopped and released and
  // the globals are clear.
  std::string log = mLog.Text();
  EXPECT_NE(log.find("-app@11"), std::string::npos) << log;
  // The destructor entry right after the stop entry shows that the service was deleted with
  // nothing logged in between.
  EXPECT_NE(log.find("-S@12 ~S"), std::string::npos) << log;
  EXPECT_EQ(mpFrameWork->GetLifeCycleState(), 14);
  EXPECT_EQ(JQFrameWorkInstance(), nullptr);
  // The application lives on the stack, so the count must be back at zero: each reference taken
  // during the run was given back.
  EXPECT_EQ(app.GetRefCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunWrapper, ::testing::ValuesIn(kRunCases));

TEST(RunWrapperTexts, GraphicsErrorTexts) {
  // rfind with position 0 can match only at the start, so these are prefix checks.
  EXPECT_EQ(JQGraphicsErrorText(0).rfind("The graphics adapter in this system experienced an internal error!", 0), 0u);
  EXPECT_EQ(JQGraphicsErrorText(2).rfind("Failed to enumerate any DirectX 9 compatible graphics adapters", 0), 0u);
  EXPECT_EQ(JQGraphicsErrorText(-1), JQGraphicsErrorText(7));
}

TEST(RunWrapperCrash, OtherExceptionsGoToTheCrashFilterAndExitWithZero) {
  // The block runs in a child process and the pattern is matched against its stderr, which is why
  // the filter prints. Exit code 9 would mean that JQRunFrameWork had returned.
  EXPECT_EXIT(
      {
        JQSetCrashFilter([](const std::exception_ptr& error) {
          try {
            std::rethrow_exception(error);
          } catch (const std::runtime_error& e) {
            fprintf(stderr, "crash filter saw: %s\n", e.what());
          }
        });
        sLog log;
        cJQFrameWork framework;
        struct cThrowingApp : cRecordingApp {
          using cRecordingApp::cRecordingApp;
          bool PrepareStart() override { throw std::runtime_error("boom"); }
        } app(&log);
        JQRunFrameWork(&framework, static_cast<cIJQApp*>(&app), nullptr);
        std::exit(9);  // not reached
      },
      ::testing::ExitedWithCode(0), "crash filter saw: boom");
}
