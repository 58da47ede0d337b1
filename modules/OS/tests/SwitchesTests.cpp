/*
 * Checks the switch table in three ways: the form and order of its entries, the functions that
 * look up names and read the environment, and the documentation page rendered from it. Tests that
 * set a variable do so through a guard object that restores the earlier state at the end of its
 * scope, since the whole process shares one environment. The page test compares the part between
 * two marker lines byte for byte with freshly rendered rows, or rewrites that part when asked to
 * record.
 */
#include "os/Switches.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

bool wellFormedName(std::string_view name) {
    // The suffix goes first, because its angle brackets would fail the character check below.
    if (name.ends_with(os::kSwitchFamilySuffix))
        name.remove_suffix(os::kSwitchFamilySuffix.size());
    // The prefix is 8 characters long, so the prefix alone is refused while one more character is
    // enough.
    if (!name.starts_with("TOVARIN_") || name.size() == 8)
        return false;
    for (const char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

TEST(SwitchTable, NamesAreSortedUniqueAndWellFormed) {
    for (std::size_t i = 0; i < os::kSwitchCount; ++i) {
        const os::SwitchEntry& entry = os::kSwitches[i];
        EXPECT_TRUE(wellFormedName(entry.name)) << entry.name;
        EXPECT_FALSE(entry.defaultValue.empty()) << entry.name;
        EXPECT_FALSE(entry.effect.empty()) << entry.name;
        EXPECT_TRUE(entry.effect.ends_with('.')) << entry.name;
        // The first entry has no predecessor, and i - 1 would wrap round at 0.
        if (i > 0) {
            // Strict less-than also fails on equal neighbours, so comparing adjacent pairs is
            // enough to prove that no name occurs twice anywhere.
            EXPECT_LT(os::kSwitches[i - 1].name, entry.name) << "sorted and unique";
        }
    }
}

// Environment variables set for one test and put back after it.
class ScopedVariable {
public:
    // The old value is copied before set() runs, because changing the environment may invalidate
    // the pointer from getenv.
    ScopedVariable(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str()))
            saved_ = old;
        set(value);
    }
    ~ScopedVariable() { set(saved_); }
    // Const although it changes the environment, since the guard's own members stay as they are;
    // tests can hold a const guard and still switch values. No value unsets the variable, whereas
    // an empty string sets it to empty.
    void set(const std::optional<std::string>& value) const {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty when the variable did not exist before, so that the destructor unsets it instead of
    // leaving an empty value.
    std::optional<std::string> saved_;
};

// Unset, empty and filled must stay three distinct results: null, "" and "1". A reader that
// remembered its first answer would fail after the second set(). The guard starts by unsetting the
// variable, so a value from the caller's shell has no effect.
TEST(SwitchTable, ReadsTheEnvironmentAfreshEachTime) {
    constexpr os::Switch kMute("TOVARIN_AUDIO_MUTE");
    EXPECT_EQ(kMute.name(), "TOVARIN_AUDIO_MUTE");
    const ScopedVariable variable("TOVARIN_AUDIO_MUTE", std::nullopt);
    EXPECT_EQ(os::readSwitch(kMute), nullptr);
    variable.set("");
    ASSERT_NE(os::readSwitch(kMute), nullptr);
    EXPECT_STREQ(os::readSwitch(kMute), "");
    variable.set("1");
    EXPECT_STREQ(os::readSwitch(kMute), "1");
    EXPECT_STREQ(os::readEnvironment("TOVARIN_AUDIO_MUTE"), "1");
    EXPECT_STREQ(os::readSwitchNamed("TOVARIN_AUDIO_MUTE"), "1");
}

TEST(SwitchTable, FamilyMembersAreNumberedFromZero) {
    constexpr os::SwitchFamily kPath("TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_<n>");
    EXPECT_EQ(kPath.memberName(0), "TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_0");
    // The largest 64-bit unsigned number must come out with all its 20 digits.
    EXPECT_EQ(kPath.memberName(18446744073709551615ull),
              "TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_18446744073709551615");
    const ScopedVariable variable("TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_12", "/games/twelve");
    EXPECT_STREQ(os::readSwitch(kPath, 12), "/games/twelve");
    // Member 1 must stay unset although its name is a prefix of the variable set for member 12.
    EXPECT_EQ(os::readSwitch(kPath, 1), nullptr);
    EXPECT_STREQ(os::readSwitchNamed("TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_12"), "/games/twelve");
}

// Names handed over at run time: a switch or a family member as memberName writes it, nothing else.
TEST(SwitchTable, RunTimeNamesAreCheckedAgainstTheTable) {
    struct Case {
        std::string_view name;
        std::string_view entry; // empty: not a switch
    };
    // Family numbers must be plain decimal that fits 64 bits: a missing number, a leading zero, a
    // sign, a trailing letter and 21 digits are refused, as is the pattern itself. The last name
    // has an explicit length of 20, which keeps the NUL and the X after the 18 characters of a
    // real switch; a lookup that stopped at the NUL would accept it.
    const Case cases[] = {
        {"TOVARIN_AUDIO_MUTE", "TOVARIN_AUDIO_MUTE"},
        {"TOVARIN_PLAYER_EXTERNAL_MOUNT_COUNT", "TOVARIN_PLAYER_EXTERNAL_MOUNT_COUNT"},
        {"TOVARIN_PLAYER_EXTERNAL_MOUNT_GAME_0", "TOVARIN_PLAYER_EXTERNAL_MOUNT_GAME_<n>"},
        {"TOVARIN_PLAYER_EXTERNAL_MOUNT_NAME_907", "TOVARIN_PLAYER_EXTERNAL_MOUNT_NAME_<n>"},
        {"TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_18446744073709551615", "TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_<n>"},
        {"TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_", ""},
        {"TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_<n>", ""},
        {"TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_01", ""},
        {"TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_-1", ""},
        {"TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_1x", ""},
        {"TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_123456789012345678901", ""},
        {"TOVARIN_AUDIO_MUTE ", ""},
        {"tovarin_audio_mute", ""},
        {"TOVARIN_", ""},
        {"", ""},
        {std::string_view("TOVARIN_AUDIO_MUTE\0X", 20), ""},
    };
    for (const Case& c : cases) {
        const os::SwitchEntry* entry = os::findSwitch(c.name);
        if (c.entry.empty()) {
            EXPECT_EQ(entry, nullptr) << c.name;
            EXPECT_THROW((void)os::readSwitchNamed(c.name), std::logic_error) << c.name;
        } else {
            // Must stop the test on null, since the next check dereferences the entry.
            ASSERT_NE(entry, nullptr) << c.name;
            EXPECT_EQ(entry->name, c.entry);
            // The value is left unchecked because it depends on the environment of the run.
            EXPECT_NO_THROW((void)os::readSwitchNamed(c.name)) << c.name;
        }
    }
}

// Without a default case, a compiler that warns about unhandled enumerators can point to a newly
// added kind.
std::string_view kindWord(os::SwitchKind kind) {
    switch (kind) {
    case os::SwitchKind::User:
        return "user";
    case os::SwitchKind::Diagnostic:
        return "diagnostic";
    case os::SwitchKind::Test:
        return "test";
    }
    return "?";
}

// Markdown text: angle brackets would open HTML tags and a bar would end the cell.
std::string markdownText(std::string_view text) {
    // As an example, "<n>|" becomes "&lt;n&gt;\|".
    std::string out;
    for (const char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '|')
            out += "\\|";
        else
            out += c;
    }
    return out;
}

