// IDL attributes that mirror content attributes on the HTML interfaces: strings, booleans,
// enumerations, integers, floating-point values, URLs, token lists and hyperlink decomposition.
import './tables.js'; // evaluated before this module
import { BooleanCtor, HTML_NAMESPACE, MapCtor, MapGet, MapSet, MathMax, MathMin, MathTrunc, NumberCtor,
  NumberIsFinite, RegExpCtor, RegExpExec, SetAdd, SetCtor, StringCharCodeAt, StringCtor, StringSlice, TypeErrorCtor,
  ReflectGetOwnPropertyDescriptor, asciiLower, asciiWhitespace, defineProperty, webIdlDomString, webIdlUnsignedLong,
  webIdlUsvString } from '../frame/intrinsics.js';
import { domException } from '../frame/bootstrap.js';
import { ELEMENT_NODE, createWalker, extraOf, walkNext } from '../tree/node-state.js';
import { ownerDocumentFor } from '../tree/mutation.js';
import { findAttributeByNamespace, getAttributeValue, removeAttributeRecord, setAttributeValue } from '../tree/attributes.js';
import { createTokenList } from '../interfaces/element.js';
import { htmlInterfaces, splitSpaces } from '../interfaces/html-elements.js';
import { requireHtmlIdentity } from './tables.js';
let urlConstructor = null;
function urlParser() {
  if (urlConstructor === null && typeof globalThis.URL === 'function') urlConstructor = globalThis.URL;
  return urlConstructor;
}
function stripAsciiWhitespace(text) {
  let start = 0;
  let end = text.length;
  while (start < end && asciiWhitespace(text[start])) start++;
  while (end > start && asciiWhitespace(text[end - 1])) end--;
  return StringSlice(text, start, end);
}
function parseReflectedURL(value, base) {
  const Parser = urlParser();
  if (Parser === null) return null;
  try {
    return base === '' ? new Parser(value) : new Parser(value, base);
  } catch {
    return null;
  }
}
function reflectURL(value, base) {
  const parsed = parseReflectedURL(value, base);
  return parsed === null ? stripAsciiWhitespace(value) : parsed.href;
}
function documentURL(documentState) {
  const url = documentState.url;
  if (url === null || url === undefined || url === '') return '';
  if (documentState.urlNormalized !== url) {
    documentState.urlNormalized = url;
    const parsed = parseReflectedURL(url, '');
    documentState.urlNormalizedValue = parsed === null ? url : parsed.href;
  }
  return documentState.urlNormalizedValue;
}
// The first HTML base element with an href in tree order sets the base URL, unless its URL does
// not parse or is a data: or javascript: URL.
function baseFallbackURL(documentState) {
  return documentURL(documentState);
}
function documentBaseURL(documentState) {
  const fallback = baseFallbackURL(documentState);
  if (urlParser() === null) return fallback;
  const walker = createWalker(documentState);
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
    if (node.type !== ELEMENT_NODE || node.namespace !== HTML_NAMESPACE || node.localName !== 'base') continue;
    const href = getAttributeValue(node, 'href');
    if (href === null) continue;
    const parsed = parseReflectedURL(href, fallback);
    if (parsed === null || parsed.protocol === 'data:' || parsed.protocol === 'javascript:') return fallback;
    return parsed.href;
  }
  return fallback;
}
function elementBaseURL(state) {
  return documentBaseURL(ownerDocumentFor(state));
}

