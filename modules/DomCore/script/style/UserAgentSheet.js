// The user-agent sheet the engine cascades first (it has no HTML defaults of its own) and the
// engine's row columns.
import './FallbackTables.js'; // evaluated before this module
import { FunctionCall, ObjectFreeze, newList } from '../frame/intrinsics.js';
import { native } from '../frame/bootstrap.js';
import { styleArrayIsArray, styleJsonParse, styleListPush } from './StyleIntrinsics.js';
import { shimmedCssResetCss, styleSheetForCascade } from './CssShim.js';
const userAgentCss = '@namespace h url("http://www.w3.org/1999/xhtml"); @namespace s url("http://www.w3.org/2000/svg");\n' +
  'h|html, h|body, h|div, h|p, h|header, h|footer, h|section, h|nav, h|main, h|aside, h|h1, h|h2, h|h3, h|h4, h|h5, h|h6, h|ul, h|ol, h|form { display: block }\n' +
  'h|li { display: list-item }\n' +
  'h|ol { list-style-type: decimal }\n' +
  'h|ul h|ul, h|ol h|ul, h|menu h|ul, h|ul h|menu, h|ol h|menu, h|menu h|menu { list-style-type: circle }\n' +
  ':is(h|ul, h|ol, h|menu) :is(h|ul, h|ol, h|menu) :is(h|ul, h|menu) { list-style-type: square }\n' +
  'h|table { display: table; border-collapse: separate; border-spacing: 2px; box-sizing: border-box; text-indent: 0 }\n' +
  'h|thead { display: table-header-group; vertical-align: middle }\n' +
  'h|tbody { display: table-row-group; vertical-align: middle }\n' +
  'h|tfoot { display: table-footer-group; vertical-align: middle }\n' +
  'h|tr { display: table-row; vertical-align: inherit }\n' +
  'h|td, h|th { display: table-cell; vertical-align: inherit; padding: 1px }\n' +
  'h|th { text-align: center }\n' +
  'h|caption { display: table-caption; text-align: center }\n' +
  'h|col { display: table-column }\n' +
  'h|colgroup { display: table-column-group }\n' +
  'h|slot { display: contents }\n' +
  'h|b, h|strong { font-weight: bolder }\n' +
  'h|h1, h|h2, h|h3, h|h4, h|h5, h|h6, h|th { font-weight: bold }\n' +
  'h|i, h|em, h|cite, h|var, h|dfn, h|address { font-style: italic }\n' +
  'h|code, h|kbd, h|pre, h|samp, h|tt, h|xmp, h|listing, h|plaintext { font-family: monospace }\n' +
  'h|head, h|style, h|script, h|meta, h|link, h|title, h|template { display: none }\n' +
  'h|img, h|canvas, h|button, h|input, h|select, h|textarea { display: inline-block }\n' +
  'h|input { padding: 1px 2px; border: 2px inset #767676 }\n' +
  'h|textarea { padding: 2px; border: 1px solid #767676; white-space: pre-wrap }\n' +
  'h|input[type=checkbox], h|input[type=radio], h|input[type=range], h|input[type=file] { padding: 0; border: none }\n' +
  'h|input[type=color] { border: 1px solid #767676 }\n' +
  'h|input[type=hidden] { display: none }\n' +
  'h|button, h|input, h|select, h|textarea { font-family: Arial; font-size: 13.333333px; font-weight: normal; font-style: normal; line-height: normal; text-transform: none; text-shadow: none }\n' +
  'h|textarea { font-family: monospace }\n' +
  'h|input::placeholder, h|textarea::placeholder { color: #757575 }\n' +
  '::marker { unicode-bidi: isolate; font-variant-numeric: tabular-nums; text-transform: none }\n' +
  'h|input[type=date], h|input[type=time], h|input[type=datetime-local], h|input[type=month], h|input[type=week] { font-family: monospace; padding: 0 0 0 1px }\n' +
  'h|button, h|select, h|input[type=button], h|input[type=submit], h|input[type=reset], h|input[type=search], h|input[type=checkbox], h|input[type=radio], h|input[type=color] { box-sizing: border-box }\n' +
  'h|button, h|input[type=button], h|input[type=submit], h|input[type=reset] { padding: 1px 6px; text-align: center }\n' +
  'h|input[type=button], h|input[type=submit], h|input[type=reset] { white-space: pre }\n' +
  'h|input[type=checkbox], h|input[type=radio] { appearance: auto }\n' +
  'h|*[hidden] { display: none }\n' +
  ':focus-visible { outline: auto }\n' +
  's|*:not(s|svg), s|*:not(s|foreignObject) > s|svg { transform-origin: 0 0 }\n' +
  'h|select { color: black; background-color: white; border: 1px solid #767676 }\n' +
  'h|input[type=range] { margin: 2px }\n' +
  'h|input[type=checkbox] { margin: 3px 3px 3px 4px }\n' +
  'h|input[type=radio] { margin: 3px 3px 0 5px }\n' +
  // The flow defaults of HTML's rendering section (as Chromium computes them): block boxes,
  // the body's margin, paragraph, list and heading spacing.
  'h|address, h|article, h|blockquote, h|center, h|dd, h|details, h|dir, h|dl, h|dt, h|fieldset, h|figcaption, h|figure, h|hgroup, h|hr, h|legend, h|listing, h|menu, h|optgroup, h|option, h|plaintext, h|pre, h|search, h|summary, h|xmp { display: block }\n' +
  'h|body { margin: 8px }\n' +
  // The dir attribute sets the direction (and isolates the element), as Chromium's attribute mapping does.
  'h|*[dir="rtl" i] { direction: rtl; unicode-bidi: isolate }\n' +
  'h|*[dir="ltr" i] { direction: ltr; unicode-bidi: isolate }\n' +
  'h|p, h|dl, h|ul, h|ol, h|menu, h|dir { margin-top: 1em; margin-bottom: 1em }\n' +
  'h|ul, h|ol, h|menu, h|dir { padding-left: 40px }\n' +
  'h|ul h|ul, h|ul h|ol, h|ol h|ul, h|ol h|ol, h|ul h|menu, h|ol h|menu, h|menu h|ul, h|menu h|ol, h|menu h|menu { margin-top: 0; margin-bottom: 0 }\n' +
  'h|blockquote, h|figure { margin: 1em 40px }\n' +
  'h|dd { margin-left: 40px }\n' +
  'h|pre, h|xmp, h|listing, h|plaintext { margin-top: 1em; margin-bottom: 1em; white-space: pre }\n' +
  'h|h1 { font-size: 2em; margin-top: 0.67em; margin-bottom: 0.67em }\n' +
  'h|h2 { font-size: 1.5em; margin-top: 0.83em; margin-bottom: 0.83em }\n' +
  'h|h3 { font-size: 1.17em; margin-top: 1em; margin-bottom: 1em }\n' +
  'h|h4 { margin-top: 1.33em; margin-bottom: 1.33em }\n' +
  'h|h5 { font-size: 0.83em; margin-top: 1.67em; margin-bottom: 1.67em }\n' +
  'h|h6 { font-size: 0.67em; margin-top: 2.33em; margin-bottom: 2.33em }\n' +
  'h|hr { margin: 0.5em auto; border: 1px inset; overflow: hidden; color: gray }\n' +
  'h|fieldset { margin-left: 2px; margin-right: 2px; padding: 0.35em 0.75em 0.625em; border: 2px groove rgb(192, 192, 192) }\n' +
  'h|legend { padding-left: 2px; padding-right: 2px }\n' +
  'h|small, h|sub, h|sup { font-size: smaller }\n' +
  'h|big { font-size: larger }\n' +
  'h|sub { vertical-align: sub }\n' +
  'h|sup { vertical-align: super }\n' +
  'h|center { text-align: center }\n' +
  'h|optgroup { font-weight: bolder }\n' +
  'h|option { padding: 0 2px 1px; white-space: nowrap }\n' +
  'h|button, h|input[type=button], h|input[type=submit], h|input[type=reset] { border: 2px outset black; background-color: rgb(239, 239, 239) }\n' +
  // Links, edits, marks, dialogs and popovers, the hidden kinds of element and bidirectional
  // isolation of blocks, as HTML's rendering section has them.
  'h|a:any-link { color: rgb(0, 0, 238); text-decoration: underline; cursor: pointer }\n' +
  'h|u, h|ins { text-decoration: underline }\n' +
  'h|s, h|del, h|strike { text-decoration: line-through }\n' +
  'h|abbr[title], h|acronym[title] { text-decoration: dotted underline }\n' +
  'h|mark { background-color: yellow; color: black }\n' +
  'h|label { cursor: default }\n' +
  'h|area, h|base, h|basefont, h|datalist, h|noembed, h|noframes, h|param, h|rp { display: none }\n' +
  'h|audio:not([controls]) { display: none }\n' +
  'h|iframe { border: 2px inset }\n' +
  'h|progress, h|meter { display: inline-block; vertical-align: -0.2em }\n' +
  'h|dialog { display: block; position: absolute; inset-inline: 0; width: fit-content; height: fit-content; margin: auto; border: solid; padding: 1em; background-color: white; color: black }\n' +
  'h|dialog:not([open]) { display: none }\n' +
  // Nothing opens a popover here, so one is always hidden.
  'h|*[popover] { display: none; position: fixed; inset: 0; width: fit-content; height: fit-content; margin: auto; border: solid; padding: 0.25em; overflow: auto; color: black; background-color: white }\n' +
  'h|address, h|blockquote, h|center, h|div, h|figure, h|figcaption, h|footer, h|form, h|header, h|hr, h|legend, h|listing, h|main, h|p, h|plaintext, h|pre, h|search, h|xmp, ' +
  'h|article, h|aside, h|h1, h|h2, h|h3, h|h4, h|h5, h|h6, h|hgroup, h|nav, h|section, h|dir, h|dd, h|dl, h|dt, h|menu, h|ol, h|ul, h|li, ' +
  'h|table, h|caption, h|colgroup, h|col, h|thead, h|tbody, h|tfoot, h|tr, h|td, h|th, h|summary, h|output, h|bdi { unicode-bidi: isolate }\n' +
  'h|bdo[dir] { unicode-bidi: isolate-override }\n';
