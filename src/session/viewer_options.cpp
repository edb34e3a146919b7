#include "zarvik/session/viewer_options.h"

#include <numeric>
#include <optional>

#include "zarvik/platform/messages.h"
#include "zarvik/platform/registry.h"
#include "zarvik/session/resources.h"

namespace zarvik {
namespace {

using platform::Hive;
using platform::Registry;
using platform::RegKey;

std::optional<RegKey> SettingsKey() {
  return Registry::Get().CreateKey(Hive::LocalMachine, res::LoadString(res::IDS_SETTINGS_KEY));
}

uint32_t ReadDword(const RegKey& key, const char* name, uint32_t fallback) {
  return key.QueryDword(name).value_or(fallback);
}

}  // namespace

ViewerOptions::ViewerOptions() {
  LoadFromRegistry();
  // Preset 3 needs no expansion because the member defaults already hold its values: full colour
  // (-1), compression 5, JPEG quality 5. A stored value outside 0..4 changes no encoding field.
  if (qualityPreset != 3) ApplyQualityPreset(false);
}

void ViewerOptions::LoadFromRegistry() {
  auto key = SettingsKey();
  if (!key) return;
  showToolbar = showToolbarSaved = ReadDword(*key, "vShowToolbar", 1) != 0;
  qualityPreset = int(ReadDword(*key, "vQuality", 3));
  autoScroll = ReadDword(*key, "vAutoScroll", 0) != 0;
  recordToAvi = int(ReadDword(*key, "vRecToAvi", 0));
  fullScreenStretch = ReadDword(*key, "FullScreenStretch", 0) != 0;
  fullScreenNoticeOff = ReadDword(*key, "FullScreenNoticeOff", 0) != 0;
  // A name this viewer does not know leaves the locale's code page.
  if (auto name = key->QueryString("HostCodePage"))
    hostCodePage = ParseCodePage(*name).value_or(DefaultHostCodePage());
  // No key at all would leave the technician without a way out of the grab.
  hostKey = ReadDword(*key, "HostKey", kDefaultHostKey);
  if (hostKey == 0) hostKey = kDefaultHostKey;
}

void ViewerOptions::LoadTrackMouse(uint32_t defaultValue) {
  uint32_t track = defaultValue;
  if (auto key = SettingsKey()) track = ReadDword(*key, "vTrackMouse", defaultValue);
  // The stored value has the opposite sense of the flags: 0 sets both, anything else clears both.
  // SaveToRegistry inverts ignoreShapeUpdates back.
  requestShapeUpdates = ignoreShapeUpdates = track == 0;
}

void ViewerOptions::SaveToRegistry() const {
  auto key = SettingsKey();
  if (!key) return;
  key->SetDword("vShowToolbar", showToolbar ? 1 : 0);
  key->SetDword("vZoom", uint32_t(zoomMode));
  key->SetDword("vQuality", uint32_t(qualityPreset));
  key->SetDword("vTrackMouse", ignoreShapeUpdates ? 0 : 1);
  key->SetDword("vAutoScroll", autoScroll ? 1 : 0);
  key->SetDword("vRecToAvi", uint32_t(recordToAvi));
  key->SetDword("FullScreenStretch", fullScreenStretch ? 1 : 0);
  key->SetDword("FullScreenNoticeOff", fullScreenNoticeOff ? 1 : 0);
  key->SetString("HostCodePage", CodePageName(hostCodePage));
  key->SetDword("HostKey", hostKey);
}

bool ViewerOptions::ApplyQualityLevel(int level) {
  switch (level) {
    case 0:
    case 1:
    case 2:
      colourCount = level == 0 ? 8 : level == 1 ? 64 : 256;
      // compressLevel and jpegQuality keep their earlier numbers here; only their switches go off.
      useCompressLevel = enableJpeg = false;
      break;
    case 3:
    case 4:
      colourCount = -1;
      compressLevel = level == 3 ? 5 : 1;
      jpegQuality = level == 3 ? 5 : 9;
      useCompressLevel = enableJpeg = true;
      break;
    default:
      return false;
  }
  preferredEncoding = 7;
  return true;
}

void ViewerOptions::ApplyQualityPreset(bool notify) {
  // The level is applied even when notify is false; only the renegotiation depends on notify, a
  // valid preset and an owner.
  if (ApplyQualityLevel(qualityPreset) && notify && owner) owner->RequestFormatChange();
}

void ViewerOptions::FixScale() {
  auto fixAxis = [this](int& num, int& den) {
    if (num <= 0 || den <= 0) {
      platform::MessageBoxService().Show(
          nullptr, "Invalid scale factor - resetting to normal scale", "Argument error",
          platform::MB_OK | platform::MB_ICONWARNING | platform::MB_TOPMOST);
      // Setting 1/1 before the gcd keeps the divisor below non-zero. One bad axis turns scaling
      // off for both, while the other axis keeps its ratio.
      num = den = 1;
      scaling = false;
    }
    // For example, 75/100 has gcd 25 and becomes 3/4.
    int g = std::gcd(num, den);
    num /= g;
    den /= g;
  };
  fixAxis(scaleNumX, scaleDenX);
  fixAxis(scaleNumY, scaleDenY);
}

void ViewerOptions::copyFrom(const ViewerOptions& other) {
  // autoScroll, qualityPreset, the serverMode fields, remoteCursorMode,
  // driverMode, recordToAvi, hostCodePage and owner stay as this set was constructed.
  showToolbar = other.showToolbar;
  showToolbarSaved = other.showToolbarSaved;
  zoomMode = other.zoomMode;
  fullScreen = other.fullScreen;
  fullScreenStretch = other.fullScreenStretch;
  fullScreenNoticeOff = other.fullScreenNoticeOff;
  colourCount = other.colourCount;
  preferredEncoding = other.preferredEncoding;
  swapMouseButtons = other.swapMouseButtons;
  emulate3Buttons = other.emulate3Buttons;
  emulate3Timeout = other.emulate3Timeout;
  emulate3Fuzz = other.emulate3Fuzz;
  shared = other.shared;
  deiconifyOnBell = other.deiconifyOnBell;
  disableClipboard = other.disableClipboard;
  localCursorKind = other.localCursorKind;
  scaling = other.scaling;
  scaleNumX = other.scaleNumX;
  scaleDenX = other.scaleDenX;
  scaleNumY = other.scaleNumY;
  scaleDenY = other.scaleDenY;
  useCompressLevel = other.useCompressLevel;
  compressLevel = other.compressLevel;
  enableJpeg = other.enableJpeg;
  jpegQuality = other.jpegQuality;
  requestShapeUpdates = other.requestShapeUpdates;
  ignoreShapeUpdates = other.ignoreShapeUpdates;
  useEncoding = other.useEncoding;
  hostKey = other.hostKey;
}

}  // namespace zarvik
