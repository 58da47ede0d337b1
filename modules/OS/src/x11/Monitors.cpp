#include "DisplayRules.h"
#include "X11State.h"

#include <cstdlib>

namespace x11 {

void iterateMonitors(const std::function<void(const xcb_randr_monitor_info_t&)>& callback) {
    xcb_connection_t* c = detail::connection();
    xcb_randr_get_monitors_reply_t* reply =
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, g_screen->root, 1 /* active only */), nullptr);
    if (!reply) return;
    struct ReplyGuard {
        xcb_randr_get_monitors_reply_t* reply;
        ~ReplyGuard() { std::free(reply); }
    } guard{reply};
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
        callback(*it.data);
    }
}

std::int32_t refreshRate(const xcb_randr_monitor_info_t& monitor) {
    xcb_connection_t* c = detail::connection();
    // Only the first output counts.
    if (monitor.nOutput == 0) return 0;
    const xcb_randr_output_t output = xcb_randr_monitor_info_outputs(&monitor)[0];

    xcb_randr_get_output_info_reply_t* outputInfo =
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, 0), nullptr);
    const xcb_randr_crtc_t crtc = outputInfo ? outputInfo->crtc : XCB_NONE;
    std::free(outputInfo);
    if (crtc == XCB_NONE) return 0;

    xcb_randr_get_crtc_info_reply_t* crtcInfo =
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtc, 0), nullptr);
    const xcb_randr_mode_t mode = crtcInfo ? crtcInfo->mode : XCB_NONE;
    std::free(crtcInfo);
    if (mode == XCB_NONE) return 0;

    xcb_randr_get_screen_resources_current_reply_t* resources = xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, g_screen->root), nullptr);
    if (!resources) return 0;
    std::int32_t rate = 0;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources);
    const int count = xcb_randr_get_screen_resources_current_modes_length(resources);
    for (int i = 0; i < count; ++i) {
        if (modes[i].id != mode) continue;
        rate = detail::refreshRateOfMode(modes[i].dot_clock, modes[i].htotal, modes[i].vtotal, modes[i].mode_flags);
        break;
    }
    std::free(resources);
    return rate;
}

} // namespace x11
