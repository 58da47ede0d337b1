/*
 * Turns the name of an environment variable into a checked handle while compiling, and reads its
 * raw text at run time. Constructing a Switch or SwitchFamily from a literal runs indexOf over
 * kSwitches and stores the position found, so the handle later leads back to the table's name,
 * default text and description. The read functions take such a handle, or an EnvironmentName for
 * variables outside the table, and return a C string or null. Turning that text into a flag or a
 * number, and applying the default, is left to the caller. The only data shared here is the
 * constant table, which needs no initialisation order or locking.
 */
#pragma once

// Every TOVARIN_* environment variable the runtime reads, in one table, and the only way to read one.
//
// A switch is named by a string literal that is looked up in the table while compiling: a name that
// is not in the table does not compile. Reading calls getenv afresh each time; callers that read once
// per process keep the value in a function-local static, so a test that sets the variable before the
// first call still sees it. docs/switches.md lists the user switches and is checked against this table
// by the OS module's tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// Who a switch is for: a person running games (documented in docs/switches.md), a developer measuring
// or comparing the runtime, or the tests and tools that start the player.
enum class SwitchKind : std::uint8_t {
    // An entry of this kind also needs its place in docs/switches.md, because the OS module's
    // tests compare that list with the table. Changing an entry to or from this kind therefore
    // means changing the document too.
    User,
    // Also the kind of many settings that are merely stored in the configuration. Their effect
    // text says that nothing in the player acts on them, so finding a name here does not mean that
    // setting it changes behaviour.
    Diagnostic,
    // Besides test settings such as the stepped clock, this covers values one program hands to
    // another, such as the boot directories the launcher passes to the player it starts.
    Test,
};

// Rows of the table are brace-initialised in the order of these fields. The first two are both
// string views, so exchanging a name and a default still compiles; the kind between them and the
// effect makes the compiler reject other mix-ups. All fields can be built in constant expressions,
// which the compile-time lookup depends on.
struct SwitchEntry {
    // Must view a whole string literal, since Switch::c_str() passes on its data pointer as a
    // null-terminated string; a view cut from a longer text would run on past its end. The sort
    // order is by character code, where capital letters come before the underscore:
    // TOVARIN_GAMES_CDN_BASE_URL stands before TOVARIN_GAME_FRAME_STATS because 'S' is less than
    // '_'.
    std::string_view name; // a name ending in "<n>" is a family: the name with "<n>" replaced by 0, 1, ...
    // Text for people, not a value to parse. It may be a literal value ("3000"), a state ("unset",
    // "per platform"), a pattern ("<base>/api/graphql") or the name of another variable that is
    // consulted instead, as TOVARIN_RELAY_PORT is for TOVARIN_AI_CHAT_RELAY_PORT. The read
    // functions report an unset variable as null rather than returning this text, so a reader that
    // changes its fallback has to change this field as well.
    std::string_view defaultValue; // what holds when the variable is unset
    // Classifies the entry for documentation and does not restrict access: indexOf compares only
    // the name and its suffix, so a Test or Diagnostic switch is named and read just like a User
    // one.
    SwitchKind kind;
    // Also records which words the reader accepts, and these differ between switches. With the
    // value "no", TOVARIN_AUDIO_MUTE counts as off, while TOVARIN_CANVAS2D_ASYNC_PRESENT,
    // described as any value but 0, counts as on. Check this text before sharing one parsing
    // helper between two switches.
    std::string_view effect; // what the value changes
};