function parseHtmlInteger(value, limit = true) {
  let i = 0;
  while (i < value.length && asciiWhitespace(value[i])) i++;
  let sign = 1;
  if (value[i] === '-') { sign = -1; i++; } else if (value[i] === '+') i++;
  const start = i;
  let number = 0;
  while (i < value.length && value[i] >= '0' && value[i] <= '9') {
    number = number * 10 + (StringCharCodeAt(value, i) - 48);
    i++;
  }
  if (i === start) return null;
  number *= sign;
  if (limit && (number < -2147483648 || number > 2147483647)) return null;
  return number === 0 ? 0 : number;
}
function reflectedInteger(value, fallback, minimum, maximum, clamp) {
  if (value === null) return fallback;
  if (clamp) {
    const parsed = parseHtmlInteger(value, false);
    if (parsed === null || parsed < 0) return fallback;
    return MathMin(MathMax(parsed, minimum), maximum);
  }
  const parsed = parseHtmlInteger(value);
  if (parsed === null || parsed < minimum) return fallback;
  return parsed > maximum ? maximum : parsed;
}
const floatPattern = new RegExpCtor('^[\\t\\n\\f\\r ]*([-+]?(?:[0-9]+(?:\\.[0-9]+)?|\\.[0-9]+)(?:[eE][-+]?[0-9]+)?)');
function reflectedDouble(value, fallback) {
  if (value === null) return fallback;
  const match = RegExpExec(floatPattern, value);
  if (match === null) return fallback;
  const number = NumberCtor(match[1]);
  if (!NumberIsFinite(number)) return fallback;
  return number === 0 ? 0 : number;
}
function webIdlLongValue(value) {
  const number = NumberCtor(value);
  if (!NumberIsFinite(number)) return 0;
  const truncated = MathTrunc(number) % 4294967296;
  const unsigned = truncated < 0 ? truncated + 4294967296 : truncated;
  return unsigned >= 2147483648 ? unsigned - 4294967296 : unsigned;
}
function removeAttributeNamed(state, name) {
  const record = findAttributeByNamespace(state, null, name);
  if (record !== null) removeAttributeRecord(state, record);
}

// Accessors named as the platform's are ("get value", "set value").
function defineReflected(interfaceName, property, get, set) {
  const interfaceClass = MapGet(htmlInterfaces, interfaceName);
  const accessors = {
    get [property]() { return get(requireHtmlIdentity(this, interfaceName)); },
    set [property](value) { set(requireHtmlIdentity(this, interfaceName), value); },
  };
  const made = ReflectGetOwnPropertyDescriptor(accessors, property);
  defineProperty(interfaceClass.prototype, property, {
    get: made.get,
    set: set === undefined ? undefined : made.set,
    enumerable: true,
    configurable: true,
  });
}
function reflectStringOn(interfaceName, property, attribute = asciiLower(property), usv = false) {
  defineReflected(interfaceName, property,
    (state) => { const v = getAttributeValue(state, attribute); return v === null ? '' : v; },
    (state, value) => setAttributeValue(state, attribute, usv ? webIdlUsvString(value) : webIdlDomString(value)));
}
function reflectBooleanOn(interfaceName, property, attribute = asciiLower(property)) {
  defineReflected(interfaceName, property,
    (state) => getAttributeValue(state, attribute) !== null,
    (state, value) => { if (BooleanCtor(value)) setAttributeValue(state, attribute, ''); else removeAttributeNamed(state, attribute); });
}
function enumeratedValue(value, keywords, missing, invalid) {
  if (value === null) return missing;
  const lowered = asciiLower(value);
  for (let i = 0; i < keywords.length; i++) if (keywords[i] === lowered) return lowered;
  return invalid;
}
function reflectEnumOn(interfaceName, property, keywords, missing, invalid, attribute = asciiLower(property)) {
  defineReflected(interfaceName, property,
    (state) => enumeratedValue(getAttributeValue(state, attribute), keywords, missing, invalid),
    (state, value) => {
      if (missing === null && value === null) removeAttributeNamed(state, attribute);
      else setAttributeValue(state, attribute, webIdlDomString(value));
    });
}
function reflectIntegerOn(interfaceName, property, fallback, minimum, maximum, clamp, unsigned, attribute = asciiLower(property)) {
  defineReflected(interfaceName, property,
    (state) => reflectedInteger(getAttributeValue(state, attribute), fallback, minimum, maximum, clamp),
    (state, value) => {
      let number = webIdlLongValue(value);
      if (unsigned) {
        number = webIdlUnsignedLong(value);
        if (number > 2147483647) number = fallback;
      }
      setAttributeValue(state, attribute, StringCtor(number));
    });
}
// URL attributes: absent reads as the empty string, otherwise the value resolved against the
// document base URL, or the stripped value when it does not parse.
function reflectUrlOn(interfaceName, property, attribute = asciiLower(property)) {
  defineReflected(interfaceName, property,
    (state) => {
      const value = getAttributeValue(state, attribute);
      return value === null ? '' : reflectURL(value, elementBaseURL(state));
    },
    (state, value) => setAttributeValue(state, attribute, webIdlUsvString(value)));
}
// Form action URLs: an absent or empty attribute reads as the document URL.
function reflectActionOn(interfaceName, property, attribute) {
  defineReflected(interfaceName, property,
    (state) => {
      const value = getAttributeValue(state, attribute);
      if (value === null || value === '') return documentURL(ownerDocumentFor(state));
      const parsed = parseReflectedURL(stripAsciiWhitespace(value), elementBaseURL(state));
      return parsed === null ? '' : parsed.href;
    },
    (state, value) => setAttributeValue(state, attribute, webIdlUsvString(value)));
}
function reflectTokenListOn(interfaceName, property, attribute, supported) {
  const key = 'tokens:' + attribute;
  defineReflected(interfaceName, property,
    (state) => {
      const extra = extraOf(state);
      if (extra.reflectedTokenLists === undefined) extra.reflectedTokenLists = new MapCtor();
      let list = MapGet(extra.reflectedTokenLists, key);
      if (list === undefined) {
        list = createTokenList(state, attribute);
        if (supported !== null) {
          list.supported = new SetCtor();
          const tokens = splitSpaces(supported);
          for (let i = 0; i < tokens.length; i++) SetAdd(list.supported, tokens[i]);
        }
        MapSet(extra.reflectedTokenLists, key, list);
      }
      return list.object;
    },
    (state, value) => setAttributeValue(state, attribute, webIdlDomString(value)));
}

