/*
 * Reads environment variables through a table of known switches. An entry is either one exact name
 * or a family, whose members are a shared prefix plus a number; memberName builds such a name and
 * findSwitch recognises it. A lookup by free text must match the table first, otherwise it throws.
 */
#include "os/Switches.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace os {

namespace {

// True when `name` is a member of `family`: its prefix followed by a decimal number as memberName writes
// it (no sign, no leading zero).
bool isFamilyMember(std::string_view family, std::string_view name) {
    // The family must end with the suffix, or this subtraction could wrap around; findSwitch tests
    // that before calling.
    const std::string_view prefix = family.substr(0, family.size() - kSwitchFamilySuffix.size());
    if (!name.starts_with(prefix))
        return false;
    const std::string_view digits = name.substr(prefix.size());
    // Twenty digits is the length of the largest 64-bit value. "0" and "7" pass, "07" does not.
    if (digits.empty() || digits.size() > 20 || (digits.size() > 1 && digits.front() == '0'))
        return false;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

std::string SwitchFamily::memberName(std::uint64_t n) const {
    const std::string_view family = entry().name;
    std::string name(family.substr(0, family.size() - kSwitchFamilySuffix.size()));
    name += std::to_string(n);
    return name;
}

const char* readSwitch(Switch s) noexcept {
    return std::getenv(s.c_str());
}

const char* readSwitch(SwitchFamily family, std::uint64_t n) {
    return std::getenv(family.memberName(n).c_str());
}

const char* readEnvironment(EnvironmentName name) noexcept {
    return std::getenv(name.c_str());
}

const SwitchEntry* findSwitch(std::string_view name) noexcept {
    for (const SwitchEntry& entry : kSwitches) {
        if (entry.name.ends_with(kSwitchFamilySuffix) ? isFamilyMember(entry.name, name) : entry.name == name)
            return &entry;
    }
    return nullptr;
}

const char* readSwitchNamed(std::string_view name) {
    if (findSwitch(name) == nullptr)
        throw std::logic_error("os::readSwitchNamed: " + std::string(name) +
                               " is not a switch of os::kSwitches");
    // getenv needs a terminated string, which a view does not promise, hence the copy.
    return std::getenv(std::string(name).c_str());
}

} // namespace os
