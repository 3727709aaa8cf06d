#pragma once

#include <memory>

#include "auth/token_store.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "tlscert/tlscert.hpp"

namespace bmoor {

// Every long-lived component of the service, built once and wired together.
class Service {
public:
    // Builds the components; the error text names the failed step.
    static Result<std::unique_ptr<Service>> assemble(const config::Config& cfg);

    // Stops the components in order; their errors are ignored.
    void shutdown();

private:
    Service() = default;

    tlscert::Bundle bundle_;
    std::unique_ptr<auth::Store> tokens_;
};

}  // namespace bmoor
