/*
 * The constructor makes a trace-level logger with a storing sink the default, and the destructor
 * reinstates the logger it saved. Nested objects must end innermost first, since each one restores
 * what it found.
 */
#pragma once

// Takes the default logger's lines, every level, for one scope and puts the old logger back.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::testing {

class LogLines {
public:
    LogLines() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("test-lines", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogLines() { spdlog::set_default_logger(previous_); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // A copy, since lines may arrive from other threads while the test reads.
    [[nodiscard]] std::vector<std::string> lines() const {
        const std::lock_guard lock(sink_->linesMutex);
        return sink_->lines;
    }

    [[nodiscard]] std::size_t count(std::string_view fragment) const {
        const std::vector<std::string> taken = lines();
        // Counts matching lines, not occurrences: a line holding the fragment twice adds one, and
        // an empty fragment matches every line.
        return static_cast<std::size_t>(std::count_if(taken.begin(), taken.end(), [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        }));
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        // Separate from the mutex base_sink holds around sink_it_, which is protected there, so
        // that lines() can lock out writers too.
        mutable std::mutex linesMutex;
        std::vector<std::string> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            const std::lock_guard lock(linesMutex);
            // The payload is a view of the bare message, without time or level, so the text is
            // copied.
            lines.emplace_back(message.payload.data(), message.payload.size());
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

} // namespace tovarin::testing
