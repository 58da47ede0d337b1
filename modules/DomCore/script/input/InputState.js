// Input's shared state: focus, keyboard, pointer and scrolling facts that several input modules change.
// Each entry names the module that owns it (declares and first sets it) and the others that write it.
const inputState = {
  // forms/SelectPicker.js; also written by input/Pointer.js
  cancelledSelectOpening: false,
  // input/Keyboard.js; also written by input/TextInput.js, input/Focus.js
  nativeTextCancellationLatch: null,
  // input/Keyboard.js; also written by input/TextInput.js
  nativeCompositionState: undefined,
  // input/Pointer.js; also written by forms/SelectPicker.js, input/Keyboard.js
  lastUserActivation: undefined,
  // input/Scrolling.js; also written by paint/TextControlPaint.js
  scrollOffsetRevision: 0,
  // input/RangeSliders.js; also written by input/Pointer.js
  mouseRangePointerDownAllowed: true,
};

export { inputState };
