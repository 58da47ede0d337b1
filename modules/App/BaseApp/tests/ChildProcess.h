#pragma once

// Runs a program as a child process with a chosen working directory, argument vector and extra
// environment, and collects its exit status and output. For tests that need a fresh process (the
// runtime layout and the process entry can run only once per process).

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tovarin::test_support {

struct ChildResult {
    int exitStatus = -1; // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::filesystem::path program; // the file to execute
    std::vector<std::string> args; // the full argument vector, program name first
    std::filesystem::path workingDirectory;
    // Removed first, then set.
    std::vector<std::string> unsetEnv;
    std::vector<std::pair<std::string, std::string>> setEnv;
    // Removes the working directory after entering it, so the child cannot read it.
    bool removeWorkingDirectory = false;
    // Where the child's output is collected (two files are created there).
    std::filesystem::path scratchDirectory;
};

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline ChildResult runChild(const ChildOptions& options) {
    const std::filesystem::path outPath = options.scratchDirectory / "child-stdout.txt";
    const std::filesystem::path errPath = options.scratchDirectory / "child-stderr.txt";
    std::vector<std::string> args = options.args;
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) {
            ::_exit(120);
        }
        if (::chdir(options.workingDirectory.c_str()) != 0) {
            ::_exit(121);
        }
        if (options.removeWorkingDirectory && ::rmdir(options.workingDirectory.c_str()) != 0) {
            ::_exit(122);
        }
        for (const std::string& key : options.unsetEnv) {
            ::unsetenv(key.c_str());
        }
        for (const auto& [key, value] : options.setEnv) {
            ::setenv(key.c_str(), value.c_str(), 1);
        }
        ::execv(options.program.c_str(), argv.data());
        ::_exit(123);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    ChildResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readWholeFile(outPath);
    result.err = readWholeFile(errPath);
    return result;
}

} // namespace tovarin::test_support
