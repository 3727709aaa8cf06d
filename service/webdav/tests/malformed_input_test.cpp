/*
 * Fuzzes the WebDAV parsers and handler with mutated copies of well-formed and hostile seed
 * inputs. A fixed-seed generator makes every run use the same inputs. The tests pass as long as
 * each parser returns and each request gets a status in the HTTP range; they never check which
 * answer was given.
 */
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <random>

#include "config/config_json.hpp"
#include "http/target.hpp"
#include "testing/temp_dir.hpp"
#include "webdav/dav_handler.hpp"
#include "webdav/if_header.hpp"
#include "webdav/xml_tree.hpp"

namespace bmoor::webdav {
namespace {

// Request bodies and headers a client got wrong, by accident or on purpose.
const std::vector<std::string> seeds = {
    R"(<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop><D:getetag/><x:a xmlns:x="urn:x"/></D:prop></D:propfind>)",
    R"(<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><z:p xmlns:z="urn:z" z:q="1">v<z:i/></z:p></D:prop></D:set><D:remove><D:prop><z:p xmlns:z="urn:z"/></D:prop></D:remove></D:propertyupdate>)",
    R"(<D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype><D:owner><D:href>me</D:href></D:owner></D:lockinfo>)",
    R"(<!DOCTYPE a [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><a>&c;&c;&c;</a>)",
    R"(<a xmlns:p="urn:p"><p:b/></a><second/>)",
    R"((<urn:uuid:1> ["etag"]) (Not <DAV:no-lock>))",
    R"(<http://h/a> (<t1>) (Not ["e"]) <http://h/b> ([W/"x"]))",
    R"({"saveFolder": "x", "port": 1, "devices": [{"id": "a", "confirmed": true}]})",
    "/a%20b/../../c?d#e",
};

// Returns the seeds themselves, then mutants until there are count inputs. Each mutant starts from
// a random seed and applies one to four edits: delete up to eight bytes, insert any byte, replace
// a byte with a syntax character, or truncate. Edits stop early once the input becomes empty.
std::vector<std::string> mutations(size_t count) {
    std::mt19937 random(20261215);
    std::vector<std::string> inputs = seeds;
    while (inputs.size() < count) {
        std::string input = seeds[random() % seeds.size()];
        for (int edits = 1 + random() % 4; edits > 0 && !input.empty(); --edits) {
            size_t at = random() % input.size();
            switch (random() % 4) {
                case 0: input.erase(at, 1 + random() % 8); break;
                case 1: input.insert(at, 1, static_cast<char>(random() % 256)); break;
                // Taking the index modulo 14 picks among the thirteen punctuation characters and
                // the explicit NUL byte, never the literal's own terminator.
                case 2: input[at] = "<>()[]\"&;:/%\\\0"[random() % 14]; break;
                default: input = input.substr(0, at); break;
            }
        }
        inputs.push_back(std::move(input));
    }
    return inputs;
}

TEST(MalformedInput, ParsersAnswerOrRefuseButNeverCrash) {
    for (const auto& input : mutations(3000)) {
        (void)parseXml(input);
        (void)parseIfHeader(input);
        (void)http::parseTarget(input);
        // A fresh config for each input, so a partial decode of one input cannot carry into the
        // next.
        config::Config cfg;
        (void)config::decodeInto(input, cfg);
    }
}

TEST(MalformedInput, EveryMethodAnswersAStatusForAnyBodyAndHeader) {
    bmoor::testing::TempDir folder;
    std::filesystem::create_directories(folder.path() / "album");
    boost::asio::thread_pool pool(1);
    // The handler is rooted in a temporary folder with one album subfolder, so paths reach both an
    // existing collection and missing resources.
    DavHandler handler(ConflictFS(folder.path()), pool);
    const char* methods[] = {"PROPFIND", "PROPPATCH", "LOCK", "UNLOCK", "COPY", "MOVE", "MKCOL", "DELETE", "GET", "OPTIONS"};
    std::mt19937 random(7);
    for (const auto& input : mutations(1500)) {
        http::Request request;
        request.header.method_string(methods[random() % std::size(methods)]);
        // Half the requests target the existing collection, and half target a child named by up to
        // 12 input bytes.
        request.path = random() % 2 ? "/album" : "/album/" + input.substr(0, 12);
        request.header.set("If", input.substr(0, 80));
        request.header.set("Destination", "/album/" + input.substr(0, 10));
        request.header.set("Depth", random() % 2 ? "1" : input.substr(0, 3));
        request.header.set("Timeout", input.substr(0, 12));
        request.header.set("Lock-Token", "<" + input.substr(0, 20) + ">");
        // Every header is filled from the same mutant, and the whole mutant is sent as the body.
        unsigned status = http::statusOf(handler.handle(request, input));
        EXPECT_TRUE(status >= 200 && status < 600) << request.method() << " " << input;
    }
    // The temporary root must still exist after every fuzzed DELETE, MOVE or COPY.
    EXPECT_TRUE(std::filesystem::exists(folder.path()));
}

}  // namespace
}  // namespace bmoor::webdav
