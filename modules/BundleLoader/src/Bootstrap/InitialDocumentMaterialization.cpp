// Initial-document materialisation: every node is made by the DOM script's own
// interface, so the guest sees exactly the tree the bundle shipped.

#include "tovarin/bundle_loader/InitialDocumentMaterialization.h"

#include "tovarin/bundle_loader/DocumentScriptHost.h"
#include "tovarin/js_runtime/Realm.h"

#include <array>
#include <cmath>
#include <stdexcept>

namespace tovarin::bundle_loader {
namespace detail {

using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

// Builds the planned tree in one realm by calling the guest DOM's own functions through property
// lookups. One instance serves one call: materialize is the public way in, and run fills the
// document handle that the other methods rely on.
class InitialDocumentRealmAccess {
public:
    static std::vector<ValueHandle> materialize(const InitialDocumentPlan& plan, Realm& realm) {
        // An empty plan is refused here because its root node is dereferenced on the next step.
        if (!plan.m_data)
            throw std::logic_error("Initial document plan is empty");
        return InitialDocumentRealmAccess(realm).run(plan.m_data->root);
    }

private:
    explicit InitialDocumentRealmAccess(Realm& realm) : realm(realm) {}

    // Turns the skeleton html, head and body into the planned ones and returns the script
    // elements, those under head before those under body. The plan root stands for html, with head
    // at children[0] and body at children[1]; both must exist, as the indices are used directly.
    std::vector<ValueHandle> run(const InitialDocumentNode& root) {
        // 1. The DOM core skeleton, checked before anything changes.
        document = realm.global("document");
        if (realm.kind(document) != ValueKind::Object)
            throw std::logic_error("Initial document requires the DomCore document skeleton");
        ValueHandle html = realm.property(document, "documentElement");
        ValueHandle head = realm.property(document, "head");
        ValueHandle body = realm.property(document, "body");
        if (realm.kind(html) != ValueKind::Object || realm.kind(head) != ValueKind::Object ||
            realm.kind(body) != ValueKind::Object) {
            throw std::logic_error("Initial document requires the DomCore document skeleton");
        }
        const ValueHandle htmlChildren = realm.property(html, "childNodes");
        // The html element must hold exactly head and then body, and both must be empty. The later
        // steps append without looking at what is already there, so a leftover node would end up
        // mixed into the planned tree.
        const bool canonical = collectionLength(htmlChildren) == 2 &&
                               realm.strictlyEquals(collectionItem(htmlChildren, 0), head) &&
                               realm.strictlyEquals(collectionItem(htmlChildren, 1), body) &&
                               collectionLength(realm.property(head, "childNodes")) == 0 &&
                               collectionLength(realm.property(body, "childNodes")) == 0;
        if (!canonical)
            throw std::logic_error("Initial document requires empty head/body in the canonical DomCore skeleton");

        // 2. The doctype before the html element.
        const ValueHandle implementation = realm.property(document, "implementation");
        const std::array<NativeValue, 3> doctypeArguments{"html", "", ""};
        const ValueHandle doctype =
            realm.callWithThis(realm.property(implementation, "createDocumentType"), implementation, doctypeArguments);
        // insertBefore takes the new node first and the reference node second, so the doctype
        // lands ahead of html. The original html handle is needed here, before the next step may
        // replace that element.
        const std::array<NativeValue, 2> insertArguments{doctype, html};
        (void)realm.callWithThis(realm.property(document, "insertBefore"), document, insertArguments);

        // 3. The skeleton's own attributes; an element that needs creation options is recreated.
        setSkeletonAttributes(html, root);
        // If html was replaced, head and body were moved into the new element, so the parentNode
        // lookups made for them from here on find the replacement.
        setSkeletonAttributes(head, root.children[0]);
        setSkeletonAttributes(body, root.children[1]);

        // 4. The content of head, then of body.
        std::vector<ValueHandle> scripts;
        // The handles were updated by reference above, so the content goes into the elements that
        // are now in the document, not into ones that were replaced.
        appendChildren(head, root.children[0].children, scripts);
        appendChildren(body, root.children[1].children, scripts);
        return scripts;
    }

    // A length that is not a number means the skeleton is unusable and throws. NaN, infinite, zero
    // and negative values give 0, because casting a non-finite or negative double to an unsigned
    // integer would be undefined; 2.0 gives 2.
    std::uint64_t collectionLength(const ValueHandle& collection) {
        const ValueHandle length = realm.property(collection, "length");
        if (realm.kind(length) != ValueKind::Number)
            throw std::logic_error("DomCore collection length is unavailable");
        const double value = realm.number(length);
        return value > 0 && std::isfinite(value) ? static_cast<std::uint64_t>(value) : 0;
    }

