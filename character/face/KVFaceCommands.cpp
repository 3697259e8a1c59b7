/*
 * Three console commands act on the face system: one switches the blending limits, one purges its
 * memory and one prints its memory use. Each run looks the service up afresh and quietly does
 * nothing when it is absent. Execute returns 0 on every path, so the result does not tell a caller
 * whether anything happened. The command classes are local to the file, and the functions at the
 * end create them.
 */
#include "character/face/KVFaceCommands.h"

#include <cstdio>

#include "character/face/KVFaceSystemIf.h"
#include "command/JQCommandParser.h"
#include "framework/util/JQStream.h"
#include "framework/core/JQSystemService.h"

namespace {

class cFaceCommand : public cJQCommandParserCommand {
 protected:
  cJQServicePtr<cIKVFaceSystem> FaceSystem() { return {kFaceSystemService, kIIDFaceSystem}; }
};

class cFaceBlendLimitsCommand final : public cFaceCommand {
 public:
  const char* GetName() override { return "faceBlendLimits"; }
  const char* GetHelp(sint32) override { return "[-on|-off] turns on / off facial blending limits"; }
  sint32 Execute(cJQCommandArguments& arguments) override {
    cJQServicePtr<cIKVFaceSystem> system = FaceSystem();
    if (!system) return 0;
    // With both switches given, -on wins; with neither, the setting is left as it was.
    if (arguments.HasSwitch("on")) system->SetBlendLimitsEnabled(true);
    else if (arguments.HasSwitch("off")) system->SetBlendLimitsEnabled(false);
    return 0;
  }
};

class cPurgeCommand final : public cFaceCommand {
 public:
  const char* GetName() override { return "purgeFaceSystemMemory"; }
  const char* GetHelp(sint32) override { return "Removes any archetypes and modifiers from the Face System's memory."; }
  sint32 Execute(cJQCommandArguments&) override {
    cJQServicePtr<cIKVFaceSystem> system = FaceSystem();
    if (system) system->Purge(cIKVFaceSystem::kPurgeShapes | cIKVFaceSystem::kPurgeResults |
                              cIKVFaceSystem::kPurgeHistory);
    return 0;
  }
};

class cDumpCommand final : public cFaceCommand {
 public:
  const char* GetName() override { return "dumpFaceSystemMemory"; }
  const char* GetHelp(sint32) override { return "Displays the current bytes / peak bytes used by the Face System."; }
  sint32 Execute(cJQCommandArguments&) override {
    cJQServicePtr<cIKVFaceSystem> system = FaceSystem();
    if (!system) return 0;
    const uint32 current = system->GetCurrentBytes();
    const uint32 peak = system->GetPeakBytes();
    // The owner's parser is preferred. The dynamic_cast fallback gives null for another parser
    // type, and then nothing is printed.
    cJQCommandParser* parser = JQCommandParserFromOwner(mpOwner);
    if (!parser) parser = dynamic_cast<cJQCommandParser*>(mpParserInterface);
    if (!parser) return 0;
    // The longest line fits: 49 fixed characters, two numbers of up to 10 digits and the
    // terminator make 70.
    char line[96];
    std::snprintf(line, sizeof line, "Face System memory: %u bytes current / %u bytes peak\n", current, peak);
    parser->Output().WriteCString(line);
    return 0;
  }
};

}  // namespace

cIJQCommandParserCommand* KVNewFaceBlendLimitsCommand() { return new cFaceBlendLimitsCommand(); }
cIJQCommandParserCommand* KVNewPurgeFaceSystemMemoryCommand() { return new cPurgeCommand(); }
cIJQCommandParserCommand* KVNewDumpFaceSystemMemoryCommand() { return new cDumpCommand(); }
