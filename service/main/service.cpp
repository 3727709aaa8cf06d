#include "main/service.hpp"

#include "common/log.hpp"
#include "config/store.hpp"

namespace bmoor {

Result<std::unique_ptr<Service>> Service::assemble(const config::Config& cfg) {
    std::unique_ptr<Service> service(new Service());

    auto certDir = config::Dir();
    if (!certDir) return failWrapped("resolve config dir", certDir.error());
    auto bundle = tlscert::Load(*certDir);
    if (!bundle) return failWrapped("load TLS cert", bundle.error());
    service->bundle_ = std::move(*bundle);
    logLine("TLS cert ready \u2014 fingerprint: " + service->bundle_.Fingerprint);

    service->tokens_ = auth::NewStore(cfg);
    return service;
}

void Service::shutdown() {}

}  // namespace bmoor
