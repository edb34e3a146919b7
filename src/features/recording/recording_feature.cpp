#include "recording/recording_feature.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "zarvik/common/byte_order.h"
#include "zarvik/common/format.h"
#include "zarvik/common/log.h"
#include "zarvik/features/window_contracts.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/processes.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {

namespace {

constexpr char kVideoRecorder[] = "ZRecorderWMV.exe";
constexpr char kWindowRecorder[] = "ZRecorder.exe";
constexpr char kVideoRecorderWindow[] = "zRecording";
constexpr char kPlayerWindow[] = " ZarvikPlayer";
constexpr uint16_t kBlockMarker = 25;
constexpr auto kAfterStop = std::chrono::milliseconds(500);
constexpr auto kAfterStart = std::chrono::milliseconds(500);
constexpr auto kRecorderPoll = std::chrono::milliseconds(100);
constexpr auto kRecorderStartLimit = std::chrono::milliseconds(5000);
constexpr auto kBeforeEnd = std::chrono::milliseconds(1000);
constexpr auto kRestartPause = std::chrono::milliseconds(1000);
// How long a recorder asked to end has to finish its file before it is
// forced; the file's trailer takes a fraction of it.
constexpr auto kStopGrace = std::chrono::milliseconds(3000);

// Window titles are matched whole, as a window is found by its exact title.
std::optional<platform::NativeWindow> FindExact(platform::DesktopWindows& desktop,
                                                const std::string& title) {
  auto found = desktop.FindByTitle(title);
  if (!found || found->title != title) return std::nullopt;
  return found->id;
}

// The video recorders' windows the sessions of this viewer talk to.  Every
// recorder's window has the same title, so a session whose own recorder is
// not up yet must not take another session's for it.
class ClaimedRecorderWindows {
 public:
  static ClaimedRecorderWindows& Get() {
    static ClaimedRecorderWindows claimed;
    return claimed;
  }
  void Claim(platform::NativeWindow w) {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.insert(w);
  }
  void Release(platform::NativeWindow w) {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.erase(w);
  }
  bool Claimed(platform::NativeWindow w) {
    std::lock_guard<std::mutex> lock(mutex_);
    return windows_.count(w) > 0;
  }

