// Moving the window between displays: Ctrl+1 to the primary display, Ctrl+2 to the secondary
// one, and the display button that goes from one to the other.

import { els } from "./dom.js";
import { hostMode, invoke } from "./host.js";
import { t } from "../i18n.js";
import { showToast } from "./toast.js";
import { pause } from "./util.js";

// The window manager needs a moment after unmaximising before it accepts a new position.
const UNMAXIMIZE_SETTLE_MS = 80;
// The window's corner is put this far inside the target's work area, so that the window manager
// counts it on that display before it is maximised there.
const MONITOR_ANCHOR_INSET = 20;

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

// Leaves fullscreen, puts the window's corner inside the target's work area and maximises it there.
export async function moveWindowToMonitor(monitor) {
  if (!hostMode() || !monitor) return false;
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

async function moveAndReport(monitor, movedKey) {
  if (await moveWindowToMonitor(monitor)) {
    showToast(t(movedKey));
    await refreshMonitorButton();
  }
}

// Ctrl+1. The window is moved and maximised also when it already stands on the primary display.
export async function moveToPrimaryMonitor() {
  if (!hostMode()) {
    showToast(t("monitorDesktopOnly"));
    return;
  }
  try {
    const { primary } = await fetchMonitors();
    if (!primary) {
      showToast(t("monitorPrimaryMissing"));
      return;
    }
    await moveAndReport(primary, "monitorMovedPrimary");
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
    const { monitors, primary } = await fetchMonitors();
    const secondary = pickSecondaryMonitor(monitors, primary);
    if (!secondary) {
      showToast(t("monitorSecondaryMissing"));
      return;
    }
    await moveAndReport(secondary, "monitorMovedSecondary");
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
    const { monitors, primary, current } = await fetchMonitors();
    const secondary = pickSecondaryMonitor(monitors, primary);
    if (!secondary) {
      showToast(t("monitorSecondaryMissing"));
      return;
    }
    if (isSameMonitor(current, primary)) {
      await moveAndReport(secondary, "monitorMovedSecondary");
    } else if (!primary) {
      showToast(t("monitorPrimaryMissing"));
    } else {
      await moveAndReport(primary, "monitorMovedPrimary");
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
