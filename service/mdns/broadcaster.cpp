/*
 * Publishes the upload port as a DNS-SD service through Avahi. Start builds a Publication (a
 * threaded poll, a client on it and an entry group), registers the service, and only then starts
 * the poll thread and stores the publication under the mutex; Stop destroys it, which withdraws
 * the advertisement. Name collisions, whether found at registration or announced later by another
 * host, are resolved by switching to the alternative name Avahi suggests.
 */
#include "mdns/broadcaster.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <unistd.h>

#include <memory>

namespace bmoor::mdns {

// One running publication: the poll thread, the client and its entry group.
struct Broadcaster::Publication {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::string name;
    int port = 0;

    ~Publication() {
        // The poll thread is stopped before the client is freed, so no callback runs against a
        // freed client or group.
        if (poll) avahi_threaded_poll_stop(poll);
        if (client) avahi_client_free(client);  // withdraws the service and frees the group
        if (poll) avahi_threaded_poll_free(poll);
    }

    // Registers the service; a name already taken takes the alternative Avahi
    // offers ("Brightmooring on host #2"), so both computers stay findable.
    int addService() {
        // Each collision replaces name, so every retry uses a new one, up to maxRenames attempts.
        for (int attempt = 0; attempt < maxRenames; ++attempt) {
            int error = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                      name.c_str(), serviceType, nullptr, nullptr,
                                                      static_cast<uint16_t>(port), nullptr);
            if (error == AVAHI_ERR_COLLISION) {
                takeAlternativeName();
                continue;
            }
            // Negative codes are Avahi errors; otherwise the commit's result is returned as is.
            return error < 0 ? error : avahi_entry_group_commit(group);
        }
        // Reached only after maxRenames collisions in a row.
        return AVAHI_ERR_COLLISION;
    }

    void takeAlternativeName() {
        char* alternative = avahi_alternative_service_name(name.c_str());
        // Avahi allocates the new name; it is copied into name and then released with avahi_free.
        name = alternative;
        avahi_free(alternative);
    }

    // Another computer on the network announced our name after we did.
    static void onGroupEvent(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
        auto* publication = static_cast<Publication*>(data);
        // Other group states need no action.
        if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
        publication->takeAlternativeName();
        // The group must be reset before the service can be added again under the new name.
        avahi_entry_group_reset(group);
        // Runs on the poll thread; the result is not checked here.
        publication->addService();
    }

    static constexpr int maxRenames = 20;
};

namespace {

std::string hostName() {
    // One byte fewer than the buffer is passed, so the final zero byte always terminates the name.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace

Broadcaster::Broadcaster() = default;
Broadcaster::~Broadcaster() { Stop(); }

Result<> Broadcaster::Start(int port) {
    std::lock_guard lock(mu_);
    // A second Start while publishing keeps the existing port, whatever port is passed.
    if (server_) return {};
    auto publication = std::make_unique<Publication>();
    publication->name = "Brightmooring on " + hostName();
    publication->port = port;
    publication->poll = avahi_threaded_poll_new();
    // Each early return destroys the partly built Publication, whose destructor frees only the
    // parts that were created.
    if (!publication->poll) return fail("mdns broadcast: cannot create the Avahi poll");
    int error = 0;
    publication->client = avahi_client_new(avahi_threaded_poll_get(publication->poll), AvahiClientFlags(0), nullptr,
                                           nullptr, &error);
    if (!publication->client) return fail(std::string("mdns broadcast: ") + avahi_strerror(error));
    // The group callback receives the Publication pointer, which stays valid when the unique_ptr
    // is moved into server_.
    publication->group = avahi_entry_group_new(publication->client, Publication::onGroupEvent, publication.get());
    if (!publication->group)
        return fail(std::string("mdns broadcast: ") + avahi_strerror(avahi_client_errno(publication->client)));
    if (int added = publication->addService(); added < 0) return fail(std::string("mdns broadcast: ") + avahi_strerror(added));
    // The poll thread starts only after the service is added, so addService here runs without
    // concurrent callbacks.
    if (avahi_threaded_poll_start(publication->poll) < 0) return fail("mdns broadcast: cannot start the Avahi poll");
    server_ = std::move(publication);
    return {};
}

void Broadcaster::Stop() {
    std::lock_guard lock(mu_);
    // The destructor runs under the mutex, so a concurrent Start cannot see a half torn-down
    // publication.
    server_.reset();
}

bool Broadcaster::IsRunning() {
    std::lock_guard lock(mu_);
    return server_ != nullptr;
}

}  // namespace bmoor::mdns
