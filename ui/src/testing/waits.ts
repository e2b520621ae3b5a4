// How long the page's tests wait for anything before they give up: a poll, an element,
// an answer of the real back end, a sound starting. The test command compiles other build
// types beside these tests, so a step that takes a few milliseconds on a quiet machine may
// take seconds; a wait that reaches this ceiling means the step is not going to happen.
export const waitCeiling = 30_000;

// A test's own time-out, above several waits that each came close to the ceiling.
export const testCeiling = 4 * waitCeiling;