// The build runs the rewrite once and the host hands its text over; without it each realm rewrites.
const builtUserAgentCascadeCss = typeof native.userAgentCascadeCss === 'string' ? native.userAgentCascadeCss : null;
let userAgentCascadeText = null;
function userAgentCascadeRewrite() {
  return styleSheetForCascade(userAgentCss) + shimmedCssResetCss;
}
function userAgentCascadeCss() {
  if (userAgentCascadeText === null) {
    userAgentCascadeText = builtUserAgentCascadeCss !== null ? builtUserAgentCascadeCss : userAgentCascadeRewrite();
  }
  return userAgentCascadeText;
}
// The engine's column names, read once; a host without the native (a stubbed one) gives none.
const enginePropertyNames = (() => {
  const read = native.stylePropertyNames;
  if (typeof read !== 'function') return ObjectFreeze(newList());
  let parsed;
  try {
    parsed = styleJsonParse(FunctionCall(read, native));
  } catch (error) {
    return ObjectFreeze(newList());
  }
  const names = newList();
  if (styleArrayIsArray(parsed)) for (let i = 0; i < parsed.length; i++) if (typeof parsed[i] === 'string') styleListPush(names, parsed[i]);
  return ObjectFreeze(names);
})();

export { userAgentCascadeRewrite, userAgentCascadeCss, enginePropertyNames };
