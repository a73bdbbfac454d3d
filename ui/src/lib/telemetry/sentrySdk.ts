// The part of the crash-report SDK the page uses, in a module of its own: the page imports it on
// demand, and naming the functions here keeps the rest of the SDK out of the build.
export { captureException, init, setTags, withScope } from "@sentry/react";
