// Selector parser: one grammar for DOM queries (the query profile) and stylesheet rules. Failures
// are thrown as frozen sentinels and turned into the caller's answer at the entry points.
import '../markup/xml-serialize.js'; // evaluated before this module
import { ArrayJoin, MapCtor, MapGet, MapSet, MathMin, MathObject, NumberCtor, ObjectFreeze, ObjectSetPrototypeOf,
  RegExpCtor, RegExpExec, SetHas, StringCharCodeAt, StringCtor, StringFromCharCode, StringIncludes, StringIndexOf,
  StringSlice, asciiDigit, asciiLower, asciiUpper, asciiWhitespace, defineProperty, mutationArrayPush, newList,
  publicArray, trimCssWhitespace, webIdlDomString } from '../frame/intrinsics.js';
import { domException } from '../frame/bootstrap.js';
import { splitSpaces } from '../interfaces/html-elements.js';
import { nameSet } from '../markup/tokenizer.js';
const SELECTOR_INVALID = ObjectFreeze({ __proto__: null, kind: 'invalid' });
const SELECTOR_UNSUPPORTED = ObjectFreeze({ __proto__: null, kind: 'unsupported' });
const SELECTOR_INCOMPLETE = ObjectFreeze({ __proto__: null, kind: 'incomplete' });
const SELECTOR_PROFILE_MESSAGE = 'Selector is outside Vor Uzaduzov Urezode profile 1.';
function selectorFailure(kind) {
  return kind === 'unsupported' ? SELECTOR_UNSUPPORTED : kind === 'incomplete' ? SELECTOR_INCOMPLETE : SELECTOR_INVALID;
}
function isSelectorSentinel(value) {
  return value === SELECTOR_INVALID || value === SELECTOR_UNSUPPORTED || value === SELECTOR_INCOMPLETE;
}
const supportedPseudoClasses = nameSet('first-child last-child only-child first-of-type last-of-type only-of-type ' +
  'nth-child nth-last-child nth-of-type nth-last-of-type not is where has host root empty scope defined state ' +
  'valid invalid link any-link active disabled enabled target checked');
const domOnlyPseudoClasses = nameSet('default dir lang hover focus focus-visible focus-within required optional ' +
  'in-range out-of-range user-valid user-invalid read-only read-write indeterminate placeholder-shown');
const sheetUnsupportedPseudoClasses = nameSet('active autofill buffering current default disabled enabled ' +
  'focus focus-visible focus-within fullscreen future hover in-range indeterminate invalid modal muted open optional ' +
  'out-of-range past paused picture-in-picture placeholder-shown playing popover-open read-only read-write required ' +
  'seeking stalled target user-invalid user-valid valid visited volume-locked xr-overlay active-view-transition ' +
  '-webkit-any-link -webkit-autofill -webkit-drag -webkit-full-screen');
const sheetUnsupportedFunctionalPseudoClasses = nameSet('dir lang active-view-transition-type -webkit-any');
const sheetInteractivePseudoClasses = nameSet('hover active focus focus-visible focus-within');
const sheetAfterPseudoElementClasses = nameSet('horizontal vertical decrement increment start end double-button ' +
  'single-button no-button corner-present window-inactive hover active focus focus-visible focus-within enabled disabled');
const legacyPseudoElements = nameSet('before after first-line first-letter');
const sheetPseudoElements = nameSet('before after first-line first-letter marker placeholder selection backdrop ' +
  'file-selector-button cue cue-region spelling-error grammar-error target-text details-content view-transition ' +
  'scroll-marker scroll-marker-group column search-text picker-icon checkmark');
const sheetFunctionalPseudoElements = nameSet('cue cue-region part slotted highlight view-transition-group ' +
  'view-transition-image-pair view-transition-old view-transition-new scroll-button picker');
const recognisedPseudoClasses = nameSet('-internal-autofill-previewed -internal-autofill-selected ' +
  '-internal-dialog-in-top-layer -internal-menulist-popover-with-menulist-anchor -internal-popover-in-top-layer ' +
  '-internal-relative-anchor -internal-select-has-slotted-button -internal-text-field -webkit-any-link ' +
  '-webkit-autofill -webkit-drag -webkit-full-page-media -webkit-full-screen -webkit-full-screen-ancestor active ' +
  'active-view-transition any-link autofill buffering checked corner-present current decrement default defined ' +
  'disabled double-button empty enabled end first-child first-of-type focus focus-visible focus-within fullscreen ' +
  'future granted horizontal host hover in-range increment indeterminate interest-source interest-target invalid ' +
  'last-child last-of-type link modal muted navigation-source no-button only-child only-of-type open optional ' +
  'out-of-range past paused picture-in-picture placeholder-shown playing popover-open read-only read-write required ' +
  'root scope seeking single-button stalled start target target-after target-before target-current unbounded ' +
  'user-invalid user-valid valid vertical visited volume-locked window-inactive xr-overlay');
const recognisedFunctionalPseudoClasses = nameSet('-webkit-any active-view-transition-type dir has host ' +
  'host-context is lang not nth-child nth-last-child nth-last-of-type nth-of-type state where');
const recognisedPseudoElements = nameSet('-internal-media-controls-overlay-cast-button -webkit-resizer ' +
  '-webkit-scrollbar -webkit-scrollbar-button -webkit-scrollbar-corner -webkit-scrollbar-thumb ' +
  '-webkit-scrollbar-track -webkit-scrollbar-track-piece after backdrop before checkmark column cue ' +
  'details-content file-selector-button first-letter first-line grammar-error interest-button marker ' +
  'permission-icon picker-icon placeholder scroll-marker scroll-marker-group search-text select-listbox selection ' +
  'spelling-error target-text view-transition');
const recognisedFunctionalPseudoElements = nameSet('cue highlight part picker scroll-button slotted ' +
  'view-transition-group view-transition-group-children view-transition-image-pair view-transition-new ' +
  'view-transition-old');
const htmlInsensitiveAttributes = nameSet('accept accept-charset align alink axis bgcolor charset checked clear ' +
  'codetype color compact declare defer dir direction disabled enctype face frame hreflang http-equiv lang language ' +
  'link media method multiple nohref noresize noshade nowrap readonly rel rev rules scope scrolling selected shape ' +
  'target text type valign valuetype vlink');
const positionPseudoNames = nameSet('first-child last-child only-child first-of-type last-of-type only-of-type');
const argumentlessPseudoNames = nameSet('root empty scope defined link any-link active disabled enabled target ' +
  'valid invalid default checked first-child last-child only-child first-of-type last-of-type only-of-type ' +
  'required optional in-range out-of-range user-valid user-invalid read-only read-write indeterminate placeholder-shown');
const userActionPseudoNames = nameSet('hover active focus focus-visible focus-within');
const selectorReservedIdentifiers = nameSet('initial inherit unset revert revert-layer default');
const scrollButtonDirections = nameSet('up down left right block-start block-end inline-start inline-end');
const SELECTOR_DEPTH_LIMIT = 32;
// Past this depth the grammar is no longer followed: the selector is only refused.
const SELECTOR_RECURSION_LIMIT = 512;