// The generated part of docs/switches.md: a row per user switch, in the table's order.
std::string userSwitchRows() {
    std::ostringstream out;
    out << "| Variable | Unset | What it changes |\n|---|---|---|\n";
    for (const os::SwitchEntry& entry : os::kSwitches) {
        if (entry.kind != os::SwitchKind::User)
            continue;
        // The name stands in a code span, where angle brackets show literally, so only the two
        // text columns are escaped.
        out << "| `" << entry.name << "` | " << markdownText(entry.defaultValue) << " | "
            << markdownText(entry.effect) << " |\n";
    }
    // Indexed by the enumerator's value, so a further kind needs another slot here and another
    // part in the sentence below. This counts the diagnostic and test switches too, which have no
    // row above.
    std::size_t counts[3] = {};
    for (const os::SwitchEntry& entry : os::kSwitches)
        ++counts[static_cast<int>(entry.kind)];
    out << "\n"
        << os::kSwitchCount << " switches in all: " << counts[0] << " " << kindWord(os::SwitchKind::User)
        << ", " << counts[1] << " " << kindWord(os::SwitchKind::Diagnostic) << ", " << counts[2] << " "
        << kindWord(os::SwitchKind::Test) << ".\n";
    return out.str();
}

// Both markers include their newline, so the generated text starts and ends on whole lines. They
// must match the page exactly.
constexpr std::string_view kBegin = "<!-- generated from modules/OS/include/os/Switches.h: begin -->\n";
constexpr std::string_view kEnd = "<!-- generated: end -->\n";

TEST(SwitchTable, UserSwitchesPageMatchesTheTable) {
    // Binary mode keeps line endings as they are, which the byte comparison depends on.
    std::ifstream in(TOVARIN_SWITCH_DOCS, std::ios::binary);
    ASSERT_TRUE(in) << TOVARIN_SWITCH_DOCS;
    std::ostringstream whole;
    whole << in.rdbuf();
    std::string page = whole.str();
    const std::size_t begin = page.find(kBegin);
    const std::size_t end = page.find(kEnd);
    ASSERT_NE(begin, std::string::npos) << "the page has no generated part";
    ASSERT_NE(end, std::string::npos) << "the page's generated part has no end";
    // With the markers reversed, end - from would wrap round and the replacement would swallow the
    // rest of the page.
    ASSERT_LT(begin, end);
    const std::size_t from = begin + kBegin.size();
    const std::string expected = userSwitchRows();
    // Only the exact value "1" records; with anything else the page is compared.
    if (const char* record = std::getenv("TOVARIN_RECORD_SWITCH_DOCS");
        record && std::string_view(record) == "1") {
        page.replace(from, end - from, expected);
        std::ofstream(TOVARIN_SWITCH_DOCS, std::ios::binary | std::ios::trunc) << page;
        // Skipping returns from the test, so a recording run never shows up as a passed
        // comparison.
        GTEST_SKIP() << "rewrote " << TOVARIN_SWITCH_DOCS;
    }
    EXPECT_EQ(page.substr(from, end - from), expected)
        << "docs/switches.md differs from the table; rewrite it with TOVARIN_RECORD_SWITCH_DOCS=1";
}

} // namespace
