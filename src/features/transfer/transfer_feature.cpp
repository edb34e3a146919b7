// File transfer on the session: the transfer commands, files dropped on the
// view, the clipboard's file list once the host accepts it (message 12), the
// host's transfer messages (6, 8, 11, 25) and the clipboard helper's target
// folder (WM_COPYDATA 1039).  The transfers themselves run in the outside
// modules on worker threads of the manager.
//
// Unlike the modules' original hosts, the session waits for its transfer
// threads when it closes (after asking the modules to cancel): the modules
// are unloaded once the sessions are gone, so no call may still be inside one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "transfer/file_transfer.h"
#include "transfer/transfer_windows.h"
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/establishment/relay_messages.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/features/frame_target.h"
#include "zarvik/features/session_strip.h"
#include "zarvik/features/window_contracts.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/processes.h"
#include "zarvik/session/language.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

// The longest folder text the clipboard helper may pass.
constexpr size_t kMaxTargetFolder = 256;

// Permission bits.

TransferModules& ModulesOf(const FeatureSettings& settings,
                           std::unique_ptr<TransferModules>& none) {
  if (settings.transferModules) return *settings.transferModules;
  if (TransferModules* process = ProcessTransferModules()) return *process;
  none = MakeLoadedTransferModules([] { return ModuleSlots{}; });
  return *none;
}

// Where another program on the desktop may have the host's files written:
// an absolute folder inside the user's home or the data folder (created when
// missing).  Nothing else: a relative path or one that climbs out is refused.
std::optional<std::string> AcceptedTargetFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  if (folder.empty() || folder[0] != '/') return std::nullopt;
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(fs::path(folder), ec);
  if (ec) return std::nullopt;
  auto inside = [&target](const std::string& base) {
    if (base.empty()) return false;
    std::error_code e;
    const fs::path root = fs::weakly_canonical(fs::path(base), e);
    if (e) return false;
    auto t = target.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++t) {
      if (r->empty()) continue;  // a trailing slash
      if (t == target.end() || *t != *r) return false;
    }
    return true;
  };
  const char* home = std::getenv("HOME");
  if (!inside(home ? home : "") && !inside(platform::DataDirectory())) return std::nullopt;
  fs::create_directories(target, ec);
  if (!fs::is_directory(target)) return std::nullopt;
  return target.string();
}

