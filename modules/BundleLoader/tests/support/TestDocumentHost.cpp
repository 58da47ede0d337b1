/*
 * Builds a small DOM in JavaScript and bridges it to the native host interface. Evaluating the
 * script creates the globals and yields an object of hook functions; the state object keeps that
 * object and forwards native calls to it by name. What the calls change therefore lives in the
 * script: flags on elements, document.currentScript and the domLog array. A test reads the outcome
 * through domLog and describeNode. Installation must come first, since the hooks exist only as the
 * value of that evaluation.
 */
#include "TestDocumentHost.h"

#include "tovarin/js_runtime/Realm.h"

#include <array>

namespace tovarin::bundle_loader::testing {
namespace {

// The whole script is one function call whose result is the hooks object, so the names used by the
// native side must match the keys returned at the end. insertBefore detaches the child from its
// old parent before it looks up the reference, so a move within one parent gets the right index.
// Listeners run before the matching on-handler, and DOMContentLoaded has no on-handler. Setting
// textContent to an empty string leaves no Text node. describeNode writes a started script with
// src a.js and text x as script[src=a.js]*("x").
constexpr std::string_view kDocumentScript = R"JS(
(() => {
  const SVG = 'http://www.w3.org/2000/svg';
  const HTML = 'http://www.w3.org/1999/xhtml';
  class Node {
    constructor(nodeType) { this.nodeType = nodeType; this.parentNode = null; this.childNodes = []; }
    get firstChild() { return this.childNodes.length > 0 ? this.childNodes[0] : null; }
    appendChild(child) { return this.insertBefore(child, null); }
    insertBefore(child, reference) {
      if (child.parentNode) child.parentNode.removeChild(child);
      const at = reference === null ? this.childNodes.length : this.childNodes.indexOf(reference);
      if (at < 0) throw new Error('NotFoundError');
      this.childNodes.splice(at, 0, child);
      child.parentNode = this;
      return child;
    }
    removeChild(child) {
      this.childNodes.splice(this.childNodes.indexOf(child), 1);
      child.parentNode = null;
      return child;
    }
    replaceChild(replacement, old) {
      this.insertBefore(replacement, old);
      return this.removeChild(old);
    }
    get textContent() { return this.childNodes.map((c) => c.textContent).join(''); }
    set textContent(value) {
      for (const c of this.childNodes) c.parentNode = null;
      this.childNodes = [];
      if (value !== '') this.appendChild(new Text(String(value)));
    }
  }
  class Text extends Node {
    constructor(data) { super(3); this.data = data; }
    get textContent() { return this.data; }
  }
  class DocumentType extends Node {
    constructor(name) { super(10); this.name = name; }
  }
  class Element extends Node {
    constructor(localName, namespaceURI, options) {
      super(1);
      this.localName = localName;
      this.namespaceURI = namespaceURI;
      this.attributes = [];
      this.options = options === undefined ? null : { ...options };
      this.customElementRegistry = options && options.customElementRegistry === null ? null : registry;
    }
    setAttribute(name, value) {
      const found = this.attributes.find((a) => a[0] === name);
      if (found) found[1] = String(value); else this.attributes.push([name, String(value)]);
    }
    getAttribute(name) {
      const found = this.attributes.find((a) => a[0] === name);
      return found ? found[1] : null;
    }
    get src() { return document.baseURI + (this.getAttribute('src') || ''); }
  }
  const registry = {};
  const listeners = new Map();
  const target = (object) => {
    object.addEventListener = (type, listener) => {
      const key = [object, type];
      (listeners.get(type) || listeners.set(type, []).get(type)).push([object, listener]);
    };
    object.dispatchEvent = (event) => {
      for (const [owner, listener] of listeners.get(event.type) || []) if (owner === object) listener(event);
      const handler = object['on' + event.type.toLowerCase()];
      if (typeof handler === 'function' && event.type !== 'DOMContentLoaded') handler(event);
      return true;
    };
  };
  const document = new Node(9);
  document.baseURI = '';
  document.currentScript = null;
  document.implementation = { createDocumentType: (name) => new DocumentType(name) };
  document.createElement = (name, options) => {
    if (!/^[a-z][a-z0-9-]*$/.test(name)) throw new Error('InvalidCharacterError: ' + name);
    return new Element(name, HTML, options);
  };
  document.createElementNS = (ns, name) => new Element(name, ns, undefined);
  document.createTextNode = (data) => new Text(data);
  const html = document.createElement('html');
  const head = document.createElement('head');
  const body = document.createElement('body');
  html.appendChild(head);
  html.appendChild(body);
  document.appendChild(html);
  Object.defineProperty(document, 'documentElement', { get: () => document.childNodes.find((n) => n.nodeType === 1) });
  Object.defineProperty(document, 'head', { get: () => document.documentElement.childNodes.find((n) => n.localName === 'head') });
  Object.defineProperty(document, 'body', { get: () => document.documentElement.childNodes.find((n) => n.localName === 'body') });
  target(document);
  const window = globalThis;
  target(window);
  globalThis.window = window;
  globalThis.document = document;
  globalThis.domLog = [];
  // A compact picture of a subtree for the tests.
  globalThis.describeNode = (node) => {
    if (node.nodeType === 3) return JSON.stringify(node.data);
    if (node.nodeType === 10) return '!' + node.name;
    if (node.nodeType === 9) return '#document(' + node.childNodes.map(describeNode).join(',') + ')';
    let text = (node.namespaceURI === SVG ? 'svg:' : '') + node.localName;
    if (node.options) text += JSON.stringify(node.options);
    if (node.attributes.length) text += '[' + node.attributes.map((a) => a[0] + '=' + a[1]).join(' ') + ']';
    if (node.started) text += '*';
    return text + '(' + node.childNodes.map(describeNode).join(',') + ')';
  };
  return {
    markStarted(element) { element.started = true; },
    markParserInserted(element) { element.parserInserted = true; domLog.push('parser:' + element.localName); },
    setCurrentScript(element) { document.currentScript = element; },
    reportError(message, url, line, column, error) {
      domLog.push('error:' + message + '@' + url + ':' + line + ':' + column + ':' + (error && error.name));
      return true;
    },
    resolveFragment() { domLog.push('fragment'); },
    dispatchLoad() {
      document.dispatchEvent({ type: 'DOMContentLoaded', bubbles: true });
      window.dispatchEvent({ type: 'load', bubbles: false });
    },
  };
})()
)JS";

// Native half of the hooks. The overrides can be const because they change only script objects,
// not the members here.
class TestDocumentState final : public DocumentScriptHost {
public:
    // Takes over the hooks handle but only refers to the realm.
    TestDocumentState(js_runtime::Realm& realm, js_runtime::ValueHandle hooks) : m_realm(realm), m_hooks(std::move(hooks)) {}