 private:
  std::mutex mutex_;
  std::set<platform::NativeWindow> windows_;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  return !tail.empty() && s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::vector<uint8_t> BuildRecorderBlock(platform::NativeWindow frame, uint16_t command,
                                        const std::string& path) {
  std::vector<uint8_t> block(kRecorderBlockSize, 0);
  StoreLE16(block.data(), kBlockMarker);
  StoreLE32(block.data() + 4, frame);
  StoreLE16(block.data() + 8, command);
  if (command == uint16_t(RecorderCommand::kStart)) {
    const size_t n = std::min(path.size(), kRecorderPathField - 1);
    std::copy_n(path.begin(), n, block.begin() + 10);
  }
  return block;
}

std::string RecordingFileName(const std::tm& t) {
  return StringPrintf("%.4ld%.2ld%.2ld_%.2ld%.2ld%.2ld.wmv", long(t.tm_year) + 1900,
                      long(t.tm_mon) + 1, long(t.tm_mday), long(t.tm_hour), long(t.tm_min),
                      long(t.tm_sec));
}

RecorderServices SystemRecorderServices() {
  RecorderServices s;
  s.desktop = []() -> platform::DesktopWindows& { return platform::DesktopWindowsService(); };
  s.startProcess = [](const std::string& commandLine, const std::vector<std::string>& environment) {
    return int(platform::StartProcess(platform::SplitCommandLine(commandLine), environment));
  };
  s.stopProcess = [](int pid, const std::string& name) {
    return platform::StopProcessById(pid_t(pid), name, kStopGrace);
  };
  s.wait = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  s.localTime = [] {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
  };
  s.dataDirectory = [] { return platform::DataDirectory(); };
  s.openFolder = [](const std::string& folder) {
    platform::EnsureDirectory(folder);
    platform::OpenWithDefaultHandler(folder);
  };
  return s;
}

RecordingControl::RecordingControl(FeatureShell& shell, std::function<int()> recordToAvi,
                                   RecorderServices services)
    : shell_(shell), recordToAvi_(std::move(recordToAvi)), services_(std::move(services)) {}

void RecordingControl::ControlRecorder(int command) {
  platform::DesktopWindows& desktop = services_.desktop();
  std::string path;
  std::optional<platform::NativeWindow> recorder;
  switch (RecorderCommand(command)) {
    case RecorderCommand::kStart: {
      StartRecorder(kVideoRecorder, "Recording");
      ReleaseVideoRecorderWindow();
      services_.wait(kAfterStart);
      // Every video recorder's window has this title, whichever session or
      // viewer started it: ours is the one of the process we started.  A
      // window that does not say its process is taken when no session of
      // this viewer talks to it already.
      auto findOurs = [&]() -> std::optional<platform::NativeWindow> {
        for (const platform::DesktopWindow& w : desktop.WindowsTitled(kVideoRecorderWindow)) {
          if (w.process != 0 ? int(w.process) == recorderPid_
                             : !ClaimedRecorderWindows::Get().Claimed(w.id))
            return w.id;
        }
        return std::nullopt;
      };
      recorder = findOurs();
      // A recorder that starts slowly (a loaded machine) is given a little
      // longer rather than leaving a recording shown as running that never
      // began.
      for (auto waited = kAfterStart; !recorder && waited < kRecorderStartLimit;
           waited += kRecorderPoll) {
        services_.wait(kRecorderPoll);
        recorder = findOurs();
      }
      if (!recorder) {
        Log::Get().Print(2, "Recorder window \"%s\" not found: recording not started\n",
                         kVideoRecorderWindow);
        return;
      }
      const std::string folder = services_.dataDirectory() + "Record";
      platform::EnsureDirectory(folder);
      path = folder + "/" + RecordingFileName(services_.localTime());
      if (path.size() >= kRecorderPathField)
        Log::Get().Print(1, "Recording path of %zu bytes cut to fit the recorder's block\n",
                         path.size());
      break;
    }
    case RecorderCommand::kStop:
    case RecorderCommand::kPause:
    case RecorderCommand::kResume:
      recorder = VideoRecorderWindow(desktop);
      if (!recorder) return;
      break;
    default:
      return;
  }
  const platform::NativeWindow frame = shell_.NativeFrame();
  if (RecorderCommand(command) == RecorderCommand::kStart) {
    videoRecorderWindow_ = *recorder;
    ClaimedRecorderWindows::Get().Claim(*recorder);
  }
  if (!desktop.SendCopyData(*recorder, frame, msg::kRecorderControl,
                            BuildRecorderBlock(frame, uint16_t(command), path)))
    Log::Get().Print(2, "Recorder command %d not taken\n", command);
  // A stopped recorder finishes its file and goes.
  if (RecorderCommand(command) == RecorderCommand::kStop) ReleaseVideoRecorderWindow();
}

void RecordingControl::ReleaseVideoRecorderWindow() {
  if (videoRecorderWindow_) ClaimedRecorderWindows::Get().Release(videoRecorderWindow_);
  videoRecorderWindow_ = 0;
}

RecordingControl::~RecordingControl() { ReleaseVideoRecorderWindow(); }

std::optional<platform::NativeWindow> RecordingControl::VideoRecorderWindow(
    platform::DesktopWindows& desktop) {
  // Another session's recorder carries the same title: the window this
  // session's start went to is the one to talk to while it lives, and once
  // it has gone there is nobody to tell.
  if (videoRecorderWindow_) {
    if (desktop.Title(videoRecorderWindow_) == kVideoRecorderWindow) return videoRecorderWindow_;
    return std::nullopt;
  }
  auto found = FindExact(desktop, kVideoRecorderWindow);
  if (found && ClaimedRecorderWindows::Get().Claimed(*found)) return std::nullopt;
  return found;
}

void RecordingControl::StartRecorder(const char* name, const std::string& argument) {
  // One recorder per session: the one this session started before goes
  // (it finishes its file first).  Other sessions' recorders are theirs.
  if (recorderPid_ > 0 && services_.stopProcess(recorderPid_, recorderName_))
    services_.wait(kAfterStop);
  recorderPid_ = -1;
  const std::vector<std::string> environment = {
      platform::OwnerEnvironment(),
      std::string(kRecorderFrameVariable) + "=" + std::to_string(shell_.NativeFrame())};
  recorderPid_ = services_.startProcess(std::string(name) + " " + argument, environment);
  recorderName_ = name;
}

void RecordingControl::SendToRecorder(uint32_t message) {
  if (recorderWindow_) services_.desktop().Send(recorderWindow_, message, 0, 0);
}

std::string RecordingControl::BaseTitle() {
  std::string title = shell_.FrameTitle();
  for (int suffix : {res::IDS_RECORDING_SUFFIX, res::IDS_PAUSED_SUFFIX}) {
    const std::string text = res::LoadString(suffix);
    if (EndsWith(title, text)) {
      title.resize(title.size() - text.size());
      break;
    }
  }
  return title;
}

std::chrono::steady_clock::time_point RecordingControl::Now() const {
  return services_.now ? services_.now() : std::chrono::steady_clock::now();
}

void RecordingControl::ShowState(int titleSuffix) {
  // The running time stops while paused and starts from zero with a new
  // recording.
  const bool running = recording_ && !paused_;
  if (runningSince_ && !running) {
    ranBefore_ += Now() - *runningSince_;
    runningSince_.reset();
  }
  if (!recording_) ranBefore_ = {};
  if (running && !runningSince_) runningSince_ = Now();
  if (!recording_) {
    strip_->Set(SessionStrip::State::kRecording, false);
  } else if (paused_) {
    strip_->Set(SessionStrip::State::kRecording, true, "paused");
  } else {
    const auto ran = ranBefore_ + (Now() - *runningSince_);
    strip_->Set(SessionStrip::State::kRecording, true, {},
                std::chrono::duration_cast<std::chrono::seconds>(ran));
  }
  shell_.CheckToolbarButton(cmd::kRecordStart, recording_ && !paused_);
  shell_.CheckToolbarButton(cmd::kRecordPause, paused_);
  std::string title = BaseTitle();
  if (titleSuffix) title += res::LoadString(titleSuffix);
  shell_.SetFrameTitle(title);
}

void RecordingControl::StartOrResumeRecording() {
  if (WindowRecorder()) {
    if (recording_) {
      SendToRecorder(msg::kRecorderResume);
    } else {
      // The new recorder announces its own window.
      recorderWindow_ = 0;
      StartRecorder(kWindowRecorder, "-Recording");
    }
  } else {
    ControlRecorder(int(recording_ ? RecorderCommand::kResume : RecorderCommand::kStart));
  }
  // Marked as running even when the recorder did not come up: the
  // technician can stop and start again.
  recording_ = true;
  paused_ = false;
  ShowState(res::IDS_RECORDING_SUFFIX);
}

void RecordingControl::StopRecording() {
  if (!recording_) return;
  if (WindowRecorder()) {
    SendToRecorder(msg::kRecorderStop);
  } else {
    ControlRecorder(int(RecorderCommand::kStop));
  }
  recording_ = false;
  paused_ = false;
  ShowState(0);
}

void RecordingControl::PauseRecording() {
  if (paused_) return;
  if (WindowRecorder()) {
    SendToRecorder(msg::kRecorderPause);
  } else {
    ControlRecorder(int(RecorderCommand::kPause));
  }
  paused_ = true;
  ShowState(res::IDS_PAUSED_SUFFIX);
}

void RecordingControl::OpenPlayer() {
  if (!WindowRecorder()) {
    services_.openFolder(services_.dataDirectory() + "Record");
    return;
  }
  if (recording_) return;
  platform::DesktopWindows& desktop = services_.desktop();
  if (auto player = FindExact(desktop, kPlayerWindow)) {
    desktop.Activate(*player);
  } else {
    services_.startProcess("ZPlayer.exe", {});
  }
}

void RecordingControl::RestartRecording() {
  StopRecording();
  services_.wait(kRestartPause);
  StartOrResumeRecording();
}

void RecordingControl::LayoutChanged() {
  if (recording_ && recorderWindow_ && WindowRecorder())
    services_.desktop().Post(recorderWindow_, msg::kRecorderLayout, 0, 0);
}

void RecordingControl::StopForClose() {
  if (!recording_) return;
  if (WindowRecorder()) {
    SendToRecorder(msg::kRecorderStop);
  } else {
    ControlRecorder(int(RecorderCommand::kStop));
  }
  services_.wait(kBeforeEnd);
  // This session's recorder only, whichever kind it was.
  if (recorderPid_ > 0) services_.stopProcess(recorderPid_, recorderName_);
  recorderPid_ = -1;
  // Stopped for good: the session's end does not stop it again.
  recording_ = false;
  paused_ = false;
  runningSince_.reset();
  ranBefore_ = {};
  strip_->Set(SessionStrip::State::kRecording, false);
}

// ------------------------------------------------------------------ feature

namespace {

class RecordingFeature : public SessionFeature {
 public:
  RecordingFeature(FeatureContext& context, RecorderServices services)
      : control_(
            context.shell(),
            [&options = context.ports.options] { return options.Current().recordToAvi; },
            std::move(services)) {
    control_.SetStrip(context.windows.Get<SessionStrip>());
    FeatureSeam& seam = context.seam;
    seam.OnWindowMessage(msg::kRecorderAnnounce, [this](uintptr_t w, intptr_t) -> intptr_t {
      control_.RecorderAnnounced(platform::NativeWindow(w));
      return 0;
    });
    seam.OnWindowMessage(msg::kRecorderRestart, [this](uintptr_t, intptr_t) -> intptr_t {
      control_.RestartRecording();
      return 0;
    });
    seam.OnFrameClosing([this] { control_.StopForClose(); });
    seam.OnLayoutChanged([this] { control_.LayoutChanged(); });

    struct Item {
      int id, menuOrder;
      const char* text;
      int image;
      ButtonStyle style;
      int order, tooltip;
      std::function<bool()> enabled;
      std::function<void()> run;
    };
    const Item items[] = {
        {cmd::kRecordStart, 410, "Start &recording", glyph::kRecord, ButtonStyle::kCheck, 401,
         res::IDS_TIP_RECORD, [this] { return !control_.recording() || control_.paused(); },
         [this] { control_.StartOrResumeRecording(); }},
        {cmd::kRecordPause, 420, "&Pause recording", glyph::kPause, ButtonStyle::kGroup, 402,
         res::IDS_TIP_PAUSE, [this] { return control_.recording() && !control_.paused(); },
         [this] { control_.PauseRecording(); }},
        {cmd::kRecordStop, 430, "St&op recording", glyph::kStop, ButtonStyle::kPlain, 403,
         res::IDS_TIP_STOP, [this] { return control_.recording(); },
         [this] { control_.StopRecording(); }},
        {cmd::kPlayer, 440, "Play recor&dings", glyph::kPlayer, ButtonStyle::kPlain, 404,
         res::IDS_TIP_PLAYER, [this] { return !control_.recording(); },
         [this] { control_.OpenPlayer(); }},
    };
    for (const Item& item : items) {
      Command c;
      c.id = item.id;
      c.popup = MenuPopup::kTools;
      c.menuOrder = item.menuOrder;
      c.text = item.text;
      ToolbarButton b;
      b.image = item.image;
      b.style = item.style;
      b.tooltip = item.tooltip;
      b.permissionBit = perm::kRecording;
      b.order = item.order;
      c.button = b;
      c.permissionBit = perm::kRecording;
      c.enabled = item.enabled;
      c.run = [run = item.run](intptr_t) { run(); };
      seam.AddCommand(std::move(c));
    }
  }

  // A session that ends without its frame's close (the host went first)
  // still stops its recorder.
  void Close() override { control_.StopRecording(); }

 private:
  RecordingControl control_;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeRecording(FeatureContext& context, RecorderServices services) {
  return std::make_unique<RecordingFeature>(context, std::move(services));
}

std::unique_ptr<SessionFeature> MakeRecording(FeatureContext& context) {
  return MakeRecording(context, SystemRecorderServices());
}

}  // namespace zarvik::features
