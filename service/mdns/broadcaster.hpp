#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/error.hpp"

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace bmoor::mdns {

inline constexpr const char* serviceType = "_brightmooring._tcp";

// Advertises the upload server as "Brightmooring on <host name>" through the
// system's avahi-daemon while it runs.
class Broadcaster {
public:
    Broadcaster();
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;
    ~Broadcaster();

    // Publishes on `port`; does nothing while already publishing.
    Result<> Start(int port);
    void Stop();
    bool IsRunning();

private:
    struct Publication;

    std::mutex mu_;
    std::unique_ptr<Publication> server_;
};

}  // namespace bmoor::mdns
