// Moving the window between displays: Ctrl+1 to the primary display, Ctrl+2 to the secondary
// one, and the display button that goes from one to the other. Where the desktop lets a window
// place itself (X11), the window is moved and maximised on the target; where it does not (Wayland),
// the window goes fullscreen on the target, the one placement such a desktop allows. Either way the
// move is reported only once the host sees the window on the target.

import { els } from "./dom.js";
import { hostMode, invoke } from "./host.js";
import { t } from "../i18n.js";
import { showToast } from "./toast.js";
import { pause } from "./util.js";

// The window manager needs a moment after unmaximising before it accepts a new position.
const UNMAXIMIZE_SETTLE_MS = 80;
// After a window left fullscreen and took its new size, the moment a Wayland compositor needs to see
// its new frame and tell which displays it stands on.
const UNFULLSCREEN_SETTLE_MS = 300;
// The window's corner is put this far inside the target's work area, so that the window manager
// counts it on that display before it is maximised there.
const MONITOR_ANCHOR_INSET = 20;
// How long the window may take to arrive on its target after a move, and how often the host is
// asked where it stands meanwhile.
export const MOVE_ARRIVAL_TIMEOUT_MS = 5000;
const MOVE_ARRIVAL_POLL_MS = 50;

// A display's identity: position and size, in physical pixels; the work area is left out.
export function monitorKey(m) {
  return [m?.position?.x, m?.position?.y, m?.size?.width, m?.size?.height].join(",");
}

export function isSameMonitor(a, b) {
  if (!a || !b) return false;
  return monitorKey(a) === monitorKey(b);
}

export function monitorWorkAreaPixels(m) {
  const size = m?.workArea?.size ?? m?.size;
  return (Number(size?.width) || 0) * (Number(size?.height) || 0);
}

export function monitorAnchorPhysical(m) {
  const origin = m?.workArea?.position ?? m?.position;
  return {
    x: (Number(origin?.x) || 0) + MONITOR_ANCHOR_INSET,
    y: (Number(origin?.y) || 0) + MONITOR_ANCHOR_INSET,
  };
}

// The bridge has no position type of its own: a plain record that names its unit.
export function makePhysicalPosition(x, y) {
  return { type: "Physical", x, y };
}

export async function fetchMonitors() {
  const answer = await invoke("window.monitors");
  return {
    monitors: Array.isArray(answer?.monitors) ? answer.monitors.filter(Boolean) : [],
    primary: answer?.primary ?? null,
    current: answer?.current ?? null,
    // false where the window cannot place itself and only fullscreen on a display takes it there
    canPlace: answer?.canPlace !== false,
  };
}

// The non-primary display with the largest work area; the first listed wins a tie.
export function pickSecondaryMonitor(monitors, primary) {
  let best = null;
  let bestPixels = -1;
  for (const m of monitors ?? []) {
    if (!m || isSameMonitor(m, primary)) continue;
    const pixels = monitorWorkAreaPixels(m);
    if (pixels > bestPixels) {
      best = m;
      bestPixels = pixels;
    }
  }
  return best;
}

// Leaves fullscreen, puts the window's corner inside the target's work area and maximises it there;
// where the window cannot place itself, makes it fullscreen on the target instead.
export async function moveWindowToMonitor(monitor, { canPlace = true } = {}) {
  if (!hostMode() || !monitor) return false;
  if (!canPlace) {
    await fullscreenOnMonitor(monitor);
    return true;
  }
  if (await invoke("window.is_fullscreen")) {
    await invoke("window.set_fullscreen", { fullscreen: false });
  }
  if (await invoke("window.is_maximized")) {
    await invoke("window.unmaximize");
    await pause(UNMAXIMIZE_SETTLE_MS);
  }
  const anchor = monitorAnchorPhysical(monitor);
  await invoke("window.set_position", makePhysicalPosition(anchor.x, anchor.y));
  await invoke("window.maximize");
  await invoke("window.show");
  await invoke("window.set_focus");
  return true;
}

// Makes the window fullscreen on `monitor`, out of fullscreen first: a compositor may keep a
// fullscreen window on its display when asked for another one.
async function fullscreenOnMonitor(monitor) {
  if (await invoke("window.is_fullscreen")) {
    const size = JSON.stringify(await invoke("window.inner_size"));
    await invoke("window.set_fullscreen", { fullscreen: false });
    await pollUntil(
      async () => !(await invoke("window.is_fullscreen")) && JSON.stringify(await invoke("window.inner_size")) !== size,
      MOVE_ARRIVAL_TIMEOUT_MS,
    );
    await pause(UNFULLSCREEN_SETTLE_MS);
  }
  const anchor = monitorAnchorPhysical(monitor);
  await invoke("window.fullscreen_on_monitor", makePhysicalPosition(anchor.x, anchor.y));
  await invoke("window.show");
  await invoke("window.set_focus");
}

