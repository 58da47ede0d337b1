// Committed characters, editing commands and input-method records. Records are checked first; a
// committed character edits the focused text control, and checked records for any other target
// change nothing.
const ArrayIsArrayInternal = ArrayCtor.isArray;
function validNativeCodeUnit(value) {
  return typeof value === 'number' && MathTrunc(value) === value && value >= 0 && value <= 0xFFFF;
}
function validNativeTimestamp(value) {
  return typeof value === 'number' && NumberIsFinite(value) && value >= 0;
}
function dispatchTextCharacter(target, codeUnits, timestamp) {
  if (!ArrayIsArrayInternal(codeUnits) || codeUnits.length < 1 || !validNativeTimestamp(timestamp)) {
    throw new TypeErrorCtor('Invalid native character record');
  }
  for (let i = 0; i < codeUnits.length; i++) {
    if (!validNativeCodeUnit(codeUnits[i])) throw new TypeErrorCtor('Invalid native character code unit');
  }
  const latch = nativeTextCancellationLatch;
  if (latch !== null && latch.target === target && latch.timestamp === timestamp) return;
  nativeTextCancellationLatch = null;
  let text = '';
  for (let i = 0; i < codeUnits.length; i++) text += StringFromCharCode(codeUnits[i]);
  if (!compositionBlocksOrdinaryInput() && !dispatchNativeKeypress(target, text, timestamp)) return;
  if (!textControlsEnabled) return;
  const state = stateOf(target);
  if (state === undefined || !isTextEditable(state)) return;
  // Control characters are editing keys, handled at keydown; they never insert.
  const first = codeUnits[0];
  if (first < 0x20 || first === 0x7f) return;
  if (state !== focusState.activeElement) return;
  insertTextIntoControl(state, text);
}
const editingCommands = new SetCtor(['copy', 'cut', 'selectAll', 'paste']);
function dispatchEditingCommand(target, command, text, timestamp) {
  if (!textControlsEnabled) return;
  if (!SetHas(editingCommands, command) || typeof text !== 'string' || (command === 'paste') === (text === '') ||
      !validNativeTimestamp(timestamp)) {
    throw new TypeErrorCtor('Invalid native editing command record');
  }
  nativeTextCancellationLatch = null;
  const state = stateOf(target);
  if (state === undefined || !isTextEditable(state) || state !== focusState.activeElement || !nodeIsConnected(state) ||
      focusIsDisabledControl(state) || compositionBlocksOrdinaryInput()) {
    return;
  }
  if (command === 'selectAll') {
    const record = textControlState(state);
    if (record !== undefined) selectAllTextControl(state, record);
  } else if (command === 'paste') {
    applyPasteText(target, text, timestamp);
  } else {
    startClipboardDefault(target, command, timestamp);
  }
}
const compositionPhases = new SetCtor(['started', 'updated', 'committed', 'ended']);
function dispatchTextComposition(target, phase, codeUnits, cursorOffset, timestamp) {
  if (!textControlsEnabled) return;
  if (!SetHas(compositionPhases, phase)) throw new TypeErrorCtor('Invalid native composition phase');
  if (!ArrayIsArrayInternal(codeUnits) || typeof cursorOffset !== 'number' || MathTrunc(cursorOffset) !== cursorOffset ||
      cursorOffset < -1 || cursorOffset > codeUnits.length || !validNativeTimestamp(timestamp)) {
    throw new TypeErrorCtor('Invalid native composition record');
  }
  for (let i = 0; i < codeUnits.length; i++) {
    if (!validNativeCodeUnit(codeUnits[i])) throw new TypeErrorCtor('Invalid native composition code unit');
  }
  nativeTextCancellationLatch = null;
  const kind = nativeCompositionState.kind;
  if (phase === 'ended') {
    if (kind === 'suppressed' || kind === 'post-blur-discard') nativeCompositionState = { __proto__: null, kind: 'idle' };
    return;
  }
  const state = stateOf(target);
  if (kind === 'idle' && (state === undefined || !isTextEditable(state))) return;
}
