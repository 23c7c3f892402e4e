#pragma once
// Local TCP tunnels to services on workers. No worker serves a service yet, so the manager holds none.
#include <QString>
#include <optional>

namespace vantoracore {

class TCPTunnelManager {
public:
    explicit TCPTunnelManager(bool is_dark_mode);
    TCPTunnelManager(const TCPTunnelManager&) = delete;
    TCPTunnelManager& operator=(const TCPTunnelManager&) = delete;

    // The theme flag given at construction; later theme changes are not passed on.
    bool is_dark_mode() const { return m_is_dark_mode; }

    // Closes the tunnels to the worker with that instance id, or every tunnel when none is given.
    void disconnect_all_tcp_tunnels(std::optional<QString> instance_id = {});

private:
    const bool m_is_dark_mode;
};

}  // namespace vantoracore
