/*
 * Builds the default logger of the process from a console sink and, if the file can be opened, a
 * file sink. A file failure is kept in the result instead of being thrown, and is reported only
 * after the logger is installed, so that the warning goes through the new console sink.
 */
#include "tovarin/app/Logging.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dup_filter_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <vector>

namespace tovarin::app {

namespace {

constexpr std::chrono::seconds kDuplicateWindow{3};

} // namespace

LoggingSetup setupProcessLogging(const std::string& name, const std::filesystem::path& logFilePath, bool debug) {
    LoggingSetup result;

    // Only the console is filtered: the file keeps every line for bug reports.
    auto console = std::make_shared<spdlog::sinks::dup_filter_sink_mt>(kDuplicateWindow);
    console->add_sink(std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic));

    // Holds the path as given, so the result still names the intended file if making it absolute
    // throws.
    std::filesystem::path absolute = logFilePath;
    std::shared_ptr<spdlog::sinks::basic_file_sink_mt> file;
    try {
        absolute = std::filesystem::absolute(logFilePath);
        if (absolute.has_parent_path()) std::filesystem::create_directories(absolute.parent_path());
        // The true argument truncates: a log left at the same path by an earlier run is
        // overwritten.
        file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(absolute.string(), true);
    } catch (const std::exception& error) {
        result.fileError = error.what();
    }

    std::vector<spdlog::sink_ptr> sinks{console};
    if (file) sinks.push_back(file);
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    const spdlog::level::level_enum level = debug ? spdlog::level::debug : spdlog::level::info;
    logger->set_level(level);
    // Flushing at the logger's own level means each accepted line is flushed at once, at some cost
    // in speed.
    logger->flush_on(level);
    spdlog::set_default_logger(logger);
    spdlog::set_level(level);

    if (result.fileError) {
        spdlog::warn("File logging unavailable; console logging remains active: {}", *result.fileError);
    }
    result.logFilePath = std::move(absolute);
    return result;
}

} // namespace tovarin::app
