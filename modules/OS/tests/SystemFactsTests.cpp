/*
 * Tests the gathering of system facts in layers: parsers and classifiers fed with literal values,
 * the cleaning of a filled record, and the whole query run against a small directory tree standing
 * in for the root. The tree redirects files only; the locale still comes from the process
 * environment, which a second guard sets and restores. The last test queries the real host and
 * compares the result with uname and sysconf. The expected architecture there and in the empty
 * tree is x86-64, so these tests need such a machine.
 */
#include "os/SystemFacts.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using os::SystemFacts;
using namespace os::detail;

// A throw-away directory that stands in for "/" when gathering.
class FixtureRoot {
public:
    FixtureRoot() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a modifiable
        // string.
        std::string pattern = (fs::temp_directory_path() / "tovarin-facts-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    // Symbolic links are removed without being followed, so a link into the host's zone directory
    // leaves the host's files alone.
    ~FixtureRoot() { fs::remove_all(root_); }

    void write(const std::string& path, const std::string& content) const {
        // The leading slash must go: joining an absolute path would discard root_ and write to the
        // real file. Paths passed in therefore have to start with a slash.
        const fs::path file = root_ / path.substr(1);
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of the statement, so the content is in place
        // before gather() reads it. Embedded NUL bytes are written too, as the string carries its
        // length.
        std::ofstream(file, std::ios::binary) << content;
    }
    // The target is stored as given, without the fixture's root in front, and need not exist.
    // Tests can thus use the absolute targets found on real systems.
    void link(const std::string& target, const std::string& path) const {
        const fs::path file = root_ / path.substr(1);
        fs::create_directories(file.parent_path());
        fs::create_symlink(target, file);
    }
    SystemFacts gather() const { return querySystemFactsBelow(root_.string()); }

private:
    fs::path root_;
};

// Sets or unsets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
public:
    // A null value unsets the variable, which differs from setting it to "". If a name is listed
    // twice, emplace keeps the first saved value, so the original one is restored.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    // An entry without a value marks a variable that was unset before.
    std::map<std::string, std::optional<std::string>> saved_;
};

bool isCleanText(const std::string& text) {
    if (text.size() > 64) return false;
    for (char c : text) {
        // Where char is signed, the bytes of UTF-8 characters are negative and would count as
        // control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x1F || byte == 0x7F) return false;
    }
    // Equal sizes mean that trimming found nothing to remove at either end.
    return trimAscii(text).size() == text.size();
}

