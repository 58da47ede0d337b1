#include "tovarin/player_core/LauncherHostModule.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/PropertyAtom.h"
#include "tovarin/js_runtime/Realm.h"

#include <cmath>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::player_core {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::PropertyAttributes;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;
using js_runtime::ValueView;

namespace {

constexpr PropertyAttributes kFixed{true, false, false};
constexpr PropertyAttributes kOrdinary{true, true, true};

NativeValue number(std::uint64_t value) { return NativeValue(static_cast<double>(value)); }
NativeValue number(std::int64_t value) { return NativeValue(static_cast<double>(value)); }
NativeValue number(std::uint32_t value) { return NativeValue(static_cast<double>(value)); }
NativeValue text(std::string_view value) { return NativeValue(std::string(value)); }

void setIfNonEmpty(Realm& realm, const ValueHandle& object, std::string_view name, const std::string& value) {
    if (!value.empty()) {
        realm.setProperty(object, name, NativeValue(value));
    }
}

template <typename Item, typename Build>
ValueHandle arrayOf(Realm& realm, const std::vector<Item>& items, Build build) {
    const ValueHandle array = realm.createArray(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        realm.setArrayElement(array, i, NativeValue(build(realm, items[i])));
    }
    return array;
}

// ---- value shapes ----

ValueHandle installedGameValue(Realm& realm, const InstalledGame& game) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "id", NativeValue(game.id));
    if (game.version) {
        realm.setProperty(object, "version", NativeValue(*game.version));
    }
    if (game.contentState) {
        realm.setProperty(object, "contentState", text(contentStateName(*game.contentState)));
    }
    setIfNonEmpty(realm, object, "contentReason", game.contentReason);
    setIfNonEmpty(realm, object, "contentCommand", game.contentCommand);
    return object;
}

ValueHandle launchResultValue(Realm& realm, const LaunchRequestResult& result) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "accepted", NativeValue(result.accepted));
    if (!result.accepted) {
        realm.setProperty(object, "code", text(launchErrorCodeName(result.code)));
        setIfNonEmpty(realm, object, "message", result.message);
        if (result.detail) {
            realm.setProperty(object, "detail", NativeValue(*result.detail));
        }
    }
    return object;
}

ValueHandle installResultValue(Realm& realm, const InstallRequestResult& result) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "accepted", NativeValue(result.accepted));
    if (!result.accepted) {
        realm.setProperty(object, "code", NativeValue(result.code.empty() ? std::string("UNKNOWN") : result.code));
        setIfNonEmpty(realm, object, "message", result.message);
    }
    return object;
}

ValueHandle resumeInfoValue(Realm& realm, const ResumeInfo& info) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "gameId", NativeValue(info.gameId));
    realm.setProperty(object, "reason", text(sessionEndReasonName(info.reason)));
    if (info.detail) {
        realm.setProperty(object, "detail", NativeValue(*info.detail));
    }
    return object;
}

ValueHandle launchIntentValue(Realm& realm, const LaunchIntent& intent) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "gameId", NativeValue(intent.gameId));
    return object;
}

template <typename Progress>
void setTransfer(Realm& realm, const ValueHandle& object, const Progress& progress) {
    realm.setProperty(object, "bytesDone", number(progress.bytesDone));
    realm.setProperty(object, "bytesTotal", number(progress.bytesTotal));
    realm.setProperty(object, "bytesCached", number(progress.bytesCached));
    realm.setProperty(object, "bytesPerSecond", number(progress.bytesPerSecond));
    realm.setProperty(object, "queuePosition", number(progress.queuePosition));
    setIfNonEmpty(realm, object, "version", progress.version);
    setIfNonEmpty(realm, object, "code", progress.code);
}

ValueHandle installProgressValue(Realm& realm, const InstallProgress& progress) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "gameId", NativeValue(progress.gameId));
    realm.setProperty(object, "phase", text(installPhaseName(progress.phase)));
    setTransfer(realm, object, progress);
    setIfNonEmpty(realm, object, "message", progress.message);
    return object;
}

ValueHandle launcherUpdateValue(Realm& realm, const LauncherUpdateSnapshot& update) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "phase", text(launcherUpdatePhaseName(update.phase)));
    realm.setProperty(object, "policy", text(launcherUpdatePolicyName(update.policy)));
    realm.setProperty(object, "currentVersion", NativeValue(update.currentVersion));
    setTransfer(realm, object, update);
    return object;
}

ValueHandle nativeUpdateValue(Realm& realm, const NativeUpdateSnapshot& update) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "phase", NativeValue(update.phase));
    realm.setProperty(object, "required", NativeValue(update.required));
    realm.setProperty(object, "version", NativeValue(update.version));
    return object;
}

ValueHandle storageUsageValue(Realm& realm, const StorageUsageSnapshot& usage) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "games", NativeValue(arrayOf(realm, usage.games, [](Realm& r, const StorageUsageSnapshot::Game& game) {
                          const ValueHandle entry = r.createObject();
                          r.setProperty(entry, "gameId", NativeValue(game.gameId));
                          r.setProperty(entry, "onDiskBytes", number(game.onDiskBytes));
                          return entry;
                      })));
    realm.setProperty(object, "totalOnDiskBytes", number(usage.totalOnDiskBytes));
    realm.setProperty(object, "measuredAtSeconds", number(usage.measuredAtSeconds));
    return object;
}