class TransferFeature : public SessionFeature {
 public:
  TransferFeature(FeatureContext& context)
      : context_(context),
        ports_(context.ports),
        frame_(ports_.ui),
        windows_(context.windows.Get<TransferWindows>()),
        shell_(context.shell()),
        strip_(context.windows.Get<SessionStrip>()),
        files_(context.shared.Get<ClipboardFileList>()),
        modules_(ModulesOf(context.settings, noModules_)),
        manager_(modules_, context.settings.moduleDirectory.empty()
                               ? platform::ProgramDirectory()
                               : context.settings.moduleDirectory) {
    manager_.OnRunningChanged([this] { ShowRunning(); });
    FeatureSeam& seam = context.seam;
    seam.OnServerMessage(wire::server::kStandaloneProgram,
                         [this](const protocol::Bytes& m) { StartStandaloneProgram(m[1]); });
    // The host's requests arrive on the control thread; the transfers are
    // started, and their boxes shown, by the window thread alone.
    seam.OnServerMessage(wire::server::kServerSendFile, [this](const protocol::Bytes&) {
      Log::Get().Print(5, "Recv qfpServerSendFile Msg\n");
      frame_.Post(msg::kHostSendsFiles, 0, 0);
    });
    seam.OnWindowMessage(msg::kHostSendsFiles, [this](uintptr_t, intptr_t) -> intptr_t {
      OnServerSendFile();
      return 0;
    });
    seam.OnServerMessage(wire::server::kClipboardHelper, [this](const protocol::Bytes&) {
      frame_.Post(msg::kClipboardTransferStart, 0, 0);
    });
    seam.OnServerMessage(wire::server::kClipboardFilesAccepted, [this](const protocol::Bytes&) {
      frame_.Post(msg::kHostTakesClipboardFiles, 0, 0);
    });
    seam.OnWindowMessage(msg::kHostTakesClipboardFiles, [this](uintptr_t, intptr_t) -> intptr_t {
      OnClipboardFilesAccepted();
      return 0;
    });
    seam.OnWindowMessage(msg::kFilesListed, [this](uintptr_t, intptr_t) -> intptr_t {
      SendListed();
      return 0;
    });
    seam.OnServerMessage(wire::server::kCompanion, [this](const protocol::Bytes& m) {
      if (m[1] == 1) OnCompanionStart();
    });
    seam.OnWindowMessage(msg::kClipboardTransferStart, [this](uintptr_t, intptr_t) -> intptr_t {
      auto lock = files_.Lock();
      StartClipboardHelper(shell_.NativeFrame());
      return 0;
    });
    seam.OnCopyData(msg::kClipboardTarget, [this](const std::vector<uint8_t>& data) {
      char folder[kMaxTargetFolder + 1] = {};
      std::memcpy(folder, data.data(), std::min(data.size(), kMaxTargetFolder));
      const std::optional<std::string> target = AcceptedTargetFolder(folder);
      if (!target) {
        Log::Get().Print(1,
                         "Clipboard target folder \"%s\" refused: not an absolute folder inside "
                         "the home or the data folder\n",
                         folder);
        return;
      }
      OnClipboardTarget(*target);
    });
    seam.OnFrameDestroyed([this] { windows_.AcceptDrops(nullptr); });

    AddCommand(
        cmd::kSendFiles, 100, "&Send files...", perm::kFeatureBit,
        [this] {
          return Protocol34() && context_.Permitted(perm::kSendFiles) && !manager_.sendBusy();
        },
        [this] { SendFilesCommand(); });
    AddCommand(
        cmd::kReceiveFiles, 110, "&Receive files...", perm::kReceiveFiles,
        [this] { return !manager_.receiveRunning(); }, [this] { ReceiveFilesRequest(); });
    AddCommand(
        cmd::kOpenDownloads, 200, "Open &downloaded files", perm::kFeatureBit,
        [this] { return Protocol34(); }, [] { OpenDataFolder("Downloaded Files"); });
    AddCommand(cmd::kOpenRecord, 210, "Open &recordings", perm::kFeatureBit, nullptr,
               [] { OpenDataFolder("Record"); });
    // The A/V companion: greyed while its module (both exports) is absent.
    AddCommand(
        cmd::kAvStart, 300, "Start &audio/video", perm::kAudioVideo,
        [this] { return modules_.HasAvc() && !companionOn_; }, [this] { ToggleCompanion(true); },
        MenuPopup::kAudioVideo);
    AddCommand(
        cmd::kAvStop, 310, "Stop a&udio/video", perm::kAudioVideo,
        [this] { return modules_.HasAvc() && companionOn_; }, [this] { ToggleCompanion(false); },
        MenuPopup::kAudioVideo);
  }

  void BeforeReaders() override {
    files_.SetEnabled(ports_.facts.setup().clipboardFileListEnabled);
    // Hosts before 3.4 cannot take files.
    if (Protocol34()) AcceptDrops();
  }
  void Close() override {
    windows_.AcceptDrops(nullptr);
    manager_.Shutdown();
    windows_.ListingEnded();
  }

 private:
  // Sends and receives running, on the strip.
  void ShowRunning() {
    std::lock_guard<std::mutex> lock(stripLock_);
    const bool send = manager_.sendRunning(), receive = manager_.receiveRunning();
    const char* text = send && receive ? "sending, receiving" : send ? "sending" : "receiving";
    strip_.Set(SessionStrip::State::kTransfer, send || receive, send || receive ? text : "");
  }

