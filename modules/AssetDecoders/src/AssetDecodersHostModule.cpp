/*
 * Builds one realm's decoder object and formats the errors its decoders throw. `install` hands the
 * KTX2 decoder the same `TranscodeThread` that the returned state holds, and `teardown` stops that
 * thread through the state. The error helpers leave by throwing `NativeError`, so code after a
 * call to them does not run.
 */
#include "tovarin/asset_decoders/AssetDecodersHostModule.h"

#include "AssetDecodersDetail.h"

#include "tovarin/js_runtime/Realm.h"

#include <string>

namespace tovarin::asset_decoders {
namespace {

// Per realm: the thread its asynchronous KTX2 transcodes run on.
class State final : public js_runtime::HostModuleState {
public:
    // Shared because the KTX2 decoder receives a reference too. No thread runs until the first job
    // is queued.
    std::shared_ptr<detail::TranscodeThread> transcodes = std::make_shared<detail::TranscodeThread>();
};

} // namespace

namespace detail {

void fail(js_runtime::NativeErrorKind kind, std::string_view code, std::string_view message) {
    std::string text = "AssetDecoders.meshopt: ";
    text.append(code).append(": ").append(message);
    throw js_runtime::NativeError(kind, text);
}

void failInvalidArgument(std::string_view message) {
    fail(js_runtime::NativeErrorKind::TypeError, "INVALID_ARGUMENT", message);
}

void throwTranscodeError(std::string_view message) {
    std::string text = "AssetDecoders.ktx2: TRANSCODE_FAILED: ";
    text.append(message);
    throw js_runtime::NativeError(js_runtime::NativeErrorKind::Error, text);
}

} // namespace detail

std::unique_ptr<js_runtime::HostModuleState> AssetDecodersHostModule::install(js_runtime::Realm& realm) const {
    js_runtime::ValueHandle global = realm.createObject();
    realm.setProperty(global, "version", 1);
    realm.setProperty(global, "meshopt", detail::makeMeshoptDecoder(realm));
    auto state = std::make_unique<State>();
    realm.setProperty(global, "ktx2", detail::makeKtx2Decoder(realm, state->transcodes));
    // Published last: if making either decoder throws, script does not see a half-filled object.
    realm.setGlobal("__tovarinAssetDecoders", global);
    return state;
}

// `state` must be the one `install` returned, since the cast is unchecked. Joining means a
// transcode already running is waited for.
void AssetDecodersHostModule::teardown(js_runtime::Realm&, js_runtime::HostModuleState& state) const {
    // Queued transcodes go unrun; their promises stay pending with the realm.
    static_cast<State&>(state).transcodes->stop();
}

} // namespace tovarin::asset_decoders
