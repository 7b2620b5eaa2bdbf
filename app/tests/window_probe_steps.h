#pragma once
// The first lines of the window tests' probes, which walk the page as a user does: waiting for a
// state, finding a button by its name, typing a path and importing the lead by it. A test's probe
// text goes after them.

namespace varelune::testing {

constexpr const char* PROBE_STEPS = R"JS(
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Each step waits for its state; the limit only stops a wait for a state that never comes.
const NEVER = 300000;
const until = async (test, what) => {
  for (const start = Date.now(); ; await pause(100)) {
    const value = test();
    if (value) return value;
    if (Date.now() - start >= NEVER) throw new Error(what);
  }
};
const button = (name, scope = document) => [...scope.querySelectorAll('button')].find(
  (b) => b.getAttribute('aria-label') === name || (b.textContent || '').trim() === name);
// A test for `until`: the button, once it shows and is enabled.
const enabled = (name, scope = document) => () => { const b = scope && button(name, scope); return b && !b.disabled && b; };
const stage = () => document.querySelector('.app') && document.querySelector('.app').getAttribute('data-workflow-stage');
// Types `path` into the path dialog's field as the page hears typing.
const typePath = async (path) => {
  const field = await until(() => document.querySelector('.path-dialog input'), 'no path field');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, path);
  field.dispatchEvent(new Event('input', { bubbles: true }));
};
// Imports the lead by typed path through its preview, and waits until it is imported.
const importLead = async (path) => {
  (await until(enabled('Import a vocal…'), 'no import button')).click();
  const lead = () => document.querySelector('.lead-import');
  // The panel's buttons stay disabled until the back end's capabilities have arrived.
  (await until(() => lead() && enabled('By path…', lead())(), 'no enabled "By path…"')).click();
  await typePath(path);
  (await until(enabled('Preview this file'), 'no "Preview this file"')).click();
  (await until(enabled('Import this WAV'), 'the preview did not get ready')).click();
  await until(() => stage() === 'imported', 'the lead was not imported');
};
)JS";

}  // namespace varelune::testing
