// The session and the other programs on the technician's desktop: the
// technician console is told when the session starts and ends, the session
// can be handed to another technician (the picker, the console's list and
// result, the host's consent), the reconnect toggle runs through the
// console, and other programs steer the frame with numbered messages
// (restore, hide and show, quality, close).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "zarvik/common/byte_order.h"
#include "zarvik/common/format.h"
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/features/frame_target.h"
#include "zarvik/features/technician_blocks.h"
#include "zarvik/platform/desktop_windows.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/ids.h"
#include "zarvik/session/resources.h"

namespace zarvik::features {
namespace {

using protocol::BuildFlagValue;
using protocol::BuildTwoByte;
using protocol::Bytes;

constexpr uint8_t kHostPassAnswer = 9;  // server: the host's consent to a hand-over
constexpr uint8_t kReconnectAnswer = 13;
constexpr uint8_t kReconnectAnswer2 = 38;
constexpr uint8_t kConsoleNotify = 41;
// The permission bits of the commands.
constexpr int kReconnectBit = 2;
constexpr int kPickerBit = 17;
constexpr int kReconnect2Bit = 18;
// The feature-word bit that asks the host before a hand-over.
constexpr uint16_t kAskHostFirst = 0x200;
// What the message box says to an empty ID.
constexpr const char* kEnterId = "아이디를 입력하세요.";
constexpr const char* kEnterIdCaption = "Helpora";

class ConsoleLink : public SessionFeature, public PickerDialogEvents {
 public:
  explicit ConsoleLink(FeatureContext& context)
      : conn_(context.connection),
        windows_(context.windows),
        frame_(conn_.ui()),
        context_(context) {
    FeatureSeam& seam = context.seam;
    // ---- From the host (control thread).
    seam.OnServerMessage(kReconnectAnswer, [this](const Bytes& m) { ReconnectAnswer(m, 1); });
    seam.OnServerMessage(kReconnectAnswer2, [this](const Bytes& m) { ReconnectAnswer(m, 2); });
    seam.OnServerMessage(kConsoleNotify, [this](const Bytes& m) {
      if (m[1] == 1 && console()) Desktop().Post(console(), msg::kConsoleNotification, Frame(), 0);
    });
    seam.OnServerMessage(kHostPassAnswer, [this](const Bytes& m) {
      // The picker's state belongs to the window thread.
      frame_.Post(msg::kHostPassAnswer, m[1], 0);
    });

    // ---- From other programs and the viewer's own threads (window thread).
    seam.OnWindowMessage(msg::kHostPassAnswer, [this](uintptr_t w, intptr_t) -> intptr_t {
      HostAnswer(w != 0);
      return 0;
    });
    seam.OnWindowMessage(msg::kSessionRestore, [this](uintptr_t, intptr_t) -> intptr_t {
      BeginRestore();
      return 0;
    });
    seam.OnWindowMessage(msg::kReconnectAck, [this](uintptr_t w, intptr_t) -> intptr_t {
      ReconnectAcknowledged(uint32_t(w));
      return 0;
    });
    seam.OnWindowMessage(msg::kRelayCode28, [this](uintptr_t, intptr_t) -> intptr_t {
      Send(protocol::BuildRelayCode(protocol::kRelayCodeAnswer1126, RelayCode()));
      return 0;
    });
    seam.OnWindowMessage(msg::kRelayCode21, [this](uintptr_t, intptr_t) -> intptr_t {
      Send(protocol::BuildRelayCode(protocol::kRelayCodeAnswer1127, RelayCode()));
      return 0;
    });
    seam.OnWindowMessage(msg::kQuality, [this](uintptr_t w, intptr_t) -> intptr_t {
      Quality(w);
      return 0;
    });
    seam.OnWindowMessage(msg::kHideFrame, [this](uintptr_t, intptr_t) -> intptr_t {
      windows_.HideFrame();
      SendHidden(true);
      return 0;
    });
    seam.OnWindowMessage(msg::kShowFrame, [this](uintptr_t, intptr_t) -> intptr_t {
      windows_.ShowFrame();
      SendHidden(false);
      return 0;
    });
    seam.OnWindowMessage(msg::kCloseAsked, [this](uintptr_t, intptr_t) -> intptr_t {
      frame_.Post(platform::WM_CLOSE, 0, 0);
      return 0;
    });
    seam.OnWindowMessage(msg::kForceClose, [this](uintptr_t, intptr_t) -> intptr_t {
      frame_.Post(platform::WM_CLOSE, 2, 0);
      return 0;
    });
    seam.OnWindowMessage(msg::kRestoreFrame, [this](uintptr_t, intptr_t) -> intptr_t {
      windows_.RestoreFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Send(protocol::BuildCursorReset());
      conn_.SetDormant(false);
      SendHidden(false);
      return 0;
    });
    seam.OnWindowMessage(msg::kConsoleValue, [this](uintptr_t w, intptr_t) -> intptr_t {
      Send(BuildFlagValue(protocol::kConsoleNotify, 1, uint32_t(w)));
      return 0;
    });
    seam.OnCopyData(msg::kTechnicianList,
                    [this](const std::vector<uint8_t>& data) { TechnicianList(data); });
    seam.OnCopyData(msg::kPassResult,
                    [this](const std::vector<uint8_t>& data) { ConsoleResult(data); });
    seam.OnFrameDestroyed([this] {
      if (console()) Desktop().Post(console(), msg::kSessionEnded, HostWindowParam(), 0);
    });

    // ---- Commands.
    Command toggle;
    toggle.id = cmd::kReconnect;
    toggle.popup = MenuPopup::kSession;
    toggle.menuOrder = 30;
    toggle.text = "Re&connect through the console";
    toggle.checkable = true;
    toggle.permissionBit = kReconnectBit;
    ToolbarButton button;
    button.image = 13;
    button.style = ButtonStyle::kCheck;
    button.tooltip = 1330;
    button.permissionBit = kReconnectBit;
    button.order = 302;
    toggle.button = button;
    toggle.checked = [this] { return reconnectOn_[1].load(); };
    toggle.run = [this](intptr_t) { ToggleReconnect(1); };
    seam.AddCommand(std::move(toggle));

    Command toggle2;
    toggle2.id = cmd::kReconnectConsole;
    toggle2.popup = MenuPopup::kSession;
    toggle2.menuOrder = 40;
    // Without its bit the frame leaves the item out of the menu.
    toggle2.text = "Reconnect through the console (&2)";
    toggle2.checkable = true;
    toggle2.permissionBit = kReconnect2Bit;
    toggle2.checked = [this] { return reconnectOn_[2].load(); };
    // The command line (and its permissions) is known once the relay
    // dialogue has run, after the features are built.
    toggle2.run = [this](intptr_t) {
      if (context_.Permitted(kReconnect2Bit)) ToggleReconnect(2);
    };
    seam.AddCommand(std::move(toggle2));

    Command pass;
    pass.id = cmd::kPassToTechnician;
    pass.popup = MenuPopup::kSession;
    pass.menuOrder = 50;
    pass.text = "&Pass to another technician...";
    pass.permissionBit = kPickerBit;
    pass.run = [this](intptr_t) { OpenPicker(); };
    seam.AddCommand(std::move(pass));
  }