ValueHandle accountValue(Realm& realm, const AccountSnapshot& account) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "status", text(accountStatusName(account.status)));
    realm.setProperty(object, "refreshGeneration", number(account.refreshGeneration));
    if (account.emailVerified) {
        realm.setProperty(object, "emailVerified", NativeValue(*account.emailVerified));
    }
    setIfNonEmpty(realm, object, "email", account.email);
    if (account.status == AccountStatus::signedIn) {
        setIfNonEmpty(realm, object, "signedInWith", account.signedInWith);
    }
    setIfNonEmpty(realm, object, "steamPersona", account.steamPersona);
    if (account.providers) {
        realm.setProperty(object, "providers", NativeValue(arrayOf(realm, *account.providers, [](Realm&, const std::string& p) {
                              return NativeValue(p);
                          })));
    }
    return object;
}

ValueHandle ownFeedbackValue(Realm& realm, const OwnFeedbackSnapshot& feedback) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "games", NativeValue(arrayOf(realm, feedback.games, [](Realm& r, const OwnFeedbackSnapshot::Game& game) {
                          const ValueHandle entry = r.createObject();
                          r.setProperty(entry, "gameId", NativeValue(game.gameId));
                          r.setProperty(entry, "feedbackEpoch", number(game.feedbackEpoch));
                          return entry;
                      })));
    realm.setProperty(object, "fetchedAtSeconds", number(feedback.fetchedAtSeconds));
    return object;
}

ValueHandle deviceDiagnosticsValue(Realm& realm, const DeviceDiagnosticsSnapshot& diagnostics) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "enabled", NativeValue(diagnostics.enabled));
    realm.setProperty(object, "available", NativeValue(diagnostics.available));
    realm.setProperty(object, "busy", NativeValue(diagnostics.busy));
    realm.setProperty(object, "error", NativeValue(diagnostics.error));
    realm.setProperty(object, "chosen", NativeValue(diagnostics.chosen));
    return object;
}

ValueHandle keyboardLayoutsValue(Realm& realm, const KeyboardLayoutSnapshot& snapshot) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "available", NativeValue(snapshot.available));
    realm.setProperty(object, "coverage", NativeValue(snapshot.coverage));
    realm.setProperty(object, "layouts", NativeValue(arrayOf(realm, snapshot.layouts, [](Realm& r, const KeyboardLayout& layout) {
                          const ValueHandle entry = r.createObject();
                          r.setProperty(entry, "id", NativeValue(layout.id));
                          r.setProperty(entry, "language", NativeValue(layout.language));
                          r.setProperty(entry, "label", NativeValue(layout.label));
                          return entry;
                      })));
    realm.setProperty(object, "activeLayoutId",
                      snapshot.activeLayoutId ? NativeValue(*snapshot.activeLayoutId) : NativeValue(nullptr));
    return object;
}

ValueHandle inputBindingsValue(Realm& realm, const ActionBindingSnapshot& snapshot) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "bindings", NativeValue(arrayOf(realm, snapshot.bindings, [](Realm& r, const ActionBinding& binding) {
                          const ValueHandle entry = r.createObject();
                          r.setProperty(entry, "action", NativeValue(binding.action));
                          r.setProperty(entry, "label", NativeValue(binding.label));
                          setIfNonEmpty(r, entry, "image", binding.image);
                          return entry;
                      })));
    return object;
}

ValueHandle windowValue(Realm& realm, bool fullscreen) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "fullscreen", NativeValue(fullscreen));
    return object;
}

ValueHandle openUrlValue(Realm& realm, const OpenUrlResult& result) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "ok", NativeValue(result.ok));
    if (!result.ok) {
        realm.setProperty(object, "code", text(openUrlErrorCodeName(result.code)));
    }
    return object;
}

ValueHandle textEntryValue(Realm& realm, const steamworks::TextEntryResult& result) {
    const ValueHandle object = realm.createObject();
    realm.setProperty(object, "status", NativeValue(result.status));
    if (result.status == "pending") {
        realm.setProperty(object, "id", number(result.id));
    }
    if (result.status == "submitted") {
        realm.setProperty(object, "value", NativeValue(result.value));
    }
    return object;
}

ValueHandle failedTextEntry(Realm& realm) { return textEntryValue(realm, steamworks::TextEntryResult{"failed", 0, {}}); }

} // namespace

