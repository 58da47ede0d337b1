// Global interfaces: each interface object is a writable, configurable, non-enumerable global,
// and each prototype carries its interface name as its string tag.
import '../fonts/WebFonts.js'; // evaluated before this module
import { MapForEach, SymbolToStringTag, defineProperty } from '../frame/intrinsics.js';
import { native } from '../frame/bootstrap.js';
import { HTMLCollectionInterface, NodeListInterface } from '../tree/collections.js';
import { NodeInterface } from '../interfaces/node.js';
import { CDATASectionInterface, CharacterDataInterface, CommentInterface, DocumentFragmentInterface,
  DocumentTypeInterface, ProcessingInstructionInterface, TextInterface } from '../interfaces/character-data.js';
import { AttrInterface, DOMTokenListInterface, ElementInterface, NamedNodeMapInterface } from '../interfaces/element.js';
import { DOMStringMapInterface, HTMLElementInterface, HTMLUnknownElementInterface, htmlInterfaces } from '../interfaces/html-elements.js';
import { MathMLElementInterface, SVGAElementInterface, SVGElementInterface, SVGSVGElementInterface } from '../svg/SvgElements.js';
import { DOMImplementationInterface, DocumentInterface, XMLDocumentInterface } from '../interfaces/document.js';
import { DOMParserInterface } from '../markup/entry-points.js';
const globalInterfaces = [
  ['Node', NodeInterface], ['CharacterData', CharacterDataInterface], ['Text', TextInterface],
  ['CDATASection', CDATASectionInterface], ['Comment', CommentInterface],
  ['ProcessingInstruction', ProcessingInstructionInterface], ['DocumentFragment', DocumentFragmentInterface],
  ['DocumentType', DocumentTypeInterface], ['Element', ElementInterface], ['HTMLElement', HTMLElementInterface],
  ['HTMLUnknownElement', HTMLUnknownElementInterface], ['Attr', AttrInterface],
  ['NamedNodeMap', NamedNodeMapInterface], ['DOMTokenList', DOMTokenListInterface],
  ['NodeList', NodeListInterface], ['HTMLCollection', HTMLCollectionInterface],
  ['Document', DocumentInterface], ['XMLDocument', XMLDocumentInterface],
  ['DOMImplementation', DOMImplementationInterface], ['DOMStringMap', DOMStringMapInterface],
  ['DOMParser', DOMParserInterface], ['SVGElement', SVGElementInterface], ['SVGSVGElement', SVGSVGElementInterface],
  ['SVGAElement', SVGAElementInterface], ['MathMLElement', MathMLElementInterface],
];
function installInterface(name, interfaceClass) {
  defineProperty(interfaceClass, 'name', { value: name, writable: false, enumerable: false, configurable: true });
  defineProperty(interfaceClass.prototype, SymbolToStringTag,
    { value: name, writable: false, enumerable: false, configurable: true });
  defineProperty(globalThis, name, { value: interfaceClass, writable: true, enumerable: false, configurable: true });
}
for (let i = 0; i < globalInterfaces.length; i++) installInterface(globalInterfaces[i][0], globalInterfaces[i][1]);
MapForEach(htmlInterfaces, (interfaceClass, name) => installInterface(name, interfaceClass));

// The viewport the host last applied (the initial one until then), read by the window's size members.
const initialViewportRecord = native.initialViewport !== null && typeof native.initialViewport === 'object'
  ? native.initialViewport : { __proto__: null };
const viewportState = {
  __proto__: null,
  width: typeof initialViewportRecord.width === 'number' ? initialViewportRecord.width : 0,
  height: typeof initialViewportRecord.height === 'number' ? initialViewportRecord.height : 0,
  devicePixelRatio: typeof initialViewportRecord.devicePixelRatio === 'number' ? initialViewportRecord.devicePixelRatio : 1,
  rasterScale: typeof initialViewportRecord.rasterScale === 'number' ? initialViewportRecord.rasterScale : 1,
  visibility: initialViewportRecord.visibility === 'hidden' ? 'hidden' : 'visible',
  maxTouchPoints: typeof initialViewportRecord.maxTouchPoints === 'number' ? initialViewportRecord.maxTouchPoints : 0,
  revision: 0,
};
function defineWindowGetter(name, read) {
  defineProperty(globalThis, name, { get: read, set: undefined, enumerable: true, configurable: true });
}
{
  defineWindowGetter('innerWidth', function innerWidth() { return viewportState.width; });
}
{
  defineWindowGetter('innerHeight', function innerHeight() { return viewportState.height; });
}
{
  defineWindowGetter('devicePixelRatio', function devicePixelRatio() { return viewportState.devicePixelRatio; });
}

export { installInterface, initialViewportRecord, viewportState, defineWindowGetter };