// Answers true once `check()` answers true, false when it has not by the end of `timeout`.
async function pollUntil(check, timeout) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return true;
    if (Date.now() >= end) return false;
    await pause(MOVE_ARRIVAL_POLL_MS);
  }
}

// Answers true once the host reports the window on `monitor` (and fullscreen, when that was the way
// there), false when it is not there in time.
export function waitForArrival(monitor, { fullscreen = false, timeout = MOVE_ARRIVAL_TIMEOUT_MS } = {}) {
  return pollUntil(
    async () => isSameMonitor((await fetchMonitors()).current, monitor) && (!fullscreen || (await invoke("window.is_fullscreen"))),
    timeout,
  );
}

// The messages of a move to the primary and to the secondary display: placed and maximised, or fullscreen.
const PRIMARY = { moved: "monitorMovedPrimary", fullscreen: "monitorFullscreenPrimary" };
const SECONDARY = { moved: "monitorMovedSecondary", fullscreen: "monitorFullscreenSecondary" };

async function moveAndReport(monitor, canPlace, messages) {
  if (!(await moveWindowToMonitor(monitor, { canPlace }))) return;
  let arrived = await waitForArrival(monitor, { fullscreen: !canPlace, timeout: canPlace ? MOVE_ARRIVAL_TIMEOUT_MS : MOVE_ARRIVAL_TIMEOUT_MS / 2 });
  if (!arrived && !canPlace) {
    // A compositor still busy with the way out of fullscreen can drop the request that followed
    // it: the window then stands out of fullscreen on the display it left, and is asked once more.
    // A window already fullscreen is on its way and is given the whole wait once more.
    if (!(await invoke("window.is_fullscreen"))) await fullscreenOnMonitor(monitor);
    arrived = await waitForArrival(monitor, { fullscreen: true });
  }
  if (arrived) {
    showToast(t(canPlace ? messages.moved : messages.fullscreen));
  } else {
    console.warn("moveWindowToMonitor: the window did not reach", monitorKey(monitor));
    showToast(t("monitorMoveFailed"));
  }
  await refreshMonitorButton();
}

// Ctrl+1. The window is moved and maximised also when it already stands on the primary display.
export async function moveToPrimaryMonitor() {
  if (!hostMode()) {
    showToast(t("monitorDesktopOnly"));
    return;
  }
  try {
    const { primary, canPlace } = await fetchMonitors();
    if (!primary) {
      showToast(t("monitorPrimaryMissing"));
      return;
    }
    await moveAndReport(primary, canPlace, PRIMARY);
  } catch (err) {
    console.error("moveToPrimaryMonitor", err);
    showToast(t("monitorMoveFailed"));
  }
}

// Ctrl+2.
export async function moveToSecondaryMonitor() {
  if (!hostMode()) {
    showToast(t("monitorDesktopOnly"));
    return;
  }
  try {
    const { monitors, primary, canPlace } = await fetchMonitors();
    const secondary = pickSecondaryMonitor(monitors, primary);
    if (!secondary) {
      showToast(t("monitorSecondaryMissing"));
      return;
    }
    await moveAndReport(secondary, canPlace, SECONDARY);
  } catch (err) {
    console.error("moveToSecondaryMonitor", err);
    showToast(t("monitorMoveFailed"));
  }
}

// The display button: from the primary display to the secondary one, from anywhere else
// (a third display, or one the shell cannot name) to the primary one.
export async function toggleMonitor() {
  if (!hostMode()) {
    showToast(t("monitorDesktopOnly"));
    return;
  }
  try {
    const { monitors, primary, current, canPlace } = await fetchMonitors();
    const secondary = pickSecondaryMonitor(monitors, primary);
    if (!secondary) {
      showToast(t("monitorSecondaryMissing"));
      return;
    }
    if (isSameMonitor(current, primary)) {
      await moveAndReport(secondary, canPlace, SECONDARY);
    } else if (!primary) {
      showToast(t("monitorPrimaryMissing"));
    } else {
      await moveAndReport(primary, canPlace, PRIMARY);
    }
  } catch (err) {
    console.error("toggleMonitor", err);
    showToast(t("monitorMoveFailed"));
  }
}

// Shown only while a secondary display exists; its text names where it goes.
export async function refreshMonitorButton() {
  const btn = els.btnMonitor;
  if (!btn) return;
  if (!hostMode()) {
    btn.hidden = true;
    return;
  }
  try {
    const { monitors, primary, current } = await fetchMonitors();
    if (!pickSecondaryMonitor(monitors, primary)) {
      btn.hidden = true;
      return;
    }
    btn.hidden = false;
    btn.disabled = false;
    btn.textContent = t(isSameMonitor(current, primary) ? "monitorGoSecondary" : "monitorGoPrimary");
    btn.title = t("btnMonitorTitle");
  } catch (err) {
    console.warn("refreshMonitorButton", err);
    btn.hidden = true;
  }
}
