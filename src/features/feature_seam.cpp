#include "zarvik/features/feature_seam.h"

#include "zarvik/common/log.h"

namespace zarvik::features {

std::string ConnectionKind(int connectionType) {
  switch (connectionType) {
    case 341:
      return "P2P Connection(Viewer -----> Host)";
    case 342:
      return "P2P Connection(Host -----> Viewer)";
    default:
      return "NAT Connection(Host ---> Forward Server <--- Viewer)";
  }
}

SessionFacts FeatureContext::Facts() const {
  SessionFacts facts;
  const auto& ctx = ports.facts.setup();
  facts.desktopName = ports.facts.host().desktopName;
  facts.connectionType = ctx.connectionType;
  facts.connectionKind = ConnectionKind(ctx.connectionType);
  facts.peerAddress1 = ctx.peerAddress1;
  facts.peerAddress2 = ctx.peerAddress2;
  if (auto running = shared.Get<SessionClock>().Running())
    facts.running = std::chrono::duration_cast<std::chrono::seconds>(*running);
  return facts;
}

void FeatureSeam::OnWindowMessage(uint32_t message, WindowMessageHandler handler) {
  if (windowMessages_.count(message))
    Log::Get().Print(0, "Window message %u declared twice; the first stays\n", message);
  // emplace leaves an existing key untouched, which is what keeps the first handler after the
  // warning.
  windowMessages_.emplace(message, std::move(handler));
}

void FeatureSeam::OnCopyData(uint32_t id, CopyDataHandler handler) {
  if (copyData_.count(id))
    Log::Get().Print(0, "Data block %u declared twice; the first stays\n", id);
  copyData_.emplace(id, std::move(handler));
}

void FeatureSeam::AddCommand(Command command) {
  if (FindCommand(command.id)) {
    Log::Get().Print(0, "Command %d declared twice; the first stays\n", command.id);
    return;
  }
  commands_.push_back(std::move(command));
}

// nullopt means that no handler exists, so a handler's own result of 0 stays distinguishable.
std::optional<intptr_t> FeatureSeam::WindowMessage(uint32_t message, uintptr_t wParam,
                                                   intptr_t lParam) const {
  auto it = windowMessages_.find(message);
  if (it == windowMessages_.end()) return std::nullopt;
  return it->second(wParam, lParam);
}

bool FeatureSeam::CopyData(uint32_t id, const std::vector<uint8_t>& data) const {
  auto it = copyData_.find(id);
  if (it == copyData_.end()) return false;
  it->second(data);
  return true;
}

const Command* FeatureSeam::FindCommand(int id) const {
  for (const Command& c : commands_)
    if (c.id == id) return &c;
  return nullptr;
}

bool FeatureSeam::RunCommand(int id, intptr_t lParam) const {
  const Command* c = FindCommand(id);
  // A command without a run action reports false like an unknown ID, and nothing is called.
  if (!c || !c->run) return false;
  c->run(lParam);
  return true;
}

}  // namespace zarvik::features
