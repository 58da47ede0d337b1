#pragma once

// Small helpers shared by the file-service tests: a scratch directory per
// test, whole-file reads, and forked children that report back over a pipe.

#include "os/NativeFile.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace os::test {

// The user that privilege-dropping children run as ("nobody").
constexpr uid_t kUnprivilegedId = 65534;

class ScratchDirectory {
public:
    ScratchDirectory() {
        auto created =
            os::createTemporaryDirectory(std::filesystem::temp_directory_path() / "tovarin-os-tests");
        if (!created) {
            throw std::runtime_error("cannot create a scratch directory");
        }
        m_path = std::filesystem::canonical(*created);
    }
    ~ScratchDirectory() {
        // Sealed files and directories without write bits must not block cleanup.
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink()) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
            }
        }
        (void)os::removeTree(m_path);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const {
        return m_path / name;
    }

private:
    std::filesystem::path m_path;
};

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writePlainFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return 0;
    }
    return status.st_mode & 07777;
}

// Sets the process umask for a scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// Runs `body` in a forked child and returns its exit status (or 128 + signal).
// What the child writes to its standard output is returned in `output`.
inline int runInChild(const std::function<int()>& body, std::string* output = nullptr) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 100;
        }
        std::fflush(stdout);
        ::_exit(code);
    }
    ::close(pipeEnds[1]);
    std::string collected;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (count > 0) {
            collected.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (output != nullptr) {
        *output = std::move(collected);
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}

// In a child: give up root so that permission bits apply. Returns false when
// that is not possible.
inline bool dropPrivilegesInChild() {
    if (::geteuid() != 0) {
        return true;
    }
    return ::setgid(kUnprivilegedId) == 0 && ::setuid(kUnprivilegedId) == 0;
}

} // namespace os::test
