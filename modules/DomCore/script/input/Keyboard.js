// Keyboard records: keydown and keyup at the focused element (or the body), with repeat and
// composition state, and the defaults that need no text control (Tab navigation, Enter activation).
import './Gamepads.js'; // evaluated before this module
import { inputState } from './InputState.js';
import { MapCtor, MapDelete, MapSet, NumberCtor, SetCtor, SetDelete, SetHas, StringCharCodeAt, StringCodePointAt,
  StringCtor, StringToLowerCase } from '../frame/intrinsics.js';
import { textControlsEnabled } from '../frame/bootstrap.js';
import { isConnectedState, stateOf } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { performanceNowInternal } from '../style/StyleClient.js';
import { inputType } from '../forms/controls.js';
import { textControlKeydownDefault } from '../forms/TextControls.js';
import { applySelectKeyboardDefault } from '../forms/SelectPicker.js';
import { dispatchTrustedEvent, stampNative } from './EventPath.js';
import { KeyboardEvent } from './UiEvents.js';
import { elementVisibleInStyleTree, focusIsDisabledControl, focusState, hasAttribute, htmlName,
  keydownSelectsKeyboardModality, moveSequentialFocus, useKeyboardFocusModality } from './Focus.js';
import { checkableInputType, simulateClick } from './ClickActivation.js';
const heldNativeKeys = new MapCtor();
const releasedNativeKeys = new SetCtor();
let spaceActivationTarget = null;
// Composition state of the input method; `opening`, `active` and `suppressed` block ordinary input.
inputState.nativeCompositionState = { __proto__: null, kind: 'idle' };
function compositionBlocksOrdinaryInput() {
  const kind = inputState.nativeCompositionState.kind;
  return kind === 'opening' || kind === 'active' || kind === 'suppressed';
}
function disarmSpaceActivation() {
  spaceActivationTarget = null;
}
// Space clicks checkboxes and radios (and, as in Chromium, buttons) on its release.
function spaceActivates(state) {
  if (checkableInputType(state) !== null || htmlName(state) === 'button') return true;
  if (htmlName(state) !== 'input') return false;
  return SetHas(enterActivatableInputTypes, inputType(state));
}
const enterActivatableInputTypes = new SetCtor(['button', 'submit', 'reset', 'image']);
function enterActivates(state) {
  const name = htmlName(state);
  if (name === 'button') return true;
  if (name === 'a') return hasAttribute(state, 'href');
  if (name !== 'input') return false;
  const type = getAttributeValue(state, 'type');
  return type !== null && SetHas(enterActivatableInputTypes, StringToLowerCase(type));
}
// The keydown whose characters may follow as keypress events: the character records of a key
// carry its timestamp.
let lastNativeKeydown = null;
function dispatchKeyboard(target, type, code, key, location, ctrlKey, shiftKey, altKey, metaKey, repeat, isComposing,
  timestamp, keyCode = 0, ownershipRelease = false) {
  const codeText = StringCtor(code);
  const keyText = StringCtor(key);
  const legacyKeyCode = NumberCtor(keyCode) >>> 0;
  lastNativeKeydown = null;
  // 1. Held-key bookkeeping; a keyup the page already saw through an ownership release is swallowed.
  inputState.nativeTextCancellationLatch = null;
  if (type === 'keydown') {
    SetDelete(releasedNativeKeys, codeText);
    MapSet(heldNativeKeys, codeText, [codeText, keyText, location, legacyKeyCode]);
  } else {
    MapDelete(heldNativeKeys, codeText);
    if (!ownershipRelease && SetHas(releasedNativeKeys, codeText)) {
      SetDelete(releasedNativeKeys, codeText);
      return;
    }
  }
  const targetState = stateOf(target);
  // 2. Modality.
  if (type === 'keydown' && keydownSelectsKeyboardModality(keyText, !!altKey, !!metaKey)) useKeyboardFocusModality();
  // 3. The effective composing flag.
  let composing = !!isComposing;
  if (compositionBlocksOrdinaryInput()) composing = true;
  else if (inputState.nativeCompositionState.kind === 'post-blur-discard') composing = false;
  // 4, 7. Build and dispatch.
  const event = new KeyboardEvent(type, {
    bubbles: true, cancelable: true, composed: true, view: globalThis, code: codeText, key: keyText,
    location: NumberCtor(location), ctrlKey: !!ctrlKey, shiftKey: !!shiftKey, altKey: !!altKey, metaKey: !!metaKey,
    repeat: !!repeat, isComposing: composing, keyCode: legacyKeyCode, charCode: 0,
  });
  // 5. Every keydown but Escape is an activation-triggering input.
  if (type === 'keydown' && keyText !== 'Escape' && codeText !== 'Escape') inputState.lastUserActivation = performanceNowInternal();
  // 6. The armed Space activation is taken before a Space release or fresh press disarms it.
  const armed = spaceActivationTarget;
  if (codeText === 'Space' && (type === 'keyup' || !repeat)) disarmSpaceActivation();
  const generation = focusState.generation;
  const accepted = dispatchTrustedEvent(target, stampNative(event, timestamp));
  if (type === 'keydown' && accepted && !composing) {
    lastNativeKeydown = {
      __proto__: null, target, timestamp, code: codeText, key: keyText, location: NumberCtor(location),
      ctrlKey: !!ctrlKey, shiftKey: !!shiftKey, altKey: !!altKey, metaKey: !!metaKey, repeat: !!repeat,
    };
  }
  // 8. Space on a checkable input or a button: the press arms, the matching release clicks.
  if (keyText === ' ' && !composing && !ctrlKey && !altKey && !metaKey && accepted && targetState !== undefined &&
      targetState === focusState.activeElement && isConnectedState(targetState) && focusState.windowFocused &&
      focusState.generation === generation && !focusIsDisabledControl(targetState) && elementVisibleInStyleTree(targetState) &&
      spaceActivates(targetState)) {
    if (type === 'keydown' && !repeat) {
      spaceActivationTarget = { __proto__: null, target: targetState, generation };
    } else if (type === 'keyup' && !ownershipRelease && armed !== null && armed.target === targetState &&
               armed.generation === generation) {
      simulateClick(targetState, true);
    }
    return;
  }
  // 9. Nothing else for keyup.
  if (type !== 'keydown') return;
  // 10. A canceled keydown drops the character it produces.
  if (!accepted) {
    if (!composing && targetState !== undefined && targetState === focusState.activeElement) {
      inputState.nativeTextCancellationLatch = { __proto__: null, target, timestamp };
    }
    return;
  }
  if (composing) return;
  if (targetState !== undefined && targetState === focusState.activeElement && htmlName(targetState) === 'select' &&
      applySelectKeyboardDefault(targetState, keyText, !!ctrlKey, !!altKey, !!metaKey, !!repeat, timestamp)) return;
  const plain = !ctrlKey && !altKey && !metaKey;
  if (textControlsEnabled && targetState !== undefined && targetState === focusState.activeElement &&
      textControlKeydownDefault(targetState, keyText, !!ctrlKey, !!shiftKey, !!altKey, !!metaKey, codeText)) return;
  // 14. Tab moves sequential focus.
  if (keyText === 'Tab' && plain) {
    moveSequentialFocus(!!shiftKey, timestamp);
    return;
  }
  // 15. Enter activates buttons and links.
  if (keyText === 'Enter' && plain && targetState !== undefined && targetState === focusState.activeElement &&
      focusState.generation === generation && isConnectedState(targetState) && elementVisibleInStyleTree(targetState) &&
      enterActivates(targetState)) {
    simulateClick(targetState, true);
  }
}

// keypress: the legacy event for a key that produces a character (Enter included), dispatched
// before the character edits anything; canceling it drops the character. Its key, code and
// modifiers are the producing keydown's; its charCode, keyCode and which the character's code.
function dispatchNativeKeypress(target, text, timestamp) {
  const keydown = lastNativeKeydown;
  if (keydown === null || keydown.target !== target || keydown.timestamp !== timestamp) return true;
  const unit = StringCharCodeAt(text, 0);
  if (unit < 0x20 && unit !== 0x0D) return true;
  const charCode = StringCodePointAt(text, 0);
  const event = new KeyboardEvent('keypress', {
    bubbles: true, cancelable: true, composed: true, view: globalThis, code: keydown.code, key: keydown.key,
    location: keydown.location, ctrlKey: keydown.ctrlKey, shiftKey: keydown.shiftKey, altKey: keydown.altKey,
    metaKey: keydown.metaKey, repeat: keydown.repeat, keyCode: charCode, charCode,
  });
  return dispatchTrustedEvent(target, stampNative(event, timestamp));
}

export { heldNativeKeys, releasedNativeKeys, compositionBlocksOrdinaryInput, disarmSpaceActivation, dispatchKeyboard,
  dispatchNativeKeypress };
