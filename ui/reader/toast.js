// The one-line messages at the bottom of the window. A message that must be read (hold) keeps
// its place for its whole time: a message that comes meanwhile follows it instead of replacing it.

import { els } from "./dom.js";

let fadeTimer = null;
let heldUntil = 0;
let waiting = null;
let waitTimer = null;

export function showToast(msg, ms = 2600, { hold = false } = {}) {
  const now = performance.now();
  if (now < heldUntil && !hold) {
    waiting = [msg, ms];
    clearTimeout(waitTimer);
    waitTimer = setTimeout(() => {
      const [m, d] = waiting;
      waiting = null;
      put(m, d);
    }, heldUntil - now);
    return;
  }
  // a message still waiting for a hold that has ended is older than this one: it never comes after it
  clearTimeout(waitTimer);
  waiting = null;
  put(msg, ms);
  if (hold) heldUntil = now + ms;
}

function put(msg, ms) {
  const toast = els.toast;
  toast.textContent = String(msg);
  toast.classList.remove("fade-out");
  clearTimeout(fadeTimer);
  fadeTimer = setTimeout(() => toast.classList.add("fade-out"), ms);
}
