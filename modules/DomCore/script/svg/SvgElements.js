// The element interfaces of the SVG and MathML namespaces. Every SVG element is an SVGElement;
// `svg` and `a` have interfaces of their own.
import '../interfaces/html-elements.js'; // evaluated before this module
import { SVG_NAMESPACE_URI } from '../frame/intrinsics.js';
import { ElementInterface, createElementState } from '../interfaces/element.js';
class SVGElementInterface extends ElementInterface { constructor(token) { super(token); } }
class SVGSVGElementInterface extends SVGElementInterface { constructor(token) { super(token); } }
class SVGAElementInterface extends SVGElementInterface { constructor(token) { super(token); } }
class MathMLElementInterface extends ElementInterface { constructor(token) { super(token); } }

function svgElementInterfaceFor(localName) {
  if (localName === 'svg') return SVGSVGElementInterface;
  if (localName === 'a') return SVGAElementInterface;
  return SVGElementInterface;
}
// An SVG element of `localName` in `document` (a document state), as createElementNS makes it.
function createSvgElement(document, localName) {
  return createElementState(document, localName, SVG_NAMESPACE_URI, null);
}

export { SVGElementInterface, SVGSVGElementInterface, SVGAElementInterface, MathMLElementInterface,
  svgElementInterfaceFor };
