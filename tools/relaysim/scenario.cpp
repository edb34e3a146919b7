/*
 * Fills in the addresses a connection type needs, then starts a relay whose hook sets the host
 * going once the type has been sent. For a direct session the host must already be listening by
 * then, so it starts before the relay; the reverse and forwarded types start it from the hook.
 */
#include "zarvik/relaysim/scenario.h"

#include "zarvik/establishment/relay_messages.h"

namespace zarvik::relaysim {

using namespace zarvik::establishment;

Scenario::Scenario(RelayConfig config) : config_(std::move(config)) {}

Scenario::Scenario(RelayConfig config, HostSide& host) : config_(std::move(config)), host_(&host) {}

Scenario::~Scenario() { Stop(); }

bool Scenario::Start(uint16_t relayPort) {
  switch (config_.connectionType) {
    case QMS_C_CTOS:
      if (!host_->Listen("127.0.0.1", 0)) return false;
      config_.serverIp = "127.0.0.1";
      config_.serverPort = host_->port();
      break;
    case QMS_C_CSTOQMS:
      if (!forward_.Start("127.0.0.1")) return false;
      config_.serverIp = "127.0.0.1";
      config_.serverPort = forward_.port();
      config_.n2nAddress = "127.0.0.1";
      break;
    default:
      break;
  }
  relay_ = std::make_unique<RelayServer>(
      config_, [this](const RelayConfig& cfg, const std::string& viewerAddress) {
        if (cfg.connectionType == QMS_C_STOC) {
          host_->ConnectIn(viewerAddress, cfg.serverPort);
        } else if (cfg.connectionType == QMS_C_CSTOQMS) {
          host_->ConnectViaForward(cfg.serverIp, cfg.serverPort, cfg.serverNum);
        }
      });
  return relay_->Start("127.0.0.1", relayPort);
}

// The relay stops first, because its session threads run the hook that uses host_.
void Scenario::Stop() {
  if (relay_) relay_->Stop();
  host_->Stop();
  forward_.Stop();
}

}  // namespace zarvik::relaysim
