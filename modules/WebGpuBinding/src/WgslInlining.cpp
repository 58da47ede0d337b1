#include "WgslInlining.h"

#include <unordered_map>
#include <vector>

namespace tovarin::webgpu {
namespace {

constexpr std::uint64_t kSaturated = std::uint64_t{1} << 63;

// Identifiers may be written in any script: every byte of a UTF-8 sequence past ASCII is taken as
// part of one (outside comments WGSL has such text only in identifiers).
bool identifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool identifierPart(char c) {
    return identifierStart(c) || (c >= '0' && c <= '9');
}

// Identifiers and single punctuation characters; comments (block comments nest in WGSL), blanks and
// numbers are skipped, which is enough to find declarations and calls.
std::vector<std::string_view> tokens(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            std::size_t depth = 0;
            do {
                if (s.compare(i, 2, "/*") == 0) {
                    ++depth;
                    i += 2;
                } else if (s.compare(i, 2, "*/") == 0) {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (depth != 0 && i < s.size());
        } else if (identifierStart(c)) {
            const std::size_t start = i;
            while (i < s.size() && identifierPart(s[i]))
                ++i;
            out.push_back(s.substr(start, i - start));
        } else if (c >= '0' && c <= '9') {
            while (i < s.size() && (identifierPart(s[i]) || s[i] == '.'))
                ++i;
        } else if (c == '{' || c == '}' || c == '(' || c == ')' || c == '@' || c == ';') {
            out.push_back(s.substr(i, 1));
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

struct Function {
    std::vector<std::string_view> callees; // one entry per call site
    bool entryPoint = false;
    std::uint64_t inlined = 0;
    int visit = 0; // 0 not yet, 1 in progress, 2 done
};

std::uint64_t addSaturated(std::uint64_t a, std::uint64_t b) {
    return a >= kSaturated - b ? kSaturated : a + b;
}

// Calls made by `name` with every callee inlined, walked with a stack of its own so that no chain of
// calls, however long, runs out of the thread's. WGSL has no recursion; a cycle adds nothing.
std::uint64_t inlinedCalls(std::unordered_map<std::string_view, Function>& functions, std::string_view name) {
    struct Frame {
        Function* function;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    const auto enter = [&](Function& f) {
        if (f.visit == 0) {
            f.visit = 1;
            f.inlined = 0;
            stack.push_back(Frame{&f});
        }
    };
    enter(functions.at(name));
    while (!stack.empty()) {
        Frame& top = stack.back();
        Function& f = *top.function;
        if (top.next < f.callees.size()) {
            Function& callee = functions.at(f.callees[top.next]);
            if (callee.visit == 0) {
                enter(callee); // `top` may move; the callee is added to it once it is done
                continue;
            }
            f.inlined = addSaturated(f.inlined, addSaturated(1, callee.visit == 2 ? callee.inlined : 0));
            ++top.next;
            continue;
        }
        f.visit = 2;
        stack.pop_back();
    }
    return functions.at(name).inlined;
}

} // namespace

std::uint64_t wgslInlinedCallCount(std::string_view source) {
    const std::vector<std::string_view> t = tokens(source);
    std::unordered_map<std::string_view, Function> functions;
    struct Body {
        std::string_view name;
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Body> bodies;
    // 1. Declarations: `fn name (...) ... { body }`, with the stage attribute before `fn`.
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] != "fn" || !identifierStart(t[i + 1][0]))
            continue;
        // The attributes before `fn`, each `@name` with optional arguments, read backwards.
        bool entry = false;
        for (std::size_t k = i; k > 0;) {
            std::size_t j = k;
            if (t[j - 1] == ")") {
                std::size_t depth = 0;
                do {
                    --j;
                    if (t[j] == ")")
                        ++depth;
                    if (t[j] == "(")
                        --depth;
                } while (depth != 0 && j > 0);
            }
            if (j < 2 || t[j - 2] != "@")
                break;
            const std::string_view attribute = t[j - 1];
            entry = entry || attribute == "compute" || attribute == "vertex" || attribute == "fragment";
            k = j - 2;
        }
        std::size_t open = i + 2;
        while (open < t.size() && t[open] != "{")
            ++open;
        std::size_t depth = 0;
        std::size_t close = open;
        for (; close < t.size(); ++close) {
            if (t[close] == "{")
                ++depth;
            if (t[close] == "}" && --depth == 0)
                break;
        }
        Function& f = functions[t[i + 1]];
        f.entryPoint = f.entryPoint || entry;
        bodies.push_back(Body{t[i + 1], open, close});
        i = close < t.size() ? close : t.size();
    }
    // 2. Call sites: a declared function's name followed by `(`.
    for (const Body& body : bodies) {
        std::vector<std::string_view> callees;
        for (std::size_t k = body.begin; k + 1 < body.end && k + 1 < t.size(); ++k) {
            if (t[k + 1] == "(" && functions.count(t[k]) != 0)
                callees.push_back(t[k]);
        }
        auto& list = functions.at(body.name).callees;
        list.insert(list.end(), callees.begin(), callees.end());
    }
    // 3. The largest entry point.
    std::uint64_t most = 0;
    for (auto& [name, f] : functions) {
        if (f.entryPoint) {
            const std::uint64_t calls = inlinedCalls(functions, name);
            most = calls > most ? calls : most;
        }
    }
    return most;
}

} // namespace tovarin::webgpu