    // Sets the flag that describeNode shows as an asterisk after the attributes.
    void markScriptStarted(const js_runtime::ValueHandle& element) const override { call("markStarted", {element}); }
    // Also appends an entry such as parser:script to domLog, so tests can check the order in which
    // scripts were marked.
    void markParserInsertedScript(const js_runtime::ValueHandle& element) const override {
        call("markParserInserted", {element});
    }
    // An empty handle means that no script is running.
    void setCurrentScript(const js_runtime::ValueHandle& element) const override {
        // The empty handle becomes an explicit null, which puts document.currentScript back to the
        // value it has when the script sets up the document.
        call("setCurrentScript", {element.empty() ? js_runtime::NativeValue(nullptr) : js_runtime::NativeValue(element)});
    }
    bool reportClassicError(std::string_view message, std::string_view url, std::uint64_t line, std::uint64_t column,
                            const js_runtime::ValueHandle& error) const override {
        // The order must match the parameters of the reportError hook, which are positional. Line
        // and column become doubles because script numbers are doubles; they stay exact up to 2 to
        // the power 53.
        const std::array<js_runtime::NativeValue, 5> arguments{message, url, static_cast<double>(line),
                                                               static_cast<double>(column), error};
        // Does not go through call(), which drops the result that is needed here.
        return m_realm.toBoolean(m_realm.callWithThis(m_realm.property(m_hooks, "reportError"), m_hooks, arguments));
    }
    // Leaves only the entry fragment in domLog; no scrolling or lookup takes place.
    void resolveInitialFragment() const override { call("resolveFragment", {}); }
    // The hook fires DOMContentLoaded on document first and load on window second, both before
    // this returns, so listeners have run by then.
    void dispatchDocumentLoadEvents() const override { call("dispatchLoad", {}); }

private:
    // Looks the hook up by name on each call and passes the hooks object as this. The result is
    // discarded, so it suits only hooks that return nothing of use.
    void call(std::string_view name, std::initializer_list<js_runtime::NativeValue> arguments) const {
        // The vector owns copies of the arguments until the call has returned.
        const std::vector<js_runtime::NativeValue> list(arguments);
        (void)m_realm.callWithThis(m_realm.property(m_hooks, name), m_hooks, list);
    }

    // Not owned: the realm must outlive this state.
    js_runtime::Realm& m_realm;
    // The script does not publish the hooks object as a global, so this handle is the way to reach
    // it.
    js_runtime::ValueHandle m_hooks;
};

} // namespace

// Each call evaluates the script anew, so a realm gets its own document, listeners and domLog, and
// nothing carries over between tests that use separate realms.
std::unique_ptr<js_runtime::HostModuleState> TestDocumentHostModule::install(js_runtime::Realm& realm) const {
    // The value of the script's last expression is the hooks object. The second argument is the
    // name given to the script source.
    auto hooks = realm.evaluate(kDocumentScript, "test://dom.js");
    return std::make_unique<TestDocumentState>(realm, std::move(hooks));
}

} // namespace tovarin::bundle_loader::testing