function isNameStartCode(c) {
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c === 95 || c >= 0x80;
}
function isNameCode(c) {
  return isNameStartCode(c) || c === 45 || (c >= 48 && c <= 57);
}
function isHexCode(c) {
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
}
function isCssWhitespaceCode(c) {
  return c === 32 || c === 9 || c === 10 || c === 13 || c === 12;
}
function codePointString(code) {
  if (code <= 0xffff) return StringFromCharCode(code);
  const v = code - 0x10000;
  return StringFromCharCode(0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
}

// Parsed records are class instances with a null-prototype chain: fixed shapes for the matcher's
// hot paths (null-prototype literals would be dictionaries).
class ComplexSelectorRecord {
  constructor() {
    this.compounds = newList();
    this.combinators = newList();
    this.usesHost = false;
    this.relative = undefined;
  }
}
ObjectSetPrototypeOf(ComplexSelectorRecord.prototype, null);
class CompoundRecord {
  constructor() {
    this.type = null;
    this.htmlType = null;
    this.foreignType = null;
    this.namespace = undefined;
    this.literalStar = false;
    this.ids = newList();
    this.classes = newList();
    this.attributes = newList();
    this.pseudos = newList();
    this.hostOnly = false;
    this.pseudoElement = null;
  }
}
ObjectSetPrototypeOf(CompoundRecord.prototype, null);
class AttributeSelectorRecord {
  constructor(domQuery) {
    this.name = '';
    this.htmlName = '';
    this.anyNamespace = false;
    this.noNamespace = false;
    this.operator = null;
    this.value = '';
    this.insensitive = false;
    this.htmlInsensitive = false;
    this.domQuery = domQuery;
    this.invalidWord = false;
  }
}
ObjectSetPrototypeOf(AttributeSelectorRecord.prototype, null);
class SelectorParser {
  constructor(source, sheet) {
    this.source = source;
    this.position = 0;
    this.depth = 0;
    this.sheet = sheet;
    this.cascade = false;
    this.outsideProfile = false;
    this.afterPseudoElement = null;
    this.restrictingPseudoElement = null;
    this.insideHas = false;
    this.insideCompound = false;
    this.disallowPseudoElements = false;
    this.pseudoElementArm = false;
    this.usesHost = false;
    this.rewrites = null;
    this.sawSlotted = false;
  }
  code(offset = 0) {
    const i = this.position + offset;
    return i < this.source.length ? StringCharCodeAt(this.source, i) : -1;
  }
  fail() {
    throw SELECTOR_INVALID;
  }
  unsupported() {
    if (this.sheet) throw SELECTOR_UNSUPPORTED;
    this.outsideProfile = true;
  }
  // Whitespace, and in DOM mode comments (which put the query outside the profile).
  skipWhitespace() {
    let skipped = false;
    for (;;) {
      const c = this.code();
      if (isCssWhitespaceCode(c)) { this.position++; skipped = true; continue; }
      if (c === 47 && this.code(1) === 42 && !this.sheet) {
        const end = StringIndexOf(this.source, '*/', this.position + 2);
        if (end < 0) throw SELECTOR_INCOMPLETE;
        this.position = end + 2;
        this.outsideProfile = true;
        skipped = true;
        continue;
      }
      return skipped;
    }
  }
  skipComments() {
    while (!this.sheet && this.code() === 47 && this.code(1) === 42) {
      const end = StringIndexOf(this.source, '*/', this.position + 2);
      if (end < 0) throw SELECTOR_INCOMPLETE;
      this.position = end + 2;
      this.outsideProfile = true;
    }
  }
  validEscapeAt(offset) {
    if (this.code(offset) !== 92) return false;
    const next = this.code(offset + 1);
    if (next === 10 || (this.sheet && (next === 13 || next === 12))) return false;
    return true;
  }
  startsIdentifier(offset = 0) {
    const c = this.code(offset);
    if (isNameStartCode(c)) return true;
    if (c === 92) return this.validEscapeAt(offset) || this.code(offset + 1) === -1;
    if (c === 45) {
      const d = this.code(offset + 1);
      return isNameStartCode(d) || d === 45 || (d === 92 && (this.validEscapeAt(offset + 1) || this.code(offset + 2) === -1));
    }
    return false;
  }
  readEscape() {
    // at the backslash
    this.position++;
    const c = this.code();
    if (c === -1) {
      if (this.sheet) this.fail();
      return '\ufffd';
    }
    if (c === 10 || (this.sheet && (c === 13 || c === 12))) this.fail();
    if (isHexCode(c)) {
      let value = 0;
      let digits = 0;
      while (digits < 6 && isHexCode(this.code())) {
        value = value * 16 + NumberCtor.parseInt(this.source[this.position], 16);
        this.position++;
        digits++;
      }
      if (isCssWhitespaceCode(this.code())) {
        if (this.code() === 13 && this.code(1) === 10) this.position++;
        this.position++;
      }
      if (value === 0 || value > 0x10ffff || (!this.sheet && value >= 0xd800 && value <= 0xdfff)) return '\ufffd';
      return codePointString(value);
    }
    this.position++;
    if (c >= 0xd800 && c <= 0xdbff) {
      const d = this.code();
      if (d >= 0xdc00 && d <= 0xdfff) { this.position++; return StringFromCharCode(c, d); }
    }
    return StringFromCharCode(c);
  }
  // An identifier, or null (nothing consumed) when none starts here. `escaped` reports whether
  // any character came from an escape.
  readIdentifier(info) {
    if (!this.startsIdentifier()) return null;
    let out = '';
    let escaped = false;
    for (;;) {
      const c = this.code();
      if (c === 92) {
        if (!(this.validEscapeAt(0) || this.code(1) === -1)) break;
        out += this.readEscape();
        escaped = true;
      } else if (isNameCode(c)) {
        let end = this.position + 1;
        while (end < this.source.length && isNameCode(StringCharCodeAt(this.source, end))) end++;
        out += StringSlice(this.source, this.position, end);
        this.position = end;
      } else {
        break;
      }
    }
    if (info !== undefined) info.escaped = escaped;
    return out;
  }
  readString() {
    const quote = this.code();
    this.position++;
    let out = '';
    for (;;) {
      const c = this.code();
      if (c === -1) throw SELECTOR_INCOMPLETE;
      if (c === quote) { this.position++; return out; }
      if (c === 10 || c === 13 || c === 12) this.fail();
      if (c === 92) {
        const next = this.code(1);
        if (this.sheet) throw SELECTOR_UNSUPPORTED;
        if (next === 10) { this.position += 2; continue; }
        if (next === -1) { this.position++; continue; }
        out += this.readEscape();
        continue;
      }
      out += this.source[this.position];
      this.position++;
    }
  }
  // The position after the block that opens at `start` (a "(", "[" or "{"), quotes and escapes
  // skipped; INCOMPLETE when it never closes.
  blockEnd(start) {
    const closers = newList();
    let i = start;
    const source = this.source;
    while (i < source.length) {
      const c = source[i];
      if (c === '\\') { i += 2; continue; }
      if (c === '"' || c === "'") {
        i++;
        while (i < source.length && source[i] !== c) {
          if (source[i] === '\\') i++;
          else if (source[i] === '\n') break;
          i++;
        }
        if (i >= source.length) throw SELECTOR_INCOMPLETE;
        i++;
        continue;
      }
      if (c === '/' && source[i + 1] === '*' && !this.sheet) {
        const end = StringIndexOf(source, '*/', i + 2);
        if (end < 0) throw SELECTOR_INCOMPLETE;
        i = end + 2;
        continue;
      }
      if (c === '(') closers[closers.length] = ')';
      else if (c === '[') closers[closers.length] = ']';
      else if (c === '{') closers[closers.length] = '}';
      else if (c === ')' || c === ']' || c === '}') {
        if (closers.length === 0 || closers[closers.length - 1] !== c) this.fail();
        closers.length--;
        if (closers.length === 0) return i + 1;
      }
      i++;
    }
    throw SELECTOR_INCOMPLETE;
  }

  // -- lists and complex selectors
  // A comma-separated list that ends at `closing` (")" or the end). Forgiving lists drop arms
  // that are invalid.
  parseList(closing, options) {
    const selectors = newList();
    for (;;) {
      const start = this.position;
      let selector = null;
      try {
        selector = this.parseComplex(options);
        const armEnd = this.position;
        this.skipWhitespace();
        const c = this.code();
        if (!(c === 44 || (closing === ')' ? c === 41 : c === -1))) this.fail();
        if (options.collect !== undefined) options.collect[options.collect.length] = trimCssWhitespace(StringSlice(this.source, start, armEnd));
      } catch (failure) {
        if (failure !== SELECTOR_INVALID || !options.forgiving) throw failure;
        selector = null;
        this.position = start;
        this.skipArm(closing);
      }
      if (selector !== null) selectors[selectors.length] = selector;
      const c = this.code();
      if (c === 44) { this.position++; continue; }
      return selectors;
    }
  }
  // Moves to the next top-level "," or the closing character of the list.
  skipArm(closing) {
    for (;;) {
      const c = this.code();
      if (c === -1) { if (closing === ')') throw SELECTOR_INCOMPLETE; return; }
      if (c === 44) return;
      if (c === 41 && closing === ')') return;
      if (c === 40 || c === 91 || c === 123) { this.position = this.blockEnd(this.position); continue; }
      if (c === 34 || c === 39) { this.position = this.blockEnd(this.position) ; continue; }
      if (c === 92) { this.position += 2; continue; }
      this.position++;
    }
  }
  parseComplex(options) {
    this.skipWhitespace();
    const selector = new ComplexSelectorRecord();
    const savedHost = this.usesHost;
    this.usesHost = false;
    if (options.relative) {
      const c = this.code();
      if (c === 62 || c === 43 || c === 126) {
        selector.relative = this.source[this.position];
        this.position++;
        this.skipWhitespace();
      } else {
        selector.relative = ' ';
      }
    }
    const savedAfter = this.afterPseudoElement;
    this.afterPseudoElement = null;
    for (;;) {
      const compound = this.parseCompound(options);
      selector.compounds[selector.compounds.length] = compound;
      const sawSpace = this.skipWhitespace();
      const c = this.code();
      if (c === 62 || c === 43 || c === 126) {
        if (options.compoundOnly) this.fail();
        if (this.afterPseudoElement !== null) this.fail();
        this.position++;
        this.skipWhitespace();
        const next = this.code();
        if (next === -1 || next === 44 || next === 41) this.fail();
        selector.combinators[selector.combinators.length] = StringFromCharCode(c);
        continue;
      }
      if (c === -1 || c === 44 || c === 41) break;
      if (!sawSpace) this.fail();
      if (options.compoundOnly || this.afterPseudoElement !== null) this.fail();
      selector.combinators[selector.combinators.length] = ' ';
    }
    this.afterPseudoElement = savedAfter;
    selector.usesHost = this.usesHost;
    this.usesHost = savedHost || this.usesHost;
    return selector;
  }

  // -- compounds
  parseCompound(options) {
    const compound = new CompoundRecord();
    const start = this.position;
    this.parseTypeSelector(compound);
    for (;;) {
      this.skipComments();
      const c = this.code();
      if (c === 35) {
        if (this.afterPseudoElement !== null || this.restrictingPseudoElement !== null) this.fail();
        this.position++;
        const name = this.readIdentifier();
        if (name === null) this.fail();
        compound.ids[compound.ids.length] = name;
      } else if (c === 46) {
        if (this.afterPseudoElement !== null || this.restrictingPseudoElement !== null) this.fail();
        this.position++;
        const name = this.readIdentifier();
        if (name === null) this.fail();
        compound.classes[compound.classes.length] = name;
      } else if (c === 91) {
        if (this.afterPseudoElement !== null || this.restrictingPseudoElement !== null) this.fail();
        compound.attributes[compound.attributes.length] = this.parseAttribute();
      } else if (c === 58) {
        if (this.code(1) === 58) this.parsePseudoElement(compound, options);
        else this.parsePseudoClass(compound, options);
      } else if (c === 38) {
        if (this.sheet) this.fail();
        this.position++;
        this.outsideProfile = true;
        compound.pseudos[compound.pseudos.length] = { __proto__: null, name: 'unsupported' };
      } else if (c === 124) {
        if (this.sheet) throw SELECTOR_UNSUPPORTED;
        this.fail();
      } else {
        break;
      }
    }
    if (this.position === start) this.fail();
    const pseudos = compound.pseudos;
    if (compound.type === null && compound.ids.length === 0 && compound.classes.length === 0 &&
        compound.attributes.length === 0 && pseudos.length > 0) {
      let host = false;
      let only = true;
      for (let i = 0; i < pseudos.length; i++) {
        const name = pseudos[i].name;
        if (name === 'host' || name === 'host-context') host = true;
        else if (name !== 'has') only = false;
      }
      compound.hostOnly = host && only;
    }
    return compound;
  }
  parseTypeSelector(compound) {
    let name = null;
    let literalStar = false;
    const c = this.code();
    if (c === 42) {
      this.position++;
      name = '*';
    } else if (this.startsIdentifier()) {
      const info = { __proto__: null, escaped: false };
      name = this.readIdentifier(info);
      literalStar = name === '*';
    }
    if (this.code() === 124 && this.code(1) !== 61) {
      // a namespace prefix: "ns|", "*|" or "|"
      const prefix = name;
      this.position++;
      let local = null;
      if (this.code() === 42) { this.position++; local = '*'; }
      else local = this.readIdentifier();
      if (local === null) {
        if (this.sheet) throw SELECTOR_UNSUPPORTED;
        this.fail();
      }
      if (prefix !== null && prefix !== '*') {
        if (this.sheet) {
          if (!this.cascade) throw SELECTOR_UNSUPPORTED;
        } else if (!this.cascade) {
          this.fail();
        }
      } else if (this.sheet && !this.cascade) {
        throw SELECTOR_UNSUPPORTED;
      }
      compound.namespace = prefix === null ? null : prefix === '*' ? '*' : prefix;
      name = local;
      literalStar = false;
    }
    if (name === null) return;
    if (this.afterPseudoElement !== null || this.restrictingPseudoElement !== null) this.fail();
    compound.type = name;
    compound.literalStar = literalStar;
    compound.htmlType = asciiLower(name);
    compound.foreignType = asciiUpper(compound.htmlType);
  }
  parseAttribute() {
    this.position++;
    this.skipWhitespace();
    const attribute = new AttributeSelectorRecord(!this.sheet);
    let prefixWritten = false;
    if (this.code() === 42 && this.code(1) === 124 && this.code(2) !== 61) {
      if (this.sheet && !this.cascade) throw SELECTOR_UNSUPPORTED;
      this.position += 2;
      attribute.anyNamespace = true;
      prefixWritten = true;
    } else if (this.code() === 124 && this.code(1) !== 61) {
      if (this.sheet && !this.cascade) throw SELECTOR_UNSUPPORTED;
      this.position++;
      attribute.noNamespace = true;
      prefixWritten = true;
    }
    let name = this.readIdentifier();
    if (name === null) this.fail();
    if (!prefixWritten && this.code() === 124 && this.code(1) !== 61) {
      // a named namespace prefix
      if (this.sheet && !this.cascade) throw SELECTOR_UNSUPPORTED;
      if (!this.cascade) this.fail();
      this.position++;
      name = this.readIdentifier();
      if (name === null) this.fail();
      prefixWritten = true;
    }
    attribute.name = name;
    attribute.htmlName = asciiLower(name);
    attribute.htmlInsensitive = !prefixWritten && SetHas(htmlInsensitiveAttributes, attribute.htmlName);
    this.skipWhitespace();
    let c = this.code();
    if (c === 93) { this.position++; return attribute; }
    if (c === -1) throw SELECTOR_INCOMPLETE;
    if (c === 61) {
      attribute.operator = '=';
      this.position++;
    } else if ((c === 126 || c === 124 || c === 94 || c === 36 || c === 42) && this.code(1) === 61) {
      attribute.operator = StringFromCharCode(c) + '=';
      this.position += 2;
    } else {
      this.fail();
    }
    this.skipWhitespace();
    c = this.code();
    if (c === 34 || c === 39) {
      attribute.value = this.readString();
    } else {
      const value = this.readIdentifier();
      if (value === null) {
        if (c === -1) throw SELECTOR_INCOMPLETE;
        this.fail();
      }
      attribute.value = value;
    }
    if (attribute.operator === '~=') {
      const value = attribute.value;
      if (value === '') attribute.invalidWord = true;
      for (let i = 0; i < value.length; i++) if (asciiWhitespace(value[i])) attribute.invalidWord = true;
    }
    this.skipWhitespace();
    c = this.code();
    if (c !== 93) {
      if (c === -1) throw SELECTOR_INCOMPLETE;
      let flag = null;
      if (this.sheet) {
        if (isNameStartCode(c)) { flag = this.source[this.position]; this.position++; }
      } else {
        flag = this.readIdentifier();
      }
      if (flag === null || asciiLower(flag) !== 'i') this.fail();
      attribute.insensitive = true;
      this.skipWhitespace();
      c = this.code();
      if (c === -1) throw SELECTOR_INCOMPLETE;
      if (c !== 93) this.fail();
    }
    this.position++;
    return attribute;
  }

  // -- pseudo-classes
  // The argument of a functional pseudo: the text between "(" and its ")", with the parser left
  // after the ")".
  argumentText() {
    const open = this.position;
    const end = this.blockEnd(open);
    this.position = end;
    return StringSlice(this.source, open + 1, end - 1);
  }
  // Parses a nested selector list from "(" to ")", the parser ending after ")".
  nestedList(options) {
    if (this.depth >= SELECTOR_RECURSION_LIMIT) {
      // hostile nesting: the text is only checked for balance and the selector refused
      this.position = this.blockEnd(this.position);
      this.outsideProfile = true;
      if (this.sheet) throw SELECTOR_UNSUPPORTED;
      return newList();
    }
    this.position++;
    this.depth++;
    const saved = this.restrictingPseudoElement;
    const savedDisallow = this.disallowPseudoElements;
    this.disallowPseudoElements = true;
    let list;
    try {
      this.skipWhitespace();
      list = this.parseList(')', options);
      this.skipWhitespace();
      if (this.code() !== 41) this.fail();
      this.position++;
    } finally {
      this.depth--;
      this.restrictingPseudoElement = saved;
      this.disallowPseudoElements = savedDisallow;
    }
    return list;
  }
  singleIdentifierArgument() {
    const text = trimCssWhitespace(this.argumentText());
    const inner = new SelectorParser(text, this.sheet);
    const value = inner.readIdentifier();
    if (value === null || inner.position !== text.length) this.fail();
    return value;
  }
  parsePseudoClass(compound, options) {
    this.position++;
    const name = this.readIdentifier();
    if (name === null) this.fail();
    const lower = asciiLower(name);
    const functional = this.code() === 40;
    const pseudos = compound.pseudos;
    if (this.afterPseudoElement !== null) {
      if (!this.pseudoClassAllowedAfter(this.afterPseudoElement, lower, functional)) this.fail();
      if (functional) {
        if (lower === 'not' || lower === 'is' || lower === 'where') {
          const saved = this.restrictingPseudoElement;
          this.restrictingPseudoElement = this.afterPseudoElement;
          try {
            this.nestedList({ __proto__: null, forgiving: lower !== 'not', compoundOnly: true, relative: false });
          } finally {
            this.restrictingPseudoElement = saved;
          }
        } else {
          this.argumentText();
        }
      }
      pseudos[pseudos.length] = { __proto__: null, name: 'unsupported' };
      return;
    }
    if (this.sheet) { this.parseSheetPseudoClass(compound, options, lower, functional); return; }
    if (!SetHas(supportedPseudoClasses, lower) && !SetHas(domOnlyPseudoClasses, lower)) {
      if (!functional && SetHas(legacyPseudoElements, lower)) {
        this.pseudoElementNamed(compound, options, lower, false);
        return;
      }
      if (functional ? SetHas(recognisedFunctionalPseudoClasses, lower) : SetHas(recognisedPseudoClasses, lower)) {
        if (functional) this.unsupportedArgument(lower, false);
        this.outsideProfile = true;
        if (lower === 'host-context') this.usesHost = true;
        pseudos[pseudos.length] = { __proto__: null, name: 'unsupported' };
        return;
      }
      this.fail();
    }
    if (this.depth >= SELECTOR_DEPTH_LIMIT && functional) this.outsideProfile = true;
    if (SetHas(userActionPseudoNames, lower)) {
      if (functional) this.fail();
      pseudos[pseudos.length] = { __proto__: null, name: lower };
      return;
    }
    if (lower === 'host') {
      this.usesHost = true;
      if (!functional) { pseudos[pseudos.length] = { __proto__: null, name: 'host', compound: null }; return; }
      const list = this.nestedList({ __proto__: null, forgiving: false, compoundOnly: true, relative: false });
      if (list.length !== 1) this.fail();
      pseudos[pseudos.length] = { __proto__: null, name: 'host', compound: list[0].compounds[0] };
      return;
    }
    if (lower === 'dir' || lower === 'lang') {
      if (!functional) this.fail();
      const value = this.singleIdentifierArgument();
      pseudos[pseudos.length] = { __proto__: null, name: lower, value: asciiLower(value) };
      return;
    }
    this.dispatchSupportedPseudo(compound, options, lower, functional);
  }
  // Stylesheet pseudo-classes: the evaluable ones, and the ones set aside as unsupported.
  parseSheetPseudoClass(compound, options, lower, functional) {
    const pseudos = compound.pseudos;
    if (this.depth >= SELECTOR_DEPTH_LIMIT && functional) throw SELECTOR_UNSUPPORTED;
    if (SetHas(sheetInteractivePseudoClasses, lower)) {
      if (functional) this.fail();
      pseudos[pseudos.length] = { __proto__: null, name: lower };
      return;
    }
    if (lower === 'host') {
      this.usesHost = true;
      if (this.depth > 0) { if (functional) this.argumentText(); throw SELECTOR_UNSUPPORTED; }
      if (!functional) { pseudos[pseudos.length] = { __proto__: null, name: 'host', compound: null }; return; }
      const list = this.nestedList({ __proto__: null, forgiving: false, compoundOnly: true, relative: false });
      if (list.length !== 1) this.fail();
      const argument = list[0].compounds[0];
      for (let i = 0; i < argument.pseudos.length; i++) {
        if (!SetHas(sheetInteractivePseudoClasses, argument.pseudos[i].name)) throw SELECTOR_UNSUPPORTED;
      }
      pseudos[pseudos.length] = { __proto__: null, name: 'host', compound: argument };
      return;
    }
    if (lower === 'host-context') {
      if (!functional) this.fail();
      this.usesHost = true;
      this.argumentText();
      pseudos[pseudos.length] = { __proto__: null, name: 'unsupported' };
      return;
    }
    if (SetHas(supportedPseudoClasses, lower)) {
      this.dispatchSupportedPseudo(compound, options, lower, functional);
      return;
    }
    // valid but not evaluable: kept in the parsed arm as a record that matches only possibly
    if (functional && SetHas(sheetUnsupportedFunctionalPseudoClasses, lower)) {
      const text = trimCssWhitespace(this.argumentText());
      if (text === '') this.fail();
      pseudos[pseudos.length] = { __proto__: null, name: 'unsupported' };
      return;
    }
    if (!functional && SetHas(sheetUnsupportedPseudoClasses, lower)) {
      pseudos[pseudos.length] = { __proto__: null, name: 'unsupported' };
      return;
    }
    this.fail();
  }
  dispatchSupportedPseudo(compound, options, lower, functional) {
    const pseudos = compound.pseudos;
    if (lower === 'state') {
      if (!functional) this.fail();
      pseudos[pseudos.length] = { __proto__: null, name: 'state', value: this.singleIdentifierArgument() };
      return;
    }
    if (lower === 'has') {
      if (!functional || this.insideHas || options.compoundOnly) this.fail();
      const saved = this.insideHas;
      this.insideHas = true;
      let list;
      try {
        list = this.nestedList({ __proto__: null, forgiving: false, compoundOnly: false, relative: true });
      } finally {
        this.insideHas = saved;
      }
      if (list.length === 0) this.fail();
      pseudos[pseudos.length] = { __proto__: null, name: 'has', selectors: list };
      return;
    }
    if (SetHas(argumentlessPseudoNames, lower)) {
      if (functional) this.fail();
      if (SetHas(positionPseudoNames, lower)) {
        const one = { __proto__: null, a: 0, b: 1 };
        const ofType = StringIncludes(lower, 'of-type');
        const fromStart = lower === 'first-child' || lower === 'first-of-type' || lower === 'only-child' || lower === 'only-of-type';
        const fromEnd = lower === 'last-child' || lower === 'last-of-type' || lower === 'only-child' || lower === 'only-of-type';
        pseudos[pseudos.length] = {
          __proto__: null, name: 'position', ofType, fromStart: fromStart ? one : null, fromEnd: fromEnd ? one : null,
        };
        return;
      }
      pseudos[pseudos.length] = { __proto__: null, name: lower };
      return;
    }
    if (lower === 'nth-child' || lower === 'nth-last-child' || lower === 'nth-of-type' || lower === 'nth-last-of-type') {
      if (!functional) this.fail();
      const ofType = lower === 'nth-of-type' || lower === 'nth-last-of-type';
      const formula = this.parseNthArgument(ofType, options);
      const last = lower === 'nth-last-child' || lower === 'nth-last-of-type';
      pseudos[pseudos.length] = {
        __proto__: null, name: 'position', ofType, fromStart: last ? null : formula, fromEnd: last ? formula : null,
      };
      return;
    }
    if (lower === 'not' || lower === 'is' || lower === 'where') {
      if (!functional) this.fail();
      const open = this.position;
      const collect = this.rewrites !== null && this.depth === 0 ? newList() : undefined;
      const list = this.nestedList({
        __proto__: null, forgiving: lower !== 'not', compoundOnly: options.compoundOnly, relative: false, collect,
      });
      if (lower === 'not' && list.length === 0) this.fail();
      if (collect !== undefined) {
        this.rewrites[this.rewrites.length] = { __proto__: null, start: open + 1, end: this.position - 1, text: ArrayJoin(collect, ',') };
      }
      pseudos[pseudos.length] = { __proto__: null, name: lower, selectors: list };
      return;
    }
    this.fail();
  }
  // The An+B argument of an nth pseudo-class, with an optional "of S" list.
  parseNthArgument(ofType, options) {
    const text = this.argumentText();
    let normalised = '';
    let i = 0;
    let ofAt = -1;
    const reader = new SelectorParser(text, this.sheet);
    while (reader.position < text.length) {
      const c = reader.code();
      if (c === 47 && reader.code(1) === 42) {
        if (this.sheet) throw SELECTOR_UNSUPPORTED;
        const end = StringIndexOf(text, '*/', reader.position + 2);
        if (end < 0) throw SELECTOR_INCOMPLETE;
        reader.position = end + 2;
        normalised += ' ';
        this.outsideProfile = true;
        continue;
      }
      if (isCssWhitespaceCode(c)) { normalised += ' '; reader.position++; continue; }
      if (c === 43 || c === 45) {
        // a sign belongs to the identifier "-n" or the number after it
        if (c === 45 && reader.startsIdentifier()) {
          // fall through to the identifier branch
        } else {
          normalised += reader.source[reader.position];
          reader.position++;
          continue;
        }
      }
      if (c >= 48 && c <= 57) {
        let end = reader.position;
        while (end < text.length && asciiDigit(text[end])) end++;
        normalised += StringSlice(text, reader.position, end);
        reader.position = end;
        if (reader.startsIdentifier()) {
          const unit = asciiLower(reader.readIdentifier());
          if (!nthIdentifierForm(unit)) this.fail();
          normalised += unit;
        }
        continue;
      }
      if (reader.startsIdentifier()) {
        const before = normalised;
        const written = reader.readIdentifier();
        const word = asciiLower(written);
        if (written === 'of' && before.length > 0 && before[before.length - 1] === ' ') {
          ofAt = reader.position;
          break;
        }
        if (!nthIdentifierForm(word) && word !== 'odd' && word !== 'even') this.fail();
        normalised += word;
        continue;
      }
      this.fail();
    }
    i = ofAt;
    const formula = parseAnPlusB(normalised, ofType);
    if (formula === SELECTOR_UNSUPPORTED) this.unsupported();
    if (i >= 0) {
      if (ofType) this.fail();
      const rest = StringSlice(text, i);
      const inner = new SelectorParser(rest, this.sheet);
      inner.depth = this.depth + 1;
      inner.insideHas = this.insideHas;
      // A query's list may name pseudo-elements, which match no element.
      inner.disallowPseudoElements = this.sheet || this.disallowPseudoElements;
      inner.skipWhitespace();
      const list = inner.parseList('', { __proto__: null, forgiving: false, compoundOnly: options.compoundOnly, relative: false });
      if (list.length === 0) this.fail();
      if (this.sheet) throw SELECTOR_UNSUPPORTED;
      formula.of = list;
    }
    return formula;
  }
  unsupportedArgument(name, pseudoElement) {
    if (!pseudoElement && name === 'has') {
      if (this.insideHas) this.fail();
      const saved = this.insideHas;
      this.insideHas = true;
      try {
        const list = this.nestedList({ __proto__: null, forgiving: false, compoundOnly: false, relative: true });
        if (list.length === 0) this.fail();
      } finally {
        this.insideHas = saved;
      }
      return;
    }
    if ((!pseudoElement && (name === 'host' || name === 'host-context')) || (pseudoElement && name === 'slotted')) {
      const list = this.nestedList({ __proto__: null, forgiving: false, compoundOnly: true, relative: false });
      if (list.length !== 1) this.fail();
      return;
    }
    if ((!pseudoElement && name === '-webkit-any') || (pseudoElement && name === 'cue')) {
      const list = this.nestedList({ __proto__: null, forgiving: false, compoundOnly: true, relative: false });
      if (list.length === 0) this.fail();
      return;
    }
    const text = trimCssWhitespace(this.argumentText());
    if (name === 'active-view-transition-type') {
      const parts = splitCommaList(text);
      if (parts.length === 0) this.fail();
      for (let i = 0; i < parts.length; i++) if (!isCustomIdentifier(parts[i])) this.fail();
      return;
    }
    if (StringSlice(name, 0, 16) === 'view-transition-') {
      if (text === '*') return;
      const parts = splitOn(text, '.');
      for (let i = 0; i < parts.length; i++) if (!isCustomIdentifier(parts[i])) this.fail();
      return;
    }
    if (name === 'highlight') { if (text !== '*' && !isCustomIdentifier(text)) this.fail(); return; }
    if (name === 'scroll-button') { if (text !== '*' && !SetHas(scrollButtonDirections, asciiLower(text))) this.fail(); return; }
    if (name === 'picker') { if (asciiLower(text) !== 'select') this.fail(); return; }
    if (name === 'part') {
      const parts = splitSpaces(text);
      if (parts.length === 0) this.fail();
      for (let i = 0; i < parts.length; i++) if (!isPlainIdentifier(parts[i])) this.fail();
      return;
    }
    if (!isPlainIdentifier(text)) this.fail();
  }

  // -- pseudo-elements
  parsePseudoElement(compound, options) {
    this.position += 2;
    const name = this.readIdentifier();
    if (name === null) this.fail();
    this.pseudoElementNamed(compound, options, asciiLower(name), this.code() === 40, true);
  }
  pseudoElementNamed(compound, options, lower, functional, doubleColon = false) {
    if (this.disallowPseudoElements || this.insideHas) this.fail();
    if (this.sheet) {
      if (this.depth > 0) this.fail();
      if (functional) {
        if (!SetHas(sheetFunctionalPseudoElements, lower)) this.fail();
        this.unsupportedArgument(lower, true);
      } else if (!SetHas(sheetPseudoElements, lower) && StringSlice(lower, 0, 8) !== '-webkit-') {
        this.fail();
      }
      if (this.afterPseudoElement !== null && this.afterPseudoElement !== 'slotted') this.fail();
      this.pseudoElementArm = true;
      this.afterPseudoElement = lower;
      compound.pseudoElement = lower;
      return;
    }
    if (this.afterPseudoElement !== null && !pseudoElementAllowedAfter(this.afterPseudoElement, lower)) this.fail();
    if (functional) {
      if (!SetHas(recognisedFunctionalPseudoElements, lower)) this.fail();
      if (lower === 'slotted') this.sawSlotted = true;
      this.unsupportedArgument(lower, true);
    } else if (doubleColon && !SetHas(recognisedPseudoElements, lower) &&
               !(StringSlice(lower, 0, 8) === '-webkit-' && !SetHas(recognisedPseudoClasses, lower))) {
      this.fail();
    }
    // A query never selects a pseudo-element: the compound matches no element.
    this.afterPseudoElement = lower;
    compound.pseudoElement = lower;
    compound.pseudos[compound.pseudos.length] = { __proto__: null, name: 'pseudo-element' };
  }
  pseudoClassAllowedAfter(element, name, functional) {
    if (name === 'is' || name === 'where' || name === 'not') return functional;
    if (functional) return this.sheet ? false : (element === 'part' && name === 'state');
    if (this.sheet) return SetHas(sheetAfterPseudoElementClasses, name) || (element === 'part' && name === 'state');
    if (element === 'column') return false;
    if (element === 'part' || element === 'details-content' || element === 'picker' || element === 'permission-icon' ||
        element === 'select-listbox') {
      return !(SetHas(positionPseudoNames, name) || name === 'horizontal' || name === 'vertical' ||
        name === 'decrement' || name === 'increment' || name === 'start' || name === 'end' || name === 'double-button' ||
        name === 'single-button' || name === 'no-button' || name === 'corner-present' || name === 'current' ||
        name === 'empty' || name === 'root' || name === 'has' || name === 'host' || name === 'host-context' ||
        name === 'scope') && (SetHas(recognisedPseudoClasses, name));
    }
    if (StringSlice(element, 0, 17) === '-webkit-scrollbar' || element === '-webkit-resizer') {
      return name === 'enabled' || name === 'disabled' || name === 'hover' || name === 'active' ||
        SetHas(sheetAfterPseudoElementClasses, name);
    }
    if (element === 'selection') return name === 'window-inactive';
    if (element === 'cue' || element === 'file-selector-button' || StringSlice(element, 0, 8) === '-webkit-' ||
        StringSlice(element, 0, 10) === '-internal-') {
      return SetHas(userActionPseudoNames, name);
    }
    if (StringSlice(element, 0, 16) === 'view-transition-') return name === 'only-child';
    if (element === 'search-text') return name === 'current';
    if (element === 'scroll-marker-group') return name === 'focus-within' || name === 'hover';
    if (element === 'scroll-marker') {
      return SetHas(userActionPseudoNames, name) || name === 'target-current' || name === 'target-before' ||
        name === 'target-after';
    }
    if (element === 'scroll-button') return SetHas(userActionPseudoNames, name) || name === 'enabled' || name === 'disabled';
    return false;
  }
}
function pseudoElementAllowedAfter(element, name) {
  if (element === 'column') return name === 'scroll-marker';
  if (element === 'part' || element === 'details-content' || element === 'picker' || element === 'permission-icon' ||
      element === 'select-listbox') {
    return name !== 'part' && name !== 'slotted';
  }
  if (element === 'before' || element === 'after') return name === 'marker';
  if (element === 'slotted') {
    return name === 'checkmark' || name === 'before' || name === 'after' || name === 'picker-icon' ||
      name === 'interest-button' || name === 'marker' || name === 'placeholder' || name === 'file-selector-button' ||
      name === 'backdrop' || StringSlice(name, 0, 15) === 'view-transition' || name === 'scroll-marker-group' ||
      name === 'scroll-marker' || name === 'scroll-button' || name === 'details-content' || name === 'picker' ||
      name === 'permission-icon' || name === 'select-listbox';
  }
  return false;
}
function nthIdentifierForm(word) {
  if (word === 'n' || word === '-n') return true;
  const start = word[0] === '-' ? 1 : 0;
  if (word[start] !== 'n' || word[start + 1] !== '-') return false;
  if (word.length === start + 2) return true;
  for (let i = start + 2; i < word.length; i++) if (!asciiDigit(word[i])) return false;
  return true;
}
function splitOn(text, separator) {
  const out = newList();
  let start = 0;
  for (let i = 0; i <= text.length; i++) {
    if (i === text.length || text[i] === separator) {
      out[out.length] = trimCssWhitespace(StringSlice(text, start, i));
      start = i + 1;
    }
  }
  return out;
}
function splitCommaList(text) {
  return text === '' ? newList() : splitOn(text, ',');
}
function isPlainIdentifier(text) {
  if (text === '') return false;
  const reader = new SelectorParser(text, false);
  const value = reader.readIdentifier();
  return value !== null && reader.position === text.length;
}
function isCustomIdentifier(text) {
  return isPlainIdentifier(text) && !SetHas(selectorReservedIdentifiers, asciiLower(text));
}
const anPlusBPattern = new RegExpCtor('^([+-]?)(\\d*)n(?:\\s*([+-])\\s*(\\d+))?$');
const anPlusBDashPattern = new RegExpCtor('^([+-]?)(\\d*)n-(\\d+)$');
const integerPattern = new RegExpCtor('^[+-]?\\d+$');
// An+B: a formula {a, b}, INVALID, or UNSUPPORTED for numbers beyond a 32-bit integer.
function parseAnPlusB(source, ofType) {
  const text = asciiLower(trimCssWhitespace(source));
  let a;
  let b;
  if (text === 'odd') { a = 2; b = 1; }
  else if (text === 'even') { a = 2; b = 0; }
  else if (RegExpExec(integerPattern, text) !== null) { a = 0; b = NumberCtor(text); }
  else {
    let match = RegExpExec(anPlusBPattern, text);
    if (match !== null) {
      a = match[2] === '' ? 1 : NumberCtor(match[2]);
      if (match[1] === '-') a = -a;
      b = match[3] === undefined ? 0 : NumberCtor(match[4]) * (match[3] === '-' ? -1 : 1);
    } else {
      match = RegExpExec(anPlusBDashPattern, text);
      if (match === null) throw SELECTOR_INVALID;
      a = match[2] === '' ? 1 : NumberCtor(match[2]);
      if (match[1] === '-') a = -a;
      b = -NumberCtor(match[3]);
    }
  }
  const formula = { __proto__: null, a: a === 0 ? 0 : a, b: b === 0 ? 0 : b, of: null };
  if (MathObject.abs(a) > 2147483647 || MathObject.abs(b) > 2147483647) return SELECTOR_UNSUPPORTED;
  return formula;
}

// -- entry points
const SELECTOR_CACHE_SOURCE_LIMIT = 256;
const SELECTOR_CACHE_ENTRY_LIMIT = 1024;
const selectorCache = new MapCtor();
const stylesheetSelectorCache = new MapCtor();
function selectorCacheStore(cache, key, value) {
  if (key.length > SELECTOR_CACHE_SOURCE_LIMIT) return;
  if (cache.size >= SELECTOR_CACHE_ENTRY_LIMIT) MapCtor.prototype.clear.call(cache);
  MapSet(cache, key, value);
}
function preprocessQuerySelector(text) {
  let needs = false;
  for (let i = 0; i < text.length; i++) {
    const c = StringCharCodeAt(text, i);
    if (c === 0 || c === 13 || c === 12 || (c >= 0xd800 && c <= 0xdfff)) { needs = true; break; }
  }
  if (!needs) return text;
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = StringCharCodeAt(text, i);
    if (c === 13) {
      out += '\n';
      if (StringCharCodeAt(text, i + 1) === 10) i++;
    } else if (c === 12) {
      out += '\n';
    } else if (c === 0) {
      out += '\ufffd';
    } else if (c >= 0xd800 && c <= 0xdbff) {
      const d = StringCharCodeAt(text, i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) { out += text[i] + text[i + 1]; i++; }
      else out += '\ufffd';
    } else if (c >= 0xdc00 && c <= 0xdfff) {
      out += '\ufffd';
    } else {
      out += text[i];
    }
  }
  return out;
}
// Parses a whole DOM query text; returns the list or a sentinel.
function parseQuerySelectorText(text) {
  const parser = new SelectorParser(text, false);
  try {
    parser.skipWhitespace();
    const list = parser.parseList('', { __proto__: null, forgiving: false, compoundOnly: false, relative: false });
    if (list.length === 0) return SELECTOR_INVALID;
    if (parser.outsideProfile) return SELECTOR_UNSUPPORTED;
    let usesHost = false;
    for (let i = 0; i < list.length; i++) if (list[i].usesHost) usesHost = true;
    list.usesHost = usesHost;
    return list;
  } catch (failure) {
    if (isSelectorSentinel(failure)) return failure;
    throw failure;
  }
}
// Closes what the text leaves open, as CSS would at the end of input.
function completeSelectorText(text) {
  const closers = newList();
  let quote = null;
  let i = 0;
  let out = text;
  while (i < text.length) {
    const c = text[i];
    if (quote !== null) {
      if (c === '\\') { i += 2; continue; }
      if (c === quote || c === '\n') quote = null;
      i++;
      continue;
    }
    if (c === '\\') { i += 2; continue; }
    if (c === '/' && text[i + 1] === '*') {
      const end = StringIndexOf(text, '*/', i + 2);
      if (end < 0) { out += '*/'; i = text.length; break; }
      i = end + 2;
      continue;
    }
    if (c === '"' || c === "'") quote = c;
    else if (c === '(') closers[closers.length] = ')';
    else if (c === '[') closers[closers.length] = ']';
    else if (c === '{') closers[closers.length] = '}';
    else if ((c === ')' || c === ']' || c === '}') && closers.length > 0 && closers[closers.length - 1] === c) closers.length--;
    i++;
  }
  if (text.length > 0 && text[text.length - 1] === '\\' && quote === null) out = StringSlice(out, 0, out.length - 1) + '\ufffd';
  if (quote !== null) out += quote;
  for (let j = closers.length - 1; j >= 0; j--) out += closers[j];
  return out;
}
function parseSelector(selector) {
  const source = webIdlDomString(selector);
  let result = MapGet(selectorCache, source);
  if (result === undefined) {
    const text = preprocessQuerySelector(source);
    result = parseQuerySelectorText(text);
    if (result === SELECTOR_INCOMPLETE) {
      const classified = parseQuerySelectorText(completeSelectorText(text));
      result = classified === SELECTOR_INVALID || classified === SELECTOR_INCOMPLETE ? SELECTOR_INVALID : SELECTOR_UNSUPPORTED;
    }
    selectorCacheStore(selectorCache, source, result);
  }
  if (result === SELECTOR_INVALID) throw domException('SyntaxError', 'Invalid selector.');
  if (result === SELECTOR_UNSUPPORTED) throw domException('SyntaxError', SELECTOR_PROFILE_MESSAGE);
  return result;
}

