// Shared pieces of the web tests: a raw loopback client that speaks bytes,
// a reply parser, and a server whose requests are handled on threads the
// test joins.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_chain.h"
#include "http_server.h"
#include "net.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <pthread.h>
#include <unistd.h>
#include <fstream>
#endif

namespace qva::webtest {

// Every wait ends on the awaited bytes or close; its deadline is only reached
// when they never come, so a loaded machine cannot turn a passing exchange
// into a failure.
inline constexpr int kClientWaitMs = 60000;

class TestClient {
public:
    explicit TestClient(std::uint16_t port) {
        auto s = net::connect_loopback(port, kClientWaitMs);
        if (s) sock_ = *s;
        ok_ = s.has_value();
    }
    ~TestClient() {
        if (ok_) net::close_socket(sock_);
    }
    bool ok() const { return ok_; }
    bool send(std::string_view bytes) { return net::send_all(sock_, bytes.data(), bytes.size(), kClientWaitMs); }
    // Reads until `pred` holds on what arrived, the peer closes, or the time-out.
    std::string read_until(const std::function<bool(const std::string&)>& pred, int timeout_ms = kClientWaitMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred(buf_)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            char tmp[8192];
            long r = net::recv_some(sock_, tmp, sizeof tmp, static_cast<int>(left));
            if (r <= 0) {
                closed_ = r == net::kClosed || r == net::kError;
                break;
            }
            buf_.append(tmp, static_cast<std::size_t>(r));
        }
        return buf_;
    }
    // One whole reply with a Content-Length body (removed from the buffer).
    std::string read_reply(int timeout_ms = kClientWaitMs) {
        std::size_t total = 0;
        read_until([&total](const std::string& b) {
            std::size_t end = b.find("\r\n\r\n");
            if (end == std::string::npos) return false;
            std::size_t len = 0;
            std::size_t at = b.find("Content-Length: ");
            if (at != std::string::npos && at < end) len = std::stoul(b.substr(at + 16));
            total = end + 4 + len;
            return b.size() >= total;
        }, timeout_ms);
        if (total == 0 || buf_.size() < total) {
            std::string all = buf_;
            buf_.clear();
            return all;
        }
        std::string reply = buf_.substr(0, total);
        buf_.erase(0, total);
        return reply;
    }
    // True once the server has closed the connection.
    bool wait_closed(int timeout_ms = kClientWaitMs) {
        read_until([](const std::string&) { return false; }, timeout_ms);
        return closed_;
    }
    std::string& buffer() { return buf_; }

private:
    net::SocketHandle sock_{};
    bool ok_ = false;
    bool closed_ = false;
    std::string buf_;
};

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    std::optional<std::string> header(std::string_view name) const {
        std::size_t at = 0;
        while ((at = head.find("\r\n", at)) != std::string::npos) {
            at += 2;
            std::size_t colon = head.find(':', at);
            if (colon == std::string::npos) break;
            if (iequals_ascii(std::string_view(head).substr(at, colon - at), name)) {
                std::size_t end = head.find("\r\n", colon);
                return head.substr(colon + 2, end - colon - 2);
            }
        }
        return std::nullopt;
    }
};

inline Reply parse_reply(const std::string& raw) {
    Reply r;
    std::size_t end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || end == std::string::npos) return r;
    r.status = std::stoi(raw.substr(9, 3));
    r.head = raw.substr(0, end + 2);
    r.body = raw.substr(end + 4);
    return r;
}

// One request on a fresh connection.
inline Reply exchange(std::uint16_t port, const std::string& request) {
    TestClient c(port);
    if (!c.ok() || !c.send(request)) return {};
    return parse_reply(c.read_reply());
}

// A server whose requests run `handle` on threads joined at the end.
class ServerLoop {
public:
    using Handler = std::function<void(std::unique_ptr<HttpRequest>)>;
    ServerLoop(Handler handle, ServerLimits limits = {}) : handle_(std::move(handle)) {
        server_ = HttpServer::bind(0, limits);
        if (!server_) return;
        loop_ = std::thread([this] {
            while (auto r = server_->next_request()) {
                auto holder = std::make_shared<std::unique_ptr<HttpRequest>>(std::move(r));
                std::lock_guard lock(mu_);
                workers_.emplace_back([this, holder] { handle_(std::move(*holder)); });
            }
        });
    }
    ~ServerLoop() {
        if (!server_) return;
        server_->stop();
        loop_.join();
        std::lock_guard lock(mu_);
        for (auto& t : workers_) t.join();
    }
    std::uint16_t port() const { return server_ ? server_->port() : 0; }
    HttpServer& server() { return *server_; }

private:
    Handler handle_;
    std::shared_ptr<HttpServer> server_;
    std::thread loop_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
};

inline std::filesystem::path fresh_dir(const std::string& name) {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto p = std::filesystem::temp_directory_path() / ("qva_web_" + name + "_" + std::to_string(stamp));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

// The memory this process holds in RAM now, in bytes (0 when unknown).
inline std::size_t resident_bytes() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return 0;
    return pmc.WorkingSetSize;
#else
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0, resident = 0;
    if (!(statm >> total >> resident)) return 0;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

// The threads this process runs now (0 when unknown).
inline std::size_t thread_count() {
#ifdef _WIN32
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    std::size_t n = 0;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
#else
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
#endif
}

// The stack the calling thread was given, in bytes (0 when unknown).
inline std::size_t current_thread_stack_bytes() {
#ifdef _WIN32
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return static_cast<std::size_t>(high - low);
#else
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
#endif
}

// A steady clock that a test can move forward by hand: deadlines pass
// without the test waiting for them.
class SkewedClock {
public:
    std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(skew_ms_->load());
    }
    void advance(std::chrono::milliseconds d) { *skew_ms_ += d.count(); }
    std::function<std::chrono::steady_clock::time_point()> source() const {
        auto skew = skew_ms_;
        return [skew] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(skew->load()); };
    }

private:
    std::shared_ptr<std::atomic<long long>> skew_ms_ = std::make_shared<std::atomic<long long>>(0);
};

// An Equalizer APO writer that always succeeds and writes nothing.
class OkChain final : public AudioChain {
public:
    EqapoApplyResult apply_eqapo(Backend&, BackendState&) override { return EqapoApplyResult::success(); }
    std::optional<std::string> remove_integration(const std::filesystem::path&, const std::filesystem::path&,
                                                  const std::filesystem::path&, const std::filesystem::path&) override {
        return std::nullopt;
    }
};

}  // namespace qva::webtest