  // Sequence thread: the console learns of the session.
  void BeforeReaders() override {
    const auto& ctx = conn_.context();
    if (ctx.consoleWindow) console_.store(platform::NativeWindow(*ctx.consoleWindow));
    if (!console()) return;
    Desktop().Minimize(console());
    Desktop().Post(console(),
                   ctx.commandLine.transferMode ? msg::kTransferStarted : msg::kSessionStarted,
                   HostWindowParam(), Frame());
  }

  // ---- The picker's dialog (window thread).
  void DialogOpened(PickerDialog& dialog) override {
    dialog_ = &dialog;
    RequestList();
  }
  void RefreshRequested() override { RequestList(); }
  void RowSelected(const std::string& id) override {
    chosenId_ = id;
    if (dialog_) dialog_->SetEditText(id);
  }
  void RowActivated(const std::string& id) override {
    chosenId_ = id;
    Confirm();
    if (dialog_) dialog_->End();
  }
  void ConfirmRequested(const std::string& editText) override {
    chosenId_ = editText;
    Confirm();
    if (dialog_) dialog_->End();
  }
  void DialogClosed() override { dialog_ = nullptr; }

 private:
  platform::DesktopWindows& Desktop() { return platform::DesktopWindowsService(); }
  platform::NativeWindow console() const { return console_.load(); }
  uint32_t Frame() { return windows_.NativeFrame(); }
  uint32_t HostWindowParam() const { return conn_.context().commandLine.hostWindowParam; }
  std::string RelayCode() const { return conn_.context().commandLine.relayCode; }

  void Send(const Bytes& message) {
    try {
      conn_.SendControl(message);
    } catch (const std::exception& e) {
      Log::Get().Print(1, "Message %u not sent: %s\n", unsigned(message[0]), e.what());
    }
  }
  // The frame hidden or shown: hosts from 3.4 on are told.
  void SendHidden(bool hidden) {
    if (conn_.host().atLeast34()) Send(BuildTwoByte(protocol::kHostHidden, hidden ? 1 : 0));
  }

  void Quality(uintptr_t which) {
    switch (which) {
      case 0:
        conn_.UseColours256();
        break;
      case 1:
        conn_.UseQualityNormal();
        break;
      case 2:
        conn_.UseQualityBest();
        break;
      default:
        Log::Get().Print(2, "Quality %lu asked by another program: no such quality\n",
                         static_cast<unsigned long>(which));
        return;
    }
    conn_.SendAppropriateFramebufferUpdateRequest();
  }

