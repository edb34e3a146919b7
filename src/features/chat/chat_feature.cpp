// The text chat between the technician and the remote user: message 15 both
// ways (texts, and codes for the window opening and closing), the dialog on
// the window thread, and the transcript in the data folder's "Chat" folder.
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "chat/chat_windows.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/code_page.h"
#include "zarvik/common/format.h"
#include "zarvik/common/log.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/features/frame_target.h"
#include "zarvik/features/session_strip.h"
#include "zarvik/features/window_contracts.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/messages.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

// The longest text either side sends in one message, and the most the
// history holds before it starts again.
constexpr size_t kMaxChatText = 16384;
constexpr size_t kHistoryLimit = 16384;
constexpr size_t kMaxLabel = 130;
constexpr size_t kMaxRemoteName = 127;

constexpr uint32_t kCodeOpen = 0xFFFFFFFFu;
constexpr uint32_t kCodeClosed = 0xFFFFFFFEu;
constexpr uint32_t kCodeEnded = 0xFFFFFFFDu;

// History colours (0xRRGGBB): the technician's label red, the customer's blue.
constexpr uint32_t kLocalColour = 0xFF0000;
constexpr uint32_t kRemoteColour = 0x0000FF;

// The remote user reads what the technician types as a Windows edit control
// would have produced it: line ends are CR LF.
std::string WindowsLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// The desktop name as the chat shows it: at most 127 bytes (a cut name ends
// in "...", cut between UTF-8 characters), and nothing from the space before
// its first "(" on.
std::string RemoteName(std::string name) {
  if (name.size() > kMaxRemoteName) {
    size_t cut = kMaxRemoteName - 3;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut) + "...";
  }
  const size_t paren = name.find('(');
  if (paren != std::string::npos) name.resize(paren == 0 ? 0 : paren - 1);
  return name;
}

class Chat : public SessionFeature, public ChatDialogEvents {
 public:
  explicit Chat(FeatureContext& context)
      : ports_(context.ports),
        windows_(context.windows.Get<ChatWindows>()),
        strip_(context.windows.Get<SessionStrip>()),
        frame_(ports_.ui) {
    FeatureSeam& seam = context.seam;
    seam.ReadServerMessage(wire::server::kChat,
                           [this](protocol::ControlChannel& in, uint8_t) { ReceiveChat(in); });
    seam.OnWindowMessage(msg::kChatReceived, [this](uintptr_t, intptr_t) -> intptr_t {
      ShowReceived();
      return 0;
    });
    seam.OnWindowMessage(msg::kChatRemoteCode, [this](uintptr_t code, intptr_t) -> intptr_t {
      RemoteCode(uint32_t(code));
      return 0;
    });
    seam.OnFrameDestroyed([this] {
      if (dialog_) dialog_->End();
    });
    Command chat;
    chat.id = cmd::kChat;
    chat.popup = MenuPopup::kTools;
    chat.menuOrder = 210;
    chat.text = "&Chat...";
    chat.permissionBit = perm::kChat;
    ToolbarButton button;
    button.image = glyph::kChat;
    button.tooltip = res::IDS_TIP_CHAT;
    button.permissionBit = perm::kChat;
    button.order = 306;
    chat.button = button;
    chat.run = [this](intptr_t) { OpenChat(); };
    seam.AddCommand(std::move(chat));
  }

  ~Chat() override {
    if (transcript_) std::fclose(transcript_);
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(transcriptLock_);
    if (transcript_) std::fclose(transcript_);
    transcript_ = nullptr;
  }

