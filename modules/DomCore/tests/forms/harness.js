// Builds element trees without the markup parser: h('tbody#id', child, 'text', ...). The same file
// runs in Chromium (record.mjs) and in the runtime.
globalThis.h = function (selector, ...children) {
  const [tag, id] = selector.split('#');
  const element = document.createElement(tag);
  if (id !== undefined) element.id = id;
  for (const child of children) element.append(child);
  return element;
};
// The submission events inside `root` (listened to in its capture phase), one line each: type,
// target, isTrusted, bubbles, cancelable, then the submit event's interface and submitter, or the
// formdata event's entries. Submissions are cancelled unless `root.dataset.submit` is "go".
globalThis.submissionLog = function (root) {
  const log = [];
  const name = (t) => (t === null || t === undefined ? null : t.id || t.localName);
  for (const type of ['click', 'submit', 'formdata', 'reset', 'invalid']) {
    root.addEventListener(type, (e) => {
      const entry = [e.type, name(e.target), e.isTrusted, e.bubbles, e.cancelable];
      if (type === 'submit') entry.push(Object.prototype.toString.call(e), e instanceof SubmitEvent, name(e.submitter));
      if (type === 'formdata') entry.push(Array.from(e.formData, ([k, v]) => k + '=' + v).join('&'));
      log.push(entry.join(' '));
      if (type === 'submit' && root.dataset.submit !== 'go') e.preventDefault();
    }, true);
  }
  return log;
};