{
  const strings = [
    ['HTMLSlotElement', 'name'], ['HTMLDetailsElement', 'name'],
    ['HTMLMarqueeElement', 'behavior'], ['HTMLMarqueeElement', 'bgColor'], ['HTMLMarqueeElement', 'direction'],
    ['HTMLMarqueeElement', 'height'], ['HTMLMarqueeElement', 'width'],
    ['HTMLAreaElement', 'alt'], ['HTMLAreaElement', 'coords'], ['HTMLAreaElement', 'target'],
    ['HTMLAreaElement', 'download'], ['HTMLAreaElement', 'shape'], ['HTMLBaseElement', 'target'],
    ['HTMLButtonElement', 'name'], ['HTMLButtonElement', 'value'], ['HTMLButtonElement', 'formTarget'],
    ['HTMLDataElement', 'value'], ['HTMLEmbedElement', 'type'], ['HTMLEmbedElement', 'width'],
    ['HTMLEmbedElement', 'height'], ['HTMLEmbedElement', 'name'], ['HTMLFieldSetElement', 'name'],
    ['HTMLImageElement', 'alt'], ['HTMLImageElement', 'srcset'], ['HTMLImageElement', 'sizes'],
    ['HTMLImageElement', 'useMap'], ['HTMLImageElement', 'name'], ['HTMLMapElement', 'name'],
    ['HTMLMetaElement', 'name'], ['HTMLMetaElement', 'content'], ['HTMLModElement', 'dateTime'],
    ['HTMLOListElement', 'type'], ['HTMLOptGroupElement', 'label'], ['HTMLParamElement', 'name'],
    ['HTMLParamElement', 'value'], ['HTMLSourceElement', 'type'], ['HTMLSourceElement', 'sizes'],
    ['HTMLSourceElement', 'media'], ['HTMLStyleElement', 'media'], ['HTMLTableCellElement', 'headers'],
    ['HTMLTableCellElement', 'abbr'], ['HTMLTimeElement', 'dateTime'], ['HTMLFormElement', 'name'],
    ['HTMLObjectElement', 'name'],
  ];
  for (let i = 0; i < strings.length; i++) reflectStringOn(strings[i][0], strings[i][1]);
  reflectStringOn('HTMLAreaElement', 'ping', 'ping', true);
  reflectStringOn('HTMLSourceElement', 'srcset', 'srcset', true);
  reflectStringOn('HTMLMetaElement', 'httpEquiv', 'http-equiv');
  const booleans = [
    ['HTMLDetailsElement', 'open'], ['HTMLMenuElement', 'compact'], ['HTMLMarqueeElement', 'trueSpeed'],
    ['HTMLButtonElement', 'disabled'], ['HTMLButtonElement', 'formNoValidate'], ['HTMLFieldSetElement', 'disabled'],
    ['HTMLImageElement', 'isMap'], ['HTMLOListElement', 'reversed'], ['HTMLOptGroupElement', 'disabled'],
    ['HTMLSelectElement', 'disabled'],
    // Also where text editing is off (the text controls then define them again with the editor).
    ['HTMLInputElement', 'readOnly'], ['HTMLTextAreaElement', 'readOnly'], ['HTMLTextAreaElement', 'disabled'],
  ];
  for (let i = 0; i < booleans.length; i++) reflectBooleanOn(booleans[i][0], booleans[i][1]);
  reflectActionOn('HTMLFormElement', 'action', 'action');
  reflectActionOn('HTMLButtonElement', 'formAction', 'formaction');
  reflectUrlOn('HTMLEmbedElement', 'src');
  reflectUrlOn('HTMLImageElement', 'src');
  reflectUrlOn('HTMLSourceElement', 'src');
  reflectUrlOn('HTMLModElement', 'cite');
  reflectUrlOn('HTMLQuoteElement', 'cite');
  reflectEnumOn('HTMLButtonElement', 'type', ['submit', 'reset', 'button'], 'submit', 'submit');
  reflectEnumOn('HTMLButtonElement', 'formEnctype',
    ['application/x-www-form-urlencoded', 'multipart/form-data', 'text/plain'], '', 'application/x-www-form-urlencoded');
  reflectEnumOn('HTMLButtonElement', 'formMethod', ['get', 'post', 'dialog'], '', 'get');
  reflectEnumOn('HTMLImageElement', 'crossOrigin', ['anonymous', 'use-credentials'], null, 'anonymous');
  reflectEnumOn('HTMLImageElement', 'decoding', ['async', 'sync', 'auto'], 'auto', 'auto');
  reflectEnumOn('HTMLTableCellElement', 'scope', ['row', 'col', 'rowgroup', 'colgroup'], '', '');
  const referrerPolicies = ['', 'no-referrer', 'origin', 'no-referrer-when-downgrade', 'origin-when-cross-origin',
    'unsafe-url', 'same-origin', 'strict-origin', 'strict-origin-when-cross-origin'];
  reflectEnumOn('HTMLAreaElement', 'referrerPolicy', referrerPolicies, '', '', 'referrerpolicy');
  reflectEnumOn('HTMLImageElement', 'referrerPolicy', referrerPolicies, '', '', 'referrerpolicy');
  reflectIntegerOn('HTMLLIElement', 'value', 0, -2147483648, 2147483647, false, false);
  reflectIntegerOn('HTMLOListElement', 'start', 1, -2147483648, 2147483647, false, false);
  reflectIntegerOn('HTMLTableCellElement', 'colSpan', 1, 1, 1000, true, true);
  reflectIntegerOn('HTMLTableCellElement', 'rowSpan', 1, 0, 65534, true, true);
  reflectIntegerOn('HTMLTableColElement', 'span', 1, 1, 1000, true, true);
  reflectIntegerOn('HTMLMarqueeElement', 'hspace', 0, 0, 2147483647, false, true);
  reflectIntegerOn('HTMLMarqueeElement', 'vspace', 0, 0, 2147483647, false, true);
  reflectIntegerOn('HTMLMarqueeElement', 'scrollAmount', 6, 0, 2147483647, false, true);
  reflectIntegerOn('HTMLMarqueeElement', 'scrollDelay', 85, 0, 2147483647, false, true);
  const anchorRel = 'noreferrer noopener opener';
  reflectTokenListOn('HTMLAnchorElement', 'relList', 'rel', anchorRel);
  reflectTokenListOn('HTMLAreaElement', 'relList', 'rel', anchorRel);
  reflectTokenListOn('HTMLFormElement', 'relList', 'rel', anchorRel);
  reflectTokenListOn('HTMLLinkElement', 'relList', 'rel', 'preload preconnect dns-prefetch stylesheet icon alternate ' +
    'prefetch prerender next manifest apple-touch-icon apple-touch-icon-precomposed canonical modulepreload ' +
    'allowed-alt-sxg compression-dictionary');
  reflectTokenListOn('HTMLIFrameElement', 'sandbox', 'sandbox', 'allow-downloads allow-forms allow-modals ' +
    'allow-orientation-lock allow-pointer-lock allow-popups allow-popups-to-escape-sandbox allow-presentation ' +
    'allow-same-origin allow-same-site-none-cookies allow-scripts allow-storage-access-by-user-activation ' +
    'allow-top-navigation allow-top-navigation-by-user-activation');
  reflectTokenListOn('HTMLLinkElement', 'sizes', 'sizes', null);
  reflectTokenListOn('HTMLOutputElement', 'htmlFor', 'for', null);
  const relString = ['HTMLAnchorElement', 'HTMLAreaElement', 'HTMLFormElement', 'HTMLLinkElement'];
  for (let i = 0; i < relString.length; i++) reflectStringOn(relString[i], 'rel');
}

