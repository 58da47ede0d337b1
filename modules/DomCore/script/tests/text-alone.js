"use strict";
// The layout half and the text modules of the DOM script on their own, as the text measuring tests
// evaluate them: the same modules over the stand-ins under tests/text-host, and what the tests
// call handed out on globalThis.__textAlone. Each evaluation starts the modules afresh.
import '../text/TextMeasuring.js';
import { applyFirstLetter, fallbackParagraph, firstLetterUnit, fontScopeFor, forgetTextMeasurements, inlineChildren, inlineFontMetrics, inlineLevel, measureTextWidth, measuredTextLines, normalLineHeight, normalizeText, paragraphByteOffsets, paragraphQuickKey, paragraphSlice, paragraphText, prepareContentsParagraph, scopedFontFamily, shapeParagraph, sharedTextStyleFor, simpleLeafStyle, textStyleFor, transformedText, utf8Width } from '../text/TextMeasuring.js';
import { utf8Length } from '../frame/intrinsics.js';
import { reportedUnsupportedCss } from '../style/CssValues.js';
import { setStandInFontsGeneration } from 'layout-host/layout/LayoutPass.js';
globalThis.__textAlone = {
  textStyleFor, fontScopeFor, scopedFontFamily, normalLineHeight, measureTextWidth, simpleLeafStyle, normalizeText, measuredTextLines, shapeParagraph, fallbackParagraph, transformedText, inlineFontMetrics, utf8Width, utf8Length, paragraphText, paragraphSlice, forgetTextMeasurements, inlineLevel, inlineChildren, firstLetterUnit, applyFirstLetter, prepareContentsParagraph, sharedTextStyleFor, paragraphQuickKey, paragraphByteOffsets,
  reports: reportedUnsupportedCss,
  setFonts: setStandInFontsGeneration,
};