    // The property key is one digit character, so index must stay within 0 to 9: index 1 gives the
    // key "1". The skeleton check asks for 0 and 1.
    ValueHandle collectionItem(const ValueHandle& collection, unsigned index) {
        return realm.property(collection, std::string(1, static_cast<char>('0' + index)));
    }

    // Builds the options object for createElement, or returns an empty handle when the element
    // needs none. Callers test for that empty handle to choose the plain path.
    ValueHandle elementOptions(const InitialDocumentNode& node, const ValueHandle& parent) {
        // A null registry passes from parent to child: an element under such a parent gets the
        // option even without an attribute of its own. An undefined property does not count, since
        // the kind must be Null.
        bool nullRegistry = realm.kind(realm.property(parent, "customElementRegistry")) == ValueKind::Null;
        const InitialDocumentAttribute* is = nullptr;
        for (const auto& each : node.attributes) {
            // With repeated "is" attributes the first one wins. The registry attribute counts by
            // its presence alone, whatever its value.
            if (each.name == "is" && is == nullptr)
                is = &each;
            if (each.name == "customelementregistry")
                nullRegistry = true;
        }
        if (is == nullptr && !nullRegistry)
            return {};
        ValueHandle options = realm.createObject();
        if (is != nullptr)
            realm.setProperty(options, "is", NativeValue(is->value));
        if (nullRegistry)
            realm.setProperty(options, "customElementRegistry", NativeValue(nullptr));
        return options;
    }

    // Sets the attributes in plan order through one looked-up setAttribute function. Names pass
    // through the SVG name mapping only when inSvg is true. Attributes that also fed
    // elementOptions are still set here like the rest.
    void setAttributes(const ValueHandle& element, const std::vector<InitialDocumentAttribute>& attributes, bool inSvg) {
        if (attributes.empty())
            return;
        const ValueHandle setAttribute = realm.property(element, "setAttribute");
        for (const auto& each : attributes) {
            const std::string name(inSvg ? initialDocumentSvgName(each.name) : std::string_view(each.name));
            const std::array<NativeValue, 2> arguments{name, each.value};
            (void)realm.callWithThis(setAttribute, element, arguments);
        }
    }

    // The element handle is both input and output: without creation options the element is kept
    // and just gets its attributes; otherwise a replacement takes over its children and its place,
    // and the handle is changed to refer to it.
    void setSkeletonAttributes(ValueHandle& element, const InitialDocumentNode& node) {
        const ValueHandle parent = realm.property(element, "parentNode");
        const ValueHandle options = elementOptions(node, parent);
        if (options.empty()) {
            setAttributes(element, node.attributes, false);
            return;
        }
        const std::array<NativeValue, 2> createArguments{node.value, options};
        ValueHandle replacement = realm.callWithThis(realm.property(document, "createElement"), document, createArguments);
        setAttributes(replacement, node.attributes, false);
        const ValueHandle appendChild = realm.property(replacement, "appendChild");
        // appendChild on a node that already has a parent moves it, so each round takes the first
        // child away from the old element and the loop ends when none is left. The children keep
        // their order.
        for (;;) {
            ValueHandle child = realm.property(element, "firstChild");
            if (realm.kind(child) == ValueKind::Null)
                break;
            const std::array<NativeValue, 1> arguments{child};
            (void)realm.callWithThis(appendChild, replacement, arguments);
        }
        // replaceChild takes the new node first and the old one second. The replacement already
        // has its attributes and children when it enters the tree.
        const std::array<NativeValue, 2> replaceArguments{replacement, element};
        (void)realm.callWithThis(realm.property(parent, "replaceChild"), parent, replaceArguments);
        element = std::move(replacement);
    }