  void AddCommand(int id, int order, const char* text, int bit, std::function<bool()> enabled,
                  std::function<void()> run, MenuPopup popup = MenuPopup::kTransfer) {
    Command c;
    c.id = id;
    c.popup = popup;
    c.menuOrder = order;
    c.text = text;
    c.permissionBit = bit;
    c.enabled = std::move(enabled);
    c.run = [run = std::move(run)](intptr_t) { run(); };
    context_.seam.AddCommand(std::move(c));
  }

  bool Protocol34() const { return ports_.facts.host().atLeast34(); }
  std::string Arguments() { return TransferArguments(ports_.facts.setup()); }

  void AcceptDrops() {
    windows_.AcceptDrops([this](const std::vector<std::string>& paths) { DropFiles(paths); });
  }

  static void ModuleMissingBox() {
    platform::MessageBoxService().Show(nullptr, res::LoadString(res::IDS_TRANSFER_MODULES_MISSING),
                                       res::LoadString(res::IDS_CAPTION), platform::MB_OK);
  }

  void SendLocalSystemFamily() {
    ports_.control.Send(protocol::BuildTwoByte(protocol::kLocalSystemFamily, 0));
  }

  // Window thread.
  void SendFilesCommand() {
    const std::string arguments = Arguments();
    if (!manager_.bothModulesPresent()) {
      ModuleMissingBox();
      return;
    }
    if (manager_.sendBusy()) return;
    AcceptDrops();
    if (!manager_.SelectFiles()) return;
    SendLocalSystemFamily();
    manager_.StartSend(arguments);
  }

  // Window thread: files and folders dropped on the view.
  void DropFiles(const std::vector<std::string>& paths) {
    if (!(ports_.facts.host().caps & caps::kTakesFiles)) return;  // the host takes no files
    if (manager_.sendBusy()) return;
    ListThenSend(paths, "/", true);
  }

  // The walk of a tree runs off the window thread (a drop of a home folder
  // takes a while); the send starts once it is complete (SendListed).
  void ListThenSend(std::vector<std::string> paths, const char* folderBase, bool tellFamily) {
    tellFamily_ = tellFamily;
    if (!manager_.StartListing(
            std::move(paths), folderBase,
            [this](int entries) { windows_.ListingProgress(entries); },
            [this] { frame_.Post(msg::kFilesListed, 0, 0); }))
      return;
    windows_.ShowListing(manager_.ListingCanceller());
  }

  // Window thread: the list is collected (or its collecting was cancelled).
  void SendListed() {
    if (!manager_.listing()) return;
    windows_.ListingEnded();
    if (!manager_.FinishListing()) {
      shell_.ShowNotice(Localized("Nothing was sent: collecting the files was cancelled."));
      return;
    }
    TellWhatWasLeftOut();
    if (tellFamily_) SendLocalSystemFamily();
    manager_.StartSend(Arguments());
  }

  void ReceiveFilesRequest() {
    ports_.control.Send(protocol::BuildTwoByte(protocol::kClientRecvFile, 0));
    Log::Get().Print(5, "Send qfpClientRecvFile Msg\n");
  }

  void OnServerSendFile() {
    const std::string arguments = Arguments();
    const std::string folder = platform::DataDirectory() + "Downloaded Files";
    platform::EnsureDirectory(folder);
    if (!manager_.clientModulePresent()) {
      ModuleMissingBox();
      return;
    }
    if (manager_.receiveRunning()) return;
    manager_.StartReceive(arguments, folder);
  }

  void OnClipboardFilesAccepted() {
    if (manager_.sendBusy()) return;
    std::vector<std::string> paths;
    {
      auto lock = files_.Lock();
      paths = files_.paths();
    }
    ListThenSend(std::move(paths), "", false);
  }

  // Links and trees beyond the limits are not sent: the technician is told.
  void TellWhatWasLeftOut() {
    if (!manager_.listNotice().empty()) shell_.ShowNotice(manager_.listNotice());
  }

