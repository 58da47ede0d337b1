// Compiled by CTest, not built: with no definition it must compile; with one of the definitions it
// must fail in the table's guard (the name is not a switch, or is a family where one switch is wanted).

#include "os/Switches.h"

namespace {

[[maybe_unused]] const char* readOne(os::Switch s) {
    return os::readSwitch(s);
}

[[maybe_unused]] void reads() {
    (void)readOne("TOVARIN_AUDIO_MUTE");
    (void)os::readSwitch(os::SwitchFamily("TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_<n>"), 0);
    (void)os::readEnvironment("HOME");
    (void)os::readEnvironment("TOVARIN_WEBGL2");
#if defined(UNKNOWN_SWITCH)
    (void)readOne("TOVARIN_AUDIO_MUTED");
#elif defined(UNKNOWN_ENVIRONMENT_NAME)
    (void)os::readEnvironment("TOVARIN_NO_SUCH_SWITCH");
#elif defined(FAMILY_AS_SWITCH)
    (void)readOne("TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_<n>");
#endif
}

} // namespace
