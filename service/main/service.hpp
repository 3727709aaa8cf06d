#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>

#include "auth/token_store.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "mdns/broadcaster.hpp"
#include "settings/control_api.hpp"
#include "tlscert/tlscert.hpp"
#include "webdav/upload_server.hpp"

namespace bmoor {

// Every long-lived component of the service, built once and wired together
// through callbacks: components never call each other directly.
class Service {
public:
    // Builds the components and starts the control API; the error text names
    // the failed step ("load TLS cert: ...", "settings server: ...").
    // `uploadPool` takes the uploads' disk work, `controlPool` the control API's
    // handlers, so a status poll never waits behind an fsync.
    static Result<std::unique_ptr<Service>> assemble(boost::asio::io_context& io, boost::asio::thread_pool& uploadPool,
                                                     boost::asio::thread_pool& controlPool, const config::Config& cfg);

    // Stops the advertisement, the upload server and the control API, in that order.
    void shutdown();

private:
    Service() = default;

    Result<> onStart();
    Result<> onStop();
    Result<std::string> onPair(const std::string& name);
    Result<> onRevoke(const std::string& id);
    Result<> onSave(const config::Config& posted);
    void onTransfer(const webdav::TransferEvent& event);
    void onTransferError();
    settings::Callbacks controlCallbacks();

    tlscert::Bundle bundle_;
    std::unique_ptr<auth::Store> tokens_;
    mdns::Broadcaster broadcaster_;
    std::atomic<bool> transferError_{false};
    std::unique_ptr<webdav::UploadServer> dav_;
    std::unique_ptr<settings::Server> srv_;
};

}  // namespace bmoor