// Sorted by name; names are unique (os_switch_tests checks both).
inline constexpr SwitchEntry kSwitches[] = {
    {"TOVARIN_AGENT_MCP_DEBUG_TOOLS", "off", SwitchKind::Diagnostic,
     "Kept in the configuration (agentMcpDebugTools); nothing in the player acts on it."},
    {"TOVARIN_AGENT_MODE", "off", SwitchKind::Diagnostic,
     "A boolean word: the player runs for an automated agent (no startup splash)."},
    {"TOVARIN_AI_CHAT_RELAY_ALLOW_UNSAFE_BIND", "off", SwitchKind::Diagnostic,
     "Kept in the configuration (relay.allowUnsafeBind); nothing in the player acts on it."},
    {"TOVARIN_AI_CHAT_RELAY_ALLOW_UNSAFE_UPSTREAM", "off", SwitchKind::Diagnostic,
     "Kept in the configuration (relay.allowUnsafeUpstream); nothing in the player acts on it."},
    {"TOVARIN_AI_CHAT_RELAY_BIND", "127.0.0.1", SwitchKind::Diagnostic,
     "Kept in the configuration (relay.bind); nothing in the player acts on it."},
    {"TOVARIN_AI_CHAT_RELAY_DEBUG", "off", SwitchKind::Diagnostic,
     "Kept in the configuration (relay.debug); nothing in the player acts on it."},
    {"TOVARIN_AI_CHAT_RELAY_DUMP_BODY", "empty", SwitchKind::Diagnostic,
     "Kept in the configuration (relay.dumpBody); nothing in the player acts on it."},
    {"TOVARIN_AI_CHAT_RELAY_HOST", "10.0.2.2", SwitchKind::Diagnostic,
     "Kept in the configuration (relay.host); nothing in the player acts on it."},
    {"TOVARIN_AI_CHAT_RELAY_PORT", "TOVARIN_RELAY_PORT", SwitchKind::Diagnostic,
     "Kept in the configuration (relay.port); nothing in the player acts on it."},
    {"TOVARIN_AI_CHAT_RELAY_TARGET", "empty", SwitchKind::Diagnostic,
     "Kept in the configuration (relay.target); nothing in the player acts on it."},
    {"TOVARIN_AI_DEBUG_LOG", "on", SwitchKind::Diagnostic,
     "Kept in the configuration (aiDebugLog); nothing in the player acts on it."},
    {"TOVARIN_AI_DEBUG_LOG_COPY_RUNS", "off", SwitchKind::Diagnostic,
     "Kept in the configuration (aiDebugLogCopyRuns); nothing in the player acts on it."},
    {"TOVARIN_AI_DEBUG_LOG_MAX_SESSIONS", "10", SwitchKind::Diagnostic,
     "Kept in the configuration (aiDebugLogMaxSessions); nothing in the player acts on it."},
    {"TOVARIN_AI_HISTORY_MAX", "100", SwitchKind::Diagnostic,
     "Kept in the configuration (aiHistoryMax); nothing in the player acts on it."},
    {"TOVARIN_AI_STATE_DIR", "TOVARIN_VM_SCENARIO_DIR", SwitchKind::Diagnostic,
     "Kept in the configuration (aiStateDir); nothing in the player acts on it."},
    {"TOVARIN_AUDIO_MUTE", "off", SwitchKind::User,
     "Any value but empty, 0, no, off or false: audio is rendered as usual and the sound device plays "
     "silence."},
    {"TOVARIN_BLOCK_NATIVE_INPUT", "TOVARIN_DISABLE_NATIVE_INPUT", SwitchKind::Diagnostic,
     "A boolean word: window input is not delivered to the game (with the internal interface on); the first "
     "of this and TOVARIN_DISABLE_NATIVE_INPUT that is set decides."},
    {"TOVARIN_BOOT_ATTEMPT_DIR", "unset", SwitchKind::Test,
     "Directory of the native boot attempt record that the launcher hands to the player it started."},
    {"TOVARIN_BOOT_INSTALL_DIR", "unset", SwitchKind::Test,
     "Directory of the installed native release the launcher started the player from."},
    {"TOVARIN_BOOT_STATE_ROOT", "unset", SwitchKind::Test,
     "Root of the native boot state records the launcher keeps beside its installs."},
    {"TOVARIN_BUILD_INFO", "unset", SwitchKind::Diagnostic,
     "Build identity text logged at start-up and written into session traces; its \"branch=\" part names the "
     "window caption."},
    {"TOVARIN_CANVAS2D_ASYNC_PRESENT", "off", SwitchKind::Diagnostic,
     "Any value but 0: canvas frames are presented from a worker instead of the frame that drew them."},
    {"TOVARIN_CANVAS2D_GPU", "per platform", SwitchKind::User,
     "1, on or true draws Canvas 2D on the GPU back end, 0, off or false on the CPU; unset or another word "
     "takes the platform's default."},
    {"TOVARIN_CANVAS2D_GPU_PARITY", "off", SwitchKind::Diagnostic,
     "1: the GPU canvas back end also draws each frame on the CPU and compares the two."},
    {"TOVARIN_CANVAS2D_GPU_STATS", "off", SwitchKind::Diagnostic,
     "Set, non-empty and not 0: the GPU canvas back end asks for timestamp queries and logs GPU timing "
     "statistics."},
    {"TOVARIN_CANVAS2D_PERF_AB", "off", SwitchKind::Diagnostic,
     "1: a performance comparison run; refuses TOVARIN_CANVAS2D_TRACE_DIR."},
    {"TOVARIN_CANVAS2D_PIPELINE_CACHE", "on", SwitchKind::Diagnostic,
     "0 keeps the GPU canvas back end's pipeline key store off."},
    {"TOVARIN_CANVAS2D_TRACE_DIR", "unset", SwitchKind::Diagnostic,
     "Directory the GPU canvas back end writes a command trace into."},
    {"TOVARIN_CANVAS2D_TRACE_IDENTITY", "unset", SwitchKind::Diagnostic,
     "File whose text heads a canvas trace, so that offline comparison accepts it."},
    {"TOVARIN_CLOUD_AUTH_NAMESPACE", "empty", SwitchKind::Diagnostic,
     "Letters, digits, '.', '_' and '-': keeps the cloud session files in a directory of that name."},
    {"TOVARIN_CLOUD_BASE_URL", "built-in", SwitchKind::Diagnostic,
     "Origin of the cloud service (https, or http on loopback); set empty, cloud login is off."},
    {"TOVARIN_CLOUD_GRAPHQL_URL", "<base>/api/graphql", SwitchKind::Diagnostic,
     "The cloud's GraphQL endpoint; must share TOVARIN_CLOUD_BASE_URL's origin."},
    {"TOVARIN_CODEX_API_KEY", "OPENAI_API_KEY", SwitchKind::Diagnostic,
     "Kept in memory (codexApiKey); nothing in the player acts on it."},
    {"TOVARIN_CODEX_AUTOFIX_MAX", "10", SwitchKind::Diagnostic,
     "Kept in the configuration (codexAutofixMax); nothing in the player acts on it."},
    {"TOVARIN_CODEX_BASE_URL", "empty", SwitchKind::Diagnostic,
     "Kept in the configuration (codexBaseUrl); nothing in the player acts on it."},
    {"TOVARIN_CODEX_LUALS_CHECKLEVEL", "Hint", SwitchKind::Diagnostic,
     "Kept in the configuration (codexLualsCheckLevel); nothing in the player acts on it."},
    {"TOVARIN_CODEX_LUALS_FAIL_LEVEL", "3", SwitchKind::Diagnostic,
     "Kept in the configuration (codexLualsFailLevel); nothing in the player acts on it."},
    {"TOVARIN_CODEX_LUA_CHECK", "on", SwitchKind::Diagnostic,
     "Kept in the configuration (codexLuaCheck); nothing in the player acts on it."},
    {"TOVARIN_CODEX_LUA_TYPECHECK_CMD", "empty", SwitchKind::Diagnostic,
     "Kept in the configuration (codexLuaTypecheckCmd); nothing in the player acts on it."},
    {"TOVARIN_CODEX_MODEL", "gpt-5.6-sol", SwitchKind::Diagnostic,
     "Kept in the configuration (codexModel); nothing in the player acts on it."},
    {"TOVARIN_CODEX_MODEL_AUTO_COMPACT_TOKEN_LIMIT", "945000", SwitchKind::Diagnostic,
     "Kept in the configuration (codexModelAutoCompactTokenLimit); nothing in the player acts on it."},
    {"TOVARIN_CODEX_MODEL_CONTEXT_WINDOW", "1050000", SwitchKind::Diagnostic,
     "Kept in the configuration (codexModelContextWindow); nothing in the player acts on it."},
    {"TOVARIN_CODEX_PREFLIGHT", "off", SwitchKind::Diagnostic,
     "Kept in the configuration (codexPreflight); nothing in the player acts on it."},
    {"TOVARIN_CODEX_PRICE_CACHED_INPUT_PER_1M_USD", "per model", SwitchKind::Diagnostic,
     "Kept in the configuration (codexPricing); nothing in the player acts on it."},
    {"TOVARIN_CODEX_PRICE_CACHE_WRITE_INPUT_PER_1M_USD", "per model", SwitchKind::Diagnostic,
     "Kept in the configuration (codexPricing); nothing in the player acts on it."},
    {"TOVARIN_CODEX_PRICE_INPUT_PER_1M_USD", "per model", SwitchKind::Diagnostic,
     "Kept in the configuration (codexPricing); nothing in the player acts on it."},
    {"TOVARIN_CODEX_PRICE_OUTPUT_PER_1M_USD", "per model", SwitchKind::Diagnostic,
     "Kept in the configuration (codexPricing); nothing in the player acts on it."},
    {"TOVARIN_CODEX_REASONING_EFFORT", "xhigh", SwitchKind::Diagnostic,
     "Kept in the configuration (codexReasoningEffort); nothing in the player acts on it."},
    {"TOVARIN_CODEX_TOOL_OUTPUT_TOKEN_LIMIT", "12000", SwitchKind::Diagnostic,
     "Kept in the configuration (codexToolOutputTokenLimit); nothing in the player acts on it."},
    {"TOVARIN_CODEX_TURN_STALL_TIMEOUT_S", "90", SwitchKind::Diagnostic,
     "Kept in the configuration (codexTurnStallTimeoutS); nothing in the player acts on it."},
    {"TOVARIN_DEBUG_LOGS", "off", SwitchKind::User, "A boolean word: the log records debug messages too."},
    {"TOVARIN_DISABLE_NATIVE_INPUT", "off", SwitchKind::Diagnostic,
     "The older name of TOVARIN_BLOCK_NATIVE_INPUT, read when that is unset."},
    {"TOVARIN_DOM_BLUR_DOWNSAMPLE", "on", SwitchKind::Diagnostic,
     "0: CSS blur filters are drawn at full resolution instead of on a downsampled copy."},
    {"TOVARIN_DOM_DAMAGE_TRACKING", "on", SwitchKind::Diagnostic,
     "0: frames are drawn whole even where damage tracking was asked for (to compare the two)."},
    {"TOVARIN_DOM_EFFECT_CACHE", "on", SwitchKind::Diagnostic,
     "0: the compositor does not keep drawn CSS effects (filters, shadows) between frames."},
    {"TOVARIN_DOM_LAYOUT_DUMP", "unset", SwitchKind::Diagnostic,
     "File the page's layout boxes are written to as JSON, once, after start-up settles."},
    {"TOVARIN_DOM_LAYOUT_DUMP_DELAY_MS", "0", SwitchKind::Diagnostic,
     "Milliseconds after start-up settles before the layout dump is written."},
    {"TOVARIN_DOM_LAYOUT_DUMP_TRIGGER", "unset", SwitchKind::Diagnostic,
     "File whose appearance triggers the layout dump instead of the delay."},
    {"TOVARIN_DOM_LAYOUT_MEMO", "on", SwitchKind::Diagnostic,
     "0: layout results are not reused between frames."},
    {"TOVARIN_FLUTTER_BIN", "empty", SwitchKind::Diagnostic,
     "Kept in the configuration (flutterBin); nothing in the player acts on it."},
    {"TOVARIN_FLUTTER_SDK_ROOT", "FLUTTER_ROOT", SwitchKind::Diagnostic,
     "Kept in the configuration (flutterSdkRoot); nothing in the player acts on it."},
    {"TOVARIN_FLUTTER_VIEWPORT_RENDER_SCALE", "unset", SwitchKind::Diagnostic,
     "Kept in the configuration (flutterViewportRenderScale); nothing in the player acts on it."},
    {"TOVARIN_FORCE_CONFIG_DIALOG", "off", SwitchKind::Diagnostic,
     "Kept in the configuration (forceConfigDialog); nothing in the player acts on it."},
    {"TOVARIN_FORCE_TOUCH_POINTS", "0", SwitchKind::User,
     "A decimal count reported to the game as navigator.maxTouchPoints."},
    {"TOVARIN_FRAMES_IN_FLIGHT", "2", SwitchKind::User,
     "Frames the GPU may work on at once: 3 pipelines three; 0 or 1 runs the serial frame loop; unset or any "
     "other value pipelines two."},
    {"TOVARIN_FROZEN_CLOCK_ADVANCE_MS", "unset", SwitchKind::Test,
     "Milliseconds the guest's clocks advance per frame: the game sees a frozen, stepped clock."},
    {"TOVARIN_GAMES_CDN_BASE_URL", "empty", SwitchKind::User,
     "Over-the-air delivery's base URL (https, or http on loopback) when the runtime root has no product "
     "identity file."},
    {"TOVARIN_GAMES_RELEASE_PUBKEY", "empty", SwitchKind::User,
     "The release signing key (64 hex digits, Ed25519) that delivery from TOVARIN_GAMES_CDN_BASE_URL "
     "checks."},
    {"TOVARIN_GAME_FRAME_STATS", "off", SwitchKind::Diagnostic,
     "Set and not starting with 0: the game host logs per-frame statistics."},
    {"TOVARIN_GAME_GPU_PASS_TIMERS", "off", SwitchKind::Diagnostic,
     "Any value but 0: every render pass is timed on the GPU."},
    {"TOVARIN_GAME_GPU_TIMER", "on", SwitchKind::Diagnostic,
     "0, false, off or no: the frame's GPU time is not measured."},
    {"TOVARIN_GAME_HOST_DIAG", "off", SwitchKind::Diagnostic,
     "Set and not starting with 0: the game host installs its diagnostic probes in the page."},
    {"TOVARIN_GAME_NO_SHADOWS", "off", SwitchKind::Diagnostic,
     "Set, non-empty and not 0: shadow maps are turned off in the game (an ablation for measurements)."},
    {"TOVARIN_GAME_PLAN_CORPUS", "unset", SwitchKind::Diagnostic,
     "File the game host appends the frame plans it sees to."},
    {"TOVARIN_GPU_BUSY_COUNTERS", "on", SwitchKind::Diagnostic,
     "A boolean word: the driver's GPU busy counters are read for the frame statistics."},
    {"TOVARIN_GPU_FAST_PATH", "off", SwitchKind::Diagnostic,
     "A boolean word: the GPU fast paths of the compositor are taken."},
    {"TOVARIN_GPU_PIPELINE_CACHE", "on", SwitchKind::User,
     "A boolean word: compiled GPU pipelines are kept on disk between runs."},
    {"TOVARIN_GUEST_DPR", "unset", SwitchKind::Diagnostic,
     "Kept in the configuration (guestDevicePixelRatio); nothing in the player acts on it."},
    {"TOVARIN_GUEST_LOCATION_SEARCH", "empty", SwitchKind::User,
     "The query part the game sees in location.search."},
    {"TOVARIN_GUEST_TIMESTAMPS", "off", SwitchKind::Diagnostic,
     "1 or all: WebGPU timestamp queries are offered to the game; main: only to the main thread's device."},
    {"TOVARIN_GUEST_TIMESTAMPS_CENSUS", "off", SwitchKind::Diagnostic,
     "1: the game's WebGPU passes are counted."},
    {"TOVARIN_INPUT_BLOCK_AUTORELEASE_MS", "3000", SwitchKind::Diagnostic,
     "Kept in the configuration (inputBlockAutoreleaseMs); nothing in the player acts on it."},
    {"TOVARIN_INPUT_TRACE", "off", SwitchKind::Diagnostic,
     "Kept in the configuration (inputTrace); nothing in the player acts on it."},
    {"TOVARIN_INSTANCE_BOOT_TOKEN", "random", SwitchKind::Diagnostic,
     "Kept in the configuration (instanceBootToken); nothing in the player acts on it."},
    {"TOVARIN_INSTANCE_ID", "from the worktree", SwitchKind::Diagnostic,
     "Names this player instance (its state and web storage); defaults to the source worktree's name."},
    {"TOVARIN_INSTANCE_LAUNCH_ID", "random", SwitchKind::Diagnostic,
     "Kept in the configuration (instanceLaunchId); nothing in the player acts on it."},
    {"TOVARIN_INSTANCE_LOG_PATH", "state directory", SwitchKind::User,
     "File the player logs to instead of <state>/logs/runtime-<pid>.log."},
    {"TOVARIN_INSTANCE_METADATA_DIR", "unset", SwitchKind::Diagnostic,
     "Kept in the configuration (instanceMetadataDir); nothing in the player acts on it."},
    {"TOVARIN_INTERNAL_API_ENABLED", "on", SwitchKind::Diagnostic,
     "A boolean word: with it off, TOVARIN_BLOCK_NATIVE_INPUT has no effect."},
    {"TOVARIN_JOLT_ARENA_BYTES", "536870912", SwitchKind::User,
     "Bytes of the physics binding's arena (a base-10 count within 16 MiB to 1 GiB; another value fails the "
     "start)."},
    {"TOVARIN_JOLT_TELEMETRY_LOG", "off", SwitchKind::Diagnostic,
     "1: the physics binding logs its operation counts."},
    {"TOVARIN_JS_SAMPLING_PROFILE_DIR", "off", SwitchKind::Diagnostic,
     "Kept in the configuration (jsSamplingProfileDir); nothing in the player acts on it."},
    {"TOVARIN_JS_SAMPLING_PROFILE_GAMEPLAY_MS", "0", SwitchKind::Diagnostic,
     "Kept in the configuration (jsSamplingProfileGameplayMs); nothing in the player acts on it."},
    {"TOVARIN_JS_TRACE_HANDLED_REJECTIONS", "off", SwitchKind::Diagnostic,
     "Set, non-empty and not 0: promise rejections that the game handles later are logged too."},
    {"TOVARIN_LINUX_WINDOW_BACKEND", "per session", SwitchKind::User,
     "x11 or wayland picks the desktop back end; unset, Wayland only in a plain Wayland session. Another "
     "value fails the start."},
    {"TOVARIN_LUACHECKRC", "empty", SwitchKind::Diagnostic,
     "Kept in the configuration (luacheckrc); nothing in the player acts on it."},
    {"TOVARIN_LUA_GLOBALS", "empty", SwitchKind::Diagnostic,
     "Kept in the configuration (luaGlobals); nothing in the player acts on it."},
    {"TOVARIN_MANUAL_SESSION_TRACE_DIR", "unset", SwitchKind::Diagnostic,
     "Directory a manual session's input and frame trace is written to."},
    {"TOVARIN_NATIVE_FEED_SIGNERS", "2", SwitchKind::Test,
     "1 lets one signature suffice on the native release feed, where declared trust keys are allowed (test "
     "builds)."},
    {"TOVARIN_NATIVE_TRUST_KEYS", "unset", SwitchKind::Test,
     "Native release trust keys, where the build compiled none in and declared keys are allowed (test "
     "builds)."},
    {"TOVARIN_OTA_LAUNCHER_AUTO_UPDATE", "on", SwitchKind::User,
     "A boolean word: the launcher updates itself over the air."},
    {"TOVARIN_PERF_OVERLAY", "off", SwitchKind::User,
     "1, true, yes or on (spaces and tabs trimmed): the performance overlay is shown from the start."},
    {"TOVARIN_PERF_OVERLAY_MODE", "unset", SwitchKind::User,
     "dot, mini or full: the performance overlay's first mode."},
    {"TOVARIN_PLAYER_EXTERNAL_MOUNT_COUNT", "unset", SwitchKind::User,
     "How many external content mounts follow (TOVARIN_PLAYER_EXTERNAL_MOUNT_*_<n>, n from 0)."},
    {"TOVARIN_PLAYER_EXTERNAL_MOUNT_GAME_<n>", "unset", SwitchKind::User,
     "The game id of external content mount n."},
    {"TOVARIN_PLAYER_EXTERNAL_MOUNT_NAME_<n>", "unset", SwitchKind::User,
     "The mount name of external content mount n."},
    {"TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_<n>", "unset", SwitchKind::User,
     "The absolute directory of external content mount n."},
    {"TOVARIN_PLAYTEST_START_PAUSED", "TOVARIN_AGENT_MODE", SwitchKind::Diagnostic,
     "Kept in the configuration (playtestStartPaused); nothing in the player acts on it."},
    {"TOVARIN_PRESENT_BEACON", "off", SwitchKind::Diagnostic,
     "Set, non-empty and not 0: the system menu logs a line at every presented frame."},
    {"TOVARIN_PRESENT_DEFER", "on", SwitchKind::Diagnostic,
     "With the serial frame loop (TOVARIN_FRAMES_IN_FLIGHT 0 or 1), 0 presents each frame at once instead of "
     "deferring it."
     "TOVARIN_FRAMES_IN_FLIGHT pipelining)."},
    {"TOVARIN_PRESENT_WAIT", "on", SwitchKind::Diagnostic,
     "With the serial frame loop (TOVARIN_FRAMES_IN_FLIGHT 0 or 1), 0 presents without first waiting for the "
     "GPU."},
    {"TOVARIN_RELAY_PORT", "8787", SwitchKind::Diagnostic, "The older name of TOVARIN_AI_CHAT_RELAY_PORT."},
    {"TOVARIN_RPC_PORT", "7777", SwitchKind::Diagnostic,
     "Kept in the configuration (rpcPort); nothing in the player acts on it."},
    {"TOVARIN_RUNTIME_LAUNCH_BACKGROUND", "off", SwitchKind::User,
     "1, true, yes or on: the window opens behind others, without the startup splash."},
    {"TOVARIN_SCENE_BUDGET_FPS", "60", SwitchKind::Diagnostic,
     "The frame rate the scene budget statistics count against."},
    {"TOVARIN_STARTUP_SPLASH", "on", SwitchKind::User, "0, no, off or false: no startup splash."},
    {"TOVARIN_STYLE_DELTA", "on", SwitchKind::Diagnostic,
     "A boolean word: style changes are applied as deltas."},
    {"TOVARIN_STYLE_DIFF_LOG", "off", SwitchKind::Diagnostic,
     "A boolean word: style differences are logged."},
    {"TOVARIN_STYLE_INVALIDATION", "on", SwitchKind::Diagnostic,
     "A boolean word: style invalidation is targeted instead of restyling everything."},
    {"TOVARIN_STYLE_SNAPSHOTS", "on", SwitchKind::Diagnostic,
     "A boolean word: computed styles are kept as snapshots."},
    {"TOVARIN_SVG_GPU", "off", SwitchKind::Diagnostic, "1: SVG is drawn on the GPU canvas back end too."},
    {"TOVARIN_SVG_LAYER_NODES", "off", SwitchKind::Diagnostic,
     "A boolean word: SVG elements are composited as layer nodes."},
    {"TOVARIN_TELEMETRY_DISABLED", "off", SwitchKind::User, "A boolean word: no telemetry is sent."},
    {"TOVARIN_TEXT_CHURN_LOG", "off", SwitchKind::Diagnostic, "A boolean word: text layout churn is logged."},
    {"TOVARIN_TEXT_GLYPH_PROBE", "off", SwitchKind::Diagnostic,
     "Set, non-empty and not 0: glyph draws of the compositor's text are logged."},
    {"TOVARIN_THREE_BAKE_KEY_CACHE", "on", SwitchKind::Diagnostic,
     "0 or empty: three.js' program cache falls back to its own render-object key."},
    {"TOVARIN_UI_WEB_BUNDLED_ONLY", "off", SwitchKind::Test,
     "Set: only the bundled fonts are used, not the system's."},
    {"TOVARIN_VM_DIR", "empty", SwitchKind::Diagnostic,
     "Kept in the configuration (vmDir); nothing in the player acts on it."},
    {"TOVARIN_VM_RUNNER", "empty", SwitchKind::Diagnostic,
     "Kept in the configuration (vmRunner); nothing in the player acts on it."},
    {"TOVARIN_VM_SCENARIO_DIR", "empty", SwitchKind::Diagnostic,
     "Kept in the configuration, read when TOVARIN_AI_STATE_DIR is unset; nothing in the player acts on it."},
    {"TOVARIN_VM_SCENARIO_ID", "empty", SwitchKind::Diagnostic,
     "Kept in the configuration (vmScenarioId); nothing in the player acts on it."},
    {"TOVARIN_WEBGL2", "on", SwitchKind::User, "A boolean word: off, games get no WebGL 2 context."},
    {"TOVARIN_WEBGL_GL_THREAD", "on", SwitchKind::Diagnostic,
     "Unset or 1: WebGL runs its GL calls on a thread of their own; any value set also logs their timing."},
    {"TOVARIN_WEBGPU_COMMAND_TAPE", "on", SwitchKind::Diagnostic,
     "A boolean word: WebGPU commands are recorded on a tape and replayed instead of called one by one."},
    {"TOVARIN_WEBGPU_FRAME_SUBMIT", "on", SwitchKind::Diagnostic,
     "A boolean word: the game's WebGPU submissions are gathered into one per frame."},
    {"TOVARIN_WEBGPU_FRAME_SUBMIT_MAX_AGE_MS", "0", SwitchKind::Diagnostic,
     "Milliseconds a gathered submission may wait (a whole decimal number; 0 no limit)."},
    {"TOVARIN_WEBGPU_FRAME_SUBMIT_MAX_COMMAND_BUFFERS", "32", SwitchKind::Diagnostic,
     "Command buffers gathered before a submission goes out."},
    {"TOVARIN_WEBGPU_FRAME_SUBMIT_MAX_UPLOAD_BYTES", "2097152", SwitchKind::Diagnostic,
     "Upload bytes gathered before a submission goes out."},
    {"TOVARIN_WEBGPU_TELEMETRY_LOG", "off", SwitchKind::Diagnostic,
     "1: the WebGPU provider logs its telemetry."},
    {"TOVARIN_WEBGPU_UNIFORM_ARENA", "on", SwitchKind::Diagnostic,
     "A boolean word: small uniform writes share one arena buffer."},
    {"TOVARIN_WEBGPU_WRITE_TAPE", "on", SwitchKind::Diagnostic,
     "A boolean word: queue writes go on the command tape too."},
    {"TOVARIN_WEB_STORAGE_ROOT", "state directory", SwitchKind::User,
     "Directory under which each game's localStorage is kept."},
    {"TOVARIN_WINDOW_CONTENT_SIZE", "unset", SwitchKind::User,
     "<width>x<height>: the window's content size (no splash, no restored size)."},
    {"TOVARIN_WINDOW_FRAME_SIZE", "unset", SwitchKind::User,
     "<width>x<height>: the window's outer size (no splash, no restored size)."},
    {"TOVARIN_WINDOW_STATE_PATH", "state directory", SwitchKind::User,
     "File the window's size and place are kept in between runs."},
    {"TOVARIN_X11_SHM_PRESENT", "on", SwitchKind::Diagnostic,
     "0: a CPU device's frames reach an X11 window through the driver's own surface, not MIT-SHM."},
};

