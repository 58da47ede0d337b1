// Descriptor snapshots for the web-font tests.
#pragma once

#include <string>
#include <vector>

// The string fields for weight, unicode, oblique and stretch are raw JSON, so a test can write
// invalid ranges. Tests fill the fields by position, so a new field belongs at the end.
struct WebFaceSpec {
    std::string id;
    std::string family = "Game";
    std::string weight = "[400,400]";
    std::string display = "swap";
    int style = 0;
    long long scope = -1;
    std::string unicode = "[[0,1114111]]";
    std::string oblique = "[0,0]";
    std::string stretch = "[100,100]";
};

// Values are inserted without escaping, so ids and family names must not contain quotes or
// backslashes. No faces gives "[]".
inline std::string snapshotJson(const std::vector<WebFaceSpec>& faces) {
    std::string out = "[";
    for (size_t i = 0; i < faces.size(); ++i) {
        const auto& f = faces[i];
        if (i)
            out += ",";
        out += "{\"id\":\"" + f.id + "\",\"scope\":" + std::to_string(f.scope) +
               ",\"baseUrl\":\"app://g/\",\"family\":\"" + f.family + "\",\"sources\":[{\"url\":\"" + f.id +
               ".woff2\",\"tech\":0}],\"weight\":" + f.weight + ",\"stretch\":" + f.stretch +
               ",\"style\":" + std::to_string(f.style) + ",\"oblique\":" + f.oblique +
               ",\"unicode\":" + f.unicode + ",\"display\":\"" + f.display + "\"}";
    }
    return out + "]";
}
