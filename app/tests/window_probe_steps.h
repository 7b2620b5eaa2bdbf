#pragma once
// The first lines of the window tests' probes, which walk the page as a user does: waiting for a
// state and finding a button by its name. A test's probe text goes after them.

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
)JS";

}  // namespace varelune::testing
