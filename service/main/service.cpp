/*
 * Builds the service's components and wires them together with lambdas that capture the Service
 * pointer. The upload server reports back through onTransfer and onTransferError, and the control
 * API reaches the start, stop, pairing, revoke and save handlers through controlCallbacks.
 * Configuration changes go through config::Update, so each handler edits the configuration in
 * force rather than a copy read earlier. The transferError_ flag is shared: the upload callbacks
 * set and clear it, and the control API reads and clears it.
 */
#include "main/service.hpp"

#include "common/log.hpp"
#include "config/store.hpp"
#include "disk/space.hpp"
#include "notify/notify.hpp"

namespace bmoor {

Result<std::unique_ptr<Service>> Service::assemble(boost::asio::io_context& io, boost::asio::thread_pool& uploadPool,
                                                   boost::asio::thread_pool& controlPool, const config::Config& cfg) {
    // Built on the heap first, so the raw pointer captured by the callbacks stays valid when the
    // unique_ptr is returned and moved.
    std::unique_ptr<Service> service(new Service());
    auto certDir = config::Dir();
    if (!certDir) return failWrapped("resolve config dir", certDir.error());
    auto bundle = tlscert::Load(*certDir);
    if (!bundle) return failWrapped("load TLS cert", bundle.error());
    service->bundle_ = std::move(*bundle);
    logLine("TLS cert ready \u2014 fingerprint: " + service->bundle_.Fingerprint);

    service->tokens_ = auth::NewStore(cfg);
    Service* self = service.get();
    service->dav_ = std::make_unique<webdav::UploadServer>(
        io, uploadPool, *service->tokens_, service->bundle_.TLSConfig,
        [self](const webdav::TransferEvent& event) { self->onTransfer(event); }, [self] { self->onTransferError(); });
    service->srv_ = std::make_unique<settings::Server>(io, controlPool, *service->tokens_, service->bundle_.Fingerprint,
                                                       service->controlCallbacks());
    // Only the control API starts here; the upload server and the advertisement stay stopped until
    // the onStart callback runs.
    if (auto started = service->srv_->Start(cfg); !started) return failWrapped("settings server", started.error());
    logLine("Brightmooring Terminal running \u2014 API at " + settings::Server::URL());
    return service;
}

settings::Callbacks Service::controlCallbacks() {
    return settings::Callbacks{
        .onSave = [this](const config::Config& posted) { return onSave(posted); },
        .onRevoke = [this](const std::string& id) { return onRevoke(id); },
        .onPair = [this](const std::string& name) { return onPair(name); },
        .onStart = [this] { return onStart(); },
        .onStop = [this] { return onStop(); },
        .isRunning = [this] { return dav_->IsRunning(); },
        .isTransferring = [this] { return dav_->IsTransferring(); },
        .activeUploads = [this] { return dav_->ActiveUploads(); },
        .diskFreeBytes = [] { return disk::FreeBytes(config::Get().SaveFolder); },
        .lastTransferAt = [this] { return dav_->LastTransferAt(); },
        .isTransferError = [this] { return transferError_.load(); },
        .clearTransferError = [this] { transferError_.store(false); },
    };
}

void Service::shutdown() {
    // Stop results are discarded, so every component is still asked to stop if an earlier one
    // fails.
    broadcaster_.Stop();
    (void)dav_->Stop();
    (void)srv_->Stop();
}

Result<> Service::onStart() {
    config::Config current = config::Get();
    if (auto started = dav_->Start(current); !started) return started;
    // The advertisement starts only after the upload server is up, and its failure is ignored, so
    // uploads work without it.
    if (current.BroadcastOnLAN) (void)broadcaster_.Start(static_cast<int>(current.Port));
    return {};
}

Result<> Service::onStop() {
    broadcaster_.Stop();
    return dav_->Stop();
}

Result<std::string> Service::onPair(const std::string& name) {
    auto token = auth::GenerateToken();
    if (!token) return token;
    // The device ID is the token's first 8 characters, and the token is registered with the live
    // store before the config is written.
    std::string id = token->substr(0, 8);
    tokens_->AddDevice(id, *token);
    auto saved = config::Update([&](config::Config& current) {
        // A newly paired device is stored unconfirmed.
        current.Devices.push_back({.ID = id, .Name = name, .Token = *token, .Confirmed = false});
    });
    if (!saved) return std::unexpected(saved.error());
    return token;
}

Result<> Service::onRevoke(const std::string& id) {
    tokens_->RevokeDevice(id);
    return config::Update([&](config::Config& current) {
        std::erase_if(current.Devices, [&](const config::Device& device) { return device.ID == id; });
    });
}

Result<> Service::onSave(const config::Config& posted) {
    return config::Update([&](config::Config& current) {
        auto devices = std::move(current.Devices);  // the list in force now, not the one read before
        // Every other setting is replaced by the posted config, so a save from the settings page
        // cannot add or drop paired devices.
        current = posted;
        current.Devices = std::move(devices);
    });
}

void Service::onTransfer(const webdav::TransferEvent& event) {
    // A successful transfer clears the flag so that the next failure notifies again.
    transferError_.store(false);
    (void)notify::Transfer(event.FileCount);
}

void Service::onTransferError() {
    bool wasClear = false;
    // The exchange turns the flag from false to true only once, so a run of failures posts one
    // notification until a transfer or clearTransferError resets it.
    if (transferError_.compare_exchange_strong(wasClear, true)) notify::TransferError();
}

}  // namespace bmoor
