#include "tovarin/player_core/TouchReducedMotion.h"

#include <dlfcn.h>

#include <system_error>

namespace tovarin::player_core {
namespace {

// GIO is asked through its C interface at run time, so the player starts without it.
using SchemaSourceDefault = void* (*)();
using SchemaSourceLookup = void* (*)(void*, const char*, int);
using SchemaHasKey = int (*)(void*, const char*);
using SettingsNewFull = void* (*)(void*, void*, const char*);
using SettingsGetBoolean = int (*)(void*, const char*);
using SchemaUnref = void (*)(void*);

void* gioLibrary() {
    // Loaded once; a failure is remembered and never retried.
    static void* const library = ::dlopen("libgio-2.0.so.0", RTLD_LAZY);
    return library;
}

template <typename Function>
Function symbol(void* library, const char* name) {
    return reinterpret_cast<Function>(::dlsym(library, name));
}

// The interface settings, made once: a settings object made and dropped for each read costs the
// settings backend a watch registered and removed over the session bus each time (two message
// round trips a frame while a game plays). Reads through a kept object still ask the backend, so
// they follow the setting. Null without GIO, the schema or the key.
struct InterfaceSettings {
    void* settings = nullptr;
    SettingsGetBoolean getBoolean = nullptr;

    InterfaceSettings() {
        void* const gio = gioLibrary();
        if (gio == nullptr) return;
        const auto sourceDefault = symbol<SchemaSourceDefault>(gio, "g_settings_schema_source_get_default");
        const auto sourceLookup = symbol<SchemaSourceLookup>(gio, "g_settings_schema_source_lookup");
        const auto hasKey = symbol<SchemaHasKey>(gio, "g_settings_schema_has_key");
        const auto settingsNew = symbol<SettingsNewFull>(gio, "g_settings_new_full");
        const auto read = symbol<SettingsGetBoolean>(gio, "g_settings_get_boolean");
        const auto schemaUnref = symbol<SchemaUnref>(gio, "g_settings_schema_unref");
        if (!sourceDefault || !sourceLookup || !hasKey || !settingsNew || !read || !schemaUnref) return;
        void* const source = sourceDefault();
        if (source == nullptr) return;
        void* const schema = sourceLookup(source, "org.gnome.desktop.interface", 1);
        if (schema == nullptr) return;
        if (hasKey(schema, "enable-animations")) {
            settings = settingsNew(schema, nullptr, nullptr);
            getBoolean = read;
        }
        schemaUnref(schema);
    }
    // Kept for the process's life: GIO's settings backend outlives it anyway.
};

} // namespace

bool systemTouchReducedMotion() {
    static const InterfaceSettings kept;
    if (kept.settings == nullptr) return false;
    return kept.getBoolean(kept.settings, "enable-animations") == 0;
}

} // namespace tovarin::player_core

namespace tovarin::player_core {

ReducedMotionReader::~ReducedMotionReader() {
    if (early_.joinable()) early_.join();
}

void ReducedMotionReader::prepareInBackground() {
    if (started_) return;
    started_ = true;
    try {
        early_ = std::thread([this] { (void)read_(); });
    } catch (const std::system_error&) {
        // The first read on the frame path loads it instead.
    }
}

bool ReducedMotionReader::read() {
    if (early_.joinable()) early_.join();
    return read_();
}

} // namespace tovarin::player_core