// Taken from the array itself, so adding or removing a row needs no second edit. Valid indices run
// from 0 to kSwitchCount - 1; the count itself is one past the last row and must never be stored
// in a handle.
inline constexpr std::size_t kSwitchCount = sizeof(kSwitches) / sizeof(kSwitches[0]);
// Marks a family only at the very end of an entry's name. Angle brackets in the default or effect
// texts, such as "<width>x<height>", have no meaning for the lookup.
inline constexpr std::string_view kSwitchFamilySuffix = "<n>";

namespace switch_detail {
// Not a constant expression, so that a lookup that reaches it fails to compile.
inline void notASwitchOfTheTable() {}

// Finds the table position of an exact, case-sensitive name. The family argument says which sort
// of entry the caller can handle, so a numbered family cannot pass as a single variable or the
// other way round. Being consteval, it runs entirely in the compiler and leaves just the resulting
// index in the program.
consteval std::size_t indexOf(std::string_view name, bool family) {
    // A plain scan from the front that does not rely on the table being sorted. The first match
    // wins, so a second row with the same name would never be reached; uniqueness matters for that
    // reason. The length of the table costs compile time only.
    for (std::size_t i = 0; i < kSwitchCount; ++i) {
        // The comparison with the family flag binds tighter than the "and", so both conditions
        // must hold for the same row. Looking up "TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_<n>" with
        // family true gives true == true and returns that row; with family false the same row
        // gives true == false, no other row has the name, and the loop runs out.
        if (kSwitches[i].name == name && kSwitches[i].name.ends_with(kSwitchFamilySuffix) == family)
            return i;
    }
    // The called function must stay an ordinary, non-constexpr one. If it could be evaluated at
    // compile time, an unknown name would go on to the return below and yield an index past the
    // table, which entry() would then use without a check.
    notASwitchOfTheTable(); // the name is not in os::kSwitches (or is a family where one switch is wanted)
    // Gives the function a return value on this path too. No handle can receive it, because the
    // call above has already ended the constant evaluation with an error.
    return kSwitchCount;
}
} // namespace switch_detail

