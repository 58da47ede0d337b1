#include "PrivateXvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovarin::test {
namespace {

pid_t g_server = -1;

// A server that does not end on SIGTERM within a few seconds is killed, so a test's exit never
// waits on it.
void stopServer() {
    if (g_server <= 0) {
        return;
    }
    kill(g_server, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        const pid_t done = waitpid(g_server, nullptr, WNOHANG);
        if (done == g_server || (done < 0 && errno != EINTR)) {
            g_server = -1;
            return;
        }
        usleep(10'000);
    }
    kill(g_server, SIGKILL);
    while (waitpid(g_server, nullptr, 0) < 0 && errno == EINTR) {
    }
    g_server = -1;
}

bool start(const char* screen) {
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        // A test process that dies without running its exit handlers takes the server with it.
        // A server left running would hold the test's output open and keep its runner waiting.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127); // the test process ended before the death signal was armed
        }
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return false;
    }
    g_server = pid;
    std::atexit(stopServer);
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

} // namespace

int privateXvfbPid() { return g_server; }

bool startPrivateXvfb(const char* screen) {
    static const bool started = start(screen);
    return started;
}

} // namespace tovarin::test
