// How documents come in: the open dialog, the command line and the hand-over of a second
// launch, and files dropped on the window.

import { els } from "./dom.js";
import { hostMode, invoke, bridge } from "./host.js";
import { t } from "../i18n.js";
import { showToast } from "./toast.js";
import { openPath, openFile } from "./open.js";

let launchReady = false;
const pendingLaunchPaths = [];
let dragDepth = 0;

export const isLaunchReady = () => launchReady;

export async function pickAndOpen() {
  if (hostMode()) {
    let answer;
    try {
      answer = await invoke("dialog.open", {
        title: t("dialogOpenPdf"),
        filters: [{ name: "PDF", extensions: ["pdf"] }],
        multiple: false,
        directory: false,
      });
    } catch (err) {
      console.error("native dialog failed, fallback", err);
      els.fileInput.click();
      return;
    }
    const path = dialogPath(answer);
    if (path) await openPath(path);
    return;
  }
  els.fileInput.click();
}

export function dialogPath(answer) {
  if (typeof answer === "string") return answer || null;
  if (Array.isArray(answer)) return dialogPath(answer[0]);
  if (answer && typeof answer === "object") return dialogPath(answer.path);
  return null;
}

/** A path from the command line or a hand-over: opened now, or once start-up is ready for it. */
export function queueLaunchPath(path) {
  if (typeof path !== "string" || !path) return;
  if (launchReady) {
    openPath(path);
    return;
  }
  pendingLaunchPaths.push(path);
}

/**
 * The path taken from the host at start-up is older than every hand-over that came while start-up
 * ran (the host answers the newest path it had when it was asked), so it goes first in line.
 */
export function queueTakenLaunchPath(path) {
  if (typeof path !== "string" || !path) return;
  if (launchReady) openPath(path);
  else pendingLaunchPaths.unshift(path);
}

/** Start-up is ready for documents: the newest path that came meanwhile is opened. */
export async function flushPendingLaunchPaths() {
  launchReady = true;
  const newest = pendingLaunchPaths.at(-1);
  pendingLaunchPaths.length = 0;
  if (newest) await openPath(newest);
}

export function dropPaths(payload) {
  const list = Array.isArray(payload) ? payload : payload?.paths;
  return Array.isArray(list) ? list.filter((p) => typeof p === "string" && p) : [];
}

function handleHostDrop(payload) {
  els.dropMask.classList.add("closed");
  const paths = dropPaths(payload);
  if (paths.length === 0) return;
  const pdf = paths.find((p) => /\.pdf$/i.test(p));
  if (pdf) openPath(pdf);
  else showToast(t("pdfOnly"));
}

export function wireHostEvents() {
  const host = bridge();
  host.listen("open-pdf", (path) => queueLaunchPath(path));
  host.listen("drag-enter", () => els.dropMask.classList.remove("closed"));
  host.listen("drag-leave", () => els.dropMask.classList.add("closed"));
  host.listen("drag-drop", (payload) => handleHostDrop(payload));
}

export function wireBrowserDrop() {
  window.addEventListener("dragenter", (e) => {
    e.preventDefault();
    dragDepth += 1;
    els.dropMask.classList.remove("closed");
  });
  window.addEventListener("dragleave", (e) => {
    e.preventDefault();
    dragDepth -= 1;
    if (dragDepth <= 0) {
      dragDepth = 0;
      els.dropMask.classList.add("closed");
    }
  });
  window.addEventListener("dragover", (e) => e.preventDefault());
  window.addEventListener("drop", (e) => {
    e.preventDefault();
    dragDepth = 0;
    els.dropMask.classList.add("closed");
    openFile(e.dataTransfer?.files?.[0]);
  });
}

/** Answers the document named on the command line, once, or null. */
export async function takeLaunchPath() {
  try {
    return (await invoke("take_launch_pdf")) || null;
  } catch (err) {
    console.error("launch pdf failed", err);
    return null;
  }
}
