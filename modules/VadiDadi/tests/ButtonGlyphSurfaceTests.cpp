#include "tovarin/game_host/ButtonGlyphSurface.h"
#include "tovarin/game_host/NativeConsoleSurface.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <atomic>
#include <gtest/gtest.h>

namespace tovarin::game_host {
namespace {

class Glyphs final : public ButtonGlyphSource {
public:
    std::uint64_t revision() const override { return revision_.load(); }
    std::shared_ptr<const ButtonGlyphs> glyphs(unsigned index) const override {
        return index <= 1 ? sets_[index] : nullptr;
    }

    std::atomic<std::uint64_t> revision_{7};
    std::array<std::shared_ptr<const ButtonGlyphs>, 2> sets_;
};

class ButtonGlyphTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto pad = std::make_shared<ButtonGlyphs>();
        pad->family = "xbox";
        pad->buttons[0] = ButtonGlyph{"A", "glyphs/a.png"};
        pad->buttons[16] = ButtonGlyph{"Guide", ""};
        pad->controls["touchpad"] = ButtonGlyph{"Pad", ""};
        pad->controls["capture"] = ButtonGlyph{"Share", "s.png"};
        source_->sets_[0] = pad;
        source_->sets_[1] = std::make_shared<ButtonGlyphs>();
        GuestRealmProviderOptions options;
        options.buttonGlyphSource = source_;
        options.activeGamepadIndex = [this] { return active_; };
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "game:glyphs";
        realm_ = runtime_.createRealm(realmOptions);
        installNativeConsoleSurface(*realm_, options, owner_, false, &surface_);
    }
    std::string run(const std::string& source) {
        return realm_->toString(realm_->evaluate(source, "tovarin-test://glyphs.js"));
    }
    void frame() {
        surface_.publishChange(realm_.get());
        (void)realm_->pumpFrame();
    }

    std::shared_ptr<Glyphs> source_ = std::make_shared<Glyphs>();
    std::optional<std::uint32_t> active_;
    js_runtime::JsRuntime runtime_{js_runtime::JsRuntimeOptions{}};
    std::unique_ptr<js_runtime::Realm> realm_;
    std::shared_ptr<GraphicsRecoveryOwner> owner_ = std::make_shared<GraphicsRecoveryOwner>();
    ButtonGlyphSurface surface_;
};

TEST_F(ButtonGlyphTest, GlyphSetsAsPlainObjectsByIndex) {
    EXPECT_EQ(
        run("JSON.stringify(__tovarinNativeConsole.buttonGlyphs(0))"),
        R"({"revision":7,"family":"xbox","buttons":[{"label":"A","image":"glyphs/a.png"},null,null,null,null,null,)"
        R"(null,null,null,null,null,null,null,null,null,null,{"label":"Guide"}],)"
        R"("controls":{"capture":{"label":"Share","image":"s.png"},"touchpad":{"label":"Pad"}}})");
    EXPECT_EQ(run("JSON.stringify(__tovarinNativeConsole.buttonGlyphs(1).family)"), "null");
    struct Case {
        std::string argument;
        std::string result;
    };
    for (const Case& c : std::vector<Case>{{"null", "xbox"}, // null reads controller 0
                                           {"'0'", "xbox"},
                                           {"undefined", "none"}, // no active gamepad
                                           {"1.5", "none"},
                                           {"-1", "none"},
                                           {"4294967296", "none"},
                                           {"NaN", "none"},
                                           {"2", "none"}}) {
        EXPECT_EQ(run("String(__tovarinNativeConsole.buttonGlyphs(" + c.argument + ")?.family ?? 'none')"),
                  c.result)
            << c.argument;
    }
    active_ = 0;
    EXPECT_EQ(run("__tovarinNativeConsole.buttonGlyphs().family"), "xbox");
}

TEST_F(ButtonGlyphTest, ListenersHearTheNewestRevisionOncePerChange) {
    (void)run(R"(
globalThis.heard = [];
const c = __tovarinNativeConsole;
const once = (e) => { heard.push('once:' + e.revision); c.removeEventListener('buttonglyphschange', once); };
const each = function (e) { heard.push((this === c) + ':' + e.type + ':' + e.revision); };
const twice = () => heard.push('twice');
c.addEventListener('buttonglyphschange', once);
c.addEventListener('buttonglyphschange', () => { throw new Error('listener failed'); });
c.addEventListener('buttonglyphschange', each);
c.addEventListener('buttonglyphschange', twice);
c.addEventListener('buttonglyphschange', twice);
c.removeEventListener('buttonglyphschange', twice);
c.addEventListener('ButtonGlyphsChange', each);
c.addEventListener('buttonglyphschange');
)");
    frame();
    EXPECT_EQ(run("heard.join()"), "") << "no change yet";
    source_->revision_ = 8;
    source_->revision_ = 9;
    frame();
    EXPECT_EQ(run("heard.join()"), "once:9,true:buttonglyphschange:9");
    source_->revision_ = 10;
    frame();
    EXPECT_EQ(run("heard.join()"), "once:9,true:buttonglyphschange:9,true:buttonglyphschange:10");
    surface_.release();
    source_->revision_ = 11;
    frame();
    EXPECT_EQ(run("heard.length"), "3");
}

} // namespace
} // namespace tovarin::game_host
