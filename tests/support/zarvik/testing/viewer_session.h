// A remote-support session of the real programs on loopback, as the end-to-end
// tests run it: hostsim, relaysim and the ZarvikViewer program, each with its
// output in a file of the session's scratch folder (host.log, relay.log,
// viewer.log).  The viewer is started as the web launcher starts it and finds
// the relay through its registry settings (a manual relay port); its registry
// store and its data folder, with its trace log, are in the scratch folder
// too.  When the session goes, the programs still running are killed (the
// viewer first) and the environment the viewer was started in is put back.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zarvik/testing/child_program.h"
#include "zarvik/testing/ready_program.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::testing {

// Where the viewer program's windows go.
enum class ViewerDisplay {
  // Nowhere: without DISPLAY and WAYLAND_DISPLAY it runs headless, and a
  // message box cannot wait for a click.
  kNone,
  // An X server of the test's own (x11Display) through Qt's X11 platform,
  // never a Wayland display of the desktop around the test.
  kX11,
  // The display the test program itself runs on (its DISPLAY), the platform
  // left to the viewer to pick.
  kTestProgram,
};

// Every member has an initializer, so a start names only what differs.
struct ViewerStart {
  // The launcher's command line: -normal <session> CODE 4294967295
  // <permissions> 0.
  std::string session = "E2E-SESSION";
  std::string permissions = "48";
  // Other words after the program instead of that line (a relaunch's).
  std::vector<std::string> arguments{};
  // More values of the product key ("\"name\"=dword:00000002\n").
  std::string settings{};
  // The user's browser settings: values of HKEY_CURRENT_USER's Internet
  // Settings key, in the same form; empty: none.
  std::string browserSettings{};
  ViewerDisplay display = ViewerDisplay::kNone;
  std::string x11Display{};  // ":<n>", for kX11
};

class ViewerSession {
 public:
  ViewerSession() = default;
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  // hostsim with these arguments, not waited for: a host that reaches the
  // viewer itself prints its readiness line only once it has.  With
  // withInput its standard input takes control lines (host()->WriteLine,
  // HostAnswer).
  ReadyProgram* StartHost(std::vector<std::string> args, bool withInput = false);
  // hostsim once it has printed its readiness line; null and a failed
  // expectation when the line does not come.
  ReadyProgram* StartReadyHost(std::vector<std::string> args, bool withInput = false);
  // relaysim once it has printed its readiness line; null and a failed
  // expectation when the line does not come.
  ReadyProgram* StartRelay(std::vector<std::string> args);
  // relaysim for one session of type 341, sending the viewer to the port the
  // ready host listens on.
  ReadyProgram* StartRelayToHost();
  // The viewer program, with the relay's port in its settings.
  ChildProgram* StartViewer(const ViewerStart& start = {});
  // Kills the viewer (SIGKILL) and forgets it.
  void EndViewer() { viewer_.reset(); }

  ReadyProgram* host() const { return host_.get(); }
  ReadyProgram* relay() const { return relay_.get(); }
  ChildProgram* viewer() const { return viewer_.get(); }

  // hostsim's answer to a control line on its standard input: "(hostsim
  // gone)" when the line cannot be written, "(no answer)" when none comes in
  // time.
  std::string HostAnswer(const std::string& line,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

  const ScratchDir& dir() const { return dir_; }
  // The viewer's data folder as it is told it (ZARVIK_DATA_DIR), ending in
  // '/'.
  std::filesystem::path dataDir() const { return dir_.str() + "/data/"; }
  std::filesystem::path traceFile() const { return dataDir() / "Log" / "Helpora_Viewer.log"; }
  // The viewer's trace log, decoded.
  std::string Trace() const;
  bool WaitForTrace(const std::string& text, std::chrono::seconds timeout) const;
  // Waits until the viewer has the host's desktop name: the session runs.
  bool WaitForDesktop(const std::string& name, std::chrono::seconds timeout) const;

  std::string HostOutput() const { return ReadFile(dir_ / "host.log"); }
  std::string RelayOutput() const { return ReadFile(dir_ / "relay.log"); }
  std::string ViewerOutput() const { return ReadFile(dir_ / "viewer.log"); }
  // For a failure message when the viewer seems stuck: whether it still runs,
  // each thread's state and kernel wait point, and, where gdb is installed,
  // every thread's stack.
  std::string ViewerState() const;

 private:
  ScratchDir dir_;
  // What the session changed of the environment the programs inherit.
  EnvChanges env_;
  std::unique_ptr<ReadyProgram> host_, relay_;
  std::unique_ptr<ChildProgram> viewer_;
};

}  // namespace zarvik::testing
