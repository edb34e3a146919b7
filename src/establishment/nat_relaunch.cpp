#include "zarvik/establishment/nat_relaunch.h"

#include "zarvik/common/format.h"
#include "zarvik/common/trace_log.h"

namespace zarvik::establishment {

namespace {

// A -normal or -transfer command line: everything the session was given is
// in the process's own arguments.
bool StartedWithFullCommandLine(const EstablishmentContext& ctx) {
  return ctx.commandLine.recognised && ctx.argv.size() > 1 &&
         (ctx.argv[1] == "-normal" || ctx.argv[1] == "-transfer");
}

}  // namespace

std::string NatRelaunchCommandLine(const EstablishmentContext& ctx) {
  std::string arguments = ctx.OwnArguments();
  if (arguments.empty()) arguments = QuoteArgument(ctx.sessionId);
  return StringPrintf("ZarvikViewer.exe %s NAT", arguments.c_str());
}

bool StartNatRelaunch(EstablishmentContext& ctx) {
  if (ctx.commandLine.ForceNATConnection) {
    TraceLog::Process().Print(0, "Already on the relayed path, no relaunch\r\n");
    return false;
  }
  return ctx.StartProcess(NatRelaunchCommandLine(ctx));
}

std::string ProgressRelaunchCommandLine(const EstablishmentContext& ctx) {
  if (StartedWithFullCommandLine(ctx)) {
    if (ctx.commandLine.ForceNATConnection) return "ZarvikViewer.exe " + ctx.OwnArguments();
    return NatRelaunchCommandLine(ctx);
  }
  return StringPrintf("ZarvikViewer.exe %s %s NAT", QuoteArgument(ctx.sessionId).c_str(),
                      QuoteArgument(ctx.commandLine.relayCode).c_str());
}

bool StartProgressRelaunch(EstablishmentContext& ctx) {
  return ctx.StartProcess(ProgressRelaunchCommandLine(ctx));
}

}  // namespace zarvik::establishment