// One switch, named at compile time: os::Switch("TOVARIN_AUDIO_MUTE").
class Switch {
public:
    // Accepts a character array whose contents are known while compiling, so a std::string or a
    // name assembled at run time is rejected. N counts the terminating null, hence N - 1:
    // "TOVARIN_AUDIO_MUTE" has 18 characters and N is 19, and a view of all 19 would equal no
    // table name. The constructor is not explicit, so readSwitch("TOVARIN_AUDIO_MUTE") converts
    // the literal by itself and is checked in the same way.
    template <std::size_t N>
    consteval Switch(const char (&name)[N])
        : index_(switch_detail::indexOf(std::string_view(name, N - 1), false)) {}

    // Indexes without a bounds check, relying on the constructor to have stored a position that
    // exists. The reference points into the constant table, so it stays valid after this Switch is
    // gone.
    [[nodiscard]] constexpr const SwitchEntry& entry() const noexcept { return kSwitches[index_]; }
    // The view refers to the table's own text, not to the literal given to the constructor, and
    // can be kept for the life of the program.
    [[nodiscard]] constexpr std::string_view name() const noexcept { return entry().name; }
    // The name as a C string (the table's names are literals).
    [[nodiscard]] constexpr const char* c_str() const noexcept { return entry().name.data(); }

private:
    // Set only by the checked constructor or by copying another Switch. Declaring that constructor
    // also removes the implicit default one, so there is no unset state to test for. The number
    // follows the row order and shifts when the table is edited; do not save it or compare it
    // between builds.
    std::size_t index_;
};

