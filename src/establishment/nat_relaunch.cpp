#include "zarvik/establishment/nat_relaunch.h"

#include "zarvik/common/format.h"
#include "zarvik/common/trace_log.h"

namespace zarvik::establishment {

std::string NatRelaunchCommandLine(const EstablishmentContext& ctx) {
  return StringPrintf("ZarvikViewer.exe %s NAT", ctx.OwnArguments().c_str());
}

bool StartNatRelaunch(EstablishmentContext& ctx) {
  if (!ctx.argv.empty() && ctx.argv.back() == "NAT") {
    TraceLog::Process().Print(0, "Already on the relayed path, no relaunch\r\n");
    return false;
  }
  ctx.StartProcess(NatRelaunchCommandLine(ctx));
  return true;
}

std::string ProgressRelaunchCommandLine(const EstablishmentContext& ctx) {
  std::string third = ctx.argv.size() > 3 ? ctx.argv[3] : std::string();
  return StringPrintf("ZarvikViewer.exe %s %s NAT", ctx.launcherId.c_str(), third.c_str());
}

void StartProgressRelaunch(EstablishmentContext& ctx) {
  ctx.StartProcess(ProgressRelaunchCommandLine(ctx));
}

}  // namespace zarvik::establishment
