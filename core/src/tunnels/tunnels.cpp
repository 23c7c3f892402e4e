#include "vantoracore/tunnels.h"

namespace vantoracore {

TCPTunnelManager::TCPTunnelManager(bool is_dark_mode) : m_is_dark_mode(is_dark_mode) {}

void TCPTunnelManager::disconnect_all_tcp_tunnels(std::optional<QString> instance_id) {
    // No tunnel can be opened yet, so there is nothing to close.
    Q_UNUSED(instance_id);
}

}  // namespace vantoracore
