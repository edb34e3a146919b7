#include "zarvik/features/feature_ports.h"

#include "zarvik/protocol/client_connection.h"

namespace zarvik::features {

struct ConnectionPorts::Impl : ControlWriter,
                               HostFacts,
                               UpdateRequests,
                               OptionsPort,
                               SessionLifecycle,
                               StreamAccess {
  explicit Impl(protocol::ClientConnection& c) : conn(c) {}

  // ---- ControlWriter.
  bool Send(const protocol::Bytes& message) override { return conn.control().WriteExact(message); }
  bool Post(protocol::Bytes message, protocol::OutKind kind) override {
    return conn.control().Post(std::move(message), kind);
  }
  bool PostFrames(protocol::FrameProducer producer, std::function<void(bool ok)> done) override {
    return conn.control().PostFrames(std::move(producer), std::move(done));
  }
  bool SendClipboardText(std::string text) override {
    return conn.SendClientCutText(std::move(text));
  }
  void SendServerModeEcho() override { conn.SendServerModeEcho(); }

  // ---- HostFacts.
  const protocol::HostInfo& host() const override { return conn.host(); }
  const fb::PixelFormat& hostFormat() const override { return conn.hostFormat(); }
  const establishment::EstablishmentContext& setup() const override { return conn.context(); }
  uint64_t received() const override {
    return conn.control().received() + conn.updates().received();
  }
  uint64_t sent() const override { return conn.control().sent() + conn.updates().sent(); }
  uint64_t updatesReceived() const override { return conn.updates().updatesHandled(); }
  std::optional<std::chrono::microseconds> roundTrip() const override {
    return conn.socket2().RoundTripTime();
  }

  // ---- UpdateRequests.
  void RequestFullUpdate() override { conn.RequestFullUpdate(); }
  void SendAppropriateFramebufferUpdateRequest() override {
    conn.SendAppropriateFramebufferUpdateRequest();
  }
  void RequestFormatChange() override { conn.RequestFormatChange(); }
  void UseQualityNormal() override { conn.UseQualityNormal(); }
  void UseQualityBest() override { conn.UseQualityBest(); }
  void UseColours256() override { conn.UseColours256(); }
  void SetDormant(bool dormant) override { conn.SetDormant(dormant); }

  // ---- OptionsPort.
  const ViewerOptions& Current() const override { return conn.options(); }
  void Change(const std::function<void(ViewerOptions&)>& change) override {
    change(conn.options());
    conn.state().SetHostCodePage(conn.options().hostCodePage);
    conn.options().SaveToRegistry();
  }

  // ---- SessionLifecycle.
  void ReportEnd(const EndReason& reason) override { conn.control().ReportEnd(reason); }

  // ---- StreamAccess.
  size_t QueuedControlBytes() override { return conn.socket1().QueuedBytes(); }
  void ReadControlExact(void* buffer, size_t n) override {
    conn.control().ReadControlExact(buffer, n);
  }
  void ShutdownStreams() override {
    conn.socket1().Shutdown();
    conn.socket2().Shutdown();
  }

  protocol::ClientConnection& conn;
};

ConnectionPorts::ConnectionPorts(protocol::ClientConnection& connection)
    : impl_(std::make_unique<Impl>(connection)) {
  Impl& i = *impl_;
  ports_.reset(new SessionPorts{i, i, connection.state(), connection.ui(), i, i,
                                connection.framebuffer(), i, i});
}

ConnectionPorts::~ConnectionPorts() = default;

}  // namespace zarvik::features
