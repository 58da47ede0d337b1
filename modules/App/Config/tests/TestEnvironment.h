#pragma once

// A clean, private environment for configuration tests: every variable the configuration reads is
// cleared for the duration of a test and restored afterwards, HOME points into a temporary directory,
// and `.env` discovery is rooted in an empty directory of its own.

#include "tovarin/config/Config.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::config_test {

class ScopedConfigEnvironment {
public:
    ScopedConfigEnvironment();
    ~ScopedConfigEnvironment();
    ScopedConfigEnvironment(const ScopedConfigEnvironment&) = delete;
    ScopedConfigEnvironment& operator=(const ScopedConfigEnvironment&) = delete;

    void set(const std::string& key, const std::string& value);
    void unset(const std::string& key);

    // Temporary directory of this test; removed at the end.
    const std::filesystem::path& dir() const { return dir_; }
    // The discovery root (initially without a `.env`).
    std::filesystem::path root() const { return dir_ / "root"; }

    // Writes `content` to `dir() / relative`, creating parent directories.
    std::filesystem::path writeFile(const std::filesystem::path& relative, const std::string& content) const;
    // Writes `root()/.env`.
    void writeEnvFile(const std::string& content) const;

    std::unique_ptr<Config> load() const { return Config::loadFresh(); }

private:
    std::filesystem::path dir_;
    std::filesystem::path savedCwd_;
    std::vector<std::pair<std::string, std::string>> savedVariables_;
};

} // namespace tovarin::config_test