// Marquee loop: a positive value reads as itself, anything else as -1.
function looseWhitespace(c) {
  return asciiWhitespace(c) || c === '\v' || c === '\u1680' || (c >= '\u2000' && c <= '\u200a') ||
    c === '\u2028' || c === '\u205f' || c === '\u3000';
}
defineReflected('HTMLMarqueeElement', 'loop',
  (state) => {
    const value = getAttributeValue(state, 'loop');
    if (value === null) return -1;
    let i = 0;
    while (i < value.length && looseWhitespace(value[i])) i++;
    const parsed = parseHtmlInteger(StringSlice(value, i));
    return parsed !== null && parsed > 0 ? parsed : -1;
  },
  (state, value) => {
    const number = webIdlLongValue(value);
    if (number <= 0 && number !== -1) throw domException('IndexSizeError', 'Invalid loop count.');
    setAttributeValue(state, 'loop', StringCtor(number));
  });

// Meter and progress values.
function finiteArgument(value) {
  const number = NumberCtor(value);
  if (!NumberIsFinite(number)) throw new TypeErrorCtor('Value must be finite');
  return number;
}
function meterValues(state) {
  const min = reflectedDouble(getAttributeValue(state, 'min'), 0);
  const max = MathMax(min, reflectedDouble(getAttributeValue(state, 'max'), 1));
  const clampTo = (v, lo, hi) => MathMin(MathMax(v, lo), hi);
  const low = clampTo(reflectedDouble(getAttributeValue(state, 'low'), min), min, max);
  const high = clampTo(reflectedDouble(getAttributeValue(state, 'high'), max), low, max);
  return {
    __proto__: null, min, max, low, high,
    value: clampTo(reflectedDouble(getAttributeValue(state, 'value'), 0), min, max),
    optimum: clampTo(reflectedDouble(getAttributeValue(state, 'optimum'), (min + max) / 2), min, max),
  };
}
{
  const meterFields = ['value', 'min', 'max', 'low', 'high', 'optimum'];
  for (let i = 0; i < meterFields.length; i++) {
    const field = meterFields[i];
    defineReflected('HTMLMeterElement', field, (state) => meterValues(state)[field],
      (state, value) => setAttributeValue(state, field, StringCtor(finiteArgument(value))));
  }
  const progressMax = (state) => {
    const max = reflectedDouble(getAttributeValue(state, 'max'), 1);
    return max > 0 ? max : 1;
  };
  defineReflected('HTMLProgressElement', 'max', progressMax, (state, value) => {
    const number = finiteArgument(value);
    if (number > 0) setAttributeValue(state, 'max', StringCtor(number));
  });
  defineReflected('HTMLProgressElement', 'value',
    (state) => MathMin(MathMax(reflectedDouble(getAttributeValue(state, 'value'), 0), 0), progressMax(state)),
    (state, value) => setAttributeValue(state, 'value', StringCtor(MathMax(finiteArgument(value), 0))));
}

