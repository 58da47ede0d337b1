// Runs one case body (a function returning a JSON value) and gives its outcome as JSON text: the
// value, or the name of what it threw.
globalThis.__runDomCase = function (body) {
  let outcome;
  try {
    const value = body();
    outcome = { value: value === undefined ? null : value };
  } catch (error) {
    outcome = { threw: error && error.name ? String(error.name) : String(error) };
  }
  return JSON.stringify(outcome);
};
