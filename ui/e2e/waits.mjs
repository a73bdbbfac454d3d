// Every bound of the browser tests comes from here: the one time factor of the whole test run
// (TOLVA_TEST_TIME_SCALE, set by scripts/test; the C++ cases' waits in tests/support/waits.hpp
// grow with it too) times a base that only a hang reaches on a quiet machine. No wait of a case
// is a fixed number of milliseconds; a wait that can wait for its event does so, and the bound
// only ends a hang.
export const TIME_SCALE = (() => {
  const scale = Number.parseInt(process.env.TOLVA_TEST_TIME_SCALE ?? "", 10);
  return Number.isInteger(scale) && scale >= 1 ? scale : 1;
})();

/** `ms` on a quiet machine, grown by the run's time factor. */
export const scaled = (ms) => ms * TIME_SCALE;

// The launcher prints its bridge line at once, and answers its first request at once after.
export const START_LIMIT_MS = scaled(60000);
// One step of a page: an element to show, a request to answer (the pages' default bound).
export const STEP_LIMIT_MS = scaled(60000);
// A step that installs or starts a game, or waits out a service's poll interval.
export const LONG_STEP_MS = scaled(180000);
// A launcher asked to end (SIGTERM) is killed when it has not ended within this.
export const STOP_LIMIT_MS = scaled(10000);
// Reading what a page shows on the way out of a failed step: the step already failed.
export const GLANCE_MS = scaled(1000);