// -- stylesheet selectors
function hasUnpairedSurrogateOrNul(text) {
  for (let i = 0; i < text.length; i++) {
    const c = StringCharCodeAt(text, i);
    if (c === 0) return true;
    if (c >= 0xd800 && c <= 0xdbff) {
      const d = StringCharCodeAt(text, i + 1);
      if (!(d >= 0xdc00 && d <= 0xdfff)) return true;
      i++;
    } else if (c >= 0xdc00 && c <= 0xdfff) {
      return true;
    }
  }
  return false;
}
// Top-level arms of a stylesheet selector list, or a sentinel.
function scanSelectorArms(source) {
  const arms = newList();
  const closers = newList();
  let start = 0;
  let i = 0;
  while (i < source.length) {
    const c = source[i];
    if (c === '\\') {
      if (i + 1 >= source.length) return SELECTOR_INVALID;
      i += 2;
      continue;
    }
    if (c === '"' || c === "'") {
      i++;
      while (i < source.length && source[i] !== c) {
        if (source[i] === '\\') i++;
        else if (source[i] === '\n' || source[i] === '\r' || source[i] === '\f') break;
        i++;
      }
      if (i >= source.length) return SELECTOR_INVALID;
      if (source[i] !== c) return SELECTOR_INVALID;
      i++;
      continue;
    }
    if ((c === '/' && source[i + 1] === '*') || c === '{' || c === '}') return SELECTOR_UNSUPPORTED;
    if (c === '(') closers[closers.length] = ')';
    else if (c === '[') closers[closers.length] = ']';
    else if (c === ')' || c === ']') {
      if (closers.length === 0 || closers[closers.length - 1] !== c) return SELECTOR_INVALID;
      closers.length--;
    } else if (c === ',' && closers.length === 0) {
      arms[arms.length] = StringSlice(source, start, i);
      start = i + 1;
    }
    i++;
  }
  // a block left open makes the list invalid: the rule is dropped
  if (closers.length > 0) return SELECTOR_INVALID;
  arms[arms.length] = StringSlice(source, start);
  return arms;
}
function parseStylesheetSelector(source) {
  const text = StringCtor(source);
  const cached = MapGet(stylesheetSelectorCache, text);
  if (cached !== undefined) return cached;
  const result = parseStylesheetSelectorUncached(text);
  selectorCacheStore(stylesheetSelectorCache, text, result);
  return result;
}
function parseStylesheetSelectorUncached(text) {
  const arms = scanSelectorArms(text);
  const entries = [];
  const unsupported = newList();
  if (arms === SELECTOR_INVALID) return null;
  if (arms === SELECTOR_UNSUPPORTED) {
    unsupported[0] = null;
    defineProperty(entries, 'unsupportedSelectors', { value: publicArray(unsupported), writable: false, enumerable: false, configurable: false });
    return entries;
  }
  for (let i = 0; i < arms.length; i++) {
    const arm = arms[i];
    if (hasUnpairedSurrogateOrNul(arm)) { unsupported[unsupported.length] = null; continue; }
    const parser = new SelectorParser(arm, true);
    let selector = null;
    try {
      parser.skipWhitespace();
      if (parser.code() === -1) return null;
      selector = parser.parseComplex({ __proto__: null, forgiving: false, compoundOnly: false, relative: false });
      parser.skipWhitespace();
      if (parser.code() !== -1) parser.fail();
    } catch (failure) {
      if (failure === SELECTOR_INVALID) return null;
      if (failure === SELECTOR_UNSUPPORTED || failure === SELECTOR_INCOMPLETE) {
        unsupported[unsupported.length] = selector;
        continue;
      }
      throw failure;
    }
    if (parser.pseudoElementArm) continue;
    if (selectorHasUnsupported(selector)) {
      unsupported[unsupported.length] = selector;
      continue;
    }
    const last = selector.compounds[selector.compounds.length - 1];
    mutationArrayPush(entries, ObjectFreeze({
      __proto__: null,
      selector,
      specificity: specificityRank(complexSelectorSpecificity(selector)),
      matchesHost: last.hostOnly,
    }));
  }
  defineProperty(entries, 'unsupportedSelectors', { value: publicArray(unsupported), writable: false, enumerable: false, configurable: false });
  return entries;
}
function selectorHasUnsupported(selector) {
  const compounds = selector.compounds;
  for (let i = 0; i < compounds.length; i++) {
    const pseudos = compounds[i].pseudos;
    for (let j = 0; j < pseudos.length; j++) {
      const pseudo = pseudos[j];
      if (pseudo.name === 'unsupported') return true;
      if (pseudo.selectors !== undefined) {
        for (let k = 0; k < pseudo.selectors.length; k++) if (selectorHasUnsupported(pseudo.selectors[k])) return true;
      }
    }
  }
  return false;
}

