#pragma once

// The process-wide logger of the base application: a coloured console behind a 3-second duplicate
// filter and, beside it, an unfiltered log file opened with truncation. A log file that cannot be
// opened leaves the console alone and logs why.

#include <filesystem>
#include <optional>
#include <string>

namespace tovarin::app {

struct LoggingSetup {
    std::filesystem::path logFilePath;   // absolute, even when the file could not be opened
    std::optional<std::string> fileError; // why file logging is unavailable
};

// Installs the logger named `name` as spdlog's default (level info, or debug with `debug`; every
// message at or above the level flushed at once). A relative path resolves against the working
// directory; missing parent directories are created. Replaces an earlier default logger.
LoggingSetup setupProcessLogging(const std::string& name, const std::filesystem::path& logFilePath, bool debug);

} // namespace tovarin::app
