/*
 * Loads test data without reporting errors: a file that cannot be opened reads as an empty string,
 * which in turn decodes to no floats.
 */
#pragma once

// Reading the recorded test data: files, and float samples stored as base64.

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace audio::web::testing {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Characters outside the alphabet, such as line breaks and '=' padding, are skipped, and bytes
// short of a whole float are dropped. The bytes are taken in the machine's own order: "AACAPw=="
// gives 00 00 80 3F, 1.0 on a little-endian machine.
inline std::vector<float> base64Floats(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) {
            continue;
        }
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

} // namespace audio::web::testing
