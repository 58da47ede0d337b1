#pragma once

// Real servers on loopback for the network tests: a test CA and server certificate made with
// openssl, the scripted Python fault server, nginx on an ephemeral port, a listener that never
// accepts, and curl / Python http.client as oracles. Everything binds to 127.0.0.1 only.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace tovarin::net_testing {

// Runs argv, waits, returns the exit status (or -1) and what it wrote to stdout.
struct CommandResult {
    int exitCode = -1;
    std::string output;
};
CommandResult runCommand(std::vector<std::string> const& argv, std::map<std::string, std::string> const& env = {});

std::string sha256Hex(std::string_view bytes);

// A fresh directory removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(ScratchDir const&) = delete;
    ScratchDir& operator=(ScratchDir const&) = delete;
    std::filesystem::path const& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A CA and a server certificate for localhost, 127.0.0.1 and ::1, made by openssl req.
class TestCertificates {
public:
    explicit TestCertificates(std::filesystem::path const& dir);
    bool ok() const { return ok_; }
    std::string const& error() const { return error_; }
    std::filesystem::path caCert, serverCert, serverKey;
    // A second CA that signed nothing the servers present.
    std::filesystem::path otherCaCert;
    // Signed by caCert, but for the name other.test only.
    std::filesystem::path wrongNameCert, wrongNameKey;

private:
    bool ok_ = false;
    std::string error_;
};

// A child process stopped by SIGKILL on destruction.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(std::vector<std::string> const& argv, bool captureFirstLine);
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;
    bool running() const { return pid_ > 0; }
    std::string const& firstLine() const { return firstLine_; }
    void kill();

private:
    int pid_ = -1;
    std::string firstLine_;
};

struct FaultServerOptions {
    bool wrongNameCertificate = false; // present the certificate for other.test
    bool oldTlsOnly = false; // speak TLS 1.0 and 1.1 only
    bool ipv6 = false; // listen on ::1 instead of 127.0.0.1
};

class FaultServer {
public:
    enum class Tls { Off, On };
    FaultServer(Tls tls, TestCertificates const* certs = nullptr, FaultServerOptions options = {});
    bool running() const { return port_ != 0; }
    int port() const { return port_; }
    std::string url(std::string const& target) const; // http(s)://127.0.0.1:port + target (or [::1])

private:
    Tls tls_;
    bool ipv6_ = false;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// nginx serving root on 127.0.0.1, with extra server-block directives.
class NginxServer {
public:
    // `httpDirectives` go into the http block (log formats, for instance).
    NginxServer(std::filesystem::path const& dir, std::filesystem::path const& root, std::string const& directives,
                TestCertificates const* certs = nullptr, int port = 0, std::string const& httpDirectives = {});
    ~NginxServer();
    bool running() const { return port_ != 0; }
    std::string const& error() const { return error_; }
    int port() const { return port_; }
    std::string url(std::string const& target) const;
    void kill();

private:
    std::filesystem::path dir_;
    bool tls_ = false;
    int port_ = 0;
    int pid_ = -1;
    std::string error_;
};

// A listening socket whose backlog is full: connects to it are never answered.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    int port() const { return port_; }
    bool ok() const { return port_ != 0; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    int port_ = 0;
};

int freeLoopbackPort();

// curl's exit code and body for url, trusting caCert when given.
CommandResult curlFetch(std::string const& url, std::filesystem::path const& caCert = {},
                        std::vector<std::string> const& extra = {});

// Python http.client's answer: "status sha256 length" for url.
CommandResult pythonFetch(std::string const& url, std::filesystem::path const& caCert = {});

std::filesystem::path netSupportDir();

// User and system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN, for benchmarks beside a peer
// program.
inline double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace tovarin::net_testing
