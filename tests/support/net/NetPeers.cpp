/*
 * Starts and stops the peers that the network tests talk to, and runs helper programs for their
 * output. Child processes all go through spawn, which returns a pid or -1; runCommand waits for
 * the child to end, while ChildProcess and NginxServer keep the pid and hand it to killAndReap. A
 * server publishes its port only once it is ready to be used, so port 0 means that it did not
 * start. Certificates must be generated before a TLS server is built from them, since the servers
 * only pass on their paths.
 */
#include "NetPeers.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace tovarin::net_testing {
namespace fs = std::filesystem;

// The macro has to be defined by the build and name the directory that holds fault_server.py and
// http_oracle.py.
fs::path netSupportDir() { return fs::path(TOVARIN_NET_SUPPORT_DIR); }

namespace {

// Builds the null-terminated pointer array that posix_spawnp expects. The pointers borrow from
// argv, so the strings must outlive the result and stay unchanged.
std::vector<char*> cArgs(std::vector<std::string> const& argv) {
    std::vector<char*> out;
    for (auto const& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// The inherited environment with extra laid over it. Overridden names are dropped first, so none
// appears twice: with LANG=C in extra, an inherited LANG=en_US is skipped and LANG=C is appended.
std::vector<std::string> envWith(std::map<std::string, std::string> const& extra) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
        out.push_back(entry);
    }
    for (auto const& [k, v] : extra) out.push_back(k + "=" + v);
    return out;
}

// Starts argv[0], found through PATH, without waiting for it. Standard input and error go to
// /dev/null, and so does output when stdoutFd is negative. The caller must reap the returned pid.
int spawn(std::vector<std::string> const& argv, int stdoutFd, std::map<std::string, std::string> const& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptor itself closes on exec, but the copies made by dup2 do not carry that flag, so
    // the child keeps just 0, 1 and 2 from here.
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : devnull, 1);
    posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    auto args = cArgs(argv);
    auto envs = envWith(env);
    // envs needs a name of its own: envp points into its strings, which must live through the
    // spawn call.
    auto envp = cArgs(envs);
    pid_t pid = -1;
    // The result is an error number, with 0 for success, and not -1 with errno.
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(devnull);
    return rc == 0 ? pid : -1;
}

// SIGKILL and reap; pid becomes -1.
void killAndReap(int& pid) {
    // More than a shortcut: kill with pid 0 would signal the test's own process group, and with -1
    // every process it may signal. It also makes a second call harmless.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status;
    // SIGKILL can't be caught or ignored, so this wait ends; it also keeps the child from staying
    // behind as a zombie.
    waitpid(pid, &status, 0);
    pid = -1;
}

// Port 0 asks the kernel to pick a free port at bind. Address and port are stored in network byte
// order.
sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

} // namespace

