// Portrait rotation of the whole interface (0, 90 or 270 degrees) and fullscreen.

import { hostMode, invoke } from "./host.js";

export const ROTATION_NEXT = Object.freeze({ 0: 90, 90: 270, 270: 0 });

let rotation = 0;

export const rotationDeg = () => rotation;

/** Sets the rotation and the body's classes that turn the interface. */
export function applyRotation(deg) {
  rotation = deg === 90 || deg === 270 ? deg : 0;
  document.body.classList.toggle("rot90", rotation === 90);
  document.body.classList.toggle("rot270", rotation === 270);
}

export const rotateLabelKey = (deg) => (deg === 90 ? "portraitRight" : deg === 270 ? "portraitLeft" : "portrait");

const fullscreenElement = () => document.fullscreenElement ?? document.webkitFullscreenElement ?? null;

function requestDocumentFullscreen() {
  const root = document.documentElement;
  return (root.requestFullscreen ?? root.webkitRequestFullscreen)?.call(root);
}

function leaveDocumentFullscreen() {
  return (document.exitFullscreen ?? document.webkitExitFullscreen)?.call(document);
}

// Never fails: a refused or failed change leaves the window as it is, without a message.
export async function setFullscreen(on) {
  try {
    if (hostMode()) {
      await invoke("window.set_fullscreen", { fullscreen: on });
    } else if (on && !fullscreenElement()) {
      await requestDocumentFullscreen();
    } else if (!on && fullscreenElement()) {
      await leaveDocumentFullscreen();
    }
  } catch (err) {
    console.warn("fullscreen change failed", err);
  }
}

// F11: fullscreen on or off, leaving the rotation as it is.
export async function toggleFullscreen() {
  try {
    if (hostMode()) {
      const on = await invoke("window.is_fullscreen");
      await invoke("window.set_fullscreen", { fullscreen: !on });
    } else if (fullscreenElement()) {
      await leaveDocumentFullscreen();
    } else {
      await requestDocumentFullscreen();
    }
  } catch (err) {
    console.warn("fullscreen toggle failed", err);
  }
}

// ---- Logical coordinates: what the reader sees as left, right and top when turned ----------

export function logicalXFraction(event, r) {
  if (rotation === 90) return (event.clientY - r.top) / r.height;
  if (rotation === 270) return 1 - (event.clientY - r.top) / r.height;
  return (event.clientX - r.left) / r.width;
}

export function logicalX(event, r) {
  if (rotation === 90) return event.clientY - r.top;
  if (rotation === 270) return r.bottom - event.clientY;
  return event.clientX - r.left;
}

export function logicalY(event, innerWidth) {
  if (rotation === 90) return innerWidth - event.clientX;
  if (rotation === 270) return event.clientX;
  return event.clientY;
}

export const logicalWidth = (r) => (rotation === 0 ? r.width : r.height);
