// -- the CSS namespace object: supports() answered by the style engine's own parser, escape()
import './window.js'; // evaluated before this module
import { FunctionCall, NumberCtor, ObjectCreate, ObjectPrototype, StringCharCodeAt, SymbolToStringTag,
  defineProperty, requireArguments, uncurry, webIdlDomString } from '../frame/intrinsics.js';
import { native } from '../frame/bootstrap.js';
import { engineDeclarationValid } from '../style/InlineStyle.js';
import { windowGlobal } from './window.js';
const cssSupportsConditionNative = native.styleSupportsCondition;
const cssNumberToString = uncurry(NumberCtor.prototype.toString);
function cssEscapeCodePoint(code) {
  return '\\' + cssNumberToString(code, 16) + ' ';
}
function cssEscapeIdentifier(text) {
  let out = '';
  const first = text.length > 0 ? StringCharCodeAt(text, 0) : 0;
  for (let i = 0; i < text.length; i++) {
    const c = StringCharCodeAt(text, i);
    if (c === 0) {
      out += '\ufffd';
    } else if ((c >= 0x01 && c <= 0x1f) || c === 0x7f || (c >= 0x30 && c <= 0x39 && (i === 0 || (i === 1 && first === 0x2d)))) {
      out += cssEscapeCodePoint(c);
    } else if (i === 0 && c === 0x2d && text.length === 1) {
      out += '\\-';
    } else if (c >= 0x80 || c === 0x2d || c === 0x5f || (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) ||
        (c >= 0x61 && c <= 0x7a)) {
      out += text[i];
    } else {
      out += '\\' + text[i];
    }
  }
  return out;
}
function cssSupportsDeclaration(property, value) {
  // An empty value is refused before it is parsed (white space alone is a custom property's value).
  if (value === '') return false;
  return typeof engineDeclarationValid === 'function' && FunctionCall(engineDeclarationValid, native, property, value) === 1;
}
{
  const namespace = ObjectCreate(ObjectPrototype);
  const members = {
    supports(conditionOrProperty, value = undefined) {
      requireArguments("Failed to execute 'supports' on 'CSS'", arguments.length, 1);
      const first = webIdlDomString(conditionOrProperty);
      if (arguments.length >= 2) return cssSupportsDeclaration(first, webIdlDomString(value));
      if (typeof cssSupportsConditionNative !== 'function') return false;
      return FunctionCall(cssSupportsConditionNative, native, first);
    },
    escape(ident) {
      requireArguments("Failed to execute 'escape' on 'CSS'", arguments.length, 1);
      return cssEscapeIdentifier(webIdlDomString(ident));
    },
  };
  defineProperty(namespace, 'supports', { value: members.supports, writable: true, enumerable: true, configurable: true });
  defineProperty(namespace, 'escape', { value: members.escape, writable: true, enumerable: true, configurable: true });
  defineProperty(namespace, SymbolToStringTag, { value: 'CSS', configurable: true });
  defineProperty(windowGlobal, 'CSS', { value: namespace, writable: true, enumerable: false, configurable: true });
}
