// Form submission: the submit and reset buttons' activation behaviour, requestSubmit() and submit(),
// implicit submission by Enter in a field, and constraint validation in front of the submit event.
// A game realm has no other document to go to: an un-prevented submission builds its entry list
// (firing formdata) and its navigation is dropped, as a link's is.
import './validity.js'; // evaluated before this module
import { SetAdd, SetCtor, SetDelete, SetHas } from '../frame/intrinsics.js';
import { isConnectedState } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { dispatchTrustedAt } from '../components/event-paths.js';
import { htmlTagIs, requireHtmlIdentity } from './tables.js';
import { FormDataInterface, constructEntryList, constructingForms, defineFormMember, formControls, formDataEntries,
  formIsSubmitButton, formOwner, inputType, resetForm, validateSubmitter } from './controls.js';
import { buttonType, checkFormValidity } from './validity.js';
import { SubmitEvent } from '../input/LegacyEvents.js';
import { focusIsDisabledControl, htmlName } from '../input/Focus.js';
import { simulateClick } from '../input/ClickActivation.js';
const formsFiringSubmissionEvents = new SetCtor();

// Whether submitting from `submitter` skips validation: its formnovalidate, else the form's novalidate.
function submissionSkipsValidation(form, submitter) {
  if (submitter !== form && formIsSubmitButton(submitter) && getAttributeValue(submitter, 'formnovalidate') !== null) {
    return true;
  }
  return getAttributeValue(form, 'novalidate') !== null;
}

// Submits `form` from `submitter` (a submit button, or the form itself). With `fromSubmitMethod`
// no validation and no submit event come first.
function submitFormFrom(form, submitter, fromSubmitMethod) {
  // 1. A form out of the document cannot navigate; nor can one building its entry list.
  if (!isConnectedState(form) || SetHas(constructingForms, form)) return;
  if (!fromSubmitMethod) {
    // 2. Submission events do not nest.
    if (SetHas(formsFiringSubmissionEvents, form)) return;
    SetAdd(formsFiringSubmissionEvents, form);
    let accepted;
    try {
      // 3. An invalid form fires invalid at its controls, focuses the first one left alone, and stops.
      if (!submissionSkipsValidation(form, submitter) && !checkFormValidity(form, true)) return;
      // 4. The submit event names the button that submitted (null for the form itself).
      const event = new SubmitEvent('submit', {
        bubbles: true, cancelable: true, submitter: submitter === form ? null : submitter.node,
      });
      accepted = dispatchTrustedAt(form.node, event);
    } finally {
      SetDelete(formsFiringSubmissionEvents, form);
    }
    if (accepted === false || !isConnectedState(form)) return;
  }
  // 5. The entry list (with its formdata event).
  const formData = new FormDataInterface();
  constructEntryList(form, formDataEntries(formData), formData, submitter === form ? null : submitter);
  // 6. AD-HOC: no navigation to the action URL: a game realm keeps its one document, as for links.
}

// The activation behaviour of submit and reset buttons, after an uncancelled click.
function formButtonActivation(state) {
  if (focusIsDisabledControl(state)) return;
  const name = htmlName(state);
  const kind = name === 'button' ? buttonType(state) : name === 'input' ? inputType(state) : '';
  if (kind !== 'submit' && kind !== 'image' && kind !== 'reset') return;
  const form = formOwner(state);
  if (form === null || !isConnectedState(state)) return;
  if (kind === 'reset') resetForm(form);
  else submitFormFrom(form, state, false);
}

// The input types whose fields block implicit submission when a form has more than one of them.
const implicitSubmissionBlockingTypes = new SetCtor(['text', 'search', 'url', 'tel', 'email', 'password', 'date',
  'month', 'week', 'time', 'datetime-local', 'number']);
// Enter in a field of a form: its default button is clicked, or, without one, the form submits
// itself when it has no other blocking field.
function implicitSubmission(field) {
  const form = formOwner(field);
  if (form === null) return;
  const controls = formControls(form, true);
  let blocking = 0;
  for (let i = 0; i < controls.length; i++) {
    const control = controls[i];
    if (formIsSubmitButton(control)) {
      // The default button: the first submit button of the form in tree order.
      if (!focusIsDisabledControl(control)) simulateClick(control, true);
      return;
    }
    if (htmlTagIs(control, 'input') && SetHas(implicitSubmissionBlockingTypes, inputType(control))) blocking++;
  }
  if (blocking > 1) return;
  submitFormFrom(form, form, false);
}

{
  defineFormMember('HTMLFormElement', 'submit', function submit() {
    const form = requireHtmlIdentity(this, 'HTMLFormElement');
    submitFormFrom(form, form, true);
  });
}
{
  defineFormMember('HTMLFormElement', 'requestSubmit', function requestSubmit(submitter = null) {
    const form = requireHtmlIdentity(this, 'HTMLFormElement');
    const submitterState = validateSubmitter(form, submitter);
    submitFormFrom(form, submitterState ?? form, false);
  });
}

export { formButtonActivation, implicitSubmission };
