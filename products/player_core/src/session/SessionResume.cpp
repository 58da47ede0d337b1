/*
 * Gives session end reasons and launch errors fixed text names, and reduces free-form detail text
 * to one short line in which recognised absolute paths become a placeholder. The reduction is a
 * single left-to-right scan: at each position it asks whether a path starts there, then whether
 * the bytes are blank or control characters, and otherwise copies one byte. The size limit is
 * applied once, to the finished text. No state survives a call.
 */
#include "tovarin/player_core/SessionTypes.h"

#include <algorithm>

namespace tovarin::player_core {
namespace {

constexpr std::size_t kMaxDetailBytes = 300;

bool isCSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isCLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Looks one byte back as well as ahead. A leading slash or double backslash counts only at the
// start of the text or after a blank, quote, '(', '=' or '[', so "and/or" is left alone while
// "(/tmp" matches at its slash.
bool isAbsolutePathStart(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return false;
    }
    bool boundary = pos == 0;
    if (!boundary) {
        const unsigned char before = static_cast<unsigned char>(text[pos - 1]);
        boundary = isCSpace(before) || before == '"' || before == '\'' || before == '(' || before == '=' || before == '[';
    }
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (pos + 2 < text.size()) {
        if (isCLetter(c)) {
            return text[pos + 1] == ':' && (text[pos + 2] == '/' || text[pos + 2] == '\\');
        }
        if (c == '/') {
            return boundary;
        }
        if (c == '\\') {
            return boundary && text[pos + 1] == '\\';
        }
        return false;
    }
    // With fewer than three bytes left there is no room for a drive prefix, so only a slash is
    // still accepted, as in "in /a".
    return c == '/' && boundary;
}

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The longest prefix of at most `limit` bytes that splits no well-formed UTF-8 sequence.
std::size_t utf8PrefixLength(const std::string& text, std::size_t limit) {
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        std::size_t need = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
        }
        // A stray, malformed or cut-off sequence advances by a single byte, so the loop makes
        // progress on any input.
        std::size_t unit = 1;
        if (need != 0 && at + need < text.size()) {
            bool whole = true;
            for (std::size_t k = 1; whole && k <= need; ++k) {
                whole = isContinuation(static_cast<unsigned char>(text[at + k]));
            }
            if (whole) {
                unit = need + 1;
            }
        }
        // With a limit of 300, a two-byte character starting at offset 299 would end at 301, so
        // the loop stops and 299 is returned.
        if (at + unit > limit) {
            break;
        }
        at += unit;
    }
    return at;
}

} // namespace

std::string_view sessionEndReasonName(SessionEndReason reason) noexcept {
    switch (reason) {
    case SessionEndReason::UserExit:
        return "user-exit";
    case SessionEndReason::BootFailed:
        return "boot-failed";
    case SessionEndReason::Crash:
        return "crash";
    }
    // Reached when the value matches no enumerator, for example after a cast from a number.
    return "unknown";
}

std::string_view launchErrorCodeName(LaunchErrorCode code) noexcept {
    switch (code) {
    case LaunchErrorCode::NotInstalled:
        return "NOT_INSTALLED";
    case LaunchErrorCode::AlreadyLaunching:
        return "ALREADY_LAUNCHING";
    case LaunchErrorCode::SignInRequired:
        return "SIGN_IN_REQUIRED";
    case LaunchErrorCode::Unknown:
        break;
    }
    return "UNKNOWN";
}

// Returns nullopt both for an empty first line and for one that holds only blanks and control
// characters, so a returned string is never empty. Text after the first CR or LF is ignored.
std::optional<std::string> sanitizeResumeDetail(std::string_view input) {
    const std::size_t lineEnd = input.find_first_of("\r\n");
    const std::string_view text = input.substr(0, lineEnd);
    if (text.empty()) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(std::min(text.size(), kMaxDetailBytes));
    bool pendingSpace = false;
    // Blanks are not written when met but remembered in pendingSpace, and come out as one space
    // before the next token. That drops leading and trailing blanks and collapses runs. The flag
    // is not cleared here, so callers that go on scanning must clear it.
    const auto emit = [&](std::string_view token) {
        if (pendingSpace && !out.empty()) {
            out.push_back(' ');
        }
        out.append(token);
    };
    std::size_t j = 0;
    while (j < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[j]);
        // A quoted path may contain spaces, so it runs to the matching quote and the quotes vanish
        // with it: open "/a b" now becomes open [path] now. Without a closing quote the rest of
        // the line is dropped.
        if ((c == '"' || c == '\'') && isAbsolutePathStart(text, j + 1)) {
            emit("[path]");
            const std::size_t close = text.find(static_cast<char>(c), j + 1);
            if (close == std::string_view::npos) {
                break;
            }
            pendingSpace = false;
            j = close + 1;
            continue;
        }
        if (c == '[' && isAbsolutePathStart(text, j + 1)) {
            emit("[path]");
            const std::size_t close = text.find(']', j + 1);
            if (close == std::string_view::npos) {
                break;
            }
            pendingSpace = false;
            j = close + 1;
            continue;
        }
        if (isAbsolutePathStart(text, j)) {
            emit("[path]");
            std::size_t k = j;
            while (k < text.size()) {
                const unsigned char e = static_cast<unsigned char>(text[k]);
                if (isCSpace(e) || e == ')' || e == ',' || e == ';' || e == ']') {
                    break;
                }
                ++k;
            }
            // The delimiter at k is not consumed. The next round handles it, so "(/tmp/x)" becomes
            // "([path])".
            if (k == text.size()) {
                break;
            }
            pendingSpace = false;
            j = k;
            continue;
        }
        if (c == 0xC2 && j + 1 < text.size()) {
            const unsigned char next = static_cast<unsigned char>(text[j + 1]);
            // C2 80 to C2 9F encode the C1 control characters U+0080 to U+009F, which are treated
            // like blanks.
            if (next >= 0x80 && next <= 0x9F) {
                pendingSpace = true;
                j += 2;
                continue;
            }
        }
        if (c == 0xE2 && j + 2 < text.size()) {
            const unsigned char b1 = static_cast<unsigned char>(text[j + 1]);
            const unsigned char b2 = static_cast<unsigned char>(text[j + 2]);
            // These ranges are the bidirectional formatting characters U+202A to U+202E and U+2066
            // to U+2069, which can reorder displayed text.
            if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
                pendingSpace = true;
                j += 3;
                continue;
            }
        }
        if (isCSpace(c) || c < 0x20 || c == 0x7F) {
            pendingSpace = true;
            ++j;
            continue;
        }
        // Multi-byte characters pass through one byte at a time; clearing the flag after the first
        // byte keeps a space from landing inside them.
        emit(std::string_view(&text[j], 1));
        pendingSpace = false;
        ++j;
    }
    if (out.empty()) {
        return std::nullopt;
    }
    if (out.size() > kMaxDetailBytes) {
        out.resize(utf8PrefixLength(out, kMaxDetailBytes));
    }
    return out;
}

} // namespace tovarin::player_core