// -- specificity
function complexSelectorSpecificity(selector) {
  let ids = 0;
  let classes = 0;
  let types = 0;
  const compounds = selector.compounds;
  for (let i = 0; i < compounds.length; i++) {
    const triple = compoundSpecificity(compounds[i]);
    ids += triple[0];
    classes += triple[1];
    types += triple[2];
  }
  return [ids, classes, types];
}
function compoundSpecificity(compound) {
  let ids = compound.ids.length;
  let classes = compound.classes.length + compound.attributes.length;
  let types = compound.type !== null && (compound.type !== '*' || compound.literalStar) ? 1 : 0;
  const pseudos = compound.pseudos;
  for (let i = 0; i < pseudos.length; i++) {
    const pseudo = pseudos[i];
    const name = pseudo.name;
    if (name === 'where') continue;
    if (name === 'not' || name === 'is' || name === 'has') {
      let best = null;
      let bestRank = -1;
      for (let j = 0; j < pseudo.selectors.length; j++) {
        const triple = complexSelectorSpecificity(pseudo.selectors[j]);
        const rank = specificityRank(triple);
        if (rank > bestRank) { bestRank = rank; best = triple; }
      }
      if (best !== null) { ids += best[0]; classes += best[1]; types += best[2]; }
      continue;
    }
    classes++;
    if (name === 'host' && pseudo.compound !== null) {
      const triple = compoundSpecificity(pseudo.compound);
      ids += triple[0]; classes += triple[1]; types += triple[2];
    }
  }
  return [ids, classes, types];
}
function specificityRank(triple) {
  return MathMin(triple[0], 255) * 65536 + MathMin(triple[1], 255) * 256 + MathMin(triple[2], 255);
}

