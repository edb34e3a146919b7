#include "zarvik/testing/viewer_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace zarvik::testing {
namespace {

// The viewer finds the relay through its registry settings: a machine hive
// in the store's folder with a manual relay port.
void WriteRelayPortSettings(const std::filesystem::path& registryFolder, int relayPort,
                            const std::string& extraValues) {
  std::filesystem::create_directories(registryFolder);
  char port[16];
  std::snprintf(port, sizeof port, "%08x", relayPort);
  WriteFile(registryFolder / "HKEY_LOCAL_MACHINE.reg",
            std::string("Windows Registry Editor Version "
                        "5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik\\Helpora]\n"
                        "\"UseManualPort\"=dword:00000001\n\"UseQmsPort\"=dword:") +
                port + "\n" + extraValues);
}

}  // namespace

ViewerSession::~ViewerSession() {
  viewer_.reset();
  relay_.reset();
  host_.reset();
  env_.Restore();
}

ReadyProgram* ViewerSession::StartHost(std::vector<std::string> args, bool withInput) {
  args.insert(args.begin(), HOSTSIM_PROGRAM);
  host_ = std::make_unique<ReadyProgram>(std::move(args), (dir_ / "host.log").string(), withInput);
  return host_.get();
}

ReadyProgram* ViewerSession::StartReadyHost(std::vector<std::string> args, bool withInput) {
  args.insert(args.begin(), HOSTSIM_PROGRAM);
  host_ = testing::StartReady(std::move(args), (dir_ / "host.log").string(), withInput);
  return host_.get();
}

ReadyProgram* ViewerSession::StartRelay(std::vector<std::string> args) {
  args.insert(args.begin(), RELAYSIM_PROGRAM);
  relay_ = testing::StartReady(std::move(args), (dir_ / "relay.log").string());
  return relay_.get();
}

ReadyProgram* ViewerSession::StartRelayToHost() {
  if (!host_) {
    ADD_FAILURE() << "no host to send the viewer to";
    return nullptr;
  }
  return StartRelay({"--port", "0", "--type", "341", "--server-ip", "127.0.0.1", "--server-port",
                     std::to_string(host_->port("port")), "--sessions", "1"});
}

ChildProgram* ViewerSession::StartViewer(const ViewerStart& start) {
  if (!relay_) {
    ADD_FAILURE() << "no relay for the viewer";
    return nullptr;
  }
  const std::filesystem::path registry = dir_ / "registry";
  WriteRelayPortSettings(registry, relay_->port("relay"), start.settings);
  if (!start.browserSettings.empty()) {
    WriteFile(registry / "HKEY_CURRENT_USER.reg",
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Microsoft\\"
              "Windows\\CurrentVersion\\Internet Settings]\n" +
                  start.browserSettings);
  }
  env_.Set("ZARVIK_REGISTRY", registry.c_str());
  env_.Set("ZARVIK_DATA_DIR", dataDir().c_str());
  switch (start.display) {
    case ViewerDisplay::kNone:
      env_.Set("DISPLAY", nullptr);
      env_.Set("WAYLAND_DISPLAY", nullptr);
      break;
    case ViewerDisplay::kX11:
      env_.Set("DISPLAY", start.x11Display.c_str());
      env_.Set("QT_QPA_PLATFORM", "xcb");
      env_.Set("WAYLAND_DISPLAY", nullptr);
      break;
    case ViewerDisplay::kTestProgram:
      env_.Set("QT_QPA_PLATFORM", "");
      break;
  }
  std::vector<std::string> words{VIEWER_PROGRAM};
  if (start.arguments.empty()) {
    words.insert(words.end(),
                 {"-normal", start.session, "CODE", "4294967295", start.permissions, "0"});
  } else {
    words.insert(words.end(), start.arguments.begin(), start.arguments.end());
  }
  viewer_ = std::make_unique<ChildProgram>(words, (dir_ / "viewer.log").string());
  return viewer_.get();
}

std::string ViewerSession::HostAnswer(const std::string& line, std::chrono::milliseconds timeout) {
  if (!host_ || !host_->WriteLine(line)) return "(hostsim gone)";
  return host_->NextLine(timeout).value_or("(no answer)");
}

std::string ViewerSession::Trace() const { return DecodedTrace(traceFile()); }

std::string ViewerSession::ViewerState() const {
  if (!viewer_) return "no viewer started\n";
  const std::string proc = "/proc/" + std::to_string(viewer_->pid());
  const std::string stat = ReadFile(proc + "/stat");
  if (stat.empty()) return "the viewer has gone\n";
  std::string out = "viewer " + std::to_string(viewer_->pid()) + ": " + stat;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
    std::string name = ReadFile(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    std::string line = ReadFile(task.path() / "stat");
    // The state follows the parenthesised name.
    const size_t close = line.rfind(')');
    const char state =
        close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    out += "  thread " + task.path().filename().string() + " " + name + " " + state + " wchan " +
           ReadFile(task.path() / "wchan") + "\n";
  }
  if (std::system("command -v gdb >/dev/null 2>&1") == 0) {
    out += CommandOutput("gdb -p " + std::to_string(viewer_->pid()) +
                         " -batch -nx -ex 'thread apply all bt 25' 2>&1 | grep -E '^(Thread|#)'");
  }
  return out;
}

bool ViewerSession::WaitForTrace(const std::string& text, std::chrono::seconds timeout) const {
  return testing::WaitForTrace(traceFile(), text, timeout);
}

bool ViewerSession::WaitForDesktop(const std::string& name, std::chrono::seconds timeout) const {
  return WaitForTrace("Desktop name \"" + name + "\"", timeout);
}

}  // namespace zarvik::testing