  // ---- The dialog (window thread).
  void ChatOpened(ChatDialog& dialog) override {
    dialog_ = &dialog;
    historyBytes_ = 0;
    SendChatCode(kCodeOpen);
    if (ports_.options.Current().chatLog) OpenTranscript();
    // The session's conversation so far, as it was shown.
    for (const Line& line : lines_) Display(line);
  }
  void InputChanged(const std::string& text) override {
    if (text.find('\n') == std::string::npos) return;
    const int codePage = ports_.state.hostCodePage();
    SendOrClear(ToCodePage(WindowsLineEnds(text), codePage, kMaxChatText), codePage);
  }
  void SendPressed(const std::string& text) override {
    const int codePage = ports_.state.hostCodePage();
    SendOrClear(ToCodePage(WindowsLineEnds(text), codePage, kMaxChatText - 1) + "\n", codePage);
  }
  void ChatCancelled() override { SendChatCode(kCodeClosed); }
  // The technician has the chat before them: what arrived is read.
  void ChatActivated() override { strip_.Set(SessionStrip::State::kUnreadChat, false); }
  void ChatClosed() override {
    dialog_ = nullptr;
    shown_ = false;
  }

  std::string remoteName() const { return remoteName_; }

 private:
  // activate: the technician asked for the chat; false when the host's text
  // opens it, which leaves the keyboard with the view.
  void OpenChat(bool activate = true) {
    if (activate) strip_.Set(SessionStrip::State::kUnreadChat, false);
    if (dialog_) {
      if (activate) {
        ShowChat(true);
      } else {
        dialog_->Attention();
      }
      return;
    }
    remoteName_ = RemoteName(ports_.facts.host().desktopName);
    windows_.OpenChat(*this, remoteName_, activate);
    if (dialog_) shown_ = true;
  }

  // wire: the text in the host's code page; the length rules count the bytes
  // the host receives.
  void SendOrClear(const std::string& wire, int codePage) {
    if (wire.size() < 3) {
      if (dialog_) dialog_->ClearInput();
      return;
    }
    SendChat(wire, codePage);
  }

  // The history shows what the host was sent, a character its code page
  // cannot hold as the "?" the remote user sees.
  void SendChat(const std::string& wire, int codePage) {
    std::string label = res::LoadString(res::IDS_CHAT_TECHNICIAN);
    if (ports_.facts.commandLine().transferMode) label += "2";
    AddToHistory(FromCodePage(wire, codePage), label, kLocalColour);
    ports_.control.Send(protocol::BuildChat(uint32_t(wire.size()), wire));
    if (dialog_) dialog_->ClearInput();
  }

  void SendChatCode(uint32_t code) { ports_.control.Send(protocol::BuildChat(code, "")); }

  // A line of the conversation: kept for the session's life (a chat opened
  // later shows it), shown when the dialog is open, and written to the
  // transcript.
  void AddToHistory(const std::string& text, std::string label, uint32_t colour) {
    if (label.size() > kMaxLabel) label.resize(kMaxLabel);
    const std::string shown =
        text.size() > kMaxChatText - 1 ? text.substr(0, kMaxChatText - 1) : text;
    lines_.push_back({label, shown, colour, LocalTimeOfDay()});
    Display(lines_.back());
    std::lock_guard<std::mutex> lock(transcriptLock_);
    if (transcript_) {
      std::fprintf(transcript_, "<%s>:", label.c_str());
      std::fwrite(text.data(), 1, text.size(), transcript_);
      std::fflush(transcript_);
    }
  }