TEST(SystemFactsParsing, OsRelease) {
    struct Case {
        std::string text;
        std::string name;
        std::string versionId;
    };
    // The first assignment of a key wins even when empty, so NAME="" hides a later NAME=Other.
    // Quotes are removed only as a matching pair: "mixed' keeps its opening quote. In double
    // quotes a backslash disappears before a quote, dollar sign, backslash or backtick, but \n
    // stays two characters; single quotes keep their backslashes.
    const Case cases[] = {
        {"", "", ""},
        {"NAME=\"Fedora Linux\"\nVERSION_ID=39\nNAME=Other\n", "Fedora Linux", "39"},
        {"NAME=\"\"\nNAME=Other", "Other", ""},
        {"VERSION_ID='24.04'\n", "", "24.04"},
        {"NAME=\"say \\\"hi\\\"\"\n", "say \"hi\"", ""},
        {"NAME=\"a\\nb\"\n", "a\\nb", ""},
        {"NAME=\"a\\$b\\\\c\\`d\"\n", "a$b\\c`d", ""},
        {"NAME=\"trailing\\\"\n", "trailing\\", ""}, // a backslash at the very end stays
        {"NAME=\"mixed'\n", "\"mixed'", ""},
        {"NAME='single \\\" kept'\n", "single \\\" kept", ""},
        {"  # NAME=x\nNAME=real\n", "real", ""},
        {"#NAME=x\nNAME=real\n", "real", ""},
        {"name=lower\nNAME=upper\n", "upper", ""},
        {"  NAME  =  Debian GNU/Linux \r\nVERSION_ID = \"12\"\r\n", "Debian GNU/Linux", "12"},
        {"NAME\nNAME=after-line-without-equals\n", "after-line-without-equals", ""},
        {"NAME=a=b\n", "a=b", ""},
        {"NAME=\"\n", "\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const OsReleaseInfo info = parseOsRelease(c.text);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.versionId, c.versionId);
    }
}

TEST(SystemFactsParsing, Cpuinfo) {
    struct Case {
        const char* label;
        std::string text;
        std::string model;
        std::optional<std::uint32_t> physical;
        std::optional<std::uint32_t> processors;
    };
    // Physical cores are the distinct pairs of physical id and core id. Two sockets with the pairs
    // 0/0, 1/0 and 1/1 give 3, while two processors sharing 0/0 give 1. The physical id must come
    // before the core id in its own block, and ids longer than 9 digits are ignored. A block
    // without a usable pair still counts as a processor. The first model that isn't empty wins.
    const Case cases[] = {
        {"empty", "", "", {}, {}},
        {"shared core", "processor\t: 0\nmodel name\t: Ryzen\nphysical id\t: 0\ncore id\t: 0\n\n"
                        "processor\t: 1\nmodel name\t: Other\nphysical id\t: 0\ncore id\t: 0\n",
         "Ryzen", 1u, 2u},
        {"two sockets", "processor: 0\nphysical id: 0\ncore id: 0\nprocessor: 1\nphysical id: 1\ncore id: 0\n"
                        "processor: 2\nphysical id: 1\ncore id: 1\n",
         "", 3u, 3u},
        {"core id before physical id", "processor: 0\ncore id: 0\nphysical id: 0\n", "", {}, 1u},
        {"physical id does not carry into the next block",
         "processor: 0\nphysical id: 0\ncore id: 0\nprocessor: 1\ncore id: 1\n", "", 1u, 2u},
        {"10-digit physical id", "processor: 0\nphysical id: 1234567890\ncore id: 0\n", "", {}, 1u},
        {"9-digit ids", "processor: 0\nphysical id: 123456789\ncore id: 999999999\n", "", 1u, 1u},
        {"non-numeric ids", "processor: 0\nphysical id: -1\ncore id: 0\nphysical id: 0\ncore id: x\n", "", {}, 1u},
        {"empty model then Arm hardware", "model name\t:\nHardware\t: BCM2835\nprocessor: 0\n", "BCM2835", {}, 1u},
        {"no processor lines", "model name: Lonely\n", "Lonely", {}, {}},
        {"line without colon", "processor 0\nprocessor: 1\n", "", {}, 1u},
        {"case matters", "Processor: 0\nMODEL NAME: x\n", "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CpuInfo info = parseProcCpuinfo(c.text);
        EXPECT_EQ(info.modelName, c.model);
        // A count that could not be found is an empty optional, not 0.
        EXPECT_EQ(info.physicalCores, c.physical);
        EXPECT_EQ(info.processorCount, c.processors);
    }
}

TEST(SystemFactsParsing, Locale) {
    // Text from a dot or an at sign onward is dropped, then the parts must follow in order: a
    // language of two or three letters, an optional script of four, an optional region of two
    // letters or three digits. So zh_Hant_TW.UTF-8 gives zh-Hant-TW, with the case of each part
    // normalized. One part that doesn't fit, as in en_USA, empties the whole result instead of
    // leaving "en".
    const std::pair<const char*, const char*> cases[] = {
        {"en_US.UTF-8", "en-US"}, {"EN_us", "en-US"},       {"zh_Hant_TW.UTF-8", "zh-Hant-TW"},
        {"uz_Latn", "uz-Latn"},   {"es_419", "es-419"},     {"de", "de"},
        {"sr_RS@latin", "sr-RS"}, {"pt-br", "pt-BR"},       {"fil_PH", "fil-PH"},
        {"zh-hANS", "zh-Hans"},   {"C", ""},                {"C.UTF-8", ""},
        {"POSIX", ""},            {"en_USA", ""},           {"de_DE_euro", ""},
        {"en_", ""},              {"", ""},                 {".UTF-8", ""},
        {"@euro", ""},            {"_US", ""},              {"en__US", ""},
        {"zh_Hant_TW_x", ""},     {"en_U1", ""},            {"e1_US", ""},
        {"en_Latn_Hant", ""},     {"en_US_Latn", ""},       {"en_12", ""},
        {"engl_US", ""},          {"\xC3\xA9n_US", ""},
    };
    for (const auto& [value, tag] : cases) EXPECT_EQ(canonicalizeLocale(value), tag) << value;
}

TEST(SystemFactsParsing, TimeZones) {
    EXPECT_TRUE(isIanaTimeZoneName("Europe/Berlin"));
    EXPECT_TRUE(isIanaTimeZoneName("Etc/GMT+5"));
    // The check covers characters and length, not whether the zone exists, so a leading slash
    // passes.
    EXPECT_TRUE(isIanaTimeZoneName("/leading"));
    EXPECT_TRUE(isIanaTimeZoneName(std::string(64, 'a')));
    EXPECT_FALSE(isIanaTimeZoneName(std::string(65, 'a')));
    EXPECT_FALSE(isIanaTimeZoneName(""));
    EXPECT_FALSE(isIanaTimeZoneName("Europe.Berlin"));
    // No trimming happens here: a trailing blank or carriage return makes the name invalid.
    EXPECT_FALSE(isIanaTimeZoneName("Europe/Paris "));
    EXPECT_FALSE(isIanaTimeZoneName("Europe/Paris\r"));

    // The zone is what follows the first zoneinfo/ marker, less a leading posix/ or right/. Those
    // count only with their slash, so posixrules stays whole. The remainder must still pass the
    // name check, which is why Bad.Zone gives nothing.
    const std::pair<const char*, const char*> links[] = {
        {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
        {"../usr/share/zoneinfo/posix/America/New_York", "America/New_York"},
        {"/usr/share/zoneinfo/right/UTC", "UTC"},
        {"/usr/share/zoneinfo/posix/", ""},
        {"/usr/share/zoneinfo/", ""},
        {"/etc/localtime-copy", ""},
        {"/a/zoneinfo/b/zoneinfo/UTC", "b/zoneinfo/UTC"}, // only the first marker counts
        {"/usr/share/zoneinfo/posixrules", "posixrules"},
        {"/usr/share/zoneinfo/Bad.Zone", ""},
    };
    for (const auto& [target, zone] : links) EXPECT_EQ(localtimeTargetZone(target), zone) << target;
}

TEST(SystemFactsParsing, MachinePlausibility) {
    struct Case {
        std::string value;
        bool model;
        bool manufacturer;
    };
    // Both checks refuse placeholders, whatever their case or surrounding blanks, and identifiers
    // made of hex digits. A run of 12 is too long: ABCDEF-012345 has 6 + 6 because the hyphen
    // doesn't end it, while the Z in ABCDEF0123Zabcdef0123 leaves two runs of 10. Makers face
    // stricter rules: they need a letter, may not contain an underscore or non-ASCII bytes, and
    // fail at 65 bytes, a length a model may have because it is cut later.
    const Case cases[] = {
        {"ThinkPad X1 Carbon", true, true},
        {"Model 1234", true, true},
        {"Dell Inc.", true, true},
        {"LENOVO", true, true},
        {"ASUSTeK COMPUTER INC.", true, true},
        {"Framework", true, true},
        {"Procter & Gamble (EU), Ltd.", true, true},
        {"To Be Filled By O.E.M.", false, false},
        {"to be filled by o.e.m.", false, false},
        {"  System Product Name ", false, false},
        {"Default string", false, false},
        {"OEM", false, false},
        {"N/A", false, false},
        {"Not Applicable", false, false},
        {"", false, false},
        {"   ", false, false},
        {"123e4567-e89b-12d3-a456-426614174000", false, false},
        {"123E4567-E89B-12D3-A456-426614174000", false, false},
        {"00:1A:2B:3C:4D:5E", false, false},
        {"AB CD EF 01 23 45", false, false},
        {"abcdef012345", false, false},   // a run of 12
        {"abcdef01234", false, false},    // a run of 11, but 10+ bytes of only hex digits
        {"abcdef0123", false, false},     // 10 bytes of hex: an identifier
        {"deadbeef", true, true},         // short hex words pass
        {"12345", true, false},           // no letter for a maker
        {"1234-5678-9", false, false},
        {"ABCDEF0123Zabcdef0123", true, true}, // a Z breaks the run
        {"ABCDEF 0123 Zabc", true, true},
        {"ABCDEF-012345", false, false},  // punctuation before a hex digit keeps the run
        {"ABCDEF- Z 012345", true, true}, // punctuation before another letter resets it
        {"Caf\xC3\xA9 Computers", true, false},
        {"Acme_Corp", true, false},
        {std::string(65, 'x'), true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plausibleMachineModel(c.value), c.model) << c.value;
        EXPECT_EQ(plausibleMachineManufacturer(c.value), c.manufacturer) << c.value;
    }
}

TEST(SystemFactsParsing, TrimAndArchitectures) {
    EXPECT_EQ(trimAscii(" \t\rabc \r\t"), "abc");
    // Newline and vertical tab are not trimmed, unlike blank, tab and carriage return.
    EXPECT_EQ(trimAscii("\nabc\v"), "\nabc\v");
    EXPECT_EQ(trimAscii("  \t "), "");
    EXPECT_EQ(trimAscii(""), "");

    using Arch = SystemFacts::Arch;
    // Several codes may share one architecture, as the three Arm codes do. An unlisted code gives
    // None.
    const std::pair<std::uint16_t, Arch> machines[] = {
        {0x8664, Arch::X86_64}, {0xAA64, Arch::Arm64}, {0x014C, Arch::X86}, {0x01C0, Arch::Arm},
        {0x01C2, Arch::Arm},    {0x01C4, Arch::Arm},   {0x5064, Arch::Riscv64}, {0x0000, Arch::None},
        {0x0200, Arch::None},
    };
    for (const auto& [code, arch] : machines) EXPECT_EQ(windowsNativeMachineArch(code), arch) << code;
    // A separate numbering from the one above, though of the same integer type, so the compiler
    // would not notice if the two functions were swapped.
    const std::pair<std::uint16_t, Arch> processors[] = {
        {0, Arch::X86}, {5, Arch::Arm}, {9, Arch::X86_64}, {12, Arch::Arm64}, {6, Arch::None}, {0xFFFF, Arch::None},
    };
    for (const auto& [code, arch] : processors) EXPECT_EQ(windowsProcessorArchitectureArch(code), arch) << code;

    // The second argument is decisive: 1 means Arm64 whatever the first says, and a missing value
    // or one other than 0 and 1 gives None even when the first is known. Only 0 lets the first
    // argument choose, so 0x01000007 gives X86_64 with 0 but Arm64 with 1.
    EXPECT_EQ(darwinHardwareArch(0x01000007, std::nullopt), Arch::None);
    EXPECT_EQ(darwinHardwareArch(0x01000007, 1), Arch::Arm64);
    EXPECT_EQ(darwinHardwareArch(std::nullopt, 1), Arch::Arm64);
    EXPECT_EQ(darwinHardwareArch(0x01000007, 2), Arch::None);
    EXPECT_EQ(darwinHardwareArch(0x01000007, -1), Arch::None);
    EXPECT_EQ(darwinHardwareArch(std::nullopt, 0), Arch::None);
    EXPECT_EQ(darwinHardwareArch(0x01000007, 0), Arch::X86_64);
    EXPECT_EQ(darwinHardwareArch(0x0100000C, 0), Arch::Arm64);
    EXPECT_EQ(darwinHardwareArch(7, 0), Arch::X86);
    EXPECT_EQ(darwinHardwareArch(12, 0), Arch::Arm);
    EXPECT_EQ(darwinHardwareArch(18, 0), Arch::None);
}

TEST(SystemFactsSanitizing, Fields) {
    SystemFacts facts;
    // Control characters are deleted, not replaced by a blank, so the two words run together as
    // "AcmeOS".
    facts.osName = "Acme\tOS\x7f";
    facts.osVersion = "  1.0\r";
    facts.kernelVersion = std::string(100, 'k');
    facts.machineManufacturer = "Acme\tCorp";
    // 62 ASCII bytes, a blank, then a two-byte character at bytes 64 and 65 (indices 63, 64).
    facts.machineModel = std::string(62, 'm') + " \xC3\xA9" + std::string(5, 'n');
    // 63 + 3 makes 66 bytes, so a plain cut at 64 would keep one byte of the last character; the
    // cut moves back to 63.
    facts.cpuModel = std::string(63, 'c') + "\xE2\x82\xAC";
    // trimAscii would leave this newline in place; it disappears because it is a control
    // character.
    facts.locale = "en-US\n";
    facts.timeZone = "\x01UTC";
    facts.physicalCores = 4;
    facts.logicalCores = 8;
    facts.memoryBytes = 1ull << 34;
    facts.hardwareArch = SystemFacts::Arch::Riscv64;

    const SystemFacts clean = os::sanitizeSystemFacts(facts);
    EXPECT_EQ(clean.osName, "AcmeOS");
    EXPECT_EQ(clean.osVersion, "1.0");
    EXPECT_EQ(clean.kernelVersion, std::string(64, 'k'));
    EXPECT_EQ(clean.machineManufacturer, "AcmeCorp");
    EXPECT_EQ(clean.machineModel, std::string(62, 'm')); // cut to 63 bytes, then the blank trimmed
    EXPECT_EQ(clean.cpuModel, std::string(63, 'c'));     // a three-byte character is never split
    EXPECT_EQ(clean.locale, "en-US");
    EXPECT_EQ(clean.timeZone, "UTC");
    EXPECT_EQ(clean.physicalCores, 4u);
    EXPECT_EQ(clean.logicalCores, 8u);
    EXPECT_EQ(clean.memoryBytes, 1ull << 34);
    EXPECT_EQ(clean.hardwareArch, SystemFacts::Arch::Riscv64);
    // Cleaning a second time must change nothing. This needs the trim to come after the cut, since
    // cutting machineModel leaves a blank at its end.
    EXPECT_EQ(os::sanitizeSystemFacts(clean), clean);

    // A maker is emptied when too long, a model is cut.
    SystemFacts longNames;
    // The blanks don't count towards the length, but the 65 letters alone exceed the limit of 64.
    longNames.machineManufacturer = "  " + std::string(65, 'V') + "  ";
    longNames.machineModel = std::string(70, 'M');
    const SystemFacts cut = os::sanitizeSystemFacts(longNames);
    EXPECT_EQ(cut.machineManufacturer, "");
    EXPECT_EQ(cut.machineModel, std::string(64, 'M'));

    // An implausible name is emptied; an osName that cleans to nothing stays empty.
    SystemFacts placeholders;
    placeholders.machineManufacturer = "Default string";
    placeholders.machineModel = "To Be Filled By O.E.M.";
    placeholders.osName = "\t\n";
    // The name "Linux" is a fallback of the gathering step, so cleaning does not supply it here.
    const SystemFacts emptied = os::sanitizeSystemFacts(placeholders);
    EXPECT_EQ(emptied.machineManufacturer, "");
    EXPECT_EQ(emptied.machineModel, "");
    EXPECT_EQ(emptied.osName, "");
}

// Maker and model are compared exactly, including case and trailing blanks. A raw record may
// therefore fail where its cleaned copy matches, so facts should be sanitized before asking.
TEST(SystemFactsSanitizing, SteamDeck) {
    SystemFacts facts;
    facts.machineManufacturer = "Valve";
    facts.machineModel = "Jupiter";
    EXPECT_TRUE(os::isSteamDeckHardware(facts));
    facts.machineModel = "Galileo";
    EXPECT_TRUE(os::isSteamDeckHardware(facts));
    facts.machineModel = "Jupiter ";
    EXPECT_FALSE(os::isSteamDeckHardware(facts));
    EXPECT_TRUE(os::isSteamDeckHardware(os::sanitizeSystemFacts(facts)));
    facts.machineModel = "Jupiter";
    facts.machineManufacturer = "valve";
    EXPECT_FALSE(os::isSteamDeckHardware(facts));
}

// Missing files are no error: each leaves its fact empty, except that the system name falls back
// to "Linux". The architecture is known even so, which shows that it does not come from the tree.
TEST(SystemFactsGathering, EmptyTree) {
    FixtureRoot root;
    const SystemFacts facts = root.gather();
    EXPECT_EQ(facts.osName, "Linux");
    EXPECT_EQ(facts.osVersion, "");
    EXPECT_EQ(facts.machineManufacturer, "");
    EXPECT_EQ(facts.machineModel, "");
    EXPECT_EQ(facts.cpuModel, "");
    EXPECT_FALSE(facts.physicalCores.has_value());
    EXPECT_EQ(facts.timeZone, "");
    EXPECT_EQ(facts.hardwareArch, SystemFacts::Arch::X86_64);
}

TEST(SystemFactsGathering, FilesOfAFixtureTree) {
    FixtureRoot root;
    // This file comes before the one under /usr/lib, whose name must not appear in the result.
    root.write("/etc/os-release", "NAME=\"Fedora Linux\"\nVERSION_ID=39\nNAME=Other\n");
    root.write("/usr/lib/os-release", "NAME=Unused\n");
    // Only the first line counts, with its blanks trimmed.
    root.write("/sys/class/dmi/id/sys_vendor", "  Dell Inc.\nsecond line\n");
    root.write("/sys/class/dmi/id/product_name", "XPS 13 9310\n");
    // Must be ignored, because the product name above already gives a model. The explicit length
    // of 13 keeps the closing NUL that would be lost from a plain literal.
    root.write("/proc/device-tree/model", std::string("Raspberry Pi\0", 13));
    root.write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\nphysical id\t: 0\ncore id\t: 0\n"
                                "processor\t: 1\nmodel name\t: Test CPU @ 3.00GHz\nphysical id\t: 0\ncore id\t: 1\n");
    // A valid name in this file takes precedence over the link, so the result is Paris and not
    // Tokyo.
    root.write("/etc/timezone", "Europe/Paris\n");
    root.link("/usr/share/zoneinfo/Asia/Tokyo", "/etc/localtime");

    const SystemFacts facts = root.gather();
    EXPECT_EQ(facts.osName, "Fedora Linux");
    EXPECT_EQ(facts.osVersion, "39");
    EXPECT_EQ(facts.machineManufacturer, "Dell Inc.");
    EXPECT_EQ(facts.machineModel, "XPS 13 9310");
    EXPECT_EQ(facts.cpuModel, "Test CPU @ 3.00GHz");
    EXPECT_EQ(facts.physicalCores, 2u);
    EXPECT_EQ(facts.timeZone, "Europe/Paris");
}

TEST(SystemFactsGathering, FallbacksAndRefusals) {
    FixtureRoot root;
    // A first file that exists but is empty still leads on to the second one.
    root.write("/etc/os-release", "");
    root.write("/usr/lib/os-release", "NAME='Debian GNU/Linux'\nVERSION_ID=\"12\"\n");
    root.write("/sys/class/dmi/id/sys_vendor", "Default string\n");
    root.write("/sys/class/dmi/id/product_name", "123e4567-e89b-12d3-a456-426614174000\n");
    root.write("/proc/device-tree/model", "Should not be used\n");
    // The blank before the newline makes the name invalid, so the zone is taken from the link,
    // where right/ is dropped and UTC remains.
    root.write("/etc/timezone", "Europe/Paris \n");
    root.link("/usr/share/zoneinfo/right/UTC", "/etc/localtime");

    const SystemFacts facts = root.gather();
    EXPECT_EQ(facts.osName, "Debian GNU/Linux");
    EXPECT_EQ(facts.osVersion, "12");
    EXPECT_EQ(facts.machineManufacturer, "");
    EXPECT_EQ(facts.machineModel, "") << "an implausible product name must not lead to the device tree";
    EXPECT_EQ(facts.timeZone, "UTC");
}

TEST(SystemFactsGathering, DeviceTreeModelAndZoneLinks) {
    {
        FixtureRoot root;
        // An empty first line counts as no product name, so the device tree is asked. The blanks
        // in the next block do not have that effect.
        root.write("/sys/class/dmi/id/product_name", "\n");
        // 30 characters and the closing NUL, which must not reach the model.
        root.write("/proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
        root.link("/usr/share/zoneinfo/posix/", "/etc/localtime");
        const SystemFacts facts = root.gather();
        EXPECT_EQ(facts.machineModel, "Raspberry Pi 4 Model B Rev 1.4");
        EXPECT_EQ(facts.timeZone, "");
    }
    {
        FixtureRoot root;
        root.write("/sys/class/dmi/id/product_name", "   \n");
        root.write("/proc/device-tree/model", "Raspberry Pi\n");
        EXPECT_EQ(root.gather().machineModel, "") << "a blank product name is not a missing one";
    }
    {
        // A link target that fills the whole 255-byte buffer may be cut: it is not used.
        FixtureRoot root;
        // The directory part is 20 bytes long, so 235 more make exactly 255.
        std::string target = "/usr/share/zoneinfo/" + std::string(235, 'a');
        ASSERT_EQ(target.size(), 255u);
        root.link(target, "/etc/localtime");
        EXPECT_EQ(root.gather().timeZone, "");
        FixtureRoot shorter;
        shorter.link("/usr/share/zoneinfo/Europe/Berlin", "/etc/localtime");
        EXPECT_EQ(shorter.gather().timeZone, "Europe/Berlin");
    }
}

TEST(SystemFactsGathering, CpuinfoAtTheBoundLosesOnlyTheCoreCount) {
    FixtureRoot root;
    // The ids stand at the very start, so both trees below contain a complete pair; only the
    // length of the text decides whether the core count is reported.
    std::string text = "processor\t: 0\nmodel name\t: Big CPU\nphysical id\t: 0\ncore id\t: 0\n";
    while (text.size() < 1048576) text += "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca\n";
    // The loop stops at the first length of 1048576 bytes or more. Text that long may have been
    // cut, which could hide further cores, so no count is given, while the model found at the
    // start remains valid.
    root.write("/proc/cpuinfo", text);
    const SystemFacts facts = root.gather();
    EXPECT_EQ(facts.cpuModel, "Big CPU");
    EXPECT_FALSE(facts.physicalCores.has_value());

    FixtureRoot small;
    // 12305 bytes, which is not a multiple of 4096, so the last chunk is a partial one.
    small.write("/proc/cpuinfo", text.substr(0, 4096 * 3 + 17)); // several read chunks, below the bound
    EXPECT_EQ(small.gather().physicalCores, 1u);
}

TEST(SystemFactsGathering, LocaleFromTheEnvironment) {
    FixtureRoot root;
    // A null pointer stands for an unset variable and "" for one that is set but empty.
    struct Case {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        const char* locale;
    };
    // LC_ALL comes first, then LC_CTYPE, then LANG, and empty values are passed over. The first
    // filled one decides even if it yields no tag: POSIX in LC_ALL gives an empty locale and does
    // not fall back to de_DE in LANG.
    const Case cases[] = {
        {nullptr, "", "pt_BR.UTF-8", "pt-BR"},
        {"POSIX", nullptr, "de_DE.UTF-8", ""},
        {"C", nullptr, "de_DE.UTF-8", ""},
        {nullptr, "fr_CA", "de_DE.UTF-8", "fr-CA"},
        {"", "", "", ""},
        {nullptr, nullptr, nullptr, ""},
        {"zh_Hant_TW.UTF-8", "fr_CA", nullptr, "zh-Hant-TW"},
    };
    for (const Case& c : cases) {
        // Built inside the loop, so each case's variables are put back before the next case sets
        // its own.
        ScopedEnvironment environment{{"LC_ALL", c.lcAll}, {"LC_CTYPE", c.lcCtype}, {"LANG", c.lang}};
        EXPECT_EQ(root.gather().locale, c.locale)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(SystemFactsGathering, ThisMachine) {
    const SystemFacts facts = os::querySystemFacts();
    EXPECT_FALSE(facts.osName.empty());
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    // Facts hold at most 64 bytes of text, so the release is cut the same way before comparing.
    EXPECT_EQ(facts.kernelVersion, std::string(names.release).substr(0, 64));
    EXPECT_EQ(facts.hardwareArch, SystemFacts::Arch::X86_64);
    ASSERT_TRUE(facts.logicalCores.has_value());
    EXPECT_EQ(*facts.logicalCores, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    ASSERT_TRUE(facts.memoryBytes.has_value());
    // 64 MiB is a low floor that would expose a total reported in kilobytes or pages on a machine
    // of ordinary size.
    EXPECT_GT(*facts.memoryBytes, 64ull << 20);
    if (fs::exists("/proc/cpuinfo")) {
        EXPECT_FALSE(facts.cpuModel.empty());
    }
    // With either file present, the name must come from it and not from the fallback. This
    // presumes that the host's file gives a name other than "Linux".
    if (fs::exists("/etc/os-release") || fs::exists("/usr/lib/os-release")) {
        EXPECT_NE(facts.osName, "Linux");
    }
    for (const std::string* text : {&facts.osName, &facts.osVersion, &facts.kernelVersion, &facts.machineManufacturer,
                                    &facts.machineModel, &facts.cpuModel, &facts.locale, &facts.timeZone})
        EXPECT_TRUE(isCleanText(*text)) << *text;
    // The query must return facts that are already clean, so sanitizing them again makes no
    // difference.
    EXPECT_EQ(os::sanitizeSystemFacts(facts), facts);
    // An empty prefix leaves the paths absolute, so both entry points must give the same facts.
    // The two calls gather separately, so the host must not change in between.
    EXPECT_EQ(facts, querySystemFactsBelow(""));
}

} // namespace
