// The options dialog: the session's display and input options, the host's
// mode values it echoes back, and the screen-sharing companion program.
#include <algorithm>

#include "options/options_windows.h"
#include "transfer/file_transfer.h"
#include "zarvik/common/code_page.h"
#include "zarvik/common/log.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/processes.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

constexpr const char* kScreenClient = "ZarvikSSClient.exe";
constexpr int kMaxModeC = 50000;
// Hosts below this minor version choose the quality themselves.
constexpr int kPresetMinor = 8;
// A first mode value of 2 is the host's own and cannot be switched.
constexpr uint8_t kFixedModeA = 2;

class Options : public SessionFeature, public OptionsEvents {
 public:
  explicit Options(FeatureContext& context)
      : ports_(context.ports), windows_(context.windows.Get<OptionsWindows>()) {
    Command open;
    open.id = cmd::kOptions;
    open.popup = MenuPopup::kSession;
    open.menuOrder = 210;
    open.text = "&Options...";
    ToolbarButton button;
    button.image = glyph::kOptions;
    button.tooltip = res::IDS_TIP_OPTIONS;
    button.order = 302;
    open.button = button;
    open.run = [this](intptr_t) { Open(); };
    context.seam.AddCommand(std::move(open));
  }
  ~Options() override {
    if (open_) windows_.ForgetOptions();
  }

  // ---- The dialog (window thread).
  OptionValues CurrentOptions() override {
    const ViewerOptions& o = ports_.options.Current();
    const protocol::ServerMode mode = ports_.state.serverMode();
    OptionValues v;
    v.autoScroll = o.autoScroll;
    v.qualityPreset = o.qualityPreset;
    v.qualityEnabled = ports_.facts.host().minor >= kPresetMinor;
    v.modeA = mode.a == 1;
    v.modeAEnabled = mode.a != kFixedModeA;
    v.modeB = mode.b;
    v.modeC = mode.c;
    v.runScreenClient = runScreenClient_;
    v.remoteCursor = o.remoteCursorMode != 0;
    v.trackPointer = !o.ignoreShapeUpdates;
    v.driverMode = mode.driverMode;
    v.chatTranscript = o.chatLog;
    v.optionFlag = optionFlag_;
    v.recordToAvi = o.recordToAvi;
    v.hostCodePage = o.hostCodePage;
    v.hostKey = o.hostKey;
    v.fullScreenStretch = o.fullScreenStretch;
    return v;
  }
  OptionValues DefaultOptions(const OptionValues& shown) override {
    OptionValues v = shown;
    v.qualityPreset = 3;
    v.driverMode = true;
    v.remoteCursor = v.trackPointer = v.modeA = v.modeB = v.runScreenClient = false;
    v.modeC = 5;
    v.recordToAvi = 1;
    v.fullScreenStretch = false;
    v.autoScroll = ports_.options.Current().autoScroll;
    return v;
  }
  void AcceptOptions(const OptionValues& v) override {
    const protocol::ServerMode before = ports_.state.serverMode();
    const uint8_t modeA = before.a == kFixedModeA ? before.a : uint8_t(v.modeA ? 1 : 0);
    const uint16_t modeC = uint16_t(std::clamp(v.modeC, 0, kMaxModeC));
    uint8_t cursorBefore = 0, cursorAfter = 0;
    ports_.options.Change([&](ViewerOptions& o) {
      cursorBefore = o.remoteCursorMode;
      o.autoScroll = v.autoScroll;
      o.fullScreenStretch = v.fullScreenStretch;
      if (v.qualityEnabled) o.qualityPreset = v.qualityPreset;
      o.requestShapeUpdates = o.ignoreShapeUpdates = !v.trackPointer;
      o.remoteCursorMode = v.remoteCursor ? 1 : 0;
      o.recordToAvi = v.recordToAvi;
      o.serverModeA = modeA;
      o.serverModeB = v.modeB;
      o.serverModeC = modeC;
      o.driverMode = v.driverMode;
      o.chatLog = v.chatTranscript;  // the chat reads it when it opens
      // Only a code page the viewer knows; the texts that follow use it.
      if (IsKnownCodePage(v.hostCodePage)) o.hostCodePage = v.hostCodePage;
      if (v.hostKey != 0) o.hostKey = v.hostKey;  // the keys read it with the next key
      o.ApplyQualityPreset(false);
      cursorAfter = o.remoteCursorMode;
    });
    ports_.state.ChooseServerMode({modeA, v.modeB, modeC, v.driverMode});
    optionFlag_ = v.optionFlag;

    ports_.updates.RequestFormatChange();
    if (v.runScreenClient != runScreenClient_) {
      runScreenClient_ = v.runScreenClient;
      if (runScreenClient_) {
        StartScreenClient();
      } else {
        platform::StopProcessByName(kScreenClient);
      }
    }
    if (before.a != modeA || before.b != v.modeB || before.c != modeC ||
        before.driverMode != v.driverMode || cursorBefore != cursorAfter)
      ports_.control.SendServerModeEcho();
    if (ports_.state.viewLevel() > 1) ports_.updates.SendAppropriateFramebufferUpdateRequest();
  }
  void OpenChatFolder() override {
    const std::string folder = platform::DataDirectory() + "Chat";
    platform::EnsureDirectory(folder);
    platform::OpenWithDefaultHandler(folder);
  }
  void OptionsClosed() override { open_ = false; }

 private:
  void Open() {
    if (open_) {
      windows_.RaiseOptions();
      return;
    }
    open_ = true;
    windows_.OpenOptions(*this);
  }
  void StartScreenClient() {
    // One companion per viewer: an instance left running is replaced.
    platform::StopProcessBeforeRestart(kScreenClient);
    const std::string args = TransferArguments(ports_.facts.setup());
    if (args.empty()) {
      Log::Get().Print(2, "%s not started: no connection to hand it\n", kScreenClient);
      return;
    }
    if (platform::StartProcess(std::string(kScreenClient) + " " + args) < 0)
      Log::Get().Print(2, "%s could not be started\n", kScreenClient);
  }

  SessionPorts& ports_;
  OptionsWindows& windows_;
  // Window thread.
  bool open_ = false;
  bool runScreenClient_ = false;
  bool optionFlag_ = false;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeOptions(FeatureContext& context) {
  return std::make_unique<Options>(context);
}

}  // namespace zarvik::features