// A family of numbered switches, named at compile time with its "<n>":
// os::SwitchFamily("TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_<n>").
class SwitchFamily {
public:
    // Does the same lookup as Switch but asks for a family, so the literal must include the "<n>".
    // Neither "TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_3" nor "TOVARIN_PLAYER_EXTERNAL_MOUNT_COUNT"
    // compiles here: the first is not a row of the table, and the second is a row without the
    // suffix.
    template <std::size_t N>
    consteval SwitchFamily(const char (&name)[N])
        : index_(switch_detail::indexOf(std::string_view(name, N - 1), true)) {}

    // The name in this entry still ends in "<n>" and is a pattern, not a variable that can be
    // read. Use memberName for the real name; default, kind and effect hold for the members of the
    // family alike.
    [[nodiscard]] constexpr const SwitchEntry& entry() const noexcept { return kSwitches[index_]; }
    // The variable's name for member n ("..._PATH_3").
    [[nodiscard]] std::string memberName(std::uint64_t n) const;

private:
    // Has the same meaning as the index in Switch, but points at a row whose name ends in the
    // family suffix. Keeping the two classes apart, with no conversion between them, stops a
    // family from being read without a member number.
    std::size_t index_;
};

// An environment variable that is not a switch (HOME, LC_ALL, ...), named at compile time. A TOVARIN_*
// name must be a switch of the table.
class EnvironmentName {
public:
    // Keeps the pointer to the caller's characters instead of a copy. Because the constructor is
    // consteval, the finished object must be a constant, and a constant may point only at storage
    // that lasts for the whole program, such as a string literal. An array local to a function
    // call is therefore refused by the compiler, and the pointer cannot dangle.
    template <std::size_t N> consteval EnvironmentName(const char (&name)[N]) : name_(name) {
        // Drops the terminating null from the length for the lookup below, while name_ still
        // points at the full C string. For "HOME", N is 5 and the view has 4 characters.
        const std::string_view text(name, N - 1);
        // "HOME" lacks the prefix, skips the lookup and is accepted as written, so a misspelt
        // system name still compiles and is simply read as that name. A name with the prefix must
        // be found as a single switch: an unlisted one fails to compile, and so does a family
        // name, since the lookup passes false. The index is discarded because only the success of
        // the lookup matters. The test is case-sensitive and includes the underscore.
        if (text.starts_with("TOVARIN_"))
            (void)switch_detail::indexOf(text, false);
    }
    // Needs no lookup, as a Switch can only exist for a row of the table; the pointer taken is
    // that of the table's literal. The argument must itself be a compile-time constant. A Switch
    // held in a run-time variable cannot be converted here, but can be passed to readSwitch, which
    // takes it by value.
    consteval EnvironmentName(Switch s) : name_(s.c_str()) {}