    // Creates a node with its whole subtree and returns it still unattached; the caller appends
    // it. The parent is consulted for its namespace and registry but not changed. Recursion goes
    // as deep as the plan is nested.
    ValueHandle createNode(const ValueHandle& parent, const InitialDocumentNode& node, std::vector<ValueHandle>& scripts) {
        if (node.kind == InitialDocumentNodeKind::text) {
            const std::array<NativeValue, 1> arguments{node.value};
            return realm.callWithThis(realm.property(document, "createTextNode"), document, arguments);
        }
        const ValueHandle parentNamespace = realm.property(parent, "namespaceURI");
        // An element named svg starts the SVG namespace, and descendants pick it up from their
        // parent. For svg holding g, svg matches by name and g by the namespaceURI of the element
        // just created for svg.
        const bool inSvg = node.value == "svg" || (realm.kind(parentNamespace) == ValueKind::String &&
                                                   realm.string(parentNamespace) == InitialDocumentSvgNamespace);
        ValueHandle element;
        if (inSvg) {
            const std::array<NativeValue, 2> arguments{InitialDocumentSvgNamespace,
                                                       initialDocumentSvgName(node.value)};
            element = realm.callWithThis(realm.property(document, "createElementNS"), document, arguments);
        } else {
            ValueHandle options = elementOptions(node, parent);
            const std::array<NativeValue, 2> arguments{node.value,
                                                       options.empty() ? NativeValue() : NativeValue(options)};
            element = realm.callWithThis(realm.property(document, "createElement"), document, arguments);
        }
        const bool script = node.value == "script";
        // The script is marked while it is still bare, before an attribute, a child or its
        // insertion into a parent can reach it.
        if (script)
            domHost().markParserInsertedScript(element);
        setAttributes(element, node.attributes, inSvg);
        if (!node.children.empty()) {
            const ValueHandle appendChild = realm.property(element, "appendChild");
            for (const auto& child : node.children) {
                // The new element is passed as the parent, so a child derives its namespace and
                // registry from it. A child's subtree is complete before the child is appended.
                const std::array<NativeValue, 1> arguments{createNode(element, child, scripts)};
                (void)realm.callWithThis(appendChild, element, arguments);
            }
        }
        // Collected after its children, so sibling scripts keep their document order. The test is
        // on the name alone, so a script inside svg is collected too.
        if (script)
            scripts.push_back(element);
        return element;
    }

    // Fills head or body. Each node arrives from createNode as a finished subtree and is then
    // attached with a single append.
    void appendChildren(const ValueHandle& parent, const std::vector<InitialDocumentNode>& nodes,
                        std::vector<ValueHandle>& scripts) {
        if (nodes.empty())
            return;
        const ValueHandle appendChild = realm.property(parent, "appendChild");
        for (const auto& node : nodes) {
            const std::array<NativeValue, 1> arguments{createNode(parent, node, scripts)};
            (void)realm.callWithThis(appendChild, parent, arguments);
        }
    }

    // Looks up the host module's state when a script element is met, so a plan without scripts
    // works in a realm that lacks the module. The invalid_argument thrown instead is itself a
    // logic_error, so handlers for that type still catch it.
    const DocumentScriptHost& domHost() {
        try {
            return realm.hostModuleState<DocumentScriptHost>(realm.hostModuleStateSlot(DocumentScriptHost::ModuleName));
        } catch (const std::logic_error&) {
            // No "dom-core" module, no state in this realm, or another state type.
            throw std::invalid_argument("Host module state type does not match registration");
        }
    }

    Realm& realm;
    // Empty until run has fetched it; createNode and setSkeletonAttributes need it set.
    ValueHandle document;
};

} // namespace detail

std::vector<js_runtime::ValueHandle> materializeInitialDocument(const InitialDocumentPlan& plan, js_runtime::Realm& realm) {
    return detail::InitialDocumentRealmAccess::materialize(plan, realm);
}

// Adds one style element per text to the end of head, in the given order, which decides between
// equal rules in the cascade. An empty list returns before the document is looked at, so a realm
// without one is accepted then.
void installManifestStylesheets(js_runtime::Realm& realm, std::span<const std::string> stylesheets) {
    using js_runtime::ValueKind;
    if (stylesheets.empty())
        return;
    const auto document = realm.global("document");
    if (realm.kind(document) != ValueKind::Object)
        throw std::logic_error("Manifest stylesheets require a document head");
    const auto head = realm.property(document, "head");
    if (realm.kind(head) != ValueKind::Object)
        throw std::logic_error("Manifest stylesheets require a document head");
    const auto createElement = realm.property(document, "createElement");
    const auto appendChild = realm.property(head, "appendChild");
    for (const auto& text : stylesheets) {
        const std::array<js_runtime::NativeValue, 1> createArguments{"style"};
        const auto style = realm.callWithThis(createElement, document, createArguments);
        // The text is set before the element is appended, so the style enters the document with
        // its full content.
        realm.setProperty(style, "textContent", js_runtime::NativeValue(text));
        const std::array<js_runtime::NativeValue, 1> appendArguments{style};
        (void)realm.callWithThis(appendChild, head, appendArguments);
    }
}

} // namespace tovarin::bundle_loader
