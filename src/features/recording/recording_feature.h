// Recording a session through the product's outside recorder programs.  The
// recorders capture the screen themselves; the viewer starts, pauses,
// resumes and stops them, shows the state in its toolbar and title, and ends
// them with the session.
//
// Two recorders, chosen by the option recordToAvi:
//  - 1: "ZRecorder.exe", started with "-Recording"; it announces its window to
//    the frame (1135) and is driven with window messages (1134 resume, 1136
//    pause, 1138 stop, 1139 the view's layout changed).  "ZPlayer.exe" plays
//    its recordings.
//  - otherwise: "ZRecorderWMV.exe", started with "Recording"; its window
//    titled "zRecording" takes a 268-byte WM_COPYDATA block (3333) per
//    command and writes a .wmv file into the "Record" folder.
//
// Several sessions may record at once, in one viewer or in several.  Each
// session only ever ends the recorder it started, by its process id, and
// only talks to that recorder's window.  A recorder is started with its
// owner in its environment (the viewer's process marker, kOwnerVariable, and
// the frame window, kRecorderFrameVariable): the window recorder records that
// frame and no other, and the viewer's clean-up at exit leaves the recorders
// of viewers that still run.
//
// Everything here runs on the window thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zarvik/features/feature_seam.h"
#include "zarvik/features/session_strip.h"
#include "zarvik/platform/desktop_windows.h"

namespace zarvik::features {

// The commands of the control block.
enum class RecorderCommand : uint16_t { kStop = 0, kStart = 1, kPause = 2, kResume = 3 };

inline constexpr size_t kRecorderBlockSize = 268;
// The environment entry naming the frame window a recorder records (decimal).
inline constexpr char kRecorderFrameVariable[] = "ZARVIK_RECORDER_FRAME";
// The path field: offset 10, 258 bytes, zero-terminated.
inline constexpr size_t kRecorderPathField = 258;

// The control block: 25, zero, the frame window, the command and, for a
// start, the output path.  An over-long path is cut to fit its zero.
std::vector<uint8_t> BuildRecorderBlock(platform::NativeWindow frame, uint16_t command,
                                        const std::string& path);
// "YYYYMMDD_HHMMSS.wmv" of a local time: fixed widths, so names sort by time.
std::string RecordingFileName(const std::tm& local);

// What the recording control does outside the viewer; the defaults are the
// real desktop, processes, clock and folders.  Tests replace them.
struct RecorderServices {
  std::function<platform::DesktopWindows&()> desktop;
  // Starts a recorder or the player with these "NAME=value" entries added to
  // its environment; the process id, or -1 (failures are not told).
  std::function<int(const std::string& commandLine, const std::vector<std::string>& environment)>
      startProcess;
  // Ends a recorder this session started, by its process id: asked to finish
  // its file first, forced only when it does not.  Another program that has
  // taken the id since (the name differs) is left alone.  True when it was
  // still running and has been ended.
  std::function<bool(int pid, const std::string& name)> stopProcess;
  std::function<void(std::chrono::milliseconds)> wait;
  std::function<std::tm()> localTime;
  std::function<std::string()> dataDirectory;  // ends in '/'
  std::function<void(const std::string& folder)> openFolder;
  // The clock of the recording's running time; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
};
RecorderServices SystemRecorderServices();

class RecordingControl {
 public:
  // recordToAvi is asked at every command: the options dialog may change it
  // between two.
  RecordingControl(FeatureShell& shell, std::function<int()> recordToAvi,
                   RecorderServices services);
  ~RecordingControl();
  RecordingControl(const RecordingControl&) = delete;
  RecordingControl& operator=(const RecordingControl&) = delete;

  // Where the recording's state and running time are shown besides the
  // toolbar and title (none by default).
  void SetStrip(SessionStrip& strip) { strip_ = &strip; }

  // The video recorder's protocol, commands 0-3; other values do nothing.
  void ControlRecorder(int command);
  void StartOrResumeRecording();
  void StopRecording();
  void PauseRecording();
  void OpenPlayer();
  // The recorder asked for a fresh file: stop, one second, start.
  void RestartRecording();
  // The window recorder announced its window (1135).
  void RecorderAnnounced(platform::NativeWindow window) { recorderWindow_ = window; }
  // The view was laid out anew: a running window recorder is told (1139).
  void LayoutChanged();
  // The frame closes while recording: the recorder stops, then after a
  // second its processes are ended.
  void StopForClose();

  bool recording() const { return recording_; }
  bool paused() const { return paused_; }
  platform::NativeWindow recorderWindow() const { return recorderWindow_; }
  // The process of the recorder this session started, or -1.
  int recorderProcess() const { return recorderPid_; }

 private:
  bool WindowRecorder() const { return recordToAvi_() == 1; }
  void SendToRecorder(uint32_t message);
  // The frame's title without the recording suffix it may carry now.
  std::string BaseTitle();
  void ShowState(int titleSuffix);
  // Starts a recorder of this session, ending the one it started before.
  void StartRecorder(const char* name, const std::string& argument);
  // The video recorder's window: the one this session's start block went
  // to while it is still there and titled so, else found by title.
  std::optional<platform::NativeWindow> VideoRecorderWindow(platform::DesktopWindows& desktop);
  // Gives the window this session's start went to back to the others.
  void ReleaseVideoRecorderWindow();

  std::chrono::steady_clock::time_point Now() const;

  FeatureShell& shell_;
  SessionStrip noStrip_;
  SessionStrip* strip_ = &noStrip_;
  std::function<int()> recordToAvi_;
  RecorderServices services_;
  bool recording_ = false;
  bool paused_ = false;
  platform::NativeWindow recorderWindow_ = 0;
  platform::NativeWindow videoRecorderWindow_ = 0;
  int recorderPid_ = -1;
  std::string recorderName_;
  std::string baseTitle_;
  // The running time: what passed before the last pause, and since when it
  // runs again (unset while paused or stopped).
  std::chrono::steady_clock::duration ranBefore_{};
  std::optional<std::chrono::steady_clock::time_point> runningSince_;
};

// The recording feature with these services (the session's feature list
// uses the system's).
std::unique_ptr<SessionFeature> MakeRecording(FeatureContext& context, RecorderServices services);

}  // namespace zarvik::features
