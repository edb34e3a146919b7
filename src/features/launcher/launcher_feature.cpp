// The launcher: the technician makes the remote computer open one of a few
// fixed programs and tools, or a web address from the favourites kept in the
// registry store across sessions.
#include <array>

#include "launcher/launcher_windows.h"
#include "zarvik/common/code_page.h"
#include "zarvik/common/log.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/features/frame_target.h"
#include "zarvik/platform/registry.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

constexpr const char* kFavouritesKey = "Software\\Zarvik\\Helpora\\Favorites\\URL";
// Names and addresses longer than this are cut when stored.
constexpr size_t kMaxFavourite = 259;
// The values the host knows the first tab's four programs by.
constexpr std::array<uint8_t, 4> kProgramValues = {36, 37, 38, 27};
constexpr int kProgramTab = 0, kToolTab = 1, kAddressTab = 2;
constexpr int kToolCount = 13;

class Launcher : public SessionFeature, public LauncherEvents {
 public:
  explicit Launcher(FeatureContext& context)
      : ports_(context.ports), windows_(context.windows.Get<LauncherWindows>()), frame_(ports_.ui) {
    Command open;
    open.id = cmd::kFavourites;
    open.popup = MenuPopup::kTools;
    open.menuOrder = 210;
    open.text = "&Favourite addresses...";
    open.permissionBit = perm::kLauncher;
    ToolbarButton button;
    button.image = glyph::kFavourites;
    button.tooltip = res::IDS_TIP_FAVOURITES;
    button.permissionBit = perm::kLauncher;
    button.order = 311;
    open.button = button;
    open.run = [this](intptr_t) { Open(); };
    context.seam.AddCommand(std::move(open));
  }
  ~Launcher() override {
    if (open_) windows_.ForgetLauncher();
  }

  // ---- The dialog (window thread).
  std::vector<Favourite> Favourites() override {
    std::vector<Favourite> list;
    auto key = platform::Registry::Get().CreateKey(platform::Hive::LocalMachine, kFavouritesKey);
    if (!key) return list;  // an unreadable store shows an empty list
    std::string name;
    platform::RegValue value;
    for (uint32_t i = 0; key->EnumValue(i, &name, &value) == platform::kRegOk; ++i) {
      if (value.type != platform::REG_SZ) continue;
      std::string url(value.data.begin(), value.data.end());
      if (auto zero = url.find('\0'); zero != std::string::npos) url.resize(zero);
      list.push_back({name, url});
    }
    return list;
  }
  void Confirm(int tab, int item, const std::string& url) override {
    if (tab == kAddressTab) {
      if (url.empty()) {
        Box(res::IDS_SELECT_ITEM);
      } else {
        SendUrl(url);
      }
      return;
    }
    SendLaunch(tab, item);
  }
  void Activate(int tab, int item, const std::string& url) override {
    if (tab == kAddressTab) {
      if (item >= 0 && !url.empty()) SendUrl(url);
      return;
    }
    SendLaunch(tab, item);
  }
  bool AddFavourite(const std::string& name, const std::string& url) override {
    if (name.empty()) {
      Box(res::IDS_ENTER_NAME);
      return false;
    }
    if (url.empty()) {
      Box(res::IDS_ENTER_ADDRESS);
      return false;
    }
    auto key = platform::Registry::Get().CreateKey(platform::Hive::LocalMachine, kFavouritesKey);
    // A failed write only loses the favourite once the dialog is closed.
    if (!key || key->SetString(name.substr(0, kMaxFavourite), url.substr(0, kMaxFavourite)) !=
                    platform::kRegOk)
      Log::Get().Print(2, "Favourite %s not stored\n", name.c_str());
    return true;
  }
  bool DeleteFavourite(const std::optional<std::string>& name) override {
    if (!name) {
      Box(res::IDS_SELECT_FAVOURITE);
      return false;
    }
    if (auto key = platform::Registry::Get().OpenKey(platform::Hive::LocalMachine, kFavouritesKey))
      key->DeleteValue(*name);
    return true;
  }
  void LauncherClosed() override { open_ = false; }

 private:
  void Open() {
    if (open_) {
      windows_.RaiseLauncher();
      return;
    }
    open_ = true;
    windows_.OpenLauncher(*this);
  }
  void SendLaunch(int tab, int item) {
    if (tab == kProgramTab && item >= 0 && item < int(kProgramValues.size())) {
      ports_.control.Send(protocol::BuildSubCommand(0, kProgramValues[size_t(item)]));
    } else if (tab == kToolTab && item >= 0 && item < kToolCount) {
      ports_.control.Send(protocol::BuildSubCommand(1, uint8_t(item)));
    }
  }
  // The host reads the address in its code page, from a 256-byte field.
  void SendUrl(const std::string& url) {
    ports_.control.Send(
        protocol::BuildLaunchText(ToCodePage(url, ports_.state.hostCodePage(), 255)));
  }
  void Box(int text) {
    platform::MessageBoxService().Show(&frame_, res::LoadString(text),
                                       res::LoadString(res::IDS_CAPTION), platform::MB_OK);
  }

  SessionPorts& ports_;
  LauncherWindows& windows_;
  CurrentFrame frame_;
  bool open_ = false;  // window thread
};

}  // namespace

std::unique_ptr<SessionFeature> MakeLauncher(FeatureContext& context) {
  return std::make_unique<Launcher>(context);
}

}  // namespace zarvik::features