// -- the selector text the native style engine receives for rules of sheets that use ::slotted:
// an arm with ::slotted() matches nothing there, and forgiving lists lose their invalid arms.
function rewriteSlottedSelector(source) {
  const text = StringCtor(source);
  if (trimCssWhitespace(text)[0] === '@') return text;
  const arms = scanSelectorArms(text);
  if (arms === SELECTOR_INVALID || arms === SELECTOR_UNSUPPORTED) return text;
  const out = newList();
  for (let i = 0; i < arms.length; i++) {
    const arm = arms[i];
    const parser = new SelectorParser(arm, false);
    parser.cascade = true;
    parser.rewrites = newList();
    let parsed = true;
    try {
      parser.skipWhitespace();
      parser.parseComplex({ __proto__: null, forgiving: false, compoundOnly: false, relative: false });
      parser.skipWhitespace();
      if (parser.code() !== -1) parsed = false;
    } catch (failure) {
      if (!isSelectorSentinel(failure)) throw failure;
      parsed = false;
    }
    if (!parsed) { out[out.length] = arm; continue; }
    if (parser.sawSlotted) { out[out.length] = ':not(*)'; continue; }
    let rewritten = arm;
    for (let j = parser.rewrites.length - 1; j >= 0; j--) {
      const rewrite = parser.rewrites[j];
      rewritten = StringSlice(rewritten, 0, rewrite.start) + rewrite.text + StringSlice(rewritten, rewrite.end);
    }
    out[out.length] = rewritten;
  }
  return ArrayJoin(out, ',');
}

export { codePointString, parseSelector, parseStylesheetSelector, rewriteSlottedSelector, complexSelectorSpecificity, specificityRank };
