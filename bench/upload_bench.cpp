// Load generator for the upload server: N requests over C keep-alive HTTPS
// connections, either PUTs of S bytes or PROPFIND Depth 1; or GET /api/status
// of the control API over plain HTTP (mode "status"). Prints throughput,
// latency percentiles and, given the server's PID, its CPU time and peak RSS.
//
//   upload_bench --port P --token T [--host H] [--mode put|propfind|status] [--count N]
//                [--size BYTES] [--concurrency C] [--path /bench] [--server-pid PID[,PID…]] [--label NAME]
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Any flag left out keeps its default: 200 requests of 4 << 20 = 4,194,304 bytes each over one
// connection.
struct Options {
    std::string host = "127.0.0.1";
    std::string port;
    std::string token;
    std::string mode = "put";
    std::string path = "/bench";
    std::string label = "server";
    int count = 200;
    size_t size = 4 << 20;
    int concurrency = 1;
    std::vector<int> serverPids;
};

Options parse(int argc, char** argv) {
    Options options;
    std::map<std::string, std::string> values;
    // Arguments are read as flag-value pairs, so an odd trailing argument is dropped, a repeated
    // flag keeps its last value and an unknown flag is ignored.
    for (int i = 1; i + 1 < argc; i += 2) values[argv[i]] = argv[i + 1];
    auto take = [&](const char* name, auto& target) {
        if (!values.contains(name)) return;
        // Values go through operator>>, so a string option keeps only its first
        // whitespace-separated word.
        std::istringstream in(values[name]);
        in >> target;
    };
    take("--host", options.host);
    take("--port", options.port);
    take("--token", options.token);
    take("--mode", options.mode);
    take("--path", options.path);
    take("--label", options.label);
    take("--count", options.count);
    take("--size", options.size);
    take("--concurrency", options.concurrency);
    if (values.contains("--server-pid")) {
        std::istringstream pids(values["--server-pid"]);
        // A list such as "12,34" gives PIDs 12 and 34; std::stoi throws on a piece that is not a
        // number.
        for (std::string pid; std::getline(pids, pid, ',');) options.serverPids.push_back(std::stoi(pid));
    }
    return options;
}

std::string basicAuth(const std::string& token) {
    std::string plain = "bench:" + token;
    // EVP_EncodeBlock writes 4 characters per 3 input bytes plus a NUL: "bench:abc" (9 bytes)
    // needs 12 characters in a 13-byte buffer, and the returned length 12 trims the NUL.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    encoded.resize(static_cast<size_t>(length));
    return "Basic " + encoded;
}

double cpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The command name in parentheses may contain spaces, so fields are split after the last ')';
    // skipping ") " makes the first field read the third of the line.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // utime and stime are fields 14 and 15, counted in clock ticks, hence the division by
    // _SC_CLK_TCK.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoll(field);
        if (index == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

long peakRssKiB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}

