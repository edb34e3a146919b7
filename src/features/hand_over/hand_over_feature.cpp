// Handing the session to another technician: the picker lists the
// technicians the console sends, the chosen ID goes to the console (after
// the host's consent when the feature word asks for it), and the console's
// result or the host's refusal is shown in a notice.
#include <string>

#include "hand_over/hand_over_windows.h"
#include "zarvik/features/desktop_link.h"
#include "zarvik/features/frame_target.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/technician_blocks.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

using protocol::Bytes;

// The feature-word bit that asks the host before a hand-over.
// What the message box says to an empty ID.
constexpr const char* kEnterId = "아이디를 입력하세요.";
constexpr const char* kEnterIdCaption = "Helpora";

class HandOver : public SessionFeature, public PickerDialogEvents {
 public:
  explicit HandOver(FeatureContext& context)
      : ports_(context.ports),
        windows_(context.windows.Get<HandOverWindows>()),
        shell_(context.shell()),
        frame_(ports_.ui) {
    FeatureSeam& seam = context.seam;
    seam.OnServerMessage(wire::server::kHostPassAnswer, [this](const Bytes& m) {
      // The picker's state belongs to the window thread.
      frame_.Post(msg::kHostPassAnswer, m[1], 0);
    });
    seam.OnWindowMessage(msg::kHostPassAnswer, [this](uintptr_t w, intptr_t) -> intptr_t {
      HostAnswer(w != 0);
      return 0;
    });
    seam.OnCopyData(msg::kTechnicianList,
                    [this](const std::vector<uint8_t>& data) { TechnicianList(data); });
    seam.OnCopyData(msg::kPassResult,
                    [this](const std::vector<uint8_t>& data) { ConsoleResult(data); });
    Command pass;
    pass.id = cmd::kPassToTechnician;
    pass.popup = MenuPopup::kSession;
    pass.menuOrder = 50;
    pass.text = "&Pass to another technician...";
    pass.permissionBit = perm::kPassToTechnician;
    pass.run = [this](intptr_t) { OpenPicker(); };
    seam.AddCommand(std::move(pass));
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
  platform::NativeWindow Console() { return ConsoleWindow(ports_.facts); }

  void OpenPicker() {
    if (dialog_) {
      dialog_->Raise();
      return;
    }
    windows_.OpenTechnicianPicker(*this);
  }
  void RequestList() {
    if (Console())
      Desktop().Post(Console(), msg::kAskTechnicians, HostWindowParam(ports_.facts),
                     shell_.NativeFrame());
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
    if (ports_.facts.commandLine().featureFlags & flag::kAskHostFirst) {
      // The host answers with message 9; the ID waits for it.
      SendAsked(ports_.control, protocol::BuildTypeOnly(protocol::kIdCheck));
    } else if (!chosenId_.empty()) {
      PassToConsole();
    }
  }
  void HostAnswer(bool refused) {
    if (refused) {
      shell_.ShowNotice(res::LoadString(res::IDS_PASS_REFUSED));
    } else if (!chosenId_.empty()) {
      PassToConsole();
    }
  }
  void PassToConsole() {
    if (!Console()) return;
    if (!Desktop().SendCopyData(Console(), shell_.NativeFrame(), msg::kPassRequest,
                                BuildPassRequest(HostWindowParam(ports_.facts), chosenId_))) {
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
      text = res::LoadString(res::IDS_PASS_FAILED);
    } else {
      Log::Get().Print(2, "Hand-over result of kind %u: nothing to show\n", result.kind);
      return;
    }
    shell_.ShowNotice(text);
  }

  SessionPorts& ports_;
  HandOverWindows& windows_;
  FeatureShell& shell_;
  CurrentFrame frame_;
  // Window thread.
  PickerDialog* dialog_ = nullptr;
  std::string chosenId_;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeHandOver(FeatureContext& context) {
  return std::make_unique<HandOver>(context);
}

}  // namespace zarvik::features
