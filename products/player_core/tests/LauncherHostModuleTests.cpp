// The launcher module in a real realm, driven from script: the two interface objects and which
// methods they carry, the catalogue, launch, install and update methods with their refusals, the
// value shapes, the input, window and link methods, and the closed paths after teardown.

#include "LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tovarin::player_core::test {
namespace {

// A lease that answers as the Steam keyboard would, recording what it was asked.
class RecordingLease final : public steamworks::TextEntryLease {
public:
    // The journal is borrowed, not owned, so it must outlive the lease. The tests declare the
    // Journal before the LauncherRealm, and locals are destroyed in reverse order, so it does.
    explicit RecordingLease(Journal* journal) : journal_(journal) {}
    steamworks::TextEntryResult begin(steamworks::TextEntryRequest request) override {
        std::string call = "begin:" + request.title + "|" + request.value + "|" + request.kind;
        // The optional parts are appended only when present, so the entry shows which ones
        // arrived. A fractional limit keeps its six decimals: 0.5 is recorded as max=0.500000.
        if (request.maxLength) {
            call += "|max=" + std::to_string(*request.maxLength);
        }
        if (request.rect) {
            // The height stands for the whole rectangle: {x: 1, y: 2, width: 3, height: 4} is
            // recorded as rect=4.
            call += "|rect=" + std::to_string(static_cast<int>(request.rect->height));
        }
        journal_->calls.push_back(call);
        // The id is fixed at 7, and poll() treats only that id as submitted, so a test can ask for
        // a finished or a cancelled entry just by choosing the number.
        return {"pending", 7, {}};
    }
    steamworks::TextEntryResult poll(std::uint64_t id) override {
        // Recorded before the closed check, so a poll that reaches a closed lease still leaves an
        // entry. The teardown test depends on this.
        journal_->calls.push_back("poll:" + std::to_string(id));
        if (closed_) {
            return {"closed", 0, {}};
        }
        // The submitted value is empty on purpose: script must still see "value":"" for a
        // submitted entry, while a cancelled one carries only its status.
        return {id == 7 ? "submitted" : "cancelled", id, ""};
    }
    void cancel(std::uint64_t id) override { journal_->calls.push_back("cancel:" + std::to_string(id)); }
    void close() override {
        closed_ = true;
        journal_->calls.push_back("close");
    }

private:
    Journal* journal_;
    // Set by close() and not reset, so once closed the lease answers "closed" for every id, 7
    // included.
    bool closed_ = false;
};

// Every callback present, each recording its call.
LauncherIngress fullIngress(Journal& journal) {
    // The changes member is left unset here, which is why the expected key list has no
    // whenChanged. The test for waits fills it in itself.
    LauncherIngress in;
    // The callbacks copy this pointer, so they stay usable after this function returns, for as
    // long as the caller's Journal lives.
    Journal* j = &journal;
    in.touch = true;
    in.finePointer = true;
    in.preferredInput = InputPreference::gamepad;
    in.textControls = true;
    in.steamDeck = false;
    in.inputBindings = [j](std::string_view name) {
        j->calls.push_back("inputBindings:" + std::string(name));
        // One binding has an image and one has an empty string. Script is expected to get no image
        // key at all for the empty one.
        return ActionBindingSnapshot{{{"jump", "Jump", ""}, {"fire", "Fire", "data:image/png;base64,AA"}}};
    };
    in.keyboardLayouts = [] {
        return KeyboardLayoutSnapshot{true, {{"us-qwerty", "en", ""}}, std::string("us-qwerty"), "complete"};
    };
    // Each request makes a new lease with its own closed flag, while all of them write to the same
    // journal.
    in.leaseTextEntry = [j] { return std::make_shared<RecordingLease>(j); };
    in.installedGames = [] {
        // The first game has both optional fields and the second has neither, so one list covers
        // the present and the absent case. The empty strings are expected to be left out of the
        // script objects too.
        return std::vector<InstalledGame>{{"tile-garden", std::string("1.0.0"), ContentState::ready, "", ""},
                                          {"comet-run", std::nullopt, std::nullopt, "", ""}};
    };
    in.requestLaunch = [j](std::string_view id) {
        // Journaled before the id is examined, so launches that go on to throw are recorded as
        // well. The id then picks the outcome: "throws", "throws-int", "missing", or accepted for
        // anything else.
        j->calls.push_back("launch:" + std::string(id));
        if (id == "throws") {
            throw std::runtime_error("launch queue is gone");
        }
        if (id == "throws-int") {
            // An int is not a std::exception and has no message to pass on, so script is expected
            // to see the module's fixed text, "Native launch ingress failed".
            throw 7;
        }
        if (id == "missing") {
            return LaunchRequestResult{false, LaunchErrorCode::NotInstalled, "Not installed", std::string("no bundle")};
        }
        // Accepted, yet with code, message and detail filled in. Script must see just
        // {"accepted":true}, which shows that the refusal fields are dropped on success.
        return LaunchRequestResult{true, LaunchErrorCode::Unknown, "ignored", std::string("ignored")};
    };
    in.exitToCatalog = [j] { j->calls.push_back("exitToCatalog"); };
    in.consumeResumeInfo = [] { return std::optional<ResumeInfo>(); };
    in.consumeLaunchIntent = [] { return std::optional<LaunchIntent>(LaunchIntent{"comet-run"}); };
    in.install = [j](std::string_view id) {
        j->calls.push_back("install:" + std::string(id));
        // A refusal with an empty code: script is expected to read "UNKNOWN" in its place, with
        // the message "No space" kept.
        return InstallRequestResult{false, "", "No space"};
    };
    in.cancelInstall = [j](std::string_view id) {
        j->calls.push_back("cancelInstall:" + std::string(id));
        return InstallRequestResult{true, "ignored", "ignored"};
    };
    in.installStates = [] {
        // The queue position is the largest unsigned 32-bit value. Passing it through a signed
        // 32-bit integer would turn it into -1, so the expected 4294967295 guards the conversion.
        return std::vector<InstallProgress>{{"comet-run", InstallPhase::downloading, 10, 20, 0, 5, 4294967295u, "", ""}};
    };
    // A default-constructed snapshot, so the expected JSON also pins the defaults: phase
    // "disabled", policy "optional" and zero counters.
    in.launcherUpdate = [] { return LauncherUpdateSnapshot{}; };
    in.nativeUpdate = [] { return NativeUpdateSnapshot{"idle", false, ""}; };
    in.applyNativeUpdate = [] { return InstallRequestResult{true, {}, {}}; };
    in.refreshNativeUpdate = [] { return InstallRequestResult{true, {}, {}}; };
    // The three launcher update callbacks cover the three outcomes of a call: this one throws a
    // std::exception, whose text reaches script, the next throws an int, which gives a fixed text,
    // and the last succeeds.
    in.startLauncherUpdate = []() -> InstallRequestResult { throw std::runtime_error("fetcher stopped"); };
    in.cancelLauncherUpdate = []() -> InstallRequestResult { throw 3; };
    in.applyLauncherUpdate = [] { return InstallRequestResult{true, {}, {}}; };
    in.channel = [] {
        ChannelSnapshot snapshot;
        snapshot.source = "live";
        snapshot.fetchedAtSeconds = 5;
        ChannelGameOffer offer;
        offer.gameId = "comet-run";
        offer.version = "1.0.0";
        // The document is JSON text with its keys out of order and a "__proto__" member. Plain
        // assignment of that name on a script object would replace its prototype instead of adding
        // a key, so the conversion has to define it as an own property.
        offer.card = ChannelGameOffer::Card{2, R"({"b":1,"a":[true,null],"__proto__":{"x":1}})", {}};
        snapshot.offers.push_back(offer);
        return snapshot;
    };
    in.refreshChannel = [j] { j->calls.push_back("refreshChannel"); };
    in.requestCardArt = [j](std::vector<std::string> keys) {
        // Only the key count and the first two characters of the first key are recorded. The empty
        // check must come first, because front() on an empty vector is undefined behaviour.
        j->calls.push_back("cardArt:" + std::to_string(keys.size()) + (keys.empty() ? "" : ":" + keys.front().substr(0, 2)));
    };
    // This callback does not journal, so a call to it shows only in the answer script receives,
    // "Native uninstall ingress failed".
    in.uninstall = [](std::string_view) -> InstallRequestResult { throw 1; };
    in.storageUsage = [] { return StorageUsageSnapshot{{{"comet-run", 1024}}, 1024, 1700000000}; };
    in.windowDisplay = [] { return true; };
    in.setWindowFullscreen = [j](bool on) {
        j->calls.push_back(std::string("fullscreen:") + (on ? "on" : "off"));
        return on;
    };
    in.deviceDiagnostics = [] { return DeviceDiagnosticsSnapshot{false, true, false, ""}; };
    in.setDeviceDiagnostics = [](bool on) { return DeviceDiagnosticsSnapshot{on, true, false, ""}; };
    in.account = [] {
        AccountSnapshot account;
        account.status = AccountStatus::anonymous;
        // Set although the status is anonymous. The expected account object has no such field, so
        // this value must not reach script in that state.
        account.signedInWith = "password";
        // An empty list that is present, as opposed to no list: script must see "providers":[] and
        // not a missing key.
        account.providers = std::vector<std::string>{};
        return account;
    };
    in.recordClientEvent = [j](ClientEventRecord record) {
        // The type is recorded as its enum number, followed by code and screen run together. The
        // events in the tests fill at most one of the two, so "event:2:email" holds a screen and
        // "event:15:email_taken" a code.
        j->calls.push_back("event:" + std::to_string(static_cast<int>(record.type)) + ":" + record.code + record.screen);
    };
    in.openExternalUrl = [j](const ExternalDestination& destination) {
        // Social profiles and community links arrive here as well, already turned into a full URL,
        // so the journal shows the exact address the module built.
        j->calls.push_back("open:" + destination.url());
        // Success together with an error code: script must see {"ok":true} alone, so the code
        // counts only when the request failed.
        return OpenUrlResult{true, OpenUrlErrorCode::refused};
    };
    const auto immediate = [](const auto&) { return AccountActionPlan{AccountActionResult{true, "", "", ""}, {}}; };
    in.submitFeedback = [j](const FeedbackSubmissionRequest& r) {
        j->calls.push_back("feedback:" + r.gameId + ":" + (r.positive ? "+" : "-") + ":" + std::to_string(r.feedbackEpoch));
        // The result is already filled in and the second member is empty, so the plan has no work
        // left to run and its promise can settle at once.
        return AccountActionPlan{AccountActionResult{true, "", "", ""}, {}};
    };
    in.myFeedback = [] { return OwnFeedbackSnapshot{{{"comet-run", 3}}, 9}; };
    in.reportGame = [j](const GameReportRequest& r) {
        j->calls.push_back("report:" + r.gameId + ":" + r.reason + ":" + r.detail);
        return AccountActionPlan{AccountActionResult{true, "", "", ""}, {}};
    };
    in.accountAction = [j](const AccountActionRequest& r) {
        // The fields are written in a fixed order, email|password|code|session, whatever order
        // script used. A missing field leaves an empty slot, so signOut gives "|||nosession".
        j->calls.push_back("account:" + std::to_string(static_cast<int>(r.action)) + ":" + r.email + "|" + r.password + "|" +
                           r.code + "|" + (r.withSession ? "session" : "nosession"));
        return AccountActionPlan{AccountActionResult{true, "", "", ""}, {}};
    };
    (void)immediate;
    // These flags decide which sign-in methods exist. With Steam sign-in off and the others on,
    // the key list has signInWithApple, linkApple and linkSteam but no Steam sign-in method.
    in.appleSignIn = true;
    in.steamSignIn = false;
    in.steamLink = true;
    in.requireSignIn = true;
    in.bindExternalContent = [](std::string_view) {
        BindExternalContentPlan plan;
        // A successful bind with empty error fields: script is expected to receive bound, mount
        // and path, and no empty strings.
        plan.immediate = BindExternalContentResult{true, "", "", "maps", "/home/player/maps"};
        return plan;
    };
    in.contentBindingChanged = [j] { j->calls.push_back("bindingChanged"); };
    return in;
}

// Object.keys returns such names in the order they were defined, so this comparison fixes the
// order as well as the set. A method added in the middle has to be added at the same place here.
TEST(LauncherInterface, CarriesTheMethodsOfItsIngressInOrder) {
    Journal journal;
    LauncherRealm full(fullIngress(journal));
    EXPECT_EQ(full.eval("JSON.stringify(Object.keys(tovarinLauncherV2))"),
              R"(["version","preferredInput","capabilities","installedGames","requestLaunch","exitToCatalog",)"
              R"("consumeResumeInfo","consumeLaunchIntent","install","cancelInstall","installStates","launcherUpdate",)"
              R"("nativeUpdate","startLauncherUpdate","cancelLauncherUpdate","applyLauncherUpdate","applyNativeUpdate",)"
              R"("refreshNativeUpdate","channel","refreshChannel","requestCardArt","uninstall","beginTextEntry",)"
              R"("pollTextEntry","cancelTextEntry","inputBindings","keyboardLayouts","storageUsage","account",)"
              R"("recordClientEvent","windowDisplay","setWindowFullscreen","deviceDiagnostics","setDeviceDiagnostics",)"
              R"("openExternalUrl","openSocialProfile","openCommunityLink","requireSignIn","signIn","register",)"
              R"("forgotPassword","resetPassword","claimEmail","sendPasswordSetupCode","setUpPassword","verifyEmail",)"
              R"("resendVerification","signOut","unlinkSteam","deleteAccount","signInWithApple","linkApple","linkSteam",)"
              R"("submitFeedback","myFeedback","reportGame","bindExternalContent"])");
    // Function.length is the number of declared parameters: one for requestLaunch, none for
    // signOut. verifyEmail is read from the older object, which shows that the account methods are
    // carried there too.
    EXPECT_EQ(full.eval("JSON.stringify([tovarinLauncherV2.requestLaunch.name, tovarinLauncherV2.requestLaunch.length,"
                        " tovarinLauncherV2.signOut.length, tovarinLauncher.verifyEmail.length])"),
              R"(["requestLaunch",1,0,1])");

    // Without optional callbacks only the four always-present methods and requireSignIn remain.
    LauncherRealm bare(LauncherIngress{});
    EXPECT_EQ(bare.eval("JSON.stringify(Object.keys(tovarinLauncherV2).filter(k => typeof tovarinLauncherV2[k] === 'function'))"),
              R"(["installedGames","requestLaunch","exitToCatalog","consumeResumeInfo"])");
    // JSON.stringify writes undefined array elements as null, so the missing installStates and the
    // result of exitToCatalog() both appear as null here. Without callbacks the game list is empty
    // and a launch is refused, and neither throws.
    EXPECT_EQ(bare.eval("JSON.stringify([tovarinLauncherV2.installedGames(), tovarinLauncherV2.requestLaunch('x'),"
                        " tovarinLauncherV2.consumeResumeInfo(), tovarinLauncherV2.installStates,"
                        " tovarinLauncherV2.exitToCatalog()])"),
              R"([[],{"accepted":false,"code":"UNKNOWN","message":"Native launch ingress is unavailable"},null,null,null])");
}

TEST(LauncherInterface, LegacyAndCurrentObjectsDescribeThePlatform) {
    Journal journal;
    LauncherRealm launcher(fullIngress(journal));
    // The older object keeps touch under platform, while the current one has no platform and lists
    // touch and steamDeck among its capabilities.
    EXPECT_EQ(launcher.eval("const l = tovarinLauncher, c = tovarinLauncherV2;"
                            "JSON.stringify([l.version, l.preferredInput, l.platform, l.capabilities,"
                            " c.version, 'platform' in c, c.capabilities, c.requireSignIn])"),
              R"([1,"gamepad",{"formFactor":"desktop","touch":true},{"webgpu":true,"textControls":true,"finePointer":true},)"
              R"(2,false,{"webgpu":true,"textControls":true,"finePointer":true,"touch":true,"steamDeck":false},true])");
    // The 'use strict' directive is needed: in sloppy mode, writing or deleting a locked property
    // fails silently, so nothing would be caught and the output would be [2].
    EXPECT_EQ(launcher.eval("'use strict'; const out = [];"
                            "try { tovarinLauncherV2.version = 9; } catch (e) { out.push(e.name); }"
                            "try { delete tovarinLauncherV2.version; } catch (e) { out.push(e.name); }"
                            "out.push(tovarinLauncherV2.version); JSON.stringify(out)"),
              R"(["TypeError","TypeError",2])");

    // The numbers are cast straight to the enum, so the test fixes their meaning: 2 reads back as
    // "gamepad", while 3 reads back as "pointer", just as 0 does.
    for (const auto& [preference, name] : std::vector<std::pair<std::uint32_t, std::string>>{
             {0, "pointer"}, {1, "touch"}, {2, "gamepad"}, {3, "pointer"}}) {
        LauncherIngress in;
        in.preferredInput = static_cast<InputPreference>(preference);
        LauncherRealm realm(std::move(in));
        EXPECT_EQ(realm.eval("tovarinLauncherV2.preferredInput"), name) << preference;
    }
}

// Bad ids are answered with a refusal object and not with an exception, so script can handle them
// the same way as a refusal from the player.
TEST(LauncherInterface, GameIdRequestsRefuseBadArgumentsWithoutReachingTheServices) {
    Journal journal;
    LauncherRealm launcher(fullIngress(journal));
    // The const L declared here stays visible to later eval calls in the same realm. Declaring it
    // again in one of them would be a syntax error.
    EXPECT_EQ(launcher.eval("const L = tovarinLauncherV2; JSON.stringify([L.requestLaunch(42), L.requestLaunch(),"
                            " L.install(), L.cancelInstall({}), L.uninstall(7)])"),
              R"([{"accepted":false,"code":"UNKNOWN","message":"A staged game id is required"},)"
              R"({"accepted":false,"code":"UNKNOWN","message":"A staged game id is required"},)"
              R"({"accepted":false,"code":"UNKNOWN","message":"A catalog game id is required"},)"
              R"({"accepted":false,"code":"UNKNOWN","message":"A catalog game id is required"},)"
              R"({"accepted":false,"code":"UNKNOWN","message":"A catalog game id is required"}])");
    // An empty journal shows that the launch, install and cancel callbacks were not reached. For
    // uninstall the proof is its message, since its callback would have thrown and produced a
    // different text.
    EXPECT_TRUE(journal.calls.empty()) << journal.joined();

    // The second argument of install('a', 'b') is ignored: the journal shows only "install:a". The
    // detail key appears only for 'missing', the one refusal here that supplies it.
    EXPECT_EQ(launcher.eval("JSON.stringify([L.requestLaunch('comet-run'), L.requestLaunch('missing'),"
                            " L.requestLaunch('throws'), L.requestLaunch('throws-int'), L.install('a', 'b'),"
                            " L.cancelInstall('a'), L.uninstall('a')])"),
              R"([{"accepted":true},)"
              R"({"accepted":false,"code":"NOT_INSTALLED","message":"Not installed","detail":"no bundle"},)"
              R"({"accepted":false,"code":"UNKNOWN","message":"launch queue is gone"},)"
              R"({"accepted":false,"code":"UNKNOWN","message":"Native launch ingress failed"},)"
              R"({"accepted":false,"code":"UNKNOWN","message":"No space"},{"accepted":true},)"
              R"({"accepted":false,"code":"UNKNOWN","message":"Native uninstall ingress failed"}])");
    EXPECT_EQ(journal.joined(), "launch:comet-run;launch:missing;launch:throws;launch:throws-int;install:a;cancelInstall:a");

    EXPECT_EQ(launcher.eval("JSON.stringify([L.startLauncherUpdate(), L.cancelLauncherUpdate(), L.applyLauncherUpdate()])"),
              R"([{"accepted":false,"code":"UNKNOWN","message":"fetcher stopped"},)"
              R"({"accepted":false,"code":"UNKNOWN","message":"Native launcher update ingress failed"},{"accepted":true}])");
}

TEST(LauncherInterface, CardArtIsRequestedOnlyForAWellFormedKeyList) {
    Journal journal;
    LauncherRealm launcher(fullIngress(journal));
    // One bad element drops the whole list: 17 keys, an upper-case key, a key of 63 characters, a
    // value that is not a list, and a number among the keys. Sixteen keys pass. They are built
    // from i % 10, so keys 10 to 15 repeat 0 to 5, and the recorded count of 16 shows that
    // duplicates are kept.
    launcher.eval("const key = (c) => c.repeat(64); const L = tovarinLauncherV2;"
                  "L.requestCardArt(Array.from({length: 17}, () => key('a')));"
                  "L.requestCardArt([key('a'), key('A')]);"
                  "L.requestCardArt([key('a'), 'b'.repeat(63)]);"
                  "L.requestCardArt('not a list'); L.requestCardArt([key('a'), 5]);"
                  "L.requestCardArt(Array.from({length: 16}, (_, i) => (i % 10).toString().repeat(64)));"
                  "L.requestCardArt([]); ''");
    // The first accepted list starts with sixty-four zeros, hence "00". An empty list is valid and
    // still reaches the callback.
    EXPECT_EQ(journal.joined(), "cardArt:16:00;cardArt:0");
}

TEST(LauncherInterface, BuildsTheRecordsAsScriptValues) {
    Journal journal;
    LauncherRealm launcher(fullIngress(journal));
    // A game without version or state yields an object with just its id: the keys are absent, not
    // null.
    EXPECT_EQ(launcher.eval("JSON.stringify(tovarinLauncherV2.installedGames())"),
              R"([{"id":"tile-garden","version":"1.0.0","contentState":"ready"},{"id":"comet-run"}])");
    EXPECT_EQ(launcher.eval("JSON.stringify(tovarinLauncherV2.installStates())"),
              R"([{"gameId":"comet-run","phase":"downloading","bytesDone":10,"bytesTotal":20,"bytesCached":0,)"
              R"("bytesPerSecond":5,"queuePosition":4294967295}])");
    EXPECT_EQ(launcher.eval("JSON.stringify([tovarinLauncherV2.launcherUpdate(), tovarinLauncherV2.nativeUpdate()])"),
              R"([{"phase":"disabled","policy":"optional","currentVersion":"","bytesDone":0,"bytesTotal":0,)"
              R"("bytesCached":0,"bytesPerSecond":0,"queuePosition":0},{"phase":"idle","required":false,"version":""}])");
    EXPECT_EQ(launcher.eval("JSON.stringify(tovarinLauncherV2.account())"),
              R"({"status":"anonymous","refreshGeneration":0,"providers":[]})");
    // The wrappers differ from the native values: lists sit under a named key such as games or
    // bindings, and the plain bool of windowDisplay becomes {"fullscreen":true}.
    EXPECT_EQ(launcher.eval("JSON.stringify([tovarinLauncherV2.storageUsage(), tovarinLauncherV2.myFeedback(),"
                            " tovarinLauncherV2.keyboardLayouts(), tovarinLauncherV2.inputBindings(),"
                            " tovarinLauncherV2.consumeLaunchIntent(), tovarinLauncherV2.windowDisplay()])"),
              R"([{"games":[{"gameId":"comet-run","onDiskBytes":1024}],"totalOnDiskBytes":1024,"measuredAtSeconds":1700000000},)"
              R"({"games":[{"gameId":"comet-run","feedbackEpoch":3}],"fetchedAtSeconds":9},)"
              R"({"available":true,"coverage":"complete","layouts":[{"id":"us-qwerty","language":"en","label":""}],)"
              R"("activeLayoutId":"us-qwerty"},{"bindings":[{"action":"jump","label":"Jump"},)"
              R"({"action":"fire","label":"Fire","image":"data:image/png;base64,AA"}]},{"gameId":"comet-run"},)"
              R"({"fullscreen":true}])");
    // The channel's card document keeps its keys sorted and "__proto__" as an own member.
    EXPECT_EQ(launcher.eval("const ch = tovarinLauncherV2.channel(); const d = ch.offers[0].card.document;"
                            "JSON.stringify([Object.keys(ch), Object.keys(d), d.a, Object.getPrototypeOf(d) === Object.prototype,"
                            " Object.getOwnPropertyNames(d).includes('__proto__')])"),
              R"([["fetchedAtSeconds","offers","source"],["__proto__","a","b"],[true,null],true,true])");
}

TEST(LauncherInterface, InputWindowAndLinkMethodsCheckTheirArguments) {
    Journal journal;
    LauncherRealm launcher(fullIngress(journal));
    // The fullscreen setter wants exactly one boolean, so (true, false) is refused although its
    // first argument is valid, and 1 is not coerced. These methods throw a TypeError, unlike the
    // game id methods, which return a refusal.
    EXPECT_EQ(launcher.eval("const L = tovarinLauncherV2; const errors = [];"
                            "for (const args of [[true, false], [1], []]) {"
                            "  try { L.setWindowFullscreen(...args); } catch (e) { errors.push(e.name + ': ' + e.message); } }"
                            "try { L.setDeviceDiagnostics('yes'); } catch (e) { errors.push(e.message); }"
                            "JSON.stringify([errors, L.setWindowFullscreen(true), L.setDeviceDiagnostics(true)])"),
              R"([["TypeError: A fullscreen boolean is required","TypeError: A fullscreen boolean is required",)"
              R"("TypeError: A fullscreen boolean is required","A device diagnostics boolean is required"],)"
              R"({"fullscreen":true},{"enabled":true,"available":true,"busy":false,"error":"","chosen":true}])");

    // A wrong title type, a null maxLength, a rect without height and an array in place of the
    // object each fail before the lease is asked. For polls, an id that is not a non-negative
    // integer up to 2^53 - 1 is passed on as 0, which this lease answers with "cancelled".
    EXPECT_EQ(launcher.eval("const ok = {title: 't', value: 'v', kind: 'text'};"
                            "JSON.stringify([L.beginTextEntry({...ok, title: 5}), L.beginTextEntry({...ok, maxLength: null}),"
                            " L.beginTextEntry({...ok, rect: {x: 0, y: 0, width: 1}}), L.beginTextEntry([ok]),"
                            " L.beginTextEntry({...ok, maxLength: 0.5, rect: {x: 1, y: 2, width: 3, height: 4}}),"
                            " L.pollTextEntry(7), L.pollTextEntry(3.5), L.pollTextEntry(-1), L.pollTextEntry('7'),"
                            " L.pollTextEntry(2 ** 53), L.pollTextEntry(), L.pollTextEntry(9007199254740991)])"),
              R"([{"status":"failed"},{"status":"failed"},{"status":"failed"},{"status":"failed"},)"
              R"({"status":"pending","id":7},{"status":"submitted","value":""},{"status":"cancelled"},{"status":"cancelled"},)"
              R"({"status":"cancelled"},{"status":"cancelled"},{"status":"cancelled"},{"status":"cancelled"}])");
    // Only one fullscreen entry and one begin entry are present, so the refused calls went no
    // further. The five poll:0 entries come from 3.5, -1, '7', 2 ** 53 and the missing argument,
    // while 9007199254740991 arrives unchanged.
    EXPECT_EQ(journal.joined(), "fullscreen:on;begin:t|v|text|max=0.500000|rect=4;poll:7;poll:0;poll:0;poll:0;poll:0;poll:0;"
                                "poll:9007199254740991");
    journal.calls.clear();

    // The name of 129 characters gets an empty list without a call to the player. The number 5 is
    // treated as an empty name, so the callback runs and returns its two bindings.
    EXPECT_EQ(launcher.eval("JSON.stringify([L.inputBindings('x'.repeat(129)).bindings.length, L.inputBindings(5).bindings.length])"),
              "[0,2]");
    EXPECT_EQ(journal.joined(), "inputBindings:");
    journal.calls.clear();

    // Network names are case-sensitive: 'Discord' is refused and 'discord' accepted. A handle
    // getter that throws also ends in a refusal, so the script's own exception does not escape
    // from the method.
    EXPECT_EQ(launcher.eval("JSON.stringify([L.openSocialProfile({network: 'x'}), L.openSocialProfile(['x', 'tovarin']),"
                            " L.openSocialProfile({network: 'x', handle: 'Tovarin_1'}),"
                            " L.openCommunityLink({network: 'Discord', invite: 'abc'}),"
                            " L.openCommunityLink({network: 'discord', invite: 'a-b'}),"
                            " L.openExternalUrl('https://evil.example/'), L.openSocialProfile({network: 'x', get handle() { throw 1; }})])"),
              R"([{"ok":false,"code":"refused"},{"ok":false,"code":"refused"},{"ok":true},{"ok":false,"code":"refused"},)"
              R"({"ok":true},{"ok":false,"code":"refused"},{"ok":false,"code":"refused"}])");
    EXPECT_EQ(journal.joined(), "open:https://x.com/Tovarin_1;open:https://discord.gg/a-b");
}

TEST(LauncherInterface, RecordsOnlyTheClientEventsTheLauncherMaySend) {
    Journal journal;
    LauncherRealm launcher(fullIngress(journal));
    // An unlisted screen or code drops the whole event and does not send it with the field blank.
    // The accepted code is rewritten on the way: 'email-taken' arrives as email_taken. Of these
    // eight calls, three are recorded.
    launcher.eval("const L = tovarinLauncherV2;"
                  "L.recordClientEvent({type: 'signin_view_shown', screen: 'email'});"
                  "L.recordClientEvent({type: 'signin_view_shown', screen: 'catalog'});"
                  "L.recordClientEvent({type: 'gate_error_shown', code: 'email-taken'});"
                  "L.recordClientEvent({type: 'gate_error_shown', code: 'rate-limited'});"
                  "L.recordClientEvent({type: 'launcher_ready'}); L.recordClientEvent({type: 'nope'});"
                  "L.recordClientEvent({type: 'signin_tap_steam', code: 5}); L.recordClientEvent('signin_tap_apple'); ''");
    EXPECT_EQ(journal.joined(), "event:2:email;event:15:email_taken;event:4:");
}

TEST(LauncherInterface, AccountFeedbackAndReportMethodsReadTheirRequests) {
    Journal journal;
    LauncherRealm launcher(fullIngress(journal));
    // Malformed requests throw, but loose optional fields are tolerated: withSession 'yes' is not
    // true and counts as no session, a numeric detail becomes empty, and extra keys and the
    // argument of signOut are ignored. Sentiment must match exactly, so 'Positive' throws.
    EXPECT_EQ(launcher.eval("const L = tovarinLauncherV2; const errors = [];"
                            "const attempt = (f) => { try { f(); } catch (e) { errors.push(e.name + ': ' + e.message); } };"
                            "attempt(() => L.signIn()); attempt(() => L.signIn([])); attempt(() => L.reportGame({gameId: 'g'}));"
                            "attempt(() => L.submitFeedback({sentiment: 'Positive'})); attempt(() => L.submitFeedback(3));"
                            "attempt(() => L.bindExternalContent(5));"
                            "L.signOut(42); L.signIn({email: 'a@b.c'}); L.verifyEmail({email: 'e', code: 'c', withSession: 'yes'});"
                            "L.resetPassword({code: 'k', password: 'p', email: 'e', extra: 1});"
                            "for (const epoch of [1.9, 5000000000000, -3, '7', NaN]) L.submitFeedback({sentiment: 'negative', gameId: 'g', feedbackEpoch: epoch});"
                            "L.reportGame({reason: 'spam', gameId: 'g', detail: 5});"
                            "JSON.stringify(errors)"),
              R"(["TypeError: An account request object is required","TypeError: An account request object is required",)"
              R"("TypeError: A report reason is required","TypeError: Feedback sentiment must be positive or negative",)"
              R"("TypeError: A feedback submission is required","TypeError: A catalog game id is required"])");
    // The epochs show truncation and clamping: 1.9 becomes 1, 5000000000000 becomes 1000000000,
    // and -3, '7' and NaN become 0. Reset gives e|p|k although script listed the code first.
    EXPECT_EQ(journal.joined(), "account:15:|||nosession;account:0:a@b.c|||nosession;account:12:e||c|nosession;"
                                "account:6:e|p|k|nosession;feedback:g:-:1;feedback:g:-:1000000000;feedback:g:-:0;"
                                "feedback:g:-:0;feedback:g:-:0;report:g:spam:");
    // A plan without work settles before the script holds the promise; a bind that succeeded
    // reports the binding change first.
    launcher.eval("Promise.all([L.signOut(), L.bindExternalContent('g')])"
                  ".then(v => { globalThis.settled = JSON.stringify(v); }); ''");
    // The global is assigned only once both promises have fulfilled, so its presence marks
    // completion. A rejection would leave it unset and fail this check.
    EXPECT_TRUE(launcher.settle("globalThis.settled"));
    EXPECT_EQ(launcher.eval("settled"), R"([{"ok":true},{"bound":true,"mount":"maps","path":"/home/player/maps"}])");
    // The journal still holds the entries from the earlier calls, so this searches for the one
    // entry and does not compare the whole text.
    EXPECT_NE(journal.joined().find("bindingChanged"), std::string::npos);
}

// The launcher learns of changes instead of reading the player's state on a timer: a wait settles
// at the next change and not before, one change settles every wait given out before it, a change
// from another thread reaches the realm, and a closed launcher's wait never settles.
TEST(LauncherInterface, AWaitForChangesSettlesAtTheNextChange) {
    Journal journal;
    LauncherIngress in = fullIngress(journal);
    // Shared ownership lets the test keep its own handle, so it can still call notify() after the
    // realm has been torn down.
    const auto changes = std::make_shared<LauncherChanges>();
    // Must be set before the ingress is moved into the realm, because whenChanged is offered only
    // when this member is present.
    in.changes = changes;
    LauncherRealm launcher(std::move(in));
    EXPECT_EQ(launcher.eval("tovarinLauncherV2.whenChanged.length + ':' + (tovarinLauncherV2.whenChanged() instanceof Promise)"),
              "0:true");
    launcher.eval("globalThis.seen = []; const L = tovarinLauncherV2;"
                  "L.whenChanged().then(() => seen.push('a')); L.whenChanged().then(() => seen.push('b')); ''");
    // Nothing should happen here, so there is no condition to wait for. The fixed 50 ms gives a
    // wait that settles too early the chance to show itself.
    launcher.drainFor(std::chrono::milliseconds(50));
    EXPECT_EQ(launcher.eval("JSON.stringify(seen)"), "[]");
    // The join ends the notifying thread before the script is checked, so the change has been
    // announced by then, but the promises may settle only once the realm has run its own work.
    std::thread([&] { changes->notify(); }).join();
    ASSERT_TRUE(launcher.settle("seen.length === 2"));
    // Both waits settle from the single notify(), in the order they were given out.
    EXPECT_EQ(launcher.eval("JSON.stringify(seen)"), R"(["a","b"])");
    // A wait given out after the change waits for the next one.
    launcher.eval("L.whenChanged().then(() => seen.push('c')); ''");
    // A change is not remembered for later callers: 'c' was asked for after the first notify(), so
    // the count must stay at 2 until the second.
    launcher.drainFor(std::chrono::milliseconds(50));
    EXPECT_EQ(launcher.eval("seen.length"), "2");
    changes->notify();
    ASSERT_TRUE(launcher.settle("seen.length === 3"));
    // This wait is taken while the launcher is open and is still pending when teardown begins. The
    // object is also kept in a global so that it can be called afterwards.
    launcher.eval("globalThis.kept = L; kept.whenChanged().then(() => seen.push('late')); ''");
    launcher.teardown();
    // The method can still be called after teardown, but the promise it hands out must stay
    // pending even though a notify() follows.
    launcher.eval("kept.whenChanged().then(() => seen.push('closed')); ''");
    changes->notify();
    launcher.drainFor(std::chrono::milliseconds(50));
    EXPECT_EQ(launcher.eval("JSON.stringify(seen)"), R"(["a","b","c","late"])")
        << "a wait taken before teardown may still settle; one taken after never does";
}

// Script can hold on to the interface objects after they are removed from the global scope, so
// each kept method needs a defined answer: a plain value, a refusal or an exception, depending on
// the method.
TEST(LauncherInterface, AfterTeardownKeptMethodsTakeTheirClosedPaths) {
    Journal journal;
    LauncherRealm launcher(fullIngress(journal));
    launcher.eval("globalThis.kept = tovarinLauncherV2; globalThis.legacy = tovarinLauncher; ''");
    launcher.teardown();
    // Drops whatever was recorded up to and during teardown, such as the lease's own close, so the
    // final check sees only calls made through the kept methods.
    journal.calls.clear();
    EXPECT_EQ(launcher.eval("JSON.stringify([typeof tovarinLauncherV2, typeof tovarinLauncher])"),
              R"(["undefined","undefined"])");
    // A valid id now gets the same refusal as a bad one. Starting a text entry fails without
    // reaching the lease, but a poll is still passed on, and the closed lease answers "closed", so
    // a script that was waiting for text learns that the entry has ended.
    EXPECT_EQ(launcher.eval("const K = kept; JSON.stringify([K.installedGames(), K.requestLaunch('comet-run'),"
                            " K.install('comet-run'), K.applyLauncherUpdate(), K.consumeResumeInfo(), K.consumeLaunchIntent(),"
                            " K.installStates(), K.channel(), K.keyboardLayouts(), K.deviceDiagnostics(), K.windowDisplay(),"
                            " K.inputBindings(), K.beginTextEntry({title: 't', value: '', kind: 'text'}), K.pollTextEntry(7)])"),
              R"([null,{"accepted":false,"code":"UNKNOWN","message":"A staged game id is required"},)"
              R"({"accepted":false,"code":"UNKNOWN","message":"A catalog game id is required"},)"
              R"({"accepted":false,"code":"UNKNOWN","message":"Launcher realm is stale"},null,null,null,null,)"
              R"({"available":false,"coverage":"unavailable","layouts":[],"activeLayoutId":null},)"
              R"({"enabled":true,"available":false,"busy":false,"error":"","chosen":true},{"fullscreen":false},{"bindings":[]},)"
              R"({"status":"failed"},{"status":"closed"}])");
    // These methods throw instead of returning a refusal. Account, feedback and reporting calls
    // give an InvalidStateError, while fullscreen and bind reuse their argument error even though
    // the arguments are valid. Opening a link does not throw and reports "refused".
    EXPECT_EQ(launcher.eval("const errors = [];"
                            "for (const f of [() => K.signIn({}), () => legacy.signOut(), () => K.myFeedback(),"
                            "  () => K.submitFeedback({sentiment: 'positive'}), () => K.reportGame({reason: 'r'}),"
                            "  () => K.setWindowFullscreen(true), () => K.bindExternalContent('g')])"
                            "  try { f(); errors.push('none'); } catch (e) { errors.push(e.name + ': ' + e.message); }"
                            "JSON.stringify([errors, K.openExternalUrl('https://tovarin.games/privacy')])"),
              R"([["InvalidStateError: Launcher account access is closed","InvalidStateError: Launcher account access is closed",)"
              R"("InvalidStateError: Launcher feedback is closed","InvalidStateError: Launcher feedback is closed",)"
              R"("InvalidStateError: Launcher reporting is closed","TypeError: A fullscreen boolean is required",)"
              R"("TypeError: A catalog game id is required"],{"ok":false,"code":"refused"}])");
    // Only the (closed) lease was reached.
    EXPECT_EQ(journal.joined(), "poll:7");
}

} // namespace
} // namespace tovarin::player_core::test
