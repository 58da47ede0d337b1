"use strict";
// Internals no guest interface reaches, handed to the script tests once the DOM script has run: the
// stylesheet side of the selector parser, the matcher's modes, and the colour parser.
import '../../script/dom-core.js'; // the whole DOM script first
import { complexSelectorSpecificity, parseStylesheetSelector, rewriteSlottedSelector, specificityRank } from '../../script/selectors/parser.js';
import { matchesComplexSelector, stylesheetSelectorContext } from '../../script/selectors/matcher.js';
import { stateOf } from '../../script/tree/node-state.js';
import { mainDocument } from '../../script/window/hooks.js';
import { cssHueDegrees, cssPaintColor, parseCssColor } from '../../script/style/CssColors.js';
globalThis.__scriptProbe = {
  parseStylesheetSelector, rewriteSlottedSelector, complexSelectorSpecificity, specificityRank, matchesComplexSelector,
  stylesheetSelectorContext, stateOf, mainDocument, parseCssColor, cssPaintColor, cssHueDegrees,
};
