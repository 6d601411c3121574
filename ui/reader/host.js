// The host's bridge, the reader's mode and the timing marks.
//
// The reader runs in host mode exactly when the host's bridge was present when the page's script
// started; app.js reads it once with detectHost().

let bridgeObj = null;
let traceOn = false;

export function detectHost() {
  bridgeObj = globalThis.window?.__LECTORN__ ?? null;
  traceOn = new URLSearchParams(globalThis.location?.search ?? "").has("trace");
  if (traceOn) console.info(`lectorn-trace navigation-start ${performance.timeOrigin.toFixed(1)}`);
  return bridgeObj !== null;
}

export const hostMode = () => bridgeObj !== null;
export const bridge = () => bridgeObj;

/** Calls a host command or shell operation; rejects outside host mode. */
export function invoke(name, args) {
  if (!bridgeObj) return Promise.reject(new Error(`no host for ${name}`));
  return bridgeObj.invoke(name, args);
}

// Timing marks for the benchmarks: always recorded as performance marks; with the reader page's
// query parameter "trace" (the host sets it from LECTORN_TRACE) also written to the console as
// "lectorn-trace <name> <epoch ms>", which reaches the terminal the program was started from.
export function markTiming(name) {
  const mark = performance.mark(name);
  if (traceOn) console.info(`lectorn-trace ${name} ${(performance.timeOrigin + mark.startTime).toFixed(1)}`);
}

// Marks name + "-painted" once the frame that shows what the script has just done is on screen
// (the task after the next animation frame callback); answers a promise of that moment.
export function markPainted(name) {
  return new Promise((resolve) => {
    requestAnimationFrame(() =>
      setTimeout(() => {
        markTiming(`${name}-painted`);
        resolve();
      }, 0),
    );
  });
}
