// Web fonts from a page to the compositor's text engine: FontFace objects made from bytes or from
// a packaged URL, faces declared by @font-face rules, and document.fonts reporting their loading.
// A face is in use when text in its family measures as the monospaced face it carries.
#include "DomCoreRealmControl.h"
#include "TextTestSupport.h"
#include "rhi/GpuHost.h"
#include "tovarin/dom_compositor/DomTextProviderBinding.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>

namespace {

using namespace tovarin;

// Packs the font file into text that can sit inside a single-quoted script string: the alphabet
// holds no quote, backslash or line break, so the result needs no escaping. The script function
// decode, defined in SetUp, is its inverse, so both must use the same alphabet and padding.
std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Takes whole groups of three bytes and leaves zero, one or two for the branches below. The
    // bound is written as i + 2 < size because size() - 2 would wrap around for inputs shorter
    // than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte such as 0xFF would otherwise widen to a
        // negative number and set bits above the 24 in use. With them v >> 18 is at most 63, so
        // the first index needs no mask.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte is left: its 8 bits fill one character and part of a second, and two padding signs
    // complete the group. "M" (0x4D) becomes 0x4D0000, giving indexes 19 and 16, so "TQ==".
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes are left: 16 bits spread over three characters and one padding sign. "Ma"
        // becomes 0x4D6100, giving indexes 19, 22 and 4, so "TWE=".
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Shares one GPU host and device across the suite, while each test gets its own runtime, realm,
// compositor and console. Registered faces, fetch logs and document.fonts therefore start fresh in
// each test.
class WebFontLoading : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rhi::detail::GpuHostSettings settings;
        settings.pipelineCache = false;
        host_ = std::make_unique<rhi::GpuHost>(settings);
        device_ = host_->createDevice();
    }
    static void TearDownTestSuite() {
        // The device was created by the host, so it goes first.
        device_.reset();
        host_.reset();
    }

    // The order counts: host modules are registered before the realm that uses them is created,
    // the binding needs both the realm's DOM state and the compositor, and the fetch is handed
    // over only after scripts have defined it.
    void SetUp() override {
        js_runtime::JsRuntimeOptions runtimeOptions;
        // The sink captures this, so the runtime must not outlive the fixture; TearDown drops it
        // while the console still exists. The lock is the one consoleCount takes, so a message
        // arriving from another thread cannot disturb a count.
        runtimeOptions.diagnosticSink = [this](const js_runtime::Diagnostic& diagnostic) {
            std::lock_guard lock(consoleMutex);
            console.push_back(diagnostic.message);
        };
        runtime = std::make_unique<js_runtime::JsRuntime>(std::move(runtimeOptions));
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        dom_core::DomCoreOptions options;
        options.documentBaseURI = "https://game.test/index.html";
        runtime->registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realmOptions.name = "web-fonts";
        realm = runtime->createRealm(std::move(realmOptions));
        compositor = std::make_unique<dom_compositor::DomCompositor>(*device_, false);
        (void)compositor->registerFontDirectory(fonts.path());
        binding = std::make_unique<dom_compositor::DomTextProviderBinding>(dom(), *compositor);

        // The monospaced font is read as plain bytes and is not put into the directory registered
        // above, which is set up with DejaVuSans.ttf. A family can then measure as monospaced only
        // after its web font has reached the engine.
        std::ifstream in(text_test::dejaVu("DejaVuSansMono.ttf"), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // An absent file reads as an empty string rather than an error. Failing here ends SetUp,
        // and the test body is then not run.
        ASSERT_GT(bytes.size(), 1000u);
        // The page's packaged fetch: one font file, and a file that is not a font.
        eval("globalThis.monoBase64 = '" + base64(bytes) + "';");
        // decode sizes its output from the text without padding: "TQ==" has two characters, and
        // floor(2 * 3 / 4) gives one byte. The left shift may push old bits out of the 32-bit
        // number, which is harmless because those were already written out. packagedFetch logs
        // each URL before looking it up, answers unknown ones with ok: false, and returns a sliced
        // copy so that a caller keeping or changing the buffer leaves the table intact. Its
        // promises are already resolved, so loading needs only microtasks and no timers.
        eval(R"(
          globalThis.decode = (text) => {
            const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
            const out = new Uint8Array(Math.floor(text.replace(/=+$/, '').length * 3 / 4));
            let bits = 0, count = 0, at = 0;
            for (const c of text) {
              if (c === '=') break;
              bits = (bits << 6) | alphabet.indexOf(c);
              count += 6;
              if (count >= 8) { count -= 8; out[at++] = (bits >> count) & 255; }
            }
            return out;
          };
          globalThis.files = { 'https://game.test/fonts/mono.ttf': decode(monoBase64),
                               'https://game.test/fonts/broken.ttf': new Uint8Array(4096).fill(7) };
          globalThis.fetchLog = [];
          globalThis.packagedFetch = (url) => {
            fetchLog.push(String(url));
            const body = files[String(url)];
            if (!body) return Promise.resolve({ ok: false });
            return Promise.resolve({ ok: true, headers: { get: () => String(body.length) },
                                     arrayBuffer: () => Promise.resolve(body.slice().buffer) });
          };
        )");
        // The packaged fetch brings the page's URL constructor; this realm has none, so a small one
        // that resolves paths on the page's origin stands in.
        eval(R"(
          globalThis.URL = class URL {
            constructor(url, base) {
              const text = String(url);
              const absolute = /^[a-z][a-z0-9+.-]*:/i.test(text);
              if (!absolute && base === undefined) throw new TypeError('Invalid URL');
              const root = absolute ? null : new URL(base);
              const href = absolute ? text
                : text.startsWith('/') ? root.protocol + '//' + root.host + text
                : root.href.slice(0, root.href.lastIndexOf('/') + 1) + text;
              const match = /^([a-z][a-z0-9+.-]*:)\/\/([^/?#]*)(.*)$/i.exec(href);
              if (!match) throw new TypeError('Invalid URL');
              this.protocol = match[1].toLowerCase();
              this.host = match[2];
              this.username = this.password = '';
              this.href = this.protocol + '//' + this.host + (match[3] || '/');
            }
            toString() { return this.href; }
          };
        )");
        // Evaluated on the realm directly, because the eval helper would turn the function into a
        // string. This must follow the script that defines packagedFetch.
        const std::vector<js_runtime::NativeValue> fetch{
            js_runtime::NativeValue(realm->evaluate("packagedFetch", "https://game.test/t.js"))};
        (void)dom().callHook("captureWebFontFetch", fetch);
    }
    // The binding was built on the realm's DOM state and the compositor, so it goes before both,
    // and the realm goes before the runtime that created it. The compositor uses the suite's
    // device, which lives on until TearDownTestSuite.
    void TearDown() override {
        binding.reset();
        realm.reset();
        runtime.reset();
        compositor.reset();
    }

    // Returns the result converted to a string, which is why the tests compare with "true" or "0"
    // instead of booleans and numbers.
    std::string eval(const std::string& source) {
        return realm->toString(realm->evaluate(source, "https://game.test/t.js"));
    }
    // A load passes through several steps, from fetch to body to font to promises and events, and
    // one step may queue work after a drain has ended. Repeating the drain lets such chains
    // finish; a chain needing more than eight passes would be seen half done.
    void settle() {
        for (int i = 0; i < 8; ++i) realm->drainMicrotasks();
    }
    // Looks the state up in the current realm at each call, so it may be used only between the
    // creation of the realm in SetUp and its reset in TearDown.
    dom_core::DomCoreRealmState& dom() {
        return realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    }
    // True when the family measures as the monospaced face: narrow and wide letters alike.
    bool monospaced(const std::string& family) {
        // DejaVu Sans follows the family as fallback and is proportional, so an unavailable family
        // gives six i's a smaller width than six W's. In the monospaced face both strings are six
        // equal advances, which is why the widths can be compared exactly.
        const auto measure = dom().textMeasureProvider();
        const auto style = text_test::style("\"" + family + "\", DejaVu Sans", 16.0);
        const double narrow = measure("iiiiii", style).width;
        const double wide = measure("WWWWWW", style).width;
        // Two widths of zero would also be equal, so a provider that measures nothing must fail
        // here instead of passing as monospaced.
        EXPECT_GT(narrow, 0.0) << family;
        return narrow == wide;
    }

    // Counts messages that contain the text, not occurrences: a message holding it twice counts
    // once.
    std::size_t consoleCount(const std::string& needle) {
        std::lock_guard lock(consoleMutex);
        std::size_t n = 0;
        for (const std::string& line : console) n += line.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }

    std::mutex consoleMutex;
    std::vector<std::string> console;
    // Built with the fixture, before SetUp runs, so its path is ready when the compositor
    // registers it.
    text_test::FontDirectory fonts{text_test::dejaVu("DejaVuSans.ttf")};
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    std::unique_ptr<dom_compositor::DomCompositor> compositor;
    std::unique_ptr<dom_compositor::DomTextProviderBinding> binding;

    static std::unique_ptr<rhi::GpuHost> host_;
    static std::unique_ptr<rhi::RenderDevice> device_;
};

std::unique_ptr<rhi::GpuHost> WebFontLoading::host_;
std::unique_ptr<rhi::RenderDevice> WebFontLoading::device_;

// Membership decides use, not the load state: the face is loaded from the start, and only add and
// delete change what the text measures as. No settle() stands between those calls and the
// measurements, so both must take effect at once.
TEST_F(WebFontLoading, AFaceMadeFromBytesIsUsedWhileItBelongsToTheDocumentsFonts) {
    // Neither load() nor a URL is involved; a face built from bytes goes to loaded by itself.
    eval("globalThis.face = new FontFace('Game Mono', decode(monoBase64));");
    settle();
    EXPECT_EQ(eval("face.status"), "loaded");
    EXPECT_FALSE(monospaced("Game Mono")); // loaded, but not in document.fonts yet
    EXPECT_EQ(eval("document.fonts.add(face) === document.fonts"), "true");
    EXPECT_TRUE(monospaced("Game Mono"));
    EXPECT_EQ(eval("[document.fonts.size, document.fonts.has(face), document.fonts.check('16px \"Game Mono\"'), "
                   "[...document.fonts].length, String(document.fonts)].join()"),
              "1,true,true,1,[object FontFaceSet]");
    EXPECT_EQ(eval("document.fonts.delete(face)"), "true");
    EXPECT_FALSE(monospaced("Game Mono"));
    EXPECT_EQ(eval("document.fonts.size"), "0");
}

// Follows one load through the face's status, the set's status, the events of the set and the two
// promises, all written into one log so that their relative order is checked too.
TEST_F(WebFontLoading, AFaceFromAPackagedUrlLoadsThroughTheFetchAndReportsItsProgress) {
    eval(R"(
      globalThis.log = [];
      document.fonts.addEventListener('loading', () => log.push('loading'));
      document.fonts.onloadingdone = () => log.push('loadingdone');
      globalThis.face = new FontFace('Game Mono', 'url("fonts/mono.ttf") format("truetype")', { weight: '100 900' });
      document.fonts.add(face);
      log.push(face.status);
      face.load().then((f) => log.push('loaded ' + (f === face)));
      log.push(face.status + ' ' + document.fonts.status + ' ' + document.fonts.check('16px "Game Mono"'));
      document.fonts.ready.then((set) => log.push('ready ' + (set === document.fonts)));
    )");
    settle();
    // The second entry comes from the script itself, right after load(): both statuses already say
    // loading, yet the loading event is logged only later, so events are delivered after the
    // script. The face's own promise then settles before loadingdone, and ready comes last.
    EXPECT_EQ(eval("log.join(',')"), "unloaded,loading loading false,loading,loaded true,loadingdone,ready true");
    // A single entry shows that adding the face and loading it fetched the file once, with the
    // relative path resolved against the document's base.
    EXPECT_EQ(eval("fetchLog.join(',')"), "https://game.test/fonts/mono.ttf");
    EXPECT_EQ(eval("face.status + ' ' + document.fonts.status"), "loaded loaded");
    EXPECT_TRUE(monospaced("Game Mono"));
}

// Four @font-face faces: the page asks for ready before its text has asked for any face (here
// through canvas text, which asks the engine at once, as a layout does); ready waits for them
// all and settles only when none is loading. A face asked for later makes a new promise.
TEST_F(WebFontLoading, ReadySettlesOnlyOnceNoFaceIsLoading) {
    // All five URLs serve the same font bytes but remain separate files, so each face has its own
    // load. Reading a computed style forces the style pass that registers the declared faces.
    // firstReady is taken while nothing is loading, and the four uses follow in the same script,
    // before its reactions can run.
    eval(R"(
      for (const name of ['a', 'b', 'c', 'd', 'late']) files['https://game.test/fonts/' + name + '.ttf'] = files['https://game.test/fonts/mono.ttf'];
      const style = document.createElement('style');
      style.textContent = ['a', 'b', 'c', 'd', 'late'].map((n) =>
        '@font-face { font-family: "Face ' + n + '"; src: url(fonts/' + n + '.ttf) format("truetype"); }').join(' ');
      document.head.appendChild(style);
      getComputedStyle(document.body).color;
      globalThis.statuses = () => [...document.fonts].map((f) => f.family.replace('Face ', '') + '=' + f.status).join(' ');
      globalThis.context = document.createElement('canvas').getContext('2d');
      globalThis.use = (n) => { context.font = '16px "Face ' + n + '"'; context.measureText('text'); };
      globalThis.log = [];
      globalThis.firstReady = document.fonts.ready;
      firstReady.then(() => log.push('ready ' + statuses()));
      for (const n of ['a', 'b', 'c', 'd']) use(n);
      log.push('asked ' + document.fonts.status);
    )");
    settle();
    // One ready entry with four loaded faces rules out settling after the first of them. The face
    // nobody used stays unloaded and does not hold the promise back.
    EXPECT_EQ(eval("log.join()"), "asked loading,ready a=loaded b=loaded c=loaded d=loaded late=unloaded");
    EXPECT_TRUE(monospaced("Face d"));
    // The comparison runs in the same script as use('late'), so the new promise must already be in
    // place when measureText returns, not after a later microtask.
    eval(R"(
      use('late');
      log.push('late ' + (document.fonts.ready !== firstReady) + ' ' + document.fonts.status);
      document.fonts.ready.then(() => log.push('ready again ' + statuses()));
    )");
    settle();
    EXPECT_EQ(eval("log.join()"),
              "asked loading,ready a=loaded b=loaded c=loaded d=loaded late=unloaded,late true loading,"
              "ready again a=loaded b=loaded c=loaded d=loaded late=loaded");
}

// Page text, not canvas text: laying the paragraphs out starts their faces loading (alone or shaped
// ahead in a batch), and ready waits for them. The answer is Chromium 156's (record/web-font-ready.sh).
TEST_F(WebFontLoading, PageTextLaidOutStartsItsFacesLoadingBeforeReady) {
    // The 200 paragraphs cycle through four classes, 50 for each face. Reading offsetHeight forces
    // the layout, and it stands before statuses() in the expression because operands are evaluated
    // left to right: read the other way round, the statuses would predate the layout.
    eval(R"(
      for (const name of ['a', 'b', 'c', 'd']) files['https://game.test/fonts/' + name + '.ttf'] = files['https://game.test/fonts/mono.ttf'];
      const style = document.createElement('style');
      style.textContent = ['a', 'b', 'c', 'd'].map((n) =>
        '@font-face { font-family: "Face ' + n + '"; src: url(fonts/' + n + '.ttf) format("truetype"); }' +
        ' .f' + n + ' { font-family: "Face ' + n + '", serif; }').join(' ');
      document.head.appendChild(style);
      globalThis.statuses = () => [...document.fonts].map((f) => f.family.replace('Face ', '') + '=' + f.status).join(' ');
      const box = document.createElement('div');
      for (let i = 0; i < 200; i++) {
        const p = document.createElement('p');
        p.className = 'f' + 'abcd'[i % 4];
        p.textContent = 'Paragraph ' + i + ' of the page, in a web face.';
        box.appendChild(p);
      }
      document.body.appendChild(box);
      globalThis.log = ['laid out ' + (box.offsetHeight > 0) + ' ' + statuses()];
      document.fonts.ready.then(() => log.push('ready ' + statuses()));
    )");
    settle();
    EXPECT_EQ(
        eval("log.join()"),
        "laid out true a=loading b=loading c=loading d=loading,ready a=loaded b=loaded c=loaded d=loaded");
}

TEST_F(WebFontLoading, FacesThatCannotLoadFailWithTheirReasons) {
    // Two faces fail on loading: broken.ttf arrives but is no font, and none.woff2 is not in the
    // table, with local(Arial) after it not rescuing the face. The other three fail without load()
    // being called: 64 zero bytes, a weight that is no weight, and a source without url(). Each
    // reports through its loaded promise, with the face's status read at that moment.
    eval(R"(
      globalThis.results = [];
      const report = (name, face) => face.loaded.then(() => results.push(name + ' loaded'),
                                                     (e) => results.push(name + ' ' + e.name + ' ' + face.status));
      report('bytes', new FontFace('Broken', new Uint8Array(64)));
      const broken = new FontFace('Broken', 'url(fonts/broken.ttf)');
      report('broken', broken);
      broken.load();
      const missing = new FontFace('Missing', 'url(fonts/none.woff2) format("woff2"), local(Arial)');
      report('missing', missing);
      missing.load();
      report('weight', new FontFace('Bad', 'url(fonts/mono.ttf)', { weight: 'heavy' }));
      report('source', new FontFace('Bad', 'fonts/mono.ttf'));
    )");
    settle();
    // Sorted because the rejections arrive in an order that depends on how many steps each failure
    // takes, which is not under test.
    EXPECT_EQ(eval("results.sort().join(',')"),
              "broken NetworkError error,bytes SyntaxError error,missing NetworkError error,"
              "source SyntaxError error,weight SyntaxError error");
    // mono.ttf is missing from the log although two faces name it: a bad descriptor or source is
    // refused before anything is fetched.
    EXPECT_EQ(eval("fetchLog.join(',')"), "https://game.test/fonts/broken.ttf,https://game.test/fonts/none.woff2");
    EXPECT_FALSE(monospaced("Broken"));
}

TEST_F(WebFontLoading, FacesDeclaredByStyleSheetsReachTheRegistryAndLoadOnRequest) {
    // The declared list is read in the same script as the forced style pass and before fonts.load,
    // so it shows the faces as the style sheet alone leaves them.
    eval(R"(
      const style = document.createElement('style');
      style.textContent = '@font-face { font-family: "Sheet Mono"; src: url(fonts/mono.ttf) format("truetype"); }';
      document.head.appendChild(style);
      getComputedStyle(document.body).color;
      globalThis.declared = [...document.fonts].map((f) => f.family + ' ' + f.status).join();
      globalThis.outcome = '';
      document.fonts.load('16px "Sheet Mono"').then((faces) => { outcome = faces.length + ' ' + faces[0].status; });
    )");
    EXPECT_EQ(eval("declared"), "Sheet Mono unloaded");
    settle();
    // fonts.load resolves with the faces that matched the font string, here exactly the one
    // declared.
    EXPECT_EQ(eval("outcome"), "1 loaded");
    EXPECT_EQ(eval("fetchLog.join(',')"), "https://game.test/fonts/mono.ttf");
    EXPECT_TRUE(monospaced("Sheet Mono"));
    // Removing the rule takes the face out of the registry again.
    eval("document.querySelector('style').remove(); getComputedStyle(document.body).color;");
    EXPECT_EQ(eval("document.fonts.size"), "0");
    EXPECT_FALSE(monospaced("Sheet Mono"));
}

// The registry takes 128 faces: the rest are counted once on the console, however many style
// passes report them; faces that stay the same keep their loaded state across passes.
TEST_F(WebFontLoading, FacesOverTheLimitAreReportedOnceAndUnchangedFacesStayLoaded) {
    // One face plus 129 extras makes 130 declarations, two over the limit. Sheet Mono comes first
    // in the sheet, so it is among those accepted and can be loaded.
    eval(R"(
      let css = '@font-face { font-family: "Sheet Mono"; src: url(fonts/mono.ttf); }';
      for (let i = 0; i < 129; i++) css += '@font-face { font-family: "Extra ' + i + '"; src: url(fonts/x' + i + '.ttf); }';
      const style = document.createElement('style');
      style.textContent = css;
      document.head.appendChild(style);
      getComputedStyle(document.body).color;
      document.fonts.load('16px "Sheet Mono"');
    )");
    settle();
    EXPECT_TRUE(monospaced("Sheet Mono"));
    // The second sheet declares no face; it only causes another style pass over the same 130
    // declarations, which must neither report the excess again nor replace the loaded face.
    eval(R"(
      document.body.appendChild(document.createElement('style')).textContent = 'p { color: red; }';
      getComputedStyle(document.body).color;
    )");
    settle();
    // The short prefix also catches a second report with a different number; the next check pins
    // the number itself.
    EXPECT_EQ(consoleCount("[web-font] face limit"), 1u);
    EXPECT_EQ(consoleCount("[web-font] face limit: 2 declarations refused"), 1u);
    EXPECT_EQ(eval("[...document.fonts].find((f) => f.family === 'Sheet Mono').status"), "loaded");
    EXPECT_TRUE(monospaced("Sheet Mono"));
    // Still one fetch after two passes, so the loaded face was kept rather than loaded again, and
    // the accepted extras were not fetched merely for being declared.
    EXPECT_EQ(eval("fetchLog.join(',')"), "https://game.test/fonts/mono.ttf");
}

} // namespace