    // Never null and always null-terminated for a name given as a literal, so it can go straight
    // to getenv.
    [[nodiscard]] constexpr const char* c_str() const noexcept { return name_; }

private:
    // Not owned, and never freed here. A pointer is stored rather than a table index because names
    // such as HOME have no row in kSwitches.
    const char* name_;
};

// The variable's value, or null when it is unset. Any thread; getenv's rules apply (no concurrent
// setenv).
[[nodiscard]] const char* readSwitch(Switch s) noexcept;
// Reads one numbered member; n counts from 0, so when TOVARIN_PLAYER_EXTERNAL_MOUNT_COUNT is 2 the
// mounts are members 0 and 1. Nothing in this declaration limits n, so the caller decides where to
// stop. Unlike the single-switch overload it is not noexcept: the member's name depends on a
// run-time number and has to be put together as a string first, which can fail for lack of memory.
[[nodiscard]] const char* readSwitch(SwitchFamily family, std::uint64_t n);
// Null means unset, while a variable that is set to nothing gives an empty string, and readers
// must keep the two apart: TOVARIN_CLOUD_BASE_URL falls back to the built-in origin when unset but
// turns cloud login off when set empty. The text belongs to the environment, so do not free or
// modify it, and copy it if it must outlive a later change to the variable.
[[nodiscard]] const char* readEnvironment(EnvironmentName name) noexcept;

// For readers handed names at run time (a reader function that tests replace): the value of the switch
// or family member of that name. Throws std::logic_error for a name that is neither.
[[nodiscard]] const char* readSwitchNamed(std::string_view name);

// The table entry of a switch or family member name; null when it is neither.
[[nodiscard]] const SwitchEntry* findSwitch(std::string_view name) noexcept;

} // namespace os
