/*
 * Turns launch errors and session end reasons into fixed names, and cleans free text for display
 * as a resume detail. The cleaning keeps the first line, folds control characters and blanks to
 * single spaces, replaces absolute paths with a marker and limits the length. Folding comes first,
 * because the path search relies on plain spaces as boundaries.
 */
#include "tovarin/player_core/LauncherSupervisorServices.h"

#include <cstdint>

namespace tovarin::player_core {

std::string_view launchErrorCodeName(LaunchErrorCode code) noexcept {
    // Cases go by numeric value, so reordering the enumerators would silently change the names.
    // Values outside the listed ones get the default name.
    switch (static_cast<std::uint32_t>(code)) {
    case 0:
        return "NOT_INSTALLED";
    case 1:
        return "ALREADY_LAUNCHING";
    case 2:
        return "SIGN_IN_REQUIRED";
    default:
        return "UNKNOWN";
    }
}

std::string_view sessionEndReasonName(SessionEndReason reason) noexcept {
    switch (static_cast<std::uint32_t>(reason)) {
    case 0:
        return "user-exit";
    case 1:
        return "boot-failed";
    case 2:
        return "crash";
    default:
        return "unknown";
    }
}

namespace {

// Bytes of the UTF-8 sequence starting at `text[i]` that fold to one space: C0 and C1 controls,
// white space and the bidirectional embedding, override and isolate controls; 0 otherwise.
std::size_t foldedLength(std::string_view text, std::size_t i) {
    // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and pass the
    // test for control characters below.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || byte == ' ') {
        return 1;
    }
    if (byte == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        // U+0080 to U+009F are encoded as C2 80 to C2 9F, and the no-break space U+00A0 as C2 A0.
        if ((next >= 0x80 && next <= 0x9F) || next == 0xA0) {
            return 2;
        }
    }
    if (byte == 0xE2 && i + 2 < text.size()) {
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        const auto b2 = static_cast<unsigned char>(text[i + 2]);
        // U+202A..U+202E embeddings and overrides, U+2066..U+2069 isolates, U+2028/2029 separators.
        if (b1 == 0x80 && b2 >= 0xA8 && b2 <= 0xAE) {
            return 3;
        }
        if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) {
            return 3;
        }
    }
    return 0;
}

bool startsAbsolutePath(std::string_view text, std::size_t i) {
    if (text[i] == '/') {
        return true;
    }
    // substr shortens itself at the end of the text, so a single trailing backslash simply fails
    // to match.
    if (text.substr(i, 2) == "\\\\") {
        return true;
    }
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return letter && i + 2 < text.size() && text[i + 1] == ':' && (text[i + 2] == '/' || text[i + 2] == '\\');
}

// A path is looked for only at the start or after one of these characters, so the slash in
// "and/or" is left alone.
bool pathBoundary(char previous) {
    return previous == ' ' || previous == '"' || previous == '\'' || previous == '(' || previous == '=' ||
           previous == '[';
}

} // namespace

std::optional<std::string> sanitizeResumeDetail(std::string_view text) {
    const std::size_t lineEnd = text.find_first_of("\r\n");
    // Without a line break lineEnd is npos, and substr then takes the whole text.
    const std::string_view line = text.substr(0, lineEnd);
    std::string folded;
    for (std::size_t i = 0; i < line.size();) {
        if (const std::size_t run = foldedLength(line, i); run != 0) {
            // Adds a space only after other text, so leading blanks vanish and a run of blanks
            // becomes one.
            if (!folded.empty() && folded.back() != ' ') {
                folded.push_back(' ');
            }
            i += run;
            continue;
        }
        folded.push_back(line[i]);
        ++i;
    }
    while (!folded.empty() && folded.back() == ' ') {
        folded.pop_back();
    }
    std::string cleaned;
    for (std::size_t i = 0; i < folded.size();) {
        const bool boundary = i == 0 || pathBoundary(folded[i - 1]);
        if (boundary && startsAbsolutePath(folded, i)) {
            cleaned += "[path]";
            // Skips to the next blank, quote or closing bracket, which is kept: "open
            // '/data/a.txt' failed" becomes "open '[path]' failed".
            while (i < folded.size() && folded[i] != ' ' && folded[i] != '"' && folded[i] != '\'' &&
                   folded[i] != ')' && folded[i] != ']') {
                ++i;
            }
            continue;
        }
        cleaned.push_back(folded[i]);
        ++i;
    }
    if (cleaned.size() > 300) {
        std::size_t cut = 300;
        // The limit is in bytes, so the cut backs up over UTF-8 continuation bytes. If a two-byte
        // character fills bytes 299 and 300, the cut moves to 299 and the whole character is
        // dropped.
        while (cut > 0 && (static_cast<unsigned char>(cleaned[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        cleaned.resize(cut);
        while (!cleaned.empty() && cleaned.back() == ' ') {
            cleaned.pop_back();
        }
    }
    if (cleaned.empty()) {
        return std::nullopt;
    }
    return cleaned;
}

} // namespace tovarin::player_core
