// The parsed form of the repository's real style sheets (its pages' and apps' CSS, and the CSS
// frameworks when installed) against digests recorded from an earlier build of the parser: a
// change meant to make parsing cheaper must not change a single rule, selector or declaration.
// Record again (only after a change meant to alter the parsed form) with
// TOVARIN_RECORD_SHEET_DIGESTS=1; the sheets are the ones listed in the digest file.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CSS/Cascade/StyleSheet.h"

namespace {

namespace fs = std::filesystem;
using namespace ui_web::css;

// A full dump of the parsed form: every field the cascade reads, numbers at full precision.
class Dump {
public:
    // Grows with every call, so each sheet needs a fresh Dump. The recorded digests are taken over
    // this text: changing a field, its order or a separator changes them all, even when the parser
    // has not changed.
    std::string text;

    void values(const ComponentValues& list) {
        text += '[';
        for (const ComponentValue& cv : list)
            value(cv);
        text += ']';
    }
    void selectors(const SelectorList* list) {
        // A missing list writes `null;` and an empty one `{}`, so the two cannot be confused.
        if (!list)
            return put("null");
        text += '{';
        for (const ComplexSelector& c : *list) {
            // Enums are written as numbers, so inserting an enumerator in the middle also changes
            // the digests.
            put("cx", int(c.pseudoElement), int(c.leadingCombinator), c.specificity, c.usesHas, c.usesHost);
            for (uint32_t h : c.ancestorHashes)
                put("h", h);
            selectors(c.slottedArgument.get());
            for (const Compound& compound : c.compounds) {
                put("cp", int(compound.combinator));
                for (const SimpleSelector& s : compound.simples) {
                    put("s", int(s.type), int(s.match), int(s.attributeCase), int(s.pseudo), s.a, s.b,
                        s.relativeArgument);
                    // A present namespace is written with a leading `+` and an absent one as `-`,
                    // which keeps an empty namespace apart from none.
                    str(s.name), str(s.lowerName), str(s.ns ? "+" + *s.ns : "-"), str(s.value);
                    selectors(s.argument.get());
                }
            }
        }
        text += '}';
    }
    void block(const DeclarationBlock* b) {
        if (!b)
            return put("null");
        put("b", b->hasImportant, b->hasNormal);
        str(b->baseUrl);
        for (const PropertyDeclaration& d : b->declarations) {
            put("d", d.custom, int(d.id), int(d.wide), d.important, d.hasVar, d.inlineSide);
            str(d.customName), str(d.rawText), str(d.pendingShorthand);
            values(d.value);
            for (const std::string& v : d.varNames)
                str(v);
        }
    }
    void declarations(const std::vector<Declaration>& list) {
        for (const Declaration& d : list) {
            put("dd", d.important);
            str(d.name), str(d.rawValue);
            values(d.value);
        }
    }
    void rules(const std::vector<CssRule>& list) {
        for (const CssRule& r : list) {
            // The leading newline puts each rule on a line of its own, nested ones included, which
            // makes two dumps easy to compare by line.
            put("\nr", int(r.type), r.supported);
            str(r.name);
            selectors(r.selectors.get());
            block(r.block.get());
            values(r.condition);
            for (const std::string& n : r.layerNames)
                str(n);
            for (const Keyframe& k : r.keyframes) {
                for (double o : k.offsets)
                    num(o);
                block(k.block.get());
            }
            declarations(r.descriptors);
            if (r.scope) {
                put("scope");
                selectors(r.scope->start.get()), selectors(r.scope->end.get());
                // Only the presence of a parent scope is written, not its contents.
                put("parent", r.scope->parent != nullptr);
            }
            if (r.container) {
                put("container", r.container->inlineAxis, r.container->blockAxis);
                str(r.container->name);
                values(r.container->condition);
            }
            // The parentheses are written even when there are no children. They show where nesting
            // ends, so a child cannot read like the next sibling.
            text += '(';
            rules(r.children);
            text += ')';
        }
    }

private:
    void value(const ComponentValue& cv) {
        const Token& t = cv.token;
        put("v", int(cv.kind), int(t.type), t.integer, t.hashIsId, t.signPresent, uint32_t(t.delim));
        num(t.number);
        str(t.value);
        // Functions and blocks recurse through values; a component without children writes no
        // brackets at all.
        if (!cv.children.empty())
            values(cv.children);
    }
    // Writes the tag, each field after a space, then a semicolon: put("b", true, false) gives `b 1
    // 0;`. Floating-point values go through num instead, because to_string would cut them to six
    // decimals.
    template <typename... Ts> void put(const char* tag, Ts... fields) {
        text += tag;
        ((text += ' ', text += std::to_string(fields)), ...);
        text += ';';
    }
    void num(double v) {
        char buffer[40];
        // Seventeen significant digits identify any double exactly, so even a change in the last
        // bit shows. The longest result is about 25 characters and fits the buffer.
        std::snprintf(buffer, sizeof buffer, "%.17g;", v);
        text += buffer;
    }
    // The length prefix keeps neighbouring strings apart even when they contain separators: `a;b`
    // is written as `3:a;b;`.
    void str(const std::string& s) { text += std::to_string(s.size()) + ':' + s + ';'; }
};

// 64-bit FNV-1a: XOR in a byte, then multiply, wrapping at 64 bits. Reading bytes as unsigned
// matters, since a negative char would be sign-extended and alter the high bits.
uint64_t fnv1a(const std::string& s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

const fs::path kTestsDir = TOVARIN_STYLE_TESTS_DIR;
// These constants are initialized in the order they are written, so kTestsDir has to stay above
// the two built from it.
const fs::path kRepo = kTestsDir / "../../../..";
const fs::path kDigests = kTestsDir / "expectations/sheet-corpus-digests.txt";

fs::path frameworksDir() {
    const char* env = std::getenv("TOVARIN_CSS_FRAMEWORKS");
    const char* home = std::getenv("HOME");
    return env ? fs::path(env)
               : fs::path(home ? home : "/root") / ".cache/tovarin-deps/css-frameworks/node_modules";
}

bool readFile(const fs::path& path, std::string& out) {
    // On failure the output string is left untouched and only the return value tells, so an empty
    // file still counts as read.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// "path" is a CSS file; "path#n" the n-th <style> element of a page. "frameworks:" paths lie under
// the installed frameworks.
bool loadSheet(const std::string& name, std::string& css) {
    std::string path = name;
    int styleIndex = -1;
    // The last `#` splits the name, and what follows must be a number because stoi throws
    // otherwise. Counting starts at 0, so `page#1` is the second style element.
    if (size_t hash = name.rfind('#'); hash != std::string::npos) {
        path = name.substr(0, hash);
        styleIndex = std::stoi(name.substr(hash + 1));
    }
    fs::path file = path.rfind("frameworks:", 0) == 0 ? frameworksDir() / path.substr(11) : kRepo / path;
    std::string text;
    if (!readFile(file, text))
        return false;
    if (styleIndex < 0) {
        css = std::move(text);
        return true;
    }
    // Searches the page as plain, case-sensitive text and does not parse the HTML. If the page has
    // too few style elements, or one is not closed, the result is false.
    size_t at = 0;
    for (int i = 0;; ++i) {
        at = text.find("<style", at);
        if (at == std::string::npos)
            return false;
        size_t open = text.find('>', at), close = text.find("</style>", at);
        if (open == std::string::npos || close == std::string::npos)
            return false;
        if (i == styleIndex) {
            css = text.substr(open + 1, close - open - 1);
            return true;
        }
        // Continues from the closing tag, which cannot match `<style` because of its slash, so
        // each element is counted once.
        at = close;
    }
}

// One line of the digest file: sheet name, hash of the dump and number of top-level rules.
struct Entry {
    std::string name;
    uint64_t digest = 0;
    size_t rules = 0;
};

std::vector<Entry> readDigests() {
    std::vector<Entry> entries;
    // A missing file simply yields no entries, and the size check at the start of the test then
    // fails.
    std::ifstream in(kDigests);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Entry e;
        std::string digest;
        // Fields are split at whitespace, so a sheet's name cannot contain spaces.
        fields >> e.name >> digest >> e.rules;
        e.digest = std::strtoull(digest.c_str(), nullptr, 16);
        entries.push_back(e);
    }
    return entries;
}

TEST(SheetCorpus, EveryListedSheetParsesAsTheRecordedParserParsedIt) {
    std::vector<Entry> entries = readDigests();
    ASSERT_GT(entries.size(), 30u) << kDigests;
    // Only the variable's presence counts, so even a value of 0 turns recording on.
    const bool record = std::getenv("TOVARIN_RECORD_SHEET_DIGESTS") != nullptr;
    const bool frameworks = fs::exists(frameworksDir());
    size_t checked = 0;
    for (Entry& e : entries) {
        SCOPED_TRACE(e.name);
        // A skipped entry keeps the digest and count it was read with, so recording without the
        // frameworks installed writes their old lines back unchanged.
        if (e.name.rfind("frameworks:", 0) == 0 && !frameworks)
            continue; // not installed here
        std::string css;
        // A sheet that cannot be loaded ends the test here, before the digest file is opened for
        // writing, so a failed recording leaves the old file as it was.
        ASSERT_TRUE(loadSheet(e.name, css));
        auto sheet = parseStyleSheet(css, "http://example.com/dir/", Origin::Author);
        ASSERT_TRUE(sheet);
        Dump dump;
        dump.rules(sheet->rules);
        // Namespaces are held by the sheet, not by its rules, so they are added to the dump
        // separately.
        for (const auto& [prefix, uri] : sheet->namespaces.prefixes)
            dump.text += "\nns " + prefix + ' ' + uri;
        if (sheet->namespaces.defaultNamespace)
            dump.text += "\nns* " + *sheet->namespaces.defaultNamespace;
        if (record) {
            e.digest = fnv1a(dump.text);
            e.rules = sheet->rules.size();
        } else {
            EXPECT_EQ(sheet->rules.size(), e.rules);
            EXPECT_EQ(fnv1a(dump.text), e.digest) << "the parsed form differs";
        }
        ++checked;
    }
    // Skipped sheets do not count, so the test cannot pass by checking next to nothing: at least
    // 31 must really have been parsed.
    EXPECT_GT(checked, 30u);
    if (!record)
        return;
    // Opening the file empties it. The entries go back in the order they were read, under this one
    // header line; other comment lines are not carried over.
    std::ofstream out(kDigests);
    out << "# sheet, digest of its parsed form, top-level rules (SheetCorpusTest.cpp)\n";
    for (const Entry& e : entries) {
        char digest[24];
        // Sixteen hex digits with leading zeros, which readDigests reads back in base 16.
        std::snprintf(digest, sizeof digest, "%016" PRIx64, e.digest);
        out << e.name << ' ' << digest << ' ' << e.rules << '\n';
    }
}

} // namespace