// Members are defined rather than assigned, so "__proto__" becomes an own property.
NativeValue jsonToRealm(Realm& realm, const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        const ValueHandle object = realm.createObject();
        for (const auto& [key, member] : value.items()) {
            realm.defineDataProperty(object, std::string_view(key), jsonToRealm(realm, member), kOrdinary);
        }
        return NativeValue(object);
    }
    case nlohmann::json::value_t::array: {
        const ValueHandle array = realm.createArray(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            realm.defineDataProperty(array, std::string_view(std::to_string(i)), jsonToRealm(realm, value[i]), kOrdinary);
        }
        return NativeValue(array);
    }
    case nlohmann::json::value_t::string:
        return NativeValue(value.get<std::string>());
    case nlohmann::json::value_t::boolean:
        return NativeValue(value.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
        return NativeValue(static_cast<double>(value.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_integer:
        return NativeValue(static_cast<double>(value.get<std::int64_t>()));
    case nlohmann::json::value_t::number_float:
        return NativeValue(value.get<double>());
    default:
        return NativeValue(nullptr);
    }
}

namespace {

// ---- argument reading ----

bool isPlainObject(const ValueView& value) { return value.kind() == ValueKind::Object && !value.arrayLength(); }

// The string-field rule: the property's value when it is a string, otherwise the empty string.
std::string stringField(Realm& realm, const ValueView& object, std::string_view name) {
    const js_runtime::ScopedValue member = object.property(realm.intern(name));
    const ValueView view = member.view();
    return view.kind() == ValueKind::String ? view.string() : std::string();
}

std::optional<std::string> gameIdArgument(const CallFrame& frame, bool open) {
    if (!open || frame.size() < 1 || frame.argument(0).kind() != ValueKind::String) {
        return std::nullopt;
    }
    return frame.argument(0).string();
}

// A text-entry id: a whole number in (0, 2^53 - 1]; anything else is 0.
std::uint64_t textEntryId(const CallFrame& frame) {
    if (frame.size() < 1 || frame.argument(0).kind() != ValueKind::Number) {
        return 0;
    }
    const double value = frame.argument(0).number();
    if (!std::isfinite(value) || value <= 0 || value > 9007199254740991.0 || std::trunc(value) != value) {
        return 0;
    }
    return static_cast<std::uint64_t>(value);
}

LaunchRequestResult refusedLaunch(std::string message) {
    return LaunchRequestResult{false, LaunchErrorCode::Unknown, std::move(message), std::nullopt};
}

InstallRequestResult refusedInstall(std::string message) { return InstallRequestResult{false, "UNKNOWN", std::move(message)}; }

template <typename Call>
InstallRequestResult guardedInstall(Call call, const char* otherFailure) {
    try {
        return call();
    } catch (const std::exception& error) {
        return refusedInstall(error.what());
    } catch (...) {
        return refusedInstall(otherFailure);
    }
}

struct AccountMethod {
    std::string_view name;
    std::size_t length;
    AccountAction action;
    std::vector<std::string_view> fields; // read in this order
};

const std::vector<AccountMethod>& fieldAccountMethods() {
    static const std::vector<AccountMethod> methods = {
        {"signIn", 1, AccountAction::signIn, {"email", "password"}},
        {"register", 1, AccountAction::registerAccount, {"email", "password"}},
        {"forgotPassword", 1, AccountAction::forgotPassword, {"email"}},
        {"resetPassword", 1, AccountAction::resetPassword, {"code", "password", "email"}},
        {"claimEmail", 1, AccountAction::claimEmail, {"email", "password"}},
        {"sendPasswordSetupCode", 0, AccountAction::sendPasswordSetupCode, {}},
        {"setUpPassword", 1, AccountAction::setUpPassword, {"code", "password"}},
        {"verifyEmail", 1, AccountAction::verifyEmail, {"email", "code", "withSession"}},
        {"resendVerification", 1, AccountAction::resendVerification, {"email"}},
        {"signOut", 0, AccountAction::signOut, {}},
        {"unlinkSteam", 0, AccountAction::unlinkSteam, {}},
        {"deleteAccount", 0, AccountAction::deleteAccount, {}},
    };
    return methods;
}

// Builds one interface object; both objects share the realm ingress and the controls.
class InterfaceBuilder {
public:
    InterfaceBuilder(Realm& realm, const LauncherRealmState& state, bool legacy)
        : realm_(realm), realmIngress_(state.realmIngress), bind_(state.bindControl), account_(state.accountControl),
          feedback_(state.feedbackControl), report_(state.reportControl), legacy_(legacy),
          object_(realm.createObject()) {}

    ValueHandle build() {
        const LauncherIngress& in = realmIngress_->ingress;
        realm_.defineDataProperty(object_, std::string_view("version"), NativeValue(legacy_ ? 1 : 2), kFixed);
        const std::uint32_t preference = static_cast<std::uint32_t>(in.preferredInput);
        realm_.defineDataProperty(object_, std::string_view("preferredInput"),
                                  text(preference == 1 ? "touch" : preference == 2 ? "gamepad" : "pointer"), kFixed);
        if (legacy_) {
            const ValueHandle platform = realm_.createObject();
            realm_.setProperty(platform, "formFactor", text("desktop"));
            realm_.setProperty(platform, "touch", NativeValue(in.touch));
            realm_.defineDataProperty(object_, std::string_view("platform"), NativeValue(platform), kFixed);
        }
        const ValueHandle capabilities = realm_.createObject();
        realm_.setProperty(capabilities, "webgpu", NativeValue(true));
        realm_.setProperty(capabilities, "textControls", NativeValue(in.textControls));
        realm_.setProperty(capabilities, "finePointer", NativeValue(in.finePointer));
        if (!legacy_) {
            realm_.setProperty(capabilities, "touch", NativeValue(in.touch));
            realm_.setProperty(capabilities, "steamDeck", NativeValue(in.steamDeck));
        }
        realm_.defineDataProperty(object_, std::string_view("capabilities"), NativeValue(capabilities), kFixed);

        addCatalogueMethods(in);
        addInputMethods(in);
        realm_.setProperty(object_, "requireSignIn", NativeValue(in.requireSignIn));
        addAccountMethods(in);
        addRequestMethods(in);
        return object_;
    }

private:
    using Method = std::function<NativeValue(const CallFrame&)>;

    void add(std::string_view name, std::size_t length, Method method) {
        realm_.setProperty(object_, name, NativeValue(realm_.createFunction(std::string(name), length, std::move(method))));
    }

    // ---- catalogue, launch, install and update ----
    void addCatalogueMethods(const LauncherIngress& in) {
        const std::shared_ptr<LauncherRealmIngress> ri = realmIngress_;
        add("installedGames", 0, [ri](const CallFrame& frame) -> NativeValue {
            if (!ri->open) {
                return {};
            }
            Realm& realm = *frame.realm();
            const std::vector<InstalledGame> games =
                ri->ingress.installedGames ? ri->ingress.installedGames() : std::vector<InstalledGame>{};
            return NativeValue(arrayOf(realm, games, installedGameValue));
        });
        add("requestLaunch", 1, [ri](const CallFrame& frame) {
            Realm& realm = *frame.realm();
            const std::optional<std::string> gameId = gameIdArgument(frame, ri->open);
            LaunchRequestResult result;
            if (!gameId) {
                result = refusedLaunch("A staged game id is required");
            } else if (!ri->ingress.requestLaunch) {
                result = refusedLaunch("Native launch ingress is unavailable");
            } else {
                try {
                    result = ri->ingress.requestLaunch(*gameId);
                } catch (const std::exception& error) {
                    result = refusedLaunch(error.what());
                } catch (...) {
                    result = refusedLaunch("Native launch ingress failed");
                }
            }
            return NativeValue(launchResultValue(realm, result));
        });
        add("exitToCatalog", 0, [ri](const CallFrame&) {
            if (ri->open && ri->ingress.exitToCatalog) {
                ri->ingress.exitToCatalog();
            }
            return NativeValue();
        });
        add("consumeResumeInfo", 0, [ri](const CallFrame& frame) {
            if (!ri->open || !ri->ingress.consumeResumeInfo) {
                return NativeValue(nullptr);
            }
            const std::optional<ResumeInfo> info = ri->ingress.consumeResumeInfo();
            return info ? NativeValue(resumeInfoValue(*frame.realm(), *info)) : NativeValue(nullptr);
        });
        if (in.consumeLaunchIntent) {
            add("consumeLaunchIntent", 0, [ri](const CallFrame& frame) {
                if (!ri->open) {
                    return NativeValue(nullptr);
                }
                const std::optional<LaunchIntent> intent = ri->ingress.consumeLaunchIntent();
                return intent ? NativeValue(launchIntentValue(*frame.realm(), *intent)) : NativeValue(nullptr);
            });
        }
        const auto gameRequest = [this, ri](std::string_view name, InstallRequestResult (*select)(const LauncherIngress&, std::string_view),
                                            const char* otherFailure) {
            add(name, 1, [ri, select, otherFailure](const CallFrame& frame) {
                const std::optional<std::string> gameId = gameIdArgument(frame, ri->open);
                const InstallRequestResult result =
                    gameId ? guardedInstall([&] { return select(ri->ingress, *gameId); }, otherFailure)
                           : refusedInstall("A catalog game id is required");
                return NativeValue(installResultValue(*frame.realm(), result));
            });
        };
        if (in.install) {
            gameRequest("install", [](const LauncherIngress& i, std::string_view id) { return i.install(id); },
                        "Native install ingress failed");
        }
        if (in.cancelInstall) {
            gameRequest("cancelInstall", [](const LauncherIngress& i, std::string_view id) { return i.cancelInstall(id); },
                        "Native install ingress failed");
        }
        if (in.installStates) {
            add("installStates", 0, [ri](const CallFrame& frame) -> NativeValue {
                if (!ri->open) {
                    return {};
                }
                return NativeValue(arrayOf(*frame.realm(), ri->ingress.installStates(), installProgressValue));
            });
        }
        if (in.launcherUpdate) {
            add("launcherUpdate", 0, [ri](const CallFrame& frame) -> NativeValue {
                return ri->open ? NativeValue(launcherUpdateValue(*frame.realm(), ri->ingress.launcherUpdate())) : NativeValue();
            });
        }
        if (in.nativeUpdate) {
            add("nativeUpdate", 0, [ri](const CallFrame& frame) -> NativeValue {
                return ri->open ? NativeValue(nativeUpdateValue(*frame.realm(), ri->ingress.nativeUpdate())) : NativeValue();
            });
        }
        // The update actions keep the callback present at install.
        const auto updateAction = [this, ri](std::string_view name, const std::function<InstallRequestResult()>& callback) {
            if (!callback) {
                return;
            }
            add(name, 0, [ri, callback](const CallFrame& frame) {
                const InstallRequestResult result =
                    ri->open ? guardedInstall(callback, "Native launcher update ingress failed")
                             : refusedInstall(std::string(kLauncherStaleMessage));
                return NativeValue(installResultValue(*frame.realm(), result));
            });
        };
        updateAction("startLauncherUpdate", in.startLauncherUpdate);
        updateAction("cancelLauncherUpdate", in.cancelLauncherUpdate);
        updateAction("applyLauncherUpdate", in.applyLauncherUpdate);
        updateAction("applyNativeUpdate", in.applyNativeUpdate);
        updateAction("refreshNativeUpdate", in.refreshNativeUpdate);
        if (in.channel) {
            add("channel", 0, [ri](const CallFrame& frame) -> NativeValue {
                if (!ri->open) {
                    return {};
                }
                return jsonToRealm(*frame.realm(), channelSnapshotJson(ri->ingress.channel()));
            });
        }
        if (in.refreshChannel) {
            add("refreshChannel", 0, [ri](const CallFrame&) {
                if (ri->open) {
                    ri->ingress.refreshChannel();
                }
                return NativeValue();
            });
        }
        if (in.requestCardArt) {
            add("requestCardArt", 1, [ri](const CallFrame& frame) {
                if (!ri->open || frame.size() < 1) {
                    return NativeValue();
                }
                const ValueView list = frame.argument(0);
                const std::optional<std::size_t> length = list.arrayLength();
                if (!length || *length > 16) {
                    return NativeValue();
                }
                std::vector<std::string> keys;
                for (std::size_t i = 0; i < *length; ++i) {
                    const js_runtime::ScopedValue element = list.arrayElement(i);
                    const ValueView key = element.view();
                    if (key.kind() != ValueKind::String) {
                        return NativeValue();
                    }
                    std::string value = key.string();
                    const bool hex = value.size() == 64 && value.find_first_not_of("0123456789abcdef") == std::string::npos;
                    if (!hex) {
                        return NativeValue();
                    }
                    keys.push_back(std::move(value));
                }
                ri->ingress.requestCardArt(std::move(keys));
                return NativeValue();
            });
        }
        if (in.uninstall) {
            gameRequest("uninstall", [](const LauncherIngress& i, std::string_view id) { return i.uninstall(id); },
                        "Native uninstall ingress failed");
        }
    }

    // ---- input, text entry, window, diagnostics and links ----
    void addInputMethods(const LauncherIngress& in) {
        const std::shared_ptr<LauncherRealmIngress> ri = realmIngress_;
        if (realmIngress_->textEntryLease) {
            add("beginTextEntry", 1, [ri](const CallFrame& frame) {
                Realm& realm = *frame.realm();
                if (!ri->open || frame.size() < 1 || !isPlainObject(frame.argument(0))) {
                    return NativeValue(failedTextEntry(realm));
                }
                const ValueView argument = frame.argument(0);
                for (const std::string_view name : {"title", "value", "kind"}) {
                    if (argument.property(realm.intern(name)).view().kind() != ValueKind::String) {
                        return NativeValue(failedTextEntry(realm));
                    }
                }
                steamworks::TextEntryRequest request;
                request.title = stringField(realm, argument, "title");
                request.value = stringField(realm, argument, "value");
                request.kind = stringField(realm, argument, "kind");
                {
                    const js_runtime::ScopedValue maxLength = argument.property(realm.intern("maxLength"));
                    const ValueKind kind = maxLength.view().kind();
                    if (kind == ValueKind::Number) {
                        request.maxLength = maxLength.view().number();
                    } else if (kind != ValueKind::Undefined) {
                        return NativeValue(failedTextEntry(realm));
                    }
                }
                {
                    const js_runtime::ScopedValue rect = argument.property(realm.intern("rect"));
                    const ValueView view = rect.view();
                    if (view.kind() != ValueKind::Undefined) {
                        if (!isPlainObject(view)) {
                            return NativeValue(failedTextEntry(realm));
                        }
                        double values[4] = {};
                        const std::string_view names[4] = {"x", "y", "width", "height"};
                        for (int i = 0; i < 4; ++i) {
                            const js_runtime::ScopedValue member = view.property(realm.intern(names[i]));
                            if (member.view().kind() != ValueKind::Number) {
                                return NativeValue(failedTextEntry(realm));
                            }
                            values[i] = member.view().number();
                        }
                        request.rect = steamworks::TextEntryRect{values[0], values[1], values[2], values[3]};
                    }
                }
                return NativeValue(textEntryValue(realm, ri->textEntryLease->begin(std::move(request))));
            });
            // Poll and cancel reach the lease also after teardown; it answers as closed.
            const auto entryMethod = [this, ri](std::string_view name, bool cancel) {
                add(name, 1, [ri, cancel](const CallFrame& frame) {
                    const std::uint64_t id = textEntryId(frame);
                    if (cancel) {
                        ri->textEntryLease->cancel(id);
                        return NativeValue();
                    }
                    return NativeValue(textEntryValue(*frame.realm(), ri->textEntryLease->poll(id)));
                });
            };
            entryMethod("pollTextEntry", false);
            entryMethod("cancelTextEntry", true);
        }
        if (in.inputBindings) {
            add("inputBindings", 0, [ri](const CallFrame& frame) {
                Realm& realm = *frame.realm();
                const std::string name =
                    frame.size() >= 1 && frame.argument(0).kind() == ValueKind::String ? frame.argument(0).string() : std::string();
                if (!ri->open || name.size() > 128) {
                    return NativeValue(inputBindingsValue(realm, ActionBindingSnapshot{}));
                }
                return NativeValue(inputBindingsValue(realm, ri->ingress.inputBindings(name)));
            });
        }
        if (in.keyboardLayouts) {
            add("keyboardLayouts", 0, [ri](const CallFrame& frame) {
                return NativeValue(keyboardLayoutsValue(*frame.realm(),
                                                        ri->open ? ri->ingress.keyboardLayouts() : KeyboardLayoutSnapshot{}));
            });
        }
        if (in.storageUsage) {
            add("storageUsage", 0, [ri](const CallFrame& frame) -> NativeValue {
                return ri->open ? NativeValue(storageUsageValue(*frame.realm(), ri->ingress.storageUsage())) : NativeValue();
            });
        }
        if (in.account) {
            add("account", 0, [ri](const CallFrame& frame) -> NativeValue {
                return ri->open ? NativeValue(accountValue(*frame.realm(), ri->ingress.account())) : NativeValue();
            });
        }
        if (in.recordClientEvent) {
            add("recordClientEvent", 1, [ri](const CallFrame& frame) {
                if (!ri->open || frame.size() < 1 || !isPlainObject(frame.argument(0))) {
                    return NativeValue();
                }
                Realm& realm = *frame.realm();
                const ValueView argument = frame.argument(0);
                const std::optional<ClientEventType> type = clientEventTypeFromName(stringField(realm, argument, "type"));
                if (!type) {
                    return NativeValue();
                }
                ClientEventRecord record;
                record.type = *type;
                record.code = stringField(realm, argument, "code");
                record.screen = stringField(realm, argument, "screen");
                record = normalizeClientEventRecord(std::move(record));
                if (!launcherClientEventRecordValid(record)) {
                    return NativeValue();
                }
                try {
                    ri->ingress.recordClientEvent(std::move(record));
                } catch (...) {
                }
                return NativeValue();
            });
        }
        if (in.windowDisplay && in.setWindowFullscreen) {
            add("windowDisplay", 0, [ri](const CallFrame& frame) {
                return NativeValue(windowValue(*frame.realm(), ri->open && ri->ingress.windowDisplay()));
            });
            add("setWindowFullscreen", 1, [ri](const CallFrame& frame) {
                if (!ri->open || frame.size() != 1 || frame.argument(0).kind() != ValueKind::Boolean) {
                    throw NativeError(NativeErrorKind::TypeError, "A fullscreen boolean is required");
                }
                return NativeValue(windowValue(*frame.realm(), ri->ingress.setWindowFullscreen(frame.argument(0).boolean())));
            });
        }
        if (in.deviceDiagnostics && in.setDeviceDiagnostics) {
            add("deviceDiagnostics", 0, [ri](const CallFrame& frame) {
                return NativeValue(deviceDiagnosticsValue(
                    *frame.realm(), ri->open ? ri->ingress.deviceDiagnostics() : DeviceDiagnosticsSnapshot{}));
            });
            add("setDeviceDiagnostics", 1, [ri](const CallFrame& frame) {
                if (!ri->open || frame.size() != 1 || frame.argument(0).kind() != ValueKind::Boolean) {
                    throw NativeError(NativeErrorKind::TypeError, "A device diagnostics boolean is required");
                }
                return NativeValue(
                    deviceDiagnosticsValue(*frame.realm(), ri->ingress.setDeviceDiagnostics(frame.argument(0).boolean())));
            });
        }
        if (in.changes) {
            // A promise settled when the state the launcher shows may have changed; never settled
            // once the launcher has closed.
            add("whenChanged", 0, [ri](const CallFrame& frame) {
                Realm& realm = *frame.realm();
                if (!ri->open) return NativeValue(realm.createPromise().value);
                return NativeValue(ri->ingress.changes->wait(realm));
            });
        }
        if (in.openExternalUrl) {
            add("openExternalUrl", 1, [ri](const CallFrame& frame) {
                const std::string url = ri->open && frame.size() >= 1 && frame.argument(0).kind() == ValueKind::String
                                            ? frame.argument(0).string()
                                            : std::string();
                return NativeValue(openUrlValue(*frame.realm(), openAllowedExternalUrl(ri->ingress.openExternalUrl, url)));
            });
            const auto linkMethod = [this, ri](std::string_view name, std::string_view member, bool social) {
                add(name, 1, [ri, member, social](const CallFrame& frame) {
                    Realm& realm = *frame.realm();
                    const OpenUrlResult refused{false, OpenUrlErrorCode::refused};
                    if (!ri->open || frame.size() < 1) {
                        return NativeValue(openUrlValue(realm, refused));
                    }
                    const ValueView argument = frame.argument(0);
                    const ValueKind kind = argument.kind();
                    if ((kind != ValueKind::Object && kind != ValueKind::Function) || argument.arrayLength()) {
                        return NativeValue(openUrlValue(realm, refused));
                    }
                    std::string network;
                    std::string value;
                    try {
                        network = stringField(realm, argument, "network");
                        value = stringField(realm, argument, member);
                    } catch (...) {
                        return NativeValue(openUrlValue(realm, refused));
                    }
                    if (network.empty() || value.empty()) {
                        return NativeValue(openUrlValue(realm, refused));
                    }
                    const OpenUrlResult result = social ? openSocialProfile(ri->ingress.openExternalUrl, network, value)
                                                        : openCommunityLink(ri->ingress.openExternalUrl, network, value);
                    return NativeValue(openUrlValue(realm, result));
                });
            };
            linkMethod("openSocialProfile", "handle", true);
            linkMethod("openCommunityLink", "invite", false);
        }
    }

    // ---- account actions ----
    void addAccountMethods(const LauncherIngress& in) {
        if (!in.accountAction) {
            return;
        }
        for (const AccountMethod& method : fieldAccountMethods()) {
            addAccountAction(method);
        }
        if (in.appleSignIn) {
            addAccountAction({"signInWithApple", 0, AccountAction::signInWithApple, {}});
            addAccountAction({"linkApple", 0, AccountAction::linkApple, {}});
        }
        if (in.steamSignIn) {
            addAccountAction({"signInWithSteam", 0, AccountAction::signInWithSteam, {}});
        }
        if (in.steamLink) {
            addAccountAction({"linkSteam", 0, AccountAction::linkSteam, {}});
        }
    }

    void addAccountAction(AccountMethod method) {
        const std::shared_ptr<LauncherRealmIngress> ri = realmIngress_;
        const std::weak_ptr<AccountActionControl> weak = account_;
        const std::string_view name = method.name;
        const std::size_t length = method.length;
        add(name, length, [ri, weak, method = std::move(method)](const CallFrame& frame) {
            const std::shared_ptr<AccountActionControl> control = weak.lock();
            if (!control || !ri->open) {
                throw NativeError(NativeErrorKind::InvalidStateError, "Launcher account access is closed");
            }
            Realm& realm = *frame.realm();
            AccountActionRequest request;
            request.action = method.action;
            if (!method.fields.empty()) {
                if (frame.size() < 1 || !isPlainObject(frame.argument(0))) {
                    throw NativeError(NativeErrorKind::TypeError, "An account request object is required");
                }
                const ValueView argument = frame.argument(0);
                for (const std::string_view field : method.fields) {
                    if (field == "withSession") {
                        const js_runtime::ScopedValue member = argument.property(realm.intern(field));
                        request.withSession = member.view().kind() == ValueKind::Boolean && member.view().boolean();
                    } else {
                        std::string value = stringField(realm, argument, field);
                        (field == "email" ? request.email : field == "password" ? request.password : request.code) =
                            std::move(value);
                    }
                }
            }
            return NativeValue(control->run(realm, std::move(request), ri->ingress.accountAction));
        });
    }

    // ---- feedback, reports and content binding ----
    void addRequestMethods(const LauncherIngress& in) {
        const std::shared_ptr<LauncherRealmIngress> ri = realmIngress_;
        if (in.submitFeedback) {
            add("submitFeedback", 1, [ri, weak = std::weak_ptr(feedback_)](const CallFrame& frame) {
                const std::shared_ptr<AccountActionControl> control = weak.lock();
                if (!control || !ri->open) {
                    throw NativeError(NativeErrorKind::InvalidStateError, "Launcher feedback is closed");
                }
                if (frame.size() < 1 || !isPlainObject(frame.argument(0))) {
                    throw NativeError(NativeErrorKind::TypeError, "A feedback submission is required");
                }
                Realm& realm = *frame.realm();
                const ValueView argument = frame.argument(0);
                const std::string sentiment = stringField(realm, argument, "sentiment");
                if (sentiment != "positive" && sentiment != "negative") {
                    throw NativeError(NativeErrorKind::TypeError, "Feedback sentiment must be positive or negative");
                }
                FeedbackSubmissionRequest request;
                request.positive = sentiment == "positive";
                request.gameId = stringField(realm, argument, "gameId");
                request.comment = stringField(realm, argument, "comment");
                const js_runtime::ScopedValue epoch = argument.property(realm.intern("feedbackEpoch"));
                if (epoch.view().kind() == ValueKind::Number) {
                    const double value = epoch.view().number();
                    if (!std::isfinite(value) || value < 0) {
                        request.feedbackEpoch = 0;
                    } else if (value < 1000000000.0) {
                        request.feedbackEpoch = static_cast<std::int64_t>(std::trunc(value));
                    } else {
                        request.feedbackEpoch = 1000000000;
                    }
                }
                return NativeValue(control->run(realm, std::move(request), ri->ingress.submitFeedback));
            });
        }
        if (in.myFeedback) {
            add("myFeedback", 0, [ri](const CallFrame& frame) {
                if (!ri->open) {
                    throw NativeError(NativeErrorKind::InvalidStateError, "Launcher feedback is closed");
                }
                return NativeValue(ownFeedbackValue(*frame.realm(), ri->ingress.myFeedback()));
            });
        }
        if (in.reportGame) {
            add("reportGame", 1, [ri, weak = std::weak_ptr(report_)](const CallFrame& frame) {
                const std::shared_ptr<AccountActionControl> control = weak.lock();
                if (!control || !ri->open) {
                    throw NativeError(NativeErrorKind::InvalidStateError, "Launcher reporting is closed");
                }
                if (frame.size() < 1 || !isPlainObject(frame.argument(0))) {
                    throw NativeError(NativeErrorKind::TypeError, "A report is required");
                }
                Realm& realm = *frame.realm();
                const ValueView argument = frame.argument(0);
                GameReportRequest request;
                request.reason = stringField(realm, argument, "reason");
                if (request.reason.empty()) {
                    throw NativeError(NativeErrorKind::TypeError, "A report reason is required");
                }
                request.gameId = stringField(realm, argument, "gameId");
                request.detail = stringField(realm, argument, "detail");
                return NativeValue(control->run(realm, std::move(request), ri->ingress.reportGame));
            });
        }
        if (in.bindExternalContent) {
            add("bindExternalContent", 1, [ri, weak = std::weak_ptr(bind_)](const CallFrame& frame) {
                const std::optional<std::string> gameId = gameIdArgument(frame, ri->open);
                if (!gameId) {
                    throw NativeError(NativeErrorKind::TypeError, "A catalog game id is required");
                }
                const std::shared_ptr<ExternalContentBindControl> control = weak.lock();
                if (!control) {
                    throw NativeError(NativeErrorKind::InvalidStateError, "Launcher content binder is closed");
                }
                return NativeValue(control->bind(*frame.realm(), *gameId, ri->ingress.bindExternalContent,
                                                 ri->ingress.contentBindingChanged));
            });
        }
    }

    Realm& realm_;
    std::shared_ptr<LauncherRealmIngress> realmIngress_;
    std::shared_ptr<ExternalContentBindControl> bind_;
    std::shared_ptr<AccountActionControl> account_;
    std::shared_ptr<AccountActionControl> feedback_;
    std::shared_ptr<AccountActionControl> report_;
    bool legacy_;
    ValueHandle object_;
};

} // namespace

std::unique_ptr<js_runtime::HostModuleState> LauncherHostModule::install(Realm& realm) const {
    auto state = std::make_unique<LauncherRealmState>();
    // 1-2. The realm's copy of the ingress and its text-entry lease, taken once.
    state->realmIngress = std::make_shared<LauncherRealmIngress>(LauncherRealmIngress{ingress_, nullptr, true});
    if (state->realmIngress->ingress.leaseTextEntry) {
        state->realmIngress->textEntryLease = state->realmIngress->ingress.leaseTextEntry();
    }
    // 3. The request controls, bound to this realm generation's completion port.
    state->bindControl = std::make_shared<ExternalContentBindControl>(realm.completionPort(), realm.generation());
    state->accountControl = std::make_shared<AccountActionControl>(realm.completionPort(), realm.generation());
    state->feedbackControl = std::make_shared<AccountActionControl>(realm.completionPort(), realm.generation());
    state->reportControl = std::make_shared<AccountActionControl>(realm.completionPort(), realm.generation());
    // 4-5. Both interface objects, legacy first.
    const ValueHandle legacy = InterfaceBuilder(realm, *state, true).build();
    const ValueHandle current = InterfaceBuilder(realm, *state, false).build();
    realm.setGlobal(LegacyGlobalName, NativeValue(legacy));
    realm.setGlobal(CurrentGlobalName, NativeValue(current));
    return state;
}

void LauncherHostModule::teardown(Realm& realm, js_runtime::HostModuleState& base) const {
    auto& state = static_cast<LauncherRealmState&>(base);
    if (state.realmIngress) {
        state.realmIngress->open = false;
        if (state.realmIngress->textEntryLease) {
            try {
                state.realmIngress->textEntryLease->close();
            } catch (...) {
            }
        }
    }
    // Every worker is stopped and joined, so none outlives the services its plan reaches.
    for (const std::shared_ptr<ExternalContentBindControl>& control : {state.bindControl}) {
        if (control) {
            control->close();
        }
    }
    for (const std::shared_ptr<AccountActionControl>& control : {state.accountControl, state.feedbackControl, state.reportControl}) {
        if (control) {
            control->close();
        }
    }
    try {
        realm.setGlobal(LegacyGlobalName, NativeValue());
    } catch (...) {
    }
    try {
        realm.setGlobal(CurrentGlobalName, NativeValue());
    } catch (...) {
    }
}

} // namespace tovarin::player_core