  // Another program says the connection is being restored: the streams stop,
  // a read failing now ends the readers without closing the window, and the
  // view says so until the window is closed.
  void BeginRestore() {
    if (conn_.state().sessionRestore()) return;
    TraceLog::Process().Print(0, "Session restore\r\n");
    conn_.state().SetSessionRestore(true);
    conn_.socket1().Shutdown();
    conn_.socket2().Shutdown();
    if (auto* view = conn_.ui().ViewWindow()) view->KillTimer(timer::kKeepAlive);
    windows_.ShowRestoreOverlay();
  }

  // ---- Reconnect toggle (window thread, except the host's answer).
  void ToggleReconnect(int variant) {
    if (!reconnectOn_[variant]) {
      if (!console()) return;
      Desktop().Post(console(), msg::kConsoleReconnect, Frame(), 0);
      reconnectOn_[variant] = true;
    } else {
      Send(BuildFlagValue(variant == 1 ? protocol::kReconnectToggle : protocol::kReconnectToggle2,
                          0, reconnectId_.load()));
      reconnectOn_[variant] = false;
    }
  }
  void ReconnectAcknowledged(uint32_t id) {
    TraceLog::Process().Print(0, "Recv LS_RECOPNNECT_ACK (%d)\r\n", int(id));
    // The variant whose toggle is on asked for it; the first one otherwise.
    const bool second = reconnectOn_[2] && !reconnectOn_[1];
    Send(BuildFlagValue(second ? protocol::kReconnectToggle2 : protocol::kReconnectToggle, 1, id));
    reconnectId_ = id;
  }
  // Control thread.
  void ReconnectAnswer(const Bytes& m, int variant) {
    if (m[1] != 0) return;
    const uint32_t value = LoadLE32(m.data() + 4);
    reconnectOn_[variant] = false;
    if (!console()) return;
    TraceLog::Process().Print(0, "Recv qfpLSReconnect : FALSE(%d) \r\n", int(value));
    Desktop().Post(console(), msg::kConsoleReconnect, Frame(), value);
  }

  // ---- Hand-over (window thread).
  void OpenPicker() {
    if (dialog_) {
      dialog_->Raise();
      return;
    }
    windows_.OpenTechnicianPicker(*this);
  }
  void RequestList() {
    if (console()) Desktop().Post(console(), msg::kAskTechnicians, HostWindowParam(), Frame());
  }
  void TechnicianList(const std::vector<uint8_t>& data) {
    std::vector<Technician> rows;
    if (!ParseTechnicianList(data, &rows)) {
      Log::Get().Print(1, "Technician list of %zu bytes refused: not a list\n", data.size());
      return;
    }
    if (dialog_) dialog_->SetRows(rows);
  }
  void Confirm() {
    if (chosenId_.empty()) {
      platform::MessageBoxService().Show(&frame_, kEnterId, kEnterIdCaption, platform::MB_OK);
    }
    if (conn_.context().commandLine.featureFlags & kAskHostFirst) {
      // The host answers with message 9; the ID waits for it.
      Send(protocol::BuildTypeOnly(protocol::kIdCheck));
    } else if (!chosenId_.empty()) {
      PassToConsole();
    }
  }
  void HostAnswer(bool refused) {
    if (refused) {
      windows_.ShowNotice(res::LoadString(4454));
    } else if (!chosenId_.empty()) {
      PassToConsole();
    }
  }
  void PassToConsole() {
    if (!console()) return;
    if (!Desktop().SendCopyData(console(), Frame(), msg::kPassRequest,
                                BuildPassRequest(HostWindowParam(), chosenId_))) {
      Log::Get().Print(1, "The console did not take the hand-over request\n");
    }
  }
  void ConsoleResult(const std::vector<uint8_t>& data) {
    PassResult result;
    if (!ParsePassResult(data, &result)) {
      Log::Get().Print(1, "Hand-over result of %zu bytes refused\n", data.size());
      return;
    }
    std::string text;
    if (result.kind <= 2) {
      text = FormatPassResult(res::LoadString(4450 + int(result.kind)), result.name);
    } else if (result.kind == 3) {
      text = res::LoadString(4453);
    } else {
      Log::Get().Print(2, "Hand-over result of kind %u: nothing to show\n", result.kind);
      return;
    }
    windows_.ShowNotice(text);
  }

  protocol::ClientConnection& conn_;
  FeatureWindows& windows_;
  CurrentFrame frame_;
  FeatureContext& context_;
  // Written once by the sequence thread before the readers start.
  std::atomic<platform::NativeWindow> console_{0};
  // The two reconnect toggles (index 1 and 2); the host's refusal clears one
  // from the control thread.
  std::atomic<bool> reconnectOn_[3] = {false, false, false};
  std::atomic<uint32_t> reconnectId_{0};
  // The picker (window thread).
  PickerDialog* dialog_ = nullptr;
  std::string chosenId_;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeConsoleLink(FeatureContext& context) {
  return std::make_unique<ConsoleLink>(context);
}

}  // namespace zarvik::features
