// Global interfaces: each interface object is a writable, configurable, non-enumerable global,
// and each prototype carries its interface name as its string tag.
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
];
function installInterface(name, interfaceClass) {
  defineProperty(interfaceClass, 'name', { value: name, writable: false, enumerable: false, configurable: true });
  defineProperty(interfaceClass.prototype, SymbolToStringTag,
    { value: name, writable: false, enumerable: false, configurable: true });
  defineProperty(globalThis, name, { value: interfaceClass, writable: true, enumerable: false, configurable: true });
}
for (let i = 0; i < globalInterfaces.length; i++) installInterface(globalInterfaces[i][0], globalInterfaces[i][1]);
MapForEach(htmlInterfaces, (interfaceClass, name) => installInterface(name, interfaceClass));
