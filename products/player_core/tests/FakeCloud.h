/*
 * Runs the fake cloud script as a child process and lets tests steer it and inspect what it
 * received. Construction creates certificates, starts the child, reads its port and sets the trust
 * variable; after that the helpers go through control, which sends JSON to a control path and
 * parses the answer. loggedHeader then picks a header out of an entry from the log.
 */
#pragma once

// The fake cloud (fake_cloud.py) over TLS on 127.0.0.1 with a certificate of the network tests'
// CA, trusted through SSL_CERT_FILE for the whole test process. Control requests go through the
// real transport as well.

#include "NetPeers.h"
#include "tovarin/net_transport/BlockingRequest.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace tovarin::player_core::test {

class FakeCloud {
public:
    FakeCloud()
        : certs_(dir_.path()),
          process_(std::make_unique<net_testing::ChildProcess>(
              std::vector<std::string>{"python3", TOVARIN_FAKE_CLOUD_SCRIPT, "--tls", certs_.serverCert.string(),
                                       certs_.serverKey.string()},
              true)) {
        if (!certs_.ok()) throw std::runtime_error("test certificates: " + certs_.error());
        // The child announces its port as its first line of output, so an empty line means that it
        // never began to listen.
        if (process_->firstLine().empty()) throw std::runtime_error("the fake cloud did not start");
        port_ = std::stoi(process_->firstLine());
        // The final 1 overwrites an existing value. It is set before this class sends its first
        // request, which needs the CA to accept the server's certificate.
        setenv("SSL_CERT_FILE", certs_.caCert.c_str(), 1);
    }

    // The origin the services are configured with; the certificate names 127.0.0.1.
    [[nodiscard]] std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] const std::filesystem::path& scratch() const { return dir_.path(); }

    nlohmann::json control(net_transport::HttpMethod method, const std::string& path,
                           const nlohmann::json& body = nullptr) const {
        net_transport::HttpRequestOptions options;
        options.method = method;
        options.maxResponseBodyBytes = 1 << 24;
        options.resolveTimeout = options.connectTimeout = options.ioTimeout = options.totalTimeout =
            std::chrono::seconds(20);
        options.userAgent = "fake-cloud-control";
        // The null default stands for "no body": neither bytes nor a content type are sent, which
        // is what the GET calls rely on.
        if (!body.is_null()) {
            const std::string text = body.dump();
            options.body.assign(text.begin(), text.end());
            options.headers.emplace_back("Content-Type", "application/json");
        }
        const auto response = net_transport::blockingRequest(origin() + path, options, {});
        // Throws when no answer arrives at all. An empty answer becomes a null JSON value, and
        // text that is not JSON makes parse throw.
        if (!response.answered()) throw std::runtime_error("fake cloud control failed: " + path);
        return response.body.empty() ? nlohmann::json() : nlohmann::json::parse(response.body);
    }
    void script(nlohmann::json entry) const { control(net_transport::HttpMethod::Post, "/__control/script", entry); }
    void addAccount(nlohmann::json account) const {
        control(net_transport::HttpMethod::Post, "/__control/account", account);
    }
    void addSession(const std::string& token, const std::string& email) const {
        control(net_transport::HttpMethod::Post, "/__control/session", {{"token", token}, {"email", email}});
    }
    void release(const std::string& hold) const {
        control(net_transport::HttpMethod::Post, "/__control/release", {{"name", hold}});
    }
    [[nodiscard]] nlohmann::json log() const { return control(net_transport::HttpMethod::Get, "/__control/log"); }
    // The last logged request for `path`, or null.
    [[nodiscard]] nlohmann::json lastRequest(const std::string& path) const {
        const nlohmann::json entries = log();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if ((*it)["path"] == path) return *it;
        }
        return nullptr;
    }
    [[nodiscard]] nlohmann::json state() const { return control(net_transport::HttpMethod::Get, "/__control/state"); }

private:
    // The order matters: the certificates are written into the directory, and the child is started
    // with their paths. Destruction runs in reverse, so the child's handle goes before its files.
    net_testing::ScratchDir dir_;
    net_testing::TestCertificates certs_;
    std::unique_ptr<net_testing::ChildProcess> process_;
    int port_ = 0;
};

// The value of one request header in a logged request, or empty.
inline std::string loggedHeader(const nlohmann::json& entry, std::string_view name) {
    // The logged key is lowered but the argument is not, so callers must pass lower case:
    // "content-type" finds "Content-Type". The first match wins when a header is repeated.
    for (const auto& header : entry.at("headers")) {
        std::string key = header.at(0).get<std::string>();
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == name) return header.at(1).get<std::string>();
    }
    return {};
}

} // namespace tovarin::player_core::test