  // Window thread, under the clipboard lock.
  void StartClipboardHelper(platform::NativeWindow frame) {
    if (!frame || !files_.enabled()) return;
    modules_.ClipFTStart(uintptr_t(frame));
    TraceLog::Process().Print(0, "End _ClipFTStart\r\n");
  }

  void OnClipboardTarget(const std::string& folder) {
    ports_.control.Post(protocol::BuildFileList(folder), protocol::OutKind::kFileList);
    const std::string arguments = Arguments();
    if (manager_.receiveRunning()) return;
    manager_.StartReceive(arguments, folder);
  }

  void StartStandaloneProgram(uint8_t kind) {
    const std::string program = kind == 1 ? "ZarvikFTServer.exe" : "ZarvikFTClient.exe";
    platform::StopProcessBeforeRestart(program);
    const std::string arguments = Arguments();
    std::string commandLine = program;
    if (!arguments.empty()) commandLine += " " + arguments;
    if (kind != 0) commandLine += " -viewermode";
    if (commandLine.size() > 99) commandLine.resize(99);
    if (platform::StartProcess(commandLine) < 0)
      platform::MessageBoxService().Show(nullptr, "파일 전송 서버를 켤 수 없습니다.", "서버 오류",
                                         platform::MB_OK);
  }

  void OnCompanionStart() {
    const establishment::EstablishmentContext& ctx = ports_.facts.setup();
    char text[100];
    std::snprintf(text, sizeof text, "-c %s %d", ctx.serverIp.c_str(), int(ctx.serverPort));
    modules_.AvcStart(0, text);
  }

  // Window thread.  The requested state is remembered even when the
  // connection type sends nothing.
  void ToggleCompanion(bool on) {
    if (!modules_.HasAvc()) return;
    companionOn_ = on;
    if (!on) {
      modules_.AvcEnd();
      return;
    }
    const establishment::EstablishmentContext& ctx = ports_.facts.setup();
    char text[100];
    switch (ctx.connectionType) {
      case establishment::QMS_C_STOC:
        std::snprintf(text, sizeof text, "-l %d", int(ctx.serverPort));
        modules_.AvcStart(0, text);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ports_.control.Send(protocol::BuildTwoByte(protocol::kTransferStart, 1));
        break;
      case establishment::QMS_C_CTOS:
        ports_.control.Send(protocol::BuildTwoByte(protocol::kTransferStart, 2));
        break;
      case establishment::QMS_C_CSTOQMS:
        std::snprintf(text, sizeof text, "-p %s %d %d", ctx.serverIp.c_str(), int(ctx.serverPort),
                      int(ctx.serverNum));
        modules_.AvcStart(0, text);
        ports_.control.Send(protocol::BuildTwoByte(protocol::kTransferStart, 3));
        break;
      default:
        break;
    }
  }

  static void OpenDataFolder(const char* name) {
    const std::string folder = platform::DataDirectory() + name;
    platform::EnsureDirectory(folder);
    platform::OpenWithDefaultHandler(folder);
  }

  FeatureContext& context_;
  SessionPorts& ports_;
  // Where the control thread hands the host's requests to the window thread.
  CurrentFrame frame_;
  TransferWindows& windows_;
  FeatureShell& shell_;
  SessionStrip& strip_;
  // Held while the strip is told, so that the last change told is the
  // last one seen.
  std::mutex stripLock_;
  // Shared with the other side of the clipboard (the clipboard or the transfer).
  ClipboardFileList& files_;
  std::unique_ptr<TransferModules> noModules_;
  TransferModules& modules_;
  TransferManager manager_;
  bool companionOn_ = false;  // window thread
  bool tellFamily_ = false;   // window thread: the list being collected is a drop's
};

}  // namespace

std::unique_ptr<SessionFeature> MakeTransfer(FeatureContext& context) {
  return std::make_unique<TransferFeature>(context);
}

}  // namespace zarvik::features
