// The per-realm binding object: contexts are added and released here, and the lost-error answers
// carry on after the binding state is gone.

#include "tovarin/webgl/generated/WebGlGenerated.h"

#include "tovarin/webgl/generated/HandlerSupport.h"

namespace tovarin::webgl::generated {

WebGlGenerated::WebGlGenerated(js_runtime::Realm& realm) : state_(std::make_shared<BindingState>(realm)) {}

// Stores a last answer for each context in the lost-error flags before the state goes. A released
// context has no dispatch any more, so the value that releaseContext saved is used. If the
// dispatch is still there and knows of the loss, it is asked directly, and a getError of 0 sets
// the flag.
WebGlGenerated::~WebGlGenerated() {
    BindingState& s = *state_;
    for (auto& [key, flag] : *s.lostErrorFlags()) {
        try {
            const HandleRecord& record = s.handles()[key];
            BindingState::ContextState& slot = s.contexts().at(record.context);
            flag = slot.lostErrorReported;
            if (slot.dispatch && slot.dispatch->contextLostKnown()) {
                flag = slot.dispatch->getError() == 0;
            }
        } catch (...) {
            // One context's failure must not keep the others' answers from carrying on.
        }
    }
    // Comes last because the loop above still needs the handles and contexts. Resolvers from
    // dispatchResolver hold only weak pointers and do not keep the state alive.
    state_.reset();
}

void WebGlGenerated::install() { state_->install(); }

// install() must have run first. Both checks come before addContext, so a refused call adds no
// context.
ValueHandle WebGlGenerated::createContext(std::shared_ptr<GlesDispatch> dispatch, ValueHandle canvas) {
    BindingState& s = *state_;
    if (!s.installed()) {
        typeError("Install WebGL interfaces before creating a context");
    }
    if (!dispatch) {
        typeError("WebGL context requires a dispatch");
    }
    const std::uint32_t index = s.addContext(std::move(dispatch));
    s.slot(index).canvas = std::move(canvas);
    (void)s.wrap(index, "WebGL2RenderingContext", index);
    // The context is wrapped under its own index as id, and the handle is then read back from the
    // slot's object table.
    ValueHandle context = s.slot(index).objects.at({"WebGL2RenderingContext", index});
    // The entry starts as false under the object's native slot number; the destructor later walks
    // exactly these keys.
    if (const auto token = s.realm().nativeObjectToken(context)) {
        s.lostErrorFlags()->emplace(token->slot, false);
    }
    return context;
}

ValueHandle WebGlGenerated::createCollectableContext(std::shared_ptr<GlesDispatch> dispatch, ValueHandle canvasRef,
                                                     ValueHandle canvasDeref) {
    ValueHandle context = createContext(std::move(dispatch), std::move(canvasRef));
    BindingState& s = *state_;
    // createContext returns only the object, so the context index is recovered through its native
    // token and the handle table.
    const std::uint32_t index = s.handles().at(s.realm().nativeObjectToken(context)->slot).context;
    BindingState::ContextState& slot = s.slot(index);
    slot.canvasDeref = std::move(canvasDeref);
    // The realm's wrapper cache holds the object weakly; nothing else here keeps it.
    slot.objects.erase({"WebGL2RenderingContext", index});
    return context;
}

void WebGlGenerated::releaseContext(const ValueHandle& context) {
    BindingState& s = *state_;
    const auto token = s.realm().nativeObjectToken(context);
    // Objects that are not native, belong to another session or have no handle are refused before
    // anything is changed.
    if (!token || token->owner != s.session() || !s.handles().contains(token->slot)) {
        typeError("Invalid WebGL context");
    }
    releaseContext(token->slot);
    // A collectable context's object is not among the slot's objects (retiring twice does nothing).
    s.realm().retireNativeObject(context);
}

// getError has to be read before the dispatch is dropped, since its answer is kept for the
// destructor. The handles of the context's other objects are erased, but its own stays: the
// destructor looks it up, and a second release passes the check, finds no dispatch and leaves the
// saved answer as it was.
void WebGlGenerated::releaseContext(std::uint32_t handleKey) {
    BindingState& s = *state_;
    if (!s.handles().contains(handleKey)) {
        typeError("Invalid WebGL context");
    }
    BindingState::ContextState& slot = s.contexts().at(s.handles().at(handleKey).context);
    if (slot.dispatch) {
        slot.lostErrorReported = slot.dispatch->getError() == 0;
    }
    for (const auto& [key, wrapper] : slot.objects) {
        if (const auto own = s.realm().nativeObjectToken(wrapper); own && own->slot != handleKey) {
            s.handles().erase(own->slot);
        }
        s.realm().retireNativeObject(wrapper);
    }
    slot.objects.clear();
    slot.dispatch.reset();
}

// The resolver gives an empty pointer once the binding state is gone, and also for an object whose
// context was released, as that slot's dispatch was reset. Null, undefined and values without a
// matching handle record raise a TypeError instead.
std::function<std::shared_ptr<GlesDispatch>(ValueView)> WebGlGenerated::dispatchResolver(std::string interfaceName) const {
    // Has to come before the capture below, which moves interfaceName away.
    const InterfaceId id = BindingState::interfaceId(interfaceName);
    return [weak = std::weak_ptr<BindingState>(state_), name = std::move(interfaceName), id](ValueView value)
               -> std::shared_ptr<GlesDispatch> {
        const std::shared_ptr<BindingState> s = weak.lock();
        if (!s) {
            return {};
        }
        s->checkRealm();
        const js_runtime::ValueKind kind = value.kind();
        if (kind != js_runtime::ValueKind::Undefined && kind != js_runtime::ValueKind::Null) {
            if (const auto record = s->handleRecord(value, id)) {
                return s->slot(record->context).dispatch;
            }
        }
        typeError("Illegal invocation of " + name);
    };
}

// Adds two tables, so an object found in both the handles and a slot counts twice. A collectable
// context counts once, because its slot entry was erased.
std::size_t WebGlGenerated::retainedObjectCount() const {
    std::size_t count = state_->handles().size();
    for (const auto& slot : state_->contexts()) {
        count += slot.objects.size();
    }
    return count;
}

} // namespace tovarin::webgl::generated
