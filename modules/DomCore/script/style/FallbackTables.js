// The tables every computed-values record starts from: initial values, inherited properties and
// the properties whose `currentcolor` takes the element's own colour.
import './CssShim.js'; // evaluated before this module
import { ObjectCreate, ObjectFreeze, SetAdd, SetCtor, StringIndexOf, StringSlice } from '../frame/intrinsics.js';
import { styleObjectKeys, styleSetOf, styleSplit } from './StyleIntrinsics.js';
import { shimmedCssInitialValues } from './CssShim.js';
const fontShorthandInitialValues = ObjectFreeze({ __proto__: null,
  'font-style': 'normal', 'font-weight': '400', 'font-stretch': 'normal', 'font-variant': 'normal',
  'font-variant-caps': 'normal', 'font-variant-ligatures': 'normal', 'font-variant-numeric': 'normal',
  'font-variant-east-asian': 'normal', 'font-variant-position': 'normal', 'font-variant-alternates': 'normal',
  'font-variant-emoji': 'normal', 'font-size-adjust': 'none', 'font-kerning': 'auto', 'font-optical-sizing': 'auto',
  'font-feature-settings': 'normal', 'font-variation-settings': 'normal', 'font-language-override': 'normal',
  'line-height': 'normal' });
const initialCssStyle = (() => {
  const base = 'display block;accent-color auto;position static;top auto;right auto;bottom auto;left auto;width auto;' +
    'height auto;min-width 0px;min-height 0px;max-width none;max-height none;margin 0px;margin-top 0px;' +
    'margin-right 0px;margin-bottom 0px;margin-left 0px;padding 0px;padding-top 0px;padding-right 0px;' +
    'padding-bottom 0px;padding-left 0px;gap 0px;row-gap 0px;column-gap 0px;box-sizing content-box;' +
    'border-collapse separate;border-spacing 0px;table-layout auto;caption-side top;empty-cells show;' +
    'vertical-align baseline;border-top-style none;border-right-style none;border-bottom-style none;' +
    'border-left-style none;flex-direction row;align-items stretch;align-self auto;justify-content normal;' +
    'align-content normal;justify-items stretch;justify-self auto;grid-template-columns none;' +
    'grid-template-areas none;grid-area auto;grid-auto-flow row;grid-auto-columns auto;grid-auto-rows auto;' +
    'color rgb(0, 0, 0);-webkit-text-fill-color currentcolor;background-color transparent;background-image none;' +
    'background-size auto;background-repeat repeat;background-position-x 0%;background-position-y 0%;' +
    'background-origin padding-box;background-clip border-box;background-attachment scroll;' +
    'background-blend-mode normal;mix-blend-mode normal;animation-name none;animation-duration 0s;' +
    'animation-timing-function ease;animation-delay 0s;animation-iteration-count 1;animation-direction normal;' +
    'animation-fill-mode none;animation-play-state running;transition-property all;transition-duration 0s;' +
    'transition-timing-function ease;transition-delay 0s;transition-behavior normal;cursor auto;background none;' +
    'opacity 1;stroke-dasharray none;stroke-dashoffset 0;paint-order normal;clip-path none;mask none;' +
    'mask-image none;mask-position-x 0%;mask-position-y 0%;mask-size auto;mask-repeat repeat;' +
    'mask-origin border-box;mask-clip border-box;mask-composite add;mask-mode match-source;filter none;' +
    'visibility visible;border-width 0px;border-top-width 0px;border-right-width 0px;border-bottom-width 0px;' +
    'border-left-width 0px;border-color currentcolor;border-top-color currentcolor;border-right-color currentcolor;' +
    'border-bottom-color currentcolor;border-left-color currentcolor;border-radius 0px;border-top-left-radius 0px;' +
    'border-top-right-radius 0px;border-bottom-right-radius 0px;border-bottom-left-radius 0px;overflow visible;' +
    'overflow-x visible;overflow-y visible;box-shadow none;text-shadow none;text-decoration-line none;' +
    'text-decoration-color currentcolor;transform none;transform-origin 50% 50%;z-index auto;pointer-events auto;' +
    'object-fit fill;object-position 50% 50%;outline-style none;outline-width 3px;outline-color currentcolor;' +
    'outline-offset 0px;font-family serif;font-size 16px;font-style normal;font-weight 400;line-height normal;' +
    'letter-spacing normal;text-align left;text-transform none;white-space normal;overflow-wrap normal;direction ltr';
  const style = ObjectCreate(null);
  const entries = styleSplit(base, ';');
  for (let i = 0; i < entries.length; i++) {
    const space = StringIndexOf(entries[i], ' ');
    style[StringSlice(entries[i], 0, space)] = StringSlice(entries[i], space + 1);
  }
  const fontKeys = styleObjectKeys(fontShorthandInitialValues);
  for (let i = 0; i < fontKeys.length; i++) style[fontKeys[i]] = fontShorthandInitialValues[fontKeys[i]];
  const shimKeys = styleObjectKeys(shimmedCssInitialValues);
  for (let i = 0; i < shimKeys.length; i++) style[shimKeys[i]] = shimmedCssInitialValues[shimKeys[i]];
  return ObjectFreeze(style);
})();
const inheritedCssProperties = (() => {
  const names = styleSetOf(styleSplit('accent-color -webkit-text-fill-color color font-family font-size ' +
    'font-style font-weight line-height letter-spacing text-align white-space overflow-wrap visibility ' +
    'pointer-events cursor text-transform fill fill-opacity fill-rule stroke stroke-width stroke-opacity ' +
    'stroke-linecap stroke-linejoin stroke-miterlimit stroke-dasharray stroke-dashoffset paint-order text-anchor ' +
    'dominant-baseline -webkit-text-stroke border-collapse border-spacing caption-side empty-cells direction', ' '));
  const fontKeys = styleObjectKeys(fontShorthandInitialValues);
  for (let i = 0; i < fontKeys.length; i++) SetAdd(names, fontKeys[i]);
  return names;
})();
const currentColorCssProperties = new SetCtor(['border-top-color', 'border-right-color', 'border-bottom-color',
  'border-left-color', 'text-decoration-color']);

export { initialCssStyle, inheritedCssProperties, currentColorCssProperties };