  // A line keeps the time it was said: a chat opened later shows when.
  struct Line {
    std::string label, text;
    uint32_t colour;
    std::string time;
  };
  static std::string LocalTimeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return StringPrintf("%.2d:%.2d", t.tm_hour, t.tm_min);
  }

  // The history starts again with a dashed line when it would grow past its
  // size.
  void Display(const Line& line) {
    if (!dialog_) return;
    if (historyBytes_ + 32 > kHistoryLimit) {
      const std::string dashes = std::string(120, '-') + "\n";
      dialog_->ResetHistory(dashes);
      historyBytes_ = dashes.size();
    }
    dialog_->AppendHistory(line.label, line.text, line.colour, line.time);
    historyBytes_ += line.time.size() + 1 + line.label.size() + 4 + line.text.size();
  }

  void OpenTranscript() {
    const std::string folder = platform::DataDirectory() + "Chat";
    platform::EnsureDirectory(folder);
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const std::string path =
        StringPrintf("%s/%.4d%.2d%.2d_%.2d%.2d%.2d.txt", folder.c_str(), t.tm_year + 1900,
                     t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::lock_guard<std::mutex> lock(transcriptLock_);
    if (transcript_) std::fclose(transcript_);
    transcript_ = std::fopen(path.c_str(), "w");
    if (!transcript_) Log::Get().Print(1, "Chat transcript %s not opened\n", path.c_str());
  }

  void ShowChat(bool show) {
    if (!dialog_) return;
    dialog_->ShowChat(show);
    shown_ = show;
    if (!show) ports_.updates.SendAppropriateFramebufferUpdateRequest();
  }

  // ---- From the host (control thread).
  void ReceiveChat(protocol::ControlChannel& in) {
    uint8_t header[8];
    in.ReadControlExact(header, sizeof header);
    const uint32_t length = LoadBE32(header + 4);
    if (length == kCodeOpen) {
      frame_.Post(platform::WM_SYSCOMMAND, uintptr_t(cmd::kChat), 0);
    } else if (length == kCodeClosed || length == kCodeEnded) {
      frame_.Post(msg::kChatRemoteCode, length, 0);
    } else if (length >= 0xFFFFFFF0u || length == 0) {
      // Codes this viewer does not know carry no text.
    } else if (length <= kMaxChatText) {
      std::string bytes(length, '\0');
      in.ReadControlExact(bytes.data(), length);
      std::string text = FromCodePage(bytes, ports_.state.hostCodePage());
      {
        std::lock_guard<std::mutex> lock(receivedLock_);
        received_.push_back(std::move(text));
      }
      frame_.Post(msg::kChatReceived, 0, 0);
    } else {
      // Longer than any chat text: read past it so the next message is
      // read from its start.
      Log::Get().Print(2, "Chat text of %u bytes dropped: longer than %zu\n", length, kMaxChatText);
      in.Drop(length);
    }
  }

  // ---- Handed over to the window thread.
  void ShowReceived() {
    std::deque<std::string> texts;
    {
      std::lock_guard<std::mutex> lock(receivedLock_);
      texts.swap(received_);
    }
    if (texts.empty()) return;
    for (const std::string& text : texts)
      AddToHistory(text, res::LoadString(res::IDS_CHAT_CUSTOMER), kRemoteColour);
    // A closed chat opens for the text; either way the view keeps the keyboard.
    OpenChat(false);
    // Unread until the technician turns to the chat window.
    if (!dialog_ || !dialog_->Active()) strip_.Set(SessionStrip::State::kUnreadChat, true);
  }

  void RemoteCode(uint32_t code) {
    if (!dialog_) return;
    if (code == kCodeClosed) {
      dialog_->End();
    } else {
      // The remote side ended the chat: the window goes without telling
      // the host, and the view catches up.
      dialog_->End();
      ports_.updates.SendAppropriateFramebufferUpdateRequest();
    }
  }

  SessionPorts& ports_;
  ChatWindows& windows_;
  SessionStrip& strip_;
  CurrentFrame frame_;
  // Window thread.
  ChatDialog* dialog_ = nullptr;
  bool shown_ = false;
  std::vector<Line> lines_;
  size_t historyBytes_ = 0;
  std::string remoteName_;
  // Written by the window thread, closed by the session's end.
  std::mutex transcriptLock_;
  std::FILE* transcript_ = nullptr;
  // Texts read by the control thread, waiting for the window thread.
  std::mutex receivedLock_;
  std::deque<std::string> received_;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeChat(FeatureContext& context) {
  return std::make_unique<Chat>(context);
}

}  // namespace zarvik::features
