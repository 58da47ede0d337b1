// Stand-in for the DOM script's text/TextMeasuring.js in the layout half evaluated on its own (the
// layout tests): what the layout modules import from it, as far as a test gives it on
// globalThis.__layoutHost; the layout modules ask typeof of some.
const given = globalThis.__layoutHost === undefined ? {} : globalThis.__layoutHost;
const applyFirstLetter = given.applyFirstLetter;
const applyFirstLine = given.applyFirstLine;
const endParagraphsAhead = given.endParagraphsAhead;
const firstLetterUnit = given.firstLetterUnit;
// Measured each time where the test gives no memo of its own.
const fontAnswer = given.fontAnswer !== undefined ? given.fontAnswer : (kind, style, compute) => compute(style);
const measureSlotsView = given.measureSlotsView;
const measureTextWidth = given.measureTextWidth;
const measuredTextLines = given.measuredTextLines;
const paragraphContentCount = given.paragraphContentCount;
const paragraphLinesStartLeft = given.paragraphLinesStartLeft;
const paragraphOfTextAlone = given.paragraphOfTextAlone;
const paragraphQuickFields = given.paragraphQuickFields;
const paragraphBoxesFields = given.paragraphBoxesFields;
const paragraphQuickKey = given.paragraphQuickKey;
const paragraphLineTops = given.paragraphLineTops;
const paragraphShapeAt = given.paragraphShapeAt;
const paragraphStyleSerial = given.paragraphStyleSerial;
const paragraphStyleToken = given.paragraphStyleToken;
const prepareParagraphsAhead = given.prepareParagraphsAhead;
const shapeParagraph = given.shapeParagraph;
const shapeParagraphsServedAhead = given.shapeParagraphsServedAhead;
const sharedTextStyleFor = given.sharedTextStyleFor;
const standingParagraphShape = given.standingParagraphShape;
const textStyleFor = given.textStyleFor;
const transformWordPart = given.transformWordPart;
const transformedText = given.transformedText;

export { applyFirstLetter, applyFirstLine, endParagraphsAhead, firstLetterUnit, fontAnswer, measureSlotsView, measureTextWidth, measuredTextLines, paragraphContentCount, paragraphLineTops, paragraphLinesStartLeft, paragraphOfTextAlone, paragraphBoxesFields, paragraphQuickFields, paragraphQuickKey, paragraphShapeAt, paragraphStyleSerial, paragraphStyleToken, prepareParagraphsAhead, shapeParagraph, shapeParagraphsServedAhead, sharedTextStyleFor, standingParagraphShape, textStyleFor, transformWordPart, transformedText };