// Output is read to its end before the wait. The other way round, a child that fills the pipe
// would block on its write while the parent waits for its exit.
CommandResult runCommand(std::vector<std::string> const& argv, std::map<std::string, std::string> const& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    int pid = spawn(argv, fds[1], env);
    // The parent's copy of the write end must go, or the read loop would never see end of file.
    close(fds[1]);
    CommandResult result;
    std::array<char, 65536> buffer;
    ssize_t n;
    while ((n = read(fds[0], buffer.data(), buffer.size())) > 0) result.output.append(buffer.data(), n);
    close(fds[0]);
    if (pid < 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, the same value as one that could not be started.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Gives 64 lowercase digits, two for each of the 32 bytes, high half first: byte 0xAF becomes
// "af".
std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

ScratchDir::ScratchDir() {
    std::random_device rd;
    // The pid together with a random number keeps test processes running at the same time in
    // separate directories.
    path_ = fs::temp_directory_path() / ("tovarin-net-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The error_code form does not throw on a failed removal, which matters in a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// The directory must exist already. The path members are set before openssl runs, so they are
// filled in even on failure; ok() tells whether the files can be used.
TestCertificates::TestCertificates(fs::path const& dir) {
    caCert = dir / "ca.pem";
    otherCaCert = dir / "other-ca.pem";
    serverCert = dir / "server.pem";
    serverKey = dir / "server.key";
    auto caKey = (dir / "ca.key").string();
    auto otherKey = (dir / "other-ca.key").string();
    auto csr = (dir / "server.csr").string();
    wrongNameCert = dir / "wrong.pem";
    wrongNameKey = dir / "wrong.key";
    auto wrongCsr = (dir / "wrong.csr").string();
    auto wrongExt = dir / "wrong.ext";
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before openssl reads it.
    std::ofstream(wrongExt) << "subjectAltName=DNS:other.test\nbasicConstraints=CA:FALSE\n";
    auto ext = dir / "server.ext";
    std::ofstream(ext) << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
                          "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\n";
    // Order matters: a CA and a signing request must exist before the x509 step that joins them.
    // The -nodes option leaves the keys unencrypted, so a server can load them without a
    // passphrase.
    std::vector<std::vector<std::string>> steps{
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         caKey, "-out", caCert.string(), "-days", "2", "-subj", "/CN=Tovarin Test CA"},
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         otherKey, "-out", otherCaCert.string(), "-days", "2", "-subj", "/CN=Tovarin Other CA"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         serverKey.string(), "-out", csr, "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", csr, "-CA", caCert.string(), "-CAkey", caKey, "-CAcreateserial", "-out",
         serverCert.string(), "-days", "2", "-extfile", ext.string()},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         wrongNameKey.string(), "-out", wrongCsr, "-subj", "/CN=other.test"},
        {"openssl", "x509", "-req", "-in", wrongCsr, "-CA", caCert.string(), "-CAkey", caKey, "-CAcreateserial",
         "-out", wrongNameCert.string(), "-days", "2", "-extfile", wrongExt.string()},
    };
    for (auto const& step : steps) {
        auto r = runCommand(step);
        if (r.exitCode != 0) {
            // step[1] is the openssl subcommand, so the text reads "openssl failed: req" or
            // "openssl failed: x509".
            error_ = "openssl failed: " + step[1];
            return;
        }
    }
    ok_ = true;
}

// With captureFirstLine the constructor blocks until the child prints a newline or closes its
// output, so the line can serve as a sign of readiness. The pipe is closed after that line, so the
// child should write nothing more to stdout.
ChildProcess::ChildProcess(std::vector<std::string> const& argv, bool captureFirstLine) {
    int fds[2] = {-1, -1};
    if (captureFirstLine && pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = spawn(argv, captureFirstLine ? fds[1] : -1, {});
    if (captureFirstLine) {
        // Lets the loop below end if the child exits without printing a line.
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') firstLine_ += c;
        close(fds[0]);
    }
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::kill() { killAndReap(pid_); }

// certs may be null only with Tls::Off. The script must print its port as its first line; if it
// ends without a line, port_ stays 0 and running() is false.
FaultServer::FaultServer(Tls tls, TestCertificates const* certs, FaultServerOptions options)
    : tls_(tls), ipv6_(options.ipv6) {
    std::vector<std::string> argv{"python3", (netSupportDir() / "fault_server.py").string()};
    if (tls == Tls::On) {
        argv.push_back("--tls");
        argv.push_back((options.wrongNameCertificate ? certs->wrongNameCert : certs->serverCert).string());
        argv.push_back((options.wrongNameCertificate ? certs->wrongNameKey : certs->serverKey).string());
        // Has an effect only together with TLS, unlike the IPv6 option below.
        if (options.oldTlsOnly) {
            argv.push_back("--tls-max");
            argv.push_back("1.1");
        }
    }
    if (options.ipv6) argv.push_back("--ipv6");
    process_ = std::make_unique<ChildProcess>(argv, true);
    if (!process_->firstLine().empty()) port_ = std::stoi(process_->firstLine());
}

std::string FaultServer::url(std::string const& target) const {
    return std::string(tls_ == Tls::On ? "https" : "http") + (ipv6_ ? "://[::1]:" : "://127.0.0.1:") +
           std::to_string(port_) + target;
}

// Binds to port 0, reads back what the kernel chose and lets it go; 0 means failure. Nothing
// reserves the port afterwards, so a caller must be ready to find it taken.
int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = loopback(0);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

namespace {
// Tells only that something accepts connections on the port, not which process it is.
bool portAnswers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = loopback(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}
} // namespace

// Returns once nginx accepts connections or the start has failed. Files go below dir, and
// directives are pasted into the server block as they are, so they need their own semicolons.
NginxServer::NginxServer(fs::path const& dir, fs::path const& root, std::string const& directives,
                         TestCertificates const* certs, int port, std::string const& httpDirectives)
    : dir_(dir), tls_(certs != nullptr) {
    fs::create_directories(dir / "logs");
    fs::create_directories(dir / "tmp");
    // A port taken by someone else between the probe and nginx's bind shows as an early exit: the
    // harness then takes another port (the test itself runs once).
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        // A port given by the caller is used as it is and tried once; the break at the end of the
        // loop body sees to that.
        int chosen = port != 0 ? port : freeLoopbackPort();
        auto conf = dir / "nginx.conf";
        std::ofstream out(conf);
        // With no daemon and no master process, nginx stays the direct child, so pid_ is the
        // process to watch and kill. The temp paths point into dir so that nginx does not need its
        // built-in locations.
        out << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << (dir / "nginx.pid").string()
            << ";\nerror_log " << (dir / "logs/error.log").string() << ";\nevents { worker_connections 256; }\n"
            << "http {\n  access_log off;\n  client_body_temp_path " << (dir / "tmp").string()
            << ";\n  proxy_temp_path " << (dir / "tmp").string() << ";\n  fastcgi_temp_path " << (dir / "tmp").string()
            << ";\n  uwsgi_temp_path " << (dir / "tmp").string() << ";\n  scgi_temp_path " << (dir / "tmp").string()
            << ";\n  default_type application/octet-stream;\n  keepalive_requests 100000;\n" << httpDirectives << "\n"
            << "  server {\n    listen 127.0.0.1:" << chosen << (tls_ ? " ssl" : "") << ";\n    root " << root.string()
            << ";\n";
        if (tls_)
            out << "    ssl_certificate " << certs->serverCert.string() << ";\n    ssl_certificate_key "
                << certs->serverKey.string() << ";\n";
        out << directives << "\n  }\n}\n";
        // Flushes the configuration to disk before nginx opens it.
        out.close();
        std::vector<std::string> argv{"nginx", "-p", dir.string(), "-c", conf.string(), "-e",
                                      (dir / "logs/error.log").string()};
        pid_ = spawn(argv, -1, {});
        if (pid_ < 0) {
            error_ = "nginx could not be started";
            return;
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            int status;
            // Looked at before the port probe, so an exit already visible here counts even if
            // another process answers on that port.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // waitpid has reaped the child, so the number may be reused and must not reach
                // killAndReap.
                pid_ = -1;
                error_ = "nginx exited at start";
                break;
            }
            if (portAnswers(chosen)) {
                port_ = chosen;
                // Drops the message left by an earlier attempt that lost its port.
                error_.clear();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (port != 0) break;
    }
}

NginxServer::~NginxServer() { kill(); }

// port_ is left as it was, so url() keeps naming the same address after the server is gone.
void NginxServer::kill() { killAndReap(pid_); }

std::string NginxServer::url(std::string const& target) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + target;
}

// port_ is set as the last step, so a failed bind or listen leaves ok() false.
SilentListener::SilentListener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = loopback(0);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    // Fill the accept queue; later connects wait unanswered.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hang the
        // constructor. The result is ignored, as a connect still in progress is expected.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers_.push_back(fd);
    }
    // Gives the fillers time to take their places in the queue before a test can connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
    // The fillers stay open until here, since they are what keeps the queue full.
    for (int fd : fillers_) close(fd);
    if (listener_ >= 0) close(listener_);
}

CommandResult curlFetch(std::string const& url, fs::path const& caCert, std::vector<std::string> const& extra) {
    // The --noproxy option with "*" keeps proxy settings in the environment from diverting the
    // loopback request.
    std::vector<std::string> argv{"curl", "-s", "--noproxy", "*"};
    if (!caCert.empty()) {
        argv.push_back("--cacert");
        argv.push_back(caCert.string());
    }
    // Options go in before the URL. An HTTP error status still gives exit code 0 unless extra asks
    // for --fail.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    return runCommand(argv);
}

// The CA path is an optional second argument of the script, left out when caCert is empty.
CommandResult pythonFetch(std::string const& url, fs::path const& caCert) {
    std::vector<std::string> argv{"python3", (netSupportDir() / "http_oracle.py").string(), url};
    if (!caCert.empty()) argv.push_back(caCert.string());
    return runCommand(argv);
}

} // namespace tovarin::net_testing
