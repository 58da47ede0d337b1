/*
 * Swaps the process-wide settings that configuration loading depends on for private ones, and puts
 * them back when the object dies. The constructor saves the working directory and the matching
 * variables, clears those variables, then creates a temporary tree with a home and a discovery
 * root; the destructor undoes this. Environment, working directory and discovery root belong to
 * the whole process, so only one object may be alive at a time: the destructor clears the root and
 * does not bring back an earlier one.
 */
#include "TestEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

// POSIX leaves the declaration of this array to the program.
extern char** environ;

namespace tovarin::config_test {

namespace {

bool isConfigVariable(std::string_view name) {
    return name.starts_with("TOVARIN_") || name == "HOME" || name == "XDG_STATE_HOME" ||
           name == "XDG_CACHE_HOME" || name.starts_with("MESA_SHADER_CACHE_") || name == "OPENAI_API_KEY" ||
           name == "FLUTTER_ROOT";
}

} // namespace

ScopedConfigEnvironment::ScopedConfigEnvironment() {
    savedCwd_ = std::filesystem::current_path();

    // Names are collected first because unsetenv changes the array being walked. They are copied
    // into strings since the views point into that same storage.
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (isConfigVariable(name)) {
            names.emplace_back(name);
        }
    }
    for (const std::string& name : names) {
        // Copies the value before the variable is removed; getenv returns only a pointer into the
        // environment.
        savedVariables_.emplace_back(name, std::getenv(name.c_str()));
        ::unsetenv(name.c_str());
    }

    std::string pattern = (std::filesystem::temp_directory_path() / "tovarin-config-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern then
    // holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(root());
    set("HOME", (dir_ / "home").string());
    Config::setEnvDiscoveryRoot(root());
}

ScopedConfigEnvironment::~ScopedConfigEnvironment() {
    // The error_code overloads keep a failed cleanup from throwing out of the destructor. The
    // working directory is restored first, so the process is not inside the tree when it is
    // removed.
    std::error_code ignored;
    std::filesystem::current_path(savedCwd_, ignored);

    // Removes what the test set, including the temporary HOME. Restoring alone would leave behind
    // variables that did not exist before.
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (isConfigVariable(name)) {
            names.emplace_back(name);
        }
    }
    for (const std::string& name : names) {
        ::unsetenv(name.c_str());
    }
    for (const auto& [name, value] : savedVariables_) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    Config::clearEnvDiscoveryRoot();
    std::filesystem::remove_all(dir_, ignored);
}

void ScopedConfigEnvironment::set(const std::string& key, const std::string& value) {
    ::setenv(key.c_str(), value.c_str(), 1);
}

void ScopedConfigEnvironment::unset(const std::string& key) {
    ::unsetenv(key.c_str());
}

std::filesystem::path ScopedConfigEnvironment::writeFile(const std::filesystem::path& relative,
                                                         const std::string& content) const {
    const std::filesystem::path file = dir_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // Binary mode writes line ends exactly as given, and truncation makes a second write replace
    // the first.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("could not write " + file.string());
    }
    return file;
}

void ScopedConfigEnvironment::writeEnvFile(const std::string& content) const {
    // The folder must stay the same as in root(), where discovery looks.
    writeFile(std::filesystem::path("root") / ".env", content);
}

} // namespace tovarin::config_test