// Writing 5 to clear_refs resets the peak RSS to the current size, so VmHWM then covers only this
// run; a failed open is silently ignored.
void resetPeakRss(int pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

template <class Stream>
void sendRequests(Stream& stream, const Options& options, int connection, std::atomic<int>& next,
                  const std::vector<char>& payload, std::vector<double>& latencies, std::atomic<int>& errors) {
    // The buffer lives across requests because http::read can leave bytes past one response in it
    // for the next read on this connection.
    boost::beast::flat_buffer buffer;
    const std::string auth = basicAuth(options.token);
    // The shared counter hands out request indices, so each connection keeps claiming work until N
    // is used up rather than taking a fixed share.
    for (int i; (i = next++) < options.count;) {
        auto started = Clock::now();
        http::response<http::string_body> response;
        if (options.mode == "put") {
            http::request<http::span_body<const char>> request(
                http::verb::put, options.path + "/c" + std::to_string(connection) + "-" + std::to_string(i) + ".bin", 11);
            request.set(http::field::host, options.host);
            request.set(http::field::authorization, auth);
            // span_body only points at the shared payload, which every thread reads and none
            // writes.
            request.body() = {payload.data(), payload.size()};
            request.prepare_payload();
            http::write(stream, request);
        } else {
            bool status = options.mode == "status";
            http::request<http::string_body> request(status ? http::verb::get : http::verb::propfind,
                                                     status ? "/api/status" : options.path + "/", 11);
            request.set(http::field::host, status ? options.host + ":" + options.port : options.host);
            if (!status) {
                request.set(http::field::authorization, auth);
                request.set("Depth", "1");
            }
            http::write(stream, request);
        }
        http::read(stream, buffer, response);
        // A status of 300 or above counts as an error; a transport failure throws out of the
        // thread instead, which ends the program.
        if (response.result_int() >= 300) ++errors;
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
}

void worker(const Options& options, int connection, std::atomic<int>& next, const std::vector<char>& payload,
            std::vector<double>& latencies, std::mutex& mu, std::atomic<int>& errors) {
    // Each thread owns its io_context and one connection and gathers latencies locally, so the
    // shared vector is locked once, at the end.
    asio::io_context io;
    std::vector<double> mine;
    auto endpoints = tcp::resolver(io).resolve(options.host, options.port);
    if (options.mode == "status") {  // the control API: plain HTTP on loopback
        tcp::socket socket(io);
        asio::connect(socket, endpoints);
        // Disabling Nagle keeps small request writes from waiting on acknowledgements, which would
        // inflate latency.
        socket.set_option(tcp::no_delay(true));
        sendRequests(socket, options, connection, next, payload, mine, errors);
    } else {
        ssl::context context(ssl::context::tls_client);
        context.set_verify_mode(ssl::verify_none);  // the server's identity is pinned by fingerprint, not a CA
        ssl::stream<tcp::socket> stream(io, context);
        asio::connect(stream.next_layer(), endpoints);
        stream.next_layer().set_option(tcp::no_delay(true));
        stream.handshake(ssl::stream_base::client);
        sendRequests(stream, options, connection, next, payload, mine, errors);
    }
    std::lock_guard lock(mu);
    latencies.insert(latencies.end(), mine.begin(), mine.end());
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    if (options.port.empty() || options.token.empty()) {
        std::fprintf(stderr, "usage: upload_bench --port P --token T [--mode put|propfind] ...\n");
        return 2;
    }
    // Only put mode sends a body, so the other modes allocate nothing and ignore --size.
    std::vector<char> payload(options.mode == "put" ? options.size : 0);
    // A fixed seed makes every run send the same bytes; each byte keeps the low 8 bits of one
    // 64-bit draw.
    std::mt19937_64 random(42);
    for (auto& byte : payload) byte = static_cast<char>(random());

    double cpuBefore = 0;
    // Peak RSS is reset and CPU time sampled before the clock starts, summed over every given PID.
    for (int pid : options.serverPids) {
        resetPeakRss(pid);
        cpuBefore += cpuSeconds(pid);
    }
    std::atomic<int> next{0}, errors{0};
    std::vector<double> latencies;
    std::mutex mu;
    auto started = Clock::now();
    std::vector<std::thread> threads;
    // c is copied per thread; everything else is shared by reference and outlives the threads,
    // which are joined below.
    for (int c = 0; c < options.concurrency; ++c)
        threads.emplace_back([&, c] { worker(options, c, next, payload, latencies, mu, errors); });
    for (auto& thread : threads) thread.join();
    // Wall time includes connecting and TLS handshakes, since the clock starts before the threads.
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    std::ranges::sort(latencies);
    // The index is floor(p·n) clamped to n−1: with n=200, p50 reads element 100 and p99 element
    // 198.
    auto percentile = [&](double p) { return latencies[std::min(latencies.size() - 1, size_t(p * latencies.size()))]; };
    // Total volume in MiB, e.g. 4 MiB × 200 = 800 MiB by default; used only for put mode output.
    double mib = double(options.size) * options.count / (1 << 20);
    std::printf("%-10s %-8s c=%-2d n=%-5d", options.label.c_str(), options.mode.c_str(), options.concurrency, options.count);
    if (options.mode == "put") std::printf(" %8.1f MiB/s", mib / seconds);
    std::printf(" %9.1f req/s  p50 %7.2f ms  p99 %7.2f ms", options.count / seconds, percentile(0.5), percentile(0.99));
    if (!options.serverPids.empty()) {
        double cpu = -cpuBefore;
        long rss = 0;
        for (int pid : options.serverPids) {
            cpu += cpuSeconds(pid);
            rss += peakRssKiB(pid);
        }
        // CPU seconds per GiB uploaded: 800 MiB is 0.78125 GiB, so 2 s of server CPU prints 2.56
        // s/GiB.
        if (options.mode == "put") std::printf("  server CPU %.2f s/GiB", cpu / (mib / 1024));
        std::printf("  peak RSS %.1f MiB", rss / 1024.0);
    }
    std::printf("%s\n", errors ? ("  ERRORS " + std::to_string(errors.load())).c_str() : "");
    return errors ? 1 : 0;
}