// Hyperlinks on a and area: href resolved against the base URL, with its components.
function hyperlinkURL(state) {
  const value = getAttributeValue(state, 'href');
  return value === null ? null : parseReflectedURL(value, elementBaseURL(state));
}
function hyperlinkHref(state) {
  const value = getAttributeValue(state, 'href');
  if (value === null) return '';
  const parsed = parseReflectedURL(value, elementBaseURL(state));
  return parsed === null ? value : parsed.href;
}
function afterSchemeStartsWithSlash(url) {
  return StringSlice(url.href, url.protocol.length, url.protocol.length + 1) === '/';
}
for (const interfaceName of ['HTMLAnchorElement', 'HTMLAreaElement']) {
  defineReflected(interfaceName, 'href', hyperlinkHref,
    (state, value) => setAttributeValue(state, 'href', webIdlUsvString(value)));
  defineProperty(MapGet(htmlInterfaces, interfaceName).prototype, 'toString', {
    value: function toString() { return hyperlinkHref(requireHtmlIdentity(this, interfaceName)); },
    writable: true, enumerable: true, configurable: true,
  });
  defineReflected(interfaceName, 'origin', (state) => {
    const url = hyperlinkURL(state);
    return url === null ? '' : url.origin;
  });
  const components = ['protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'];
  for (let i = 0; i < components.length; i++) {
    const component = components[i];
    defineReflected(interfaceName, component,
      (state) => {
        const url = hyperlinkURL(state);
        if (url === null) return component === 'protocol' ? ':' : '';
        return url[component];
      },
      (state, value) => {
        const text = webIdlUsvString(value);
        const url = hyperlinkURL(state);
        if (url === null) return;
        if ((component === 'username' || component === 'password' || component === 'port') &&
            (url.host === '' || url.protocol === 'file:')) return;
        if ((component === 'host' || component === 'hostname' || component === 'pathname') &&
            !afterSchemeStartsWithSlash(url)) return;
        url[component] = text;
        setAttributeValue(state, 'href', url.href);
      });
  }
}
// base href: resolved against the document URL, not the base URL.
defineReflected('HTMLBaseElement', 'href',
  (state) => {
    const value = getAttributeValue(state, 'href');
    const fallback = baseFallbackURL(ownerDocumentFor(state));
    if (value === null) return fallback;
    const parsed = parseReflectedURL(value, fallback);
    return parsed === null ? value : parsed.href;
  },
  (state, value) => setAttributeValue(state, 'href', webIdlUsvString(value)));

export { stripAsciiWhitespace, parseReflectedURL, reflectURL, documentBaseURL, elementBaseURL, parseHtmlInteger,
  webIdlLongValue, removeAttributeNamed, defineReflected, reflectStringOn, reflectBooleanOn, enumeratedValue,
  looseWhitespace };
